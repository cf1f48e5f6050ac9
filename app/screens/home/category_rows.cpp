// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/category_rows.h"

#include "app/screens/home/browse_texts.h"
#include "app/utils/style_roles.h"
#include "app/utils/zentu_theme.h"
#include "app/widgets/face_crop_circle.h"
#include "app/widgets/face_crop_loader.h"
#include "app/widgets/flag_mark.h"
#include "app/widgets/plain_text.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace zentu {

// Shows a category's items as a list whose rows are painted on demand. The model holds the items,
// the delegate measures and paints them, and the view turns a click or Enter into rowChosen. The
// delegate takes items straight from the model, not through data(), which serves the roles for
// text, tool tip and accessibility. The pressed row is kept by the view and read back by the
// delegate while it paints. Row height, whole width and layout rest on the same margins, mark
// sizes and fonts, so a change to one must be carried to the others.
Glyph categoryGlyph(InsightCategory category) {
  switch (category) {
    case InsightCategory::people: return Glyph::people;
    case InsightCategory::locations: return Glyph::place;
    case InsightCategory::countries: return Glyph::globe;
    case InsightCategory::trips: return Glyph::flight;
  }
  return Glyph::image;
}

// ---- model

CategoryItemsModel::CategoryItemsModel(QObject* parent) : QAbstractListModel(parent) {}

void CategoryItemsModel::setItems(std::vector<CategoryItem> items) {
  // The items are replaced between the two reset calls, so that attached views drop their old
  // indexes, the current row among them. Enter then chooses nothing until a row is current again.
  beginResetModel();
  _items = std::move(items);
  endResetModel();
}

int CategoryItemsModel::rowCount(const QModelIndex& parent) const {
  // A flat list: a row has no children, so a valid parent counts none.
  return parent.isValid() ? 0 : static_cast<int>(_items.size());
}

QVariant CategoryItemsModel::data(const QModelIndex& index, int role) const {
  // item() does no range check of its own, so a row past the end must be stopped here.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const CategoryItem& shown = item(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return shown.label;
    case Qt::ToolTipRole:
      return plainToolTip(shown.label);
    case Qt::AccessibleDescriptionRole:
      // A screen reader names the flag from its emoji.
      if (shown.category == InsightCategory::countries) return flagOrFallback(shown.countryCode);
      if (shown.category == InsightCategory::locations && !shown.country.isEmpty()) return shown.country;
      return {};
    default:
      return {};
  }
}

// ---- delegate

CategoryRowDelegate::CategoryRowDelegate(InsightCategory category, FaceCropCache* faces, QObject* parent)
    : QStyledItemDelegate(parent), _category(category), _faces(faces) {}

// Only size and weight come from the theme; family and the rest stay the view's. The pixel size
// replaces a size the base font had in points.
QFont CategoryRowDelegate::styledFont(const QFont& base, const char* textStyle) {
  const TextStyleSpec spec = ZentuTheme::textStyle(QLatin1String(textStyle));
  QFont font = base;
  font.setPixelSize(spec.pixelSize);
  font.setWeight(static_cast<QFont::Weight>(spec.weight));
  return font;
}

QSize CategoryRowDelegate::_markSize() const {
  switch (_category) {
    case InsightCategory::people: return {kFaceDiameter, kFaceDiameter};
    // Multiplying before dividing keeps the half in whole numbers: 18 * 3 / 2 is 27, so a flag is
    // 27 by 18.
    case InsightCategory::countries: return {kMarkHeight * 3 / 2, kMarkHeight};  // a flag's shape
    case InsightCategory::locations:
    case InsightCategory::trips: break;
  }
  return {kMarkHeight, kMarkHeight};
}

// The taller of text and mark decides, plus both margins: a people row is at least 32 + 12 = 44
// pixels. No item is asked for, because the view measures one row and uses its height for the
// rest.
int CategoryRowDelegate::rowHeight(const QFont& base) const {
  int lines = QFontMetrics(styledFont(base, style::kBodyMedium)).height();
  // Every place has room for its country, so that all rows are one height.
  if (_category == InsightCategory::locations) lines += QFontMetrics(styledFont(base, style::kLabelSmall)).height();
  return std::max(lines, _markSize().height()) + 2 * kMarginY;
}

