// SPDX-License-Identifier: GPL-3.0-or-later
// The start of the search engine on Home (the model check, the model download and the search
// index) as its banner tells it, one download followed at a time, and the readiness of search
// with its 5-second poll on virtual time.

#include "home_test_support.h"

#include "app/screens/home/home_screen.h"
#include "app/services/inference/inference_exceptions.h"
#include "app/services/ingest/watcher_index_updater.h"
#include "app/services/library/sqlite_work_counter.h"
#include "app/utils/worker_pool.h"
#include "app/widgets/notice_banner.h"
#include "app/widgets/notice_stack.h"
#include "support/manual_timer_source.h"
#include "support/qt_printers.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QThreadPool>

namespace zentu::testing {
namespace {

// The model size and the part of it fetched in the progress cases. The banner counts in units of
// 1,048,576 bytes: 1,129,435,819 gives 1077.1 and 536,870,912 gives exactly 512, so the fraction
// done is 0.4753.
constexpr qint64 kModelBytes = 1'129'435'819;
constexpr qint64 kHalfGigabyte = 536'870'912;

class EngineFixture : public HomeFixture {
 public:
  ScriptedAnswer<bool> check;
  ScriptedDownload download;
  ScriptedAnswer<std::unique_ptr<SearchService>> factory;

  // The base inputs plus the three callables of the start. Tests that pass plain inputs() instead
  // get a controller on which the search engine never starts.
  HomeInputs engineInputs() {
    HomeInputs in = inputs();
    in.isTextModelDownloaded = check.callable();
    in.downloadTextModel = download.callable();
    in.createSearchService = factory.callable();
    return in;
  }

  // Built directly rather than through load(), so no rows are read from the database, whatever it
  // holds.
  std::unique_ptr<SearchService> emptyIndex() {
    return std::make_unique<SearchService>(*db, encoder(), timers, DatabaseService::kSearchModelId);
  }
  // Reads the embeddings that are in the database at the moment of the call: items must be
  // embedded before it, or a later reload has to bring them in.
  std::unique_ptr<SearchService> loadedIndex() { return awaitTask(SearchService::load(*db, encoder(), timers)); }

  // Answers every query with the same two-number vector. Its length matches the vectors that
  // embed() stores, so queries and rows have one dimension. The lambda captures nothing, so the
  // coroutine it returns does not depend on the lambda staying alive.
  static QueryEncoder encoder() {
    return [](QString) -> QCoro::Task<std::vector<float>> { co_return std::vector<float>{1.0f, 0.0f}; };
  }

