// SPDX-License-Identifier: GPL-3.0-or-later
// The app password dialogs over a real library file and the real AppPasswordService: the set-up
// dialog's checks and their order, typing and Enter, the prompt's refusal and retry, a damaged
// stored hash, and every way of closing without an answer.

#include "app/widgets/app_password_dialog.h"

#include "app/services/cloud/app_password_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "app/utils/secure_random.h"
#include "support/await_task.h"
#include "support/qt_printers.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace zentu::testing {
namespace {

// Runs both modal dialogs from the outside and judges them by two results: the bool their task
// yields and what the database then holds. Each test starts a show function, which has to open its
// dialog before it hands back the task, because the dialog is then found as the application's
// active modal widget. The test fills fields, clicks or sends keys, and awaits the task last: true
// for a password set or accepted, false for a dialog closed without one. Dialog and test share the
// fixture's service and database, so a stored password is visible at once. Key events are sent,
// not posted, so handlers have run by the next line.
void press(QWidget* target, int key, const QString& text = QString()) {
  QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &event);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &release);
}

// Types as a user does, so the field reports an edit.
void type(QWidget* target, const QString& text) {
  for (const QChar ch : text) press(target, Qt::Key_unknown, QString(ch));
}

// Googletest builds a new fixture for each test and each parameter, so every one begins with its
// own empty library. The member order matters: the database uses the directory and the clock, and
// the service uses the database and the random source. Destruction runs backwards, so the window
// goes first and the database is released before its directory is removed.
class AppPasswordDialogTest : public ::testing::Test {
 protected:
  ManualClock clock{1'750'000'000'000};
  QTemporaryDir dir;
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("zentu.db")), clock);
  SystemSecureRandom random;
  AppPasswordService service{*db, random};
  QWidget window;

  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  // The cast gives null both when no modal widget is open and when the open one is of another
  // class. EXPECT only records the failure, so callers assert on the pointer before they use it.
  template <typename Dialog>
  Dialog* openDialog() {
    auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
    EXPECT_NE(dialog, nullptr) << "no dialog is open";
    return dialog;
  }

  // Searches the whole child tree by object name, so the names used here must match those the
  // dialogs give their widgets. A missing part is reported by name but still returned as null. The
  // default QWidget is enough where only events are sent to the part.
  template <typename T = QWidget>
  static T* part(QWidget* dialog, const char* name) {
    auto* found = dialog->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  void storePassword(const QString& password) { service.setPassword(password); }
};

// ---- Set-up

struct SetupCase {
  // Becomes the suffix of the test's name, so it has to be unique in the suite and made of letters
  // and digits.
  const char* name;
  QString password;
  QString confirmation;
  QString error;  // empty: accepted
};

class SetupChecks : public AppPasswordDialogTest, public ::testing::WithParamInterface<SetupCase> {};

// Each case makes one attempt. An accepted one closes the dialog and ends the test early; a
// refused one must leave the dialog open and the library untouched, and is then cancelled.
TEST_P(SetupChecks, RefusesOrStores) {
  const SetupCase& c = GetParam();
  QCoro::Task<bool> result = showAppPasswordSetupDialog(&window, service);
  auto* dialog = openDialog<AppPasswordSetupDialog>();
  ASSERT_NE(dialog, nullptr);
  part<QLineEdit>(dialog, "newPasswordField")->setText(c.password);
  part<QLineEdit>(dialog, "confirmPasswordField")->setText(c.confirmation);
  part<QPushButton>(dialog, "setPasswordButton")->click();

  if (c.error.isEmpty()) {
    // The task is moved into the wait, so it can be awaited only once on either path.
    EXPECT_TRUE(awaitTask(std::move(result)));
    EXPECT_TRUE(service.verify(c.password));
    return;
  }
  EXPECT_EQ(dialog->errorText(), c.error);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(service.isConfigured());
  // The fields keep what was typed.
  EXPECT_EQ(part<QLineEdit>(dialog, "newPasswordField")->text(), c.password);
  EXPECT_EQ(part<QLineEdit>(dialog, "confirmPasswordField")->text(), c.confirmation);
  // A refusal does not finish the task, so the dialog has to be closed before the wait below can
  // end.
  part<QPushButton>(dialog, "cancelButton")->click();
  EXPECT_FALSE(awaitTask(std::move(result)));
  EXPECT_FALSE(service.isConfigured());
}

