// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The Home screen's side of the detail panel: which item is open, the items the arrow keys step
// through, the panel's width (kept in the store), where the panel sits (beside the results in a
// window of 980 logical pixels or more, over them with a scrim in a narrower one), the keyboard,
// and the panel's actions (open, reveal, copy the path, rotate).
//
// Home places the host as its body and hands it its main column; it opens an item with the list
// it was chosen from and learns of the close through closed(). The arrow keys step through what
// Home shows when they are pressed (its results or its recents), which may have changed since the
// panel opened. What Home does around an opening (the result rank, the recent search) and after a
// close (reloading its recents) stays Home's.

#include "app/models/media_item.h"
#include "app/platform/system_shell.h"
#include "app/screens/home/media_detail_panel.h"
#include "app/services/library/choice_writes.h"
#include "app/widgets/back_navigation.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QKeyEvent;

namespace zentu {

class AnalyticsService;
class Timer;
class TimerSource;
class DatabaseService;
class MediaLoaderService;
class RotationCorrectionService;

// What the host asks of the Home screen; each may be left empty.
struct DetailPanelHooks {
  // The cloud mode's flag; empty counts as off.
  std::function<bool()> isCloudEnabled;
  // Whether the AI integration is on; empty reads the store's setting.
  std::function<bool()> isAiIntegrationEnabled;
  // Whether find similar can run for the item (a loaded search index with embeddings); empty
  // means never. The search itself is Home's: findSimilarRequested.
  std::function<bool(const MediaItem&)> canFindSimilar;
  // A brief notice at the bottom of the window (text, milliseconds); empty shows nothing.
  std::function<void(const QString&, int)> showNotice;
  // The ids the arrow keys step through now, in the order shown; empty keeps the list the
  // panel was opened with.
  std::function<QList<qint64>()> navigableIds;
  // The id `delta` steps from the open one in what Home shows, when that is too long to list (the
  // whole library); empty, or none: navigableIds is walked.
  std::function<std::optional<qint64>(qint64, int)> stepFrom;
  // The row Home has already read for an id (its results', its recents'); empty, or none for
  // the id: the panel reads that one row itself.
  std::function<std::optional<MediaItem>(qint64)> knownRow;
  // Where else Home's results say the item is (a handed-over photo's devices); empty, or none
  // for the id: the panel names no devices.
  std::function<std::optional<QString>(qint64)> otherDevices;
  // Home's own step back while no item is open (out of a browse filter): true when it took one;
  // empty takes none.
  std::function<bool()> navigateBack;
};

// The state of the panel and its handlers, without widgets.
class DetailPanelController : public QObject {
  Q_OBJECT

 public:
  static constexpr int kDefaultWidth = 500;
  static constexpr int kMinWidth = 380;
  static constexpr int kMaxWidth = 720;
  static constexpr int kWideLayoutMinWidth = 980;
  static constexpr qint64 kWidthSaveDelayMs = 300;
  static constexpr int kPathCopiedNoticeMs = 2000;
  static constexpr int kRotateFailedNoticeMs = 4000;

  // The store, the shell, the timers and the services must outlive the controller; rotation and
  // analytics may be null (no rotation, no events).
  DetailPanelController(DatabaseService& database, SystemShell& shell, TimerSource& timers,
                        ClipboardWriter clipboard, RotationCorrectionService* rotation, AnalyticsService* analytics,
                        DetailPanelHooks hooks, QObject* parent = nullptr);
  ~DetailPanelController() override;

  // Opens the item at `index` of `mediaIds`. The highlight is the start of the spoken segment
  // that a search hit matched. An index outside the list, or an item that no longer exists, opens
  // nothing.
  void open(const QList<qint64>& mediaIds, int index, std::optional<qint64> highlightStartMs = std::nullopt);
  void close();
  // Moves the selection by -1 or +1 through the navigable items as they are now (rows that no
  // longer exist left out), wrapping at both ends. The list may hold every item of the library:
  // only the rows stepped onto are read.
  void step(int delta);
  // Escape closes, the arrows step; only presses while an item is open count (releases and
  // auto-repeats are not handled, so holding an arrow steps once). True when handled.
  bool handleKey(QEvent::Type type, int key, bool autoRepeat);
  // The open item closes; without one, Home takes its own step back (navigateBack hook).
  bool navigateBack();
  bool handleKeyEvent(QKeyEvent* event);

  const std::optional<MediaItem>& selected() const { return _selected; }
  std::optional<qint64> highlightStartMs() const { return _highlightStartMs; }

