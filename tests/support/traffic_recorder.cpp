// SPDX-License-Identifier: GPL-3.0-or-later
// Loaded into a program under test with LD_PRELOAD: records every name lookup and every
// connection or datagram to an internet address that the program, or a process it starts, makes,
// one line each, in the file ZENTU_TRAFFIC_LOG names; then does what was asked. Local sockets
// (a display, a session bus) are not recorded: they leave no computer.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void record(const char* what, const char* detail) {
  const char* path = std::getenv("ZENTU_TRAFFIC_LOG");
  if (path == nullptr) return;
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char line[512];
  const int length = std::snprintf(line, sizeof line, "%d %s %s\n", static_cast<int>(::getpid()), what, detail);
  if (length > 0) (void)!::write(fd, line, static_cast<size_t>(length) < sizeof line ? length : sizeof line - 1);
  ::close(fd);
}

void recordAddress(const char* what, const sockaddr* address) {
  if (address == nullptr) return;
  char text[INET6_ADDRSTRLEN + 16] = {};
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    std::snprintf(text + std::strlen(text), 16, ":%u", ntohs(in->sin_port));
  } else if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    text[0] = '[';
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text + 1, sizeof text - 1);
    std::snprintf(text + std::strlen(text), 16, "]:%u", ntohs(in6->sin6_port));
  } else {
    return;
  }
  record(what, text);
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int connect(int fd, const sockaddr* address, socklen_t length) {
  static const auto real = next<int (*)(int, const sockaddr*, socklen_t)>("connect");
  recordAddress("connect", address);
  return real(fd, address, length);
}

ssize_t sendto(int fd, const void* buffer, size_t length, int flags, const sockaddr* address, socklen_t addressLength) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t)>("sendto");
  recordAddress("sendto", address);
  return real(fd, buffer, length, flags, address, addressLength);
}

ssize_t sendmsg(int fd, const msghdr* message, int flags) {
  static const auto real = next<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
  if (message != nullptr) recordAddress("sendmsg", static_cast<const sockaddr*>(message->msg_name));
  return real(fd, message, flags);
}

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  static const auto real = next<int (*)(const char*, const char*, const addrinfo*, addrinfo**)>("getaddrinfo");
  record("lookup", node != nullptr ? node : "(none)");
  return real(node, service, hints, result);
}

}  // extern "C"
