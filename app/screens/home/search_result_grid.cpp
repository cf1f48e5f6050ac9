/*
 * Shows search results as tiles and reports a right click or a long press on one of them. A left
 * press starts a one-shot timer; a move past the slop, a release or a new press drops it, and if
 * it fires on a tile the view emits `longPressed` and swallows the release that follows. The
 * delegate sizes a tile's text area from the row's texts, gives the picture the rest and paints
 * both from the model's roles. Painting, the mark's tooltip and the long press share the same
 * static geometry, so a line added to the text area must be counted in `textRect` too.
 */
#include "app/screens/home/search_result_grid.h"

#include "app/screens/home/search_results_model.h"
#include "app/screens/home/search_texts.h"
#include "app/utils/timer_source.h"
#include "app/widgets/glyph_icon.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>

#include <cmath>

namespace zentu {

// ---- the view

SearchResultGridView::SearchResultGridView(TimerSource& timers, QWidget* parent)
    : TileGridView(kAspect, parent), _timers(timers) {
  setObjectName(QStringLiteral("homeResultsGrid"));
  // Right clicks are answered in mousePressEvent; with this policy Qt leaves the context menu
  // event to the parent widget.
  setContextMenuPolicy(Qt::NoContextMenu);
  setDoubleClickOpensFile(timers);
}

// Defined here because the header only forward-declares Timer, and the unique_ptr needs the whole
// type to delete it.
SearchResultGridView::~SearchResultGridView() = default;

void SearchResultGridView::mousePressEvent(QMouseEvent* event) {
  _longPress.reset();
  _longPressFired = false;
  const QModelIndex index = indexAt(event->position().toPoint());
  // The base never sees a right press, so it changes neither the selection nor the current tile.
  if (event->button() == Qt::RightButton) {
    if (index.isValid()) emit revealRequested(index);
    event->accept();
    return;
  }
  // The base still gets this press below: the long press runs beside the ordinary tap handling
  // until it fires.
  if (event->button() == Qt::LeftButton && index.isValid()) {
    _pressAt = event->position().toPoint();
    _longPress = _timers.startSingleShot(kLongPressMs, [this] { _onLongPress(); });
  }
  TileGridView::mousePressEvent(event);
}

void SearchResultGridView::mouseMoveEvent(QMouseEvent* event) {
  // The distance is the sum of both axes: 5 across and 3 down make 8 and keep the long press, 5
  // and 4 make 9 and drop it.
  if (_longPress && (event->position().toPoint() - _pressAt).manhattanLength() > kLongPressSlop) _longPress.reset();
  TileGridView::mouseMoveEvent(event);
}

// A release that ends a long press is not also a tap.
void SearchResultGridView::mouseReleaseEvent(QMouseEvent* event) {
  _longPress.reset();
  if (_longPressFired) {
    _longPressFired = false;
    // The base's release handling is skipped, so the state its press handling may have entered is
    // ended here.
    setState(NoState);
    event->accept();
    return;
  }
  TileGridView::mouseReleaseEvent(event);
}

void SearchResultGridView::_onLongPress() {
  _longPress.reset();
  // The tile is looked up anew, since the rows may have changed while the timer ran. With no tile
  // there, the flag stays false and the release goes on to the base.
  const QModelIndex index = indexAt(_pressAt);
  if (!index.isValid()) return;
  // Set before the signal, so that the release is swallowed even if a slot runs an event loop of
  // its own.
  _longPressFired = true;
  const bool onText = SearchResultDelegate::textRect(visualRect(index), font(), index).contains(_pressAt);
  emit longPressed(index, onText);
}

// ---- the tile

namespace {

// At most `maxLines` lines of `text` wrapped to `width`, the last one cut with an ellipsis when
// the text goes on.
QStringList wrappedLines(const QString& text, const QFont& font, int width, int maxLines) {
  QStringList lines;
  if (text.isEmpty() || width <= 0) return lines;
  QTextLayout layout(text, font);
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // The last line allowed takes all the remaining text, not just what the layout put on it, so
    // that elidedText can tell whether anything is cut. `maxLines` must be at least 1 for this
    // test to be met.
    if (lines.size() == maxLines - 1) {
      const QString rest = text.mid(line.textStart());
      lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
      break;
    }
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines;
}

// Measures the snippet unwrapped and caps the answer at two lines: on a tile 200 wide the text has
// 184 pixels, so a snippet of 150 counts as one line and one of 300 or 900 as two. Both `textRect`
// and `paint` ask here, which keeps the space reserved equal to the lines drawn.
int snippetLineCount(const QString& snippet, const QFont& font, int width) {
  if (snippet.isEmpty()) return 0;
  return QFontMetrics(font).horizontalAdvance(snippet) > width ? 2 : 1;
}

QFont snippetFont(const QFont& small) {
  QFont font = small;
  font.setItalic(true);
  return font;
}

}  // namespace

// The view becomes the QObject parent and deletes the delegate; the model is only referred to and
// must stay alive while tiles are painted.
SearchResultDelegate::SearchResultDelegate(SearchResultGridView& view, SearchResultsModel& model)
    : QStyledItemDelegate(&view), _view(view), _model(model) {}

QSize SearchResultDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return _view.tileSize(); }

