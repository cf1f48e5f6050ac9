// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/device_glyph.h"

#include "app/models/device_platform.h"

namespace zentu {

// Maps a platform word to a glyph through its device kind; a kind without a glyph of its own
// leaves the switch for the grid.
Glyph deviceGlyph(const QString& platform) {
  switch (device_platform::kindOf(platform)) {
    case device_platform::Kind::computer: return Glyph::computer;
    case device_platform::Kind::phone: return Glyph::phone;
    case device_platform::Kind::other: break;
  }
  return Glyph::viewGrid;
}

}  // namespace zentu
