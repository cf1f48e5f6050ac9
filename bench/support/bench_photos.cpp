// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/support/bench_photos.h"

#include "bench/support/sample_photos.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace zentu::bench {
namespace {

// The sample with a comment segment naming photo `i`.
QByteArray photoBytes(const QByteArray& sample, int i) {
  // The number makes the bytes of each file differ although all come from one sample.
  return withComment(sample, "bench photo " + QByteArray::number(i));
}

}  // namespace

// Folder 123 becomes 2017/03/04: hundreds add to the year, tens and units each give a part from 01
// to 10. No two folders share a path.
QString smallPhotoPath(const QString& photos, int i) {
  const int folder = i / kPhotosPerFolder;
  return QStringLiteral("%1/%2/%3/%4/IMG_%5.jpg")
      .arg(photos)
      .arg(2016 + folder / 100)
      .arg(folder / 10 % 10 + 1, 2, 10, QLatin1Char('0'))
      .arg(folder % 10 + 1, 2, 10, QLatin1Char('0'))
      .arg(i, 6, 10, QLatin1Char('0'));
}

void writeSmallPhotos(const QString& photos, int count) {
  const QByteArray sample = samplePhoto();
  // Deletes everything already under `photos`, so hand it a folder that holds nothing else.
  QDir(photos).removeRecursively();
  for (int i = 0; i < count; ++i) {
    const QString path = smallPhotoPath(photos, i);
    // The folder is made at its first photo, which relies on smallPhotoPath changing folders at
    // the same multiples.
    if (i % kPhotosPerFolder == 0 && !QDir().mkpath(QFileInfo(path).path())) {
      throw std::runtime_error("cannot make " + path.toStdString());
    }
    const QByteArray name = QFile::encodeName(path);
    const QByteArray bytes = photoBytes(sample, i);
    const int fd = open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A short write counts as a failure too, and the descriptor is closed before the throw.
    if (fd < 0 || write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) != bytes.size()) {
      if (fd >= 0) close(fd);
      throw std::runtime_error("cannot write " + path.toStdString());
    }
    // Photos lie ten minutes apart. The times are set after the write, which would otherwise
    // replace them.
    const timespec times[2] = {{kFirstPhotoTime + i * 600LL, 0}, {kFirstPhotoTime + i * 600LL, 0}};
    futimens(fd, times);
    close(fd);
  }
}

}  // namespace zentu::bench
