// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/shell/zentu_app.h"

#include "app/screens/shell/brand.h"
#include "app/utils/log.h"

#include "app/screens/shell/app_shell.h"
#include "app/screens/shell/consent_screen.h"
#include "app/screens/shell/deep_link_router.h"
#include "app/screens/shell/onboarding_wizard.h"
#include "app/services/cloud/auth_service.h"
#include "app/services/cloud/onboarding_state.h"
#include "app/services/cloud/terms_acceptance_state.h"
#include "app/services/ingest/scan_folder_addition.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/optional_text_notifier.h"

#include <QLocale>
#include <QVBoxLayout>

namespace zentu {
namespace {

// Chooses one of four screens from the terms, sign-in and onboarding states, builds it, and swaps
// it when one of those states notifies. The constructor and _rebuild follow the same path: decide
// picks the kind, _build makes the widget, the layout takes it, and then the log and the deep link
// router are told. Those last two read _kind and _screen, so both must be set first. While the
// shell is shown, the router holds a callback that sends a file path through _openedFiles and, if
// the shell still lives, on to its onOpenItem.
OpenedFileInputs openedFileInputs(const ZentuAppInputs& in, QWidget* window) {
  DatabaseService& database = in.database;
  return OpenedFileInputs{
      .privateMode = in.privateMode,
      .lookUp =
          [&database](QString path) {
            // The path is moved into the work so that the work owns its text when it runs later.
            // The work uses the store it is given, not the captured database.
            return useLibraryOffThread(
                database, [path = std::move(path)](DatabaseService& store) { return lookUpOpenedFile(store, path); },
                OffThreadLibrary{.priority = kPromptWorkPriority});
          },
      .indexFile = in.indexOneFile ? in.indexOneFile : [](QString) -> QCoro::Task<void> { co_return; },
      .addFolder =
          [how = ScanFolderAddition{in.database, in.bookmarks, in.indexer, in.clock, in.thumbnailsFolder}](QString folder) {
            return addScanFolder(how, std::move(folder));
          },
      .asker = in.openedFileAsker ? in.openedFileAsker : Asker(ask),
      .dialogParent = [window] { return window; },
  };
}

}  // namespace

// The first unmet condition wins, whatever the later ones say. After a sign-out, decide(true,
// false, true) gives auth; once the library may be opened again, decide(true, true, true) goes
// straight to the shell without a second onboarding.
ZentuApp::Screen ZentuApp::decide(bool termsAccepted, bool mayOpenLibrary, bool onboarded) {
  if (!termsAccepted) return Screen::consent;
  if (!mayOpenLibrary) return Screen::auth;
  if (!onboarded) return Screen::onboarding;
  return Screen::shell;
}

// The opened-file inputs are made from _inputs, not from the parameter, which has been moved from
// by then. This relies on _inputs being declared before _openedFiles, since members are
// initialised in declaration order.
ZentuApp::ZentuApp(ZentuAppInputs inputs, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)), _openedFiles(openedFileInputs(_inputs, this)) {
  setObjectName(QStringLiteral("zentuApp"));
  setWindowTitle(QStringLiteral("Zentu"));
  // English (United States) is the only language the texts are written in.
  setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  // Set before the first screen is built, so that it can already be found during that screen's
  // construction.
  setProperty(kAssetsFolderProperty, _inputs.assetsFolder);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // All three signals lead to the same slot, which reads all three states afresh, so it does not
  // matter which one notifies first.
  connect(&_inputs.terms, &TermsAcceptanceState::changed, this, &ZentuApp::_rebuild);
  connect(&_inputs.auth, &AuthService::changed, this, &ZentuApp::_rebuild);
  connect(&_inputs.onboarding, &OnboardingState::changed, this, &ZentuApp::_rebuild);
  _kind = decide(_inputs.terms.accepted(), _inputs.auth.mayOpenLibrary(), _inputs.onboarding.isOnboarded());
  _screen = _build(_kind);
  layout->addWidget(_screen);
  _logScreen();
  _tellDeepLinks();
}

