// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A push button whose one-line text gives way only when the button is too narrow for it,
// measured in the font and padding the style really gives the button and at the width it really
// has, again at every resize: to the shorter text when one was given (a label that its
// surroundings complete), and cut with an ellipsis when that does not fit either. The whole text
// stays its accessible name and tooltip.

#include <QPushButton>

namespace zentu {

class ElidedTextButton : public QPushButton {
 public:
  explicit ElidedTextButton(QWidget* parent = nullptr);

  // Shown literally: an ampersand is no mnemonic.
  void setFullText(const QString& text, const QString& shortText = QString());
  const QString& fullText() const { return _full; }

  // Any width: the text gives way.
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void _fit();

  QString _full;
  QString _short;
  bool _fitting = false;
};

}  // namespace zentu
