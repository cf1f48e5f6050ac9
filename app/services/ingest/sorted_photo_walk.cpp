// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/sorted_photo_walk.h"

#include "app/services/ingest/file_status.h"
#include "app/services/ingest/photo_app_bundles.h"
#include "app/services/ingest/watcher_service.h"
#include "app/utils/native_path.h"

#include <QByteArrayView>

#include <algorithm>
#include <cstring>
#include <optional>
#include <dirent.h>
#include <sys/stat.h>

namespace zentu {

SortedPhotoWalk::SortedPhotoWalk(const QString& folder, std::vector<ScanFolder> folders, UnchangedTest unchanged,
                                 std::shared_ptr<PrivateIdentityCache> identities)
    : _top(nativePath(folder)),
      _folders(std::move(folders)),
      _unchanged(std::move(unchanged)),
      _identities(std::move(identities)) {
  if (!_top.endsWith('/')) _top += '/';
}

void SortedPhotoWalk::_enter(const QByteArray& folder) {
  Level level;
  level.folder = folder;
  // Taken before the listing: a change made while it is read gives a stamp other than this one.
  struct stat folderStatus = {};
  const bool stamped = ::stat(folder.constData(), &folderStatus) == 0;
  DIR* dir = ::opendir(folder.constData());
  if (dir == nullptr) return;
  bool holdsLinks = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    const QByteArray name(entry->d_name);
    bool isDirectory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st = {};
      isDirectory = ::lstat((folder + name).constData(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDirectory && isPhotoAppBundleName(pathFromNative(name))) continue;
    const bool isLink = entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN;
    holdsLinks = holdsLinks || isLink;
    // A folder's paths all begin with its name and a '/': sorted by that, files and folders
    // interleave as their full paths do.
    level.entries.push_back({isDirectory ? name + '/' : name, isDirectory, isLink});
  }
  ::closedir(dir);
  bool filesRead = true;
  if (stamped) {
    const QString path = pathFromNative(folder.size() > 1 ? folder.chopped(1) : folder);
    const DirectoryStamp stamp{static_cast<std::uint64_t>(folderStatus.st_dev),
                               static_cast<std::uint64_t>(folderStatus.st_ino),
                               qint64(folderStatus.st_mtim.tv_sec) * 1'000'000'000 + folderStatus.st_mtim.tv_nsec,
                               qint64(folderStatus.st_ctim.tv_sec) * 1'000'000'000 + folderStatus.st_ctim.tv_nsec};
    // A hard link made to a private file changes only the directory of the new name: while a
    // private file has several names, no directory's stamp tells that its files are unchanged.
    filesRead = holdsLinks || !_unchanged || _parts.privateFilesHaveOtherNames() || !_unchanged(path, stamp);
    if (!filesRead) std::erase_if(level.entries, [](const Entry& entry) { return !entry.isDirectory; });
    _directories.push_back({path, stamp, filesRead});
  }
  // Only the files of the folder need its real path.
  if (const std::optional<QString> real = filesRead ? realPathOf(folder) : std::nullopt) {
    level.realFolder = real->endsWith(u'/') ? *real : *real + u'/';
  }
  std::sort(level.entries.begin(), level.entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  _levels.push_back(std::move(level));
}

std::vector<SortedPhotoWalk::Photo> SortedPhotoWalk::next(size_t limit) {
  if (!_started) {
    _started = true;
    _parts = RealPathParts::resolve(_folders, _identities.get());
    _enter(_top);
  }
  std::vector<Photo> photos;
  const size_t toldBefore = _directories.size();
  while (!_levels.empty() && photos.size() < limit && _directories.size() - toldBefore < limit) {
    Level& level = _levels.back();
    if (level.next == level.entries.size()) {
      _levels.pop_back();
      continue;
    }
    const Entry entry = level.entries[level.next++];
    const QByteArray path = level.folder + entry.key;
    if (entry.isDirectory) {
      _enter(path);
      continue;
    }
    const QString text = pathFromNative(path);
    if (!WatcherService::_isImagePath(text)) continue;
    struct stat st = {};
    if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Only a link costs a resolution: a plain file lies in its folder's real path.
    const QString realPath = entry.isLink              ? realPathOf(path).value_or(QString())
                             : level.realFolder.isEmpty() ? QString()
                                                          : level.realFolder + pathFromNative(entry.key);
    photos.push_back({text, static_cast<qint64>(st.st_size), unixSecondsOf(st.st_mtim.tv_sec, st.st_mtim.tv_nsec),
                      _parts.belongsElsewhere(text, realPath, fileIdOf(st))});
  }
  return photos;
}

}  // namespace zentu
