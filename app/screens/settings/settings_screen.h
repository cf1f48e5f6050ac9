// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The Settings tab: one scrolling page, titled "Settings", that stacks every settings section
// in a fixed order. The shell builds it once with its other tabs and keeps it while the shell is
// shown, so what it loads at start is loaded when the shell first shows, whichever tab is open.
//
// The sections, in page order (Section below). Present now: the scan folders (head, summary,
// error, list or empty state, suggestions). Their places are kept for the sections that come
// with their services: indexing and uploads, search, video transcription, appearance, startup,
// AI integration, cloud AI access, cloud folder access, the people entry, privacy, account,
// legal and about. They are added with installSection, or with buildLater so that opening the
// page never holds the UI thread for the whole column: the scan folders are built with the page,
// each later step on a turn of the event loop of its own.

#include "app/services/library/database_service.h"
#include "app/widgets/back_navigation.h"
#include "app/widgets/build_steps.h"

#include <QPointer>
#include <QPropertyAnimation>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>

class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace zentu {

class AppPasswordService;
class BackgroundIndexer;
class BookmarkService;
class Clock;
class CounterNotifier;
class FolderPicker;
class PrivateModeState;
class ScanFoldersController;
class ScanFoldersSection;
class WatcherIndexEventChannel;

class SettingsScreen : public QWidget, public BackNavigable {
  Q_OBJECT

 public:
  // The page's sections, top to bottom.
  enum class Section {
    scanFolders,          // head, summary card, folder error, folder list, suggestions
    uploadPolicy,         // "Indexing and uploads"
    searchPreferences,    // "Search"
    sidewaysPhotos,       // "Sideways photos", only while face recognition is on
    videoTranscription,   // only while video decoding is available
    textInPhotos,         // "Read text in photos"
    appearance,           // "Appearance"
    startup,              // "Startup"
    aiIntegration,        // "AI Integration"
    cloudAiAccess,        // "Cloud AI Access"
    cloudFolderAccess,    // "Folder access", only while the cloud mode is known to be on
    people,               // the People entry
    similarShots,         // the Similar shots entry
    privacy,              // "Privacy"
    account,              // "Account"
    legal,                // "Legal"
    about,                // "About"
  };

  static constexpr int kPageMargin = 24;
  static constexpr int kScrollDurationMs = 300;

  // The default folders offered as suggestions, later.
  using FolderCandidates = std::function<QCoro::Task<QStringList>()>;

  struct Inputs {
    DatabaseService& database;
    FolderPicker& folderPicker;
    BookmarkService& bookmarks;
    BackgroundIndexer& indexer;
    const Clock& clock;
    // The app password guards marking a folder private; private mode forbids un-marking one.
    AppPasswordService& appPassword;
    PrivateModeState& privateMode;
    // The shell's requests to show the Cloud AI Access and the AI Integration sections.
    CounterNotifier& settingsCloud;
    CounterNotifier& settingsAi;
    // Called after a change of which media the library shows.
    std::function<void()> onLibraryChanged;
    // Empty: defaultScanFolderCandidates with its defaults.
    FolderCandidates folderCandidates;
    // Where removed media's cached thumbnails are deleted from; empty: their stored paths only.
    QString thumbnailsFolder;
    // A brief notice at the bottom of the window (text, milliseconds); empty shows nothing.
    std::function<void(const QString&, int)> showNotice;
    // The watcher's outcomes: a private folder moved or gone on disk reloads the folders. None:
    // they are read when the page is built.
    WatcherIndexEventChannel* watcherEvents = nullptr;
    // The shell's requests to show the Account section; none: no such requests.
    CounterNotifier* settingsAccount = nullptr;
    // The user's home, from which folder paths are shown as "~/…"; empty: the system's.
    QString homeFolder;
    // Opens a folder in the file manager; empty: the desktop's handler.
    std::function<void(const QString&)> openFolder;
  };

  explicit SettingsScreen(Inputs inputs, QWidget* parent = nullptr);
  ~SettingsScreen() override;

  // Puts a section's widget in its place on the page; replaces one already there.
  void installSection(Section section, QWidget* widget);
  QWidget* sectionWidget(Section section) const;
  // Runs a step that builds and installs sections on a later turn of the event loop, one step a
  // turn in the order given.
  void buildLater(std::function<void()> step);
  // Runs every step still waiting, now; `built` is emitted once none waits.
  void finishBuilding();
  bool isBuilt() const { return _buildSteps->empty(); }

  ScanFoldersController& scanFolders() { return *_scanFolders; }
  // The running scroll to a section, or null.
  QPropertyAnimation* scrollAnimation() const { return _scrollAnimation; }
  QScrollArea* scrollArea() const { return _scroll; }

  // Shows a full page over the settings column (the People page, a person's page); the page
  // closes by deleting itself, and the page under it shows again.
  void pushPage(QWidget* page);
  // The page shown now: the settings column or the last one pushed.
  QWidget* currentPage() const;
  // Leaves the page pushed last through its back button, back to the one under it.
  bool navigateBack() override;

  // Scrolls so that the section's top lies at the top of the visible area, after the next
  // layout pass and once every section is built; nothing happens when the section is not on the
  // page then.
  void scrollToSection(Section section);

 signals:
  // Every step given to buildLater has run.
  void built();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void _loadSuggestions();
  void _rebuildDerived();

  Inputs _inputs;
  ScanFoldersController* _scanFolders;
  ScanFoldersSection* _scanFoldersSection;
  QStackedWidget* _stack;
  QScrollArea* _scroll;
  QVBoxLayout* _column;
  std::map<Section, QPointer<QWidget>> _sections;
  BuildSteps* _buildSteps;
  std::optional<Section> _scrollOnceBuilt;
  QPointer<QPropertyAnimation> _scrollAnimation;
  QMetaObject::Connection _cloudListener;
  QMetaObject::Connection _aiListener;
  QMetaObject::Connection _accountListener;
};

}  // namespace zentu
