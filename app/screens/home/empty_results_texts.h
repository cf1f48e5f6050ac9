// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the results area says when an answer shows nothing, one text for each reason the search
// road tells, and what Home's page says when it has nothing to show; kept apart from the widgets
// so each can be checked word for word.

#include "app/models/browse_filter.h"
#include "app/screens/home/search_road_controller.h"

#include <QString>

namespace zentu::empty_results_texts {

// No item of the library matches the words, and a later try would find none either: "Nothing in
// your library matches “zebra”.", or for one media type "No video matches “zebra”. Choose All to
// include photos." Without words (similar photos): "No results."
QString noMatch(const QString& query, const QString& mediaType);
// Items match the words, but none of them is in the browse filter: the filter named, and the
// way out of it. "Nothing in the trip “Lisbon” matches “zebra”. Clear filters to search all your
// photos."
QString filterExcludesAll(const BrowseFilter& filter, const QString& query);
// Items match, but none is of the media type chosen.
QString kindExcludesAll(const QString& mediaType);

// The heading over the reason's sentence: "No matches" where the words found nothing to show.
QString heading(EmptyResults reason);

// An empty page's block: its heading, its one sentence and its one button's words.
struct PageEmptyTexts {
  QString heading;
  QString sentence;
  QString action;
};
// The search field's hint while there is nothing to search.
inline const QString kNothingToSearchHint = QStringLiteral("Search your photos and videos");
// A library without folders.
PageEmptyTexts noFolders();
// Private mode without a private folder.
PageEmptyTexts privateWithoutFolders();

}  // namespace zentu::empty_results_texts
