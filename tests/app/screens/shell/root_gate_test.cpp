// SPDX-License-Identifier: GPL-3.0-or-later
// The root gate: which screen fills the window for each state of terms, session and
// onboarding, switching when one of them notifies, keeping a screen that stays chosen, and the
// way back to the sign-in screen from the shell.

#include "entry_test_support.h"
#include "app/services/cloud/terms_acceptance_state.h"

#include "app/screens/shell/app_shell.h"
#include "app/screens/shell/auth_screen.h"
#include "app/screens/shell/consent_screen.h"
#include "app/screens/shell/deep_link_router.h"
#include "app/screens/shell/onboarding_wizard.h"
#include "app/screens/shell/zentu_app.h"
#include "app/widgets/zentu_logo.h"
#include "support/cloud_standin_process.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

namespace zentu::testing {
namespace {

using Screen = ZentuApp::Screen;

// Gives failure messages a readable name. The switch has no default, so a compiler can warn when a
// new screen is not handled, and the last return covers a value outside the enumeration.
const char* screenName(Screen screen) {
  switch (screen) {
    case Screen::consent:
      return "consent";
    case Screen::auth:
      return "auth";
    case Screen::onboarding:
      return "onboarding";
    case Screen::shell:
      return "shell";
  }
  return "?";
}

// The root over a world, built as the composition root builds it.
struct Root {
  // Held by reference: the world must outlive the root, and its session must be there before the
  // root is built.
  EntryWorld& world;
  TermsAcceptanceState terms{*world.db};
  OnboardingState onboarding{*world.db};
  // Declared last, so the window is destroyed while the terms and onboarding states it was given
  // still exist.
  std::unique_ptr<ZentuApp> app;

