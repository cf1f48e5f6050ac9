// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Helpers for the worker tests: a coroutine started and watched from the test body, the frame's
// collaborators as a test holds them, and a backend whose behaviour the test scripts and whose
// steps it can read back.

#include "app/services/inference/inference_worker.h"
#include "support/manual_timer_source.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zentu::testing {

template <typename T>
struct Watched {
  std::optional<T> value;
  std::string error;  // the text of what it threw
  bool done = false;
};

template <typename T>
QCoro::Task<void> watchInto(QCoro::Task<T> task, std::shared_ptr<Watched<T>> into) {
  try {
    T value = co_await std::move(task);
    into->value.emplace(std::move(value));
  } catch (const std::exception& e) {
    into->error = e.what();
  }
  into->done = true;
}

// Starts `task` and hands back where its end will be recorded.
template <typename T>
std::shared_ptr<Watched<T>> watch(QCoro::Task<T> task) {
  auto into = std::make_shared<Watched<T>>();
  watchInto(std::move(task), into);
  return into;
}

// A test of workers on the frame: the live counts it reads back, the timers of the handshake on
// virtual time, and the lines the frame writes to standard error, caught.
class WorkerEnvironmentTest : public ::testing::Test {
 protected:
  WorkerEnvironment environment() {
    return {.liveCounts = &counts,
            .timers = &timers,
            .writeErrorLine = [this](const std::string& line) { errorLines.push_back(line); }};
  }

  LiveWorkerCounts counts;
  ManualTimerSource timers;
  std::vector<std::string> errorLines;
};

// What the scripted backend is told to do and what it did; shared with its worker thread.
class BackendScript {
 public:
  std::optional<std::string> loadFailure;
  std::string ackText = "released";

  void note(const std::string& step) {
    std::lock_guard lock(_mutex);
    _steps.push_back(step);
  }
  std::vector<std::string> steps() const {
    std::lock_guard lock(_mutex);
    return _steps;
  }
  bool hasStep(const std::string& step) const {
    std::lock_guard lock(_mutex);
    for (const std::string& s : _steps) if (s == step) return true;
    return false;
  }

  // A request marked `hold` waits here until the test opens the gate.
  void waitAtGate() {
    std::unique_lock lock(_mutex);
    _gateChanged.wait(lock, [this] { return _gateOpen; });
  }
  void openGate() {
    std::lock_guard lock(_mutex);
    _gateOpen = true;
    _gateChanged.notify_all();
  }

 private:
  mutable std::mutex _mutex;
  std::condition_variable _gateChanged;
  bool _gateOpen = false;
  std::vector<std::string> _steps;
};

struct ScriptedRequest {
  int value = 0;
  std::string failWith;  // non-empty: the request fails with this text
  bool hold = false;     // wait at the script's gate before answering
};

class ScriptedBackend final : public WorkerBackend<ScriptedRequest, int> {
 public:
  explicit ScriptedBackend(std::shared_ptr<BackendScript> script) : _script(std::move(script)) {}
  ~ScriptedBackend() override { _script->note("destroyed"); }

  void load() override {
    _script->note("load");
    if (_script->loadFailure) throw std::runtime_error(*_script->loadFailure);
  }
  int serve(ScriptedRequest& request) override {
    _script->note("serve " + std::to_string(request.value));
    if (request.hold) _script->waitAtGate();
    if (!request.failWith.empty()) throw std::runtime_error(request.failWith);
    return request.value * 10;
  }
  std::string release() override {
    _script->note("release");
    return _script->ackText;
  }

 private:
  std::shared_ptr<BackendScript> _script;
};

}  // namespace zentu::testing
