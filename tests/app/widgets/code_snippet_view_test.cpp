// SPDX-License-Identifier: GPL-3.0-or-later
// The snippet view: every line kept whole at a line height of 1.4, a line wider than the view
// scrolled sideways, and the text shown literally.

#include "app/widgets/code_snippet_view.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace zentu::testing {
namespace {

TEST(CodeSnippetViewTest, KeepsEveryLineWholeAndScrollsSidewaysWhenNarrow) {
  const QString snippet = QStringLiteral("{\n  \"headers\": {\n    \"Authorization\": \"Bearer %1\"\n  }\n}")
                              .arg(QString(120, u'x'));
  QWidget window;
  auto* view = new CodeSnippetView(&window);
  view->setSnippet(snippet);
  window.resize(300, 300);
  view->setGeometry(0, 0, 300, view->height());
  window.show();
  QApplication::processEvents();

  EXPECT_EQ(view->snippet(), snippet);
  EXPECT_EQ(view->label()->font().pixelSize(), 12);
  const QFontMetrics metrics(view->label()->font());
  EXPECT_GT(view->label()->width(), metrics.horizontalAdvance(QString(120, u'x')));
  EXPECT_GT(view->horizontalScrollBar()->maximum(), 0);
  // Five lines at 1.4 times the font's line spacing, none broken in two.
  const double lines = view->label()->height() / (metrics.lineSpacing() * 1.4);
  EXPECT_NEAR(lines, 5.0, 0.5);
  EXPECT_GE(view->height(), view->label()->height() + view->horizontalScrollBar()->height() - 1);

  // Wide enough: no scroll bar and no room kept for one.
  view->setGeometry(0, 0, view->label()->width() + 10, view->height());
  QApplication::processEvents();
  EXPECT_EQ(view->height(), view->label()->sizeHint().height());
}

TEST(CodeSnippetViewTest, ShowsMarkupLiterally) {
  CodeSnippetView view;
  view.setSnippet(QStringLiteral("<b>C:\\\\zentu & co</b>"));
  EXPECT_TRUE(view.label()->text().contains(QStringLiteral("&lt;b&gt;C:\\\\zentu &amp; co&lt;/b&gt;")));
}

}  // namespace
}  // namespace zentu::testing
