// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The standard method codec of the channels: how values, method calls and their answers, and
// the messages of an event stream are put into bytes.
//
// A value is a kind byte followed by its contents:
//   0 null, 1 true, 2 false,
//   3 int32 (4 bytes, little-endian), 4 int64 (8 bytes), 6 double (8 bytes, IEEE 754 bits),
//   7 UTF-8 text (size, bytes), 8 byte string (size, bytes),
//   12 list (size, that many values), 13 map (size, that many key and value pairs).
// A size below 254 is one byte; 254 is followed by a 2-byte size, 255 by a 4-byte size, each
// used only where the shorter form cannot hold it.
// A method call is its name as a text value, then its argument value. An answer ("envelope") is
// 0 and the result value, or 1 and the error's code (text), message (text or null) and details
// (any value). An empty answer means "not implemented". On an event stream, a success envelope
// is an event, an error envelope an error event, and an empty message the end of the stream.
//
// Decoding trusts nothing: a message that is truncated, has an unknown kind, a size past its
// end, trailing bytes, text that is not UTF-8, a map with the same key twice, or containers
// nested deeper than kMaxDepth is refused with a DecodeError. The decoder recurses once per
// level of nesting, so never deeper than kMaxDepth.

#include "engine/channels/encodable_value.h"

#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>

namespace zentu::engine {

// Bytes that are not a well-formed message of the expected shape.
class DecodeError : public std::runtime_error {
 public:
  DecodeError(const std::string& what, std::size_t offset)
      : std::runtime_error(what + " (at byte " + std::to_string(offset) + ")"), _offset(offset) {}
  std::size_t offset() const { return _offset; }

 private:
  std::size_t _offset;
};

// A value the codec cannot put into bytes: text that is not UTF-8, nesting past the limit, a
// size past 4 GiB. Refused when sending rather than refused by the receiver.
class EncodeError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct MethodCall {
  std::string method;
  EncodableValue arguments;
  bool operator==(const MethodCall&) const = default;
};

struct MethodError {
  std::string code;
  std::optional<std::string> message;
  EncodableValue details;
  bool operator==(const MethodError&) const = default;
};

// A decoded answer: the result of a call that succeeded, or its error.
using Envelope = std::variant<EncodableValue, MethodError>;

// A decoded message of an event stream.
struct EndOfStream {
  bool operator==(const EndOfStream&) const = default;
};
using EventMessage = std::variant<EncodableValue, MethodError, EndOfStream>;

using ByteView = std::span<const std::uint8_t>;

class StandardCodec {
 public:
  // Containers inside containers, counting the outermost: a list holding a list is 2 deep.
  static constexpr int kMaxDepth = 64;

  static Bytes encodeValue(const EncodableValue& value);
  static EncodableValue decodeValue(ByteView message);

  static Bytes encodeMethodCall(const MethodCall& call);
  static MethodCall decodeMethodCall(ByteView message);

  static Bytes encodeSuccessEnvelope(const EncodableValue& result);
  static Bytes encodeErrorEnvelope(const MethodError& error);
  // An empty message is not an envelope ("not implemented" is told before decoding).
  static Envelope decodeEnvelope(ByteView message);

  // Events are envelopes; the end of the stream is the empty message.
  static Bytes encodeEndOfStream() { return {}; }
  static EventMessage decodeEventMessage(ByteView message);
};

// Whether the bytes are UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing
// past U+10FFFF, nothing cut short.
bool isValidUtf8(std::string_view text);

}  // namespace zentu::engine
