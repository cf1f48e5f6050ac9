// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/photo_grid_view.h"

#include "app/utils/log.h"
#include "app/utils/timer_source.h"
#include "app/widgets/photo_grid_roles.h"
#include "app/widgets/photo_tile_painting.h"
#include "app/widgets/thumbnail_cache.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

namespace zentu {

namespace {

// Shows a model's rows as tiles whose places come from one PhotoGridLayout in content coordinates;
// taking off the scroll value gives viewport coordinates. Changes of model, sections, font or
// width update that layout first, then updateGeometries derives the scroll range from it, and
// painting and hit testing read it. Mouse and keys shape the selection model around a shared
// anchor row, while opening, menus and the rows in view go out as signals. Sections given by the
// caller are not recut when rows change; without them, one section follows the row count.
QFont headerTitleFont(const QFont& viewFont) {
  QFont font = viewFont;
  font.setWeight(QFont::DemiBold);
  return font;
}

// Only y moves, as the grid does not scroll sideways: a tile at y 1000 with the scroll at 900 is
// drawn at 100.
QRect gridToView(const GridRect& r, int scrollY) { return QRect(r.x, r.y - scrollY, r.width, r.height); }

}  // namespace

PhotoGridView::PhotoGridView(ThumbnailCache& thumbnails, QWidget* parent)
    : QAbstractItemView(parent), _thumbnails(thumbnails) {
  setObjectName(QStringLiteral("photoGrid"));
  setAccessibleName(QStringLiteral("Photos"));
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Without tracking, moves arrive only while a button is held, and the hovered tile would not
  // follow the pointer.
  setMouseTracking(true);
  viewport()->setMouseTracking(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  _rebuildLayout();
  // A decoded thumbnail repaints what is in view: painting asks the cache again.
  connect(&_thumbnails, &ThumbnailCache::ready, viewport(), qOverload<>(&QWidget::update));
}

PhotoGridView::~PhotoGridView() = default;

void PhotoGridView::setModel(QAbstractItemModel* model) {
  // Cuts only the connections made below; the base class looks after its own in its setModel.
  for (const QMetaObject::Connection& connection : _modelConnections) disconnect(connection);
  _modelConnections.clear();
  QAbstractItemView::setModel(model);
  // Anchor and hovered tile are plain row numbers, which mean nothing in another model.
  _anchor = -1;
  _hovered = -1;
  if (model != nullptr) {
    _modelConnections = {
        connect(model, &QAbstractItemModel::rowsInserted, this, &PhotoGridView::_rowsChanged),
        connect(model, &QAbstractItemModel::rowsRemoved, this, &PhotoGridView::_rowsChanged),
        connect(model, &QAbstractItemModel::modelReset, this, &PhotoGridView::_rowsChanged),
        connect(model, &QAbstractItemModel::layoutChanged, this, &PhotoGridView::_rowsChanged),
    };
  }
  // Runs for a null model too: the row count is then 0 and the scroll range and tiles follow.
  _rowsChanged();
}

void PhotoGridView::setSections(std::vector<PhotoGridSection> sections) {
  // An empty list goes back to one section without a header that follows the row count.
  _sections = std::move(sections);
  _applySections();
}

// Only the address is kept, so `timers` must live as long as this view takes clicks. While it is
// null, _tap activates at once.
void PhotoGridView::setDoubleClickOpensFile(TimerSource& timers) { _tapTimers = &timers; }

// A view without a model counts as empty, so callers need no check of their own.
int PhotoGridView::_rowCount() const { return model() == nullptr ? 0 : model()->rowCount(rootIndex()); }

// Any row outside the model, -1 included, gives an invalid index, so a lookup that found nothing
// can be passed straight in.
QModelIndex PhotoGridView::_index(int row) const {
  return model() == nullptr || row < 0 || row >= _rowCount() ? QModelIndex() : model()->index(row, 0, rootIndex());
}

// The header's height follows the font, which the theme sets after the view is made.
void PhotoGridView::_rebuildLayout() {
  // The band is the bold title's height plus 14 pixels of room: a font 18 high gives a header of
  // 32.
  const int header = QFontMetrics(headerTitleFont(font())).height() + 14;
  _layout = PhotoGridLayout({.targetTile = kTargetTile, .gap = kGap, .headerHeight = header});
  // The layout was just replaced, so it must be given the width and the sections again.
  _layout.setWidth(viewport()->width());
  _applySections();
}

void PhotoGridView::_applySections() {
  if (_sections.empty()) {
    _layout.setSingleSection(_rowCount());
  } else {
    std::vector<PhotoGridLayout::Section> sections;
    sections.reserve(_sections.size());
    for (const PhotoGridSection& s : _sections) {
      // Either text alone is enough for a header; a section with neither gets no band.
      sections.push_back({s.firstRow, s.rowCount, !s.title.isEmpty() || !s.subtitle.isEmpty()});
    }
    try {
      _layout.setSections(std::move(sections));
    } catch (const std::invalid_argument& error) {
      logError(QStringLiteral("photo grid"), QString::fromUtf8(error.what()));
      // The view's list is dropped along with the layout's, because _paintHeader looks up
      // _sections by the layout's section number and the two must agree.
      _sections.clear();
      _layout.setSingleSection(_rowCount());
    }
  }
  // The content height may have changed, so the scroll range has to follow before the repaint.
  updateGeometries();
  viewport()->update();
}

void PhotoGridView::_rowsChanged() {
  // After a change the same row number may belong to another tile.
  _hovered = -1;
  // An anchor past the end would start a range at a row that does not exist. One still in range is
  // kept.
  if (_anchor >= _rowCount()) _anchor = -1;
  // The caller's sections stand until the next setSections. Until then they may name more rows
  // than the model has, which is why visualRect and paintEvent check against the row count as
  // well.
  if (_sections.empty()) {
    _applySections();
  } else {
    updateGeometries();
    viewport()->update();
  }
}

std::vector<int> PhotoGridView::selectedRows() const {
  std::vector<int> rows;
  if (selectionModel() == nullptr) return rows;
  // Ranges come in the order they were selected, not in row order: 7 to 8 and then 2 to 3 are
  // returned as 2, 3, 7, 8. The sort must come first, as unique drops only neighbouring
  // duplicates.
  for (const QItemSelectionRange& range : selectionModel()->selection()) {
    for (int row = range.top(); row <= range.bottom(); ++row) rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

std::vector<int> PhotoGridView::menuRows(const QModelIndex& index) const {
  if (!index.isValid()) return {};
  if (selectionModel() == nullptr || !selectionModel()->isSelected(index)) return {index.row()};
  return selectedRows();
}

// ---- geometry

int PhotoGridView::verticalOffset() const { return verticalScrollBar()->value(); }

QRect PhotoGridView::visualRect(const QModelIndex& index) const {
  // An index of another model could carry a row number that fits here by chance, so the model is
  // compared too.
  if (!index.isValid() || index.model() != model() || index.row() >= _rowCount()) return {};
  const std::optional<GridRect> tile = _layout.tileRect(index.row());
  return tile ? gridToView(*tile, verticalOffset()) : QRect();
}

QModelIndex PhotoGridView::indexAt(const QPoint& point) const {
  // The point is moved into content coordinates: y 40 with the scroll at 900 looks up 940. The sum
  // is made in 64 bits so that it cannot overflow far down a long grid.
  return _index(_layout.rowAt(point.x(), static_cast<std::int64_t>(point.y()) + verticalOffset()));
}

QRect PhotoGridView::moreButtonRect(const QModelIndex& index) const {
  const QRect tile = visualRect(index);
  if (tile.isEmpty()) return {};
  // QRect::right() is the last pixel inside, hence the + 1. For a tile from 0 to 179 the button
  // starts at 146 and ends at 173, which leaves 6 pixels at the right as at the top.
  return QRect(tile.right() - 6 - kMoreButtonSide + 1, tile.top() + 6, kMoreButtonSide, kMoreButtonSide);
}

QSize PhotoGridView::minimumSizeHint() const {
  // Not from the width: a least height that followed it would rock a scrolling page between
  // showing its scroll bar and not.
  const QSize base = QAbstractItemView::minimumSizeHint();
  if (_rowCount() == 0) return base;
  // Counts the target tile, not the tile side in use, which may change with the width. With a
  // header of 32 that makes 212, plus the frame.
  const int line = (_sections.empty() ? 0 : _layout.metrics().headerHeight) + kTargetTile;
  return {base.width(), std::max(base.height(), line + 2 * frameWidth())};
}

// How far down the pinned header reaches into the view: a tile scrolled to must clear it.
int PhotoGridView::_pinnedHeaderBottom() const {
  const std::optional<PinnedHeader> pinned = _layout.pinnedHeader(verticalOffset());
  return pinned ? std::max(0, pinned->y + _layout.metrics().headerHeight) : 0;
}

void PhotoGridView::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid() || index.row() >= _rowCount()) return;
  const std::optional<GridRect> tile = _layout.tileRect(index.row());
  if (!tile) return;
  const int height = viewport()->height();
  // Its own section's header stays pinned over the tile's line.
  const int section = _layout.sectionOfRow(index.row());
  const int header = _layout.section(section).hasHeader ? _layout.metrics().headerHeight : 0;
  // The space to bring into view starts a header's height above the tile, or the pinned header
  // would cover it. With a tile at 500, a header of 32 and the scroll at 480, EnsureVisible goes
  // to 468, not staying at 480.
  const int top = tile->y - header;
  const int bottom = tile->y + tile->height;
  int value = verticalOffset();
  switch (hint) {
    case PositionAtTop:
      value = top;
      break;
    case PositionAtBottom:
      value = bottom - height;
      break;
    case PositionAtCenter:
      value = (top + bottom - height) / 2;
      break;
    case EnsureVisible:
      // The top is tested first, so a tile that sticks out at both ends is shown from its top.
      if (top < value) {
        value = top;
      } else if (bottom > value + height) {
        value = bottom - height;
      }
      break;
  }
  // The scroll bar keeps the value within its range, so a negative or too large one needs no check
  // here.
  verticalScrollBar()->setValue(value);
}

void PhotoGridView::updateGeometries() {
  const int height = viewport()->height();
  // The scroll bar counts in int, so a longer content is cut off at the largest int rather than
  // wrapping to a negative height.
  const auto content = static_cast<int>(std::min<std::int64_t>(_layout.contentHeight(), INT32_MAX));
  // A quarter of a tile for each step, but at least 24 pixels: tiles of 180 scroll by 45.
  verticalScrollBar()->setSingleStep(std::max(24, _layout.tileSide() / 4));
  verticalScrollBar()->setPageStep(std::max(1, height));
  // The range is what does not fit: content of 2000 in a view of 600 scrolls from 0 to 1400. It
  // must be set before the gutter is worked out, which reads the maximum.
  verticalScrollBar()->setRange(0, std::max(0, content - height));
  // A view that scrolls and one that does not lay their tiles out at one width: while the scroll
  // bar is not needed its room is kept, so that the tiles' right edge stays put between views.
  const bool barHides = verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded && verticalScrollBar()->maximum() == 0;
  const int gutter = barHides ? verticalScrollBar()->sizeHint().width() : 0;
  // New margins resize the viewport, which comes back here through resizeEvent with the new width.
  // The comparison ends that round, as the second pass finds the margin already set.
  if (viewportMargins().right() != gutter) setViewportMargins(0, 0, gutter, 0);
  QAbstractItemView::updateGeometries();
  // The layout around the view learns of a new least height.
  if (const int least = minimumSizeHint().height(); least != _leastHeight) {
    // Stored and compared so that the surrounding layout is asked only on a real change; it may
    // resize this view and so lead here again.
    _leastHeight = least;
    updateGeometry();
  }
  // The rows in view can change without a scroll, for instance when the view grows or sections are
  // replaced.
  _reportShownRows();
}

void PhotoGridView::_reportShownRows() {
  const std::int64_t top = verticalOffset();
  const std::vector<PhotoGridLayout::RowSpan> spans = _layout.rowsIn(top, top + viewport()->height());
  std::pair<int, int> shown{-1, -1};
  for (const PhotoGridLayout::RowSpan& span : spans) {
    // Spans without rows are skipped, so the result runs from the first filled span to the last:
    // spans 10 to 14 and 15 to 17 report 10 and 17.
    if (span.last < span.first) continue;
    if (shown.first < 0) shown.first = span.first;
    shown.second = span.last;
  }
  if (shown == _shownRows) return;
  // Stored before the signal, so that a receiver calling shownRows() reads the new range, and one
  // that changes the model is compared with it.
  _shownRows = shown;
  emit shownRowsChanged(shown.first, shown.second);
}

// The pinned header stays where it is while the tiles move: the view is painted anew rather
// than shifted.
void PhotoGridView::scrollContentsBy(int, int) {
  viewport()->update();
  _reportShownRows();
  // The pointer rests while the tiles move under it: the tile it is over now shows the button.
  if (_hovered >= 0) _setHovered(indexAt(viewport()->mapFromGlobal(QCursor::pos())).row());
}

void PhotoGridView::resizeEvent(QResizeEvent* event) {
  QAbstractItemView::resizeEvent(event);
  // The width comes first, because the content height that updateGeometries reads depends on it.
  _layout.setWidth(viewport()->width());
  updateGeometries();
}

void PhotoGridView::changeEvent(QEvent* event) {
  QAbstractItemView::changeEvent(event);
  if (event->type() == QEvent::FontChange) _rebuildLayout();
}

QRegion PhotoGridView::visualRegionForSelection(const QItemSelection& selection) const {
  // A selection may hold far more rows than are in view, so the whole viewport is repainted rather
  // than a region built for each tile.
  return selection.isEmpty() ? QRegion() : QRegion(viewport()->rect());
}

// Between the tiles at the rectangle's corners, in row order.
void PhotoGridView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
  const int scroll = verticalOffset();
  // The nearest row is taken because a corner can fall between tiles or beside them.
  const int from = _layout.rowNearest(rect.left(), static_cast<std::int64_t>(rect.top()) + scroll);
  const int to = _layout.rowNearest(rect.right(), static_cast<std::int64_t>(rect.bottom()) + scroll);
  if (from < 0 || to < 0 || selectionModel() == nullptr) return;
  const int last = _rowCount() - 1;
  if (last < 0) return;
  // Both ends are put in order and held to the last row, as sections may reach past the model: 12
  // and 3 with a last row of 9 select 3 to 9.
  selectionModel()->select(QItemSelection(_index(std::min(std::min(from, to), last)), _index(std::min(std::max(from, to), last))),
                           command);
}

// ---- selection and keys

void PhotoGridView::_selectRange(int from, int to, bool add) {
  if (selectionModel() == nullptr) return;
  // The anchor may lie after the other end, so the ends are put in order: 8 and 3 select 3 to 8.
  const QItemSelection range(_index(std::min(from, to)), _index(std::max(from, to)));
  selectionModel()->select(range, add ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect);
}

void PhotoGridView::_moveCurrentTo(int row, Qt::KeyboardModifiers modifiers) {
  const QModelIndex index = _index(row);
  if (!index.isValid() || selectionModel() == nullptr) return;
  if (modifiers & Qt::ShiftModifier) {
    // The anchor stays put while Shift is held, so the range grows and shrinks around it: from 5,
    // moving to 8 selects 5 to 8, and moving back to 7 leaves 5 to 7.
    if (_anchor < 0) _anchor = currentIndex().isValid() ? currentIndex().row() : row;
    _selectRange(_anchor, row, false);
  } else if (!(modifiers & Qt::ControlModifier)) {
    // A plain move selects just the new tile and starts later ranges from it. With Ctrl this is
    // skipped, and only the current tile moves.
    selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    _anchor = row;
  }
  // NoUpdate, as the selection has been settled above and the current tile must not change it.
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  scrollTo(index);
}

QModelIndex PhotoGridView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
  const int count = _rowCount();
  if (count == 0) return {};
  const QModelIndex current = currentIndex();
  // With no current tile, the first move key of any kind lands on the first row.
  if (!current.isValid()) return _index(0);
  const int row = current.row();
  const QRect tile = visualRect(current);
  switch (action) {
    case MoveLeft:
    case MovePrevious:
      return _index(std::max(0, row - 1));
    case MoveRight:
    case MoveNext:
      return _index(std::min(count - 1, row + 1));
    case MoveUp:
      return _index(_layout.rowAbove(row));
    case MoveDown:
      // Held to the last row of the model, beyond which _index would give nothing to move to.
      return _index(std::min(count - 1, _layout.rowBelow(row)));
    case MoveHome:
      return _index(0);
    case MoveEnd:
      return _index(count - 1);
    case MovePageUp:
    case MovePageDown: {
      const int step = std::max(1, viewport()->height());
      // A page is the viewport's height measured from the tile's centre, which keeps the column.
      // With the centre at 90, the scroll at 1000 and a height of 600, page down looks near 1690.
      const std::int64_t y = static_cast<std::int64_t>(tile.center().y()) + verticalOffset() +
                             (action == MovePageUp ? -step : step);
      return _index(std::min(count - 1, _layout.rowNearest(tile.center().x(), y)));
    }
  }
  return current;
}

