// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The first-run wizard after sign-in: folders to index (scanning starts at once, in the
// background), Cloud AI Access, and a first sample search. Finishing or skipping marks the
// user onboarded; the root gate then shows the shell, and a sample search goes to Home.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QWidget;

namespace zentu {

class AnalyticsService;
class ApiService;
class BackgroundIndexer;
class BookmarkService;
class Clock;
class DatabaseService;
class FolderPicker;
class FlowLayout;

struct OnboardingInputs {
  DatabaseService& database;
  // Marks the user onboarded (OnboardingState::markOnboarded).
  std::function<void()> onFinished;
  FolderPicker& folderPicker;
  BookmarkService& bookmarks;
  std::function<QCoro::Task<QStringList>()> scanFolderCandidates;
  BackgroundIndexer& indexer;
  ApiService& api;
  AnalyticsService& analytics;
  // Leaves the sample search for the home screen.
  std::function<void(QString)> onFirstSearch;
  const Clock& clock;
  // The cloud sync's mode switch, a sync run started without waiting (it reports through the
  // service's own signals) and the caption job's refresh; each may be empty (no sync service).
  std::function<void(bool enabled)> setCloudEnabled = {};
  std::function<void()> startSync = {};
  std::function<void()> refreshCaptions = {};
  // Where the cached thumbnails of media no folder covers any more are deleted from.
  QString thumbnailsFolder = {};
};

class OnboardingController : public QObject {
  Q_OBJECT

 public:
  static constexpr int kLastStep = 2;
  static inline const QString kPickerTitle = QStringLiteral("Choose a folder to index");
  static inline const QString kCloudError =
      QStringLiteral("Couldn't turn on Cloud AI Access right now. It needs an account on your cloud service; you can "
                     "turn it on later in Settings → Cloud AI Access.");

  explicit OnboardingController(OnboardingInputs inputs, QObject* parent = nullptr);

  int step() const { return _step; }
  const QStringList& suggestions() const { return _suggestions; }
  const QStringList& addedFolders() const { return _added; }
  const std::optional<QString>& folderError() const { return _folderError; }
  bool isCloudBusy() const { return _cloudBusy; }
  bool isCloudEnabled() const { return _cloudEnabled; }
  const std::optional<QString>& cloudError() const { return _cloudError; }
  bool isFinished() const { return _finished; }

  // The default folders that are not scan folders yet.
  QCoro::Task<void> loadSuggestions();
  // Asks for a folder, adds it to the library and starts its scan without waiting for it.
  QCoro::Task<void> pickFolder(std::optional<QString> initialDirectory = std::nullopt);
  // Asks for confirmation (through the confirm hook), then turns on the cloud mode.
  QCoro::Task<void> enableCloud();
  void advance();
  void back();
  // via: "skip", "finish" or "chip". Only the first call counts.
  void finish(const QString& via, std::optional<QString> firstSearch = std::nullopt);

  // The confirmation of the cloud step; true to go on. Absent answers no.
  std::function<QCoro::Task<bool>()> confirmCloud;

 signals:
  void changed();

 private:
  OnboardingInputs _inputs;
  int _step = 0;
  QStringList _suggestions;
  QStringList _added;
  std::optional<QString> _folderError;
  bool _cloudBusy = false;
  bool _cloudEnabled = false;
  std::optional<QString> _cloudError;
  bool _finished = false;
};

class OnboardingWizard : public QWidget {
  Q_OBJECT

 public:
  explicit OnboardingWizard(OnboardingInputs inputs, QWidget* parent = nullptr);

  OnboardingController& controller() { return *_controller; }

 private:
  QWidget* _folderStep();
  QWidget* _cloudStep();
  QWidget* _searchStep();
  void _sync();
  void _run(std::function<QCoro::Task<void>()> action);
  QCoro::Task<bool> _confirmCloud();

  OnboardingController* _controller;
  QStackedWidget* _steps;
  QLabel* _folderError;
  QWidget* _chipRow;
  FlowLayout* _chips;
  QWidget* _addedList;
  QStringList _shownSuggestions;
  QStringList _shownAdded;
  QWidget* _cloudOn;
  QWidget* _cloudOff;
  QPushButton* _cloudButton;
  QLabel* _cloudError;
  QPushButton* _skipOrBack;
  QPushButton* _nextOrFinish;
  std::array<QLabel*, 3> _dots{};
};

}  // namespace zentu
