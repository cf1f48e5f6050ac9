// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/channels/channel_pair.h"

#include <map>
#include <string>
#include <utility>

namespace zentu::engine {

// Joins two ends through one shared State, where each end registers handlers under its own side
// index and sends to the other side's. A send only posts a task; the handler is looked up when
// that task runs, so one set in between still gets the message. The answer travels back in a
// second posted task. Ends and tasks hold the state weakly, so they do not keep it alive after the
// pair is gone.
struct ChannelPair::State {
  PostFunction post;
  std::map<std::string, BinaryMessageHandler> handlers[2];
};

class ChannelPair::End final : public BinaryMessenger {
 public:
  End(std::weak_ptr<State> state, int side) : _state(std::move(state)), _side(side) {}

  void send(const std::string& channel, const Bytes& message, BinaryReply reply) override {
    const std::shared_ptr<State> state = _state.lock();
    if (!state) return;
    std::weak_ptr<State> weak = _state;
    // The host end is side 0 and the application end side 1, so 1 - 0 = 1 addresses the
    // application and 1 - 1 = 0 the host.
    const int receiver = 1 - _side;
    state->post([weak, receiver, channel, message, reply = std::move(reply)]() mutable {
      deliver(weak, receiver, channel, message, std::move(reply));
    });
  }

  void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) override {
    const std::shared_ptr<State> state = _state.lock();
    if (!state) return;
    if (handler) {
      state->handlers[_side][channel] = std::move(handler);
    } else {
      state->handlers[_side].erase(channel);
    }
  }

 private:
  static void deliver(const std::weak_ptr<State>& weak, int receiver, const std::string& channel, const Bytes& message,
                      BinaryReply reply) {
    // Held until the handler returns, so the state survives even if the handler destroys the pair.
    const std::shared_ptr<State> state = weak.lock();
    if (!state) return;
    // Wrapped before the lookup, so that the empty answer for a missing handler is posted like any
    // other.
    BinaryReply once = answerOnce(weak, std::move(reply));
    const auto it = state->handlers[receiver].find(channel);
    if (it == state->handlers[receiver].end()) {
      once(Bytes());
      return;
    }
    // A copy: the handler may replace or remove itself while it runs.
    const BinaryMessageHandler handler = it->second;
    handler(message, std::move(once));
  }

  // The answer travels back as a task of its own; copies of it share one "answered" mark.
  static BinaryReply answerOnce(const std::weak_ptr<State>& weak, BinaryReply reply) {
    struct Pending {
      bool answered = false;
      BinaryReply reply;
    };
    auto pending = std::make_shared<Pending>();
    pending->reply = std::move(reply);
    return [weak, pending](const Bytes& answer) {
      if (pending->answered) return;
      pending->answered = true;
      // Moved out so that lingering copies of the answer object no longer keep the callback and
      // its captures alive.
      BinaryReply reply = std::move(pending->reply);
      pending->reply = nullptr;
      if (!reply) return;
      const std::shared_ptr<State> state = weak.lock();
      if (!state) return;
      state->post([weak, reply = std::move(reply), answer]() {
        if (weak.expired()) return;
        reply(answer);
      });
    };
  }

  std::weak_ptr<State> _state;
  int _side;
};

ChannelPair::ChannelPair(PostFunction post) : _state(std::make_shared<State>()) {
  _state->post = std::move(post);
  _host = std::make_unique<End>(_state, 0);
  _app = std::make_unique<End>(_state, 1);
}

// Defined here because destroying the unique_ptr members needs the complete type End.
ChannelPair::~ChannelPair() = default;

BinaryMessenger& ChannelPair::hostEnd() { return *_host; }
BinaryMessenger& ChannelPair::appEnd() { return *_app; }

}  // namespace zentu::engine
