// The reads of the face embedding backlog at 30,000 faces waiting for a vector (behind 30,000
// embedded ones, over 20,000 photos): what one face costs the UI thread to look up before its
// vector is made, and the whole pass's reads (its pages of 200 and one look-up per face), next to
// one read of the whole waiting list in the same run, which is what a look-up by scanning that
// list costs per face.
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
constexpr int kLookups = 2'000;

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
  std::vector<qint64> waiting;
  reportSetup("faces", elapsedMs([&] {
                inBatches(*db, kEmbeddedFaces, 1'000, [&](int i) {
                  db->insertFace(faceOf(photos[static_cast<std::size_t>(i % kPhotos)], true, i));
                });
                inBatches(*db, kWaitingFaces, 1'000, [&](int i) {
                  waiting.push_back(db->insertFace(faceOf(photos[static_cast<std::size_t>(i % kPhotos)], false, i)));
                });
              }));

  std::size_t listed = 0;
  const double wholeList = medianMs(5, [&] { listed = db->getFacesNeedingEmbedding(1'000'000).size(); });
  check(listed == kWaitingFaces, "the whole waiting list");

  std::size_t found = 0;
  const double lookups = elapsedMs([&] {
    for (int i = 0; i < kLookups; ++i) {
      found += db->getFaceNeedingEmbedding(waiting[static_cast<std::size_t>(i) * kWaitingFaces / kLookups]).has_value();
    }
  });
  check(found == kLookups, "every face found by its id");

  std::size_t walked = 0;
  const double pass = elapsedMs([&] {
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

  std::printf("waiting faces: %d behind %d embedded\n", kWaitingFaces, kEmbeddedFaces);
  std::printf("reference, the whole waiting list read once (a look-up by scanning it, per face): %.1f ms\n", wholeList);
  std::printf("one face looked up by its id: %.3f ms\n", lookups / kLookups);
  std::printf("the backlog pass's reads, %d faces in pages of %lld: %.0f ms (%.3f ms per face)\n", kWaitingFaces,
              static_cast<long long>(kPage), pass, pass / kWaitingFaces);
  std::fflush(stdout);
}

}  // namespace

int main() { return runReportingFailures(run); }
