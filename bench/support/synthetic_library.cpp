// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/support/synthetic_library.h"

#include "app/services/cloud/onboarding_state.h"
#include "app/services/cloud/terms_acceptance_state.h"
#include "app/services/enrichment/trip_detection_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/app_folders.h"
#include "app/utils/clock.h"
#include "app/utils/drain_events.h"
#include "bench/support/bench_timing.h"
#include "bench/support/sample_photos.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace zentu::bench::synthetic_library {
namespace {

constexpr int kRowsPerTransaction = 5'000;
constexpr int kLinksPerSharedFile = 50'000;  // ext4 allows 65,000 links to one file
constexpr qint64 kFirstTaken = 1'300'000'000;  // Unix seconds; ten minutes between items
constexpr qint64 kTakenStep = 600;
constexpr int kItemsPerWeek = 7 * 24 * 3600 / kTakenStep;
constexpr qint64 kFileTime = 1'700'000'000;  // every file's modification time
constexpr int kSearchDim = 768;
constexpr int kFaceDim = 512;
constexpr int kItemsPerFace = 20;
constexpr int kFacesPerPerson = 12;
constexpr int kItemsPerPlace = 333;  // at most one town for so many items
constexpr int kHomePlaces = 4;       // a few kilometres apart: home, where most photos are taken
constexpr int kItemsPerTrip = 800;   // a trip every five and a half days, of its first 30 items (five hours)
constexpr int kTripItems = 30;
// The six hours before and after a trip, in which the trip detection would take in the items
// without a position: each item there has one, at home.
constexpr int kTripPadItems = 36;
constexpr int kEntityClusters = 80;

const char* const kMakes[] = {"Apple", "Canon", "FUJIFILM", "NIKON CORPORATION", "SONY", "samsung"};
const char* const kCaptions[] = {
    "A sunny beach with people walking along the water", "A dog running on the grass in a park",
    "A plate of pasta on a wooden table",                "A city street at night with lights",
    "Two children playing in the snow",                  "A mountain lake under a blue sky",
    "A birthday cake with candles",                      "A cat sleeping on a sofa",
    "A group of friends smiling at a restaurant",        "A sunset over the sea with boats",
    "An old church in a small town square",              "A bicycle leaning against a wall",
    "A forest path in autumn with yellow leaves",        "A market stall with fruit and vegetables",
    "A living room with a Christmas tree",               "A train station platform in the morning"};

// A deterministic value in [-1, 1) for (seed, k).
float noise(std::uint64_t seed, int k) {
  std::uint64_t z = seed * 0x9E3779B97F4A7C15ULL + static_cast<std::uint64_t>(k) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return static_cast<float>(z >> 40) / static_cast<float>(1 << 23) - 1.0f;
}

void normalise(std::vector<float>& values) {
  double norm = 0;
  for (const float v : values) norm += static_cast<double>(v) * v;
  const float scale = static_cast<float>(1.0 / std::sqrt(norm));
  for (float& v : values) v *= scale;
}

std::vector<float> searchVector(int i) {
  std::vector<float> values(kSearchDim);
  for (int k = 0; k < kSearchDim; ++k) values[k] = noise(static_cast<std::uint64_t>(i) + 1, k);
  normalise(values);
  return values;
}

// A person's faces lie near the person's own direction.
std::vector<float> faceVector(int person, int face) {
  std::vector<float> values(kFaceDim);
  for (int k = 0; k < kFaceDim; ++k) {
    values[k] = noise(1'000'000'000ULL + person, k) + 0.15f * noise(2'000'000'000ULL + face, k);
  }
  normalise(values);
  return values;
}

// Writes `bytes` to `path`, the user's alone, modified at kFileTime.
void writeFile(const QString& path, const QByteArray& bytes, const std::function<void(const std::string&)>& fail) {
  const QByteArray name = QFile::encodeName(path);
  const int fd = open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) != bytes.size()) {
    fail("cannot write " + path.toStdString());
  }
  const timespec times[2] = {{kFileTime, 0}, {kFileTime, 0}};
  futimens(fd, times);
  close(fd);
}

