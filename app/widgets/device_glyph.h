// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/widgets/glyph_icon.h"

#include <QString>

namespace zentu {

// The mark of an account's device by the platform word the cloud service sends: a computer, a
// phone, or the generic mark for any other platform.
Glyph deviceGlyph(const QString& platform);

}  // namespace zentu
