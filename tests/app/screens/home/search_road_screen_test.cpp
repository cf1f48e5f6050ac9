// SPDX-License-Identifier: GPL-3.0-or-later
// The search road on the Home page, driven through its widgets: typing with the field's wait on
// virtual time, the results grid with its header, reading line and notices, the chips, similar
// photos, the empty line, a failure in the error banner, the media switch and the tiles'
// gestures, over a real library and a loaded search index.

#include "app/models/embedding_record.h"
#include "app/screens/home/home_screen.h"
#include "app/screens/home/media_type_switch.h"
#include "app/widgets/photo_grid_view.h"
#include "app/screens/home/photo_grid_checks.h"
#include "app/screens/home/search_results_model.h"
#include "app/screens/home/search_road_controller.h"
#include "app/screens/home/search_suggestions.h"
#include "app/widgets/thumbnail_cache.h"
#include "app/utils/api_exception.h"
#include "app/services/query/search_coordinator.h"
#include "app/screens/home/home_controller.h"
#include "app/screens/home/search_texts.h"
#include "app/screens/home/browse_texts.h"
#include "app/models/location_record.h"
#include "app/utils/worker_pool.h"
#include "app/widgets/error_banner.h"
#include "app/widgets/popover_frame.h"
#include "home_test_support.h"
#include "support/outside_text.h"
#include "support/qt_printers.h"

#include <QFile>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>

#include <functional>

namespace zentu {
namespace {

using namespace zentu::testing;

// Answers typed queries and chip plans in the order the test queued them; an exception_ptr
// answer is thrown. While `holding`, typed queries wait until release(), which lets them answer
// in the order they came.
class ScreenCoordinator final : public SearchCoordinator {
 public:
  std::vector<QString> calls;
  std::vector<query::QueryPlan> planCalls;
  std::deque<std::variant<IntelligenceCoordinatorResult, std::exception_ptr>> answers;
  bool holding = false;

  QCoro::Task<IntelligenceCoordinatorResult> execute(QString text, QString, qint64, SearchSensitivity) override {
    calls.push_back(text);
    co_await Hold{this};
    co_return next();
  }
  void release() {
    holding = false;
    for (const std::coroutine_handle<> waiting : std::exchange(_held, {})) waiting.resume();
  }
  QCoro::Task<IntelligenceCoordinatorResult> executePlan(query::QueryPlan plan, QString) override {
    planCalls.push_back(plan);
    co_return next();
  }
  BoolNotifier& cloudThinking() override { return thinking; }
  BoolNotifier thinking;

 private:
  struct Hold {
    ScreenCoordinator* coordinator;
    bool await_ready() const { return !coordinator->holding; }
    void await_suspend(std::coroutine_handle<> waiting) { coordinator->_held.push_back(waiting); }
    void await_resume() const {}
  };
  std::vector<std::coroutine_handle<>> _held;

