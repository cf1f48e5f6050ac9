// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/screenshots/root_window_capture.h"

#include <QGuiApplication>
#include <QSysInfo>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace zentu::tour {

// Copies a rectangle of the X screen into an image, over the connection that Qt owns and that must
// not be closed here. The rectangle is cut to the screen, requested, checked for the one pixel
// layout handled and copied; a step that cannot go on returns a null image.
QImage readRootWindow(const QRect& area) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) return {};
  xcb_connection_t* connection = x11->connection();
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  // The server refuses an area that reaches outside the root window. An area starting at x = -10
  // gives an image whose first column is the screen's column 0.
  const QRect shown = area.intersected(QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels));
  if (shown.isEmpty()) return {};
  const xcb_get_image_cookie_t cookie =
      xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<int16_t>(shown.x()),
                    static_cast<int16_t>(shown.y()), static_cast<uint16_t>(shown.width()),
                    static_cast<uint16_t>(shown.height()), ~0u);
  // The reply is allocated with malloc and holds the pixels, which go with it on return: hence the
  // deep copy at the end.
  const std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
      xcb_get_image_reply(connection, cookie, nullptr), &std::free);
  if (!reply || reply->depth != 24 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST ||
      QSysInfo::ByteOrder != QSysInfo::LittleEndian) {
    return {};
  }
  const qsizetype bytesPerLine = qsizetype{shown.width()} * 4;
  if (xcb_get_image_data_length(reply.get()) != bytesPerLine * shown.height()) return {};
  // Blue, green, red and a spare byte per pixel, lowest byte first: Qt's RGB32 on a little-endian machine.
  return QImage(xcb_get_image_data(reply.get()), shown.width(), shown.height(), bytesPerLine, QImage::Format_RGB32)
      .copy();
}

}  // namespace zentu::tour
