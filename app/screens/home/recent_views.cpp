// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/recent_views.h"

#include "app/screens/home/recents_model.h"
#include "app/widgets/photo_tile_painting.h"
#include "app/utils/timer_source.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <utility>

namespace zentu {

// ---- the views

RecentItemView::RecentItemView(QWidget* parent) : QListView(parent) {
  // Lets the view measure one item and use its size for all, which holds because the list's rows
  // have one height.
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setMouseTracking(true);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  verticalScrollBar()->setSingleStep(24);
  connect(this, &QListView::clicked, this, &RecentItemView::_onTap);
}

RecentItemView::~RecentItemView() = default;

// Only the address is kept, so `timers` must outlive the view's use of it. A null pointer is what
// makes a tap open at once.
void RecentItemView::setDoubleClickOpensFile(TimerSource& timers) { _tapTimers = &timers; }

void RecentItemView::_onTap(const QModelIndex& index) {
  if (_tapTimers == nullptr) {
    emit openRequested(index);
    return;
  }
  // A persistent index follows its row when others are added or removed before it, and turns
  // invalid when the row goes or the model is reset.
  _tapped = index;
  // A second tap within the interval replaces both the row and the wait, so the last row tapped is
  // the one opened.
  _tapWait = _tapTimers->startSingleShot(QApplication::doubleClickInterval(), [this] {
    _tapWait.reset();
    // An item gone meanwhile (the list was reloaded) opens nothing.
    const QPersistentModelIndex tapped = std::exchange(_tapped, QPersistentModelIndex());
    if (tapped.isValid()) emit openRequested(tapped);
  });
}

void RecentItemView::setModel(QAbstractItemModel* model) {
  // The page swaps the recents' model for the whole library's and back: the old one's calls go.
  for (const QMetaObject::Connection& connection : std::exchange(_modelConnections, {})) disconnect(connection);
  // Comes before the connections below: slots run in the order they were connected, so the view
  // has handled a change itself before the height and the shown rows are worked out from it.
  QListView::setModel(model);
  if (model == nullptr) return;
  // Rows added to a model already shown (the next page of results read) need room as much as a
  // new list does: a view emptied at its present width gets no resize that would grow it.
  for (const auto rowsChanged : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
    _modelConnections.push_back(connect(model, rowsChanged, this, [this] {
      updateGrownHeight();
      _reportShownRows();
    }));
  }
  _modelConnections.push_back(connect(model, &QAbstractItemModel::modelReset, this, [this] {
    updateGrownHeight();
    _reportShownRows();
  }));
  // The new model may already hold rows, for which no signal will come.
  updateGrownHeight();
  _reportShownRows();
}

void RecentItemView::scrollContentsBy(int dx, int dy) {
  QListView::scrollContentsBy(dx, dy);
  // Reported after the base has moved the contents, since shownRows() asks what now lies at the
  // viewport's corners.
  _reportShownRows();
}

std::pair<int, int> RecentItemView::shownRows() const {
  const int count = model() == nullptr ? 0 : model()->rowCount();
  if (count == 0) return {-1, -1};
  const QRect area = viewport()->rect();
  const QModelIndex top = indexAt(area.topLeft());
  const QModelIndex bottom = indexAt(QPoint(area.left(), area.bottom()));
  // A corner may lie over no item. Three rows of 72 fill 216 pixels of a viewport 400 high, so the
  // bottom corner misses and the last row is taken as 3 - 1 = 2.
  return {top.isValid() ? top.row() : 0, bottom.isValid() ? bottom.row() : count - 1};
}

void RecentItemView::_reportShownRows() {
  const auto [first, last] = shownRows();
  emit shownRowsChanged(first, last);
}

void RecentItemView::setGrowsWithContent(bool grows) {
  _grows = grows;
  setVerticalScrollBarPolicy(grows ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  if (grows) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    updateGrownHeight();
  } else {
    // Growing fixed the height, which sets both the minimum and the maximum; both must be undone
    // before the view can be resized again.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  }
}

void RecentItemView::updateGrownHeight() {
  if (!_grows) return;
  const int height = contentHeight() + 2 * frameWidth();
  // setFixedHeight() resizes the view, and resizeEvent() calls this method again; the test ends
  // that round once the height fits. The minimum is compared too, because a view may have the
  // right height by chance without being held to it.
  if (height != this->height() || minimumHeight() != height) setFixedHeight(height);
}

void RecentItemView::mouseReleaseEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  // A release on the "More" button doesn't reach the base class, so it emits no clicked() and the
  // row is not opened as well.
  if (event->button() == Qt::LeftButton && index.isValid() &&
      moreButtonRect(visualRect(index)).contains(event->position().toPoint())) {
    emit moreRequested(index, event->globalPosition().toPoint());
    // The base handler, which would end the pressed state, is skipped, so it is ended here.
    setState(NoState);
    event->accept();
    return;
  }
  QListView::mouseReleaseEvent(event);
}

void RecentItemView::mouseDoubleClickEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  // Clicks on the "More" button are left out, so two quick ones there don't open the file.
  if (_tapTimers != nullptr && index.isValid() &&
      !moreButtonRect(visualRect(index)).contains(event->position().toPoint())) {
    // The first click's tap is not one: the double click stands for both.
    _tapWait.reset();
    _tapped = QPersistentModelIndex();
    emit openFileRequested(index);
  }
  QListView::mouseDoubleClickEvent(event);
}

