// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/utils/native_path.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zentu {
namespace {

// Converts paths between the file system's bytes and QString, and opens, reads and tests files
// through them. Decoding adds this base to each byte outside valid UTF-8 and encoding subtracts
// it: 0xE9 becomes U+DCE9 and returns as 0xE9. Opening and reading report a failure through an
// optional FileReadError.
constexpr char16_t kKeptByteBase = 0xDC00;

bool isKeptByte(char16_t unit) { return unit >= 0xDC80 && unit <= 0xDCFF; }

// A low surrogate after a high one is half of a pair, not a kept byte.
bool standsAlone(QStringView text, qsizetype i) { return i == 0 || !QChar::isHighSurrogate(text[i - 1].unicode()); }

// The length of the valid UTF-8 sequence that starts at `at` (1 to 4), or 0 when none does:
// no overlong forms, no surrogates, nothing past U+10FFFF.
qsizetype validSequenceAt(QByteArrayView bytes, qsizetype at, char32_t* codePoint) {
  const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  qsizetype length = 0;
  char32_t value = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    // Without these bounds 0xE0 0x80 0x80 would pass as U+0000 in three bytes, and 0xED 0xA0 0x80
    // as the surrogate U+D800.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // ASCII lands here too, so the caller must handle it first.
    return 0;
  }
  if (at + length > bytes.size()) return 0;
  for (qsizetype k = 1; k < length; ++k) {
    const unsigned char next = byte(at + k);
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  *codePoint = value;
  return length;
}

}  // namespace

QString decodeUtf8KeepingBytes(QByteArrayView bytes) {
  QString text = QString::fromUtf8(bytes);
  // Qt marks what is not UTF-8 with U+FFFD; without one, the bytes were UTF-8 throughout.
  if (!text.contains(QChar::ReplacementCharacter)) return text;
  // A genuine U+FFFD in the name also leads here; its bytes 0xEF 0xBF 0xBD form a valid sequence
  // and stay U+FFFD.
  text.clear();
  text.reserve(bytes.size());
  for (qsizetype at = 0; at < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) {
      text.append(QChar(lead));
      ++at;
      continue;
    }
    char32_t codePoint = 0;
    const qsizetype length = validSequenceAt(bytes, at, &codePoint);
    if (length == 0) {
      // Gives up one byte only, so the scan resumes at the next: 0xE2 0x82 0x41 gives U+DCE2,
      // U+DC82 and A.
      text.append(QChar(static_cast<char16_t>(kKeptByteBase + lead)));
      ++at;
      continue;
    }
    const char32_t units[] = {codePoint};
    text.append(QString::fromUcs4(units, 1));
    at += length;
  }
  return text;
}

bool holdsBytesOutsideUtf8(QStringView text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    // U+1F480 is stored as U+D83D U+DC80, so the range test alone would take its second half for a
    // kept byte.
    if (isKeptByte(text[i].unicode()) && standsAlone(text, i)) return true;
  }
  return false;
}

QByteArray encodeUtf8KeepingBytes(QStringView text) {
  if (!holdsBytesOutsideUtf8(text)) return text.toUtf8();
  const auto standsAlone = [&](qsizetype i) { return zentu::standsAlone(text, i); };

  QByteArray bytes;
  bytes.reserve(text.size() * 3);
  qsizetype runStart = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (!isKeptByte(text[i].unicode()) || !standsAlone(i)) continue;
    // Converting a whole run keeps surrogate pairs together. For A, U+DCE9, B the loop writes 0x41
    // and 0xE9, and B follows after it.
    bytes += text.sliced(runStart, i - runStart).toUtf8();
    bytes += static_cast<char>(text[i].unicode() - kKeptByteBase);
    runStart = i + 1;
  }
  bytes += text.sliced(runStart).toUtf8();
  return bytes;
}

bool FileReadError::isMissing() const { return code == ENOENT || code == ENOTDIR; }

namespace {

bool failWith(FileReadError* error, int code, QString text) {
  if (error) *error = FileReadError{code, std::move(text)};
  return false;
}

bool failWithSystemError(FileReadError* error, int code) {
  return failWith(error, code, QString::fromStdString(std::generic_category().message(code)));
}

}  // namespace

bool openPlainFile(const QString& path, QFile& file, FileReadError* error) {
  // Non-blocking, so that opening a FIFO does not wait for a writer before its type is seen.
  const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return failWithSystemError(error, errno);
  struct stat status = {};
  if (::fstat(fd, &status) != 0) {
    // Saved first, because close may overwrite errno.
    const int code = errno;
    ::close(fd);
    return failWithSystemError(error, code);
  }
  // Asked of the open descriptor, not the path, so the answer holds for the very file that is
  // read.
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    return failWith(error, 0, QStringLiteral("not a plain file"));
  }
  // On success the QFile owns the descriptor and closes it; until then each failing branch must.
  if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return failWith(error, 0, file.errorString());
  }
  return true;
}

std::optional<QByteArray> readPlainFile(const QString& path, FileReadError* error) {
  QFile file;
  if (!openPlainFile(path, file, error)) return std::nullopt;
  QByteArray bytes = file.readAll();
  // readAll returns what it got before an error, so this check tells a broken read from an empty
  // file.
  if (file.error() != QFileDevice::NoError) {
    failWith(error, 0, file.errorString());
    return std::nullopt;
  }
  return bytes;
}

bool nativePathExists(const QString& path) {
  struct stat status = {};
  // Any failure of stat counts as absent, a dangling link included.
  return !path.isEmpty() && ::stat(nativePath(path).constData(), &status) == 0;
}

}  // namespace zentu
