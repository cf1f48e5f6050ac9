// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/channels/standard_codec.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace zentu::engine {
namespace {

// Translates values to and from a tagged binary form: a kind byte, then whatever payload that kind
// needs, with numbers least significant byte first and a size ahead of text, byte strings and
// container elements. Writer appends to one buffer, while Reader walks a view with a single offset
// and throws DecodeError at the first thing that does not fit. Method calls, envelopes and events
// are assembled from these parts. A decoder calls finish() after its last value, so leftover bytes
// are an error.
enum Kind : std::uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kDouble = 6,
  kString = 7,
  kBytes = 8,
  kList = 12,
  kMap = 13,
};

enum EnvelopeKind : std::uint8_t { kSuccess = 0, kError = 1 };

// Sizes up to 253 are their own single byte; 254 and 255 announce a 2-byte or 4-byte size behind
// them.
constexpr std::uint8_t kSize16 = 254;
constexpr std::uint8_t kSize32 = 255;
// Caps what a count read from a message may reserve; longer lists grow as their elements are
// actually decoded.
constexpr std::size_t kMaxReserve = 1024;

class Writer {
 public:
  Bytes bytes;

  void byte(std::uint8_t b) { bytes.push_back(b); }

  // Appends the low count bytes, lowest first: little(0x1234, 2) adds 34 12 in hex.
  void little(std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }

  // Picks the shortest form, the one Reader::size insists on. In hex, 253 becomes fd, 254 becomes
  // fe fe 00, and 65536 becomes ff 00 00 01 00.
  void size(std::size_t size) {
    if (size < kSize16) {
      byte(static_cast<std::uint8_t>(size));
    } else if (size <= 0xffff) {
      byte(kSize16);
      little(size, 2);
    } else if (size <= 0xffffffffU) {
      byte(kSize32);
      little(size, 4);
    } else {
      throw EncodeError("a value of " + std::to_string(size) + " elements or bytes is too large to send");
    }
  }

  void text(const std::string& text) {
    // A std::string can hold any bytes, and Reader::text would refuse these at the other end, so
    // the sender hears of it instead.
    if (!isValidUtf8(text)) throw EncodeError("text that is not UTF-8 cannot be sent");
    byte(kString);
    size(text.size());
    bytes.insert(bytes.end(), text.begin(), text.end());
  }

  // The depth is 1 for the outermost value and grows by one inside each container; scalars ignore
  // it.
  void value(const EncodableValue& value, int depth) {
    std::visit([this, depth](const auto& v) { write(v, depth); }, static_cast<const EncodableVariant&>(value));
  }

 private:
  void write(std::monostate, int) { byte(kNull); }
  void write(bool v, int) { byte(v ? kTrue : kFalse); }
  void write(std::int32_t v, int) {
    byte(kInt32);
    little(static_cast<std::uint32_t>(v), 4);
  }
  void write(std::int64_t v, int) {
    byte(kInt64);
    little(static_cast<std::uint64_t>(v), 8);
  }
  void write(double v, int) {
    byte(kDouble);
    // The bit pattern is sent as it is, so negative zero and the payload of a NaN are kept.
    little(std::bit_cast<std::uint64_t>(v), 8);
  }
  void write(const std::string& v, int) { text(v); }
  void write(const Bytes& v, int) {
    byte(kBytes);
    size(v.size());
    bytes.insert(bytes.end(), v.begin(), v.end());
  }
  void enter(int depth) {
    if (depth > StandardCodec::kMaxDepth) {
      throw EncodeError("containers nested deeper than " + std::to_string(StandardCodec::kMaxDepth) +
                        " cannot be sent");
    }
  }
  void write(const EncodableList& v, int depth) {
    enter(depth);
    byte(kList);
    size(v.size());
    for (const EncodableValue& element : v) value(element, depth + 1);
  }
  void write(const EncodableMap& v, int depth) {
    enter(depth);
    byte(kMap);
    size(v.size());
    // Entries go out in the map's key order, so the same contents give the same bytes whatever the
    // order of insertion.
    for (const auto& [key, element] : v) {
      value(key, depth + 1);
      value(element, depth + 1);
    }
  }
};

class Reader {
 public:
  explicit Reader(ByteView data) : _data(data) {}

  std::size_t offset() const { return _offset; }
  bool atEnd() const { return _offset == _data.size(); }

  [[noreturn]] void fail(const std::string& what) const { throw DecodeError(what, _offset); }
  [[noreturn]] void failAt(const std::string& what, std::size_t offset) const { throw DecodeError(what, offset); }

  void finish() const {
    if (!atEnd()) {
      fail(std::to_string(_data.size() - _offset) + " byte(s) after the end of the message");
    }
  }

  std::uint8_t byte(const char* what) {
    if (atEnd()) fail(std::string("message cut short before ") + what);
    return _data[_offset++];
  }