void linkFile(const QString& target, const QString& path, const std::function<void(const std::string&)>& fail) {
  if (::link(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) != 0) {
    fail("cannot link " + path.toStdString());
  }
}

qint64 takenAt(int i) { return kFirstTaken + static_cast<qint64>(i) * kTakenStep; }

bool isVideo(int i) { return i % 25 == 12; }

// The trips are the first kTripItems items of every kItemsPerTrip that the library holds whole.
int tripCount(int items) { return items / kItemsPerTrip + (items % kItemsPerTrip >= kTripItems ? 1 : 0); }

// Each trip goes to a town of its own, or back to one when the towns run out.
int townCount(int items) { return std::min(tripCount(items), std::max(1, items / kItemsPerPlace)); }

int placeCount(int items) { return kHomePlaces + townCount(items); }

// The places are the home places (the first kHomePlaces) and the towns, far from home (85 km and
// more) and 0.1 degrees apart, so that the nearest place of a trip's items is its own town.
std::pair<double, double> placePosition(int place) {
  if (place < kHomePlaces) return {38.70 + 0.01 * place, -9.15 + 0.01 * place};
  const int town = place - kHomePlaces;
  return {39.5 + 0.1 * (town % 100), -8.0 + 0.1 * (town / 100)};
}

// Where item `i` was taken, as the index of its place: a trip's items in its town; at home one
// item in three, and every item of the hours around a trip; no position for the others.
std::optional<int> placeOf(int i, int items) {
  const int trip = i / kItemsPerTrip;
  const int offset = i % kItemsPerTrip;
  const int trips = tripCount(items);
  if (trip < trips && offset < kTripItems) return kHomePlaces + trip % townCount(items);
  const bool nearTrip = (trip < trips && offset < kTripItems + kTripPadItems) ||
                        (trip + 1 < trips && offset >= kItemsPerTrip - kTripPadItems);
  if (nearTrip || i % 3 == 0) return (i / 3) % kHomePlaces;
  return std::nullopt;
}

QString itemPath(const QString& photos, int i) {
  const QDate day = QDateTime::fromSecsSinceEpoch(takenAt(i), Qt::UTC).date();
  return QStringLiteral("%1/%2/%3/%4/%5_%6.%7")
      .arg(photos)
      .arg(day.year())
      .arg(day.month(), 2, 10, QLatin1Char('0'))
      .arg(day.day(), 2, 10, QLatin1Char('0'))
      .arg(isVideo(i) ? QStringLiteral("VID") : QStringLiteral("IMG"))
      .arg(i, 7, 10, QLatin1Char('0'))
      .arg(isVideo(i) ? QStringLiteral("mov") : QStringLiteral("jpg"));
}

QString hashOf(int i) {
  return QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256).toHex());
}

MediaItem item(const Layout& layout, const QString& thumbnails, int i, qint64 fileSize) {
  MediaItem item;
  item.filePath = itemPath(layout.photos, i);
  item.fileHash = hashOf(i);
  item.thumbnailPath = QStringLiteral("%1/%2.jpg").arg(thumbnails, item.fileHash);
  item.indexedAt = kFileTime + i / 100;
  PhotoMetadata& m = item.metadata;
  m.dateTaken = takenAt(i);
  m.fileCreatedAt = takenAt(i);
  m.fileModifiedAt = kFileTime;
  m.fileSize = fileSize;
  if (const std::optional<int> place = placeOf(i, layout.items)) {
    std::tie(m.latitude, m.longitude) = placePosition(*place);
  }
  const int make = i % 6;
  m.cameraMake = QString::fromLatin1(kMakes[make]);
  m.cameraModel = QStringLiteral("%1 model %2").arg(QString::fromLatin1(kMakes[make])).arg(i % 47);
  m.lensModel = QStringLiteral("Lens %1mm").arg(10 + i % 23);
  m.originalWidth = 4032;
  m.originalHeight = 3024;
  if (isVideo(i)) {
    item.mediaType = QStringLiteral("video");
    item.durationMs = 5'000 + (i % 60) * 1'000;
    item.videoPosterOnly = 1;
    m.fileExtension = QStringLiteral("mov");
  } else {
    item.mediaType = QStringLiteral("image");
    m.fileExtension = QStringLiteral("jpg");
  }
  return item;
}

