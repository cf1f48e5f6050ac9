// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/home_empty_state.h"

#include "app/utils/style_roles.h"
#include "app/widgets/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zentu {

// Builds one column of icon, heading, sentence, button and chip row, and reports clicks as
// signals. The constructor leaves the texts empty and hides the button and the chip row; the
// setters fill these parts, and an empty value hides the sentence, button or chip row again. The
// sentence's height is measured anew whenever its text is set or the block is shown.
HomeEmptyState::HomeEmptyState(Glyph glyph, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("homeEmptyState"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(0);
  // In the middle of the height the block is given.
  layout->addStretch(1);
  auto* icon = new GlyphLabel(glyph, 48, QPalette::PlaceholderText, this);
  icon->setObjectName(QStringLiteral("homeEmptyStateIcon"));
  layout->addWidget(icon, 0, Qt::AlignHCenter);
  layout->addSpacing(16);
  _heading = plainLabel(QString(), this);
  _heading->setObjectName(QStringLiteral("homeEmptyStateHeading"));
  _heading->setProperty(style::kTextStyle, style::kTitleMedium);
  _heading->setAlignment(Qt::AlignCenter);
  layout->addWidget(_heading, 0, Qt::AlignHCenter);
  layout->addSpacing(8);
  _sentence = plainLabel(QString(), this);
  _sentence->setObjectName(QStringLiteral("homeEmptyStateText"));
  _sentence->setProperty(style::kTextStyle, style::kBodyMedium);
  _sentence->setProperty(style::kTone, style::kToneMuted);
  _sentence->setAlignment(Qt::AlignCenter);
  _sentence->setWordWrap(true);
  // Fixed, so that the width used to measure the height is the one the label really has.
  _sentence->setFixedWidth(kTextWidth);
  layout->addWidget(_sentence, 0, Qt::AlignHCenter);
  layout->addSpacing(16);
  _action = new QPushButton(this);
  _action->setObjectName(QStringLiteral("homeEmptyStateAction"));
  _action->setProperty(style::kKind, style::kFilled);
  _action->hide();
  layout->addWidget(_action, 0, Qt::AlignHCenter);
  _chipRow = new QWidget(this);
  _chipRow->setObjectName(QStringLiteral("homeEmptyStateChips"));
  auto* chips = new QHBoxLayout(_chipRow);
  chips->setContentsMargins(0, 0, 0, 0);
  chips->setSpacing(8);
  _chipRow->hide();
  layout->addWidget(_chipRow, 0, Qt::AlignHCenter);
  // The same stretch as at the top: the two share the spare height equally, which centres the
  // block.
  layout->addStretch(1);
  connect(_action, &QPushButton::clicked, this, &HomeEmptyState::actionClicked);
}

void HomeEmptyState::setTexts(const QString& heading, const QString& sentence) {
  _heading->setText(heading);
  _sentence->setText(sentence);
  _sentence->setVisible(!sentence.isEmpty());
  // After the new text is in, as the height depends on its lines.
  _fitSentence();
}

void HomeEmptyState::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Measured again, as the style, and with it the font, may have changed since the text was set.
  _fitSentence();
}

// The box layout gives a wrapped label the height of its own guess of a width, not of the width
// it has: the sentence's lines were cut. It takes the height of its lines at its width, in the
// font its style gives it.
void HomeEmptyState::_fitSentence() {
  // Applies the style first; otherwise the lines could be measured in the wrong font.
  _sentence->ensurePolished();
  // Replaces the earlier minimum, so a shorter sentence gives height back.
  _sentence->setMinimumHeight(_sentence->heightForWidth(kTextWidth));
}

void HomeEmptyState::setAction(const QString& text, bool enabled) {
  _action->setText(text);
  _action->setEnabled(enabled);
  _action->setVisible(!text.isEmpty());
}

void HomeEmptyState::setChips(const QStringList& chips) {
  // An unchanged list keeps its buttons, along with their focus.
  if (chips == _chips) return;
  _chips = chips;
  // Taking an item out of the layout frees neither it nor its button, so both are deleted. Index 0
  // is taken until the layout gives null: three chips make three rounds.
  while (QLayoutItem* item = _chipRow->layout()->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (int i = 0; i < chips.size(); ++i) {
    auto* chip = new QPushButton(chips[i], _chipRow);
    chip->setObjectName(QStringLiteral("homeEmptyStateChip"));
    chip->setProperty(style::kKind, style::kChip);
    // The index is captured by value: of two chips, a click on the second emits 1.
    connect(chip, &QPushButton::clicked, this, [this, i] { emit chipChosen(i); });
    _chipRow->layout()->addWidget(chip);
  }
  _chipRow->setVisible(!chips.isEmpty());
}

}  // namespace zentu