  std::uint64_t little(int count, const char* what) {
    need(static_cast<std::size_t>(count), what);
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value |= static_cast<std::uint64_t>(_data[_offset + i]) << (8 * i);
    _offset += static_cast<std::size_t>(count);
    return value;
  }

  // Compares with the bytes left instead of adding count to the offset, a sum that could wrap for
  // a huge count. Callers check here before they copy or allocate by a size from the message.
  void need(std::size_t count, const char* what) const {
    if (count > _data.size() - _offset) {
      fail(std::string("message cut short: ") + what + " of " + std::to_string(count) + " byte(s) with " +
           std::to_string(_data.size() - _offset) + " left");
    }
  }

  std::size_t size() {
    const std::size_t at = _offset;
    const std::uint8_t first = byte("a size");
    if (first < kSize16) return first;
    if (first == kSize16) {
      const std::uint64_t size = little(2, "a 2-byte size");
      // Each size has exactly one accepted form: fe 05 00 in hex is refused because 5 fits in the
      // first byte. The error points at the start of the size, not behind it.
      if (size < kSize16) failAt("a size in a longer form than it needs", at);
      return static_cast<std::size_t>(size);
    }
    const std::uint64_t size = little(4, "a 4-byte size");
    if (size <= 0xffff) failAt("a size in a longer form than it needs", at);
    return static_cast<std::size_t>(size);
  }

  // Expects the kind byte to be consumed already; kindAt is its offset, where an encoding error is
  // reported.
  std::string text(std::size_t kindAt) {
    const std::size_t size = this->size();
    need(size, "text");
    std::string text(reinterpret_cast<const char*>(_data.data() + _offset), size);
    if (!isValidUtf8(text)) failAt("text that is not UTF-8", kindAt);
    _offset += size;
    return text;
  }

  EncodableValue value(int depth) {
    const std::size_t at = _offset;
    const std::uint8_t kind = byte("a value");
    switch (kind) {
      case kNull:
        return EncodableValue();
      case kTrue:
        return EncodableValue(true);
      case kFalse:
        return EncodableValue(false);
      case kInt32:
        // Narrowed to 32 unsigned bits before the sign is read, so ff ff ff ff in hex becomes -1
        // and not 4294967295.
        return EncodableValue(static_cast<std::int32_t>(static_cast<std::uint32_t>(little(4, "an int32"))));
      case kInt64:
        return EncodableValue(static_cast<std::int64_t>(little(8, "an int64")));
      case kDouble:
        return EncodableValue(std::bit_cast<double>(little(8, "a double")));
      case kString:
        return EncodableValue(text(at));
      case kBytes: {
        const std::size_t size = this->size();
        need(size, "a byte string");
        Bytes bytes(_data.begin() + static_cast<std::ptrdiff_t>(_offset),
                    _data.begin() + static_cast<std::ptrdiff_t>(_offset + size));
        _offset += size;
        return EncodableValue(std::move(bytes));
      }
      case kList: {
        // Checked before any element is read, which bounds how deep value() can call itself on a
        // hostile or damaged message.
        enter(depth, at);
        const std::size_t size = this->size();
        // Every element takes at least one byte: a larger count cannot be honest. Even an honest
        // looking count reserves little: lists nested inside each other would each reserve for
        // the whole rest of the message, many times its size, before they fail.
        need(size, "a list's elements");
        EncodableList list;
        list.reserve(std::min<std::size_t>(size, kMaxReserve));
        for (std::size_t i = 0; i < size; ++i) list.push_back(value(depth + 1));
        return EncodableValue(std::move(list));
      }
      case kMap: {
        enter(depth, at);
        const std::size_t size = this->size();
        // An entry takes at least two bytes, one for the key and one for the value. With 5 bytes
        // left, 5 / 2 = 2 entries could fit, so a count of 3 asks for 6 bytes and fails.
        if (size > (_data.size() - _offset) / 2) need(size * 2, "a map's entries");
        EncodableMap map;
        for (std::size_t i = 0; i < size; ++i) {
          const std::size_t keyAt = _offset;
          // Key and element are read in separate statements because the evaluation order of
          // function arguments is unspecified, and the key comes first in the message.
          EncodableValue key = value(depth + 1);
          EncodableValue element = value(depth + 1);
          // emplace keeps the first entry and reports false on a repeat, which is turned into an
          // error rather than a silent loss. Keys compare by kind first, so an int32 1 and an
          // int64 1 are different keys.
          if (!map.emplace(std::move(key), std::move(element)).second) failAt("a map with the same key twice", keyAt);
        }
        return EncodableValue(std::move(map));
      }
      default:
        failAt("unknown value kind " + std::to_string(kind), at);
    }
  }

 private:
  void enter(int depth, std::size_t at) const {
    if (depth > StandardCodec::kMaxDepth) {
      failAt("containers nested deeper than " + std::to_string(StandardCodec::kMaxDepth), at);
    }
  }

  ByteView _data;
  // Never passes the end of the data, so the unsigned subtraction of it from the size cannot wrap;
  // methods check the length before they advance.
  std::size_t _offset = 0;
};

}  // namespace

