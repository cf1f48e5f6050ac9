// SPDX-License-Identifier: GPL-3.0-or-later
// The captioning job against the cloud stand-in with faults armed per request: a real library
// file and real thumbnails in a temporary folder, the retry waits on virtual time.

#include "app/utils/api_exception.h"
#include "app/services/cloud/api_service.h"
#include "app/services/inference/caption_controller.h"
#include "app/services/inference/caption_service.h"
#include "app/services/ingest/heic_decoder.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "app/utils/worker_pool.h"
#include "support/await_task.h"
#include "support/cloud_standin_process.h"
#include "support/collect_stream.h"
#include "support/manual_timer_source.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>
#include <tuple>

namespace zentu::testing {
namespace {

QString hashOf(int n) { return QStringLiteral("%1").arg(n, 64, 16, QLatin1Char('0')); }

// The colour follows n so that items get differing pictures, and the modulo keeps each channel
// within 0 to 255: n = 7 gives 259 % 256 = 3, 637 % 256 = 125 and 91.
QByteArray realJpeg(int n) {
  QImage image(24, 24, QImage::Format_RGB32);
  image.fill(QColor((n * 37) % 256, (n * 91) % 256, (n * 13) % 256));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 90);
  return bytes;
}

// Members are built in declaration order and destroyed in reverse, and several depend on that: the
// database and thumbnails live inside dir, and api takes the address of standin and a pointer to
// apiTimers.
class CaptionJobTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  ManualClock clock;
  // Held by pointer so that a test can hand the library to another owner. After such a move,
  // addItem, service and captioned must not be used, since they all dereference it.
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("zentu.db")), clock);
  ThumbnailService thumbnails{dir.filePath(QStringLiteral("thumbnails")), defaultHeicDecoder(), clock};
  CloudStandinProcess standin{CloudStandinProcess::Options{.testControls = true}};
  // Its delays list records what each wait asked for, while its manual source decides when the
  // wait ends. Tests can therefore check the exact back-off and still skip it.
  RecordingTimerSource waits;
  ManualTimerSource apiTimers;  // request time limits; never advanced
  QString token;
  // The provider reads token when it is called, so it returns the value that SetUp assigns after
  // this client has been built.
  ApiService api{standin.baseUrl(),
                 [this]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(token); },
                 &apiTimers};

  void SetUp() override {
    token = awaitTask(api.registerAccount(QStringLiteral("ana@example.org"), QStringLiteral("Ana"),
                                          QStringLiteral("Berg"), true, QStringLiteral("long enough 1")))
                .token;
  }

  // An item with an image embedding and a display thumbnail; a higher priority is captioned first.
  qint64 addItem(int n, qint64 priority, const QString& type = QStringLiteral("image"), bool withThumbnail = true) {
    MediaItem item;
    // No file is written at this path. Only the thumbnail exists on disk, so captioning has to
    // work from thumbnailPath.
    item.filePath = dir.filePath(QStringLiteral("photos/%1.jpg").arg(n));
    item.fileHash = hashOf(n);
    item.mediaType = type;
    item.indexedAt = 1'700'000'000;
    if (withThumbnail) {
      const QString path = dir.filePath(QStringLiteral("display_%1.jpg").arg(n));
      QFile file(path);
      // EXPECT rather than ASSERT, because the fatal form returns void and cannot be used in a
      // function that returns an id.
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(realJpeg(n));
      item.thumbnailPath = path;
    }
    const qint64 id = db->insertMedia(item);
    // The score is set in SQL because the MediaItem filled above carries none.
    db->rawSelect(QStringLiteral("UPDATE media SET caption_priority_score = ? WHERE id = ?"), {priority, id});
    // This row is what makes the item a candidate: an item inserted without one yields a run with
    // nothing to do, as the first test shows.
    db->rawSelect(QStringLiteral("INSERT INTO embeddings (media_id, model_id, embedding, created_at) VALUES (?, 'm', x'', 1)"),
                  {id});
    return id;
  }

  // The items of addItem lie under no scan folder: the public part holds them all.
  std::unique_ptr<CaptionService> service(CaptionScope scope = CaptionScope::publicPart) {
    // Each call builds a new service on the same database and timer source, so a later run sees
    // the captions of an earlier one and adds to the same list of delays.
    return std::make_unique<CaptionService>(api, *db, thumbnails, waits, scope);
  }

  // Runs to the end, moving virtual time on whenever the run waits.
  std::vector<CaptionEvent> runToEnd(CaptionService& captions, std::exception_ptr* failure = nullptr) {
    StreamInBackground<CaptionEvent> run(captions.run());
    pumpUntil([&] {
      // A jump of 24 hours outlasts any wait asked for here, the longest Retry-After being 10800
      // seconds, or 3 hours. The recorded delays keep the requested values, not the jump.
      if (waits.manual.pendingCount() > 0) waits.manual.advanceMs(24 * 3600 * 1000);
      return run.done;
    }, 60'000);
    EXPECT_TRUE(run.done);
    // A caller that passes failure receives the exception that ended the stream, or null after a
    // normal end. Without it, such an exception fails the test.
    if (failure) *failure = run.failure;
    else if (run.failure) ADD_FAILURE() << "the run failed";
    return run.seen;
  }

  template <typename Kind>
  static std::vector<Kind> all(const std::vector<CaptionEvent>& events) {
    std::vector<Kind> found;
    for (const CaptionEvent& event : events) {
      if (const auto* e = std::get_if<Kind>(&event)) found.push_back(*e);
    }
    return found;
  }
  // Ids keep the order of the events, so comparing the result with a vector checks order and
  // duplicates as well as membership.
  static std::vector<qint64> succeeded(const std::vector<CaptionEvent>& events) {
    std::vector<qint64> ids;
    for (const auto& e : all<CaptionFileSucceeded>(events)) ids.push_back(e.mediaId);
    return ids;
  }
  // Counts what was stored rather than what was reported, which lets a test check the database
  // independently of the events.
  qint64 captioned() { return db->countCaptionedMedia(); }
};

