// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/termination_signals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace zentu::host {

namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

// The pipe the handler writes to. A signal handler can reach nothing else: it is the one piece of
// state of the process that lives outside an object, and only the handler and this file see it.
int gSignalPipe[2] = {-1, -1};

void onSignal(int number) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(number);
  // Non-blocking: a full pipe already holds a request to end, and a lost byte loses nothing.
  [[maybe_unused]] const ssize_t written = ::write(gSignalPipe[1], &byte, 1);
  errno = saved;
}

const char* nameOf(int number) {
  switch (number) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

}  // namespace

TerminationSignals::TerminationSignals() {
  if (gSignalPipe[0] >= 0) return;  // one per process
  if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = onSignal;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int number : kSignals) ::sigaction(number, &action, nullptr);
}

TerminationSignals::~TerminationSignals() = default;

void TerminationSignals::listen(std::function<void(const char* name)> received) {
  if (gSignalPipe[0] < 0) return;
  _received = std::move(received);
  _notifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
  QObject::connect(_notifier.get(), &QSocketNotifier::activated, _notifier.get(), [this] { _readPending(); });
  // What came before the loop ran.
  _readPending();
}

void TerminationSignals::_readPending() {
  unsigned char byte = 0;
  while (::read(gSignalPipe[0], &byte, 1) == 1) {
    if (_received) _received(nameOf(byte));
  }
}

}  // namespace zentu::host