QFont SearchResultDelegate::smallFont(const QFont& viewFont) {
  QFont font = viewFont;
  // The theme gives fonts a pixel size and no point size; either may be the one that is set.
  if (viewFont.pixelSize() > 0) {
    // 14 pixels become 12 (12.04 rounded); 9 pixels would become 8 and are held at 9.
    font.setPixelSize(std::max(9, static_cast<int>(std::lround(viewFont.pixelSize() * 0.86))));
  } else if (viewFont.pointSizeF() > 0) {
    font.setPointSizeF(std::max(7.0, viewFont.pointSizeF() * 0.86));
  }
  return font;
}

QRect SearchResultDelegate::textRect(const QRect& tile, const QFont& font, const QModelIndex& index) {
  const QFont small = smallFont(font);
  const int line = QFontMetrics(small).height();
  const int width = tile.width() - 2 * kTextPadX;
  int lines = 1;
  if (!index.data(SearchResultsModel::DurationTextRole).toString().isEmpty()) ++lines;
  if (!index.data(SearchResultsModel::BadgeRole).toString().isEmpty()) ++lines;
  lines += snippetLineCount(index.data(SearchResultsModel::SnippetRole).toString(), snippetFont(small), width);
  // Never more than half the tile, so the picture keeps the upper half; `paint` leaves out the
  // badge or snippet lines that then don't fit.
  const int height = std::min(tile.height() / 2, lines * line + 2 * kTextPadY);
  // QRect::bottom() is the last row inside the rectangle, hence the + 1 here and in the fit tests
  // of `paint`.
  return QRect(tile.left(), tile.bottom() + 1 - height, tile.width(), height);
}

QRect SearchResultDelegate::bubbleRect(const QRect& picture) { return QRect(picture.right() - 6 - 24, picture.top() + 6, 24, 24); }

void SearchResultDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QRect tile = option.rect;
  const QPalette& palette = option.palette;
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  p->setPen(Qt::NoPen);
  p->setBrush(palette.color(QPalette::Button));
  p->drawRoundedRect(QRectF(tile).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);

  const QRect text = textRect(tile, option.font, index);
  const QRect picture(tile.left(), tile.top(), tile.width(), std::max(1, text.top() - tile.top()));
  // Only the picture's top corners are round: its lower edge meets the text area.
  p->save();
  p->setClipRect(picture);
  // Painted kRadius taller than the picture, so that the rounding of its lower corners falls
  // outside the clip.
  paintThumbnail(p, picture.adjusted(0, 0, 0, kRadius), palette, _model.thumbnails(),
                 index.data(SearchResultsModel::ThumbnailPathRole).toString(), _view.devicePixelRatioF(), kRadius);
  // Ends the clip, which would otherwise hide the text area drawn below the picture.
  p->restore();

  const QFont small = smallFont(option.font);
  if (index.data(SearchResultsModel::IsVideoRole).toBool()) {
    paintPlayMark(p, picture, palette);
    const QString frameTime = index.data(SearchResultsModel::FrameTimeTextRole).toString();
    if (!frameTime.isEmpty()) {
      QFont labelFont = small;
      // Only a font sized in pixels is made one smaller again; one sized in points keeps the small
      // size.
      if (labelFont.pixelSize() > 0) labelFont.setPixelSize(std::max(9, labelFont.pixelSize() - 1));
      const QFontMetrics metrics(labelFont);
      const int width = metrics.horizontalAdvance(frameTime) + 10;
      const QRect label(picture.right() - 6 - width, picture.bottom() - 6 - (metrics.height() + 2), width, metrics.height() + 2);
      QColor back = palette.color(QPalette::ToolTipBase);
      back.setAlphaF(0.65);
      p->setPen(Qt::NoPen);
      p->setBrush(back);
      p->drawRoundedRect(QRectF(label), 4, 4);
      p->setFont(labelFont);
      p->setPen(palette.color(QPalette::ToolTipText));
      p->drawText(label, Qt::AlignCenter, frameTime);
    }
  }
  // Not tied to the video check above, but the model fills the snippet of videos only.
  const QString snippet = index.data(SearchResultsModel::SnippetRole).toString();
  if (!snippet.isEmpty()) {
    const QRect bubble = bubbleRect(picture);
    QColor back = palette.color(QPalette::ToolTipBase);
    back.setAlphaF(0.75);
    p->setPen(Qt::NoPen);
    p->setBrush(back);
    p->drawEllipse(bubble);
    paintGlyph(*p, Glyph::chatBubble, QRectF(bubble).adjusted(5, 5, -5, -5), palette.color(QPalette::ToolTipText));
  }

  // The text area: date, duration, snippet.
  const QFontMetrics metrics(small);
  const int line = metrics.height();
  const int width = text.width() - 2 * kTextPadX;
  // `y` moves down a line after each text drawn, in the order date, duration, badge, snippet.
  int y = text.top() + kTextPadY;
  p->setFont(small);
  p->setPen(palette.color(QPalette::Text));
  p->drawText(QRect(text.left() + kTextPadX, y, width, line), Qt::AlignLeft | Qt::AlignVCenter,
              metrics.elidedText(index.data(SearchResultsModel::DateTextRole).toString(), Qt::ElideRight, width));
  y += line;
  const QString duration = index.data(SearchResultsModel::DurationTextRole).toString();
  if (!duration.isEmpty()) {
    p->setPen(palette.color(QPalette::PlaceholderText));
    p->drawText(QRect(text.left() + kTextPadX, y, width, line), Qt::AlignLeft | Qt::AlignVCenter, duration);
    y += line;
  }
  const QString badge = index.data(SearchResultsModel::BadgeRole).toString();
  if (!badge.isEmpty() && y + line <= text.bottom() + 1) {
    // A devices mark and the badge, one line.
    const int mark = std::max(8, line - 4);
    paintGlyph(*p, Glyph::computer, QRectF(text.left() + kTextPadX, y + (line - mark) / 2.0, mark, mark),
               palette.color(QPalette::PlaceholderText));
    p->setPen(palette.color(QPalette::PlaceholderText));
    const int left = text.left() + kTextPadX + mark + 4;
    p->drawText(QRect(left, y, width - mark - 4, line), Qt::AlignLeft | Qt::AlignVCenter,
                metrics.elidedText(badge, Qt::ElideRight, width - mark - 4));
    y += line;
  }
  if (!snippet.isEmpty()) {
    const QFont italic = snippetFont(small);
    p->setFont(italic);
    p->setPen(palette.color(QPalette::Highlight));
    // The same font and width as in `textRect`, so the count matches the height reserved.
    const QStringList lines = wrappedLines(snippet, italic, width, snippetLineCount(snippet, italic, width));
    for (const QString& part : lines) {
      // Reached when the area was capped at half the tile: whole lines are dropped rather than cut
      // through.
      if (y + line > text.bottom() + 1) break;
      p->drawText(QRect(text.left() + kTextPadX, y, width, line), Qt::AlignLeft | Qt::AlignVCenter, part);
      y += line;
    }
  }

  // Follows the model's selected id, not the view's own selection state. Drawn last to lie over
  // the picture; inset by 1, the pen of 2 stays within the tile.
  if (index.data(SearchResultsModel::SelectedRole).toBool()) {
    p->setPen(QPen(palette.color(QPalette::Highlight), 2));
    p->setBrush(Qt::NoBrush);
    p->drawRoundedRect(QRectF(tile).adjusted(1, 1, -1, -1), kRadius, kRadius);
  }
  p->restore();
}

// Over the spoken-words mark the tooltip explains the mark; elsewhere the base shows the row's own
// ToolTipRole text. Returning true keeps the base from replacing the first with the second.
bool SearchResultDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
  if (event->type() == QEvent::ToolTip && index.isValid() && !index.data(SearchResultsModel::SnippetRole).toString().isEmpty()) {
    const QRect text = textRect(option.rect, option.font, index);
    // Only the top and right edges matter to `bubbleRect`, so the least height `paint` gives the
    // picture isn't needed here.
    const QRect picture(option.rect.left(), option.rect.top(), option.rect.width(), text.top() - option.rect.top());
    if (bubbleRect(picture).contains(event->pos())) {
      QToolTip::showText(event->globalPos(), search_texts::kSpokenWordsMatch, view);
      return true;
    }
  }
  return QStyledItemDelegate::helpEvent(event, view, option, index);
}

}  // namespace zentu
