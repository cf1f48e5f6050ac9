// SPDX-License-Identifier: GPL-3.0-or-later
// The sign-in screen's dialogs: the password reset's two steps against the cloud stand-in (the
// code read from its outbox), its checks, its text for each kind of failure (a scripted server
// for the failures the stand-in does not make), busy, and every way of closing it; the
// account-switch question; and both dialogs opened from the sign-in screen, including an answer
// that comes after the screen went.

#include "entry_test_support.h"

#include "app/screens/shell/account_switch_dialog.h"
#include "app/screens/shell/auth_dialogs.h"
#include "app/screens/shell/auth_screen.h"
#include "app/screens/shell/password_reset_dialog.h"
#include "app/services/cloud/api_test_support.h"
#include "app/widgets/notice_bar.h"
#include "support/cloud_standin_process.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocument>

#include <sqlite3.h>

namespace zentu::testing {
namespace {

using Reset = PasswordResetController;

// Both passwords are longer than the eight characters the dialog asks for (18 and 16), so where a
// test expects a refusal with them, their length is not the cause.
const QString kEmail = QStringLiteral("ana@example.org");
const QString kOldPassword = QStringLiteral("the old passphrase");
const QString kNewPassword = QStringLiteral("a new passphrase");

// sendEvent delivers at once, so the handlers have run when this returns; only work they queue
// still needs the event loop. The target gets the key whether or not it has the focus. It has to
// outlive the press, because the release goes to the same pointer.
void press(QWidget* target, int key, const QString& text = QString()) {
  QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &event);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &release);
}

// Clicks the middle of the target, for a 700 by 500 widget the point (350, 250). The event goes
// straight to that widget, even where another one lies over its middle.
void clickAt(QWidget* target) {
  const QPointF at(target->width() / 2.0, target->height() / 2.0);
  QMouseEvent pressEvent(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                         Qt::NoModifier);
  QApplication::sendEvent(target, &pressEvent);
  // The last two button arguments differ from the press on purpose: Qt reports the buttons still
  // held after the event, which is the left one after a press and none after a release.
  QMouseEvent releaseEvent(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                           Qt::NoModifier);
  QApplication::sendEvent(target, &releaseEvent);
}