// Adds up what layout() takes away, so at this width nothing is cut. For people the fixed parts
// are 24 + 32 + 10 + 12 = 78 pixels, with the name and the count on top.
int CategoryRowDelegate::wholeWidth(const CategoryItem& item, const QFont& base) const {
  int text = QFontMetrics(styledFont(base, style::kBodyMedium)).horizontalAdvance(item.label);
  if (item.category == InsightCategory::locations && !item.country.isEmpty()) {
    text = std::max(text, QFontMetrics(styledFont(base, style::kLabelSmall)).horizontalAdvance(item.country));
  }
  const int count =
      QFontMetrics(styledFont(base, style::kBodySmall)).horizontalAdvance(browse_texts::photoCount(item.photoCount));
  return 2 * kMarginX + _markSize().width() + kSpacing + text + kBeforeCount + count;
}

CategoryRowLayout CategoryRowDelegate::layout(const QRect& row, const CategoryItem& item, const QFont& base) const {
  CategoryRowLayout parts;
  const QRect content = row.adjusted(kMarginX, kMarginY, -kMarginX, -kMarginY);
  const QSize mark = _markSize();
  parts.mark = QRect(QPoint(content.left(), content.top() + (content.height() - mark.height()) / 2), mark);

  // The count shows whole: the names give way.
  parts.countText = browse_texts::photoCount(item.photoCount);
  const int countWidth = QFontMetrics(styledFont(base, style::kBodySmall)).horizontalAdvance(parts.countText);
  // QRect::right() is the last pixel inside, hence the 1 added. In a row 300 wide starting at 0,
  // the content ends at pixel 287, and a count 50 wide starts at 238.
  parts.count = QRect(content.right() + 1 - countWidth, content.top(), countWidth, content.height());

  const int textLeft = parts.mark.right() + 1 + kSpacing;
  // A row too narrow for its fixed parts would give a negative width; it is held at 0. With a face
  // in the 300-pixel row above, the text starts at 54 and gets 238 - 12 - 54 = 172 pixels.
  const int textWidth = std::max(0, parts.count.left() - kBeforeCount - textLeft);
  const QFontMetrics name(styledFont(base, style::kBodyMedium));
  parts.nameText = name.elidedText(item.label, Qt::ElideRight, textWidth);
  // Otherwise the country rectangle stays empty, which is how paint() knows to draw no second
  // line.
  if (item.category == InsightCategory::locations && !item.country.isEmpty()) {
    const QFontMetrics country(styledFont(base, style::kLabelSmall));
    const int top = content.top() + (content.height() - name.height() - country.height()) / 2;
    parts.name = QRect(textLeft, top, textWidth, name.height());
    parts.country = QRect(textLeft, parts.name.bottom() + 1, textWidth, country.height());
    parts.countryText = country.elidedText(item.country, Qt::ElideRight, textWidth);
  } else {
    // One line, centred in the row (a place without a country in the room of two).
    parts.name = QRect(textLeft, content.top(), textWidth, content.height());
  }
  return parts;
}

QSize CategoryRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return {0, rowHeight(option.font)};
}

void CategoryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* model = qobject_cast<const CategoryItemsModel*>(index.model());
  // The cast gives null when the index comes from another model, a proxy included, and then
  // nothing is painted: the view must hold a CategoryItemsModel directly. Returning before save()
  // keeps save and restore paired.
  if (model == nullptr || index.row() >= model->rowCount()) return;
  const CategoryItem& item = model->item(index.row());
  const QPalette& palette = option.palette;
  const CategoryRowLayout parts = layout(option.rect, item, option.font);
  painter->save();

  // The state layer of a row button: the text colour at 8 % over the row, 12 % while pressed.
  const auto* view = qobject_cast<const CategoryRowsView*>(option.widget);
  // Pressed comes from the view, as the style option's state is not asked for it. In another kind
  // of widget the cast is null and only hover and focus show.
  const bool pressed = view != nullptr && view->pressedRow() == index.row();
  if (pressed || option.state.testAnyFlags(QStyle::State_MouseOver | QStyle::State_HasFocus)) {
    QColor layer = palette.color(QPalette::Text);
    layer.setAlphaF(pressed ? 0.12f : 0.08f);
    painter->fillRect(option.rect, layer);
  }

  switch (item.category) {
    case InsightCategory::people: {
      // Only a row painted asks for its face; the placeholder stands in until the crop comes.
      std::optional<QImage> crop;
      // Without a cache or a representative face the crop stays unset, and the circle is painted
      // from a null image.
      if (_faces != nullptr && item.representativeFaceId) crop = _faces->crop(*item.representativeFaceId);
      paintFaceCircle(*painter, QRectF(parts.mark), crop.value_or(QImage()), palette);
      break;
    }
    case InsightCategory::countries:
      paintCountryFlagOrGlobe(*painter, QRectF(parts.mark), item.countryCode, palette.color(QPalette::Link),
                              palette.color(QPalette::Mid));
      break;
    case InsightCategory::locations:
    case InsightCategory::trips:
      paintGlyph(*painter, categoryGlyph(item.category), QRectF(parts.mark), palette.color(QPalette::Link));
      break;
  }

  painter->setFont(styledFont(option.font, style::kBodyMedium));
  painter->setPen(palette.color(QPalette::Text));
  painter->drawText(parts.name, Qt::AlignLeft | Qt::AlignVCenter, parts.nameText);
  painter->setPen(palette.color(QPalette::PlaceholderText));  // muted: on-surface variant
  if (!parts.country.isEmpty()) {
    painter->setFont(styledFont(option.font, style::kLabelSmall));
    painter->drawText(parts.country, Qt::AlignLeft | Qt::AlignVCenter, parts.countryText);
  }
  painter->setFont(styledFont(option.font, style::kBodySmall));
  painter->drawText(parts.count, Qt::AlignLeft | Qt::AlignVCenter, parts.countText);
  // The painter goes on to other rows, so the pen and fonts set here must not stay in it.
  painter->restore();
}

// ---- view

CategoryRowsView::CategoryRowsView(QWidget* parent) : QListView(parent) {
  setObjectName(QStringLiteral("homeCategoryRows"));
  // One height for every row: a hundred thousand rows lay out at once.
  setUniformItemSizes(true);
  setFrameShape(QFrame::NoFrame);
  // The rows take the menu's width (their names give way), and only scroll down.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Nothing is ever selected, but the current row still moves with the arrow keys, and Enter goes
  // by that.
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setMouseTracking(true);
  // Reached by Tab for Enter; a click chooses without taking the focus from the filter field.
  setFocusPolicy(Qt::TabFocus);
  // Hover events on the viewport tell the view which row the pointer is over; the delegate gets it
  // as State_MouseOver.
  viewport()->setAttribute(Qt::WA_Hover);
  viewport()->setCursor(Qt::PointingHandCursor);
  // The rows stand on the menu's own surface, not on the page's.
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
}

void CategoryRowsView::mousePressEvent(QMouseEvent* event) {
  QListView::mousePressEvent(event);
  // A press below the last row finds no index, whose row is -1, and so marks nothing.
  if (event->button() == Qt::LeftButton) _press(indexAt(event->position().toPoint()).row());
}

void CategoryRowsView::mouseReleaseEvent(QMouseEvent* event) {
  // Read before _press(-1) clears it. Press and release must meet on one row: down on 3 and up on
  // 5 chooses nothing, and dragging off a row thus cancels the click.
  const int pressed = _pressedRow;
  QListView::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton) return;
  _press(-1);
  const QModelIndex under = indexAt(event->position().toPoint());
  if (pressed >= 0 && under.isValid() && under.row() == pressed) emit rowChosen(pressed);
}

void CategoryRowsView::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
    // Accepted, so the key does not travel on to a parent widget. With no current row Enter takes
    // the list's usual way below.
    event->accept();
    emit rowChosen(currentIndex().row());
    return;
  }
  QListView::keyPressEvent(event);
}

void CategoryRowsView::_press(int row) {
  if (row == _pressedRow) return;
  // Both the row losing the mark and the one gaining it are repainted; -1 stands for no row and is
  // skipped. update() only schedules the painting, so the delegate already sees the new value set
  // after the loop.
  for (const int changed : {_pressedRow, row}) {
    if (changed >= 0 && model() != nullptr) viewport()->update(visualRect(model()->index(changed, 0)));
  }
  _pressedRow = row;
}

}  // namespace zentu
