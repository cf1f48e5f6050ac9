#include "app/screens/home/recent_views.h"

#include "app/screens/home/recents_model.h"
#include "app/widgets/thumbnail_cache.h"
#include "app/utils/timer_source.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <cmath>
#include <utility>

namespace zentu {

// ---- the views

RecentItemView::RecentItemView(QWidget* parent) : QListView(parent) {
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

void RecentItemView::setDoubleClickOpensFile(TimerSource& timers) { _tapTimers = &timers; }

void RecentItemView::_onTap(const QModelIndex& index) {
  if (_tapTimers == nullptr) {
    emit openRequested(index);
    return;
  }
  _tapped = index;
  _tapWait = _tapTimers->startSingleShot(QApplication::doubleClickInterval(), [this] {
    _tapWait.reset();
    // An item gone meanwhile (the list was reloaded) opens nothing.
    const QPersistentModelIndex tapped = std::exchange(_tapped, QPersistentModelIndex());
    if (tapped.isValid()) emit openRequested(tapped);
  });
}

void RecentItemView::setModel(QAbstractItemModel* model) {
  QListView::setModel(model);
  if (model == nullptr) return;
  // Rows added to a model already shown (the next page of results read) need room as much as a
  // new list does: a view emptied at its present width gets no resize that would grow it.
  connect(model, &QAbstractItemModel::rowsInserted, this, [this] { updateGrownHeight(); });
  connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { updateGrownHeight(); });
  connect(model, &QAbstractItemModel::modelReset, this, [this] { updateGrownHeight(); });
  updateGrownHeight();
}

void RecentItemView::setGrowsWithContent(bool grows) {
  _grows = grows;
  setVerticalScrollBarPolicy(grows ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  if (grows) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    updateGrownHeight();
  } else {
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  }
}

void RecentItemView::updateGrownHeight() {
  if (!_grows) return;
  const int height = contentHeight() + 2 * frameWidth();
  if (height != this->height() || minimumHeight() != height) setFixedHeight(height);
}

void RecentItemView::mouseReleaseEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  if (event->button() == Qt::LeftButton && index.isValid() &&
      moreButtonRect(visualRect(index)).contains(event->position().toPoint())) {
    emit moreRequested(index, event->globalPosition().toPoint());
    setState(NoState);
    event->accept();
    return;
  }
  QListView::mouseReleaseEvent(event);
}

void RecentItemView::mouseDoubleClickEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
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
  updateGrownHeight();
}

TileGridView::TileGridView(double aspect, QWidget* parent)
    : RecentItemView(parent), _aspect(aspect), _tile(kMaxTileWidth, static_cast<int>(kMaxTileWidth / aspect)) {
  setViewMode(QListView::IconMode);
  setMovement(QListView::Static);
  setResizeMode(QListView::Adjust);
  setWrapping(true);
  setFlow(QListView::LeftToRight);
  setSpacing(0);
  setLayoutMode(QListView::SinglePass);
  // The icon mode centres each tile in its cell, half a gap in from either side; the viewport
  // reaches that half gap past the view's edges, so that the outer tiles meet the column's edges
  // and only the gaps between tiles remain.
  setViewportMargins(-kGap / 2, 0, -kGap / 2, 0);
}

void TileGridView::_layoutTiles() {
  const int width = std::max(1, viewport()->width());
  _columns = std::max(1, static_cast<int>(std::ceil(static_cast<double>(width) / (kMaxTileWidth + kGap))));
  // One pixel short of the width: cells that reach the viewport's last pixel make the icon mode
  // wrap the row's last tile onto a row of its own.
  const int cellWidth = std::max(1, (width - 1) / _columns);
  const int tileWidth = std::max(1, cellWidth - kGap);
  _tile = QSize(tileWidth, static_cast<int>(std::lround(tileWidth / _aspect)));
  setGridSize(QSize(cellWidth, _tile.height() + kGap));
}

void TileGridView::resizeEvent(QResizeEvent* event) {
  _layoutTiles();
  RecentItemView::resizeEvent(event);
}

int TileGridView::contentHeight() const {
  const int rows = model() == nullptr ? 0 : (model()->rowCount() + _columns - 1) / _columns;
  return rows * (_tile.height() + kGap);
}

RecentGridView::RecentGridView(QWidget* parent) : TileGridView(kAspect, parent) {
  setObjectName(QStringLiteral("homeRecentGrid"));
}

QRect RecentGridView::moreButtonRect(const QRect& itemRect) const { return RecentGridDelegate::moreRect(itemRect); }