void PhotoGridView::keyPressEvent(QKeyEvent* event) {
  // An ignored key goes on to the parent widget, so shortcuts there still work when the grid has
  // no use for it.
  if (model() == nullptr || selectionModel() == nullptr) {
    event->ignore();
    return;
  }
  if (event == QKeySequence::SelectAll) {
    selectAll();
    event->accept();
    return;
  }
  const QModelIndex current = currentIndex();
  std::optional<CursorAction> move;
  switch (event->key()) {
    case Qt::Key_Escape:
      // Escape is used up only if there is a selection to clear; otherwise the parent may act on
      // it, as a dialog does to close.
      if (!selectionModel()->hasSelection()) {
        event->ignore();
        return;
      }
      clearSelection();
      _anchor = -1;
      event->accept();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Keys activate at once, without the wait that _tap may put before a click.
      if (current.isValid()) emit activated(current);
      event->accept();
      return;
    case Qt::Key_Space:
      if (current.isValid()) {
        // Space toggles this tile and leaves the others as they are, like a click with Ctrl, and
        // likewise moves the anchor.
        selectionModel()->select(current, QItemSelectionModel::Toggle);
        _anchor = current.row();
      }
      event->accept();
      return;
    case Qt::Key_Left:
      move = MoveLeft;
      break;
    case Qt::Key_Right:
      move = MoveRight;
      break;
    case Qt::Key_Up:
      move = MoveUp;
      break;
    case Qt::Key_Down:
      move = MoveDown;
      break;
    case Qt::Key_Home:
      move = MoveHome;
      break;
    case Qt::Key_End:
      move = MoveEnd;
      break;
    case Qt::Key_PageUp:
      move = MovePageUp;
      break;
    case Qt::Key_PageDown:
      move = MovePageDown;
      break;
    default:
      event->ignore();
      return;
  }
  // Every key that is not a move has returned above, so `move` holds a value here.
  const QModelIndex target = moveCursor(*move, event->modifiers());
  if (target.isValid()) _moveCurrentTo(target.row(), event->modifiers());
  event->accept();
}

