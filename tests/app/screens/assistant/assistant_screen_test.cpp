// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/assistant/assistant_screen.h"

#include "app/screens/assistant/markdown_label.h"
#include "app/screens/assistant/photo_strip.h"
#include "app/widgets/markdown_html.h"
#include "app/widgets/thumbnail_cache.h"

#include "app/utils/api_exception.h"
#include "app/utils/style_roles.h"
#include "assistant_test_support.h"
#include "support/developer_text.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cstdlib>

namespace zentu::testing {
namespace {

// Drives a real AssistantScreen with scripted cloud answers and a local library, and reads the
// result from its widgets by object name. A test calls build, which starts the first pull, then
// answer or failCloud to finish both halves of it, and then taps cards and looks at the labels,
// the recorded opens or the queued analytics events. A pull waits until it is answered, so the
// page can be checked while it loads. The last tests take the photo strip and the reference label
// alone, without the page.
std::vector<AssistantSearch> numberedSearches(int count) {
  std::vector<AssistantSearch> searches;
  for (int i = 0; i < count; ++i) {
    // The number becomes the day, padded to two digits: query 16 is dated 2024-01-16 and is the
    // newest of its list. Counts above 31 would make dates that do not exist.
    searches.push_back(searchAt(QStringLiteral("2024-01-%1T10:00:00Z").arg(i + 1, 2, 10, QLatin1Char('0')),
                                QStringLiteral("query %1").arg(i + 1)));
  }
  return searches;
}

class AssistantScreenTest : public AssistantLibraryTest {
 protected:
  std::unique_ptr<AssistantScreen> screen;