  // The stored width: 380 to 720, else 500.
  double panelWidth() const { return _panelWidth; }
  // Whether a window of that width shows the panel beside the results (the window's width, not
  // the page's: the navigation beside the page does not count against it).
  static bool isWideLayout(double windowWidth) { return windowWidth >= kWideLayoutMinWidth; }
  // The panel's width in a window of that width: over the results it never exceeds the window.
  double panelWidthIn(double windowWidth) const;
  // A horizontal splitter drag: dragging to the left widens the panel.
  void onSplitterDrag(double deltaX);
  // Stores the width 300 ms after the last drag ended.
  void onSplitterDragEnd();

  // The panel's inputs for the open item.
  MediaDetailPanelInputs panelInputs() const;

  // The actions, each for the given item. When the desktop has no application for the open
  // item's file, the panel says so and offers its folder (openFailureChanged).
  void openInPreview(const MediaItem& item);
  void revealInFinder(const MediaItem& item);
  void copyPath(const MediaItem& item);
  // Turns the photo a quarter turn clockwise; when the panel still shows it afterwards, it
  // shows the stored row anew.
  void rotate(const MediaItem& item);
  // Closes the panel, then asks for the AI Integration settings.
  void openAiSettings();

 signals:
  // The open item changed, or the panel opened or closed.
  void selectionChanged();
  // The open item was replaced by its stored row (after a rotation).
  void selectedItemRefreshed();
  // Opening the open item's file did nothing, or did something after all.
  void openFailureChanged();
  void closed();
  void panelWidthChanged();
  void openAiSettingsRequested();
  void findSimilarRequested(const zentu::MediaItem& item);
  // A rotation finished (for whatever item); true when it was made.
  void rotationFinished(bool rotated);
  // A photo was turned: its row before and after, whatever the panel shows by then.
  void photoRotated(const zentu::MediaItem& before, const zentu::MediaItem& after);

 private:
  // The item's row: Home's when it has read it, else read by its key; none once it is gone.
  std::optional<MediaItem> _rowOf(qint64 mediaId) const;
  void _select(const MediaItem& item);
  bool _isAiIntegrationEnabled() const;

  DatabaseService& _database;
  ChoiceWrites _choices;
  SystemShell& _shell;
  TimerSource& _timers;
  ClipboardWriter _clipboard;
  RotationCorrectionService* _rotation;
  AnalyticsService* _analytics;
  DetailPanelHooks _hooks;

  QList<qint64> _ids;
  std::optional<MediaItem> _selected;
  std::optional<qint64> _highlightStartMs;
  // The desktop opened the open item's file with nothing; cleared when another item opens.
  bool _openFailed = false;
  double _panelWidth;
  std::unique_ptr<Timer> _widthSave;
};

// The 8-pixel strip between the results and the panel, with a centred 1-pixel line.
class DetailPanelSplitter : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 8;
  explicit DetailPanelSplitter(QWidget* parent = nullptr);

 signals:
  void dragUpdate(double deltaX);
  void dragEnd();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::optional<double> _lastX;
};

// The Home screen's body: its main column alone, or with the panel beside or over it.
class DetailPanelHost : public QWidget, public BackNavigable {
  Q_OBJECT

 public:
  DetailPanelHost(DatabaseService& database, MediaLoaderService& loader, SystemShell& shell, TimerSource& timers,
                  ClipboardWriter clipboard, RotationCorrectionService* rotation, AnalyticsService* analytics,
                  DetailPanelHooks hooks, QWidget* parent = nullptr);

  // The column the panel sits beside; the host takes it over as its child.
  void setMainColumn(QWidget* column);
  void open(const QList<qint64>& mediaIds, int index, std::optional<qint64> highlightStartMs = std::nullopt) {
    _controller->open(mediaIds, index, highlightStartMs);
  }
  void close() { _controller->close(); }
  bool navigateBack() override { return _controller->navigateBack(); }

  DetailPanelController& controller() { return *_controller; }
  // The panel of the open item, or null.
  MediaDetailPanel* panel() const { return _panel; }
  DetailPanelSplitter* splitter() const { return _splitter; }
  QWidget* scrim() const { return _scrim; }

 signals:
  void closed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _syncPanel();
  void _dropPanel();
  void _relayout();

  DetailPanelController* _controller;
  MediaLoaderService& _loader;
  QPointer<QWidget> _mainColumn;
  MediaDetailPanel* _panel = nullptr;
  // The item the panel was made for: its id, or its path when it has none.
  QString _panelKey;
  DetailPanelSplitter* _splitter;
  QWidget* _scrim;
};

}  // namespace zentu
