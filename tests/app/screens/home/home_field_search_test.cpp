// SPDX-License-Identifier: GPL-3.0-or-later
// Search on Home before the picture model: the field shows from the first item of the part of
// the library shown, queries run on the library's own fields through the real coordinator and
// engine, and the words only the picture index could judge are said to wait for it, or for the
// missing picture model and why it is missing. The feeling chips, which only the picture model
// can answer, wait for it too.

#include "home_test_support.h"

#include "app/screens/home/home_screen.h"
#include "app/screens/home/search_road_controller.h"
#include "app/screens/home/search_texts.h"
#include "app/services/inference/inference_exceptions.h"
#include "app/services/query/intelligence_coordinator.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>
#include <optional>

namespace zentu::testing {
namespace {

// 2021-06-15 and 2023-06-15 at noon UTC: the same year in every time zone.
constexpr qint64 k2021 = 1'623'758'400;
constexpr qint64 k2023 = 1'686'830'400;

class FieldSearchFixture : public HomeFixture {
 public:
  ScriptedAnswer<bool> check;
  ScriptedDownload download;
  ScriptedAnswer<std::unique_ptr<SearchService>> factory;

  // The model is checked, downloaded and loaded as the test says; the coordinator is the real one.
  HomeInputs fieldInputs() {
    HomeInputs in = inputs();
    in.isTextModelDownloaded = check.callable();
    in.downloadTextModel = download.callable();
    in.createSearchService = factory.callable();
    in.createCoordinator = [this](SearchService& index) -> std::unique_ptr<SearchCoordinator> {
      return IntelligenceCoordinator::create(api, *db, nullptr, index, clock);
    };
    return in;
  }

  qint64 addItem(const QString& path, qint64 dateTaken) {
    return db->insertMedia(mediaAt(path, path, dateTaken));
  }

  // Two items of 2023 and one of 2021 under /lib, none with a picture vector.
  std::vector<qint64> addLibrary() {
    addFolder(QStringLiteral("/lib"));
    addItem(QStringLiteral("/lib/old.jpg"), k2021);
    return {addItem(QStringLiteral("/lib/b.jpg"), k2023 + 60), addItem(QStringLiteral("/lib/a.jpg"), k2023)};
  }

  // Types the query and waits for its answer.
  static void search(HomeController& home, const QString& text, ManualTimerSource& timers) {
    home.searchRoad().onSearchChanged(text);
    timers.advanceMs(SearchRoadController::kDebounceMs);
    ASSERT_TRUE(pumpUntil([&] { return !home.searchRoad().isSearching(); }));
  }

  static std::vector<qint64> shownIds(const HomeController& home) {
    std::vector<qint64> ids;
    for (const SearchResult& result : home.searchRoad().displayResults()) ids.push_back(result.mediaId);
    return ids;
  }

  std::unique_ptr<SearchService> loadedIndex() {
    return awaitTask(SearchService::load(
        *db, [](QString) -> QCoro::Task<std::vector<float>> { co_return std::vector<float>{1.0f, 0.0f}; }, timers));
  }

