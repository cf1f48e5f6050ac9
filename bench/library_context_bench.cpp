// The library context the query parser is given before every query, at 100,000 media: 10
// folders (3 of them private), six camera makes with 47 models each, 23 lenses, three file
// types, capture times over ten years, a place for one item in three, 400 people (every other
// one named) on every 20th item, 300 places, 120 trips and 80 entity clusters.
//
// Prints buildLibraryContext's time next to, in the same run, one plain pass over the media
// table reading the columns the context summarises (what the context cost before it was
// answered from indexes), and the time of each of the context's parts. The library lives in a
// temporary folder that is removed at the end, unless a folder is given as the argument (a
// library already there is reused).

#include "app/services/library/database_service.h"
#include "app/utils/clock.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace zentu;

constexpr int kMediaRows = 100'000;
constexpr int kFolders = 10;
constexpr int kPrivateFolders = 3;  // the last three
constexpr int kRowsPerTransaction = 5'000;
constexpr int kPeople = 400;
constexpr int kPlaces = 300;
constexpr int kTrips = 120;
constexpr int kEntityClusters = 80;
constexpr qint64 kBaseTime = 1'500'000'000;  // Unix seconds

double elapsedMs(const std::function<void()>& action) {
  const auto start = std::chrono::steady_clock::now();
  action();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double medianMs(int repeats, const std::function<void()>& action) {
  action();
  std::vector<double> times;
  for (int i = 0; i < repeats; ++i) times.push_back(elapsedMs(action));
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void check(bool condition, const char* what) {
  if (!condition) throw std::runtime_error(what);
}

void reportSetup(const std::string& what, double ms) {
  std::printf("setup: %s: %.0f ms\n", what.c_str(), ms);
  std::fflush(stdout);
}

QString folderOf(int i) { return QStringLiteral("/home/bench/Pictures/folder%1").arg(i % kFolders); }

const char* const kMakes[] = {"Apple", "Canon", "FUJIFILM", "NIKON CORPORATION", "SONY", "samsung"};

MediaItem photo(int i) {
  MediaItem item;
  item.filePath = QStringLiteral("%1/%2/IMG_%3.JPG").arg(folderOf(i)).arg(2010 + i % 14).arg(i, 6, 10, QChar(u'0'));
  item.fileHash = QString::fromLatin1(
      QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256).toHex());
  item.mediaType = i % 25 == 0 ? QStringLiteral("video") : QStringLiteral("image");
  item.indexedAt = kBaseTime + 400'000'000 + i;
  PhotoMetadata& m = item.metadata;
  // One in fifty has no capture time, so the recent list's fallbacks take part.
  if (i % 50 != 0) m.dateTaken = kBaseTime + static_cast<qint64>(i) * 3'000;
  m.fileCreatedAt = kBaseTime + static_cast<qint64>(i) * 3'000 + 60;
  m.fileModifiedAt = m.fileCreatedAt;
  if (i % 3 == 0) {
    m.latitude = 38.0 + (i % 1000) / 100.0;
    m.longitude = -9.0 + (i % 700) / 100.0;
  }
  const int make = i % 6;
  m.cameraMake = QString::fromLatin1(kMakes[make]);
  m.cameraModel = QStringLiteral("%1 model %2").arg(kMakes[make]).arg(i % 47);
  m.lensModel = QStringLiteral("Lens %1mm").arg(10 + i % 23);
  m.fileExtension = item.mediaType == QStringLiteral("video") ? QStringLiteral("mov")
                    : i % 7 == 0                               ? QStringLiteral("heic")
                                                               : QStringLiteral("jpg");
  m.originalWidth = 4032;
  m.originalHeight = 3024;
  return item;
}

void inBatches(DatabaseService& db, int rows, const std::function<void(int)>& write) {
  for (int start = 0; start < rows; start += kRowsPerTransaction) {
    db.runInTransaction([&] {
      for (int i = start; i < std::min(rows, start + kRowsPerTransaction); ++i) write(i);
    });
  }
}

void fillLibrary(DatabaseService& db) {
  for (int f = 0; f < kFolders; ++f) {
    ScanFolder folder;
    folder.path = folderOf(f);
    folder.addedAt = kBaseTime + f;
    folder.isPrivate = f >= kFolders - kPrivateFolders;
    folder.cloudIncluded = !folder.isPrivate;
    db.insertScanFolder(folder);
  }
  std::vector<qint64> ids(kMediaRows);
  reportSetup(QStringLiteral("%1 media rows").arg(kMediaRows).toStdString(), elapsedMs([&] {
                inBatches(db, kMediaRows, [&](int i) { ids[i] = db.insertMedia(photo(i)); });
              }));
  reportSetup("people, places, trips and entity clusters", elapsedMs([&] {
                db.runInTransaction([&] {
                  // People: faces on every 20th item, a named person for every other cluster.
                  std::vector<qint64> clusters;
                  for (int p = 0; p < kPeople; ++p) {
                    FaceCluster cluster;
                    if (p % 2 == 0) cluster.name = QStringLiteral("Person %1").arg(p);
                    cluster.photoCount = 1 + (kPeople - p) % 60;
                    cluster.createdAt = kBaseTime;
                    clusters.push_back(db.insertFaceCluster(cluster));
                  }
                  for (int i = 0; i < kMediaRows; i += 20) {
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
                  for (int i = 0; i < kMediaRows; i += 3) db.linkMediaLocation(ids[i], places[(i / 3) % kPlaces]);
                  for (int t = 0; t < kTrips; ++t) {
                    const qint64 start = kBaseTime + static_cast<qint64>(t) * 2'500'000;
                    const qint64 trip = db.insertTrip(t % 4 == 0 ? std::nullopt : std::optional(QStringLiteral("Trip %1").arg(t)),
                                                      start, start + 400'000, std::nullopt, 30, kBaseTime);
                    for (int k = 0; k < 30; ++k) db.linkMediaTrip(ids[(t * 811 + k) % kMediaRows], trip);
                  }
                  for (int e = 0; e < kEntityClusters; ++e) {
                    const qint64 cluster = db.insertEntityCluster(QStringLiteral("object"), QStringLiteral("thing %1").arg(e),
                                                                  std::nullopt, 50, std::nullopt, kBaseTime);
                    for (int k = 0; k < 50; ++k) db.linkMediaEntityCluster(ids[(e * 1'237 + k * 13) % kMediaRows], cluster);
                  }
                });
              }));
}

void run(const QString& givenFolder) {
  QTemporaryDir dir;
  check(dir.isValid(), "temporary folder");
  const QString folder = givenFolder.isEmpty() ? dir.path() : givenFolder;
  const SystemClock clock;
  auto db = DatabaseService::_openAtSync(folder + QStringLiteral("/library.db"), clock);
  if (db->countMedia() != kMediaRows) fillLibrary(*db);

  LibraryContext context;
  const double contextMs = medianMs(15, [&] { context = db->buildLibraryContext(); });
  check(context.totalPhotos == kMediaRows / kFolders * (kFolders - kPrivateFolders), "public total");
  const double passMs = medianMs(15, [&] {
    const auto rows = db->rawSelect(QStringLiteral(
        "SELECT COUNT(*), COUNT(DISTINCT camera_make), COUNT(DISTINCT camera_model), COUNT(DISTINCT lens_model), "
        "COUNT(DISTINCT lower(file_extension)) FROM media"));
    check(rows.size() == 1, "one row");
  });
  std::printf("buildLibraryContext: %.1f ms (median of 15; goal under 20 ms)\n", contextMs);
  std::printf("  reference: one pass over the media table's columns it summarises: %.1f ms\n", passMs);
  std::printf("  (context JSON: %zu bytes; %zu makes, %zu models, %zu lenses, %zu types, %zu people, %zu trips, "
              "%zu cities)\n",
              context.toJson().dump().size(), context.cameraMakes.size(), context.cameraModels.size(),
              context.lensModels.size(), context.fileExtensions.size(), context.facePeopleNames.size(),
              context.trips.size(), context.resolvedCities.size());

  // Its parts, each as the context asks them.
  const std::pair<const char*, std::function<void()>> parts[] = {
      {"people (clusters and remote names)",
       [&] {
         FaceClusterOptions options;
         options.minPhotos = 0;
         options.hidden = false;
         (void)db->getAllFaceClusters(options);
         (void)db->getRemotePeopleNames();
       }},
      {"trips", [&] { (void)db->listAllTrips(); }},
      {"entity clusters", [&] { (void)db->listEntityClusters(); }},
  };
  for (const auto& [what, action] : parts) std::printf("  %s: %.2f ms\n", what, medianMs(15, action));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    run(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString());
  } catch (const DatabaseException& e) {
    std::fprintf(stderr, "database error %d: %s\n", e.code(), e.message().toUtf8().constData());
    return EXIT_FAILURE;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
