// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace zentu {

// Library-wide exiv2 switches, set once before the first parse from any thread: HEIC/HEIF
// support (off by default in exiv2 0.27), the XMP toolkit's one-time set-up (not thread-safe on
// first use), and no warnings on standard error for damaged files, which are expected input.
void prepareExiv2();

}  // namespace zentu
