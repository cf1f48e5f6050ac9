// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/utils/owner_only_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>

#include <fcntl.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace zentu {
namespace {

constexpr mode_t kOwnerBits = S_IRWXU;
constexpr mode_t kOthersBits = S_IRWXG | S_IRWXO;
constexpr char kDefaultAccessName[] = "system.posix_acl_default";

// The kernel's form of a default access list (little-endian): the owner gets what the creating
// call asks for, the owning group and everyone else nothing.
using DefaultAccessList = std::array<unsigned char, sizeof(posix_acl_xattr_header) + 3 * sizeof(posix_acl_xattr_entry)>;

DefaultAccessList ownerOnlyDefaultAccess() {
  DefaultAccessList list{};
  std::size_t at = 0;
  auto put = [&list, &at](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) list[at++] = static_cast<unsigned char>(value >> (8 * i));
  };
  auto entry = [&put](std::uint16_t tag, std::uint16_t permissions) {
    put(tag, 2);
    put(permissions, 2);
    put(static_cast<std::uint32_t>(ACL_UNDEFINED_ID), 4);
  };
  put(POSIX_ACL_XATTR_VERSION, 4);
  entry(ACL_USER_OBJ, ACL_READ | ACL_WRITE | ACL_EXECUTE);
  entry(ACL_GROUP_OBJ, 0);
  entry(ACL_OTHER, 0);
  return list;
}

enum class AccessListOutcome { alreadySet, set, unsupported, failed };

AccessListOutcome setOwnerOnlyDefaultAccess(int folder) {
  static const DefaultAccessList wanted = ownerOnlyDefaultAccess();
  DefaultAccessList present{};
  const ssize_t size = ::fgetxattr(folder, kDefaultAccessName, present.data(), present.size());
  if (size == static_cast<ssize_t>(wanted.size()) && present == wanted) return AccessListOutcome::alreadySet;
  if (::fsetxattr(folder, kDefaultAccessName, wanted.data(), wanted.size(), 0) == 0) return AccessListOutcome::set;
  return errno == EOPNOTSUPP || errno == ENOTSUP ? AccessListOutcome::unsupported : AccessListOutcome::failed;
}

// Mode bits only: a change is made when group or others have any access. `path` is taken from
// `folder` when relative.
bool stripOthers(const char* path, mode_t mode, long long* changed, int folder = AT_FDCWD) {
  if ((mode & kOthersBits) == 0) return true;
  if (::fchmodat(folder, path, mode & kOwnerBits, 0) != 0) return false;
  if (changed != nullptr) ++*changed;
  return true;
}

// Everything in the folder open as `folder` (taken, and closed here), depth first, its mode
// already mended. Entries are read one at a time: a walk that lists a whole folder first (fts)
// held a third of a gigabyte for a thumbnails folder of a million files. Links are neither
// followed nor changed, and a folder of another file system (mounted inside the tree) is not ours
// to change.
void repairInside(int folder, dev_t device, OwnerOnlyRepair& repair) {
  const AccessListOutcome outcome = setOwnerOnlyDefaultAccess(folder);
  if (outcome == AccessListOutcome::set) ++repair.changed;
  if (outcome == AccessListOutcome::failed) ++repair.failed;
  DIR* entries = ::fdopendir(folder);
  if (entries == nullptr) {
    ::close(folder);
    ++repair.failed;
    return;
  }
  while (const dirent* entry = ::readdir(entries)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      ++repair.failed;
      continue;
    }
    if (S_ISLNK(info.st_mode) || (S_ISDIR(info.st_mode) && info.st_dev != device)) continue;
    if (!stripOthers(name, info.st_mode, &repair.changed, folder)) ++repair.failed;
    if (!S_ISDIR(info.st_mode)) continue;
    const int inner = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0) {
      ++repair.failed;
      continue;
    }
    repairInside(inner, device, repair);
  }
  ::closedir(entries);
}

}  // namespace

bool inheritOwnerOnlyAccess(const QString& folder) {
  const int open = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (open < 0) return false;
  const AccessListOutcome outcome = setOwnerOnlyDefaultAccess(open);
  ::close(open);
  return outcome == AccessListOutcome::alreadySet || outcome == AccessListOutcome::set;
}

bool ensureOwnerOnlyFolder(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  QDir().mkpath(QFileInfo(path).absolutePath());
  if (::mkdir(native.constData(), kOwnerBits) == 0) {
    // Exactly 0700: a strict umask may have taken the owner's own bits.
    ::chmod(native.constData(), kOwnerBits);
  } else if (errno != EEXIST) {
    return false;
  }
  // A folder reached through a link (a library moved to another disk) is the user's choice.
  struct stat info {};
  if (::stat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  if (!stripOthers(native.constData(), info.st_mode, nullptr)) return false;
  inheritOwnerOnlyAccess(path);  // where the file system keeps no access lists, the modes hold alone
  return true;
}

bool ensureOwnerOnlyFile(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
  if (fd >= 0) {
    ::fchmod(fd, S_IRUSR | S_IWUSR);  // exactly 0600, whatever the umask
    ::close(fd);
    return true;
  }
  if (errno != EEXIST) return false;
  struct stat info {};
  return ::lstat(native.constData(), &info) == 0 && S_ISREG(info.st_mode);
}

bool removeOthersAccess(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat info {};
  if (::lstat(native.constData(), &info) != 0) return errno == ENOENT;
  if (S_ISLNK(info.st_mode)) return true;
  return stripOthers(native.constData(), info.st_mode, nullptr);
}

OwnerOnlyRepair repairOwnerOnly(const QString& root) {
  OwnerOnlyRepair repair;
  const QByteArray native = QFile::encodeName(root);
  struct stat info {};
  if (::lstat(native.constData(), &info) != 0) {
    ++repair.failed;
    return repair;
  }
  if (S_ISLNK(info.st_mode)) return repair;
  if (!stripOthers(native.constData(), info.st_mode, &repair.changed)) ++repair.failed;
  if (!S_ISDIR(info.st_mode)) return repair;
  const int folder = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) {
    ++repair.failed;
    return repair;
  }
  repairInside(folder, info.st_dev, repair);
  return repair;
}

}  // namespace zentu
