// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Standard input read on a thread of its own, one line at a time, each handed to the event
// loop's thread. A line longer than kMaxLineBytes is never held: it is read through and reported
// as oversized. At most kMaxQueuedLines wait to be handled, so a client that writes faster than
// the server answers is slowed down rather than filling memory.

#include <QObject>
#include <QSemaphore>

#include <functional>
#include <string>
#include <thread>

namespace zentu::mcp {

class StdioReader {
 public:
  static constexpr std::size_t kMaxLineBytes = 1024 * 1024;
  static constexpr int kMaxQueuedLines = 32;

  struct Handlers {
    std::function<void(const std::string& line)> line;
    std::function<void()> oversized;
    std::function<void()> ended;
  };

  // `context` is the object of the event loop's thread that the handlers run on.
  // `input` is a file descriptor the reader reads and never closes (standard input: 0).
  StdioReader(QObject* context, int input, Handlers handlers);
  ~StdioReader();
  StdioReader(const StdioReader&) = delete;
  StdioReader& operator=(const StdioReader&) = delete;

 private:
  void run();
  void post(std::function<void()> work);

  QObject* _context;
  int _input;
  Handlers _handlers;
  QSemaphore _slots{kMaxQueuedLines};
  std::thread _thread;
};

}  // namespace zentu::mcp
