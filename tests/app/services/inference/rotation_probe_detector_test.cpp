// SPDX-License-Identifier: GPL-3.0-or-later
// The sideways-photo probe through the real face detector service on the tiny detector model:
// the model scores the canvas pixel at each point of its 32-pixel grid, so a blue patch in one
// corner of a photo shows a face exactly when a turn brings that corner to the canvas's top left
// (the other corners of every turn fall between grid points). Which photos are suspects, and by
// how many turns, is therefore known before the probe runs.

#include "app/services/ingest/rotation_probe_service.h"
#include "face_worker_test_support.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <map>

namespace zentu {
namespace {

using zentu::testing::FaceWorkerTest;

enum Corner { topLeft, topRight, bottomLeft, bottomRight };

// 640 x 448 and 16-pixel patches: at one-to-one scale in every turn, the patches keep clear of
// the grid except at the canvas's origin, and fill whole JPEG blocks so their colour survives.
constexpr int kWidth = 640;
constexpr int kHeight = 448;
constexpr int kPatch = 16;

QByteArray photoWithPatches(const std::vector<Corner>& corners, int blue) {
  QImage image(kWidth, kHeight, QImage::Format_RGB888);
  image.fill(Qt::black);
  QPainter painter(&image);
  for (const Corner corner : corners) {
    const int x = corner == topLeft || corner == bottomLeft ? 0 : kWidth - kPatch;
    const int y = corner == topLeft || corner == topRight ? 0 : kHeight - kPatch;
    // Blue gives the score (sqrt(blue / 255)); green and red a box of 96 canvas pixels.
    painter.fillRect(x, y, kPatch, kPatch, QColor(96, 96, blue));
  }
  painter.end();
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 95);
  return jpeg;
}

class RotationProbeDetectorTest : public FaceWorkerTest {
 protected:
  // A camera photo whose face detection found nothing, its display thumbnail holding `jpeg`.
  qint64 addFacelessPhoto(const QString& name, const QByteArray& jpeg) {
    const QString thumbnail = dir.filePath(QStringLiteral("thumbs/") + name + QStringLiteral(".jpg"));
    QDir().mkpath(QFileInfo(thumbnail).path());
    QFile file(thumbnail);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(jpeg);
    MediaItem item;
    item.filePath = dir.filePath(name + QStringLiteral(".jpg"));
    item.fileHash = QStringLiteral("hash-") + name;
    item.mediaType = QStringLiteral("image");
    item.indexedAt = 1'700'000'000;
    item.thumbnailPath = thumbnail;
    // A camera's size, in the thumbnail's proportions.
    item.metadata.originalWidth = kWidth * 25 / 4;
    item.metadata.originalHeight = kHeight * 25 / 4;
    item.metadata.cameraMake = QStringLiteral("TestMake");
    item.metadata.dateTaken = 1'625'423'400;
    const qint64 id = db->insertMedia(item);
    db->markMediaFaceDetected(id);
    return id;
  }
};

TEST_F(RotationProbeDetectorTest, TheRealDetectorMakesSuspectsOfExactlyThePhotosOneTurnShowsAFaceIn) {
  struct Case {
    const char* name;
    std::vector<Corner> corners;
    int blue;
    int state;  // 1: no suspect; 2 to 4: a face only after (state - 1) clockwise quarter turns
  };
  const std::vector<Case> cases = {
      {"quarter", {bottomLeft}, 255, 2},
      {"half", {bottomRight}, 255, 3},
      {"three-quarters", {topRight}, 255, 4},
      {"upright", {topLeft}, 255, 1},                 // only the photo as it stands has the face
      {"two-turns", {bottomLeft, bottomRight}, 255, 1},  // a face at two turns is no answer
      {"faint", {bottomLeft}, 130, 1},                // found (0.71) but below the probe's 0.8
      {"empty", {}, 255, 1},
  };
  std::map<qint64, const Case*> byId;
  for (const Case& c : cases) {
    const qint64 id = addFacelessPhoto(QString::fromLatin1(c.name), photoWithPatches(c.corners, c.blue));
    byId[id] = &c;
  }

  auto detector = spawnDetector();
  FaceDetectionService* faces = detector.get();
  int calls = 0;
  RotationProbeService probe(*db, thumbnails, [faces, &calls](QByteArray jpeg) -> QCoro::Task<std::vector<ProbeFaceDetection>> {
    ++calls;
    const std::vector<DetectedFace> found = co_await faces->detect(std::move(jpeg));
    std::vector<ProbeFaceDetection> scores;
    for (const DetectedFace& face : found) scores.push_back({face.score});
    co_return scores;
  });
  EXPECT_EQ(run(probe.run()), (RotationProbeResult{7, 3}));
  EXPECT_EQ(calls, 21);
  for (const auto& [id, c] : byId) EXPECT_EQ(db->getRotationProbeState(id), c->state) << c->name;
  runVoid(detector->dispose());
}

}  // namespace
}  // namespace zentu
