// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The library insights row of the Home page: four compact buttons (people, places, countries,
// trips), each its glyph, name and count, each opening a popover of that category's items;
// choosing one narrows Home to it, and tapping the button of the filter in force removes the
// filter. At the row's end, a line copies a prompt for an AI assistant. The row collapses to a
// strip.

#include "app/models/library_insights.h"
#include "app/screens/home/browse_controller.h"
#include "app/widgets/face_crop_loader.h"
#include "app/widgets/popover_frame.h"

#include <qcoro/qcorotask.h>

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;

namespace zentu {

class HomeController;
class DatabaseService;
class CategoryItemsModel;
class CategoryRowDelegate;
class CategoryRowsView;

// One category's menu: its items (re-read at each opening), a filter field above 8 items, the
// rows, or the empty state. A category can hold thousands of items: they are read off the UI
// thread while the menu shows those of the last reading (or that it is loading), and their rows
// are one list view that paints only the rows in view (category_rows.h).
class CategoryPopover : public PopoverFrame {
  Q_OBJECT
 public:
  static constexpr int kFilterFieldAbove = 8;
  // The rows' widest, in pixels: longer names are cut.
  static constexpr int kWidestRows = 360;
  // The menu's tallest, in pixels, with its filter field.
  static constexpr int kTallest = 400;
  // Rows measured for the menu's width: every row of a shorter list, else the rows of the longest
  // texts (measuring a hundred thousand names took longer than a frame).
  static constexpr size_t kRowsMeasured = 256;
  using Loader = std::function<QCoro::Task<std::vector<CategoryItem>>()>;

  // `faceCrops` loads people's faces for their rows; none: from `database`.
  CategoryPopover(InsightCategory category, DatabaseService& database, Loader loader,
                  std::function<void(const BrowseFilter&)> onSelected, QWidget* parent = nullptr,
                  FaceCropCache::Load faceCrops = {});

  // Shows the menu under the anchor at once and re-reads its items.
  void openAt(QWidget* anchor);
  // Re-reads the items; a reading overtaken by a later one is dropped.
  QCoro::Task<void> refreshItems();
  void setFilterText(const QString& text);
  std::vector<CategoryItem> filteredItems() const;
  const std::vector<CategoryItem>& items() const { return _items; }
  QLineEdit* filterField() const { return _filterField; }
  // The rows shown, and how they are painted.
  CategoryRowsView* rowsView() const { return _view; }
  const CategoryItemsModel& rows() const { return *_model; }
  const CategoryRowDelegate& rowDelegate() const { return *_delegate; }
  // Chooses the row at this index of the filtered items, as a tap on it does.
  void choose(size_t index);

 private:
  void _rebuildRows();
  void _showMessage(const QString& text);
  void _fitSize();
  int _widestRow() const;
  void _repaintFace(qint64 faceId);

  InsightCategory _category;
  Loader _loader;
  std::function<void(const BrowseFilter&)> _onSelected;
  std::vector<CategoryItem> _items;
  QString _filterText;
  QLineEdit* _filterField;
  // People's menus only.
  FaceCropCache* _faces = nullptr;
  CategoryItemsModel* _model;
  CategoryRowDelegate* _delegate;
  CategoryRowsView* _view;
  QLabel* _message;
  // Counts the readings started: only the last one's items show.
  quint64 _reads = 0;
  // The tile the menu opened under: it keeps to the screen's room there.
  QPointer<QWidget> _anchor;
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
  // The height of a category's button.
  static constexpr int kTileHeight = 32;
  // A chosen chip's name is cut past this: a long place name must not push the row's menus away.
  static constexpr int kChosenNameWidth = 200;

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
  // Each chip's name, and the cross it shows while chosen: a chosen chip names what it filters by.
  std::array<QLabel*, 4> _names{};
  std::array<QWidget*, 4> _clearMarks{};
  std::array<CategoryPopover*, 4> _popovers{};
};

}  // namespace zentu
