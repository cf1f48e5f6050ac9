// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A second start's hand-over, run on a thread of its own: the server it talks to answers on this
// thread's loop, which keeps turning until the hand-over has ended.

#include "host/single_instance.h"

#include "support/manual_timer_source.h"

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <utility>

namespace zentu::host {

// Null when the hand-over had not ended after 20 s. `eachTurn` runs on every turn of the loop.
inline std::optional<HandOver> handOverWhileServing(const std::string& socketPath, ActivationRequest request,
                                                    const std::function<void()>& eachTurn = {}) {
  std::future<HandOver> handOver = std::async(
      std::launch::async, [socketPath, request = std::move(request)] { return sendActivation(socketPath, request); });
  const bool ended = zentu::testing::pumpUntil(
      [&] {
        if (eachTurn) eachTurn();
        return handOver.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      },
      20'000);
  return ended ? std::optional<HandOver>(handOver.get()) : std::nullopt;
}

}  // namespace zentu::host
