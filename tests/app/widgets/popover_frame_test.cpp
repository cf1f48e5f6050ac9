// SPDX-License-Identifier: GPL-3.0-or-later
// A popover stays inside the window of the widget it belongs to, whichever edge that widget is
// near, and its rounded corners leave the window's pixels outside the panel unpainted, with or
// without a compositor behind the window.

#include "app/utils/zentu_theme.h"
#include "app/widgets/popover_frame.h"

#include <QApplication>
#include <QImage>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <string>

namespace zentu::testing {
namespace {

using Backdrop = PopoverFrame::Backdrop;

constexpr QSize kWindow(640, 480);
constexpr QSize kAnchor(120, 40);
constexpr QSize kContent(260, 180);

QRect globalRect(const QWidget& widget, const QRect& local) {
  return QRect(widget.mapToGlobal(local.topLeft()), local.size());
}

struct Placement {
  const char* name;
  QPoint anchorAt;  // in the window
  // Where the panel must go beside the anchor.
  enum class Side { below, above } side;
  bool shiftedLeft;
};

class PopoverPlacementTest : public ::testing::TestWithParam<std::tuple<Placement, Backdrop>> {};

TEST_P(PopoverPlacementTest, PanelStaysInsideTheAnchorsWindow) {
  const auto& [placement, backdrop] = GetParam();
  ZentuTheme::light().apply(*qApp);
  QWidget window;
  window.setGeometry(QRect(QPoint(40, 40), kWindow));
  auto* anchor = new QWidget(&window);
  anchor->setGeometry(QRect(placement.anchorAt, kAnchor));
  window.show();

  PopoverFrame popover(&window, backdrop);
  auto* layout = new QVBoxLayout(&popover);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget(&popover);
  content->setFixedSize(kContent);
  layout->addWidget(content);
  popover.popUnder(anchor);
  QCoreApplication::processEvents();

  const QRect panel = globalRect(popover, popover.panelRect());
  const QRect room = globalRect(window, window.rect());
  const QRect tile = globalRect(*anchor, anchor->rect());
  EXPECT_EQ(panel.size(), kContent);
  EXPECT_TRUE(room.contains(panel)) << "panel " << panel.x() << "," << panel.y() << " " << panel.width() << "x"
                                    << panel.height();
  if (placement.side == Placement::Side::below) {
    EXPECT_EQ(panel.top(), tile.bottom() + 1 + PopoverFrame::kGap);
  } else {
    EXPECT_EQ(panel.bottom() + 1, tile.top() - PopoverFrame::kGap);
  }
  if (placement.shiftedLeft) {
    EXPECT_EQ(panel.right(), room.right());
  } else {
    EXPECT_EQ(panel.left(), tile.left());
  }
}

const Placement kPlacements[] = {
    {"topLeft", QPoint(0, 0), Placement::Side::below, false},
    {"middle", QPoint(260, 150), Placement::Side::below, false},
    {"topRight", QPoint(kWindow.width() - kAnchor.width(), 10), Placement::Side::below, true},
    {"bottomLeft", QPoint(10, kWindow.height() - kAnchor.height()), Placement::Side::above, false},
    {"bottomRight", QPoint(kWindow.width() - kAnchor.width() - 4, kWindow.height() - kAnchor.height() - 30),
     Placement::Side::above, true},
    // Room below for the tile itself but not for the panel.
    {"lowerMiddle", QPoint(300, 300), Placement::Side::above, false},
};

INSTANTIATE_TEST_SUITE_P(EachEdge, PopoverPlacementTest,
                         ::testing::Combine(::testing::ValuesIn(kPlacements),
                                            ::testing::Values(Backdrop::translucent, Backdrop::opaque)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Backdrop::opaque ? "Opaque" : "Translucent");
                         });

// A panel taller than the room on either side of its anchor still stays inside the window.
TEST(PopoverFrameTest, PanelTallerThanEitherSideStaysInsideTheWindow) {
  QWidget window;
  window.setGeometry(QRect(QPoint(40, 40), kWindow));
  auto* anchor = new QWidget(&window);
  anchor->setGeometry(QRect(QPoint(100, 200), kAnchor));
  window.show();
  PopoverFrame popover(&window, Backdrop::opaque);
  auto* layout = new QVBoxLayout(&popover);
  auto* content = new QWidget(&popover);
  content->setFixedSize(QSize(200, 300));
  layout->addWidget(content);
  popover.popUnder(anchor);
  EXPECT_TRUE(globalRect(window, window.rect()).contains(globalRect(popover, popover.panelRect())));
  EXPECT_LE(popover.roomAround(anchor), kWindow.height());
}

class PopoverCornersTest : public ::testing::TestWithParam<Backdrop> {};

TEST_P(PopoverCornersTest, CornersOutsideTheRoundedPanelAreNotPaintedOpaque) {
  ZentuTheme::light().apply(*qApp);
  QWidget window;
  window.setGeometry(QRect(QPoint(40, 40), kWindow));
  window.show();
  PopoverFrame popover(&window, GetParam());
  EXPECT_EQ(popover.shadowed(), GetParam() == Backdrop::translucent);
  auto* layout = new QVBoxLayout(&popover);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget(&popover);
  content->setFixedSize(kContent);
  layout->addWidget(content);
  popover.popUnder(&window);
  QCoreApplication::processEvents();

  // Rendered over a transparent image: what the window system would show around the panel stays
  // transparent, as the window's mask or its translucency leaves it.
  QImage shot(popover.size(), QImage::Format_ARGB32_Premultiplied);
  shot.fill(Qt::transparent);
  popover.render(&shot);
  const QRect panel = popover.panelRect();
  const QPoint corners[] = {panel.topLeft(), panel.topRight(), panel.bottomLeft(), panel.bottomRight()};
  const QPoint inwards[] = {QPoint(1, 1), QPoint(-1, 1), QPoint(1, -1), QPoint(-1, -1)};
  for (int i = 0; i < 4; ++i) {
    const QPoint corner = corners[i] + inwards[i];
    EXPECT_LT(shot.pixelColor(corner).alpha(), 128) << "corner " << i;
  }
  // The panel itself is painted, in its fill colour, inside the rounding.
  const QPoint inside = panel.topLeft() + QPoint(PopoverFrame::kRadius, PopoverFrame::kRadius);
  EXPECT_EQ(shot.pixelColor(inside).rgba(), popover.fillColour().rgba());
}

INSTANTIATE_TEST_SUITE_P(BothBackdrops, PopoverCornersTest, ::testing::Values(Backdrop::translucent, Backdrop::opaque),
                         [](const auto& info) { return info.param == Backdrop::opaque ? "Opaque" : "Translucent"; });

}  // namespace
}  // namespace zentu::testing
