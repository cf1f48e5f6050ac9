// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the local parser reads, from the application's records: a LibraryContext becomes the
// parser's names of the library, and a wall-clock reading becomes its calendar "now".

#include "app/models/library_context.h"
#include "shared/query/parser_context.h"

#include <QDateTime>

namespace zentu {

query::ParserContext toParserContext(const LibraryContext& context);
// The local calendar fields of `moment` in its own time spec.
query::LocalDateTime toLocalDateTime(const QDateTime& moment);

}  // namespace zentu
