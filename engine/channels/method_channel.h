// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Method calls over a named channel with the standard method codec: the caller's side
// (invokeMethod, with one callback for the outcome) and the serving side (one handler that
// answers through a MethodReply). A MethodChannel holds no state of its own beyond its name:
// the handler lives in the messenger, so channels may be made as temporaries.

#include "engine/binary_messenger.h"
#include "engine/channels/encodable_value.h"
#include "engine/channels/standard_codec.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zentu::engine {

// How a call ended on the other side.
struct MethodResult {
  enum class Kind { success, error, notImplemented };
  Kind kind = Kind::notImplemented;
  EncodableValue value;  // success
  MethodError error;     // error

  static MethodResult succeeded(EncodableValue value) { return {Kind::success, std::move(value), {}}; }
  static MethodResult failed(MethodError error) { return {Kind::error, {}, std::move(error)}; }
  static MethodResult notImplemented() { return {}; }
  bool isSuccess() const { return kind == Kind::success; }
};
using MethodResultCallback = std::function<void(MethodResult result)>;

// Error codes this layer answers by itself.
inline constexpr const char* kMalformedCallCode = "malformed_call";
inline constexpr const char* kMalformedReplyCode = "malformed_reply";
inline constexpr const char* kHandlerFailedCode = "handler_failed";

// The serving side's answer to one call. Copies share it: the first answer counts, later ones
// are ignored. Dropped without an answer, the caller hears nothing.
class MethodReply {
 public:
  explicit MethodReply(BinaryReply reply);

  void success(const EncodableValue& value = EncodableValue());
  void error(std::string code, std::optional<std::string> message = std::nullopt,
             EncodableValue details = EncodableValue());
  void notImplemented();
  bool answered() const;

 private:
  struct Shared;
  void answer(const Bytes& bytes);
  std::shared_ptr<Shared> _shared;
};

using MethodCallHandler = std::function<void(const MethodCall& call, MethodReply reply)>;

class MethodChannel {
 public:
  // The messenger must outlive every use of the channel and its handler.
  MethodChannel(BinaryMessenger& messenger, std::string name);

  const std::string& name() const { return _name; }

  // Sends the call; the callback hears its outcome at most once, on a later task (never if the
  // other side drops its answer). A value that cannot be encoded throws EncodeError here.
  void invokeMethod(const std::string& method, const EncodableValue& arguments = EncodableValue(),
                    MethodResultCallback onResult = nullptr);

  // Serves calls; an empty handler stops serving (calls are then answered "not implemented").
  // A call that cannot be decoded is answered with the error kMalformedCallCode; a handler that
  // throws, with kHandlerFailedCode (when it had not answered yet).
  void setMethodCallHandler(MethodCallHandler handler);

  // The outcome an encoded answer stands for; a malformed one reads as the error
  // kMalformedReplyCode.
  static MethodResult decodeResult(const Bytes& answer);

 private:
  BinaryMessenger& _messenger;
  std::string _name;
};

}  // namespace zentu::engine
