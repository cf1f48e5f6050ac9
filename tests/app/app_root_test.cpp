// SPDX-License-Identifier: GPL-3.0-or-later
// The composition root against a host of the test's own: which start-up steps run, in which order,
// for signed-in and signed-out starts with and without folders; the root widget handed over once,
// after the awaited steps; the environment flags; the log lines of the one-time repairs; and the
// shutdown releases with their report.

#include "app/app_root.h"
#include "app/services/cloud/cloud_sync_service.h"
#include "app/platform/data_protector.h"
#include "app/root_widget.h"
#include "app/services/cloud/api_service.h"
#include "app/services/cloud/auth_service.h"
#include "app/services/cloud/onboarding_state.h"
#include "app/services/cloud/secure_storage.h"
#include "app/services/cloud/teardown_breadcrumb.h"
#include "app/services/cloud/terms_acceptance_state.h"
#include "app/services/inference/caption_controller.h"
#include "app/services/inference/caption_service.h"
#include "app/services/inference/face_clustering_service.h"
#include "app/services/inference/face_model_service.h"
#include "app/services/inference/face_processing_queue.h"
#include "app/services/inference/model_download_service.h"
#include "app/services/inference/query_tokenizer_asset.h"
#include "app/services/inference/model_files.h"
#include "app/services/inference/text_encoder_service.h"
#include "app/services/inference/transcription_pipeline_service.h"
#include "app/services/inference/whisper_model_service.h"
#include "app/services/ingest/ffmpeg_runner.h"
#include "app/services/ingest/watcher_index_updater.h"
#include "app/models/location_record.h"
#include "app/services/ingest/background_indexer.h"
#include "app/services/ingest/rotation_correction_service.h"
#include "app/services/ingest/watcher_service.h"
#include "app/services/library/database_service.h"
#include "app/services/cloud/account_deletion.h"
#include "app/screens/home/home_controller.h"
#include "app/screens/home/search_road_controller.h"
#include "app/services/library/ordered_library_writes.h"
#include "app/utils/bool_notifier.h"
#include "app/utils/clock.h"
#include "app/utils/counter_notifier.h"
#include "app/utils/optional_text_notifier.h"
#include "app/utils/zentu_theme.h"
#include "app/screens/shell/zentu_app.h"
#include "app/widgets/notice_bar.h"

#include "app/services/inference/download_test_server.h"
#include "support/await_task.h"
#include "support/cloud_standin_process.h"
#include "support/fake_app_host.h"
#include "support/manual_timer_source.h"
#include "support/qt_printers.h"
#include "support/root_test_options.h"
#include "support/tiny_model_folder.h"
#include "support/tiny_text_encoder.h"
#include "app/services/library/sqlite_work_counter.h"

#include <qcoro/qcorosignal.h>

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <future>
#include <map>
#include <thread>

#include <sqlite3.h>
#include <sys/stat.h>

namespace zentu::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::Not;

QByteArray jpeg(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(40, 120, 200));
  for (int x = 0; x < width; ++x) image.setPixel(x, x % height, qRgb(250, 250, 0));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 85);
  return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

// The audio of the videos the pipeline reaches: every extraction is counted; a video "without
// audio" is marked done with an empty transcript, one whose extraction fails stays untranscribed.
struct ScriptedAudio {
  int extractions = 0;
  bool fail = false;
};

class ScriptedAudioExtractor final : public AudioExtractor {
 public:
  explicit ScriptedAudioExtractor(ScriptedAudio& audio) : _audio(audio) {}
  QCoro::Task<std::unique_ptr<ExtractedAudio>> extractAudio(QString videoPath) override {
    ++_audio.extractions;
    if (_audio.fail) {
      throw AudioExtractionException(QStringLiteral("ffmpeg_failed"), QStringLiteral("unreadable: ") + videoPath);
    }
    co_return std::unique_ptr<ExtractedAudio>();
  }

 private:
  ScriptedAudio& _audio;
};

class AppRootTest : public ::testing::Test {
 protected:
  AppRootTest() {
    EXPECT_TRUE(dataRoot.isValid());
    EXPECT_TRUE(folders.ensureAppFolder());
  }

  // Well past the thumbnail sweep's grace for files made now.
  std::shared_ptr<ManualClock> clock =
      std::make_shared<ManualClock>(QDateTime::currentMSecsSinceEpoch() + 2 * 60 * 60 * 1000);
  QTemporaryDir dataRoot;
  AppFolders folders{dataRoot.path()};
  FakeAppHost host;
  ManualTimerSource timers;
  std::unique_ptr<SecureStorage> storage = std::make_unique<MemorySecureStorage>();
  std::map<QString, QString> environment;
  std::vector<QStringList> watcherStarts;
  int watcherStops = 0;
  // Another watcher's transport than the recording one.
  std::function<std::unique_ptr<FsEventTransport>()> watcherTransport;
  QStringList infoLines;
  QStringList errorLines;
  // The libraries the user was told are damaged.
  QStringList damageReports;
  // How often the user was told that a newer version made the library.
  int newerLibraryReports = 0;
  // What the root had done when it asked for the root widget.
  QStringList journalAtRootWidget;
  int rootWidgetCalls = 0;
  QWidget* rootWidget = nullptr;
  // The application's own root widget instead of a label.
  bool realRootWidget = false;
  // Nothing listens there: a speech model download fails at once.
  QString modelHubUrl = QStringLiteral("http://127.0.0.1:9");
  ScriptedAudio audio;
  // Run on the worker of the start's pass over the rows, before it reads them.
  std::function<void()> whileRowPassRuns;

  // Answers 404 to everything: a download from it (the GeoNames table of a signed-in start) ends
  // at once, where a dead address would wait for its retries on the virtual timers.
  DownloadTestServer emptyModelStore;

  std::unique_ptr<AppRoot> makeRoot(const QString& baseUrl = QStringLiteral("http://127.0.0.1:9")) {
    return makeRootWithModelStore(emptyModelStore.baseUrl(), baseUrl);
  }

  std::unique_ptr<AppRoot> makeRootWithModelStore(const QString& modelStoreUrl,
                                                  const QString& baseUrl = QStringLiteral("http://127.0.0.1:9")) {
    AppRoot::Options options = rootTestOptions(folders, clock, timers, watcherStarts, watcherStops);
    if (watcherTransport) options.watcherTransport = watcherTransport;
    options.modelStoreUrl = modelStoreUrl;
    options.modelHubUrl = modelHubUrl;
    options.audioExtractor = [this] { return std::make_unique<ScriptedAudioExtractor>(audio); };
    options.whileRowPassRuns = whileRowPassRuns;
    options.cloudBaseUrl = baseUrl;
    options.environment = [this](const QString& name) -> std::optional<QString> {
      auto it = environment.find(name);
      if (it == environment.end()) return std::nullopt;
      return it->second;
    };
    options.openSecureStorage = [this](AppFolders, DatabaseService&) -> QCoro::Task<std::unique_ptr<SecureStorage>> {
      std::unique_ptr<SecureStorage> opened = std::move(storage);
      if (!opened) opened = std::make_unique<MemorySecureStorage>();
      co_return opened;
    };
    options.logInfo = [this](const QString& tag, const QString& message) {
      infoLines << QStringLiteral("[%1] %2").arg(tag, message);
    };
    options.logError = [this](const QString& tag, const QString& message) {
      errorLines << QStringLiteral("[%1] %2").arg(tag, message);
    };
    options.libraryDamaged = [this](const QString& path) { damageReports << path; };
    options.libraryFromNewerVersion = [this] { ++newerLibraryReports; };
    options.rootWidget = [this](AppServices& services) -> QWidget* {
      ++rootWidgetCalls;
      journalAtRootWidget = current->journal();
      EXPECT_EQ(&services, current->services());
      rootWidget = realRootWidget ? buildRootWidget(services) : new QLabel(QStringLiteral("root"));
      return rootWidget;
    };
    auto root = std::make_unique<AppRoot>(host, std::move(options));
    current = root.get();
    return root;
  }

  AppRoot* current = nullptr;