  // A second call replaces the screen but keeps the fixture's database, so it acts like opening
  // the page again over the same stored data.
  void build(TextDocumentLoader loader = {}) {
    screen = std::make_unique<AssistantScreen>(new AssistantController(inputs(std::move(loader))));
    screen->resize(800, 900);
  }
  // Answers both pulls of one refresh.
  void answer(std::vector<AssistantSearch> searches, AssistantOrganization organization = {}) {
    cloudSearches.open(std::move(searches));
    cloudOrganization.open(std::move(organization));
  }
  // A plain runtime_error stands for an ordinary failure; the refusal for switched-off cloud
  // access has its own exception type and its own test.
  void failCloud() {
    cloudSearches.fail(std::make_exception_ptr(std::runtime_error("offline")));
    cloudOrganization.fail(std::make_exception_ptr(std::runtime_error("offline")));
  }
  // Titles come from the accessible names, in the order findChildren gives, which the tests take
  // as the shown order. Pass another widget to read a page other than the screen itself.
  QStringList cardTitles(const char* objectName, QWidget* within = nullptr) {
    QStringList titles;
    for (QWidget* card : (within ? within : screen.get())->findChildren<QWidget*>(QString::fromLatin1(objectName))) {
      titles << card->accessibleName();
    }
    return titles;
  }
  QString cardSubtitle(const char* objectName, int index) {
    return screen->findChildren<QWidget*>(QString::fromLatin1(objectName)).at(index)->findChild<QLabel*>(
        QStringLiteral("cardSubtitle"))->text();
  }
  QLabel* label(const char* objectName) { return screen->findChild<QLabel*>(QString::fromLatin1(objectName)); }
  // The click goes straight to the widget, 5 pixels in from its top left corner, so it also works
  // on a screen that was never shown.
  void tap(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(5, 5)); }
};

TEST_F(AssistantScreenTest, ShowsTheNewestFiveCardsAndAShowAllCardBeyondThem) {
  // Five is the boundary, where all cards fit and no further card is needed; sixteen is well past
  // it.
  for (const int count : {5, 16}) {
    build();
    answer(numberedSearches(count));
    EXPECT_EQ(cardTitles("assistantSearchCard").size(), 5) << count;
    // The list is made oldest first, so the highest number in front shows that the page sorted it.
    EXPECT_EQ(cardTitles("assistantSearchCard").first(), QStringLiteral("query %1").arg(count)) << count;
    const QStringList showAll = cardTitles("assistantShowAll");
    if (count == 5) {
      EXPECT_TRUE(showAll.isEmpty());
    } else {
      EXPECT_EQ(showAll, QStringList{QStringLiteral("Show all 16 searches")});
      // The page of all searches lists all 16; tapping one closes it and opens the search on Home.
      QWidget* page = screen->openAllSearches();
      // The page may delete itself once closed. The guard then becomes null, and the check below
      // accepts either a deleted page or a hidden one.
      QPointer<QWidget> guard(page);
      // A sheet inside the window, ended by its own Done.
      EXPECT_TRUE(page->windowFlags().testFlag(Qt::FramelessWindowHint));
      EXPECT_NE(page->findChild<QPushButton*>(QStringLiteral("assistantAllSearchesDone")), nullptr);
      const auto cards = page->findChildren<QWidget*>(QStringLiteral("assistantSearchCard"));
      ASSERT_EQ(cards.size(), 16);
      tap(cards.last());
      QApplication::processEvents();
      EXPECT_TRUE(guard.isNull() || !guard->isVisible());
      ASSERT_EQ(opened.size(), 1u);
      EXPECT_EQ(opened[0].label, QStringLiteral("query 1"));  // the oldest comes last
    }
  }
}

TEST_F(AssistantScreenTest, CardsReadTitleAndResultCount) {
  build();
  // With an empty query the title comes from the tool's name, here find_similar.
  AssistantSearch one = searchAt(QStringLiteral("2024-03-01T00:00:00Z"), QString(), QStringLiteral("find_similar"));
  one.resultCount = 1;
  // Neither a query nor a known tool name is there, so the general title is expected.
  AssistantSearch none = searchAt(QStringLiteral("2024-02-01T00:00:00Z"), std::nullopt, QStringLiteral("mystery"));
  none.resultCount = 0;
  AssistantSearch many = searchAt(QStringLiteral("2024-01-01T00:00:00Z"), QStringLiteral("sunsets in <b>Rome</b>"));
  many.resultCount = 12;
  // Handed over oldest first, so the expected order below is the reverse of this one.
  answer({many, none, one});
  EXPECT_EQ(cardTitles("assistantSearchCard"),
            (QStringList{QStringLiteral("Similar photos"), QStringLiteral("Assistant results"),
                         QStringLiteral("sunsets in <b>Rome</b>")}));
  // Only a count of 1 takes the singular; 0 reads as a plural.
  EXPECT_EQ(cardSubtitle("assistantSearchCard", 0), QStringLiteral("1 result"));
  EXPECT_EQ(cardSubtitle("assistantSearchCard", 1), QStringLiteral("0 results"));
  EXPECT_EQ(cardSubtitle("assistantSearchCard", 2), QStringLiteral("12 results"));
  // Outside text stays plain: the query's markup is shown, not applied.
  EXPECT_EQ(screen->findChildren<QWidget*>(QStringLiteral("assistantSearchCard"))
                .at(2)->findChild<QLabel*>(QStringLiteral("cardTitle"))->textFormat(),
            Qt::PlainText);
}

TEST_F(AssistantScreenTest, LocalSearchesShowWhenTheCloudIsDownAndTheErrorOnlyWithoutAny) {
  build();
  failCloud();
  EXPECT_NE(label("assistantSearchesError"), nullptr);
  EXPECT_EQ(label("assistantSearchesError")->text(), QStringLiteral("Couldn't load your assistant searches. Try again."));

  // Each search is one second later than the one before, which makes local 2 the newest.
  for (int i = 0; i < 3; ++i) addLocalSearch(QStringLiteral("search_photos"), QStringLiteral("local %1").arg(i), {}, 2, 1'700'000'000 + i);
  // The page reads the new local rows on a refresh, so one is needed even though the cloud will
  // fail again.
  tap(screen->findChild<QToolButton*>(QStringLiteral("assistantRefresh")));
  failCloud();
  EXPECT_EQ(label("assistantSearchesError"), nullptr);
  EXPECT_EQ(cardTitles("assistantSearchCard"),
            (QStringList{QStringLiteral("local 2"), QStringLiteral("local 1"), QStringLiteral("local 0")}));
}

// The cloud refuses its searches while Cloud AI Access is off: a retry cannot help, so the page
// says what to turn on and where, and leads there, instead of an error.
TEST_F(AssistantScreenTest, CloudAccessOffSaysWhereToTurnItOnInsteadOfAnError) {
  build();
  // Both halves fail with the same typed exception, which is what separates this state from being
  // offline.
  cloudSearches.fail(std::make_exception_ptr(ApiCloudNotEnabledException()));
  cloudOrganization.fail(std::make_exception_ptr(ApiCloudNotEnabledException()));
  EXPECT_EQ(label("assistantSearchesError"), nullptr);
  QLabel* note = label("assistantCloudOffText");
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->text().contains(QStringLiteral("Settings → Cloud AI Access"))) << note->text().toStdString();
  EXPECT_FALSE(note->text().contains(QStringLiteral("Try again")));
  auto* open = screen->findChild<QPushButton*>(QStringLiteral("assistantCloudOffOpenSettings"));
  ASSERT_NE(open, nullptr);
  open->click();
  EXPECT_EQ(settingsCloudOpened, 1);

  // The searches of this computer need no cloud: they show, and the note goes. (The scripted
  // refusal stands for the next pull too.)
  addLocalSearch(QStringLiteral("search_photos"), QStringLiteral("local"), {}, 2, 1'700'000'000);
  tap(screen->findChild<QToolButton*>(QStringLiteral("assistantRefresh")));
  // A widget given to deleteLater is still found by findChild until its deferred deletion is
  // delivered, so the deletion is forced here before the note is looked for.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(screen->controller().cloudAccessOff());
  EXPECT_EQ(label("assistantCloudOffText"), nullptr);
  EXPECT_EQ(cardTitles("assistantSearchCard"), QStringList{QStringLiteral("local")});
}

// Without an account the cloud is not asked: the page says that its cloud searches need one
// and leads to Settings → Account, with this computer's searches, when there are any, below.
TEST_F(AssistantScreenTest, WithoutAnAccountItSaysSoAndAsksTheCloudNothing) {
  struct Case {
    const char* name;
    int localSearches;
  };
  // Both cases must look the same apart from the number of cards: a local search neither hides the
  // account note nor brings up the empty text.
  for (const Case& c : {Case{"NoLocalSearches", 0}, Case{"OneLocalSearch", 1}}) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so rows from the turn before have to go.
    exec(QStringLiteral("DELETE FROM local_assistant_searches"));
    for (int i = 0; i < c.localSearches; ++i) {
      addLocalSearch(QStringLiteral("search_photos"), QStringLiteral("local"), {}, 2, 1'700'000'000);
    }
    int accountOpened = 0;
    AssistantInputs in = inputs();
    in.account = AccountGate{.signedIn = [] { return false; }, .openSignIn = [&accountOpened] { ++accountOpened; }};
    // The counters run on across turns, so the check compares with their sum before the screen is
    // built.
    const int cloudCallsBefore = cloudSearches.calls + cloudOrganization.calls;
    screen = std::make_unique<AssistantScreen>(new AssistantController(std::move(in)));

    EXPECT_EQ(cloudSearches.calls + cloudOrganization.calls, cloudCallsBefore);
    ASSERT_NE(label("needsAccountText"), nullptr);
    EXPECT_EQ(label("needsAccountText")->text(), QStringLiteral("Needs an account. Sign in from Settings → Account."));
    EXPECT_EQ(label("assistantSearchesError"), nullptr);
    EXPECT_EQ(label("assistantSearchesEmpty"), nullptr);
    EXPECT_EQ(cardTitles("assistantSearchCard").size(), c.localSearches);
    auto* open = screen->findChild<QPushButton*>(QStringLiteral("needsAccountButton"));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), QStringLiteral("Open Settings"));
    // The button must call the gate's openSignIn, which here only counts.
    open->click();
    EXPECT_EQ(accountOpened, 1);
    // The gate's lambda refers to accountOpened, a local of this turn, so the screen is destroyed
    // before that local ends.
    screen.reset();
  }
}

