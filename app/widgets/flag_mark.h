#pragma once

// A country's flag drawn at a small size, with rounded corners and a hairline edge so that a
// white field still reads on a light surface.

#include "shared/country_flags.h"

#include <QWidget>

namespace zentu {

class FlagMark : public QWidget {
 public:
  // `height` in logical pixels; the flag is half as wide again.
  FlagMark(FlagDrawing drawing, int height, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  FlagDrawing _drawing;
};

// The flag of a two-letter country code, or a globe (in the given role's colour) in the same
// room for a code without a drawing.
QWidget* countryFlagOrGlobe(const QString& countryCode, int height, QPalette::ColorRole globeRole, QWidget* parent);

}  // namespace zentu
