// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/single_instance.h"

#include "host/entry_arguments.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace zentu::host {

namespace {

constexpr char kLockName[] = "zentu-app.single-instance.lock";
constexpr char kSocketName[] = "zentu-app.single-instance.sock";
constexpr char kActivateRecord[] = "activate";

bool isPrivateFolderOf(const std::string& path, uid_t uid) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode) || info.st_uid != uid) return false;
  if ((info.st_mode & 077) != 0) {
    // Ours but open to others (an old umask, a copy): close it rather than give up.
    if (::chmod(path.c_str(), 0700) != 0) return false;
  }
  return true;
}

// The session's runtime folder as the desktop should have made it: a folder of this user's that
// nobody else may write in. One open to others (/tmp named by mistake) would let them take the
// lock first.
bool isUsableRuntimeFolder(const char* path, uid_t uid) {
  // Made when missing, with the mode the desktop gives it.
  if (::mkdir(path, 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  if (::stat(path, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid) return false;
  return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 && ::access(path, W_OK | X_OK) == 0;
}

using Clock = std::chrono::steady_clock;

// While nobody listens yet, connecting is tried again this often.
constexpr std::chrono::milliseconds kRetryStep{5};

// Closed when it goes.
struct OwnedSocket {
  int fd = -1;
  OwnedSocket() = default;
  OwnedSocket(const OwnedSocket&) = delete;
  OwnedSocket& operator=(const OwnedSocket&) = delete;
  ~OwnedSocket() {
    if (fd >= 0) ::close(fd);
  }
};

// Lets the socket's next blocking call wait until `deadline`. False when the time is up (a zero
// limit would mean no limit at all).
bool limitWait(int fd, int option, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(left / 1'000'000);
  limit.tv_usec = static_cast<suseconds_t>(left % 1'000'000);
  return ::setsockopt(fd, SOL_SOCKET, option, &limit, sizeof(limit)) == 0;
}

// A blocking socket, so that a full queue makes connect wait for room, until `deadline`.
int connectWithin(const sockaddr_un& address, Clock::time_point deadline, int& error) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  if (!limitWait(fd, SO_SNDTIMEO, deadline)) {
    error = ETIMEDOUT;
  } else if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
    return fd;
  } else {
    error = errno;
  }
  ::close(fd);
  return -1;
}

}  // namespace

std::optional<std::string> instanceFolder(const char* xdgRuntimeDir, uid_t uid, const std::string& fallbackFolder) {
  if (xdgRuntimeDir != nullptr && xdgRuntimeDir[0] == '/' && isUsableRuntimeFolder(xdgRuntimeDir, uid)) {
    return std::string(xdgRuntimeDir);
  }
  if (fallbackFolder.empty() || fallbackFolder.front() != '/') return std::nullopt;
  // The parents as the data home's rules make them (mode 0700); one that exists stays as it is.
  for (std::size_t slash = fallbackFolder.find('/', 1); slash != std::string::npos;
       slash = fallbackFolder.find('/', slash + 1)) {
    if (::mkdir(fallbackFolder.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  }
  if (::mkdir(fallbackFolder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!isPrivateFolderOf(fallbackFolder, uid)) return std::nullopt;
  return fallbackFolder;
}

std::string fallbackInstanceFolder(const std::string& dataHome) { return dataHome + "/zentu-app/instance"; }

std::string instanceLockPath(const std::string& folder) { return folder + "/" + kLockName; }
std::string activationSocketPath(const std::string& folder) { return folder + "/" + kSocketName; }

InstanceLock::InstanceLock(const std::string& path) {
  do {
    _fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (_fd < 0 && errno == EINTR);
  if (_fd < 0) return;
  int result = 0;
  do {
    result = ::flock(_fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    _state = State::acquired;
    return;
  }
  _state = errno == EWOULDBLOCK ? State::heldElsewhere : State::unavailable;
  ::close(_fd);
  _fd = -1;
}

InstanceLock::~InstanceLock() {
  if (_fd >= 0) ::close(_fd);
}

std::string encodeActivation(const ActivationRequest& request) {
  std::string message;
  auto record = [&message](const std::string& text) {
    // A NUL inside a record would split it; command-line arguments cannot hold one, tokens
    // should not.
    message.append(text.data(), ::strnlen(text.data(), text.size()));
    message.push_back('\0');
  };
  record(kActivateRecord);
  record(request.activationToken);
  for (const std::string& argument : request.arguments) record(argument);
  return message;
}

std::optional<ActivationRequest> decodeActivation(const std::string& message) {
  if (message.empty() || message.back() != '\0') return std::nullopt;  // cut short
  std::vector<std::string> records;
  std::size_t start = 0;
  while (start < message.size()) {
    const std::size_t end = message.find('\0', start);
    records.emplace_back(message, start, end - start);
    start = end + 1;
  }
  if (records.size() < 2 || records[0] != kActivateRecord) return std::nullopt;
  ActivationRequest request;
  request.activationToken = isStrictUtf8(records[1]) ? records[1] : std::string();
  for (std::size_t i = 2; i < records.size(); ++i) {
    request.arguments.push_back(isStrictUtf8(records[i]) ? records[i] : std::string());
  }
  return request;
}

HandOver sendActivation(const std::string& socketPath, const ActivationRequest& request,
                        std::chrono::milliseconds wait) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof(address.sun_path)) return HandOver::notListening;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const Clock::time_point started = Clock::now();
  const Clock::time_point deadline = started + wait;
  const Clock::time_point stopLookingForListener = started + std::min(wait, kListenGrace);

  OwnedSocket connection;
  for (;;) {
    int error = 0;
    connection.fd = connectWithin(address, deadline, error);
    if (connection.fd >= 0) break;
    if (error == EINTR) continue;
    if (error == EAGAIN || error == ETIMEDOUT) return HandOver::noAnswer;  // its queue stayed full
    if ((error == ENOENT || error == ECONNREFUSED) && Clock::now() + kRetryStep < stopLookingForListener) {
      std::this_thread::sleep_for(kRetryStep);
      continue;
    }
    return HandOver::notListening;
  }

  const std::string message = encodeActivation(request);
  std::size_t offset = 0;
  while (offset < message.size()) {
    if (!limitWait(connection.fd, SO_SNDTIMEO, deadline)) return HandOver::noAnswer;
    const ssize_t written = ::send(connection.fd, message.data() + offset, message.size() - offset, MSG_NOSIGNAL);
    if (written > 0) {
      offset += static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      return written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? HandOver::noAnswer : HandOver::notTaken;
    }
  }
  // The end of the request.
  if (::shutdown(connection.fd, SHUT_WR) != 0) return HandOver::notTaken;

  std::string answer;
  while (answer.size() < kActivationTaken.size()) {
    if (!limitWait(connection.fd, SO_RCVTIMEO, deadline)) return HandOver::noAnswer;
    char chunk[16];
    const ssize_t n = ::recv(connection.fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      answer.append(chunk, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? HandOver::noAnswer : HandOver::notTaken;
    }
  }
  return answer == kActivationTaken ? HandOver::taken : HandOver::notTaken;
}

std::string activationTokenFromEnvironment() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return {};
}

}  // namespace zentu::host
