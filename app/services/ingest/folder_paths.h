// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Paths below folders, compared exactly (letter case kept, '/' as the separator): what the
// watcher and its index updater ask when a folder is renamed or stands for the files in it.

#include <QString>

#include <optional>

namespace zentu {

// The path is the folder itself or lies below it.
inline bool isUnderOrAt(const QString& path, const QString& folder) {
  return path == folder || (path.size() > folder.size() && path.startsWith(folder) && path[folder.size()] == u'/');
}

// The path once the folder `from` is called `to`; none when the path does not lie below it.
inline std::optional<QString> renamedPath(const QString& path, const QString& from, const QString& to) {
  if (path.size() <= from.size() || !path.startsWith(from) || path[from.size()] != u'/') return std::nullopt;
  return to + path.mid(from.size());
}

// The folder that holds the path ("/" for a path just below the root).
inline QString folderOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  return slash > 0 ? path.left(slash) : QStringLiteral("/");
}

}  // namespace zentu
