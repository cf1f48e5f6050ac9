// SPDX-License-Identifier: GPL-3.0-or-later
// Home's banners over a real library and a loaded search index: which notices each state of the
// account and library shows, with their texts and buttons, the dismissals that last as long as
// the page, and the private-mode button, hint and strip with the app password's dialogs
// scripted.

#include "app/screens/home/home_banners.h"
#include "app/screens/home/home_screen.h"
#include "app/services/cloud/app_password_service.h"
#include "app/utils/secure_random.h"
#include "app/utils/style_roles.h"
#include "app/widgets/elided_label.h"
#include "app/widgets/error_banner.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/needs_account_note.h"
#include "home_test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace zentu::testing {
namespace {

class HomeBannersTest : public HomeFixture {
 public:
  SystemSecureRandom random;
  AppPasswordService appPassword{*db, random};
  std::unique_ptr<HomeController> controller;
  std::unique_ptr<HomeScreen> screen;
  std::unique_ptr<HomeBanners> banners;
  int signOuts = 0;
  int settingsOpened = 0;
  QStringList dialogs;          // "prompt: <message>" or "setup"
  bool dialogAnswer = false;
  ScanStarter scanStarter;
  QStringList notices;  // the page's brief notices, in order
  AccountGate account;  // signed in unless a case says otherwise

  qint64 addItem(const QString& path, const QStringList& models) {
    const qint64 id = db->insertMedia(mediaAt(path, path, 1'700'000'000'000));
    for (const QString& model : models) {
      EmbeddingRecord record;
      record.mediaId = id;
      record.modelId = model;
      record.vector = {1.0f, 0.0f};
      record.createdAt = 1;
      db->upsertEmbedding(record);
    }
    return id;
  }

  void open() {
    HomeInputs in = inputs(true, scanStarter);
    in.startUpload = upload.starter();
    in.account = account;
    in.isTextModelDownloaded = []() -> QCoro::Task<bool> { co_return true; };
    in.downloadTextModel = []() -> QCoro::AsyncGenerator<DownloadEvent> { co_return; };
    in.createSearchService = [this]() -> QCoro::Task<std::unique_ptr<SearchService>> {
      std::unique_ptr<SearchService> loaded = co_await SearchService::load(
          *db, [](QString) -> QCoro::Task<std::vector<float>> { co_return std::vector<float>{1.0f, 0.0f}; }, timers);
      co_return loaded;
    };
    controller = std::make_unique<HomeController>(std::move(in));
    QObject::connect(controller.get(), &HomeController::notice, [this](const QString& text) { notices << text; });
    ASSERT_TRUE(QTest::qWaitFor([this] { return controller->searchService() != nullptr; }));
    ASSERT_TRUE(figuresIn(*controller));
    screen = std::make_unique<HomeScreen>(*controller);
    banners = std::make_unique<HomeBanners>(
        *controller, *db, privateMode, appPassword,
        HomeBannerHooks{
            .onSignOut = [this] { ++signOuts; },
            .openSettingsCloud = [this] { ++settingsOpened; },
            .promptPassword = [this](QString message) -> QCoro::Task<bool> {
              dialogs << QStringLiteral("prompt: ") + message;
              co_return dialogAnswer;
            },
            .setupPassword = [this]() -> QCoro::Task<bool> {
              dialogs << QStringLiteral("setup");
              co_return dialogAnswer;
            },
        });
    screen->installBanners(*banners);
    screen->resize(900, 1200);
    screen->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
  }

  void TearDown() override {
    screen.reset();
    banners.reset();
    controller.reset();
  }

  // The first scan of the folder every notice case has came to its end.
  void markScanned() { db->markInitialScanComplete(QStringLiteral("/photos")); }

