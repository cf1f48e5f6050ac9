// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QImage>
#include <QSize>

#include <cstdint>

namespace zentu::host::splash {

inline constexpr QSize kSize{420, 280};  // physical pixels, whatever the display's scale
inline constexpr int kCornerDiameter = 40;
inline constexpr QColor kBackground{24, 22, 34};
inline constexpr int kFrameIntervalMs = 33;
inline constexpr std::int64_t kPulsePeriodMs = 2400;
inline constexpr int kIconSize = 128;
inline constexpr QPoint kIconOrigin{146, 76};

// The glow's strength between 0 and 1: a smoothstep of a triangle wave, up for 1.2 s and down
// for 1.2 s; a still 0.5 when the desktop turned animations off.
double pulse(std::int64_t elapsedMs, bool animationsEnabled);

// One frame: the background, the glow for pulse `p` as circles from the rim (background
// colour) to the brightest centre, and the icon when there is one.
QImage renderFrame(double p, const QImage& icon = QImage());

// The glow colour at strength k, each component rounded.
QColor glowColor(double k);

}  // namespace zentu::host::splash
