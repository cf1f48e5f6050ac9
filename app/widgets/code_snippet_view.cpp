// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/code_snippet_view.h"

#include <QFontDatabase>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollBar>

namespace zentu {

// Shows preformatted text in a view that scrolls only sideways and fixes its own height to its
// lines. Setting a snippet fills the label, resizes it and refits the height; resizing the view
// refits too, as its width decides whether the scroll bar needs room.
CodeSnippetView::CodeSnippetView(QWidget* parent) : QScrollArea(parent), _label(new QLabel) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(kPixelSize);
  _label->setFont(mono);
  // Rich text only for the line height; the snippet itself is escaped, and a selection copies
  // as plain text.
  _label->setTextFormat(Qt::RichText);
  _label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  _label->setAutoFillBackground(false);
  setWidget(_label);
  viewport()->setAutoFillBackground(false);
}

void CodeSnippetView::setSnippet(const QString& snippet) {
  _snippet = snippet;
  // The snippet is inserted last, so a marker such as %1 inside it stays as written.
  _label->setText(QStringLiteral("<pre style=\"margin:0; line-height:%1%;\">%2</pre>")
                      .arg(kLineHeightPercent)
                      .arg(snippet.toHtmlEscaped()));
  // The scroll area leaves its widget's size alone here, so the label has to take its new size
  // itself.
  _label->adjustSize();
  _fitHeight();
  updateGeometry();
}

QSize CodeSnippetView::sizeHint() const {
  const QSize content = _label->sizeHint();
  return {content.width(), height()};
}

QSize CodeSnippetView::minimumSizeHint() const { return {0, height()}; }

void CodeSnippetView::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  _fitHeight();
}

void CodeSnippetView::_fitHeight() {
  // A label asking for 500 in a view 400 wide adds the scroll bar's height; in a view of 500 or
  // more it adds nothing.
  const bool sideways = _label->sizeHint().width() > width();
  setFixedHeight(_label->sizeHint().height() + (sideways ? horizontalScrollBar()->sizeHint().height() : 0));
}

}  // namespace zentu
