// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/activation_server.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zentu::host {

namespace {

// Connections taken from the queue in one turn of the loop: a peer that connects without end
// cannot hold the loop.
constexpr int kAcceptBatch = 64;

int closeQuietly(int fd) {
  // A close interrupted by a signal has still released the descriptor on Linux: never retried.
  return fd >= 0 ? ::close(fd) : 0;
}

}  // namespace

struct ActivationServer::Connection {
  int fd = -1;
  QSocketNotifier* notifier = nullptr;
  std::string received;
};

ActivationServer::ActivationServer(ActivationListener listener,
                                   std::function<void(const ActivationRequest&)> activate, ArmTimer armTimer)
    : _listener(std::move(listener)), _activate(std::move(activate)), _armTimer(std::move(armTimer)),
      _context(std::make_unique<QObject>()) {
  if (!_armTimer) {
    _armTimer = [context = _context.get()](std::chrono::milliseconds delay, std::function<void()> fire) {
      QTimer::singleShot(delay, context, std::move(fire));
    };
  }
  if (!_listener.isListening()) return;
  _listenerNotifier = new QSocketNotifier(_listener.fd(), QSocketNotifier::Read, _context.get());
  QObject::connect(_listenerNotifier, &QSocketNotifier::activated, _context.get(), [this] { _acceptWaiting(); });
}

ActivationServer::~ActivationServer() {
  *_alive = false;
  _context.reset();  // the notifiers first, then their descriptors; the listener's goes last
  for (auto& [id, connection] : _connections) closeQuietly(connection->fd);
}

void ActivationServer::_acceptWaiting() {
  for (int accepted = 0; accepted < kAcceptBatch;) {
    const int fd = ::accept4(_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) _pauseAccepting();  // out of descriptors or buffers
      return;
    }
    ++accepted;
    if (_connections.size() == kMaxConnections) _expire(_connections.begin()->first);
    const std::uint64_t id = _nextId++;
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, _context.get());
    QObject::connect(connection->notifier, &QSocketNotifier::activated, _context.get(), [this, id] { _read(id); });
    _connections.emplace(id, std::move(connection));
    _armTimer(kTimeLimit, [this, id, alive = _alive] {
      if (*alive) _expire(id);
    });
    // A second start writes its whole request as soon as it is connected: it is often here already.
    _read(id);
  }
}

void ActivationServer::_pauseAccepting() {
  if (_acceptPaused) return;
  _acceptPaused = true;
  _listenerNotifier->setEnabled(false);
  _armTimer(kAcceptPause, [this, alive = _alive] {
    if (*alive) _resumeAccepting();
  });
}

void ActivationServer::_resumeAccepting() {
  if (!_acceptPaused) return;
  _acceptPaused = false;
  _listenerNotifier->setEnabled(true);
}

void ActivationServer::_read(std::uint64_t id) {
  const auto it = _connections.find(id);
  if (it == _connections.end()) return;
  Connection& connection = *it->second;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::recv(connection.fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      connection.received.append(chunk, static_cast<std::size_t>(n));
      if (connection.received.size() > kMaxMessageBytes) break;  // not read further
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // more to come
    if (n == 0) {
      _take(id);
      return;
    }
    break;  // a failed read
  }
  _close(id);
}

void ActivationServer::_take(std::uint64_t id) {
  // The sender ends its side after writing, so a whole request is what arrived before the end.
  std::unique_ptr<Connection> connection = _release(id);
  const std::optional<ActivationRequest> request = decodeActivation(connection->received);
  if (request && _activate) {
    _activate(*request);
    // Only now may the second start end as done. A few bytes into an empty buffer; a sender that
    // has stopped waiting no longer needs them.
    (void)::send(connection->fd, kActivationTaken.data(), kActivationTaken.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  _dispose(std::move(connection));
}

void ActivationServer::_expire(std::uint64_t id) {
  // What came while the loop was busy (the application's load holds it up) still counts.
  _read(id);
  _close(id);
}

void ActivationServer::_close(std::uint64_t id) {
  if (std::unique_ptr<Connection> connection = _release(id)) _dispose(std::move(connection));
}

std::unique_ptr<ActivationServer::Connection> ActivationServer::_release(std::uint64_t id) {
  const auto it = _connections.find(id);
  if (it == _connections.end()) return nullptr;
  std::unique_ptr<Connection> connection = std::move(it->second);
  _connections.erase(it);
  return connection;
}

void ActivationServer::_dispose(std::unique_ptr<Connection> connection) {
  // The notifier may be the one whose signal runs this: it goes on the loop's next turn.
  connection->notifier->setEnabled(false);
  connection->notifier->deleteLater();
  closeQuietly(connection->fd);
  // A descriptor of ours is free again, so a pause for want of them may end too.
  _resumeAccepting();
}

}  // namespace zentu::host