TEST_F(CaptionJobTest, ALibraryWithoutEmbeddingsHasNothingToCaption) {
  MediaItem item;
  item.filePath = QStringLiteral("/p/a.jpg");
  item.fileHash = hashOf(1);
  item.mediaType = QStringLiteral("image");
  db->insertMedia(item);
  auto captions = service();
  const std::vector<CaptionEvent> events = runToEnd(*captions);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(std::get<CaptionCompleted>(events[0]).error);
  EXPECT_FALSE(std::get<CaptionCompleted>(events[0]).cancelled);
}

TEST_F(CaptionJobTest, CaptionsTheMostValuableFirstInBatchesOfSixteen) {
  std::vector<qint64> byPriority;
  // Priorities fall from 1000 to 981 and the video follows with 1, so insertion order is also the
  // expected order of success.
  for (int n = 0; n < 20; ++n) byPriority.push_back(addItem(n, 1000 - n));
  const qint64 video = addItem(100, 1, QStringLiteral("video"));
  byPriority.push_back(video);
  // With priority 5000 this item comes before all others, so the run has to skip it and still
  // caption the rest.
  const qint64 noThumbnail = addItem(101, 5000, QStringLiteral("image"), false);
  // Captions are registered by file hash, the same hashOf(n) that addItem stores. The quoted word
  // in the first one is what the caption_has_text check further down relies on.
  standin.registerCaptions({{hashOf(0), QStringLiteral("A dog holding a \"STOP\" sign")},
                            {hashOf(100), QStringLiteral("Waves on a beach")}});
  auto captions = service();
  const std::vector<CaptionEvent> events = runToEnd(*captions);
  EXPECT_EQ(succeeded(events), byPriority);
  ASSERT_EQ(all<CaptionFileSkipped>(events).size(), 1u);
  EXPECT_EQ(all<CaptionFileSkipped>(events)[0].mediaId, noThumbnail);
  EXPECT_EQ(db->getCaption(byPriority[0]), QStringLiteral("A dog holding a \"STOP\" sign"));
  // The stored caption of a video has a time mark in front of the registered text.
  EXPECT_EQ(db->getCaption(video), QStringLiteral("[0:00] Waves on a beach"));
  const auto hasText = db->rawSelect(QStringLiteral("SELECT caption_has_text AS t FROM media WHERE id = ?"), {byPriority[0]});
  EXPECT_EQ(hasText.at(0).integer(QStringLiteral("t")), 1);
  EXPECT_FALSE(std::get<CaptionCompleted>(events.back()).error);
  EXPECT_EQ(db->getCaption(noThumbnail), std::nullopt);  // left for a later run
}

