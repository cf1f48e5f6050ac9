// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/list_row_button.h"

#include "app/utils/style_roles.h"
#include "app/widgets/plain_text.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace zentu {
namespace {

// The labels are part of the button: clicks go through them to it.
QLabel* rowLabel(const QString& text, QWidget* parent, const QString& name, const char* textStyle) {
  QLabel* label = plainLabel(text, parent);
  label->setObjectName(name);
  label->setProperty(style::kTextStyle, textStyle);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

}  // namespace

ListRowButton::ListRowButton(Glyph icon, const QString& title, const QString& subtitle, const QString& name,
                             QWidget* parent)
    : QAbstractButton(parent) {
  setObjectName(name);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  setAccessibleName(title);
  setAccessibleDescription(subtitle);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* line = new QHBoxLayout(this);
  // No side margins: the icon starts on the column's edge, in line with the text above and
  // below the row, and the chevron ends on the other.
  line->setContentsMargins(0, 8, 0, 8);
  line->setSpacing(16);
  auto* leading = new GlyphLabel(icon, 24, QPalette::PlaceholderText, this);
  leading->setObjectName(name + QStringLiteral("Icon"));
  leading->setAttribute(Qt::WA_TransparentForMouseEvents);
  line->addWidget(leading, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  _title = rowLabel(title, this, name + QStringLiteral("Title"), style::kBodyLarge);
  texts->addWidget(_title);
  _subtitle = rowLabel(subtitle, this, name + QStringLiteral("Subtitle"), style::kBodySmall);
  _subtitle->setProperty(style::kTone, style::kToneMuted);
  texts->addWidget(_subtitle);
  line->addLayout(texts, 1);
  auto* chevron = new GlyphLabel(Glyph::chevronRight, 20, QPalette::PlaceholderText, this);
  chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
  line->addWidget(chevron, 0, Qt::AlignVCenter);
}

void ListRowButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  // The state layers of the theme's other buttons: a faint wash of the text colour.
  const double wash = isDown() ? 0.12 : underMouse() && isEnabled() ? 0.08 : 0.0;
  if (wash > 0) {
    QColor colour = palette().color(QPalette::WindowText);
    colour.setAlphaF(wash);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(box, 8, 8);
  }
  if (hasFocus()) {
    p.setPen(QPen(palette().color(QPalette::Highlight), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, 8, 8);
  }
}

void ListRowButton::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

}  // namespace zentu
