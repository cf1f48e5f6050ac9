// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/channels/event_channel.h"

#include <exception>

namespace zentu::engine {

// Serves and consumes event streams on a named channel. Each "listen" call gives the serving side
// a fresh shared record, and the sink's copies read its active flag; a cancel, a newer listen, a
// refused listen or the end of the stream clears that flag, after which sends do nothing. The
// listening side installs a raw message handler, sends the call, and decodes each arriving message
// into an event, an error or the end.
struct EventSink::Shared {
  BinaryMessenger* messenger;
  std::string channel;
  bool active = true;
};

EventSink::EventSink(std::shared_ptr<Shared> shared) : _shared(std::move(shared)) {}

bool EventSink::active() const { return _shared->active; }

void EventSink::send(const Bytes& message) {
  if (!_shared->active) return;
  _shared->messenger->send(_shared->channel, message, nullptr);
}

void EventSink::success(const EncodableValue& event) {
  // Tested here as well as in send, so a silent sink does no encoding and cannot throw EncodeError
  // for an event that would be dropped.
  if (!_shared->active) return;
  send(StandardCodec::encodeSuccessEnvelope(event));
}

void EventSink::error(std::string code, std::optional<std::string> message, EncodableValue details) {
  if (!_shared->active) return;
  send(StandardCodec::encodeErrorEnvelope({std::move(code), std::move(message), std::move(details)}));
}

void EventSink::endOfStream() {
  if (!_shared->active) return;
  send(StandardCodec::encodeEndOfStream());
  // Cleared only after the send, which drops everything once the flag is false.
  _shared->active = false;
}

EventChannel::EventChannel(BinaryMessenger& messenger, std::string name)
    : _messenger(messenger), _name(std::move(name)) {}

void EventChannel::setStreamHandler(StreamHandler handler) {
  MethodChannel calls(_messenger, _name);
  if (!handler.onListen && !handler.onCancel) {
    calls.setMethodCallHandler(nullptr);
    return;
  }
  // Shared rather than captured by value: std::function copies its target, and a copied handler
  // must still see the same current sink.
  struct Serving {
    StreamHandler handler;
    std::shared_ptr<EventSink::Shared> current;
    void silence() {
      if (current) current->active = false;
      current.reset();
    }
  };
  auto serving = std::make_shared<Serving>();
  serving->handler = std::move(handler);
  BinaryMessenger* messenger = &_messenger;
  std::string name = _name;
  calls.setMethodCallHandler([serving, messenger, name](const MethodCall& call, MethodReply reply) {
    std::optional<MethodError> error;
    if (call.method == "listen") {
      // A repeated "listen" silences the earlier sink without calling onCancel.
      serving->silence();
      auto shared = std::make_shared<EventSink::Shared>();
      shared->messenger = messenger;
      shared->channel = name;
      serving->current = shared;
      if (serving->handler.onListen) error = serving->handler.onListen(call.arguments, EventSink(shared));
      if (error) serving->silence();
    } else if (call.method == "cancel") {
      serving->silence();
      if (serving->handler.onCancel) error = serving->handler.onCancel(call.arguments);
    } else {
      reply.notImplemented();
      return;
    }
    if (error) {
      reply.error(error->code, error->message, error->details);
    } else {
      reply.success();
    }
  });
}

void EventChannel::listen(EventListener listener, const EncodableValue& arguments,
                          MethodResultCallback onListenResult) {
  // Installed before the call goes out: an event sent from inside onListen is queued ahead of the
  // answer to "listen" and would otherwise find no handler.
  _messenger.setMessageHandler(_name, [listener = std::move(listener)](const Bytes& message, BinaryReply) {
    EventMessage event;
    try {
      event = StandardCodec::decodeEventMessage(message);
    } catch (const DecodeError& e) {
      // An unreadable event is reported and the handler stays installed, so later events still
      // arrive.
      if (listener.onError) listener.onError({kMalformedEventCode, e.what(), {}});
      return;
    }
    if (auto* value = std::get_if<0>(&event)) {
      if (listener.onEvent) listener.onEvent(*value);
    } else if (auto* error = std::get_if<1>(&event)) {
      if (listener.onError) listener.onError(*error);
    } else if (listener.onEnd) {
      listener.onEnd();
    }
  });
  MethodChannel(_messenger, _name).invokeMethod("listen", arguments, std::move(onListenResult));
}

void EventChannel::cancel(const EncodableValue& arguments, MethodResultCallback onCancelResult) {
  // Events still queued towards this end then no longer reach the old listener while the cancel
  // call is on its way.
  _messenger.setMessageHandler(_name, nullptr);
  MethodChannel(_messenger, _name).invokeMethod("cancel", arguments, std::move(onCancelResult));
}

}  // namespace zentu::engine
