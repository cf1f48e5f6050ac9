// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The folders offered as the first scan folders: where the desktop keeps the user's pictures,
// desktop and downloads. These are the XDG user directories, which follow the user's language
// and choices (~/Bilder on a German desktop, or wherever user-dirs.dirs points).

#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace zentu {

struct DefaultScanFolderOptions {
  // Where the desktop keeps a kind of folder; absent: QStandardPaths, which reads the XDG user
  // directories.
  std::function<QString(QStandardPaths::StandardLocation)> location;
  // The home folder; absent: the user's.
  std::optional<QString> home;
};

// The suggested folders, in order of preference: pictures, desktop, downloads. A kind the desktop
// does not name, or names as the home folder itself (how the user directories turn one off), is
// left out: the whole home folder is not a photo folder. Duplicates are dropped.
QStringList defaultScanFolderPaths(const DefaultScanFolderOptions& options = {});

// The suggested folders that exist, each with its symbolic links resolved (the unresolved
// path when resolving fails). Duplicates are kept. Defaults: a folder exists at the path;
// QFileInfo's canonical path.
QCoro::Task<QStringList> defaultScanFolderCandidates(
    DefaultScanFolderOptions options = {}, std::function<bool(const QString&)> exists = {},
    std::function<std::optional<QString>(const QString&)> resolveSymlinks = {});

}  // namespace zentu
