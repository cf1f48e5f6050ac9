// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The top of the Settings page: which folders the application indexes. It lists them, sums up
// how much of the library is searchable, suggests the usual picture folders, adds a folder
// (which starts its first scan in the background), removes one once the user agreed to what
// leaves the library with it, and marks one private or not behind the app password. Every change is made in the store first and read back from it, so the list
// always shows the store's state.

#include "app/models/scan_folder.h"
#include "app/services/library/database_service.h"
#include "app/widgets/question_dialog.h"

#include <QObject>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace zentu {

class AppPasswordService;
class BackgroundIndexer;
class BookmarkService;
class Clock;
class FolderPicker;
class PrivateModeState;

// The folders' state and handlers, without widgets.
class ScanFoldersController : public QObject {
  Q_OBJECT

 public:
  static inline const QString kMarkPrivateMessage = QStringLiteral(
      "Enter your app password to mark this folder private. Private folders are hidden from search, the home grid "
      "and AI assistants, and nothing in them is sent to your cloud service.");
  static inline const QString kUnmarkPrivateMessage =
      QStringLiteral("Enter your app password to remove the private flag from this folder.");
  static inline const QString kExitPrivateModeFirstText =
      QStringLiteral("Exit private mode before un-marking this folder.");
  static constexpr int kExitPrivateModeFirstMs = 4000;
  static constexpr int kScanResultNoticeMs = 6000;
  static inline const QString kMissingPrivateFolderText = QStringLiteral(
      "Not found at this path: it was moved or deleted. Its photos stay private; remove the folder here if it is "
      "gone for good.");
  static inline const QString kScanStoppedText =
      QStringLiteral("The scan stopped before its end. It goes on at the next start.");

  static inline const QString kRemoveDialogName = QStringLiteral("removeFolderDialog");
  static inline const QString kRemoveText = QStringLiteral("Remove");
  static inline const QString kCancelText = QStringLiteral("Cancel");

  // A brief notice at the bottom of the window (text, milliseconds).
  using ShowNotice = std::function<void(const QString&, int)>;

  // Every collaborator must outlive the controller. `thumbnailsFolder` is where the cached
  // thumbnails of removed media are deleted from (empty: the stored paths only).
  // `onLibraryChanged` is called after a change of which media the library shows; `showNotice`
  // (may be empty) shows a brief notice; `asker` asks before a folder is removed.
  ScanFoldersController(DatabaseService& database, FolderPicker& picker, BookmarkService& bookmarks,
                        BackgroundIndexer& indexer, const Clock& clock, AppPasswordService& appPassword,
                        PrivateModeState& privateMode, QString thumbnailsFolder,
                        std::function<void()> onLibraryChanged, ShowNotice showNotice = {}, Asker asker = ask,
                        QObject* parent = nullptr);

  // Reads the folders again (oldest first, the photo-library pseudo folder left out), then looks
  // on a worker for the private ones that are no longer there.
  void reload();
  // The default picture folders that exist here, offered as suggestions.
  void setSuggestions(QStringList suggestions);
  // The cloud library's photo count while the cloud mode is on and its status known; else none.
  void setCloudPhotoCount(std::optional<qint64> count);

  // Asks for a folder (starting at `initialDirectory` when given), stores it and starts its
  // first scan without waiting for it. A folder already listed, or a refusal of the store, sets
  // the folder error instead. Nothing happens when the user cancels, or when the controller is
  // gone by the time the picker answers.
  QCoro::Task<void> addFolder(std::optional<QString> initialDirectory = std::nullopt);
  // addFolder started without waiting; an unexpected failure is logged. For buttons.
  void requestAddFolder(std::optional<QString> initialDirectory = std::nullopt);
  // Forgets the folder and the media under it that no other folder covers, on a worker (never
  // on the calling thread), then lists the folders again.
  QCoro::Task<void> removeFolder(ScanFolder folder);
  // Counts on a worker what would leave the library with the folder, asks over `dialogParent`'s
  // window, and removes it on "Remove". Nothing changes on any other answer, or when the
  // controller or `dialogParent` is gone by the time the answer comes.
  QCoro::Task<void> removeFolderAfterAsking(ScanFolder folder, QWidget* dialogParent);
  // removeFolderAfterAsking started without waiting; one at a time, a second asked for meanwhile
  // is dropped. For the remove buttons.
  void requestRemoveFolder(const ScanFolder& folder, QWidget* dialogParent);
  // The question before removing the folder, with the number of media that would leave the
  // library (none: it could not be counted).
  static Question removalQuestion(const QString& folderPath, std::optional<qint64> leaving);
  // Marks the folder private, or not, once the user has proved the app password: the set-up
  // dialog while none is configured (creating one is enough), else the prompt. The dialogs open
  // over `dialogParent`'s window. Un-marking during private mode only shows a notice. Nothing
  // changes on a cancelled dialog, or when the controller or `dialogParent` is gone by the time
  // the dialog answers.
  QCoro::Task<void> toggleFolderPrivacy(ScanFolder folder, QWidget* dialogParent);
  // toggleFolderPrivacy started without waiting; one change at a time, a second asked for while
  // a dialog is open is dropped. For the lock buttons.
  void requestToggleFolderPrivacy(const ScanFolder& folder, QWidget* dialogParent);

