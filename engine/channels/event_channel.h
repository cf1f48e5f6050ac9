// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A stream of events over a named channel with the standard method codec. The listening side
// sends the method calls "listen" and "cancel" on the channel; the serving side answers them and
// sends each event on the same channel as a success envelope, an error event as an error
// envelope, and the end of the stream as an empty message.

#include "engine/binary_messenger.h"
#include "engine/channels/encodable_value.h"
#include "engine/channels/method_channel.h"
#include "engine/channels/standard_codec.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zentu::engine {

// Sends the events of one "listen". Copies share it. It falls silent when the listener cancels,
// when a later "listen" replaces it, and after endOfStream, so a stale sink cannot send into a
// newer stream.
class EventSink {
 public:
  void success(const EncodableValue& event);
  void error(std::string code, std::optional<std::string> message = std::nullopt,
             EncodableValue details = EncodableValue());
  void endOfStream();
  bool active() const;

 private:
  friend class EventChannel;
  struct Shared;
  explicit EventSink(std::shared_ptr<Shared> shared);
  void send(const Bytes& message);
  std::shared_ptr<Shared> _shared;
};

struct StreamHandler {
  // A "listen" call: keep the sink. An error answers the call with it (the sink stays silent).
  std::function<std::optional<MethodError>(const EncodableValue& arguments, EventSink sink)> onListen;
  // A "cancel" call; the sink has already fallen silent.
  std::function<std::optional<MethodError>(const EncodableValue& arguments)> onCancel;
};

struct EventListener {
  std::function<void(const EncodableValue& event)> onEvent;
  std::function<void(const MethodError& error)> onError;  // error events, and events that cannot be read
  std::function<void()> onEnd;
};

inline constexpr const char* kMalformedEventCode = "malformed_event";

class EventChannel {
 public:
  // The messenger must outlive every use of the channel and its handlers.
  EventChannel(BinaryMessenger& messenger, std::string name);

  const std::string& name() const { return _name; }

  // Serving side. An empty handler (both functions unset) stops serving.
  void setStreamHandler(StreamHandler handler);

  // Listening side: takes the channel's events on this end, then sends "listen". The callback
  // hears the answer to "listen".
  void listen(EventListener listener, const EncodableValue& arguments = EncodableValue(),
              MethodResultCallback onListenResult = nullptr);
  // Stops taking events on this end, then sends "cancel".
  void cancel(const EncodableValue& arguments = EncodableValue(), MethodResultCallback onCancelResult = nullptr);

 private:
  BinaryMessenger& _messenger;
  std::string _name;
};

}  // namespace zentu::engine