RecentListView::RecentListView(QWidget* parent) : RecentItemView(parent) {
  setObjectName(QStringLiteral("homeRecentList"));
  setViewMode(QListView::ListMode);
}

int RecentListView::contentHeight() const {
  return model() == nullptr ? 0 : model()->rowCount() * kRowHeight;
}

QRect RecentListView::moreButtonRect(const QRect& itemRect) const { return RecentListDelegate::moreRect(itemRect); }

// ---- drawing

namespace {

// A picture frame crossed out, in the outline colour.
void paintBrokenImage(QPainter* p, const QRect& area, const QPalette& palette) {
  const int side = std::min(area.width(), area.height()) / 3;
  const QRect mark(area.center().x() - side / 2, area.center().y() - side / 2, side, side);
  p->setPen(QPen(palette.color(QPalette::Dark), std::max(1.5, side / 20.0)));
  p->setBrush(Qt::NoBrush);
  p->drawRoundedRect(mark, side / 8.0, side / 8.0);
  p->drawLine(mark.topLeft(), mark.bottomRight());
}

void paintMoreChip(QPainter* p, const QRect& chip, const QPalette& palette) {
  QColor back = palette.color(QPalette::ToolTipBase);
  back.setAlphaF(0.55);
  p->setPen(Qt::NoPen);
  p->setBrush(back);
  p->drawRoundedRect(chip, 6, 6);
  p->setBrush(palette.color(QPalette::ToolTipText));
  const QPointF centre = QRectF(chip).center();
  for (int i = -1; i <= 1; ++i) p->drawEllipse(QPointF(centre.x() + i * 5.0, centre.y()), 1.6, 1.6);
}

}  // namespace

void paintPlayMark(QPainter* p, const QRect& picture, const QPalette& palette) {
  const QRectF circle(picture.left() + 8, picture.bottom() - 8 - 26, 26, 26);
  QColor shadow = palette.color(QPalette::ToolTipBase);
  shadow.setAlphaF(0.3);
  p->setPen(Qt::NoPen);
  p->setBrush(shadow);
  p->drawEllipse(circle.adjusted(-1, -1, 1, 1));
  QColor mark = palette.color(QPalette::ToolTipText);
  mark.setAlphaF(0.9);
  p->setPen(QPen(mark, 2));
  p->setBrush(Qt::NoBrush);
  p->drawEllipse(circle.adjusted(1, 1, -1, -1));
  QPainterPath triangle;
  const QPointF c = circle.center();
  triangle.moveTo(c.x() - 3.5, c.y() - 6);
  triangle.lineTo(c.x() + 6, c.y());
  triangle.lineTo(c.x() - 3.5, c.y() + 6);
  triangle.closeSubpath();
  p->fillPath(triangle, mark);
}

void paintThumbnail(QPainter* painter, const QRect& area, const QPalette& palette, RecentsModel& model,
                    const QString& thumbnailPath, qreal devicePixelRatio, int cornerRadius) {
  paintThumbnail(painter, area, palette, model.thumbnails(), thumbnailPath, devicePixelRatio, cornerRadius);
}

void paintThumbnail(QPainter* painter, const QRect& area, const QPalette& palette, ThumbnailCache& cache,
                    const QString& thumbnailPath, qreal devicePixelRatio, int cornerRadius) {
  if (thumbnailPath.isEmpty() || cache.isUnreadable(thumbnailPath)) {
    paintBrokenImage(painter, area, palette);
    return;
  }
  const QSize pixels(static_cast<int>(std::ceil(area.width() * devicePixelRatio)),
                     static_cast<int>(std::ceil(area.height() * devicePixelRatio)));
  QPixmap pixmap =
      cache.pixmap(thumbnailPath, pixels, static_cast<int>(std::lround(cornerRadius * devicePixelRatio)));
  if (pixmap.isNull()) return;  // the card's own colour stands in until the decode is done
  pixmap.setDevicePixelRatio(devicePixelRatio);
  painter->drawPixmap(area.topLeft(), pixmap);
}

RecentGridDelegate::RecentGridDelegate(RecentGridView& view, RecentsModel& model)
    : QStyledItemDelegate(&view), _view(view), _model(model) {}

QSize RecentGridDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return _view.tileSize(); }

QRect RecentGridDelegate::dateRect(const QRect& tile) {
  return QRect(tile.left() + 8, tile.bottom() + 1 - kDateLine, tile.width() - 16, kDateLine - 1);
}

