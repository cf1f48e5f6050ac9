// SPDX-License-Identifier: GPL-3.0-or-later
// A pop-up menu's rounded corners: on a translucent window where a compositor shows what lies
// under it, else cut to the rounded outline, so that no corner shows the X server's black.

#include "app/utils/menu_corners.h"

#include "support/manual_timer_source.h"

#include <QApplication>
#include <QMenu>

#include <gtest/gtest.h>

namespace zentu {
namespace {

class MenuCornersTest : public ::testing::TestWithParam<bool> {};

TEST_P(MenuCornersTest, CornersOutsideTheRoundingNeverShowTheWindowSystemsFill) {
  const bool translucent = GetParam();
  // The theme's own, when a test before applied it, answers for this machine's window system.
  MenuCorners* themes = qApp->findChild<MenuCorners*>(QString(), Qt::FindDirectChildrenOnly);
  if (themes != nullptr) qApp->removeEventFilter(themes);
  MenuCorners corners(translucent);
  corners.setRadius(12);
  qApp->installEventFilter(&corners);
  QMenu menu;
  menu.addAction(QStringLiteral("Show in folder"));
  menu.addAction(QStringLiteral("Copy path"));
  menu.popup(QPoint(100, 100));
  ASSERT_TRUE(testing::pumpUntil([&] { return menu.isVisible(); }));
  QApplication::processEvents();
  EXPECT_EQ(menu.testAttribute(Qt::WA_TranslucentBackground), translucent);
  const QRegion mask = menu.mask();
  if (translucent) {
    EXPECT_TRUE(mask.isEmpty()) << "the style sheet's rounding shows through the window";
  } else {
    ASSERT_FALSE(mask.isEmpty());
    for (const QPoint corner : {QPoint(0, 0), QPoint(menu.width() - 1, 0), QPoint(0, menu.height() - 1),
                                QPoint(menu.width() - 1, menu.height() - 1)}) {
      EXPECT_FALSE(mask.contains(corner)) << corner.x() << ", " << corner.y();
    }
    EXPECT_TRUE(mask.contains(menu.rect().center()));
    EXPECT_TRUE(mask.contains(QPoint(menu.width() / 2, 0))) << "the top edge stays";
    // A menu that grows is cut again.
    menu.addAction(QStringLiteral("A third entry with a longer text than the others"));
    menu.adjustSize();
    QApplication::processEvents();
    EXPECT_TRUE(menu.mask().contains(QPoint(menu.width() / 2, menu.height() - 1)));
    EXPECT_FALSE(menu.mask().contains(QPoint(menu.width() - 1, menu.height() - 1)));
  }
  menu.close();
  qApp->removeEventFilter(&corners);
  if (themes != nullptr) qApp->installEventFilter(themes);
}

INSTANTIATE_TEST_SUITE_P(BothBackdrops, MenuCornersTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Translucent" : "Opaque"; });

}  // namespace
}  // namespace zentu