// Every item captioned is one whose picture the cloud received; the private part never goes, and
// an unshared folder only with the assistant integration on.
TEST_F(CaptionJobTest, SendsOnlyThePicturesOfItsScope) {
  std::map<QString, qint64> byFolder;
  int n = 0;
  for (const auto& [name, isPrivate, included] : {std::tuple{"shared", false, true}, std::tuple{"unshared", false, false},
                                                  std::tuple{"secret", true, false}}) {
    const QString folder = dir.filePath(QString::fromLatin1(name));
    db->insertScanFolder(ScanFolder{.path = folder, .addedAt = 1, .isPrivate = isPrivate, .cloudIncluded = included});
    ++n;
    const qint64 id = addItem(n, 10 - n);
    // addItem puts files outside every scan folder, so the path is rewritten to place the item in
    // the folder just added.
    db->rawSelect(QStringLiteral("UPDATE media SET file_path = ? WHERE id = ?"), {folder + QStringLiteral("/a.jpg"), id});
    byFolder[QString::fromLatin1(name)] = id;
  }
  const std::vector<CaptionEvent> forTheCloud = runToEnd(*service(CaptionScope::cloudShared));
  EXPECT_EQ(succeeded(forTheCloud), (std::vector<qint64>{byFolder["shared"]}));
  const std::vector<CaptionEvent> forTheAssistant = runToEnd(*service(CaptionScope::publicPart));
  // The shared item already has its caption from the first run, so only the unshared one is left
  // for this scope.
  EXPECT_EQ(succeeded(forTheAssistant), (std::vector<qint64>{byFolder["unshared"]}));
  EXPECT_EQ(db->getCaption(byFolder["secret"]), std::nullopt);
}

TEST_F(CaptionJobTest, WaitsTheServicesOwnDelayThenTheBackOffBeforeRetrying) {
  addItem(1, 10);
  standin.injectFault(R"({"method": "POST", "path": "/api/v1/caption", "kind": "status", "status": 429,
                          "retry_after": "90", "times": 1})");
  standin.injectFault(R"({"method": "POST", "path": "/api/v1/caption", "kind": "status", "status": 503, "times": 1})");
  auto captions = service();
  const std::vector<CaptionEvent> events = runToEnd(*captions);
  // The 429 names 90 seconds, which replaces the first back-off step. The 503 names nothing and
  // gets the second step, 2'000 ms, because the earlier retry already counted as an attempt.
  EXPECT_EQ(waits.delays, (std::vector<qint64>{90'000, 2'000}));
  EXPECT_EQ(all<CaptionBatchRetrying>(events).size(), 2u);
  EXPECT_EQ(captioned(), 1);
}