void ZentuApp::_rebuild() {
  const Screen kind = decide(_inputs.terms.accepted(), _inputs.auth.mayOpenLibrary(), _inputs.onboarding.isOnboarded());
  // A notification that leaves the choice as it was keeps the widget and its state. _screen turns
  // null if the widget was destroyed elsewhere; then the same kind is built again.
  if (kind == _kind && _screen) return;
  // The old screen goes on the next turn of the loop, not now: the notification may come from
  // inside one of its own handlers (the shell's sign-out button, the wizard's last step).
  if (_screen) {
    // Until the deferred deletion runs, the old screen is still a child of this widget. Taking it
    // out of the layout and hiding it keeps it from sharing the window with the new one.
    layout()->removeWidget(_screen);
    _screen->hide();
    _screen->deleteLater();
  }
  _kind = kind;
  _screen = _build(kind);
  layout()->addWidget(_screen);
  _logScreen();
  _tellDeepLinks();
}

void ZentuApp::_tellDeepLinks() {
  DeepLinkRouter* router = _inputs.deepLinks;
  if (router == nullptr) return;
  // The router hears of a shell only when the kind and the actual widget agree; anything else
  // counts as another screen. On leaving the shell it is told in the same call that schedules the
  // deletion, before the old controller goes.
  auto* shell = _kind == Screen::shell ? qobject_cast<AppShell*>(_screen.data()) : nullptr;
  if (shell == nullptr) {
    router->otherScreenShown();
    return;
  }
  ShellController& controller = shell->controller();
  router->shellShown(&controller, _inputs.database, controller.context().onOpenHandoff,
                     [this, shell = QPointer<ShellController>(&controller)](const QString& path) {
                       // The shell may be gone by the time the file is ready to show (a sign-out
                       // while its folder is added): then nothing opens.
                       auto opening = _openedFiles.open(path, [shell](qint64 mediaId) {
                         if (shell) shell->context().onOpenItem(mediaId);
                       });
                       (void)opening;
                     });
}

void ZentuApp::_logScreen() const {
  // Indexed by the value of Screen, so the order must match the enum: onboarding is 2 and gives
  // "onboarding wizard". A new screen needs its name at the same place.
  static constexpr const char* kNames[] = {"consent screen", "sign-in screen", "onboarding wizard", "navigation shell"};
  logInfo(QStringLiteral("gate"), QString::fromLatin1(kNames[static_cast<int>(_kind)]));
}

// Each screen gets this widget as its parent, which owns it; the caller adds it to the layout.
// _inputs is copied from and never moved from, because a screen can be needed again, such as the
// shell after a new sign-in.
QWidget* ZentuApp::_build(Screen kind) {
  switch (kind) {
    case Screen::consent:
      return new ConsentScreen(_inputs.terms, _inputs.documentLoader, this);
    case Screen::auth:
      return new AuthScreen(_inputs.auth, _inputs.analytics, _inputs.authDialogs, this);
    case Screen::onboarding: {
      // Bound to local references so that the wizard's callbacks capture the two state objects
      // themselves and not this widget.
      OptionalTextNotifier& firstSearch = _inputs.pendingFirstSearch;
      OnboardingState& onboarding = _inputs.onboarding;
      return new OnboardingWizard(
          OnboardingInputs{
              .database = _inputs.database,
              .onFinished = [&onboarding] { onboarding.markOnboarded(); },
              .folderPicker = _inputs.folderPicker,
              .bookmarks = _inputs.bookmarks,
              .scanFolderCandidates = _inputs.scanFolderCandidates,
              .indexer = _inputs.indexer,
              .api = _inputs.api,
              .analytics = _inputs.analytics,
              .onFirstSearch = [&firstSearch](QString text) { firstSearch.set(std::move(text)); },
              .clock = _inputs.clock,
              .setCloudEnabled = _inputs.setCloudEnabled,
              .startSync = _inputs.startSync,
              .refreshCaptions = _inputs.refreshCaptions,
              .thumbnailsFolder = _inputs.thumbnailsFolder,
          },
          this);
    }
    case Screen::shell:
      // The asker is left out, so the shell keeps the default from ShellServices.
      return new AppShell(
          ShellServices{
              .database = _inputs.database,
              .auth = _inputs.auth,
              .api = _inputs.api,
              .privateMode = _inputs.privateMode,
              .isCloudEnabled = _inputs.isCloudEnabled,
              .lifecycle = _inputs.lifecycle,
              .timers = _inputs.timers,
          },
          _inputs.pages, this);
  }
  // Each enumerator returns above; only a value outside Screen gets here.
  return nullptr;
}

}  // namespace zentu
