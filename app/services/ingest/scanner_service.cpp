// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/scanner_service.h"

#include "app/services/ingest/checked_file.h"
#include "app/services/ingest/file_status.h"
#include "app/utils/native_path.h"
#include "app/utils/one_shot_worker.h"
#include "app/services/ingest/photo_app_bundles.h"
#include "app/services/ingest/real_path_parts.h"
#include "app/services/ingest/sha256_hasher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace zentu {
namespace {

constexpr qsizetype kPrefixLength = 64;
// Small enough to come from the allocator's reused memory: a fresh megabyte per file costs more
// page faults than the reads it saves.
constexpr qsizetype kHashChunk = 64 * 1024;

const QString kImage = QStringLiteral("image");
const QString kVideo = QStringLiteral("video");

struct Brand {
  const char* brand;
  const char* format;
  const char* mediaType;
};

// Major brands of ISO media files. The photo brands are those the HEIC decoder takes. Besides
// the classic video brands this takes the ISO, 3GPP and camera brands that phones and cameras
// write into .mp4 files: the video tools read them all, and such files would otherwise never
// be indexed.
constexpr std::array kBrands = {
    Brand{"heic", "heic", "image"}, Brand{"heix", "heic", "image"}, Brand{"hevc", "heic", "image"},
    Brand{"hevx", "heic", "image"}, Brand{"mif1", "heic", "image"}, Brand{"msf1", "heic", "image"},
    Brand{"qt  ", "mov", "video"},
    Brand{"M4V ", "m4v", "video"}, Brand{"M4VH", "m4v", "video"}, Brand{"M4VP", "m4v", "video"},
    Brand{"isom", "mp4", "video"}, Brand{"iso2", "mp4", "video"}, Brand{"mp41", "mp4", "video"},
    Brand{"mp42", "mp4", "video"}, Brand{"mp4 ", "mp4", "video"}, Brand{"avc1", "mp4", "video"},
    Brand{"avc3", "mp4", "video"}, Brand{"dash", "mp4", "video"}, Brand{"mmp4", "mp4", "video"},
    Brand{"iso4", "mp4", "video"}, Brand{"iso5", "mp4", "video"}, Brand{"iso6", "mp4", "video"},
    Brand{"3gp4", "mp4", "video"}, Brand{"3gp5", "mp4", "video"}, Brand{"3gp6", "mp4", "video"},
    Brand{"3g2a", "mp4", "video"}, Brand{"XAVC", "mp4", "video"}, Brand{"MSNV", "mp4", "video"},
};

bool bytesAt(QByteArrayView data, qsizetype offset, QByteArrayView expected) {
  return data.size() >= offset + expected.size() && data.sliced(offset, expected.size()) == expected;
}

ScanSkip skipOf(const QString& path, const QString& reason, const QString& error = {}) {
  return ScanSkip{path, reason, error, {}};
}

ScanSkip skipFound(const QString& path, const QString& reason, const QString& detail) {
  return ScanSkip{path, reason, {}, detail};
}

ScanSkip fileSystemSkip(const QString& path, int code) {
  const QString reason = (code == ENOENT || code == ENOTDIR) ? skip_reason::sourceMissing : skip_reason::fsError;
  return skipOf(path, reason, systemErrorText(code));
}

// Reads up to `length` bytes; a negative result is the error number.
qsizetype readFully(int fd, char* buffer, qsizetype length, int* errorCode) {
  qsizetype total = 0;
  while (total < length) {
    const ssize_t got = ::read(fd, buffer + total, static_cast<size_t>(length - total));
    if (got < 0) {
      if (errno == EINTR) continue;
      *errorCode = errno;
      return -1;
    }
    if (got == 0) break;
    total += got;
  }
  return total;
}

// ---- folder listing

enum class EntryKind { folder, file };

struct FolderEntry {
  QString path;      // the folder's path as the walk stores it, joined with the entry's name
  QString name;
  QString realPath;  // with every link resolved; empty when that fails (a dangling link)
  EntryKind kind = EntryKind::file;
};

struct FolderListing {
  bool ok = false;
  QString resolvedPath;
  std::optional<FileId> id;  // of the folder listed
  std::vector<FolderEntry> entries;
};

bool isFolderFollowingLinks(const QByteArray& path) {
  struct stat st = {};
  return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString joined(const QString& folder, const QString& name) {
  return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// Resolves the folder's links and lists its direct entries, sorted by name so that the walk
// does not depend on the order in which the file system happens to list them. `spelling` is
// the folder's path as the walk stores it; entries are named below it. Only entries that are
// links (or of unknown type) cost a resolution: the real path of a plain entry is the folder's
// real path and its name. A folder that cannot be resolved or opened gives a failed listing;
// entries whose type cannot be read count as files and fail later in the single-file test with
// their own reason.
FolderListing listFolder(const QString& folderPath, const QString& spelling) {
  FolderListing listing;
  const std::optional<QString> resolved = realPathOf(nativePath(folderPath));
  if (!resolved) return listing;
  listing.resolvedPath = *resolved;
  const QByteArray encoded = nativePath(*resolved);

  DIR* dir = ::opendir(encoded.constData());
  if (dir == nullptr) return listing;
  listing.ok = true;
  struct stat folderStatus = {};
  if (::fstat(::dirfd(dir), &folderStatus) == 0) {
    listing.id = fileIdOf(folderStatus);
  }
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;  // the end, or an error that ends the listing early
    const QByteArray rawName(entry->d_name);
    if (rawName == "." || rawName == "..") continue;

    FolderEntry item;
    item.name = pathFromNative(rawName);
    item.path = joined(spelling, item.name);
    const QByteArray entryPath = encoded.endsWith('/') ? encoded + rawName : encoded + '/' + rawName;
    if (entry->d_type == DT_DIR || entry->d_type == DT_REG) {
      item.kind = entry->d_type == DT_DIR ? EntryKind::folder : EntryKind::file;
      item.realPath = joined(*resolved, item.name);
    } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      item.kind = isFolderFollowingLinks(entryPath) ? EntryKind::folder : EntryKind::file;
      item.realPath = realPathOf(entryPath).value_or(QString());
    } else {
      item.kind = EntryKind::file;
      item.realPath = joined(*resolved, item.name);
    }
    listing.entries.push_back(std::move(item));
  }
  ::closedir(dir);
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return listing;
}

// A tree the walk stores paths in: the folder's path as stored, and its real path. The root is
// the first; a link that leads out of every tree known so far starts another.
struct Anchor {
  QString spelling;
  QString realPath;
};

// The stored path of a real path that lies in the anchor's tree: the anchor's spelling and the
// rest of the real path.
std::optional<QString> spelledUnder(const QString& realPath, const Anchor& anchor) {
  if (realPath == anchor.realPath) return anchor.spelling;
  const QString prefix = anchor.realPath.endsWith(u'/') ? anchor.realPath : anchor.realPath + u'/';
  if (!realPath.startsWith(prefix)) return std::nullopt;
  return joined(anchor.spelling, realPath.mid(prefix.size()));
}

std::optional<QString> spelledUnderAny(const QString& realPath, const std::vector<Anchor>& anchors) {
  for (const Anchor& anchor : anchors) {
    if (std::optional<QString> spelled = spelledUnder(realPath, anchor)) return spelled;
  }
  return std::nullopt;
}

}  // namespace