TEST_F(CaptionJobTest, ThreeBatchesFailingInARowEndTheRunWithTheLastFailure) {
  for (int n = 0; n < 40; ++n) addItem(n, 100 - n);
  // With times at 0 the fault does not run out, so every caption request of this run fails.
  standin.injectFault(R"({"method": "POST", "path": "/api/v1/caption", "kind": "status", "status": 503, "times": 0})");
  auto captions = service();
  const std::vector<CaptionEvent> events = runToEnd(*captions);
  EXPECT_EQ(all<CaptionBatchRetrying>(events).size(), 9u);  // three per batch
  // The back-off doubles within a batch and starts again at 1'000 ms for the next one. Each batch
  // is thus sent four times, the first attempt and three retries.
  EXPECT_EQ(waits.delays, (std::vector<qint64>{1'000, 2'000, 4'000, 1'000, 2'000, 4'000, 1'000, 2'000, 4'000}));
  EXPECT_EQ(all<CaptionFileFailed>(events).size(), 40u);  // 16 + 16 + 8
  // The failure travels inside the final event and the stream itself ends normally; otherwise
  // runToEnd would have failed the test.
  EXPECT_THROW(std::rethrow_exception(std::get<CaptionCompleted>(events.back()).error), ApiServerException);
  EXPECT_EQ(captioned(), 0);
}

TEST_F(CaptionJobTest, AnExpiredSessionEndsTheRunAtOnce) {
  addItem(1, 10);
  standin.injectFault(R"({"method": "POST", "path": "/api/v1/caption", "kind": "status", "status": 401, "times": 0})");
  auto captions = service();
  const std::vector<CaptionEvent> events = runToEnd(*captions);
  // A single event means that the 401 led to no retry and that the item was not reported as
  // failed.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_THROW(std::rethrow_exception(std::get<CaptionCompleted>(events[0]).error), ApiAuthException);
}

TEST_F(CaptionJobTest, ADroppedConnectionLosesNothingAndCaptionsNothingTwice) {
  std::vector<qint64> ids;
  // Forty items make batches of 16, 16 and 8, so there is a batch before and after the one that is
  // dropped.
  for (int n = 0; n < 40; ++n) ids.push_back(addItem(n, 100 - n));
  // The second batch is dropped after the service stored it, then once before it read it.
  standin.injectFault(R"({"method": "POST", "path": "/api/v1/caption", "kind": "drop_after", "skip": 1, "times": 1})");
  standin.injectFault(R"({"method": "POST", "path": "/api/v1/caption", "kind": "drop_before", "times": 1})");
  auto captions = service();
  const std::vector<CaptionEvent> events = runToEnd(*captions);
  std::vector<qint64> done = succeeded(events);
  EXPECT_EQ(done, ids);  // each once, in order
  EXPECT_EQ(all<CaptionFileFailed>(events).size(), 0u);
  EXPECT_EQ(captioned(), 40);
}

TEST_F(CaptionJobTest, AReplyThatIsNoJsonEndsTheStreamWithItsFailure) {
  addItem(1, 10);
  standin.injectFault(R"({"method": "POST", "path": "/api/v1/caption", "kind": "malformed", "times": 1})");
  auto captions = service();
  std::exception_ptr failure;
  // Here the exception leaves through the stream instead of a completed event, so it has to be
  // collected through the second argument.
  const std::vector<CaptionEvent> events = runToEnd(*captions, &failure);
  EXPECT_TRUE(failure);
  EXPECT_TRUE(all<CaptionCompleted>(events).empty());
  EXPECT_EQ(captioned(), 0);
}

TEST_F(CaptionJobTest, CancelledDuringARetryWaitTheBatchFailsAndTheRunEndsCancelled) {
  addItem(1, 10);
  standin.injectFault(R"({"method": "POST", "path": "/api/v1/caption", "kind": "status", "status": 503, "times": 1})");
  auto captions = service();
  StreamInBackground<CaptionEvent> run(captions->run());
  ASSERT_TRUE(pumpUntil([&] { return waits.manual.pendingCount() == 1; }));
  captions->cancel();
  // The first back-off is 1'000 ms, so this ends the wait exactly. The fault was armed for one
  // request, so a resent batch would have succeeded: the failed item shows that none was resent.
  waits.manual.advanceMs(1'000);
  ASSERT_TRUE(pumpUntil([&] { return run.done; }));
  EXPECT_EQ(all<CaptionFileFailed>(run.seen).size(), 1u);
  const CaptionCompleted completed = std::get<CaptionCompleted>(run.seen.back());
  EXPECT_TRUE(completed.cancelled);
  EXPECT_FALSE(completed.error);
}

class CaptionControllerTest : public CaptionJobTest {
 protected:
  CaptionEventChannel sink;
  std::vector<CaptionEvent> broadcast;
  bool aiIntegration = true;
  bool cloud = false;
  // Kept apart from waits so that hold-offs and retry waits can be checked and advanced
  // independently.
  RecordingTimerSource leases;
  // Declared last so that it is destroyed first, while the channel, the switches and the base
  // fixture's services that it refers to still exist. The switches are read through callbacks, so
  // a test changes a flag and then calls refresh to make it count.
  CaptionController controller{api,
                               sink,
                               [this] { return cloud; },
                               [this] { return aiIntegration; },
                               [this] { return service(); },
                               leases};

  CaptionControllerTest() {
    QObject::connect(&sink, &CaptionEventChannel::captionEvent, [this](const CaptionEvent& e) { broadcast.push_back(e); });
  }
  // Lets the running job go to its end, moving the retry waits on.
  void settle() {
    // Only the retry waits are advanced. A hold-off armed at the end of the run stays armed for
    // the test to inspect.
    pumpUntil([&] {
      if (waits.manual.pendingCount() > 0) waits.manual.advanceMs(24 * 3600 * 1000);
      return !controller.isRunning();
    }, 60'000);
  }
};

TEST_F(CaptionControllerTest, RunsOnlyWhileWantedAndOneRunAtATime) {
  for (int n = 0; n < 3; ++n) addItem(n, n);
  aiIntegration = false;
  controller.refresh();
  EXPECT_FALSE(controller.isRunning());
  // Either switch alone is enough: the cloud is on while the assistant integration is still off.
  cloud = true;
  controller.refresh();
  EXPECT_TRUE(controller.isRunning());
  controller.refresh();  // already running: left alone
  settle();
  EXPECT_EQ(captioned(), 3);
  EXPECT_FALSE(controller.isLeaseArmed());  // ran out of candidates: no hold-off
  ASSERT_FALSE(broadcast.empty());
  EXPECT_TRUE(std::holds_alternative<CaptionCompleted>(broadcast.back()));
}

TEST_F(CaptionControllerTest, StoppingARunSendsNothingMoreOfIt) {
  addItem(1, 1);
  standin.injectFault(R"({"method": "POST", "path": "/api/v1/caption", "kind": "status", "status": 503, "times": 1})");
  controller.refresh();
  ASSERT_TRUE(pumpUntil([&] { return waits.manual.pendingCount() == 1; }));
  aiIntegration = false;
  controller.refresh();
  EXPECT_FALSE(controller.isRunning());
  const std::size_t seen = broadcast.size();
  // Goes well past the first back-off of 1'000 ms, so whatever is left of the stopped run wakes
  // and has its chance to send something.
  waits.manual.advanceMs(10'000);
  QCoreApplication::processEvents();
  EXPECT_EQ(broadcast.size(), seen);
  EXPECT_TRUE(all<CaptionCompleted>(broadcast).empty());
}

// Lets every worker finish and the event loop deliver what they posted: a run left waiting on a
// thumbnail read resumes here.
void drainWorkers() {
  // Several turns are needed because a delivered result can resume a run that queues more work.
  // Release any WorkerPoolHold first: waitForDone blocks until the pool is idle, which a held pool
  // never becomes.
  for (int turn = 0; turn < 5; ++turn) {
    workerPool()->waitForDone();
    QCoreApplication::processEvents();
  }
}

// Keeps every thread of the shared worker pool busy until released, so that a thumbnail read
// sent meanwhile waits in the queue: the run is then surely waiting on it.
class WorkerPoolHold {
 public:
  // Returns only once a task of this object occupies every thread. Without that wait, a read
  // queued right afterwards could still find a free thread and finish early.
  WorkerPoolHold() {
    QThreadPool& pool = *workerPool();
    const int threads = pool.maxThreadCount();
    for (int i = 0; i < threads; ++i) {
      // Each task takes its own copy of the shared future and touches _started only before it
      // waits. As the constructor waits for all those increments, the tasks may outlive this
      // object.
      pool.start([released = _released, &started = _started] {
        started.fetch_add(1);
        released.wait();
      });
    }
    while (_started.load() < threads) std::this_thread::yield();
  }
  // Frees the workers even when a failed ASSERT leaves the test early.
  ~WorkerPoolHold() { release(); }
  void release() {
    // Setting a promise twice throws, and release runs twice whenever a test calls it before the
    // destructor does.
    if (!_done) _release.set_value();
    _done = true;
  }

 private:
  std::promise<void> _release;
  // Must follow _release, from which it is initialised.
  std::shared_future<void> _released = _release.get_future().share();
  std::atomic<int> _started{0};
  bool _done = false;
};

TEST_F(CaptionControllerTest, ARunStoppedWhileItReadsAThumbnailWindsDownAndSendsNothing) {
  addItem(1, 1);
  addItem(2, 2);
  // Has to be in place before refresh, or the thumbnail read could complete before the run is
  // stopped.
  WorkerPoolHold hold;
  controller.refresh();
  ASSERT_TRUE(controller.isRunning());  // waiting on the first thumbnail read
  aiIntegration = false;
  controller.refresh();
  EXPECT_FALSE(controller.isRunning());
  const std::size_t seen = broadcast.size();
  // The read of the stopped run completes only now, so the run resumes after the controller has
  // let go of it.
  hold.release();
  drainWorkers();
  EXPECT_EQ(broadcast.size(), seen);
  EXPECT_EQ(captioned(), 0);  // no batch went out after the stop
  // Wanted again, a new run captions everything.
  aiIntegration = true;
  controller.refresh();
  settle();
  EXPECT_EQ(captioned(), 2);
}

TEST_F(CaptionJobTest, AControllerDestroyedDuringARunLeavesItToWindDownOnItsOwn) {
  addItem(1, 1);
  CaptionEventChannel sink;
  RecordingTimerSource leases;
  // Outlives the controller's block, so the read is still queued when the controller is destroyed.
  // The fixture's database, thumbnails and client stay alive while the run winds down.
  WorkerPoolHold hold;
  {
    CaptionController controller(
        api, sink, [] { return false; }, [] { return true; }, [this] { return service(); }, leases);
    controller.refresh();
    ASSERT_TRUE(controller.isRunning());
  }
  hold.release();
  drainWorkers();
  EXPECT_EQ(captioned(), 0);
}

// A service that takes requests and never answers them, so a run surely waits on the cloud.
class SilentService {
 public:
  SilentService() {
    _server.listen(QHostAddress::LocalHost);
    QObject::connect(&_server, &QTcpServer::newConnection, [this] {
      // One newConnection signal can stand for several waiting connections, so the queue is
      // emptied each time.
      while (QTcpSocket* socket = _server.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] { _received += socket->readAll(); });
      }
    });
  }
  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()); }
  // Counts request lines in the bytes gathered so far. Because reads are appended before counting,
  // a line that arrives in pieces is still found.
  int captionRequests() const { return static_cast<int>(_received.count("POST /api/v1/caption")); }

 private:
  QTcpServer _server;
  QByteArray _received;
};

// What the application's root owns for captioning: the timers, the client, the store, the
// thumbnails, the broadcast and the controller, destroyed together.
struct CaptionOwner {
  CaptionOwner(const QString& baseUrl, std::unique_ptr<DatabaseService> library, const QString& thumbnailFolder,
               const Clock& clock)
      : client(baseUrl, [] { return token(); }, &timers),
        store(std::move(library)),
        thumbnails(thumbnailFolder, defaultHeicDecoder(), clock) {}
  // Static, so the client's token callback captures nothing of this object and does not depend on
  // its lifetime.
  static QCoro::Task<std::optional<QString>> token() { co_return std::optional<QString>(QStringLiteral("t")); }

  // The member order sets the teardown: the controller goes first, then the channel, thumbnails,
  // store and client, and the timers last, since the client and the controller both use them.
  ManualTimerSource timers;
  ApiService client;
  std::unique_ptr<DatabaseService> store;
  ThumbnailService thumbnails;
  CaptionEventChannel sink;
  CaptionController controller{client,
                               sink,
                               [] { return true; },
                               [] { return true; },
                               [this] {
                                 return std::make_unique<CaptionService>(client, *store, thumbnails, timers,
                                                                         CaptionScope::publicPart);
                               },
                               timers};
};

TEST_F(CaptionJobTest, ItsOwnerGoingWhileARunWaitsForTheCloudEndsTheRunAndNothingOfItWakesLater) {
  addItem(1, 1);
  addItem(2, 2);
  SilentService silent;
  // The library moves into the owner, so the fixture's db is null from here on. That is why the
  // end of the test reopens the file to count captions.
  auto owner = std::make_unique<CaptionOwner>(silent.baseUrl(), std::move(db), dir.filePath(QStringLiteral("thumbnails")),
                                              clock);
  int events = 0;
  QObject::connect(&owner->sink, &CaptionEventChannel::captionEvent, [&events] { ++events; });
  owner->controller.refresh();
  ASSERT_TRUE(owner->controller.isRunning());
  // The owner may go only after the request has reached the server; otherwise the test would not
  // cover a run that waits on the cloud.
  ASSERT_TRUE(pumpUntil([&] { return silent.captionRequests() == 1; }, 30'000));
  const int seen = events;
  owner.reset();

  // The aborted request ends from the event loop, after everything it came from has gone.
  drainWorkers();
  for (int turn = 0; turn < 20; ++turn) QCoreApplication::processEvents();
  EXPECT_EQ(events, seen);
  EXPECT_EQ(silent.captionRequests(), 1) << "no retry went out";
  const std::unique_ptr<DatabaseService> reopened =
      DatabaseService::_openAtSync(dir.filePath(QStringLiteral("zentu.db")), clock);
  EXPECT_EQ(reopened->countCaptionedMedia(), 0);
}

TEST_F(CaptionControllerTest, ARunWithNothingToCaptionEndsAtOnce) {
  // With no candidates the run finishes inside refresh itself, so the checks below need no turn of
  // the event loop.
  controller.refresh();
  EXPECT_FALSE(controller.isRunning());
  ASSERT_EQ(broadcast.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<CaptionCompleted>(broadcast.back()));
}

TEST_F(CaptionControllerTest, HoldsOffAfterAFailedRunForTheBoundedDelayAndRetriesWhenItEnds) {
  struct Case {
    const char* retryAfter;  // of the 429s that end the run
    qint64 leaseMs;
  };
  // Forty items fill three batches, the number that must fail in a row to end a run with its
  // failure.
  for (int n = 0; n < 40; ++n) addItem(n, n);
  // The hold-off is kept between 5 minutes and 2 hours: 30 seconds is raised to 300'000 ms, 10800
  // seconds (10'800'000 ms) is cut to 7'200'000, and the past date gives the lower bound.
  for (const Case c : {Case{"30", 300'000}, Case{"10800", 7'200'000}, Case{"Wed, 21 Oct 2015 07:28:00 GMT", 300'000}}) {
    // Removes the captions of the previous round so that all forty items are candidates again.
    db->rawSelect(QStringLiteral("UPDATE media SET caption = NULL"));
    // The raw string stops inside the open quote of retry_after; the case's value and the closing
    // quote and brace complete the JSON.
    standin.injectFault(QByteArray(R"({"method": "POST", "path": "/api/v1/caption", "kind": "status", "status": 429,
                                       "times": 0, "retry_after": ")") + c.retryAfter + "\"}");
    leases.delays.clear();
    controller.refresh();
    settle();
    EXPECT_TRUE(controller.isLeaseArmed()) << c.retryAfter;
    EXPECT_EQ(leases.delays, (std::vector<qint64>{c.leaseMs})) << c.retryAfter;
    // The hold-off ends: the job runs again and, with the service well, captions everything.
    standin.clearFaults();
    leases.manual.advanceMs(c.leaseMs);
    EXPECT_TRUE(controller.isRunning());
    settle();
    EXPECT_EQ(captioned(), 40);
  }
}

TEST_F(CaptionControllerTest, GoingOnlineDuringAHoldOffStartsARunAtOnce) {
  addItem(1, 1);
  standin.injectFault(R"({"method": "POST", "path": "/api/v1/caption", "kind": "status", "status": 401, "times": 1})");
  controller.refresh();
  settle();
  ASSERT_TRUE(controller.isLeaseArmed());
  // Emitted by hand in place of a real change of connection. No lease time has passed, so the new
  // run can only come from this signal, and it succeeds because the single 401 is used up.
  Q_EMIT api.onlineChanged(true);
  EXPECT_TRUE(controller.isRunning());
  EXPECT_FALSE(controller.isLeaseArmed());
  settle();
  EXPECT_EQ(captioned(), 1);
}

}  // namespace
}  // namespace zentu::testing
