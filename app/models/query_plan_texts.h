// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Text forms of a search plan's names for the logs: the enum's name, a dot and the member's name
// ("SortBy.blurScore").

#include "shared/query/query_plan.h"

#include <QString>

namespace zentu {

QString logText(query::SemanticMode mode);
QString logText(query::SortBy by);
QString logText(query::SortOrder order);
QString logText(query::DecompositionSource source);

}  // namespace zentu
