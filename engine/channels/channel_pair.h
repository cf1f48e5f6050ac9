// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Two connected ends of the channels in one process: a message sent on one end reaches the
// other end's handler for its channel. Every delivery and every answer runs as its own task on
// the injected executor (the UI thread's loop in the host, a manual queue in tests), so a
// handler never runs inside the send that caused it. Both ends are for the executor's thread
// only.
//
// An end without a handler for the channel answers empty ("not implemented"), as a task of its
// own. An answer is delivered at most once; a handler that drops its answer object sends none.
// Tasks still queued when the pair is destroyed do nothing.

#include "engine/binary_messenger.h"

#include <functional>
#include <memory>

namespace zentu::engine {

using Task = std::function<void()>;
// Runs the task later on the loop of the thread that owns the channels, in the order posted.
using PostFunction = std::function<void(Task)>;

class ChannelPair {
 public:
  explicit ChannelPair(PostFunction post);
  ~ChannelPair();
  ChannelPair(const ChannelPair&) = delete;
  ChannelPair& operator=(const ChannelPair&) = delete;

  BinaryMessenger& hostEnd();
  BinaryMessenger& appEnd();

 private:
  struct State;
  class End;
  std::shared_ptr<State> _state;
  std::unique_ptr<End> _host;
  std::unique_ptr<End> _app;
};

}  // namespace zentu::engine
