// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A pop-up panel in the theme's highest container colour: rounded, with a hairline edge, placed
// under (or, without room there, above) the widget it belongs to, inside that widget's window,
// and faded in. Where a compositor shows what lies under a window's transparent pixels the window
// is translucent and draws a soft shadow around the panel; elsewhere those pixels would be black,
// so the window is cut to the panel's rounded outline instead. The fade is the window's opacity,
// never an effect over the page.

#include <QFrame>
#include <QPointer>
#include <QVariantAnimation>

namespace zentu {

class PopoverFrame : public QFrame {
  Q_OBJECT
 public:
  static constexpr int kFadeMs = 150;
  static constexpr int kRadius = 8;
  // The room around the panel that its shadow takes.
  static constexpr int kShadow = 12;
  static constexpr int kGap = 4;

  // What the window shows around the panel: `detect` asks the window system.
  enum class Backdrop { detect, translucent, opaque };

  explicit PopoverFrame(QWidget* parent = nullptr, Backdrop backdrop = Backdrop::detect);

  // Shows the panel under the anchor, left edges aligned, kept inside the anchor's window: above
  // the anchor when the window has no room below, moved left when it would pass the right edge.
  void popUnder(QWidget* anchor);
  // Takes the window's size hint and places it as popUnder does: for a panel whose content
  // changed while it shows.
  void placeUnder(QWidget* anchor);
  // The greatest height the window can take in the anchor's window, under the anchor or above
  // it; a panel whose content could be taller keeps within it, so that none of it is cut off.
  int roomAround(const QWidget* anchor) const;
  // The panel without its shadow, in this window's coordinates.
  QRect panelRect() const;
  QColor fillColour() const;
  // Whether the window draws a shadow on a translucent backdrop.
  bool shadowed() const { return _shadowed; }
  // The running fade, for tests to step through; none once it has finished.
  QVariantAnimation* fade() const { return _fade; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPointer<QVariantAnimation> _fade;
  bool _shadowed = true;  // the window system shows what lies under transparent pixels
};

}  // namespace zentu
