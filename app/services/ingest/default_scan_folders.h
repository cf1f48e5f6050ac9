// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The folders offered as the first scan folders: the usual places where people keep photos in
// their home folder.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace zentu {

struct DefaultScanFolderOptions {
  // The home folder; absent means the environment's (see homeDirectory).
  std::optional<QString> home;
  // The platform; each absent flag means the running one.
  std::optional<bool> isMacOS;
  std::optional<bool> isWindows;
  std::optional<bool> isLinux;
};

// "HOME" when set and not empty, else "USERPROFILE" when set and not empty, else nothing.
std::optional<QString> homeDirectory(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

// The suggested folders, in order of preference; empty without a home folder.
//   macOS and Linux: Pictures, Desktop, Downloads.
//   Windows: Pictures, OneDrive/Pictures, Desktop, Downloads.
QStringList defaultScanFolderPaths(const DefaultScanFolderOptions& options = {});

// The suggested folders that exist, each with its symbolic links resolved (the unresolved
// path when resolving fails). Duplicates are kept. Defaults: a folder exists at the path;
// QFileInfo's canonical path.
QCoro::Task<QStringList> defaultScanFolderCandidates(
    DefaultScanFolderOptions options = {}, std::function<bool(const QString&)> exists = {},
    std::function<std::optional<QString>(const QString&)> resolveSymlinks = {});

}  // namespace zentu
