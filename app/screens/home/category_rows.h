// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The rows of a category's menu as one list view: a model of the items shown and a delegate that
// paints each row. A category of a large library holds thousands of items; a widget per row took
// tens of kilobytes each (hundreds of megabytes for a menu) and loaded every person's face. Here
// the rows cost nothing until painted, lay out at once (they are all one height), and only the
// faces of the rows painted are loaded.

#include "app/screens/home/browse_controller.h"
#include "app/widgets/glyph_icon.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <vector>

namespace zentu {

class FaceCropCache;

// A category's mark: on its tile, and in its menu's rows of places and trips.
Glyph categoryGlyph(InsightCategory category);

class CategoryItemsModel final : public QAbstractListModel {
  Q_OBJECT
 public:
  explicit CategoryItemsModel(QObject* parent = nullptr);

  void setItems(std::vector<CategoryItem> items);
  const std::vector<CategoryItem>& items() const { return _items; }
  const CategoryItem& item(int row) const { return _items[static_cast<size_t>(row)]; }

  int rowCount(const QModelIndex& parent = {}) const override;
  // The name (display, tool tip and accessible text); as accessible description a country's flag
  // (its emoji, or a globe) and a place's country.
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<CategoryItem> _items;
};

// Where a row's parts go and the texts it shows, in a row's rectangle.
struct CategoryRowLayout {
  QRect mark;  // the face, flag or glyph
  QRect name;
  QString nameText;  // cut with an ellipsis to its room
  QRect country;     // a place's country, under its name; empty for none
  QString countryText;
  QRect count;
  QString countText;
};

// A row as the menu's rows have always looked: margins of 12 and 6, the mark (a 32-pixel face for
// people, an 18-pixel flag or globe for countries, an 18-pixel glyph for places and trips), the
// name in the body-medium style with a place's country under it in the muted label-small style,
// and the photo count in the muted body-small style at the right; a state layer when the pointer
// is over the row, when it is pressed, and on the current row when the list has the focus.
class CategoryRowDelegate final : public QStyledItemDelegate {
  Q_OBJECT
 public:
  static constexpr int kMarginX = 12;
  static constexpr int kMarginY = 6;
  static constexpr int kSpacing = 10;
  // Between the names and the count: the spacing and two pixels more.
  static constexpr int kBeforeCount = 12;
  static constexpr int kFaceDiameter = 32;
  static constexpr int kMarkHeight = 18;

  // `faces` (people's menus only) must outlive the delegate.
  CategoryRowDelegate(InsightCategory category, FaceCropCache* faces, QObject* parent = nullptr);

  // The view's font in a text style of the theme's type scale.
  static QFont styledFont(const QFont& base, const char* textStyle);
  int rowHeight(const QFont& base) const;
  // The width at which a row shows its item whole.
  int wholeWidth(const CategoryItem& item, const QFont& base) const;
  CategoryRowLayout layout(const QRect& row, const CategoryItem& item, const QFont& base) const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // Any width (a row takes the list's); the category's one height.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  QSize _markSize() const;

  InsightCategory _category;
  FaceCropCache* _faces;
};

// The list: rows as wide as it, scrolled down only, on the surface under it; a row is chosen by a
// click on it or by Enter on the current row.
class CategoryRowsView final : public QListView {
  Q_OBJECT
 public:
  explicit CategoryRowsView(QWidget* parent = nullptr);

  // The row under a press of the pointer's button, -1 for none.
  int pressedRow() const { return _pressedRow; }

 signals:
  void rowChosen(int row);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void _press(int row);

  int _pressedRow = -1;
};

}  // namespace zentu
