// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/home_banners.h"

#include "app/screens/home/home_controller.h"
#include "app/services/cloud/app_password_service.h"
#include "app/services/cloud/private_mode_state.h"
#include "app/services/library/database_service.h"

#include "app/widgets/needs_account_note.h"

#include <QPointer>

namespace zentu {

// Decides which of Home's banners, hints and private-mode controls show, working each out afresh
// when asked; its own changing state is just two dismissal flags. Changes of the home controller
// and of private mode are passed on as one signal, which a dismissal raises too, so a view
// connects once and asks again. The store is not listened to, so its resync state is noticed at
// the next such signal. User actions go to the home controller, the private-mode state or the
// hooks, which may be empty and are tested before each call.
HomeBanners::HomeBanners(HomeController& home, DatabaseService& database, PrivateModeState& privateMode,
                         AppPasswordService& appPassword, HomeBannerHooks hooks, QObject* parent)
    : QObject(parent),
      _home(home),
      _database(database),
      _privateMode(privateMode),
      _appPassword(appPassword),
      _hooks(std::move(hooks)) {
  connect(&_home, &HomeController::changed, this, &HomeBanners::changed);
  connect(&_privateMode, &PrivateModeState::changed, this, &HomeBanners::changed);
}

bool HomeBanners::showsSessionExpired() const { return _home.sessionExpired(); }

std::optional<QString> HomeBanners::errorText() const { return _home.errorText(); }

std::optional<ReindexBannerModel> HomeBanners::reindexBanner() const {
  if (!_home.staleIndex() || _reindexDismissed) return std::nullopt;
  if (_home.uploading()) return ReindexBannerModel{kReindexUploading, QString(), false};
  // This comes before the account test because the clean-up uploads nothing: with 0 items pending
  // and no account the banner still offers "Clean up".
  if (_home.pendingCount() == 0) return ReindexBannerModel{kReindexCleanup, kReindexCleanUp, true};
  // The upload that re-indexes needs the cloud service: say so, with the way to sign in.
  if (_home.account().needsAccount()) {
    // Without a callback that opens sign-in the action stays empty, so the banner explains the
    // wait but offers no step.
    const QString signIn = _home.account().openSignIn ? kNeedsAccountOpenSettings : QString();
    return ReindexBannerModel{kReindexNeedsAccount, signIn, true};
  }
  return ReindexBannerModel{kReindexPending, kReindexStart, true};
}

bool HomeBanners::showsResyncNotice() const { return !_resyncDismissed && _database.isCloudResyncPending(); }

bool HomeBanners::_shownPartEmpty() const { return !_home.shownPartHasItems(); }

std::optional<QString> HomeBanners::nothingIndexedText() const {
  if (!_home.nothingFound()) return std::nullopt;
  return _database.getPhotoAppBundlesDetected().isEmpty() ? kNothingFound : kNothingFoundPhotoApp;
}

// Outside private mode this needs at least one private folder, while nothingIndexedText() needs
// none and the public part, so the two never show together.
std::optional<QString> HomeBanners::emptyLibraryHint() const {
  // Not in private mode without private folders, whose empty page says so itself (the lock stays
  // the way out). Not before the page's read is in: the part is not known to be empty yet.
  if (!_home.pageLoaded() || !_shownPartEmpty() || !(_home.hasPrivateFolders() || _privateMode.isPrivate()) ||
      _home.privateWithoutFolders()) {
    return std::nullopt;
  }
  return _privateMode.isPrivate() ? kHintPrivateOn : kHintPrivateOff;
}

bool HomeBanners::privateMode() const { return _privateMode.isPrivate(); }

void HomeBanners::signOut() {
  if (_hooks.onSignOut) _hooks.onSignOut();
}

void HomeBanners::dismissReindex() {
  // The flag must be set before the signal, since views ask again while it is being delivered.
  _reindexDismissed = true;
  Q_EMIT changed();
}

void HomeBanners::reindex() {
  if (_home.pendingCount() > 0) _home.triggerUpload();
}

// Repeats the tests of reindexBanner() in the same order, on the state at the time of the click.
// Change both together, or the button will do something other than it says.
void HomeBanners::runReindexAction() {
  if (_home.pendingCount() == 0) {
    cleanUpOldIndex();
  } else if (_home.account().needsAccount()) {
    if (_home.account().openSignIn) _home.account().openSignIn();
  } else {
    reindex();
  }
}

void HomeBanners::cleanUpOldIndex() { _home.dropOlderIndex(); }

void HomeBanners::dismissResync() {
  _resyncDismissed = true;
  Q_EMIT changed();
}

void HomeBanners::addFolders() {
  if (_hooks.openSettingsCloud) _hooks.openSettingsCloud();
}

QCoro::Task<void> HomeBanners::togglePrivateMode() {
  if (_privateMode.isPrivate()) {
    _privateMode.exit();
    co_return;
  }
  // The dialog may outlast this object. After a co_await, members may be reached only through the
  // guard, which turns null once the object is destroyed.
  QPointer<HomeBanners> guard(this);
  // A missing hook leaves this false. A configured password without a prompt hook therefore keeps
  // private mode off and does not fall through to set-up.
  bool yes = false;
  try {
    if (_appPassword.isConfigured()) {
      if (_hooks.promptPassword) yes = co_await _hooks.promptPassword(kPromptMessage);
    } else if (_hooks.setupPassword) {
      yes = co_await _hooks.setupPassword();
    }
  } catch (...) {
    // A failed dialog leaves private mode off.
    yes = false;
  }
  if (yes && guard) guard->_privateMode.enter();
}

}  // namespace zentu
