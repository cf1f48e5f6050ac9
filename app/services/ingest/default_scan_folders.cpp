// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/default_scan_folders.h"

#include <QDir>
#include <QFileInfo>

namespace zentu {

// Turns the desktop's named locations into clean paths, then into the folders worth offering. The
// first function compares path text alone; the second passes its result through `exists` and
// `resolveSymlinks`, either of which a caller may replace. Two differently named links to one
// folder therefore pass the first function's duplicate check and come out as the same path twice.
QStringList defaultScanFolderPaths(const DefaultScanFolderOptions& options) {
  std::function<QString(QStandardPaths::StandardLocation)> location = options.location;
  if (!location) location = [](QStandardPaths::StandardLocation kind) { return QStandardPaths::writableLocation(kind); };
  const QString home = QDir::cleanPath(options.home.value_or(QDir::homePath()));
  QStringList paths;
  for (const QStandardPaths::StandardLocation kind :
       {QStandardPaths::PicturesLocation, QStandardPaths::DesktopLocation, QStandardPaths::DownloadLocation}) {
    const QString where = location(kind);
    if (where.isEmpty()) continue;
    const QString path = QDir::cleanPath(where);
    // Both sides have been through cleanPath, so a location given as "/home/u/" matches the home
    // "/home/u" and is left out.
    if (path == home || paths.contains(path)) continue;
    paths.append(path);
  }
  return paths;
}

QCoro::Task<QStringList> defaultScanFolderCandidates(DefaultScanFolderOptions options,
                                                     std::function<bool(const QString&)> exists,
                                                     std::function<std::optional<QString>(const QString&)> resolveSymlinks) {
  if (!exists) exists = [](const QString& path) { return QFileInfo(path).isDir(); };
  if (!resolveSymlinks) {
    resolveSymlinks = [](const QString& path) -> std::optional<QString> {
      const QString canonical = QFileInfo(path).canonicalFilePath();
      // The canonical path is empty when nothing exists there, for instance a folder removed since
      // the check; the caller then keeps the plain path.
      if (canonical.isEmpty()) return std::nullopt;
      return canonical;
    };
  }
  QStringList candidates;
  for (const QString& path : defaultScanFolderPaths(options)) {
    if (!exists(path)) continue;
    candidates.append(resolveSymlinks(path).value_or(path));
  }
  co_return candidates;
}

}  // namespace zentu
