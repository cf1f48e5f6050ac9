// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The outcome of one live update of a watched folder, as the watcher's index updater announces
// it and the screens (Home, the watcher status pill) read it through the shell's channel.

#include <QMetaType>
#include <QString>

#include <variant>

namespace zentu {

// The row was written, before its upload image and embedding.
struct WatcherIndexProgress {
  QString path;
  bool operator==(const WatcherIndexProgress&) const = default;
};
// A path without a row got its row, and its embedding when the user has an account.
struct WatcherIndexAdded {
  QString path;
  qint64 mediaId = 0;
  bool operator==(const WatcherIndexAdded&) const = default;
};
// A path that had a row got a new row (a new id), and its embedding when the user has an account.
struct WatcherIndexUpdated {
  QString path;
  qint64 mediaId = 0;
  bool operator==(const WatcherIndexUpdated&) const = default;
};
struct WatcherIndexRemoved {
  QString path;
  QString fileHash;
  bool operator==(const WatcherIndexRemoved&) const = default;
};
// Nothing, or only part of the work, was done for a known reason (see WatcherIndexUpdater).
struct WatcherIndexSkipped {
  QString path;
  QString reason;
  bool operator==(const WatcherIndexSkipped&) const = default;
};
struct WatcherIndexFailed {
  QString path;
  QString error;
  bool operator==(const WatcherIndexFailed&) const = default;
};
// The rows below a renamed folder follow it: the same rows, under the new path.
struct WatcherIndexMoved {
  QString path;      // the folder's new path
  QString from;      // its old path
  qint64 count = 0;  // rows moved
  bool operator==(const WatcherIndexMoved&) const = default;
};

// A private folder was renamed on disk, with a folder that holds it or alone: its private mark
// follows it, and its rows stay private under the new path.
struct WatcherIndexPrivateFolderMoved {
  QString path;  // the folder's new path
  QString from;  // its old path
  bool operator==(const WatcherIndexPrivateFolderMoved&) const = default;
};
// A private folder is no longer at its path (deleted, or moved out of every watched folder). It
// stays listed and private until the user removes it, and keeps its rows for when it is back;
// nothing of it became public.
struct WatcherIndexPrivateFolderMissing {
  QString path;
  bool operator==(const WatcherIndexPrivateFolderMissing&) const = default;
};

using WatcherIndexEvent = std::variant<WatcherIndexProgress, WatcherIndexAdded, WatcherIndexUpdated,
                                       WatcherIndexRemoved, WatcherIndexSkipped, WatcherIndexFailed,
                                       WatcherIndexMoved, WatcherIndexPrivateFolderMoved,
                                       WatcherIndexPrivateFolderMissing>;

// "WatcherIndexAdded" and so on.
QString typeName(const WatcherIndexEvent& event);
const QString& pathOf(const WatcherIndexEvent& event);

}  // namespace zentu

Q_DECLARE_METATYPE(zentu::WatcherIndexEvent)