// The files: the shared ones, then each item's file and thumbnail. Returns each item's file size.
std::vector<qint64> writeFiles(const Layout& layout, const QString& thumbnails,
                               const std::function<void(const std::string&)>& fail) {
  const QByteArray sample = samplePhoto();
  QDir(layout.shared).removeRecursively();
  QDir(layout.photos).removeRecursively();
  if (!QDir().mkpath(layout.shared) || !QDir().mkpath(layout.photos) || !QDir().mkpath(thumbnails)) {
    fail("cannot make the library's folders");
  }
  const int sharedCount = (layout.items + kLinksPerSharedFile - 1) / kLinksPerSharedFile;
  std::vector<qint64> sizes(layout.items);
  std::vector<qint64> sharedSizes(sharedCount);
  for (int s = 0; s < sharedCount; ++s) {
    const QByteArray sharedPhoto = withComment(sample, "synthetic library shared " + QByteArray::number(s));
    sharedSizes[s] = sharedPhoto.size();
    writeFile(QStringLiteral("%1/photo_%2.jpg").arg(layout.shared).arg(s), sharedPhoto, fail);
    writeFile(QStringLiteral("%1/thumbnail_%2.jpg").arg(layout.shared).arg(s), sharedPhoto, fail);
  }
  QString folder;
  for (int i = 0; i < layout.items; ++i) {
    const QString path = itemPath(layout.photos, i);
    const QString parent = QFileInfo(path).path();
    if (parent != folder) {
      if (!QDir().mkpath(parent)) fail("cannot make " + parent.toStdString());
      folder = parent;
    }
    const QString thumbnail = QStringLiteral("%1/%2.jpg").arg(thumbnails, hashOf(i));
    if (i >= layout.items - layout.ownFiles) {
      const QByteArray bytes = withComment(sample, "synthetic library item " + QByteArray::number(i));
      writeFile(path, bytes, fail);
      writeFile(thumbnail, bytes, fail);
      sizes[i] = bytes.size();
    } else {
      const int s = i / kLinksPerSharedFile;
      linkFile(QStringLiteral("%1/photo_%2.jpg").arg(layout.shared).arg(s), path, fail);
      linkFile(QStringLiteral("%1/thumbnail_%2.jpg").arg(layout.shared).arg(s), thumbnail, fail);
      sizes[i] = sharedSizes[s];
    }
  }
  return sizes;
}

// One prepared statement of the bulk writes, bound by position and run once per row.
class Insert {
 public:
  Insert(sqlite3* db, const char* sql, const std::function<void(const std::string&)>& fail) : _db(db), _fail(fail) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &_statement, nullptr) != SQLITE_OK) {
      fail(std::string("cannot prepare ") + sql + ": " + sqlite3_errmsg(db));
    }
  }
  ~Insert() { sqlite3_finalize(_statement); }
  Insert(const Insert&) = delete;
  Insert& operator=(const Insert&) = delete;

  Insert& integer(int at, qint64 value) {
    sqlite3_bind_int64(_statement, at, value);
    return *this;
  }
  Insert& real(int at, std::optional<double> value) {
    value ? sqlite3_bind_double(_statement, at, *value) : sqlite3_bind_null(_statement, at);
    return *this;
  }
  Insert& text(int at, const QString& value) {
    const QByteArray bytes = value.toUtf8();
    sqlite3_bind_text(_statement, at, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Insert& floats(int at, const std::vector<float>& values) {
    sqlite3_bind_blob(_statement, at, values.data(), static_cast<int>(values.size() * sizeof(float)), SQLITE_TRANSIENT);
    return *this;
  }
  void run() {
    if (sqlite3_step(_statement) != SQLITE_DONE) _fail(std::string("cannot insert: ") + sqlite3_errmsg(_db));
    sqlite3_reset(_statement);
    sqlite3_clear_bindings(_statement);
  }

 private:
  sqlite3* _db;
  const std::function<void(const std::string&)>& _fail;
  sqlite3_stmt* _statement = nullptr;
};

void exec(sqlite3* db, const char* sql, const std::function<void(const std::string&)>& fail) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail(std::string(sql) + ": " + sqlite3_errmsg(db));
  }
}

