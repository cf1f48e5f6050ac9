// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/checked_file.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zentu {

std::shared_ptr<const CheckedFile> CheckedFile::open(const QString& path, int* error) {
  const int descriptor = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (descriptor < 0) {
    if (error) *error = errno;
    return nullptr;
  }
  struct stat status = {};
  if (::fstat(descriptor, &status) != 0) {
    if (error) *error = errno;
    ::close(descriptor);
    return nullptr;
  }
  return std::shared_ptr<const CheckedFile>(new CheckedFile(descriptor, status, path));
}

CheckedFile::CheckedFile(int descriptor, const struct stat& status, QString path)
    : _descriptor(descriptor), _status(status), _path(std::move(path)) {}

CheckedFile::~CheckedFile() { ::close(_descriptor); }

QString CheckedFile::openablePath() const { return QStringLiteral("/proc/self/fd/%1").arg(_descriptor); }

bool CheckedFile::reopen(QFile& file, FileReadError* error) const {
  // Opening the descriptor's entry opens the very file the descriptor holds (not whatever now
  // has its name), with a position of its own, so readers of one file never move each other's.
  FileReadError failure;
  if (openPlainFile(openablePath(), file, &failure)) {
    // Where the descriptor folder is not the system's (no /proc), the name leads elsewhere.
    struct stat opened = {};
    if (::fstat(file.handle(), &opened) == 0 && fileIdOf(opened) == id()) return true;
    file.close();
    failure = FileReadError{0, QStringLiteral("what it opens again is not the file that was checked")};
  }
  if (error) {
    *error = failure;
    // The descriptor's own name says nothing to the user.
    error->text = QStringLiteral("%1 (read through its open descriptor)").arg(failure.text);
  }
  return false;
}

}  // namespace zentu