  IntelligenceCoordinatorResult next() {
    if (answers.empty()) return {};
    auto answer = answers.front();
    answers.pop_front();
    if (auto* error = std::get_if<std::exception_ptr>(&answer)) std::rethrow_exception(*error);
    return std::get<IntelligenceCoordinatorResult>(answer);
  }
};

struct ShellCall {
  QString action;
  QString path;
  bool operator==(const ShellCall&) const = default;
};

class RecordingShell final : public SystemShell {
 public:
  std::vector<ShellCall> calls;
  QCoro::Task<bool> openFile(QString path) override {
    calls.push_back({QStringLiteral("open"), path});
    co_return true;
  }
  void revealFile(const QString& path) override { calls.push_back({QStringLiteral("reveal"), path}); }
};

template <typename T>
T* child(QWidget& root, const char* name) {
  T* found = root.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

bool shown(QWidget* widget) { return widget != nullptr && widget->isVisibleTo(widget->window()); }

class SearchScreenTest : public HomeFixture {
 public:
  std::vector<qint64> photos;
  qint64 video = 0;
  ScreenCoordinator* coordinator = nullptr;
  bool withCoordinator = true;
  RecordingShell shell;
  QStringList copied;
  QStringList notices;
  std::unique_ptr<HomeController> controller;
  std::unique_ptr<HomeScreen> screen;

  // Three photos and one video, each with an embedding (the video's best frame at 1:15).
  void SetUp() override {
    for (const QString& name : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
      photos.push_back(store(mediaAt(QStringLiteral("/lib/") + name + QStringLiteral(".jpg"), QString(64, name[0]), 1'700'000'000'000),
                             {{0, {1.0f, 0.0f}}}));
    }
    MediaItem clip = mediaAt(QStringLiteral("/lib/clip.mp4"), QString(64, u'd'), 1'700'000'000'000, QStringLiteral("video"));
    clip.durationMs = 125'000;
    video = store(clip, {{0, {0.0f, 1.0f}}, {75'000, {1.0f, 0.0f}}});
  }

  qint64 store(const MediaItem& item, const std::vector<std::pair<qint64, std::vector<float>>>& rows) {
    const qint64 id = db->insertMedia(item);
    for (const auto& [time, vector] : rows) {
      EmbeddingRecord record;
      record.mediaId = id;
      record.modelId = DatabaseService::kSearchModelId;
      record.timestampMs = time;
      record.vector = vector;
      record.createdAt = 1;
      db->upsertEmbedding(record);
    }
    return id;
  }

  void open() {
    HomeInputs in = inputs();
    in.isTextModelDownloaded = []() -> QCoro::Task<bool> { co_return true; };
    in.downloadTextModel = []() -> QCoro::AsyncGenerator<DownloadEvent> { co_return; };
    in.createSearchService = [this]() -> QCoro::Task<std::unique_ptr<SearchService>> {
      std::unique_ptr<SearchService> loaded = co_await SearchService::load(
          *db, [](QString) -> QCoro::Task<std::vector<float>> { co_return std::vector<float>{1.0f, 0.0f}; }, timers);
      co_return loaded;
    };
    if (withCoordinator) {
      in.createCoordinator = [this](SearchService&) {
        auto made = std::make_unique<ScreenCoordinator>();
        coordinator = made.get();
        return std::unique_ptr<SearchCoordinator>(std::move(made));
      };
    }
    controller = std::make_unique<HomeController>(std::move(in));
    // Till the engine's start has ended: in private mode its coordinator is built after the
    // index's switch of part, and a test's answers go to the coordinator made last.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return controller->searchService() != nullptr && !controller->searchEngineState().engineLoading; }));
    ASSERT_TRUE(figuresIn(*controller));
    screen = std::make_unique<HomeScreen>(
        *controller,
        SearchResultHooks{.shell = &shell,
                          .clipboard = [this](const QString& text) { copied << text; },
                          .showNotice = [this](const QString& text, int ms) { notices << QStringLiteral("%1 (%2)").arg(text).arg(ms); }});
    screen->resize(900, 1400);
    screen->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
  }

  IntelligenceCoordinatorResult answer(std::vector<qint64> ids, QString interpretation = {}, std::vector<QString> dimensions = {}) {
    IntelligenceCoordinatorResult result;
    result.path = IntelligencePath::localFilterPlan;
    for (size_t i = 0; i < ids.size(); ++i) result.result.photos.push_back({ids[i], 1.0 - 0.1 * static_cast<double>(i)});
    result.result.interpretation = std::move(interpretation);
    result.result.unavailableDimensions = std::move(dimensions);
    return result;
  }

  void type(const QString& text) { QTest::keyClicks(child<QLineEdit>(*screen, "homeSearchField"), text); }
  // The tiles once the results' rows are in.
  int tiles() {
    EXPECT_TRUE(resultRowsIn(*controller));
    return screen->findChild<PhotoGridView*>(QStringLiteral("homeResultsGrid"))->model()->rowCount();
  }
  std::vector<qint64> tileIds() {
    EXPECT_TRUE(resultRowsIn(*controller));
    const QAbstractItemModel* model = screen->findChild<PhotoGridView*>(QStringLiteral("homeResultsGrid"))->model();
    std::vector<qint64> ids;
    for (int row = 0; row < model->rowCount(); ++row) {
      ids.push_back(model->index(row, 0).data(SearchResultsModel::MediaIdRole).toLongLong());
    }
    return ids;
  }
  // A photo in a private folder, with an embedding like the others'.
  qint64 addSecretPhoto() {
    addFolder(QStringLiteral("/secret"), true);
    return store(mediaAt(QStringLiteral("/secret/s.jpg"), QString(64, u'e'), 1'700'000'000'000), {{0, {1.0f, 0.0f}}});
  }
  QString text(const char* name) { return child<QLabel>(*screen, name)->text(); }
};

// The line over the results counts what they are: photos, videos, or each of both.
TEST_F(SearchScreenTest, TheInterpretationLineCountsPhotosAndVideosEach) {
  open();
  const std::pair<std::vector<qint64>, QString> cases[] = {
      {{photos[0], video, photos[1]}, QStringLiteral("2 photos and 1 video • beach")},
      {{video}, QStringLiteral("1 video • beach")},
      {{photos[0]}, QStringLiteral("1 photo • beach")},
  };
  for (const auto& [ids, line] : cases) {
    SCOPED_TRACE(line.toStdString());
    coordinator->answers.push_back(answer(ids, QStringLiteral("beach")));
    QLineEdit* field = child<QLineEdit>(*screen, "homeSearchField");
    field->clear();
    type(QStringLiteral("beach"));
    timers.advanceMs(SearchRoadController::kDebounceMs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tiles() == static_cast<int>(ids.size()); }));
    EXPECT_EQ(text("homeResultsCountLine"), line);
  }
}

TEST_F(SearchScreenTest, TypingRunsOneSearchAfterTheWaitAndShowsItsTilesWithTheirLines) {
  open();
  coordinator->answers.push_back(answer({photos[1], 9999, photos[0]}, QStringLiteral("Photos of dogs"), {QStringLiteral("camera")}));
  EXPECT_TRUE(shown(child<QWidget>(*screen, "homeRecents")));
  type(QStringLiteral("dog"));
  timers.advanceMs(SearchRoadController::kDebounceMs - 1);
  EXPECT_TRUE(coordinator->calls.empty());
  timers.advanceMs(1);
  ASSERT_EQ(coordinator->calls, std::vector<QString>{QStringLiteral("dog")});

  EXPECT_TRUE(shown(child<QWidget>(*screen, "homeSearchResults")));
  EXPECT_FALSE(shown(child<QWidget>(*screen, "homeRecents")));
  EXPECT_EQ(tiles(), 2) << "a result whose row is gone is left out";
  EXPECT_EQ(text("homeResultsTitle"), QStringLiteral("Search Results"));
  EXPECT_FALSE(shown(child<QPushButton>(*screen, "homeClearFiltersButton"))) << "the field holds the query";
  EXPECT_EQ(text("homeResultsCountLine"), QStringLiteral("2 photos • Photos of dogs"));
  EXPECT_EQ(text("homeResultNotice"), QStringLiteral("ℹ camera is not yet supported."));
  EXPECT_FALSE(shown(child<QWidget>(*screen, "homeChipRow"))) << "\"dog\" names no group";
  focusSearchField(*screen);
  EXPECT_FALSE(suggestionShown(*screen, QStringLiteral("homeEmotionChip_happy"))) << "no feelings offered while the field holds text";

  // The clear button empties the field and returns to the recents at once.
  child<QLineEdit>(*screen, "homeSearchField")->findChild<QAction*>(QStringLiteral("homeSearchClear"))->trigger();
  EXPECT_TRUE(child<QLineEdit>(*screen, "homeSearchField")->text().isEmpty());
  EXPECT_FALSE(shown(child<QWidget>(*screen, "homeSearchResults")));
  EXPECT_TRUE(shown(child<QWidget>(*screen, "homeRecents")));
}

// Private mode changing either way takes the results of the part left off the page at once, and
// the query in the field runs again, after the field's pause, on the part now shown.
TEST_F(SearchScreenTest, AChangeOfPrivateModeTakesTheOtherPartsTilesOffTheGrid) {
  const qint64 secret = addSecretPhoto();
  privateMode.enter();
  open();
  coordinator->answers.push_back(answer({secret}));
  type(QStringLiteral("dog"));
  timers.advanceMs(SearchRoadController::kDebounceMs);
  ASSERT_EQ(tileIds(), std::vector<qint64>{secret});

  coordinator->answers.push_back(answer({photos[0], photos[2]}));
  privateMode.exit();
  EXPECT_FALSE(shown(child<QWidget>(*screen, "homeSearchResults")));
  timers.advanceMs(SearchRoadController::kDebounceMs);
  EXPECT_EQ(tileIds(), (std::vector<qint64>{photos[0], photos[2]}));
  EXPECT_EQ(coordinator->calls, (std::vector<QString>{QStringLiteral("dog"), QStringLiteral("dog")}));

  coordinator->answers.push_back(answer({secret}));
  privateMode.enter();
  EXPECT_FALSE(shown(child<QWidget>(*screen, "homeSearchResults")));
  timers.advanceMs(SearchRoadController::kDebounceMs);
  EXPECT_EQ(tileIds(), std::vector<qint64>{secret});
  EXPECT_EQ(child<QLineEdit>(*screen, "homeSearchField")->text(), QStringLiteral("dog")) << "what was typed stays";
}

TEST_F(SearchScreenTest, AnAnswerToASearchStartedBeforePrivateModeEndedIsNeverShown) {
  const qint64 secret = addSecretPhoto();
  privateMode.enter();
  open();
  coordinator->holding = true;
  coordinator->answers.push_back(answer({secret}));
  coordinator->answers.push_back(answer({photos[1]}));
  type(QStringLiteral("dog"));
  timers.advanceMs(SearchRoadController::kDebounceMs);
  ASSERT_EQ(coordinator->calls.size(), 1u);

  privateMode.exit();
  coordinator->release();
  EXPECT_FALSE(shown(child<QWidget>(*screen, "homeSearchResults")));
  timers.advanceMs(SearchRoadController::kDebounceMs);
  EXPECT_EQ(tileIds(), std::vector<qint64>{photos[1]});
  EXPECT_FALSE(controller->searchRoad().isSearching());
}

// The recent searches show in either mode, so a query is kept only when it was run outside private
// mode.
TEST_F(SearchScreenTest, OpeningAResultInPrivateModeKeepsNoRecentSearch) {
  const qint64 secret = addSecretPhoto();
  privateMode.enter();
  open();
  coordinator->answers.push_back(answer({secret}));
  type(QStringLiteral("dog"));
  timers.advanceMs(SearchRoadController::kDebounceMs);
  controller->openDetail({secret}, 0);
  // Writes go through a worker's connection: whatever the opening wrote has landed.
  workerPool()->waitForDone();
  QCoreApplication::processEvents();
  EXPECT_TRUE(db->listRecentSearches().isEmpty());

  coordinator->answers.push_back(answer({photos[0]}));
  privateMode.exit();
  timers.advanceMs(SearchRoadController::kDebounceMs);
  controller->openDetail({photos[0]}, 0);
  // Kept by a worker's connection.
  EXPECT_TRUE(pumpUntil([&] { return !db->listRecentSearches().isEmpty(); }));
  EXPECT_EQ(db->listRecentSearches(), QStringList{QStringLiteral("dog")});
}

// The reading line, and the notices under it when there are any, stand 8 pixels clear of the tiles.
TEST_F(SearchScreenTest, TheReadingLineAndTheNoticesStandClearOfTheTiles) {
  open();
  auto* grid = child<QWidget>(*screen, "homeResultsGrid");
  const auto bottomOf = [&](const char* name) {
    QWidget* widget = child<QWidget>(*screen, name);
    return widget->mapTo(screen.get(), QPoint(0, widget->height())).y();
  };
  struct Case {
    std::vector<QString> dimensions;
    const char* lastLine;
  };
  for (const Case& c : {Case{{}, "homeResultsHeader"}, Case{{QStringLiteral("camera")}, "homeResultNotices"}}) {
    SCOPED_TRACE(c.lastLine);
    coordinator->answers.push_back(answer({photos[0], photos[1]}, QStringLiteral("Photos of dogs"), c.dimensions));
    type(QStringLiteral("d"));
    timers.advanceMs(SearchRoadController::kDebounceMs);
    ASSERT_TRUE(resultRowsIn(*controller));
    QApplication::processEvents();
    ASSERT_TRUE(shown(grid));
    EXPECT_EQ(grid->mapTo(screen.get(), QPoint()).y() - bottomOf(c.lastLine), 8);
  }
}

// No word of a query is dropped in silence: those read after a spelling correction and those
// nothing read are named under the reading line, each as the user typed it.
TEST_F(SearchScreenTest, WordsReadAsNamesAndWordsUnreadAreNamedUnderTheReading) {
  open();
  IntelligenceCoordinatorResult read = answer({photos[0]}, QStringLiteral("Lisbon, not with Anna"));
  read.result.corrections = {{"lisbn", "Lisbon"}};
  read.result.unreadWords = {{"dogs", std::nullopt}, {"febuary", "February"}};
  coordinator->answers.push_back(read);
  type(QStringLiteral("lisbn febuary without Anna and dogs"));
  timers.advanceMs(SearchRoadController::kDebounceMs);
  ASSERT_TRUE(QTest::qWaitFor([&] { return tiles() == 1; }));
  QStringList shownNotices;
  for (QLabel* label : screen->findChildren<QLabel*>(QStringLiteral("homeResultNotice"))) {
    if (shown(label)) shownNotices << label->text();
  }
  EXPECT_EQ(shownNotices, (QStringList{QStringLiteral("ℹ Read “lisbn” as “Lisbon”."), QStringLiteral("ℹ I didn't use “dogs”."),
                                       QStringLiteral("ℹ I didn't use “febuary”. Did you mean “February”?")}));
}

TEST_F(SearchScreenTest, EmptyAnswersFailuresAndTheMediaSwitch) {
  open();
  coordinator->answers.push_back(answer({}));
  type(QStringLiteral("zebra"));
  timers.advanceMs(SearchRoadController::kDebounceMs);
  EXPECT_TRUE(shown(child<QLabel>(*screen, "homeResultsEmpty")));
  EXPECT_EQ(text("homeResultsEmpty"), QStringLiteral("Nothing in your library matches “zebra”."));
  EXPECT_FALSE(shown(child<QWidget>(*screen, "homeResultsGrid")));

  coordinator->answers.push_back(std::make_exception_ptr(ApiNetworkException(QStringLiteral("down"))));
  type(QStringLiteral("s"));
  timers.advanceMs(SearchRoadController::kDebounceMs);
  EXPECT_TRUE(shown(child<QFrame>(*screen, "homeErrorBanner")));
  EXPECT_EQ(text("errorBannerText"), QStringLiteral("Search: network error. Check your connection."));

  // The library holds a video: the switch shows, and "Videos" asks the query again in that type,
  // hiding the photos at once while it runs.
  coordinator->answers.push_back(answer({photos[0], video, photos[1]}));
  type(QStringLiteral("x"));
  timers.advanceMs(SearchRoadController::kDebounceMs);
  EXPECT_EQ(tiles(), 3);
  ASSERT_TRUE(shown(child<QWidget>(*screen, "homeMediaTypeSwitch")));
  const size_t searches = coordinator->calls.size();
  coordinator->answers.push_back(answer({video}));
  QTest::mouseClick(child<QPushButton>(*screen, "homeMediaTypeVideos"), Qt::LeftButton);
  EXPECT_EQ(controller->mediaTypeFilter(), QStringLiteral("videos"));
  EXPECT_EQ(tiles(), 1);
  EXPECT_EQ(coordinator->calls.size(), searches + 1) << "the query asked again";
  EXPECT_EQ(coordinator->calls.back(), coordinator->calls[searches - 1]);
  coordinator->answers.push_back(answer({photos[0], photos[1]}));
  QTest::mouseClick(child<QPushButton>(*screen, "homeMediaTypePhotos"), Qt::LeftButton);
  EXPECT_EQ(tiles(), 2);
}

// The count line over the results tells the tiles' number, under a browse filter too: the answer's
// matches outside the filter are not counted, and an answer of none leaves no tile of the
// filter's behind.
TEST_F(SearchScreenTest, TheCountLineTellsTheTilesNumber) {
  open();
  HandoffBrowseFilter handedOver;
  handedOver.label = QStringLiteral("London");
  handedOver.mediaIds = {photos[0], photos[1]};
  controller->selectBrowseFilter(handedOver);
  ASSERT_EQ(tiles(), 2);
  const std::pair<std::vector<qint64>, qint64> cases[] = {
      {{photos[0], photos[2], video}, 1},
      {{photos[1], photos[0], photos[2]}, 2},
      {{}, 0},
  };
  const QRegularExpression leadingCount(QStringLiteral("^(\\d+) "));
  for (const auto& [ids, count] : cases) {
    SCOPED_TRACE(count);
    coordinator->answers.push_back(answer(ids, QStringLiteral("your London trip")));
    QLineEdit* field = child<QLineEdit>(*screen, "homeSearchField");
    field->clear();
    type(QStringLiteral("London"));
    timers.advanceMs(SearchRoadController::kDebounceMs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->searchRoad().isSearching() && tiles() == count; }));
    if (count > 0) {
      const QString line = text("homeResultsCountLine");
      EXPECT_EQ(leadingCount.match(line).captured(1), QString::number(count)) << line.toStdString();
    } else {
      EXPECT_TRUE(shown(child<QLabel>(*screen, "homeResultsEmpty")));
    }
  }
}

TEST_F(SearchScreenTest, ChipsRunTheirPlansAndClearFiltersReturnsToIdle) {
  entityClusterWithPhotos(*db, QStringLiteral("dog"), QStringLiteral("Dog"), 12);
  open();
  QList<QPushButton*> emotion;
  for (const char* name : {"homeEmotionChip_happy", "homeEmotionChip_peaceful", "homeEmotionChip_cozy", "homeEmotionChip_joyful"}) {
    emotion << child<QPushButton>(*screen, name);
  }
  focusSearchField(*screen);
  ASSERT_TRUE(emotion[0]->isVisible()) << "the feelings are offered under the empty field";
  // Under a heading that says what they are, above the first of them.
  auto* heading = child<QLabel>(*screen, "homeSearchSuggestionsHeading");
  EXPECT_TRUE(heading->isVisible());
  EXPECT_EQ(heading->text(), QStringLiteral("Suggestions"));
  EXPECT_LE(heading->geometry().bottom(), emotion[0]->geometry().top());
  EXPECT_EQ(emotion[0]->text(), QStringLiteral("Happy moments"));
  EXPECT_EQ(emotion[3]->text(), QStringLiteral("Joyful celebrations"));

  coordinator->answers.push_back(answer({photos[0]}, QStringLiteral("Showing photos that look happy")));
  QTest::mouseClick(emotion[0], Qt::LeftButton);
  ASSERT_EQ(coordinator->planCalls.size(), 1u);
  ASSERT_TRUE(resultRowsIn(*controller));
  EXPECT_EQ(text("homeResultsTitle"), QStringLiteral("Search Results"));
  EXPECT_TRUE(shown(child<QPushButton>(*screen, "homeClearFiltersButton"))) << "the results came from a chip";
  EXPECT_EQ(text("homeResultsCountLine"), QStringLiteral("1 photo • Showing photos that look happy"));
  QTest::mouseClick(child<QPushButton>(*screen, "homeClearFiltersButton"), Qt::LeftButton);
  EXPECT_FALSE(shown(child<QWidget>(*screen, "homeSearchResults")));

  type(QStringLiteral("d"));
  EXPECT_EQ(screen->findChild<QPushButton*>(QStringLiteral("homeEntityChip")), nullptr) << "one letter names no group";
  type(QStringLiteral("ogs"));
  QApplication::processEvents();
  auto* entity = child<QPushButton>(*screen, "homeEntityChip");
  ASSERT_TRUE(shown(entity));
  EXPECT_EQ(entity->text(), QStringLiteral("Filter by: Dog (12 photos)"));
  coordinator->answers.push_back(answer({photos[2]}, QStringLiteral("12 photos in your Dog group")));
  QTest::mouseClick(entity, Qt::LeftButton);
  ASSERT_EQ(coordinator->planCalls.size(), 2u);
  EXPECT_TRUE(child<QLineEdit>(*screen, "homeSearchField")->text().isEmpty());
  EXPECT_EQ(tiles(), 1);
}

// The keyboard reaches the suggestions from the field, which keeps the focus: Down marks the first
// and moves on, Up goes back and out of them, Enter runs the one marked. Esc closes them until
// the field is entered again; a letter typed while they show goes into the field and closes them.
TEST_F(SearchScreenTest, TheKeyboardMovesThroughTheSuggestionsAndRunsOne) {
  open();
  auto* field = child<QLineEdit>(*screen, "homeSearchField");
  auto* suggestions = screen->findChild<SearchSuggestions*>(QStringLiteral("homeSearchSuggestions"));
  ASSERT_NE(suggestions, nullptr);
  EXPECT_FALSE(suggestions->isVisible()) << "nothing offered before the field has the focus";
  focusSearchField(*screen);
  ASSERT_TRUE(suggestions->isVisible());
  EXPECT_EQ(suggestions->marked(), -1) << "nothing marked before Down";
  // Keys the window system hands to the field reach them as well.
  QTest::keyClick(field, Qt::Key_Down);
  EXPECT_EQ(suggestions->marked(), 0);
  QTest::keyClick(field, Qt::Key_Up);
  EXPECT_EQ(suggestions->marked(), -1);
  struct Step {
    Qt::Key key;
    int marked;
  };
  for (const Step& step : {Step{Qt::Key_Down, 0}, Step{Qt::Key_Down, 1}, Step{Qt::Key_Up, 0}, Step{Qt::Key_Up, -1},
                           Step{Qt::Key_Down, 0}, Step{Qt::Key_Down, 1}}) {
    QTest::keyClick(suggestions, step.key);
    EXPECT_EQ(suggestions->marked(), step.marked);
  }
  EXPECT_TRUE(field->hasFocus()) << "the field keeps the focus";
  coordinator->answers.push_back(answer({photos[0]}, QStringLiteral("Showing photos that look peaceful")));
  QTest::keyClick(suggestions, Qt::Key_Return);
  ASSERT_EQ(coordinator->planCalls.size(), 1u);
  ASSERT_TRUE(controller->searchRoad().activeEmotionChip().has_value());
  EXPECT_EQ(controller->searchRoad().activeEmotionChip()->emotion, QStringLiteral("peaceful"));
  EXPECT_FALSE(suggestions->isVisible());

  // Back on the idle page the user sees their photos, not the suggestions; Down in the empty field
  // offers them; Esc closes them, and they stay closed through the page's changes while the field
  // keeps the focus.
  QTest::mouseClick(child<QPushButton>(*screen, "homeClearFiltersButton"), Qt::LeftButton);
  EXPECT_FALSE(suggestions->isVisible()) << "a cleared search does not pop the suggestions over the photos";
  field->setFocus();
  QTest::keyClick(field, Qt::Key_Down);
  ASSERT_TRUE(suggestions->isVisible());
  QTest::keyClick(suggestions, Qt::Key_Escape);
  EXPECT_FALSE(suggestions->isVisible());
  controller->setMediaTypeFilter(QStringLiteral("photos"));
  EXPECT_FALSE(suggestions->isVisible());
  EXPECT_TRUE(field->hasFocus());

  // Entered again, the field offers them again, and a letter typed goes into it.
  child<QPushButton>(*screen, "homeMediaTypeAll")->setFocus();
  EXPECT_FALSE(suggestions->isVisible());
  focusSearchField(*screen);
  ASSERT_TRUE(suggestions->isVisible());
  QTest::keyClick(suggestions, Qt::Key_S);
  EXPECT_EQ(field->text(), QStringLiteral("s"));
  EXPECT_FALSE(suggestions->isVisible());
  // The user's own edit that empties the field offers them again; the program's emptying of it
  // or handing it the focus does not.
  QTest::keyClick(field, Qt::Key_Backspace);
  EXPECT_TRUE(suggestions->isVisible());
  QTest::keyClick(suggestions, Qt::Key_Escape);
  field->setText(QStringLiteral("dogs"));
  field->clear();
  EXPECT_FALSE(suggestions->isVisible());
  child<QPushButton>(*screen, "homeMediaTypeAll")->setFocus();
  field->setFocus(Qt::OtherFocusReason);
  EXPECT_FALSE(suggestions->isVisible());
}

TEST_F(SearchScreenTest, SimilarPhotosShowUnderTheSourcesNameAsTheirTitle) {
  open();
  std::optional<MediaItem> source = db->getMediaById(photos[0]);
  ASSERT_TRUE(source);
  EXPECT_TRUE(controller->canFindSimilar(*source));
  controller->findSimilar(*source);
  ASSERT_TRUE(shown(child<QWidget>(*screen, "homeResultsHeader")));
  EXPECT_EQ(text("homeResultsTitle"), QStringLiteral("Similar to a.jpg"));
  ASSERT_TRUE(shown(child<QToolButton>(*screen, "homeSimilarClose")));
  EXPECT_EQ(child<QToolButton>(*screen, "homeSimilarClose")->toolTip(), QStringLiteral("Clear"));
  EXPECT_FALSE(shown(child<QPushButton>(*screen, "homeShowMoreButton")));
  EXPECT_GE(tiles(), 1);
  QTest::mouseClick(child<QToolButton>(*screen, "homeSimilarClose"), Qt::LeftButton);
  EXPECT_FALSE(shown(child<QWidget>(*screen, "homeSearchResults")));
}

// Fault: each kind of result headed its tiles its own way: a timing line in milliseconds under the
// field, an italic line of how the words were read, "Similar to …" in a banner with no count. Every
// kind shows its title, its count line in regular weight, then the tiles.
TEST_F(SearchScreenTest, EveryKindOfResultHeadsItsTilesAlike) {
  open();
  HandoffBrowseFilter handedOver;
  handedOver.label = QStringLiteral("London");
  handedOver.mediaIds = {photos[0], photos[1]};
  struct Case {
    const char* name;
    std::function<void()> show;
    QString title;
    QString countLine;  // a pattern
  };
  const Case cases[] = {
      {"a query",
       [&] {
         coordinator->answers.push_back(answer({photos[0], photos[1]}, QStringLiteral("Photos of dogs")));
         type(QStringLiteral("dog"));
         timers.advanceMs(SearchRoadController::kDebounceMs);
       },
       QStringLiteral("Search Results"), QStringLiteral("^2 photos • Photos of dogs$")},
      {"a filter", [&] { controller->selectBrowseFilter(handedOver); }, browse_texts::headerTitle(handedOver),
       QStringLiteral("^2 photos$")},
      {"similar photos", [&] { controller->findSimilar(*db->getMediaById(photos[0])); }, QStringLiteral("Similar to a.jpg"),
       QStringLiteral("^\\d+ (photos?|videos?)( and \\d+ videos?)?$")},
  };
  const QRegularExpression milliseconds(QStringLiteral("\\d\\s?ms\\b"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller->clearAllFilters();
    c.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return resultRowsIn(*controller) && shown(child<QWidget>(*screen, "homeResultsGrid")); }));
    QApplication::processEvents();
    ASSERT_TRUE(shown(child<QWidget>(*screen, "homeResultsHeader")));
    EXPECT_EQ(text("homeResultsTitle"), c.title);
    auto* count = child<QLabel>(*screen, "homeResultsCountLine");
    ASSERT_TRUE(shown(count));
    EXPECT_TRUE(QRegularExpression(c.countLine).match(count->text()).hasMatch()) << count->text().toStdString();
    EXPECT_LE(count->font().weight(), QFont::Normal);
    for (QLabel* label : screen->findChildren<QLabel*>()) {
      if (!shown(label)) continue;
      SCOPED_TRACE(label->objectName().toStdString() + ": " + label->text().toStdString());
      EXPECT_FALSE(milliseconds.match(label->text()).hasMatch());
      EXPECT_FALSE(label->font().italic());
    }
    // The tiles under the header.
    EXPECT_GE(child<QWidget>(*screen, "homeResultsGrid")->mapTo(screen.get(), QPoint()).y(),
              count->mapTo(screen.get(), QPoint(0, count->height())).y());
  }
}

