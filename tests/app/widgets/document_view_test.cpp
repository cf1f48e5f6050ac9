// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/document_view.h"

#include "app/utils/zentu_theme.h"

#include <QApplication>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace zentu {
namespace {

// The colours of the document's links, one for each piece of link text.
std::vector<QColor> linkColours(const QTextDocument& document) {
  std::vector<QColor> colours;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      if (it.fragment().charFormat().isAnchor()) colours.push_back(it.fragment().charFormat().foreground().color());
    }
  }
  return colours;
}

// A document shown under one theme takes the other's link colour when the theme changes while
// it is open: the light amber is under 3:1 on the dark page.
TEST(DocumentViewTest, LinksFollowAChangeOfTheme) {
  for (const Brightness from : {Brightness::light, Brightness::dark}) {
    const Brightness to = from == Brightness::light ? Brightness::dark : Brightness::light;
    ZentuTheme::apply(*qApp, from);
    DocumentView view;
    view.showMarkdown(QStringLiteral("Read [the terms](https://example.org/terms) and [the policy](https://example.org/p)."));
    view.show();
    QApplication::processEvents();
    ZentuTheme::apply(*qApp, to);
    QApplication::processEvents();
    const std::vector<QColor> colours = linkColours(*view.document());
    ASSERT_EQ(colours.size(), 2u);
    for (const QColor& colour : colours) EXPECT_EQ(colour.name(), ZentuTheme::forBrightness(to).link().name());
  }
}

}  // namespace
}  // namespace zentu
