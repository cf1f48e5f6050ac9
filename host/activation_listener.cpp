// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/activation_listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace zentu::host {

namespace {

// Connections the kernel keeps waiting while the first instance's loop is busy (its start loads
// the application before the loop runs); a start that finds the queue full waits for room.
constexpr int kListenBacklog = 128;

}  // namespace

ActivationListener::ActivationListener(std::string socketPath) : _path(std::move(socketPath)) {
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
    // A close interrupted by a signal has still released the descriptor on Linux: never retried.
    ::close(fd);
    return;
  }
  _fd = fd;
}

ActivationListener::ActivationListener(ActivationListener&& other) noexcept
    : _path(std::move(other._path)), _fd(std::exchange(other._fd, -1)) {}

ActivationListener::~ActivationListener() {
  if (_fd < 0) return;
  ::close(_fd);
  ::unlink(_path.c_str());
}

}  // namespace zentu::host