// Fault: a search that found nothing said so in one line, and offered no way on. Its empty state
// offers the library's own places and trips, of the most photos first; choosing one shows its
// photos in place of the search.
TEST_F(SearchScreenTest, ASearchThatFoundNothingOffersTheLibrarysPlaces) {
  LocationRecord place;
  place.name = QStringLiteral("Lisbon");
  place.country = QStringLiteral("Portugal");
  place.countryCode = QStringLiteral("PT");
  const qint64 lisbon = db->insertLocation(place);
  for (const qint64 id : {photos[0], photos[1]}) db->linkMediaLocation(id, lisbon);
  db->refreshLocationCount(lisbon);
  open();
  coordinator->answers.push_back(answer({}));
  type(QStringLiteral("zebra"));
  timers.advanceMs(SearchRoadController::kDebounceMs);
  auto* state = child<QWidget>(*screen, "homeResultsEmptyState");
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown(state); }));
  EXPECT_EQ(child<QLabel>(*state, "homeEmptyStateHeading")->text(), QStringLiteral("No matches"));
  EXPECT_EQ(text("homeResultsEmpty"), QStringLiteral("Nothing in your library matches “zebra”."));
  QPushButton* chip = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    chip = state->findChild<QPushButton*>(QStringLiteral("homeEmptyStateChip"));
    return chip != nullptr && shown(chip);
  }));
  EXPECT_EQ(chip->text(), QStringLiteral("Lisbon"));
  EXPECT_LE(state->findChildren<QPushButton*>(QStringLiteral("homeEmptyStateChip")).size(), 3);
  chip->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return resultRowsIn(*controller) && tiles() == 2; }));
  EXPECT_TRUE(child<QLineEdit>(*screen, "homeSearchField")->text().isEmpty());
  EXPECT_FALSE(shown(state));
}

