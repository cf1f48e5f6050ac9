// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A long column of rows of one height that holds widgets only for the rows near the view of the
// scroll area it sits in. A library can hold tens of thousands of people: a widget per person
// took about fifty kilobytes each and seconds to build. Here the column only reserves the room
// of its rows (and paints the dividers between them); as it scrolls, the widgets of rows that
// leave the view are given back and handed out again for the rows coming in.
//
// The row widgets are the column's siblings, children of its parent placed over it: a row keeps
// its widget, and a name being typed its focus, when the lists are rebuilt around it or the
// person moves to another column of the same parent.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>

class QScrollArea;

namespace zentu::people {

class RecycledRows final : public QWidget {
  Q_OBJECT

 public:
  struct Rows {
    // The widget that shows row `index`: the one already showing that row's item, a given-back
    // one, or a new one; a child of the column's parent.
    std::function<QWidget*(int index)> acquire;
    // A row left the view: its widget may be handed out again.
    std::function<void(QWidget* row)> release;
    // A row that stays although out of view (a name typed into it and not yet stored).
    std::function<bool(QWidget* row)> keep;
  };

  // Rows past the view on either side, so that a short scroll shows rows already made.
  static constexpr int kMargin = 240;

  RecycledRows(Rows rows, int count, QWidget* parent);
  ~RecycledRows() override;

  int count() const { return _count; }
  int rowHeight() const { return _rowHeight; }
  // The widget showing row `index`, null when the row is out of view.
  QWidget* widgetAt(int index) const;
  // Scrolls the enclosing scroll area to the row and returns its widget.
  QWidget* reveal(int index);
  // Makes and keeps row `index` where it is, in view or not (a row whose name is being typed).
  void hold(int index);
  // Gives back every row's widget; the column shows nothing more.
  void releaseAll();
  // Binds the rows near the view and places them: after scrolling, a move or a resize.
  void place();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int _top(int index) const { return index * (_rowHeight + 1); }
  void _watchScrollArea();
  // The part of the column in the view of the scroll area (all of it without one).
  QRect _view() const;
  // `given`: the row has just been given to the column.
  void _put(int index, QWidget* row, bool given);

  Rows _rows;
  int _count;
  int _rowHeight = 0;
  int _minimumWidth = 0;
  std::map<int, QPointer<QWidget>> _bound;
  QPointer<QScrollArea> _scroll;
  bool _placing = false;
};

}  // namespace zentu::people