  // The defaults build a window without an assets folder and without links from the host. Tests
  // that need either pass their own.
  explicit Root(EntryWorld& w, QString assetsFolder = QString(), DeepLinkRouter* deepLinks = nullptr) : world(w) {
    app = std::make_unique<ZentuApp>(ZentuAppInputs{
        .database = *world.db,
        .auth = *world.auth,
        .api = world.api,
        .analytics = *world.analytics,
        .terms = terms,
        .onboarding = onboarding,
        .privateMode = world.privateMode,
        .indexer = *world.indexer,
        .folderPicker = world.picker,
        .bookmarks = world.bookmarks,
        .pendingFirstSearch = world.pendingFirstSearch,
        .clock = world.clock,
        .documentLoader = [](const QString& path) { return QStringLiteral("# ") + path; },
        .scanFolderCandidates = []() -> QCoro::Task<QStringList> { co_return QStringList(); },
        .pages = {},
        .lifecycle = world.lifecycle.registration(),
        .isCloudEnabled = {},
        .authDialogs = {},
        .timers = &world.timers,
        .assetsFolder = std::move(assetsFolder),
        .deepLinks = deepLinks,
    });
  }
  Screen kind() const { return app->currentScreenKind(); }
};

// Whether the widget in the window is the screen the gate says it chose.
bool showsScreen(const ZentuApp& app, Screen screen) {
  // Checks the widget's real type, so a gate that reports one screen and shows another is caught.
  // With no widget at all the casts give null and the result is false.
  QWidget* shown = app.currentScreen();
  switch (screen) {
    case Screen::consent:
      return qobject_cast<ConsentScreen*>(shown) != nullptr;
    case Screen::auth:
      return qobject_cast<AuthScreen*>(shown) != nullptr;
    case Screen::onboarding:
      return qobject_cast<OnboardingWizard*>(shown) != nullptr;
    case Screen::shell:
      return qobject_cast<AppShell*>(shown) != nullptr;
  }
  return false;
}

// ---- the decision over every combination

struct GateCase {
  bool termsAccepted;
  bool signedIn;
  bool onboarded;
  // Varied like the other inputs to show that it has no effect on the expected screen.
  bool privateMode;
  Screen expected;
};

// Builds the test name from four two-way words, so the sixteen cases get sixteen different names
// made of letters alone, as GoogleTest requires. For example, accepted terms and finished
// onboarding without a session give TermsNoSessionOnboardedPublic.
std::string gateCaseName(const ::testing::TestParamInfo<GateCase>& info) {
  const GateCase& c = info.param;
  return std::string(c.termsAccepted ? "Terms" : "NoTerms") + (c.signedIn ? "Session" : "NoSession") +
         (c.onboarded ? "Onboarded" : "NotOnboarded") + (c.privateMode ? "Private" : "Public");
}

std::vector<GateCase> allGateCases() {
  std::vector<GateCase> cases;
  // Counts through the 16 combinations, one bit per flag: 1 for terms, 2 for session, 4 for
  // onboarding, 8 for private mode. The value 5 is 4 + 1, so terms and onboarding are met, the
  // session is not, and sign-in is expected.
  for (int bits = 0; bits < 16; ++bits) {
    GateCase c{bool(bits & 1), bool(bits & 2), bool(bits & 4), bool(bits & 8), Screen::consent};
    // Private mode plays no part: it is off at every start and the shell leaves it.
    c.expected = !c.termsAccepted ? Screen::consent
                 : !c.signedIn    ? Screen::auth
                 : !c.onboarded   ? Screen::onboarding
                                  : Screen::shell;
    cases.push_back(c);
  }
  return cases;
}

class RootGateTableTest : public ::testing::TestWithParam<GateCase> {};

// Checks the bare decision first and then a real window in the same state, so a failure shows
// whether the rule or its wiring is wrong.
TEST_P(RootGateTableTest, ShowsTheFirstScreenWhoseConditionIsUnmet) {
  const GateCase& c = GetParam();
  EntryWorld world;
  if (c.termsAccepted) world.db->recordTermsAcceptance(TermsAcceptanceState::kCurrentTermsVersion);
  if (c.onboarded) world.db->setOnboarded();
  // The session has to be stored before startSession(), which picks up what the storage holds.
  if (c.signedIn) world.storeSession();
  world.startSession();
  if (c.privateMode) world.privateMode.enter();
  EXPECT_EQ(ZentuApp::decide(c.termsAccepted, c.signedIn, c.onboarded), c.expected);

  Root root(world);
  EXPECT_EQ(root.kind(), c.expected) << screenName(root.kind());
  EXPECT_TRUE(showsScreen(*root.app, c.expected));
  EXPECT_EQ(root.app->windowTitle(), QStringLiteral("Zentu"));
}

INSTANTIATE_TEST_SUITE_P(EveryState, RootGateTableTest, ::testing::ValuesIn(allGateCases()), gateCaseName);

// Every screen's brand marks draw the images installed with the program, and in the rail the
// word mark sits below the symbol's tile, not over it.
TEST(RootGateTest, EveryScreensBrandMarksFindTheAssetsFolder) {
  // The folder need not exist, because the test compares paths and loads no image.
  const QString assets = QStringLiteral("/installed/assets");
  struct Case {
    const char* name;
    bool terms;
    bool session;
    bool onboarded;
  };
  // Each row meets the conditions before the named screen and leaves that screen's own unmet. The
  // shell's row meets all three.
  for (const Case& c : {Case{"consent", false, false, false}, Case{"sign-in", true, false, false},
                        Case{"onboarding", true, true, false}, Case{"shell", true, true, true}}) {
    EntryWorld world;
    if (c.terms) world.db->recordTermsAcceptance(TermsAcceptanceState::kCurrentTermsVersion);
    if (c.onboarded) world.db->setOnboarded();
    if (c.session) world.storeSession();
    world.startSession();
    Root root(world, assets);
    // The marks have no meta-object of their own: found by their C++ type.
    std::vector<BrandMark*> marks;
    const ZentuSymbol* symbol = nullptr;
    const ZentuWordmarkText* word = nullptr;
    // Searches the whole widget tree under the window, not just the direct children.
    for (QWidget* widget : root.app->findChildren<QWidget*>()) {
      if (auto* mark = dynamic_cast<BrandMark*>(widget)) marks.push_back(mark);
      // Stays null on a screen without a symbol, and then the position check below is skipped.
      if (auto* found = dynamic_cast<ZentuSymbol*>(widget)) symbol = found;
      if (auto* found = dynamic_cast<ZentuWordmarkText*>(widget)) word = found;
    }
    ASSERT_FALSE(marks.empty()) << c.name;
    for (BrandMark* mark : marks) {
      // The added slash makes the match end at a folder name, so a path such as
      // /installed/assets2/logo would not pass.
      EXPECT_TRUE(mark->currentImagePath().startsWith(assets + u'/'))
          << c.name << ": " << mark->currentImagePath().toStdString();
    }
    if (symbol != nullptr) {
      ASSERT_NE(word, nullptr);
      // Touching is allowed: a symbol at y 10 with height 40 needs the word at 50 or lower down.
      // y() is relative to the parent widget, so the comparison relies on both marks sharing one.
      EXPECT_GE(word->y(), symbol->y() + symbol->height()) << c.name;
    }
  }
}

TEST(RootGateTest, AnEmptyStoredTokenIsNoSession) {
  EntryWorld world;
  // Terms and onboarding are met, so the stored token alone decides between the shell and the
  // sign-in screen.
  world.db->recordTermsAcceptance(TermsAcceptanceState::kCurrentTermsVersion);
  world.db->setOnboarded();
  // Writes an entry that exists but is empty, which is a different state from having no entry.
  awaitTask(world.storage.write(AuthService::kTokenKey, QString()));
  world.startSession();
  Root root(world);
  EXPECT_EQ(root.kind(), Screen::auth);
}

// The library is the user's without any account: the sign-in screen lets them in without one,
// the choice holds across a restart, and asking to sign in later brings the sign-in screen back.
TEST(RootGateTest, ContinuingWithoutAnAccountOpensTheLibraryAndIsKeptAcrossARestart) {
  EntryWorld world;
  world.db->recordTermsAcceptance(TermsAcceptanceState::kCurrentTermsVersion);
  world.startSession();
  {
    // Lives in its own scope so that the first window is gone before the service it uses is
    // replaced below.
    Root root(world);
    ASSERT_EQ(root.kind(), Screen::auth);
    auto* button = root.app->currentScreen()->findChild<QPushButton*>(QStringLiteral("authWithoutAccount"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Continue without an account"));
    button->click();
    // The choice fills the place of a session, so the gate moves on to the next unmet condition.
    EXPECT_EQ(root.kind(), Screen::onboarding);
    root.onboarding.markOnboarded();
    EXPECT_EQ(root.kind(), Screen::shell);
    // Reaching the shell this way must not pass for being signed in.
    EXPECT_FALSE(world.auth->isAuthenticated());
  }
  // Lets widgets waiting for deferred deletion go while the old service still exists.
  flushDeferredDeletes();

  // Plays the restart: a new service over the same database and storage knows the earlier choice
  // only from what was saved.
  world.auth = std::make_unique<AuthService>(world.api, *world.db, world.storage,
                                             []() -> QCoro::Task<void> { co_return; }, world.sessionClock);
  world.startSession();
  Root restarted(world);
  EXPECT_EQ(restarted.kind(), Screen::shell);
  // Called while the shell is shown: the running window has to switch, and the saved choice has to
  // be withdrawn with it.
  world.auth->chooseToSignIn();
  EXPECT_EQ(restarted.kind(), Screen::auth);
  EXPECT_FALSE(world.db->isUsedWithoutAccount());
}

// ---- switching on notifications

TEST(RootGateTest, EachStateChangeSwitchesAndAScreenThatStaysIsKept) {
  EntryWorld world;
  // The session is there from the start, so accepting the terms later skips the sign-in screen.
  world.storeSession();
  world.startSession();
  Root root(world);
  ASSERT_EQ(root.kind(), Screen::consent);
  // A QPointer turns null when its widget is destroyed, which lets the test see the end of a
  // screen without touching freed memory.
  QPointer<QWidget> consent = root.app->currentScreen();

  // A notification that does not change the decision keeps the very same screen with its state.
  auto* consentScreen = qobject_cast<ConsentScreen*>(consent.data());
  // Leaves a mark in the screen's state, so the later check proves that the state survived along
  // with the pointer.
  consentScreen->controller().selectTab(ConsentController::Tab::terms);
  // Fires the signals by hand with no change behind them, so the gate decides again and gets the
  // same answer.
  emit world.auth->changed();
  emit root.onboarding.changed();
  EXPECT_EQ(root.app->currentScreen(), consent.data());
  EXPECT_EQ(consentScreen->controller().tab(), ConsentController::Tab::terms);

  root.terms.accept();
  ASSERT_EQ(root.kind(), Screen::onboarding);
  // Deferred deletion runs from the event loop, so without this the replaced screen could still be
  // alive at the next check.
  flushDeferredDeletes();
  EXPECT_TRUE(consent.isNull()) << "a screen no longer chosen goes with its state";

  QPointer<QWidget> wizard = root.app->currentScreen();
  // Moves the wizard to step 1, a mark that a rebuilt wizard would lose.
  qobject_cast<OnboardingWizard*>(wizard.data())->controller().advance();
  root.terms.accept();  // already accepted: nothing changes
  emit world.auth->changed();
  EXPECT_EQ(root.app->currentScreen(), wizard.data());
  EXPECT_EQ(qobject_cast<OnboardingWizard*>(wizard.data())->controller().step(), 1);

  root.onboarding.markOnboarded();
  ASSERT_EQ(root.kind(), Screen::shell);
  EXPECT_TRUE(showsScreen(*root.app, Screen::shell));
  flushDeferredDeletes();
  EXPECT_TRUE(wizard.isNull());

  // Terms and onboarding stay met, so the missing session leads to the sign-in screen and not
  // further back.
  awaitTask(world.auth->signOut());
  EXPECT_EQ(root.kind(), Screen::auth);
  EXPECT_TRUE(showsScreen(*root.app, Screen::auth));
}

// Goes through the real button and its question, then checks what must end with the shell: the
// widget, its lifecycle observer, private mode and the stored token.
TEST(RootGateTest, SigningOutOfTheShellShowsTheSignInScreenAndEndsTheShell) {
  EntryWorld world;
  world.db->recordTermsAcceptance(TermsAcceptanceState::kCurrentTermsVersion);
  world.db->setOnboarded();
  world.storeSession();
  world.startSession();
  Root root(world);
  ASSERT_EQ(root.kind(), Screen::shell);
  QPointer<AppShell> shell = qobject_cast<AppShell*>(root.app->currentScreen());
  ASSERT_TRUE(shell);
  // The base for the later count of 0: the shell has registered one observer.
  EXPECT_EQ(world.lifecycle.observerCount(), 1u);
  // Entered on purpose, so that the check at the end can show that leaving the shell switches it
  // off.
  world.privateMode.enter();

  auto* signOut = shell->findChild<QAbstractButton*>(QStringLiteral("railSignOut"));
  ASSERT_NE(signOut, nullptr);
  EXPECT_EQ(signOut->text(), QStringLiteral("Sign out"));
  signOut->click();
  // The question opens over the window; its "Sign out" answers it.
  QPointer<QDialog> question;
  // The dialog may appear some turns after the click, so it is looked up again on each try and
  // tested for null before it is asked whether it is visible.
  ASSERT_TRUE(pumpUntil([&] {
    question = root.app->window()->findChild<QDialog*>(QStringLiteral("signOutDialog"));
    return question && question->isVisible();
  }));
  question->findChild<QPushButton*>(QStringLiteral("questionConfirm"))->click();
  // Signing out finishes on a later turn of the loop, so the gate's switch has to be waited for.
  ASSERT_TRUE(pumpUntil([&] { return root.kind() != Screen::shell; }));
  EXPECT_EQ(root.kind(), Screen::auth) << "not the consent screen, not the wizard";
  EXPECT_TRUE(showsScreen(*root.app, Screen::auth));
  flushDeferredDeletes();
  EXPECT_TRUE(shell.isNull());
  EXPECT_EQ(world.lifecycle.observerCount(), 0u) << "the shell's observer goes with it";
  EXPECT_FALSE(world.privateMode.isPrivate()) << "a later sign-in must not find the private folders open";
  // The entry itself must be gone: an empty string left in its place would fail here.
  EXPECT_EQ(awaitTask(world.storage.read(AuthService::kTokenKey)), std::nullopt);
}

// ---- links from the host

// base64url of the file-hash prefixes aa..aa and bb..bb.
constexpr const char* kOpenLink = "zentu://open?code=ZNTU1:qqqqqqqqu7u7u7u7";

TEST(RootGateTest, ALinkFromAColdStartOpensOnTheShellOnceItIsThere) {
  EntryWorld world;
  world.db->recordTermsAcceptance(TermsAcceptanceState::kCurrentTermsVersion);
  world.db->setOnboarded();
  world.storeSession();
  world.startSession();
  DeepLinkRouter router;
  // The router has to hold the link until the window built below can take it.
  router.receive(kOpenLink);  // before the window exists
  Root root(world, QString(), &router);
  ASSERT_EQ(root.kind(), Screen::shell);
  auto* shell = qobject_cast<AppShell*>(root.app->currentScreen());
  ASSERT_NE(shell, nullptr);
  ShellContext& context = shell->controller().context();
  ASSERT_TRUE(context.pendingHandoff->value().has_value());
  EXPECT_EQ(context.pendingHandoff->value()->label, QStringLiteral("Pasted code"));
  // The code's 16 base64url characters carry 16 × 6 / 8 = 12 bytes, which makes two prefixes of 6
  // bytes.
  EXPECT_EQ(context.pendingHandoff->value()->requestedCount, 2);
  EXPECT_EQ(shell->controller().selectedIndex(), ShellController::home);

  // A later link, while the Assistant is shown, brings Home back with the new filter.
  context.pendingHandoff->take();
  // Moves away from Home, otherwise the last check would hold even if the link switched nothing.
  shell->controller().select(ShellController::assistant);
  router.receive("zentu://open?code=ZNTU1:qqqqqqqq");
  ASSERT_TRUE(context.pendingHandoff->value().has_value());
  // Eight characters carry 6 bytes, so this link asks for one file.
  EXPECT_EQ(context.pendingHandoff->value()->requestedCount, 1);
  EXPECT_EQ(shell->controller().selectedIndex(), ShellController::home);
}

TEST(RootGateTest, AnIndexedFileFromAColdStartOpensInHomesDetailViewOnceTheShellIsThere) {
  EntryWorld world;
  world.db->recordTermsAcceptance(TermsAcceptanceState::kCurrentTermsVersion);
  world.db->setOnboarded();
  world.storeSession();
  world.startSession();
  QTemporaryDir folder;
  const QString photo = folder.filePath(QStringLiteral("beach.jpg"));
  {
    // The inner scope closes the file, so its bytes are on disk before the lookup opens it.
    QFile file(photo);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\xFF\xD8\xFF\xE0");
  }
  // Makes the temporary folder part of the library, so the photo counts as one of its own.
  world.db->insertScanFolder(ScanFolder{std::nullopt, folder.path(), 1, std::nullopt, false, true});
  MediaItem item;
  item.filePath = photo;
  item.fileHash = QString(64, QLatin1Char('e'));
  item.mediaType = QStringLiteral("image");
  const qint64 id = world.db->insertMedia(item);
  DeepLinkRouter router;
  router.receiveFile(photo.toStdString());  // before the window exists
  Root root(world, QString(), &router);
  ASSERT_EQ(root.kind(), Screen::shell);
  auto* shell = qobject_cast<AppShell*>(root.app->currentScreen());
  ASSERT_NE(shell, nullptr);
  // Selected before the event loop turns again, so the return to Home has to come from the file's
  // arrival.
  shell->controller().select(ShellController::assistant);
  ShellContext& context = shell->controller().context();
  // Its facts are read on a worker: the item opens on a later turn of the loop.
  ASSERT_TRUE(pumpUntil([&] { return context.pendingItem->value().has_value(); }));
  // Compares the optional with the id, so an empty value fails as well as a wrong one.
  EXPECT_EQ(context.pendingItem->value(), id);
  EXPECT_EQ(shell->controller().selectedIndex(), ShellController::home);
}

// Covers two ways to have no shell: signed out, and signed in with onboarding still open.
TEST(RootGateTest, ALinkIsDroppedWhileNoShellIsShown) {
  // Signed out: the sign-in screen takes the place of the shell, and nothing waits.
  {
    EntryWorld world;
    world.db->recordTermsAcceptance(TermsAcceptanceState::kCurrentTermsVersion);
    world.db->setOnboarded();
    world.startSession();
    DeepLinkRouter router;
    router.receive(kOpenLink);
    Root root(world, QString(), &router);
    ASSERT_EQ(root.kind(), Screen::auth);
    std::vector<HandoffBrowseFilter> opened;
    QObject shell;
    // Reports a shell to the router by hand, with a plain QObject in its role. A link still
    // waiting would reach the callback and end up in `opened`.
    router.shellShown(&shell, *world.db, [&](const HandoffBrowseFilter& filter) { opened.push_back(filter); });
    EXPECT_TRUE(opened.empty());
  }
  // Signed in but not onboarded: finishing onboarding does not replay what came meanwhile.
  EntryWorld world;
  world.db->recordTermsAcceptance(TermsAcceptanceState::kCurrentTermsVersion);
  world.storeSession();
  world.startSession();
  DeepLinkRouter router;
  router.receive(kOpenLink);
  // By now one link has come before the window, and a second follows during onboarding. Neither
  // may turn up in the shell.
  Root root(world, QString(), &router);
  ASSERT_EQ(root.kind(), Screen::onboarding);
  router.receive(kOpenLink);
  root.onboarding.markOnboarded();
  ASSERT_EQ(root.kind(), Screen::shell);
  auto* shell = qobject_cast<AppShell*>(root.app->currentScreen());
  ASSERT_NE(shell, nullptr);
  EXPECT_FALSE(shell->controller().context().pendingHandoff->value().has_value());
}

// ---- the whole way in, against the cloud stand-in

TEST(RootGateStandinTest, FromConsentToTheShellAndBackToSignIn) {
  // Declared before the world, which takes its address, so the process is still running while the
  // world is torn down.
  CloudStandinProcess standin;
  EntryWorld world(standin.baseUrl());
  world.startSession();
  Root root(world);

  auto* consent = qobject_cast<ConsentScreen*>(root.app->currentScreen());
  ASSERT_NE(consent, nullptr);
  consent->controller().setAgreed(true);
  consent->controller().accept();
  ASSERT_EQ(root.kind(), Screen::auth);

  auto* signIn = qobject_cast<AuthScreen*>(root.app->currentScreen());
  // Switches the form to creating an account. The second submit below goes without this and
  // without names, as an ordinary sign-in.
  signIn->controller().toggleMode();
  awaitTask(signIn->controller().submit(AuthForm{.email = QStringLiteral("ana@example.org"),
                                                 .password = QStringLiteral("a long passphrase"),
                                                 .firstName = QStringLiteral("Ana"),
                                                 .lastName = QStringLiteral("Berg")}));
  ASSERT_EQ(root.kind(), Screen::onboarding);

  // Keeps the search as it stood when onboarding notified. Were finish() to store it after that
  // signal, this value would lack the text although the check on the final value would still pass.
  std::optional<QString> searchWhenShellAppeared;
  auto* wizard = qobject_cast<OnboardingWizard*>(root.app->currentScreen());
  QObject::connect(&root.onboarding, &OnboardingState::changed,
                   [&] { searchWhenShellAppeared = world.pendingFirstSearch.value(); });
  wizard->controller().finish(QStringLiteral("chip"), QStringLiteral("birthday cake"));
  ASSERT_EQ(root.kind(), Screen::shell);
  EXPECT_EQ(searchWhenShellAppeared, QStringLiteral("birthday cake")) << "Home must find it when it starts";
  EXPECT_EQ(world.pendingFirstSearch.value(), QStringLiteral("birthday cake"));

  auto* shell = qobject_cast<AppShell*>(root.app->currentScreen());
  // Calls the shell's sign-out action directly. It completes on a later turn, hence the wait for
  // the gate.
  shell->controller().context().onSignOut();
  ASSERT_TRUE(pumpUntil([&] { return root.kind() == Screen::auth; }));
  flushDeferredDeletes();

  // Signing in again builds a new shell with fresh state, Home selected.
  auto* again = qobject_cast<AuthScreen*>(root.app->currentScreen());
  // Terms and onboarding outlast the sign-out, so a session is all that is needed and the gate
  // goes straight to the shell.
  awaitTask(again->controller().submit(
      AuthForm{.email = QStringLiteral("ana@example.org"), .password = QStringLiteral("a long passphrase")}));
  ASSERT_EQ(root.kind(), Screen::shell);
  auto* fresh = qobject_cast<AppShell*>(root.app->currentScreen());
  EXPECT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->controller().selectedIndex(), ShellController::home);
  // The counter starts at 0 again, so nothing from the earlier shell has carried over.
  EXPECT_EQ(fresh->controller().context().homeReset->value(), 0);
}

}  // namespace
}  // namespace zentu::testing