// The tiles line up with the column: the first one's left edge and the last column's right edge
// are the grid's own, at every number of columns.
TEST_F(SearchScreenTest, TheResultTilesFillTheColumnFromEdgeToEdge) {
  withCoordinator = false;
  open();
  type(QStringLiteral("clip"));
  timers.advanceMs(SearchRoadController::kDebounceMs);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !controller->searchRoad().isSearching(); }));
  ASSERT_TRUE(resultRowsIn(*controller));
  auto* grid = child<PhotoGridView>(*screen, "homeResultsGrid");
  ASSERT_TRUE(shown(grid));
  ASSERT_EQ(grid->model()->rowCount(), 4);
  EXPECT_TRUE(grid->sections().empty()) << "results keep their rank order, not by day";
  for (const int width : {300, 520, 700, 900}) {
    screen->resize(width, 1400);
    QApplication::processEvents();
    SCOPED_TRACE(width);
    expectTilesFillTheWidth(*grid);
  }
}

// Back on the idle page after similar photos, the suggestions open under the field again, where
// they opened before, as wide as the field is now.
TEST_F(SearchScreenTest, TheSuggestionsOpenUnderTheFieldAgainAfterSimilarPhotos) {
  open();
  focusSearchField(*screen);
  auto* suggestions = screen->findChild<PopoverFrame*>(QStringLiteral("homeSearchSuggestions"));
  ASSERT_NE(suggestions, nullptr);
  auto* field = child<QWidget>(*screen, "homeSearchField");
  const auto panel = [&] {
    QApplication::processEvents();
    return QRect(suggestions->mapToGlobal(suggestions->panelRect().topLeft()), suggestions->panelRect().size());
  };
  const auto fieldBottomLeft = [&] { return field->mapToGlobal(QPoint(0, field->height())); };
  ASSERT_TRUE(suggestions->isVisible());
  const QRect before = panel();
  EXPECT_EQ(before.topLeft(), fieldBottomLeft() + QPoint(0, PopoverFrame::kGap));
  EXPECT_EQ(before.width(), field->width());
  std::optional<MediaItem> source = db->getMediaById(photos[0]);
  ASSERT_TRUE(source);
  // Asked for from the detail panel, which narrows the column until find similar closes it.
  screen->resize(420, 1400);
  QApplication::processEvents();
  controller->findSimilar(*source);
  QApplication::processEvents();
  EXPECT_FALSE(suggestions->isVisible());
  screen->resize(900, 1400);
  QApplication::processEvents();
  QTest::mouseClick(child<QToolButton>(*screen, "homeSimilarClose"), Qt::LeftButton);
  ASSERT_TRUE(suggestions->isVisible());
  EXPECT_EQ(panel().topLeft(), fieldBottomLeft() + QPoint(0, PopoverFrame::kGap));
  EXPECT_EQ(panel().width(), field->width());
}

