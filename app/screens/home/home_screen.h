// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The Home page: the top bar (home_top_bar.h) over a column that does not scroll as a whole. In
// the column, in this order, the banners (error, search engine, readiness and those of
// HomeBanners), the lines of the search under way (the private-mode strip, the thinking line,
// the timing line, the entity chips), the insights row, the scan and upload progress, and then,
// filling the height left, the results or the recents section, whose view scrolls itself. A
// finished scan's or upload's result goes to the window's brief notice (the hooks' showNotice).
// The detail panel's host takes its place beside the column (detailPanelSlot).
//
// Widgets only show the HomeController's state and hand the user's actions to it; objectNames
// name every part that tests look for.

#include "app/screens/home/search_results_section.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

class QFrame;
class QLabel;
class QListWidget;
class QProgressBar;
class QToolButton;
class QBoxLayout;

namespace zentu {

class BoolNotifier;
class CloudThinkingShimmer;
class ErrorBanner;
class NoticeStack;
class HomeBanners;
class HomeController;
class HomeEmptyState;
class HomeTopBar;
class MediaTypeSwitch;
class SearchChipRow;
class SearchField;
class SearchSuggestions;
class PhotoGridView;
class RecentListView;
class RecentsPlaceholder;
class ReadinessBanner;
class RecentsModel;
class SearchEngineBanner;
class ThumbnailCache;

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
  // Places for the sections of the column's fixed part, in its order; each is hidden, taking no
  // room, while it holds nothing shown.
  QWidget* bannersSlot() const { return _bannersSlot; }
  QWidget* searchSlot() const { return _searchSlot; }
  QWidget* insightsSlot() const { return _insightsSlot; }
  RecentsModel& recentsModel() const { return *_recentsModel; }
  // Places the session-expired, re-index and resync banners and the nothing-indexed card among
  // the banners, the empty-library hint in the field's place, the private-mode button in the top
  // bar and its strip among the search's lines.
  void installBanners(HomeBanners& banners);
  ThumbnailCache& thumbnails() const { return *_thumbnails; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* _buildScanPanels();
  QWidget* _buildRecents();
  // The field's place in the top bar, and the search's lines under it.
  void _buildSearch();
  void _sync();
  // The field (or the empty-library hint), the lock and the private-mode strip show with the
  // search: while the part shown holds items to search, the hint stands in the field's place, or
  // the page shows its empty state under the field, disabled.
  bool _showsSearch() const;
  // The page's own empty state: a library without folders, private mode without private ones.
  enum class PageEmptyState { none, noFolders, privateWithoutFolders };
  PageEmptyState _pageEmptyState() const;
  void _fitPrivateStrip();
  // The section that fills the column's height takes what is left; an empty state takes no more
  // than its own.
  void _fitSections();
  void _showRecentMenu();
  void _confirmClearList();
  // The menu of a recent item, or of the grid's selected ones.
  void _showItemMenu(const std::vector<int>& rows, const QPoint& globalPos);
  // The results' header on the chips' row where the row has room for both, else over the tiles.
  void _placeResultsHeader();
  QCoro::Task<void> _removeRows(std::vector<int> rows);
  void _openRow(int row);
  void _openFile(int row);
  void _revealSelected();
  // Asks for more result rows while the last one read is less than two screens below the view.
  void _readMoreResultsWhenNear();
  void _scrollToTop();

  HomeController& _controller;
  // The detail panel's item is among results whose rows are still to be read: it is revealed
  // once they are.
  bool _revealWhenRead = false;
  std::unique_ptr<ThumbnailCache> _thumbnails;
  RecentsModel* _recentsModel;
  HomeTopBar* _topBar;
  QBoxLayout* _columnLayout;

  QWidget* _bannersSlot;
  NoticeStack* _notices;
  ErrorBanner* _errorBanner;
  SearchEngineBanner* _searchEngineBanner;
  ReadinessBanner* _readinessBanner;
  QWidget* _searchSlot;
  // The field, or the empty-library hint in its place.
  QWidget* _searchRow;
  SearchField* _searchField;
  SearchSuggestions* _suggestions;
  QWidget* _lock = nullptr;
  QWidget* _privateStrip = nullptr;
  HomeBanners* _banners = nullptr;
  CloudThinkingShimmer* _shimmer;
  BoolNotifier* _shimmerFollows = nullptr;
  SearchChipRow* _chips;
  MediaTypeSwitch* _mediaSwitch;
  QWidget* _insightsSlot;
  // The insights' chips, and the recents' sort menu and view toggle at its end.
  QWidget* _chipsRow;
  SearchResultsSection* _results;
  QWidget* _recents;

  QWidget* _scanPanels;
  QFrame* _scanProgress;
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
  HomeEmptyState* _noFoldersState;
  HomeEmptyState* _privateEmptyState;
  QLabel* _idleText;
  QLabel* _recentNote;
  QListWidget* _recentSearches;

  QWidget* _detailSlot;
};

}  // namespace zentu
