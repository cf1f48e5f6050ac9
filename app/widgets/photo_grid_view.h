// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The program's one photo grid: square tiles edge to edge in dated sections, each under a header
// that stays pinned at the top while its tiles scroll under it. It paints only the tiles in view,
// placed by arithmetic over the sections (PhotoGridLayout), so a million rows scroll as smoothly
// as ten; thumbnails come only from the ThumbnailCache, decoded on its workers at the tile's
// device-pixel size. Selection works as in a file manager and is kept as ranges.

#include "app/models/photo_grid_section.h"
#include "shared/photo_grid_layout.h"

#include <QAbstractItemView>
#include <QPersistentModelIndex>

#include <memory>
#include <vector>
#include <utility>

namespace zentu {

class ThumbnailCache;
class Timer;
class TimerSource;

class PhotoGridView : public QAbstractItemView {
  Q_OBJECT
 public:
  static constexpr int kTargetTile = 180;
  static constexpr int kGap = 3;
  static constexpr int kMoreButtonSide = 28;

  // The cache must outlive the view.
  explicit PhotoGridView(ThumbnailCache& thumbnails, QWidget* parent = nullptr);
  ~PhotoGridView() override;

  void setModel(QAbstractItemModel* model) override;
  // The sections in order of their rows; none: every row in one section without a header. A
  // section without title or subtitle has no header. Sections that overlap are refused (logged)
  // and the rows shown in one section.
  void setSections(std::vector<PhotoGridSection> sections);
  const std::vector<PhotoGridSection>& sections() const { return _sections; }
  const PhotoGridLayout& gridLayout() const { return _layout; }

  // The selected rows, ascending.
  std::vector<int> selectedRows() const;
  // What a tile's menu acts on: the selected rows when the tile is one of them, else the tile.
  std::vector<int> menuRows(const QModelIndex& index) const;

  // A double click opens the item's file (openFileRequested). A click then waits the desktop's
  // double-click interval on `timers` before it activates the item, so that a double click opens
  // the file alone. Without this a click activates at once.
  void setDoubleClickOpensFile(TimerSource& timers);

  // The first and last rows whose tiles are in view; -1, -1 when none is.
  std::pair<int, int> shownRows() const { return _shownRows; }

  // The round "More" button a hovered tile shows, in viewport coordinates.
  QRect moreButtonRect(const QModelIndex& index) const;

  // About a line of tiles under its header, when there are tiles.
  QSize minimumSizeHint() const override;

  QRect visualRect(const QModelIndex& index) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  QModelIndex indexAt(const QPoint& point) const override;

 Q_SIGNALS:
  // The "More" button, a right click or the menu key on a tile. The menu acts on selectedRows()
  // when the tile is one of them.
  void menuRequested(const QModelIndex& index, const QPoint& globalPos);
  // A double click, on a view whose double click opens the file.
  void openFileRequested(const QModelIndex& index);
  // The rows whose tiles are in view changed (a scroll, a resize, new rows or sections): a model
  // that reads its rows as they are needed reads these. -1, -1 when none is in view.
  void shownRowsChanged(int first, int last);

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  int horizontalOffset() const override { return 0; }
  int verticalOffset() const override;
  bool isIndexHidden(const QModelIndex&) const override { return false; }
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
  QRegion visualRegionForSelection(const QItemSelection& selection) const override;
  void updateGeometries() override;
  void scrollContentsBy(int dx, int dy) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void _rebuildLayout();
  void _applySections();
  void _rowsChanged();
  int _rowCount() const;
  QModelIndex _index(int row) const;
  // Selects the rows from `from` to `to` (either order), replacing the selection or added to it.
  void _selectRange(int from, int to, bool add);
  void _moveCurrentTo(int row, Qt::KeyboardModifiers modifiers);
  void _setHovered(int row);
  void _tap(const QModelIndex& index);
  int _pinnedHeaderBottom() const;
  void _reportShownRows();
  void _paintTile(QPainter& painter, const QRect& tile, const QModelIndex& index, bool selected, bool current);
  void _paintHeader(QPainter& painter, const QRect& band, int section);

  ThumbnailCache& _thumbnails;
  PhotoGridLayout _layout;
  std::vector<PhotoGridSection> _sections;
  std::vector<QMetaObject::Connection> _modelConnections;
  int _leastHeight = 0;
  int _anchor = -1;
  int _hovered = -1;
  QPersistentModelIndex _pressed;
  bool _pressOnMore = false;
  TimerSource* _tapTimers = nullptr;
  std::unique_ptr<Timer> _tapWait;
  QPersistentModelIndex _tapped;
  std::pair<int, int> _shownRows{-1, -1};
};

}  // namespace zentu