TEST_F(AssistantScreenTest, MergesNewestFirstWithUnreadableTimesLast) {
  addLocalSearch(QStringLiteral("search_photos"), QStringLiteral("local new"), {}, 1, 1'720'000'000);  // 2024-07-03
  addLocalSearch(QStringLiteral("search_photos"), QStringLiteral("local old"), {}, 1, 1'600'000'000);  // 2020-09-13
  build();
  // The cloud's list is out of order and mixes time formats: one unreadable, one with microseconds
  // and an offset, one ending in Z. Merged with the local rows, the years run 2025, 2024, 2023,
  // 2020, and the undated search comes last.
  answer({searchAt(QStringLiteral("not a date"), QStringLiteral("cloud undated")),
          searchAt(QStringLiteral("2023-05-01T12:00:00.123456+00:00"), QStringLiteral("cloud 2023")),
          searchAt(QStringLiteral("2025-01-01T00:00:00Z"), QStringLiteral("cloud 2025"))});
  EXPECT_EQ(cardTitles("assistantSearchCard"),
            (QStringList{QStringLiteral("cloud 2025"), QStringLiteral("local new"), QStringLiteral("cloud 2023"),
                         QStringLiteral("local old"), QStringLiteral("cloud undated")}));
  const auto pulled = events(QStringLiteral("assistant_search_pulled"));
  ASSERT_EQ(pulled.size(), 1u);
  // Counts the merged list, 3 cloud and 2 local searches, and not the cloud's answer alone.
  EXPECT_EQ(pulled[0].properties.value(QStringLiteral("count")).toInt(), 5);
}

TEST_F(AssistantScreenTest, RefreshIsDisabledWhileSearchesLoadAndTheShownOnesStay) {
  build();
  auto* refresh = screen->findChild<QToolButton*>(QStringLiteral("assistantRefresh"));
  // Building the page has already started a pull, so the button begins disabled.
  EXPECT_FALSE(refresh->isEnabled());
  EXPECT_NE(screen->findChild<QWidget*>(QStringLiteral("assistantSearchesProgress")), nullptr);
  answer(numberedSearches(2));
  EXPECT_TRUE(refresh->isEnabled());
  tap(refresh);
  EXPECT_FALSE(refresh->isEnabled());
  EXPECT_EQ(cardTitles("assistantSearchCard").size(), 2);  // still shown during the pull
  // The progress sign is for a page with nothing to show yet; during a later pull the old cards
  // take its place.
  EXPECT_EQ(screen->findChild<QWidget*>(QStringLiteral("assistantSearchesProgress")), nullptr);
  answer(numberedSearches(3));
  EXPECT_EQ(cardTitles("assistantSearchCard").size(), 3);
  // One pull from building the page and one from the tap.
  EXPECT_EQ(cloudSearches.calls, 2);
}

TEST_F(AssistantScreenTest, ForegroundRefreshNeedsAMinuteSinceTheLastOne) {
  build();
  // Finishes the pull that build started, so that the next calls are judged by the clock and not
  // by a pull still running.
  answer({});
  AssistantController& controller = screen->controller();
  controller.onLifecycle(engine::LifecycleState::resumed);  // the first return always refreshes
  EXPECT_EQ(cloudSearches.calls, 2);
  answer({});
  // At 59 seconds the return is too early. It must not restart the minute either, or the return 2
  // seconds later would be refused too.
  clock.advanceMs(59'000);
  controller.onLifecycle(engine::LifecycleState::resumed);
  EXPECT_EQ(cloudSearches.calls, 2);
  clock.advanceMs(2'000);  // 61 s after the last foreground refresh
  // Enough time has passed by now, but only a return to the foreground refreshes; going inactive
  // does not.
  controller.onLifecycle(engine::LifecycleState::inactive);
  EXPECT_EQ(cloudSearches.calls, 2);
  controller.onLifecycle(engine::LifecycleState::resumed);
  EXPECT_EQ(cloudSearches.calls, 3);
  answer({});
}

TEST_F(AssistantScreenTest, FavoritesAndCollectionsOpenTheirPhotosAndTheStoredCopyOutlivesTheCloud) {
  const qint64 a = addMedia(QStringLiteral("/p/a.jpg"), hashOf('a'));
  const qint64 b = addMedia(QStringLiteral("/p/b.jpg"), hashOf('b'));
  build();
  AssistantOrganization organization;
  // The newer favorite is b, although a was added to the library first.
  organization.favorites = {{hashOf('b'), QStringLiteral("2024-02-01")}, {hashOf('a'), QStringLiteral("2024-01-01")}};
  // No photo in the library has this hash, so the collection has one entry and no local photo.
  organization.collections = {{7, QStringLiteral("Trip <i>ideas</i>"), std::nullopt, {{hashOf('9'), std::nullopt}}}};
  answer({}, organization);
  EXPECT_EQ(cardTitles("assistantFavoritesCard"), QStringList{QStringLiteral("Favorites")});
  EXPECT_EQ(cardSubtitle("assistantFavoritesCard", 0), QStringLiteral("2 photos"));
  EXPECT_EQ(cardTitles("assistantCollectionCard"), QStringList{QStringLiteral("Trip <i>ideas</i>")});
  EXPECT_EQ(cardSubtitle("assistantCollectionCard", 0), QStringLiteral("1 photo"));

  tap(screen->findChild<QWidget*>(QStringLiteral("assistantFavoritesCard")));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].label, QStringLiteral("Favorites"));
  // The ids follow the favorites' order, newest first, not the order of the rows in the library.
  EXPECT_EQ(opened[0].mediaIds, (std::vector<qint64>{b, a}));
  EXPECT_EQ(opened[0].foundCount, 2);

  // A collection whose photos are all missing still opens, empty, under its name.
  tap(screen->findChild<QWidget*>(QStringLiteral("assistantCollectionCard")));
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1].label, QStringLiteral("Trip <i>ideas</i>"));
  EXPECT_TRUE(opened[1].mediaIds.empty());
  // The request still counts the missing photo: 1 asked for, none found.
  EXPECT_EQ(opened[1].requestedCount, 1);
  // Opening favorites or a collection is not redeeming a search, so neither tap may record that
  // event.
  EXPECT_TRUE(events(QStringLiteral("assistant_search_redeemed")).empty());

  // The cloud gone: the stored copy is shown by a new page.
  build();
  failCloud();
  // The cloud gave this page nothing, so the title can only come from what the earlier page
  // stored.
  EXPECT_EQ(cardTitles("assistantCollectionCard"), QStringList{QStringLiteral("Trip <i>ideas</i>")});
}

