// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes as a message of the channels: a value, a method call, an answer and an event.
// The decoder may refuse them with DecodeError; a message it reads must encode again, and what
// it encodes to must read back to the same bytes.

#include "fuzz_entries.h"

#include "engine/channels/standard_codec.h"

namespace zentu::fuzz {
namespace {

using engine::Bytes;
using engine::DecodeError;
using engine::StandardCodec;

template <typename Decode, typename Encode>
void decodeAndEncodeBack(engine::ByteView input, Decode decode, Encode encode) {
  Bytes written;
  try {
    written = encode(decode(input));
  } catch (const DecodeError&) {
    return;
  } catch (const engine::EncodeError&) {
    brokenPromise("a decoded message that cannot be encoded");
  }
  Bytes rewritten;
  try {
    rewritten = encode(decode(written));
  } catch (const std::exception&) {
    brokenPromise("an encoded message that does not decode");
  }
  if (rewritten != written) brokenPromise("an encoded message that decodes to another");
}

}  // namespace

int standardCodec(const std::uint8_t* data, std::size_t size) {
  const engine::ByteView input(data, size);
  decodeAndEncodeBack(input, StandardCodec::decodeValue, StandardCodec::encodeValue);
  decodeAndEncodeBack(input, StandardCodec::decodeMethodCall, StandardCodec::encodeMethodCall);
  decodeAndEncodeBack(input, StandardCodec::decodeEnvelope, [](const engine::Envelope& envelope) {
    if (const auto* value = std::get_if<0>(&envelope)) return StandardCodec::encodeSuccessEnvelope(*value);
    return StandardCodec::encodeErrorEnvelope(std::get<1>(envelope));
  });
  try {
    (void)StandardCodec::decodeEventMessage(input);
  } catch (const DecodeError&) {
  }
  return 0;
}

}  // namespace zentu::fuzz

#ifdef ZENTU_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zentu::fuzz::standardCodec(data, size);
}
#endif
