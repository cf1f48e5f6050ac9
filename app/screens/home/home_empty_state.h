// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What Home's content area shows when it has nothing to show (no folders, no private folders,
// a search that found nothing): one block in the middle of the room it is given, an icon, a
// heading, one sentence, then one primary button or a few suggestion chips. The page's top bar
// stays as it is above it, and offers nothing the block offers.

#include "app/widgets/glyph_icon.h"

#include <QStringList>
#include <QWidget>

class QLabel;
class QPushButton;

namespace zentu {

class HomeEmptyState final : public QWidget {
  Q_OBJECT
 public:
  // The sentence wraps within this width.
  static constexpr int kTextWidth = 440;

  explicit HomeEmptyState(Glyph glyph, QWidget* parent = nullptr);

  void setTexts(const QString& heading, const QString& sentence);
  // The primary button's words; empty: no button.
  void setAction(const QString& text, bool enabled = true);
  // The suggestion chips' words in their order; made anew only when they changed.
  void setChips(const QStringList& chips);
  QLabel* sentence() const { return _sentence; }

 Q_SIGNALS:
  void actionClicked();
  // The chip at this index of the last list set was chosen.
  void chipChosen(int index);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void _fitSentence();

  QLabel* _heading;
  QLabel* _sentence;
  QPushButton* _action;
  QWidget* _chipRow;
  QStringList _chips;
};

}  // namespace zentu
