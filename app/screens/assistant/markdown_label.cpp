// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/assistant/markdown_label.h"

#include "app/utils/style_roles.h"
#include "app/widgets/markdown_html.h"

#include <QEvent>

namespace zentu {

namespace {

// More widths than a layout ever tries in turn: beyond them the oldest are forgotten at once.
constexpr qsizetype kKeptHeights = 8;

}  // namespace

MarkdownLabel::MarkdownLabel(const QString& markdown, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::RichText);
  setText(markdownAsHtml(markdown));
  setWordWrap(true);
  setProperty(style::kTextStyle, style::kBodyMedium);
  setOpenExternalLinks(false);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

// Measures a width once and answers from the table afterwards. The table is mutable because Qt
// asks for heights through a const method.
int MarkdownLabel::heightForWidth(int width) const {
  if (const auto found = _heights.constFind(width); found != _heights.constEnd()) return *found;
  // Emptying happens before the insert, so the table never holds more than eight widths; a ninth
  // one starts it afresh.
  if (_heights.size() >= kKeptHeights) _heights.clear();
  const int height = QLabel::heightForWidth(width);
  _heights.insert(width, height);
  return height;
}

bool MarkdownLabel::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::ContentsRectChange:
    case QEvent::Polish:
      // Forgotten before QLabel handles the event, so a layout that asks for a height while it
      // does so gets a fresh measurement instead of one made with the old font or margins.
      _heights.clear();
      break;
    default:
      break;
  }
  return QLabel::event(event);
}

}  // namespace zentu
