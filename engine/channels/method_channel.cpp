// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/channels/method_channel.h"

#include <exception>

namespace zentu::engine {

// Turns raw channel messages into method calls and their outcomes. The calling side encodes the
// method with its arguments and decodes the answer; the serving side decodes the call and passes
// it to the handler with a reply object, which encodes an envelope for the messenger's callback.
// Copies of a reply share one answered flag, so the fallback errors sent here are dropped when the
// handler has already answered.
struct MethodReply::Shared {
  bool answered = false;
  BinaryReply reply;
};

MethodReply::MethodReply(BinaryReply reply) : _shared(std::make_shared<Shared>()) { _shared->reply = std::move(reply); }

bool MethodReply::answered() const { return _shared->answered; }

void MethodReply::answer(const Bytes& bytes) {
  if (_shared->answered) return;
  // Marked before the callback runs, so an answer given from inside it is ignored.
  _shared->answered = true;
  BinaryReply reply = std::move(_shared->reply);
  _shared->reply = nullptr;
  if (reply) reply(bytes);
}

void MethodReply::success(const EncodableValue& value) {
  if (_shared->answered) return;
  Bytes bytes;
  try {
    bytes = StandardCodec::encodeSuccessEnvelope(value);
  } catch (const EncodeError& e) {
    // The caller still hears that the call failed rather than waiting for an answer that
    // cannot come.
    bytes = StandardCodec::encodeErrorEnvelope({kHandlerFailedCode, e.what(), {}});
  }
  answer(bytes);
}

void MethodReply::error(std::string code, std::optional<std::string> message, EncodableValue details) {
  if (_shared->answered) return;
  Bytes bytes;
  try {
    bytes = StandardCodec::encodeErrorEnvelope({std::move(code), std::move(message), std::move(details)});
  } catch (const EncodeError& e) {
    // Reached when the code or message is not UTF-8 or the details cannot be encoded; the
    // replacement carries none of them, only this layer's code and the exception's text.
    bytes = StandardCodec::encodeErrorEnvelope({kHandlerFailedCode, e.what(), {}});
  }
  answer(bytes);
}

void MethodReply::notImplemented() { answer(Bytes()); }

MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name)
    : _messenger(messenger), _name(std::move(name)) {}

MethodResult MethodChannel::decodeResult(const Bytes& answer) {
  // Tested before decoding, because decodeEnvelope needs at least a kind byte and would report an
  // empty answer as malformed.
  if (answer.empty()) return MethodResult::notImplemented();
  try {
    Envelope envelope = StandardCodec::decodeEnvelope(answer);
    if (auto* value = std::get_if<0>(&envelope)) return MethodResult::succeeded(std::move(*value));
    return MethodResult::failed(std::move(std::get<1>(envelope)));
  } catch (const DecodeError& e) {
    return MethodResult::failed({kMalformedReplyCode, e.what(), {}});
  }
}

void MethodChannel::invokeMethod(const std::string& method, const EncodableValue& arguments,
                                 MethodResultCallback onResult) {
  const Bytes message = StandardCodec::encodeMethodCall({method, arguments});
  BinaryReply reply;
  // Without a callback the messenger gets an empty reply, and no answer is decoded.
  if (onResult) {
    reply = [onResult = std::move(onResult)](const Bytes& answer) { onResult(decodeResult(answer)); };
  }
  _messenger.send(_name, message, std::move(reply));
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
  if (!handler) {
    _messenger.setMessageHandler(_name, nullptr);
    return;
  }
  _messenger.setMessageHandler(_name, [handler = std::move(handler)](const Bytes& message, BinaryReply binaryReply) {
    // Built before decoding, so that a malformed call can be answered too.
    MethodReply reply(std::move(binaryReply));
    MethodCall call;
    try {
      call = StandardCodec::decodeMethodCall(message);
    } catch (const DecodeError& e) {
      reply.error(kMalformedCallCode, e.what());
      return;
    }
    try {
      // The handler gets a copy that it may keep and answer later; this one stays behind to report
      // an exception.
      handler(call, reply);
    } catch (const std::exception& e) {
      reply.error(kHandlerFailedCode, e.what());
    }
  });
}

}  // namespace zentu::engine
