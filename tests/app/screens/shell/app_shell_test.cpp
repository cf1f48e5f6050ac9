// SPDX-License-Identifier: GPL-3.0-or-later
// The navigation shell: the rail's rules, the callbacks between pages, the pages built when first shown,
// the lifecycle (private mode ends in the background, the cross-device poll resumes), and what
// the shell leaves behind when it goes.

#include "entry_test_support.h"

#include "app/screens/settings/devices_page.h"
#include "app/screens/settings/settings_screen.h"
#include "app/screens/shell/app_shell.h"
#include "app/services/cloud/app_password_service.h"
#include "app/services/cloud/cross_device_open_service.h"
#include "app/utils/secure_random.h"

#include "app/widgets/back_navigation.h"

#include <QAbstractButton>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStringListModel>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <deque>
#include <functional>

namespace zentu::testing {
namespace {

using engine::LifecycleState;

// A real shell over the services of an EntryWorld, with the cloud switch, the timers and the
// answers to questions in the hands of the test. Each test starts with a shell on Home and
// replaces it if it needs pages of its own.
class AppShellTest : public ::testing::Test {
 protected:
  EntryWorld world;
  // The shell's own timers, apart from the analytics flush timer.
  ManualTimerSource shellTimers;
  // Counts how often the shell asks whether the cloud is on, which is how the tests see that a
  // poll took place.
  int cloudChecks = 0;
  bool cloudOn = false;
  std::map<QString, int> built;
  // The questions asked ("title | text | buttons") and over what, and the scripted answers
  // (none left, or none: dismissed).
  QStringList questions;
  std::vector<QWidget*> questionCallers;
  // Taken from the front, one for each question. An entry that holds no value and an empty queue
  // both mean that the question was dismissed.
  std::deque<std::optional<int>> answers;
  // Declared last and so destroyed first: the shell's callbacks use the members above.
  std::unique_ptr<AppShell> shell;

  void SetUp() override { shell = makeShell(); }

  // Fills in a Home page if the test gives none; other missing pages are left to the shell. In
  // "shell = makeShell(...)" the new shell is complete before the old one is destroyed, so for a
  // moment both use the same world.
  std::unique_ptr<AppShell> makeShell(ShellPageFactories pages = {}) {
    if (!pages.home) {
      pages.home = [this](ShellContext&) -> QWidget* {
        ++built[QStringLiteral("home")];
        auto* page = new QLabel(QStringLiteral("home page"));
        page->setObjectName(QStringLiteral("homePage"));
        return page;
      };
    }
    return std::make_unique<AppShell>(
        ShellServices{
            .database = *world.db,
            .auth = *world.auth,
            .api = world.api,
            .privateMode = world.privateMode,
            .isCloudEnabled =
                [this] {
                  // Counted at every call, whatever the answer.
                  ++cloudChecks;
                  return cloudOn;
                },
            .lifecycle = world.lifecycle.registration(),
            .timers = &shellTimers,
            .asker = [this](QWidget* caller, Question question) -> QCoro::Task<std::optional<int>> {
              // Writes the question as one line, such as "Sign out? | text | Cancel / Sign out",
              // so that a test can compare the title, the text and the order of the buttons at
              // once.
              QStringList buttons;
              for (const QuestionButton& b : question.buttons) buttons << b.text;
              questions << question.title + QStringLiteral(" | ") + question.text + QStringLiteral(" | ") +
                               buttons.join(QStringLiteral(" / "));
              questionCallers.push_back(caller);
              std::optional<int> answer;
              if (!answers.empty()) {
                answer = answers.front();
                answers.pop_front();
              }
              co_return answer;
            },
        },
        std::move(pages));
  }