  // The notices beside the results, as the screen shows them.
  static QStringList notices(const QWidget& screen) {
    QStringList shown;
    for (const QLabel* label : screen.findChildren<QLabel*>(QStringLiteral("homeResultNotice"))) shown << label->text();
    return shown;
  }
  // The feeling suggestions open under the field as it takes the focus.
  static bool emotionChipsShown(QWidget& screen) {
    focusSearchField(screen);
    return suggestionShown(screen, QStringLiteral("homeEmotionChip_happy"));
  }
};

// ---- the field's place

struct PartCase {
  const char* name;
  bool publicItem;
  bool privateItem;
  bool privateMode;
  bool shown;
};

class SearchGroupPartTest : public FieldSearchFixture, public ::testing::WithParamInterface<PartCase> {};

TEST_P(SearchGroupPartTest, ShowsOnceThePartShownHoldsAnItemWithoutTheModel) {
  const PartCase& c = GetParam();
  addFolder(QStringLiteral("/lib"));
  addFolder(QStringLiteral("/private"), true);
  if (c.publicItem) addItem(QStringLiteral("/lib/a.jpg"), k2023);
  if (c.privateItem) addItem(QStringLiteral("/private/p.jpg"), k2023);
  if (c.privateMode) privateMode.enter();
  HomeController home(fieldInputs());
  ASSERT_TRUE(figuresIn(home));
  check.open(false);
  ASSERT_EQ(home.searchService(), nullptr);
  EXPECT_EQ(home.showsSearchGroup(), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchGroupPartTest,
    ::testing::Values(PartCase{"EmptyLibrary", false, false, false, false},
                      PartCase{"EmptyLibraryInPrivateMode", false, false, true, false},
                      PartCase{"PublicItem", true, false, false, true},
                      PartCase{"PrivateItemInPrivateMode", false, true, true, true},
                      PartCase{"PrivateItemOnlyInPublicMode", false, true, false, false},
                      PartCase{"PublicItemOnlyInPrivateMode", true, false, true, false}),
    [](const ::testing::TestParamInfo<PartCase>& info) { return std::string(info.param.name); });

TEST_F(FieldSearchFixture, TheFirstItemOfAScanOffersTheField) {
  addFolder(QStringLiteral("/lib"));
  HomeController home(fieldInputs());
  ASSERT_TRUE(figuresIn(home));
  check.open(false);
  EXPECT_FALSE(home.showsSearchGroup());
  home.startScan();
  // The pipeline writes the row, then tells of it.
  PipelineFileProcessed first;
  first.processed = 1;
  first.item = mediaAt(QStringLiteral("/lib/a.jpg"), QStringLiteral("a"), k2023);
  first.item.id = db->insertMedia(first.item);
  scan.push(first);
  ASSERT_TRUE(pumpUntil([&] { return home.scanTotals().processed == 1; }));
  EXPECT_TRUE(home.scanning());
  EXPECT_TRUE(home.showsSearchGroup());
}

// ---- queries without picture vectors

// The picture model missing for each reason its start gives, or loaded over a library with no
// picture vectors yet.
struct EngineCase {
  const char* name;
  std::function<void(FieldSearchFixture&)> steps;
  // What a query's words for a photo's content are told; empty: the model is loaded.
  const char* modelMissing;
};

class FieldQueryTest : public FieldSearchFixture, public ::testing::WithParamInterface<EngineCase> {
 public:
  void startEngine(HomeController& home) {
    GetParam().steps(*this);
    ASSERT_EQ(home.searchService() != nullptr, loaded());
  }
  bool loaded() const { return QString::fromUtf8(GetParam().modelMissing).isEmpty(); }
  QString modelMissing() const { return QString::fromUtf8(GetParam().modelMissing); }

  // The page over the library, its figures read, shown, and the case's engine started.
  struct ShownHome {
    HomeController home;
    std::optional<HomeScreen> screen;
    explicit ShownHome(HomeInputs inputs) : home(std::move(inputs)) {}
  };
  std::unique_ptr<ShownHome> showHome() {
    auto shown = std::make_unique<ShownHome>(fieldInputs());
    EXPECT_TRUE(figuresIn(shown->home));
    shown->screen.emplace(shown->home);
    shown->screen->show();
    startEngine(shown->home);
    return shown;
  }
};

TEST_P(FieldQueryTest, ADateQueryFindsItsItems) {
  const std::vector<qint64> of2023 = addLibrary();
  HomeController home(fieldInputs());
  ASSERT_TRUE(figuresIn(home));
  startEngine(home);
  ASSERT_TRUE(home.showsSearchGroup());
  search(home, QStringLiteral("from 2023"), timers);
  EXPECT_EQ(shownIds(home), of2023);
  EXPECT_EQ(home.searchRoad().pictureWait(), std::nullopt);
}

TEST_P(FieldQueryTest, WordsOnlyPicturesCouldJudgeWaitWhileTheRestSelects) {
  const std::vector<qint64> of2023 = addLibrary();
  const std::unique_ptr<ShownHome> page = showHome();
  HomeController& home = page->home;
  HomeScreen& screen = *page->screen;
  search(home, QStringLiteral("sunset from 2023"), timers);
  EXPECT_EQ(shownIds(home), of2023);
  EXPECT_EQ(home.searchRoad().pictureWait(), (PictureWait{{QStringLiteral("sunset")}, false}));
  EXPECT_EQ(home.searchRoad().interpretation(), QStringLiteral("2023")) << "the reading names what was applied";

  // Said once: the one notice of the search.
  const QString told = loaded() ? QStringLiteral("ℹ Zentu can look for “sunset” once it has finished getting to know "
                                                 "your photos. Showing matches for the rest of your search.")
                                : QStringLiteral("ℹ ") + modelMissing();
  EXPECT_EQ(notices(screen), QStringList{told});
}

TEST_P(FieldQueryTest, AQueryOfSuchWordsAloneSaysItWaitsRatherThanNoResults) {
  addLibrary();
  const std::unique_ptr<ShownHome> page = showHome();
  HomeController& home = page->home;
  HomeScreen& screen = *page->screen;
  search(home, QStringLiteral("sunset"), timers);
  EXPECT_TRUE(shownIds(home).empty());
  EXPECT_EQ(home.searchRoad().pictureWait(), (PictureWait{{QStringLiteral("sunset")}, true}));
  ASSERT_TRUE(resultRowsIn(home));
  const auto* empty = screen.findChild<QLabel*>(QStringLiteral("homeResultsEmpty"));
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->isVisibleTo(&screen));
  EXPECT_EQ(empty->text(), loaded() ? search_texts::kWholeQueryWaits : modelMissing());
  EXPECT_TRUE(notices(screen).isEmpty()) << "said once, in the empty results' place";
}

// Dates, places and the like need no picture model: nothing is said of it.
TEST_P(FieldQueryTest, AQueryOfTheLibrarysFieldsSaysNothingOfTheModel) {
  const std::vector<qint64> of2023 = addLibrary();
  const std::unique_ptr<ShownHome> page = showHome();
  HomeController& home = page->home;
  HomeScreen& screen = *page->screen;
  search(home, QStringLiteral("videos"), timers);
  ASSERT_TRUE(resultRowsIn(home));
  EXPECT_TRUE(notices(screen).isEmpty());
  EXPECT_FALSE(screen.findChild<QLabel*>(QStringLiteral("homeResultsEmpty"))->text().contains(u"what is in a photo"));
  search(home, QStringLiteral("from 2023"), timers);
  EXPECT_EQ(shownIds(home), of2023);
  EXPECT_TRUE(notices(screen).isEmpty());
}

// The feeling chips and the field's hint to describe a photo are answered by the picture model
// alone: the idle page offers them only once it is loaded.
TEST_P(FieldQueryTest, TheFeelingChipsShowOnlyWithTheModel) {
  addLibrary();
  const std::unique_ptr<ShownHome> page = showHome();
  HomeController& home = page->home;
  HomeScreen& screen = *page->screen;
  ASSERT_TRUE(home.showsSearchGroup());
  EXPECT_EQ(emotionChipsShown(screen), loaded());
  EXPECT_EQ(home.searchRoad().chipRow(), loaded() ? ChipRow::emotion : ChipRow::none);
  auto* field = screen.findChild<QLineEdit*>(QStringLiteral("homeSearchField"));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->placeholderText(),
            loaded() ? search_texts::kFieldHint : search_texts::kFieldHintWithoutPictureModel);
}

void notDownloaded(FieldSearchFixture& f) { f.check.open(false); }
void downloadFailed(FieldSearchFixture& f, DownloadError error) {
  notDownloaded(f);
  f.download.push(DownloadStarted{1000, 0});
  f.download.push(DownloadFailed{std::move(error), true});
}

INSTANTIATE_TEST_SUITE_P(
    Engines, FieldQueryTest,
    ::testing::Values(
        EngineCase{"Checking", [](FieldSearchFixture&) {},
                   "Searching for what is in a photo needs the search engine, which is still loading. Dates, places, "
                   "cameras, kinds and people's names work now."},
        EngineCase{"Downloading",
                   [](FieldSearchFixture& f) {
                     notDownloaded(f);
                     f.download.push(DownloadStarted{1000, 0});
                     f.download.push(DownloadProgress{500, 1000});
                   },
                   "Searching for what is in a photo needs the search engine, which is still downloading. Dates, "
                   "places, cameras, kinds and people's names work now."},
        EngineCase{"Offline",
                   [](FieldSearchFixture& f) {
                     downloadFailed(f, DownloadError{DownloadError::Kind::network, QStringLiteral("Network unreachable")});
                   },
                   "Searching for what is in a photo needs the search engine, which could not be downloaded: the "
                   "model store could not be reached (Network unreachable). Dates, places, cameras, kinds and people's "
                   "names work now."},
        EngineCase{"DownloadBroke", [](FieldSearchFixture& f) {
                     notDownloaded(f);
                     f.download.fail("cannot create the models folder");
                   },
                   "Searching for what is in a photo needs the search engine, which could not be downloaded: cannot "
                   "create the models folder. Dates, places, cameras, kinds and people's names work now."},
        EngineCase{"NoService",
                   [](FieldSearchFixture& f) {
                     notDownloaded(f);
                     f.download.push(DownloadFailed{
                         DownloadError{DownloadError::Kind::noSource, QStringLiteral("no service is named to fetch it from")},
                         true});
                   },
                   "Searching for what is in a photo needs the search engine, and no service is set up to download it "
                   "from. Dates, places, cameras, kinds and people's names work now."},
        EngineCase{"Loading", [](FieldSearchFixture& f) { f.check.open(true); },
                   "Searching for what is in a photo needs the search engine, which is still loading. Dates, places, "
                   "cameras, kinds and people's names work now."},
        EngineCase{"StartFailed",
                   [](FieldSearchFixture& f) {
                     f.check.open(true);
                     f.factory.fail(std::make_exception_ptr(TextEncoderLoadException("protobuf parsing failed")));
                   },
                   "Searching for what is in a photo needs the search engine, which failed to start: the search model "
                   "could not be loaded, so searching by meaning is not available. Restart Zentu to try again. Dates, "
                   "places, cameras, kinds and people's names work now."},
        EngineCase{"ModelWithoutVectors",
                   [](FieldSearchFixture& f) {
                     f.check.open(true);
                     f.factory.open(f.loadedIndex());
                   },
                   ""}),
    [](const ::testing::TestParamInfo<EngineCase>& info) { return std::string(info.param.name); });

// A page given no way to fetch or load the model still searches the library's fields, and says
// the model is not there to be had.
TEST_F(FieldSearchFixture, WithoutAWayToTheModelItsWordsSaySoAndNoFeelingChipShows) {
  addLibrary();
  HomeInputs in = inputs();
  in.createCoordinator = [this](SearchService& index) -> std::unique_ptr<SearchCoordinator> {
    return IntelligenceCoordinator::create(api, *db, nullptr, index, clock);
  };
  HomeController home(std::move(in));
  ASSERT_TRUE(figuresIn(home));
  HomeScreen screen(home);
  screen.show();
  ASSERT_TRUE(home.showsSearchGroup());
  EXPECT_FALSE(emotionChipsShown(screen));
  search(home, QStringLiteral("sunset"), timers);
  EXPECT_EQ(home.searchRoad().emptyResultsText(),
            QStringLiteral("Searching for what is in a photo needs the search engine, which is not set up on this "
                           "computer. Dates, places, cameras, kinds and people's names work now."));
}

// The chips come as the model loads, after a download, without the page being opened again.
TEST_F(FieldSearchFixture, TheFeelingChipsComeWhenTheModelLoads) {
  addLibrary();
  HomeController home(fieldInputs());
  ASSERT_TRUE(figuresIn(home));
  HomeScreen screen(home);
  screen.show();
  check.open(false);
  download.push(DownloadStarted{1000, 0});
  EXPECT_FALSE(emotionChipsShown(screen));
  download.push(DownloadCompleted{});
  EXPECT_FALSE(emotionChipsShown(screen)) << "still loading";
  factory.open(loadedIndex());
  ASSERT_NE(home.searchService(), nullptr);
  EXPECT_TRUE(emotionChipsShown(screen));
}

// A search shown that went without the model is asked again once the model loads, and then says
// nothing of it.
TEST_F(FieldSearchFixture, ASearchWithoutTheModelRunsAgainWhenItLoads) {
  for (const qint64 id : addLibrary()) {
    EmbeddingRecord record;
    record.mediaId = id;
    record.modelId = DatabaseService::kSearchModelId;
    record.vector = {1.0f, 0.0f};
    db->upsertEmbedding(record);
  }
  HomeController home(fieldInputs());
  ASSERT_TRUE(figuresIn(home));
  HomeScreen screen(home);
  screen.show();
  check.open(true);
  search(home, QStringLiteral("sunset from 2023"), timers);
  ASSERT_TRUE(resultRowsIn(home));
  ASSERT_EQ(notices(screen).size(), 1);
  EXPECT_TRUE(notices(screen)[0].contains(u"what is in a photo"));
  factory.open(loadedIndex());
  ASSERT_NE(home.searchService(), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return !home.searchRoad().isSearching(); }));
  ASSERT_TRUE(resultRowsIn(home));
  EXPECT_EQ(home.searchRoad().pictureWait(), std::nullopt);
  EXPECT_TRUE(notices(screen).isEmpty());
  EXPECT_EQ(shownIds(home).size(), 2u);
}

