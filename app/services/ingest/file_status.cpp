// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/file_status.h"

#include "app/utils/native_path.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace zentu {

// Answers what a path or an open descriptor refers to, using statx. Both readFileStatus overloads
// end in statusAt, which fills a FileStatus and passes its times through unixSecondsOf. On failure
// they return nothing, and a caller that gave an error pointer gets the errno with its text from
// systemErrorText. No state is kept between calls.
bool FileStatusError::isMissing() const { return code == ENOENT || code == ENOTDIR; }

// Truncation toward zero shows only before the epoch: -1 s with 500'000'000 ns is -500 ms, which
// gives 0, not -1.
qint64 unixSecondsOf(qint64 seconds, qint64 nanoseconds) {
  const qint64 milliseconds = seconds * 1000 + nanoseconds / 1'000'000;
  return milliseconds / 1000;
}

QString systemErrorText(int code) {
  char buffer[256] = {};
  // The GNU strerror_r returns the text, which may or may not be the buffer.
  const char* text = strerror_r(code, buffer, sizeof(buffer));
  return QString::fromLocal8Bit(text);
}

QString fileTypePhrase(unsigned int type) {
  switch (type & S_IFMT) {
    case S_IFREG: return {};
    case S_IFDIR: return QStringLiteral("a folder");
    case S_IFIFO: return QStringLiteral("a FIFO (named pipe)");
    case S_IFCHR: return QStringLiteral("a character device");
    case S_IFBLK: return QStringLiteral("a block device");
    case S_IFSOCK: return QStringLiteral("a socket");
    case S_IFLNK: return QStringLiteral("a symbolic link");
    default: return QStringLiteral("a special file");
  }
}

namespace {

std::optional<FileStatus> statusAt(int folder, const char* path, int flags, FileStatusError* error) {
  struct statx stx = {};
  if (statx(folder, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
    // Saved at once, because the calls that build the message may change errno.
    const int code = errno;
    if (error) *error = FileStatusError{code, systemErrorText(code)};
    return std::nullopt;
  }
  FileStatus status;
  status.isRegularFile = S_ISREG(stx.stx_mode);
  status.isDirectory = S_ISDIR(stx.stx_mode);
  status.type = stx.stx_mode & S_IFMT;
  status.size = static_cast<qint64>(stx.stx_size);
  status.modifiedAt = unixSecondsOf(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
  // statx sets the STATX_BTIME bit only when it filled in the birth time, so the mask decides, not
  // the value.
  const auto& created = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_ctime;
  status.changedAt = unixSecondsOf(created.tv_sec, created.tv_nsec);
  return status;
}

}  // namespace

std::optional<FileStatus> readFileStatus(const QString& path, FileStatusError* error) {
  return statusAt(AT_FDCWD, nativePath(path).constData(), 0, error);
}

std::optional<FileStatus> readFileStatus(int descriptor, FileStatusError* error) {
  // AT_EMPTY_PATH makes statx describe the descriptor itself instead of a name looked up below it.
  return statusAt(descriptor, "", AT_EMPTY_PATH, error);
}

}  // namespace zentu
