// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/window_compositing.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace zentu {

// On any platform but X11, or without an X connection, the answer is yes at once. Otherwise two
// blocking round trips to the X server follow, one for the selection's atom and one for its owner,
// and any owner means yes. A reply that fails counts as no.
bool translucentWindowsShow() {
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->connection() == nullptr) return true;
  xcb_connection_t* connection = x11->connection();
  // The selection of the screen the program's display names (":0.1" is screen 1), where a
  // compositing manager announces itself.
  int screen = 0;
  if (const char* display = std::getenv("DISPLAY"); display != nullptr) {
    const std::string text(display);
    const auto colon = text.rfind(':');
    // The search starts at the last colon so that dots in a host name don't count: "my.host:0.1"
    // gives screen 1, while "my.host:0" has no dot after the colon and stays at screen 0.
    const auto dot = text.find('.', colon == std::string::npos ? 0 : colon);
    if (dot != std::string::npos) screen = std::atoi(text.c_str() + dot + 1);
  }
  const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
  if (atom == nullptr) return false;
  const xcb_atom_t selection = atom->atom;
  std::free(atom);
  if (selection == XCB_ATOM_NONE) return false;  // never made: nobody ever held it
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
  if (owner == nullptr) return false;
  const bool held = owner->owner != XCB_WINDOW_NONE;
  std::free(owner);
  return held;
}

}  // namespace zentu