void PhotoGridView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QAbstractItemView::currentChanged(current, previous);
  // Screen readers hear the current tile's date.
  setAccessibleDescription(current.isValid() ? current.data(photo_grid::DateTextRole).toString() : QString());
  // Both the tile that loses the focus ring and the one that gains it have to be painted.
  viewport()->update();
}

// ---- the mouse

void PhotoGridView::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  const QPoint pos = event->position().toPoint();
  const QModelIndex index = indexAt(pos);
  // Kept for mouseReleaseEvent, which counts a click only when it ends on the same tile. Being
  // persistent, it follows the item if rows are inserted before the release.
  _pressed = index;
  _pressOnMore = false;
  if (selectionModel() == nullptr) return;
  if (!index.isValid()) {
    // A plain left click on empty space clears the selection. Ctrl and Shift keep it, so a missed
    // click does not lose a selection being built.
    if (event->button() == Qt::LeftButton && !(event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier))) {
      clearSelection();
    }
    event->accept();
    return;
  }
  const int row = index.row();
  if (event->button() == Qt::RightButton) {
    // A right click on a tile outside the selection makes it the selection, as file managers do.
    if (!selectionModel()->isSelected(index)) {
      selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
      _anchor = row;
    }
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    // Sent last, so that a receiver reading selectedRows() or menuRows() sees the selection this
    // click has just made.
    emit menuRequested(index, event->globalPosition().toPoint());
    event->accept();
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  // A press on the button leaves selection and anchor alone, so the menu can act on all the
  // selected rows. The release decides whether it opens.
  if (moreButtonRect(index).contains(pos)) {
    _pressOnMore = true;
    event->accept();
    return;
  }
  const Qt::KeyboardModifiers modifiers = event->modifiers();
  if (modifiers & Qt::ShiftModifier) {
    if (_anchor < 0) _anchor = currentIndex().isValid() ? currentIndex().row() : row;
    // With Ctrl as well, the range is added to the selection instead of replacing it. The anchor
    // does not move, so another Shift click spans from the same tile.
    _selectRange(_anchor, row, modifiers & Qt::ControlModifier);
  } else if (modifiers & Qt::ControlModifier) {
    selectionModel()->select(index, QItemSelectionModel::Toggle);
    _anchor = row;
  } else {
    selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    _anchor = row;
  }
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  event->accept();
}

