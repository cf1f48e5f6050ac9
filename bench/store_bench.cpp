// Timings of the queries that run while the user waits, at the size of a large library:
// 100,000 media in 10 folders (3 of them private), an image embedding of 768 values and a
// caption for every item, and the people, places, trips and entity clusters of such a library.
//
// Prints one line per figure; a figure above 50 ms is followed by a "#" line saying where the
// time goes. The library lives in a temporary folder that is removed at the end, unless a folder is given as
// the argument.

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
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace zentu;

constexpr int kMediaRows = 100'000;
constexpr int kFolders = 10;
constexpr int kPrivateFolders = 3;  // the last three
constexpr int kEmbeddingSize = 768;
constexpr int kRowsPerTransaction = 2'000;
constexpr int kPeople = 400;
constexpr int kPlaces = 300;
constexpr int kTrips = 120;
constexpr int kEntityClusters = 80;
constexpr qint64 kBaseTime = 1'500'000'000;  // Unix seconds
constexpr double kSlowMs = 50.0;

double elapsedMs(const std::function<void()>& action) {
  const auto start = std::chrono::steady_clock::now();
  action();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void check(bool condition, const char* what) {
  if (!condition) throw std::runtime_error(what);
}

// Runs the action `repeats` times and prints the mean; `why` follows a figure above 50 ms.
void measure(const std::string& what, int repeats, const char* why, const std::function<void()>& action) {
  action();  // warms SQLite's page cache and prepares nothing for later: every call prepares anew
  const double ms = elapsedMs([&] {
                      for (int i = 0; i < repeats; ++i) action();
                    }) /
                    repeats;
  std::printf("%s: %.1f ms per call (mean of %d)\n", what.c_str(), ms, repeats);
  if (ms > kSlowMs) std::printf("  # %s\n", why);
  std::fflush(stdout);
}

void reportSetup(const std::string& what, double ms) {
  std::printf("setup: %s: %.0f ms\n", what.c_str(), ms);
  std::fflush(stdout);
}

QString folderOf(int i) { return QStringLiteral("/home/bench/Pictures/folder%1").arg(i % kFolders); }

const char* const kMakes[] = {"Apple", "Canon", "FUJIFILM", "NIKON CORPORATION", "SONY", "samsung"};
const char* const kSubjects[] = {"dog", "cat", "child", "woman", "man", "beach", "mountain", "street", "birthday cake",
                                 "car", "bicycle", "sunset", "forest", "kitchen", "river", "snow", "market", "bridge"};
const char* const kScenes[] = {"on a sunny day", "at night", "in the rain", "near the sea", "in a park",
                               "inside a house", "with friends", "in the city", "during a trip", "at a party"};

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

QString caption(int i) {
  return QStringLiteral("A photo of a %1 %2, taken in %3")
      .arg(QString::fromLatin1(kSubjects[i % std::size(kSubjects)]),
           QString::fromLatin1(kScenes[(i / 7) % std::size(kScenes)]))
      .arg(2010 + i % 14);
}

std::vector<float> vectorOf(int i) {
  std::vector<float> values(kEmbeddingSize);
  for (int k = 0; k < kEmbeddingSize; ++k) values[k] = static_cast<float>((i * 31 + k * 7) % 1000) / 1000.0f - 0.5f;
  return values;
}

void inBatches(DatabaseService& db, int rows, const std::function<void(int)>& write) {
  for (int start = 0; start < rows; start += kRowsPerTransaction) {
    db.runInTransaction([&] {
      for (int i = start; i < std::min(rows, start + kRowsPerTransaction); ++i) write(i);
    });
  }
}

std::vector<qint64> fillLibrary(DatabaseService& db) {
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
  reportSetup(QStringLiteral("%1 embeddings of %2 values").arg(kMediaRows).arg(kEmbeddingSize).toStdString(),
              elapsedMs([&] {
                inBatches(db, kMediaRows, [&](int i) {
                  EmbeddingRecord record;
                  record.mediaId = ids[i];
                  record.modelId = DatabaseService::kSearchModelId;
                  record.vector = vectorOf(i);
                  record.createdAt = kBaseTime;
                  db.upsertEmbedding(record);
                });
              }));
  reportSetup(QStringLiteral("%1 captions").arg(kMediaRows).toStdString(), elapsedMs([&] {
                inBatches(db, kMediaRows, [&](int i) { db.updateCaption(ids[i], caption(i)); });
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
  return ids;
}

void benchQueries(DatabaseService& db, const std::vector<qint64>& ids) {
  measure("getRecentMediaByPrivacy, limit 50, public part", 10,
          "no index holds the first known time it orders by, so every call reads all 100,000 rows (33 MB through "
          "SQLite's 2 MB page cache), runs the private-folder test with its string functions on each, and sorts "
          "the public ones to pick 50",
          [&] { check(db.getRecentMediaByPrivacy(50, std::nullopt, false).size() == 50, "50 recent public items"); });
  measure("getRecentMediaByPrivacy, limit 50, private part", 10,
          "as above: every row is read and put through the private-folder test, then the private ones are sorted "
          "by a time no index holds",
          [&] { check(db.getRecentMediaByPrivacy(50, std::nullopt, true).size() == 50, "50 recent private items"); });

  LibraryContext context;
  measure("buildLibraryContext", 10,
          "one pass reads the whole media table (33 MB through SQLite's 2 MB page cache, so from the operating "
          "system each time) and turns four columns of each of the 70,000 public rows into text; the place lists "
          "look up the item of each of the 33,000 place links",
          [&] { context = db.buildLibraryContext(); });
  check(context.totalPhotos == kMediaRows / kFolders * (kFolders - kPrivateFolders), "public total");
  std::printf("  (context JSON: %zu bytes, %zu people, %zu cities)\n", context.toJson().dump().size(),
              context.facePeopleNames.size(), context.resolvedCities.size());

  std::size_t loaded = 0;
  measure("getEmbeddingsForModel, public part", 2,
          "it reads every public vector, 70,000 blobs of 3 KB (some 215 MB), copies each into a vector of floats, "
          "and runs the private-folder test for the item of each",
          [&] { loaded = db.getEmbeddingsForModel(DatabaseService::kSearchModelId, false).size(); });
  check(loaded == static_cast<std::size_t>(kMediaRows / kFolders * (kFolders - kPrivateFolders)), "public vectors");
  measure("getEmbeddingsForModel, private part", 2,
          "it runs the private-folder test for the item of all 100,000 vectors and reads and copies the 30,000 "
          "private ones (some 90 MB)",
          [&] { loaded = db.getEmbeddingsForModel(DatabaseService::kSearchModelId, true).size(); });

  QSet<qint64> found;
  const QString twoWords = DatabaseService::ftsAllOf({QStringLiteral("dog"), QStringLiteral("night")});
  measure("searchCaptionsByFts, two words", 20, "the index lists every caption holding either word before intersecting",
          [&] { found = db.searchCaptionsByFts(twoWords); });
  std::printf("  (%lld matches)\n", static_cast<long long>(found.size()));
  const QString common = DatabaseService::ftsPhrase(QStringLiteral("photo"));
  measure("searchCaptionsByFts, a word in every caption", 10,
          "the word is in all 100,000 captions: the answer itself is a set of 100,000 ids",
          [&] { found = db.searchCaptionsByFts(common); });
  QSet<qint64> candidates;
  for (std::size_t i = 0; i < ids.size(); i += 10) candidates.insert(ids[i]);
  measure("searchCaptionsByFts, two words among 10,000 candidates", 20,
          "the candidates travel as one JSON list that SQLite parses and searches for every match",
          [&] { found = db.searchCaptionsByFts(twoWords, candidates); });
}

}  // namespace

// With a folder as its argument the library is written there and kept, for a look with sqlite3.
int main(int argc, char** argv) {
  try {
    QTemporaryDir dir;
    check(dir.isValid(), "temporary folder");
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : dir.path();
    const SystemClock clock;
    auto db = DatabaseService::_openAtSync(folder + QStringLiteral("/library.db"), clock);
    const std::vector<qint64> ids = fillLibrary(*db);
    benchQueries(*db, ids);
  } catch (const DatabaseException& e) {
    std::fprintf(stderr, "database error %d: %s\n", e.code(), e.message().toUtf8().constData());
    return EXIT_FAILURE;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
