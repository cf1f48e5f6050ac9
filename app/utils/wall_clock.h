// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The wall-clock reading of an instant in a time zone, as the library stores capture times:
// Unix seconds of that reading taken as if it were UTC ("naive" seconds). A photo's EXIF time is
// such a reading; a video's UTC instant becomes one here, so that both are dated alike.

#include <QTimeZone>
#include <QtGlobal>

namespace zentu {

// `utcSeconds` read on a clock of `zone`; the zone's rules of that instant apply (summer time
// included). An invalid zone reads UTC.
qint64 wallClockSeconds(qint64 utcSeconds, const QTimeZone& zone);

}  // namespace zentu
