// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Home's notices about the state of the account and of the library, and the private-mode
// controls beside the search field. This object holds what the banners need beyond the Home
// state (the dismissals, which live as long as the page and are never stored) and works out
// each banner from the HomeController's state and the store; the notices of
// home_banners_view.h only show it, in HomeScreen's one notice row.
//
//   session expired      from the first session-expired signal, for the page's life
//   error                while the page has an error text
//   re-index             while the index holds another model's vectors, until "Later"; offers
//                        the re-index while items lack the new vectors (without an account it
//                        says the re-index runs through one, and leads to sign-in), else the
//                        clean-up
//   resync notice        while the store says the cloud copy is being re-uploaded, until "Dismiss"
//   nothing indexed      a loaded index without rows, no private folder, the folders scanned
//   empty-library hint   in the field's place: a loaded index without rows, private folders

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace zentu {

class AppPasswordService;
class DatabaseService;
class HomeController;
class PrivateModeState;

struct ReindexBannerModel {
  QString text;
  // The one step offered, empty for none: "Re-index" while there is something to upload (with
  // nothing pending it could not run), "Clean up" once nothing is pending (the older model's
  // vectors can go), or the way to sign in while the re-index waits for an account.
  QString action;
  // "Later" (the cross); not while uploading.
  bool dismissible = false;
  bool operator==(const ReindexBannerModel&) const = default;
};

struct HomeBannerHooks {
  // Ends the session; the root gate then shows the sign-in screen.
  std::function<void()> onSignOut;
  // Opens the Settings tab at its folders.
  std::function<void()> openSettingsCloud;
  // The app password's prompt (with its message) and set-up; true when answered yes.
  std::function<QCoro::Task<bool>(QString message)> promptPassword;
  std::function<QCoro::Task<bool>()> setupPassword;
};

class HomeBanners : public QObject {
  Q_OBJECT

 public:
  static inline const QString kSessionTitle = QStringLiteral("Your session has expired");
  static inline const QString kSessionBody = QStringLiteral("Indexing and search need you to sign in again.");
  static inline const QString kSessionSignIn = QStringLiteral("Sign in again");
  static inline const QString kReindexUploading = QStringLiteral("Re-indexing your library so search works even better.");
  static inline const QString kReindexPending = QStringLiteral(
      "Zentu improved how it searches. Re-index your library so search uses the latest version.");
  static inline const QString kReindexCleanup =
      QStringLiteral("Zentu improved how it searches. The old index can be cleaned up.");
  // The new vectors come from the cloud service: without an account the re-index cannot run.
  static inline const QString kReindexNeedsAccount = QStringLiteral(
      "Zentu improved how it searches. Re-indexing runs through your account: sign in to re-index your library.");
  static inline const QString kReindexLater = QStringLiteral("Later");
  static inline const QString kReindexStart = QStringLiteral("Re-index");
  static inline const QString kReindexCleanUp = QStringLiteral("Clean up");
  static inline const QString kResyncTitle = QStringLiteral("Updating cloud data for folder-level sharing");
  static inline const QString kResyncBody = QStringLiteral(
      "AI apps can now be given some folders and not others. Zentu is sending your cloud copy again so this works; "
      "keep using Zentu as usual, it takes a few minutes. Folders you shared before stay shared; review them in "
      "Settings \u2192 Cloud AI Access.");
  static inline const QString kNothingFound =
      QStringLiteral("Zentu scanned your folders and didn't find any photos or videos yet.");
  static inline const QString kNothingFoundPhotoApp = QStringLiteral(
      "Zentu scanned your folders and didn't find any photos or videos. Your Apple Photos library keeps its photos "
      "inside the Photos app, where folders can't reach them.");
  static inline const QString kAddFolders = QStringLiteral("Add folders");
  static inline const QString kHintPrivateOn = QStringLiteral("No private photos indexed yet.");
  static inline const QString kHintPrivateOff = QStringLiteral("Your library is private. Tap the lock to view it.");
  static inline const QString kLockTooltip = QStringLiteral("View private folders (password required)");
  static inline const QString kUnlockTooltip = QStringLiteral("Exit private library");
  static inline const QString kPromptMessage = QStringLiteral("Enter your app password to view private folders.");
  static inline const QString kPrivateStrip =
      QStringLiteral("Viewing private folders. Locked when you switch apps.");

  // Every collaborator must outlive this object.
  HomeBanners(HomeController& home, DatabaseService& database, PrivateModeState& privateMode,
              AppPasswordService& appPassword, HomeBannerHooks hooks, QObject* parent = nullptr);

  bool showsSessionExpired() const;
  std::optional<QString> errorText() const;
  std::optional<ReindexBannerModel> reindexBanner() const;
  // Asks the store on every call.
  bool showsResyncNotice() const;
  std::optional<QString> nothingIndexedText() const;
  std::optional<QString> emptyLibraryHint() const;
  bool privateMode() const;

  void signOut();
  void dismissReindex();
  void reindex();
  // The re-index banner's one step, as reindexBanner() names it.
  void runReindexAction();
  // Removes the old index (HomeController::dropOlderIndex).
  void cleanUpOldIndex();
  void dismissResync();
  void addFolders();
  // Leaves private mode, or asks for the app password (setting one up when there is none) and
  // enters it on a yes while this object still exists.
  QCoro::Task<void> togglePrivateMode();

 Q_SIGNALS:
  // Something shown changed: the Home state, private mode or a dismissal.
  void changed();

 private:
  // The part of the library shown holds no item. Items without picture vectors count: they can
  // be searched by their dates, places and cameras.
  bool _shownPartEmpty() const;

  HomeController& _home;
  DatabaseService& _database;
  PrivateModeState& _privateMode;
  AppPasswordService& _appPassword;
  HomeBannerHooks _hooks;
  bool _reindexDismissed = false;
  bool _resyncDismissed = false;
};

}  // namespace zentu
