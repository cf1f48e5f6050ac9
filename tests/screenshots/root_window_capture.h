// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the X server shows in an area of its screen: read from the root window over the
// program's own connection to the server. The root window's image is the framebuffer, with every
// window and its window manager's frame as they stand, so faults in painting and in focus show
// as a user would see them. Being on the program's connection, the read comes after every
// drawing request the program sent before it.

#include <QImage>
#include <QRect>

namespace zentu::tour {

// The area, cut to the screen; a null image when the program is not on an X server or the
// server's pixels are not 24-bit colour in 32-bit words.
QImage readRootWindow(const QRect& area);

}  // namespace zentu::tour
