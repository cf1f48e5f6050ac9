#pragma once

// Every event of an event stream, taken to its end on a nested event loop; a failure of the
// stream is rethrown after the events it gave before it.

#include "support/await_task.h"

#include <qcoro/qcoroasyncgenerator.h>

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

}  // namespace zentu::testing
