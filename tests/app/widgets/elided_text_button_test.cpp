// SPDX-License-Identifier: GPL-3.0-or-later
// The eliding button: the whole text while it fits in the style's real padding and font, an
// ellipsis only when the width is short of it, and back to the whole text when widened.

#include "app/widgets/elided_text_button.h"

#include "app/widgets/glyph_icon.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace zentu::testing {
namespace {

const QString kEllipsis = QStringLiteral("\u2026");

TEST(ElidedTextButtonTest, CutsTheTextOnlyWhenTheWidthIsShortOfIt) {
  QWidget window;
  auto* button = new ElidedTextButton(&window);
  // Padding and a font size of the kind a theme gives: the measure must follow them.
  button->setStyleSheet(QStringLiteral("QPushButton { padding: 0px 24px; font-size: 14px; }"));
  button->setIcon(glyphIcon(Glyph::openInNew));
  const QString full = QStringLiteral("Open on Studio & Lab PC");
  button->setFullText(full);
  window.show();
  button->resize(1000, button->sizeHint().height());
  const int natural = button->sizeHint().width();
  // What the style puts around the text: padding, icon and spacing.
  const int chrome = natural - button->fontMetrics().horizontalAdvance(full);
  struct Case {
    int width;
    bool whole;
  };
  for (const Case c : {Case{natural, true}, Case{natural + 40, true}, Case{natural - 1, false}, Case{natural - 50, false},
                       Case{natural, true}}) {
    button->resize(c.width, button->height());
    QApplication::processEvents();
    SCOPED_TRACE(c.width);
    if (c.whole) {
      EXPECT_EQ(button->text(), QStringLiteral("Open on Studio && Lab PC"));
    } else {
      EXPECT_TRUE(button->text().endsWith(kEllipsis)) << button->text().toStdString();
      EXPECT_TRUE(button->text().startsWith(QStringLiteral("Open on")));
      EXPECT_LE(button->sizeHint().width(), c.width) << "the cut text fits";
      // Not cut more than needed: one more character would not have fitted.
      const QString kept = button->text().chopped(1).replace(QStringLiteral("&&"), QStringLiteral("&"));
      const QString oneMore = full.left(kept.size() + 1) + kEllipsis;
      EXPECT_GT(button->fontMetrics().horizontalAdvance(oneMore) + chrome, c.width);
    }
    EXPECT_EQ(button->accessibleName(), full);
  }
  EXPECT_EQ(button->minimumSizeHint().width(), 0);
}

// With a shorter text, a width short of the whole text shows the shorter one whole rather than
// the whole one cut, and cuts the shorter one only when even it does not fit.
TEST(ElidedTextButtonTest, GivesWayToTheShorterTextBeforeCutting) {
  QWidget window;
  auto* button = new ElidedTextButton(&window);
  button->setStyleSheet(QStringLiteral("QPushButton { padding: 0px 24px; font-size: 14px; }"));
  button->setIcon(glyphIcon(Glyph::openInNew));
  const QString full = QStringLiteral("Open on your Android phone");
  button->setFullText(full, QStringLiteral("Open"));
  window.show();
  button->resize(1000, button->sizeHint().height());
  const int natural = button->sizeHint().width();
  struct Case {
    int width;
    QString shown;
  };
  for (const Case& c : {Case{natural, full}, Case{natural - 1, QStringLiteral("Open")},
                        Case{natural - 60, QStringLiteral("Open")}, Case{natural + 10, full}}) {
    button->resize(c.width, button->height());
    QApplication::processEvents();
    SCOPED_TRACE(c.width);
    EXPECT_EQ(button->text(), c.shown);
    EXPECT_EQ(button->accessibleName(), full);
  }
  // Narrower than even the shorter text: that one is cut.
  const int openWidth = natural - button->fontMetrics().horizontalAdvance(full.mid(4));
  button->resize(openWidth - 8, button->height());
  QApplication::processEvents();
  EXPECT_TRUE(button->text().endsWith(kEllipsis)) << button->text().toStdString();
  EXPECT_EQ(button->accessibleName(), full);
}

}  // namespace
}  // namespace zentu::testing
