// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The folder scanner: walks folder trees and turns them into a sequence of accepted photos and
// videos, each known by the SHA-256 of its content. A file is accepted when its extension is a
// photo or video extension and its first bytes are a format of the same family. The scanner
// does not touch the library.

#include "app/services/ingest/real_path_parts.h"

#include <QByteArrayView>
#include <QSet>
#include <QString>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <variant>

class QThreadPool;

namespace zentu {

class CheckedFile;

// One accepted file.
struct ScannedFile {
  // The path indexing stores and compares; a name that is not UTF-8 keeps its bytes (see
  // native_path.h). From a walk: the scanned folder's path as given,
  // then the rest of the file's real path below the folder's real path, so links inside the
  // tree are resolved (one file, one path, whichever link the walk meets first) while the path
  // still lies inside the folder as picked. A file reached through a link that leads out of
  // the tree keeps that link's path (see scan). From scanFile: the absolute, clean path as
  // given, with "." and ".." removed and links left as they are.
  QString readPath;
  QString fileHash;      // SHA-256 of the whole content, 64 lower-case hex digits
  qint64 size = 0;       // bytes, from the file status; always > 0
  qint64 modifiedAt = 0; // Unix seconds
  qint64 changedAt = 0;  // Unix seconds: the file's birth time, or its status change time when
                         // the file system keeps no birth time
  QString mediaType;     // "image" or "video"
  QString format;        // detected format, e.g. "jpg" for a file named photo.jpeg
  FileId fileId;         // the same for each of the file's names
  qint64 linkCount = 1;  // how many names (hard links) the file has
  // The file that was judged and hashed, still open: the item's later steps read this, never
  // the path again. Shared by copies.
  std::shared_ptr<const CheckedFile> opened;

  // The same file as scanned: which descriptor holds it open does not count.
  bool operator==(const ScannedFile& other) const {
    return std::tie(readPath, fileHash, size, modifiedAt, changedAt, mediaType, format, fileId, linkCount) ==
           std::tie(other.readPath, other.fileHash, other.size, other.modifiedAt, other.changedAt, other.mediaType,
                    other.format, other.fileId, other.linkCount);
  }
};

// The format found in a file's first bytes.
struct DetectedMedia {
  QString format;
  QString mediaType;
  bool operator==(const DetectedMedia&) const = default;
};

// Why a file was passed over.
namespace skip_reason {
inline const QString notImage = QStringLiteral("not_image");          // not a photo or video by name or content
inline const QString emptyFile = QStringLiteral("empty_file");        // size 0
inline const QString sourceMissing = QStringLiteral("source_missing"); // gone before it could be read
inline const QString fsError = QStringLiteral("fs_error");            // the file system refused or failed
}  // namespace skip_reason

// A file that gave no ScannedFile.
struct ScanSkip {
  QString path;
  QString reason;  // one of skip_reason
  QString error;   // the file-system error for source_missing and fs_error, else empty
  // For a file that was looked at: what it was found to be, e.g. "a FIFO (named pipe)".
  QString detail;
  bool isFileSystemError() const { return !error.isEmpty(); }
  // Whether the name is that of a photo or video: such a file was meant to be in the library,
  // and leaving it out is worth saying. Other names are never opened.
  bool hasMediaName() const;
  // Why the file was passed over, for a log line.
  QString describe() const;
  bool operator==(const ScanSkip&) const = default;
};

using ScanFileOutcome = std::variant<ScannedFile, ScanSkip>;

class ScannerService {
 public:
  ScannerService();

  using BundleCallback = std::function<void(const QString& bundlePath)>;
  using SkipCallback = std::function<void(const ScanSkip& skip)>;
  using ErrorCallback = std::function<void(const QString& path, const QString& error)>;
  using LeftOutCallback = std::function<void(const QString& storedPath)>;

  // Lower case, without the dot.
  static const QSet<QString>& imageExtensions();
  static const QSet<QString>& videoExtensions();

  // Walks `root` depth-first, the entries of each folder in name order, and yields each
  // accepted file. Every folder is entered and every file taken once per walk, however many
  // links lead to it. Photo-app bundles below the root go
  // to `onBundle` (their path as listed) and are not entered. Each passed-over file goes to
  // `onSkip` with its reason, before the next file is yielded; one file that fails never ends
  // the walk. Names that are not UTF-8 are walked and yielded like any other. Folders that cannot be
  // listed yield nothing. The next file is looked for only when the previous one is taken, and
  // destroying the generator stops the walk.
  // The walk holds to the part of the library its root lies in (see RealPathParts): a folder
  // of the other part is left to its own walk, and a file or folder that belongs to the other
  // part (by its real path, or as a known private file of several names) is neither entered nor
  // yielded, whichever link leads there; its path, as the walk would store it, goes to
  // `onLeftOut`, so that a row stored there before can go.
  QCoro::AsyncGenerator<ScannedFile> scan(QString root, BundleCallback onBundle = {}, SkipCallback onSkip = {},
                                          RealPathParts parts = {}, LeftOutCallback onLeftOut = {}) const;

  // Tests one file. A file-system error goes to `onError` with the path and the error text; a
  // file that is merely not accepted gives nothing without a call.
  QCoro::Task<std::optional<ScannedFile>> scanFile(QString file, ErrorCallback onError = {}) const;

  // Tests one file and says why it was not accepted. The work (status, first bytes, hash) runs
  // on a worker thread.
  QCoro::Task<ScanFileOutcome> inspectFile(QString file) const;

  // The same test, blocking the calling thread.
  static ScanFileOutcome _inspectFileSync(const QString& file);

  // Files of a folder a walk reads and hashes at once, ahead of the one it hands on.
  static constexpr std::size_t kFilesReadAhead = 8;

  // The format of a file from its first bytes (up to 64 are looked at).
  static std::optional<DetectedMedia> _detectMediaFormat(QByteArrayView prefix);

  // The lower-cased text after the last "." of the file name; empty without one, or when the
  // only dot is the name's first character.
  static QString _extensionOfName(const QString& fileName);

  // The absolute, clean form of a path, without resolving links.
  static QString _absoluteCleanPath(const QString& path);

 private:
  // The walk's file-system work (listing, reading, hashing) runs on threads of its own: on the
  // shared pool it would queue behind the picture work of the files found before, and the walk
  // would stall while that pool is busy. Shared by copies of the service.
  std::shared_ptr<QThreadPool> _walkPool;
};

}  // namespace zentu
