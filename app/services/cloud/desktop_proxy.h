// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The proxy the desktop names for an address, in the form libcurl takes. Qt reads the desktop's
// settings (through libproxy where Qt is built with it, else the environment's http_proxy,
// https_proxy and no_proxy); libcurl reads the environment itself too, so an address the desktop
// names no proxy for is still subject to the environment's settings.

#include <QByteArray>
#include <QUrl>

#include <optional>

namespace zentu {

class DesktopProxy {
 public:
  virtual ~DesktopProxy() = default;
  // "http://host:port" or "socks5h://host:port" (credentials percent-encoded before the host),
  // or none when the desktop names no proxy for `url`.
  virtual std::optional<QByteArray> proxyFor(const QUrl& url) const;
};

}  // namespace zentu
