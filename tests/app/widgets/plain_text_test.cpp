// SPDX-License-Identifier: GPL-3.0-or-later
// Outside text through the helpers shows as it stands: in a label, in a tooltip (which Qt reads
// as rich text whenever it looks like markup) and on a button (where "&" marks the shortcut).

#include "app/widgets/plain_text.h"

#include "support/outside_text.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace zentu::testing {
namespace {

std::vector<QString> awkwardTexts() {
  std::vector<QString> texts;
  for (const OutsideName& name : kOutsideNames) texts.push_back(name.text);
  texts.push_back(QStringLiteral("<b>bold</b> & <a href=\"x\">link</a>"));
  texts.push_back(QStringLiteral("two  blanks\nand <i>a second line</i>"));
  texts.push_back(QStringLiteral("&&"));
  return texts;
}

TEST(PlainTextTest, LabelsTooltipsAndButtonsShowTheTextAsItStands) {
  for (const QString& text : awkwardTexts()) {
    SCOPED_TRACE(text.toStdString());
    std::unique_ptr<QLabel> label(plainLabel(text, nullptr));
    EXPECT_EQ(shownByLabel(*label), text);
    EXPECT_EQ(shownAsToolTip(plainToolTip(text)), text);
    QPushButton button(literalButtonText(text));
    EXPECT_EQ(shownAsButtonText(button.text()), text);
  }
}

TEST(PlainTextTest, TextsThatDoNotLookLikeMarkupKeepTheirTooltipAsItIs) {
  for (const QString& text : {QString(), QStringLiteral("Remove folder"), QStringLiteral("/home/ana/Pictures/a & b.jpg"),
                              QStringLiteral("3 < 4 and 5 > 4")}) {
    EXPECT_EQ(plainToolTip(text), text) << text.toStdString();
  }
}

}  // namespace
}  // namespace zentu::testing
