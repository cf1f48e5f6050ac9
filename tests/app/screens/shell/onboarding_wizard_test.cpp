// SPDX-License-Identifier: GPL-3.0-or-later
// The onboarding wizard: moving between steps and what is recorded, leaving once, suggested and
// chosen folders in the real store, the scans it starts, a picker answer after the wizard went,
// what the window shows after a change of step, the sample searches, which find photos before the
// search engine is there, and turning on Cloud AI Access against the cloud stand-in.

#include "entry_test_support.h"

#include "app/screens/shell/onboarding_wizard.h"
#include "app/services/query/intelligence_coordinator.h"
#include "app/services/query/search_service.h"
#include "app/widgets/glyph_icon.h"
#include "app/services/cloud/api_test_support.h"
#include "support/cloud_standin_process.h"
#include "support/manual_animation_driver.h"
#include "support/outside_text.h"

#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimeZone>

#include <cstdlib>

namespace zentu::testing {
namespace {

class WizardTest : public ::testing::Test {
 protected:
  std::unique_ptr<EntryWorld> world = std::make_unique<EntryWorld>();
  QStringList candidates;
  int finishedCalls = 0;
  QStringList firstSearches;
  // What the wizard asked of the cloud sync and the caption job.
  std::vector<bool> cloudFlags;
  int syncRuns = 0;
  int captionRefreshes = 0;
  std::unique_ptr<OnboardingWizard> wizard;

  void open() {
    wizard = std::make_unique<OnboardingWizard>(OnboardingInputs{
        .database = *world->db,
        .onFinished = [this] { ++finishedCalls; },
        .folderPicker = world->picker,
        .bookmarks = world->bookmarks,
        .scanFolderCandidates = [this]() -> QCoro::Task<QStringList> { co_return candidates; },
        .indexer = *world->indexer,
        .api = world->api,
        .analytics = *world->analytics,
        .onFirstSearch = [this](QString text) { firstSearches.append(text); },
        .clock = world->clock,
        .setCloudEnabled = [this](bool enabled) { cloudFlags.push_back(enabled); },
        .startSync = [this] { ++syncRuns; },
        .refreshCaptions = [this] { ++captionRefreshes; },
    });
  }
  OnboardingController& wizardState() { return wizard->controller(); }
  QPushButton* button(const QString& name) {
    auto* found = wizard->findChild<QPushButton*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
  }
  QStringList stepEvents() {
    QStringList steps;
    for (const AnalyticsEvent& event : world->events(QStringLiteral("onboarding_step_completed"))) {
      steps.append(QString::number(event.properties.value(QStringLiteral("step")).toInt()));
    }
    return steps;
  }
  QStringList scanFolderPaths() {
    QStringList paths;
    for (const ScanFolder& folder : world->db->listScanFolders()) paths.append(folder.path);
    return paths;
  }
};

TEST_F(WizardTest, StepsForwardAndBackAreRecordedAndFinishingMarksOnboarded) {
  open();
  QPushButton* left = button(QStringLiteral("onboardingSkipOrBack"));
  QPushButton* right = button(QStringLiteral("onboardingNextOrFinish"));
  EXPECT_EQ(left->text(), QStringLiteral("Skip for now"));
  EXPECT_EQ(right->text(), QStringLiteral("Next"));
  right->click();  // no folder is needed
  EXPECT_EQ(left->text(), QStringLiteral("Back"));
  left->click();
  EXPECT_EQ(wizardState().step(), 0);
  right->click();
  right->click();
  EXPECT_EQ(wizardState().step(), 2);
  EXPECT_EQ(right->text(), QStringLiteral("Finish"));
  EXPECT_EQ(stepEvents(), (QStringList{QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("2")}));

  right->click();
  EXPECT_EQ(finishedCalls, 1);
  EXPECT_TRUE(firstSearches.isEmpty());
  const auto finished = world->events(QStringLiteral("onboarding_finished"));
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].properties.value(QStringLiteral("via")).toString(), QStringLiteral("finish"));
}

