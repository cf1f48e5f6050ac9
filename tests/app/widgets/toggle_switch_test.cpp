// The settings switch: Space toggles it once focused (and not while disabled), assistive
// technology reads it as a named checkable control with its state, and it paints its state in
// the palette's colours, with a ring while it has the focus.

#include "app/widgets/toggle_switch.h"

#include <QAccessible>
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
    palette.setColor(QPalette::Dark, kOutline);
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

}  // namespace
}  // namespace zentu::testing
