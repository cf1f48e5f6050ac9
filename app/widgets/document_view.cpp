// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/document_view.h"

#include <QEvent>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

#include <cmath>
#include <utility>
#include <vector>

namespace zentu {
namespace {

// The Markdown importer leaves paragraphs without spacing when the font has a pixel size, as the
// theme's fonts do, so headings sit on the text under them, and it sizes headings by steps that
// a pixel-sized font ignores. The document is read at a line height of 1.4, with room above each
// heading and after each paragraph, in steps of the body's line, and its headings are set a size
// above the body in a heavier weight.
void spaceDocument(QTextDocument& document, const QFont& body) {
  const qreal line = QFontMetricsF(body).height();
  const int bodyPixels = body.pixelSize() > 0 ? body.pixelSize() : QFontInfo(body).pixelSize();
  QTextCursor cursor(&document);
  cursor.beginEditBlock();
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    QTextBlockFormat format = block.blockFormat();
    const QTextList* list = block.textList();
    const QTextBlock next = block.next();
    const bool endsList = list != nullptr && (!next.isValid() || next.textList() != list);
    const int level = format.headingLevel();
    if (level > 0) {
      format.setTopMargin(block == document.begin() ? 0 : line);
      format.setBottomMargin(line * 0.4);
      format.setLineHeight(120, QTextBlockFormat::ProportionalHeight);
      cursor.setPosition(block.position());
      cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
      // A size in points or in steps would win over the pixel size.
      QTextCharFormat heading = cursor.charFormat();
      heading.clearProperty(QTextFormat::FontPointSize);
      heading.clearProperty(QTextFormat::FontSizeAdjustment);
      heading.setProperty(QTextFormat::FontPixelSize, static_cast<int>(std::lround(bodyPixels * (level <= 2 ? 1.3 : 1.15))));
      heading.setFontWeight(QFont::DemiBold);
      cursor.setCharFormat(heading);
    } else {
      format.setTopMargin(0);
      format.setBottomMargin(list != nullptr && !endsList ? line * 0.3 : line * 0.75);
      format.setLineHeight(140, QTextBlockFormat::ProportionalHeight);
    }
    cursor.setPosition(block.position());
    cursor.setBlockFormat(format);
  }
  cursor.endEditBlock();
}

}  // namespace

DocumentView::DocumentView(QWidget* parent) : QTextBrowser(parent) {
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setFrameShape(QFrame::NoFrame);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse |
                          Qt::LinksAccessibleByKeyboard);
}

void DocumentView::showMarkdown(const QString& markdown) {
  // The style decides the font (a text style property): it must be in place before the spacing
  // is measured from it.
  ensurePolished();
  // Markdown without HTML: a tag in the text is shown as text, never read as markup.
  document()->setMarkdown(markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub) |
                                        QTextDocument::MarkdownNoHTML);
  spaceDocument(*document(), font());
  // From its top: the view keeps its cursor in view, and the cursor is where editing left it.
  moveCursor(QTextCursor::Start);
  verticalScrollBar()->setValue(0);
}

QVariant DocumentView::loadResource(int /*type*/, const QUrl& /*name*/) { return {}; }

void DocumentView::changeEvent(QEvent* event) {
  QTextBrowser::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) _colourLinks();
}

// A document's links keep the link colour of the palette they were read under: after a change
// of theme they would show the other variant's colour, under 3:1 on the new page. They take the
// view's link colour again, where they stand (the reader's place in the text stays).
void DocumentView::_colourLinks() {
  const QBrush link = palette().brush(QPalette::Link);
  std::vector<std::pair<int, int>> links;  // position and length of each link's text
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (fragment.isValid() && fragment.charFormat().isAnchor() && fragment.charFormat().foreground() != link) {
        links.emplace_back(fragment.position(), fragment.length());
      }
    }
  }
  if (links.empty()) return;
  QTextCharFormat colour;
  colour.setForeground(link);
  QTextCursor cursor(document());
  cursor.beginEditBlock();
  for (const auto& [position, length] : links) {
    cursor.setPosition(position);
    cursor.setPosition(position + length, QTextCursor::KeepAnchor);
    cursor.mergeCharFormat(colour);
  }
  cursor.endEditBlock();
}

}  // namespace zentu
