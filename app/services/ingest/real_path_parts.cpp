// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/real_path_parts.h"

#include "app/utils/native_path.h"

#include <climits>
#include <cstdlib>

#include <algorithm>

namespace zentu {
namespace {

bool separatesNames(QChar c) { return c == u'/' || c == u'\\'; }

// At or below the folder, as the library's folder test reads a stored path: exact text, a
// trailing separator on the folder tolerated, '/' or '\' after it.
bool liesAtOrBelow(const QString& path, const QString& folder) {
  qsizetype end = folder.size();
  while (end > 0 && separatesNames(folder.at(end - 1))) --end;
  if (end == 0) return folder.size() > 0 && path.startsWith(u'/');  // the folder is "/"
  if (!path.startsWith(QStringView(folder).left(end))) return false;
  return path.size() == end || separatesNames(path.at(end));
}

bool liesAtOrBelowAny(const QString& path, const std::vector<QString>& folders) {
  return std::any_of(folders.begin(), folders.end(),
                     [&path](const QString& folder) { return liesAtOrBelow(path, folder); });
}

}  // namespace

std::optional<QString> realPathOf(const QByteArray& nativePath) {
  char resolved[PATH_MAX];
  if (::realpath(nativePath.constData(), resolved) == nullptr) return std::nullopt;
  return pathFromNative(resolved);
}

RealPathParts RealPathParts::resolve(const std::vector<ScanFolder>& folders, PrivateIdentityCache* cache) {
  RealPathParts parts;
  for (const ScanFolder& folder : folders) {
    if (!folder.path.startsWith(u'/')) continue;  // not a folder of the file system
    if (folder.isPrivate) parts._privatePaths.push_back(folder.path);
    const std::optional<QString> real = realPathOf(nativePath(folder.path));
    if (!real) continue;
    (folder.isPrivate ? parts._privateRealPaths : parts._publicRealPaths).push_back(*real);
  }
  if (!parts._privateRealPaths.empty()) {
    parts._identities = cache != nullptr ? cache->current(folders)
                                         : std::make_shared<const PrivateFileIdentities>(
                                               PrivateFileIdentities::collect(folders));
  }
  return parts;
}

bool RealPathParts::isStoredPrivate(const QString& storedPath) const {
  return liesAtOrBelowAny(storedPath, _privatePaths);
}

bool RealPathParts::belongsElsewhere(const QString& storedPath, const QString& realPath,
                                     std::optional<FileId> file) const {
  if (_privateRealPaths.empty()) return false;
  const bool storedPrivate = isStoredPrivate(storedPath);
  // What cannot be resolved cannot be told apart from a private file: it stays off the public side.
  if (realPath.isEmpty()) return !storedPrivate;
  const bool isPrivate =
      liesAtOrBelowAny(realPath, _privateRealPaths) || (file && _identities && _identities->holds(*file));
  if (storedPrivate) return !isPrivate && liesAtOrBelowAny(realPath, _publicRealPaths);
  return isPrivate;
}

bool RealPathParts::belongsElsewhere(const QString& storedPath) const {
  if (_privateRealPaths.empty()) return false;
  const QByteArray path = nativePath(storedPath);
  return belongsElsewhere(storedPath, realPathOf(path).value_or(QString()), fileIdOf(path.constData()));
}

}  // namespace zentu