// Searches the whole tree below the parent by object name and type. A missing part is recorded as
// a failure and comes back as null, since ASSERT only works in functions that return void; a test
// that needs to stop there checks the pointer itself.
template <typename T = QWidget>
T* part(QWidget* parent, const char* name) {
  auto* found = parent->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

// The dialog of that type now open over `window`, once it is.
template <typename Dialog>
Dialog* openDialog(QWidget& window) {
  // Stays null if the wait runs out, so the check after the wait reads this pointer and not what
  // pumpUntil returned.
  Dialog* found = nullptr;
  pumpUntil([&] {
    for (Dialog* dialog : window.findChildren<Dialog*>()) {
      // A closed dialog can stay a child of the window until its deferred delete runs. Taking
      // visible ones only keeps a test that opens a second dialog from getting the first one back.
      if (dialog->isVisible()) found = dialog;
    }
    return found != nullptr;
  });
  EXPECT_NE(found, nullptr) << "no dialog is open";
  return found;
}

// The last reset code the stand-in mailed to `email`.
QString mailedCode(const CloudStandinProcess& standin, const QString& email) {
  sqlite3* db = nullptr;
  QString code;
  if (sqlite3_open_v2(standin.databasePath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    const QByteArray recipient = email.toUtf8();
    // The highest rowid is the newest mail, so after several requests for one address the latest
    // code is returned.
    if (sqlite3_prepare_v2(db, "SELECT body FROM outbox WHERE recipient = ? ORDER BY rowid DESC LIMIT 1", -1,
                           &statement, nullptr) == SQLITE_OK) {
      // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes, so the binding does not
      // depend on how long recipient lives.
      sqlite3_bind_text(statement, 1, recipient.constData(), static_cast<int>(recipient.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(statement) == SQLITE_ROW) {
        // "Your code is 123456. It is valid for 15 minutes."
        const QString body = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        // Split at spaces and counted from 0, field 3 of the sentence is "123456."; chopped(1)
        // takes off the full stop and leaves "123456". Another wording of the mail would need
        // another field number.
        code = body.section(u' ', 3, 3).chopped(1);
      }
    }
    // Also reached when the prepare failed; statement is null then, and finalizing null does
    // nothing.
    sqlite3_finalize(statement);
  }
  // Closed after a failed open too, because SQLite usually hands out a handle even then, and it
  // has to be released.
  sqlite3_close(db);
  return code;
}

// ---- the reset dialog against the cloud stand-in

class ResetDialogStandinTest : public ::testing::Test {
 protected:
  CloudStandinProcess standin;
  EntryWorld world{standin.baseUrl()};
  QWidget window;

  // The account has to exist before a reset is asked for, since a code is only mailed to an
  // address that has one.
  void SetUp() override {
    awaitTask(world.api.registerAccount(kEmail, QStringLiteral("Ana"), QStringLiteral("Berg"), false, kOldPassword));
    window.resize(800, 600);
    window.show();
  }
};

TEST_F(ResetDialogStandinTest, RequestsACodeThenSetsTheNewPassword) {
  // The task is kept and awaited only at the end: it finishes when the dialog closes, which the
  // steps below bring about. The spaces around the address are there to show that the field keeps
  // them while the later text and the answer have them trimmed.
  QCoro::Task<std::optional<QString>> result = showPasswordResetDialog(&window, world.api, QStringLiteral(" ana@example.org "));
  auto* dialog = openDialog<PasswordResetDialog>(window);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->parentWidget(), &window);
  EXPECT_EQ(part<QLabel>(dialog, "resetTitle")->text(), QStringLiteral("Reset your password"));
  EXPECT_EQ(part<QLabel>(dialog, "resetText")->text(),
            QStringLiteral("Enter your email. If it has an account on this service, a 6-digit code is sent to it."));
  auto* email = part<QLineEdit>(dialog, "resetEmail");
  EXPECT_EQ(email->text(), QStringLiteral(" ana@example.org "));
  EXPECT_FALSE(part(dialog, "resetCode")->isVisible());
  EXPECT_FALSE(part(dialog, "resetConfirm")->isVisible());

  // Return in the address field does the work of the send button; the other tests click the
  // button.
  press(email, Qt::Key_Return);
  // The step changes only when the service has replied, and the reply needs a running event loop,
  // so the test pumps instead of checking at once.
  ASSERT_TRUE(pumpUntil([&] { return dialog->controller().step() == ForgotStep::confirm; }));
  EXPECT_FALSE(dialog->controller().isBusy());
  EXPECT_EQ(part<QLabel>(dialog, "resetTitle")->text(), QStringLiteral("Enter your reset code"));
  EXPECT_EQ(part<QLabel>(dialog, "resetText")->text(),
            QStringLiteral("A 6-digit code was sent to ana@example.org. The code expires in 15 minutes."));
  EXPECT_FALSE(email->isVisible());
  // This is the code the service really made; the size check stops the test here if no mail was
  // found or its text was cut wrongly.
  const QString code = mailedCode(standin, kEmail);
  ASSERT_EQ(code.size(), 6);

  // A wrong code: the service refuses, the dialog stays in its step with what was typed.
  const QString wrongCode = code == QStringLiteral("000000") ? QStringLiteral("000001") : QStringLiteral("000000");
  // The wrong code differs from the mailed one whatever that is: for "000000" it is "000001", for
  // all others "000000". Having six digits, it passes the dialog's own check and is refused by the
  // service.
  auto* codeField = part<QLineEdit>(dialog, "resetCode");
  auto* password = part<QLineEdit>(dialog, "resetNewPassword");
  auto* confirmation = part<QLineEdit>(dialog, "resetConfirmation");
  codeField->setText(wrongCode);
  password->setText(kNewPassword);
  confirmation->setText(kNewPassword);
  part<QPushButton>(dialog, "resetConfirm")->click();
  ASSERT_TRUE(pumpUntil([&] { return dialog->controller().generalError().has_value(); }));
  EXPECT_EQ(part<QLabel>(dialog, "errorBannerText")->text(), Reset::kBadCode);
  EXPECT_TRUE(part(dialog, "resetError")->isVisible());
  EXPECT_EQ(dialog->controller().step(), ForgotStep::confirm);
  EXPECT_EQ(codeField->text(), wrongCode);
  EXPECT_EQ(password->text(), kNewPassword);

  // Only the code is replaced. The submit can succeed because both password fields still hold what
  // was typed before the refusal.
  codeField->setText(code);
  press(confirmation, Qt::Key_Return);
  EXPECT_EQ(awaitTask(std::move(result)), kEmail);

  // Trying both passwords proves that the service replaced the old one, which the dialog's answer
  // alone would not show.
  EXPECT_THROW(awaitTask(world.api.login(kEmail, kOldPassword)), ApiAuthException);
  const AuthResponse signedIn = awaitTask(world.api.login(kEmail, kNewPassword));
  EXPECT_EQ(signedIn.user.email, kEmail);
}

TEST_F(ResetDialogStandinTest, ResendCodeGoesBackWithTheAddressKept) {
  QCoro::Task<std::optional<QString>> result = showPasswordResetDialog(&window, world.api, kEmail);
  auto* dialog = openDialog<PasswordResetDialog>(window);
  ASSERT_NE(dialog, nullptr);
  part<QPushButton>(dialog, "resetSendCode")->click();
  ASSERT_TRUE(pumpUntil([&] { return dialog->controller().step() == ForgotStep::confirm; }));
  const QString firstCode = mailedCode(standin, kEmail);
  // "12a" is no six-digit code, "short" has five characters and the confirmation is left empty, so
  // the form is refused with errors on the fields that going back then has to clear.
  part<QLineEdit>(dialog, "resetCode")->setText(QStringLiteral("12a"));
  part<QLineEdit>(dialog, "resetNewPassword")->setText(QStringLiteral("short"));
  part<QPushButton>(dialog, "resetConfirm")->click();
  // Read right after the click without pumping: the form is checked before anything is sent, so
  // the errors are already set.
  ASSERT_TRUE(dialog->controller().fieldErrors().code.has_value());

  part<QPushButton>(dialog, "resetResendCode")->click();
  EXPECT_EQ(dialog->controller().step(), ForgotStep::request);
  // Compared with an empty set of errors, so an error left on any of the fields would show, not
  // just the one for the code.
  EXPECT_EQ(dialog->controller().fieldErrors(), PasswordResetFieldErrors{});
  EXPECT_EQ(part<QLineEdit>(dialog, "resetEmail")->text(), kEmail);
  for (const char* name : {"resetCode", "resetNewPassword", "resetConfirmation"}) {
    EXPECT_TRUE(part<QLineEdit>(dialog, name)->text().isEmpty()) << name;
  }
  for (const char* name : {"resetCodeError", "resetNewPasswordError", "resetConfirmationError"}) {
    EXPECT_FALSE(part(dialog, name)->isVisible()) << name;
  }
  // Gives queued work a turn before the outbox is read again; a second mail would normally carry
  // another code.
  QCoreApplication::processEvents();
  EXPECT_EQ(mailedCode(standin, kEmail), firstCode) << "going back sends nothing";

  part<QPushButton>(dialog, "resetCancel")->click();
  EXPECT_EQ(awaitTask(std::move(result)), std::nullopt);
}

// ---- the checks of each step

TEST(PasswordResetChecksTest, TheCodeAndBothPasswordsAreCheckedTogether) {
  // The expected value is the complete set of errors, so each row also checks that the fields it
  // does not name stay without one.
  struct Case {
    const char* name;
    QString code;
    QString password;
    QString confirmation;
    PasswordResetFieldErrors expected;
  };
  // Eight characters is the shortest password accepted; the rows with "1234567" are one short.
  const QString eight = QStringLiteral("12345678");
  // The code is trimmed at its ends and then needs exactly six digits from 0 to 9: the
  // Arabic-Indic digits are refused although Unicode counts them as digits, so a check with
  // QChar::isDigit would wrongly let them pass. Passwords are not trimmed: " 1234567" counts as
  // eight characters, is long enough, and differs from "1234567". All checks run, so one call can
  // report three errors.
  const Case cases[] = {
      {"Good", QStringLiteral("123456"), eight, eight, {}},
      {"FiveDigits", QStringLiteral("12345"), eight, eight, {.code = Reset::kInvalidCode}},
      {"SevenDigits", QStringLiteral("1234567"), eight, eight, {.code = Reset::kInvalidCode}},
      {"ALetter", QStringLiteral("12345a"), eight, eight, {.code = Reset::kInvalidCode}},
      {"SpacesAroundAreTrimmed", QStringLiteral(" 123456 "), eight, eight, {}},
      {"SpaceInside", QStringLiteral("123 456"), eight, eight, {.code = Reset::kInvalidCode}},
      {"OtherScriptsDigits", QString::fromUtf8("\u0661\u0662\u0663\u0664\u0665\u0666"), eight, eight,
       {.code = Reset::kInvalidCode}},
      {"SevenCharactersAndAMismatch", QStringLiteral("123456"), QStringLiteral("1234567"), QStringLiteral("x"),
       {.newPassword = Reset::kTooShort, .confirmation = Reset::kMismatch}},
      {"AllThree", QStringLiteral("12345"), QStringLiteral("1234567"), QStringLiteral("1234568"),
       {.code = Reset::kInvalidCode, .newPassword = Reset::kTooShort, .confirmation = Reset::kMismatch}},
      {"PasswordsTakenAsTyped", QStringLiteral("123456"), QStringLiteral(" 1234567"), QStringLiteral("1234567"),
       {.confirmation = Reset::kMismatch}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Reset::validateConfirm(c.code, c.password, c.confirmation), c.expected) << c.name;
  }
}

// Tests the controller without a dialog, against a server that replies what each test tells it to
// and keeps the requests it got. The controller is declared last because it works on world.api,
// and world needs the server's address.
class ResetScriptedTest : public ::testing::Test {
 protected:
  ScriptedServer server;
  EntryWorld world{server.baseUrl()};
  Reset controller{world.api};

  // Through the first step with a good answer.
  void reachConfirm() {
    server.always(ScriptedReply::json(Json{{"status", "sent"}}, 202));
    awaitTask(controller.submitRequest(kEmail));
    ASSERT_EQ(controller.step(), ForgotStep::confirm);
    // Drops the request of the first step, so a test that counts requests afterwards starts at
    // zero.
    server.requests.clear();
  }
};

TEST_F(ResetScriptedTest, TheRequestChecksOnlyForAnAt) {
  server.always(ScriptedReply::json(Json{{"status", "sent"}}, 202));
  struct Case {
    QString typed;
    std::optional<std::string> sent;  // none: refused
  };
  for (const Case& c : {Case{QStringLiteral("ana.example.org"), std::nullopt}, Case{QStringLiteral("   "), std::nullopt},
                        Case{QString(), std::nullopt}, Case{QStringLiteral("@example.org"), "@example.org"},
                        Case{QStringLiteral(" ana@example.org\t"), "ana@example.org"}}) {
    SCOPED_TRACE(c.typed.toStdString());
    // A new controller for each row: an accepted address leaves its controller in the confirm
    // step, which would spoil the check of the step in the next row.
    Reset fresh(world.api);
    server.requests.clear();
    awaitTask(fresh.submitRequest(c.typed));
    if (!c.sent) {
      // A refusal is made locally: no request goes out, and the text belongs to the address field,
      // not to the general error.
      EXPECT_TRUE(server.requests.empty());
      EXPECT_EQ(fresh.fieldErrors(), PasswordResetFieldErrors{.email = Reset::kInvalidEmail});
      EXPECT_EQ(fresh.generalError(), std::nullopt);
      EXPECT_EQ(fresh.step(), ForgotStep::request);
      continue;
    }
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(server.requests[0].target, QByteArray("/api/v1/auth/password-reset"));
    EXPECT_EQ(server.requests[0].json()["email"], *c.sent);
    EXPECT_EQ(fresh.step(), ForgotStep::confirm);
  }
}

TEST_F(ResetScriptedTest, TheConfirmationSendsTheTrimmedCodeAndAddressAndTheTypedPassword) {
  reachConfirm();
  server.always(ScriptedReply::json(Json{{"status", "ok"}}));
  std::optional<QString> reset;
  // The signal carries the trimmed address, which is why reset is compared with kEmail below
  // although the submit gets it with spaces around it.
  QObject::connect(&controller, &Reset::passwordReset, [&](const QString& email) { reset = email; });
  // The password keeps its outer spaces in the request. Trimming it would set a password other
  // than the one the user typed.
  awaitTask(controller.submitConfirm(QStringLiteral("  ana@example.org "), QStringLiteral(" 123456 "),
                                     QStringLiteral(" spaced pass "), QStringLiteral(" spaced pass ")));
  ASSERT_EQ(server.requests.size(), 1u);
  EXPECT_EQ(server.requests[0].target, QByteArray("/api/v1/auth/password-reset/confirm"));
  const Json body = server.requests[0].json();
  EXPECT_EQ(body["code"], "123456");
  EXPECT_EQ(body["email"], "ana@example.org");
  EXPECT_EQ(body["new_password"], " spaced pass ");
  EXPECT_EQ(reset, kEmail);

  // A refused form sends nothing.
  server.requests.clear();
  awaitTask(controller.submitConfirm(kEmail, QStringLiteral("12345"), kNewPassword, kNewPassword));
  EXPECT_TRUE(server.requests.empty());
}

// One reply of the server and the text it has to lead to: general for the banner, passwordField
// for the new password's field. An empty optional means that no text may appear there. The request
// tests do not read passwordField.
struct FailureCase {
  const char* name;
  ScriptedReply reply;
  std::optional<QString> general;
  std::optional<QString> passwordField;
};

// GoogleTest finds this by its name and prints the row's name when a case fails; without it the
// struct would be printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// The fixture is built anew for each row, so no reply, step or error carries over from one kind of
// failure to the next.
class ResetRequestFailureTest : public ResetScriptedTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ResetRequestFailureTest, ShowsTheDialogsTextForTheKind) {
  server.always(GetParam().reply);
  awaitTask(controller.submitRequest(kEmail));
  EXPECT_EQ(controller.generalError(), GetParam().general);
  // After a failure the dialog stays in its step and is no longer busy, so the user can simply try
  // again.
  EXPECT_EQ(controller.step(), ForgotStep::request);
  EXPECT_FALSE(controller.isBusy());
}

// Only a dropped connection and the 503 have a text of their own in this step. The refusals 422,
// 429 and 401 share the unexpected one, whatever their detail says. The last argument names each
// test after its row, so row names have to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ResetRequestFailureTest,
    ::testing::Values(
        FailureCase{"Network", ScriptedReply::misbehave(ScriptedReply::Behaviour::drop), Reset::kNoNetwork, {}},
        FailureCase{"Server", ScriptedReply::json(Json{{"detail", "down"}}, 503), Reset::kServerTrouble, {}},
        FailureCase{"BadRequest", ScriptedReply::json(Json{{"detail", "no"}}, 422), Reset::kUnexpected, {}},
        FailureCase{"RateLimit", ScriptedReply::json(Json{{"detail", "slow down"}}, 429), Reset::kUnexpected, {}},
        FailureCase{"Auth", ScriptedReply::json(Json{{"detail", "no"}}, 401), Reset::kUnexpected, {}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

class ResetConfirmFailureTest : public ResetScriptedTest, public ::testing::WithParamInterface<FailureCase> {};

// Begins in the confirm step and sends a form that passes the local checks, so what is shown comes
// from the reply. The signal must stay silent, because it means that the password was changed.
TEST_P(ResetConfirmFailureTest, ShowsTheDialogsTextForTheKind) {
  reachConfirm();
  server.always(GetParam().reply);
  bool reset = false;
  QObject::connect(&controller, &Reset::passwordReset, [&] { reset = true; });
  awaitTask(controller.submitConfirm(kEmail, QStringLiteral("123456"), kNewPassword, kNewPassword));
  EXPECT_EQ(controller.generalError(), GetParam().general);
  EXPECT_EQ(controller.fieldErrors().newPassword, GetParam().passwordField);
  EXPECT_EQ(controller.step(), ForgotStep::confirm);
  EXPECT_FALSE(controller.isBusy());
  EXPECT_FALSE(reset);
}

// For a 400 or 422 the detail text decides: one that speaks of 8 characters, in capitals or not,
// goes to the password field, while "the code has expired" gives the bad-code text in the banner.
// Unlike in the first step, a 429 has its own text here and the 500 gives the unexpected one. The
// 403 has an object as its detail instead of a string and has to be coped with too.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ResetConfirmFailureTest,
    ::testing::Values(
        FailureCase{"ShortPasswordAnyCase",
                    ScriptedReply::json(Json{{"detail", "Password needs 8 CHARACTERS or more"}}, 400), {},
                    Reset::kServerTooShort},
        FailureCase{"ShortPasswordAsTheStandinSaysIt",
                    ScriptedReply::json(Json{{"detail", "the password must have at least 8 characters"}}, 422), {},
                    Reset::kServerTooShort},
        FailureCase{"AnyOtherRefusal", ScriptedReply::json(Json{{"detail", "the code has expired"}}, 400),
                    Reset::kBadCode, {}},
        FailureCase{"RateLimit", ScriptedReply::json(Json{{"detail", "slow down"}}, 429), Reset::kTooManyAttempts, {}},
        FailureCase{"Network", ScriptedReply::misbehave(ScriptedReply::Behaviour::drop), Reset::kNoNetwork, {}},
        FailureCase{"Server", ScriptedReply::json(Json{{"detail", "down"}}, 500), Reset::kUnexpected, {}},
        FailureCase{"Auth", ScriptedReply::json(Json{{"detail", "no"}}, 401), Reset::kUnexpected, {}},
        FailureCase{"CloudNotEnabled", ScriptedReply::json(Json{{"detail", {{"error", "cloud_not_enabled"}}}}, 403),
                    Reset::kUnexpected, {}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(ResetScriptedTest, BusyDisablesTheDialogAndAReplyAfterClosingChangesNothing) {
  // The server takes the request and does not reply, which holds the dialog in its busy state for
  // as long as the test looks at it.
  server.always(ScriptedReply::misbehave(ScriptedReply::Behaviour::hang));
  QWidget window;
  window.show();
  QCoro::Task<std::optional<QString>> result = showPasswordResetDialog(&window, world.api, kEmail);
  auto* dialog = openDialog<PasswordResetDialog>(window);
  ASSERT_NE(dialog, nullptr);
  auto* send = part<QPushButton>(dialog, "resetSendCode");
  send->click();
  ASSERT_TRUE(pumpUntil([&] { return !server.requests.empty(); }));
  EXPECT_TRUE(dialog->controller().isBusy());
  // While busy the button shows a progress bar in place of its text.
  EXPECT_TRUE(send->text().isEmpty());
  EXPECT_TRUE(send->findChild<QProgressBar*>()->isVisible());
  for (const char* name : {"resetEmail", "resetCancel", "resetSendCode"}) {
    EXPECT_FALSE(part(dialog, name)->isEnabled()) << name;
  }
  // Tries both ways of sending again, the button and Return in the address field. Events are then
  // processed once before the count, so that queued work gets its turn.
  send->click();
  press(part(dialog, "resetEmail"), Qt::Key_Return);
  QCoreApplication::processEvents();
  EXPECT_EQ(server.requests.size(), 1u) << "nothing more while busy";

  // Closed while the request runs: no answer.
  dialog->reject();
  // The answer comes while the server still holds the request, so closing does not wait for the
  // network. The hanging connection is let go only afterwards.
  EXPECT_EQ(awaitTask(std::move(result)), std::nullopt);
  server.closeHanging();
}

TEST_F(ResetScriptedTest, AReplyAfterTheDialogClosedChangesNothing) {
  server.always(ScriptedReply::misbehave(ScriptedReply::Behaviour::hang));
  QCoro::Task<void> request = controller.submitRequest(kEmail);
  ASSERT_TRUE(pumpUntil([&] { return !server.requests.empty(); }));
  // Closing comes before the reply. The running task still has to end when the reply arrives, but
  // a good one no longer moves the controller to the confirm step.
  controller.close();
  server.answerHanging(ScriptedReply::json(Json{{"status", "sent"}}, 202));
  awaitTask(std::move(request));
  EXPECT_EQ(controller.step(), ForgotStep::request);

  // A second controller is needed, as the first one is closed. It goes through the request step
  // with a normal reply before the server is set to hang again for the confirmation.
  Reset confirming(world.api);
  server.always(ScriptedReply::json(Json{{"status", "sent"}}, 202));
  awaitTask(confirming.submitRequest(kEmail));
  ASSERT_EQ(confirming.step(), ForgotStep::confirm);
  server.always(ScriptedReply::misbehave(ScriptedReply::Behaviour::hang));
  bool reset = false;
  QObject::connect(&confirming, &Reset::passwordReset, [&] { reset = true; });
  QCoro::Task<void> confirm = confirming.submitConfirm(kEmail, QStringLiteral("123456"), kNewPassword, kNewPassword);
  // Three requests in all: the one left hanging by the first controller, then the request and the
  // confirmation of this one.
  ASSERT_TRUE(pumpUntil([&] { return server.requests.size() == 3; }));
  confirming.close();
  server.answerHanging(ScriptedReply::json(Json{{"status", "ok"}}));
  awaitTask(std::move(confirm));
  // The server accepted the confirmation, yet nothing is signalled, since the controller was
  // closed before the reply came.
  EXPECT_FALSE(reset);
  // Nothing new starts once closed.
  awaitTask(confirming.submitConfirm(kEmail, QStringLiteral("123456"), kNewPassword, kNewPassword));
  EXPECT_EQ(server.requests.size(), 3u);
}

// ---- closing without an answer

TEST(ResetDialogClosingTest, EveryOtherWayOfClosingGivesNoAnswer) {
  // Every way below leaves the dialog before anything is sent, so no server address is given.
  EntryWorld world;
  struct Way {
    const char* name;
    std::function<void(QWidget& window, PasswordResetDialog*)> close;
  };
  // Each entry uses either the dialog or the window. The last one deletes the window with the
  // dialog still open, which has to end the waiting task as well instead of leaving it suspended.
  const Way ways[] = {
      {"Cancel", [](QWidget&, PasswordResetDialog* d) { part<QPushButton>(d, "resetCancel")->click(); }},
      {"Escape", [](QWidget&, PasswordResetDialog* d) { press(d, Qt::Key_Escape); }},
      {"CloseButton", [](QWidget&, PasswordResetDialog* d) { d->close(); }},
      {"ClickOutside", [](QWidget& w, PasswordResetDialog*) { clickAt(part(&w, "dialogScrim")); }},
      {"WindowGoes", [](QWidget& w, PasswordResetDialog*) { delete &w; }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // Created with new because one of the ways deletes it; a local variable would then be
    // destroyed a second time at the end of the loop body.
    auto* window = new QWidget;
    window->resize(640, 480);
    window->show();
    auto* field = new QLineEdit(window);
    field->setFocus();
    // Becomes null when the window is destroyed, which tells the end of the loop whether the
    // window is still there to be checked and deleted.
    QPointer<QWidget> watched(window);
    QCoro::Task<std::optional<QString>> result = showPasswordResetDialog(window, world.api, kEmail);
    auto* dialog = openDialog<PasswordResetDialog>(*window);
    ASSERT_NE(dialog, nullptr);
    // The window is covered while the dialog is open; a key typed into it goes nowhere.
    auto* barrier = part(window, "dialogScrim");
    ASSERT_NE(barrier, nullptr);
    EXPECT_EQ(barrier->geometry(), window->rect());
    // Resized with the dialog open: the scrim has to grow from 640 by 480 to 700 by 500, or a
    // strip of the window would be left uncovered.
    window->resize(700, 500);
    EXPECT_EQ(barrier->geometry(), window->rect()) << "follows the window";
    way.close(*window, dialog);
    EXPECT_EQ(awaitTask(std::move(result)), std::nullopt);
    if (watched) {
      // Uses findChild and not part, because here null is the wanted result and part would report
      // it as a failure.
      EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("dialogScrim")), nullptr) << "the scrim goes";
      delete window;
    }
  }
}

// ---- the account-switch question

TEST(AccountSwitchDialogTest, ShowsBothAddressesAndOnlyWipeAnswersYes) {
  // The address contains a tag on purpose. The label shows rich text, so an address put in without
  // escaping would lose its "<b>" and turn what follows bold.
  const QString newEmail = QStringLiteral("bo<b>@example.org");
  const QString oldEmail = QStringLiteral("ana@example.org");
  struct Way {
    const char* name;
    std::function<void(AccountSwitchDialog*)> act;
    bool wipe;
  };
  // The Return entry also closes the dialog, because the key alone must not end it. Had Return
  // pressed the wipe button, the answer would be true and the entry would fail.
  const Way ways[] = {
      {"Wipe", [](AccountSwitchDialog* d) { part<QPushButton>(d, "accountSwitchWipe")->click(); }, true},
      {"Cancel", [](AccountSwitchDialog* d) { part<QPushButton>(d, "accountSwitchCancel")->click(); }, false},
      {"Escape", [](AccountSwitchDialog* d) { press(d, Qt::Key_Escape); }, false},
      {"EnterPressesNothingByDefault", [](AccountSwitchDialog* d) { press(d, Qt::Key_Return); d->close(); }, false},
      {"CloseButton", [](AccountSwitchDialog* d) { d->close(); }, false},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    QWidget window;
    window.show();
    QCoro::Task<bool> result = showAccountSwitchDialog(&window, newEmail, oldEmail);
    auto* dialog = openDialog<AccountSwitchDialog>(window);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal) << "a click outside reaches nothing";
    // The click is handed to the scrim directly, past the window's modality, so this tests the
    // scrim itself. The same click closes the reset dialog; here it must not, as the question is
    // about deleting data.
    clickAt(part(&window, "dialogScrim"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog->isVisible()) << "nor does a click beside it close it";
    EXPECT_EQ(part<QLabel>(dialog, "accountSwitchTitle")->text(), QStringLiteral("Sign in to a different account?"));
    EXPECT_EQ(part<QPushButton>(dialog, "accountSwitchWipe")->text(), QStringLiteral("Wipe and sign in"));
    EXPECT_EQ(part<QPushButton>(dialog, "accountSwitchCancel")->text(), QStringLiteral("Cancel"));
    auto* text = part<QLabel>(dialog, "accountSwitchText");
    // Renders the label's HTML as the user sees it. The comparison then covers the escaped
    // address, the paragraph break and which address stands in which place, without depending on
    // the markup.
    QTextDocument shown;
    shown.setHtml(text->text());
    EXPECT_EQ(shown.toPlainText(),
              QStringLiteral("This device's library was previously indexed for ana@example.org. Signing in as "
                             "bo<b>@example.org will permanently delete the local library on this device — "
                             "thumbnails, search index, and folder selections. Your photos on disk are never "
                             "modified.\n\nAnything Cloud AI Access copied to your cloud service for ana@example.org "
                             "stays in that account."));
    way.act(dialog);
    EXPECT_EQ(awaitTask(std::move(result)), way.wipe);
  }
}

// ---- opened from the sign-in screen

class SignInDialogsTest : public ::testing::Test {
 protected:
  CloudStandinProcess standin;
  EntryWorld world{standin.baseUrl()};
  // Time moves only when a test advances it, so the three seconds of the notice are checked
  // exactly and without waiting.
  ManualTimerSource noticeTimers;
  QWidget window;
  NoticeBar* notices = new NoticeBar(&window, &noticeTimers);
  // Declared after the window so that it is destroyed first. The window is also its parent; were
  // the window to go first, it would delete the screen and this pointer would delete it again.
  std::unique_ptr<AuthScreen> screen;

  void SetUp() override {
    // Comes before the screen is made, which takes references to world.auth and world.analytics.
    world.startSession();
    window.resize(900, 700);
    // The dialogs are made over the window, not over the screen. That is why they can stay open
    // when a test destroys the screen.
    screen = std::make_unique<AuthScreen>(*world.auth, *world.analytics,
                                          makeAuthDialogs(&window, world.api, notices->sink()), &window);
    screen->resize(window.size());
    window.show();
  }
  // Looks the field up in the screen, so it can only be called while the screen exists.
  QLineEdit* email() { return part<QLineEdit>(screen.get(), "authEmail"); }
  // Returns right after the click. The result arrives through the event loop, so callers wait for
  // the state or the dialog they expect.
  void signIn(const QString& address, const QString& password) {
    email()->setText(address);
    part<QLineEdit>(screen.get(), "authPassword")->setText(password);
    part<QPushButton>(screen.get(), "authSubmit")->click();
  }
  // Ana signed in here once and her library holds a photo; Bo has an account too.
  void libraryOfAnotherAccount() {
    // Signing up through world.auth and out again ties the library on this device to Ana. Bo is
    // registered on the service alone, so his sign-in later meets a library that belongs to
    // someone else.
    awaitTask(world.auth->signUp(kEmail, kOldPassword, QStringLiteral("Ana"), QStringLiteral("Berg"), false));
    awaitTask(world.auth->signOut());
    world.db->insertMedia(MediaItem{.filePath = QStringLiteral("/photos/a.jpg"), .fileHash = QStringLiteral("h"),
                                    .mediaType = QStringLiteral("image"), .indexedAt = 1});
    awaitTask(world.api.registerAccount(QStringLiteral("bo@example.org"), QStringLiteral("Bo"), QStringLiteral("Lund"),
                                        false, kOldPassword));
  }
  // Runs a reset through the open dialog with the mailed code.
  void completeReset(PasswordResetDialog* dialog) {
    // Needs kEmail to be registered and to stand in the dialog's address field, because the code
    // is read from the mail to that address. It returns after the last click without waiting for
    // the reply.
    part<QPushButton>(dialog, "resetSendCode")->click();
    ASSERT_TRUE(pumpUntil([&] { return dialog->controller().step() == ForgotStep::confirm; }));
    part<QLineEdit>(dialog, "resetCode")->setText(mailedCode(standin, kEmail));
    part<QLineEdit>(dialog, "resetNewPassword")->setText(kNewPassword);
    part<QLineEdit>(dialog, "resetConfirmation")->setText(kNewPassword);
    part<QPushButton>(dialog, "resetConfirm")->click();
  }
};

TEST_F(SignInDialogsTest, AResetFillsTheAddressAndShowsTheNoticeForThreeSeconds) {
  awaitTask(world.api.registerAccount(kEmail, QStringLiteral("Ana"), QStringLiteral("Berg"), false, kOldPassword));
  auto* forgot = part<QPushButton>(screen.get(), "authForgotPassword");
  ASSERT_TRUE(forgot->isVisible());

  // Closed without an answer: nothing changes on the screen.
  email()->setText(QStringLiteral("  typed@example.org "));
  forgot->click();
  auto* dialog = openDialog<PasswordResetDialog>(window);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(part<QLineEdit>(dialog, "resetEmail")->text(), QStringLiteral("typed@example.org"));
  press(dialog, Qt::Key_Escape);
  // Removes the closed dialog and lets what waits for its answer run on, so the checks below would
  // notice a change made late.
  flushDeferredDeletes();
  QCoreApplication::processEvents();
  EXPECT_EQ(email()->text(), QStringLiteral("  typed@example.org "));
  EXPECT_EQ(notices->text(), QString());

  // "someone" is not an address and is replaced only inside the dialog. When the screen's field
  // reads kEmail later, the text must have come from the dialog's answer.
  email()->setText(QStringLiteral("someone"));
  forgot->click();
  dialog = openDialog<PasswordResetDialog>(window);
  ASSERT_NE(dialog, nullptr);
  part<QLineEdit>(dialog, "resetEmail")->setText(QStringLiteral(" ana@example.org "));
  completeReset(dialog);
  ASSERT_TRUE(pumpUntil([&] { return email()->text() == kEmail; }));
  EXPECT_EQ(notices->text(), QStringLiteral("Password updated. Sign in with your new password."));
  // The notice has to be there after 2999 ms and gone one millisecond later, at 3000.
  noticeTimers.advanceMs(2999);
  EXPECT_TRUE(notices->isVisible());
  noticeTimers.advanceMs(1);
  EXPECT_FALSE(notices->isVisible());

  // The new password signs in.
  signIn(email()->text(), kNewPassword);
  ASSERT_TRUE(pumpUntil([&] { return world.auth->isAuthenticated(); }));
}

TEST_F(SignInDialogsTest, AResetFinishedAfterTheScreenWentIsDropped) {
  awaitTask(world.api.registerAccount(kEmail, QStringLiteral("Ana"), QStringLiteral("Berg"), false, kOldPassword));
  email()->setText(kEmail);
  part<QPushButton>(screen.get(), "authForgotPassword")->click();
  auto* dialog = openDialog<PasswordResetDialog>(window);
  ASSERT_NE(dialog, nullptr);
  // The screen goes while its dialog is open. The reset still runs to its end in the dialog, but
  // there is no screen left to take the answer.
  screen.reset();
  // The dialog may be deleted once it closes, so the wait asks this pointer, which turns null
  // then, and not the plain one.
  QPointer<PasswordResetDialog> watched(dialog);
  completeReset(dialog);
  ASSERT_TRUE(pumpUntil([&] { return !watched || !watched->isVisible(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(notices->text(), QString());
}

TEST_F(SignInDialogsTest, TheSwitchQuestionCancelledKeepsTheLibraryAndWipedTakesItOver) {
  libraryOfAnotherAccount();
  signIn(QStringLiteral("bo@example.org"), kOldPassword);
  auto* dialog = openDialog<AccountSwitchDialog>(window);
  ASSERT_NE(dialog, nullptr);
  // The screen stays busy while the question is open, as the sign-in is still waiting for the
  // answer.
  EXPECT_TRUE(screen->controller().isBusy());
  press(dialog, Qt::Key_Escape);
  ASSERT_TRUE(pumpUntil([&] { return !screen->controller().isBusy(); }));
  EXPECT_FALSE(world.auth->isAuthenticated());
  // Cancelling has to drop the switch altogether: no session, no pending switch, the one photo
  // still counted, and no error text, since the user chose this.
  EXPECT_FALSE(world.auth->hasPendingSwitch());
  EXPECT_EQ(world.db->countMedia(), 1);
  EXPECT_EQ(screen->controller().errorText(), std::nullopt);
  flushDeferredDeletes();

  // The same sign-in asks again, because after the cancel the library still belongs to Ana.
  signIn(QStringLiteral("bo@example.org"), kOldPassword);
  dialog = openDialog<AccountSwitchDialog>(window);
  ASSERT_NE(dialog, nullptr);
  part<QPushButton>(dialog, "accountSwitchWipe")->click();
  // The session begins only after the wipe was agreed to, and the count of photos goes from 1 to
  // 0.
  ASSERT_TRUE(pumpUntil([&] { return world.auth->isAuthenticated(); }));
  EXPECT_EQ(world.auth->user()->email, QStringLiteral("bo@example.org"));
  EXPECT_EQ(world.db->countMedia(), 0);
}

TEST_F(SignInDialogsTest, ASwitchAnsweredAfterTheScreenWentIsDropped) {
  libraryOfAnotherAccount();
  signIn(QStringLiteral("bo@example.org"), kOldPassword);
  auto* dialog = openDialog<AccountSwitchDialog>(window);
  ASSERT_NE(dialog, nullptr);
  // Destroys the screen with the question still open. Even the answer that agrees to the wipe must
  // then neither sign Bo in nor touch the library.
  screen.reset();
  part<QPushButton>(dialog, "accountSwitchWipe")->click();
  flushDeferredDeletes();
  QCoreApplication::processEvents();
  EXPECT_FALSE(world.auth->isAuthenticated());
  EXPECT_EQ(world.db->countMedia(), 1) << "nothing wiped for a screen that is gone";
}

}  // namespace
}  // namespace zentu::testing
