// Rows placed one under the other once, never again while more are added.

#include "app/screens/home/row_stack.h"

#include <QEvent>
#include <QLabel>

#include <gtest/gtest.h>

#include <map>

namespace zentu {
namespace {

// Counts the moves and resizes each watched widget is given.
class GeometryCounter final : public QObject {
 public:
  std::map<const QObject*, int> changes;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) ++changes[watched];
    return false;
  }
};

QWidget* rowOfHeight(int height) {
  auto* row = new QWidget;
  row->setFixedHeight(height);
  return row;
}

TEST(RowStackTest, RowsStackByTheirHeightsAndAddingOneMovesNoOther) {
  RowStack stack;
  stack.resize(200, 10);
  stack.show();
  GeometryCounter counter;
  std::vector<QWidget*> rows;
  for (int i = 0; i < 50; ++i) {
    QWidget* row = rowOfHeight(20 + i % 3 * 10);
    stack.append(row);
    row->installEventFilter(&counter);
    rows.push_back(row);
  }
  int top = 0;
  for (QWidget* row : rows) {
    EXPECT_EQ(row->geometry(), QRect(0, top, 200, row->height()));
    top += row->height();
    EXPECT_EQ(counter.changes[row], 0) << "a row was placed again when later ones came";
  }
  EXPECT_EQ(stack.sizeHint().height(), top);
  EXPECT_EQ(stack.minimumSizeHint(), QSize(0, top));

  // A new width places every row again at it; a new height moves none.
  stack.resize(300, top);
  for (QWidget* row : rows) EXPECT_EQ(row->width(), 300);
  counter.changes.clear();
  stack.resize(300, top + 500);
  for (QWidget* row : rows) EXPECT_EQ(counter.changes[row], 0);

  stack.clear();
  EXPECT_EQ(stack.count(), 0);
  EXPECT_EQ(stack.sizeHint().height(), 0);
}

// A row that wraps its text is as tall as its text at the stack's width.
TEST(RowStackTest, AWrappingRowTakesItsHeightAtTheStacksWidth) {
  RowStack stack;
  stack.resize(120, 10);
  stack.show();
  auto* wrapped = new QLabel(QStringLiteral("a sentence long enough to take several lines at this width"));
  wrapped->setWordWrap(true);
  stack.append(wrapped);
  EXPECT_EQ(wrapped->height(), wrapped->heightForWidth(120));
  EXPECT_GT(wrapped->height(), wrapped->fontMetrics().height() * 2);
  stack.resize(2000, 10);
  EXPECT_EQ(wrapped->height(), wrapped->heightForWidth(2000));
  EXPECT_EQ(stack.sizeHint().height(), wrapped->height());
}

}  // namespace
}  // namespace zentu
