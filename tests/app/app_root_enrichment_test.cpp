// SPDX-License-Identifier: GPL-3.0-or-later
// The whole root against the cloud stand-in (which serves the GeoNames table as the model store
// does): what a user adds while the application runs gains its places, trips and entities in the
// same session. After the first scan of a folder added by a user who signed up in this session,
// and after a burst of the folder watcher's changes, Home's search by place and year finds the
// new photos, with no upload and no restart.

#include "app/app_root.h"
#include "app/services/cloud/api_service.h"
#include "app/services/cloud/auth_service.h"
#include "app/services/cloud/secure_storage.h"
#include "app/services/enrichment/enrichment_scheduler.h"
#include "app/services/ingest/background_indexer.h"
#include "app/services/ingest/watcher_index_updater.h"
#include "app/services/library/database_service.h"
#include "app/services/query/intelligence_coordinator.h"
#include "app/services/query/search_service.h"
#include "app/utils/clock.h"

#include "support/await_task.h"
#include "support/cloud_standin_process.h"
#include "support/fake_app_host.h"
#include "support/manual_timer_source.h"
#include "support/root_test_options.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace zentu::testing {
namespace {

class AppRootEnrichmentFollowTest : public ::testing::Test {
 protected:
  AppRootEnrichmentFollowTest() {
    EXPECT_TRUE(dataRoot.isValid());
    EXPECT_TRUE(folders.ensureAppFolder());
    EXPECT_TRUE(QDir().mkpath(photos));
    QProcess script;
    script.start(QStringLiteral("/bin/bash"),
                 {QStringLiteral(ZENTU_TESTS_SOURCE_DIR "/fixtures/make_geotagged_photos.sh"), fixtures});
    EXPECT_TRUE(script.waitForFinished(60'000));
    EXPECT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
    // The installed assets, with the image featurizer that runs after each enrichment run.
    host.assets = QStringLiteral(ZENTU_INSTALLED_ASSETS_DIR);
  }

  ~AppRootEnrichmentFollowTest() override {
    if (root) {
      EXPECT_TRUE(pumpUntil([&] { return root->runningJobs() == 0; }, 60'000));
      awaitTask(root->prepareToTerminate());
    }
    host.dropShown();
  }

  std::shared_ptr<ManualClock> clock =
      std::make_shared<ManualClock>(QDateTime::currentMSecsSinceEpoch() + 2 * 60 * 60 * 1000);
  QTemporaryDir dataRoot;
  AppFolders folders{dataRoot.path()};
  QString photos = QDir(dataRoot.path()).filePath(QStringLiteral("photos"));
  QString fixtures = QDir(dataRoot.path()).filePath(QStringLiteral("fixtures"));
  CloudStandinProcess standin;
  FakeAppHost host;
  ManualTimerSource timers;
  std::unique_ptr<SecureStorage> storage = std::make_unique<MemorySecureStorage>();
  std::vector<QStringList> watcherStarts;
  int watcherStops = 0;
  std::unique_ptr<AppRoot> root;
  QStringList errorLines;

  // A signed-out start, as before a user's first sign-up.
  void start() {
    AppRoot::Options options = rootTestOptions(folders, clock, timers, watcherStarts, watcherStops);
    options.cloudBaseUrl = standin.baseUrl();
    options.modelStoreUrl = standin.baseUrl();
    options.modelHubUrl = QStringLiteral("http://127.0.0.1:9");
    options.openSecureStorage = [this](AppFolders, DatabaseService&) -> QCoro::Task<std::unique_ptr<SecureStorage>> {
      co_return std::move(storage);
    };
    options.logInfo = [](const QString&, const QString&) {};
    options.logError = [this](const QString& tag, const QString& message) {
      errorLines << QStringLiteral("[%1] %2").arg(tag, message);
    };
    options.rootWidget = [](AppServices&) -> QWidget* { return new QLabel(QStringLiteral("root")); };
    root = std::make_unique<AppRoot>(host, std::move(options));
    awaitTask(root->start());
    ASSERT_NE(root->services(), nullptr);
    ASSERT_TRUE(settled());
  }

  // Signs up through the root's own session; nothing is ever uploaded, so whatever is found is
  // found from the photos' own metadata.
  void signUp() {
    awaitTask(root->services()->session.signUp(QStringLiteral("ana@example.org"), QStringLiteral("long enough 1"),
                                               QStringLiteral("Ana"), QStringLiteral("Berg"), false));
    ASSERT_TRUE(root->services()->session.isAuthenticated());
    store().setUploadPolicy(UploadPolicy::never);
  }

  bool settled() {
    return pumpUntil([&] { return root->runningJobs() == 0; }, 60'000);
  }

  DatabaseService& store() { return root->services()->store; }

  // The fixture's photo copied into the folder; its path there.
  QString copyIn(const QString& name) {
    const QString target = QDir(photos).filePath(QFileInfo(name).fileName());
    EXPECT_TRUE(QFile::copy(QDir(fixtures).filePath(name), target)) << name.toStdString();
    return target;
  }

  std::vector<qint64> idsOf(const QStringList& names) {
    std::vector<qint64> ids;
    for (const QString& name : names) {
      const std::optional<MediaItem> item = store().getMediaByPath(QDir(photos).filePath(name));
      EXPECT_TRUE(item && item->id) << name.toStdString();
      if (item && item->id) ids.push_back(*item->id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // Home's search: the query coordinator over a search index of the root's library.
  std::vector<qint64> search(const QString& text) {
    QueryEncoder encoder = [](QString) -> QCoro::Task<std::vector<float>> { co_return std::vector<float>{1, 0, 0, 0}; };
    std::unique_ptr<SearchService> index = awaitTask(SearchService::load(store(), encoder, timers));
    std::unique_ptr<IntelligenceCoordinator> coordinator =
        IntelligenceCoordinator::create(root->services()->api, store(), root->services()->libraryReads, *index, *clock);
    const IntelligenceCoordinatorResult answer = awaitTask(coordinator->execute(
        text, QStringLiteral("all"), store().getSearchResultLimit(), store().getSearchSensitivity()));
    EXPECT_EQ(answer.path, IntelligencePath::localFilterPlan) << text.toStdString();
    EXPECT_TRUE(answer.result.unavailableDimensions.empty()) << text.toStdString();
    std::vector<qint64> ids;
    for (const RankedPhoto& photo : answer.result.photos) ids.push_back(photo.mediaId);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  qsizetype enrichmentRuns() const { return root->journal().count(QStringLiteral("job:enrichment")); }
};

TEST_F(AppRootEnrichmentFollowTest, TheFirstScanOfANewUsersFolderIsFoundByPlaceAndYearInTheSameSession) {
  start();
  signUp();
  for (const char* name : {"lisbon_2023_a.jpg", "lisbon_2023_b.jpg", "lisbon_2023_c.jpg", "lisbon_2021.jpg",
                           "paris_2023.jpg"}) {
    copyIn(QString::fromLatin1(name));
  }
  // The folder as onboarding adds it, and its first scan.
  store().insertScanFolder(ScanFolder{std::nullopt, photos, clock->nowSeconds(), std::nullopt, false, true});
  awaitTask(root->services()->indexer.scanFolderAndApplyPolicy(photos));
  ASSERT_TRUE(settled());
  ASSERT_EQ(store().countMedia(), 5);

  EXPECT_EQ(search(QStringLiteral("photos from Lisbon in 2023")),
            idsOf({QStringLiteral("lisbon_2023_a.jpg"), QStringLiteral("lisbon_2023_b.jpg"),
                   QStringLiteral("lisbon_2023_c.jpg")}));
  EXPECT_EQ(search(QStringLiteral("photos from Paris")), idsOf({QStringLiteral("paris_2023.jpg")}));
  EXPECT_EQ(enrichmentRuns(), 1);
  // Each photo has its features from the real featurizer, made once the run settled.
  const std::vector<VisualFeatures> features = store().readVisualFeatures(LibraryPart::wholeLibrary);
  ASSERT_EQ(features.size(), 5u);
  for (const VisualFeatures& item : features) EXPECT_EQ(item.vector.size(), 512u) << item.mediaId;
  EXPECT_TRUE(errorLines.filter(QStringLiteral("failed")).isEmpty()) << errorLines.join(u'\n').toStdString();
}

TEST_F(AppRootEnrichmentFollowTest, PhotosTheWatcherAddsAreFoundByPlaceOnceTheBurstIsOver) {
  {
    auto db = DatabaseService::_openAtSync(folders.databasePath(), *clock);
    db->insertScanFolder(ScanFolder{std::nullopt, photos, 1, std::nullopt, false, true});
    db->markInitialScanComplete(photos);
  }
  start();
  signUp();
  // The watcher's changes as they settle, one after the other.
  WatcherIndexUpdater& updater = root->services()->watcherIndexUpdater;
  for (const char* name : {"later/porto_2023_a.jpg", "later/porto_2023_b.jpg"}) {
    awaitTask(updater.apply(WatcherEvent{copyIn(QString::fromLatin1(name)), WatcherEventKind::created}));
    timers.advanceMs(EnrichmentScheduler::kQuietMs / 2);
    ASSERT_TRUE(settled());
  }
  ASSERT_EQ(store().countMedia(), 2);
  EXPECT_EQ(enrichmentRuns(), 0);

  timers.advanceMs(EnrichmentScheduler::kQuietMs / 2);
  ASSERT_TRUE(settled());
  EXPECT_EQ(enrichmentRuns(), 1);
  const std::vector<qint64> porto = idsOf({QStringLiteral("porto_2023_a.jpg"), QStringLiteral("porto_2023_b.jpg")});
  EXPECT_EQ(search(QStringLiteral("photos from Porto")), porto);
  EXPECT_EQ(search(QStringLiteral("Porto in 2023")), porto);
}

}  // namespace
}  // namespace zentu::testing