// Fault: the suggestions opened right under the field, over the banner under it, whose message
// and button were hidden while the list showed. With a banner there they open under it, as wide
// as the field; once it goes they are under the field again.
TEST_F(SearchScreenTest, TheSuggestionsLeaveTheBannerUnderTheFieldInSight) {
  open();
  auto* banner = child<ErrorBanner>(*screen, "homeErrorBanner");
  banner->setText(QStringLiteral("The library could not be read"));
  QApplication::processEvents();
  ASSERT_TRUE(banner->isVisible());
  focusSearchField(*screen);
  auto* suggestions = screen->findChild<PopoverFrame*>(QStringLiteral("homeSearchSuggestions"));
  ASSERT_TRUE(suggestions != nullptr && suggestions->isVisible());
  auto* field = child<QWidget>(*screen, "homeSearchField");
  const auto panel = [&] {
    QApplication::processEvents();
    return QRect(suggestions->mapToGlobal(suggestions->panelRect().topLeft()), suggestions->panelRect().size());
  };
  const auto slot = [&] { return QRect(screen->bannersSlot()->mapToGlobal(QPoint(0, 0)), screen->bannersSlot()->size()); };
  EXPECT_FALSE(panel().intersects(slot())) << "the list covers the banner";
  EXPECT_EQ(panel().top(), slot().bottom() + 1 + PopoverFrame::kGap);
  EXPECT_EQ(panel().left(), field->mapToGlobal(QPoint(0, 0)).x());
  EXPECT_EQ(panel().width(), field->width());

  banner->setText(QString());
  QApplication::processEvents();
  ASSERT_TRUE(suggestions->isVisible());
  EXPECT_EQ(panel().topLeft(), field->mapToGlobal(QPoint(0, field->height())) + QPoint(0, PopoverFrame::kGap));
}

