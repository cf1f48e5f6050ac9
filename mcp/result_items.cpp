// SPDX-License-Identifier: GPL-3.0-or-later
#include "mcp/result_items.h"

#include "app/services/library/database_service.h"

#include <QDateTime>
#include <QFileInfo>

#include <cmath>
#include <unordered_map>

namespace zentu::mcp {

// Writes library items as JSON for an assistant. readResultPage takes a page of ranked ids, reads
// their public rows from the store in one call, and builds each row's summary through itemSummary,
// adding the score found by id. Absent dates and withheld paths come out as null.
Json isoDate(const std::optional<qint64>& unixSeconds) {
  if (!unixSeconds) return nullptr;
  return QDateTime::fromSecsSinceEpoch(*unixSeconds, Qt::UTC).toString(Qt::ISODate).toStdString();
}

Json itemSummary(const MediaItem& item, bool underScanFolder) {
  const QFileInfo file(item.filePath);
  Json path = nullptr;
  if (item.source == QLatin1String("file") && file.isAbsolute() && underScanFolder) path = item.filePath.toStdString();
  // An item without an id gets 0, any media type but "video" counts as an image, and the file's
  // creation date stands in for a missing date taken.
  return Json{{"id", item.id.value_or(0)},
              {"file_hash", item.fileHash.toStdString()},
              {"media_type", item.mediaType == QLatin1String("video") ? "video" : "image"},
              {"file_name", file.fileName().toStdString()},
              {"taken_at", isoDate(item.metadata.dateTaken ? item.metadata.dateTaken : item.metadata.fileCreatedAt)},
              {"path", path}};
}

ResultPage readResultPage(DatabaseService& store, const std::vector<RankedPhoto>& page) {
  std::vector<qint64> ids;
  ids.reserve(page.size());
  // An id listed twice keeps its first (better) score.
  std::unordered_map<qint64, double> scores;
  for (const RankedPhoto& photo : page) {
    ids.push_back(photo.mediaId);
    scores.emplace(photo.mediaId, photo.score);
  }
  ResultPage out;
  // The public rows only, whatever the search gave: a private item never leaves.
  for (PublicResultRow& row : store.getPublicResultRows(ids)) {
    Json summary = itemSummary(row.item, row.underScanFolder);
    // Matched by id, not by position, because left-out items shift the rows against the page.
    const double score = scores[row.item.id.value_or(0)];
    // JSON has no NaN or infinity, so such a score is written as 0.
    summary["score"] = std::isfinite(score) ? score : 0.0;
    out.results.push_back(std::move(summary));
    out.items.push_back(std::move(row.item));
  }
  return out;
}

}  // namespace zentu::mcp
