// SPDX-License-Identifier: GPL-3.0-or-later
// The face detector and embedder services on the real ONNX Runtime, over tiny models of the real
// models' shapes made at test time, with a real library in a temporary folder: what is searched,
// skipped, stored and marked, the embedder's vectors, and the load and request failures.

#include "face_worker_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace zentu {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::HasSubstr;
using zentu::testing::detectorPicture;
using zentu::testing::FaceWorkerTest;
using zentu::testing::kScriptedKps;
using zentu::testing::ScriptedFace;

class FaceDetectionServiceTest : public FaceWorkerTest {};

TEST_F(FaceDetectionServiceTest, DetectAnswersTheScriptedFacesBestFirstInFractionsOfThePicture) {
  auto detector = spawnDetector();
  EXPECT_EQ(counts.live(WorkerKind::FaceDetection), 1);
  const std::vector<DetectedFace> faces = run(detector->detect(detectorPicture(
      {{.row = 5, .column = 5, .blue = 200, .width = 64, .height = 80}, {.row = 10, .column = 12, .blue = 255}})));
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_NEAR(faces[0].score, 1.0, 1e-6);
  EXPECT_NEAR(faces[0].x1, (12 * 32 - 32) / 640.0, 1e-6);
  EXPECT_NEAR(faces[0].y2, (10 * 32 + 32) / 640.0, 1e-6);
  EXPECT_NEAR(faces[1].score, std::sqrt(200.0 / 255.0), 1e-6);
  EXPECT_NEAR(faces[1].x1, (160 - 32) / 640.0, 1e-6);
  EXPECT_NEAR(faces[1].y1, (160 - 40) / 640.0, 1e-6);
  EXPECT_NEAR(faces[1].landmarks[4].x, (kScriptedKps[8] + 5) * 32 / 640.0, 1e-6);
  // Below the threshold of 0.6 (blue 91 scores 0.597): nothing.
  EXPECT_TRUE(run(detector->detect(detectorPicture({{.row = 3, .column = 3, .blue = 91}}))).empty());

  runVoid(detector->dispose());
  runVoid(detector->dispose());
  EXPECT_EQ(counts.live(WorkerKind::FaceDetection), 0);
}

TEST_F(FaceDetectionServiceTest, RefusesUndecodableBytesAndGoesOnServing) {
  auto detector = spawnDetector();
  EXPECT_EQ(failureOf(detector->detect(QByteArray("not a picture"))),
            "FaceDetectionInferenceException: decodeImage returned null — unsupported format or corrupt bytes (13 bytes)");
  EXPECT_EQ(run(detector->detect(detectorPicture({{.row = 1, .column = 1}}))).size(), 1u);
  runVoid(detector->dispose());
}

TEST_F(FaceDetectionServiceTest, LoadFailuresLeaveTheLiveCountAlone) {
  struct Case {
    const char* model;
    const char* text;
  };
  for (const Case& c : {Case{"face_detector_9.onnx",
                             "FaceDetectionLoadException: Bad state: expected 12 yunet outputs; got 9 — model is not "
                             "yunet-compatible"},
                        Case{"missing.onnx", "FaceDetectionLoadException: "}}) {
    SCOPED_TRACE(c.model);
    const std::string error = failureOf(FaceDetectionService::spawn(*db, model(c.model), thumbnails, faceContext));
    EXPECT_THAT(error, ::testing::StartsWith(c.text));
    EXPECT_EQ(counts.live(WorkerKind::FaceDetection), 0);
  }
}

