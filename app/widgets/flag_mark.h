// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A country's flag drawn at a small size, with rounded corners and a hairline edge so that a
// white field still reads on a light surface.

#include "shared/country_flags.h"

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace zentu {

// The flag filling `area`, its edge in `edge`.
void paintFlag(QPainter& painter, const QRectF& area, const FlagDrawing& drawing, const QColor& edge);

// The flag of a two-letter country code in `room` (a flag's shape: half as wide again as high),
// or for a code without a drawing a globe of the room's height in `globe`, centred in the same
// room, so that the names beside flags and globes line up.
void paintCountryFlagOrGlobe(QPainter& painter, const QRectF& room, const QString& countryCode, const QColor& globe,
                             const QColor& edge);

}  // namespace zentu