// The expected errors are taken from the dialog's own constants, so rewording them needs no change
// here while the two checks stay distinguishable.
const QString kTooShort = AppPasswordSetupDialog::kTooShortText;
const QString kMismatch = AppPasswordSetupDialog::kMismatchText;
// Four characters outside the basic plane: eight UTF-16 code units.
const QString kFourEmoji = QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82\xF0\x9F\x98\x83");

// Seven and eight characters mark both sides of the length limit, which counts UTF-16 units.
// "abcdefg" against "x" fails both checks and expects the length error, which fixes their order.
// Eight spaces would have length 0 if trimmed, and "abcdefgh" against "abcdefgh " would match, so
// these two cases show that spaces are kept. An empty confirmation is an ordinary mismatch.
INSTANTIATE_TEST_SUITE_P(
    AppPasswordDialog, SetupChecks,
    ::testing::Values(SetupCase{"SevenMatching", QStringLiteral("abcdefg"), QStringLiteral("abcdefg"), kTooShort},
                      SetupCase{"EightMatching", QStringLiteral("abcdefgh"), QStringLiteral("abcdefgh"), {}},
                      SetupCase{"EightSpaces", QStringLiteral("        "), QStringLiteral("        "), {}},
                      SetupCase{"FourEmojiAreEightUnits", kFourEmoji, kFourEmoji, {}},
                      SetupCase{"ShortCheckedBeforeMatch", QStringLiteral("abcdefg"), QStringLiteral("x"), kTooShort},
                      SetupCase{"TrailingSpaceMismatch", QStringLiteral("abcdefgh"), QStringLiteral("abcdefgh "),
                                kMismatch},
                      SetupCase{"EmptyConfirmation", QStringLiteral("abcdefgh"), QString(), kMismatch}),
    [](const ::testing::TestParamInfo<SetupCase>& info) { return std::string(info.param.name); });

TEST_F(AppPasswordDialogTest, SetupShowsItsTextsMasksAndFocusesTheFirstField) {
  QCoro::Task<bool> result = showAppPasswordSetupDialog(&window, service);
  auto* dialog = openDialog<AppPasswordSetupDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Set up your app password"));
  EXPECT_EQ(part<QLabel>(dialog, "appPasswordExplanation")->text(), AppPasswordSetupDialog::kExplanation);
  EXPECT_EQ(dialog->parentWidget(), &window);
  EXPECT_TRUE(dialog->isModal());
  auto* first = part<QLineEdit>(dialog, "newPasswordField");
  // Asks the dialog for its own focus child, which does not depend on the window system having
  // activated the window.
  EXPECT_EQ(dialog->focusWidget(), first);
  for (const char* name : {"newPasswordField", "confirmPasswordField"}) {
    auto* field = part<QLineEdit>(dialog, name);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password) << name;
    // The hint is queried with the field itself, so a style set on that widget counts. U+2022 is
    // the bullet, which keeps the mask the same whatever the platform style would pick.
    EXPECT_EQ(field->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, field), 0x2022) << name;
  }
  dialog->reject();
  EXPECT_FALSE(awaitTask(std::move(result)));
}

TEST_F(AppPasswordDialogTest, TypingInEitherFieldClearsTheError) {
  for (const char* name : {"newPasswordField", "confirmPasswordField"}) {
    SCOPED_TRACE(name);
    QCoro::Task<bool> result = showAppPasswordSetupDialog(&window, service);
    auto* dialog = openDialog<AppPasswordSetupDialog>();
    ASSERT_NE(dialog, nullptr);
    // Both fields are still empty, so the length check refuses first and puts up the error that
    // the typing must clear.
    part<QPushButton>(dialog, "setPasswordButton")->click();
    ASSERT_EQ(dialog->errorText(), AppPasswordSetupDialog::kTooShortText);
    EXPECT_TRUE(part<QLabel>(dialog, "appPasswordError")->isVisible());
    type(part(dialog, name), QStringLiteral("x"));
    EXPECT_EQ(dialog->errorText(), QString());
    EXPECT_FALSE(part<QLabel>(dialog, "appPasswordError")->isVisible());
    // Each round closes its dialog before the next opens, so the modal lookup cannot find the
    // previous one.
    dialog->reject();
    EXPECT_FALSE(awaitTask(std::move(result)));
  }
}

