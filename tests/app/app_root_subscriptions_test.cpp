// SPDX-License-Identifier: GPL-3.0-or-later
// The subscriptions the composition root makes between its long-running services, on the services
// it built, against the cloud stand-in: each event that feeds cloud sync (a finished transcript, a
// finished face batch, a caption made here, a watcher change) reaches what the cloud holds after
// its debounce on virtual time; the start-up's empty snapshot is held back with its log line; a
// snapshot push the cloud refuses or answers with nonsense is written to the program's error log;
// and the watcher, index and online events are logged and start a policy pass where they should.

#include "app/app_root.h"
#include "app/services/cloud/api_service.h"
#include "app/services/cloud/auth_service.h"
#include "app/services/cloud/cloud_sync_service.h"
#include "app/services/cloud/secure_storage.h"
#include "app/services/inference/caption_controller.h"
#include "app/services/inference/caption_service.h"
#include "app/services/inference/face_processing_queue.h"
#include "app/services/inference/transcription_pipeline_service.h"
#include "app/services/ingest/background_indexer.h"
#include "app/services/ingest/watcher_index_updater.h"
#include "app/services/ingest/watcher_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "app/utils/event_channels.h"

#include "app/services/inference/download_test_server.h"
#include "support/await_task.h"
#include "support/cloud_standin_process.h"
#include "support/fake_app_host.h"
#include "support/manual_timer_source.h"
#include "support/qt_printers.h"
#include "support/root_test_options.h"

#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sqlite3.h>

namespace zentu::testing {
namespace {

// The first column of every row of a query over the stand-in's own store, joined by commas; a
// NULL reads as an empty text.
QString cloudHolds(const CloudStandinProcess& standin, const QString& sql) {
  sqlite3* db = nullptr;
  QStringList values;
  if (sqlite3_open_v2(standin.databasePath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        values.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))));
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return values.join(u',');
}

QString hashOf(int n) { return QStringLiteral("%1").arg(n, 64, 16, QLatin1Char('c')); }

// A signed-in start with the cloud mode on, over a library whose one folder the cloud includes.
// Public: the cases of the tables below reach into it.
class AppRootCloudSyncTest : public ::testing::Test {
 public:
  AppRootCloudSyncTest() {
    EXPECT_TRUE(dataRoot.isValid());
    EXPECT_TRUE(folders.ensureAppFolder());
    signUpAndEnableCloud();
    auto db = DatabaseService::_openAtSync(folders.databasePath(), *clock);
    db->insertScanFolder(ScanFolder{std::nullopt, photos, 1, std::nullopt, false, true});
    db->markInitialScanComplete(photos);
    db->setVideoTranscriptionEnabled(false);
    photo = addItem(*db, QStringLiteral("image"));
    video = addItem(*db, QStringLiteral("video"));
  }

