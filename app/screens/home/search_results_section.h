// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What Home shows in place of the recents while a query, a chip or find similar is in force: the
// header (its title, "Search Results", a filter's name or "Similar to …", with the count line
// beside it and its ways out: "Clear filters", "Back to Assistant", "Rename" while a trip's
// photos are shown), the notices of what the query could not apply, the grid of result tiles (or
// the empty line) and "Show more results". Search results keep their rank order; a filter's
// photos are shown by day. A tile's tap opens the detail panel; a double click opens the file;
// its menu shows the selected files in the file manager or copies their paths.

#include "app/platform/system_shell.h"
#include "app/screens/home/browse_controller.h"
#include "app/screens/home/remote_results_section.h"

#include <QWidget>

#include <functional>
#include <vector>

class QFrame;
class QLabel;
class QPushButton;
class QSpacerItem;
class QToolButton;
class QVBoxLayout;

namespace zentu {

class ElidedLabel;
class HomeEmptyState;
class HomeController;
class PhotoGridView;
class SearchResultsModel;
class ThumbnailCache;

// What the tiles' gestures reach outside the page; each may be left empty.
struct SearchResultHooks {
  SystemShell* shell = nullptr;
  ClipboardWriter clipboard;
  // A brief notice at the bottom of the window (text, milliseconds).
  std::function<void(const QString&, int)> showNotice;
  // Opens a photo on another device of the account; none: the remote cards' button fails.
  OpenRequestSender openRequest;
  // Whether the insights card offers its assistant line (read when the page is built).
  std::function<bool()> aiIntegrationEnabled;
  std::function<bool()> cloudEnabled;
};

class SearchResultsSection : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMatchNoticeMs = 3000;
  static constexpr int kHeaderGap = 8;
  static constexpr int kPathCopiedNoticeMs = 2000;
  static constexpr int kTripNotRenamedNoticeMs = 4000;
  // The places and trips offered under a search that found nothing, at most.
  static constexpr size_t kSuggestions = 3;

  // The controller and the cache must outlive the section.
  SearchResultsSection(HomeController& controller, ThumbnailCache& thumbnails, SearchResultHooks hooks,
                       QWidget* parent = nullptr);

  // Follows the page's state; reads the displayed results' rows once.
  void sync();
  SearchResultsModel& model() const { return *_model; }
  PhotoGridView* grid() const { return _grid; }
  // The header's line: Home places it on the chips' row where that row has room for it, so that
  // the tiles start a line higher; takeHeaderBack() puts it over the tiles again.
  QWidget* header() const { return _header; }
  // The least width of the header's line: its title and its ways out whole, and a little of the
  // count line, which gives way first.
  int headerLeastWidth() const;
  void takeHeaderBack();

 private:
  // Keeps the model on the rows read.
  void _followRows();
  // The room between the header (or its notices) and the tiles; none under the chips' row.
  void _fitHeaderGap();
  // With the cards of photos on other devices under them, the tiles take no more height than
  // their rows: the cards follow the last row, not the foot of the page.
  void _fitGrid();
  // Browsing shows the rows by day, results in their rank order.
  void _updateSections();
  void _openFile(int row);
  // The tile's menu, acting on the selected tiles when it is one of them.
  void _showMenu(int row, const QPoint& globalPos);
  void _reveal(const std::vector<int>& rows);
  void _copyPaths(const std::vector<int>& rows);
  // Asks the trip in force for its new name and gives it.
  void _renameTrip();
  // Offers the library's places and trips under a search that found nothing; none otherwise.
  void _offerSuggestions(bool offer);
  void _chooseSuggestion(int index);

  HomeController& _controller;
  SearchResultHooks _hooks;
  SearchResultsModel* _model;
  // The question of the rows the model shows (ResultRows::generation).
  quint64 _rowsShown = 0;

  QVBoxLayout* _layout;
  QSpacerItem* _headerGap;
  QWidget* _header;
  QLabel* _title;
  ElidedLabel* _countLine;
  QPushButton* _backToAssistant;
  QPushButton* _clearFilters;
  QPushButton* _renameTripButton;
  QToolButton* _similarClose;
  RemoteResultsSection* _remote;
  QWidget* _notices;
  QVBoxLayout* _noticeLayout;
  PhotoGridView* _grid;
  // Empty tiles under the rows read while more are read.
  QWidget* _placeholder;
  HomeEmptyState* _empty;
  // The query the suggestions were read for, and those offered.
  QString _suggestedFor;
  std::vector<CategoryItem> _suggestions;
  QPushButton* _showMore;
};

}  // namespace zentu
