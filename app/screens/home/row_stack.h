#pragma once

// Rows one under the other, each as wide as the stack and as tall as it asks for at that width,
// placed once when added: adding a row moves no other. A layout places every row again at each
// addition, and a menu of thousands of rows (a million items' people, places or trips) made a
// batch a turn then spent 60-130 ms of each turn placing the rows made before.

#include <QWidget>

#include <vector>

namespace zentu {

class RowStack final : public QWidget {
 public:
  explicit RowStack(QWidget* parent = nullptr);

  // Takes `row` as a child and shows it under the others.
  void append(QWidget* row);
  // Removes every row; they are deleted once the event loop turns (one may be handling an event).
  void clear();
  int count() const { return static_cast<int>(_rows.size()); }

  // As tall as the rows; as wide as the widest asks to be, and content with any width.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int _heightOf(QWidget* row) const;
  void _placeAll();

  std::vector<QWidget*> _rows;
  int _height = 0;
  int _widest = 0;
  // The width the rows were last placed at.
  int _placedWidth = -1;
};

}  // namespace zentu