QFont RecentGridDelegate::dateFont(const QFont& viewFont, int width) {
  // The longest a date of the tiles' form gets ("Jan 5, 2024 3:07 PM" at its widest): every tile
  // of a grid then draws its date at the same size.
  static const QString widest = QStringLiteral("May 28, 2024 12:58 PM");
  QFont font = viewFont;
  auto fits = [&font, width] { return QFontMetrics(font).horizontalAdvance(widest) <= width; };
  // The theme gives fonts a pixel size and no point size; either may be the one that is set.
  if (viewFont.pixelSize() > 0) {
    const int start = std::max(1, static_cast<int>(std::lround(viewFont.pixelSize() * 0.85)));
    const int floor = std::max(1, static_cast<int>(std::lround(viewFont.pixelSize() * 0.7)));
    for (int size = start; size >= floor; --size) {
      font.setPixelSize(size);
      if (fits()) break;
    }
  } else if (viewFont.pointSizeF() > 0) {
    const qreal start = viewFont.pointSizeF() * 0.85;
    const qreal floor = viewFont.pointSizeF() * 0.7;
    for (qreal size = start; size >= floor; size -= 0.5) {
      font.setPointSizeF(size);
      if (fits()) break;
    }
  }
  return font;
}

QRect RecentGridDelegate::moreRect(const QRect& tile) { return QRect(tile.right() - 6 - 28, tile.top() + 6, 28, 22); }

void RecentGridDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QRect tile = option.rect;
  const QPalette& palette = option.palette;
  const bool selected = index.data(RecentsModel::SelectedRole).toBool();
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  p->setPen(Qt::NoPen);
  p->setBrush(palette.color(QPalette::Button));
  p->drawRoundedRect(QRectF(tile).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);

  // The thumbnail comes with its corners already rounded: no clip path while scrolling.
  const QRect picture(tile.left(), tile.top(), tile.width(), std::max(1, tile.height() - kDateLine));
  paintThumbnail(p, picture, palette, _model, index.data(RecentsModel::ThumbnailPathRole).toString(),
                 _view.devicePixelRatioF(), 12);

  if (index.data(RecentsModel::IsVideoRole).toBool()) paintPlayMark(p, picture, palette);
  paintMoreChip(p, moreRect(tile), palette);

  const QRect dateRect = RecentGridDelegate::dateRect(tile);
  const QFont small = dateFont(option.font, dateRect.width());
  p->setFont(small);
  p->setPen(palette.color(QPalette::PlaceholderText));
  const QString date = QFontMetrics(small).elidedText(index.data(RecentsModel::DateTextRole).toString(),
                                                      Qt::ElideRight, dateRect.width());
  p->drawText(dateRect, Qt::AlignLeft | Qt::AlignVCenter, date);

  if (selected) {
    p->setPen(QPen(palette.color(QPalette::Highlight), 2));
    p->setBrush(Qt::NoBrush);
    p->drawRoundedRect(QRectF(tile).adjusted(1, 1, -1, -1), 12, 12);
  }
  p->restore();
}

RecentListDelegate::RecentListDelegate(RecentsModel& model, QObject* parent)
    : QStyledItemDelegate(parent), _model(model) {}

QSize RecentListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return QSize(option.rect.width() > 0 ? option.rect.width() : 320, RecentListView::kRowHeight);
}

QRect RecentListDelegate::moreRect(const QRect& row) {
  return QRect(row.right() - 8 - 32, row.center().y() - 16, 32, 32);
}

void RecentListDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QRect row = option.rect;
  const QPalette& palette = option.palette;
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  if (index.data(RecentsModel::SelectedRole).toBool()) {
    QColor highlight = palette.color(QPalette::Highlight);
    highlight.setAlphaF(0.16);
    p->fillRect(row, highlight);
  }
  const QRect thumb(row.left() + 8, row.top() + 8, 56, 56);
  p->setPen(Qt::NoPen);
  p->setBrush(palette.color(QPalette::Button));
  p->drawRoundedRect(QRectF(thumb), 6, 6);
  const QWidget* widget = option.widget;
  paintThumbnail(p, thumb, palette, _model, index.data(RecentsModel::ThumbnailPathRole).toString(),
                 widget != nullptr ? widget->devicePixelRatioF() : 1.0, 6);

  const QRect more = moreRect(row);
  const int textLeft = thumb.right() + 16;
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
  for (int i = -1; i <= 1; ++i) p->drawEllipse(QPointF(more.center().x(), more.center().y() + i * 5.0), 1.6, 1.6);
  p->setPen(QPen(palette.color(QPalette::Mid), 1));
  p->drawLine(row.left(), row.bottom(), row.right(), row.bottom());
  p->restore();
}

}  // namespace zentu
