// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace zentu {

// Places items in wrapped rows. Measuring and placing share _arrange, so the height reported for a
// width matches the rows later set. The layout owns its items until takeAt hands one over.
FlowLayout::FlowLayout(QWidget* parent, int spacing, int lineSpacing)
    : QLayout(parent), _gap(spacing), _lineGap(lineSpacing < 0 ? spacing : lineSpacing) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { _items.append(item); }

QLayoutItem* FlowLayout::takeAt(int index) {
  // The null past the end also stops the destructor's loop.
  if (index < 0 || index >= _items.size()) return nullptr;
  return _items.takeAt(index);
}

QSize FlowLayout::minimumSize() const {
  QSize size;
  // The widest and the tallest single item: rows can wrap down to one item each.
  for (const QLayoutItem* item : _items) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  _arrange(rect, true);
}

int FlowLayout::_arrange(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  int x = area.x();
  int y = area.y();
  int lineHeight = 0;
  for (QLayoutItem* item : _items) {
    if (item->widget() && item->widget()->isHidden()) continue;
    const QSize hint = item->sizeHint();
    // A line's first item stays even when too wide. In a width of 100 with gap 8, two items of 46
    // fit exactly.
    if (x > area.x() && x + hint.width() > area.right() + 1) {
      x = area.x();
      y += lineHeight + _lineGap;
      lineHeight = 0;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
    x += hint.width() + _gap;
    lineHeight = std::max(lineHeight, hint.height());
  }
  return y + lineHeight - rect.y() + contentsMargins().bottom();
}

}  // namespace zentu
