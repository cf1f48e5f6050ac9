#include "host/activation_server.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zentu::host {

namespace {

// Connections the kernel keeps waiting while the server holds its maximum.
constexpr int kListenBacklog = 16;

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

ActivationServer::ActivationServer(const std::string& socketPath,
                                   std::function<void(const ActivationRequest&)> activate, ArmTimer armTimer)
    : _path(socketPath), _activate(std::move(activate)), _armTimer(std::move(armTimer)),
      _context(std::make_unique<QObject>()) {
  if (!_armTimer) {
    _armTimer = [context = _context.get()](std::chrono::milliseconds delay, std::function<void()> fire) {
      QTimer::singleShot(delay, context, std::move(fire));
    };
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (_path.empty() || _path.size() >= sizeof(address.sun_path)) return;
  std::memcpy(address.sun_path, _path.c_str(), _path.size() + 1);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  // Only the holder of the instance lock gets here, so a socket file left on the path is a dead
  // instance's and may go.
  ::unlink(_path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::chmod(_path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd, kListenBacklog) != 0) {
    closeQuietly(fd);
    return;
  }
  _listener = fd;
  _listenerNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, _context.get());
  QObject::connect(_listenerNotifier, &QSocketNotifier::activated, _context.get(), [this] { _acceptWaiting(); });
}

ActivationServer::~ActivationServer() {
  *_alive = false;
  _context.reset();  // the notifiers first, then their descriptors
  for (auto& [id, connection] : _connections) closeQuietly(connection->fd);
  if (_listener >= 0) {
    closeQuietly(_listener);
    ::unlink(_path.c_str());
  }
}

void ActivationServer::_acceptWaiting() {
  while (_connections.size() < kMaxConnections) {
    const int fd = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) _pauseAccepting();  // out of descriptors or buffers
      break;
    }
    const std::uint64_t id = _nextId++;
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, _context.get());
    QObject::connect(connection->notifier, &QSocketNotifier::activated, _context.get(), [this, id] { _read(id); });
    _connections.emplace(id, std::move(connection));
    _armTimer(kTimeLimit, [this, id, alive = _alive] {
      if (*alive) _close(id);
    });
  }
  // Full: the rest wait in the kernel's queue until a connection ends.
  _listenerNotifier->setEnabled(!_acceptPaused && _connections.size() < kMaxConnections);
}

void ActivationServer::_pauseAccepting() {
  if (_acceptPaused) return;
  _acceptPaused = true;
  _armTimer(kAcceptPause, [this, alive = _alive] {
    if (*alive) _resumeAccepting();
  });
}

void ActivationServer::_resumeAccepting() {
  _acceptPaused = false;
  if (_listenerNotifier != nullptr) _listenerNotifier->setEnabled(_connections.size() < kMaxConnections);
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
      // The sender closes after writing, so a whole request is what arrived before the close.
      const std::string message = std::move(connection.received);
      _close(id);
      if (const std::optional<ActivationRequest> request = decodeActivation(message); request && _activate) {
        _activate(*request);
      }
      return;
    }
    break;  // a failed read
  }
  _close(id);
}

void ActivationServer::_close(std::uint64_t id) {
  const auto it = _connections.find(id);
  if (it == _connections.end()) return;
  std::unique_ptr<Connection> connection = std::move(it->second);
  _connections.erase(it);
  // The notifier may be the one whose signal runs this: it goes on the loop's next turn.
  connection->notifier->setEnabled(false);
  connection->notifier->deleteLater();
  closeQuietly(connection->fd);
  // A descriptor of ours is free again, so a pause for want of them may end too.
  _resumeAccepting();
}

}  // namespace zentu::host
