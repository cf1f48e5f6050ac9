// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/assistant/assistant_previews.h"

#include "app/services/library/database_service.h"

#include <algorithm>

namespace zentu {

// Turns file hashes into thumbnail paths with two database reads: the leading hashes give media
// ids, then the ids give public rows, whose usable paths are collected until count is reached. A
// hash without a public match or a row without a thumbnail is passed over.
std::vector<QString> previewThumbnails(DatabaseService& database, const std::vector<QString>& fileHashes, size_t count) {
  if (count == 0 || fileHashes.empty()) return {};
  const std::vector<QString> looked(fileHashes.begin(),
                                    fileHashes.begin() + static_cast<std::ptrdiff_t>(
                                                             std::min(fileHashes.size(), kPreviewHashesLooked)));
  const std::map<QString, std::vector<qint64>> idsByHash = database.getMediaIdsByHashes(looked, MediaScope::publicOnly);
  std::vector<qint64> ids;
  // Walks the hashes, not the map, whose own order is by key; of several ids for one hash the
  // first counts.
  for (const QString& hash : looked) {
    const auto found = idsByHash.find(hash);
    if (found != idsByHash.end() && !found->second.empty()) ids.push_back(found->second.front());
  }
  std::vector<QString> paths;
  // Public rows only, again: the row is read through the same private-folder rule.
  for (const MediaItem& item : database.getPublicMediaByIds(ids)) {
    if (!item.thumbnailPath || item.thumbnailPath->isEmpty()) continue;
    if (std::find(paths.begin(), paths.end(), *item.thumbnailPath) != paths.end()) continue;
    paths.push_back(*item.thumbnailPath);
    if (paths.size() == count) break;
  }
  return paths;
}

}  // namespace zentu
