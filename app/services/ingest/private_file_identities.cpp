// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/private_file_identities.h"

#include "app/utils/native_path.h"

#include <algorithm>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zentu {
namespace {

struct Collection {
  std::vector<FileId> ids;
  std::set<FileId> folders;  // entered: a bind mount of a folder inside itself is walked once
  bool severalNames = false;
};

// Walks the folder open at `folderFd` (which it closes), entry by entry relative to it, so that
// a folder renamed during the walk cannot turn it to another tree.
void collectBelow(int folderFd, Collection& into) {
  DIR* dir = ::fdopendir(folderFd);
  if (dir == nullptr) {
    ::close(folderFd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    struct stat st = {};
    if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) {
      if (!into.folders.insert(fileIdOf(st)).second) continue;
      into.ids.push_back(fileIdOf(st));
      const int child = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) collectBelow(child, into);
      continue;
    }
    into.ids.push_back(fileIdOf(st));
    into.severalNames = into.severalNames || (S_ISREG(st.st_mode) && st.st_nlink > 1);
  }
  ::closedir(dir);
}

std::vector<QString> privatePathsOf(const std::vector<ScanFolder>& folders) {
  std::vector<QString> paths;
  for (const ScanFolder& folder : folders) {
    if (folder.isPrivate) paths.push_back(folder.path);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace

FileId fileIdOf(const struct stat& status) {
  return FileId{static_cast<quint64>(status.st_dev), static_cast<quint64>(status.st_ino)};
}

std::optional<FileId> fileIdOf(const char* nativePath) {
  struct stat st = {};
  if (::stat(nativePath, &st) != 0) return std::nullopt;
  return fileIdOf(st);
}

PrivateFileIdentities PrivateFileIdentities::collect(const std::vector<ScanFolder>& folders) {
  Collection collection;
  for (const QString& path : privatePathsOf(folders)) {
    if (!path.startsWith(u'/')) continue;  // not a folder of the file system
    // The folder as picked may itself be a link: it is followed, as every walk of it does.
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !collection.folders.insert(fileIdOf(st)).second) {
      ::close(fd);
      continue;
    }
    collection.ids.push_back(fileIdOf(st));
    collectBelow(fd, collection);
  }
  PrivateFileIdentities identities;
  std::sort(collection.ids.begin(), collection.ids.end());
  collection.ids.erase(std::unique(collection.ids.begin(), collection.ids.end()), collection.ids.end());
  identities._ids = std::move(collection.ids);
  identities._severalNames = collection.severalNames;
  return identities;
}

bool PrivateFileIdentities::holds(FileId id) const { return std::binary_search(_ids.begin(), _ids.end(), id); }

std::shared_ptr<const PrivateFileIdentities> PrivateIdentityCache::current(const std::vector<ScanFolder>& folders) {
  std::vector<QString> privateFolders = privatePathsOf(folders);
  const std::lock_guard lock(_mutex);
  if (!_identities || privateFolders != _privateFolders) {
    _identities = std::make_shared<const PrivateFileIdentities>(PrivateFileIdentities::collect(folders));
    _privateFolders = std::move(privateFolders);
  }
  return _identities;
}

void PrivateIdentityCache::forget() {
  const std::lock_guard lock(_mutex);
  _identities.reset();
}

}  // namespace zentu
