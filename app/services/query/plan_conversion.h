#pragma once

// The bridge between the parser's plain types and the application's records: a parsed plan
// becomes a FilterPlan (always of local source), a LibraryContext becomes what the parser reads,
// and a wall-clock reading becomes the parser's calendar "now".

#include "app/models/filter_plan.h"
#include "app/models/library_context.h"
#include "shared/query/parser_context.h"
#include "shared/query/query_plan.h"

#include <QDateTime>

namespace zentu {

FilterPlan toFilterPlan(const query::QueryPlan& plan);
query::ParserContext toParserContext(const LibraryContext& context);
// The local calendar fields of `moment` in its own time spec.
query::LocalDateTime toLocalDateTime(const QDateTime& moment);

}  // namespace zentu
