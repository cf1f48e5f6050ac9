// SPDX-License-Identifier: GPL-3.0-or-later
#include "mcp/stdio_transport.h"

#include <QMetaObject>

#include <cerrno>

#include <unistd.h>

namespace zentu::mcp {

StdioReader::StdioReader(QObject* context, int input, Handlers handlers)
    : _context(context), _input(input), _handlers(std::move(handlers)) {
  _thread = std::thread([this] { run(); });
}

// The thread may be blocked in a read that only the client's closing of the pipe ends; the
// program is ending then, so it is left to the process's exit.
StdioReader::~StdioReader() {
  if (_thread.joinable()) _thread.detach();
}

void StdioReader::post(std::function<void()> work) {
  _slots.acquire();
  QMetaObject::invokeMethod(
      _context,
      [this, work = std::move(work)] {
        _slots.release();
        work();
      },
      Qt::QueuedConnection);
}

void StdioReader::run() {
  std::string line;
  bool oversized = false;
  char buffer[64 * 1024];
  while (true) {
    // A signal that lands on this thread interrupts the read; that is no end of input.
    const ssize_t got = ::read(_input, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const std::size_t count = static_cast<std::size_t>(got);
    std::size_t start = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (buffer[i] != '\n') continue;
      if (!oversized && line.size() + (i - start) <= kMaxLineBytes) {
        line.append(buffer + start, i - start);
        post([this, done = std::move(line)] { _handlers.line(done); });
      } else {
        post([this] { _handlers.oversized(); });
      }
      line.clear();
      oversized = false;
      start = i + 1;
    }
    if (!oversized) {
      if (line.size() + (count - start) > kMaxLineBytes) {
        oversized = true;
        line.clear();
        line.shrink_to_fit();
      } else {
        line.append(buffer + start, count - start);
      }
    }
  }
  if (oversized) {
    post([this] { _handlers.oversized(); });
  } else if (!line.empty()) {
    post([this, done = std::move(line)] { _handlers.line(done); });
  }
  post([this] { _handlers.ended(); });
}

}  // namespace zentu::mcp
