// SPDX-License-Identifier: GPL-3.0-or-later
// The face queue's reads at 30,000 faces waiting for a vector (behind 30,000 embedded ones, over
// 20,000 photos), all made on a worker's connection: the backlog pass's reads in pages of 200,
// next to the same pass with a look-up of each face by its id as it read before, and one read of
// the whole waiting list, in the same run; and the vectors of a batch of 200 new faces read for
// the placing in one statement, next to one read a face as before.
//
// The library lives in a temporary folder that is removed at the end.

#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "bench/support/bench_library.h"
#include "bench/support/bench_timing.h"

#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

using namespace zentu;
using namespace zentu::bench;

constexpr int kPhotos = 20'000;
constexpr int kEmbeddedFaces = 30'000;
constexpr int kWaitingFaces = 30'000;
constexpr qint64 kPage = 200;  // the backlog pass's page

FaceRecord faceOf(qint64 mediaId, bool embedded, int i) {
  FaceRecord face;
  face.mediaId = mediaId;
  face.bboxX = 0.1;
  face.bboxY = 0.2;
  face.bboxW = 0.3;
  face.bboxH = 0.3;
  face.kps = std::vector<float>(10, 0.5f);
  face.confidence = 0.9;
  face.createdAt = 1'700'000'000;
  if (embedded) face.embedding = unitVector(i, 512);
  return face;
}

void run() {
  QTemporaryDir dir;
  check(dir.isValid(), "temporary folder");
  const SystemClock clock;
  auto db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("library.db")), clock);
  insertOpenAndPrivateFolders(*db, 1'700'000'000);

  std::vector<qint64> photos;
  reportSetup("photos", elapsedMs([&] {
                inBatches(*db, kPhotos, 1'000, [&](int i) {
                  MediaItem item;
                  item.filePath = QStringLiteral("/home/bench/Pictures/%1.jpg").arg(i);
                  item.fileHash = QStringLiteral("h%1").arg(i);
                  item.thumbnailPath = QStringLiteral("/home/bench/thumbs/%1.jpg").arg(i);
                  item.indexedAt = 1'700'000'000;
                  photos.push_back(db->insertMedia(item));
                });
              }));
  std::vector<qint64> waiting, embedded;
  reportSetup("faces", elapsedMs([&] {
                inBatches(*db, kEmbeddedFaces, 1'000, [&](int i) {
                  embedded.push_back(db->insertFace(faceOf(photos[static_cast<std::size_t>(i % kPhotos)], true, i)));
                });
                inBatches(*db, kWaitingFaces, 1'000, [&](int i) {
                  waiting.push_back(db->insertFace(faceOf(photos[static_cast<std::size_t>(i % kPhotos)], false, i)));
                });
              }));

  std::size_t listed = 0;
  const double wholeList = medianMs(5, [&] { listed = db->getFacesNeedingEmbedding(1'000'000).size(); });
  check(listed == kWaitingFaces, "the whole waiting list");

  // As the pass read before: each page, then each face of it looked up again by its id.
  std::size_t walked = 0;
  const double perFacePass = elapsedMs([&] {
    qint64 after = 0;
    for (;;) {
      const std::vector<FaceNeedingEmbedding> page = db->getFacesNeedingEmbedding(kPage, after);
      if (page.empty()) break;
      for (const FaceNeedingEmbedding& face : page) {
        after = face.faceId;
        walked += db->getFaceNeedingEmbedding(face.faceId).has_value();
      }
    }
  });
  check(walked == kWaitingFaces, "every waiting face walked once");

  // As it reads now: each page is all it reads.
  std::size_t paged = 0;
  const double pagedPass = elapsedMs([&] {
    qint64 after = 0;
    for (;;) {
      const std::vector<FaceNeedingEmbedding> page = db->getFacesNeedingEmbedding(kPage, after);
      if (page.empty()) break;
      after = page.back().faceId;
      paged += page.size();
    }
  });
  check(paged == kWaitingFaces, "every waiting face paged once");

  // A batch's new faces (the last kPage embedded ones) read with their vectors for the placing:
  // one read a face as before, and one statement for them all.
  std::vector<qint64> batch(embedded.end() - kPage, embedded.end());
  std::size_t single = 0, together = 0;
  const double oneByOne = medianMs(5, [&] {
    single = 0;
    for (const qint64 id : batch) single += db->getFaceEmbedding(id).has_value();
  });
  const double atOnce = medianMs(5, [&] { together = db->getFaceEmbeddings(batch).size(); });
  check(single == batch.size() && together == batch.size(), "every new face's vector read");

  std::printf("waiting faces: %d behind %d embedded\n", kWaitingFaces, kEmbeddedFaces);
  std::printf("reference, the whole waiting list read once: %.1f ms\n", wholeList);
  std::printf("the backlog pass's reads, %d faces in pages of %lld: %.0f ms (%.4f ms per face), next to %.0f ms "
              "(%.4f ms per face) with a look-up of each face as before\n",
              kWaitingFaces, static_cast<long long>(kPage), pagedPass, pagedPass / kWaitingFaces, perFacePass,
              perFacePass / kWaitingFaces);
  std::printf("the vectors of %lld new faces for the placing: one statement %.2f ms, next to one read a face %.2f ms\n",
              static_cast<long long>(kPage), atOnce, oneByOne);
  std::fflush(stdout);
}

}  // namespace

int main() { return runReportingFailures(run); }
