// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An on/off switch: a rounded track with a round thumb at its trailing end when on. Its colours
// come from the palette at paint time (the primary colour when on, the outline colours when
// off), so it follows the theme. It is a checkable button: Space toggles it once it has the
// focus, which it shows with a ring, and it reports itself to assistive technology as a
// checkable control named by its accessible name.

#include <QAbstractButton>

namespace zentu {

class ToggleSwitch : public QAbstractButton {
  Q_OBJECT

 public:
  // The track, with room around it for the focus ring.
  static constexpr int kTrackWidth = 52;
  static constexpr int kTrackHeight = 32;
  static constexpr int kFocusMargin = 3;

  // accessibleName: what the switch turns on and off, as its row's title says it.
  explicit ToggleSwitch(const QString& accessibleName, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
};

}  // namespace zentu