  // Starts the root and waits for the start-up and every job it started.
  void startAndSettle(AppRoot& root) {
    awaitTask(root.start());
    ASSERT_TRUE(pumpUntil([&] { return root.runningJobs() == 0; }, 60'000)) << root.journal().join(u',').toStdString();
  }

  // The window's first frame, then every job it started: the passes over the whole library.
  void drawFirstFrameAndSettle(AppRoot& root) {
    host.drawFirstFrame();
    ASSERT_TRUE(pumpUntil([&] { return root.runningJobs() == 0; }, 60'000)) << root.journal().join(u',').toStdString();
  }

  // A library with one scan folder (its first scan complete) and the photo-library folder.
  QString addFolders() {
    const QString photos = QDir(dataRoot.path()).filePath(QStringLiteral("photos"));
    QDir().mkpath(photos);
    auto db = DatabaseService::_openAtSync(folders.databasePath(), *clock);
    db->insertScanFolder(ScanFolder{std::nullopt, photos, 1, std::nullopt, false, true});
    db->insertScanFolder(
        ScanFolder{std::nullopt, DatabaseService::kPhotoKitLibraryFolder, 2, std::nullopt, false, true});
    db->markInitialScanComplete(photos);
    return photos;
  }

  // A session of a real account of the stand-in, in the storage the root will open.
  void signUpAt(const QString& baseUrl) {
    auto db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), *clock);
    std::optional<QString> token;
    ApiService api(baseUrl, [&token]() -> QCoro::Task<std::optional<QString>> { co_return token; });
    AuthService auth(api, *db, *storage, []() -> QCoro::Task<void> { co_return; }, *clock);
    awaitTask(auth.init());
    awaitTask(auth.signUp(QStringLiteral("ana@example.org"), QStringLiteral("long enough 1"), QStringLiteral("Ana"),
                          QStringLiteral("Berg"), false));
    ASSERT_TRUE(auth.isAuthenticated());
  }

  // Turns the cloud mode of signUpAt's account on, as another device of the account would.
  void enableCloudAt(const QString& baseUrl) {
    std::optional<QString> token;
    ApiService api(baseUrl, [&token]() -> QCoro::Task<std::optional<QString>> { co_return token; });
    token = awaitTask(api.login(QStringLiteral("ana@example.org"), QStringLiteral("long enough 1"))).token;
    EXPECT_TRUE(awaitTask(api.enableCloud()).cloudEnabled);
  }

  // As a library of an older version, whose one-time repairs have not run.
  void forgetRepairs() {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(folders.databasePath().toUtf8().constData(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "DELETE FROM settings WHERE key IN ('thumb_exif_strip_sweep_done', "
                           "'heic_orientation_repair_windows_done')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }

  QJsonObject readJson(const QString& name) {
    QFile file(QDir(folders.appFolder()).filePath(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return QJsonDocument::fromJson(file.readAll()).object();
  }
  QString readText(const QString& name) {
    QFile file(QDir(folders.appFolder()).filePath(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return QString::fromUtf8(file.readAll());
  }
};

// ---- Start-up order

struct StartCase {
  const char* name;
  bool signedIn;
  bool folders;
  QStringList journal;
  bool cloudOn = false;
};

const QStringList kHead = {QStringLiteral("breadcrumb"), QStringLiteral("store.open"),
                           QStringLiteral("secureStorage.open"), QStringLiteral("bookmarks.restore")};
const QStringList kTail = {QStringLiteral("policyListeners"), QStringLiteral("job:resume of first scans"),
                           QStringLiteral("scans.resume"), QStringLiteral("mediaLoader"), QStringLiteral("rotationCorrection"),
                           QStringLiteral("runApp")};

QStringList journalOf(bool signedIn, bool folders, bool cloudOn = false) {
  QStringList journal = kHead;
  journal << (signedIn ? QStringLiteral("auth.init:signedIn") : QStringLiteral("auth.init:signedOut"))
          << QStringLiteral("states") << QStringLiteral("analytics:app_launched")
          << QStringLiteral("thumbnails");
  journal << QStringLiteral("transcription") << QStringLiteral("job:speech models and transcription");
  journal << QStringLiteral("enrichment") << QStringLiteral("watcher") << QStringLiteral("indexer")
          << QStringLiteral("faceQueue") << QStringLiteral("textQueue") << QStringLiteral("featureQueue");
  // A library made empty by this version has nothing for the one-time repairs (their flags are
  // set when it is made).
  // The watches are placed by a job; this test's watcher places them at once.
  journal << QStringLiteral("job:watcher start");
  if (folders) journal << QStringLiteral("watcher.start") << QStringLiteral("job:watcher catch-up");
  journal << QStringLiteral("cloudSync") << QStringLiteral("captionController");
  if (signedIn) journal << QStringLiteral("cloudStatus");
  // With the cloud mode on, the cloud's start-up jobs, in their order; with it off none of them,
  // not even the device registration.
  if (cloudOn) {
    journal << QStringLiteral("job:cloud inclusion push") << QStringLiteral("job:cloud sync run")
            << QStringLiteral("job:cloud location backfill")
            << QStringLiteral("job:cloud identifier backfill") << QStringLiteral("job:device registration");
  }
  // Places, trips and entities only for a session (the captioning job follows the first frame).
  if (signedIn) journal << QStringLiteral("job:enrichment");
  // Face grouping is off in a new library, so the gate starts nothing.
  journal << QStringLiteral("faceGate");
  journal << kTail.first(3);
  // A session decides on the pending uploads once their count comes back from a worker.
  if (signedIn) journal << QStringLiteral("job:boot upload check");
  journal << kTail.sliced(3);
  // The end of the first enrichment run asks for the reading of text in photos and the
  // pictures' features.
  if (signedIn) journal << QStringLiteral("job:text in photos") << QStringLiteral("job:picture features");
  return journal;
}

class AppRootStartTest : public AppRootTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(AppRootStartTest, RunsItsStepsInOrderThenHandsTheRootWidgetOverOnce) {
  const StartCase& start = GetParam();
  std::unique_ptr<CloudStandinProcess> standin;
  QString baseUrl = QStringLiteral("http://127.0.0.1:9");
  if (start.signedIn) {
    standin = std::make_unique<CloudStandinProcess>();
    baseUrl = standin->baseUrl();
    signUpAt(baseUrl);
    if (start.cloudOn) enableCloudAt(baseUrl);
  }
  QString photos;
  if (start.folders) photos = addFolders();

  auto root = makeRoot(baseUrl);
  startAndSettle(*root);
  ASSERT_NE(root->services(), nullptr);
  ASSERT_NE(root->services()->cloudSync, nullptr);
  EXPECT_EQ(root->services()->cloudSync->isCloudEnabled(), start.cloudOn);
  if (start.cloudOn) {
    // The device registration reached the cloud.
    ASSERT_TRUE(pumpUntil([&] { return root->runningJobs() == 0; }));
    const DeviceRegistryResult devices = awaitTask(root->services()->api.listDevices());
    EXPECT_EQ(devices.devices.size(), 1u);
  }

  EXPECT_THAT(root->journal(), ElementsAreArray(start.journal)) << root->journal().join(u',').toStdString();
  // The root widget comes after every awaited step and goes to the host once, as it was made.
  EXPECT_EQ(rootWidgetCalls, 1);
  ASSERT_EQ(host.runAppWidgets.size(), 1u);
  EXPECT_EQ(host.runAppWidgets[0], rootWidget);
  // Up to the hand-over; the jobs started after it are not there yet.
  const QStringList beforeRunApp = start.journal.first(start.journal.indexOf(QStringLiteral("runApp")));
  EXPECT_THAT(journalAtRootWidget, ElementsAreArray(beforeRunApp));

  ASSERT_NE(root->services(), nullptr);
  EXPECT_EQ(root->services()->session.isAuthenticated(), start.signedIn);
  EXPECT_EQ(root->services()->cloudStatus.has_value(), start.signedIn);
  EXPECT_EQ(root->services()->faceDataVersion.value(), 0);
  EXPECT_FALSE(root->services()->pendingFirstSearch.value().has_value());
  // The photo-library pseudo folder is never given to the watcher.
  if (start.folders) {
    EXPECT_THAT(watcherStarts, ElementsAreArray({QStringList{photos}}));
  } else {
    EXPECT_TRUE(watcherStarts.empty());
  }
  EXPECT_THAT(infoLines, Contains(start.signedIn ? QStringLiteral("[auth] signed in; cloud service at ") + baseUrl
                                                 : QStringLiteral("[auth] signed out; cloud service at ") + baseUrl));

  const qsizetype beforeFirstFrame = root->journal().size();
  host.drawFirstFrame();
  // The passes over the whole library wait for the first frame: the library's check, the pass
  // over the rows (then what follows it) and the walk of the application folder.
  ASSERT_TRUE(pumpUntil([&] { return root->runningJobs() == 0; }));
  QStringList afterFirstFrame = {QStringLiteral("firstFrame"), QStringLiteral("job:library check"),
                                 QStringLiteral("job:start row pass"), QStringLiteral("job:owner-only files")};
  if (start.folders) afterFirstFrame << QStringLiteral("job:thumbnail sweep");
  afterFirstFrame << QStringLiteral("store.pruneOrphanMedia") << QStringLiteral("store.deviceId")
                  << QStringLiteral("fingerprintBackfill.check") << QStringLiteral("captions.refresh");
  EXPECT_THAT(root->journal().mid(beforeFirstFrame), ElementsAreArray(afterFirstFrame))
      << root->journal().join(u',').toStdString();
  EXPECT_TRUE(damageReports.isEmpty()) << damageReports.join(u' ').toStdString();
  EXPECT_EQ(newerLibraryReports, 0);
  // Only the one start: the first frame does not hand anything over again.
  EXPECT_EQ(host.runAppWidgets.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Starts, AppRootStartTest,
                         ::testing::Values(StartCase{"SignedOutWithoutFolders", false, false, journalOf(false, false)},
                                           StartCase{"SignedOutWithFolders", false, true, journalOf(false, true)},
                                           StartCase{"SignedInWithoutFolders", true, false, journalOf(true, false)},
                                           StartCase{"SignedInWithFolders", true, true, journalOf(true, true)},
                                           StartCase{"SignedInCloudOnWithoutFolders", true, false,
                                                     journalOf(true, false, true), true},
                                           StartCase{"SignedInCloudOnWithFolders", true, true,
                                                     journalOf(true, true, true), true}),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// The pass over every row (the prune of rows no folder covers, the rebase of thumbnail paths) takes
// tens of seconds at a million items: it runs once the window is on screen, held here until then.
// The library is read meanwhile, Home is told that it is being checked, and what depends on the
// pass (the device id, the fingerprint backfill) follows its end.
TEST_F(AppRootTest, TheWindowComesBeforeThePassOverTheRowsAndTheLibraryIsReadMeanwhile) {
  addFolders();
  {
    auto db = DatabaseService::_openAtSync(folders.databasePath(), *clock);
    MediaItem orphan;
    orphan.filePath = QStringLiteral("/elsewhere/two.jpg");
    orphan.fileHash = QStringLiteral("b").repeated(64);
    orphan.mediaType = QStringLiteral("image");
    db->insertMedia(orphan);
  }
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> passReached = false;
  whileRowPassRuns = [released, &passReached] {
    passReached = true;
    released.wait();
  };

  auto root = makeRoot();
  auto running = root->start();
  const bool handedOver = pumpUntil([&] { return !host.runAppWidgets.empty(); });
  host.drawFirstFrame();
  const QStringList atFirstFrame = root->journal();
  const bool passHeld = pumpUntil([&] { return passReached.load(); });
  // Reads go on while the pass is held: the row it is about to remove is still there. Home is
  // told once the pass has lasted long enough to be seen, and not before.
  const qint64 rowsWhileHeld = root->services() ? root->services()->store.countMedia() : -1;
  const bool checkingAtOnce = root->services() && root->services()->checkingLibrary->value();
  timers.advanceMs(400);
  const bool checkingWhileHeld = root->services() && root->services()->checkingLibrary->value();
  release.set_value();
  awaitTask(std::move(running));
  ASSERT_TRUE(pumpUntil([&] { return root->runningJobs() == 0; }, 60'000));

  ASSERT_TRUE(handedOver) << "the window waited for the pass: " << root->journal().join(u',').toStdString();
  ASSERT_TRUE(passHeld);
  EXPECT_THAT(atFirstFrame, Contains(QStringLiteral("firstFrame")));
  EXPECT_THAT(atFirstFrame, Not(Contains(QStringLiteral("store.pruneOrphanMedia"))));
  EXPECT_EQ(rowsWhileHeld, 1);
  EXPECT_FALSE(checkingAtOnce);
  EXPECT_TRUE(checkingWhileHeld);
  const QStringList journal = root->journal();
  const qsizetype firstFrame = journal.indexOf(QStringLiteral("firstFrame"));
  const qsizetype pruned = journal.indexOf(QStringLiteral("store.pruneOrphanMedia"));
  ASSERT_GE(firstFrame, 0);
  EXPECT_GT(pruned, firstFrame) << journal.join(u',').toStdString();
  EXPECT_EQ(journal.mid(pruned, 4), (QStringList{QStringLiteral("store.pruneOrphanMedia"), QStringLiteral("store.deviceId"),
                                                 QStringLiteral("fingerprintBackfill.check"),
                                                 QStringLiteral("captions.refresh")}));
  EXPECT_EQ(root->services()->store.countMedia(), 0);
  EXPECT_FALSE(root->services()->checkingLibrary->value());
  EXPECT_THAT(infoLines, Contains(QStringLiteral("[boot] pruned 1 orphan media row(s) at boot")));
}

// Placing the watches walks every folder of the library: the window does not wait for it, but the
// first scans' resumption does, so that no file added behind a scan's walk goes unseen.
class GatedTransport final : public FsEventTransport {
 public:
  explicit GatedTransport(BoolNotifier& open) : _open(open) {}
  QCoro::Task<void> start(QStringList) override {
    if (!_open.value()) co_await qCoro(&_open, &BoolNotifier::changed);
  }
  QCoro::Task<void> stop() override { co_return; }

 private:
  BoolNotifier& _open;
};

TEST_F(AppRootTest, TheWindowComesBeforeTheWatchesAndTheFirstScansResumeAfterThem) {
  addFolders();
  BoolNotifier open;
  watcherTransport = [&open] { return std::make_unique<GatedTransport>(open); };
  auto root = makeRoot();
  awaitTask(root->start());
  EXPECT_EQ(rootWidgetCalls, 1);
  QStringList journal = root->journal();
  EXPECT_TRUE(journal.contains(QStringLiteral("runApp")));
  EXPECT_TRUE(journal.contains(QStringLiteral("job:resume of first scans")));
  EXPECT_FALSE(journal.contains(QStringLiteral("watcher.start")));
  EXPECT_FALSE(journal.contains(QStringLiteral("scans.resume")));

  open.setValue(true);
  ASSERT_TRUE(pumpUntil([&] { return root->runningJobs() == 0; }, 60'000)) << root->journal().join(u',').toStdString();
  journal = root->journal();
  const qsizetype placed = journal.indexOf(QStringLiteral("watcher.start"));
  ASSERT_GE(placed, 0) << journal.join(u',').toStdString();
  EXPECT_GT(journal.indexOf(QStringLiteral("scans.resume")), placed);
  EXPECT_GT(journal.indexOf(QStringLiteral("job:watcher catch-up")), placed);
}

// The theme is the application's before the first screen is built: a screen polished under the
// style sheet before the theme's font was set would keep the fallback font until the next change.
TEST_F(AppRootTest, TheFirstScreenOfTheRealRootWidgetIsInTheThemesFont) {
  host.assets = QStringLiteral(ZENTU_INSTALLED_ASSETS_DIR);
  realRootWidget = true;
  auto root = makeRoot();
  startAndSettle(*root);
  ASSERT_NE(rootWidget, nullptr);
  if (!QFontDatabase::families().contains(ZentuTheme::kFontFamily)) {
    host.dropShown();
    GTEST_SKIP() << "the theme's font files are not installed in " << ZENTU_INSTALLED_ASSETS_DIR;
  }
  rootWidget->resize(1280, 720);
  rootWidget->show();
  QCoreApplication::processEvents();
  int labels = 0;
  for (QLabel* label : rootWidget->findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty()) continue;
    ++labels;
    EXPECT_EQ(label->font().family(), ZentuTheme::kFontFamily) << label->text().toStdString();
  }
  EXPECT_GT(labels, 0);
  host.dropShown();
}

TEST_F(AppRootTest, AStoreThatCannotOpenEndsTheStartUpWithoutARootWidget) {
  // A file where the application folder should be.
  QTemporaryDir other;
  const QString blocked = QDir(other.path()).filePath(QStringLiteral("blocked"));
  writeFile(blocked, "not a folder");
  folders = AppFolders(blocked);
  auto root = makeRoot();
  QStringList failures;
  QObject::connect(root.get(), &AppRoot::startupFailed, [&](const QString& reason) { failures << reason; });
  awaitTask(root->start());
  EXPECT_EQ(failures.size(), 1);
  EXPECT_EQ(rootWidgetCalls, 0);
  EXPECT_TRUE(host.runAppWidgets.empty());
  EXPECT_THAT(root->journal(), ElementsAreArray({QStringLiteral("breadcrumb")}));
  EXPECT_EQ(root->services(), nullptr);
}

TEST_F(AppRootTest, ASignedInUserWhoSignsOutReleasesTheEncoderAndSigningInAgainReappliesThePolicy) {
  CloudStandinProcess standin;
  signUpAt(standin.baseUrl());
  auto root = makeRoot(standin.baseUrl());
  startAndSettle(*root);
  int released = 0;
  root->encoderHolder().hold([&released]() -> QCoro::Task<QString> {
    ++released;
    co_return QStringLiteral("ack");
  });

  awaitTask(root->services()->session.signOut());
  ASSERT_TRUE(pumpUntil([&] { return root->runningJobs() == 0; }));
  EXPECT_EQ(released, 1);
  EXPECT_TRUE(root->encoderHolder().isEmpty());
  EXPECT_EQ(root->encoderHolder().detail(), QStringLiteral("disposed; ack"));
  EXPECT_THAT(infoLines, Not(Contains(QStringLiteral("[boot policy] re-auth detected — re-applying policy"))));

  awaitTask(root->services()->session.signIn(QStringLiteral("ana@example.org"), QStringLiteral("long enough 1")));
  ASSERT_TRUE(pumpUntil([&] { return root->runningJobs() == 0 && !root->services()->indexer.isRunning(); }));
  EXPECT_THAT(infoLines, Contains(QStringLiteral("[boot policy] re-auth detected — re-applying policy")));
  // Nothing spawns an encoder again on its own.
  EXPECT_TRUE(root->encoderHolder().isEmpty());
  EXPECT_EQ(released, 1);
}

// A kept session whose service is unreachable (nothing listens on the port) opens the library:
// the gate shows Home, the session stays, and a notice says the cloud features wait.
TEST_F(AppRootTest, AKeptSessionWithTheServiceUnreachableOpensHomeAndSaysTheCloudWaits) {
  host.assets = QStringLiteral(ZENTU_INSTALLED_ASSETS_DIR);
  {
    auto db = DatabaseService::_openAtSync(folders.databasePath(), *clock);
    db->recordTermsAcceptance(TermsAcceptanceState::kCurrentTermsVersion);
    db->setOnboarded();
  }
  awaitTask(storage->write(AuthService::kTokenKey, QStringLiteral("header.eyJzdWIiOiJ1MSJ9.signature")));
  SecureStorage* kept = storage.get();
  realRootWidget = true;
  auto root = makeRoot(QStringLiteral("http://127.0.0.1:9"));
  startAndSettle(*root);
  ASSERT_NE(rootWidget, nullptr);
  rootWidget->resize(1280, 720);
  rootWidget->show();
  QCoreApplication::processEvents();

  EXPECT_TRUE(root->services()->session.isAuthenticated());
  EXPECT_EQ(awaitTask(kept->read(AuthService::kTokenKey)), QStringLiteral("header.eyJzdWIiOiJ1MSJ9.signature"));
  auto* gate = rootWidget->findChild<ZentuApp*>();
  ASSERT_NE(gate, nullptr);
  EXPECT_EQ(gate->currentScreenKind(), ZentuApp::Screen::shell);
  auto* notice = rootWidget->findChild<NoticeBar*>();
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text(), QStringLiteral("Can't reach your cloud service. Your library works as usual; cloud "
                                           "features wait until it's back."));
  host.dropShown();
}

// A session sealed under a key in the desktop keyring: the key is asked for on the first read.
class KeyringSealedStorage final : public SecureStorage {
 public:
  explicit KeyringSealedStorage(std::function<void()> firstRead) : _firstRead(std::move(firstRead)) {}
  QCoro::Task<std::optional<QString>> read(QString key) override {
    if (!_asked) {
      _asked = true;
      _firstRead();
    }
    std::optional<QString> value = co_await _inner.read(std::move(key));
    co_return value;
  }
  QCoro::Task<void> write(QString key, QString value) override {
    return _inner.write(std::move(key), std::move(value));
  }
  QCoro::Task<void> deleteKey(QString key) override { return _inner.deleteKey(std::move(key)); }
  bool readAsksKeyring() const override { return !_asked; }

 private:
  std::function<void()> _firstRead;
  bool _asked = false;
  MemorySecureStorage _inner;
};

// The keyring is asked only once the window is up, and the library opens meanwhile.
TEST_F(AppRootTest, ASessionSealedUnderTheKeyringsKeyIsOpenedOnlyAfterTheFirstFrame) {
  host.assets = QStringLiteral(ZENTU_INSTALLED_ASSETS_DIR);
  {
    auto db = DatabaseService::_openAtSync(folders.databasePath(), *clock);
    db->recordTermsAcceptance(TermsAcceptanceState::kCurrentTermsVersion);
    db->setOnboarded();
  }
  std::optional<QStringList> journalAtKeyring;
  auto sealed = std::make_unique<KeyringSealedStorage>([&] { journalAtKeyring = current->journal(); });
  awaitTask(sealed->write(AuthService::kTokenKey, QStringLiteral("header.eyJzdWIiOiJ1MSJ9.signature")));
  storage = std::move(sealed);
  realRootWidget = true;
  auto root = makeRoot(QStringLiteral("http://127.0.0.1:9"));
  awaitTask(root->start());
  EXPECT_EQ(journalAtKeyring, std::nullopt) << "the keyring was asked before the window";
  ASSERT_NE(rootWidget, nullptr);
  rootWidget->resize(1280, 720);
  rootWidget->show();
  auto* gate = rootWidget->findChild<ZentuApp*>();
  ASSERT_NE(gate, nullptr);
  EXPECT_EQ(gate->currentScreenKind(), ZentuApp::Screen::shell);

  host.drawFirstFrame();
  ASSERT_TRUE(pumpUntil([&] { return root->runningJobs() == 0; }, 60'000)) << root->journal().join(u',').toStdString();
  ASSERT_TRUE(journalAtKeyring.has_value());
  EXPECT_TRUE(journalAtKeyring->contains(QStringLiteral("firstFrame"))) << journalAtKeyring->join(u',').toStdString();
  EXPECT_TRUE(root->services()->session.isAuthenticated());
  EXPECT_EQ(gate->currentScreenKind(), ZentuApp::Screen::shell);
  EXPECT_THAT(infoLines, Contains(QStringLiteral("[auth] signed in; cloud service at http://127.0.0.1:9")));
  // Nothing listens at the service's address: the user learns why the cloud features wait.
  auto* notice = rootWidget->findChild<NoticeBar*>();
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text(), QStringLiteral("Can't reach your cloud service. Your library works as usual; cloud "
                                           "features wait until it's back."));
  host.dropShown();
}

// The cloud mode belongs to the session's account: it ends with the session, and the next
// account's own state decides it.
TEST_F(AppRootTest, TheCloudModeEndsWithTheSessionAndANewAccountStartsFromItsOwn) {
  CloudStandinProcess standin;
  signUpAt(standin.baseUrl());
  enableCloudAt(standin.baseUrl());
  auto root = makeRoot(standin.baseUrl());
  startAndSettle(*root);
  CloudSyncService& sync = *root->services()->cloudSync;
  ASSERT_TRUE(sync.isCloudEnabled());

  awaitTask(root->services()->session.signOut());
  EXPECT_FALSE(sync.isCloudEnabled());
  awaitTask(root->services()->session.signUp(QStringLiteral("bo@example.org"), QStringLiteral("long enough 2"),
                                             QStringLiteral("Bo"), QStringLiteral("Berg"), false));
  ASSERT_TRUE(pumpUntil([&] { return root->runningJobs() == 0; }));
  EXPECT_FALSE(sync.isCloudEnabled());

  awaitTask(root->services()->session.signOut());
  awaitTask(root->services()->session.signIn(QStringLiteral("ana@example.org"), QStringLiteral("long enough 1")));
  ASSERT_TRUE(pumpUntil([&] { return root->runningJobs() == 0; }));
  EXPECT_TRUE(sync.isCloudEnabled()) << "the first account's cloud mode is still on";
}

// ---- The boot decision on uploading thumbnails for image embeddings

struct BootUploadCase {
  const char* name;
  UploadPolicy policy;
  int photos;
  bool uploads;
  QString line;
};

class AppRootBootUploadTest : public AppRootTest, public ::testing::WithParamInterface<BootUploadCase> {};

TEST_P(AppRootBootUploadTest, UploadsAtStartOnlyWhenThePolicyAllows) {
  const BootUploadCase& c = GetParam();
  CloudStandinProcess standin;
  signUpAt(standin.baseUrl());
  {
    // No scan folder, so neither the orphan pruning nor the watcher touches these rows.
    auto db = DatabaseService::_openAtSync(folders.databasePath(), *clock);
    for (int n = 0; n < c.photos; ++n) {
      MediaItem item;
      item.filePath = QDir(dataRoot.path()).filePath(QStringLiteral("loose/%1.jpg").arg(n));
      writeFile(item.filePath, jpeg(40 + n, 30));
      item.fileHash = QStringLiteral("%1").arg(n + 1, 64, 16, QLatin1Char('0'));
      item.mediaType = QStringLiteral("image");
      db->insertMedia(item);
    }
    db->setUploadPolicy(c.policy);
  }
  auto root = makeRoot(standin.baseUrl());
  startAndSettle(*root);

  EXPECT_THAT(infoLines, Contains(c.line));
  EXPECT_EQ(root->journal().contains(QStringLiteral("job:boot upload")), c.uploads);
  EXPECT_EQ(root->services()->store.countMediaMissingEmbedding(DatabaseService::kSearchModelId),
            c.uploads ? 0 : c.photos);
  EXPECT_TRUE(errorLines.filter(QStringLiteral("[boot policy]")).isEmpty()) << errorLines.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Policies, AppRootBootUploadTest,
    ::testing::Values(
        BootUploadCase{"AutoFew", UploadPolicy::auto_, 3, true,
                       QStringLiteral("[boot policy] auto-uploading 3 pending (policy=auto)")},
        BootUploadCase{"AutoAtThreshold", UploadPolicy::auto_, 50, false,
                       QStringLiteral("[boot policy] 50 pending; awaiting manual upload (policy=auto, threshold=50)")},
        BootUploadCase{"Never", UploadPolicy::never, 3, false,
                       QStringLiteral("[boot policy] 3 pending; awaiting manual upload (policy=never, threshold=50)")},
        BootUploadCase{"Always", UploadPolicy::always, 50, true,
                       QStringLiteral("[boot policy] auto-uploading 50 pending (policy=always)")}),
    [](const ::testing::TestParamInfo<BootUploadCase>& info) { return std::string(info.param.name); });

// ---- Environment flags

struct FlagCase {
  const char* name;
  std::optional<QString> value;
  bool active;
};

class AppRootFlagTest : public AppRootTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(AppRootFlagTest, EachFlagActsOnlyWhenExactlyOne) {
  const FlagCase& flag = GetParam();
  for (const char* name : {"ZENTU_REPRO_ENCODE", "ZENTU_REPRO_LEAK", "ZENTU_PHOTOKIT_SMOKE"}) {
    if (flag.value) environment[QString::fromLatin1(name)] = *flag.value;
  }
  auto root = makeRoot();
  startAndSettle(*root);

  const QStringList flagSteps = root->journal().filter(QStringLiteral("env:"));
  const QStringList smokeLines = infoLines.filter(QStringLiteral("[photokit smoke]"));
  if (flag.active) {
    EXPECT_THAT(flagSteps, ElementsAreArray({QStringLiteral("env:ZENTU_PHOTOKIT_SMOKE"),
                                             QStringLiteral("env:ZENTU_REPRO_ENCODE"),
                                             QStringLiteral("env:ZENTU_REPRO_LEAK")}));
    // On this platform the photo library never grants access, so the smoke run ends here.
    EXPECT_THAT(smokeLines, ElementsAreArray({QStringLiteral("[photokit smoke] auth=denied")}));
    EXPECT_THAT(root->journal(), Contains(QStringLiteral("job:photokit smoke")));
  } else {
    EXPECT_TRUE(flagSteps.isEmpty()) << flagSteps.join(u',').toStdString();
    EXPECT_TRUE(smokeLines.isEmpty());
    EXPECT_THAT(root->journal(), Not(Contains(QStringLiteral("job:photokit smoke"))));
  }
}

INSTANTIATE_TEST_SUITE_P(Values, AppRootFlagTest,
                         ::testing::Values(FlagCase{"One", QStringLiteral("1"), true},
                                           FlagCase{"Unset", std::nullopt, false},
                                           FlagCase{"Empty", QString(), false},
                                           FlagCase{"Zero", QStringLiteral("0"), false},
                                           FlagCase{"True", QStringLiteral("true"), false},
                                           FlagCase{"SpacedOne", QStringLiteral(" 1"), false},
                                           FlagCase{"Eleven", QStringLiteral("11"), false}),
                         [](const ::testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.name); });

// ---- The one-time repairs and their log lines

TEST_F(AppRootTest, RepairsLogWhatTheyDidOnceAndStayQuietAtTheNextStart) {
  const QString photos = addFolders();
  const QString hash = QStringLiteral("a").repeated(64);
  {
    // The photo as it was indexed, so that the catch-up after the watcher starts leaves it.
    const QString source = QDir(photos).filePath(QStringLiteral("one.jpg"));
    writeFile(source, jpeg(640, 480));
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(1'600'000'000);
    {
      QFile file(source);
      ASSERT_TRUE(file.open(QIODevice::ReadWrite));
      ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    auto db = DatabaseService::_openAtSync(folders.databasePath(), *clock);
    // A row whose thumbnail path was written under an older data folder, without fingerprints.
    MediaItem kept;
    kept.filePath = QDir(photos).filePath(QStringLiteral("one.jpg"));
    kept.fileHash = hash;
    kept.mediaType = QStringLiteral("image");
    kept.metadata.fileSize = QFileInfo(source).size();
    kept.metadata.fileModifiedAt = modified.toSecsSinceEpoch();
    kept.thumbnailPath = QStringLiteral("/old/container/zentu-app/thumbnails/") + hash + QStringLiteral(".jpg");
    db->insertMedia(kept);
    // A row that no folder covers any more.
    MediaItem orphan = kept;
    orphan.filePath = QStringLiteral("/elsewhere/two.jpg");
    orphan.fileHash = QStringLiteral("b").repeated(64);
    orphan.thumbnailPath.reset();
    db->insertMedia(orphan);
  }
  writeFile(QDir(folders.thumbnailsFolder()).filePath(hash + QStringLiteral(".jpg")), jpeg(64, 48));
  forgetRepairs();
  // A cache entry of no row.
  writeFile(QDir(folders.thumbnailsFolder()).filePath(QStringLiteral("c").repeated(64) + QStringLiteral(".jpg")),
            jpeg(64, 48));

  {
    auto root = makeRoot();
    startAndSettle(*root);
    drawFirstFrameAndSettle(*root);
  }
  const QStringList boot = infoLines.filter(QStringLiteral("[boot] "));
  EXPECT_THAT(boot, Contains(QStringLiteral("[boot] pruned 1 orphan media row(s) at boot")));
  EXPECT_THAT(boot, Contains(QStringLiteral("[boot] fingerprint backfill: 1 row(s) pending")));
  EXPECT_THAT(boot, Contains(QStringLiteral("[boot] fingerprint backfill: hashed 1 of 1")));
  EXPECT_THAT(boot,
              Contains(QStringLiteral("[boot] thumbnail paths: rebased 1 stale row(s) onto the current container")));
  EXPECT_THAT(boot, Contains(QStringLiteral("[boot] thumbnail sweep: removed 1 orphan cache entrie(s)")));
  EXPECT_THAT(boot, Contains(QStringLiteral("[boot] thumbnail exif sweep: 0 scrubbed, 0 skipped of 1 scanned")));
  // No HEIC photo, no line.
  EXPECT_TRUE(boot.filter(QStringLiteral("heic orientation")).isEmpty());
  EXPECT_TRUE(errorLines.isEmpty()) << errorLines.join(u'\n').toStdString();

  infoLines.clear();
  host = FakeAppHost();
  auto again = makeRoot();
  startAndSettle(*again);
  drawFirstFrameAndSettle(*again);
  for (const char* repair : {"pruned", "fingerprint backfill", "rebased", "thumbnail sweep", "exif sweep"}) {
    EXPECT_TRUE(infoLines.filter(QString::fromLatin1(repair)).isEmpty()) << repair;
  }
  EXPECT_THAT(again->journal(), Not(Contains(QStringLiteral("job:fingerprint backfill"))));
  EXPECT_THAT(again->journal(), Not(Contains(QStringLiteral("job:thumbnail exif sweep"))));
}

TEST_F(AppRootTest, WithoutAScanFolderNeitherTheSweepNorTheRepairsRun) {
  DatabaseService::_openAtSync(folders.databasePath(), *clock).reset();
  forgetRepairs();
  auto root = makeRoot();
  startAndSettle(*root);
  drawFirstFrameAndSettle(*root);
  const QStringList jobs = root->journal().filter(QStringLiteral("job:"));
  // The application folder's modes are looked after with or without scan folders.
  EXPECT_THAT(jobs, ElementsAreArray({QStringLiteral("job:speech models and transcription"),
                                      QStringLiteral("job:watcher start"),
                                      QStringLiteral("job:resume of first scans"),
                                      QStringLiteral("job:library check"), QStringLiteral("job:start row pass"),
                                      QStringLiteral("job:owner-only files")}));
  EXPECT_FALSE(root->services()->store.isThumbnailExifSweepDone());
  EXPECT_TRUE(watcherStarts.empty());
}

TEST_F(AppRootTest, ALibraryWithNothingToFingerprintIsMarkedDoneWithoutALine) {
  auto root = makeRoot();
  startAndSettle(*root);
  drawFirstFrameAndSettle(*root);
  EXPECT_TRUE(infoLines.filter(QStringLiteral("fingerprint")).isEmpty());
  EXPECT_TRUE(root->services()->store.isFingerprintBackfillDone());
  EXPECT_THAT(root->journal(), Not(Contains(QStringLiteral("job:fingerprint backfill"))));
}

TEST_F(AppRootTest, TheFaceClusteringWorksOnTheRootsStoreAndClock) {
  auto root = makeRoot();
  startAndSettle(*root);
  ASSERT_NE(root->faceClustering(), nullptr);
  DatabaseService& store = root->services()->store;
  std::vector<qint64> faces;
  for (const QString& path : {QStringLiteral("/p/a.jpg"), QStringLiteral("/p/b.jpg")}) {
    MediaItem item;
    item.filePath = path;
    item.fileHash = path;
    item.mediaType = QStringLiteral("image");
    FaceRecord face;
    face.mediaId = store.insertMedia(item);
    face.bboxW = face.bboxH = 0.2;
    face.embedding = std::vector<float>(512, 0.0f);
    face.embedding->front() = 1.0f;
    faces.push_back(store.insertFace(face));
  }
  clock->setMs(1'900'000'000'000);

  const FaceClusteringSummary summary = awaitTask(root->faceClustering()->runFullClustering());
  EXPECT_EQ(summary.clusterCount, 1);
  FaceClusterOptions every;
  every.minPhotos = 0;
  const std::vector<FaceCluster> clusters = store.getAllFaceClusters(every);
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(clusters.front().photoCount, 2);
  EXPECT_EQ(clusters.front().createdAt, 1'900'000'000);
}

// ---- Face work

// Two photos whose faces look alike and a third whose face looks like neither.
std::vector<qint64> addFacePhotos(DatabaseService& store) {
  std::vector<qint64> faces;
  int n = 0;
  for (int direction : {0, 0, 1}) {
    MediaItem item;
    item.filePath = QStringLiteral("/p/%1.jpg").arg(n);
    item.fileHash = item.filePath;
    item.mediaType = QStringLiteral("image");
    FaceRecord face;
    face.mediaId = store.insertMedia(item);
    face.bboxW = face.bboxH = 0.2;
    face.embedding = std::vector<float>(512, 0.0f);
    (*face.embedding)[static_cast<size_t>(direction)] = 1.0f;
    faces.push_back(store.insertFace(face));
    ++n;
  }
  return faces;
}

TEST_F(AppRootTest, TheFaceQueueIsBuiltAtStartAndDisposedAtShutdownAfterWhichItTakesNothing) {
  auto root = makeRoot();
  startAndSettle(*root);
  ASSERT_NE(root->faceQueue(), nullptr);
  FaceProcessingQueue& queue = *root->faceQueue();
  queue.enqueue(41);
  EXPECT_EQ(queue.pendingCount(), 1u);

  awaitTask(root->prepareToTerminate());
  const QJsonObject report = readJson(TeardownBreadcrumb::kCleanupReportFile);
  EXPECT_EQ(report.value(QStringLiteral("face_queue")).toString(), QStringLiteral("ok 0ms"));
  // The waiting id went with the queue (the next start finds it in the backlog), and nothing new
  // is taken.
  EXPECT_EQ(queue.pendingCount(), 0u);
  queue.enqueue(42);
  EXPECT_EQ(queue.pendingCount(), 0u);
  // A second shutdown finds the queue already disposed and returns at once.
  awaitTask(root->prepareToTerminate());
  EXPECT_EQ(readJson(TeardownBreadcrumb::kCleanupReportFile).value(QStringLiteral("face_queue")).toString(),
            QStringLiteral("ok 0ms"));
}

TEST_F(AppRootTest, DetachedDisposesTheFaceQueue) {
  auto root = makeRoot();
  startAndSettle(*root);
  host.report(engine::LifecycleState::detached);
  ASSERT_TRUE(pumpUntil([&] { return root->runningJobs() == 0; }));
  root->faceQueue()->enqueue(7);
  EXPECT_EQ(root->faceQueue()->pendingCount(), 0u);
}

TEST_F(AppRootTest, TheBreadcrumbsFaceProbesCountTheLiveFaceWorkers) {
  auto root = makeRoot();
  startAndSettle(*root);
  root->workerCounts().started(WorkerKind::FaceDetection);
  root->workerCounts().started(WorkerKind::FaceDetection);
  root->workerCounts().started(WorkerKind::FaceEmbedding);
  awaitTask(root->prepareToTerminate());
  const QJsonObject breadcrumb = readJson(TeardownBreadcrumb::kBreadcrumbFile);
  EXPECT_EQ(breadcrumb.value(QStringLiteral("face_detect_live")).toInt(-1), 2);
  EXPECT_EQ(breadcrumb.value(QStringLiteral("face_embed_live")).toInt(-1), 1);
  EXPECT_EQ(breadcrumb.value(QStringLiteral("text_encoder_live")).toInt(-1), 0);
}

// Asked on a close whether it may exit, the application leaves its breadcrumb while the workers
// still run, and releases nothing: that is the teardown's work, which follows.
TEST_F(AppRootTest, AnExitRequestLeavesTheBreadcrumbWhileTheWorkersStillRun) {
  auto root = makeRoot();
  startAndSettle(*root);
  root->workerCounts().started(WorkerKind::FaceDetection);
  awaitTask(root->answerExitRequest());
  const QJsonObject breadcrumb = readJson(TeardownBreadcrumb::kBreadcrumbFile);
  EXPECT_FALSE(breadcrumb.value(QStringLiteral("at")).toString().isEmpty());
  EXPECT_EQ(breadcrumb.value(QStringLiteral("face_detect_live")).toInt(-1), 1);
  EXPECT_FALSE(QFile::exists(QDir(folders.appFolder()).filePath(TeardownBreadcrumb::kCleanupReportFile)));
  root->faceQueue()->enqueue(7);
  EXPECT_EQ(root->faceQueue()->pendingCount(), 1u);
}

TEST_F(AppRootTest, TheRegroupOfThePeoplePageAnswersTheCountsOfAFullClusteringAndKeepsNamedPeople) {
  auto root = makeRoot();
  startAndSettle(*root);
  DatabaseService& store = root->services()->store;
  // Fewer than two faces: nothing to group.
  const people::RegroupCounts empty = awaitTask(regroupLibraryFaces(store, *clock));
  EXPECT_EQ(empty.groups, 0);
  EXPECT_EQ(empty.faces, 0);

  addFacePhotos(store);
  const people::RegroupCounts first = awaitTask(regroupLibraryFaces(store, *clock));
  EXPECT_EQ(first.groups, 1);
  EXPECT_EQ(first.faces, 3);
  EXPECT_EQ(first.namedKept, 0);

  FaceClusterOptions every;
  every.minPhotos = 2;
  const std::vector<FaceCluster> pairs = store.getAllFaceClusters(every);
  ASSERT_EQ(pairs.size(), 1u);
  store.updateFaceClusterName(*pairs.front().id, QStringLiteral("Ana"));
  const people::RegroupCounts again = awaitTask(regroupLibraryFaces(store, *clock));
  EXPECT_EQ(again.groups, 1);
  EXPECT_EQ(again.faces, 3);
  EXPECT_EQ(again.namedKept, 1);
}

TEST_F(AppRootTest, TheFaceRoutineSeedsPeopleAndQueuesTheBacklogOnlyWhileFaceGroupingIsOn) {
  {
    auto db = DatabaseService::_openAtSync(folders.databasePath(), *clock);
    for (const QString& path : {QStringLiteral("/p/x.jpg"), QStringLiteral("/p/y.jpg")}) {
      MediaItem item;
      item.filePath = path;
      item.fileHash = path;
      item.mediaType = QStringLiteral("image");
      db->insertMedia(item);
    }
  }
  auto root = makeRoot();
  startAndSettle(*root);
  // Signed out: the gate only says so.
  EXPECT_THAT(infoLines, Contains(QStringLiteral("[boot policy] face gate: authed=false flagEnabled=false")));
  EXPECT_THAT(root->journal(), Not(Contains(QStringLiteral("job:face models and backlog"))));

  // Off: nothing at all.
  awaitTask(root->ensureFaceModelsAndDrain());
  EXPECT_TRUE(infoLines.filter(QStringLiteral("[face policy]")).isEmpty());
  EXPECT_EQ(root->faceQueue()->pendingCount(), 0u);

  // On, with the models missing and their store out of reach: the failed download counts as
  // ended, people are seeded (none yet) and the two photos go to the queue.
  root->services()->store.setFaceClusteringEnabled(true);
  // The download waits between its attempts on the test's timers.
  const RunningTask routine(root->ensureFaceModelsAndDrain());
  ASSERT_TRUE(pumpUntil([&] {
    timers.advanceMs(60'000);
    return routine.done();
  }, 30'000)) << infoLines.join(u'\n').toStdString();
  const QStringList lines = infoLines.filter(QStringLiteral("[face policy]"));
  EXPECT_THAT(lines, ElementsAreArray({QStringLiteral("[face policy] face models cached=false"),
                                       QStringLiteral("[face policy] downloading face models"),
                                       QStringLiteral("[face policy] no clusters yet; running full clustering seed"),
                                       QStringLiteral("[face policy] seeded 0 clusters (0 assigned, 0 noise)"),
                                       QStringLiteral("[face policy] face backlog: 2 photos"),
                                       QStringLiteral("[face policy] enqueueing 2 backlog photos for face processing")}))
      << infoLines.join(u'\n').toStdString();
  // The test's timers ran past the queue's gathering time, so the two went out as one batch.
  EXPECT_THAT(infoLines, Contains(QStringLiteral("[face queue] batch starting: 2 photos")));
  EXPECT_TRUE(pumpUntil([&] { return !root->faceQueue()->isBusy(); }, 30'000));
  // One for the seed, one for the finished batch.
  EXPECT_TRUE(pumpUntil([&] { return root->services()->faceDataVersion.value() == 2; }, 5'000));
}

struct FaceEnqueueCase {
  const char* name;
  bool grouping;
  bool models;
  size_t queued;
};

class AppRootFaceEnqueueTest : public AppRootTest, public ::testing::WithParamInterface<FaceEnqueueCase> {};

TEST_P(AppRootFaceEnqueueTest, AnIndexedPhotoReachesTheFaceQueueOnlyWithGroupingOnAndBothModelsThere) {
  const FaceEnqueueCase& c = GetParam();
  {
    auto db = DatabaseService::_openAtSync(folders.databasePath(), *clock);
    db->setFaceClusteringEnabled(c.grouping);
  }
  if (c.models) {
    // "Cached" is decided on the files' sizes alone.
    QDir().mkpath(folders.modelsFolder());
    for (const ModelFile& model : {model_files::faceDetector(), model_files::faceEmbedder()}) {
      QFile file(QDir(folders.modelsFolder()).filePath(model.fileName));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      ASSERT_TRUE(file.resize(model.size));
    }
  }
  auto root = makeRoot();
  startAndSettle(*root);
  emit root->services()->watcherIndexUpdater.indexed(WatcherIndexAdded{QStringLiteral("/p.jpg"), 5});
  emit root->services()->watcherIndexUpdater.indexed(WatcherIndexUpdated{QStringLiteral("/q.jpg"), 6});
  ASSERT_TRUE(pumpUntil([&] { return root->runningJobs() == 0; }, 30'000));
  EXPECT_EQ(root->faceQueue()->pendingCount(), c.queued);
}

INSTANTIATE_TEST_SUITE_P(Cases, AppRootFaceEnqueueTest,
                         ::testing::Values(FaceEnqueueCase{"GroupingOnModelsThere", true, true, 2},
                                           FaceEnqueueCase{"GroupingOnModelsMissing", true, false, 0},
                                           FaceEnqueueCase{"GroupingOff", false, true, 0}),
                         [](const ::testing::TestParamInfo<FaceEnqueueCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(AppRootTest, AFinishedFaceBatchBumpsTheFaceDataVersion) {
  auto root = makeRoot();
  startAndSettle(*root);
  emit root->faceQueue()->faceBatchCompleted();
  EXPECT_EQ(root->services()->faceDataVersion.value(), 1);
}

// ---- Places, entities, trips and captions

constexpr qint64 kWeekS = 7 * 24 * 3600;
constexpr qint64 kJul3_2024 = 1'719'964'800;  // 00:00 UTC
constexpr double kParisLat = 48.8566, kParisLon = 2.3522;
constexpr double kLisbonLat = 38.7223, kLisbonLon = -9.1393;

class AppRootEnrichmentTest : public AppRootTest {
 protected:
  // Home in Paris (three photos weeks apart), then five days of photos in Lisbon, each with a
  // caption; the ids of the Lisbon photos.
  std::vector<qint64> addTravelLibrary() {
    auto db = DatabaseService::_openAtSync(folders.databasePath(), *clock);
    for (int week = 0; week < 3; ++week) {
      addPhoto(*db, kJul3_2024 - (30 - week) * kWeekS, kParisLat, kParisLon, QStringLiteral("A cat on a sofa"));
    }
    std::vector<qint64> lisbon;
    for (int day = 0; day < 5; ++day) {
      lisbon.push_back(addPhoto(*db, kJul3_2024 + day * 36 * 3600, kLisbonLat, kLisbonLon,
                                QStringLiteral("A dog running on the beach")));
    }
    return lisbon;
  }

  qint64 addPhoto(DatabaseService& db, qint64 date, double lat, double lon, const QString& caption) {
    MediaItem item;
    item.filePath = QStringLiteral("/library/%1.jpg").arg(++_next);
    item.fileHash = QStringLiteral("%1").arg(_next, 64, 16, QLatin1Char('0'));
    item.mediaType = QStringLiteral("image");
    item.indexedAt = 1'700'000'000;
    item.metadata.dateTaken = date;
    item.metadata.latitude = lat;
    item.metadata.longitude = lon;
    const qint64 id = db.insertMedia(item);
    if (!caption.isEmpty()) db.updateCaption(id, caption);
    return id;
  }

  // The index of the first line that starts with `prefix`, -1 when none does.
  qsizetype lineStarting(const QString& prefix) const {
    for (qsizetype i = 0; i < infoLines.size(); ++i) {
      if (infoLines[i].startsWith(prefix)) return i;
    }
    return -1;
  }

  static std::optional<QString> placeOf(DatabaseService& store, qint64 mediaId) {
    const std::vector<LocationRecord> places = store.getLocationsForMedia(mediaId);
    if (places.empty()) return std::nullopt;
    return places.front().name;
  }

 private:
  int _next = 0;
};

TEST_F(AppRootEnrichmentTest, ASignedInStartFetchesTheTableThenNamesPlacesFindsEntitiesAndTripsAndLogsEachChainInOrder) {
  CloudStandinProcess standin;
  signUpAt(standin.baseUrl());
  const std::vector<qint64> lisbon = addTravelLibrary();

  // The stand-in serves the GeoNames table as the model store does.
  auto root = makeRootWithModelStore(standin.baseUrl(), standin.baseUrl());
  startAndSettle(*root);
  DatabaseService& store = root->services()->store;

  EXPECT_TRUE(QFileInfo::exists(QDir(folders.dataFolder()).filePath(QStringLiteral("cities500.txt"))));
  for (const qint64 id : lisbon) EXPECT_EQ(placeOf(store, id), QStringLiteral("Lisbon")) << id;
  EXPECT_FALSE(store.getEntitiesForMedia(lisbon.front()).empty());
  ASSERT_EQ(store.listAllTrips().size(), 1u);
  EXPECT_EQ(store.getPhotoIdsForTrip(store.listAllTrips().front().id.value()).size(), lisbon.size());

  const QStringList lines = infoLines.filter(QStringLiteral("[boot policy] "));
  EXPECT_THAT(lines, Contains(QStringLiteral("[boot policy] entity backlog drained: 8 extracted, 0 skipped")));
  EXPECT_THAT(lines, Contains(QStringLiteral("[boot policy] entity cleanup: 0 garbage row(s) removed")));
  EXPECT_THAT(lines, Contains(QStringLiteral("[boot policy] trip detection: 1 trips, 5 media links")));
  // Trips follow the places they are named after, entities follow the trips.
  const qsizetype drained = lineStarting(QStringLiteral("[boot policy] entity backlog drained: "));
  const qsizetype cleanup = lineStarting(QStringLiteral("[boot policy] entity cleanup: "));
  const qsizetype aggregation = lineStarting(QStringLiteral("[boot policy] entity aggregation: "));
  const qsizetype trips = lineStarting(QStringLiteral("[boot policy] trip detection: "));
  const qsizetype mining = lineStarting(QStringLiteral("[boot policy] relationship mining: "));
  EXPECT_TRUE(drained >= 0 && drained < cleanup && cleanup < aggregation) << lines.join(u'\n').toStdString();
  EXPECT_TRUE(trips >= 0 && trips < mining && mining < drained) << lines.join(u'\n').toStdString();
  // A line that never came fails here rather than reading past the list.
  ASSERT_GE(aggregation, 0);
  ASSERT_GE(mining, 0);
  EXPECT_THAT(infoLines[aggregation].toStdString(),
              ::testing::MatchesRegex(R"(\[boot policy\] entity aggregation: [1-9][0-9]* clusters, [1-9][0-9]* media links)"));
  EXPECT_THAT(infoLines[mining].toStdString(),
              ::testing::MatchesRegex(R"(\[boot policy\] relationship mining: [0-9]+ appears_with, [0-9]+ visited, [0-9]+ found_at)"));
  EXPECT_TRUE(errorLines.filter(QStringLiteral("geonames")).isEmpty()) << errorLines.join(u'\n').toStdString();

  // The cleanup runs once per library.
  EXPECT_TRUE(store.isEntityCleanupDone());
}

TEST_F(AppRootEnrichmentTest, AFailedTableDownloadLeavesPlacesUnnamedAndTheOtherJobsRunning) {
  CloudStandinProcess standin;
  signUpAt(standin.baseUrl());
  const std::vector<qint64> lisbon = addTravelLibrary();
  auto root = makeRoot(standin.baseUrl());  // its model store answers 404
  startAndSettle(*root);
  EXPECT_EQ(placeOf(root->services()->store, lisbon.front()), std::nullopt);
  EXPECT_EQ(root->services()->store.listAllTrips().size(), 1u);
  EXPECT_GE(lineStarting(QStringLiteral("[boot policy] entity aggregation: ")), 0);
  EXPECT_GE(lineStarting(QStringLiteral("[boot policy] relationship mining: ")), 0);
}

TEST_F(AppRootEnrichmentTest, ASignedOutStartRunsNoneOfTheSignedInJobsButChangesStillGainPlacesAndEntities) {
  const std::vector<qint64> lisbon = addTravelLibrary();
  // The table from an earlier download: one town is enough.
  writeFile(QDir(folders.dataFolder()).filePath(QStringLiteral("cities500.txt")),
            "2267057\tLisbon\tLisbon\t\t38.71667\t-9.13333\tP\tPPLC\tPT\t\t14\t\t\t\t517802\t\t45\tEurope/Lisbon\t2022\n");
  auto root = makeRoot();
  startAndSettle(*root);
  DatabaseService& store = root->services()->store;

  EXPECT_EQ(placeOf(store, lisbon.front()), std::nullopt);
  EXPECT_TRUE(store.getEntitiesForMedia(lisbon.front()).empty());
  EXPECT_TRUE(store.listAllTrips().empty());
  EXPECT_TRUE(infoLines.filter(QStringLiteral("[boot policy] entity")).isEmpty()) << infoLines.join(u'\n').toStdString();
  EXPECT_TRUE(infoLines.filter(QStringLiteral("[boot policy] trip")).isEmpty());

  // An item the watcher indexed gains its place; a caption just stored gains its entities.
  emit root->services()->watcherIndexUpdater.indexed(WatcherIndexAdded{QStringLiteral("/library/4.jpg"), lisbon[0]});
  emit root->services()->watcherIndexUpdater.indexed(WatcherIndexUpdated{QStringLiteral("/library/5.jpg"), lisbon[1]});
  root->captionEvents()->add(CaptionFileSucceeded{lisbon[2]});
  ASSERT_TRUE(pumpUntil([&] { return root->runningJobs() == 0; }, 30'000));
  EXPECT_EQ(placeOf(store, lisbon[0]), QStringLiteral("Lisbon"));
  EXPECT_EQ(placeOf(store, lisbon[1]), QStringLiteral("Lisbon"));
  EXPECT_EQ(placeOf(store, lisbon[2]), std::nullopt);
  EXPECT_FALSE(store.getEntitiesForMedia(lisbon[2]).empty());
  EXPECT_TRUE(store.getEntitiesForMedia(lisbon[0]).empty());
}

// Places, trips and entities are local work: a start without an account, by the user's choice,
// runs them as a signed-in start does.
TEST_F(AppRootEnrichmentTest, AStartWithoutAnAccountNamesPlacesFindsTripsAndEntities) {
  const std::vector<qint64> lisbon = addTravelLibrary();
  {
    auto db = DatabaseService::_openAtSync(folders.databasePath(), *clock);
    db->setUsedWithoutAccount(true);
  }
  writeFile(QDir(folders.dataFolder()).filePath(QStringLiteral("cities500.txt")),
            "2267057\tLisbon\tLisbon\t\t38.71667\t-9.13333\tP\tPPLC\tPT\t\t14\t\t\t\t517802\t\t45\tEurope/Lisbon\t2022\n");
  auto root = makeRoot();
  startAndSettle(*root);
  DatabaseService& store = root->services()->store;
  EXPECT_FALSE(root->services()->session.isAuthenticated());
  EXPECT_EQ(placeOf(store, lisbon.front()), QStringLiteral("Lisbon"));
  EXPECT_FALSE(store.getEntitiesForMedia(lisbon.front()).empty());
  EXPECT_EQ(store.listAllTrips().size(), 1u);
}

TEST_F(AppRootEnrichmentTest, EveryStartAsksTheCaptionControllerAndAPolicyPassAsksItAgain) {
  // One photo to describe, with its embedding and its display thumbnail. Signed out, a run ends
  // at its first request, refused for want of a session, and holds off before it looks again.
  {
    auto db = DatabaseService::_openAtSync(folders.databasePath(), *clock);
    const qint64 id = addPhoto(*db, kJul3_2024, kParisLat, kParisLon, QString());
    const QString thumbnail = QDir(folders.thumbnailsFolder()).filePath(QStringLiteral("display.jpg"));
    writeFile(thumbnail, jpeg(32, 24));
    db->rawSelect(QStringLiteral("UPDATE media SET thumbnail_path = ? WHERE id = ?"), {thumbnail, id});
    db->rawSelect(QStringLiteral("INSERT INTO embeddings (media_id, model_id, embedding, created_at) VALUES (?, 'm', x'', 1)"),
                  {id});
  }
  CloudStandinProcess standin;
  for (const bool aiIntegration : {false, true}) {
    SCOPED_TRACE(aiIntegration);
    {
      auto db = DatabaseService::_openAtSync(folders.databasePath(), *clock);
      db->setAiIntegrationEnabled(aiIntegration);
    }
    auto root = makeRoot(standin.baseUrl());  // signed out
    int runsEnded = 0;
    // Followed from the moment the broadcast exists, before any run could start.
    QObject::connect(root.get(), &AppRoot::journalChanged, [&] {
      if (root->journal().last() != QStringLiteral("enrichment")) return;
      QObject::connect(root->captionEvents(), &CaptionEventChannel::captionEvent, [&](const CaptionEvent& event) {
        if (std::holds_alternative<CaptionCompleted>(event)) ++runsEnded;
      });
    });
    awaitTask(root->start());
    // The start asks once the window is up, after its pass over the rows.
    host.drawFirstFrame();
    ASSERT_NE(root->captions(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return root->runningJobs() == 0 && !root->captions()->isRunning(); }, 30'000));
    EXPECT_EQ(runsEnded, aiIntegration ? 1 : 0);
    EXPECT_EQ(root->captions()->isLeaseArmed(), aiIntegration);
    if (!aiIntegration) {
      // Turned on later: the next policy pass (after a scan, say) runs the job.
      root->services()->store.setAiIntegrationEnabled(true);
      awaitTask(root->services()->indexer.applyPolicy());
      EXPECT_TRUE(pumpUntil([&] { return runsEnded == 1 && !root->captions()->isRunning(); }, 30'000));
    }
    root.reset();
    host.dropShown();
  }
}

// ---- Shutdown

TEST_F(AppRootTest, ShutdownWithoutASearchServiceReportsAnEmptyHolder) {
  auto root = makeRoot();
  startAndSettle(*root);
  clock->setMs(1'700'000'000'000);
  awaitTask(root->prepareToTerminate());

  // Stopping the watcher leaves no entry of its own.
  EXPECT_EQ(watcherStops, 1);
  QString report = readText(TeardownBreadcrumb::kCleanupReportFile);
  const QJsonObject parsed = QJsonDocument::fromJson(report.toUtf8()).object();
  const QString at = parsed.value(QStringLiteral("at")).toString();
  EXPECT_EQ(QDateTime::fromString(at, Qt::ISODateWithMs).toMSecsSinceEpoch(), 1'700'000'000'000);
  report.replace(at, QStringLiteral("AT"));
  EXPECT_EQ(report, QStringLiteral("{\n"
                                   "  \"at\": \"AT\",\n"
                                   "  \"encoder\": \"ok 0ms\",\n"
                                   "  \"transcription\": \"ok 0ms\",\n"
                                   "  \"face_queue\": \"ok 0ms\",\n"
                                   "  \"text_queue\": \"ok 0ms\",\n"
                                   "  \"feature_queue\": \"ok 0ms\",\n"
                                   "  \"library_writes\": \"ok 0ms\",\n"
                                   "  \"encoder_detail\": \"no-op (holder empty)\",\n"
                                   "  \"encoder_live_after\": 0\n"
                                   "}"));
  const QJsonObject breadcrumb = readJson(TeardownBreadcrumb::kBreadcrumbFile);
  // In the order they were registered.
  const QString crumb = readText(TeardownBreadcrumb::kBreadcrumbFile);
  EXPECT_LT(crumb.indexOf(QStringLiteral("text_encoder_live")), crumb.indexOf(QStringLiteral("face_detect_live")));
  EXPECT_LT(crumb.indexOf(QStringLiteral("face_detect_live")), crumb.indexOf(QStringLiteral("face_embed_live")));
  EXPECT_LT(crumb.indexOf(QStringLiteral("face_embed_live")), crumb.indexOf(QStringLiteral("whisper_live")));
  EXPECT_LT(crumb.indexOf(QStringLiteral("whisper_live")), crumb.indexOf(QStringLiteral("transcription_running")));
  EXPECT_LT(crumb.indexOf(QStringLiteral("transcription_running")), crumb.indexOf(QStringLiteral("caption_running")));
  EXPECT_EQ(breadcrumb.keys().size(), 7);
  EXPECT_FALSE(breadcrumb.value(QStringLiteral("caption_running")).toBool(true));
  EXPECT_EQ(breadcrumb.value(QStringLiteral("face_detect_live")).toInt(-1), 0);
  EXPECT_EQ(breadcrumb.value(QStringLiteral("face_embed_live")).toInt(-1), 0);
  EXPECT_EQ(breadcrumb.value(QStringLiteral("text_encoder_live")).toInt(-1), 0);
  EXPECT_EQ(breadcrumb.value(QStringLiteral("whisper_live")).toInt(-1), 0);
  EXPECT_EQ(breadcrumb.value(QStringLiteral("transcription_running")).toBool(true), false);
  EXPECT_TRUE(errorLines.isEmpty()) << errorLines.join(u'\n').toStdString();
}

TEST_F(AppRootTest, ShutdownReleasesTheHeldEncoderOnceAndASecondShutdownFindsTheHolderEmpty) {
  auto root = makeRoot();
  startAndSettle(*root);
  int released = 0;
  root->encoderHolder().hold([&]() -> QCoro::Task<QString> {
    ++released;
    clock->advanceMs(37);
    co_return QStringLiteral("worker acknowledged");
  });
  awaitTask(root->prepareToTerminate());
  QJsonObject report = readJson(TeardownBreadcrumb::kCleanupReportFile);
  EXPECT_EQ(report.value(QStringLiteral("encoder")).toString(), QStringLiteral("ok 37ms"));
  EXPECT_EQ(report.value(QStringLiteral("encoder_detail")).toString(), QStringLiteral("disposed; worker acknowledged"));
  EXPECT_EQ(report.value(QStringLiteral("encoder_live_after")).toInt(-1), 0);

  awaitTask(root->prepareToTerminate());
  report = readJson(TeardownBreadcrumb::kCleanupReportFile);
  EXPECT_EQ(report.value(QStringLiteral("encoder_detail")).toString(), QStringLiteral("no-op (holder empty)"));
  EXPECT_EQ(released, 1);
}

// A change the user made just before closing is still on its way to the library on a worker
// (another connection may hold the write lock): the end waits for it, and it is stored when the
// application says it may end.
// Home's search right after the account was deleted, its library kept or removed: the Home built
// for the library without an account finds what the library holds now, through the root's
// reader of the library as every search does.
struct DeletionCase {
  const char* name;
  LibraryOnThisComputer library;
  QStringList found;
};

class AppRootDeletionTest : public AppRootTest, public ::testing::WithParamInterface<DeletionCase> {};

TEST_P(AppRootDeletionTest, HomeSearchesTheLibraryAsItIsRightAfterTheAccountIsDeleted) {
  // 2023-06-15 at noon UTC: the same year in every time zone.
  constexpr qint64 k2023 = 1'686'830'400;
  CloudStandinProcess standin;
  signUpAt(standin.baseUrl());
  {
    auto db = DatabaseService::_openAtSync(folders.databasePath(), *clock);
    db->recordTermsAcceptance(TermsAcceptanceState::kCurrentTermsVersion);
    db->setOnboarded();
  }
  realRootWidget = true;
  auto root = makeRoot(standin.baseUrl());
  startAndSettle(*root);
  AppServices& services = *root->services();
  rootWidget->resize(1280, 720);
  rootWidget->show();
  const auto add = [&](const char* name, std::optional<qint64> taken) {
    MediaItem item;
    item.filePath = QDir(dataRoot.path()).filePath(QStringLiteral("photos/") + QString::fromLatin1(name));
    item.fileHash = QString::fromLatin1(name);
    item.mediaType = QStringLiteral("image");
    item.metadata.dateTaken = taken;
    services.store.insertMedia(item);
  };
  // The names of the items Home's search finds for the query, once its answer is in.
  const auto search = [&](const QString& query) {
    QStringList names;
    HomeController* home = rootWidget->findChild<HomeController*>();
    if (home == nullptr) {
      ADD_FAILURE() << "no Home";
      return names;
    }
    home->searchRoad().onSearchChanged(query);
    EXPECT_TRUE(pumpUntil([&] { return home->searchRoad().queryText() == query && !home->searchRoad().isSearching(); }));
    for (const SearchResult& result : home->searchRoad().displayResults()) {
      const std::optional<MediaItem> item = services.store.getMediaById(result.mediaId);
      names << (item ? QFileInfo(item->filePath).fileName() : QStringLiteral("gone"));
    }
    names.sort();
    return names;
  };
  add("a.jpg", k2023);
  add("b.jpg", k2023);
  ASSERT_EQ(search(QStringLiteral("from 2023")), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));

  awaitTask(deleteAccountAndCleanup(services.api, services.session, services.store, services.folders,
                                    GetParam().library));
  services.session.continueWithoutAccount();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the signed-in shell goes
  // A new library's first item comes after an undated one, so that it does not take an id an
  // item of the library that was removed had.
  add("undated.jpg", std::nullopt);
  add("new.jpg", k2023);
  EXPECT_EQ(search(QStringLiteral("from 2023")), GetParam().found);
  host.dropShown();
}

INSTANTIATE_TEST_SUITE_P(
    Choices, AppRootDeletionTest,
    ::testing::Values(DeletionCase{"LibraryKept", LibraryOnThisComputer::keep,
                                   {QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("new.jpg")}},
                      DeletionCase{"LibraryRemoved", LibraryOnThisComputer::remove, {QStringLiteral("new.jpg")}}),
    [](const ::testing::TestParamInfo<DeletionCase>& info) { return std::string(info.param.name); });

TEST_F(AppRootTest, TheEndWaitsForTheChangesStillOnTheirWayToTheLibrary) {
  auto root = makeRoot();
  startAndSettle(*root);
  OrderedLibraryWrites writes(root->services()->store);
  std::promise<void> letGo;
  std::shared_future<void> held = letGo.get_future().share();
  writes.write([held](DatabaseService& library) {
    held.wait();
    library.setDetailPanelWidth(417);
  });
  const RunningTask teardown(root->prepareToTerminate());
  for (int turn = 0; turn < 20; ++turn) QCoreApplication::processEvents();
  EXPECT_FALSE(teardown.done()) << "the end went ahead of a change still on its way";
  letGo.set_value();
  ASSERT_TRUE(pumpUntil([&] { return teardown.done(); }));
  EXPECT_EQ(root->services()->store.getDetailPanelWidth(300, 800, 200), 417);
}

TEST_F(AppRootTest, AHangingReleaseIsLeftBehindAtTheCapAndTheReportStillWritten) {
  auto root = makeRoot();
  startAndSettle(*root);
  // A worker that never acknowledges, and so stays live.
  root->workerCounts().started(WorkerKind::TextEncoder);
  std::shared_ptr<QObject> never = std::make_shared<QObject>();
  root->encoderHolder().hold([never]() -> QCoro::Task<QString> {
    co_await qCoro(never.get(), &QObject::destroyed);
    co_return QStringLiteral("late");
  });
  const RunningTask teardown(root->prepareToTerminate());
  QCoreApplication::processEvents();
  timers.advanceMs(11'999);
  QCoreApplication::processEvents();
  EXPECT_FALSE(teardown.done());
  timers.advanceMs(1);
  ASSERT_TRUE(pumpUntil([&] { return teardown.done(); }));

  const QString report = readText(TeardownBreadcrumb::kCleanupReportFile);
  const QJsonObject parsed = QJsonDocument::fromJson(report.toUtf8()).object();
  EXPECT_FALSE(parsed.contains(QStringLiteral("encoder")));
  EXPECT_TRUE(parsed.value(QStringLiteral("outer_timeout")).toBool());
  // The release began, so the holder's detail is still that of before, and its worker lives.
  EXPECT_EQ(parsed.value(QStringLiteral("encoder_detail")).toString(), QStringLiteral("never called"));
  EXPECT_EQ(parsed.value(QStringLiteral("encoder_live_after")).toInt(-1), 1);
  EXPECT_LT(report.indexOf(QStringLiteral("outer_timeout")), report.indexOf(QStringLiteral("encoder_detail")));
  EXPECT_THAT(errorLines, Contains(QStringLiteral("[#170] exit cleanup timed out; proceeding to quit")));
}

TEST_F(AppRootTest, DetachedWritesTheBreadcrumbAndReleasesTheEncoderWithoutTouchingTheDetail) {
  auto root = makeRoot();
  startAndSettle(*root);
  int released = 0;
  root->encoderHolder().hold([&]() -> QCoro::Task<QString> {
    ++released;
    co_return QStringLiteral("ack");
  });
  host.report(engine::LifecycleState::paused);
  EXPECT_FALSE(QFile::exists(QDir(folders.appFolder()).filePath(TeardownBreadcrumb::kBreadcrumbFile)));
  EXPECT_EQ(released, 0);

  host.report(engine::LifecycleState::detached);
  ASSERT_TRUE(pumpUntil([&] { return root->runningJobs() == 0; }));
  EXPECT_TRUE(QFile::exists(QDir(folders.appFolder()).filePath(TeardownBreadcrumb::kBreadcrumbFile)));
  EXPECT_EQ(released, 1);
  EXPECT_EQ(root->encoderHolder().detail(), EncoderHolder::kNeverCalled);
  // A root that goes leaves no observer of its own with the host.
  root.reset();
  EXPECT_EQ(host.observerCount(), 0u);
}

// ---- Transcription: drains of the library's videos

class AppRootTranscriptionTest : public AppRootTest {
 protected:
  void setTranscription(bool enabled) {
    auto db = DatabaseService::_openAtSync(folders.databasePath(), *clock);
    db->setVideoTranscriptionEnabled(enabled);
  }
  // Files of the speech models' expected sizes where the downloads put them: "cached" is decided
  // on the sizes alone.
  void placeSpeechModels() {
    QDir().mkpath(folders.modelsFolder());
    for (const ModelFile& model : {model_files::speechEncoder(), model_files::speechDecoder()}) {
      QFile file(QDir(folders.modelsFolder()).filePath(model.fileName));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      ASSERT_TRUE(file.resize(model.size));
    }
  }
  qint64 addMedia(DatabaseService& store, const QString& type) {
    MediaItem item;
    item.filePath = QDir(dataRoot.path()).filePath(QStringLiteral("videos/%1").arg(++_items));
    item.fileHash = QStringLiteral("%1").arg(_items, 64, 16, QLatin1Char('0'));
    item.mediaType = type;
    item.indexedAt = _items;
    return store.insertMedia(item);
  }
  qint64 addVideoBeforeStart() {
    auto db = DatabaseService::_openAtSync(folders.databasePath(), *clock);
    return addMedia(*db, QStringLiteral("video"));
  }
  // Lets the jobs that the root started run to their ends, on virtual time.
  void settle(AppRoot& root) {
    ASSERT_TRUE(pumpUntil([&] { return root.runningJobs() == 0; }, 30'000)) << root.journal().join(u',').toStdString();
  }
  void advanceMs(AppRoot& root, qint64 ms) {
    timers.advanceMs(ms);
    settle(root);
  }

 private:
  int _items = 0;
};

struct DrainAtStartCase {
  const char* name;
  bool enabled;
  bool cached;
  int extractions;
};

class AppRootDrainAtStartTest : public AppRootTranscriptionTest,
                                public ::testing::WithParamInterface<DrainAtStartCase> {};

TEST_P(AppRootDrainAtStartTest, DrainsAtStartOnlyWhenTheSettingIsOnAndBothModelsAreThere) {
  const DrainAtStartCase& start = GetParam();
  DownloadTestServer hub;  // answers 404 to everything: the download ends with its failure event
  modelHubUrl = hub.baseUrl();
  setTranscription(start.enabled);
  if (start.cached) placeSpeechModels();
  addVideoBeforeStart();

  auto root = makeRoot();
  startAndSettle(*root);
  EXPECT_EQ(audio.extractions, start.extractions);
  const bool resumed =
      infoLines.contains(QStringLiteral("[transcription] model cache incomplete at boot — resuming download"));
  EXPECT_EQ(resumed, start.enabled && !start.cached);
  // A download that ends with its failure event is "complete" for the log; nothing is
  // transcribed while the models are incomplete.
  EXPECT_EQ(infoLines.contains(QStringLiteral("[transcription] model download complete")), resumed);
  EXPECT_EQ(hub.requests.empty(), !resumed);
}

INSTANTIATE_TEST_SUITE_P(Starts, AppRootDrainAtStartTest,
                         ::testing::Values(DrainAtStartCase{"OnAndCached", true, true, 1},
                                           DrainAtStartCase{"OnButNotCached", true, false, 0},
                                           DrainAtStartCase{"OffAndCached", false, true, 0},
                                           DrainAtStartCase{"OffAndNotCached", false, false, 0}),
                         [](const ::testing::TestParamInfo<DrainAtStartCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(AppRootTranscriptionTest, ADrainThatLeavesVideosBehindRunsAgainAfter300sWithOneTimerAtATime) {
  setTranscription(true);
  placeSpeechModels();
  addVideoBeforeStart();
  audio.fail = true;  // the video stays untranscribed, and waits an hour before its next try
  auto root = makeRoot();
  startAndSettle(*root);
  ASSERT_EQ(audio.extractions, 1);
  const auto redrains = [&] { return root->journal().count(QStringLiteral("job:transcription re-drain")); };

  // A second drain within the 300 s does not arm another timer nor push the first back.
  advanceMs(*root, 100'000);
  awaitTask(root->runTranscription());
  advanceMs(*root, 199'999);
  EXPECT_EQ(redrains(), 0);
  advanceMs(*root, 1);
  EXPECT_EQ(redrains(), 1);
  // The video is still to do, so every re-drain arms the next, but none tries it again before
  // its wait is over.
  advanceMs(*root, 300'000);
  EXPECT_EQ(redrains(), 2);
  EXPECT_EQ(audio.extractions, 1);
  clock->advanceMs(3'600'000);
  advanceMs(*root, 300'000);
  EXPECT_EQ(audio.extractions, 2);

  // Once the video is done, the next re-drain finds nothing left and arms none.
  audio.fail = false;
  clock->advanceMs(21'600'000);
  advanceMs(*root, 300'000);
  EXPECT_EQ(audio.extractions, 3);
  const auto done = redrains();
  advanceMs(*root, 900'000);
  EXPECT_EQ(redrains(), done);
  EXPECT_EQ(audio.extractions, 3);
}

TEST_F(AppRootTranscriptionTest, AddedVideosReachTheQueueAndItsBatchDrainsButPhotosNever) {
  setTranscription(true);
  placeSpeechModels();
  auto root = makeRoot();
  startAndSettle(*root);
  DatabaseService& store = root->services()->store;
  WatcherIndexUpdater& updater = root->services()->watcherIndexUpdater;

  const qint64 photo = addMedia(store, QStringLiteral("image"));
  emit updater.indexed(WatcherIndexAdded{QStringLiteral("/p.jpg"), photo});
  settle(*root);
  advanceMs(*root, 60'000);
  EXPECT_EQ(audio.extractions, 0);
  EXPECT_FALSE(root->journal().contains(QStringLiteral("job:transcription")));

  const qint64 video = addMedia(store, QStringLiteral("video"));
  emit updater.indexed(WatcherIndexAdded{QStringLiteral("/v.mp4"), video});
  settle(*root);
  advanceMs(*root, 29'999);
  EXPECT_EQ(audio.extractions, 0);
  advanceMs(*root, 1);
  EXPECT_EQ(audio.extractions, 1);
  EXPECT_TRUE(root->journal().contains(QStringLiteral("job:transcription")));
  EXPECT_TRUE(store.isTranscriptExtracted(video));

  // An updated video (a new row for a changed file) is a trigger too.
  const qint64 changed = addMedia(store, QStringLiteral("video"));
  emit updater.indexed(WatcherIndexUpdated{QStringLiteral("/w.mp4"), changed});
  settle(*root);
  advanceMs(*root, 30'000);
  EXPECT_EQ(audio.extractions, 2);
}

TEST_F(AppRootTranscriptionTest, WithTheSettingOffOrAModelMissingIndexEventsAndIndexerPassesTranscribeNothing) {
  for (const bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    setTranscription(enabled);
    // With the setting on, the models are missing; the boot download fails at once.
    DownloadTestServer hub;
    modelHubUrl = hub.baseUrl();
    auto root = makeRoot();
    startAndSettle(*root);
    const qint64 video = addMedia(root->services()->store, QStringLiteral("video"));
    emit root->services()->watcherIndexUpdater.indexed(WatcherIndexAdded{QStringLiteral("/v.mp4"), video});
    settle(*root);
    advanceMs(*root, 30'000);
    awaitTask(root->services()->indexer.applyPolicy());
    settle(*root);
    EXPECT_EQ(audio.extractions, 0);
    root.reset();
    host.dropShown();
  }
}

TEST_F(AppRootTranscriptionTest, AfterShutdownOrDetachNoDrainTranscribes) {
  for (const bool detach : {false, true}) {
    SCOPED_TRACE(detach);
    setTranscription(true);
    placeSpeechModels();
    auto root = makeRoot();
    startAndSettle(*root);
    audio.extractions = 0;
    if (detach) {
      host.report(engine::LifecycleState::detached);
      settle(*root);
    } else {
      awaitTask(root->prepareToTerminate());
      EXPECT_EQ(readJson(TeardownBreadcrumb::kCleanupReportFile).value(QStringLiteral("transcription")).toString(),
                QStringLiteral("ok 0ms"));
    }
    addMedia(root->services()->store, QStringLiteral("video"));
    awaitTask(root->runTranscription());
    settle(*root);
    EXPECT_EQ(audio.extractions, 0);
    root.reset();
    host.dropShown();
  }
}

// ---- Semantic search: the text model, the encoder and the search service

// The search service's actions over a tiny text tower of the real model's shape
// (tests/fixtures/make_onnx_models.py: the sum of the rows [id, 1, id % 3, 0] of the query's ids,
// so every query encodes to a 4-value vector), put where the text-model download would put it,
// and the query tokenizer installed with the program.
class AppRootSearchTest : public AppRootTest {
 protected:
  static void SetUpTestSuite() { models.make(); }
  static void TearDownTestSuite() { models.remove(); }

  AppRootSearchTest() { host.assets = QStringLiteral(ZENTU_INSTALLED_ASSETS_DIR); }

  // Runs the text model's download to its end; its events, described.
  static QStringList downloadTextModel(AppRoot& root) {
    QStringList events;
    auto drain = [&]() -> QCoro::Task<void> {
      auto stream = root.services()->downloadTextModel();
      auto it = co_await stream.begin();
      while (it != stream.end()) {
        events << describeDownloadEvent(*it);
        co_await ++it;
      }
    };
    awaitTask(drain());
    return events;
  }

  void placeTextModel() {
    QDir().mkpath(folders.modelsFolder());
    ASSERT_TRUE(QFile::copy(QDir(models.path()).filePath(QStringLiteral("text_encoder.onnx")),
                            QDir(folders.modelsFolder()).filePath(QStringLiteral("textual_model.onnx"))));
  }

  // What the fixture model answers for a query.
  std::vector<float> embeddingOf(const QString& query) {
    const auto tokenizer = loadQueryTokenizer(host.assets);
    const TokenizerOutput tokens = tokenizer->encode(query.toStdString());
    return expectedEmbedding(std::vector<std::int32_t>(tokens.ids.begin(), tokens.ids.end()));
  }

  qint64 addPhotoWithEmbedding(DatabaseService& store, const std::vector<float>& vector) {
    MediaItem item;
    item.filePath = QDir(dataRoot.path()).filePath(QStringLiteral("loose/%1.jpg").arg(++_photos));
    item.fileHash = QStringLiteral("%1").arg(_photos, 64, 16, QLatin1Char('0'));
    item.mediaType = QStringLiteral("image");
    const qint64 id = store.insertMedia(item);
    EmbeddingRecord record;
    record.mediaId = id;
    record.modelId = DatabaseService::kSearchModelId;
    record.vector = vector;
    store.upsertEmbedding(record);
    return id;
  }

  // Runs createSearchService to its end, moving virtual time on so that a dispose waiting on its
  // limit (the leak probe's) can end.
  std::unique_ptr<SearchService> createSearchService(AppRoot& root, std::string* error = nullptr) {
    bool done = false;
    std::unique_ptr<SearchService> created;
    auto run = [&]() -> QCoro::Task<void> {
      try {
        std::unique_ptr<SearchService> service = co_await root.services()->createSearchService();
        created = std::move(service);
      } catch (const std::exception& e) {
        if (error) *error = e.what();
      }
      done = true;
    };
    auto task = run();
    for (int step = 0; step < 200 && !done; ++step) {
      pumpUntil([&] { return done; }, 50);
      if (!done) timers.advanceMs(250);
    }
    EXPECT_TRUE(done);
    return created;
  }

  static inline TinyModelFolder models;

 private:
  int _photos = 0;
};

TEST_F(AppRootSearchTest, ASearchServiceEncodesItsQueriesWithTheEncoderItStarted) {
  placeTextModel();
  auto root = makeRoot();
  startAndSettle(*root);
  const qint64 sun = addPhotoWithEmbedding(root->services()->store, embeddingOf(QStringLiteral("sun")));
  addPhotoWithEmbedding(root->services()->store, {0, 0, 0, 1});

  auto search = createSearchService(*root);
  ASSERT_TRUE(search);
  EXPECT_EQ(root->textEncoders()->liveCount(), 1);
  EXPECT_FALSE(root->encoderHolder().isEmpty());
  const std::vector<SearchResult> results =
      awaitTask(search->search(QStringLiteral("sun"), QStringLiteral("all"), SearchSensitivity::balanced, 10));
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results[0].mediaId, sun);
  EXPECT_NEAR(results[0].score, 1.0, 1e-5);
  // Neither flag is set: no probe ran.
  EXPECT_TRUE(infoLines.filter(QStringLiteral("[#177 repro]")).isEmpty());
}

TEST_F(AppRootSearchTest, ASecondSearchServiceShutsTheFirstEncoderDownBeforeItStartsItsOwn) {
  placeTextModel();
  auto root = makeRoot();
  startAndSettle(*root);
  addPhotoWithEmbedding(root->services()->store, {1, 0, 0, 0});
  auto first = createSearchService(*root);
  ASSERT_TRUE(first);
  auto second = createSearchService(*root);
  ASSERT_TRUE(second);

  EXPECT_EQ(root->textEncoders()->liveCount(), 1);
  EXPECT_TRUE(root->encoderHolder().detail().startsWith(QStringLiteral("disposed; runOpts:")))
      << root->encoderHolder().detail().toStdString();
  // The first service's encoder is gone; the second's answers.
  EXPECT_THROW(awaitTask(first->search(QStringLiteral("sun"), QStringLiteral("all"), SearchSensitivity::looselyRelated, 5)),
               TextEncoderInferenceException);
  EXPECT_NO_THROW(
      awaitTask(second->search(QStringLiteral("sun"), QStringLiteral("all"), SearchSensitivity::looselyRelated, 5)));
}

TEST_F(AppRootSearchTest, AModelThatCannotLoadFailsWithTheLoadExceptionAndLeavesTheHolderEmpty) {
  // No model file in the models folder.
  auto root = makeRoot();
  startAndSettle(*root);
  std::string error;
  auto search = createSearchService(*root, &error);
  EXPECT_FALSE(search);
  EXPECT_THAT(error, ::testing::StartsWith("TextEncoderLoadException: Cannot open file, path = '" +
                                           QDir(folders.modelsFolder()).filePath(QStringLiteral("textual_model.onnx")).toStdString()));
  EXPECT_TRUE(root->encoderHolder().isEmpty());
  EXPECT_EQ(root->textEncoders()->liveCount(), 0);
}

struct ReproCase {
  const char* name;
  QString value;
  bool active;
};

class AppRootReproTest : public AppRootSearchTest, public ::testing::WithParamInterface<ReproCase> {};

TEST_P(AppRootReproTest, TheEncodeAndLeakProbesRunWhenASearchServiceIsCreatedOnlyWhenExactlyOne) {
  const ReproCase& c = GetParam();
  environment[QStringLiteral("ZENTU_REPRO_ENCODE")] = c.value;
  environment[QStringLiteral("ZENTU_REPRO_LEAK")] = c.value;
  placeTextModel();
  auto root = makeRoot();
  startAndSettle(*root);
  // Flags alone do nothing at start-up.
  EXPECT_TRUE(infoLines.filter(QStringLiteral("[#177 repro]")).isEmpty());

  auto search = createSearchService(*root);
  ASSERT_TRUE(search);
  const QStringList lines = infoLines.filter(QStringLiteral("[#177 repro]"));
  if (c.active) {
    // The leak probe's encoder was killed, timed out and counted down: only the held one is live.
    EXPECT_THAT(lines, ElementsAreArray({QStringLiteral("[#177 repro] encoded \"sun\" dim=4"),
                                         QStringLiteral("[#177 repro] encoded \"sunset\" dim=4"),
                                         QStringLiteral("[#177 repro] encoded \"sunset over the water\" dim=4"),
                                         QStringLiteral("[#177 repro] leaked un-released ORT session (timeout-kill "
                                                        "path simulated); live=1")}));
    EXPECT_EQ(root->textEncoders()->lastDisposeOutcome(), std::optional<std::string>("timeout after 0:00:02.000000"));
  } else {
    EXPECT_TRUE(lines.isEmpty()) << lines.join(u'\n').toStdString();
    EXPECT_FALSE(root->textEncoders()->lastDisposeOutcome());
  }
  EXPECT_EQ(root->textEncoders()->liveCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Values, AppRootReproTest,
                         ::testing::Values(ReproCase{"One", QStringLiteral("1"), true},
                                           ReproCase{"True", QStringLiteral("true"), false},
                                           ReproCase{"Eleven", QStringLiteral("11"), false}),
                         [](const ::testing::TestParamInfo<ReproCase>& info) { return std::string(info.param.name); });

TEST_F(AppRootSearchTest, ShutdownAfterASearchServiceReleasesItsEncoderAndReportsTheRelease) {
  placeTextModel();
  auto root = makeRoot();
  startAndSettle(*root);
  auto search = createSearchService(*root);
  ASSERT_TRUE(search);
  awaitTask(root->prepareToTerminate());

  // The breadcrumb is written before the releases, while the encoder still runs.
  EXPECT_EQ(readJson(TeardownBreadcrumb::kBreadcrumbFile).value(QStringLiteral("text_encoder_live")).toInt(-1), 1);
  const QJsonObject report = readJson(TeardownBreadcrumb::kCleanupReportFile);
  EXPECT_TRUE(report.value(QStringLiteral("encoder")).toString().startsWith(QStringLiteral("ok ")));
  EXPECT_THAT(report.value(QStringLiteral("encoder_detail")).toString().toStdString(),
              ::testing::MatchesRegex("disposed; runOpts:[0-9]+us options:[0-9]+us session:[0-9]+us env:[0-9]+us"));
  EXPECT_EQ(report.value(QStringLiteral("encoder_live_after")).toInt(-1), 0);
  EXPECT_EQ(root->textEncoders()->liveCount(), 0);
}

TEST_F(AppRootSearchTest, TheTextModelIsFetchedFromTheModelStoreAndThenProvenByItsStamp) {
  CloudStandinProcess standin;
  auto root = makeRootWithModelStore(standin.baseUrl());
  startAndSettle(*root);
  EXPECT_FALSE(awaitTask(root->services()->isTextModelDownloaded()));

  const QStringList events = downloadTextModel(*root);
  ASSERT_FALSE(events.isEmpty());
  EXPECT_TRUE(events.first().startsWith(QStringLiteral("started 0/")));
  EXPECT_EQ(events.last(), QStringLiteral("completed")) << events.join(u'\n').toStdString();

  EXPECT_TRUE(awaitTask(root->services()->isTextModelDownloaded()));
  const ModelDownloadService& download = *root->textModelDownload();
  EXPECT_EQ(download.targetPath(), QDir(folders.modelsFolder()).filePath(QStringLiteral("textual_model.onnx")));
  // The stamp is stored by a worker's connection, soon after the completion.
  EXPECT_TRUE(pumpUntil(
      [&] { return root->services()->store.getModelVerifyStamp(download.verifyStampKey()).has_value(); }));
}

// While another connection holds the library's write lock, the stamp waits for it on a worker:
// the download completes without the UI thread waiting, and the stamp is stored once the lock
// is let go.
TEST_F(AppRootSearchTest, TheModelStampWaitsForABusyLibraryOnAWorker) {
  CloudStandinProcess standin;
  auto root = makeRootWithModelStore(standin.baseUrl());
  startAndSettle(*root);
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(folders.databasePath().toUtf8().constData(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  const QStringList events = downloadTextModel(*root);
  ASSERT_FALSE(events.isEmpty());
  EXPECT_EQ(events.last(), QStringLiteral("completed")) << events.join(u'\n').toStdString();
  const QString key = root->textModelDownload()->verifyStampKey();
  EXPECT_FALSE(root->services()->store.getModelVerifyStamp(key).has_value());

  ASSERT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(writer);
  EXPECT_TRUE(pumpUntil([&] { return root->services()->store.getModelVerifyStamp(key).has_value(); }));
}

// ---- The application folder is the user's alone

// Seals by reversing the bytes: enough for the session file to be written by its own writer.
class ReversingProtector final : public DataProtector {
 public:
  std::optional<QByteArray> protect(const QByteArray& plain) override { return reversed(plain); }
  std::optional<QByteArray> unprotect(const QByteArray& sealed) override { return reversed(sealed); }

 private:
  static QByteArray reversed(QByteArray bytes) {
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
  }
};

mode_t modeOf(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 07777;
}

// Under the loosest umask there is, nothing the program writes may be open to other users: not
// the library and its journals, not the thumbnails of a scan or of a turn, not a downloaded
// model, the session file or the teardown records. The user's own photo keeps its mode.
TEST_F(AppRootTest, AfterAStartAScanAndAWriteOfEachKindNothingInTheFolderIsOpenToOthers) {
  const mode_t savedUmask = ::umask(0);
  CloudStandinProcess standin;
  const QDir app(folders.appFolder());
  storage = ProtectedFileSecureStorage::openAt(app.filePath(QStringLiteral("auth.enc")),
                                               app.filePath(QStringLiteral("auth.json")),
                                               std::make_shared<ReversingProtector>());
  ASSERT_NE(storage, nullptr);
  signUpAt(standin.baseUrl());
  // A folder whose first scan has not run: the start scans it.
  const QString photos = QDir(dataRoot.path()).filePath(QStringLiteral("photos"));
  const QString photo = QDir(photos).filePath(QStringLiteral("IMG_0001.jpg"));
  writeFile(photo, jpeg(640, 480));
  ASSERT_EQ(::chmod(QFile::encodeName(photo).constData(), 0644), 0);
  DatabaseService::_openAtSync(folders.databasePath(), *clock)
      ->insertScanFolder(ScanFolder{std::nullopt, photos, 1, std::nullopt, false, true});

  auto root = makeRootWithModelStore(standin.baseUrl(), standin.baseUrl());
  startAndSettle(*root);
  drawFirstFrameAndSettle(*root);
  ASSERT_TRUE(pumpUntil([&] { return root->runningJobs() == 0 && !root->services()->indexer.isRunning(); }, 60'000));
  const std::vector<MediaItem> items = root->services()->store.getMediaUnderFolder(photos);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(awaitTask(root->services()->rotationCorrection.apply(*items[0].id, 1)));
  auto drain = [&]() -> QCoro::Task<void> {
    auto stream = root->services()->downloadTextModel();
    auto it = co_await stream.begin();
    while (it != stream.end()) co_await ++it;
  };
  awaitTask(drain());
  awaitTask(root->prepareToTerminate());
  ::umask(savedUmask);

  QStringList written;
  QStringList openToOthers;
  QDirIterator it(app.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    written << app.relativeFilePath(path);
    if ((modeOf(path) & 077) != 0) openToOthers << QStringLiteral("%1 %2").arg(modeOf(path), 4, 8).arg(path);
  }
  EXPECT_TRUE(openToOthers.isEmpty()) << openToOthers.join(u'\n').toStdString();
  EXPECT_EQ(modeOf(app.path()), 0700u);
  for (const QString& expected :
       {QStringLiteral("zentu.db"), QStringLiteral("zentu.db-wal"), QStringLiteral("zentu.db-shm"),
        QStringLiteral("auth.enc"), QStringLiteral("thumbnails"), QStringLiteral("models/textual_model.onnx"),
        TeardownBreadcrumb::kBreadcrumbFile, TeardownBreadcrumb::kCleanupReportFile}) {
    EXPECT_TRUE(written.contains(expected)) << expected.toStdString() << " in "
                                            << written.join(u' ').toStdString();
  }
  EXPECT_TRUE(std::any_of(written.begin(), written.end(),
                          [](const QString& p) { return p.endsWith(QStringLiteral("_upload.jpg")); }))
      << written.join(u' ').toStdString();
  EXPECT_EQ(modeOf(photo), 0644u);
}

// A library of an older version, made under the usual umask: the start closes what it finds open,
// on a worker (at 100,000 thumbnails the walk takes longer than a frame).
TEST_F(AppRootTest, ALibraryLeftOpenToOthersIsClosedAtTheStart) {
  addFolders();
  const QDir app(folders.appFolder());
  ASSERT_TRUE(app.mkpath(QStringLiteral("thumbnails/v_frames")));
  writeFile(app.filePath(QStringLiteral("thumbnails/a.jpg")), jpeg(8, 8));
  writeFile(app.filePath(QStringLiteral("thumbnails/v_frames/0.jpg")), jpeg(8, 8));
  for (const char* entry : {"", "/thumbnails", "/thumbnails/v_frames"}) {
    ASSERT_EQ(::chmod(QFile::encodeName(app.path() + QLatin1String(entry)).constData(), 0755), 0);
  }
  for (const char* entry : {"/zentu.db", "/thumbnails/a.jpg", "/thumbnails/v_frames/0.jpg"}) {
    ASSERT_EQ(::chmod(QFile::encodeName(app.path() + QLatin1String(entry)).constData(), 0644), 0);
  }

  auto root = makeRoot();
  startAndSettle(*root);
  drawFirstFrameAndSettle(*root);
  for (const char* entry : {"", "/thumbnails", "/thumbnails/v_frames"}) {
    EXPECT_EQ(modeOf(app.path() + QLatin1String(entry)), 0700u) << entry;
  }
  for (const char* entry : {"/zentu.db", "/thumbnails/a.jpg", "/thumbnails/v_frames/0.jpg"}) {
    EXPECT_EQ(modeOf(app.path() + QLatin1String(entry)), 0600u) << entry;
  }
  EXPECT_TRUE(std::any_of(infoLines.begin(), infoLines.end(), [](const QString& line) {
    return line.startsWith(QStringLiteral("[boot] made ")) && line.endsWith(QStringLiteral(" the user's alone"));
  })) << infoLines.join(u'\n').toStdString();
  EXPECT_TRUE(errorLines.isEmpty()) << errorLines.join(u'\n').toStdString();
}

// ---- A library damaged in the middle

// Pages of a table the start never reads are overwritten, as a failing disk or a broken copy
// would leave them: the library opens as usual, so only the check can find the damage.
TEST_F(AppRootTest, ALibraryDamagedMidFileStartsAndAfterTheFirstFrameTheUserIsToldWithNothingChanged) {
  qint64 damagedPage = 0;
  {
    auto db = DatabaseService::_openAtSync(folders.databasePath(), *clock);
    auto insertMedia = [&db](int from, int to) {
      for (int i = from; i < to; ++i) {
        MediaItem item;
        item.filePath = QStringLiteral("/photos/%1.jpg").arg(i);
        item.fileHash = QStringLiteral("hash%1").arg(i);
        item.mediaType = QStringLiteral("image");
        item.indexedAt = 1'700'000'000 + i;
        db->insertMedia(item);
      }
    };
    db->runInTransaction([&] {
      for (int i = 0; i < 400; ++i) {
        db->rawSelect(QStringLiteral("INSERT INTO recent_searches (query, searched_at) VALUES (?, ?)"),
                      {QStringLiteral("a search that was made some time ago, number %1").arg(i), qint64{i}});
      }
      insertMedia(0, 100);
    });
    damagedPage = *db->rawSelect(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'recent_searches'"))
                       .front()
                       .integer(QStringLiteral("rootpage"));
  }
  constexpr qint64 kPageSize = 4096;
  QFile file(folders.databasePath());
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_GT(file.size() / kPageSize, damagedPage + 20) << "the damage lies mid-file";
  const QByteArray garbage(kPageSize, '\xA5');
  ASSERT_TRUE(file.seek((damagedPage - 1) * kPageSize));
  ASSERT_EQ(file.write(garbage), kPageSize);
  file.close();

  auto root = makeRoot();
  startAndSettle(*root);
  ASSERT_EQ(host.runAppWidgets.size(), 1u) << errorLines.join(u'\n').toStdString();
  EXPECT_TRUE(damageReports.isEmpty());  // nothing before the first frame

  host.drawFirstFrame();
  ASSERT_TRUE(pumpUntil([&] { return root->runningJobs() == 0; }, 60'000));
  EXPECT_EQ(damageReports, QStringList{folders.databasePath()});
  EXPECT_TRUE(std::any_of(errorLines.begin(), errorLines.end(), [&](const QString& line) {
    return line.startsWith(QStringLiteral("[boot] the library %1 is damaged").arg(folders.databasePath()));
  })) << errorLines.join(u'\n').toStdString();
  // Nothing was repaired: the damaged page is as it was.
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  ASSERT_TRUE(file.seek((damagedPage - 1) * kPageSize));
  EXPECT_EQ(file.read(kPageSize), garbage);
}

// ---- A library made by a newer version

// A later build left its own choice of indexes: the start uses the library without changing its
// schema, and tells the user once the window is there.
TEST_F(AppRootTest, ALibraryOfANewerVersionStartsAsItIsAndAfterTheFirstFrameTheUserIsTold) {
  {
    auto db = DatabaseService::_openAtSync(folders.databasePath(), *clock);
    db->rawSelect(QStringLiteral("PRAGMA user_version = %1").arg(DatabaseService::kSchemaVersion + 1));
    db->rawSelect(QStringLiteral("DROP INDEX idx_media_candidate_scan"));
  }

  auto root = makeRoot();
  startAndSettle(*root);
  ASSERT_EQ(host.runAppWidgets.size(), 1u) << errorLines.join(u'\n').toStdString();
  EXPECT_EQ(newerLibraryReports, 0);  // nothing before the first frame

  host.drawFirstFrame();
  ASSERT_TRUE(pumpUntil([&] { return root->runningJobs() == 0; }, 60'000));
  EXPECT_EQ(newerLibraryReports, 1);
  EXPECT_THAT(infoLines, Contains(QStringLiteral("[boot] the library %1 was made by a newer version; it is used as "
                                                 "it is, its schema unchanged")
                                      .arg(folders.databasePath())));
  auto file = DatabaseService::openExistingAtSync(folders.databasePath(), *clock, DatabaseService::Access::readOnly);
  EXPECT_EQ(file->userVersion(), DatabaseService::kSchemaVersion + 1);
  EXPECT_TRUE(
      file->rawSelect(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = 'idx_media_candidate_scan'")).empty());
}

// ---- The guarded releases on their own

// ---- The UI thread at start-up

// A start reads every row of the library in several places (orphans, stored thumbnail paths, the
// watcher's catch-up, the enrichment jobs): at 100,000 items each such read holds the window for
// seconds, so none may run on the UI thread. Here the library has a few thousand items whose
// files are all there and unchanged, one row outside every folder and one thumbnail path of an
// older place; a statement that took more steps than the library has items walked it.
struct UiThreadCase {
  const char* name;
  bool signedIn;
  // Statements left on the UI thread, each with its reason.
  std::vector<std::string> leftThere;
};

class AppRootUiThreadTest : public AppRootTest, public ::testing::WithParamInterface<UiThreadCase> {};

TEST_P(AppRootUiThreadTest, NoStatementOverTheWholeLibraryRunsOnTheUiThread) {
  constexpr int kItems = 3'000;
  constexpr qint64 kFileTime = 1'600'000'000;
  std::unique_ptr<CloudStandinProcess> standin;
  QString baseUrl = QStringLiteral("http://127.0.0.1:9");
  if (GetParam().signedIn) {
    standin = std::make_unique<CloudStandinProcess>();
    baseUrl = standin->baseUrl();
    signUpAt(baseUrl);
  }
  const QString photos = addFolders();
  for (int i = 0; i < kItems; ++i) {
    const QString path = QDir(photos).filePath(QString::asprintf("%02d/IMG_%05d.jpg", i / 100, i));
    writeFile(path, QByteArray(1, 'x'));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(kFileTime), QFileDevice::FileModificationTime));
  }
  {
    auto db = DatabaseService::_openAtSync(folders.databasePath(), *clock);
    db->rawSelect(QStringLiteral("INSERT INTO media (file_path, file_hash, media_type, indexed_at, file_size, "
                                 "file_modified_at, date_taken, latitude, longitude, phash) "
                                 "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?2 - 1) "
                                 "SELECT printf('%s/%02d/IMG_%05d.jpg', ?1, i / 100, i), printf('h%05d', i), 'image', "
                                 "1, 1, ?3, ?3 + i * 3600, 48.0 + (i / 500), 2.0 + (i / 500), i FROM n"),
                  {photos, qint64{kItems}, kFileTime});
    MediaItem outside;
    outside.filePath = QStringLiteral("/a/folder/no/longer/scanned/IMG_1.jpg");
    outside.fileHash = QStringLiteral("outside");
    outside.mediaType = QStringLiteral("image");
    outside.indexedAt = 1;
    db->insertMedia(outside);
    // Every item names a dog, one in three as "puppy": one cluster over them all.
    db->rawSelect(QStringLiteral("INSERT INTO media_entities (media_id, entity_type, entity_text, created_at) "
                                 "SELECT id, 'animal', CASE WHEN id % 3 = 0 THEN 'puppy' ELSE 'dog' END, 1 FROM media "
                                 "WHERE file_path LIKE ?1 || '/%'"),
                  {photos});
    db->setFingerprintBackfillDone();  // as after an earlier start
    db->setEntityCleanupDone();
    TermsAcceptanceState(*db).accept();
    OnboardingState(*db).markOnboarded();
    db->rawSelect(QStringLiteral("UPDATE media SET thumbnail_path = '/an/older/place/thumbnails/h00007.jpg' "
                                 "WHERE file_hash = 'h00007'"));
  }

  const SqliteStatementRecorder recorder;
  realRootWidget = true;
  auto root = makeRoot(baseUrl);
  startAndSettle(*root);
  host.drawFirstFrame();
  ASSERT_TRUE(pumpUntil([&] { return root->runningJobs() == 0; }, 60'000));
  // The screens' own polls come round.
  timers.advanceMs(10'000);
  ASSERT_TRUE(pumpUntil([&] { return root->runningJobs() == 0; }, 60'000));

  QStringList heavy;
  // A full walk takes several steps per item; a page of the recents a few thousand in all.
  for (const auto& statement : recorder.heavierThan(2 * kItems, std::this_thread::get_id())) {
    const auto& left = GetParam().leftThere;
    if (std::any_of(left.begin(), left.end(), [&](const std::string& text) {
          return statement.sql.find(text) != std::string::npos;
        })) {
      continue;
    }
    heavy << QStringLiteral("%1 steps: %2").arg(statement.steps).arg(QString::fromStdString(statement.sql));
  }
  EXPECT_TRUE(heavy.isEmpty()) << heavy.join(u'\n').toStdString();
  // The work was done all the same, elsewhere.
  DatabaseService& store = root->services()->store;
  EXPECT_EQ(store.countMedia(), kItems);
  EXPECT_EQ(store.getMediaByPath(QString::asprintf("%s/00/IMG_00007.jpg", photos.toUtf8().constData()))->thumbnailPath,
            QDir(folders.thumbnailsFolder()).filePath(QStringLiteral("h00007.jpg")));
  if (GetParam().signedIn) {
    const QStringList trips = infoLines.filter(QStringLiteral("[boot policy] trip detection:"));
    ASSERT_EQ(trips.size(), 1) << infoLines.join(u'\n').toStdString();
    EXPECT_FALSE(trips.front().startsWith(QStringLiteral("[boot policy] trip detection: 0 trips"))) << trips.front().toStdString();
    EXPECT_EQ(infoLines.filter(QStringLiteral("[boot policy] relationship mining:")).size(), 1);
    EXPECT_EQ(infoLines.filter(QStringLiteral("[boot policy] entity aggregation: 1 clusters, %1 media links").arg(kItems)).size(),
              1)
        << infoLines.join(u'\n').toStdString();
    EXPECT_EQ(store.rawSelect(QStringLiteral("SELECT COUNT(*) AS c FROM media_entity_clusters"))
                  .front()
                  .integer(QStringLiteral("c")),
              kItems);
  }
  host.dropShown();
}

INSTANTIATE_TEST_SUITE_P(Starts, AppRootUiThreadTest,
                         ::testing::Values(UiThreadCase{"SignedOut", false, {}}, UiThreadCase{"SignedIn", true, {}}),
                         [](const ::testing::TestParamInfo<UiThreadCase>& info) { return std::string(info.param.name); });

TEST(GuardedReleasesTest, RecordsEachOutcomeInTheOrderTheReleasesEnd) {
  ManualTimerSource timers;
  ManualClock clock;
  // A public signal to wait on: awaiting a private one (objectNameChanged) through qCoro binds
  // a reference to null, which the sanitizers report.
  QAction slowDone;
  std::vector<TeardownRelease> releases;
  releases.push_back({QStringLiteral("slow"), [&]() -> QCoro::Task<void> {
                        co_await qCoro(&slowDone, &QAction::triggered);
                      }});
  releases.push_back({QStringLiteral("failing"), []() -> QCoro::Task<void> {
                        throw std::runtime_error("worker gone");
                        co_return;
                      }});
  releases.push_back({QStringLiteral("quiet"), []() -> QCoro::Task<void> { co_return; }, false});
  releases.push_back({QStringLiteral("quick"), []() -> QCoro::Task<void> { co_return; }});
  std::optional<CleanupReport> report;
  auto teardown = [&]() -> QCoro::Task<void> {
    CleanupReport done = co_await runGuardedReleases(std::move(releases), timers, clock, 12'000);
    report = std::move(done);
  };
  auto run = teardown();
  EXPECT_FALSE(report);
  clock.advanceMs(5);
  slowDone.trigger();
  ASSERT_TRUE(pumpUntil([&] { return report.has_value(); }));
  const CleanupReport expected = {{QStringLiteral("failing"), QStringLiteral("threw: worker gone")},
                                  {QStringLiteral("quick"), QStringLiteral("ok 0ms")},
                                  {QStringLiteral("slow"), QStringLiteral("ok 5ms")}};
  EXPECT_EQ(*report, expected);
  // The cap was disarmed.
  EXPECT_EQ(timers.pendingCount(), 0u);
}

}  // namespace
}  // namespace zentu::testing
