// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The libcurl transfers of one thread, driven by that thread's Qt event loop: libcurl says which
// sockets to watch and when to wake it, and QSocketNotifier and a QTimer do the watching, so a
// transfer never blocks the thread and needs no thread of its own. The session keeps libcurl's
// connection cache, so that a request may go on a connection an earlier one left open (which
// HttpExchange allows only for requests that may be sent again), and DNS answers and TLS
// sessions with it.
//
// A session belongs to the thread that made it; every exchange it runs is started, aborted and
// destroyed there.

#include "app/services/cloud/desktop_proxy.h"

#include <QTimer>

#include <curl/curl.h>

#include <functional>
#include <map>
#include <memory>

class QSocketNotifier;

namespace zentu {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  // Called once when a transfer ends by itself, with libcurl's result.
  using Ended = std::function<void(CURLcode)>;

  // Made through std::make_shared only: a transfer's end may release the last exchange that
  // holds the session, which keeps itself alive until it has finished with its own state.
  static std::shared_ptr<HttpSession> create(std::shared_ptr<const DesktopProxy> proxy = {});
  explicit HttpSession(std::shared_ptr<const DesktopProxy> proxy);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Starts `easy`; false when libcurl refuses it (then `ended` is never called).
  bool add(CURL* easy, Ended ended);
  // Stops `easy` without a word, unless it has ended. Never from inside one of libcurl's
  // callbacks.
  void remove(CURL* easy);

  const DesktopProxy& proxy() const { return *_proxy; }

 private:
  struct Watch;

  static int _onSocket(CURL* easy, curl_socket_t socket, int what, void* self, void* socketp);
  static int _onTimer(CURLM* multi, long timeoutMs, void* self);
  void _watch(curl_socket_t socket, int what);
  void _act(curl_socket_t socket, int events);
  void _collectEnded();

  std::shared_ptr<const DesktopProxy> _proxy;
  CURLM* _multi = nullptr;
  QTimer _timer;
  std::map<curl_socket_t, std::unique_ptr<Watch>> _watches;
  std::map<CURL*, Ended> _running;
};

}  // namespace zentu
