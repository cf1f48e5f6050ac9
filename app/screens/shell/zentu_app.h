// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The root of the window. It decides from three state objects which screen fills it: the
// consent screen until the current terms are accepted, then the sign-in screen until a session
// is held or the user chose to go without an account, then the onboarding wizard until onboarding is done, then the navigation shell. The
// decision is made again whenever one of them notifies, so accepting, signing in or out and
// finishing onboarding switch screens without any navigation of their own. A screen that stays
// chosen keeps its state; one no longer chosen goes with its state.

#include "app/screens/shell/auth_screen.h"
#include "app/screens/shell/opened_file_controller.h"
#include "app/screens/shell/shell_context.h"
#include "app/utils/text_document_loader.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

namespace zentu {

class AnalyticsService;
class ApiService;
class TimerSource;
class AuthService;
class BackgroundIndexer;
class BookmarkService;
class Clock;
class DatabaseService;
class DeepLinkRouter;
class FolderPicker;
class OnboardingState;
class OptionalTextNotifier;
class PrivateModeState;
class TermsAcceptanceState;

// Everything the root hands on, given by the composition root and kept unchanged.
struct ZentuAppInputs {
  DatabaseService& database;
  AuthService& auth;
  ApiService& api;
  AnalyticsService& analytics;
  TermsAcceptanceState& terms;
  OnboardingState& onboarding;
  PrivateModeState& privateMode;
  BackgroundIndexer& indexer;
  FolderPicker& folderPicker;
  BookmarkService& bookmarks;
  // The onboarding wizard's sample search, for the home screen.
  OptionalTextNotifier& pendingFirstSearch;
  const Clock& clock;
  // Reads the legal documents installed with the program.
  TextDocumentLoader documentLoader;
  // The suggested first scan folders (defaultScanFolderCandidates).
  std::function<QCoro::Task<QStringList>()> scanFolderCandidates;
  ShellPageFactories pages;
  LifecycleRegistration lifecycle;
  // The cloud mode as the cloud sync keeps it; null counts as off.
  std::function<bool()> isCloudEnabled;
  // The sign-in screen's dialogs.
  AuthDialogs authDialogs;
  // Timers of the shell's cross-device poll; null means real Qt timers.
  TimerSource* timers = nullptr;
  // The assets installed with the program; the brand marks of every screen find it here.
  QString assetsFolder;
  // Told which screen is shown, so that links from the host open on the shell only; may be null.
  DeepLinkRouter* deepLinks = nullptr;
  // The onboarding wizard's cloud step: the cloud sync's mode switch, a sync run started without
  // waiting, and the caption job's refresh; each may be empty.
  std::function<void(bool enabled)> setCloudEnabled = {};
  std::function<void()> startSync = {};
  std::function<void()> refreshCaptions = {};
  // The cached thumbnails, for the wizard's folder additions.
  QString thumbnailsFolder = {};
  // Indexes one file of a library folder now (the folder watcher's road for a new file), for a
  // file the desktop asked Zentu to open; empty indexes nothing.
  std::function<QCoro::Task<void>(QString path)> indexOneFile = {};
  // Asks and tells on the road of a file the desktop asked Zentu to open; empty: dialogs.
  Asker openedFileAsker = {};
};

class ZentuApp : public QWidget {
  Q_OBJECT

 public:
  enum class Screen { consent, auth, onboarding, shell };

  // The gate: terms first, then a session (a non-empty token) or the choice to go without an
  // account, then onboarding.
  static Screen decide(bool termsAccepted, bool mayOpenLibrary, bool onboarded);

  explicit ZentuApp(ZentuAppInputs inputs, QWidget* parent = nullptr);

  Screen currentScreenKind() const { return _kind; }
  QWidget* currentScreen() const { return _screen; }
  OpenedFileController& openedFiles() { return _openedFiles; }

 private:
  void _rebuild();
  QWidget* _build(Screen kind);
  void _logScreen() const;
  void _tellDeepLinks();

  ZentuAppInputs _inputs;
  // Opens the files the desktop asks Zentu to open, once the shell is shown.
  OpenedFileController _openedFiles;
  Screen _kind = Screen::consent;
  QPointer<QWidget> _screen;
};

}  // namespace zentu