void PhotoGridView::mouseMoveEvent(QMouseEvent* event) {
  // Over no tile the index is invalid and its row is -1, the value for nothing hovered.
  _setHovered(indexAt(event->position().toPoint()).row());
  event->accept();
}

void PhotoGridView::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const QModelIndex index = indexAt(pos);
  const bool same = index.isValid() && QPersistentModelIndex(index) == _pressed;
  // Both marks of the press are taken and cleared before any return, so that no release leaves
  // them behind for the next one.
  const bool onMore = std::exchange(_pressOnMore, false);
  _pressed = QPersistentModelIndex();
  event->accept();
  if (event->button() != Qt::LeftButton || !same) return;
  if (onMore) {
    // A press on the button that is released elsewhere on the tile does nothing: it neither opens
    // the menu nor counts as a click.
    if (moreButtonRect(index).contains(pos)) emit menuRequested(index, event->globalPosition().toPoint());
    return;
  }
  // Ctrl and Shift shape the selection; only a plain click opens.
  if (!(event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier))) _tap(index);
}

void PhotoGridView::_tap(const QModelIndex& index) {
  // Sent at once in either case; only the activation may wait for a possible second click.
  emit clicked(index);
  if (_tapTimers == nullptr) {
    emit activated(index);
    return;
  }
  // A further tap during the wait replaces both the item and the timer held.
  _tapped = index;
  _tapWait = _tapTimers->startSingleShot(QApplication::doubleClickInterval(), [this] {
    _tapWait.reset();
    // An item gone meanwhile (the list was reloaded) opens nothing.
    const QPersistentModelIndex tapped = std::exchange(_tapped, QPersistentModelIndex());
    if (tapped.isValid()) emit activated(tapped);
  });
}