// The media rows, each with its vector and as the indexer's later passes leave a settled item
// (faces detected, entities and transcripts done, rotation probed, fingerprinted, captioned;
// never sent to the cloud, as its folder is not shared), through statements of their own: the
// store prepares its statement again for each row, which at a million rows would take most of an
// hour. The columns are those the store's insertMedia writes, and the library's triggers keep its
// counts and caption index as for any insert. Returns the ids in item order.
std::vector<qint64> writeMedia(const QString& databasePath, const Layout& layout, const QString& thumbnails,
                               const std::vector<qint64>& sizes, const std::function<void(const std::string&)>& fail) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(QFile::encodeName(databasePath).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    fail("cannot open the library to fill it");
  }
  exec(db, "PRAGMA synchronous = OFF", fail);
  exec(db, "PRAGMA temp_store = MEMORY", fail);  // else each insert's count trigger makes a temporary file
  std::vector<qint64> ids(layout.items);
  {
    Insert media(db,
                 "INSERT INTO media (id, file_path, file_hash, media_type, duration_ms, thumbnail_path, date_taken, "
                 "file_created_at, file_modified_at, indexed_at, latitude, longitude, camera_make, camera_model, "
                 "lens_model, original_width, original_height, file_size, file_extension, caption_priority_score, "
                 "video_poster_only, capture_kind, caption, caption_has_text, caption_source, face_detected, "
                 "entities_extracted, transcript_extracted, transcript_synced, rotation_probe_state, cloud_synced, "
                 "cloud_caption_synced, phash, exif_key) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                 "?, ?, ?, ?, 'photograph', ?, 0, 'cloud', 1, 1, 1, 1, 1, 0, 0, ?, ?)",
                 fail);
    Insert embedding(db,
                     "INSERT INTO embeddings (media_id, model_id, timestamp_ms, embedding, created_at) "
                     "VALUES (?, ?, 0, ?, ?)",
                     fail);
    constexpr int kCaptionCount = static_cast<int>(std::size(kCaptions));
    for (int start = 0; start < layout.items; start += kRowsPerTransaction) {
      exec(db, "BEGIN", fail);
      for (int i = start; i < std::min(layout.items, start + kRowsPerTransaction); ++i) {
        const MediaItem row = item(layout, thumbnails, i, sizes[i]);
        const PhotoMetadata& m = row.metadata;
        ids[i] = i + 1;
        media.integer(1, ids[i]).text(2, row.filePath).text(3, row.fileHash).text(4, row.mediaType);
        if (row.durationMs) media.integer(5, *row.durationMs);
        media.text(6, *row.thumbnailPath).integer(7, *m.dateTaken).integer(8, *m.fileCreatedAt);
        media.integer(9, *m.fileModifiedAt).integer(10, row.indexedAt).real(11, m.latitude).real(12, m.longitude);
        media.text(13, *m.cameraMake).text(14, *m.cameraModel).text(15, *m.lensModel);
        media.integer(16, *m.originalWidth).integer(17, *m.originalHeight).integer(18, *m.fileSize);
        media.text(19, *m.fileExtension).integer(20, *m.dateTaken).integer(21, row.videoPosterOnly);
        media.text(22, QString::fromLatin1(kCaptions[(i * 7 + i / 97) % kCaptionCount]));
        media.integer(23, (ids[i] * 2654435761LL) % 4294967296LL).text(24, QStringLiteral("synthetic-%1").arg(i));
        media.run();
        embedding.integer(1, ids[i]).text(2, DatabaseService::kSearchModelId).floats(3, searchVector(i));
        embedding.integer(4, kFileTime).run();
      }
      exec(db, "COMMIT", fail);
    }
  }
  sqlite3_close(db);
  return ids;
}