  bool shown(const char* name) {
    auto* widget = screen->findChild<QWidget*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget != nullptr && widget->isVisible();
  }
  // A label's whole text: a label cut to its room says it whole in its tooltip.
  QString text(const char* name) {
    auto* label = screen->findChild<QLabel*>(QString::fromLatin1(name));
    EXPECT_NE(label, nullptr) << name;
    if (const auto* elided = dynamic_cast<const ElidedLabel*>(label)) return elided->fullText();
    return label ? label->text() : QString();
  }
  template <typename T>
  T* child(const char* name) {
    T* found = screen->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
};

const std::vector<const char*> kNoticeNames = {"homeSessionExpiredBanner", "homeErrorBanner",    "homeReindexBanner",
                                           "homeResyncNotice",         "homeNothingIndexedCard"};

struct HomeNoticeCase {
  const char* name;
  std::function<void(HomeBannersTest&)> before;  // before the page opens
  std::function<void(HomeBannersTest&)> after;   // once it is open
  const char* shownBanner;                       // null: none of them
  const char* textLabel;
  QString text;
};

class HomeNoticeStates : public HomeBannersTest, public ::testing::WithParamInterface<HomeNoticeCase> {};

TEST_P(HomeNoticeStates, ShowsTheRightNoticeWithItsText) {
  const HomeNoticeCase& c = GetParam();
  addFolder(QStringLiteral("/photos"));
  if (c.before) c.before(*this);
  open();
  if (c.after) c.after(*this);
  QCoreApplication::processEvents();
  for (const char* banner : kNoticeNames) {
    EXPECT_EQ(shown(banner), c.shownBanner != nullptr && QByteArray(banner) == c.shownBanner) << banner;
  }
  if (c.textLabel) EXPECT_EQ(text(c.textLabel), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Banners, HomeNoticeStates,
    ::testing::Values(
        HomeNoticeCase{"healthy", [](HomeBannersTest& t) { t.addItem("/photos/a.jpg", {DatabaseService::kSearchModelId}); },
                   {}, nullptr, nullptr, {}},
        HomeNoticeCase{"sessionExpired",
                   [](HomeBannersTest& t) { t.addItem("/photos/a.jpg", {DatabaseService::kSearchModelId}); },
                   [](HomeBannersTest& t) { emit t.api.authExpired(); }, "homeSessionExpiredBanner",
                   "homeSessionExpiredTitle", QStringLiteral("Your session has expired")},
        HomeNoticeCase{"failure",
                   [](HomeBannersTest& t) {
                     t.addItem("/photos/a.jpg", {DatabaseService::kSearchModelId});
                     t.scanStarter = []() -> QCoro::Task<ScanSession> {
                       throw std::runtime_error("disk gone");
                       co_return ScanSession{};
                     };
                   },
                   [](HomeBannersTest& t) {
                     t.controller->startScan();
                     pumpUntil([&t] { return !t.controller->scanning(); });
                   },
                   "homeErrorBanner", nullptr, {}},
        HomeNoticeCase{"oldIndexWithPending",
                   [](HomeBannersTest& t) {
                     t.addItem("/photos/a.jpg", {DatabaseService::kSearchModelId});
                     t.addItem("/photos/b.jpg", {QStringLiteral("older-model")});
                   },
                   {}, "homeReindexBanner", "homeReindexText",
                   QStringLiteral("Zentu improved how it searches. Re-index your library so search uses the latest "
                                  "version.")},
        HomeNoticeCase{"oldIndexNothingPending",
                   [](HomeBannersTest& t) {
                     t.addItem("/photos/a.jpg", {DatabaseService::kSearchModelId, QStringLiteral("older-model")});
                   },
                   {}, "homeReindexBanner", "homeReindexText",
                   QStringLiteral("Zentu improved how it searches. The old index can be cleaned up.")},
        HomeNoticeCase{"cloudCopyRebuilding",
                   [](HomeBannersTest& t) {
                     t.addItem("/photos/a.jpg", {DatabaseService::kSearchModelId});
                     t.db->setCloudResyncPending(true);
                   },
                   {}, "homeResyncNotice", "homeResyncTitle",
                   QStringLiteral("Updating cloud data for folder-level sharing")},
        HomeNoticeCase{"nothingFound", [](HomeBannersTest& t) { t.markScanned(); }, {}, "homeNothingIndexedCard",
                   "homeNothingIndexedText",
                   QStringLiteral("Zentu scanned your folders and didn't find any photos or videos yet.")},
        HomeNoticeCase{"nothingFoundPhotoLibrary",
                   [](HomeBannersTest& t) {
                     t.markScanned();
                     t.db->setPhotoAppBundlesDetected({QStringLiteral("/photos/Photos Library.photoslibrary")});
                   },
                   {}, "homeNothingIndexedCard", "homeNothingIndexedText",
                   QStringLiteral("Zentu scanned your folders and didn't find any photos or videos. Your Apple "
                                  "Photos library keeps its photos inside the Photos app, where folders can't reach "
                                  "them.")},
        HomeNoticeCase{"folderNotScannedYet", {}, {}, nullptr, nullptr, {}},
        HomeNoticeCase{"onlyPrivateFolders",
                   [](HomeBannersTest& t) { t.addFolder(QStringLiteral("/secret"), true); }, {}, nullptr,
                   "homeEmptyLibraryHintText", QStringLiteral("Your library is private. Tap the lock to view it.")}),
    [](const ::testing::TestParamInfo<HomeNoticeCase>& info) { return std::string(info.param.name); });

// Each notice in the tone its meaning calls for and with its own icon: failures in the error
// tone, the improved index that waits for a step in the warning tone, the reports of work under
// way and of an empty library in the information tone; the private strip (no notice) in the
// primary container.
TEST_F(HomeBannersTest, EachNoticeHasItsToneAndIcon) {
  open();
  const struct {
    const char* name;
    const char* surface;
    std::optional<Glyph> glyph;
    QPalette::ColorRole role;
  } notices[] = {
      {"homeSessionExpiredBanner", style::kNoticeError, Glyph::lock, QPalette::WindowText},
      {"homeErrorBanner", style::kNoticeError, Glyph::errorOutline, QPalette::WindowText},
      {"homeReindexBanner", style::kNoticeWarning, Glyph::sparkle, QPalette::WindowText},
      {"homeResyncNotice", style::kNoticeInfo, Glyph::cloudSync, QPalette::WindowText},
      {"homeNothingIndexedCard", style::kNoticeInfo, Glyph::newFolder, QPalette::WindowText},
      {"homeSearchEngineBanner", style::kNoticeInfo, Glyph::search, QPalette::WindowText},
      {"homeReadinessBanner", style::kNoticeInfo, Glyph::imageSearch, QPalette::WindowText},
      {"homePrivateModeStrip", style::kPrimaryContainer, Glyph::lock, QPalette::WindowText},
  };
  for (const auto& n : notices) {
    SCOPED_TRACE(n.name);
    auto* notice = child<QFrame>(n.name);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->property(style::kSurface).toString(), QLatin1String(n.surface));
    std::vector<const GlyphLabel*> glyphs;
    for (const QWidget* widget : notice->findChildren<QWidget*>()) {
      if (const auto* glyph = dynamic_cast<const GlyphLabel*>(widget)) glyphs.push_back(glyph);
    }
    ASSERT_EQ(glyphs.size(), n.glyph ? 1u : 0u);
    if (!n.glyph) continue;
    EXPECT_EQ(glyphs.front()->glyph(), *n.glyph);
    EXPECT_EQ(glyphs.front()->role(), n.role);
  }
}

TEST_F(HomeBannersTest, TheErrorBannerShowsTheFailureAsText) {
  addFolder(QStringLiteral("/photos"));
  addItem("/photos/a.jpg", {DatabaseService::kSearchModelId});
  scanStarter = []() -> QCoro::Task<ScanSession> {
    throw std::runtime_error("disk gone");
    co_return ScanSession{};
  };
  open();
  controller->startScan();
  pumpUntil([this] { return !controller->scanning(); });
  EXPECT_TRUE(shown("homeErrorBanner"));
  EXPECT_EQ(text("errorBannerText"), controller->errorText().value_or(QString()));
  EXPECT_FALSE(text("errorBannerText").isEmpty());
  // Its cross puts it away until a failure with other words comes.
  auto* banner = child<ErrorBanner>("homeErrorBanner");
  ASSERT_TRUE(banner->dismissButton()->isVisible());
  banner->dismissButton()->click();
  EXPECT_FALSE(shown("homeErrorBanner"));
  controller->reload();
  QCoreApplication::processEvents();
  EXPECT_FALSE(shown("homeErrorBanner")) << "the same failure, put away";
  banner->setText(QStringLiteral("Another failure"));
  EXPECT_TRUE(shown("homeErrorBanner"));
}

// One way to sign in again: the button. The line beside it is plain words, not a second link
// of the same name.
TEST_F(HomeBannersTest, SessionExpiredSignsOutFromItsOneButton) {
  addItem("/photos/a.jpg", {DatabaseService::kSearchModelId});
  open();
  emit api.authExpired();
  emit api.authExpired();
  auto* line = child<QLabel>("homeSessionExpiredLine");
  EXPECT_EQ(line->textFormat(), Qt::PlainText);
  EXPECT_FALSE(line->text().contains(HomeBanners::kSessionSignIn));
  EXPECT_EQ(child<QPushButton>("homeSessionExpiredSignIn")->text(), HomeBanners::kSessionSignIn);
  child<QPushButton>("homeSessionExpiredSignIn")->click();
  EXPECT_EQ(signOuts, 1);
}

TEST_F(HomeBannersTest, ReindexStartsAnUploadThenShowsItsTextWithoutButtons) {
  addFolder(QStringLiteral("/photos"));
  addItem("/photos/a.jpg", {QStringLiteral("older-model")});
  open();
  auto* start = child<QPushButton>("homeReindexAction");
  EXPECT_TRUE(start->isVisible());
  EXPECT_EQ(start->text(), HomeBanners::kReindexStart);
  start->click();
  ASSERT_TRUE(pumpUntil([this] { return controller->uploading(); }));
  EXPECT_EQ(upload.started, 1);
  EXPECT_EQ(text("homeReindexText"), QStringLiteral("Re-indexing your library so search works even better."));
  EXPECT_FALSE(start->isVisible());
  EXPECT_FALSE(child<QToolButton>("homeReindexLater")->isVisible());
}

TEST_F(HomeBannersTest, NothingPendingOffersNoReindexAndLaterLastsThePagesLife) {
  addFolder(QStringLiteral("/photos"));
  addItem("/photos/a.jpg", {DatabaseService::kSearchModelId, QStringLiteral("older-model")});
  open();
  // A button that could not run is not offered at all.
  EXPECT_NE(child<QPushButton>("homeReindexAction")->text(), HomeBanners::kReindexStart);
  EXPECT_TRUE(child<QToolButton>("homeReindexLater")->isVisible());
  child<QToolButton>("homeReindexLater")->click();
  EXPECT_FALSE(shown("homeReindexBanner"));
  // A watcher event reloads the page: still hidden.
  libraryChanged.bump();
  controller->reload();
  QCoreApplication::processEvents();
  EXPECT_FALSE(shown("homeReindexBanner"));
  // A new page (the next start) shows it again while the old index remains.
  TearDown();
  open();
  EXPECT_TRUE(shown("homeReindexBanner"));
}

// The banner that says the old index can be cleaned up offers that step: it removes the older
// model's vectors, and with them the banner; items keep their current vectors.
TEST_F(HomeBannersTest, NothingPendingOffersTheCleanUpItNames) {
  addFolder(QStringLiteral("/photos"));
  addItem("/photos/a.jpg", {DatabaseService::kSearchModelId, QStringLiteral("older-model")});
  open();
  ASSERT_EQ(text("homeReindexText"), HomeBanners::kReindexCleanup);
  auto* cleanUp = child<QPushButton>("homeReindexAction");
  ASSERT_NE(cleanUp, nullptr);
  ASSERT_TRUE(cleanUp->isVisible());
  EXPECT_EQ(cleanUp->text(), QStringLiteral("Clean up"));
  EXPECT_TRUE(child<QToolButton>("homeReindexLater")->isVisible()) << "beside it, the way to leave it for now";
  cleanUp->click();
  ASSERT_TRUE(pumpUntil([this] { return !shown("homeReindexBanner"); }));
  EXPECT_FALSE(db->hasStaleEmbeddings());
  EXPECT_EQ(db->countMediaMissingEmbedding(DatabaseService::kSearchModelId), 0);
  EXPECT_EQ(upload.started, 0);
}

// With items still to upload the clean-up is not offered: the re-index is.
TEST_F(HomeBannersTest, PendingItemsOfferTheReindexNotTheCleanUp) {
  addFolder(QStringLiteral("/photos"));
  addItem("/photos/a.jpg", {QStringLiteral("older-model")});
  open();
  auto* action = child<QPushButton>("homeReindexAction");
  ASSERT_NE(action, nullptr);
  EXPECT_TRUE(action->isVisible());
  EXPECT_EQ(action->text(), HomeBanners::kReindexStart);
}

// The re-index is an upload to the cloud service. Signed out, the banner says so plainly and its
// one button leads to where one signs in; pressing it starts nothing that could not run.
TEST_F(HomeBannersTest, WithoutAnAccountTheReindexSaysWhatItNeedsAndLeadsToSignIn) {
  int signIns = 0;
  account = AccountGate{.signedIn = [] { return false; }, .openSignIn = [&signIns] { ++signIns; }};
  addFolder(QStringLiteral("/photos"));
  addItem("/photos/a.jpg", {QStringLiteral("older-model")});
  open();
  EXPECT_EQ(text("homeReindexText"), HomeBanners::kReindexNeedsAccount);
  auto* action = child<QPushButton>("homeReindexAction");
  ASSERT_TRUE(action->isVisible());
  EXPECT_EQ(action->text(), kNeedsAccountOpenSettings);
  action->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(signIns, 1);
  EXPECT_EQ(upload.started, 0);
  EXPECT_FALSE(controller->uploading());
}

// ---- one state at a time: the page never tells two stories of the same library

PipelineCompleted scanEnd(qint64 processedCount) {
  PipelineCompleted event;
  event.processed = processedCount;
  return event;
}

TEST_F(HomeBannersTest, AScanThatFoundNothingLeavesTheNothingIndexedCardAlone) {
  addFolder(QStringLiteral("/photos"));
  open();
  controller->startScan();
  ASSERT_TRUE(controller->scanning());
  markScanned();
  scan.push(scanEnd(0));
  ASSERT_TRUE(pumpUntil([this] { return !controller->scanning(); }));
  ASSERT_TRUE(figuresIn(*controller));
  EXPECT_TRUE(shown("homeNothingIndexedCard"));
  // Neither "Ready to scan." nor a "Scan complete" notice beside it.
  EXPECT_FALSE(shown("homeIdleBody"));
  EXPECT_EQ(notices, QStringList());
  EXPECT_FALSE(shown("homeRecentsTitleRow"));
}

// Each scan's result is told once, when it ends, as a brief notice: nothing of it stays on the
// page to be closed.
TEST_F(HomeBannersTest, EachScanTellsItsResultOnceAsANotice) {
  addFolder(QStringLiteral("/photos"));
  addItem("/photos/a.jpg", {DatabaseService::kSearchModelId});
  markScanned();
  open();
  for (int round = 0; round < 2; ++round) {
    controller->startScan();
    scan.push(scanEnd(1));
    ASSERT_TRUE(pumpUntil([this] { return !controller->scanning(); }));
    ASSERT_TRUE(figuresIn(*controller));
    EXPECT_EQ(notices.size(), round + 1);
    EXPECT_EQ(notices.last(), QStringLiteral("Scan complete: 1 added"));
  }
  EXPECT_EQ(screen->findChild<QWidget*>(QStringLiteral("homeScanSummary")), nullptr);
}

// Private mode without a private folder: the header says so and nothing else speaks, neither of
// scanning nor of the last scan's totals (which are of the public part too).
TEST_F(HomeBannersTest, PrivateModeWithoutPrivateFoldersShowsOnlyItsOwnEmptyState) {
  addFolder(QStringLiteral("/photos"));
  addItem("/photos/a.jpg", {DatabaseService::kSearchModelId});
  markScanned();
  open();
  controller->startScan();
  scan.push(scanEnd(1));
  ASSERT_TRUE(pumpUntil([this] { return notices.size() == 1; }));
  privateMode.enter();
  ASSERT_TRUE(figuresIn(*controller));
  EXPECT_EQ(text("homeHeaderTitle"), QStringLiteral("No private folders."));
  EXPECT_FALSE(shown("homeStartScanButton"));
  EXPECT_FALSE(shown("homeIdleBody"));
  EXPECT_EQ(controller->scanSummaryLine(), std::nullopt);
  EXPECT_FALSE(shown("homeNothingIndexedCard"));
  EXPECT_FALSE(shown("homeRecentsTitleRow"));
  // The lock, the way back, stays.
  EXPECT_TRUE(shown("homePrivateModeButton"));
  privateMode.exit();
  ASSERT_TRUE(figuresIn(*controller));
  EXPECT_TRUE(shown("homeStartScanButton"));
  EXPECT_EQ(notices.size(), 1);
}

TEST_F(HomeBannersTest, ResyncNoticeFollowsTheStoreAndCanBeDismissed) {
  addFolder(QStringLiteral("/photos"));
  addItem("/photos/a.jpg", {DatabaseService::kSearchModelId});
  db->setCloudResyncPending(true);
  open();
  EXPECT_TRUE(shown("homeResyncNotice"));
  EXPECT_EQ(text("homeResyncBody"), HomeBanners::kResyncBody);
  // The sync cleared the flag: gone at the next rebuild.
  db->setCloudResyncPending(false);
  controller->reload();
  EXPECT_FALSE(shown("homeResyncNotice"));
  db->setCloudResyncPending(true);
  controller->reload();
  EXPECT_TRUE(shown("homeResyncNotice"));
  EXPECT_EQ(child<QToolButton>("homeResyncDismiss")->toolTip(), QStringLiteral("Dismiss"));
  child<QToolButton>("homeResyncDismiss")->click();
  controller->reload();
  EXPECT_FALSE(shown("homeResyncNotice"));
}

TEST_F(HomeBannersTest, NothingIndexedCardOpensTheFolders) {
  addFolder(QStringLiteral("/photos"));
  markScanned();
  open();
  child<QPushButton>("homeNothingIndexedAddFolders")->click();
  EXPECT_EQ(settingsOpened, 1);
}

// The card waits for the end of the folder's first scan, started before the page opened: while
// it runs, nothing was found yet.
TEST_F(HomeBannersTest, NothingIndexedCardWaitsForTheFirstScansEnd) {
  addFolder(QStringLiteral("/photos"));
  QCoro::Task<void> firstScan = indexer.scanFolderAndApplyPolicy(QStringLiteral("/photos"));
  open();
  EXPECT_FALSE(shown("homeNothingIndexedCard"));
  folderScans.report(PipelineCompleted{});
  folderScans.finish();
  awaitTask(std::move(firstScan));
  // The page reads the library again on a worker once the scan ends.
  EXPECT_TRUE(testing::pumpUntil([&] { return shown("homeNothingIndexedCard"); }));
}

TEST_F(HomeBannersTest, WithoutAPasswordTheLockSetsOneUpAndEntersPrivateMode) {
  addFolder(QStringLiteral("/secret"), true);
  open();
  auto* lock = child<QToolButton>("homePrivateModeButton");
  EXPECT_EQ(lock->toolTip(), QStringLiteral("View private folders (password required)"));
  EXPECT_FALSE(shown("homePrivateModeStrip"));
  EXPECT_FALSE(shown("homeNothingIndexedCard"));
  EXPECT_FALSE(child<QLineEdit>("homeSearchField")->isVisible());
  // Cancelled: nothing changes.
  dialogAnswer = false;
  lock->click();
  QCoreApplication::processEvents();
  EXPECT_FALSE(privateMode.isPrivate());
  dialogAnswer = true;
  lock->click();
  ASSERT_TRUE(figuresIn(*controller));
  EXPECT_EQ(dialogs, QStringList({QStringLiteral("setup"), QStringLiteral("setup")}));
  EXPECT_TRUE(privateMode.isPrivate());
  EXPECT_EQ(lock->toolTip(), QStringLiteral("Exit private library"));
  EXPECT_TRUE(shown("homePrivateModeStrip"));
  EXPECT_EQ(text("homePrivateModeStripText"), QStringLiteral("Viewing private folders. Locked when you switch apps."));
  EXPECT_EQ(text("homeEmptyLibraryHintText"), QStringLiteral("No private photos indexed yet."));
  lock->click();
  QCoreApplication::processEvents();
  EXPECT_FALSE(privateMode.isPrivate());
  EXPECT_FALSE(shown("homePrivateModeStrip"));
  EXPECT_EQ(dialogs.size(), 2);
}

// Items without picture vectors can be searched by their fields: no hint stands in for the field,
// and no card says the scan found nothing.
TEST_F(HomeBannersTest, ItemsWithoutVectorsKeepTheFieldInEitherPart) {
  addFolder(QStringLiteral("/photos"));
  addFolder(QStringLiteral("/secret"), true);
  addItem("/photos/a.jpg", {});
  addItem("/secret/b.jpg", {});
  open();
  EXPECT_TRUE(controller->searchService()->matrix().empty());
  for (const bool inPrivate : {false, true}) {
    if (inPrivate) privateMode.enter();
    ASSERT_TRUE(figuresIn(*controller));
    EXPECT_FALSE(shown("homeEmptyLibraryHint")) << inPrivate;
    EXPECT_FALSE(shown("homeNothingIndexedCard")) << inPrivate;
    EXPECT_TRUE(child<QLineEdit>("homeSearchField")->isVisible()) << inPrivate;
  }
}

TEST_F(HomeBannersTest, PrivateModeWithoutPrivateFoldersKeepsTheWayOut) {
  addFolder(QStringLiteral("/photos"));
  addItem("/photos/a.jpg", {DatabaseService::kSearchModelId});
  open();
  privateMode.enter();
  ASSERT_TRUE(pumpUntil([this] { return controller->searchService() != nullptr && shown("homePrivateModeStrip"); }));
  QCoreApplication::processEvents();
  // The private part is empty: the page's empty state and the lock, never the scan's "nothing
  // found".
  EXPECT_FALSE(shown("homeNothingIndexedCard"));
  EXPECT_TRUE(shown("homePrivateModeButton"));
  EXPECT_TRUE(shown("homePrivateEmptyState"));
  child<QToolButton>("homePrivateModeButton")->click();
  QCoreApplication::processEvents();
  EXPECT_FALSE(privateMode.isPrivate());
  EXPECT_TRUE(dialogs.isEmpty());
}

// In private mode the page shows the private part alone: with no private item, no public count,
// chip, upload button or upload summary stays behind the empty state.
TEST_F(HomeBannersTest, PrivateModeWithoutPrivateItemsShowsNothingOfThePublicPart) {
  addFolder(QStringLiteral("/photos"));
  addItem("/photos/a.jpg", {});
  addItem("/photos/b.jpg", {DatabaseService::kSearchModelId});
  open();
  child<QPushButton>("homeUploadPendingButton")->click();
  ASSERT_TRUE(pumpUntil([this] { return controller->uploading(); }));
  upload.push(UploadCompleted{});
  ASSERT_TRUE(pumpUntil([this] { return controller->uploadSummaryLine().has_value(); }));
  ASSERT_TRUE(figuresIn(*controller));
  QCoreApplication::processEvents();
  EXPECT_EQ(text("homeHeaderTitle"), QStringLiteral("2 photos indexed across 1 folder"));
  EXPECT_EQ(notices.size(), 1);
  EXPECT_TRUE(shown("homeUploadPendingButton"));
  focusSearchField(*screen);
  EXPECT_TRUE(suggestionShown(*screen, QStringLiteral("homeEmotionChip_happy")));

  privateMode.enter();
  ASSERT_TRUE(figuresIn(*controller));
  QCoreApplication::processEvents();
  EXPECT_EQ(text("homeHeaderTitle"), QStringLiteral("No private folders."));
  // Fault: the header's two lines, the hint in the field's place and the tag beside it said the
  // same thing. One empty state says it, with its one button; the field stays, disabled.
  EXPECT_FALSE(shown("homeHeaderSubtitle"));
  EXPECT_FALSE(shown("homeEmptyLibraryHint"));
  EXPECT_FALSE(shown("watcherStatusPill"));
  EXPECT_TRUE(shown("homePrivateEmptyState"));
  EXPECT_TRUE(shown("homeSearchField"));
  EXPECT_FALSE(child<QLineEdit>("homeSearchField")->isEnabled());
  int buttons = 0;
  for (const QPushButton* button : screen->findChildren<QPushButton*>()) {
    if (button->isVisible() && button->isEnabled() && button->property("kind") == QStringLiteral("filled")) ++buttons;
  }
  EXPECT_EQ(buttons, 1) << "one primary button";
  EXPECT_EQ(child<QWidget>("homePrivateEmptyState")->findChild<QPushButton*>(QStringLiteral("homeEmptyStateAction"))->text(),
            QStringLiteral("Choose a private folder"));
  EXPECT_FALSE(shown("homeChipRow"));
  focusSearchField(*screen);
  EXPECT_FALSE(suggestionShown(*screen, QStringLiteral("homeEmotionChip_happy")));
  EXPECT_EQ(controller->uploadSummaryLine(), std::nullopt);
  EXPECT_FALSE(shown("homeUploadPendingButton"));
  EXPECT_FALSE(shown("homeReadinessBanner"));

  privateMode.exit();
  ASSERT_TRUE(figuresIn(*controller));
  QCoreApplication::processEvents();
  EXPECT_EQ(text("homeHeaderTitle"), QStringLiteral("2 photos indexed across 1 folder"));
  EXPECT_TRUE(controller->uploadSummaryLine().has_value());
}

TEST_F(HomeBannersTest, WithAPasswordTheLockAsksForIt) {
  appPassword.setPassword(QStringLiteral("correct horse"));
  addItem("/photos/a.jpg", {DatabaseService::kSearchModelId});
  open();
  dialogAnswer = false;
  child<QToolButton>("homePrivateModeButton")->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(dialogs, QStringList({QStringLiteral("prompt: Enter your app password to view private folders.")}));
  EXPECT_FALSE(privateMode.isPrivate());
  dialogAnswer = true;
  child<QToolButton>("homePrivateModeButton")->click();
  QCoreApplication::processEvents();
  EXPECT_TRUE(privateMode.isPrivate());
}

TEST_F(HomeBannersTest, AnAnswerAfterThePageWentChangesNothing) {
  addItem("/photos/a.jpg", {DatabaseService::kSearchModelId});
  open();
  ScriptedAnswer<bool> answer;
  auto* owned = new HomeBanners(*controller, *db, privateMode, appPassword,
                                HomeBannerHooks{.setupPassword = answer.callable()});
  RunningTask toggle(owned->togglePrivateMode());
  delete owned;
  answer.open(true);
  EXPECT_TRUE(toggle.done());
  EXPECT_FALSE(privateMode.isPrivate());
}

}  // namespace
}  // namespace zentu::testing
