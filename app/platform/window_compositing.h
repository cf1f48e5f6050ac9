// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace zentu {

// Whether a window's transparent pixels show what lies under it. Without a compositor an X
// server fills them black, so a popup that leaves room for a soft shadow would sit in a black
// box; on X11 the answer is whether a compositing manager holds the screen's selection, and on
// every other platform (Wayland composites every window) it is yes.
bool translucentWindowsShow();

}  // namespace zentu