TEST_F(WizardTest, SkippingRecordsSkipOnly) {
  open();
  button(QStringLiteral("onboardingSkipOrBack"))->click();
  EXPECT_EQ(finishedCalls, 1);
  EXPECT_TRUE(stepEvents().isEmpty());
  const auto finished = world->events(QStringLiteral("onboarding_finished"));
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].properties.value(QStringLiteral("via")).toString(), QStringLiteral("skip"));
}

TEST_F(WizardTest, ASampleSearchFinishesOnceAndIsHandedOverOnce) {
  open();
  wizardState().advance();
  wizardState().advance();
  QPushButton* chip = button(QStringLiteral("onboardingExample:photos from last summer"));
  ASSERT_NE(chip, nullptr);
  chip->click();
  chip->click();
  button(QStringLiteral("onboardingExample:videos"))->click();
  EXPECT_EQ(finishedCalls, 1);
  EXPECT_EQ(firstSearches, QStringList{QStringLiteral("photos from last summer")});
  const auto finished = world->events(QStringLiteral("onboarding_finished"));
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].properties.value(QStringLiteral("via")).toString(), QStringLiteral("chip"));
}

// The first search comes before the search engine has been fetched and loaded: each sample is
// read by the library's own fields alone, as Home searches until then, and finds photos in a
// library of the last two years with a video among them.
TEST_F(WizardTest, TheSampleSearchesFindPhotosWithoutTheSearchEngine) {
  DatabaseService& db = *world->db;
  db.insertScanFolder(ScanFolder{.path = QStringLiteral("/lib"), .addedAt = 1});
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(world->clock.nowMs(), QTimeZone::utc());
  for (int monthsAgo = 1; monthsAgo <= 24; ++monthsAgo) {
    const QDate day = now.date().addMonths(-monthsAgo);
    MediaItem item;
    item.filePath = QStringLiteral("/lib/%1.jpg").arg(monthsAgo);
    item.fileHash = item.filePath;
    item.mediaType = monthsAgo == 5 ? QStringLiteral("video") : QStringLiteral("image");
    item.indexedAt = 1;
    item.metadata.dateTaken = QDateTime(QDate(day.year(), day.month(), 15), QTime(12, 0), QTimeZone::utc()).toSecsSinceEpoch();
    db.insertMedia(item);
  }
  SearchService fields(db, QueryEncoder(), world->timers, QString());
  const std::unique_ptr<IntelligenceCoordinator> coordinator =
      IntelligenceCoordinator::create(world->api, db, nullptr, fields, world->clock);

  open();
  QStringList samples;
  for (const QPushButton* chip : wizard->findChildren<QPushButton*>()) {
    if (chip->objectName().startsWith(QStringLiteral("onboardingExample:"))) samples << chip->text();
  }
  ASSERT_FALSE(samples.isEmpty());
  for (const QString& sample : samples) {
    const IntelligenceCoordinatorResult answer =
        awaitTask(coordinator->execute(sample, QStringLiteral("all"), 20, SearchSensitivity::balanced));
    EXPECT_EQ(answer.path, IntelligencePath::localFilterPlan) << sample.toStdString();
    EXPECT_EQ(answer.pictureWait, std::nullopt) << sample.toStdString();
    EXPECT_FALSE(answer.result.photos.empty()) << sample.toStdString();
  }
}