// Photos: what is searched, what is kept, and what is marked as done.
TEST_F(FaceDetectionServiceTest, PhotosAreSkippedFilteredClampedAndMarked) {
  auto detector = spawnDetector();
  const QByteArray oneFace = detectorPicture({{.row = 10, .column = 10, .width = 128, .height = 128}});

  // Too small to search: no run, nothing stored, marked.
  const qint64 narrow = addMedia(QStringLiteral("narrow"), oneFace, 63, 4000);
  EXPECT_TRUE(run(detector->detectSingle(narrow)).empty());
  EXPECT_TRUE(marked(narrow));
  EXPECT_EQ(faceCount(narrow), 0);

  // Missing thumbnail path, thumbnail file gone, undecodable thumbnail: marked without faces.
  const qint64 noThumbnail = addMedia(QStringLiteral("none"), std::nullopt, 1000, 1000);
  const qint64 gone = addMedia(QStringLiteral("gone"), oneFace, 1000, 1000);
  QFile::remove(dir.filePath(QStringLiteral("thumbs/gone.jpg")));
  const qint64 broken = addMedia(QStringLiteral("broken"), QByteArray("garbage"), 1000, 1000);
  for (qint64 id : {noThumbnail, gone, broken}) {
    EXPECT_TRUE(run(detector->detectSingle(id)).empty());
    EXPECT_TRUE(marked(id));
  }

  // A missing id writes nothing.
  EXPECT_TRUE(run(detector->detectSingle(9999)).empty());

  // Area: 40 x 50 canvas pixels is 0.0049 of the picture (dropped), 45 x 50 is 0.0055 (kept).
  // Size unknown: the 20-pixel rule does not apply. A box past the top-left edge is clamped.
  const qint64 unknownSize = addMedia(
      QStringLiteral("unknown"), detectorPicture({{.row = 5, .column = 5, .blue = 250, .width = 40, .height = 50},
                                                  {.row = 10, .column = 10, .blue = 240, .width = 45, .height = 50},
                                                  {.row = 0, .column = 0, .blue = 230, .width = 128, .height = 128}}));
  const std::vector<FaceRecord> stored = run(detector->detectSingle(unknownSize));
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_TRUE(marked(unknownSize));
  const FaceRecord& kept = stored[0];
  EXPECT_TRUE(kept.id.has_value());
  EXPECT_NEAR(kept.bboxX, (320 - 22.5) / 640.0, 1e-6);
  EXPECT_NEAR(kept.bboxW, 45 / 640.0, 1e-6);
  EXPECT_NEAR(kept.bboxH, 50 / 640.0, 1e-6);
  EXPECT_NEAR(kept.confidence, std::sqrt(240.0 / 255.0), 1e-6);
  EXPECT_EQ(kept.createdAt, 1'700'000'123);
  EXPECT_EQ(kept.timestampMs, 0);
  EXPECT_FALSE(kept.blurScore.has_value());
  EXPECT_FALSE(kept.embedding.has_value());
  ASSERT_EQ(kept.kps.size(), 10u);
  EXPECT_NEAR(kept.kps[0], (kScriptedKps[0] + 10) * 32 / 640.0, 1e-6);
  const FaceRecord& clamped = stored[1];
  EXPECT_EQ(clamped.bboxX, 0.0);
  EXPECT_EQ(clamped.bboxY, 0.0);
  EXPECT_NEAR(clamped.bboxW, 64 / 640.0, 1e-6);
  // Landmarks are stored as the detector gave them.
  EXPECT_NEAR(clamped.kps[1], kScriptedKps[1] * 32 / 640.0, 1e-6);
  EXPECT_EQ(faceCount(unknownSize), 2);

  // The 20-pixel rule: at 250 x 250 original pixels a 45-canvas-pixel box is 17.6 pixels wide.
  const QByteArray kept45 = detectorPicture({{.row = 10, .column = 10, .width = 45, .height = 64}});
  const qint64 small = addMedia(QStringLiteral("small"), kept45, 250, 250);
  EXPECT_TRUE(run(detector->detectSingle(small)).empty());
  EXPECT_TRUE(marked(small));
  const qint64 large = addMedia(QStringLiteral("large"), kept45, 300, 300);
  EXPECT_EQ(run(detector->detectSingle(large)).size(), 1u);

  runVoid(detector->dispose());
}

TEST_F(FaceDetectionServiceTest, VideosAreSearchedFrameByFrame) {
  auto detector = spawnDetector();
  const qint64 noFrames = addMedia(QStringLiteral("noframes"), std::nullopt, 1920, 1080, QStringLiteral("video"));
  EXPECT_TRUE(run(detector->detectSingle(noFrames)).empty());
  EXPECT_TRUE(marked(noFrames));

  const qint64 brokenFrames = addMedia(QStringLiteral("broken"), std::nullopt, {}, {}, QStringLiteral("video"));
  writeFrame(QStringLiteral("hash-broken"), 0, "garbage");
  writeFrame(QStringLiteral("hash-broken"), 500, "more garbage");
  EXPECT_TRUE(run(detector->detectSingle(brokenFrames)).empty());
  EXPECT_TRUE(marked(brokenFrames));

  const qint64 video = addMedia(QStringLiteral("clip"), std::nullopt, 1920, 1080, QStringLiteral("video"));
  writeFrame(QStringLiteral("hash-clip"), 0, "garbage");
  writeFrame(QStringLiteral("hash-clip"), 1000, detectorPicture({}));
  writeFrame(QStringLiteral("hash-clip"), 2000, detectorPicture({{.row = 4, .column = 4}}));
  writeFrame(QStringLiteral("hash-clip"), 3000, detectorPicture({{.row = 4, .column = 5}}, QColor(10, 10, 10)));
  clock.advanceMs(5'000);
  const std::vector<FaceRecord> stored = run(detector->detectSingle(video));
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].timestampMs, 2000);
  EXPECT_EQ(stored[1].timestampMs, 3000);
  EXPECT_EQ(stored[0].createdAt, 1'700'000'128);
  ASSERT_TRUE(stored[0].blurScore.has_value());
  // The lone bright pixel on black is the frame's whole texture.
  EXPECT_GT(*stored[0].blurScore, 0.0);
  EXPECT_TRUE(marked(video));
  runVoid(detector->dispose());
}

// A dead worker fails every request alike; that says nothing about the picture, so the item must
// stay unmarked and be offered again rather than be recorded as a photo without faces.
TEST_F(FaceDetectionServiceTest, AWorkerThatDiedLeavesTheItemUnmarked) {
  auto detector = spawnDetector();
  const qint64 photo = addMedia(QStringLiteral("photo"), detectorPicture({{.row = 4, .column = 4}}));
  detector->killWorkerForTest();
  EXPECT_THAT(failureOf(detector->detectSingle(photo)), HasSubstr("the worker ended before it answered"));
  EXPECT_FALSE(marked(photo));
  EXPECT_EQ(faceCount(photo), 0);
}

class FaceEmbeddingServiceTest : public FaceWorkerTest {
 protected:
  qint64 addFace(qint64 mediaId, std::vector<float> kps, double x = 0.25, double y = 0.25, double w = 0.5,
                 double h = 0.5) {
    FaceRecord face;
    face.mediaId = mediaId;
    face.bboxX = x;
    face.bboxY = y;
    face.bboxW = w;
    face.bboxH = h;
    face.kps = std::move(kps);
    face.confidence = 0.9;
    return db->insertFace(face);
  }
  static QByteArray solid(QColor colour, int width = 200, int height = 100) {
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
  }
};

std::vector<qint64> faceIdsOf(const std::vector<FaceNeedingEmbedding>& faces) {
  std::vector<qint64> ids;
  for (const FaceNeedingEmbedding& face : faces) ids.push_back(face.faceId);
  return ids;
}

// The tiny embedder answers the plane means (red, green, blue in -1..1) and 0.25, 0.25.
std::vector<float> expectedVector(double r, double g, double b) {
  const double n = std::sqrt(r * r + g * g + b * b + 0.125);
  std::vector<float> v(512, 0.0f);
  v[0] = static_cast<float>(r / n);
  v[1] = static_cast<float>(g / n);
  v[2] = static_cast<float>(b / n);
  v[3] = v[4] = static_cast<float>(0.25 / n);
  return v;
}

TEST_F(FaceEmbeddingServiceTest, EmbedsBoxCropsAndAlignedFacesAsUnitVectors) {
  auto embedder = spawnEmbedder();
  EXPECT_EQ(counts.live(WorkerKind::FaceEmbedding), 1);
  const QByteArray red = solid(QColor(255, 0, 0));
  // No landmarks, or a count other than 10: the box is cut out (a zero-width box still 1 pixel).
  for (const std::optional<std::vector<float>>& kps :
       {std::optional<std::vector<float>>{}, std::optional<std::vector<float>>{std::vector<float>(8, 0.5f)}}) {
    const std::vector<float> v = run(embedder->embed(FaceEmbedInput{red, 0.1, 0.1, 0.0, 0.5, kps}));
    EXPECT_THAT(v, ::testing::Pointwise(FloatNear(1e-5), expectedVector(1, -1, -1)));
  }
  // Landmarks of a face near the corner: the template reaches past the picture, which is black.
  std::vector<float> corner;
  for (int i = 0; i < 10; ++i) corner.push_back(kScriptedKps[i] * 0.1f);
  const std::vector<float> aligned = run(embedder->embed(FaceEmbedInput{red, 0, 0, 0.1, 0.1, corner}));
  ASSERT_EQ(aligned.size(), 512u);
  double norm = 0;
  for (float x : aligned) norm += double(x) * x;
  EXPECT_NEAR(norm, 1.0, 1e-5);
  // Some black came in: red's mean is below full.
  EXPECT_LT(aligned[0] / aligned[3], 1.0f / 0.25f - 0.1f);
  runVoid(embedder->dispose());
  EXPECT_EQ(counts.live(WorkerKind::FaceEmbedding), 0);
}

TEST_F(FaceEmbeddingServiceTest, EmbedSingleStoresTheVectorOnceAndAnswersFalseForWhatCannotBeHad) {
  auto embedder = spawnEmbedder();
  const qint64 photo = addMedia(QStringLiteral("photo"), solid(QColor(0, 255, 0)));
  const qint64 face = addFace(photo, {});
  EXPECT_TRUE(run(embedder->embedSingle(face)));
  const std::optional<std::vector<float>> stored = db->getFaceEmbedding(face);
  ASSERT_TRUE(stored.has_value());
  EXPECT_THAT(*stored, ::testing::Pointwise(FloatNear(1e-5), expectedVector(-1, 1, -1)));
  // Already embedded: not again.
  EXPECT_FALSE(run(embedder->embedSingle(face)));

  const qint64 noThumbnail = addFace(addMedia(QStringLiteral("none"), std::nullopt), {});
  const qint64 broken = addFace(addMedia(QStringLiteral("broken"), QByteArray("garbage")), {});
  const qint64 gone = addFace(addMedia(QStringLiteral("gone"), solid(Qt::white)), {});
  QFile::remove(dir.filePath(QStringLiteral("thumbs/gone.jpg")));
  for (qint64 id : {noThumbnail, broken, gone, qint64{4242}}) {
    EXPECT_FALSE(run(embedder->embedSingle(id)));
    EXPECT_FALSE(db->getFaceEmbedding(id).has_value());
  }
  // What failed is given up on rather than offered to every later pass.
  EXPECT_TRUE(db->getFacesNeedingEmbedding(10).empty());
  runVoid(embedder->dispose());
}

// A dead worker fails every face alike; that says nothing about the faces, which stay offered.
TEST_F(FaceEmbeddingServiceTest, AWorkerThatDiedGivesUpOnNoFace) {
  auto embedder = spawnEmbedder();
  const qint64 face = addFace(addMedia(QStringLiteral("photo"), solid(QColor(0, 255, 0))), {});
  embedder->killWorkerForTest();
  EXPECT_TRUE(embedder->hasEnded());
  EXPECT_FALSE(run(embedder->embedSingle(face)));
  EXPECT_EQ(faceIdsOf(db->getFacesNeedingEmbedding(10)), std::vector<qint64>{face});
}

TEST_F(FaceEmbeddingServiceTest, ModelsOfTheWrongShape) {
  // An all-zero answer is stored unchanged.
  {
    auto zero = spawnEmbedder("face_embedder_zero.onnx");
    const qint64 face = addFace(addMedia(QStringLiteral("z"), solid(Qt::white)), {});
    EXPECT_TRUE(run(zero->embedSingle(face)));
    EXPECT_EQ(*db->getFaceEmbedding(face), std::vector<float>(512, 0.0f));
    runVoid(zero->dispose());
  }
  // A vector of another length fails the request; the face keeps no vector.
  {
    auto wrong = spawnEmbedder("face_embedder_256.onnx");
    EXPECT_EQ(failureOf(wrong->embed(FaceEmbedInput{solid(Qt::white), 0, 0, 1, 1, {}})),
              "FaceEmbeddingInferenceException: ArcFace returned 256-dim output; expected 512");
    const qint64 face = addFace(addMedia(QStringLiteral("w"), solid(Qt::white)), {});
    EXPECT_FALSE(run(wrong->embedSingle(face)));
    EXPECT_FALSE(db->getFaceEmbedding(face).has_value());
    EXPECT_EQ(db->getFaceNeedingEmbedding(face), std::nullopt);
    runVoid(wrong->dispose());
  }
  EXPECT_EQ(failureOf(FaceEmbeddingService::spawn(*db, model("face_embedder_2.onnx"), thumbnails, faceContext)),
            "FaceEmbeddingLoadException: Bad state: expected 1 auraface output (512-dim embedding); got 2 — model is "
            "not glintr100 compatible");
  EXPECT_EQ(counts.live(WorkerKind::FaceEmbedding), 0);
}

}  // namespace
}  // namespace zentu
