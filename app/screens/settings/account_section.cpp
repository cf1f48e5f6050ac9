// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/settings/account_section.h"

#include "app/screens/settings/devices_page.h"
#include "app/services/cloud/analytics_service.h"
#include "app/services/cloud/auth_service.h"
#include "app/utils/failure_text.h"
#include "app/utils/log.h"
#include "app/utils/style_roles.h"
#include "app/widgets/account_deletion_dialogs.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/list_row_button.h"
#include "app/widgets/plain_text.h"
#include "app/widgets/sign_out_question.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace zentu {
namespace {

// Builds the account section's widgets once and afterwards only switches their visibility, text
// and enabled state in render(), which runs after a session change, a new cloud status and at both
// ends of a deletion. Signing out and deleting are coroutines started by button clicks. They share
// _asking, so the questions of one cannot open over those of the other, while _deleting marks the
// deletion itself. The section may be destroyed while they wait, so they check a QPointer before
// touching its members again.
QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  return line;
}

// The deletion once both questions are answered. It holds its own collaborators, which outlive
// every screen, so that the account goes even when the section is closed meanwhile: the event
// saying so has been sent by then.
QCoro::Task<void> recordAndDeleteAccount(AnalyticsService& analytics,
                                         std::function<QCoro::Task<void>(LibraryOnThisComputer)> deleteAccount,
                                         LibraryOnThisComputer library) {
  analytics.track(QStringLiteral("account_deleted"));
  // The event leaves before the session that would send it is gone.
  co_await analytics.flush();
  // An exception from either wait travels to the caller's catch blocks; one from the flush
  // therefore leaves the account untouched.
  co_await deleteAccount(library);
}

}  // namespace

