// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace zentu::host {

// Ends the process, with exit code 0, without any further teardown: stdio is flushed so the
// last log lines survive (unless another thread holds a stream and does not let go), then the
// process ends at once, every thread with it. Safe to call from any thread.
[[noreturn]] void forceExit();

// The user's close: the window hides at once, the application is asked whether it may exit
// ("requestAppExit" on "zentu/lifecycle"; it leaves its breadcrumb and answers), then told the
// process is about to end ("prepareToTerminate"), and the process ends as soon as that is
// answered (success, error and "not implemented" alike) or when the time limit, counted from
// the close and covering both calls, runs out without an answer. Whatever the first answer says,
// the close goes on: the window is already gone. There is no way back: a second close while
// waiting does nothing more.
class ShutdownController {
 public:
  // Sends the call; runs `answered` for whichever answer comes. Empty when the lifecycle channel
  // does not exist, in which case the process ends at once.
  using SendPrepareToTerminate = std::function<void(std::function<void()> answered)>;
  // Arms a one-shot timer; the process ends before anyone would need to cancel it.
  using ArmTimer = std::function<void(std::chrono::milliseconds, std::function<void()> fire)>;

  static constexpr std::chrono::milliseconds kDefaultLimit{15'000};

  struct Hooks {
    std::function<void()> hideWindow;
    // What the host stops before it tells the application (the folder watcher), so nothing
    // reaches the application after the close; may be empty.
    std::function<void()> beforeNotifying;
    SendPrepareToTerminate sendPrepareToTerminate;
    // Sends the exit request and runs `answered` for whichever answer comes; may be empty, in
    // which case "prepareToTerminate" goes at once.
    SendPrepareToTerminate sendExitRequest;
    // Empty: the limit is kept by a thread of its own, not by the loop's timers. The loop's
    // thread runs the application too, and a hung application must not keep the process (and
    // with it the instance lock) alive. Tests on virtual time put a recorder here.
    ArmTimer armTimer;
    std::function<void()> exit = forceExit;  // tests put a recorder here
    // Each step of the end, as a line for the log; standard error when empty.
    std::function<void(const std::string&)> log;
  };

  explicit ShutdownController(Hooks hooks, std::chrono::milliseconds limit = kDefaultLimit);
  ~ShutdownController();

  // `why`: what asked for the end ("the window was closed", "SIGTERM"), for the log.
  void startShutdown(const std::string& why = "the window was closed");
  bool isTerminating() const { return _terminating; }

 private:
  class Deadline;

  void finish();

  Hooks _hooks;
  std::chrono::milliseconds _limit;
  bool _terminating = false;
  // Shared with the answer and the timer, which may outlive this object in a test and may run
  // on the deadline's thread; the first of them ends the process and the other does nothing.
  std::shared_ptr<std::atomic<bool>> _exited = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<Deadline> _deadline;
};

}  // namespace zentu::host
