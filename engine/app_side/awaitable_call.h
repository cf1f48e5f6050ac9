// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A method call awaited from a coroutine on the event loop:
//   MethodResult result = co_await callMethod(channel, "start", arguments);
// The coroutine resumes with the outcome when the answer arrives. If the other side drops its
// answer, the coroutine stays suspended until it is destroyed; an answer arriving after the
// awaiting coroutine was destroyed is ignored.

#include "engine/channels/method_channel.h"

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace zentu::engine {

class MethodCallAwaiter {
 public:
  MethodCallAwaiter(MethodChannel channel, const std::string& method, const EncodableValue& arguments)
      : _state(std::make_shared<State>()) {
    channel.invokeMethod(method, arguments, [weak = std::weak_ptr<State>(_state)](MethodResult result) {
      const std::shared_ptr<State> state = weak.lock();
      if (!state) return;
      state->result = std::move(result);
      if (auto waiting = std::exchange(state->waiting, {})) waiting.resume();
    });
  }

  bool await_ready() const { return _state->result.has_value(); }
  void await_suspend(std::coroutine_handle<> waiting) { _state->waiting = waiting; }
  MethodResult await_resume() { return std::move(*_state->result); }

 private:
  struct State {
    std::optional<MethodResult> result;
    std::coroutine_handle<> waiting;
  };
  std::shared_ptr<State> _state;
};

inline MethodCallAwaiter callMethod(const MethodChannel& channel, const std::string& method,
                                    const EncodableValue& arguments = EncodableValue()) {
  return MethodCallAwaiter(channel, method, arguments);
}

}  // namespace zentu::engine
