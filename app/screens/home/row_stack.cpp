#include "app/screens/home/row_stack.h"

#include <QResizeEvent>

#include <algorithm>

namespace zentu {

RowStack::RowStack(QWidget* parent) : QWidget(parent) {}

void RowStack::append(QWidget* row) {
  row->setParent(this);
  // Measured in the fonts and margins its style gives it, as a layout would measure it later.
  row->ensurePolished();
  const int height = _heightOf(row);
  row->setGeometry(0, _height, width(), height);
  row->show();
  _rows.push_back(row);
  _height += height;
  _widest = std::max(_widest, row->sizeHint().width());
  updateGeometry();
}

void RowStack::clear() {
  for (QWidget* row : _rows) {
    row->hide();
    row->setParent(nullptr);
    row->deleteLater();
  }
  _rows.clear();
  _height = 0;
  _widest = 0;
  updateGeometry();
}

QSize RowStack::sizeHint() const { return {_widest, _height}; }

QSize RowStack::minimumSizeHint() const { return {0, _height}; }

void RowStack::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A new height (the stack grown to its rows, or to the room it has) moves no row.
  if (event->size().width() != _placedWidth) _placeAll();
}

int RowStack::_heightOf(QWidget* row) const {
  // A row that wraps its text asks for its height at the stack's width, once the stack has one;
  // within its own least and most, as a layout would give it.
  const int asked = row->hasHeightForWidth() && width() > 0 ? row->heightForWidth(width()) : row->sizeHint().height();
  const int height = std::max(asked, row->minimumSizeHint().height());
  return std::clamp(height, row->minimumHeight(), row->maximumHeight());
}

void RowStack::_placeAll() {
  _placedWidth = width();
  _height = 0;
  for (QWidget* row : _rows) {
    const int height = _heightOf(row);
    row->setGeometry(0, _height, width(), height);
    _height += height;
  }
  updateGeometry();
}

}  // namespace zentu
