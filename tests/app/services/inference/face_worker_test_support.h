// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A library in a temporary folder with its thumbnail cache, the tiny face models that
// tests/fixtures/make_onnx_models.py makes, and pictures for the tiny detector: a 640 x 640 PNG
// in which each face is one pixel at (32 c, 32 r) of the stride-32 grid, blue giving the score
// (sqrt(blue / 255)), green the box width and red its height in canvas pixels.

#include "app/services/inference/face_detection_service.h"
#include "app/services/inference/face_embedding_service.h"
#include "app/services/inference/worker_test_support.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "support/sanitizer_allowance.h"
#include "support/tiny_model_folder.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zentu::testing {

// One face of the tiny detector's picture.
struct ScriptedFace {
  int row = 0;
  int column = 0;
  int blue = 255;   // score sqrt(blue / 255)
  int width = 64;   // canvas pixels
  int height = 64;  // canvas pixels
};

inline QByteArray detectorPicture(const std::vector<ScriptedFace>& faces, QColor fill = Qt::black) {
  QImage image(640, 640, QImage::Format_RGB888);
  image.fill(fill);
  for (const ScriptedFace& face : faces) image.setPixel(32 * face.column, 32 * face.row, qRgb(face.height, face.width, face.blue));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

// The fixed landmark offsets of the tiny detector, per anchor.
inline constexpr float kScriptedKps[10] = {0.2f, 0.3f, 0.8f, 0.3f, 0.5f, 0.5f, 0.3f, 0.8f, 0.7f, 0.8f};

class FaceWorkerTest : public WorkerEnvironmentTest {
 protected:
  static void SetUpTestSuite() { models.make(); }
  static void TearDownTestSuite() { models.remove(); }
  static std::string model(const char* name) { return models.model(name); }

  FaceWorkerContext context() {
    FaceWorkerContext c;
    c.environment = environment();
    c.clock = &clock;
    return c;
  }

  // The watchdog only ends a test that went wrong. The real models' work is slower in the
  // sanitizer build, and a probe of a few photos there took over 30 s on two loaded cores.
  static constexpr int kWatchdogMs = 30'000 * kSanitizerAllowance;

  // The task's result; a task the watchdog cut short has none, so that ends the test.
  template <typename T>
  T run(QCoro::Task<T> task, int watchdogMs = kWatchdogMs) {
    auto watched = watch(std::move(task));
    if (!pumpUntil([&] { return watched->done; }, watchdogMs)) {
      throw std::runtime_error("still running after " + std::to_string(watchdogMs) + " ms");
    }
    if (!watched->error.empty()) throw std::runtime_error(watched->error);
    return std::move(*watched->value);
  }
  void runVoid(QCoro::Task<void> task, int watchdogMs = kWatchdogMs) {
    bool done = false;
    auto wrapper = [&](QCoro::Task<void> inner) -> QCoro::Task<void> {
      co_await std::move(inner);
      done = true;
    };
    auto running = wrapper(std::move(task));
    ASSERT_TRUE(pumpUntil([&] { return done; }, watchdogMs));
  }
  // The failure text of a task expected to fail.
  template <typename T>
  std::string failureOf(QCoro::Task<T> task) {
    auto watched = watch(std::move(task));
    EXPECT_TRUE(pumpUntil([&] { return watched->done; }, kWatchdogMs));
    return watched->error;
  }

  std::unique_ptr<FaceDetectionService> spawnDetector(const char* name = "face_detector.onnx") {
    return run(FaceDetectionService::spawn(*db, model(name), thumbnails, faceContext));
  }
  std::unique_ptr<FaceEmbeddingService> spawnEmbedder(const char* name = "face_embedder.onnx") {
    return run(FaceEmbeddingService::spawn(*db, model(name), thumbnails, faceContext));
  }

  // A media row whose display thumbnail holds `bytes` (none: no thumbnail path).
  qint64 addMedia(const QString& name, std::optional<QByteArray> bytes, std::optional<qint64> width = std::nullopt,
                  std::optional<qint64> height = std::nullopt, const QString& type = QStringLiteral("image")) {
    MediaItem item;
    item.filePath = dir.filePath(name);
    item.fileHash = QStringLiteral("hash-") + name;
    item.mediaType = type;
    item.indexedAt = 1'700'000'000;
    item.metadata.originalWidth = width;
    item.metadata.originalHeight = height;
    if (bytes) {
      const QString path = dir.filePath(QStringLiteral("thumbs/") + name + QStringLiteral(".jpg"));
      QDir().mkpath(QFileInfo(path).path());
      QFile file(path);
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(*bytes);
      item.thumbnailPath = path;
    }
    return db->insertMedia(item);
  }

  void writeFrame(const QString& hash, qint64 positionMs, const QByteArray& bytes) {
    const QString folder = thumbnails._framesDirectory(hash);
    QDir().mkpath(folder);
    QFile file(folder + '/' + QString::number(positionMs) + QStringLiteral(".jpg"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  bool marked(qint64 mediaId) {
    const std::vector<qint64> missing = db->getMediaMissingFaceDetection(1'000'000);
    return std::find(missing.begin(), missing.end(), mediaId) == missing.end();
  }
  qint64 faceCount(std::optional<qint64> mediaId = std::nullopt) {
    const auto rows = mediaId ? db->rawSelect(QStringLiteral("SELECT COUNT(*) AS n FROM faces WHERE media_id = ?"), {*mediaId})
                              : db->rawSelect(QStringLiteral("SELECT COUNT(*) AS n FROM faces"));
    return rows.front().integer(QStringLiteral("n")).value_or(-1);
  }

  static inline TinyModelFolder models;
  QTemporaryDir dir;
  ManualClock clock{1'700'000'123'456};
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("zentu.db")), clock);
  ThumbnailService thumbnails{dir.filePath(QStringLiteral("cache")), nullptr, clock};
  FaceWorkerContext faceContext = context();
};

}  // namespace zentu::testing