TEST_F(WizardTest, SuggestionsLeaveOutKnownFoldersAndAPickedFolderIsListedOnce) {
  const QString pictures = world->dir.filePath(QStringLiteral("Pictures"));
  const QString desktop = world->dir.filePath(QStringLiteral("Desktop"));
  const QString downloads = world->dir.filePath(QStringLiteral("Downloads"));
  for (const QString& path : {pictures, desktop, downloads}) QDir().mkpath(path);
  world->db->insertScanFolder(ScanFolder{.path = desktop, .addedAt = 1});
  candidates = {pictures, desktop, downloads};
  open();
  ASSERT_TRUE(pumpUntil([&] { return !wizardState().suggestions().isEmpty(); }));
  EXPECT_EQ(wizardState().suggestions(), (QStringList{pictures, downloads}));
  EXPECT_NE(wizard->findChild<QPushButton*>(QStringLiteral("onboardingSuggestion:") + pictures), nullptr);

  // The chip opens the picker at its folder; the user still confirms it there.
  world->picker.answers = {pictures, pictures};
  button(QStringLiteral("onboardingSuggestion:") + pictures)->click();
  ASSERT_TRUE(pumpUntil([&] { return wizardState().addedFolders().size() == 1; }));
  ASSERT_EQ(world->picker.requests.size(), 1u);
  EXPECT_EQ(world->picker.requests[0].title, QStringLiteral("Choose a folder to index"));
  EXPECT_EQ(world->picker.requests[0].initialFolder, pictures);
  EXPECT_EQ(wizardState().suggestions(), QStringList{downloads});
  EXPECT_EQ(wizard->findChild<QPushButton*>(QStringLiteral("onboardingSuggestion:") + pictures), nullptr);

  // The same folder again: the store already has it; it is scanned again and listed once.
  button(QStringLiteral("onboardingChooseFolder"))->click();
  ASSERT_TRUE(pumpUntil([&] { return world->picker.requests.size() == 2 && world->scannedFolders.size() == 2; }));
  EXPECT_EQ(world->picker.requests[1].initialFolder, std::nullopt);
  EXPECT_EQ(wizardState().addedFolders(), QStringList{pictures});
  EXPECT_EQ(wizardState().folderError(), std::nullopt);
  EXPECT_EQ(world->scannedFolders, (QStringList{pictures, pictures}));
  EXPECT_EQ(scanFolderPaths(), (QStringList{desktop, pictures}));
  const ScanFolder stored = world->db->listScanFolders().back();
  EXPECT_FALSE(stored.isPrivate);
  EXPECT_TRUE(stored.cloudIncluded);
  EXPECT_EQ(stored.addedAt, world->clock.nowSeconds());
  const QList<QLabel*> added = wizard->findChildren<QLabel*>(QStringLiteral("onboardingAdded"));
  ASSERT_EQ(added.size(), 1);
  EXPECT_EQ(added[0]->text(), QStringLiteral("Pictures"));
  // Its tick is drawn at paint time in the primary role, whose contrast on the page the theme
  // guarantees in both variants; a pixmap would keep the colours of the theme it was made in.
  const QList<GlyphLabel*> ticks = wizard->findChildren<GlyphLabel*>(QStringLiteral("onboardingAddedTick"));
  ASSERT_EQ(ticks.size(), 1);
  EXPECT_EQ(ticks[0]->glyph(), Glyph::check);
  EXPECT_EQ(ticks[0]->role(), QPalette::Highlight);
}

// Folder names that look like markup or hold "&" show as they stand on the chips, in their
// tooltips and in the list of added folders.
TEST_F(WizardTest, OutsideFolderNamesShowAsTheyStand) {
  QStringList folders;
  for (const OutsideName& name : kOutsideNames) {
    folders << world->dir.filePath(name.text);
    QDir().mkpath(folders.back());
  }
  candidates = folders;
  open();
  ASSERT_TRUE(pumpUntil([&] { return wizardState().suggestions() == folders; }));
  world->picker.answers = {folders.front()};
  button(QStringLiteral("onboardingSuggestion:") + folders.front())->click();
  ASSERT_TRUE(pumpUntil([&] { return wizardState().addedFolders().size() == 1; }));
  const OutsideTextScan scan = scanOutsideText(*wizard);
  EXPECT_TRUE(scan.misshown.isEmpty()) << scan.misshown.join(u'\n').toStdString();
  for (const QString& folder : folders.mid(1)) {
    const QString chip = QStringLiteral("onboardingSuggestion:") + folder;
    EXPECT_TRUE(scan.showsLiterally(chip + QStringLiteral(": "))) << chip.toStdString();
    EXPECT_TRUE(scan.showsLiterally(chip + QStringLiteral(" tooltip"))) << chip.toStdString();
  }
  EXPECT_TRUE(scan.showsLiterally(QStringLiteral("onboardingAdded")));
}