  const std::vector<ScanFolder>& folders() const { return _folders; }
  // A private folder that was not found at its path at the last look.
  bool isMissingPrivateFolder(const ScanFolder& folder) const {
    return folder.isPrivate && _missingPrivateFolders.contains(folder.path);
  }
  const QStringList& suggestions() const { return _suggestions; }
  // The suggestions whose path is not listed, compared as exact text.
  QStringList pendingSuggestions() const;
  const std::optional<QString>& folderError() const { return _folderError; }
  bool isPicking() const { return _picking; }
  bool isChangingPrivacy() const { return _changingPrivacy; }
  bool isRemoving() const { return _removing; }

  // The summary card's lines. The searchable count is of the public part, what a search outside
  // private mode finds; it is read again on a worker (it walks every item) at every reload, at
  // the end of each scan and at each change the indexer announces. Until it is in, the last one
  // read (none at first: zero) is shown.
  QString onDeviceLine() const;
  std::optional<QString> cloudLine() const;

  // The line under a folder's row about the latest scan of that folder alone (its first scan,
  // wherever it was added, or its resumption): "Scanning: …" while it runs, and the notice that it
  // stopped short. None otherwise: a finished scan's result is told once, in the brief notice,
  // and a finished action is no state of the folder (the store keeps no time of a folder's last
  // scan that a quiet "Scanned … ago" could honestly show).
  struct FolderScanLine {
    QString text;
    bool running = false;
    bool operator==(const FolderScanLine&) const = default;
  };
  std::optional<FolderScanLine> folderScanLine(const QString& folderPath) const;

  // "1 photo", "0 photos", "1234 photos".
  static QString photoCount(qint64 count);
  // A folder's path as the list shows it: under `home`, from "~" ("~/Pictures"); elsewhere whole.
  static QString displayPath(const QString& path, const QString& home);
  static QString onDeviceLine(SearchReadiness readiness);
  static QString cloudLine(qint64 cloudPhotoCount);

 signals:
  void changed();
  // A folder's scan moved on (its folderScanLine changed); the list itself is as it was.
  void scanProgressed();

 private:
  QCoro::Task<void> _readReadiness();
  QCoro::Task<void> _findMissingPrivateFolders();
  // Tells each listed folder's finished scan once, in the brief notice.
  void _tellFinishedScans();

  DatabaseService& _database;
  FolderPicker& _picker;
  BookmarkService& _bookmarks;
  BackgroundIndexer& _indexer;
  const Clock& _clock;
  AppPasswordService& _appPassword;
  PrivateModeState& _privateMode;
  QString _thumbnailsFolder;
  std::function<void()> _onLibraryChanged;
  ShowNotice _showNotice;
  Asker _asker;
  // The folders whose latest scan's result was told.
  QSet<QString> _toldScans;

  std::vector<ScanFolder> _folders;
  QStringList _suggestions;
  std::optional<QString> _folderError;
  std::optional<qint64> _cloudPhotoCount;
  SearchReadiness _readiness;
  // Only the latest of several reads in flight is kept.
  quint64 _readinessReads = 0;
  QStringList _missingPrivateFolders;
  quint64 _missingLooks = 0;  // as for the reads: the latest look is kept
  bool _picking = false;
  bool _changingPrivacy = false;
  bool _removing = false;
};

// The section's widgets: the head, the summary card, the error banner, the folder list or the
// empty state, and the suggestions.
class ScanFoldersSection : public QWidget {
  Q_OBJECT

 public:
  // Opens a folder in the file manager.
  using FolderOpener = std::function<void(const QString& folder)>;

  // `homeFolder` is the user's home, from which the paths are shown as "~/…"; `openFolder`
  // (empty: the desktop's handler) serves each row's "Show in folder".
  ScanFoldersSection(ScanFoldersController& controller, QString homeFolder, FolderOpener openFolder = {},
                     QWidget* parent = nullptr);

  // Builds the section again from the controller and the store.
  void render();

 private:
  // Brings each row's scan line and bar up to date, in place.
  void _showScans();
  QWidget* _buildSummaryCard();
  QWidget* _buildFolderList();
  QWidget* _buildEmptyState();
  QWidget* _buildSuggestions(const QStringList& pending);

  ScanFoldersController& _controller;
  QString _homeFolder;
  FolderOpener _openFolder;
  QVBoxLayout* _body = nullptr;
};

}  // namespace zentu
