#include "host/single_instance.h"

#include "host/entry_arguments.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

}  // namespace

std::optional<std::string> instanceFolder(const char* xdgRuntimeDir, uid_t uid, const std::string& tmpRoot) {
  if (xdgRuntimeDir != nullptr && xdgRuntimeDir[0] == '/' && isUsableRuntimeFolder(xdgRuntimeDir, uid)) {
    return std::string(xdgRuntimeDir);
  }
  const std::string folder = tmpRoot + "/zentu-app-" + std::to_string(uid);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!isPrivateFolderOf(folder, uid)) return std::nullopt;
  return folder;
}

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

bool sendActivation(const std::string& socketPath, const ActivationRequest& request,
                    std::chrono::milliseconds timeout) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  auto waitFor = [fd, timeout](short events) {
    pollfd entry{fd, events, 0};
    int ready = 0;
    do {
      ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (entry.revents & (events | POLLERR | POLLHUP)) != 0;
  };

  bool sent = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ||
      ((errno == EAGAIN || errno == EINPROGRESS) && waitFor(POLLOUT))) {
    int error = 0;
    socklen_t length = sizeof(error);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
      const std::string message = encodeActivation(request);
      std::size_t offset = 0;
      while (offset < message.size()) {
        const ssize_t written = ::send(fd, message.data() + offset, message.size() - offset, MSG_NOSIGNAL);
        if (written > 0) {
          offset += static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
          continue;
        } else if (written < 0 && errno == EAGAIN && waitFor(POLLOUT)) {
          continue;
        } else {
          break;
        }
      }
      sent = offset == message.size();
    }
  }
  ::close(fd);
  return sent;
}

std::string activationTokenFromEnvironment() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return {};
}

}  // namespace zentu::host
