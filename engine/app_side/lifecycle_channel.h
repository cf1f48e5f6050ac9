// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The application's end of "zentu/lifecycle". The host calls "prepareToTerminate" (no
// arguments) when the user closes the window and ends the process at the answer, or after its
// own time limit. The call runs the application's teardown and is answered with success (no
// value) when the teardown has finished; with the error "teardown_failed" should the teardown
// throw, which the host treats the same. Before it, on the same close, the host asks
// "requestAppExit" (no arguments): the application does what it must while everything still runs
// (it leaves its breadcrumb) and the call is answered with {"response": "exit"}, even should
// that work throw, since nothing may hold the exit up. Any other method is answered with success
// at once and does nothing.

#include "engine/binary_messenger.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <string>

namespace zentu::engine {

class LifecycleChannel {
 public:
  static constexpr const char* kChannel = "zentu/lifecycle";
  static constexpr const char* kPrepareToTerminate = "prepareToTerminate";
  static constexpr const char* kRequestAppExit = "requestAppExit";
  static constexpr const char* kTeardownFailedCode = "teardown_failed";

  using Teardown = std::function<QCoro::Task<void>()>;

  // Serves the channel from now until destruction. The messenger must outlive this object.
  // `beforeExit` runs on "requestAppExit"; may be empty.
  LifecycleChannel(BinaryMessenger& messenger, Teardown prepareToTerminate, Teardown beforeExit = {});
  ~LifecycleChannel();
  LifecycleChannel(const LifecycleChannel&) = delete;
  LifecycleChannel& operator=(const LifecycleChannel&) = delete;

 private:
  BinaryMessenger& _messenger;
};

}  // namespace zentu::engine
