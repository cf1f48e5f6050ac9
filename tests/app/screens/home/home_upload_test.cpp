// SPDX-License-Identifier: GPL-3.0-or-later
// Upload runs started from Home: the header's buttons, the progress and retry lines, the
// summary and its brief notice, the error texts, the clean-up of a stale index, and a page that goes mid-run.

#include "home_test_support.h"

#include "app/screens/home/home_screen.h"
#include "app/screens/home/home_texts.h"
#include "app/utils/api_exception.h"
#include "app/services/library/sqlite_work_counter.h"
#include "app/widgets/notice_bar.h"
#include "support/qt_printers.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <chrono>

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;

class UploadFixture : public HomeFixture {
 public:
  HomeInputs uploadInputs() {
    HomeInputs in = inputs();
    in.startUpload = upload.starter();
    return in;
  }
  // Items in a new folder, none with an embedding.
  std::vector<qint64> addPending(int count, const QString& folder = QStringLiteral("/lib")) {
    addFolder(folder);
    std::vector<qint64> ids;
    for (int i = 0; i < count; ++i) {
      ids.push_back(db->insertMedia(
          mediaAt(QStringLiteral("%1/%2.jpg").arg(folder).arg(i), folder + QString::number(i), 1'600'000'000 + i)));
    }
    return ids;
  }
  void embed(qint64 mediaId, const QString& modelId) {
    EmbeddingRecord record;
    record.mediaId = mediaId;
    record.modelId = modelId;
    record.vector = {1.0f, 0.0f};
    db->upsertEmbedding(record);
  }
  // Hands over one event and waits until the page took it.
  void deliver(HomeController& home, UploadEvent event) {
    int before = 0;
    QObject::connect(&home, &HomeController::changed, &home, [&] { ++before; }, Qt::SingleShotConnection);
    upload.push(std::move(event));
    ASSERT_TRUE(pumpUntil([&] { return before > 0; }));
  }
};

UploadCounts counts(qint64 uploaded, qint64 skipped, qint64 failed) { return UploadCounts{uploaded, skipped, failed}; }

TEST_F(UploadFixture, ARunShowsItsProgressRetriesAndSummary) {
  addPending(3);
  HomeController home(uploadInputs());
  ASSERT_TRUE(figuresIn(home));
  home.triggerUpload();
  ASSERT_TRUE(home.uploading());
  HomeHeaderModel header = home.header();
  EXPECT_TRUE(header.showCancelUpload);
  EXPECT_EQ(header.pendingButtonText, std::nullopt);
  EXPECT_FALSE(header.showStartScan);
  EXPECT_EQ(home.uploadProgressLine(), QStringLiteral("Uploading: 0 of 3 processed \u00b7 0 uploaded \u00b7 0 skipped"));

  deliver(home, UploadFileSucceeded{counts(1, 0, 0)});
  EXPECT_EQ(home.uploadProgressLine(), QStringLiteral("Uploading: 1 of 3 processed \u00b7 1 uploaded \u00b7 0 skipped"));
  deliver(home, UploadBatchRetrying{counts(1, 0, 0), 1, 3, 4000ms});
  EXPECT_EQ(home.uploadRetryLine(), QStringLiteral("Retrying (attempt 1 of 3) in 4s\u2026"));
  deliver(home, UploadBatchRetrying{counts(1, 0, 0), 2, 3, 400ms});
  EXPECT_EQ(home.uploadRetryLine(), QStringLiteral("Retrying (attempt 2 of 3) in a moment\u2026"));
  deliver(home, UploadFileFailed{counts(1, 0, 1)});
  EXPECT_EQ(home.uploadRetryLine(), std::nullopt);
  EXPECT_EQ(home.uploadProgressLine(),
            QStringLiteral("Uploading: 2 of 3 processed \u00b7 1 uploaded \u00b7 0 skipped \u00b7 1 failed"));
  EXPECT_EQ(home.uploadSummaryLine(), std::nullopt);

  deliver(home, UploadCompleted{counts(1, 1, 1), false, std::nullopt});
  ASSERT_TRUE(figuresIn(home));
  EXPECT_FALSE(home.uploading());
  EXPECT_EQ(home.uploadProgressLine(), std::nullopt);
  EXPECT_EQ(home.uploadSummaryLine(), QStringLiteral("Upload complete: 1 uploaded, 1 skipped, 1 failed"));
  EXPECT_EQ(home.errorText(), std::nullopt);
  header = home.header();
  EXPECT_FALSE(header.showCancelUpload);
  EXPECT_EQ(header.pendingButtonText, QStringLiteral("Upload 3 pending"));
}

TEST_F(UploadFixture, CancellingEndsWithTheCancelledSummary) {
  addPending(2);
  HomeController home(uploadInputs());
  home.triggerUpload();
  home.cancelUpload();
  EXPECT_TRUE(upload.cancelCalled);
  deliver(home, UploadCompleted{counts(0, 0, 0), true, std::nullopt});
  EXPECT_EQ(home.uploadSummaryLine(), QStringLiteral("Upload cancelled: 0 uploaded, 0 skipped"));
}

// Every run's summary is told once, as a notice, when it ends; an error that ended it stays in
// the error banner, where it waits to be acted on. The next scan drops the summary.
TEST_F(UploadFixture, EachRunTellsItsSummaryOnceAndAnErrorStaysInTheBanner) {
  UploadError error;
  error.kind = ApiException::Kind::network;
  struct Case {
    const char* name;
    UploadCompleted completed;
    const char* notice;
    bool errorStays;
  };
  const Case cases[] = {
      {"clean", UploadCompleted{counts(2, 1, 0), false, std::nullopt}, "Upload complete: 2 uploaded, 1 skipped", false},
      {"cancelled", UploadCompleted{counts(1, 0, 0), true, std::nullopt}, "Upload cancelled: 1 uploaded, 0 skipped",
       false},
      {"one failed", UploadCompleted{counts(1, 0, 1), false, std::nullopt},
       "Upload complete: 1 uploaded, 0 skipped, 1 failed", false},
      {"ended by an error", UploadCompleted{counts(0, 0, 0), false, error}, "Upload complete: 0 uploaded, 0 skipped",
       true},
  };
  addPending(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HomeController home(uploadInputs());
    QStringList notices;
    QObject::connect(&home, &HomeController::notice, [&](const QString& text) { notices << text; });
    home.triggerUpload();
    deliver(home, c.completed);
    ASSERT_TRUE(figuresIn(home));
    EXPECT_EQ(notices, QStringList{QString::fromUtf8(c.notice)});
    EXPECT_EQ(home.errorText().has_value(), c.errorStays);
  }

  HomeController home(uploadInputs());
  home.triggerUpload();
  deliver(home, UploadCompleted{counts(2, 0, 0), false, std::nullopt});
  ASSERT_TRUE(home.uploadSummaryLine().has_value());
  home.startScan();
  scan.push(PipelineCompleted{});
  ASSERT_TRUE(pumpUntil([&] { return !home.scanning(); }));
  EXPECT_EQ(home.uploadSummaryLine(), std::nullopt) << "the next run's summary takes its place";
}

// The upload needs the cloud service: without an account its button stays, disabled, and the
// note says where to sign in and leads to Settings; a tap starts nothing.
TEST_F(UploadFixture, WithoutAnAccountTheUploadSaysItNeedsOne) {
  addPending(2);
  struct Case {
    const char* name;
    bool signedIn;
  };
  for (const Case& c : {Case{"SignedIn", true}, Case{"WithoutAnAccount", false}}) {
    SCOPED_TRACE(c.name);
    int settingsOpened = 0;
    HomeInputs in = uploadInputs();
    in.account = AccountGate{.signedIn = [signedIn = c.signedIn] { return signedIn; },
                             .openSignIn = [&settingsOpened] { ++settingsOpened; }};
    HomeController home(std::move(in));
    HomeScreen screen(home);
    screen.resize(900, 700);
    screen.show();
    ASSERT_TRUE(figuresIn(home));
    const HomeHeaderModel header = home.header();
    EXPECT_EQ(header.pendingButtonText, QStringLiteral("Upload 2 pending"));
    EXPECT_EQ(header.pendingButtonEnabled, c.signedIn);
    EXPECT_EQ(header.uploadNeedsAccount, !c.signedIn);
    auto* note = screen.findChild<QWidget*>(QStringLiteral("needsAccountNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->isVisible(), !c.signedIn);
    EXPECT_EQ(note->findChild<QLabel*>(QStringLiteral("needsAccountText"))->text(),
              QStringLiteral("Needs an account. Sign in from Settings → Account."));
    auto* open = note->findChild<QPushButton*>(QStringLiteral("needsAccountButton"));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), QStringLiteral("Open Settings"));
    open->click();
    EXPECT_EQ(settingsOpened, 1);
    if (!c.signedIn) {
      home.triggerUpload();
      EXPECT_FALSE(home.uploading());
      EXPECT_EQ(upload.started, 0);
    }
  }
}

// The page tells a run's result in the window's brief notice, not in a panel that stays: the
// notice goes by itself after its time, and a newer result replaces the one shown (its own time
// then starting), so results never pile up.
TEST_F(UploadFixture, ResultsComeAsOneBriefNoticeThatGoesByItselfAndTheNewestReplacesIt) {
  addPending(2);
  HomeController home(uploadInputs());
  ASSERT_TRUE(figuresIn(home));
  QPointer<NoticeBar> bar;
  HomeScreen screen(home, SearchResultHooks{.showNotice = [&bar](const QString& text, int ms) {
                      if (bar) bar->showNotice(text, ms);
                    }});
  bar = new NoticeBar(&screen, &timers);
  screen.resize(900, 700);
  screen.show();
  EXPECT_EQ(screen.findChild<QWidget*>(QStringLiteral("homeUploadSummary")), nullptr);
  EXPECT_EQ(screen.findChild<QWidget*>(QStringLiteral("homeScanSummary")), nullptr);

  home.triggerUpload();
  deliver(home, UploadCompleted{counts(2, 0, 0), false, std::nullopt});
  EXPECT_EQ(bar->text(), QStringLiteral("Upload complete: 2 uploaded, 0 skipped"));
  timers.advanceMs(HomeScreen::kRunResultNoticeMs / 2);
  EXPECT_EQ(bar->text(), QStringLiteral("Upload complete: 2 uploaded, 0 skipped"));

  home.startScan();
  PipelineCompleted scanned;
  scanned.skipped = 3;
  scanned.alreadyIndexed = 3;
  scan.push(scanned);
  ASSERT_TRUE(pumpUntil([&] { return bar->text() == QStringLiteral("Nothing new: 3 already indexed"); }));
  // The upload's time ends: the scan's result stays for its own.
  timers.advanceMs(HomeScreen::kRunResultNoticeMs / 2);
  EXPECT_EQ(bar->text(), QStringLiteral("Nothing new: 3 already indexed"));
  timers.advanceMs(HomeScreen::kRunResultNoticeMs / 2);
  EXPECT_EQ(bar->text(), QString());
  EXPECT_FALSE(bar->isVisible());
}

TEST_F(UploadFixture, OneRunAtATimeAndNoneDuringAScan) {
  addPending(2);
  HomeController home(uploadInputs());
  home.startScan();
  home.triggerUpload();
  EXPECT_EQ(upload.started, 0);
  scan.push(PipelineCompleted{});
  ASSERT_TRUE(pumpUntil([&] { return !home.scanning(); }));
  home.triggerUpload();
  home.triggerUpload();
  EXPECT_EQ(upload.started, 1);
  home.startScan();
  EXPECT_EQ(scan.started, 1);
  deliver(home, UploadCompleted{});
}

TEST_F(UploadFixture, AStartThatFailsSaysWhatToDoAndReturnsToTheIdleHeader) {
  addPending(1);
  HomeInputs in = inputs();
  in.startUpload = []() -> QCoro::Task<UploadRunSession> {
    throw ApiAuthException(QStringLiteral("not signed in"), 401);
    co_return UploadRunSession{};
  };
  HomeController home(std::move(in));
  ASSERT_TRUE(figuresIn(home));
  home.triggerUpload();
  EXPECT_FALSE(home.uploading());
  EXPECT_EQ(home.errorText(), QStringLiteral("Couldn't start upload: your session expired. Sign in again to continue."));
  EXPECT_EQ(home.header().pendingButtonText, QStringLiteral("Upload 1 pending"));
  EXPECT_EQ(home.uploadSummaryLine(), std::nullopt);
}

TEST_F(UploadFixture, ARunEndedByAnErrorKeepsItsSummaryAndNamesTheError) {
  addPending(1);
  HomeController home(uploadInputs());
  home.triggerUpload();
  UploadError error;
  error.kind = ApiException::Kind::network;
  deliver(home, UploadCompleted{counts(0, 0, 0), false, error});
  EXPECT_EQ(home.uploadSummaryLine(), QStringLiteral("Upload complete: 0 uploaded, 0 skipped"));
  EXPECT_EQ(home.errorText(), QStringLiteral("Network error during upload. Check your connection and try again."));
  // The next run clears it.
  home.triggerUpload();
  EXPECT_EQ(home.errorText(), std::nullopt);
  deliver(home, UploadCompleted{});
}

TEST_F(UploadFixture, ACompleteRunOverAStaleIndexDropsTheOldModelsVectors) {
  for (const bool cancelled : {true, false}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "complete");
    const std::vector<qint64> ids = addPending(2, cancelled ? QStringLiteral("/first") : QStringLiteral("/second"));
    for (qint64 id : ids) embed(id, QStringLiteral("older-model"));
    HomeController home(uploadInputs());
    ASSERT_TRUE(figuresIn(home));
    ASSERT_TRUE(home.staleIndex());
    home.triggerUpload();
    for (qint64 id : ids) embed(id, DatabaseService::kSearchModelId);
    deliver(home, UploadCompleted{counts(2, 0, 0), cancelled, std::nullopt});
    ASSERT_TRUE(figuresIn(home));
    EXPECT_EQ(home.staleIndex(), cancelled);
    EXPECT_EQ(db->getEmbedding(ids[0], QStringLiteral("older-model")).has_value(), cancelled);
    EXPECT_TRUE(db->getEmbedding(ids[0], DatabaseService::kSearchModelId).has_value());
  }
}

TEST_F(UploadFixture, AnErrorOnTheEventChannelEndsTheRun) {
  addPending(1);
  HomeInputs in = inputs();
  in.startUpload = []() -> QCoro::Task<UploadRunSession> {
    auto failing = []() -> QCoro::AsyncGenerator<UploadEvent> {
      throw std::runtime_error("malformed reply");
      co_return;
    };
    co_return UploadRunSession{nullptr, failing(), {}};
  };
  HomeController home(std::move(in));
  home.triggerUpload();
  ASSERT_TRUE(pumpUntil([&] { return !home.uploading(); }));
  EXPECT_EQ(home.errorText(), QStringLiteral("Upload: something went wrong. Please try again."));
  EXPECT_EQ(home.uploadSummaryLine(), std::nullopt);
}

TEST_F(UploadFixture, LeavingThePageCancelsTheRun) {
  addPending(1);
  {
    HomeController home(uploadInputs());
    home.triggerUpload();
  }
  EXPECT_TRUE(upload.cancelCalled);
  upload.push(UploadCompleted{counts(0, 0, 0), true, std::nullopt});
  QCoreApplication::processEvents();
}

// The page goes while the run starts or waits for its next event. What comes after that (the
// session, a failed start, a failed event sequence) must not reach the page that went: the
// session is cancelled unread and the failures are dropped (a touch of the page crashes here).
TEST_F(UploadFixture, WhatARunBringsAfterThePageWentIsDropped) {
  enum class Late { session, startFailure, eventsFailure };
  for (const Late late : {Late::session, Late::startFailure, Late::eventsFailure}) {
    SCOPED_TRACE(static_cast<int>(late));
    ScriptedAnswer<UploadRunSession> start;
    ScriptedAnswer<int> nextEvent;
    bool cancelled = false;
    int eventsRead = 0;
    auto session = [&] {
      auto events = [](ScriptedAnswer<int>* next, int* read) -> QCoro::AsyncGenerator<UploadEvent> {
        ++*read;
        const int uploaded = co_await next->callable()();
        co_yield UploadEvent{UploadFileSucceeded{counts(uploaded, 0, 0)}};
      };
      return UploadRunSession{nullptr, events(&nextEvent, &eventsRead), [&cancelled] { cancelled = true; }};
    };
    HomeInputs in = inputs();
    in.startUpload = start.callable();
    auto home = std::make_unique<HomeController>(std::move(in));
    home->triggerUpload();
    ASSERT_TRUE(start.waiting());
    if (late == Late::eventsFailure) {
      start.open(session());
      ASSERT_TRUE(nextEvent.waiting());
    }
    home.reset();
    switch (late) {
      case Late::session:
        start.open(session());
        break;
      case Late::startFailure:
        start.fail(std::make_exception_ptr(std::runtime_error("no reply")));
        break;
      case Late::eventsFailure:
        nextEvent.fail(std::make_exception_ptr(std::runtime_error("malformed reply")));
        break;
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(cancelled, late != Late::startFailure);
    EXPECT_EQ(eventsRead, late == Late::eventsFailure ? 1 : 0);
  }
}

// The counts walk every item and every vector: on a large library they would hold the event loop.
// The header's counts of items and videos are among them.
TEST_F(UploadFixture, TheWholeLibraryFiguresAreReadOffTheEventLoop) {
  const std::vector<qint64> ids = addPending(4);
  embed(ids[0], QStringLiteral("older-model"));
  db->insertMedia(mediaAt(QStringLiteral("/lib/clip.mp4"), QStringLiteral("clip"), 1'600'000'100, QStringLiteral("video")));
  const SqliteStatementRecorder recorder;
  // Not "nothing yet" right after the constructor: a worker that ends before the constructor
  // awaits it hands its answer over at once. Which thread ran each statement is the test.
  HomeController home(uploadInputs());
  ASSERT_TRUE(figuresIn(home));
  EXPECT_EQ(home.pendingCount(), 5);
  EXPECT_EQ(home.videoIds().size(), 1);
  EXPECT_TRUE(home.staleIndex());
  EXPECT_TRUE(home.libraryInsights().has_value());
  int offTheLoop = 0;
  for (const auto& statement : recorder.all()) {
    const bool walksTheLibrary = statement.sql.find("FROM public_media m WHERE NOT EXISTS") != std::string::npos ||
                                 statement.sql.find("DISTINCT model_id FROM embeddings") != std::string::npos ||
                                 statement.sql.find("WHERE media_type = 'video'") != std::string::npos ||
                                 statement.sql.find("FROM media WHERE hidden_from_recents = 1") != std::string::npos ||
                                 // The page's own read: the whole library's outline, and the counts
                                 // (kept small) with the other figures and again with the page.
                                 statement.sql.find("m.hidden_from_recents = 0 AND") != std::string::npos ||
                                 statement.sql.find("FROM media_part_counts WHERE part IN") != std::string::npos;
    if (!walksTheLibrary) continue;
    EXPECT_NE(statement.thread, std::this_thread::get_id()) << statement.sql;
    ++offTheLoop;
  }
  EXPECT_EQ(offTheLoop, 7);
}

// A burst of reloads while a read runs: the figures shown stay until the next are in (never a
// zero between) and a newer answer is never overwritten by an older one.
TEST_F(UploadFixture, ABurstOfReloadsKeepsTheShownCountAndEndsOnTheLatest) {
  addPending(3);
  HomeController home(uploadInputs());
  ASSERT_TRUE(figuresIn(home));
  std::vector<qint64> shown;
  QObject::connect(&home, &HomeController::changed, &home, [&] { shown.push_back(home.pendingCount()); });
  const SqliteStatementRecorder recorder;
  for (int i = 0; i < 20; ++i) {
    db->insertMedia(mediaAt(QStringLiteral("/lib/burst%1.jpg").arg(i), QStringLiteral("burst%1").arg(i), 1'700'000'000 + i));
    home.reload();
    EXPECT_EQ(home.header().pendingButtonText, QStringLiteral("Upload %1 pending").arg(home.pendingCount()));
  }
  ASSERT_TRUE(figuresIn(home));
  EXPECT_EQ(home.pendingCount(), 23);
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << ::testing::PrintToString(shown);
  EXPECT_GE(shown.front(), 3);
  int reads = 0;
  for (const auto& statement : recorder.all()) {
    if (statement.sql.find("FROM public_media m WHERE NOT EXISTS") != std::string::npos) ++reads;
  }
  // The first read, then at least one more for the burst. How many more depends on the threads'
  // timing: a read that ends before its answer is awaited comes back at once and lets the next
  // reload start another, which a loaded two-core machine does often; so no upper bound.
  EXPECT_GE(reads, 2);
}

TEST(UploadTextsTest, TerminationErrorsAreWordedForTheUser) {
  struct Case {
    std::optional<ApiException::Kind> kind;
    std::optional<std::chrono::seconds> retryAfter;
    const char* text;
  };
  const Case cases[] = {
      {ApiException::Kind::server, std::nullopt, "Your cloud service had a problem. Try again in a minute."},
      {ApiException::Kind::rateLimit, std::chrono::seconds(30), "Too many requests. Try again in 30s."},
      {ApiException::Kind::rateLimit, std::nullopt, "Too many requests. Try again in a moment."},
      {ApiException::Kind::auth, std::nullopt, "Your session expired. Sign in again to keep uploading."},
      {ApiException::Kind::network, std::nullopt, "Network error during upload. Check your connection and try again."},
      {ApiException::Kind::cloudNotEnabled, std::nullopt, "Upload couldn't finish. Please try again."},
      {std::nullopt, std::nullopt, "Upload couldn't finish. Please try again."},
  };
  for (const Case& c : cases) {
    UploadError error;
    error.kind = c.kind;
    error.retryAfter = c.retryAfter;
    EXPECT_EQ(home::uploadErrorText(error), QString::fromUtf8(c.text));
  }
}

// ---- the widgets

TEST_F(UploadFixture, TheHeaderButtonsAndPanelsFollowTheRun) {
  addPending(2);
  HomeController home(uploadInputs());
  ASSERT_TRUE(figuresIn(home));
  HomeScreen screen(home);
  screen.resize(900, 700);
  screen.show();
  auto* pending = screen.findChild<QPushButton*>(QStringLiteral("homeUploadPendingButton"));
  auto* cancel = screen.findChild<QPushButton*>(QStringLiteral("homeCancelUploadButton"));
  auto* progress = screen.findChild<QWidget*>(QStringLiteral("homeUploadProgress"));
  ASSERT_TRUE(pending && cancel && progress);
  EXPECT_TRUE(pending->isVisible());
  EXPECT_FALSE(cancel->isVisible());
  pending->click();
  EXPECT_FALSE(pending->isVisible());
  EXPECT_TRUE(cancel->isVisible());
  EXPECT_TRUE(progress->isVisible());
  cancel->click();
  EXPECT_TRUE(upload.cancelCalled);
  deliver(home, UploadCompleted{counts(0, 0, 0), true, std::nullopt});
  EXPECT_FALSE(progress->isVisible());
  EXPECT_EQ(home.uploadSummaryLine(), QStringLiteral("Upload cancelled: 0 uploaded, 0 skipped"));
}

}  // namespace
}  // namespace zentu::testing