// Every card's title starts at the same x; the albums' tiles start where the cards do.
TEST_F(AssistantScreenTest, CardTitlesLineUp) {
  build();
  AssistantOrganization organization;
  organization.favorites = {{hashOf('a'), QStringLiteral("2024-02-01")}};
  organization.collections = {{7, QStringLiteral("Trips"), std::nullopt, {{hashOf('9'), std::nullopt}}}};
  answer(numberedSearches(16), organization);
  // Positions are settled only when the layout runs, so the screen is shown and its events are
  // handled before anything is measured.
  screen->show();
  QCoreApplication::processEvents();
  // Collects the different x positions; a single entry at the end means that the titles line up.
  QSet<int> starts;
  for (const char* name : {"assistantSearchCard", "assistantShowAll"}) {
    const QList<QWidget*> cards = screen->findChildren<QWidget*>(QString::fromLatin1(name));
    ASSERT_FALSE(cards.isEmpty()) << name;
    QLabel* title = cards.front()->findChild<QLabel*>(QStringLiteral("cardTitle"));
    starts.insert(title->mapTo(screen.get(), QPoint()).x());
  }
  EXPECT_EQ(starts.size(), 1);
  // The albums' tiles start at the cards' edge, their titles under their covers' edge.
  const auto left = [this](const char* name) {
    // Widgets with different parents can be compared only in shared coordinates, so each corner is
    // mapped to the screen.
    return screen->findChild<QWidget*>(QString::fromLatin1(name))->mapTo(screen.get(), QPoint()).x();
  };
  EXPECT_EQ(left("assistantFavoritesCard"), left("assistantSearchCard"));
  for (const char* name : {"assistantFavoritesCard", "assistantCollectionCard"}) {
    QWidget* tile = screen->findChild<QWidget*>(QString::fromLatin1(name));
    // Here both are measured within their own tile, so the check holds wherever the tile stands in
    // its row.
    EXPECT_EQ(tile->findChild<QLabel*>(QStringLiteral("cardTitle"))->mapTo(tile, QPoint()).x(),
              tile->findChild<QWidget*>(QStringLiteral("assistantCover"))->mapTo(tile, QPoint()).x())
        << name;
  }
}

