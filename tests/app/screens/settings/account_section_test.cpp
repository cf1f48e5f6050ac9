// SPDX-License-Identifier: GPL-3.0-or-later
// The Account section, its devices page and the two deletion questions, driven headlessly
// against the cloud stand-in with two devices of one account (two library folders, two sessions):
// the texts shown, the 3 s hold and the typed word on virtual time, what a removal sends, and the
// deletion that leaves this computer signed out, its library kept unless the user asked to remove
// it too, and the cloud account gone.

#include "app/screens/settings/account_section.h"
#include "app/utils/zentu_theme.h"
#include "app/screens/settings/devices_page.h"
#include "app/services/cloud/account_deletion.h"
#include "app/services/cloud/analytics_service.h"
#include "app/services/library/database_test_support.h"
#include "app/utils/style_roles.h"
#include "app/widgets/account_deletion_dialogs.h"
#include "app/widgets/glyph_icon.h"

#include "support/analytics_events.h"
#include "support/await_task.h"
#include "support/cloud_account_fixture.h"
#include "support/qt_printers.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

namespace zentu::testing {
namespace {

template <typename T = QWidget>
T* part(QWidget* parent, const char* name) {
  auto* found = parent->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

// The dialog of that type or name now open over `window`, once it is.
template <typename Dialog = QDialog>
Dialog* openDialog(QWidget& window, const QString& name = {}) {
  Dialog* found = nullptr;
  pumpUntil([&] {
    for (Dialog* dialog : window.findChildren<Dialog*>()) {
      if (dialog->isVisible() && (name.isEmpty() || dialog->objectName() == name)) found = dialog;
    }
    return found != nullptr;
  });
  EXPECT_NE(found, nullptr) << "no dialog is open";
  return found;
}

// The deletion state as the section shows it, in one line.
QString describeDeleting(AccountSection& shown) {
  const auto* remove = part<QPushButton>(&shown, "accountDelete");
  const auto* signOut = part<QPushButton>(&shown, "accountSignOut");
  return QStringLiteral("%1; \"%2\" %3; sign-out %4")
      .arg(shown.deleting() ? QStringLiteral("deleting") : QStringLiteral("idle"), remove->text(),
           remove->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled"),
           signOut->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled"));
}

class Gate : public QObject {
  Q_OBJECT
 public:
  void open() { Q_EMIT opened(); }
 Q_SIGNALS:
  void opened();
};

// Takes every analytics batch as sent; while `hold` is set the reply waits for the gate.
class RecordingTransport final : public AnalyticsTransport {
 public:
  QCoro::Task<Reply> post(QUrl, QByteArray jsonBody) override {
    bodies.append(jsonBody);
    if (hold) co_await qCoro(&gate, &Gate::opened);
    co_return Reply{.status = 200, .error = {}};
  }
  void abortAll() override {}
  QByteArray bodies;
  bool hold = false;
  Gate gate;
};

// One computer of the account, with its analytics.
struct Device : CloudDevice {
  Device(const QString& baseUrl, TimerSource& timers, const Clock& clock) : CloudDevice(baseUrl, timers, clock) {
    AnalyticsEnvironment environment;
    environment.timers = &timers;
    environment.clock = &dbClock;
    environment.transport = &sent;
    analytics = std::make_unique<AnalyticsService>(QStringLiteral("key"), QStringLiteral("1.0+1"), *store,
                                                   QStringLiteral("http://127.0.0.1:9"), environment);
  }
  RecordingTransport sent;
  std::unique_ptr<AnalyticsService> analytics;
};

class AccountSectionTest : public CloudStandinTest {
 protected:
  QWidget window;
  std::vector<QWidget*> pushed;
  std::vector<QString> notices;
  int deleteCalls = 0;

  // The user's way through both deletion dialogs: the held scope button (the library's box
  // ticked when asked), then "DELETE" typed.
  void confirmDeletion(AccountSection* shown, bool removeLibrary = false) {
    part<QPushButton>(shown, "accountDelete")->click();
    DeleteScopeDialog* scope = openDialog<DeleteScopeDialog>(window);
    if (removeLibrary) part<QCheckBox>(scope, "deleteScopeRemoveLibrary")->click();
    timers.advanceMs(DeleteScopeDialog::kHoldMs);
    scope->confirmButton()->click();
    auto* typed = openDialog<TypedDeleteConfirmationDialog>(window);
    typed->field()->setText(QStringLiteral("DELETE"));
    typed->confirmButton()->click();
  }
  // Whether the deletion event had left when the delete-account action began.
  std::vector<bool> eventSentFirst;
  // What the section showed when the delete-account action began: read then, since a deletion
  // against the local stand-in can start and end between two turns of a test's loop.
  AccountSection* shownSection = nullptr;
  std::vector<QString> shownAtDelete;

  std::unique_ptr<Device> device(const QString& name, const QString& platform, bool signUp) {
    return signedInDevice<Device>(signUp, name.isEmpty() ? std::nullopt : std::optional<QString>(name), platform);
  }

  AccountSection* section(Device& d) {
    window.resize(800, 600);
    auto* made = new AccountSection(
        AccountSectionInputs{
            .auth = *d.auth,
            .api = *d.api,
            .database = *d.store,
            .analytics = *d.analytics,
            .timers = timers,
            .deleteAccount = [this, &d](LibraryOnThisComputer library) -> QCoro::Task<void> {
              ++deleteCalls;
              eventSentFirst.push_back(d.sent.bodies.contains("account_deleted"));
              if (shownSection) shownAtDelete.push_back(describeDeleting(*shownSection));
              co_await deleteAccountAndCleanup(*d.api, *d.auth, *d.store, d.folders, library);
            },
            .pushPage = [this](QWidget* page) {
              page->setParent(&window);
              page->show();
              pushed.push_back(page);
            },
            .showNotice = [this](const QString& text, int) { notices.push_back(text); },
        },
        &window);
    shownSection = made;
    window.show();
    return made;
  }
};

TEST_F(AccountSectionTest, ShowsWhoIsSignedInAndTheDevicesEntryOnlyWhileTheCloudModeIsOn) {
  auto mine = device(QStringLiteral("desk"), QStringLiteral("linux"), true);
  AccountSection* shown = section(*mine);
  EXPECT_EQ(part<QLabel>(shown, "accountEmail")->text(), kAccountEmail);
  EXPECT_EQ(part<QPushButton>(shown, "accountDelete")->text(), QStringLiteral("Delete account"));
  QWidget* devices = part(shown, "accountDevices");
  // A list row: the subtitle under the title in the small muted style of every other row.
  EXPECT_EQ(part<QLabel>(shown, "accountDevicesTitle")->text(), QStringLiteral("Manage devices"));
  auto* subtitle = part<QLabel>(shown, "accountDevicesSubtitle");
  EXPECT_EQ(subtitle->text(), QStringLiteral("Devices signed in to your account"));
  EXPECT_EQ(subtitle->property(style::kTextStyle).toString(), QString::fromLatin1(style::kBodySmall));
  EXPECT_EQ(subtitle->property(style::kTone).toString(), QString::fromLatin1(style::kToneMuted));
  EXPECT_EQ(devices->accessibleName(), QStringLiteral("Manage devices"));
  // The row's icon starts on the section's edge, as the text above it does; the title and the
  // subtitle start together, and the icon sits in the middle of the two lines.
  shown->resize(600, shown->sizeHint().height());
  shown->setCloudStatus(CloudStatus{.cloudEnabled = true});
  shown->show();
  QApplication::processEvents();
  const auto leftOf = [&](const char* name) { return part(shown, name)->mapTo(shown, QPoint(0, 0)).x(); };
  EXPECT_EQ(leftOf("accountDevicesIcon"), leftOf("accountEmail"));
  EXPECT_EQ(leftOf("accountDevicesTitle"), leftOf("accountDevicesSubtitle"));
  const auto middleOf = [&](const char* name) {
    QWidget* w = part(shown, name);
    return w->mapTo(shown, QPoint(0, 0)).y() * 2 + w->height();
  };
  const int textMiddle = part(shown, "accountDevicesTitle")->mapTo(shown, QPoint(0, 0)).y() +
                         part(shown, "accountDevicesSubtitle")->mapTo(shown, QPoint(0, part(shown, "accountDevicesSubtitle")->height())).y();
  EXPECT_NEAR(middleOf("accountDevicesIcon"), textMiddle, 4);
  for (const auto& [status, visible] : std::vector<std::pair<std::optional<CloudStatus>, bool>>{
           {std::nullopt, false}, {CloudStatus{.cloudEnabled = false}, false}, {CloudStatus{.cloudEnabled = true}, true}}) {
    shown->setCloudStatus(status);
    EXPECT_EQ(devices->isVisible(), visible);
  }
  // "Sign out" asks first, saying what stays and what stops; only its own "Sign out" signs out.
  const auto answer = [&](const char* button) {
    part<QPushButton>(shown, "accountSignOut")->click();
    QDialog* question = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
      question = window.findChild<QDialog*>(QStringLiteral("signOutDialog"));
      return question && question->isVisible();
    }));
    EXPECT_EQ(part<QLabel>(question, "questionText")->text(),
              QStringLiteral("Your library and its files stay on this computer. Cloud features stop until you sign in "
                             "again."));
    part<QPushButton>(question, button)->click();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the answered question goes
  };
  answer("questionCancel");
  EXPECT_TRUE(mine->auth->isAuthenticated());
  answer("questionConfirm");
  EXPECT_TRUE(pumpUntil([&] { return !mine->auth->isAuthenticated(); }));
  EXPECT_EQ(part<QLabel>(shown, "accountEmail")->text(), QStringLiteral("Not signed in"));
}

// Without an account the section says what needs one and offers "Sign in", which forgets the
// choice to go without an account so that the gate shows the sign-in screen.
// "Delete account" reads as destructive before it is pressed: its outline, label and icon in
// the theme's error colour, in both themes.
TEST_F(AccountSectionTest, DeleteAccountIsDrawnInTheErrorColour) {
  auto mine = device(QStringLiteral("desk"), QStringLiteral("linux"), true);
  AccountSection* shown = section(*mine);
  const QString oldSheet = qApp->styleSheet();
  const QPalette oldPalette = QApplication::palette();
  for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
    SCOPED_TRACE(brightness == Brightness::light ? "light" : "dark");
    ZentuTheme::apply(*qApp, brightness);
    QCoreApplication::processEvents();
    const QColor error(ZentuTheme::forBrightness(brightness).scheme().error);
    const QImage drawn = part<QPushButton>(shown, "accountDelete")->grab().toImage();
    int inError = 0;
    for (int y = 0; y < drawn.height(); ++y) {
      for (int x = 0; x < drawn.width(); ++x) {
        const QColor c = drawn.pixelColor(x, y);
        if (std::abs(c.red() - error.red()) + std::abs(c.green() - error.green()) + std::abs(c.blue() - error.blue()) < 24) {
          ++inError;
        }
      }
    }
    // The outline alone goes round the whole button.
    EXPECT_GT(inError, drawn.width() + drawn.height());
  }
  qApp->setStyleSheet(oldSheet);
  QApplication::setPalette(oldPalette);
}