void PhotoGridView::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const QModelIndex index = indexAt(pos);
  // Qt sends press, release, double click, release. The first release has already started the wait
  // in _tap, and it is ended here before it can activate the item. The "More" button is left out,
  // so that quick clicks on it stay presses of the button.
  if (_tapTimers != nullptr && event->button() == Qt::LeftButton && index.isValid() &&
      !moreButtonRect(index).contains(pos)) {
    // The first click's tap is not one: the double click stands for both.
    _tapWait.reset();
    _tapped = QPersistentModelIndex();
    // Nor is the release that ends the double click.
    _pressed = QPersistentModelIndex();
    emit doubleClicked(index);
    emit openFileRequested(index);
    event->accept();
    return;
  }
  // Otherwise the second click is a click of its own.
  mousePressEvent(event);
}

void PhotoGridView::contextMenuEvent(QContextMenuEvent* event) {
  // A right press already asked for the menu; the menu key asks for the current tile's.
  if (event->reason() != QContextMenuEvent::Keyboard) return;
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return;
  // The key event has no useful pointer position, so the menu is placed at the tile's centre.
  emit menuRequested(current, viewport()->mapToGlobal(visualRect(current).center()));
  event->accept();
}

void PhotoGridView::_setHovered(int row) {
  if (row == _hovered) return;
  // The old tile's place is read before _hovered changes, since both tiles need painting: one
  // loses the button, the other gains it. For -1 the rectangle is empty and nothing is repainted.
  const QRect before = visualRect(_index(_hovered));
  _hovered = row;
  viewport()->update(before);
  viewport()->update(visualRect(_index(_hovered)));
}

