// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The search road's texts that depend on counts, names and failures, kept apart from the
// widgets so each can be checked word for word.

#include "app/models/entity_cluster.h"
#include "app/screens/home/picture_model_absence.h"
#include "shared/query/query_plan.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace zentu::search_texts {

inline const QString kFieldHint = QStringLiteral("Describe a photo to find it…");
// The hint while no picture model is there: describing a photo cannot be answered yet, so the
// field does not invite it.
inline const QString kFieldHintWithoutPictureModel = QStringLiteral("Search by date, place, camera or person…");
inline const QString kShowMore = QStringLiteral("Show more results");
inline const QString kSuggestionsHeading = QStringLiteral("Suggestions");
inline const QString kNoResults = QStringLiteral("No results.");
inline const QString kStillLearning =
    QStringLiteral("Nothing yet. Zentu is still getting to know your photos. Try this search again in a few minutes.");
// The empty results of a query that only the picture index could answer, before there is one.
// Said in the readiness banner's words: the page also reads "Folders up to date" and "indexed"
// for the scan, so "the picture index" would seem to contradict it.
inline const QString kWholeQueryWaits = QStringLiteral(
    "Zentu can look for this once it has finished getting to know your photos. Searches by date, place, camera or "
    "person work already.");
inline const QString kSearchResultsTitle = QStringLiteral("Search Results");
inline const QString kClearFilters = QStringLiteral("Clear filters");

// The count line under every results title: "5 photos", "3 photos and 1 video", then each detail
// (how the words were read, what narrows the results) after a "•"; a detail that is empty or only
// repeats the query ("Searching for: …") is left out.
QString resultsCountLine(qint64 photoCount, qint64 videoCount, const QStringList& details);

// The notice under the interpretation for one dimension the plan could not apply.
QString unavailableNotice(const QString& dimension);
// The notices for the words no part of the search read: one for those near no name of the
// library, one for each that was likely meant as a name ("did you mean …?"); and one for the
// words read as a name they were close to in spelling. None where there is nothing to say.
QStringList unreadWordNotices(const std::vector<query::UnreadWord>& words);
std::optional<QString> correctionNotice(const std::vector<query::SpellingCorrection>& corrections);
// The notice for the words of a query left out for want of the picture index: "ℹ Zentu can look
// for “sunset” once it has finished getting to know your photos. Showing matches for the rest of
// your search." At most the first two words are named.
QString pictureWaitNotice(const std::vector<QString>& words);
// What a query's words describing a photo's content need while the picture model is missing,
// why it is missing and what works without it: "Searching for what is in a photo needs the search
// engine, which is still downloading. Dates, places, cameras, kinds and people's names work now."
QString pictureModelMissing(const PictureModelAbsence& absence);
// The same, as the notice beside the results the rest of the query selected.
QString pictureModelNotice(const PictureModelAbsence& absence);

// "Filter by: Dog (12 photos)".
QString entityChipLabel(const EntityCluster& cluster);
// The cluster's display name, else its canonical name.
QString entityName(const EntityCluster& cluster);
// "12 photos in your Dog group".
QString entityInterpretation(const EntityCluster& cluster);

// "Similar to IMG_1.jpg", or "Similar to this photo" for a photo-library item.
QString similarToText(const QString& filePath);

// A time in a video: "m:ss", or "h:mm:ss" from one hour up.
QString formatTimestamp(qint64 ms);
// The notice after a video result was opened: where the spoken words matched, else where the
// frame did; none when the result holds neither time.
std::optional<QString> matchNotice(std::optional<qint64> snippetStartMs, std::optional<qint64> frameMs);
// The transcript search marks the matched words with <b> and </b>; the tiles show them plain.
QString stripBoldTags(QString text);

inline const QString kSpokenWordsMatch = QStringLiteral("Spoken-words match");
inline const QString kPathCopied = QStringLiteral("Path copied");
inline const QString kPathsCopied = QStringLiteral("Paths copied");
// The accessible name of the results' grid.
inline const QString kResultsGridName = QStringLiteral("Search results");
// A result's menu entries, for one tile or for the `count` selected.
QString showInFolderText(size_t count);
QString copyPathText(size_t count);
inline const QString kClearTooltip = QStringLiteral("Clear");

}  // namespace zentu::search_texts