TEST_F(SearchScreenTest, TileGesturesReachTheShellTheClipboardAndThePanel) {
  withCoordinator = false;
  open();
  type(QStringLiteral("clip"));
  timers.advanceMs(SearchRoadController::kDebounceMs);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !controller->searchRoad().isSearching(); }));
  ASSERT_TRUE(resultRowsIn(*controller));
  auto* grid = child<PhotoGridView>(*screen, "homeResultsGrid");
  ASSERT_TRUE(shown(grid));
  int row = -1;
  const auto& results = static_cast<SearchResultsModel*>(grid->model())->results();
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i].item.id == video) row = static_cast<int>(i);
  }
  ASSERT_GE(row, 0);
  EXPECT_EQ(grid->model()->index(row, 0).data(SearchResultsModel::FrameTimeTextRole).toString(), QStringLiteral("1:15"));
  const QRect tile = grid->visualRect(grid->model()->index(row, 0));
  const QPoint picture = tile.center();
  // What the tile's caption said is in its tooltip: where the video matched.
  EXPECT_TRUE(grid->model()->index(row, 0).data(Qt::ToolTipRole).toString().contains(QStringLiteral("Match at 1:15")));

  // Fault: the double click's first click opened the panel (marking the video viewed) before
  // the file opened.
  QSignalSpy opened(controller.get(), &HomeController::detailRequested);
  QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, picture);
  EXPECT_EQ(shell.calls.back(), (ShellCall{QStringLiteral("open"), QStringLiteral("/lib/clip.mp4")}));
  EXPECT_EQ(notices.back(), QStringLiteral("Match at 1:15 (3000)"));
  timers.advanceMs(QApplication::doubleClickInterval());
  EXPECT_EQ(opened.size(), 0) << "a double click opens the file alone";
  EXPECT_TRUE(db->getRecentlyViewedMedia(std::nullopt, false).empty());

  // The tile's menu: show it in its folder, copy its path; neither opens the panel.
  chooseInNextMenu(QStringLiteral("homeResultRevealAction"));
  QTest::mouseClick(grid->viewport(), Qt::RightButton, {}, picture);
  EXPECT_EQ(shell.calls.back(), (ShellCall{QStringLiteral("reveal"), QStringLiteral("/lib/clip.mp4")}));
  chooseInNextMenu(QStringLiteral("homeResultCopyPathAction"));
  QTest::mouseClick(grid->viewport(), Qt::RightButton, {}, picture);
  EXPECT_EQ(copied, QStringList{QStringLiteral("/lib/clip.mp4")});
  EXPECT_EQ(notices.back(), QStringLiteral("Path copied (2000)"));
  timers.advanceMs(QApplication::doubleClickInterval());
  EXPECT_EQ(opened.size(), 0) << "a right click is not a tap";

  // A single click opens the panel once no second click followed.
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, picture);
  timers.advanceMs(QApplication::doubleClickInterval() - 1);
  EXPECT_EQ(opened.size(), 0);
  timers.advanceMs(1);
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(controller->selectedMediaId(), video);
  const AnalyticsEvent* event = lastEvent(QStringLiteral("search_result_opened"));
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->properties.value(QStringLiteral("result_rank")).toInteger(), row + 1);
  // The search is kept by a worker's connection.
  EXPECT_TRUE(pumpUntil([&] { return db->listRecentSearches().value(0) == QStringLiteral("clip"); }));
}

