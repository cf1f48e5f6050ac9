// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The writes on their way to the library from the ordered lines of the pages
// (ordered_library_writes.h), counted so that the program's end can wait for them: a change the
// user made just before closing is stored before the process ends.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zentu {

class WritesUnderWay {
 public:
  // From any thread.
  void add();
  void done();
  // Whether no write is under way now.
  bool none();
  // Blocks until no write is under way or `limit` has passed; whether none is.
  bool waitUntilNone(std::chrono::milliseconds limit);

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  int _count = 0;
};

}  // namespace zentu