bool ScanSkip::hasMediaName() const {
  const QString extension = ScannerService::_extensionOfName(QFileInfo(path).fileName());
  return ScannerService::imageExtensions().contains(extension) || ScannerService::videoExtensions().contains(extension);
}

QString ScanSkip::describe() const {
  if (!error.isEmpty()) return error;
  if (!detail.isEmpty()) return detail;
  return reason;
}

const QSet<QString>& ScannerService::imageExtensions() {
  static const QSet<QString> extensions = {
      QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("heic"),
      QStringLiteral("heif"), QStringLiteral("webp"), QStringLiteral("bmp"), QStringLiteral("tif"),
      QStringLiteral("tiff")};
  return extensions;
}

const QSet<QString>& ScannerService::videoExtensions() {
  static const QSet<QString> extensions = {QStringLiteral("mp4"), QStringLiteral("mov"),  QStringLiteral("m4v"),
                                           QStringLiteral("mkv"), QStringLiteral("webm"), QStringLiteral("avi")};
  return extensions;
}

QString ScannerService::_extensionOfName(const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf(u'.');
  if (dot <= 0) return {};
  return fileName.mid(dot + 1).toLower();
}

QString ScannerService::_absoluteCleanPath(const QString& path) {
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

std::optional<DetectedMedia> ScannerService::_detectMediaFormat(QByteArrayView prefix) {
  const QByteArrayView b = prefix.first(std::min(prefix.size(), kPrefixLength));
  if (b.size() < 4) return std::nullopt;
  auto found = [](const char* format, const QString& type) {
    return std::optional<DetectedMedia>(DetectedMedia{QString::fromLatin1(format), type});
  };
  if (bytesAt(b, 0, "\xFF\xD8\xFF")) return found("jpg", kImage);
  if (bytesAt(b, 0, "\x89PNG")) return found("png", kImage);
  if (bytesAt(b, 0, "BM")) return found("bmp", kImage);
  if (bytesAt(b, 0, QByteArrayView("II*\0", 4)) || bytesAt(b, 0, QByteArrayView("MM\0*", 4))) {
    return found("tiff", kImage);
  }
  if (b.size() < 12) return std::nullopt;
  if (bytesAt(b, 0, "RIFF") && bytesAt(b, 8, "WEBP")) return found("webp", kImage);
  if (bytesAt(b, 0, "RIFF") && bytesAt(b, 8, "AVI ")) return found("avi", kVideo);
  if (bytesAt(b, 0, "\x1A\x45\xDF\xA3")) return found(b.indexOf(QByteArrayView("webm")) >= 0 ? "webm" : "mkv", kVideo);
  if (bytesAt(b, 4, "ftyp")) {
    const QByteArrayView brand = b.sliced(8, 4);
    for (const Brand& known : kBrands) {
      if (brand == QByteArrayView(known.brand, 4)) return found(known.format, QString::fromLatin1(known.mediaType));
    }
  }
  return std::nullopt;
}

ScanFileOutcome ScannerService::_inspectFileSync(const QString& file) {
  const QString path = _absoluteCleanPath(file);

  // Name first: files that cannot be media are never opened.
  const QString extension = _extensionOfName(QFileInfo(path).fileName());
  const bool imageName = imageExtensions().contains(extension);
  if (!imageName && !videoExtensions().contains(extension)) return skipOf(path, skip_reason::notImage);

  FileStatusError statusError;
  const std::optional<FileStatus> status = readFileStatus(path, &statusError);
  if (!status) return fileSystemSkip(path, statusError.code);
  if (!status->isRegularFile) return skipFound(path, skip_reason::notImage, fileTypePhrase(status->type));
  if (status->size == 0) return skipFound(path, skip_reason::emptyFile, QStringLiteral("the file is empty"));

  // Non-blocking open, then a second type check on the open file: a FIFO swapped in after the
  // status read must not stall the scan waiting for a writer. What was opened is what is judged
  // and hashed here, and it stays open for the item's later steps to read (see CheckedFile).
  int openError = 0;
  std::shared_ptr<const CheckedFile> opened = CheckedFile::open(path, &openError);
  if (!opened) return fileSystemSkip(path, openError);
  if (!S_ISREG(opened->status().st_mode)) {
    return skipFound(path, skip_reason::notImage, fileTypePhrase(opened->status().st_mode));
  }
  FileStatusError openedError;
  const std::optional<FileStatus> openedStatus = readFileStatus(opened->descriptor(), &openedError);
  if (!openedStatus) return fileSystemSkip(path, openedError.code);
  const int fd = opened->descriptor();

  int readError = 0;
  std::array<char, kPrefixLength> prefix{};
  const qsizetype prefixLength = readFully(fd, prefix.data(), kPrefixLength, &readError);
  if (prefixLength < 0) return fileSystemSkip(path, readError);
  // Emptied since its status was read.
  if (prefixLength == 0) return skipFound(path, skip_reason::emptyFile, QStringLiteral("the file is empty"));

  const std::optional<DetectedMedia> detected = _detectMediaFormat(QByteArrayView(prefix.data(), prefixLength));
  if (!detected) {
    return skipFound(path, skip_reason::notImage, QStringLiteral("its first bytes are no photo or video format"));
  }
  const QSet<QString>& family = imageName ? imageExtensions() : videoExtensions();
  if (!family.contains(detected->format)) {
    return skipFound(path, skip_reason::notImage,
                     QStringLiteral("named as a %1 but its content is %2")
                         .arg(imageName ? QStringLiteral("photo") : QStringLiteral("video"), detected->format));
  }

  // The identity: the whole content through SHA-256, one chunk at a time.
  if (::lseek(fd, 0, SEEK_SET) != 0) return fileSystemSkip(path, errno);
  Sha256Hasher hash;
  QByteArray chunk(kHashChunk, Qt::Uninitialized);
  while (true) {
    const qsizetype got = readFully(fd, chunk.data(), kHashChunk, &readError);
    if (got < 0) return fileSystemSkip(path, readError);
    if (got == 0) break;
    hash.addData(chunk.constData(), static_cast<std::size_t>(got));
    if (got < kHashChunk) break;
  }

  ScannedFile scanned;
  scanned.readPath = path;
  scanned.fileHash = QString::fromLatin1(hash.hexDigest());
  scanned.size = openedStatus->size;
  scanned.modifiedAt = openedStatus->modifiedAt;
  scanned.changedAt = openedStatus->changedAt;
  scanned.mediaType = detected->mediaType;
  scanned.format = detected->format;
  scanned.fileId = opened->id();
  scanned.linkCount = static_cast<qint64>(opened->status().st_nlink);
  scanned.opened = std::move(opened);
  return scanned;
}

ScannerService::ScannerService() : _walkPool(std::make_shared<QThreadPool>()) {
  // A walk reads up to kFilesReadAhead files at once; a thread more serves single-file tests
  // alongside it.
  _walkPool->setMaxThreadCount(static_cast<int>(kFilesReadAhead) + 1);
}

QCoro::Task<ScanFileOutcome> ScannerService::inspectFile(QString file) const {
  ScanFileOutcome outcome = co_await runOnWorker([file] { return _inspectFileSync(file); }, _walkPool.get());
  co_return outcome;
}

QCoro::Task<std::optional<ScannedFile>> ScannerService::scanFile(QString file, ErrorCallback onError) const {
  ScanFileOutcome outcome = co_await runOnWorker([file] { return _inspectFileSync(file); }, _walkPool.get());
  if (auto* scanned = std::get_if<ScannedFile>(&outcome)) co_return std::move(*scanned);
  const ScanSkip& skip = std::get<ScanSkip>(outcome);
  if (skip.isFileSystemError() && onError) onError(skip.path, skip.error);
  co_return std::nullopt;
}

// Paths are stored with links resolved, spelled from the root as picked: a file's path is the
// root's path and the rest of the file's real path below the root's real path. So a file
// reached through several links is yielded once under one path, the same whichever way the walk
// meets it first, and it keeps that path when a link to it goes away; and every path still lies
// inside the folder as the user picked it, which the folder tests of the library compare by
// text. A file or folder whose real path lies outside the root is reached through a link that
// leads out of the tree; it keeps that link's path, and the folder behind such a link becomes
// a tree of its own for what lies below it. Entries are taken in name order, so which link that
// is depends on the tree's names only.
QCoro::AsyncGenerator<ScannedFile> ScannerService::scan(QString root, BundleCallback onBundle, SkipCallback onSkip,
                                                        RealPathParts parts, LeftOutCallback onLeftOut) const {
  struct Frame {
    std::vector<FolderEntry> entries;
    size_t next = 0;
  };
  const QString rootPath = _absoluteCleanPath(root);
  QSet<QString> visited;    // real paths of the folders entered by this walk
  QSet<QString> seenFiles;  // real paths of the files taken by this walk
  std::vector<Anchor> anchors;
  std::vector<Frame> stack;

  // The root is walked whatever its name, also when it is a photo-app bundle itself.
  FolderListing rootListing =
      co_await runOnWorker([rootPath] { return listFolder(rootPath, rootPath); }, _walkPool.get());
  // What the root's part does not hold: a path that lies in a folder of the other part is left
  // to that folder's own walk; a file or folder whose real path or identity belongs to the
  // other part is left out and said. The identity is judged as read from what is open: a
  // folder's once listed, a file's once read.
  const bool rootIsPrivate = parts.isStoredPrivate(rootPath);
  const auto takes = [&](const QString& storedPath, const QString& realPath, std::optional<FileId> id) {
    if (parts.isStoredPrivate(storedPath) != rootIsPrivate) return false;
    if (!parts.belongsElsewhere(storedPath, realPath, id)) return true;
    if (onLeftOut) onLeftOut(storedPath);
    return false;
  };
  if (rootListing.ok && takes(rootPath, rootListing.resolvedPath, rootListing.id)) {
    visited.insert(rootListing.resolvedPath);
    anchors.push_back(Anchor{rootPath, rootListing.resolvedPath});
    stack.push_back(Frame{std::move(rootListing.entries)});
  }

  while (!stack.empty()) {
    if (stack.back().next >= stack.back().entries.size()) {
      stack.pop_back();
      continue;
    }
    const FolderEntry entry = stack.back().entries[stack.back().next++];
    switch (entry.kind) {
      case EntryKind::folder: {
        if (isPhotoAppBundleName(entry.name)) {
          if (onBundle) onBundle(entry.path);
          break;
        }
        // A second link to a folder, or a link back to an ancestor, leads to a folder walked already.
        if (entry.realPath.isEmpty() || visited.contains(entry.realPath)) break;
        const std::optional<QString> spelled = spelledUnderAny(entry.realPath, anchors);
        const QString folderPath = entry.realPath;
        const QString spelling = spelled.value_or(entry.path);
        if (!takes(spelling, folderPath, std::nullopt)) break;
        FolderListing listing =
            co_await runOnWorker([folderPath, spelling] { return listFolder(folderPath, spelling); }, _walkPool.get());
        if (!listing.ok || visited.contains(listing.resolvedPath)) break;
        if (!takes(spelling, listing.resolvedPath, listing.id)) break;
        visited.insert(listing.resolvedPath);
        if (!spelled) anchors.push_back(Anchor{spelling, listing.resolvedPath});
        stack.push_back(Frame{std::move(listing.entries)});
        break;
      }
      case EntryKind::file: {
        // The files after it in the folder are read and hashed alongside it, each on a thread of
        // its own, and handed on in their order: read one at a time, every file waited for the
        // one before it, a thread's hop there and back included, and a scan of many small files
        // kept the cores that make thumbnails waiting for the walk.
        struct Inspection {
          QString path;
          QString realPath;
          WorkerResultAwaiter<ScanFileOutcome> outcome;
        };
        std::vector<Inspection> inspections;
        const auto startInspection = [&](const FolderEntry& file) {
          // Another link to a file taken already is passed over.
          if (!file.realPath.isEmpty() && seenFiles.contains(file.realPath)) return;
          const QString filePath =
              file.realPath.isEmpty() ? file.path : spelledUnderAny(file.realPath, anchors).value_or(file.path);
          if (!takes(filePath, file.realPath, std::nullopt)) return;
          if (!file.realPath.isEmpty()) seenFiles.insert(file.realPath);
          inspections.push_back(Inspection{filePath, file.realPath,
                                           runOnWorker([filePath] { return _inspectFileSync(filePath); }, _walkPool.get())});
        };
        startInspection(entry);
        Frame& frame = stack.back();
        while (inspections.size() < kFilesReadAhead && frame.next < frame.entries.size() &&
               frame.entries[frame.next].kind == EntryKind::file) {
          startInspection(frame.entries[frame.next++]);
        }
        for (Inspection& inspection : inspections) {
          ScanFileOutcome outcome = co_await std::move(inspection.outcome);
          if (auto* scanned = std::get_if<ScannedFile>(&outcome)) {
            if (parts.belongsElsewhere(inspection.path, inspection.realPath, scanned->fileId)) {
              if (onLeftOut) onLeftOut(inspection.path);
              continue;
            }
            co_yield std::move(*scanned);
          } else if (onSkip) {
            onSkip(std::get<ScanSkip>(outcome));
          }
        }
        break;
      }
    }
  }
}

}  // namespace zentu