// The Open button stays on the field's line, whole, with or without an error under them.
TEST_F(AssistantScreenTest, TheOpenButtonStaysBesideThePasteField) {
  build();
  answer({});
  // A narrow window leaves the row little room, which is where a button would wrap or be squeezed.
  screen->resize(460, 640);
  screen->show();
  QCoreApplication::processEvents();
  auto* field = screen->findChild<QLineEdit*>(QStringLiteral("assistantPasteField"));
  auto* open = screen->findChild<QPushButton*>(QStringLiteral("assistantPasteOpen"));
  const auto centreY = [&](QWidget* widget) { return widget->mapTo(screen.get(), widget->rect().center()).y(); };
  // The same page goes from no error to an error, so the second turn shows whether the new label
  // pushes the row apart.
  for (const bool withError : {false, true}) {
    if (withError) {
      field->setText(QStringLiteral("ZNTU1:not-a-code"));
      open->click();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(label("assistantPasteError")->isVisible(), withError);
    // One pixel is allowed because the centres of an odd and an even height round differently.
    EXPECT_LE(std::abs(centreY(open) - centreY(field)), 1) << withError;
    // A height below the size hint would mean that the layout had squeezed the button and cut it
    // off.
    EXPECT_GE(open->height(), open->sizeHint().height()) << withError;
    EXPECT_GE(field->height(), field->sizeHint().height()) << withError;
  }
}

TEST_F(AssistantScreenTest, NoOrganizationLeavesThatPartOut) {
  build();
  answer({});
  EXPECT_TRUE(cardTitles("assistantFavoritesCard").isEmpty());
  EXPECT_TRUE(cardTitles("assistantCollectionCard").isEmpty());
  // With neither searches nor an organization, the page still says that it is empty and does not
  // stay blank.
  EXPECT_NE(label("assistantSearchesEmpty"), nullptr);
}

TEST_F(AssistantScreenTest, RedeemingASearchRecordsItsOutcomeAndOpensHome) {
  const qint64 a = addMedia(QStringLiteral("/p/a.jpg"), hashOf('a'));
  build();
  AssistantSearch search = searchAt(QStringLiteral("2024-01-01T00:00:00Z"), QStringLiteral("cats"));
  // The library holds a but not b, so one of the two photos can be found here.
  search.fileHashes = {hashOf('a'), hashOf('b')};
  // The missing photo is known to be on another device, which makes it a remote entry of the
  // opened result.
  search.availability[hashOf('b')] =
      PhotoAvailability{QStringLiteral("L-b"), {device(QStringLiteral("studio"), QStringLiteral("windows"), QStringLiteral(" Studio PC "))}};
  AssistantSearch empty = searchAt(QStringLiteral("2023-01-01T00:00:00Z"), QStringLiteral("nothing"));
  answer({search, empty});
  const auto cards = screen->findChildren<QWidget*>(QStringLiteral("assistantSearchCard"));
  tap(cards.at(0));
  tap(cards.at(1));
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].mediaIds, std::vector<qint64>{a});
  ASSERT_EQ(opened[0].remoteEntries.size(), 1u);
  // The device name was given with spaces around it; the label is expected without them.
  EXPECT_EQ(deviceLabel(*opened[0].remoteEntries[0].primaryDevice()), QStringLiteral("Studio PC"));
  EXPECT_TRUE(opened[1].mediaIds.empty());
  const auto redeemed = events(QStringLiteral("assistant_search_redeemed"));
  ASSERT_EQ(redeemed.size(), 2u);
  // Outcome, found and requested: the first search finds 1 of 2 and is partial, while the second
  // names no photos and is empty with 0 of 0.
  const std::vector<std::tuple<const char*, int, int>> expected{{"partial", 1, 2}, {"empty", 0, 0}};
  for (size_t i = 0; i < 2; ++i) {
    const QJsonObject& p = redeemed[i].properties;
    EXPECT_EQ(p.value(QStringLiteral("transport")).toString(), QStringLiteral("pull"));
    EXPECT_EQ(p.value(QStringLiteral("outcome")).toString(), QString::fromUtf8(std::get<0>(expected[i])));
    EXPECT_EQ(p.value(QStringLiteral("found_count")).toInt(), std::get<1>(expected[i]));
    EXPECT_EQ(p.value(QStringLiteral("requested_count")).toInt(), std::get<2>(expected[i]));
  }
}