  // Items under /lib, the first `embedded` of them with an embedding of the search model.
  void addItems(int count, int embedded) {
    // The items below lie under this folder. Each gets its own path, and times one second apart:
    // addItems(10, 7) embeds items 0 to 6 and leaves 7, 8 and 9 without an embedding.
    addFolder(QStringLiteral("/lib"));
    for (int i = 0; i < count; ++i) {
      const qint64 id = db->insertMedia(mediaAt(QStringLiteral("/lib/%1.jpg").arg(i), QString::number(i), 1'600'000'000 + i));
      if (i < embedded) embed(id);
    }
  }
  // Writes straight to the database, past the controller and any loaded index. Neither learns of
  // it until a reload or a readiness poll reads the table again.
  void embed(qint64 mediaId) {
    EmbeddingRecord record;
    record.mediaId = mediaId;
    record.modelId = DatabaseService::kSearchModelId;
    record.vector = {1.0f, 0.0f};
    db->upsertEmbedding(record);
  }
};

// Shared by the retrying and the failed cases, which expect the same sentence from it: the kind
// gives the words, and the text in it ends up in the brackets.
DownloadError serverError() { return DownloadError{DownloadError::Kind::server, QStringLiteral("HTTP 503")}; }

// ---- the banner in each case of the start

struct BannerCase {
  // Becomes the last part of the test's name, so it must be unique in the list and hold only
  // characters GoogleTest accepts there.
  const char* name;
  // Run after the controller is built, so each step reaches a start that is already waiting for
  // its answer.
  std::function<void(EngineFixture&, HomeController&)> steps;
  const char* mainLine;  // "" for no banner
  const char* secondLine;  // "" for none
  double progress;  // below 0: no bar
  // Whether the banner offers the button. It is separate from the text: a retry under way and a
  // retryable failure read the same and differ only here.
  bool retry;
};

class SearchEngineBannerTest : public EngineFixture, public ::testing::WithParamInterface<BannerCase> {};

// Plays the steps of one case and compares the whole banner afterwards. Only the state at the end
// counts here, not the banners passed through on the way.
TEST_P(SearchEngineBannerTest, TellsWhereTheStartStands) {
  const BannerCase& c = GetParam();
  HomeController home(engineInputs());
  c.steps(*this, home);
  const std::optional<home::SearchEngineBannerText> banner = home.searchEngineBanner();
  // An empty main line stands for no banner at all, so the case ends here, before anything below
  // reads the optional.
  if (QString::fromUtf8(c.mainLine).isEmpty()) {
    EXPECT_EQ(banner, std::nullopt);
    return;
  }
  ASSERT_TRUE(banner.has_value());
  EXPECT_EQ(banner->mainLine, QString::fromUtf8(c.mainLine));
  // A missing second line and an empty one count as equal here, as QString compares null and empty
  // strings as the same.
  EXPECT_EQ(banner->secondLine.value_or(QString()), QString::fromUtf8(c.secondLine));
  // A negative number stands for no bar, which differs from a bar at 0.0: the Started case expects
  // a bar that is there and empty.
  if (c.progress < 0) {
    EXPECT_EQ(banner->progress, std::nullopt);
  } else {
    ASSERT_TRUE(banner->progress.has_value());
    EXPECT_NEAR(*banner->progress, c.progress, 0.001);
  }
  EXPECT_EQ(banner->showRetry, c.retry);
}

constexpr const char* kOneTime = "One-time setup. Future launches will skip this step.";
// Under a failed download or start: what works without the search engine.
constexpr const char* kStillWorks = "Searching by place, date, camera or person's name still works.";

// Answering false is what makes the controller ask for the download. The cases that push download
// events go through this step first, since without it no download is running to receive them.
void notDownloaded(EngineFixture& f, HomeController&) { f.check.open(false); }
// Leaves the download running at 512 of 1077 MB. Cases that build on it also show that the next
// event clears the bar or sets it anew, instead of leaving the old 0.4753 behind.
void startedAndHalfway(EngineFixture& f, HomeController& home) {
  notDownloaded(f, home);
  f.download.push(DownloadStarted{kModelBytes, 0});
  f.download.push(DownloadProgress{kHalfGigabyte, kModelBytes});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchEngineBannerTest,
    ::testing::Values(
        BannerCase{"Checking", [](EngineFixture&, HomeController&) {}, "Loading search engine\u2026", "", -1, false},
        BannerCase{"BeforeTheFirstDownloadEvent", notDownloaded, "Setting up search\u2026", kOneTime, -1, false},
        BannerCase{"Started",
                   [](EngineFixture& f, HomeController& home) {
                     notDownloaded(f, home);
                     // The start event alone already gives the total and an empty bar, before any
                     // progress is reported.
                     f.download.push(DownloadStarted{kModelBytes, 0});
                   },
                   "Setting up search: downloading 1077 MB", kOneTime, 0.0, false},
        // The two figures round separately: 512 exactly, and 1077.1 down to 1077.
        BannerCase{"Progress", startedAndHalfway, "Setting up search: 512 of 1077 MB", kOneTime, 0.4753, false},
        BannerCase{"Retrying",
                   [](EngineFixture& f, HomeController& home) {
                     startedAndHalfway(f, home);
                     // While the download retries by itself the banner tells of the failure but
                     // offers no button: a new download is not the user's to start yet.
                     f.download.push(DownloadRetrying{1, 4, 1000, serverError()});
                   },
                   "Could not download search engine: the model store answered with an error (HTTP 503)", kStillWorks, -1, false},
        BannerCase{"StartedAgainAfterARetry",
                   [](EngineFixture& f, HomeController& home) {
                     startedAndHalfway(f, home);
                     f.download.push(DownloadRetrying{1, 4, 1000, serverError()});
                     // The second value is half a gigabyte, yet the expected bar is at 0.0: the
                     // start event resets the bar, and the figure it carries is not shown as
                     // progress.
                     f.download.push(DownloadStarted{kModelBytes, kHalfGigabyte});
                   },
                   "Setting up search: downloading 1077 MB", kOneTime, 0.0, false},
        BannerCase{"Verifying",
                   [](EngineFixture& f, HomeController& home) {
                     startedAndHalfway(f, home);
                     f.download.push(DownloadVerifying{});
                   },
                   "Verifying download\u2026", "", -1, false},
        BannerCase{"FailedRetryable",
                   [](EngineFixture& f, HomeController& home) {
                     startedAndHalfway(f, home);
                     // The second value decides the button: true here shows it, and false in the
                     // next case hides it, though both banners have the same second line.
                     f.download.push(DownloadFailed{serverError(), true});
                   },
                   "Could not download search engine: the model store answered with an error (HTTP 503)", kStillWorks, -1, true},
        BannerCase{"FailedForGood",
                   [](EngineFixture& f, HomeController& home) {
                     startedAndHalfway(f, home);
                     // A different kind of error, so the banner puts other words before the text
                     // in brackets.
                     f.download.push(
                         DownloadFailed{DownloadError{DownloadError::Kind::integrity, QStringLiteral("digest")}, false});
                   },
                   "Could not download search engine: the downloaded file was damaged (digest)", kStillWorks, -1, false},
        BannerCase{"ChannelFailed",
                   [](EngineFixture& f, HomeController& home) {
                     startedAndHalfway(f, home);
                     // The stream itself breaks, with no DownloadFailed event. The bare text
                     // follows the prefix without words for a kind, and the button is offered.
                     f.download.fail("cannot create the models folder");
                   },
                   "Could not download search engine: cannot create the models folder", kStillWorks, -1, true},
        BannerCase{"CompletedAndLoading",
                   [](EngineFixture& f, HomeController& home) {
                     startedAndHalfway(f, home);
                     f.download.push(DownloadVerifying{});
                     // The bar and the download text are gone at once, though the factory has not
                     // answered: from here the banner is the same as during the first check.
                     f.download.push(DownloadCompleted{});
                   },
                   "Loading search engine\u2026", "", -1, false},
        BannerCase{"StartFailed",
                   [](EngineFixture& f, HomeController& home) {
                     startedAndHalfway(f, home);
                     f.download.push(DownloadCompleted{});
                     // Once the download is complete, a failure belongs to the start and no longer
                     // to the download, so the prefix changes and there is no button, as
                     // downloading again is not what failed.
                     f.factory.fail(std::make_exception_ptr(std::runtime_error("embedding dimension 3, expected 2")));
                   },
                   "Search failed to start: embedding dimension 3, expected 2", kStillWorks, -1, false},
        // A model that does not load is told in plain words, with what to do, not as the runtime's text.
        BannerCase{"ModelNotLoaded",
                   [](EngineFixture& f, HomeController&) {
                     f.check.open(true);
                     // The type of the exception picks the wording: "protobuf parsing failed" must
                     // not turn up in the banner, whereas a plain runtime_error's text is shown as
                     // it is.
                     f.factory.fail(std::make_exception_ptr(TextEncoderLoadException("protobuf parsing failed")));
                   },
                   "Search failed to start: the search model could not be loaded, so searching by meaning is not "
                   "available. Restart Zentu to try again.",
                   kStillWorks, -1, false},
        // The check that cannot answer is a failed start, not an endless "Loading…".
        BannerCase{"CheckFailed",
                   [](EngineFixture& f, HomeController&) {
                     f.check.fail(std::make_exception_ptr(std::runtime_error("cannot read the model file")));
                   },
                   "Search failed to start: cannot read the model file", kStillWorks, -1, false},
        BannerCase{"Loaded",
                   [](EngineFixture& f, HomeController&) {
                     f.check.open(true);
                     f.factory.open(f.emptyIndex());
                   },
                   "", "", -1, false}),
    [](const ::testing::TestParamInfo<BannerCase>& info) { return std::string(info.param.name); });

// ---- the start's paths

TEST_F(EngineFixture, AVerifiedModelGoesFromLoadingStraightToTheSearchGroup) {
  // Both items are embedded before loadedIndex() is called further down, so the index comes up
  // with rows.
  addItems(2, 2);
  HomeController home(engineInputs());
  // Waits for the page's figures, which come from a worker. The search group depends on what the
  // library holds, so the checks on it would otherwise race with that read.
  ASSERT_TRUE(figuresIn(home));
  QStringList shown;
  QObject::connect(&home, &HomeController::changed, [&] {
    const auto banner = home.searchEngineBanner();
    // Notes the banner at each change, with "none" for its absence, so that a download text
    // flashing up between loading and ready would be caught.
    shown << (banner ? banner->mainLine : QStringLiteral("none"));
  });
  EXPECT_EQ(home.searchEngineBanner()->mainLine, QStringLiteral("Loading search engine\u2026"));
  EXPECT_FALSE(home.showsSearchGroup());
  check.open(true);
  // No event loop runs between the answer and this check: the factory is asked for as soon as the
  // check has answered.
  EXPECT_EQ(factory.calls, 1);
  factory.open(loadedIndex());
  ASSERT_NE(home.searchService(), nullptr);
  EXPECT_TRUE(home.showsSearchGroup());
  EXPECT_TRUE(download.runs.empty());
  // The page can announce a change without the banner differing, so only the distinct texts are
  // compared, in the order they first appeared.
  shown.removeDuplicates();
  EXPECT_EQ(shown, (QStringList{QStringLiteral("Loading search engine\u2026"), QStringLiteral("none")}));
}

// Without a coordinator only the loaded index answers: the group shows with it once the part of
// the library shown holds an item, whether or not the index has rows.
TEST_F(EngineFixture, ALoadedIndexOffersTheSearchGroupOnceThePartShownHoldsAnItem) {
  addFolder(QStringLiteral("/lib"));
  HomeController home(engineInputs());
  ASSERT_TRUE(figuresIn(home));
  check.open(true);
  factory.open(emptyIndex());
  ASSERT_NE(home.searchService(), nullptr);
  // The index is there but the library is empty, so there is nothing to search in.
  EXPECT_FALSE(home.showsSearchGroup());
  // The second argument makes the folder private. Its item counts only in private mode, which this
  // test does not enter.
  addFolder(QStringLiteral("/private"), true);
  db->insertMedia(mediaAt(QStringLiteral("/private/p.jpg"), QStringLiteral("p"), 1'600'000'000));
  // The insert went past the controller, so the figures have to be read again before the group can
  // react.
  home.reload();
  ASSERT_TRUE(figuresIn(home));
  EXPECT_FALSE(home.showsSearchGroup()) << "the private item is not of the part shown";
  db->insertMedia(mediaAt(QStringLiteral("/lib/a.jpg"), QStringLiteral("a"), 1'600'000'000));
  home.reload();
  ASSERT_TRUE(figuresIn(home));
  EXPECT_TRUE(home.showsSearchGroup());
}

// The index loaded before the first upload had any vectors: the upload's reload offers find
// similar as soon as it has read them.
TEST_F(EngineFixture, TheReloadThatGivesAnEmptyIndexItsRowsOffersFindSimilar) {
  addFolder(QStringLiteral("/lib"));
  const qint64 id = db->insertMedia(mediaAt(QStringLiteral("/lib/a.jpg"), QStringLiteral("a"), 1'600'000'000));
  const MediaItem item = *db->getMediaById(id);
  HomeController home(engineInputs());
  check.open(true);
  factory.open(loadedIndex());
  ASSERT_NE(home.searchService(), nullptr);
  // The index was loaded when the item had no embedding, so it has no row to compare others with.
  EXPECT_FALSE(home.canFindSimilar(item));
  QList<bool> offered;
  QObject::connect(&home, &HomeController::changed, [&] { offered << home.canFindSimilar(item); });
  // The embedding alone changes nothing on the page. The scheduled reload waits for the debounce
  // time, which the next lines let pass on virtual time.
  embed(id);
  home.searchService()->scheduleReload();
  timers.advanceMs(SearchService::kReloadDebounceMs);
  // The page changes for other reasons too (its figures come in on a worker): the reload's own
  // change is the one made once the rows are in (they change on a worker, and are told of after).
  ASSERT_TRUE(testing::pumpUntil([&] { return home.canFindSimilar(item); })) << "the reload read the new rows";
  ASSERT_FALSE(offered.isEmpty()) << "the page heard of the new rows";
  EXPECT_TRUE(offered.last());
}

TEST_F(EngineFixture, ACompletedDownloadStartsTheIndexAndTheBannerGoes) {
  HomeController home(engineInputs());
  check.open(false);
  download.push(DownloadStarted{kModelBytes, 0});
  // The start event must not set off the index: the factory is called only after the completed
  // event.
  EXPECT_EQ(factory.calls, 0);
  download.push(DownloadCompleted{});
  EXPECT_TRUE(home.downloadCompleted());
  EXPECT_EQ(factory.calls, 1);
  factory.open(emptyIndex());
  EXPECT_NE(home.searchService(), nullptr);
  EXPECT_EQ(home.searchEngineBanner(), std::nullopt);
}

TEST_F(EngineFixture, AStartFailureStaysForTheLifeOfThePage) {
  HomeController home(engineInputs());
  check.open(true);
  factory.fail(std::make_exception_ptr(std::runtime_error("no index")));
  const auto failed = home.searchEngineBanner();
  ASSERT_TRUE(failed.has_value());
  // A minute of virtual time plus a reload gives a hidden retry every chance to run. The banner
  // staying equal and the factory's single call show that there is none.
  timers.advanceMs(60'000);
  home.reload();
  EXPECT_EQ(home.searchEngineBanner(), failed);
  EXPECT_EQ(factory.calls, 1);
  EXPECT_EQ(home.searchService(), nullptr);
}

TEST_F(EngineFixture, RetryDropsTheEarlierDownloadAndWaitsForTheNewOnesFirstEvent) {
  HomeController home(engineInputs());
  check.open(false);
  download.push(DownloadStarted{kModelBytes, 0});
  download.push(DownloadProgress{kHalfGigabyte, kModelBytes});
  // A failure reported while the stream still runs: the earlier download is not over.
  download.push(DownloadFailed{serverError(), true});
  // Still one run, and it is alive: the failure event did not end it. Dropping it is therefore the
  // work of retryDownload(), which the checks after that call look at.
  ASSERT_EQ(download.runs.size(), 1u);
  ASSERT_FALSE(download.runs[0]->destroyed);

  home.retryDownload();
  ASSERT_EQ(download.runs.size(), 2u);
  EXPECT_TRUE(download.dropped(0));
  EXPECT_FALSE(download.runs[1]->destroyed);
  // The old failure and its button are gone before the new download has said anything, so the
  // button cannot be pressed a second time meanwhile.
  const auto waiting = home.searchEngineBanner();
  ASSERT_TRUE(waiting.has_value());
  EXPECT_EQ(waiting->mainLine, QStringLiteral("Setting up search\u2026"));
  EXPECT_EQ(waiting->progress, std::nullopt);
  EXPECT_FALSE(waiting->showRetry);

  // Run 0 has been dropped, so this event can reach the controller only through run 1.
  download.push(DownloadStarted{kModelBytes, kHalfGigabyte});
  EXPECT_EQ(home.searchEngineBanner()->mainLine, QStringLiteral("Setting up search: downloading 1077 MB"));
}

TEST_F(EngineFixture, LeavingThePageStopsTheDownload) {
  {
    // The inner scope ends the controller's life while the download is still running. The scripted
    // download belongs to the fixture and can be asked afterwards whether its run was dropped.
    HomeController home(engineInputs());
    check.open(false);
    download.push(DownloadStarted{kModelBytes, 0});
    EXPECT_TRUE(home.downloadSubscribed());
  }
  EXPECT_TRUE(download.dropped(0));
}

TEST_F(EngineFixture, WithoutTheStartsCallablesSearchIsUnavailable) {
  // The plain inputs carry none of the three callables. Search then counts as absent rather than
  // failed, so no banner complains about it.
  HomeController home(inputs());
  EXPECT_EQ(home.searchEngineBanner(), std::nullopt);
  EXPECT_EQ(home.searchService(), nullptr);
  EXPECT_FALSE(home.showsSearchGroup());
  EXPECT_EQ(check.calls, 0);
}

// The banner's "Retry" is the screen's way to a new download.
TEST_F(EngineFixture, TheRetryButtonShowsOnlyForARetryableFailureAndStartsANewDownload) {
  HomeController home(engineInputs());
  HomeScreen screen(home);
  // A child widget is reported visible only if its window is shown, so without this the visibility
  // checks below would tell nothing.
  screen.show();
  check.open(false);
  auto* retry = screen.findChild<QPushButton*>(QStringLiteral("homeSearchEngineRetryButton"));
  auto* bar = screen.findChild<QProgressBar*>(QStringLiteral("homeSearchEngineBannerProgress"));
  auto* text = screen.findChild<QLabel*>(QStringLiteral("homeSearchEngineBannerText"));
  ASSERT_NE(retry, nullptr);
  download.push(DownloadStarted{kModelBytes, 0});
  download.push(DownloadProgress{kHalfGigabyte, kModelBytes});
  EXPECT_TRUE(bar->isVisible());
  // The bar counts in thousandths: 536,870,912 of 1,129,435,819 bytes is 0.4753, which gives 475.
  EXPECT_EQ(bar->value(), 475);
  EXPECT_FALSE(retry->isVisible());
  download.fail("connection reset");
  EXPECT_TRUE(retry->isVisible());
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(text->text(), QStringLiteral("Could not download search engine: connection reset"));
  // What still works: after the failure on the notice's one line, and on the line under it once
  // the notice row is opened.
  const QString stillWorks = QStringLiteral("Searching by place, date, camera or person's name still works.");
  auto* detail = screen.findChild<QLabel*>(QStringLiteral("homeSearchEngineBannerDetail"));
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->text(), stillWorks);
  auto* notice = screen.findChild<NoticeBanner*>(QStringLiteral("homeSearchEngineBanner"));
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->compact());
  auto* line = notice->findChild<QLabel*>(QStringLiteral("noticeLine"));
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->text().contains(stillWorks));
  // Never cut: at a narrow window the line wraps and the notice grows to show it whole.
  screen.resize(700, screen.height());
  QApplication::processEvents();
  EXPECT_TRUE(line->wordWrap());
  // The height the wrapped text needs at its present width must fit in the height it was given.
  EXPECT_LE(line->heightForWidth(line->width()), line->height());
  auto* row = screen.findChild<NoticeStack*>();
  ASSERT_NE(row, nullptr);
  // The detail label has its text all along but is visible only while the row is open. Closing the
  // row again returns to the one-line form before the click.
  row->setExpanded(true);
  EXPECT_TRUE(detail->isVisible());
  row->setExpanded(false);
  // The click does what retryDownload() does: a second run begins, and the banner waits for its
  // first event.
  retry->click();
  EXPECT_EQ(download.runs.size(), 2u);
  EXPECT_EQ(text->text(), QStringLiteral("Setting up search\u2026"));
  EXPECT_FALSE(retry->isVisible());
}

// ---- the index follows the library once it is there

TEST_F(EngineFixture, IndexChangesReachTheLoadedIndexButASkippedFileDoesNot) {
  addItems(1, 1);
  HomeController home(engineInputs());
  check.open(true);
  factory.open(loadedIndex());
  ASSERT_EQ(home.searchService()->matrix().rows(), 1u);
  // The new row is in the database before either event is sent. If the skipped file set off a
  // reload, that reload would find two rows and the check for one would fail.
  const qint64 added = db->insertMedia(mediaAt(QStringLiteral("/lib/new.jpg"), QStringLiteral("n"), 1'700'000'000));
  embed(added);

  emit watcherEvents.indexed(WatcherIndexSkipped{QStringLiteral("/lib/other.jpg"), QStringLiteral("unchanged")});
  timers.advanceMs(SearchService::kReloadDebounceMs);
  // A reload reads the rows on a worker: whatever began has ended before the index is looked at.
  for (int round = 0; round < 5; ++round) {
    workerPool()->waitForDone();
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(home.searchService()->matrix().rows(), 1u);

  // The added event does schedule a reload. Its rows arrive from a worker after the debounce,
  // hence the wait instead of a direct comparison.
  emit watcherEvents.indexed(WatcherIndexAdded{QStringLiteral("/lib/new.jpg"), added});
  timers.advanceMs(SearchService::kReloadDebounceMs);
  EXPECT_TRUE(testing::pumpUntil([&] { return home.searchService()->matrix().rows() == 2u; }));
}

TEST_F(EngineFixture, AnIndexLoadedInPrivateModeHoldsThePrivatePart) {
  addItems(2, 2);
  addFolder(QStringLiteral("/private"), true);
  embed(db->insertMedia(mediaAt(QStringLiteral("/private/p.jpg"), QStringLiteral("p"), 1'700'000'000)));
  // Private mode is on before the index exists, so the index has to take the mode over when it
  // arrives and cannot rely on hearing of the switch.
  privateMode.enter();
  HomeController home(engineInputs());
  check.open(true);
  factory.open(loadedIndex());
  ASSERT_NE(home.searchService(), nullptr);
  EXPECT_TRUE(home.searchService()->privateMode());
  // Of the three embedded items one is private, so one row shows in private mode, and the other
  // two show after leaving it.
  EXPECT_TRUE(testing::pumpUntil([&] { return home.searchService()->shownRows() == 1u; }));
  privateMode.exit();
  EXPECT_FALSE(home.searchService()->privateMode());
  EXPECT_TRUE(testing::pumpUntil([&] { return home.searchService()->shownRows() == 2u; }));
}

// ---- readiness

struct ReadinessCase {
  int items;
  int embedded;
  bool shown;
};

// Needs no scripted start: the controller is made from the plain inputs, so only the readiness is
// at work.
class ReadinessBannerTest : public EngineFixture, public ::testing::WithParamInterface<ReadinessCase> {};

TEST_P(ReadinessBannerTest, ShowsWhileThreeOrMoreItemsLackAnEmbedding) {
  const ReadinessCase& c = GetParam();
  addItems(c.items, c.embedded);
  HomeController home(inputs());
  // The count is read on a worker, so the banner is looked at only once the total has come in.
  ASSERT_TRUE(pumpUntil([&] { return home.readiness().total == c.items; }));
  const auto banner = home.readinessBanner();
  ASSERT_EQ(banner.has_value(), c.shown);
  // For the cases without a banner the check above was the whole test, and the optional must not
  // be read further.
  if (!banner) return;
  EXPECT_EQ(banner->title, QStringLiteral("Your photos are showing up, but Zentu is still getting to know them."));
  EXPECT_EQ(banner->detail, QStringLiteral("Search works for %1 of %2 photos so far.").arg(c.embedded).arg(c.items));
  // The bar follows the embedded share, for example 7 of 10 as 0.7 or 6 of 9 as 0.667.
  EXPECT_DOUBLE_EQ(banner->progress, static_cast<double>(c.embedded) / c.items);
}

// Without an account the picture index never fills: "still getting to know them" would stay
// for good, a claim of work nothing does.
TEST_F(EngineFixture, WithoutAnAccountNoReadinessBannerClaimsTheLibraryIsBeingLearnt) {
  addItems(10, 0);
  HomeInputs in = inputs();
  // Signed out by the gate's answer. Ten items without an embedding would be well past the three
  // that bring the banner up, so its absence is due to the account alone.
  in.account = AccountGate{.signedIn = [] { return false; }, .openSignIn = {}};
  HomeController home(std::move(in));
  ASSERT_TRUE(pumpUntil([&] { return home.readiness().total == 10; }));
  EXPECT_FALSE(home.readinessBanner().has_value());
}

// The edge lies between two and three missing embeddings, whatever the total: 10 with 8 and 9 with
// 7 lack two and show nothing, 10 with 7 and 9 with 6 lack three. An empty library lacks none.
INSTANTIATE_TEST_SUITE_P(Cases, ReadinessBannerTest,
                         ::testing::Values(ReadinessCase{10, 8, false}, ReadinessCase{10, 7, true},
                                           ReadinessCase{9, 7, false}, ReadinessCase{9, 6, true},
                                           ReadinessCase{0, 0, false}));

TEST_F(EngineFixture, ReadinessIsPolledEveryFiveSecondsAndOnlyAChangeRebuilds) {
  addFolder(QStringLiteral("/lib"));
  std::vector<qint64> ids;
  for (int i = 0; i < 10; ++i) {
    ids.push_back(db->insertMedia(mediaAt(QStringLiteral("/lib/%1.jpg").arg(i), QString::number(i), 1'600'000'000 + i)));
    // Seven of ten are embedded, so three are missing and the banner is up by the narrowest
    // margin. The ids are kept so that the eighth item can be embedded later.
    if (i < 7) embed(ids.back());
  }
  HomeController home(inputs());
  ASSERT_TRUE(pumpUntil([&] { return home.readiness().total == 10; }));
  ASSERT_TRUE(figuresIn(home));
  int changes = 0;
  // Connected only after the first readiness and the figures are in, so their changes are not
  // counted.
  QObject::connect(&home, &HomeController::changed, [&] { ++changes; });
  ASSERT_TRUE(home.readinessBanner().has_value());

  // Each poll's read comes back from a worker, which then arms the next.
  const size_t armed = timers.pendingCount();
  for (int poll = 0; poll < 3; ++poll) {
    // Fires the waiting poll. Time must not move on again until the read has armed the next timer,
    // or the following step would find no poll to fire; the pending count returning to its
    // starting value tells when.
    timers.advanceMs(HomeController::kReadinessPollMs);
    ASSERT_TRUE(pumpUntil([&] { return timers.pendingCount() == armed; }));
  }
  EXPECT_EQ(changes, 0);

  embed(ids[7]);
  // One millisecond short of the interval the page still shows the old count; the last millisecond
  // then fires the poll.
  timers.advanceMs(HomeController::kReadinessPollMs - 1);
  EXPECT_TRUE(home.readinessBanner().has_value());
  timers.advanceMs(1);
  // With 8 of 10 only two are missing, so the banner goes, and this costs exactly one change.
  ASSERT_TRUE(pumpUntil([&] { return home.readiness() == SearchReadiness{8, 10}; }));
  EXPECT_FALSE(home.readinessBanner().has_value());
  EXPECT_EQ(changes, 1);
}

// The count walks every item: a large library would hold the event loop for tens of milliseconds.
TEST_F(EngineFixture, ReadinessIsReadOffTheEventLoop) {
  addItems(10, 7);
  // Made before the controller, so that the very first readiness read is recorded too.
  const SqliteStatementRecorder recorder;
  HomeController home(inputs());
  ASSERT_TRUE(pumpUntil([&] { return home.readiness() == SearchReadiness{7, 10}; }));
  int offTheLoop = 0;
  for (const auto& statement : recorder.all()) {
    // This piece of the SQL picks out the readiness count among the recorded statements, so it has
    // to change along with the query.
    if (statement.sql.find("AS ready FROM media") == std::string::npos) continue;
    EXPECT_NE(statement.thread, std::this_thread::get_id());
    ++offTheLoop;
  }
  // Exactly one such read took place. The count also keeps the test from passing when no statement
  // matched and the thread check never ran.
  EXPECT_EQ(offTheLoop, 1);
}

TEST_F(EngineFixture, TheReadinessNoticeRanksAfterTheSearchEngineNotice) {
  addItems(10, 2);
  // The model check is left unanswered, so the engine's loading notice is up, while eight missing
  // embeddings bring up the readiness notice beside it.
  HomeController home(engineInputs());
  ASSERT_TRUE(pumpUntil([&] { return home.readiness().total == 10; }));
  HomeScreen screen(home);
  screen.show();
  QWidget* engine = screen.findChild<QWidget*>(QStringLiteral("homeSearchEngineBanner"));
  QWidget* readiness = screen.findChild<QWidget*>(QStringLiteral("homeReadinessBanner"));
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(readiness, nullptr);
  // One row: the engine's notice first, the readiness behind its "+1"; opened, in that order.
  EXPECT_TRUE(engine->isVisible());
  EXPECT_FALSE(readiness->isVisible());
  auto* row = screen.findChild<NoticeStack*>();
  ASSERT_NE(row, nullptr);
  row->setExpanded(true);
  // Lets the opened row lay out its notices, as their positions are compared below.
  QCoreApplication::processEvents();
  EXPECT_TRUE(engine->isVisible());
  EXPECT_TRUE(readiness->isVisible());
  EXPECT_LT(engine->y(), readiness->y());
}

}  // namespace
}  // namespace zentu::testing