TEST_F(WizardTest, CancellingThePickerChangesNothing) {
  open();
  world->picker.answers = {std::nullopt};
  awaitTask(wizardState().pickFolder());
  EXPECT_TRUE(scanFolderPaths().isEmpty());
  EXPECT_TRUE(wizardState().addedFolders().isEmpty());
  EXPECT_TRUE(world->scannedFolders.isEmpty());
}

TEST_F(WizardTest, AStoreFailureIsShownAndTheFolderIsNotAdded) {
  open();
  // A folder row the store refuses (NOT NULL on a column the picker's path cannot fill is not
  // reachable from here); a trigger makes every insert fail the way a full or broken file would.
  world->db->rawSelect(QStringLiteral(
      "CREATE TRIGGER refuse BEFORE INSERT ON scan_folders BEGIN SELECT RAISE(ABORT, 'disk is full'); END"));
  world->picker.answers = {QStringLiteral("/photos")};
  awaitTask(wizardState().pickFolder());
  EXPECT_EQ(wizardState().folderError(), QStringLiteral("Could not add folder: disk is full"));
  EXPECT_TRUE(wizardState().addedFolders().isEmpty());
  EXPECT_TRUE(world->scannedFolders.isEmpty());
  auto* error = wizard->findChild<QLabel*>(QStringLiteral("onboardingFolderError"));
  EXPECT_EQ(error->text(), QStringLiteral("Could not add folder: disk is full"));
}

TEST_F(WizardTest, APickerAnswerAfterTheWizardWentIsDropped) {
  open();
  world->picker.holdAnswers = true;
  world->picker.answers = {QStringLiteral("/photos")};
  button(QStringLiteral("onboardingChooseFolder"))->click();
  ASSERT_EQ(world->picker.requests.size(), 1u);
  wizard.reset();
  world->picker.release();
  QCoreApplication::processEvents();
  EXPECT_TRUE(scanFolderPaths().isEmpty());
  EXPECT_TRUE(world->scannedFolders.isEmpty());
}

// ---- what the window shows

class WizardOnScreenTest : public WizardTest {
 protected:
  ManualAnimationDriver animations;