// People, places (every item with a position linked to the place there) and entity clusters,
// by the store: their numbers grow slowly with the library. Returns the people.
std::vector<qint64> writePeoplePlacesAndClusters(DatabaseService& db, const std::vector<qint64>& ids) {
  const int items = static_cast<int>(ids.size());
  const int faces = items / kItemsPerFace;
  const int people = std::max(1, faces / kFacesPerPerson);
  std::vector<qint64> peopleIds;
  db.runInTransaction([&] {
    for (int p = 0; p < people; ++p) {
      FaceCluster cluster;
      if (p % 2 == 0) cluster.name = QStringLiteral("Person %1").arg(p);
      cluster.photoCount = (faces + people - 1 - p) / people;
      cluster.createdAt = kFileTime;
      peopleIds.push_back(db.insertFaceCluster(cluster));
    }
    std::vector<qint64> places;
    for (int p = 0; p < placeCount(items); ++p) {
      LocationRecord place;
      place.name = QStringLiteral("Town %1").arg(p);
      std::tie(place.latitude, place.longitude) = placePosition(p);
      const int country = p < kHomePlaces ? 0 : p % 3;
      place.country = QString::fromLatin1(country == 0 ? "Portugal" : country == 1 ? "Spain" : "France");
      place.countryCode = QString::fromLatin1(country == 0 ? "PT" : country == 1 ? "ES" : "FR");
      place.createdAt = kFileTime;
      places.push_back(db.insertLocation(place));
    }
    std::vector<std::pair<qint64, qint64>> links;
    for (int i = 0; i < items; ++i) {
      if (const std::optional<int> place = placeOf(i, items)) links.emplace_back(ids[i], places[*place]);
    }
    db.linkMediaLocationsCounting(links);
    for (int e = 0; e < kEntityClusters; ++e) {
      const qint64 cluster = db.insertEntityCluster(QStringLiteral("object"), QStringLiteral("thing %1").arg(e),
                                                    std::nullopt, 50, ids[(e * 1'237) % items], kFileTime);
      for (int k = 0; k < 50; ++k) db.linkMediaEntityCluster(ids[(e * 1'237 + k * 13) % items], cluster);
    }
  });
  return peopleIds;
}

// The trips, as the program's own detection finds them in the items' times and places (the start
// runs it again and finds the same), named after their towns. Returns how many.
qint64 writeTrips(DatabaseService& db) {
  const ManualClock madeAt(kFileTime * 1000);
  TripDetectionService detection(db, madeAt);
  QCoro::waitFor(drainEvents(detection.run()));
  return static_cast<qint64>(db.listAllTrips().size());
}

// A face (with its vector, in its person) on every 20th item, through statements of their own as
// the media rows are.
void writeFaces(const QString& databasePath, const std::vector<qint64>& ids, const std::vector<qint64>& people,
                const std::function<void(const std::string&)>& fail) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(QFile::encodeName(databasePath).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    fail("cannot open the library to fill it");
  }
  exec(db, "PRAGMA synchronous = OFF", fail);
  exec(db, "PRAGMA temp_store = MEMORY", fail);  // else each insert's count trigger makes a temporary file
  {
    Insert face(db,
                "INSERT INTO faces (media_id, bbox_x, bbox_y, bbox_w, bbox_h, face_embedding, kps_blob, cluster_id, "
                "confidence, created_at, timestamp_ms) VALUES (?, 0.3, 0.2, 0.25, 0.3, ?, ?, ?, 0.95, ?, 0)",
                fail);
    const std::vector<float> landmarks{0.36f, 0.3f, 0.49f, 0.3f, 0.42f, 0.38f, 0.38f, 0.44f, 0.47f, 0.44f};
    const int faces = static_cast<int>(ids.size()) / kItemsPerFace;
    const int personCount = static_cast<int>(people.size());
    exec(db, "BEGIN", fail);
    for (int f = 0; f < faces; ++f) {
      face.integer(1, ids[static_cast<size_t>(f) * kItemsPerFace]).floats(2, faceVector(f % personCount, f));
      face.floats(3, landmarks).integer(4, people[f % personCount]).integer(5, kFileTime).run();
    }
    exec(db, "COMMIT", fail);
  }
  sqlite3_close(db);
}

}  // namespace

void make(const Layout& layout, const std::function<void(const std::string&)>& fail) {
  const AppFolders folders(layout.dataRoot);
  if (!folders.ensureAppFolder()) fail("cannot make the application folder");
  QFile::remove(folders.databasePath());
  const QString thumbnails = folders.thumbnailsFolder();
  std::vector<qint64> sizes;
  std::printf("setup: %d files and thumbnails (%d of their own) written in %.1f s\n", layout.items, layout.ownFiles,
              elapsedMs([&] { sizes = writeFiles(layout, thumbnails, fail); }) / 1000.0);
  std::fflush(stdout);

  const SystemClock clock;
  {
    auto db = DatabaseService::_openAtSync(folders.databasePath(), clock);
    db->insertScanFolder(ScanFolder{std::nullopt, layout.photos, kFileTime, std::nullopt, false, false});
    db->markInitialScanComplete(layout.photos);
    TermsAcceptanceState terms(*db);
    terms.accept();
    OnboardingState onboarding(*db);
    onboarding.markOnboarded();
    db->setFingerprintBackfillDone();
    db->setThumbnailExifSweepDone();
    db->setHeicOrientationRepairWindowsDone();
    db->setFaceClusteringEnabled(true);
    db->setAiIntegrationEnabled(true);  // assistants may search it (zentu_mcp)
  }
  std::vector<qint64> ids;
  std::printf("setup: media rows with vectors and captions in %.1f s\n", elapsedMs([&] {
                ids = writeMedia(folders.databasePath(), layout, thumbnails, sizes, fail);
              }) / 1000.0);
  std::fflush(stdout);
  std::vector<qint64> people;
  std::printf("setup: people, places and entity clusters in %.1f s\n", elapsedMs([&] {
                auto db = DatabaseService::_openAtSync(folders.databasePath(), clock);
                people = writePeoplePlacesAndClusters(*db, ids);
              }) / 1000.0);
  std::printf("setup: faces in %.1f s\n",
              elapsedMs([&] { writeFaces(folders.databasePath(), ids, people, fail); }) / 1000.0);
  qint64 trips = 0;
  std::printf("setup: trips found in %.1f s\n", elapsedMs([&] {
                auto db = DatabaseService::_openAtSync(folders.databasePath(), clock);
                trips = writeTrips(*db);
              }) / 1000.0);
  // Two weeks of items make a home to tell trips from; each trip written is then found.
  if (layout.items >= 2 * kItemsPerWeek && trips != tripCount(layout.items)) {
    fail("the trip detection found " + std::to_string(trips) + " trips where the library has " +
         std::to_string(tripCount(layout.items)));
  }
  {
    // The faces were grouped as they came: no full regroup waits at the start.
    auto db = DatabaseService::_openAtSync(folders.databasePath(), clock);
    db->setFacesAtLastFullCluster(layout.items / kItemsPerFace);
  }
  std::fflush(stdout);

  if (!layout.textModel.isEmpty()) {
    const QString target = QDir(folders.modelsFolder()).filePath(QStringLiteral("textual_model.onnx"));
    QDir().mkpath(folders.modelsFolder());
    QFile::remove(target);
    if (!QFile::copy(layout.textModel, target)) fail("cannot copy the text model to " + target.toStdString());
  }
  std::printf("setup: library of %d items at %s (%.0f MiB)\n", layout.items,
              folders.databasePath().toUtf8().constData(),
              QFileInfo(folders.databasePath()).size() / (1024.0 * 1024.0));
  std::fflush(stdout);
}

}  // namespace zentu::bench::synthetic_library
