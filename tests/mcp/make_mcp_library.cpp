// SPDX-License-Identifier: GPL-3.0-or-later
// Makes a Zentu library for the MCP server's client test and bench:
//   make_mcp_library <data root> [public items (default 40)]
// writes <data root>/zentu-app/zentu.db with that many public photos under /photos (one in
// five a video), three private ones under /vault, a named person, places in two countries,
// a trip, captions, and the AI integration setting on. Each item has a 4-value embedding, the
// size the tiny text model of tests/fixtures/make_onnx_models.py gives.

#include "app/services/library/database_service.h"
#include "app/utils/app_folders.h"
#include "app/utils/clock.h"

#include <QCoreApplication>
#include <QDir>

#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace zentu;

namespace {

// Turns a seed into a repeatable vector of length 1. The remainders have the periods 7, 5, 3 and
// 2, so the values repeat after 210 seeds, and the first two values are at least 1 for seeds from
// 0 up, so the length is not zero. Seed 4 gives (5, 5, 1, 0), whose squares add up to 51, and so
// about (0.70, 0.70, 0.14, 0).
std::vector<float> unitVector(qint64 seed) {
  std::vector<float> v{static_cast<float>(1 + seed % 7), static_cast<float>(1 + seed % 5),
                       static_cast<float>(seed % 3), static_cast<float>(seed % 2)};
  float norm = 0;
  for (float x : v) norm += x * x;
  // norm still holds the sum of squares here, so the root is taken in the division.
  for (float& x : v) x /= std::sqrt(norm);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_mcp_library <data root> [public items]\n");
    return 2;
  }
  // Text that is not a number reads as 0, which skips the public loop and leaves the private items
  // alone in the library.
  const qint64 count = argc > 2 ? std::atoll(argv[2]) : 40;
  const AppFolders folders(QString::fromLocal8Bit(argv[1]));
  if (!folders.ensureAppFolder()) return 1;
  SystemClock clock;
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(folders.databasePath(), clock);
  // The two folders differ, apart from their path, in the fifth field alone, the one that marks
  // /vault as private.
  db->insertScanFolder(ScanFolder{std::nullopt, QStringLiteral("/photos"), 1, std::nullopt, false, false});
  db->insertScanFolder(ScanFolder{std::nullopt, QStringLiteral("/vault"), 1, std::nullopt, true, false});

  LocationRecord lisbon;
  lisbon.name = QStringLiteral("Lisbon");
  lisbon.country = QStringLiteral("Portugal");
  lisbon.countryCode = QStringLiteral("PT");
  lisbon.latitude = 38.72;
  lisbon.longitude = -9.14;
  const qint64 lisbonId = db->insertLocation(lisbon);
  // Copied from lisbon, so the coordinates stay the same and just the name and the country differ.
  LocationRecord cove = lisbon;
  cove.name = QStringLiteral("Secret Cove");
  cove.country = QStringLiteral("Iceland");
  cove.countryCode = QStringLiteral("IS");
  const qint64 coveId = db->insertLocation(cove);
  FaceCluster alice;
  alice.name = QStringLiteral("Alice");
  const qint64 aliceId = db->insertFaceCluster(alice);
  FaceCluster mallory;
  mallory.name = QStringLiteral("Mallory");
  const qint64 malloryId = db->insertFaceCluster(mallory);
  const qint64 tripId = db->insertTrip(QStringLiteral("Lisbon trip"), 1'716'000'000, 1'717'000'000, lisbonId, 0, 1);

  auto add = [&](const QString& path, qint64 seed, bool video) {
    MediaItem item;
    item.filePath = path;
    // Sixteen hex digits, padded with zeros and repeated four times, make a hash of 64 characters.
    item.fileHash = QStringLiteral("%1").arg(qHash(path, 7), 16, 16, QChar(u'0')).repeated(4);
    item.mediaType = video ? QStringLiteral("video") : QStringLiteral("image");
    item.indexedAt = 1;
    // Items lie an hour apart, so 24 of them cover a day.
    item.metadata.dateTaken = 1'500'000'000 + seed * 3600;
    const qint64 id = db->insertMedia(item);
    EmbeddingRecord record;
    record.mediaId = id;
    record.modelId = DatabaseService::kSearchModelId;
    record.vector = unitVector(seed);
    record.createdAt = 1;
    db->upsertEmbedding(record);
    return id;
  };
  auto face = [&](qint64 mediaId, qint64 clusterId) {
    FaceRecord record;
    record.mediaId = mediaId;
    record.bboxW = record.bboxH = 0.2;
    // The faces share one vector; who is on a photo comes from the cluster id given, not from
    // likeness.
    record.embedding = std::vector<float>(512, 0.1f);
    record.clusterId = clusterId;
    db->insertFace(record);
  };

  // One commit for up to 5000 items keeps a large library from paying for a commit per row. With
  // 12,000 items the batches start at 0, 5000 and 10,000, and std::min ends the last one at
  // 12,000.
  constexpr qint64 kBatch = 5000;
  for (qint64 start = 0; start < count; start += kBatch) {
    db->runInTransaction([&] {
      for (qint64 i = start; i < std::min(count, start + kBatch); ++i) {
        // The remainders keep the links apart, so no item has two of them. With the default 40
        // there are 8 videos, 4 items in Lisbon, 4 with Alice, 2 on the trip and 4 with a caption.
        // Videos keep the .jpg name; the media type is what marks them.
        const qint64 id = add(QStringLiteral("/photos/IMG_%1.jpg").arg(i, 6, 10, QChar(u'0')), i, i % 5 == 4);
        if (i % 10 == 0) db->linkMediaLocation(id, lisbonId);
        if (i % 10 == 1) face(id, aliceId);
        if (i % 20 == 2) db->linkMediaTrip(id, tripId);
        if (i % 10 == 3) db->updateCaption(id, QStringLiteral("A sunny beach in Lisbon"));
      }
    });
  }
  // The seeds 0 to 2 repeat those of the first public photos, so these items match a search as
  // well as their public twins do. Alice is on them too, so her photo count would show it if they
  // were counted.
  for (int i = 0; i < 3; ++i) {
    const qint64 id = add(QStringLiteral("/vault/secret-%1.jpg").arg(i), i, false);
    db->linkMediaLocation(id, coveId);
    face(id, malloryId);
    face(id, aliceId);
    db->updateCaption(id, QStringLiteral("The hidden cove"));
  }
  db->setAiIntegrationEnabled(true);
  db->setIntelligenceCloudPathEnabled(false);
  return 0;
}
