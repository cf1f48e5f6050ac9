// SPDX-License-Identifier: GPL-3.0-or-later
// Asks a top-level X11 window, found by its title, to close as a window manager would: a
// WM_DELETE_WINDOW client message. The end-to-end test runs under a bare Xvfb without a window
// manager, where nothing else would send it.
//
//   x11_close_window <title> <timeout-ms> [instance]
// Waits until a viewable window with that exact title (and, when given, that instance name in
// its WM_CLASS: the program's file name, which tells the window from a splash of the same
// title) exists, asks it to close, exits 0;
// exits 1 when none appeared in time, 2 on a usage or connection error.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
  const XcbReply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr), &std::free);
  return reply ? reply->atom : XCB_ATOM_NONE;
}

std::string textProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property) {
  const XcbReply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                             nullptr),
      &std::free);
  if (!reply) return {};
  const int length = xcb_get_property_value_length(reply.get());
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())), static_cast<std::size_t>(length));
}

bool viewable(xcb_connection_t* connection, xcb_window_t window) {
  const XcbReply<xcb_get_window_attributes_reply_t> reply(
      xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr), &std::free);
  return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

// The first of WM_CLASS's two strings: the instance name.
std::string instanceName(xcb_connection_t* connection, xcb_window_t window) {
  const std::string both = textProperty(connection, window, XCB_ATOM_WM_CLASS);
  return both.substr(0, both.find('\0'));
}

std::optional<xcb_window_t> findWindow(xcb_connection_t* connection, xcb_window_t root, const std::string& title,
                                       const std::string& instance, xcb_atom_t netWmName) {
  const XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr),
                                              &std::free);
  if (!tree) return std::nullopt;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  for (int i = 0; i < count; ++i) {
    const xcb_window_t child = children[i];
    if (!viewable(connection, child)) continue;
    if (!instance.empty() && instanceName(connection, child) != instance) continue;
    if (textProperty(connection, child, netWmName) == title || textProperty(connection, child, XCB_ATOM_WM_NAME) == title) {
      return child;
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: x11_close_window <title> <timeout-ms> [instance]\n");
    return 2;
  }
  const std::string title = argv[1];
  const std::string instance = argc == 4 ? argv[3] : "";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atol(argv[2]));
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(connection)) {
    std::fprintf(stderr, "x11_close_window: cannot connect to the display\n");
    return 2;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const xcb_atom_t netWmName = internAtom(connection, "_NET_WM_NAME");
  const xcb_atom_t protocols = internAtom(connection, "WM_PROTOCOLS");
  const xcb_atom_t deleteWindow = internAtom(connection, "WM_DELETE_WINDOW");

  std::optional<xcb_window_t> window;
  while (!(window = findWindow(connection, root, title, instance, netWmName))) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "x11_close_window: no window titled \"%s\" appeared\n", title.c_str());
      xcb_disconnect(connection);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = *window;
  message.type = protocols;
  message.data.data32[0] = deleteWindow;
  message.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(connection, 0, *window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  // A round trip before leaving: the server may drop requests it had not run yet when the
  // connection closes, and the message would be lost.
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  xcb_disconnect(connection);
  std::printf("asked \"%s\" to close\n", title.c_str());
  return 0;
}
