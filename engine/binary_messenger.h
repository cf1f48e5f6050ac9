// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zentu::engine {

using Bytes = std::vector<std::uint8_t>;

// Answers a message at most once. An empty answer means "not implemented": no handler is set for
// the channel, or the handler does not know the method.
using BinaryReply = std::function<void(const Bytes& answer)>;
using BinaryMessageHandler = std::function<void(const Bytes& message, BinaryReply reply)>;

// One end of the named channels between the host program and the application. A message sent
// on one end reaches the other end's handler for that channel, queued on the UI thread's loop and
// never re-entrant; payloads are copied.
class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;

  virtual void send(const std::string& channel, const Bytes& message, BinaryReply reply = nullptr) = 0;
  // One handler per channel; an empty handler removes it.
  virtual void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

}  // namespace zentu::engine
