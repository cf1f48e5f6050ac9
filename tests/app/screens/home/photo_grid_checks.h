// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Checks of the photo grids the screens show, and a way through their menus.

#include "app/widgets/photo_grid_view.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace zentu::testing {

// A photo grid lines up with the column it sits in: the first tile's left edge is the view's,
// the tiles are square and stand the grid's gap apart, and as many as fit end at the view's
// right edge (within a pixel per column for the rounding of the width shared out).
inline void expectTilesFillTheWidth(const PhotoGridView& grid) {
  ASSERT_GT(grid.model()->rowCount(), 1);
  const QRect first = grid.visualRect(grid.model()->index(0, 0));
  EXPECT_EQ(first.left(), 0);
  EXPECT_EQ(grid.viewport()->pos().x(), 0);
  EXPECT_LE(std::abs(first.width() - first.height()), 1) << "square";
  const int gap = PhotoGridView::kGap;
  const int columns = grid.gridLayout().columns();
  const QRect second = grid.visualRect(grid.model()->index(1, 0));
  if (columns > 1) EXPECT_EQ(second.left(), first.right() + 1 + gap);
  EXPECT_NEAR(columns * (first.width() + gap) - gap, grid.viewport()->width(), columns);
}

// Chooses the entry named `action` of the menu that opens next (a popup that runs its own loop).
inline void chooseInNextMenu(const QString& action) {
  QTimer::singleShot(0, [action] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    if (auto* chosen = menu->findChild<QAction*>(action)) {
      menu->setActiveAction(chosen);
      QTest::keyClick(menu, Qt::Key_Return);
    } else {
      menu->close();
    }
  });
}

}  // namespace zentu::testing
