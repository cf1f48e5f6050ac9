// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/support/bench_library.h"

#include "bench/support/bench_timing.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

namespace zentu::bench {

// Fills databases with made-up photo libraries for the benchmark programs, the rows worked out
// from their number rather than drawn at random, so that runs can be compared. The large library
// is built in order: folders, then media, whose returned ids the people, places, trips and
// clusters link to. The start-up library also writes a real file for each row, so that disk and
// database agree. Both send their media through inBatches, which groups the inserts into
// transactions. A bench's body runs inside runReportingFailures, which turns an exception into an
// exit status.
void reportSetup(const std::string& what, double ms) {
  std::printf("setup: %s: %.0f ms\n", what.c_str(), ms);
  std::fflush(stdout);
}

// `rowsPerTransaction` must be above zero, since the loop advances by it. The last batch is cut
// off at `rows`: 2,500 rows by 1,000 give batches of 1,000, 1,000 and 500. With no rows, no
// transaction is opened.
void inBatches(DatabaseService& db, int rows, int rowsPerTransaction, const std::function<void(int)>& write) {
  for (int start = 0; start < rows; start += rowsPerTransaction) {
    db.runInTransaction([&] {
      for (int i = start; i < std::min(rows, start + rowsPerTransaction); ++i) write(i);
    });
  }
}

// Values run from -0.5 to 0.499; i = 1, k = 0 gives 31 / 1000 - 0.5 = -0.469. The pattern repeats
// after 1,000 items, so items 5 and 1,005 get equal vectors.
std::vector<float> patternVector(int i, int dim) {
  std::vector<float> values(dim);
  for (int k = 0; k < dim; ++k) values[k] = static_cast<float>((i * 31 + k * 7) % 1000) / 1000.0f - 0.5f;
  return values;
}

// `norm` gathers the sum of squares in double, and the root is taken at the division. With two or
// more values the sum is above zero, because neighbours in the pattern differ.
std::vector<float> unitVector(int i, int dim) {
  std::vector<float> values = patternVector(i, dim);
  double norm = 0;
  for (const float v : values) norm += static_cast<double>(v) * v;
  for (float& v : values) v = static_cast<float>(v / std::sqrt(norm));
  return values;
}

void insertOpenAndPrivateFolders(DatabaseService& db, qint64 addedAt) {
  ScanFolder open;
  open.path = QStringLiteral("/home/bench/Pictures");
  open.addedAt = addedAt;
  db.insertScanFolder(open);
  ScanFolder hidden;
  hidden.path = QStringLiteral("/home/bench/Private");
  hidden.addedAt = addedAt;
  hidden.isPrivate = true;
  db.insertScanFolder(hidden);
}

namespace large_library {
namespace {

// insertFolders and photo() share this path, so the media fall inside the scan folders. The last
// digit of i picks the folder: items ending in 7, 8 or 9 are the private ones.
QString folderOf(int i) { return QStringLiteral("/home/bench/Pictures/folder%1").arg(i % kFolders); }

// photo() picks from these with i % 6, so the divisor and the length of the list must change
// together.
const char* const kMakes[] = {"Apple", "Canon", "FUJIFILM", "NIKON CORPORATION", "SONY", "samsung"};

MediaItem photo(int i) {
  MediaItem item;
  item.filePath = QStringLiteral("%1/%2/IMG_%3.JPG").arg(folderOf(i)).arg(2010 + i % 14).arg(i, 6, 10, QChar(u'0'));
  // Hashing the row number gives each item a stable hash of its own without any file to read.
  item.fileHash = QString::fromLatin1(
      QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256).toHex());
  item.mediaType = i % 25 == 0 ? QStringLiteral("video") : QStringLiteral("image");
  item.indexedAt = kBaseTime + 400'000'000 + i;
  PhotoMetadata& m = item.metadata;
  // One in fifty has no capture time, so the recent list's fallbacks take part.
  if (i % 50 != 0) m.dateTaken = kBaseTime + static_cast<qint64>(i) * 3'000;
  // Set for the items without a capture time too, one minute after the time the pattern would give
  // them. The 64-bit cast keeps i * 3,000 from overflowing when a bench asks for far more rows.
  m.fileCreatedAt = kBaseTime + static_cast<qint64>(i) * 3'000 + 60;
  m.fileModifiedAt = m.fileCreatedAt;
  if (i % 3 == 0) {
    m.latitude = 38.0 + (i % 1000) / 100.0;
    m.longitude = -9.0 + (i % 700) / 100.0;
  }
  // 6 and 47 share no factor, so the two remainders meet in all 282 pairs and every make gets all
  // 47 models.
  const int make = i % 6;
  m.cameraMake = QString::fromLatin1(kMakes[make]);
  m.cameraModel = QStringLiteral("%1 model %2").arg(kMakes[make]).arg(i % 47);
  m.lensModel = QStringLiteral("Lens %1mm").arg(10 + i % 23);
  // The video test comes first: item 175 divides by both 25 and 7 and is a mov, not a heic.
  m.fileExtension = item.mediaType == QStringLiteral("video") ? QStringLiteral("mov")
                    : i % 7 == 0                               ? QStringLiteral("heic")
                                                               : QStringLiteral("jpg");
  m.originalWidth = 4032;
  m.originalHeight = 3024;
  return item;
}

constexpr int kPeople = 400;
constexpr int kPlaces = 300;
constexpr int kTrips = 120;
constexpr int kEntityClusters = 80;

}  // namespace

void insertFolders(DatabaseService& db) {
  for (int f = 0; f < kFolders; ++f) {
    ScanFolder folder;
    folder.path = folderOf(f);
    folder.addedAt = kBaseTime + f;
    folder.isPrivate = f >= kFolders - kPrivateFolders;
    folder.cloudIncluded = !folder.isPrivate;
    db.insertScanFolder(folder);
  }
}

// ids[i] belongs to photo(i). The link steps rely on this order, as they choose items by row
// number.
std::vector<qint64> insertMedia(DatabaseService& db, int rowsPerTransaction, int rows) {
  std::vector<qint64> ids(rows);
  reportSetup(QStringLiteral("%1 media rows").arg(rows).toStdString(), elapsedMs([&] {
                inBatches(db, rows, rowsPerTransaction, [&](int i) { ids[i] = db.insertMedia(photo(i)); });
              }));
  return ids;
}

// `ids` must not be empty, because trips and entity clusters take their items modulo its size.
// Clusters, places and trips are inserted ahead of their links, which need the new ids.
void insertPeoplePlacesTripsAndClusters(DatabaseService& db, const std::vector<qint64>& ids) {
  const int rows = static_cast<int>(ids.size());
  reportSetup("people, places, trips and entity clusters", elapsedMs([&] {
                db.runInTransaction([&] {
                  // People: faces on every 20th item, a named person for every other cluster.
                  std::vector<qint64> clusters;
                  for (int p = 0; p < kPeople; ++p) {
                    FaceCluster cluster;
                    if (p % 2 == 0) cluster.name = QStringLiteral("Person %1").arg(p);
                    // A pattern from 1 to 60 (p = 0 gives 1 + 400 % 60 = 41), not a count of the
                    // faces below: 100,000 rows bring 5,000 faces, 12 or 13 for each cluster.
                    cluster.photoCount = 1 + (kPeople - p) % 60;
                    cluster.createdAt = kBaseTime;
                    clusters.push_back(db.insertFaceCluster(cluster));
                  }
                  // Every 20th row has a number ending in 0, so all faces lie in folder0, a public
                  // folder.
                  for (int i = 0; i < rows; i += 20) {
                    FaceRecord face;
                    face.mediaId = ids[i];
                    face.bboxX = 0.1;
                    face.bboxY = 0.1;
                    face.bboxW = 0.2;
                    face.bboxH = 0.2;
                    face.createdAt = kBaseTime;
                    const qint64 faceId = db.insertFace(face);
                    db.assignFaceToCluster(faceId, clusters[(i / 20) % kPeople]);
                  }
                  std::vector<qint64> places;
                  for (int p = 0; p < kPlaces; ++p) {
                    LocationRecord place;
                    place.name = QStringLiteral("Town %1").arg(p);
                    place.latitude = 38.0 + p / 100.0;
                    place.longitude = -9.0 + p / 100.0;
                    place.countryCode = QString::fromLatin1(p % 3 == 0 ? "PT" : p % 3 == 1 ? "ES" : "FR");
                    place.createdAt = kBaseTime;
                    places.push_back(db.insertLocation(place));
                  }
                  // The same every-third rows that photo() gives coordinates. Item 3 goes to place
                  // 1, and item 900 starts again at place 0.
                  for (int i = 0; i < rows; i += 3) db.linkMediaLocation(ids[i], places[(i / 3) % kPlaces]);
                  for (int t = 0; t < kTrips; ++t) {
                    // Trips start 2,500,000 seconds apart and last 400,000, so they never overlap.
                    const qint64 start = kBaseTime + static_cast<qint64>(t) * 2'500'000;
                    const qint64 trip = db.insertTrip(t % 4 == 0 ? std::nullopt : std::optional(QStringLiteral("Trip %1").arg(t)),
                                                      start, start + 400'000, std::nullopt, 30, kBaseTime);
                    // Thirty neighbouring rows touch each of the ten folders three times, so a
                    // trip has 21 public and 9 private items. At 100,000 rows the highest index is
                    // 119 * 811 + 29 = 96,538; the modulo matters for smaller libraries.
                    for (int k = 0; k < 30; ++k) db.linkMediaTrip(ids[(t * 811 + k) % rows], trip);
                  }
                  for (int e = 0; e < kEntityClusters; ++e) {
                    const qint64 cluster = db.insertEntityCluster(QStringLiteral("object"), QStringLiteral("thing %1").arg(e),
                                                                  std::nullopt, 50, std::nullopt, kBaseTime);
                    // Steps of 13 visit all ten folders in turn, which gives each cluster items on
                    // both the public and the private side.
                    for (int k = 0; k < 50; ++k) db.linkMediaEntityCluster(ids[(e * 1'237 + k * 13) % rows], cluster);
                  }
                });
              }));
}

}  // namespace large_library

namespace startup_library {
namespace {

constexpr int kRowsPerTransaction = 5'000;

// A one-byte file at `path` modified at kFileTime.
bool makePhotoFile(const QByteArray& path) {
  std::FILE* file = std::fopen(path.constData(), "wb");
  if (file == nullptr) return false;
  std::fputc('x', file);
  std::fclose(file);
  // Set after fclose, since writing out the buffered byte would move the modification time again.
  // The first entry is the access time, the second the modification time.
  const timeval times[2] = {{kFileTime, 0}, {kFileTime, 0}};
  utimes(path.constData(), times);
  return true;
}

}  // namespace

void fill(DatabaseService& db, const QString& photos, const QString& thumbnails,
          const std::function<void(int, const MediaItem&)>& beforeInsert,
          const std::function<void(const std::string&)>& fail) {
  db.insertScanFolder(ScanFolder{std::nullopt, photos, 1, std::nullopt, false, true});
  db.markInitialScanComplete(photos);
  // Makes one subfolder per 1,000 photos, matching the i / 1000 in the file path below; fopen
  // creates no folders, so they have to exist first.
  for (int d = 0; d * 1000 < kMediaRows; ++d) QDir().mkpath(QStringLiteral("%1/%2").arg(photos).arg(d));
  inBatches(db, kMediaRows, kRowsPerTransaction, [&](int i) {
    MediaItem item;
    // The row number as 64 hex digits padded with zeros, the length of a SHA-256 in hex: row 255
    // ends in 00ff. The thumbnail path is built from it, so it is set first.
    item.fileHash = QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0'));
    item.filePath = QStringLiteral("%1/%2/IMG_%3.jpg").arg(photos).arg(i / 1000).arg(i);
    item.mediaType = QStringLiteral("image");
    item.thumbnailPath = QStringLiteral("%1/%2.jpg").arg(thumbnails, item.fileHash);
    item.indexedAt = 1'600'000'000 + i;
    item.metadata.dateTaken = 1'500'000'000 + i * 60;
    // Size and modification time repeat what makePhotoFile put on disk; change them together, or
    // the rows no longer match their files.
    item.metadata.fileSize = 1;
    item.metadata.fileModifiedAt = kFileTime;
    const QByteArray file = QFile::encodeName(item.filePath);
    // The return leaves just this item's write; ending the run is up to `fail`.
    if (!makePhotoFile(file)) {
      fail("cannot write " + file.toStdString());
      return;
    }
    beforeInsert(i, item);
    db.insertMedia(item);
  });
  db.setFingerprintBackfillDone();
  db.setThumbnailExifSweepDone();
  db.setHeicOrientationRepairWindowsDone();
}

}  // namespace startup_library

// Database errors are caught on their own to print their code. Something thrown that is neither
// type passes through to the caller.
int runReportingFailures(const std::function<void()>& body) {
  try {
    body();
  } catch (const DatabaseException& e) {
    std::fprintf(stderr, "database error %d: %s\n", e.code(), e.message().toUtf8().constData());
    return EXIT_FAILURE;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}

}  // namespace zentu::bench
