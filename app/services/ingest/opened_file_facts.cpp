// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/opened_file_facts.h"

#include "app/services/ingest/folder_paths.h"
#include "app/services/ingest/real_path_parts.h"
#include "app/services/ingest/scanner_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/native_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace zentu {
namespace {

// Classifies a path by its file status and name, then matches it with the library's folders,
// privacy and rows. The lookup gathers the path as asked and the spellings a scan would have
// stored, tests all of them for privacy, and takes the row of the first that has one. Paths that
// are not absolute or not found return before the store is read.
OpenedFileFacts::Kind kindOf(const QString& path) {
  if (!path.startsWith(u'/')) return OpenedFileFacts::Kind::notLocal;
  const QByteArray native = nativePath(path);
  struct stat status {};
  if (::stat(native.constData(), &status) != 0) {
    // `stat` follows links, so a dangling link ends as missing; only a denied permission counts as
    // unreadable.
    return errno == EACCES ? OpenedFileFacts::Kind::unreadable : OpenedFileFacts::Kind::missing;
  }
  if (S_ISDIR(status.st_mode)) {
    return ::access(native.constData(), R_OK | X_OK) == 0 ? OpenedFileFacts::Kind::folder
                                                          : OpenedFileFacts::Kind::unreadable;
  }
  const QString suffix = path.mid(path.lastIndexOf(u'/') + 1).section(u'.', -1).toLower();
  // Without a dot `section` returns the whole name, so a file called just "jpg" could pass for a
  // photo but for this test.
  const bool mediaName = path.mid(path.lastIndexOf(u'/') + 1).contains(u'.') &&
                         (ScannerService::imageExtensions().contains(suffix) ||
                          ScannerService::videoExtensions().contains(suffix));
  if (!S_ISREG(status.st_mode) || !mediaName) return OpenedFileFacts::Kind::notMedia;
  return ::access(native.constData(), R_OK) == 0 ? OpenedFileFacts::Kind::media : OpenedFileFacts::Kind::unreadable;
}

}  // namespace

OpenedFileFacts lookUpOpenedFile(DatabaseService& store, const QString& path) {
  OpenedFileFacts facts;
  facts.kind = kindOf(path);
  if (facts.kind == OpenedFileFacts::Kind::notLocal || facts.kind == OpenedFileFacts::Kind::missing) return facts;

  const std::vector<ScanFolder> folders = store.listScanFolders();
  const std::optional<QString> realPath = realPathOf(nativePath(path));
  // The paths under which the library may store it: as asked, and (a scan stores the folder's
  // path with the rest of the file's real path) below each folder whose real path holds it.
  std::vector<QString> stored{path};
  for (const ScanFolder& folder : folders) {
    if (folder.isPhotoKitLibrary()) continue;
    // The longer folder path wins: for /p/a/1.jpg, /p/a replaces /p.
    if (isUnderOrAt(path, folder.path) && (!facts.folder || folder.path.size() > facts.folder->path.size())) {
      facts.folder = folder;
    }
    const std::optional<QString> folderReal = realPathOf(nativePath(folder.path));
    if (!realPath || !folderReal || !isUnderOrAt(*realPath, *folderReal)) continue;
    if (!facts.folder) facts.folder = folder;
    // With folder /home/u/Pics linking to /data/pics, the real file /data/pics/x/1.jpg gives
    // /home/u/Pics/x/1.jpg.
    const QString below = folder.path + realPath->mid(folderReal->size());
    if (below != path) stored.push_back(below);
  }
  const RealPathParts parts = RealPathParts::resolve(folders);
  for (const QString& candidate : stored) {
    // Private by either test: a file may not be shown on the public side by a road around it.
    if (parts.isStoredPrivate(candidate) || parts.belongsElsewhere(candidate)) facts.isPrivate = true;
  }
  if (facts.folder && facts.folder->isPrivate) facts.isPrivate = true;
  if (facts.kind != OpenedFileFacts::Kind::media) return facts;
  // The path as asked stands first, so its row wins over one found through a real path.
  for (const QString& candidate : stored) {
    if (const std::optional<MediaItem> item = store.getMediaByPath(candidate); item && item->id) {
      facts.mediaId = item->id;
      break;
    }
  }
  return facts;
}

}  // namespace zentu
