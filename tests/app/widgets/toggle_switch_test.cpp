// SPDX-License-Identifier: GPL-3.0-or-later
// The settings switch: Space toggles it once focused (and not while disabled), assistive
// technology reads it as a named checkable control with its state, and it paints its state in
// the palette's colours, with a ring while it has the focus.

#include "app/widgets/toggle_switch.h"
#include "app/utils/zentu_theme.h"
#include "tests/screenshots/shot_measures.h"

#include <QAccessible>
#include <algorithm>
#include <QWidget>
#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace zentu::testing {
namespace {

const QColor kPrimary(0x12, 0x34, 0xc8);
const QColor kOnPrimary(0xff, 0xff, 0xff);
const QColor kOutline(0x70, 0x70, 0x70);

// How many pixels of the image have (nearly) the colour.
int pixelsOf(const QImage& image, const QColor& colour) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) < 8 && std::abs(c.green() - colour.green()) < 8 &&
          std::abs(c.blue() - colour.blue()) < 8) {
        ++count;
      }
    }
  }
  return count;
}

class ToggleSwitchTest : public ::testing::Test {
 protected:
  QWidget window;
  ToggleSwitch* toggle = new ToggleSwitch(QStringLiteral("Share anonymous usage data"), &window);

  void SetUp() override {
    QPalette palette = window.palette();
    palette.setColor(QPalette::Highlight, kPrimary);
    palette.setColor(QPalette::HighlightedText, kOnPrimary);
    palette.setColor(QPalette::PlaceholderText, kOutline);
    palette.setColor(QPalette::Button, QColor(0xe0, 0xe0, 0xe0));
    palette.setColor(QPalette::Window, QColor(0xee, 0xee, 0xee));
    window.setPalette(palette);
    window.resize(120, 60);
    window.show();
    toggle->move(10, 10);
    toggle->resize(toggle->sizeHint());
  }

  QImage shot() { return toggle->grab().toImage(); }
};

TEST_F(ToggleSwitchTest, SpaceTogglesItOnlyWhileEnabled) {
  QSignalSpy clicks(toggle, &QAbstractButton::clicked);
  EXPECT_EQ(toggle->focusPolicy(), Qt::StrongFocus);
  toggle->setFocus();
  QTest::keyClick(toggle, Qt::Key_Space);
  EXPECT_TRUE(toggle->isChecked());
  QTest::keyClick(toggle, Qt::Key_Space);
  EXPECT_FALSE(toggle->isChecked());
  ASSERT_EQ(clicks.size(), 2);
  EXPECT_EQ(clicks[0][0].toBool(), true);
  EXPECT_EQ(clicks[1][0].toBool(), false);

  toggle->setEnabled(false);
  QTest::keyClick(toggle, Qt::Key_Space);
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_EQ(clicks.size(), 2);
}

TEST_F(ToggleSwitchTest, AssistiveTechnologyReadsANamedCheckableControl) {
  QAccessibleInterface* access = QAccessible::queryAccessibleInterface(toggle);
  ASSERT_NE(access, nullptr);
  EXPECT_EQ(access->role(), QAccessible::CheckBox);
  EXPECT_EQ(access->text(QAccessible::Name), QStringLiteral("Share anonymous usage data"));
  EXPECT_TRUE(access->state().checkable);
  EXPECT_FALSE(access->state().checked);
  toggle->setChecked(true);
  EXPECT_TRUE(access->state().checked);
}

TEST_F(ToggleSwitchTest, PaintsItsStateAndFocusInThePalettesColours) {
  // Off: an outlined track, no primary colour anywhere.
  const QImage off = shot();
  EXPECT_EQ(pixelsOf(off, kPrimary), 0);
  EXPECT_GT(pixelsOf(off, kOutline), 40);

  // On: a primary track with a large thumb in the colour on primary.
  toggle->setChecked(true);
  const QImage on = shot();
  EXPECT_GT(pixelsOf(on, kPrimary), ToggleSwitch::kTrackWidth * ToggleSwitch::kTrackHeight / 3);
  EXPECT_GT(pixelsOf(on, kOnPrimary), 200);

  // Off with the focus: a primary ring around the track.
  toggle->setChecked(false);
  window.activateWindow();
  QApplication::processEvents();
  toggle->setFocus();
  ASSERT_TRUE(toggle->hasFocus());
  const QImage focused = shot();
  EXPECT_GT(pixelsOf(focused, kPrimary), 2 * ToggleSwitch::kTrackWidth);
}

// Off, the switch's outline and thumb are all that tell its state: on the page of either theme
// they read at least as text must (4.5:1), well clear of the 3:1 a control's parts need.
TEST(ToggleSwitchThemeTest, TheOffStateReadsOnThePageInBothThemes) {
  for (const ZentuTheme& theme : {ZentuTheme::light(), ZentuTheme::dark()}) {
    SCOPED_TRACE(theme.brightness() == Brightness::light ? "light" : "dark");
    QWidget page;
    page.setPalette(theme.palette());
    page.setAutoFillBackground(true);
    auto* toggle = new ToggleSwitch(QStringLiteral("Share anonymous usage data"), &page);
    toggle->resize(toggle->sizeHint());
    page.resize(toggle->size());
    const QImage off = page.grab().toImage();
    const QRgb background = theme.pageBackground().rgb();
    double strongest = 1;
    for (int y = 0; y < off.height(); ++y) {
      for (int x = 0; x < off.width(); ++x) strongest = std::max(strongest, tour::contrastRatio(off.pixel(x, y), background));
    }
    EXPECT_GE(strongest, 4.5);
  }
}

}  // namespace
}  // namespace zentu::testing