TEST_F(AssistantScreenTest, PasteRowShowsErrorsAndOpensCodes) {
  // The one photo that the accepted code below leads to; without it that paste could not end with
  // one media id and the outcome found.
  addMedia(QStringLiteral("/p/a.jpg"), QStringLiteral("aaaaaaaaaaaa") + QString(52, QLatin1Char('1')));
  build();
  answer({});
  auto* field = screen->findChild<QLineEdit*>(QStringLiteral("assistantPasteField"));
  auto* open = screen->findChild<QPushButton*>(QStringLiteral("assistantPasteOpen"));
  auto* error = label("assistantPasteError");
  auto* hint = label("assistantPasteHint");
  ASSERT_NE(hint, nullptr);

  // Nothing typed, or Open on nothing, is no mistake: a quiet hint and no error. A paste that
  // cannot be opened says in the error's colour what to do; emptying the field calms it.
  const auto line = [&] {
    return error->isHidden() ? QStringLiteral("hint: ") + hint->text() : QStringLiteral("error: ") + error->text();
  };
  const QString calm = QStringLiteral("hint: Codes from your assistant start with ZNTU1:");
  EXPECT_EQ(line(), calm);
  EXPECT_FALSE(hint->isHidden());
  EXPECT_EQ(hint->property(style::kTone).toString(), QLatin1String(style::kToneMuted));
  EXPECT_EQ(error->property(style::kTone).toString(), QLatin1String(style::kToneError));
  // Spaces alone count as nothing typed.
  field->setText(QStringLiteral("  "));
  open->click();
  EXPECT_EQ(line(), calm);
  EXPECT_TRUE(opened.empty());
  field->setText(QStringLiteral("ZNTU1:not-a-code"));
  open->click();
  EXPECT_EQ(line(), QStringLiteral("error: That code isn't complete \u2014 paste the whole code."));
  EXPECT_TRUE(hint->isHidden());
  EXPECT_TRUE(opened.empty());
  // Emptying the field is enough to bring the hint back; Open is not pressed again.
  field->clear();
  EXPECT_EQ(line(), calm);
  EXPECT_FALSE(hint->isHidden());

  field->setText(QStringLiteral("ZNTU1:qqqqqqqq"));
  // Return in the field does the same as the Open button.
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(line(), calm);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].label, QStringLiteral("Pasted code"));
  EXPECT_EQ(opened[0].mediaIds.size(), 1u);
  EXPECT_EQ(field->text(), QStringLiteral("ZNTU1:qqqqqqqq"));  // the field keeps its text
  const auto* redeemed = lastEventNamed(analytics->queue(), QStringLiteral("assistant_search_redeemed"));
  ASSERT_NE(redeemed, nullptr);
  // A pasted code reports its own transport, where a tapped search card reports pull.
  EXPECT_EQ(redeemed->properties.value(QStringLiteral("transport")).toString(), QStringLiteral("copy_code"));
  EXPECT_EQ(redeemed->properties.value(QStringLiteral("outcome")).toString(), QStringLiteral("found"));
}

// The page as installed, after a paste it cannot open, reads in a user's words: the program's
// name and its tools wait in the guide's closed "Advanced" part, and the error says what to do.
TEST_F(AssistantScreenTest, TheGuideAndAPasteErrorSpeakAUsersWords) {
  // Reads the real guide from the source tree, so a change to that document can fail this test.
  build(defaultTextDocumentLoader(QStringLiteral(ZENTU_SOURCE_DIR "/assets")));
  answer({});
  // The guide is built one part per round of posted events, so several rounds are needed. The
  // assertion after the loop makes sure that its sections are there before their words are judged.
  for (int turn = 0; turn < 12; ++turn) QCoreApplication::sendPostedEvents();
  ASSERT_GE(screen->findChildren<QWidget*>(QStringLiteral("assistantReferenceSection")).size(), 5);
  screen->findChild<QLineEdit*>(QStringLiteral("assistantPasteField"))->setText(QStringLiteral("ZNTU1:not-a-code"));
  screen->findChild<QPushButton*>(QStringLiteral("assistantPasteOpen"))->click();
  // An empty list means that the helper found no developer wording on the page.
  EXPECT_EQ(developerTexts(*screen), QStringList());
}