bool PhotoGridView::viewportEvent(QEvent* event) {
  // No mouse move arrives once the pointer is outside, so the button would otherwise stay on the
  // last tile.
  if (event->type() == QEvent::Leave) _setHovered(-1);
  return QAbstractItemView::viewportEvent(event);
}

// ---- painting

void PhotoGridView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QRect area = event->rect();
  const int scroll = verticalOffset();
  const QModelIndex current = currentIndex();
  const QItemSelectionModel* selection = selectionModel();
  const int count = _rowCount();
  const std::int64_t top = static_cast<std::int64_t>(area.top()) + scroll;
  // QRect::bottom() is the last pixel inside, and the + 1 makes this an exclusive end: an area
  // from 0 to 599 asks for content up to 600.
  const std::int64_t bottom = static_cast<std::int64_t>(area.bottom()) + 1 + scroll;
  for (const PhotoGridLayout::RowSpan& span : _layout.rowsIn(top, bottom)) {
    // The sections may name rows the model no longer has, so the row count is a limit too.
    for (int row = span.first; row <= span.last && row < count; ++row) {
      const QModelIndex index = _index(row);
      const QRect tile = gridToView(*_layout.tileRect(row), scroll);
      // A span covers whole lines of tiles, while the area to repaint may be a single tile, as
      // after a hover change.
      if (!tile.intersects(area)) continue;
      _paintTile(painter, tile, index, selection != nullptr && selection->isSelected(index), index == current);
    }
  }
  // Headers are drawn after the tiles so that they lie on top. With no section list there are none
  // to draw.
  if (_sections.empty()) return;
  const int header = _layout.metrics().headerHeight;
  // A negative result means no section at that height, and the search then starts at the first
  // one.
  const int firstSection = std::max(0, _layout.sectionAtY(top));
  for (int s = firstSection; s < _layout.sectionCount() && _layout.sectionTop(s) < bottom; ++s) {
    if (!_layout.section(s).hasHeader || _layout.section(s).rowCount == 0) continue;
    _paintHeader(painter, QRect(0, static_cast<int>(_layout.sectionTop(s) - scroll), viewport()->width(), header), s);
  }
  // The header of the section at the top stays, over its tiles scrolling under it.
  if (const std::optional<PinnedHeader> pinned = _layout.pinnedHeader(scroll)) {
    // The pinned header comes last, so that it covers tiles and other headers, and is placed by
    // the view's scroll rather than by the area being repainted.
    _paintHeader(painter, QRect(0, pinned->y, viewport()->width(), header), pinned->section);
  }
}

