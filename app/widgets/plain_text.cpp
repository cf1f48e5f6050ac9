// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/plain_text.h"

#include <QLabel>
#include <QTextDocument>

namespace zentu {

// Prepares text for Qt widgets so that markup and "&" show literally; the helpers keep no state.
QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  // Set before the text, so that the text is never parsed as markup.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

QString plainToolTip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  return QStringLiteral("<span style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</span>");
}

void setPlainToolTip(QWidget& widget, const QString& text) { widget.setToolTip(plainToolTip(text)); }

QString literalButtonText(const QString& text) {
  // replace() edits in place, hence the copy; "Q&A" becomes "Q&&A".
  QString literal = text;
  return literal.replace(u'&', QStringLiteral("&&"));
}

}  // namespace zentu
