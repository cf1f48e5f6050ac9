// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/directory_skipping.h"

#include "app/services/ingest/folder_paths.h"

#include <algorithm>

namespace zentu {

// Decides which directories may be passed over at a catch-up and which kept states a finished walk
// renews or deletes. A walk's result sorts each directory into kept, forgotten or left alone, and
// a watcher's report, on the directory itself or a tree above it, overrules a clean reading.
bool DirectoriesTouched::contains(const QString& directory) const {
  return directories.contains(directory) ||
         std::any_of(trees.cbegin(), trees.cend(), [&](const QString& tree) { return isUnderOrAt(directory, tree); });
}

bool standsUnchanged(const DirectoryState& kept, const DirectoryStamp& stamp, qint64 nowSeconds) {
  // The age limit is exclusive: a state checked at second 1000 stands through 605799 and lapses at
  // 605800.
  return kept.stamp == stamp && nowSeconds - kept.checkedAt < kRelistAfterSeconds;
}

DirectoryStateUpdate directoryStatesAfterWalk(const QHash<QString, DirectoryState>& known,
                                              const FolderReconciliation& walk, const DirectoriesTouched& touched,
                                              qint64 walkStartMs) {
  // A walk started at 10,000 ms gives 8,000,000,000 ns, so a stamp of 8 s or later counts as racy.
  const qint64 trustedBeforeNs = walkStartMs * 1'000'000 - kRacyMarginNs;
  DirectoryStateUpdate update;
  QSet<QString> met;
  for (const SortedPhotoWalk::Directory& directory : walk.directories) {
    met.insert(directory.path);
    // A directory passed over is already in `met`, so its state is neither renewed nor deleted
    // below.
    if (!directory.filesRead) continue;
    const bool racy = std::max(directory.stamp.modifiedNs, directory.stamp.changedNs) >= trustedBeforeNs;
    if (racy || walk.changedDirectories.contains(directory.path) || touched.contains(directory.path)) {
      if (known.contains(directory.path)) update.forgotten << directory.path;
      continue;
    }
    update.kept.push_back({directory.path, directory.stamp, walkStartMs / 1000});
  }
  for (auto it = known.cbegin(); it != known.cend(); ++it) {
    if (!met.contains(it.key())) update.forgotten << it.key();
  }
  return update;
}

}  // namespace zentu
