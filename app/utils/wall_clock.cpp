// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/utils/wall_clock.h"

#include <QDateTime>

namespace zentu {

// Adds the zone's offset in seconds at that instant: 0 in a fixed +02:00 zone gives 7200.
qint64 wallClockSeconds(qint64 utcSeconds, const QTimeZone& zone) {
  if (!zone.isValid()) return utcSeconds;
  return utcSeconds + zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(utcSeconds, QTimeZone::utc()));
}

}  // namespace zentu