TEST_F(FieldSearchFixture, PrivateModeSearchesThePrivateItemsAlone) {
  addLibrary();
  addFolder(QStringLiteral("/private"), true);
  const qint64 hidden = addItem(QStringLiteral("/private/p.jpg"), k2023);
  privateMode.enter();
  HomeController home(fieldInputs());
  ASSERT_TRUE(figuresIn(home));
  check.open(false);
  ASSERT_TRUE(home.showsSearchGroup());
  search(home, QStringLiteral("from 2023"), timers);
  EXPECT_EQ(shownIds(home), std::vector<qint64>{hidden});
  privateMode.exit();
  search(home, QStringLiteral("from 2023"), timers);
  EXPECT_EQ(shownIds(home).size(), 2u);
  for (const qint64 id : shownIds(home)) EXPECT_NE(id, hidden);
}

// Once the engine loads with vectors, the words are judged again.
TEST_F(FieldSearchFixture, TheLoadedEngineTakesOverTheField) {
  const std::vector<qint64> of2023 = addLibrary();
  for (const qint64 id : of2023) {
    EmbeddingRecord record;
    record.mediaId = id;
    record.modelId = DatabaseService::kSearchModelId;
    record.vector = {1.0f, 0.0f};
    db->upsertEmbedding(record);
  }
  HomeController home(fieldInputs());
  ASSERT_TRUE(figuresIn(home));
  check.open(true);
  SearchCoordinator* before = home.coordinator();
  ASSERT_NE(before, nullptr);
  factory.open(awaitTask(SearchService::load(
      *db, [](QString) -> QCoro::Task<std::vector<float>> { co_return std::vector<float>{1.0f, 0.0f}; }, timers)));
  EXPECT_NE(home.coordinator(), before);
  search(home, QStringLiteral("sunset from 2023"), timers);
  EXPECT_EQ(home.searchRoad().pictureWait(), std::nullopt);
  EXPECT_EQ(shownIds(home).size(), 2u);
}

}  // namespace
}  // namespace zentu::testing