TEST_F(AppPasswordDialogTest, EnterSubmitsFromTheConfirmationOnly) {
  QCoro::Task<bool> result = showAppPasswordSetupDialog(&window, service);
  auto* dialog = openDialog<AppPasswordSetupDialog>();
  ASSERT_NE(dialog, nullptr);
  auto* first = part<QLineEdit>(dialog, "newPasswordField");
  auto* confirm = part<QLineEdit>(dialog, "confirmPasswordField");
  type(first, QStringLiteral("correct horse"));
  type(confirm, QStringLiteral("correct horse"));

  // The two fields already match and are long enough, so a submission from here would succeed and
  // show up as a closed dialog and a stored password. Return and the keypad's Enter are separate
  // key codes, so both are tried.
  press(first, Qt::Key_Return);
  press(first, Qt::Key_Enter);
  // Gives a submission that was only queued the chance to arrive before the checks.
  QCoreApplication::processEvents();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(service.isConfigured());

  press(confirm, Qt::Key_Return);
  EXPECT_TRUE(awaitTask(std::move(result)));
  EXPECT_TRUE(service.verify(QStringLiteral("correct horse")));
}

// The set-up dialog does not ask for the old password. The new one takes its place, so the old one
// must stop verifying.
TEST_F(AppPasswordDialogTest, SetupReplacesAnEarlierPassword) {
  storePassword(QStringLiteral("first password"));
  QCoro::Task<bool> result = showAppPasswordSetupDialog(&window, service);
  auto* dialog = openDialog<AppPasswordSetupDialog>();
  ASSERT_NE(dialog, nullptr);
  part<QLineEdit>(dialog, "newPasswordField")->setText(QStringLiteral("second password"));
  part<QLineEdit>(dialog, "confirmPasswordField")->setText(QStringLiteral("second password"));
  part<QPushButton>(dialog, "setPasswordButton")->click();
  EXPECT_TRUE(awaitTask(std::move(result)));
  EXPECT_FALSE(service.verify(QStringLiteral("first password")));
  EXPECT_TRUE(service.verify(QStringLiteral("second password")));
}

// ---- Prompt

TEST_F(AppPasswordDialogTest, PromptRefusesAWrongPasswordThenTakesTheRightOne) {
  storePassword(QStringLiteral(" right one "));
  const QString message = QStringLiteral("Enter your app password to view private folders.");
  QCoro::Task<bool> result = showAppPasswordPromptDialog(&window, message, service);
  auto* dialog = openDialog<AppPasswordPromptDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("App password"));
  EXPECT_EQ(part<QLabel>(dialog, "appPasswordMessage")->text(), message);
  auto* field = part<QLineEdit>(dialog, "passwordField");
  EXPECT_EQ(dialog->focusWidget(), field);
  EXPECT_EQ(field->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, field), 0x2022);

  // Trimmed is wrong: the spaces are part of the password.
  type(field, QStringLiteral("right one"));
  press(field, Qt::Key_Return);
  EXPECT_EQ(dialog->errorText(), QStringLiteral("Wrong password."));
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(field->text(), QStringLiteral("right one"));
  // Again at once, no lock-out.
  part<QPushButton>(dialog, "unlockButton")->click();
  EXPECT_EQ(dialog->errorText(), QStringLiteral("Wrong password."));

  // Any typed character clears the error, even though the password is still wrong. The setText
  // below then overwrites the whole field, so the final attempt does not depend on what was left
  // in it.
  type(field, QStringLiteral(" "));
  EXPECT_EQ(dialog->errorText(), QString());
  field->setText(QStringLiteral(" right one "));
  part<QPushButton>(dialog, "unlockButton")->click();
  EXPECT_TRUE(awaitTask(std::move(result)));
}