TEST_F(AccountSectionTest, WithoutAnAccountItSaysWhatNeedsOneAndOffersSignIn) {
  auto mine = device(QStringLiteral("desk"), QStringLiteral("linux"), true);
  AccountSection* shown = section(*mine);
  EXPECT_FALSE(part<QPushButton>(shown, "accountSignIn")->isVisible());
  awaitTask(mine->auth->signOut());
  mine->auth->continueWithoutAccount();
  shown->setCloudStatus(CloudStatus{.cloudEnabled = true});
  EXPECT_FALSE(part<QPushButton>(shown, "accountSignOut")->isVisible());
  EXPECT_FALSE(part(shown, "accountDevices")->isVisible());
  EXPECT_FALSE(part<QPushButton>(shown, "accountDelete")->isVisible());
  EXPECT_EQ(part<QLabel>(shown, "accountNeedsAccount")->text(),
            QStringLiteral("Cloud AI Access, Folder access, your devices, the Assistant page and uploads need an "
                           "account on your cloud service. Sign in here to use them; everything else works without "
                           "one."));
  auto* signIn = part<QPushButton>(shown, "accountSignIn");
  ASSERT_TRUE(signIn->isVisible());
  signIn->click();
  EXPECT_FALSE(mine->auth->mayOpenLibrary());
  EXPECT_FALSE(mine->store->isUsedWithoutAccount());
}

