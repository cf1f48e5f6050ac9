#pragma once

// A pop-up panel in the theme's highest container colour: rounded, with a hairline edge and a
// soft shadow, placed under (or, without room there, above) the widget it belongs to and faded
// in. The window itself is translucent, so the shadow and the rounded corners show the page
// beneath; the fade is the window's opacity, never an effect over the page.

#include <QFrame>
#include <QPointer>
#include <QVariantAnimation>

namespace zentu {

class PopoverFrame : public QFrame {
  Q_OBJECT
 public:
  static constexpr int kFadeMs = 150;
  static constexpr int kRadius = 12;
  // The room around the panel that its shadow takes.
  static constexpr int kShadow = 12;
  static constexpr int kGap = 4;

  explicit PopoverFrame(QWidget* parent = nullptr);

  // Shows the panel under the anchor, left edges aligned, kept on the anchor's screen; above the
  // anchor when the screen has no room below.
  void popUnder(QWidget* anchor);
  // Takes the window's size hint and places it as popUnder does: for a panel whose content
  // changed while it shows.
  void placeUnder(QWidget* anchor);
  // The greatest height the window can take on the anchor's screen, under the anchor or above
  // it; a panel whose content could be taller keeps within it, so that none of it is off screen.
  int roomAround(const QWidget* anchor) const;
  // The panel without its shadow, in this window's coordinates.
  QRect panelRect() const;
  QColor fillColour() const;
  // The running fade, for tests to step through; none once it has finished.
  QVariantAnimation* fade() const { return _fade; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<QVariantAnimation> _fade;
  bool _shadowed = true;  // the window system shows what lies under transparent pixels
};

}  // namespace zentu