TEST_F(AppPasswordDialogTest, ADamagedStoredHashNeverUnlocks) {
  for (const QString& stored : {QStringLiteral("garbage"), QStringLiteral("pbkdf2_sha256$100000$!!$!!")}) {
    SCOPED_TRACE(stored.toStdString());
    // Written straight to the database, because the service's setPassword would store a
    // well-formed hash. The first value has no structure at all; the second has the separators but
    // unusable last parts.
    db->setAppPasswordHash(stored);
    // A damaged hash still counts as a configured password. If it counted as none, the library
    // would look unprotected.
    ASSERT_TRUE(service.isConfigured());
    QCoro::Task<bool> result = showAppPasswordPromptDialog(&window, QStringLiteral("m"), service);
    auto* dialog = openDialog<AppPasswordPromptDialog>();
    ASSERT_NE(dialog, nullptr);
    // Tries nothing, the first stored value itself, and an unrelated text. The second attempt
    // would unlock if the stored text were ever compared directly with the input.
    for (const QString& attempt : {QString(), QStringLiteral("garbage"), QStringLiteral("anything at all")}) {
      part<QLineEdit>(dialog, "passwordField")->setText(attempt);
      part<QPushButton>(dialog, "unlockButton")->click();
      EXPECT_EQ(dialog->errorText(), QStringLiteral("Wrong password."));
      EXPECT_TRUE(dialog->isVisible());
    }
    dialog->reject();
    EXPECT_FALSE(awaitTask(std::move(result)));
  }
}

// ---- Closing without an answer

enum class Ending { cancelButton, escapeInField, escapeOnDialog, closeButton };

TEST_F(AppPasswordDialogTest, EveryOtherEndingAnswersNoAndStoresNothing) {
  storePassword(QStringLiteral("abcdefgh"));
  for (const Ending ending : {Ending::cancelButton, Ending::escapeInField, Ending::escapeOnDialog, Ending::closeButton}) {
    for (const bool prompt : {false, true}) {
      // Gives each of the eight combinations its own number: escapeOnDialog is 2, so with the
      // prompt it traces as 2 * 2 + 1 = 5.
      SCOPED_TRACE(static_cast<int>(ending) * 2 + (prompt ? 1 : 0));
      // The raw hash is compared because verify could not tell: the set-up fields hold the
      // password already stored, so it would pass even if the dialog had saved it again.
      const std::optional<QString> before = db->getAppPasswordHash();
      QCoro::Task<bool> result = prompt ? showAppPasswordPromptDialog(&window, QStringLiteral("m"), service)
                                        : showAppPasswordSetupDialog(&window, service);
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      QLineEdit* field = dialog->findChild<QLineEdit*>();
      // The right password, so only the ending decides.
      for (QLineEdit* each : dialog->findChildren<QLineEdit*>()) each->setText(QStringLiteral("abcdefgh"));
      switch (ending) {
        case Ending::cancelButton:
          part<QPushButton>(dialog, "cancelButton")->click();
          break;
        case Ending::escapeInField:
          // A line edit leaves Escape unhandled, so the event travels up to the dialog. The next
          // case sends it to the dialog directly.
          press(field, Qt::Key_Escape);
          break;
        case Ending::escapeOnDialog:
          press(dialog, Qt::Key_Escape);
          break;
        case Ending::closeButton:
          dialog->close();
          break;
      }
      EXPECT_FALSE(awaitTask(std::move(result)));
      EXPECT_EQ(db->getAppPasswordHash(), before);
    }
  }
}

TEST_F(AppPasswordDialogTest, AWindowDestroyedUnderTheDialogAnswersNo) {
  auto doomed = std::make_unique<QWidget>();
  QCoro::Task<bool> result = showAppPasswordSetupDialog(doomed.get(), service);
  QPointer<QWidget> dialog = QApplication::activeModalWidget();
  ASSERT_NE(dialog, nullptr);
  // The dialog is a child of this window and is deleted with it, without a button or reject()
  // being involved. The task must still finish with false, or its caller would wait forever.
  doomed.reset();
  EXPECT_TRUE(dialog.isNull());
  EXPECT_FALSE(awaitTask(std::move(result)));
  EXPECT_FALSE(service.isConfigured());
}

TEST_F(AppPasswordDialogTest, TheDialogIsGoneOnceItAnswered) {
  QCoro::Task<bool> result = showAppPasswordSetupDialog(&window, service);
  QPointer<QWidget> dialog = QApplication::activeModalWidget();
  ASSERT_NE(dialog, nullptr);
  qobject_cast<QDialog*>(dialog.data())->reject();
  EXPECT_FALSE(awaitTask(std::move(result)));
  // An object released with deleteLater goes only when its DeferredDelete event is delivered, so
  // those events are flushed here before the pointer is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(dialog.isNull());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
}  // namespace zentu::testing