  ~AppRootCloudSyncTest() override {
    // A captioning run still waiting for the cloud would wake on the test's timers once they are gone.
    if (root && root->captions()) EXPECT_TRUE(pumpUntil([&] { return !root->captions()->isRunning(); }, 30'000));
    if (root) awaitTask(root->prepareToTerminate());
    host.dropShown();
  }

  std::shared_ptr<ManualClock> clock =
      std::make_shared<ManualClock>(QDateTime::currentMSecsSinceEpoch() + 2 * 60 * 60 * 1000);
  QTemporaryDir dataRoot;
  AppFolders folders{dataRoot.path()};
  QString photos = QDir(dataRoot.path()).filePath(QStringLiteral("photos"));
  CloudStandinProcess standin{CloudStandinProcess::Options{.testControls = true}};
  DownloadTestServer emptyModelStore;  // answers 404: the start-up's downloads end at once
  FakeAppHost host;
  ManualTimerSource timers;
  std::unique_ptr<SecureStorage> storage = std::make_unique<MemorySecureStorage>();
  std::vector<QStringList> watcherStarts;
  int watcherStops = 0;
  std::unique_ptr<AppRoot> root;
  QStringList infoLines;
  qint64 photo = 0;
  qint64 video = 0;
  qint64 added = 0;  // an item added after the start
  int items = 0;

  // An item the bulk sync can send: its file under the included folder, an embedding of the
  // active model and its display thumbnail in the thumbnails folder.
  qint64 addItem(DatabaseService& db, const QString& mediaType) {
    const int n = ++items;
    MediaItem item;
    item.filePath = QDir(photos).filePath(
        QStringLiteral("item_%1.%2").arg(n).arg(mediaType == QStringLiteral("video") ? "mp4" : "jpg"));
    item.fileHash = hashOf(n);
    item.mediaType = mediaType;
    item.indexedAt = 1'700'000'000 + n;
    item.metadata.dateTaken = 1'600'000'000 + n;
    // The file is there as its row describes it, so the start-up's catch-up leaves the row be.
    QDir().mkpath(photos);
    QFile file(item.filePath);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("media ") + QByteArray::number(n));
    file.close();
    item.metadata.fileSize = file.size();
    item.metadata.fileModifiedAt = QFileInfo(item.filePath).lastModified().toSecsSinceEpoch();
    item.thumbnailPath = QDir(folders.thumbnailsFolder()).filePath(item.fileHash + QStringLiteral(".jpg"));
    QDir().mkpath(folders.thumbnailsFolder());
    QFile thumbnail(*item.thumbnailPath);
    EXPECT_TRUE(thumbnail.open(QIODevice::WriteOnly));
    thumbnail.write(QByteArray("thumbnail ") + QByteArray::number(n));
    const qint64 id = db.insertMedia(item);
    db.upsertEmbedding(EmbeddingRecord{id, db.getActiveModelId(), 0, {0.25f, float(n), 0.5f, 1.0f}, 1});
    return id;
  }

  void signUpAndEnableCloud() {
    auto db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), *clock);
    std::optional<QString> token;
    ApiService api(standin.baseUrl(), [&token]() -> QCoro::Task<std::optional<QString>> { co_return token; });
    AuthService auth(
        api, *db, *storage, []() -> QCoro::Task<void> { co_return; }, *clock);
    awaitTask(auth.init());
    awaitTask(auth.signUp(QStringLiteral("ana@example.org"), QStringLiteral("long enough 1"), QStringLiteral("Ana"),
                          QStringLiteral("Berg"), false));
    ASSERT_TRUE(auth.isAuthenticated());
    token = awaitTask(api.login(QStringLiteral("ana@example.org"), QStringLiteral("long enough 1"))).token;
    ASSERT_TRUE(awaitTask(api.enableCloud()).cloudEnabled);
  }

  // Starts the root and lets every start-up job end; then the start-up's own snapshot push
  // (armed when the mode came on and again by the enrichment jobs) runs its course.
  void startAndSettle() {
    AppRoot::Options options = rootTestOptions(folders, clock, timers, watcherStarts, watcherStops);
    options.modelStoreUrl = emptyModelStore.baseUrl();
    options.modelHubUrl = emptyModelStore.baseUrl();
    options.cloudBaseUrl = standin.baseUrl();
    options.openSecureStorage = [this](AppFolders, DatabaseService&) -> QCoro::Task<std::unique_ptr<SecureStorage>> {
      co_return std::move(storage);
    };
    options.logInfo = [this](const QString& tag, const QString& message) {
      infoLines << QStringLiteral("[%1] %2").arg(tag, message);
    };
    options.logError = [](const QString&, const QString&) {};
    options.rootWidget = [](AppServices&) -> QWidget* { return new QLabel(QStringLiteral("root")); };
    root = std::make_unique<AppRoot>(host, std::move(options));
    awaitTask(root->start());
    ASSERT_NE(root->services(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return root->runningJobs() == 0; }, 60'000))
        << root->journal().join(u',').toStdString();
    ASSERT_TRUE(sync().isCloudEnabled());
    advance(30'000);
    ASSERT_FALSE(sync().isM12SyncArmed());
  }

  CloudSyncService& sync() { return *root->services()->cloudSync; }
  DatabaseService& store() { return root->services()->store; }

  // Moves virtual time and lets what it started end (the root's jobs and a snapshot push).
  void advance(qint64 ms) {
    timers.advanceMs(ms);
    ASSERT_TRUE(pumpUntil(
        [&] { return root->runningJobs() == 0 && !sync().isM12SyncRunning() && !sync().isBulkSyncRunning(); }, 30'000));
  }

  // A named person with a face on the photo: the snapshot is no longer empty.
  void addPerson(const QString& name) {
    FaceCluster cluster;
    cluster.name = name;
    cluster.photoCount = 1;
    FaceRecord face;
    face.mediaId = photo;
    face.bboxW = face.bboxH = 0.3;
    face.clusterId = store().insertFaceCluster(cluster);
    store().insertFace(face);
  }

  QString cloudMediaColumn(const char* column, qint64 mediaId) {
    const std::optional<MediaItem> item = store().getMediaById(mediaId);
    if (!item) return QStringLiteral("<no local row>");
    return cloudHolds(standin, QStringLiteral("SELECT COALESCE(%1, '') FROM cloud_media WHERE file_hash = '%2'")
                                   .arg(QLatin1String(column), item->fileHash));
  }
};

TEST_F(AppRootCloudSyncTest, TheStartUpSendsTheLibraryButHoldsBackAnEmptySnapshotWithItsLogLine) {
  ::testing::internal::CaptureStdout();
  startAndSettle();
  const QString out = QString::fromStdString(::testing::internal::GetCapturedStdout());
  EXPECT_EQ(cloudHolds(standin, QStringLiteral("SELECT count(*) FROM cloud_media")), QStringLiteral("2"))
      << out.toStdString();
  // A library with no people, trips or entities, from a device that never sent a snapshot, would
  // wipe what the account's other devices sent.
  EXPECT_TRUE(out.contains(
      QStringLiteral("[cloud-sync] m12 push skipped: empty snapshot from a never-source device (wipe guard)")))
      << out.toStdString();
  EXPECT_EQ(cloudHolds(standin, QStringLiteral("SELECT count(*) FROM snapshots")), QStringLiteral("0"));
}

// ---- each subscription firing on its event

struct SubscriptionCase {
  const char* name;
  // Readies the library for the event (runs after the start-up settled).
  std::function<void(AppRootCloudSyncTest&)> prepare;
  // Emits the event from the service the root built.
  std::function<void(AppRootCloudSyncTest&)> fire;
  // What the cloud holds that the event changes: before, and after the debounce.
  std::function<QString(AppRootCloudSyncTest&)> cloud;
  QString before;
  QString after;
  qint64 debounceMs;
};

void PrintTo(const SubscriptionCase& c, std::ostream* os) { *os << c.name; }

class AppRootCloudSubscriptionTest : public AppRootCloudSyncTest,
                                     public ::testing::WithParamInterface<SubscriptionCase> {};

TEST_P(AppRootCloudSubscriptionTest, TheEventReachesTheCloudAfterItsDebounceAndNotBefore) {
  const SubscriptionCase& c = GetParam();
  startAndSettle();
  c.prepare(*this);
  ASSERT_EQ(c.cloud(*this), c.before);

  c.fire(*this);
  if (c.debounceMs > 0) {
    advance(c.debounceMs - 1);
    // Replies come in real time: a push started too early would have landed by now.
    (void)pumpUntil([] { return false; }, 200);
    EXPECT_EQ(c.cloud(*this), c.before);
    timers.advanceMs(1);
  }
  EXPECT_TRUE(pumpUntil([&] { return c.cloud(*this) == c.after; }, 30'000)) << c.cloud(*this).toStdString();
  advance(0);  // what the event started ends before the root goes
}

INSTANTIATE_TEST_SUITE_P(
    Events, AppRootCloudSubscriptionTest,
    ::testing::Values(
        SubscriptionCase{
            "FinishedTranscript",
            [](AppRootCloudSyncTest& t) {
              t.store().insertTranscriptSegments(
                  t.video, {TranscriptSegmentInput{0, 1500, QStringLiteral("hello there"), QStringLiteral("en"), 0.1}});
            },
            [](AppRootCloudSyncTest& t) {
              emit t.root->services()->transcription.pipelineEvent(
                  TranscriptionPipelineEvent{TranscriptionPipelineEvent::Kind::VideoCompleted, t.video});
            },
            [](AppRootCloudSyncTest& t) { return t.cloudMediaColumn("transcript_json", t.video); }, QString(),
            QStringLiteral(R"([{"start_ms":0,"end_ms":1500,"text":"hello there","language":"en"}])"), 0},
        SubscriptionCase{"FinishedFaceBatch", [](AppRootCloudSyncTest& t) { t.addPerson(QStringLiteral("Ana")); },
                         [](AppRootCloudSyncTest& t) { emit t.root->faceQueue()->faceBatchCompleted(); },
                         [](AppRootCloudSyncTest& t) {
                           return cloudHolds(
                               t.standin,
                               QStringLiteral("SELECT json_extract(snapshot_json, '$.face_clusters[0].name') || '/' || "
                                              "json_array_length(snapshot_json, '$.face_clusters') FROM snapshots"));
                         },
                         QString(), QStringLiteral("Ana/1"), 30'000},
        SubscriptionCase{
            "CaptionMadeHere",
            [](AppRootCloudSyncTest& t) { t.store().updateCaption(t.photo, QStringLiteral("A red kite over a hill")); },
            [](AppRootCloudSyncTest& t) { emit t.root->captionEvents()->captionEvent(CaptionFileSucceeded{t.photo}); },
            [](AppRootCloudSyncTest& t) { return t.cloudMediaColumn("caption", t.photo); }, QString(),
            QStringLiteral("A red kite over a hill"), 0},
        SubscriptionCase{
            "ItemAddedByTheWatcher",
            [](AppRootCloudSyncTest& t) { t.added = t.addItem(t.store(), QStringLiteral("image")); },
            [](AppRootCloudSyncTest& t) {
              emit t.root->services()->watcherIndexUpdater.indexed(
                  WatcherIndexAdded{t.store().getMediaById(t.added)->filePath, t.added});
            },
            [](AppRootCloudSyncTest& t) {
              return cloudHolds(
                  t.standin, QStringLiteral("SELECT count(*) FROM cloud_media WHERE file_hash = '%1'").arg(hashOf(3)));
            },
            QStringLiteral("0"), QStringLiteral("1"), 5'000},
        SubscriptionCase{
            "ItemRemovedByTheWatcher", [](AppRootCloudSyncTest&) {},
            [](AppRootCloudSyncTest& t) {
              // As the watcher does: the row goes before the removal is told.
              const QString path = QDir(t.photos).filePath(QStringLiteral("item_1.jpg"));
              t.store().deleteMedia(*t.store().getMediaByPath(path)->id);
              emit t.root->services()->watcherIndexUpdater.indexed(WatcherIndexRemoved{path, hashOf(1)});
            },
            [](AppRootCloudSyncTest& t) {
              return cloudHolds(
                  t.standin, QStringLiteral("SELECT count(*) FROM cloud_media WHERE file_hash = '%1'").arg(hashOf(1)));
            },
            QStringLiteral("1"), QStringLiteral("0"), 0}),
    [](const ::testing::TestParamInfo<SubscriptionCase>& info) { return std::string(info.param.name); });

// ---- a snapshot push that fails is in the program's log

struct PushFaultCase {
  const char* name;
  const char* fault;
  QString line;  // the whole line, with what went wrong
};

void PrintTo(const PushFaultCase& c, std::ostream* os) { *os << c.name; }

class AppRootSnapshotFaultTest : public AppRootCloudSyncTest, public ::testing::WithParamInterface<PushFaultCase> {};

TEST_P(AppRootSnapshotFaultTest, AFailedPushIsWrittenToTheErrorLogWithWhatWentWrong) {
  const PushFaultCase& c = GetParam();
  startAndSettle();
  addPerson(QStringLiteral("Ana"));
  standin.injectFault(QByteArray(c.fault));
  std::optional<M12SnapshotSyncFailed> failed;
  QObject::connect(&sync(), &CloudSyncService::syncEvent, [&](const CloudSyncEvent& event) {
    if (const auto* f = std::get_if<M12SnapshotSyncFailed>(&event)) failed = *f;
  });

  ::testing::internal::CaptureStderr();
  emit root->faceQueue()->faceBatchCompleted();
  timers.advanceMs(30'000);
  // A transport that waits before it retries does so on the test's timers.
  const bool ended = pumpUntil(
      [&] {
        timers.advanceMs(1'000);
        return failed.has_value();
      },
      30'000);
  const QString err = QString::fromStdString(::testing::internal::GetCapturedStderr());
  ASSERT_TRUE(ended);
  EXPECT_TRUE(err.contains(c.line)) << err.toStdString();
  // The mode stays on: the next scheduled push tries again.
  EXPECT_TRUE(sync().isCloudEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AppRootSnapshotFaultTest,
    ::testing::Values(
        PushFaultCase{
            "ServiceUnavailable",
            R"({"method": "POST", "path": "/api/v1/cloud/m12/snapshot", "kind": "status", "status": 503,
                          "times": 0})",
            QStringLiteral("[cloud-sync] m12 push failed: api_error: ApiServerException (ApiServerException(503): "
                           "injected fault)\n")},
        PushFaultCase{
            "MalformedReply",
            R"({"method": "POST", "path": "/api/v1/cloud/m12/snapshot", "kind": "malformed", "times": 0})",
            QStringLiteral("[cloud-sync] m12 push failed: unexpected: zentu::JsonFormatError (the reply (HTTP 200, "
                           "21 bytes) is not JSON)\n")}),
    [](const ::testing::TestParamInfo<PushFaultCase>& info) { return std::string(info.param.name); });

// ---- the events that are logged and start a policy pass

struct FanOutCase {
  const char* name;
  std::function<void(AppRoot&)> fire;
  QString line;  // empty: the event writes no line
  int policyPasses;
};

void PrintTo(const FanOutCase& c, std::ostream* os) { *os << c.name; }

class AppRootFanOutTest : public AppRootCloudSyncTest, public ::testing::WithParamInterface<FanOutCase> {};

TEST_P(AppRootFanOutTest, TheEventIsLoggedAndStartsAPolicyPassOnlyWhereItShould) {
  const FanOutCase& c = GetParam();
  startAndSettle();
  BackgroundIndexer& indexer = root->services()->indexer;
  int passes = 0;
  QObject::connect(&indexer, &BackgroundIndexer::progress, [&] {
    if (indexer.isRunning()) ++passes;
  });
  const qsizetype linesBefore = infoLines.size();

  c.fire(*root);
  ASSERT_TRUE(pumpUntil([&] { return root->runningJobs() == 0 && !indexer.isRunning(); }, 30'000));
  const QStringList written = infoLines.mid(linesBefore);
  if (c.line.isEmpty()) {
    EXPECT_TRUE(written.filter(QRegularExpression(QStringLiteral("^\\[(watcher|index)\\]|online recovered"))).isEmpty())
        << written.join(u'\n').toStdString();
  } else {
    EXPECT_TRUE(written.contains(c.line)) << written.join(u'\n').toStdString();
  }
  EXPECT_EQ(passes, c.policyPasses);
}

INSTANTIATE_TEST_SUITE_P(
    Events, AppRootFanOutTest,
    ::testing::Values(
        FanOutCase{"WatcherEvent",
                   [](AppRoot& root) {
                     emit root.services()->watcher.settled(
                         WatcherEvent{QStringLiteral("/elsewhere/gone.jpg"), WatcherEventKind::deleted});
                   },
                   QStringLiteral("[watcher] deleted: /elsewhere/gone.jpg"), 0},
        FanOutCase{"IndexProgress",
                   [](AppRoot& root) {
                     emit root.services()->watcherIndexUpdater.indexed(
                         WatcherIndexProgress{QStringLiteral("/p/a.jpg")});
                   },
                   QString(), 0},
        FanOutCase{"IndexSkipped",
                   [](AppRoot& root) {
                     emit root.services()->watcherIndexUpdater.indexed(
                         WatcherIndexSkipped{QStringLiteral("/p/a.jpg"), QStringLiteral("private_folder")});
                   },
                   QStringLiteral("[index] WatcherIndexSkipped: /p/a.jpg reason=private_folder"), 0},
        FanOutCase{"IndexFailed",
                   [](AppRoot& root) {
                     emit root.services()->watcherIndexUpdater.indexed(
                         WatcherIndexFailed{QStringLiteral("/p/b.jpg"), QStringLiteral("disk full")});
                   },
                   QStringLiteral("[index] WatcherIndexFailed: /p/b.jpg err=disk full"), 1},
        FanOutCase{"OnlineRecovered", [](AppRoot& root) { emit root.services()->api.onlineChanged(true); },
                   QStringLiteral("[boot policy] online recovered — draining backlog"), 1},
        FanOutCase{"WentOffline", [](AppRoot& root) { emit root.services()->api.onlineChanged(false); }, QString(), 0}),
    [](const ::testing::TestParamInfo<FanOutCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentu::testing
