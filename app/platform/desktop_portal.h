// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether the desktop's portal offers its file chooser on the session bus. Where it does, the
// desktop's own dialogs answer the program; where it does not (a bare window manager, no session
// bus), a native dialog may have nothing behind it to draw it.

#include <qcoro/qcorotask.h>

#include <chrono>

class QDBusConnection;

namespace zentu {

inline constexpr std::chrono::milliseconds kPortalProbeTimeout{500};

// Asks the portal on the bus for its file chooser's version, without waiting on the UI thread:
// true when it answers within the timeout, false without a connection, without a portal, with a
// portal that has no file chooser, or when it is slower than the timeout.
QCoro::Task<bool> portalFileChooserAnswers(QDBusConnection bus,
                                           std::chrono::milliseconds timeout = kPortalProbeTimeout);
// The same on the session bus; false at once when the program names no session bus.
QCoro::Task<bool> sessionPortalFileChooserAnswers(std::chrono::milliseconds timeout = kPortalProbeTimeout);

}  // namespace zentu
