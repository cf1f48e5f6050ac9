// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/utils/checked_file_writer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zentu {
namespace {

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

QString errorText(int code) { return QString::fromStdString(std::generic_category().message(code)); }

// Names a temporary file "<target>.tmp-<process id>-<process mark>-<counter>". The mark is drawn
// once per process: a process started later may be given the id of one that was killed, and
// must still tell that one's leftovers from its own writes. A forked child keeps the mark but
// not the id.
QByteArray processMark() {
  static const QByteArray mark =
      QByteArray::number(QRandomGenerator::system()->generate64() | (quint64(1) << 63), 16).right(16);
  return mark;
}

QByteArray temporarySuffix() {
  static std::atomic<quint64> counter{0};
  return ".tmp-" + QByteArray::number(::getpid()) + '-' + processMark() + '-' + QByteArray::number(counter++);
}

const QRegularExpression& temporaryNamePattern() {
  static const QRegularExpression pattern(QStringLiteral("^.+\\.tmp-([0-9]+)(?:-([0-9a-f]{16}))?-[0-9]+$"));
  return pattern;
}

QString failure(const QString& path, const QString& reason) {
  return QStringLiteral("cannot write %1: %2").arg(path, reason);
}

}  // namespace

std::optional<QString> writeFileWhole(const QString& path, const QByteArray& bytes, DiskSync sync) {
  const std::span<const std::byte> whole =
      std::as_bytes(std::span<const char>(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  return writeFileWhole(path, std::span<const std::span<const std::byte>>(&whole, 1), sync);
}

std::optional<QString> writeFileWhole(const QString& path, std::span<const std::span<const std::byte>> parts,
                                      DiskSync sync) {
  const QByteArray target = QFile::encodeName(path);
  QByteArray temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary = target + temporarySuffix();
    fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnly);
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) return failure(path, errorText(errno));
  }
  const auto fail = [&](const QString& reason) -> std::optional<QString> {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.constData());
    return failure(path, reason);
  };

  // The umask may have taken bits from the mode asked for at creation; the file gets exactly
  // the owner's read and write.
  if (::fchmod(fd, kOwnerOnly) != 0) return fail(errorText(errno));
  off_t total = 0;
  for (const std::span<const std::byte> part : parts) {
    const std::byte* data = part.data();
    std::size_t left = part.size();
    while (left > 0) {
      const ssize_t written = ::write(fd, data, left);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return fail(errorText(errno));
      // No progress without an error: the disk took nothing more.
      if (written == 0) return fail(errorText(ENOSPC));
      data += written;
      left -= static_cast<std::size_t>(written);
    }
    total += static_cast<off_t>(part.size());
  }
  // Some file systems find out that the disk is full only when the data is written back.
  if (sync == DiskSync::eachFile && ::fdatasync(fd) != 0) return fail(errorText(errno));
  struct stat status = {};
  if (::fstat(fd, &status) != 0) return fail(errorText(errno));
  if (status.st_size != total) {
    return fail(QStringLiteral("%1 of %2 bytes on disk").arg(status.st_size).arg(total));
  }
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(errorText(errno));
  if (::rename(temporary.constData(), target.constData()) != 0) return fail(errorText(errno));
  return std::nullopt;
}

std::optional<QString> syncFileSystemOf(const QString& folder) {
  const QByteArray name = QFile::encodeName(folder);
  const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return QStringLiteral("cannot sync %1: %2").arg(folder, errorText(errno));
  const int synced = ::syncfs(fd);
  const int code = errno;
  ::close(fd);
  if (synced != 0) return QStringLiteral("cannot sync %1: %2").arg(folder, errorText(code));
  return std::nullopt;
}

bool isUnfinishedWriteOfAnotherProcess(const QString& fileName) {
  const QRegularExpressionMatch match = temporaryNamePattern().match(fileName);
  if (!match.hasMatch()) return false;
  const bool ours = match.captured(1) == QString::number(::getpid()) &&
                    match.captured(2) == QString::fromLatin1(processMark());
  return !ours;
}

int removeUnfinishedWrites(const QString& folder) {
  int removed = 0;
  // An entry at a time: the thumbnails' folder holds an entry per item of the library.
  QDirIterator entries(folder, QDir::Files | QDir::Hidden);
  while (entries.hasNext()) {
    entries.next();
    if (!isUnfinishedWriteOfAnotherProcess(entries.fileName()) || entries.fileInfo().isSymLink()) continue;
    if (QFile::remove(entries.filePath())) ++removed;
  }
  return removed;
}

}  // namespace zentu
