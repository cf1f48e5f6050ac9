// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/models/query_plan_texts.h"

namespace zentu {

// Maps each search plan enum to a fixed string, with one overload per enum, so the argument's type
// picks the function. The two-valued enums are decided by one comparison, so anything but the
// tested member gets the second text.
QString logText(query::SemanticMode mode) {
  return mode == query::SemanticMode::required ? QStringLiteral("SemanticMode.required")
                                               : QStringLiteral("SemanticMode.optional");
}

QString logText(query::SortBy by) {
  switch (by) {
    case query::SortBy::relevance: return QStringLiteral("SortBy.relevance");
    case query::SortBy::blurScore: return QStringLiteral("SortBy.blurScore");
    case query::SortBy::date: return QStringLiteral("SortBy.date");
    case query::SortBy::fileSize: return QStringLiteral("SortBy.fileSize");
  }
  // Reached only by a value outside the listed members, such as one cast from an integer.
  return QStringLiteral("SortBy.relevance");
}

QString logText(query::SortOrder order) {
  return order == query::SortOrder::asc ? QStringLiteral("SortOrder.asc") : QStringLiteral("SortOrder.desc");
}

QString logText(query::DecompositionSource source) {
  return source == query::DecompositionSource::local ? QStringLiteral("DecompositionSource.local")
                                                     : QStringLiteral("DecompositionSource.cloud");
}

}  // namespace zentu
