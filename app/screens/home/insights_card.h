#pragma once

// The library insights card of the Home page: four tiles (people, places, countries, trips) with
// their counts, each opening a popover of that category's items; choosing one narrows Home to it,
// and tapping the tile of the filter in force removes the filter. Below the tiles, a line copies
// a prompt for an AI assistant. The card collapses to a strip.

#include "app/models/library_insights.h"
#include "app/screens/home/browse_controller.h"
#include "app/widgets/build_steps.h"
#include "app/widgets/popover_frame.h"

#include <qcoro/qcorotask.h>

#include <QFrame>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QScrollArea;

namespace zentu {

class HomeController;
class DatabaseService;
class RowStack;

// One category's menu: its items (re-read at each opening), a filter field above 8 items, the
// rows, or the empty state. A category can hold thousands of items: they are read off the UI
// thread while the menu shows those of the last reading (or that it is loading), and their rows
// are made a batch a turn.
class CategoryPopover : public PopoverFrame {
  Q_OBJECT
 public:
  static constexpr int kFilterFieldAbove = 8;
  // More than a full menu's height of rows (400 pixels, rows 30 to 44 high), and few enough to
  // make in one short turn: 40 rows held the UI thread 60-90 ms on a loaded display.
  static constexpr size_t kRowsPerTurn = 20;
  // The rows' widest, in pixels: longer names are cut.
  static constexpr int kWidestRows = 360;
  using Loader = std::function<QCoro::Task<std::vector<CategoryItem>>()>;

  CategoryPopover(InsightCategory category, DatabaseService& database, Loader loader,
                  std::function<void(const BrowseFilter&)> onSelected, QWidget* parent = nullptr);

  // Shows the menu under the anchor at once and re-reads its items.
  void openAt(QWidget* anchor);
  // Re-reads the items; a reading overtaken by a later one is dropped.
  QCoro::Task<void> refreshItems();
  // Rows are still being made.
  bool buildingRows() const { return !_steps->empty(); }
  void setFilterText(const QString& text);
  std::vector<CategoryItem> filteredItems() const;
  const std::vector<CategoryItem>& items() const { return _items; }
  QLineEdit* filterField() const { return _filterField; }
  // Chooses the row at this index of the filtered items, as a tap on it does.
  void choose(size_t index);

 protected:
  // A hidden menu stops making rows: each opening reads and makes them again.
  void hideEvent(QHideEvent* event) override;

 private:
  void _rebuildRows();
  void _showMessage(const QString& text);
  void _addRows(std::shared_ptr<const std::vector<CategoryItem>> shown, size_t from);
  void _fitSize();
  QWidget* _row(const CategoryItem& item);

  InsightCategory _category;
  DatabaseService& _database;
  Loader _loader;
  std::function<void(const BrowseFilter&)> _onSelected;
  std::vector<CategoryItem> _items;
  QString _filterText;
  QLineEdit* _filterField;
  QScrollArea* _scroll;
  RowStack* _rows;
  BuildSteps* _steps;
  // Counts the readings started: only the last one's items show.
  quint64 _reads = 0;
};

struct InsightsCardHooks {
  // The assistant line shows when either holds.
  std::function<bool()> aiIntegrationEnabled;
  std::function<bool()> cloudEnabled;
  std::function<void(const QString&)> clipboard;
  std::function<void(const QString&, int)> showNotice;
};

class LibraryInsightsCard : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPromptNoticeMs = 4000;

  LibraryInsightsCard(HomeController& controller, InsightsCardHooks hooks, QWidget* parent = nullptr);

  // Follows the page's counts and filter.
  void sync();
  bool isExpanded() const { return _expanded; }
  void toggleExpanded();
  // A tile tapped: removes the filter of that category, or opens its popover.
  void tapTile(InsightCategory category);
  void copyAssistantPrompt();
  CategoryPopover& popover(InsightCategory category) const { return *_popovers[static_cast<size_t>(category)]; }
  QWidget* tile(InsightCategory category) const { return _tiles[static_cast<size_t>(category)]; }

 private:
  HomeController& _controller;
  InsightsCardHooks _hooks;
  bool _expanded = true;
  QWidget* _collapsed;
  QWidget* _expandedBody;
  QWidget* _assistantLine;
  std::array<QWidget*, 4> _tiles{};
  std::array<QLabel*, 4> _counts{};
  std::array<CategoryPopover*, 4> _popovers{};
};

}  // namespace zentu