AccountSection::AccountSection(AccountSectionInputs inputs, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)) {
  setObjectName(QStringLiteral("accountSection"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  layout->addWidget(divider(this));
  QLabel* title = plainLabel(QStringLiteral("Account"), this);
  title->setObjectName(QStringLiteral("accountTitle"));
  title->setProperty(style::kTextStyle, style::kTitleLarge);
  layout->addWidget(title);

  auto* who = new QHBoxLayout;
  _email = plainLabel(QString(), this);
  _email->setObjectName(QStringLiteral("accountEmail"));
  _email->setProperty(style::kTextStyle, style::kBodyLarge);
  who->addWidget(_email, 1);
  _signOut = new QPushButton(glyphIcon(Glyph::logout), kSignOutText, this);
  _signOut->setObjectName(QStringLiteral("accountSignOut"));
  _signOut->setProperty(style::kKind, style::kOutlined);
  connect(_signOut, &QPushButton::clicked, this, [this] { signOutAfterAsking(); });
  who->addWidget(_signOut);
  // The gate shows the sign-in screen once the choice to go without an account is forgotten.
  _signIn = new QPushButton(QStringLiteral("Sign in"), this);
  _signIn->setObjectName(QStringLiteral("accountSignIn"));
  _signIn->setProperty(style::kKind, style::kFilled);
  connect(_signIn, &QPushButton::clicked, this, [this] { _inputs.auth.chooseToSignIn(); });
  who->addWidget(_signIn);
  layout->addLayout(who);
  // The page's one "Needs an account" note is the cloud section's; here, what an account brings.
  _needsAccount = plainLabel(QStringLiteral("Cloud AI Access, Folder access, your devices, the Assistant page and "
                                            "uploads need an account on your cloud service. Sign in here to use them; "
                                            "everything else works without one."),
                             this);
  _needsAccount->setObjectName(QStringLiteral("accountNeedsAccount"));
  _needsAccount->setProperty(style::kTone, style::kToneMuted);
  _needsAccount->setWordWrap(true);
  layout->addWidget(_needsAccount);

  auto* devices = new ListRowButton(Glyph::computer, QStringLiteral("Manage devices"),
                                    QStringLiteral("Devices signed in to your account"),
                                    QStringLiteral("accountDevices"), this);
  connect(devices, &ListRowButton::clicked, this, [this] {
    // The page is constructed only when there is a function to take it, so no ownerless widget is
    // left behind.
    if (_inputs.pushPage) _inputs.pushPage(new DevicesPage(_inputs.api, _inputs.database, _inputs.showNotice));
  });
  _devices = devices;
  layout->addWidget(_devices);

  // One container for the divider, the texts and the delete button, so that render() hides them
  // all with a single call when nobody is signed in.
  _dangerZone = new QWidget(this);
  auto* dangerLayout = new QVBoxLayout(_dangerZone);
  dangerLayout->setContentsMargins(0, 0, 0, 0);
  dangerLayout->setSpacing(12);
  layout->addWidget(_dangerZone);
  dangerLayout->addWidget(divider(_dangerZone));
  // Created with the section as parent, but adding it to the zone's layout reparents it to
  // _dangerZone, so it is hidden along with the zone. The warning below works the same way.
  QLabel* danger = plainLabel(QStringLiteral("Danger zone"), this);
  danger->setObjectName(QStringLiteral("accountDangerTitle"));
  danger->setProperty(style::kTextStyle, style::kTitleMedium);
  danger->setProperty(style::kTone, style::kToneError);
  dangerLayout->addWidget(danger);
  QLabel* warning = plainLabel(
      QStringLiteral("This permanently deletes your account on your cloud service and everything the service keeps "
                     "for it. This action cannot be undone."),
      this);
  warning->setObjectName(QStringLiteral("accountDangerText"));
  warning->setProperty(style::kTextStyle, style::kBodySmall);
  warning->setWordWrap(true);
  dangerLayout->addWidget(warning);
  // Left without text or icon here, since both depend on _deleting and are set by render().
  _delete = new QPushButton(this);
  _delete->setObjectName(QStringLiteral("accountDelete"));
  _delete->setProperty(style::kKind, style::kOutlined);
  _delete->setProperty(style::kTone, style::kToneError);
  connect(_delete, &QPushButton::clicked, this, [this] { startDeletion(); });
  dangerLayout->addWidget(_delete, 0, Qt::AlignLeft);

  connect(&_inputs.auth, &AuthService::changed, this, &AccountSection::render);
  // The signal reports only later session changes; this first call gives the widgets their
  // starting state.
  render();
}

// An empty status means that the cloud mode is not known, which hides the devices entry just as a
// disabled mode does.
void AccountSection::setCloudStatus(std::optional<CloudStatus> status) {
  _cloudStatus = std::move(status);
  render();
}

void AccountSection::render() {
  const auto& user = _inputs.auth.user();
  const bool signedIn = _inputs.auth.isAuthenticated();
  // Both conditions are needed: a user record that is present while the session is not
  // authenticated still reads "Not signed in".
  _email->setText(user && signedIn ? user->email : QStringLiteral("Not signed in"));
  _signOut->setVisible(signedIn);
  // By the time a deletion runs, _asking has been cleared and would not hold back a sign-out, so
  // the button is disabled for that time.
  _signOut->setEnabled(!_deleting);
  _signIn->setVisible(!signedIn);
  _needsAccount->setVisible(!signedIn);
  _dangerZone->setVisible(signedIn);
  _devices->setVisible(signedIn && _cloudStatus && _cloudStatus->cloudEnabled);
  _delete->setEnabled(!_deleting);
  _delete->setText(_deleting ? QStringLiteral("Deleting…") : QStringLiteral("Delete account"));
  // The icon in the error colour too (the palette's bright text), as the label and the outline.
  _delete->setIcon(_deleting ? glyphIcon(Glyph::refresh, false, QPalette::BrightText)
                             : glyphIcon(Glyph::close, false, QPalette::BrightText));
}

QCoro::Task<void> AccountSection::signOutAfterAsking() {
  if (_asking) co_return;
  QPointer<AccountSection> guard(this);
  _asking = true;
  const std::optional<int> answer = co_await ask(this, signOutQuestion());
  // When the section is gone, its members are too, so this check has to come before _asking is
  // written.
  if (!guard) co_return;
  _asking = false;
  // An empty answer compares unequal to kYesAnswer, so a question closed without an answer counts
  // as a no.
  if (answer != kYesAnswer) co_return;
  try {
    co_await _inputs.auth.signOut();
  } catch (...) {
    // The click handler discards the task and nobody would receive the exception, so it ends here
    // in the log. No member is used after the wait, which is why no further guard check follows.
    logError(QStringLiteral("settings"), QStringLiteral("sign-out failed: ") + describeFailure(std::current_exception()));
  }
}

QCoro::Task<void> AccountSection::startDeletion() {
  // The disabled button keeps a second flow from starting; the questions themselves guard too.
  if (_deleting || _asking) co_return;
  QPointer<AccountSection> guard(this);
  _asking = true;
  // An empty scope means the first question was not answered with a choice. The second question is
  // then skipped, typed stays false and nothing is deleted.
  const std::optional<LibraryOnThisComputer> scope = co_await askDeleteScope(this, _inputs.timers);
  if (!guard) co_return;
  bool typed = false;
  if (scope) {
    typed = co_await askTypedDeleteConfirmation(guard);
    if (!guard) co_return;
  }
  // Kept set across both questions and cleared whether they were confirmed or declined; otherwise
  // a declined deletion would block every later attempt. _performDeletion() sets _deleting before
  // it first suspends, so no click can slip in between the two flags.
  guard->_asking = false;
  if (scope && typed) co_await guard->_performDeletion(*scope);
}

QCoro::Task<void> AccountSection::_performDeletion(LibraryOnThisComputer library) {
  QPointer<AccountSection> guard(this);
  _deleting = true;
  render();
  QString failure;
  bool failed = false;
  try {
    // The function is copied into the coroutine it is passed to, so the deletion does not depend
    // on _inputs surviving the wait.
    co_await recordAndDeleteAccount(_inputs.analytics, _inputs.deleteAccount, library);
  } catch (const std::exception& error) {
    failed = true;
    failure = QString::fromUtf8(error.what());
  } catch (...) {
    failed = true;
    failure = QStringLiteral("unknown error");
  }
  // Logged before the guard check, so that a failure is recorded even when the section has been
  // closed. The notice below is shown only while the section still exists.
  if (failed) logError(QStringLiteral("settings"), QStringLiteral("account deletion failed: ") + failure);
  if (!guard) co_return;
  if (failed && guard->_inputs.showNotice) guard->_inputs.showNotice(kDeleteFailed, kNoticeMs);
  // Reset after success as well as failure. The render that follows reads the session anew: signed
  // out, it hides the danger zone; still signed in, it offers "Delete account" again.
  guard->_deleting = false;
  guard->render();
}

}  // namespace zentu
