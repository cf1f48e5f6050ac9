// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/markdown_html.h"

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

#include <algorithm>

namespace zentu {

QString markdownAsHtml(const QString& markdown) {
  QTextDocument document;
  document.setMarkdown(markdown);
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (!block.next().isValid()) break;
    QTextBlockFormat format = block.blockFormat();
    const bool listItem = block.textList() != nullptr && block.next().textList() == block.textList();
    format.setBottomMargin(std::max(format.bottomMargin(), listItem ? 4.0 : 10.0));
    QTextCursor(block).setBlockFormat(format);
  }
  // The body's font is the document's default; the label's text style must decide it instead.
  static const QRegularExpression bodyStyle(QStringLiteral("<body style=\"[^\"]*\">"));
  return document.toHtml().replace(bodyStyle, QStringLiteral("<body>"));
}

}  // namespace zentu
