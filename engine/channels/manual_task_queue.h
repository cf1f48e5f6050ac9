// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An executor for the channels that runs nothing until told to: tests see each delivery as a
// step of its own.

#include "engine/channels/channel_pair.h"

#include <cstddef>
#include <deque>

namespace zentu::engine {

class ManualTaskQueue {
 public:
  PostFunction poster() {
    return [this](Task task) { _tasks.push_back(std::move(task)); };
  }

  std::size_t size() const { return _tasks.size(); }

  // Runs the oldest task; false when there was none.
  bool runOne() {
    if (_tasks.empty()) return false;
    Task task = std::move(_tasks.front());
    _tasks.pop_front();
    task();
    return true;
  }

  // Runs tasks, those they post included, until none is left; the number run.
  std::size_t runAll() {
    std::size_t count = 0;
    while (runOne()) ++count;
    return count;
  }

 private:
  std::deque<Task> _tasks;
};

}  // namespace zentu::engine