// What the detail panel's arrows step through: the whole library a row at a time, then the
// results once a search shows them, then the library again.
TEST_F(SearchScreenTest, TheArrowsStepThroughWhatHomeShowsNow) {
  open();
  LibraryTimelineModel& timeline = controller->timeline();
  timeline.want(0, 1);
  ASSERT_TRUE(pumpUntil([&] { return timeline.outlineRead() && !timeline.reading(); }));
  ASSERT_GE(timeline.rowCount(), 2);
  const qint64 newest = *timeline.itemAt(0)->id;
  const qint64 next = *timeline.itemAt(1)->id;
  EXPECT_TRUE(controller->navigableIds().isEmpty());
  EXPECT_EQ(controller->stepFrom(newest, +1), next);
  coordinator->answers.push_back(answer({photos[2], photos[0]}));
  type(QStringLiteral("dog"));
  timers.advanceMs(SearchRoadController::kDebounceMs);
  ASSERT_TRUE(QTest::qWaitFor([this] { return tiles() == 2; }));
  EXPECT_EQ(controller->navigableIds(), (QList<qint64>{photos[2], photos[0]}));
  EXPECT_EQ(controller->stepFrom(newest, +1), std::nullopt);
  child<QLineEdit>(*screen, "homeSearchField")->findChild<QAction*>(QStringLiteral("homeSearchClear"))->trigger();
  EXPECT_EQ(controller->stepFrom(newest, +1), next);
}

