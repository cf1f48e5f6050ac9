// SPDX-License-Identifier: GPL-3.0-or-later
// Signing in and creating an account: the validators, what is sent, the banner text for each
// kind of failure (against the cloud stand-in, and a scripted server for the failures the
// stand-in does not make), busy, and the account-switch question.

#include "entry_test_support.h"

#include "app/screens/shell/auth_screen.h"
#include "app/utils/zentu_theme.h"
#include "app/services/cloud/api_test_support.h"
#include "support/cloud_standin_process.h"
#include "support/outside_text.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

namespace zentu::testing {
namespace {

// The default password of the tests. Its 17 characters pass the eight-character minimum for new
// accounts, and the text is distinctive enough that finding its bytes in a file under the
// library's folder means the password itself was written there.
const QString kPassphrase = QStringLiteral("a long passphrase");

// Fills in both names because creation refuses blank ones. The service address stays unset, which
// the validator accepts (a blank one such as "  " is refused), and the request then goes to the
// address the world was set up with.
AuthForm signUpForm(const QString& email, const QString& password = kPassphrase) {
  return AuthForm{.email = email, .password = password, .firstName = QStringLiteral("Ana"),
                  .lastName = QStringLiteral("Berg")};
}

// ---- validators

struct ValidationCase {
  const char* name;
  AuthMode mode;
  AuthForm form;
  // An empty value means the form is accepted. The errors are compared as one value, so a row also
  // fails when a field it does not mention gets a text.
  AuthFieldErrors expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it, a failing case would be described by the raw bytes of the struct instead of
// its name.
void PrintTo(const ValidationCase& c, std::ostream* os) { *os << c.name; }

class AuthValidationTest : public ::testing::TestWithParam<ValidationCase> {};

// The validator is static and gets only the form and the mode, so these cases need no server,
// database or session.
TEST_P(AuthValidationTest, RefusesWithTheFieldsText) {
  EXPECT_EQ(AuthController::validate(GetParam().form, GetParam().mode), GetParam().expected);
}

const QString kEnterEmail = QStringLiteral("Enter your email");
// Given when the trimmed address has no "@" or has it at either end. "a@b" is enough to pass; "
// ana@ " is trimmed to "ana@" and refused. An address of nothing but spaces gets kEnterEmail
// instead.
const QString kValidEmail = QStringLiteral("Enter a valid email");
const QString kEnterPassword = QStringLiteral("Enter your password");
// Applies to creation only, and the password is counted untrimmed: "1234567" is refused, eight
// spaces are accepted. Signing in takes a single character. An empty password gets kEnterPassword
// in either mode, not this text.
const QString kEightCharacters = QStringLiteral("At least 8 characters");

INSTANTIATE_TEST_SUITE_P(
    Forms, AuthValidationTest,
    ::testing::Values(
        ValidationCase{"SignInOneCharacterPassword", AuthMode::signIn, {.email = "a@b", .password = "x"}, {}},
        ValidationCase{"SignUpOneCharacterPassword", AuthMode::signUp,
                       {.email = "a@b", .password = "x", .firstName = "A", .lastName = "B"},
                       {.password = kEightCharacters}},
        ValidationCase{"SignUpSevenCharacters", AuthMode::signUp,
                       {.email = "a@b", .password = "1234567", .firstName = "A", .lastName = "B"},
                       {.password = kEightCharacters}},
        ValidationCase{"SignUpEightSpacesCount", AuthMode::signUp,
                       {.email = "a@b", .password = "        ", .firstName = "A", .lastName = "B"}, {}},
        ValidationCase{"EmptyPassword", AuthMode::signIn, {.email = "a@b", .password = ""},
                       {.password = kEnterPassword}},
        ValidationCase{"EmailWithSpacesAround", AuthMode::signIn, {.email = "  a@b  ", .password = "x"}, {}},
        ValidationCase{"EmailOnlySpaces", AuthMode::signIn, {.email = "   ", .password = "x"}, {.email = kEnterEmail}},
        ValidationCase{"EmailWithoutAt", AuthMode::signIn, {.email = "ana.example.org", .password = "x"},
                       {.email = kValidEmail}},
        ValidationCase{"EmailStartsWithAt", AuthMode::signIn, {.email = "@example.org", .password = "x"},
                       {.email = kValidEmail}},
        ValidationCase{"EmailEndsWithAt", AuthMode::signIn, {.email = " ana@ ", .password = "x"},
                       {.email = kValidEmail}},
        ValidationCase{"NamesOnlyForCreation", AuthMode::signIn,
                       {.email = "a@b", .password = "x", .firstName = " ", .lastName = ""}, {}},
        ValidationCase{"BlankNames", AuthMode::signUp,
                       {.email = "", .password = "", .firstName = " ", .lastName = "\t"},
                       {.firstName = QStringLiteral("Enter your first name"),
                        .lastName = QStringLiteral("Enter your last name"), .email = kEnterEmail,
                        .password = kEnterPassword}},
        ValidationCase{"HttpsServiceAddress", AuthMode::signIn,
                       {.serviceAddress = " https://zentu.example.org/ ", .email = "a@b", .password = "x"}, {}},
        ValidationCase{"HttpToThisComputer", AuthMode::signIn,
                       {.serviceAddress = "http://127.0.0.1:8787", .email = "a@b", .password = "x"}, {}},
        ValidationCase{"NoServiceAddress", AuthMode::signUp,
                       {.serviceAddress = "  ", .email = "a@b", .password = "12345678", .firstName = "A",
                        .lastName = "B"},
                       {.serviceAddress = QStringLiteral("Enter the address of the service to sign in to")}},
        ValidationCase{"HttpElsewhere", AuthMode::signIn,
                       {.serviceAddress = "http://zentu.example.org", .email = "a@b", .password = "x"},
                       {.serviceAddress = QStringLiteral("The cloud service address must use https (anything else "
                                                         "only to this computer): http://zentu.example.org")}},
        ValidationCase{"NotAnAddress", AuthMode::signIn,
                       {.serviceAddress = "zentu", .email = "a@b", .password = "x"},
                       {.serviceAddress = QStringLiteral("The cloud service address is not a URL with a host: zentu")}}),
    [](const ::testing::TestParamInfo<ValidationCase>& info) { return std::string(info.param.name); });

// ---- the service address

// The field offers the address the last session was made with, else the build's; without
// either it is empty and the buttons that send wait for one.
struct AddressFieldCase {
  const char* name;
  QString buildDefault;
  // Without a value the test never calls setCloudBaseUrl, so the database stays as it is when
  // nobody has signed in from this library.
  std::optional<QString> stored;
  QString shown;
};

void PrintTo(const AddressFieldCase& c, std::ostream* os) { *os << c.name; }

class AuthAddressFieldTest : public ::testing::TestWithParam<AddressFieldCase> {};

// The stored address is written before the session starts and before the screen is built, since
// the field is read straight after construction with no further event in between.
TEST_P(AuthAddressFieldTest, ShowsTheLastAddressElseTheBuilds) {
  const AddressFieldCase& c = GetParam();
  EntryWorld world(c.buildDefault);
  if (c.stored) world.db->setCloudBaseUrl(*c.stored);
  world.startSession();
  AuthScreen screen(*world.auth, *world.analytics, {});
  auto* address = screen.findChild<QLineEdit*>(QStringLiteral("authServiceAddress"));
  auto* submit = screen.findChild<QPushButton*>(QStringLiteral("authSubmit"));
  ASSERT_TRUE(address && submit);
  EXPECT_EQ(address->text(), c.shown);
  // Filled or not, the field is named by a label of its own, not only by its placeholder.
  auto* label = screen.findChild<QLabel*>(QStringLiteral("authServiceAddressLabel"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), QStringLiteral("Service address"));
  EXPECT_EQ(label->buddy(), address);
  EXPECT_EQ(screen.form().serviceAddress, c.shown);
  // The address alone decides whether the button is enabled. Email and password are empty here as
  // well, yet the button is enabled as soon as there is an address; those two are left to the
  // validator when the form is submitted.
  EXPECT_EQ(submit->isEnabled(), !c.shown.isEmpty());
  address->setText(QStringLiteral("https://zentu.example.org"));
  EXPECT_TRUE(submit->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, AuthAddressFieldTest,
    ::testing::Values(AddressFieldCase{"NoneAtAll", QString(), std::nullopt, QString()},
                      AddressFieldCase{"TheBuilds", QStringLiteral("https://build.example.org/"), std::nullopt,
                                       QStringLiteral("https://build.example.org")},
                      AddressFieldCase{"TheLastUsed", QStringLiteral("https://build.example.org"),
                                       QStringLiteral("https://zentu.example.org"),
                                       QStringLiteral("https://zentu.example.org")},
                      AddressFieldCase{"TheLastUsedWithoutABuildDefault", QString(),
                                       QStringLiteral("http://127.0.0.1:4000"), QStringLiteral("http://127.0.0.1:4000")}),
    [](const auto& info) { return std::string(info.param.name); });

// Two servers run side by side: the world is configured for one and the form names the other. A
// sign-up that ignored the typed address would leave a request in buildDefault and get its 500
// answer, so no session would come of it.
TEST(AuthAddressTest, ASignUpGoesToTheAddressTypedAndIsStoredWithTheSession) {
  CloudStandinProcess standin;
  ScriptedServer buildDefault;
  buildDefault.always(ScriptedReply::json(Json{{"detail", "wrong service"}}, 500));
  EntryWorld world(buildDefault.baseUrl());
  world.startSession();
  AuthController controller(*world.auth, *world.analytics, {});
  controller.toggleMode();
  AuthForm form = signUpForm(QStringLiteral("ana@example.org"));
  // A space in front and a slash and space behind the address. The value stored further down must
  // equal the plain base URL, so both the spaces and the slash have to be removed before it is
  // used and saved.
  form.serviceAddress = QStringLiteral(" ") + standin.baseUrl() + QStringLiteral("/ ");
  awaitTask(controller.submit(form));
  EXPECT_TRUE(world.auth->isAuthenticated()) << controller.errorText().value_or(QString()).toStdString();
  EXPECT_TRUE(buildDefault.requests.empty());
  EXPECT_EQ(world.db->getCloudBaseUrl(), standin.baseUrl());
  // The client is shared by the whole world and has to move to the new service along with the
  // session. A call still going to buildDefault would be answered with 500.
  EXPECT_NO_THROW(awaitTask(world.api.getCloudStatus())) << "the session's calls go to its service";
}

TEST(AuthAddressTest, ABadAddressIsRefusedUnderItsFieldAndNothingIsSent) {
  // Listens at the address in force before the typing, so a form sent there in place of the
  // refused address would show up in its requests.
  ScriptedServer current;
  current.always(ScriptedReply::json(Json{{"detail", "no such account"}}, 401));
  EntryWorld world(current.baseUrl());
  world.startSession();
  AuthScreen screen(*world.auth, *world.analytics, {});
  // QWidget::isVisible is true only when the ancestors are shown too, so without this the check on
  // the error label below could not succeed.
  screen.show();
  screen.findChild<QLineEdit*>(QStringLiteral("authServiceAddress"))->setText(QStringLiteral("http://zentu.example.org"));
  screen.findChild<QLineEdit*>(QStringLiteral("authEmail"))->setText(QStringLiteral("ana@example.org"));
  screen.findChild<QLineEdit*>(QStringLiteral("authPassword"))->setText(kPassphrase);
  screen.findChild<QPushButton*>(QStringLiteral("authSubmit"))->click();
  ASSERT_TRUE(pumpUntil([&] { return !screen.controller().isBusy(); }));
  auto* error = screen.findChild<QLabel*>(QStringLiteral("authServiceAddressError"));
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->isVisible());
  EXPECT_TRUE(error->text().startsWith(QStringLiteral("The cloud service address must use https"))) << error->text().toStdString();
  EXPECT_TRUE(current.requests.empty());
  // A refused address must not take effect halfway: the client keeps its former address and the
  // database still has none, so the next start would not offer the bad one.
  EXPECT_EQ(world.api.baseUrl(), current.baseUrl());
  EXPECT_FALSE(world.db->getCloudBaseUrl().has_value());
}

// ---- against the cloud stand-in

class AuthStandinScreenTest : public ::testing::Test {
 protected:
  CloudStandinProcess standin;
  EntryWorld world{standin.baseUrl()};
  // Read when the question is asked, not when the dialogs are set up, so a test can change the
  // answer between two submissions. The default cancels the switch.
  bool switchAnswer = false;
  // One entry per question asked, the new address first and the one the library belongs to second.
  std::vector<std::pair<QString, QString>> switchQuestions;
  std::unique_ptr<AuthController> controller;

