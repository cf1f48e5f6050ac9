#pragma once

// Whether the desktop's portal offers its file chooser on the session bus. Where it does, the
// desktop's own dialogs answer the program; where it does not (a bare window manager, no session
// bus), a native dialog may have nothing behind it to draw it.

#include <qcoro/qcorotask.h>

#include <chrono>

namespace zentu {

inline constexpr std::chrono::milliseconds kPortalProbeTimeout{500};

// Asks the portal for its file chooser's version, without waiting on the UI thread: true when it
// answers within the timeout, false without a session bus, without a portal, with a portal that
// has no file chooser, or when it is slower than the timeout.
QCoro::Task<bool> portalFileChooserAnswers(std::chrono::milliseconds timeout = kPortalProbeTimeout);

}  // namespace zentu
