// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a thread's stack from another thread: a signal of its own makes the sampled thread run
// backtrace() in its handler into a buffer set aside beforehand and post a semaphore, both safe
// in a signal handler; the sampler then names the frames on its own thread. The handler and its
// buffer are the process's, so one sampler at a time.
#pragma once

#include <QStringList>

#include <pthread.h>

namespace zentu {

class SignalStackSampler final {
 public:
  // Installs the handler (interrupted system calls restart) for sampling `thread`.
  explicit SignalStackSampler(pthread_t thread);
  ~SignalStackSampler();
  SignalStackSampler(const SignalStackSampler&) = delete;
  SignalStackSampler& operator=(const SignalStackSampler&) = delete;

  // The thread's frames, innermost first, each "function+offset" or "module+offset" when the
  // function has no exported name; empty when the thread did not answer within a second.
  QStringList sample();

 private:
  pthread_t _thread;
};

}  // namespace zentu