  void show() {
    open();
    wizard->resize(720, 560);
    wizard->show();
    settle();
  }
  // Lets the window repaint what changed, as the event loop does between user actions.
  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  QWidget& currentPage() {
    return *wizard->findChild<QStackedWidget*>(QStringLiteral("onboardingSteps"))->currentWidget();
  }
  // The window's pixels over `area` as the platform holds them: what the user sees, not a fresh
  // rendering.
  static QImage onScreen(QWidget& area) {
    QWidget* window = area.window();
    const QImage shot = window->screen()->grabWindow(window->winId()).toImage();
    return shot.copy(QRect(area.mapTo(window, QPoint()), area.size())).convertToFormat(QImage::Format_RGB32);
  }
  static QImage drawnAlone(QWidget& area) { return area.grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // How many pixels the screen shows otherwise than the page drawn alone; 0 when it shows the page.
  static int pixelsOffPage(QWidget& page) {
    const QImage shown = onScreen(page);
    const QImage alone = drawnAlone(page);
    if (shown.size() != alone.size()) return alone.width() * alone.height();
    int apart = 0;
    for (int y = 0; y < alone.height(); ++y) {
      for (int x = 0; x < alone.width(); ++x) apart += shown.pixel(x, y) != alone.pixel(x, y) ? 1 : 0;
    }
    return apart;
  }
};

// Once the fade is over, the window holds the step's own page, not a picture of the step before
// it (whose buttons the user would see where the new step's buttons are).
TEST_F(WizardOnScreenTest, AfterEachStepChangeTheWindowShowsThatStepsOwnPage) {
  show();
  ASSERT_EQ(pixelsOffPage(currentPage()), 0) << "the first step as opened";
  QPushButton* left = button(QStringLiteral("onboardingSkipOrBack"));
  QPushButton* right = button(QStringLiteral("onboardingNextOrFinish"));
  struct Move {
    QPushButton* button;
    int step;
  };
  for (const Move& move : {Move{right, 1}, Move{right, 2}, Move{left, 1}, Move{left, 0}}) {
    move.button->click();
    settle();
    animations.advanceMs(250);
    settle();
    ASSERT_EQ(wizardState().step(), move.step);
    EXPECT_EQ(pixelsOffPage(currentPage()), 0) << "step " << move.step;
  }
}

// Steps clicked faster than the fade: the page beneath takes the clicks while the step before
// fades out, and the last step ends fully shown.
TEST_F(WizardOnScreenTest, StepsClickedFasterThanTheFadeEndOnTheLastStepFullyShown) {
  show();
  QPushButton* left = button(QStringLiteral("onboardingSkipOrBack"));
  QPushButton* right = button(QStringLiteral("onboardingNextOrFinish"));
  for (QPushButton* click : {right, right, left}) {
    click->click();
    settle();
    animations.advanceMs(60);
  }
  settle();
  ASSERT_EQ(wizardState().step(), 1);
  EXPECT_GT(pixelsOffPage(currentPage()), 0) << "the step before still fades out";
  QPushButton* cloud = button(QStringLiteral("onboardingEnableCloud"));
  EXPECT_EQ(wizard->childAt(cloud->mapTo(wizard.get(), cloud->rect().center())), cloud);

  animations.advanceMs(80);
  settle();
  EXPECT_GT(pixelsOffPage(currentPage()), 0) << "the fade runs from the last click";
  animations.advanceMs(80);
  settle();
  EXPECT_EQ(pixelsOffPage(currentPage()), 0);
}

// Each step stands in the middle of the window, not at its top.
TEST_F(WizardOnScreenTest, EachStepStandsInTheMiddleOfItsArea) {
  show();
  QStackedWidget* steps = wizard->findChild<QStackedWidget*>(QStringLiteral("onboardingSteps"));
  QPushButton* right = button(QStringLiteral("onboardingNextOrFinish"));
  for (int step = 0; step < 3; ++step) {
    QWidget* content = currentPage().findChild<QWidget*>(QStringLiteral("onboardingStepContent"));
    ASSERT_NE(content, nullptr);
    const QRect shown(content->mapTo(steps, QPoint()), content->size());
    EXPECT_LE(std::abs(shown.center().y() - steps->rect().center().y()), 2) << "step " << step;
    EXPECT_LE(std::abs(shown.center().x() - steps->rect().center().x()), 2) << "step " << step;
    EXPECT_LE(shown.width(), 520);
    if (step < 2) right->click();
    animations.advanceMs(250);
    settle();
  }
}

// ---- Cloud AI Access

class WizardCloudTest : public WizardTest {
 protected:
  std::unique_ptr<CloudStandinProcess> standin = std::make_unique<CloudStandinProcess>();
  WizardCloudTest() { world = std::make_unique<EntryWorld>(standin->baseUrl()); }
  // The client goes before the stand-in, so that no connection holds the stand-in's exit up.
  ~WizardCloudTest() override {
    wizard.reset();
    world.reset();
  }
};

TEST_F(WizardCloudTest, TurningItOnAsksFirstAndThenSwitchesTheCloudModeOn) {
  open();
  // Signed in: the stand-in turns the cloud mode on only for an account.
  world->startSession();
  awaitTask(world->auth->signUp(QStringLiteral("ana@example.org"), QStringLiteral("a long passphrase"),
                                QStringLiteral("Ana"), QStringLiteral("Berg"), false));
  int questions = 0;
  bool answer = false;
  wizardState().confirmCloud = [&]() -> QCoro::Task<bool> {
    ++questions;
    co_return answer;
  };
  awaitTask(wizardState().enableCloud());
  EXPECT_EQ(questions, 1);
  EXPECT_FALSE(awaitTask(world->api.getCloudStatus()).cloudEnabled) << "\"Not now\" changes nothing";
  EXPECT_FALSE(wizardState().isCloudEnabled());
  EXPECT_TRUE(cloudFlags.empty());
  EXPECT_EQ(syncRuns, 0);

  answer = true;
  awaitTask(wizardState().enableCloud());
  EXPECT_TRUE(wizardState().isCloudEnabled());
  EXPECT_FALSE(wizardState().isCloudBusy());
  EXPECT_EQ(wizardState().cloudError(), std::nullopt);
  EXPECT_TRUE(awaitTask(world->api.getCloudStatus()).cloudEnabled);
  // The cloud sync follows the answer at once: its flag on, a first run started, captions asked.
  EXPECT_EQ(cloudFlags, std::vector<bool>{true});
  EXPECT_EQ(syncRuns, 1);
  EXPECT_EQ(captionRefreshes, 1);
  EXPECT_EQ(world->db->rawSelect(QStringLiteral(
                "SELECT value FROM settings WHERE key = 'cloud_optin_banner_dismissed'"))
                .front()
                .text(QStringLiteral("value")),
            QStringLiteral("true"));
  const auto enabled = world->events(QStringLiteral("cloud_ai_enabled"));
  ASSERT_EQ(enabled.size(), 1u);
  EXPECT_EQ(enabled[0].properties.value(QStringLiteral("via")).toString(), QStringLiteral("onboarding"));
  EXPECT_FALSE(wizard->findChild<QWidget*>(QStringLiteral("onboardingCloudOn"))->isHidden());

  awaitTask(wizardState().enableCloud());
  EXPECT_EQ(questions, 2) << "already on: not asked again";
}

TEST_F(WizardCloudTest, AFailureLeavesTheStepUsableWithItsText) {
  open();
  wizardState().confirmCloud = []() -> QCoro::Task<bool> { co_return true; };
  // Signed out: the service refuses.
  awaitTask(wizardState().enableCloud());
  EXPECT_FALSE(wizardState().isCloudBusy());
  EXPECT_FALSE(wizardState().isCloudEnabled());
  EXPECT_EQ(wizardState().cloudError(), OnboardingController::kCloudError);
  EXPECT_TRUE(button(QStringLiteral("onboardingEnableCloud"))->isEnabled());
  EXPECT_TRUE(world->events(QStringLiteral("cloud_ai_enabled")).empty());
  EXPECT_TRUE(cloudFlags.empty());
  EXPECT_EQ(syncRuns, 0);
}

TEST(WizardCloudAnswerTest, AnAnswerWithTheModeStillOffBringsTheButtonBackWithoutAnError) {
  ScriptedServer server;
  server.always(ScriptedReply::json(Json{{"cloud_enabled", false}, {"cloud_photos", 0}}));
  EntryWorld world(server.baseUrl());
  world.storeSession();
  world.startSession();
  std::vector<bool> flags;
  int runs = 0;
  OnboardingController wizard(OnboardingInputs{
      .database = *world.db,
      .onFinished = {},
      .folderPicker = world.picker,
      .bookmarks = world.bookmarks,
      .scanFolderCandidates = {},
      .indexer = *world.indexer,
      .api = world.api,
      .analytics = *world.analytics,
      .onFirstSearch = {},
      .clock = world.clock,
      .setCloudEnabled = [&flags](bool enabled) { flags.push_back(enabled); },
      .startSync = [&runs] { ++runs; },
  });
  wizard.confirmCloud = []() -> QCoro::Task<bool> { co_return true; };
  awaitTask(wizard.enableCloud());
  // The sync service hears the mode is off; no run starts.
  EXPECT_EQ(flags, std::vector<bool>{false});
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(wizard.isCloudEnabled());
  EXPECT_FALSE(wizard.isCloudBusy());
  EXPECT_EQ(wizard.cloudError(), std::nullopt);
  ASSERT_EQ(server.requests.size(), 1u);
  EXPECT_EQ(server.requests[0].target, QByteArray("/api/v1/cloud/enable"));
}

}  // namespace
}  // namespace zentu::testing
