// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A label of our own markup whose colours come from its palette: the markup is written again
// whenever the palette or style changes, so that a link drawn in the theme's colour follows a
// change of theme (markup keeps the colour it was written with).

#include <QLabel>

#include <functional>

namespace zentu {

class PaletteRichLabel final : public QLabel {
 public:
  // `compose` makes the markup from the label's current palette; outside text in it must be
  // escaped by the caller.
  PaletteRichLabel(std::function<QString(const QPalette&)> compose, QWidget* parent);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void _compose();

  std::function<QString(const QPalette&)> _composeMarkup;
};

}  // namespace zentu
