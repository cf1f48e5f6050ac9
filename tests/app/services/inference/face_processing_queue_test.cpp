// SPDX-License-Identifier: GPL-3.0-or-later
// The face processing queue with real detector and embedder workers on the tiny models, a real
// library in a temporary folder and virtual time: the debounce and the batch size, pauses,
// photos that fail, a detector that does not start, disposal during a batch, and the backlog
// pass with its re-grouping watermark.

#include "app/services/inference/face_processing_queue.h"
#include "app/services/inference/face_clustering_service.h"
#include "app/services/library/sqlite_work_counter.h"
#include "face_worker_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

namespace zentu {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using zentu::testing::detectorPicture;
using zentu::testing::FaceWorkerTest;
using zentu::testing::pumpUntil;
using zentu::testing::SqliteStatementRecorder;

// Records what the queue asks of clustering.
class RecordingClusterer final : public FaceClusterer {
 public:
  QCoro::Task<std::optional<std::size_t>> placeStoredFaces(std::vector<qint64> faceIds) override {
    placements.push_back(faceIds);
    if (noPeople) co_return std::nullopt;
    co_return faceIds.size();
  }
  QCoro::Task<FaceClusteringSummary> runFullClustering() override {
    ++fullRuns;
    if (failFull) throw std::runtime_error("no room");
    co_return FaceClusteringSummary{.faceCount = 3, .clusterCount = 2, .assignedCount = 3, .noiseCount = 1};
  }
  std::vector<std::vector<qint64>> placements;  // the ids of each call
  bool noPeople = true;
  int fullRuns = 0;
  bool failFull = false;
};

class FaceProcessingQueueTest : public FaceWorkerTest {
 protected:
  void SetUp() override {
    queue = std::make_unique<FaceProcessingQueue>(
        clusterer, *db,
        [this]() -> QCoro::Task<std::unique_ptr<FaceDetectionService>> {
          ++detectorStarts;
          if (detectorFails) throw FaceDetectionLoadException("model missing");
          auto d = co_await FaceDetectionService::spawn(*db, detectorModel, thumbnails, faceContext);
          co_return d;
        },
        [this]() -> QCoro::Task<std::unique_ptr<FaceEmbeddingService>> {
          ++embedderStarts;
          auto e = co_await FaceEmbeddingService::spawn(*db, embedderModel, thumbnails, faceContext);
          co_return e;
        },
        timers, FaceProcessingQueue::Logs{[this](const std::string& l) { info.push_back(l); },
                                          [this](const std::string& l) { errors.push_back(l); }});
    QObject::connect(queue.get(), &FaceProcessingQueue::faceBatchCompleted, [this] { ++batchEvents; });
  }
  // The batch rests between runs of detection: its virtual timer is set.
  bool resting() { return pumpUntil([&] { return timers.pendingCount() > 0; }); }
  bool batchDone(int n) { return pumpUntil([&] { return batchEvents >= n && !queue->isBusy(); }, 30'000); }
  qint64 embeddedFaces() { return db->countEmbeddedFaces(); }

  // A file of bytes that are not a model, which the runtime refuses to load.
  std::string notAModel() {
    QFile file(dir.filePath(QStringLiteral("not_a_model.onnx")));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a model");
    return file.fileName().toStdString();
  }

  RecordingClusterer clusterer;
  std::string detectorModel = model("face_detector.onnx");
  std::string embedderModel = model("face_embedder.onnx");
  std::unique_ptr<FaceProcessingQueue> queue;
  int detectorStarts = 0;
  int embedderStarts = 0;
  bool detectorFails = false;
  int batchEvents = 0;
  std::vector<std::string> info;
  std::vector<std::string> errors;
};

TEST_F(FaceProcessingQueueTest, ABatchStoresFacesWithVectorsAndSeedsClusteringWhenThereIsNone) {
  const qint64 a = addMedia(QStringLiteral("a"), detectorPicture({{.row = 4, .column = 4}, {.row = 12, .column = 12}}));
  const qint64 broken = addMedia(QStringLiteral("broken"), QByteArray("garbage"));
  const qint64 b = addMedia(QStringLiteral("b"), detectorPicture({{.row = 8, .column = 8}}));
  for (qint64 id : {a, broken, b}) queue->enqueue(id);
  queue->enqueue(a);  // already waiting: taken once
  EXPECT_EQ(queue->pendingCount(), 3u);

  timers.advanceMs(29'999);
  QCoreApplication::processEvents();
  EXPECT_FALSE(queue->isBusy());
  timers.advanceMs(1);
  ASSERT_TRUE(batchDone(1));

  EXPECT_EQ(faceCount(a), 2);
  EXPECT_EQ(faceCount(b), 1);
  EXPECT_TRUE(marked(broken));
  EXPECT_EQ(embeddedFaces(), 3);
  EXPECT_EQ(clusterer.fullRuns, 1);
  ASSERT_EQ(clusterer.placements.size(), 1u);  // answered that there are no people yet
  EXPECT_EQ(clusterer.placements[0].size(), 3u);
  EXPECT_THAT(info, Contains("[face queue] batch starting: 3 photos"));
  EXPECT_THAT(info, Contains("[face queue] seeded 2 clusters (3 faces assigned, 1 noise)"));
  EXPECT_THAT(info, Contains("[face queue] batch done; remaining=0"));
  EXPECT_EQ(counts.live(WorkerKind::FaceDetection), 0);
  EXPECT_EQ(counts.live(WorkerKind::FaceEmbedding), 0);

  // Once there are people, new faces are placed, their vectors stored by then.
  clusterer.noPeople = false;
  const qint64 c = addMedia(QStringLiteral("c"), detectorPicture({{.row = 6, .column = 6}}));
  queue->enqueue(c);
  timers.advanceMs(30'000);
  ASSERT_TRUE(batchDone(2));
  ASSERT_EQ(clusterer.placements.size(), 2u);
  ASSERT_EQ(clusterer.placements[1].size(), 1u);
  const qint64 placed = clusterer.placements[1][0];
  EXPECT_EQ(db->rawSelect(QStringLiteral("SELECT media_id FROM faces WHERE id = ?"), {placed}).front().integer(QStringLiteral("media_id")), c);
  ASSERT_TRUE(db->getFaceEmbedding(placed).has_value());
  EXPECT_EQ(db->getFaceEmbedding(placed)->size(), 512u);
  EXPECT_EQ(clusterer.fullRuns, 1);
  runVoid(queue->dispose());
}

TEST_F(FaceProcessingQueueTest, AModelThatDoesNotLoadIsHeldUntilALaterLoadOfItSucceeds) {
  int changes = 0;
  QObject::connect(&queue->modelLoad(), &ModelLoadState::changed, [&] { ++changes; });
  int batches = 0;
  // Each batch with one face, so that both models are started.
  auto runBatch = [&] {
    queue->enqueue(addMedia(QStringLiteral("m%1").arg(batches), detectorPicture({{.row = 4, .column = 4}})));
    timers.advanceMs(FaceProcessingQueue::kDebounceMs);
    return batchDone(++batches);
  };
  for (std::string* broken : {&detectorModel, &embedderModel}) {
    const std::string good = *broken;
    *broken = notAModel();
    ASSERT_TRUE(runBatch());
    EXPECT_TRUE(queue->modelLoad().hasFailed()) << good;
    *broken = good;
    ASSERT_TRUE(runBatch());
    EXPECT_FALSE(queue->modelLoad().hasFailed()) << good;
  }
  EXPECT_EQ(changes, 4);
  runVoid(queue->dispose());
}

TEST_F(FaceProcessingQueueTest, TheFiftiethIdStartsTheBatchAtOnceAndDetectionRestsAfterEveryFifty) {
  std::vector<qint64> ids;
  // No thumbnails: each item is marked without a run, so only the queue's pacing is seen.
  for (int i = 0; i < 100; ++i) ids.push_back(addMedia(QStringLiteral("m%1").arg(i), std::nullopt));
  for (int i = 0; i < 49; ++i) queue->enqueue(ids[i]);
  QCoreApplication::processEvents();
  EXPECT_FALSE(queue->isBusy());
  for (int i = 49; i < 100; ++i) queue->enqueue(ids[i]);
  ASSERT_TRUE(pumpUntil([&] { return marked(ids[49]); }));
  ASSERT_TRUE(resting());
  EXPECT_FALSE(marked(ids[50]));  // resting 1 s after the 50th
  timers.advanceMs(1'000);
  ASSERT_TRUE(pumpUntil([&] { return marked(ids[99]); }));
  ASSERT_TRUE(resting());
  EXPECT_TRUE(queue->isBusy());  // and after the 100th, the last
  timers.advanceMs(1'000);
  ASSERT_TRUE(batchDone(1));
  EXPECT_EQ(detectorStarts, 1);
  EXPECT_EQ(embedderStarts, 0);  // no faces found
  runVoid(queue->dispose());
}

TEST_F(FaceProcessingQueueTest, PauseHoldsBatchesAndResumeSchedulesThem) {
  const qint64 a = addMedia(QStringLiteral("a"), std::nullopt);
  queue->setClusteringActive(true);
  queue->enqueue(a);
  timers.advanceMs(60'000);
  QCoreApplication::processEvents();
  EXPECT_EQ(detectorStarts, 0);
  queue->setClusteringActive(false);
  timers.advanceMs(30'000);
  ASSERT_TRUE(batchDone(1));
  EXPECT_TRUE(marked(a));
  // Resuming an unpaused queue schedules nothing.
  queue->setClusteringActive(false);
  EXPECT_EQ(timers.pendingCount(), 0u);
  runVoid(queue->dispose());
}

TEST_F(FaceProcessingQueueTest, ADetectorThatDoesNotStartEndsTheBatchAndItsIdsStayUnmarked) {
  detectorFails = true;
  const qint64 a = addMedia(QStringLiteral("a"), std::nullopt);
  queue->enqueue(a);
  timers.advanceMs(30'000);
  ASSERT_TRUE(batchDone(1));
  EXPECT_FALSE(marked(a));
  EXPECT_EQ(queue->pendingCount(), 0u);
  EXPECT_THAT(errors, Contains(HasSubstr("model missing")));
  // The next id is batched as usual.
  detectorFails = false;
  queue->enqueue(a);
  timers.advanceMs(30'000);
  ASSERT_TRUE(batchDone(2));
  EXPECT_TRUE(marked(a));
  runVoid(queue->dispose());
}

TEST_F(FaceProcessingQueueTest, DisposeDuringABatchWaitsForItAndClosesTheEvents) {
  std::vector<qint64> ids;
  for (int i = 0; i < 60; ++i) ids.push_back(addMedia(QStringLiteral("m%1").arg(i), std::nullopt));
  for (qint64 id : ids) queue->enqueue(id);
  ASSERT_TRUE(pumpUntil([&] { return marked(ids[49]); }));
  ASSERT_TRUE(resting());  // after the 50th
  bool disposed = false;
  // Named: the coroutine reads its captures from the closure, which must outlive it.
  auto disposeQueue = [&]() -> QCoro::Task<void> {
    co_await queue->dispose();
    disposed = true;
  };
  auto disposing = disposeQueue();
  QCoreApplication::processEvents();
  EXPECT_FALSE(disposed);
  timers.advanceMs(1'000);
  ASSERT_TRUE(pumpUntil([&] { return disposed; }));
  EXPECT_FALSE(marked(ids[50]));
  EXPECT_FALSE(queue->isBusy());
  ASSERT_TRUE(pumpUntil([&] { return batchEvents == 1; }));
  queue->enqueue(ids[50]);
  timers.advanceMs(60'000);
  QCoreApplication::processEvents();
  EXPECT_EQ(batchEvents, 1);
  EXPECT_EQ(detectorStarts, 1);
  EXPECT_EQ(counts.live(WorkerKind::FaceDetection), 0);
}

// The queue's clustering through the service itself, as the composition root gives it.
class ServiceClusterer final : public FaceClusterer {
 public:
  explicit ServiceClusterer(FaceClusteringService& service) : _service(service) {}
  QCoro::Task<std::optional<std::size_t>> placeStoredFaces(std::vector<qint64> faceIds) override {
    return _service.placeStoredFaces(std::move(faceIds));
  }
  QCoro::Task<FaceClusteringSummary> runFullClustering() override { return _service.runFullClustering(); }

 private:
  FaceClusteringService& _service;
};

// The transactions the statements matching `text` ran in, as (thread, number of the BEGIN on
// that thread); a statement outside any transaction counts as one of its own.
std::set<std::pair<std::thread::id, int>> transactionsOf(const std::vector<SqliteStatementRecorder::Statement>& all,
                                                         const std::string& text) {
  std::map<std::thread::id, int> begun;
  std::map<std::thread::id, bool> open;
  std::set<std::pair<std::thread::id, int>> found;
  int alone = 0;
  for (const SqliteStatementRecorder::Statement& statement : all) {
    if (statement.sql.starts_with("BEGIN")) {
      ++begun[statement.thread];
      open[statement.thread] = true;
    } else if (statement.sql == "COMMIT" || statement.sql == "ROLLBACK") {
      open[statement.thread] = false;
    } else if (statement.sql.find(text) != std::string::npos) {
      found.emplace(statement.thread, open[statement.thread] ? begun[statement.thread] : --alone);
    }
  }
  return found;
}

// With people already there, a batch's items and new faces are read in one statement each time
// (the media rows for the detector, the faces' rows for the embedder, their vectors for the
// placing), and the faces, their vectors and their places written in one transaction each, on a
// worker's connection: the UI thread's connection reads and writes none of it.
TEST_F(FaceProcessingQueueTest, ABatchReadsAndWritesItsFacesInOneStatementOrTransactionEachOffTheUiThread) {
  const qint64 known = addMedia(QStringLiteral("known"), std::nullopt);
  db->markMediaFaceDetected(known);
  FaceRecord face;
  face.mediaId = known;
  face.bboxW = face.bboxH = 0.3;
  face.embedding = std::vector<float>(512, 1.0f / std::sqrt(512.0f));
  FaceCluster person;
  person.representativeFaceId = db->insertFace(face);
  db->assignFaceToCluster(*person.representativeFaceId, db->insertFaceCluster(person));
  std::vector<qint64> photos;
  for (int row : {3, 7, 11}) {
    photos.push_back(addMedia(QStringLiteral("p%1").arg(row),
                              detectorPicture({{.row = row, .column = 4}, {.row = row, .column = 14}})));
  }

  const SqliteStatementRecorder recorder;
  // The UI thread's connection, opened while the recorder listens (workers open their own).
  const std::unique_ptr<DatabaseService> ui = DatabaseService::_openAtSync(db->path(), clock);
  const std::size_t opening = recorder.all().size();
  FaceClusteringService clustering(*ui, clock);
  ServiceClusterer clusterer(clustering);
  int batches = 0;
  FaceProcessingQueue queue(
      clusterer, *ui,
      [&]() { return FaceDetectionService::spawn(*ui, detectorModel, thumbnails, faceContext); },
      [&]() { return FaceEmbeddingService::spawn(*ui, embedderModel, thumbnails, faceContext); }, timers,
      FaceProcessingQueue::Logs{[](const std::string&) {}, [this](const std::string& l) { errors.push_back(l); }});
  QObject::connect(&queue, &FaceProcessingQueue::faceBatchCompleted, [&] { ++batches; });
  for (const qint64 photo : photos) queue.enqueue(photo);
  timers.advanceMs(FaceProcessingQueue::kDebounceMs);
  ASSERT_TRUE(pumpUntil([&] { return batches == 1 && !queue.isBusy(); }, kWatchdogMs));
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(db->rawSelect(QStringLiteral("SELECT COUNT(*) AS n FROM faces WHERE cluster_id IS NOT NULL"))
                .front()
                .integer(QStringLiteral("n")),
            7);

  const std::vector<SqliteStatementRecorder::Statement> all = recorder.all();
  const std::thread::id uiThread = std::this_thread::get_id();
  const auto onTheUiThread = [&](const std::set<std::pair<std::thread::id, int>>& transactions) {
    return std::ranges::count_if(transactions, [&](const auto& t) { return t.first == uiThread; });
  };
  struct Case {
    const char* text;
    std::size_t transactions;
  };
  for (const Case& c : {Case{"json_each", 3}, Case{"INSERT INTO faces", 1}, Case{"SET face_detected", 1},
                        Case{"UPDATE faces SET face_embedding", 1}, Case{"UPDATE faces SET cluster_id", 1}}) {
    SCOPED_TRACE(c.text);
    const auto transactions = transactionsOf(all, c.text);
    EXPECT_EQ(transactions.size(), c.transactions);
    EXPECT_EQ(onTheUiThread(transactions), 0);
  }
  // The UI thread touched no face row and no media row.
  for (std::size_t i = opening; i < all.size(); ++i) {
    if (all[i].thread != uiThread) continue;
    EXPECT_EQ(all[i].sql.find("faces"), std::string::npos) << all[i].sql;
    EXPECT_EQ(all[i].sql.find("media"), std::string::npos) << all[i].sql;
  }
  // Each read by ids is one statement.
  EXPECT_EQ(std::ranges::count_if(all, [](const auto& s) { return s.sql.find("json_each") != std::string::npos; }), 3);
  runVoid(queue.dispose());
}

class FaceBacklogTest : public FaceProcessingQueueTest {
 protected:
  void addEmbeddedFaces(qint64 mediaId, int n) {
    FaceRecord face;
    face.mediaId = mediaId;
    face.bboxW = face.bboxH = 0.2;
    face.embedding = std::vector<float>(512, 0.01f);
    db->runInTransaction([&] {
      for (int i = 0; i < n; ++i) db->insertFace(face);
    });
  }
};

TEST_F(FaceBacklogTest, ReclustersAfterFiveHundredNewFacesAndMovesTheWatermark) {
  const qint64 media = addMedia(QStringLiteral("a"), std::nullopt);
  addEmbeddedFaces(media, 600);
  struct Case {
    qint64 watermark;
    int runs;
    qint64 after;
  };
  for (const Case& c : {Case{101, 0, 101}, Case{100, 1, 600}}) {
    SCOPED_TRACE(c.watermark);
    clusterer.fullRuns = 0;
    db->setFacesAtLastFullCluster(c.watermark);
    runVoid(queue->drainEmbeddingBacklogAndMaybeRecluster());
    EXPECT_EQ(clusterer.fullRuns, c.runs);
    EXPECT_EQ(db->getFacesAtLastFullCluster(), c.after);
  }
  EXPECT_EQ(embedderStarts, 0);  // nothing needed a vector
  // A failed regrouping leaves the watermark.
  addEmbeddedFaces(media, 500);
  clusterer.failFull = true;
  runVoid(queue->drainEmbeddingBacklogAndMaybeRecluster());
  EXPECT_EQ(db->getFacesAtLastFullCluster(), 600);
  EXPECT_THAT(errors, Contains("[face queue] auto re-cluster failed: no room"));
  EXPECT_FALSE(queue->isBusy());
  runVoid(queue->dispose());
}

TEST_F(FaceBacklogTest, EmbedsTheBacklogAndMovesPastFacesThatFail) {
  const qint64 good = addMedia(QStringLiteral("good"), detectorPicture({}, Qt::gray));
  FaceRecord face;
  face.mediaId = good;
  face.bboxW = face.bboxH = 0.5;
  const qint64 first = db->insertFace(face);
  const qint64 second = db->insertFace(face);
  runVoid(queue->drainEmbeddingBacklogAndMaybeRecluster());
  EXPECT_TRUE(db->getFaceEmbedding(first).has_value());
  EXPECT_TRUE(db->getFaceEmbedding(second).has_value());
  EXPECT_EQ(counts.live(WorkerKind::FaceEmbedding), 0);

  // 200 faces whose picture is gone, a whole page, then one that can be embedded: the pass goes
  // on past the failures, and gives them up, so that the next pass starts no worker for them.
  const qint64 gone = addMedia(QStringLiteral("gone"), detectorPicture({}));
  QFile::remove(dir.filePath(QStringLiteral("thumbs/gone.jpg")));
  face.mediaId = gone;
  db->runInTransaction([&] {
    for (int i = 0; i < 200; ++i) db->insertFace(face);
  });
  face.mediaId = good;
  const qint64 behind = db->insertFace(face);
  runVoid(queue->drainEmbeddingBacklogAndMaybeRecluster(), 2 * kWatchdogMs);
  EXPECT_TRUE(db->getFaceEmbedding(behind).has_value());
  EXPECT_TRUE(db->getFacesNeedingEmbedding(1).empty());
  const int starts = embedderStarts;
  runVoid(queue->drainEmbeddingBacklogAndMaybeRecluster());
  EXPECT_EQ(embedderStarts, starts);
  runVoid(queue->dispose());
}

// At start-up the backlog of photos is enqueued and the backlog pass starts at once, as the
// composition root does; a face left without a vector by an earlier session makes the pass start
// a worker, and the batch that came due meanwhile must still run.
TEST_F(FaceBacklogTest, PhotosEnqueuedWhileThePassRunsAreBatchedWhenItEnds) {
  const qint64 gone = addMedia(QStringLiteral("gone"), detectorPicture({}));
  QFile::remove(dir.filePath(QStringLiteral("thumbs/gone.jpg")));
  db->markMediaFaceDetected(gone);
  FaceRecord face;
  face.mediaId = gone;
  face.bboxW = face.bboxH = 0.5;
  db->insertFace(face);
  std::vector<qint64> ids;
  // No thumbnails: detection marks each photo without a model run.
  for (int i = 0; i < 60; ++i) ids.push_back(addMedia(QStringLiteral("m%1").arg(i), std::nullopt));

  for (const qint64 id : ids) queue->enqueue(id);
  runVoid(queue->drainEmbeddingBacklogAndMaybeRecluster());
  EXPECT_EQ(embedderStarts, 1);
  ASSERT_TRUE(pumpUntil([&] { return marked(ids[49]); }, 5'000));
  ASSERT_TRUE(resting());
  timers.advanceMs(1'000);  // the rest after every 50 photos
  ASSERT_TRUE(batchDone(1));
  for (const qint64 id : ids) EXPECT_TRUE(marked(id)) << id;

  // The next start-up's pass has nothing to do for the face that never got a vector.
  for (const qint64 id : ids) queue->enqueue(id);
  runVoid(queue->drainEmbeddingBacklogAndMaybeRecluster());
  EXPECT_EQ(embedderStarts, 1);
  runVoid(queue->dispose());
}

}  // namespace
}  // namespace zentu