void PhotoGridView::_paintHeader(QPainter& p, const QRect& band, int section) {
  const PhotoGridSection& s = _sections[static_cast<size_t>(section)];
  // The band is filled first, or tiles passing under the pinned header would show through its
  // text.
  p.fillRect(band, palette().color(QPalette::Base));
  const QFont titleFont = headerTitleFont(font());
  const QFontMetrics titleMetrics(titleFont);
  const QRect text = band.adjusted(2, 0, -2, 0);
  p.setFont(titleFont);
  p.setPen(palette().color(QPalette::Text));
  const QString title = titleMetrics.elidedText(s.title, Qt::ElideRight, text.width());
  p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, title);
  if (s.subtitle.isEmpty()) return;
  // The subtitle follows the title as drawn, shortened or not: a title 100 wide from 2 puts it at
  // 114. Its width is held at 0 or more, since a long title can use up the band.
  const int left = text.left() + titleMetrics.horizontalAdvance(title) + (title.isEmpty() ? 0 : 12);
  p.setFont(font());
  p.setPen(palette().color(QPalette::PlaceholderText));
  p.drawText(QRect(left, text.top(), std::max(0, text.right() - left), text.height()), Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetrics(font()).elidedText(s.subtitle, Qt::ElideRight, std::max(0, text.right() - left)));
}

