// Search on Home before the picture model: the field shows from the first item of the part of
// the library shown, queries run on the library's own fields through the real coordinator and
// engine, and the words only the picture index could judge are said to wait for it.

#include "home_test_support.h"

#include "app/screens/home/home_screen.h"
#include "app/screens/home/search_road_controller.h"
#include "app/screens/home/search_texts.h"
#include "app/services/query/intelligence_coordinator.h"

#include <QLabel>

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

// The model not there at all, or loaded over a library with no picture vectors yet.
struct EngineCase {
  const char* name;
  bool loaded;
};

class FieldQueryTest : public FieldSearchFixture, public ::testing::WithParamInterface<EngineCase> {
 public:
  void startEngine(HomeController& home) {
    check.open(GetParam().loaded);
    if (!GetParam().loaded) return;
    factory.open(awaitTask(SearchService::load(
        *db, [](QString) -> QCoro::Task<std::vector<float>> { co_return std::vector<float>{1.0f, 0.0f}; }, timers)));
    ASSERT_NE(home.searchService(), nullptr);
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
  HomeController home(fieldInputs());
  ASSERT_TRUE(figuresIn(home));
  HomeScreen screen(home);
  screen.show();
  startEngine(home);
  search(home, QStringLiteral("sunset from 2023"), timers);
  EXPECT_EQ(shownIds(home), of2023);
  EXPECT_EQ(home.searchRoad().pictureWait(), (PictureWait{{QStringLiteral("sunset")}, false}));
  EXPECT_EQ(home.searchRoad().interpretation(), QStringLiteral("2023")) << "the reading names what was applied";

  QStringList notices;
  for (const QLabel* label : screen.findChildren<QLabel*>(QStringLiteral("homeResultNotice"))) notices << label->text();
  EXPECT_EQ(notices, QStringList{QStringLiteral("ℹ Zentu can look for “sunset” once it has finished getting to know "
                                                "your photos. Showing matches for the rest of your search.")});
}

TEST_P(FieldQueryTest, AQueryOfSuchWordsAloneSaysItWaitsRatherThanNoResults) {
  addLibrary();
  HomeController home(fieldInputs());
  ASSERT_TRUE(figuresIn(home));
  startEngine(home);
  search(home, QStringLiteral("sunset"), timers);
  EXPECT_TRUE(shownIds(home).empty());
  EXPECT_EQ(home.searchRoad().pictureWait(), (PictureWait{{QStringLiteral("sunset")}, true}));
  EXPECT_EQ(home.searchRoad().emptyResultsText(), search_texts::kWholeQueryWaits);
}

INSTANTIATE_TEST_SUITE_P(Engines, FieldQueryTest,
                         ::testing::Values(EngineCase{"NoModel", false}, EngineCase{"ModelWithoutVectors", true}),
                         [](const ::testing::TestParamInfo<EngineCase>& info) { return std::string(info.param.name); });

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