void RecentItemView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  // A new width can change the height the content needs, so it is worked out again after the base
  // has taken the new size.
  updateGrownHeight();
  _reportShownRows();
}

RecentListView::RecentListView(QWidget* parent) : RecentItemView(parent) {
  setObjectName(QStringLiteral("homeRecentList"));
  setViewMode(QListView::ListMode);
}

int RecentListView::contentHeight() const {
  // Counted from the rows without asking the view's layout, so it relies on the delegate's
  // sizeHint() giving the same kRowHeight.
  return model() == nullptr ? 0 : model()->rowCount() * kRowHeight;
}

QRect RecentListView::moreButtonRect(const QRect& itemRect) const { return RecentListDelegate::moreRect(itemRect); }

// ---- drawing

RecentListDelegate::RecentListDelegate(ThumbnailCache& thumbnails, QObject* parent)
    : QStyledItemDelegate(parent), _thumbnails(thumbnails) {}

QSize RecentListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  // The width falls back to 320 when the option brings no rectangle.
  return QSize(option.rect.width() > 0 ? option.rect.width() : 320, RecentListView::kRowHeight);
}

QRect RecentListDelegate::moreRect(const QRect& row) {
  // The view's hit test and paint() both use this rectangle, so the dots drawn and the place that
  // answers a click stay together. A row 400 wide and 72 high at 0, 0 has right() 399 and centre y
  // 35, which puts the button at 359, 19.
  return QRect(row.right() - 8 - 32, row.center().y() - 16, 32, 32);
}

void RecentListDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QRect row = option.rect;
  const QPalette& palette = option.palette;
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  if (index.data(RecentsModel::SelectedRole).toBool()) {
    QColor highlight = palette.color(QPalette::Highlight);
    // Mostly transparent, and drawn before the rest, so the row's contents lie on top of the tint.
    highlight.setAlphaF(0.16);
    p->fillRect(row, highlight);
  }
  const QRect thumb(row.left() + 8, row.top() + 8, 56, 56);
  p->setPen(Qt::NoPen);
  p->setBrush(palette.color(QPalette::Button));
  p->drawRoundedRect(QRectF(thumb), 6, 6);
  const QWidget* widget = option.widget;
  paintThumbnail(p, thumb, palette, _thumbnails, index.data(RecentsModel::ThumbnailPathRole).toString(),
                 widget != nullptr ? widget->devicePixelRatioF() : 1.0, 6);

  const QRect more = moreRect(row);
  const int textLeft = thumb.right() + 16;
  // In a row 400 wide at 0, 0 the thumbnail ends at 63, the text starts at 79 and the button at
  // 359, which leaves 359 - 8 - 79 = 272 for the title before it is elided.
  const QRect titleRect(textLeft, row.top() + 14, more.left() - 8 - textLeft, 22);
  const QRect subtitleRect(textLeft, titleRect.bottom() + 2, titleRect.width(), 20);
  p->setPen(palette.color(QPalette::Text));
  p->setFont(option.font);
  p->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
              option.fontMetrics.elidedText(index.data(RecentsModel::TitleRole).toString(), Qt::ElideRight,
                                            titleRect.width()));
  p->setPen(palette.color(QPalette::PlaceholderText));
  p->drawText(subtitleRect, Qt::AlignLeft | Qt::AlignVCenter,
              option.fontMetrics.elidedText(index.data(RecentsModel::SubtitleRole).toString(), Qt::ElideRight,
                                            subtitleRect.width()));
  p->setPen(Qt::NoPen);
  p->setBrush(palette.color(QPalette::PlaceholderText));
  // Three dots, one above the other, 5 pixels apart around the button's centre.
  for (int i = -1; i <= 1; ++i) p->drawEllipse(QPointF(more.center().x(), more.center().y() + i * 5.0), 1.6, 1.6);
  p->setPen(QPen(palette.color(QPalette::Mid), 1));
  // bottom() is the row's own last pixel line, so the divider stays inside the row.
  p->drawLine(row.left(), row.bottom(), row.right(), row.bottom());
  p->restore();
}

}  // namespace zentu
