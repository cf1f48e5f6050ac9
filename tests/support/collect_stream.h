// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Every event of an event stream, taken to its end on a nested event loop; a failure of the
// stream is rethrown after the events it gave before it.

#include "support/await_task.h"

#include <qcoro/qcoroasyncgenerator.h>

#include <exception>
#include <vector>

namespace zentu::testing {

template <typename T>
std::vector<T> collectStream(QCoro::AsyncGenerator<T> stream) {
  std::vector<T> events;
  auto follow = [&]() -> QCoro::Task<void> {
    auto it = co_await stream.begin();
    while (it != stream.end()) {
      events.push_back(*it);
      co_await ++it;
    }
  };
  awaitTask(follow());
  return events;
}

// A stream read in the background while the test moves virtual time or events on by hand:
// `seen` fills as events arrive; `done` is set at its end and `failure` when it failed. It
// reads through `this`, so it stays where it was made.
template <typename T>
class StreamInBackground {
 public:
  explicit StreamInBackground(QCoro::AsyncGenerator<T> stream) : _stream(std::move(stream)) {}
  StreamInBackground(const StreamInBackground&) = delete;
  StreamInBackground& operator=(const StreamInBackground&) = delete;

  std::vector<T> seen;
  bool done = false;
  std::exception_ptr failure;

 private:
  QCoro::Task<void> read() {
    try {
      auto it = co_await _stream.begin();
      while (it != _stream.end()) {
        seen.push_back(*it);
        co_await ++it;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
  }

  QCoro::AsyncGenerator<T> _stream;
  QCoro::Task<void> _task = read();  // last: it starts reading at once
};

}  // namespace zentu::testing