// The search's own outside texts: the file names of its tiles, the service's reading of the
// query and the dimensions it names, the photo that similar photos are shown for.
TEST_F(SearchScreenTest, OutsideTextsOfASearchShowAsTheyStand) {
  std::vector<qint64> named;
  for (const OutsideName& name : kOutsideNames) {
    named.push_back(store(mediaAt(QStringLiteral("/lib/") + name.text + QStringLiteral(".jpg"),
                                  QString(64, QChar(u'e' + static_cast<char16_t>(named.size()))), 1'700'000'000'000),
                          {{0, {1.0f, 0.0f}}}));
  }
  open();
  QStringList dimensions;
  for (const OutsideName& name : kOutsideNames) dimensions << name.text;
  coordinator->answers.push_back(answer(named, QStringLiteral("Photos of ") + dimensions.join(u' '),
                                        std::vector<QString>(dimensions.begin(), dimensions.end())));
  type(QStringLiteral("anything"));
  timers.advanceMs(SearchRoadController::kDebounceMs);
  ASSERT_TRUE(QTest::qWaitFor([this] { return tiles() == static_cast<int>(kOutsideNames.size()); }));
  screen->resize(1600, 1200);
  QApplication::processEvents();
  OutsideTextScan scan = scanOutsideText(*screen);
  EXPECT_TRUE(scan.misshown.isEmpty()) << scan.misshown.join(u'\n').toStdString();
  for (const char* where : {"homeResultsCountLine", "homeResultNotice", "homeResultsGrid row 0 tooltip"}) {
    EXPECT_TRUE(scan.showsLiterally(QString::fromLatin1(where))) << where;
  }

  controller->findSimilar(*db->getMediaById(named[1]));
  ASSERT_TRUE(QTest::qWaitFor([this] { return shown(child<QWidget>(*screen, "homeSimilarClose")); }));
  QApplication::processEvents();
  scan = scanOutsideText(*screen);
  EXPECT_TRUE(scan.misshown.isEmpty()) << scan.misshown.join(u'\n').toStdString();
  EXPECT_TRUE(scan.showsLiterally(QStringLiteral("homeResultsTitle")));
}

// What a tile shows of its hit: the frame's own thumbnail when it exists, the times as m:ss, the
// snippet without its bold marks, the file name without a date.
TEST(SearchResultsModelTest, TilesShowTheirHitsMarks) {
  QTemporaryDir dir;
  const QString thumbnail = dir.filePath(QStringLiteral("hash.jpg"));
  QDir(dir.path()).mkpath(QStringLiteral("hash_frames"));
  QFile frame(dir.filePath(QStringLiteral("hash_frames/75000.jpg")));
  ASSERT_TRUE(frame.open(QIODevice::WriteOnly));
  frame.close();

  RankedResult hit;
  hit.item.id = 7;
  hit.item.filePath = QStringLiteral("/lib/clip.mp4");
  hit.item.fileHash = QStringLiteral("hash");
  hit.item.mediaType = QStringLiteral("video");
  hit.item.durationMs = 3'725'000;
  hit.item.thumbnailPath = thumbnail;
  hit.frameTimeMs = 75'000;
  hit.snippet = QStringLiteral("we saw a <b>whale</b> today");
  hit.snippetTimeMs = 61'000;
  hit.badge = QStringLiteral("On this device and your iPhone");
  RankedResult other = hit;
  other.frameTimeMs = 80'000;
  other.snippet.reset();

  ThumbnailCache cache(1);
  SearchResultsModel model(cache, QTimeZone::utc());
  const std::vector<RankedResult> rows{hit, other};
  model.showRows(rows);
  const QModelIndex first = model.index(0, 0);
  const QModelIndex second = model.index(1, 0);
  EXPECT_EQ(first.data(SearchResultsModel::ThumbnailPathRole).toString(), frame.fileName());
  EXPECT_EQ(second.data(SearchResultsModel::ThumbnailPathRole).toString(), thumbnail) << "no such frame file";
  EXPECT_EQ(first.data(SearchResultsModel::FrameTimeTextRole).toString(), QStringLiteral("1:15"));
  EXPECT_EQ(first.data(SearchResultsModel::DurationTextRole).toString(), QStringLiteral("1:02:05"));
  EXPECT_EQ(first.data(SearchResultsModel::SnippetRole).toString(), QStringLiteral("we saw a whale today"));
  EXPECT_EQ(second.data(SearchResultsModel::SnippetRole).toString(), QString());
  EXPECT_EQ(first.data(SearchResultsModel::DateTextRole).toString(), QStringLiteral("clip.mp4"));
  // What a tile's caption said is in its tooltip, a line each: where it matched, the words, the devices.
  EXPECT_EQ(first.data(Qt::ToolTipRole).toString(),
            QStringLiteral("/lib/clip.mp4\nSpoken-words match at 1:01\n\u201cwe saw a whale today\u201d\nOn this device and your iPhone"));
  EXPECT_FALSE(first.data(photo_grid::PlaceholderRole).toBool());
  EXPECT_EQ(search_texts::matchNotice(hit.snippetTimeMs, hit.frameTimeMs), QStringLiteral("Spoken-words match at 1:01"));
  EXPECT_EQ(search_texts::matchNotice(std::nullopt, 75'000), QStringLiteral("Match at 1:15"));
  EXPECT_EQ(search_texts::matchNotice(std::nullopt, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace zentu