  ShellController& controller() { return shell->controller(); }
  ShellContext& context() { return controller().context(); }
  QAbstractButton* button(const char* name) {
    auto* found = shell->findChild<QAbstractButton*>(QString::fromLatin1(name));
    // ASSERT cannot be used in a function that returns a value, so a missing button is reported
    // here with its name and null goes back to the caller.
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  // Reads the page really on show, apart from what the controller says is selected. The pages in
  // the stack have the same order as the controller's page numbers.
  int shownPage() { return shell->findChild<QStackedWidget*>(QStringLiteral("shellPages"))->currentIndex(); }
};

TEST_F(AppShellTest, TheBrandMarkSelectsHomeOrResetsItWhenHomeIsShown) {
  QAbstractButton* brand = button("railBrand");
  EXPECT_EQ(brand->toolTip(), QStringLiteral("Home"));
  button("railSettings")->click();
  EXPECT_EQ(controller().selectedIndex(), ShellController::settings);
  EXPECT_EQ(shownPage(), ShellController::settings);

  brand->click();
  EXPECT_EQ(controller().selectedIndex(), ShellController::home);
  EXPECT_EQ(shownPage(), ShellController::home);
  EXPECT_EQ(context().homeReset->value(), 0) << "leaving Settings is not a reset of Home";
  EXPECT_TRUE(button("railHome")->isChecked());

  // The same click now finds Home on show, so it raises the reset counter from 0 to 1 and leaves
  // the selection alone.
  brand->click();
  EXPECT_EQ(context().homeReset->value(), 1);
  EXPECT_EQ(controller().selectedIndex(), ShellController::home);
}

// Home drops its filters when the user goes elsewhere: it hears of each departure, and only of
// those, whichever way the other page was reached.
TEST_F(AppShellTest, LeavingHomeTellsHomeEachTime) {
  ASSERT_NE(context().homeLeft, nullptr);
  button("railSettings")->click();
  EXPECT_EQ(context().homeLeft->value(), 1);
  // Help and then the assistant, one through the rail and one through a callback: neither starts
  // from Home, so the counter stays at 1.
  button("railHelp")->click();
  context().openAssistant();
  EXPECT_EQ(context().homeLeft->value(), 1) << "moving between other pages is no departure from Home";
  button("railBrand")->click();
  EXPECT_EQ(controller().selectedIndex(), ShellController::home);
  button("railHome")->click();
  EXPECT_EQ(context().homeLeft->value(), 1) << "selecting Home while on it is no departure";
  // A departure through a callback counts like a click on the rail, which brings the counter to 2.
  context().openSettingsAi();
  EXPECT_EQ(context().homeLeft->value(), 2);
}

TEST_F(AppShellTest, EverySelectionOfTheAssistantAsksItToReload) {
  int refreshes = 0;
  QObject::connect(context().assistantRefresh, &CounterNotifier::changed, [&] { ++refreshes; });
  button("railAssistant")->click();
  // The assistant is already selected, yet this click asks for a reload too: two clicks, two
  // requests.
  button("railAssistant")->click();
  EXPECT_EQ(refreshes, 2);
  EXPECT_EQ(controller().selectedIndex(), ShellController::assistant);
  EXPECT_TRUE(button("railAssistant")->isChecked());

  button("railHelp")->click();
  context().openAssistant();
  EXPECT_EQ(refreshes, 3);
  EXPECT_EQ(shownPage(), ShellController::assistant);
}

TEST_F(AppShellTest, PageCallbacksSelectTheirPageAndBumpTheirNotifier) {
  struct Case {
    const char* name;
    std::function<void(ShellContext&)> call;
    int page;
    // A function and not a pointer, because the notifiers belong to the context of the shell under
    // test.
    std::function<CounterNotifier*(ShellContext&)> bumped;
  };
  // The last case expects Help, the page each round starts from: a changed library is announced
  // without moving the user to another page.
  const std::vector<Case> cases{
      {"openSettingsCloud", [](ShellContext& c) { c.openSettingsCloud(); }, ShellController::settings,
       [](ShellContext& c) { return c.settingsCloud; }},
      {"openSettingsAi", [](ShellContext& c) { c.openSettingsAi(); }, ShellController::settings,
       [](ShellContext& c) { return c.settingsAi; }},
      {"openSettingsAccount", [](ShellContext& c) { c.openSettingsAccount(); }, ShellController::settings,
       [](ShellContext& c) { return c.settingsAccount; }},
      {"onLibraryChanged", [](ShellContext& c) { c.onLibraryChanged(); }, ShellController::help,
       [](ShellContext& c) { return c.libraryChanged; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller().select(ShellController::help);
    // Compared with the value before the call, because the same shell and its counters serve all
    // the cases.
    const int before = c.bumped(context())->value();
    c.call(context());
    EXPECT_EQ(controller().selectedIndex(), c.page);
    EXPECT_EQ(c.bumped(context())->value(), before + 1);
  }

  // Starts away from Home, so that the handoff has to bring Home to the front. The filter must
  // arrive whole, its ids still in the order 4, 2.
  controller().select(ShellController::assistant);
  HandoffBrowseFilter filter{.label = QStringLiteral("From the assistant"), .mediaIds = {4, 2}};
  int handoffs = 0;
  QObject::connect(context().pendingHandoff, &PendingHandoffNotifier::changed, [&] { ++handoffs; });
  context().onOpenHandoff(filter);
  EXPECT_EQ(handoffs, 1);
  EXPECT_EQ(context().pendingHandoff->value(), filter);
  EXPECT_EQ(controller().selectedIndex(), ShellController::home);
}

// A page is built when it is first shown, not at start: a large library's pages held the
// window still for a second when all four were built together.
TEST_F(AppShellTest, PagesAreBuiltWhenFirstShownOnceAndMissingOnesArePlaceholders) {
  int assistantLoads = 0;
  ShellPageFactories pages;
  pages.settings = [this](ShellContext&) -> QWidget* {
    ++built[QStringLiteral("settings")];
    return new QWidget;
  };
  // Like the real page: it loads when it is built, and again on every reload request.
  pages.assistant = [this, &assistantLoads](ShellContext& context) -> QWidget* {
    ++built[QStringLiteral("assistant")];
    auto* page = new QWidget;
    ++assistantLoads;
    QObject::connect(context.assistantRefresh, &CounterNotifier::changed, page, [&] { ++assistantLoads; });
    return page;
  };
  // The shell from SetUp() has already counted its Home page; without this the new shell would
  // seem to build two.
  built.clear();
  shell = makeShell(pages);
  EXPECT_EQ(built, (std::map<QString, int>{{QStringLiteral("home"), 1}})) << "only the page shown at start";

  // Three visits to Settings and back must build neither page again.
  for (int i = 0; i < 3; ++i) {
    button("railSettings")->click();
    button("railHome")->click();
  }
  EXPECT_EQ(built[QStringLiteral("home")], 1);
  EXPECT_EQ(built[QStringLiteral("settings")], 1);
  // count() looks without adding, while the brackets used above would create the missing entry.
  EXPECT_EQ(built.count(QStringLiteral("assistant")), 0U);

  // This selection builds the page and is also a reload request. A page that loaded for both would
  // show 2 here.
  button("railAssistant")->click();
  EXPECT_EQ(assistantLoads, 1) << "a page built by its first showing loads once";
  button("railHome")->click();
  // The page exists now, so the selection reaches it as a reload: the loads go to 2 and the builds
  // stay at 1.
  button("railAssistant")->click();
  EXPECT_EQ(assistantLoads, 2);
  EXPECT_EQ(built[QStringLiteral("assistant")], 1);

  EXPECT_EQ(shell->page(ShellController::home)->objectName(), QStringLiteral("homePage"));
  button("railHelp")->click();
  // No factory was given for Help, so the shell puts a page with a label of that name in its
  // place.
  auto* placeholder = shell->page(ShellController::help)->findChild<QLabel*>();
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(placeholder->text(), QStringLiteral("Help"));
}

TEST_F(AppShellTest, TheSettingsPageIsGivenTheShellsNotifiers) {
  ShellContext* seen = nullptr;
  int cloudRequests = 0;
  ShellPageFactories pages;
  pages.settings = [&](ShellContext& context) -> QWidget* {
    seen = &context;
    auto* page = new QWidget;
    QObject::connect(context.settingsCloud, &CounterNotifier::changed, page, [&] { ++cloudRequests; });
    return page;
  };
  // A second shell beside the one from SetUp(), on the same world. It goes at the end of the test,
  // before the local variables its page refers to.
  auto other = makeShell(pages);
  // The Settings page does not exist yet. It has to be built and connected before the counter
  // moves, or the request that opened it would be lost.
  other->controller().context().openSettingsCloud();
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(cloudRequests, 1) << "the page built by the request still hears it";
  EXPECT_EQ(seen->settingsCloud, other->controller().context().settingsCloud);
  // The page gets a function that looks in the database at each call, so the change below shows
  // without a new context.
  EXPECT_FALSE(seen->aiIntegrationEnabled());
  world.db->setAiIntegrationEnabled(true);
  EXPECT_TRUE(seen->aiIntegrationEnabled());
}

TEST_F(AppShellTest, LosingTheFocusEndsPrivateModeAndResumingPollsAtOnce) {
  struct Case {
    LifecycleState state;
    bool endsPrivateMode;
  };
  // Being resumed is the one state that leaves private mode on. Losing the focus is enough to end
  // it, even with the window still in view.
  for (const Case& c : {Case{LifecycleState::inactive, true}, Case{LifecycleState::resumed, false},
                        Case{LifecycleState::hidden, true}, Case{LifecycleState::paused, true},
                        Case{LifecycleState::detached, true}}) {
    SCOPED_TRACE(static_cast<int>(c.state));
    // Entered anew in each round, since the round before may have ended it.
    world.privateMode.enter();
    world.lifecycle.send(c.state);
    EXPECT_EQ(world.privateMode.isPrivate(), !c.endsPrivateMode);
  }

  CrossDeviceOpenService* crossDevice = controller().crossDeviceOpen();
  ASSERT_NE(crossDevice, nullptr);
  EXPECT_TRUE(crossDevice->isScheduled()) << "the poll starts with the shell";
  // With the cloud mode off each poll only lengthens the wait, up to 180 s.
  for (int i = 0; i < 12; ++i) shellTimers.advanceMs(crossDevice->currentIntervalUs() / 1000);
  EXPECT_EQ(crossDevice->currentIntervalUs(), CrossDeviceOpenService::kMaxIntervalUs);
  // Taken just before the event, because the polls above and the resumed state in the first loop
  // were counted too.
  const int checksBefore = cloudChecks;
  world.lifecycle.send(LifecycleState::resumed);
  EXPECT_EQ(cloudChecks, checksBefore + 1) << "resuming polls at once";
  // Resuming also drops the long wait, so the polls that follow come sooner again.
  EXPECT_LT(crossDevice->currentIntervalUs(), CrossDeviceOpenService::kMaxIntervalUs);
}

// A page with places to go back from: a list that takes every mouse press, as the result grids
// do, and a field.
class PlacesPage final : public QWidget, public BackNavigable {
 public:
  // The number of places is how many steps back the page can take before it is at its start.
  explicit PlacesPage(int places) : _places(places) {
    auto* layout = new QVBoxLayout(this);
    list = new QListView(this);
    // A view does not take ownership of its model, so the list is made the model's parent and
    // deletes it.
    list->setModel(new QStringListModel({QStringLiteral("a"), QStringLiteral("b")}, list));
    field = new QLineEdit(this);
    button = new QPushButton(QStringLiteral("Go"), this);
    layout->addWidget(list);
    layout->addWidget(field);
    layout->addWidget(button);
  }
  // False means that there is nowhere to go back to and the input was not used. A page with 3
  // places answers true three times, then false, and steps stays at 3.
  bool navigateBack() override {
    if (_places == 0) return false;
    --_places;
    ++steps;
    return true;
  }
  QListView* list;
  QLineEdit* field;
  QPushButton* button;
  int steps = 0;

 private:
  int _places;
};

TEST_F(AppShellTest, TheBackInputsGoToTheShownPageUntilItIsAtItsStart) {
  PlacesPage* page = nullptr;
  ShellPageFactories pages;
  // The factory keeps a pointer for the test, while the shell owns the page. Home is built with
  // the shell, so the pointer is set when makeShell() returns.
  pages.home = [&](ShellContext&) -> QWidget* { return page = new PlacesPage(3); };
  shell = makeShell(std::move(pages));
  shell->resize(1000, 700);
  shell->show();
  ASSERT_NE(page, nullptr);

  QMouseEvent back(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::BackButton, Qt::BackButton,
                   Qt::NoModifier);
  // Mouse events in a scrolling view arrive at its viewport and not at the view, so this is where
  // a real press would land.
  QCoreApplication::sendEvent(page->list->viewport(), &back);
  EXPECT_EQ(page->steps, 1) << "the mouse's back button over the list";
  QKeyEvent altLeft(QEvent::KeyPress, Qt::Key_Left, Qt::AltModifier);
  QCoreApplication::sendEvent(page->field, &altLeft);
  EXPECT_EQ(page->steps, 2) << "Alt+Left in the field";
  QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
  // Without Alt the arrow moves the cursor in the field, and the page must not count a step.
  QCoreApplication::sendEvent(page->field, &left);
  EXPECT_EQ(page->steps, 2) << "a plain arrow stays the field's";
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(page->field, &escape);
  EXPECT_EQ(page->steps, 3) << "Escape that the field left";

  // At its start: the inputs are left to whoever else wants them.
  QKeyEvent escapeAtStart(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(page->field, &escapeAtStart);
  EXPECT_FALSE(escapeAtStart.isAccepted());
  EXPECT_EQ(page->steps, 3);
}

// Alt+Left goes back wherever the focus is on the page: a focused button moves the focus on Left
// whatever the modifiers, and so took the key before it reached the shell.
TEST_F(AppShellTest, AltLeftGoesBackWhateverWidgetOfThePageHasTheFocus) {
  PlacesPage* page = nullptr;
  ShellPageFactories pages;
  pages.home = [&](ShellContext&) -> QWidget* { return page = new PlacesPage(5); };
  shell = makeShell(std::move(pages));
  shell->show();
  ASSERT_NE(page, nullptr);
  int expected = 0;
  // Five places for three widgets, so the page never reaches its start and each press must count
  // exactly one step.
  for (QWidget* focused : std::initializer_list<QWidget*>{page->button, page->list, page->field}) {
    SCOPED_TRACE(focused->metaObject()->className());
    focused->setFocus();
    // Asks the shell for the focus widget within its window, which does not depend on the window
    // being the active one.
    ASSERT_EQ(shell->focusWidget(), focused);
    QTest::keyClick(focused, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(page->steps, ++expected);
    EXPECT_EQ(shell->focusWidget(), focused) << "the key went back, and did not move the focus";
  }
}

// The Devices page pushed over Settings goes with Alt+Left wherever its focus is: on its back
// button, where the focus lands when the page opens, on its reload button or in its list.
TEST_F(AppShellTest, AltLeftLeavesTheDevicesPageWhereverItsFocusIs) {
  SystemSecureRandom random;
  AppPasswordService appPassword(*world.db, random);
  SettingsScreen* settings = nullptr;
  ShellPageFactories pages;
  pages.settings = [&](ShellContext& context) -> QWidget* {
    return settings = new SettingsScreen(SettingsScreen::Inputs{
               *world.db, world.picker, world.bookmarks, *world.indexer, world.clock, appPassword, world.privateMode,
               *context.settingsCloud, *context.settingsAi, [] {},
               []() -> QCoro::Task<QStringList> { co_return QStringList(); }, QString(), {}, nullptr, nullptr, {}, {}});
  };
  shell = makeShell(std::move(pages));
  shell->resize(1000, 700);
  shell->show();
  // Selecting Settings builds the page, and only then does the factory set the pointer checked
  // next.
  controller().select(ShellController::settings);
  ASSERT_NE(settings, nullptr);
  // The page under the Devices page, remembered to show that going back returns to this same
  // widget.
  QWidget* column = settings->currentPage();

  struct Focus {
    const char* name;
    std::function<QWidget*(DevicesPage&)> widget;
  };
  // Makes a finder for an object name. The name is copied as a pointer, which is enough for string
  // literals, as they last for the whole program.
  const auto named = [](const char* name) {
    return [name](DevicesPage& page) { return page.findChild<QWidget*>(QString::fromLatin1(name)); };
  };
  for (const Focus& focus : {Focus{"back button", named("devicesBack")}, Focus{"reload button", named("devicesReload")},
                             Focus{"list", [](DevicesPage& page) { return page.findChild<QScrollArea*>(); }}}) {
    SCOPED_TRACE(focus.name);
    // A fresh page for each round, because going back deletes it. The QPointer turns null at that
    // moment, which is what the check below relies on.
    QPointer<DevicesPage> devices = new DevicesPage(world.api, *world.db, {});
    settings->pushPage(devices);
    QWidget* focused = focus.widget(*devices);
    ASSERT_NE(focused, nullptr);
    focused->setFocus();
    ASSERT_EQ(shell->focusWidget(), focused);
    QTest::keyClick(focused, Qt::Key_Left, Qt::AltModifier);
    // The page is deleted later through the event loop, not during the key press, so the pending
    // deletions have to be carried out before the check.
    flushDeferredDeletes();
    EXPECT_TRUE(devices.isNull());
    EXPECT_EQ(settings->currentPage(), column);
  }
}

TEST_F(AppShellTest, EscapeInADialogClosesOnlyTheDialog) {
  PlacesPage* page = nullptr;
  ShellPageFactories pages;
  // The page has places left to go back to, so the 0 steps at the end come from the dialog keeping
  // its inputs and not from a page at its start.
  pages.home = [&](ShellContext&) -> QWidget* { return page = new PlacesPage(3); };
  shell = makeShell(std::move(pages));
  shell->show();
  // The shell is the dialog's parent, so an input that climbed from child to parent would reach
  // the shell's page.
  QDialog dialog(shell.get());
  dialog.show();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(&dialog, &escape);
  EXPECT_FALSE(dialog.isVisible());
  QMouseEvent back(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::BackButton, Qt::BackButton,
                   Qt::NoModifier);
  // The back button is sent to the dialog itself, which has just been closed; it still belongs to
  // another window than the page.
  QCoreApplication::sendEvent(&dialog, &back);
  EXPECT_EQ(page->steps, 0);
}

// The rail's sign-out is labelled, and asks before it signs out: only its "Sign out" does.
TEST_F(AppShellTest, TheLabelledSignOutAsksFirst) {
  world.storeSession();
  world.startSession();
  ASSERT_TRUE(world.auth->isAuthenticated());
  QAbstractButton* signOut = button("railSignOut");
  EXPECT_EQ(signOut->text(), QStringLiteral("Sign out"));
  EXPECT_EQ(signOut->accessibleName(), QStringLiteral("Sign out"));
  EXPECT_FALSE(signOut->isCheckable()) << "an action, never the selected page";

  const QString question = QStringLiteral(
      "Sign out? | Your library and its files stay on this computer. Cloud features stop until you sign in again. | "
      "Cancel / Sign out");
  // Two ways of saying no: 0 is the first button, "Cancel", and the empty value is a question
  // closed without an answer.
  for (const std::optional<int>& no : {std::optional<int>(0), std::optional<int>()}) {
    questions.clear();
    questionCallers.clear();
    answers = {no};
    signOut->click();
    // The question is answered in a coroutine, so the wait is for the controller to be done with
    // it. Checking earlier could pass just because nothing had happened yet.
    ASSERT_TRUE(pumpUntil([&] { return !controller().isAskingToSignOut(); }));
    EXPECT_EQ(questions, QStringList{question});
    // The shell is passed as the widget that the question belongs to.
    EXPECT_EQ(questionCallers, std::vector<QWidget*>{shell.get()});
    EXPECT_TRUE(world.auth->isAuthenticated());
    EXPECT_EQ(controller().selectedIndex(), ShellController::home);
  }

  // The page and the question stay the same; only the answer differs, so the sign-out can come
  // from nothing else.
  answers = {kYesAnswer};
  signOut->click();
  ASSERT_TRUE(pumpUntil([&] { return !world.auth->isAuthenticated(); }));
}

// Without an account there is nothing to sign out of: the rail offers no sign-out until a
// session is held, and none again once it ended.
TEST_F(AppShellTest, TheSignOutShowsOnlyWhileAnAccountIsSignedIn) {
  struct Step {
    const char* name;
    std::function<void()> act;
    bool shown;
  };
  // The steps run in this order on one shell, each from the state the one before left. The rail
  // has to follow the account while it is running, not just when it is built.
  const std::vector<Step> steps{
      {"WithoutAnAccount", [this] { world.auth->continueWithoutAccount(); }, false},
      {"SignedIn",
       [this] {
         world.storeSession();
         world.startSession();
       },
       true},
      {"SignedOut", [this] { awaitTask(world.auth->signOut()); }, false},
  };
  QAbstractButton* signOut = button("railSignOut");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    // The shell is not shown in this test, so the button's own hidden flag is read and not
    // isVisible().
    EXPECT_EQ(!signOut->isHidden(), step.shown);
  }
}

TEST_F(AppShellTest, AShellThatWentLeavesNoObserverNoPollAndNoPrivateMode) {
  world.privateMode.enter();
  // Checked first, so that the 0 after the shell has gone means it took its observer away and not
  // that it never had one.
  ASSERT_EQ(world.lifecycle.observerCount(), 1u);
  // Destroying the shell is the whole action: nothing else here ends private mode or stops the
  // poll.
  shell.reset();
  EXPECT_EQ(world.lifecycle.observerCount(), 0u);
  EXPECT_FALSE(world.privateMode.isPrivate());
  EXPECT_EQ(shellTimers.pendingCount(), 0u) << "the cross-device poll is stopped";
  // An observer left behind would be called on a shell that no longer exists.
  world.lifecycle.send(LifecycleState::resumed);  // nobody listens any more
}

}  // namespace
}  // namespace zentu::testing
