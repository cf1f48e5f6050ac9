// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/people/recycled_rows.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace zentu::people {

RecycledRows::RecycledRows(Rows rows, int count, QWidget* parent)
    : QWidget(parent), _rows(std::move(rows)), _count(std::max(count, 0)) {
  setObjectName(QStringLiteral("peopleRows"));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  if (_count > 0) {
    // Every row is as tall as the first.
    QWidget* first = _rows.acquire(0);
    _rowHeight = first->sizeHint().height();
    _minimumWidth = first->minimumSizeHint().width();
    _bound[0] = first;
  }
  setFixedHeight(_count > 0 ? _top(_count) - 1 : 0);
}

// The rows are the parent's: the section decides what becomes of them.
RecycledRows::~RecycledRows() = default;

QWidget* RecycledRows::widgetAt(int index) const {
  const auto found = _bound.find(index);
  return found == _bound.end() ? nullptr : found->second.data();
}

QWidget* RecycledRows::reveal(int index) {
  if (index < 0 || index >= _count) return nullptr;
  // Lists just rebuilt lay themselves out from the event queue: the scroll area reaches the row
  // only once the layouts still pending have run.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  _watchScrollArea();
  if (_scroll != nullptr && _scroll->widget() != nullptr && _scroll->widget()->isAncestorOf(this)) {
    const QPoint top = mapTo(_scroll->widget(), QPoint(0, _top(index)));
    _scroll->ensureVisible(top.x(), top.y() + _rowHeight / 2, 0, _rowHeight / 2 + 1);
  }
  place();
  return widgetAt(index);
}

void RecycledRows::hold(int index) {
  if (index < 0 || index >= _count || widgetAt(index) != nullptr) return;
  QWidget* row = _rows.acquire(index);
  _bound[index] = row;
  _put(index, row, true);
}

void RecycledRows::releaseAll() {
  for (auto& [index, row] : _bound) {
    if (row) _rows.release(row);
  }
  _bound.clear();
}

void RecycledRows::place() {
  if (_placing || _count == 0 || !isVisible()) return;
  _placing = true;
  const int pitch = _rowHeight + 1;
  const QRect window = _view().adjusted(0, -kMargin, 0, kMargin).intersected(rect());
  int first = 0;
  int last = -1;
  if (!window.isEmpty()) {
    first = std::clamp(window.top() / pitch, 0, _count - 1);
    last = std::clamp(window.bottom() / pitch, 0, _count - 1);
  }
  // Given back first, so that the rows coming in take their widgets.
  for (auto it = _bound.begin(); it != _bound.end();) {
    const bool inWindow = it->first >= first && it->first <= last;
    if (!it->second) {
      it = _bound.erase(it);
    } else if (!inWindow && !(_rows.keep && _rows.keep(it->second))) {
      _rows.release(it->second);
      it = _bound.erase(it);
    } else {
      ++it;
    }
  }
  for (int index = first; index <= last; ++index) {
    if (_bound.contains(index)) continue;
    QWidget* row = _rows.acquire(index);
    _bound[index] = row;
    _put(index, row, true);
  }
  // Tab goes through the rows in their order, whichever widget each was given, and through each
  // row's controls in theirs. A row is not one stop of the chain: its controls are.
  QWidget* previous = nullptr;
  for (const auto& [index, row] : _bound) {
    _put(index, row, false);
    for (QWidget* control : row->findChildren<QWidget*>()) {
      if (control->isWindow() || !(control->focusPolicy() & Qt::TabFocus)) continue;
      if (previous != nullptr) QWidget::setTabOrder(previous, control);
      previous = control;
    }
  }
  _placing = false;
}

void RecycledRows::_put(int index, QWidget* row, bool given) {
  row->setGeometry(QRect(pos() + QPoint(0, _top(index)), QSize(width(), _rowHeight)));
  // Over the column, which may have been made after the row.
  if (given) row->raise();
  if (!row->isVisible()) row->show();
}

QRect RecycledRows::_view() const {
  QWidget* viewport = _scroll != nullptr ? _scroll->viewport() : nullptr;
  if (viewport == nullptr || !viewport->isAncestorOf(this)) return rect();
  return QRect(mapFrom(viewport, QPoint(0, 0)), viewport->size());
}

void RecycledRows::_watchScrollArea() {
  QScrollArea* scroll = nullptr;
  for (QWidget* up = parentWidget(); up != nullptr && scroll == nullptr; up = up->parentWidget()) {
    scroll = qobject_cast<QScrollArea*>(up);
  }
  if (scroll == _scroll) return;
  if (_scroll != nullptr) {
    _scroll->verticalScrollBar()->disconnect(this);
    _scroll->viewport()->removeEventFilter(this);
  }
  _scroll = scroll;
  if (_scroll == nullptr) return;
  connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &RecycledRows::place);
  _scroll->viewport()->installEventFilter(this);
}

bool RecycledRows::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::ParentChange:
      _watchScrollArea();
      place();
      break;
    case QEvent::Move:
    case QEvent::Resize:
      place();
      break;
    default:
      break;
  }
  return handled;
}

bool RecycledRows::eventFilter(QObject* watched, QEvent* event) {
  if (_scroll != nullptr && watched == _scroll->viewport() && event->type() == QEvent::Resize) place();
  return QWidget::eventFilter(watched, event);
}

void RecycledRows::paintEvent(QPaintEvent* event) {
  if (_count < 2) return;
  // A line between rows in the theme's divider colour (the palette's Mid), as the pages' other
  // dividers: the text's colour made a heavy rule of it.
  QPainter painter(this);
  const int pitch = _rowHeight + 1;
  const int from = std::max(1, event->rect().top() / pitch);
  const int to = std::min(_count - 1, event->rect().bottom() / pitch + 1);
  for (int index = from; index <= to; ++index) {
    painter.fillRect(QRect(0, _top(index) - 1, width(), 1), palette().color(QPalette::Mid));
  }
}

QSize RecycledRows::sizeHint() const { return {_minimumWidth, height()}; }

QSize RecycledRows::minimumSizeHint() const { return sizeHint(); }

}  // namespace zentu::people
