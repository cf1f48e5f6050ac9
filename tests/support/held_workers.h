// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Holds every thread of the program's worker pool busy until released, so that a worker task
// started meanwhile waits in the queue: a test can then end what started it before the task
// runs. Released when it goes, at the latest.

#include "app/utils/worker_pool.h"
#include "support/manual_timer_source.h"

#include <QThreadPool>

#include <atomic>
#include <future>

namespace zentu::testing {

class HeldWorkers {
 public:
  // Returns once every thread is held (false: the pool did not take them all in time).
  bool hold() {
    QThreadPool& pool = *workerPool();
    for (int i = 0; i < pool.maxThreadCount(); ++i) {
      pool.start([released = _released, this] {
        ++_busy;
        released.wait();
      });
    }
    return pumpUntil([&] { return _busy == pool.maxThreadCount(); });
  }
  void release() {
    if (_open) return;
    _open = true;
    _release.set_value();
  }
  // Releases the threads and lets the tasks queued meanwhile, and those their results start in
  // turn, run and deliver their results to the event loop: one round per step of a chain.
  void releaseAndDrain(int rounds = 20) {
    release();
    for (int round = 0; round < rounds; ++round) {
      workerPool()->waitForDone();
      QCoreApplication::processEvents();
    }
  }
  ~HeldWorkers() { release(); }

 private:
  std::promise<void> _release;
  std::shared_future<void> _released = _release.get_future().share();
  std::atomic<int> _busy = 0;
  bool _open = false;
};

}  // namespace zentu::testing
