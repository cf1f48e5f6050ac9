#pragma once

// The Home page: a top bar with the watcher status pill and one scrolling column with, in this
// order, the library header, the banners (error, search engine, readiness; the others are
// filled in by later work), the places of the search group and the insights card, the scan and
// upload progress, and the recents section. A finished scan's or upload's result goes to the
// window's brief notice (the hooks' showNotice). The
// detail panel's host takes its place beside the column (detailPanelSlot).
//
// Widgets only show the HomeController's state and hand the user's actions to it; objectNames
// name every part that tests look for.

#include "app/screens/home/search_results_section.h"

#include <QWidget>

#include <memory>
#include <vector>

class QFrame;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QBoxLayout;

namespace zentu {

class BoolNotifier;
class CloudThinkingShimmer;
class ErrorBanner;
class HomeBanners;
class HomeController;
class MediaTypeSwitch;
class SearchChipRow;
class SearchField;
class PhotoGridView;
class RecentListView;
class RecentsPlaceholder;
class ReadinessBanner;
class RecentsModel;
class SearchEngineBanner;
class ThumbnailCache;
class WatcherStatusPill;

class HomeScreen : public QWidget {
  Q_OBJECT
 public:
  // How long a scan's or an upload's result stays in the window's notice.
  static constexpr int kRunResultNoticeMs = 6000;

  // The controller must outlive the screen.
  explicit HomeScreen(HomeController& controller, QWidget* parent = nullptr);
  // `hooks`: what the result tiles' gestures reach (the desktop's programs, the clipboard, the
  // notices); without them those gestures do nothing.
  HomeScreen(HomeController& controller, SearchResultHooks hooks, QWidget* parent = nullptr);
  ~HomeScreen() override;

  // Where the detail panel host goes, beside the main column; empty and hidden until then.
  QWidget* detailPanelSlot() const { return _detailSlot; }
  // Places for the later sections, in the column's order; each is hidden, taking no room, while
  // it holds nothing shown.
  QWidget* bannersSlot() const { return _bannersSlot; }
  QWidget* searchSlot() const { return _searchSlot; }
  QWidget* insightsSlot() const { return _insightsSlot; }
  RecentsModel& recentsModel() const { return *_recentsModel; }
  // Places the session-expired, re-index and resync banners and the nothing-indexed card among
  // the banners, and the empty-library hint, private-mode button and strip in the search group.
  void installBanners(HomeBanners& banners);
  ThumbnailCache& thumbnails() const { return *_thumbnails; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* _buildHeader();
  QWidget* _buildScanPanels();
  QWidget* _buildRecents();
  QWidget* _buildSearchGroup();
  void _sync();
  void _updateHeaderDirection();
  void _reserveScrollBarRoom();
  // The scroll bar's width while it is hidden, else 0.
  int _hiddenScrollBarWidth() const;
  void _showRecentMenu();
  void _confirmClearList();
  // The menu of a recent item, or of the grid's selected ones.
  void _showItemMenu(const std::vector<int>& rows, const QPoint& globalPos);
  void _openRow(int row);
  void _openFile(int row);
  void _revealSelected();
  // Asks for more result rows while the last one read is less than two screens below the view.
  void _readMoreResultsWhenNear();

  HomeController& _controller;
  // The detail panel's item is among results whose rows are still to be read: it is revealed
  // once they are.
  bool _revealWhenRead = false;
  std::unique_ptr<ThumbnailCache> _thumbnails;
  RecentsModel* _recentsModel;
  WatcherStatusPill* _pill;
  QScrollArea* _scroll;

  QBoxLayout* _headerLayout;
  QLabel* _headerTitle;
  QLabel* _headerSubtitle;
  QPushButton* _cancelScan;
  QPushButton* _cancelUpload;
  QPushButton* _uploadPending;
  QWidget* _uploadNeedsAccount;
  QPushButton* _startScan;
  QPushButton* _addFolder;

  QWidget* _bannersSlot;
  ErrorBanner* _errorBanner;
  SearchEngineBanner* _searchEngineBanner;
  ReadinessBanner* _readinessBanner;
  QWidget* _searchSlot;
  QWidget* _searchGroup;
  SearchField* _searchField;
  QBoxLayout* _searchRow;
  HomeBanners* _banners = nullptr;
  CloudThinkingShimmer* _shimmer;
  BoolNotifier* _shimmerFollows = nullptr;
  QLabel* _timingLine;
  SearchChipRow* _chips;
  MediaTypeSwitch* _mediaSwitch;
  QWidget* _insightsSlot;
  SearchResultsSection* _results;
  QWidget* _recents;

  QWidget* _scanPanels;
  QFrame* _scanProgress;
  QProgressBar* _scanBar;
  QLabel* _scanLine;
  QLabel* _videoLine;
  QFrame* _uploadProgress;
  QLabel* _uploadLine;
  QLabel* _uploadRetryLine;

  QWidget* _titleRow;
  QLabel* _recentsTitle;
  QToolButton* _modeButton;
  QToolButton* _viewToggle;
  RecentsPlaceholder* _placeholder;
  PhotoGridView* _grid;
  RecentListView* _list;
  QWidget* _idleBody;
  QLabel* _idleText;
  QLabel* _recentNote;
  QListWidget* _recentSearches;

  QWidget* _detailSlot;
};

}  // namespace zentu