  void SetUp() override {
    world.startSession();
    controller = std::make_unique<AuthController>(
        *world.auth, *world.analytics,
        AuthDialogs{.confirmAccountSwitch = [this](QString newEmail, QString oldEmail) -> QCoro::Task<bool> {
          // The addresses are parameters taken by value, so the coroutine frame holds its own
          // copies.
          switchQuestions.emplace_back(newEmail, oldEmail);
          co_return switchAnswer;
        }});
  }
  // Runs the event loop until the submission has finished. Checking busy here covers each outcome
  // the fixture's tests produce: success, refusal by the validator, refusal by the service and a
  // cancelled switch all have to release the form.
  void submit(const AuthForm& form) {
    awaitTask(controller->submit(form));
    EXPECT_FALSE(controller->isBusy());
  }
  // Expects the controller in sign-in mode and leaves it there: the first toggle selects creation,
  // the second goes back. Called in creation mode it would try to sign in instead. Afterwards the
  // account exists at the service and nobody is signed in, which is the starting point the callers
  // need.
  void createAccount(const QString& email, const QString& password = kPassphrase) {
    controller->toggleMode();
    submit(signUpForm(email, password));
    controller->toggleMode();
    ASSERT_TRUE(world.auth->isAuthenticated()) << controller->errorText().value_or(QString()).toStdString();
    awaitTask(world.auth->signOut());
  }
};

TEST_F(AuthStandinScreenTest, ARefusedSignInShowsTheServersMessageAsASentence) {
  createAccount(QStringLiteral("ana@example.org"));
  // A one-character password is sent in sign-in mode; the service answers.
  submit(AuthForm{.email = QStringLiteral("ana@example.org"), .password = QStringLiteral("x")});
  EXPECT_EQ(controller->errorText(), QStringLiteral("Incorrect e-mail address or password"));
  EXPECT_FALSE(world.auth->isAuthenticated());

  controller->toggleMode();
  EXPECT_EQ(controller->errorText(), std::nullopt) << "switching modes clears the error";
  // The address already belongs to the account made at the top of the test, so this creation
  // reaches the service and is refused there.
  submit(signUpForm(QStringLiteral("ana@example.org")));
  EXPECT_EQ(controller->errorText(), QStringLiteral("An account with this e-mail address already exists"));
}

TEST_F(AuthStandinScreenTest, TheEmailIsTrimmedAndThePasswordSentAsTyped) {
  const QString spaced = QStringLiteral("  with spaces  ");
  controller->toggleMode();
  submit(signUpForm(QStringLiteral("  ana@example.org "), spaced));
  ASSERT_TRUE(world.auth->isAuthenticated()) << controller->errorText().value_or(QString()).toStdString();
  EXPECT_EQ(world.auth->user()->email, QStringLiteral("ana@example.org"));
  awaitTask(world.auth->signOut());

  controller->toggleMode();
  // This attempt tells the two cases apart. Had the client trimmed the password on creation, the
  // account would hold "with spaces" and signing in with the trimmed text would succeed. The next
  // attempt, with the spaces, must get in and also clear the error this one leaves.
  submit(AuthForm{.email = QStringLiteral("ana@example.org"), .password = spaced.trimmed()});
  EXPECT_FALSE(world.auth->isAuthenticated()) << "the spaces belong to the password";
  submit(AuthForm{.email = QStringLiteral(" ana@example.org"), .password = spaced});
  EXPECT_TRUE(world.auth->isAuthenticated());
  EXPECT_EQ(controller->errorText(), std::nullopt);
}

// A returning user finds the address they last signed in with; the password is typed again.
TEST_F(AuthStandinScreenTest, TheFormOffersTheAddressLastSignedInWith) {
  // Builds a new screen on each call, so what it returns comes from stored state and not from text
  // left in a widget.
  const auto typedAddress = [this] {
    AuthScreen screen(*world.auth, *world.analytics, {});
    return std::pair(screen.form().email, screen.form().password);
  };
  EXPECT_EQ(typedAddress(), std::pair(QString(), QString())) << "nobody signed in here yet";
  createAccount(QStringLiteral("ana@example.org"));
  // Makes bob the latest user, so that finding ana afterwards proves a plain sign-in updates the
  // remembered address too, not just creating an account. The library holds no media, so changing
  // accounts raises no switch question; with switchAnswer false, one would have cancelled the
  // sign-in.
  createAccount(QStringLiteral("bob@example.org"));
  submit(AuthForm{.email = QStringLiteral(" ana@example.org "), .password = kPassphrase});
  ASSERT_TRUE(world.auth->isAuthenticated());
  awaitTask(world.auth->signOut());
  EXPECT_EQ(typedAddress(), std::pair(QStringLiteral("ana@example.org"), QString()));

  // Nothing in the library's folder keeps the password.
  QDirIterator files(world.dir.path(), QDir::Files, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(kPassphrase.toUtf8())) << file.fileName().toStdString();
  }
}

TEST_F(AuthStandinScreenTest, ARefusedFormSendsNothingAndRecordsNothing) {
  controller->toggleMode();
  submit(signUpForm(QStringLiteral("ana@example.org"), QStringLiteral("x")));
  EXPECT_EQ(controller->fieldErrors().password, kEightCharacters);
  // A creation that is sent records registration_started, so an empty list shows that validation
  // comes before both the recording and the request.
  EXPECT_TRUE(world.eventNames().isEmpty());
  // Had it been sent, the account would exist now.
  controller->toggleMode();
  submit(AuthForm{.email = QStringLiteral("ana@example.org"), .password = QStringLiteral("x")});
  EXPECT_EQ(controller->errorText(), QStringLiteral("Incorrect e-mail address or password"));
}

TEST_F(AuthStandinScreenTest, CreationRecordsStartAndCompletion) {
  controller->toggleMode();
  submit(signUpForm(QStringLiteral("ana@example.org")));
  EXPECT_EQ(world.eventNames(),
            (QStringList{QStringLiteral("registration_started"), QStringLiteral("registration_completed")}));
}

TEST_F(AuthStandinScreenTest, AnotherAccountOverThisLibraryAsksFirst) {
  createAccount(QStringLiteral("ana@example.org"));
  // One indexed photo gives the library something to lose. With an empty library a different
  // account signs in without being asked.
  world.db->insertMedia(MediaItem{.filePath = QStringLiteral("/photos/a.jpg"), .fileHash = QStringLiteral("h"),
                                  .mediaType = QStringLiteral("image"), .indexedAt = 1});
  // Switching analytics off and on discards the two events recorded while ana's account was made,
  // so the list checked below holds only what bo's attempts record.
  world.analytics->setEnabled(false);
  world.analytics->setEnabled(true);

  // Cancelled: no error, no completion, the library untouched.
  controller->toggleMode();
  submit(signUpForm(QStringLiteral("bo@example.org")));
  // An assertion rather than an expectation, because the next line indexes the first element.
  ASSERT_EQ(switchQuestions.size(), 1u);
  EXPECT_EQ(switchQuestions[0], std::make_pair(QStringLiteral("bo@example.org"), QStringLiteral("ana@example.org")));
  EXPECT_EQ(controller->errorText(), std::nullopt);
  EXPECT_FALSE(world.auth->isAuthenticated());
  EXPECT_FALSE(world.auth->hasPendingSwitch());
  EXPECT_EQ(world.db->countMedia(), 1);
  // Creation has started but not completed, although the service has already made the account: the
  // sign-in below finds bo with the same password. The question therefore comes after the
  // service's answer and before the session is taken over.
  EXPECT_EQ(world.eventNames(), QStringList{QStringLiteral("registration_started")});

  // Wiped: the new account's session, an empty library.
  switchAnswer = true;
  controller->toggleMode();
  // Signs in rather than creating, since the account exists from the cancelled attempt. The
  // library still belongs to ana, so the question comes a second time, and the yes takes the media
  // count from 1 to 0.
  submit(AuthForm{.email = QStringLiteral("bo@example.org"), .password = kPassphrase});
  EXPECT_EQ(switchQuestions.size(), 2u);
  EXPECT_TRUE(world.auth->isAuthenticated());
  EXPECT_EQ(world.auth->user()->email, QStringLiteral("bo@example.org"));
  EXPECT_EQ(world.db->countMedia(), 0);
  EXPECT_EQ(controller->errorText(), std::nullopt);
}

// ---- failures the stand-in does not make

struct FailureCase {
  const char* name;
  ScriptedReply reply;
  QString expected;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class AuthFailureTextTest : public ::testing::TestWithParam<FailureCase> {};

// A new controller starts in sign-in mode, so the two-character password passes the validator and
// the scripted reply is really reached.
TEST_P(AuthFailureTextTest, ShowsTheScreensTextForTheKind) {
  ScriptedServer server;
  server.always(GetParam().reply);
  EntryWorld world(server.baseUrl());
  AuthController controller(*world.auth, *world.analytics, {});
  awaitTask(controller.submit(AuthForm{.email = QStringLiteral("ana@example.org"), .password = QStringLiteral("pw")}));
  EXPECT_EQ(controller.errorText(), GetParam().expected);
  EXPECT_FALSE(controller.isBusy());
}

// The fallback for failures the screen has no text of its own for. A detail sent by the server is
// not shown in these cases.
const QString kUnexpected = QStringLiteral("Something went wrong. Please try again.");

// The server's own words appear for 400 and 401, with the first letter raised: "account locked"
// becomes "Account locked". For 500 the detail "database down" is withheld in favour of a fixed
// text, and a dropped connection has no answer to quote. 429 and 403 fall back to the general
// text, as does an answer that arrives intact but brings no session.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AuthFailureTextTest,
    ::testing::Values(
        FailureCase{"Server", ScriptedReply::json(Json{{"detail", "database down"}}, 500),
                    QStringLiteral("The service is having trouble. Try again in a minute.")},
        FailureCase{"BadRequest", ScriptedReply::json(Json{{"detail", "account locked"}}, 400),
                    QStringLiteral("Account locked")},
        FailureCase{"Auth", ScriptedReply::json(Json{{"detail", "try another password"}}, 401),
                    QStringLiteral("Try another password")},
        FailureCase{"Network", ScriptedReply::misbehave(ScriptedReply::Behaviour::drop),
                    QStringLiteral("Could not reach the service. Check your network and try again.")},
        FailureCase{"RateLimit", ScriptedReply::json(Json{{"detail", "slow down"}}, 429), kUnexpected},
        FailureCase{"CloudNotEnabled", ScriptedReply::json(Json{{"detail", {{"error", "cloud_not_enabled"}}}}, 403),
                    kUnexpected},
        FailureCase{"AnswerWithoutSession", ScriptedReply::json(Json{{"user", nullptr}}), kUnexpected}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(AuthScreenTest, TheReferralDetailIsSentOnlyForOtherAndOnlyWhenTyped) {
  ScriptedServer server;
  // Every creation is refused, so no session begins and the same controller, still in creation
  // mode, can submit each of the cases in turn.
  server.always(ScriptedReply::json(Json{{"detail", "no"}}, 400));
  EntryWorld world(server.baseUrl());
  AuthController controller(*world.auth, *world.analytics, {});
  controller.toggleMode();
  struct Case {
    std::optional<QString> code;
    QString detail;
    // A null here stands for a value that was not sent. The comparison below treats a missing key
    // and an explicit null alike.
    Json sentCode;
    Json sentDetail;
  };
  // "  " trims to nothing, so only the code goes out; " a podcast " goes out as "a podcast". Text
  // typed before the choice changed to another source is held back, and with no source chosen
  // neither value is sent.
  for (const Case& c : {Case{QStringLiteral("other"), QStringLiteral("  "), "other", nullptr},
                        Case{QStringLiteral("other"), QStringLiteral(" a podcast "), "other", "a podcast"},
                        Case{QStringLiteral("reddit"), QStringLiteral("typed before"), "reddit", nullptr},
                        Case{std::nullopt, QString(), nullptr, nullptr}}) {
    AuthForm form = signUpForm(QStringLiteral("ana@example.org"));
    form.referralCode = c.code;
    form.referralDetail = c.detail;
    awaitTask(controller.submit(form));
    const Json body = server.requests.back().json();
    EXPECT_EQ(body.contains("referral_source") ? body["referral_source"] : Json(nullptr), c.sentCode);
    EXPECT_EQ(body.contains("referral_source_detail") ? body["referral_source_detail"] : Json(nullptr), c.sentDetail);
  }
}

TEST(AuthScreenTest, BusyDisablesTheFormAndTogglingKeepsWhatWasTyped) {
  ScriptedServer server;
  // The server takes the request but holds the answer until answerHanging is called, which keeps
  // the controller busy for as long as the test needs to look at it.
  server.always(ScriptedReply::misbehave(ScriptedReply::Behaviour::hang));
  EntryWorld world(server.baseUrl());
  AuthScreen screen(*world.auth, *world.analytics, {});
  screen.show();
  auto* email = screen.findChild<QLineEdit*>(QStringLiteral("authEmail"));
  auto* password = screen.findChild<QLineEdit*>(QStringLiteral("authPassword"));
  auto* submit = screen.findChild<QPushButton*>(QStringLiteral("authSubmit"));
  auto* toggle = screen.findChild<QPushButton*>(QStringLiteral("authToggleMode"));
  ASSERT_TRUE(email && password && submit && toggle);
  EXPECT_EQ(submit->text(), QStringLiteral("Sign in"));
  EXPECT_EQ(toggle->text(), QStringLiteral("Don't have an account? Create one"));
  EXPECT_FALSE(screen.findChild<QPushButton*>(QStringLiteral("authForgotPassword"))->isVisible())
      << "no reset dialog given";

  email->setText(QStringLiteral("ana@example.org"));
  password->setText(QStringLiteral(" secret "));
  toggle->click();
  EXPECT_EQ(submit->text(), QStringLiteral("Create account"));
  EXPECT_TRUE(screen.findChild<QLineEdit*>(QStringLiteral("authFirstName"))->isVisible());
  toggle->click();
  EXPECT_EQ(email->text(), QStringLiteral("ana@example.org"));
  EXPECT_EQ(password->text(), QStringLiteral(" secret "));

  // Enter in the password field has to submit just as the button does, so the signal is emitted
  // directly.
  emit password->returnPressed();
  // Waits for the request to arrive; without that, the count of one further down could not tell a
  // request still on its way from one never sent.
  ASSERT_TRUE(pumpUntil([&] { return !server.requests.empty(); }));
  EXPECT_TRUE(screen.controller().isBusy());
  for (QWidget* widget : {static_cast<QWidget*>(email), static_cast<QWidget*>(password),
                          static_cast<QWidget*>(submit), static_cast<QWidget*>(toggle)}) {
    EXPECT_FALSE(widget->isEnabled()) << widget->objectName().toStdString();
  }
  submit->click();  // ignored while busy
  // Called on the controller itself, past the disabled button. Neither this nor the click may lead
  // to a second request while the first is open.
  screen.controller().toggleMode();
  EXPECT_EQ(server.requests.size(), 1u);

  server.answerHanging(ScriptedReply::json(Json{{"detail", "no such account"}}, 401));
  ASSERT_TRUE(pumpUntil([&] { return !screen.controller().isBusy(); }));
  // A refusal must give the form back for another try, not merely show the banner.
  EXPECT_TRUE(submit->isEnabled());
  auto* banner = screen.findChild<QLabel*>(QStringLiteral("errorBannerText"));
  EXPECT_EQ(banner->text(), QStringLiteral("No such account"));
  EXPECT_TRUE(banner->isVisible());
}

// The server's refusal is shown as the server wrote it, even where it looks like markup.
TEST(AuthScreenTest, TheServersMessageShowsAsItStands) {
  ScriptedServer server;
  QStringList names;
  // Joins all the sample texts with spaces into one detail, so a single refusal puts every one of
  // them through the banner.
  for (const OutsideName& name : kOutsideNames) names << name.text;
  server.always(ScriptedReply::json(Json{{"detail", names.join(u' ').toStdString()}}, 400));
  EntryWorld world(server.baseUrl());
  AuthScreen screen(*world.auth, *world.analytics, {});
  screen.show();
  awaitTask(screen.controller().submit(AuthForm{.email = QStringLiteral("ana@example.org"), .password = QStringLiteral("pw")}));
  QCoreApplication::processEvents();
  const OutsideTextScan scan = scanOutsideText(screen);
  EXPECT_TRUE(scan.misshown.isEmpty()) << scan.misshown.join(u'\n').toStdString();
  // The list of wrongly shown texts would also be empty if the message had never appeared. This
  // makes sure the banner was reached and holds it literally.
  EXPECT_TRUE(scan.showsLiterally(QStringLiteral("errorBannerText")));
}

// The consent to mails is longer than the form is wide: it wraps within the column instead of
// being cut, and clicking the sentence ticks the box as a check box's own text would.
TEST(AuthScreenTest, TheMarketingConsentWrapsWithinTheFormAndItsTextTicksTheBox) {
  EntryWorld world;
  AuthScreen screen(*world.auth, *world.analytics, {});
  screen.resize(1280, 720);
  screen.show();
  screen.controller().toggleMode();
  auto* box = screen.findChild<QCheckBox*>(QStringLiteral("authMarketing"));
  auto* text = screen.findChild<QLabel*>(QStringLiteral("authMarketingText"));
  auto* email = screen.findChild<QLineEdit*>(QStringLiteral("authEmail"));
  ASSERT_TRUE(box && text && email);
  // Layouts are activated by posted events. Reading positions and sizes before these are handled
  // would give the geometry from before the mode changed.
  QCoreApplication::processEvents();
  ASSERT_TRUE(text->isVisible());
  EXPECT_TRUE(text->text().startsWith(QStringLiteral("I agree to receive product announcements and upgrades from this service.")));
  EXPECT_TRUE(text->wordWrap());
  // The right edge of the email field stands for the edge of the column. Both edges are mapped to
  // the screen's coordinates so that they can be compared whatever their parents are.
  const int columnRight = email->mapTo(&screen, QPoint(email->width(), 0)).x();
  EXPECT_LE(text->mapTo(&screen, QPoint(text->width(), 0)).x(), columnRight);
  // heightForWidth gives the height the wrapped text needs at the width it actually got; a smaller
  // label would cut off its last lines.
  EXPECT_GE(text->height(), text->heightForWidth(text->width()));
  const QPointF inside(4, 4);
  // A click is a press followed by a release. The last but one argument is the set of buttons held
  // after the event, hence the left button for the press and none for the release.
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent click(type, inside, text->mapToGlobal(inside), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(text, &click);
  }
  EXPECT_TRUE(box->isChecked());
  EXPECT_TRUE(screen.form().marketingOptIn);
}

// The referral question is said once, above the drop-down, which lists the sources in their
// order with none chosen.
TEST(AuthScreenTest, TheReferralDropDownIsLabelledOnceAboveItsSources) {
  EntryWorld world;
  AuthScreen screen(*world.auth, *world.analytics, {});
  screen.resize(1280, 720);
  screen.show();
  screen.controller().toggleMode();
  QCoreApplication::processEvents();
  const QString question = QStringLiteral("How did you hear about Zentu? (optional)");
  auto* label = screen.findChild<QLabel*>(QStringLiteral("authReferralLabel"));
  auto* box = screen.findChild<QComboBox*>(QStringLiteral("authReferral"));
  ASSERT_TRUE(label && box);
  EXPECT_TRUE(label->isVisible());
  EXPECT_EQ(label->text(), question);
  EXPECT_EQ(label->buddy(), box);
  EXPECT_LT(label->geometry().bottom(), box->geometry().top());
  EXPECT_EQ(box->placeholderText(), QStringLiteral("Choose one (optional)")) << "an invitation, not the label again";
  // Index -1 means nothing is selected, which is also the state in which a combo box displays its
  // placeholder.
  EXPECT_EQ(box->currentIndex(), -1);
  QStringList sources;
  for (int i = 0; i < box->count(); ++i) sources << box->itemText(i);
  EXPECT_EQ(sources, (QStringList{QStringLiteral("Reddit"), QStringLiteral("Hacker News"), QStringLiteral("Twitter / X"),
                                  QStringLiteral("YouTube"), QStringLiteral("Product Hunt"),
                                  QStringLiteral("Blog or article"), QStringLiteral("Friend or colleague"),
                                  QStringLiteral("Google search"), QStringLiteral("App Store"), QStringLiteral("Other")}));
}

// Creating an account fits the common laptop's window (1366 x 768, less its title bar) in the
// application's theme: "Continue without an account" is in sight, and there is no scroll bar.
TEST(AuthScreenTest, CreatingAnAccountFitsALaptopWindowWithoutScrolling) {
  // The style sheet and the palette belong to the application, which the other tests share, so
  // both are kept here and put back at the end.
  const QString oldSheet = qApp->styleSheet();
  const QPalette oldPalette = QApplication::palette();
  ZentuTheme::apply(*qApp, Brightness::light);
  {
    // The inner block ends the screen's life before the old style is restored, so the restoring
    // does not restyle it.
    EntryWorld world;
    AuthScreen screen(*world.auth, *world.analytics, {});
    screen.resize(1366, 740);
    screen.show();
    screen.controller().toggleMode();
    QCoreApplication::processEvents();
    auto* scroll = screen.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    auto* without = screen.findChild<QPushButton*>(QStringLiteral("authWithoutAccount"));
    ASSERT_NE(without, nullptr);
    // Maps the bottom edge of the button into the viewport's coordinates. Comparing with the
    // viewport's height shows that the whole button is in view, not just its top.
    EXPECT_LE(without->mapTo(scroll->viewport(), QPoint(0, without->height())).y(), scroll->viewport()->height());
    // The names side by side, one row of the form.
    auto* first = screen.findChild<QLineEdit*>(QStringLiteral("authFirstName"));
    auto* last = screen.findChild<QLineEdit*>(QStringLiteral("authLastName"));
    ASSERT_TRUE(first && last);
    EXPECT_EQ(first->mapTo(&screen, QPoint()).y(), last->mapTo(&screen, QPoint()).y());
  }
  qApp->setStyleSheet(oldSheet);
  QApplication::setPalette(oldPalette);
}

// Every field is named by a label that stays above it once the field holds text, in both modes:
// a label of its own, shown with the field and gone with it, and the field's buddy.
TEST(AuthScreenTest, EveryShownFieldHasItsVisibleLabelAboveIt) {
  EntryWorld world;
  AuthScreen screen(*world.auth, *world.analytics, {});
  screen.resize(1280, 900);
  screen.show();
  auto* referral = screen.findChild<QComboBox*>(QStringLiteral("authReferral"));
  ASSERT_NE(referral, nullptr);
  // Sign-in has to come first: a new screen starts in that mode, and the single toggle in the
  // second round leads to creation.
  for (const bool signUp : {false, true}) {
    SCOPED_TRACE(signUp ? "create account" : "sign in");
    if (signUp) {
      screen.controller().toggleMode();
      referral->setCurrentIndex(referral->count() - 1);  // "Other" asks for more
    }
    QCoreApplication::processEvents();
    // Goes from field to label through the buddy relation, so a label that merely sits near a
    // field does not count. For a field without one, value() returns a null pointer and the
    // assertion below names the field.
    QMap<QLineEdit*, QLabel*> labels;
    for (QLabel* label : screen.findChildren<QLabel*>()) {
      if (auto* edit = qobject_cast<QLineEdit*>(label->buddy())) labels.insert(edit, label);
    }
    int shown = 0;
    for (QLineEdit* edit : screen.findChildren<QLineEdit*>()) {
      if (qobject_cast<QComboBox*>(edit->parentWidget()) != nullptr) continue;  // a drop-down's own
      SCOPED_TRACE(edit->objectName().toStdString());
      QLabel* label = labels.value(edit);
      ASSERT_NE(label, nullptr) << "no label has this field as its buddy";
      // Checked before hidden fields are skipped, so in sign-in mode the labels of the name fields
      // must be hidden along with them.
      EXPECT_EQ(label->isVisible(), edit->isVisible());
      if (!edit->isVisible()) continue;
      ++shown;
      EXPECT_FALSE(label->text().isEmpty());
      EXPECT_EQ(edit->accessibleName(), label->text());
      EXPECT_NE(edit->placeholderText(), label->text()) << "the hint does not repeat the label";
      // The bottom of the label may touch the top of the field but not pass it.
      EXPECT_LE(label->mapTo(&screen, QPoint(0, label->height())).y(), edit->mapTo(&screen, QPoint(0, 0)).y());
    }
    // Address, email and password make three; creation adds the two names and the detail that
    // "Other" asks for. The count also keeps the loop from passing because it skipped every field.
    EXPECT_EQ(shown, signUp ? 6 : 3);
  }
}

TEST(AuthScreenTest, AnAnswerAfterTheScreenWentIsDropped) {
  ScriptedServer server;
  server.always(ScriptedReply::misbehave(ScriptedReply::Behaviour::hang));
  EntryWorld world(server.baseUrl());
  // Held by pointer so that the test can destroy the screen, and the controller with it, while the
  // request is open. The client belongs to the world and lives on to receive the answer.
  auto screen = std::make_unique<AuthScreen>(*world.auth, *world.analytics, AuthDialogs{});
  auto* email = screen->findChild<QLineEdit*>(QStringLiteral("authEmail"));
  email->setText(QStringLiteral("ana@example.org"));
  screen->findChild<QLineEdit*>(QStringLiteral("authPassword"))->setText(QStringLiteral("pw"));
  screen->findChild<QPushButton*>(QStringLiteral("authSubmit"))->click();
  ASSERT_TRUE(pumpUntil([&] { return !server.requests.empty(); }));
  screen.reset();
  // The connection drops: the client goes offline, and the failure reaches a controller that is gone.
  ASSERT_TRUE(world.api.isOnline());
  server.answerHanging(ScriptedReply::misbehave(ScriptedReply::Behaviour::drop));
  ASSERT_TRUE(pumpUntil([&] { return !world.api.isOnline(); }));
  // Lets whatever the failure has queued run while the screen is gone. A continuation that still
  // used the controller would do so here, within the test.
  QCoreApplication::processEvents();
  EXPECT_FALSE(world.auth->isAuthenticated());
}

}  // namespace
}  // namespace zentu::testing
