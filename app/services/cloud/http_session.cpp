// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/cloud/http_session.h"

#include <QSocketNotifier>

#include <algorithm>
#include <utility>

namespace zentu {

// The notifiers of one socket. Deleted later rather than at once, since libcurl may give a
// socket up while one of its notifiers is delivering its signal; disabled at once, since a
// socket opened next may have the same number.
struct HttpSession::Watch {
  QSocketNotifier* read = nullptr;
  QSocketNotifier* write = nullptr;

  ~Watch() {
    for (QSocketNotifier* notifier : {read, write}) {
      if (!notifier) continue;
      notifier->setEnabled(false);
      notifier->deleteLater();
    }
  }
};

std::shared_ptr<HttpSession> HttpSession::create(std::shared_ptr<const DesktopProxy> proxy) {
  return std::make_shared<HttpSession>(std::move(proxy));
}

HttpSession::HttpSession(std::shared_ptr<const DesktopProxy> proxy)
    : _proxy(proxy ? std::move(proxy) : std::make_shared<const DesktopProxy>()) {
  // Counted and thread-safe in the libcurl this builds on (7.84 and later).
  curl_global_init(CURL_GLOBAL_DEFAULT);
  _multi = curl_multi_init();
  curl_multi_setopt(_multi, CURLMOPT_SOCKETFUNCTION, &HttpSession::_onSocket);
  curl_multi_setopt(_multi, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(_multi, CURLMOPT_TIMERFUNCTION, &HttpSession::_onTimer);
  curl_multi_setopt(_multi, CURLMOPT_TIMERDATA, this);
  _timer.setSingleShot(true);
  QObject::connect(&_timer, &QTimer::timeout, [this] { _act(CURL_SOCKET_TIMEOUT, 0); });
}

HttpSession::~HttpSession() {
  _timer.stop();
  for (const auto& [easy, ended] : _running) curl_multi_remove_handle(_multi, easy);
  _running.clear();
  curl_multi_cleanup(_multi);
  _watches.clear();
  curl_global_cleanup();
}

bool HttpSession::add(CURL* easy, Ended ended) {
  if (curl_multi_add_handle(_multi, easy) != CURLM_OK) return false;
  _running[easy] = std::move(ended);
  return true;
}

void HttpSession::remove(CURL* easy) {
  if (_running.erase(easy) == 0) return;
  curl_multi_remove_handle(_multi, easy);
}

int HttpSession::_onSocket(CURL*, curl_socket_t socket, int what, void* self, void*) {
  static_cast<HttpSession*>(self)->_watch(socket, what);
  return 0;
}

int HttpSession::_onTimer(CURLM*, long timeoutMs, void* self) {
  auto* session = static_cast<HttpSession*>(self);
  // libcurl must not be called back from here; the timer fires from the event loop, at 0 on its
  // next turn.
  if (timeoutMs < 0) {
    session->_timer.stop();
  } else {
    session->_timer.start(static_cast<int>(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
  }
  return 0;
}

void HttpSession::_watch(curl_socket_t socket, int what) {
  if (what == CURL_POLL_REMOVE) {
    _watches.erase(socket);
    return;
  }
  std::unique_ptr<Watch>& watch = _watches[socket];
  if (!watch) {
    watch = std::make_unique<Watch>();
    watch->read = new QSocketNotifier(socket, QSocketNotifier::Read);
    watch->write = new QSocketNotifier(socket, QSocketNotifier::Write);
    QObject::connect(watch->read, &QSocketNotifier::activated, watch->read,
                     [this, socket] { _act(socket, CURL_CSELECT_IN); });
    QObject::connect(watch->write, &QSocketNotifier::activated, watch->write,
                     [this, socket] { _act(socket, CURL_CSELECT_OUT); });
  }
  watch->read->setEnabled(what == CURL_POLL_IN || what == CURL_POLL_INOUT);
  watch->write->setEnabled(what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
}

void HttpSession::_act(curl_socket_t socket, int events) {
  // An ended transfer's callback may release the last holder of this session.
  const std::shared_ptr<HttpSession> keep = shared_from_this();
  int running = 0;
  curl_multi_socket_action(_multi, socket, events, &running);
  _collectEnded();
}

void HttpSession::_collectEnded() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(_multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    const CURLcode result = message->data.result;
    const auto found = _running.find(easy);
    if (found == _running.end()) continue;
    Ended ended = std::move(found->second);
    _running.erase(found);
    curl_multi_remove_handle(_multi, easy);
    // May start, abort or destroy other exchanges of this session.
    ended(result);
  }
}

}  // namespace zentu
