// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// When a directory's kept state (DirectoryState) stands for its files at a catch-up, and what a
// walk changes of the kept states.
//
// A directory's stamp changes whenever a name in it is added, removed or renamed, so a
// directory whose stamp equals the one kept when its files were last found in step with their
// rows still holds the same names. What the stamp cannot tell:
// - a file rewritten under its own name (its directory is not changed): the watcher reports it
//   while the program runs, and a watcher's report drops the state of the file's directory at
//   once, so a report still waiting when the program ends is not lost. A rewrite made while
//   the program is not running is found when its directory's files are next read: after a
//   change of its names, at the latest kRelistAfterSeconds after they were last read, or by a
//   scan asked for.
// - a change in the same tick of the file system's clock as the walk that read the stamp: a
//   stamp that close to the walk's start (kRacyMarginNs, which covers the two-second times of
//   FAT disks) is never kept.

#include "app/models/directory_state.h"
#include "app/services/ingest/folder_reconciliation.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

namespace zentu {

inline constexpr qint64 kRelistAfterSeconds = 7 * 24 * 3600;
inline constexpr qint64 kRacyMarginNs = 2'000'000'000;

// The directory, found with `stamp` now (Unix seconds), holds the files its rows say.
bool standsUnchanged(const DirectoryState& kept, const DirectoryStamp& stamp, qint64 nowSeconds);

// Directories a watcher reported on: each one, and whole trees.
struct DirectoriesTouched {
  QSet<QString> directories;
  QSet<QString> trees;
  bool contains(const QString& directory) const;
};

struct DirectoryStateUpdate {
  std::vector<DirectoryState> kept;  // stored anew
  QStringList forgotten;             // deleted
};

// After a walk that began at `walkStartMs` (Unix milliseconds): the directories whose files it
// read and found in step with their rows are kept with their stamps (unless a watcher's report
// came for them meanwhile: `touched`); the states of those found changed, and of those no longer
// there, go; those passed over stay as they are.
DirectoryStateUpdate directoryStatesAfterWalk(const QHash<QString, DirectoryState>& known,
                                              const FolderReconciliation& walk, const DirectoriesTouched& touched,
                                              qint64 walkStartMs);

}  // namespace zentu