void PhotoGridView::_paintTile(QPainter& p, const QRect& tile, const QModelIndex& index, bool selected, bool current) {
  const QPalette& palette = this->palette();
  // The quiet placeholder: what shows until the row is read and its thumbnail decoded.
  p.fillRect(tile, palette.color(QPalette::AlternateBase));
  // An unread row has no other data to draw, so it shows neither selection, focus ring nor button.
  if (index.data(photo_grid::PlaceholderRole).toBool()) return;
  // Runs again after ThumbnailCache::ready, which repaints the viewport. The pixel ratio is passed
  // along for sharp pictures on scaled screens.
  paintThumbnail(&p, tile, palette, _thumbnails, index.data(photo_grid::ThumbnailPathRole).toString(),
                 viewport()->devicePixelRatioF(), 0);
  if (index.data(photo_grid::IsVideoRole).toBool()) {
    paintPlayMark(&p, tile, palette);
    paintCornerLabel(&p, tile, palette, index.data(photo_grid::DurationTextRole).toString());
  }
  // One painter serves all the tiles, so its pen, brush and smoothing are restored for the next
  // one.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (selected) {
    // The accent ring inside the tile, and the check mark at its top left.
    p.setPen(QPen(palette.color(QPalette::Highlight), 4));
    p.setBrush(Qt::NoBrush);
    // A pen 4 wide is centred on its line, so moving the line in by 2 keeps the ring inside the
    // tile. Drawn further out it would reach into the gap and be left behind by a repaint of the
    // tile alone.
    p.drawRect(QRectF(tile).adjusted(2, 2, -2, -2));
    const QRectF check(tile.left() + 8, tile.top() + 8, 22, 22);
    p.setPen(QPen(palette.color(QPalette::HighlightedText), 1.5));
    p.setBrush(palette.color(QPalette::Highlight));
    p.drawEllipse(check);
    QPainterPath tick;
    // The tick in three points: for a tile at 0, 0 the circle spans 8 to 30, and the line runs
    // from 14, 19 down to 17.5, 23 and up to 24.5, 15.
    tick.moveTo(check.left() + 6, check.center().y());
    tick.lineTo(check.left() + 9.5, check.bottom() - 7);
    tick.lineTo(check.right() - 5.5, check.top() + 7);
    p.setPen(QPen(palette.color(QPalette::HighlightedText), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
  } else if (current && hasFocus()) {
    p.setPen(QPen(palette.color(QPalette::Highlight), 2));
    p.setBrush(Qt::NoBrush);
    // A thinner ring than the selection's, so that the two differ; half its width keeps it inside
    // the tile. A selected tile does not get it as well.
    p.drawRect(QRectF(tile).adjusted(1, 1, -1, -1));
  }
  if (index.row() == _hovered) {
    // The round "More" button.
    const QRectF more = moreButtonRect(index);
    QColor back = palette.color(QPalette::ToolTipBase);
    back.setAlphaF(0.6);
    p.setPen(Qt::NoPen);
    p.setBrush(back);
    p.drawEllipse(more);
    p.setBrush(palette.color(QPalette::ToolTipText));
    // Three dots, 5 pixels apart and centred in the button.
    for (int i = -1; i <= 1; ++i) p.drawEllipse(QPointF(more.center().x() + i * 5.0, more.center().y()), 1.6, 1.6);
  }
  p.restore();
}

}  // namespace zentu