// Takes one character at a time: the lead byte gives the length and the range of the second byte,
// and further bytes must lie in 80 to bf hex. For e2 82 ac the length is 3, 82 is within the
// default range and ac is a valid third byte. Empty text is valid.
bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;  // allowed range of the second byte
    // Lead bytes c0 and c1 could only start overlong forms of ASCII, so they are left out and end
    // in the refusal below, as does a stray continuation byte.
    if (b0 >= 0xc2 && b0 <= 0xdf) {
      length = 2;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
      length = 3;
      if (b0 == 0xe0) low = 0xa0;   // no overlong forms
      if (b0 == 0xed) high = 0x9f;  // no surrogates
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
      length = 4;
      if (b0 == 0xf0) low = 0x90;   // no overlong forms
      if (b0 == 0xf4) high = 0x8f;  // nothing past U+10FFFF
    } else {
      return false;
    }
    // Must come before the reads that follow, which would run past the end when the last character
    // is cut short.
    if (n - i < static_cast<std::size_t>(length)) return false;
    const auto b1 = static_cast<unsigned char>(text[i + 1]);
    if (b1 < low || b1 > high) return false;
    for (int k = 2; k < length; ++k) {
      const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if (b < 0x80 || b > 0xbf) return false;
    }
    i += static_cast<std::size_t>(length);
  }
  return true;
}

Bytes StandardCodec::encodeValue(const EncodableValue& value) {
  Writer writer;
  // Starting at 1 lets exactly kMaxDepth nested containers through; one more throws.
  writer.value(value, 1);
  // A member of a local is not moved implicitly on return, so without std::move the buffer would
  // be copied.
  return std::move(writer.bytes);
}

EncodableValue StandardCodec::decodeValue(ByteView message) {
  Reader reader(message);
  EncodableValue value = reader.value(1);
  reader.finish();
  return value;
}

Bytes StandardCodec::encodeMethodCall(const MethodCall& call) {
  Writer writer;
  writer.text(call.method);
  writer.value(call.arguments, 1);
  return std::move(writer.bytes);
}

MethodCall StandardCodec::decodeMethodCall(ByteView message) {
  Reader reader(message);
  const std::size_t at = reader.offset();
  // The name is written as an ordinary text value, so its kind byte has to be consumed here before
  // text() reads the size.
  if (reader.byte("a method name") != kString) reader.failAt("a method name that is not text", at);
  MethodCall call;
  call.method = reader.text(at);
  call.arguments = reader.value(1);
  reader.finish();
  return call;
}

Bytes StandardCodec::encodeSuccessEnvelope(const EncodableValue& result) {
  Writer writer;
  // This leading byte means an envelope is never empty, which leaves the empty message free to
  // mean "not implemented" or the end of a stream.
  writer.byte(kSuccess);
  writer.value(result, 1);
  return std::move(writer.bytes);
}

Bytes StandardCodec::encodeErrorEnvelope(const MethodError& error) {
  Writer writer;
  writer.byte(kError);
  writer.text(error.code);
  if (error.message) {
    writer.text(*error.message);
  } else {
    // A null kind takes the place of a missing message, so the decoder still finds the details
    // third.
    writer.byte(kNull);
  }
  writer.value(error.details, 1);
  return std::move(writer.bytes);
}

Envelope StandardCodec::decodeEnvelope(ByteView message) {
  Reader reader(message);
  const std::uint8_t kind = reader.byte("an answer");
  if (kind == kSuccess) {
    EncodableValue value = reader.value(1);
    reader.finish();
    // Built by position, as the readers also pick the alternatives by index: 0 for the result, 1
    // for the error.
    return Envelope(std::in_place_index<0>, std::move(value));
  }
  if (kind != kError) reader.failAt("unknown answer kind " + std::to_string(kind), 0);
  MethodError error;
  std::size_t at = reader.offset();
  if (reader.byte("an error code") != kString) reader.failAt("an error code that is not text", at);
  error.code = reader.text(at);
  at = reader.offset();
  const std::uint8_t messageKind = reader.byte("an error message");
  if (messageKind == kString) {
    error.message = reader.text(at);
  } else if (messageKind != kNull) {
    reader.failAt("an error message that is neither text nor null", at);
  }
  error.details = reader.value(1);
  reader.finish();
  return Envelope(std::in_place_index<1>, std::move(error));
}

EventMessage StandardCodec::decodeEventMessage(ByteView message) {
  // Handled first, since decodeEnvelope would throw on a message without a kind byte.
  if (message.empty()) return EndOfStream{};
  Envelope envelope = decodeEnvelope(message);
  if (auto* value = std::get_if<0>(&envelope)) return EventMessage(std::in_place_index<0>, std::move(*value));
  return EventMessage(std::in_place_index<1>, std::move(std::get<1>(envelope)));
}

}  // namespace zentu::engine