TEST_F(AccountSectionTest, TheDevicesPageListsMarksAndRemovesTheAccountsDevices) {
  auto mine = device(QStringLiteral("desk"), QStringLiteral("linux"), true);
  auto phone = device(QString(), QStringLiteral("android"), false);
  AccountSection* shown = section(*mine);
  shown->setCloudStatus(CloudStatus{.cloudEnabled = true});
  part<QAbstractButton>(shown, "accountDevices")->click();
  ASSERT_EQ(pushed.size(), 1u);
  auto* page = qobject_cast<DevicesPage*>(pushed.front());
  ASSERT_NE(page, nullptr);
  pumpUntil([&] { return !page->controller().loading(); });
  EXPECT_EQ(part<QLabel>(page, "devicesHeader")->text(), QStringLiteral("2 of 5 devices"));
  EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("devicesThisUnlisted")), nullptr);
  // Listed in the service's order; this computer by its name, the phone without one as what it is,
  // over its system's proper name, and marked as a phone.
  QStringList rows;
  const auto titles = page->findChildren<QLabel*>(QStringLiteral("deviceTitle"));
  const auto subtitles = page->findChildren<QLabel*>(QStringLiteral("deviceSubtitle"));
  ASSERT_EQ(titles.size(), 2);
  ASSERT_EQ(subtitles.size(), 2);
  for (int i = 0; i < 2; ++i) rows << titles[i]->text() + u'/' + subtitles[i]->text();
  rows.sort();
  EXPECT_EQ(rows, (QStringList{QStringLiteral("Android phone/Android"), QStringLiteral("desk/This device")}));
  for (QWidget* row : page->findChildren<QWidget*>(QStringLiteral("deviceRow"))) {
    const bool isPhone = row->findChild<QLabel*>(QStringLiteral("deviceTitle"))->text() == QStringLiteral("Android phone");
    EXPECT_EQ(row->findChild<GlyphLabel*>(QStringLiteral("deviceIcon"))->glyph(), isPhone ? Glyph::phone : Glyph::computer);
  }
  const auto removeButtonOf = [&](const QString& title) -> QToolButton* {
    for (QWidget* row : page->findChildren<QWidget*>(QStringLiteral("deviceRow"))) {
      if (row->findChild<QLabel*>(QStringLiteral("deviceTitle"))->text() == title) {
        return row->findChild<QToolButton*>(QStringLiteral("deviceRemove"));
      }
    }
    ADD_FAILURE() << "no row " << title.toStdString();
    return nullptr;
  };

  // Cancelling sends nothing; confirming removes the phone from the service's own answer.
  removeButtonOf(QStringLiteral("Android phone"))->click();
  QDialog* question = openDialog(window, QStringLiteral("removeDeviceDialog"));
  EXPECT_EQ(part<QLabel>(question, "questionText")->text(),
            QStringLiteral("Remove \"Android phone\"? Its photos stay safe. It re-registers automatically if you open Zentu "
                           "on it again."));
  part<QPushButton>(question, "questionCancel")->click();
  EXPECT_EQ(awaitTask(phone->api->listDevices()).devices.size(), 2u);
  removeButtonOf(QStringLiteral("Android phone"))->click();
  part<QPushButton>(openDialog(window, QStringLiteral("removeDeviceDialog")), "questionConfirm")->click();
  pumpUntil([&] { return page->controller().result()->devices.size() == 1; });
  EXPECT_EQ(part<QLabel>(page, "devicesHeader")->text(), QStringLiteral("1 of 5 devices"));
  EXPECT_EQ(awaitTask(mine->api->listDevices()).devices.size(), 1u);

  // A refused removal leaves the list and says so.
  standin.injectFault(R"({"method":"DELETE","path":"/api/v1/devices/*","kind":"status","status":503})");
  removeButtonOf(QStringLiteral("desk"))->click();
  part<QPushButton>(openDialog(window, QStringLiteral("removeDeviceDialog")), "questionConfirm")->click();
  pumpUntil([&] { return !notices.empty(); });
  EXPECT_EQ(notices, std::vector<QString>{DevicesController::kRemoveFailed});
  EXPECT_EQ(page->controller().result()->devices.size(), 1u);

  // A failed load offers "Retry", which shows the list again.
  standin.injectFault(R"({"method":"GET","path":"/api/v1/devices","kind":"drop_before"})");
  part<QToolButton>(page, "devicesReload")->click();
  pumpUntil([&] { return !page->controller().loading(); });
  EXPECT_EQ(part<QLabel>(page, "devicesError")->text(), QStringLiteral("Could not load your devices."));
  standin.clearFaults();
  auto* retry = part<QPushButton>(page, "devicesRetry");
  EXPECT_EQ(retry->text(), QStringLiteral("Retry"));
  retry->click();
  pumpUntil([&] { return !page->controller().loading(); });
  EXPECT_EQ(part<QLabel>(page, "devicesHeader")->text(), QStringLiteral("1 of 5 devices"));

  // Without this computer the list does not claim there are no devices: it says this one is
  // signed in but unlisted.
  removeButtonOf(QStringLiteral("desk"))->click();
  part<QPushButton>(openDialog(window, QStringLiteral("removeDeviceDialog")), "questionConfirm")->click();
  pumpUntil([&] { return page->controller().result()->devices.empty(); });
  EXPECT_EQ(part<QLabel>(page, "devicesHeader")->text(), QStringLiteral("0 of 5 devices"));
  EXPECT_EQ(part<QLabel>(page, "devicesThisUnlisted")->text(),
            QStringLiteral("This computer is signed in but isn't registered as one of your devices."));
  for (QLabel* label : page->findChildren<QLabel*>()) {
    EXPECT_FALSE(label->text().contains(QStringLiteral("No devices"))) << label->text().toStdString();
  }
}

TEST_F(AccountSectionTest, TheFirstQuestionHoldsForThreeSecondsOfVirtualTime) {
  DeleteScopeDialog dialog(timers);
  QPushButton* confirm = dialog.confirmButton();
  EXPECT_EQ(confirm->text(), DeleteScopeDialog::kWaiting);
  EXPECT_FALSE(confirm->isEnabled());
  timers.advanceMs(DeleteScopeDialog::kHoldMs - 1);
  confirm->click();
  EXPECT_EQ(dialog.result(), QDialog::Rejected) << "pressed before the hold ended";
  EXPECT_FALSE(confirm->isEnabled());
  timers.advanceMs(1);
  EXPECT_EQ(confirm->text(), DeleteScopeDialog::kArmed);
  EXPECT_TRUE(confirm->isEnabled());
}

TEST_F(AccountSectionTest, OnlyTheExactWordEnablesTheLastConfirmation) {
  TypedDeleteConfirmationDialog dialog;
  const std::pair<const char*, bool> cases[] = {
      {"", false}, {"delete", false}, {"Delete", false}, {"DELETE ", false}, {" DELETE", false}, {"DELETE", true}};
  for (const auto& [typed, enabled] : cases) {
    dialog.field()->setText(QString::fromUtf8(typed));
    EXPECT_EQ(dialog.confirmButton()->isEnabled(), enabled) << '"' << typed << '"';
  }
}

TEST_F(AccountSectionTest, CancellingEitherQuestionDeletesNothingAndRecordsNothing) {
  auto mine = device(QStringLiteral("desk"), QStringLiteral("linux"), true);
  AccountSection* shown = section(*mine);
  for (int step = 0; step < 2; ++step) {
    SCOPED_TRACE(step);
    part<QPushButton>(shown, "accountDelete")->click();
    DeleteScopeDialog* scope = openDialog<DeleteScopeDialog>(window);
    if (step == 0) {
      part<QPushButton>(scope, "deleteScopeCancel")->click();
    } else {
      timers.advanceMs(DeleteScopeDialog::kHoldMs);
      scope->confirmButton()->click();
      auto* typed = openDialog<TypedDeleteConfirmationDialog>(window);
      typed->field()->setText(QStringLiteral("DELETE"));
      part<QPushButton>(typed, "typedDeleteCancel")->click();
    }
    pumpUntil([&] { return window.findChildren<QDialog*>().empty() || !shown->deleting(); });
    QApplication::processEvents();
  }
  EXPECT_EQ(deleteCalls, 0);
  EXPECT_FALSE(mine->sent.bodies.contains("account_deleted"));
  EXPECT_TRUE(eventsNamed(mine->analytics->queue(), QStringLiteral("account_deleted")).empty());
  EXPECT_TRUE(mine->auth->isAuthenticated());
}

// The first question says that the files are never touched and offers to remove the library
// too, not by default.
TEST_F(AccountSectionTest, TheFirstQuestionOffersToRemoveTheLibraryUncheckedAndSaysTheFilesStay) {
  DeleteScopeDialog dialog(timers);
  auto* box = part<QCheckBox>(&dialog, "deleteScopeRemoveLibrary");
  EXPECT_EQ(box->text(), QStringLiteral("Also remove the library on this computer"));
  EXPECT_FALSE(box->isChecked());
  EXPECT_EQ(dialog.libraryChoice(), LibraryOnThisComputer::keep);
  EXPECT_EQ(part<QLabel>(&dialog, "deleteScopeFilesNote")->text(),
            QStringLiteral("Your photo and video files themselves are never touched. Removing the library deletes only "
                           "its index and its data: thumbnails, search data, people, trips and settings."));
  box->click();
  EXPECT_EQ(dialog.libraryChoice(), LibraryOnThisComputer::remove);
}

TEST_F(AccountSectionTest, ConfirmedDeletionRemovesTheCloudAccountAndTheLibraryOnlyWhenTheBoxIsTicked) {
  for (const bool removeLibrary : {false, true}) {
    SCOPED_TRACE(removeLibrary ? "box ticked" : "box left");
    deleteCalls = 0;
    notices.clear();
    shownAtDelete.clear();
    eventSentFirst.clear();
    auto mine = device(QStringLiteral("desk"), QStringLiteral("linux"), true);
    auto other = device(QStringLiteral("laptop"), QStringLiteral("linux"), false);
    mine->store->insertMedia(makeMedia(QStringLiteral("/photos/a.jpg")));
    QDir().mkpath(mine->folders.thumbnailsFolder());
    AccountSection* shown = section(*mine);

    // Offline first: the action fails before signing out, so nothing changes and the buttons return.
    standin.injectFault(R"({"method":"DELETE","path":"/api/v1/account","kind":"drop_before"})");
    confirmDeletion(shown, removeLibrary);
    pumpUntil([&] { return !notices.empty(); });
    EXPECT_EQ(notices, std::vector<QString>{AccountSection::kDeleteFailed});
    EXPECT_FALSE(shown->deleting());
    EXPECT_TRUE(part<QPushButton>(shown, "accountDelete")->isEnabled());
    EXPECT_TRUE(mine->auth->isAuthenticated());
    EXPECT_EQ(mine->store->countMedia(), 1);

    standin.clearFaults();
    confirmDeletion(shown, removeLibrary);
    pumpUntil([&] { return deleteCalls == 2 && !shown->deleting(); });
    const QString busy = QStringLiteral("deleting; \"Deleting…\" disabled; sign-out disabled");
    EXPECT_EQ(shownAtDelete, (std::vector<QString>{busy, busy}));
    EXPECT_EQ(eventSentFirst, (std::vector<bool>{true, true})) << "the event leaves before the session ends";
    EXPECT_FALSE(mine->auth->isAuthenticated()) << "the root gate shows the sign-in screen";
    EXPECT_EQ(part<QLabel>(shown, "accountEmail")->text(), QStringLiteral("Not signed in"));
    EXPECT_EQ(mine->store->countMedia(), removeLibrary ? 0 : 1);
    EXPECT_EQ(QDir(mine->folders.thumbnailsFolder()).exists(), !removeLibrary);
    EXPECT_THROW(awaitTask(other->api->listDevices()), ApiAuthException) << "the account is gone for every device";
    delete shown;
    shownSection = nullptr;
  }
}

// The section may be closed while the deletion runs (the settings page left, the window shut):
// the account still goes, since the event saying it went has been sent.
TEST_F(AccountSectionTest, ClosingTheSectionMidDeletionStillDeletesTheAccount) {
  auto mine = device(QStringLiteral("desk"), QStringLiteral("linux"), true);
  auto other = device(QStringLiteral("laptop"), QStringLiteral("linux"), false);
  AccountSection* shown = section(*mine);
  mine->sent.hold = true;
  confirmDeletion(shown);
  ASSERT_TRUE(pumpUntil([&] { return mine->sent.bodies.contains("account_deleted"); }));

  shownSection = nullptr;
  delete shown;
  mine->sent.gate.open();
  EXPECT_TRUE(pumpUntil([&] { return !mine->auth->isAuthenticated(); }));
  EXPECT_EQ(deleteCalls, 1);
  EXPECT_THROW(awaitTask(other->api->listDevices()), ApiAuthException) << "the cloud account is gone";
}

}  // namespace
}  // namespace zentu::testing

#include "account_section_test.moc"
