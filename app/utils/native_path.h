// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// File names as the file system holds them: bytes, usually UTF-8 but not always (a name written
// by an old camera, a Windows share, an archive in another encoding). Qt turns the bytes that are
// not UTF-8 into replacement characters, after which no path string leads to the file again.
// Here each such byte (0x80 to 0xFF) becomes the lone code unit U+DC80 to U+DCFF, which valid
// UTF-8 never gives, and turns back into the same byte; everything that is UTF-8 is read and
// written as usual. So every name the file system lists has a text that leads back to it, and
// the library stores and compares it like any other.

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <QStringView>

#include <optional>

namespace zentu {

// The text of bytes that are UTF-8 where they can be: each byte of a sequence that is not
// valid UTF-8 becomes U+DC00 + the byte.
QString decodeUtf8KeepingBytes(QByteArrayView bytes);

// The bytes of such a text: U+DC80 to U+DCFF standing alone become their byte again, the rest
// is UTF-8 (another lone surrogate becomes U+FFFD, as Qt writes it).
QByteArray encodeUtf8KeepingBytes(QStringView text);

// Whether the text holds such bytes: Qt's own file and process calls cannot spell it.
bool holdsBytesOutsideUtf8(QStringView text);

// A path as the system calls take it, and back.
inline QByteArray nativePath(QStringView path) { return encodeUtf8KeepingBytes(path); }
inline QString pathFromNative(QByteArrayView bytes) { return decodeUtf8KeepingBytes(bytes); }

// Whether something exists at the path, links followed (what QFileInfo::exists says for a path
// Qt can spell).
bool nativePathExists(const QString& path);

// Why a file could not be read: the system's error number and its text, or no number for
// something that is not a plain file (a folder, a FIFO, a device), which is never read: a FIFO
// would keep the reader waiting for a writer, a device might never end.
struct FileReadError {
  int code = 0;
  QString text;
  bool isMissing() const;
};

// Opens the plain file at `path` (links followed) for reading into `file`, or says why not.
bool openPlainFile(const QString& path, QFile& file, FileReadError* error = nullptr);

// The whole content of the plain file at `path` (links followed), or none with the reason.
std::optional<QByteArray> readPlainFile(const QString& path, FileReadError* error = nullptr);

}  // namespace zentu