TEST_F(AssistantScreenTest, ReferenceDocumentAndItsFailure) {
  build([](const QString& path) -> QString {
    EXPECT_EQ(path, QStringLiteral("help/mcp-server.md"));
    // The text before the first second-level heading becomes the introduction, and each such
    // heading starts a card: one introduction and two cards here.
    return QStringLiteral("# MCP\nIntro text\n## Setup\nsteps\n## What Zentu exposes\ntools\n");
  });
  answer({});
  // The introduction, then the cards, come a turn each after the page is built.
  EXPECT_EQ(label("assistantReferenceIntroduction"), nullptr);
  EXPECT_TRUE(screen->findChildren<QWidget*>(QStringLiteral("assistantReferenceSection")).empty());
  // Each call lets one more part appear: first the introduction, then the Setup card, then the
  // last card. Building two parts in one round would break the counts between the calls.
  QCoreApplication::sendPostedEvents();
  EXPECT_NE(label("assistantReferenceIntroduction"), nullptr);
  EXPECT_TRUE(screen->findChildren<QWidget*>(QStringLiteral("assistantReferenceSection")).empty());
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(screen->findChildren<QWidget*>(QStringLiteral("assistantReferenceSection")).size(), 1);
  QCoreApplication::sendPostedEvents();
  const auto sections = screen->findChildren<QWidget*>(QStringLiteral("assistantReferenceSection"));
  ASSERT_EQ(sections.size(), 2);
  // The Setup card starts closed and the other one open. isVisibleTo asks whether the body would
  // show if its card did, which works although the screen itself is hidden.
  EXPECT_FALSE(sections[0]->findChild<QLabel*>(QStringLiteral("assistantReferenceBody"))->isVisibleTo(sections[0]));
  EXPECT_TRUE(sections[1]->findChild<QLabel*>(QStringLiteral("assistantReferenceBody"))->isVisibleTo(sections[1]));
  EXPECT_NE(label("assistantReferenceIntroduction"), nullptr);

  // A missing document shows the error, and the handoff section stays usable.
  build([](const QString&) -> QString { throw TextDocumentError("no such file"); });
  answer(numberedSearches(1));
  // No posted events are sent first: unlike the guide's parts, the error is there without waiting
  // for a later round.
  ASSERT_NE(label("assistantReferenceError"), nullptr);
  EXPECT_EQ(label("assistantReferenceError")->text(),
            QStringLiteral("Sorry, we couldn't load the guide to AI apps.\n\nno such file"));
  EXPECT_EQ(cardTitles("assistantSearchCard").size(), 1);
}

// Each search row shows the thumbnails of its own first photos, in its order, at most four; a
// hash that matches a photo in a private folder never brings that photo's thumbnail onto the
// page, on a search row or an album's cover.
TEST_F(AssistantScreenTest, RowsAndCoversShowTheirOwnPublicPhotosOnly) {
  // Photo s goes in this private folder and the others in an ordinary one; all have a thumbnail
  // path, so only privacy can keep the one for s off the page.
  addFolder(QStringLiteral("/secret"), true);
  for (const char digit : {'a', 'b', 'c', 'd', 'e', 's'}) {
    const QString folder = digit == 's' ? QStringLiteral("/secret") : QStringLiteral("/p");
    const qint64 id = addMedia(QStringLiteral("%1/%2.jpg").arg(folder).arg(QLatin1Char(digit)), hashOf(digit));
    exec(QStringLiteral("UPDATE media SET thumbnail_path = ? WHERE id = ?"),
         {QStringLiteral("/thumbs/%1.jpg").arg(QLatin1Char(digit)), id});
  }
  // Turns a string of digits into the expected paths: ab gives /thumbs/a.jpg and /thumbs/b.jpg.
  const auto thumbs = [](const char* digits) {
    std::vector<QString> paths;
    for (const char* d = digits; *d != '\0'; ++d) paths.push_back(QStringLiteral("/thumbs/%1.jpg").arg(QLatin1Char(*d)));
    return paths;
  };
  struct Case {
    const char* query;
    const char* hashes;  // '9': a photo this library does not hold
    const char* shown;
  };
  // Photos that cannot be shown are dropped before the limit of four applies. In 9edcba the
  // unknown 9 goes first, then e, d, c and b fill the row and a is left out.
  const Case cases[] = {
      {"two", "ab", "ab"},
      {"around a private one", "csd", "cd"},
      {"only a private one", "s", ""},
      {"more than four", "9edcba", "edcb"},
      {"the same again", "ba", "ba"},
  };
  std::vector<AssistantSearch> searches;
  // The days count down from 28, so the newest-first order of the cards is the order of the table.
  int day = 28;
  for (const Case& c : cases) {
    AssistantSearch search = searchAt(QStringLiteral("2024-01-%1T10:00:00Z").arg(day--), QString::fromUtf8(c.query));
    for (const char* h = c.hashes; *h != '\0'; ++h) search.fileHashes.push_back(hashOf(*h));
    searches.push_back(search);
  }
  AssistantOrganization organization;
  // The newest favorite is the private photo, so the cover has to pass over it to the next one.
  organization.favorites = {{hashOf('s'), QStringLiteral("2024-02-01")}, {hashOf('e'), QStringLiteral("2024-01-01")}};
  organization.collections = {{7, QStringLiteral("Hidden"), std::nullopt, {{hashOf('s'), std::nullopt}}},
                              {6, QStringLiteral("Walks"), std::nullopt, {{hashOf('9'), std::nullopt}, {hashOf('c'), std::nullopt}}}};
  build();
  answer(searches, organization);

  const QList<QWidget*> cards = screen->findChildren<QWidget*>(QStringLiteral("assistantSearchCard"));
  // Five cases fill the five cards the page shows. A sixth would not appear, and this check would
  // fail.
  ASSERT_EQ(cards.size(), std::ssize(cases));
  for (qsizetype i = 0; i < cards.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.query);
    EXPECT_EQ(cards[i]->accessibleName(), QString::fromUtf8(c.query));
    const auto* strip = cards[i]->findChild<PhotoStrip*>(QStringLiteral("assistantSearchPhotos"));
    // A row with nothing to show has no strip at all, while an album keeps its cover with an empty
    // list of paths.
    if (*c.shown == '\0') {
      EXPECT_EQ(strip, nullptr);
    } else {
      ASSERT_NE(strip, nullptr);
      EXPECT_EQ(strip->paths(), thumbs(c.shown));
    }
  }
  const auto cover = [this](const char* objectName, int index) {
    return screen->findChildren<QWidget*>(QString::fromLatin1(objectName))
        .at(index)->findChild<PhotoStrip*>(QStringLiteral("assistantCover"))->paths();
  };
  EXPECT_EQ(cover("assistantFavoritesCard", 0), thumbs("e"));
  // This collection holds only the private photo, so its cover stays empty and does not hint at
  // the photo.
  EXPECT_EQ(cover("assistantCollectionCard", 0), thumbs(""));
  EXPECT_EQ(cover("assistantCollectionCard", 1), thumbs("c"));
}

