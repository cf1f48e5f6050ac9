// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/splash_frame.h"

#include <QPainter>

#include <cmath>

namespace zentu::host::splash {

// Folds the elapsed time into one period, turns it into a rise and a fall, and eases both ends.
double pulse(std::int64_t elapsedMs, bool animationsEnabled) {
  if (!animationsEnabled) return 0.5;
  // The second remainder brings a negative time into range: -100 becomes 2300.
  const std::int64_t withinPeriod = ((elapsedMs % kPulsePeriodMs) + kPulsePeriodMs) % kPulsePeriodMs;
  // 1200 is half of kPulsePeriodMs, so the two must change together. At 2100 ms phase is 1.75, t
  // is 0.25 and the result about 0.16.
  const double phase = static_cast<double>(withinPeriod) / 1200.0;
  const double t = phase <= 1.0 ? phase : 2.0 - phase;
  return t * t * (3.0 - 2.0 * t);
}

// k = 0 must give kBackground, or the glow's rim would show as an edge.
QColor glowColor(double k) {
  return QColor(static_cast<int>(std::lround(24 + 209 * k)), static_cast<int>(std::lround(22 + 163 * k)),
                static_cast<int>(std::lround(34 + 70 * k)));
}

QImage renderFrame(double p, const QImage& icon) {
  QImage frame(kSize, QImage::Format_RGB32);
  frame.fill(kBackground);
  QPainter painter(&frame);
  painter.setPen(Qt::NoPen);
  const double outer = (16 * p + 12) * 2.5 + 64;
  const double peak = 0.6 * p + 0.25;
  // Largest first: the brushes are opaque, so each smaller, brighter circle covers the middle of
  // the last.
  for (double d = outer; d > 2; d -= 2) {
    const double fade = 1 - d / outer;
    const double k = peak * fade * fade;
    const int r = static_cast<int>(std::lround(d));
    painter.setBrush(glowColor(k));
    // The circle spans (210 - r, 140 - r) to (211 + r, 141 + r), right and bottom exclusive.
    painter.drawEllipse(QRect(210 - r, 140 - r, 2 * r + 1, 2 * r + 1));
  }
  if (!icon.isNull()) {
    painter.drawImage(QRect(kIconOrigin, QSize(kIconSize, kIconSize)), icon);
  }
  return frame;
}

}  // namespace zentu::host::splash
