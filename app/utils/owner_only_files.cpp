#include "app/utils/owner_only_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>

#include <fcntl.h>
#include <fts.h>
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

AccessListOutcome setOwnerOnlyDefaultAccess(const char* folder) {
  static const DefaultAccessList wanted = ownerOnlyDefaultAccess();
  DefaultAccessList present{};
  const ssize_t size = ::getxattr(folder, kDefaultAccessName, present.data(), present.size());
  if (size == static_cast<ssize_t>(wanted.size()) && present == wanted) return AccessListOutcome::alreadySet;
  if (::setxattr(folder, kDefaultAccessName, wanted.data(), wanted.size(), 0) == 0) return AccessListOutcome::set;
  return errno == EOPNOTSUPP || errno == ENOTSUP ? AccessListOutcome::unsupported : AccessListOutcome::failed;
}

// Mode bits only: a change is made when group or others have any access.
bool stripOthers(const char* path, mode_t mode, long long* changed) {
  if ((mode & kOthersBits) == 0) return true;
  if (::chmod(path, mode & kOwnerBits) != 0) return false;
  if (changed != nullptr) ++*changed;
  return true;
}

}  // namespace

bool inheritOwnerOnlyAccess(const QString& folder) {
  const AccessListOutcome outcome = setOwnerOnlyDefaultAccess(QFile::encodeName(folder).constData());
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
  QByteArray native = QFile::encodeName(root);
  char* roots[] = {native.data(), nullptr};
  // Physical: links are reported as links, never followed. One file system: a folder mounted
  // inside the tree is not ours to change.
  FTS* tree = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR | FTS_XDEV, nullptr);
  if (tree == nullptr) {
    ++repair.failed;
    return repair;
  }
  while (FTSENT* entry = ::fts_read(tree)) {
    switch (entry->fts_info) {
      case FTS_D: {
        if (!stripOthers(entry->fts_accpath, entry->fts_statp->st_mode, &repair.changed)) ++repair.failed;
        const AccessListOutcome outcome = setOwnerOnlyDefaultAccess(entry->fts_accpath);
        if (outcome == AccessListOutcome::set) ++repair.changed;
        if (outcome == AccessListOutcome::failed) ++repair.failed;
        break;
      }
      case FTS_F:
      case FTS_DEFAULT:  // sockets, pipes
        if (!stripOthers(entry->fts_accpath, entry->fts_statp->st_mode, &repair.changed)) ++repair.failed;
        break;
      case FTS_DNR:
      case FTS_ERR:
      case FTS_NS:
        ++repair.failed;
        break;
      default:  // a folder on its way out (FTS_DP), links, the walk's own cycles
        break;
    }
  }
  ::fts_close(tree);
  return repair;
}

}  // namespace zentu