class AssistantStripPaints : public QObject {
 public:
  int count = 0;
  // Returning false passes the event on, so the strip still paints while it is being counted.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
};

// A strip paints the decoded thumbnail of its own file once the cache has it, not a neighbour's.
TEST_F(AssistantScreenTest, AStripPaintsItsThumbnailsOnceDecoded) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::pair<const char*, QColor> files[] = {{"red.png", QColor(220, 30, 30)}, {"blue.png", QColor(30, 30, 220)}};
  std::vector<QString> paths;
  for (const auto& [name, colour] : files) {
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(colour);
    paths.push_back(folder.filePath(QString::fromLatin1(name)));
    // PNG keeps colours exactly, which lets the test compare single pixels at the end.
    ASSERT_TRUE(image.save(paths.back()));
  }
  ThumbnailCache cache(1);
  // The paths are given in the opposite order to the files, blue before red, so a mix-up between
  // neighbours shows.
  PhotoStrip strip(cache, {paths[1], paths[0]}, PhotoStrip::Shape{20, 4, 0}, std::nullopt);
  // Two pictures of 20 pixels with a gap of 4 make 20 + 4 + 20 = 44 wide.
  EXPECT_EQ(strip.sizeHint(), QSize(44, 20));
  AssistantStripPaints paints;
  strip.installEventFilter(&paints);
  int paintsAtLastReady = 0;
  QSignalSpy ready(&cache, &ThumbnailCache::ready);
  // Notes how many paints had happened at each ready signal; a higher count afterwards can only
  // come from a repaint after the last picture arrived.
  QObject::connect(&cache, &ThumbnailCache::ready, &strip, [&] { paintsAtLastReady = paints.count; });
  strip.show();  // its first paint asks the cache, which decodes on its worker
  while (ready.count() < 2) ASSERT_TRUE(ready.wait());
  QCoreApplication::processEvents();
  // The strip repainted by itself once its pictures were ready.
  EXPECT_GT(paints.count, paintsAtLastReady);
  const QImage shot = strip.grab().toImage();
  // The first picture covers x 0 to 19 and the second 24 to 43, so 10 and 34 are points in the
  // middle of each.
  EXPECT_EQ(shot.pixelColor(10, 10), files[1].second);
  EXPECT_EQ(shot.pixelColor(34, 10), files[0].second);
}

// A reference text keeps the heights it measured, but they follow its font and margins: a stale
// height would cut its text off or leave a gap under it.
TEST(MarkdownLabelTest, KeptHeightsFollowTheFontAndTheMargins) {
  const QString markdown = QStringLiteral(
      "An assistant can **read** your library; it never changes, moves or deletes your photos. It can "
      "search your photos in plain language, list the people you have named, and open what it found.");
  MarkdownLabel label(markdown, nullptr);
  // An ordinary QLabel with the same text and settings serves as the measure, because it keeps no
  // heights of the kind under test.
  QLabel plain;
  plain.setTextFormat(Qt::RichText);
  plain.setText(markdownAsHtml(markdown));
  plain.setWordWrap(true);
  plain.setTextInteractionFlags(label.textInteractionFlags());
  plain.setFont(label.font());
  const auto sameHeights = [&](const char* when) {
    // Width 180 is asked for again after 420, so a kept height must belong to its own width and
    // not to the last one asked for.
    for (const int width : {180, 420, 180}) {
      EXPECT_EQ(label.heightForWidth(width), plain.heightForWidth(width)) << when << " at " << width;
    }
  };
  // This first round also fills the kept heights; without it the later rounds could not meet a
  // stale one.
  sameHeights("at first");
  const int before = label.heightForWidth(180);
  QFont larger = label.font();
  larger.setPixelSize(28);
  label.setFont(larger);
  plain.setFont(larger);
  sameHeights("in a larger font");
  // Makes sure that the larger font really changes the height; otherwise a stale value would have
  // passed unnoticed.
  EXPECT_GT(label.heightForWidth(180), before);
  // Only the margin changes here and the text stays the same, so heights kept by text and font
  // alone would now be 40 pixels short.
  label.setContentsMargins(0, 0, 0, 40);
  plain.setContentsMargins(0, 0, 0, 40);
  sameHeights("with a margin under it");
}

}  // namespace
}  // namespace zentu::testing
