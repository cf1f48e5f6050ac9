// SPDX-License-Identifier: GPL-3.0-or-later
// The standard method codec: every kind of value survives the trip through bytes, the bytes
// have the documented form, and anything malformed is refused with a DecodeError.

#include "engine/channels/standard_codec.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

namespace zentu::engine {
namespace {

// The innermost empty list is level one, so the loop starts at 1: a depth of 3 gives a list in a
// list in a list. A depth of kMaxDepth is the deepest value that is accepted.
EncodableValue nested(int depth) {
  EncodableValue value = EncodableList{};
  for (int i = 1; i < depth; ++i) value = EncodableList{value};
  return value;
}

// Mixes text, integer, list and double keys in one map, so that ordering and comparing keys across
// kinds is exercised, with null and false among the values.
EncodableMap keyedMap() {
  EncodableMap map;
  map[EncodableValue("path")] = EncodableValue("/photos/a.jpg");
  map[EncodableValue("kind")] = EncodableValue("created");
  map[EncodableValue(std::int32_t{7})] = EncodableValue(EncodableList{1, 2});
  map[EncodableValue(EncodableList{"a"})] = EncodableValue();
  map[EncodableValue(2.5)] = EncodableValue(false);
  return map;
}

// A value that has to come back unchanged; the name labels the test made from it.
struct RoundTripCase {
  const char* name;
  EncodableValue value;
};

// Most entries sit at an edge. The texts of 253 and 254 bytes, and of 65535 and 65536, lie on
// either side of a change in how the size is written. The small 64-bit integer would fit in 32
// bits but must not be narrowed, and the text with a zero byte must not end there.
const RoundTripCase kRoundTripCases[] = {
    {"null", EncodableValue()},
    {"true", EncodableValue(true)},
    {"false", EncodableValue(false)},
    {"int32_zero", EncodableValue(std::int32_t{0})},
    {"int32_minus_one", EncodableValue(std::int32_t{-1})},
    {"int32_min", EncodableValue(std::numeric_limits<std::int32_t>::min())},
    {"int32_max", EncodableValue(std::numeric_limits<std::int32_t>::max())},
    {"int64_min", EncodableValue(std::numeric_limits<std::int64_t>::min())},
    {"int64_max", EncodableValue(std::numeric_limits<std::int64_t>::max())},
    {"int64_small", EncodableValue(std::int64_t{5})},
    {"double", EncodableValue(1.5)},
    {"double_negative_zero", EncodableValue(-0.0)},
    {"double_infinity", EncodableValue(-std::numeric_limits<double>::infinity())},
    {"double_tiny", EncodableValue(std::numeric_limits<double>::denorm_min())},
    {"text_empty", EncodableValue("")},
    {"text_ascii", EncodableValue("zentu.fs_watcher")},
    {"text_multibyte", EncodableValue("Z\xc3\xbcrich \xe2\x98\x83 \xf0\x9f\x98\x80")},
    {"text_with_nul", EncodableValue(std::string("a\0b", 3))},
    {"text_253", EncodableValue(std::string(253, 'x'))},
    {"text_254", EncodableValue(std::string(254, 'x'))},
    {"text_65535", EncodableValue(std::string(65535, 'x'))},
    {"text_65536", EncodableValue(std::string(65536, 'x'))},
    {"bytes_empty", EncodableValue(Bytes{})},
    {"bytes", EncodableValue(Bytes{0, 1, 254, 255})},
    {"list_empty", EncodableValue(EncodableList{})},
    {"list_mixed", EncodableValue(EncodableList{EncodableValue(), true, 3, std::int64_t{4}, 5.5, "six", Bytes{7}})},
    {"list_long", EncodableValue(EncodableList(300, EncodableValue(std::int32_t{1})))},
    {"map_empty", EncodableValue(EncodableMap{})},
    {"map_of_value_keys", EncodableValue(keyedMap())},
    {"nested_to_the_limit", nested(StandardCodec::kMaxDepth)},
};

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTripTest, ValueComesBackTheSameKindAndContents) {
  const EncodableValue& value = GetParam().value;
  const Bytes bytes = StandardCodec::encodeValue(value);
  const EncodableValue back = StandardCodec::decodeValue(bytes);
  // The index is the kind of value held, checked on its own so that a changed kind is reported as
  // such before the contents are compared.
  EXPECT_EQ(back.index(), value.index());
  EXPECT_EQ(back, value);
  // Doubles are compared by their bits as well, because -0.0 equals 0.0 and a lost sign would pass
  // the comparison above.
  if (const auto* d = value.getIf<double>()) EXPECT_EQ(std::bit_cast<std::uint64_t>(*back.getIf<double>()),
                                                       std::bit_cast<std::uint64_t>(*d));
  // Inside a call and both envelopes, too.
  EXPECT_EQ(StandardCodec::decodeMethodCall(StandardCodec::encodeMethodCall({"m", value})), (MethodCall{"m", value}));
  // Position 0 of a decoded envelope is the success value and position 1 the error.
  EXPECT_EQ(std::get<0>(StandardCodec::decodeEnvelope(StandardCodec::encodeSuccessEnvelope(value))), value);
  const MethodError error{"code", "message", value};
  EXPECT_EQ(std::get<1>(StandardCodec::decodeEnvelope(StandardCodec::encodeErrorEnvelope(error))), error);
}

INSTANTIATE_TEST_SUITE_P(Values, RoundTripTest, ::testing::ValuesIn(kRoundTripCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StandardCodecTest, NanSurvivesWithItsBits) {
  // A NaN with extra bits set in its low part. It equals nothing, itself included, so it cannot go
  // in the table of round trips and is compared by its bits.
  const double nan = std::bit_cast<double>(std::uint64_t{0x7ff8000000000123});
  const EncodableValue back = StandardCodec::decodeValue(StandardCodec::encodeValue(nan));
  ASSERT_NE(back.getIf<double>(), nullptr);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*back.getIf<double>()), 0x7ff8000000000123U);
}

// A value with the exact bytes expected for it. The first byte is the kind, and numbers follow
// with the lowest byte first: the 32-bit -2 is 3, then fe ff ff ff. Text, bytes, lists and maps
// put a size or count after the kind, so "ab" is 7, 2, 'a', 'b'. A map's entries are key, then
// value.
struct FormCase {
  const char* name;
  EncodableValue value;
  Bytes bytes;
};

// The form on the wire, pinned: both ends are ours, but a change here changes the protocol.
const FormCase kFormCases[] = {
    {"null", EncodableValue(), {0}},
    {"true", true, {1}},
    {"false", false, {2}},
    {"int32", std::int32_t{-2}, {3, 0xfe, 0xff, 0xff, 0xff}},
    {"int64", std::int64_t{0x0102030405060708}, {4, 8, 7, 6, 5, 4, 3, 2, 1}},
    {"double", 1.0, {6, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
    {"text", "ab", {7, 2, 'a', 'b'}},
    {"bytes", Bytes{9}, {8, 1, 9}},
    {"list", EncodableList{true}, {12, 1, 1}},
    {"map", EncodableMap{{"k", EncodableValue()}}, {13, 1, 7, 1, 'k', 0}},
};

TEST(StandardCodecTest, ValuesHaveTheDocumentedForm) {
  // Only encoding is compared, since a round trip alone would not notice both directions changing
  // together.
  for (const FormCase& c : kFormCases) EXPECT_EQ(StandardCodec::encodeValue(c.value), c.bytes) << c.name;
}

TEST(StandardCodecTest, SizesTakeTheShortestForm) {
  // Returns at most the first six bytes: the kind and the longest form of the size, which is a
  // marker and four bytes. The content is all zeros, so whatever follows a shorter size reads as
  // 0.
  auto head = [](std::size_t size) {
    const Bytes bytes = StandardCodec::encodeValue(Bytes(size, 0));
    return Bytes(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 6));
  };
  // Up to 253 the size is a single byte.
  EXPECT_EQ(head(253), (Bytes{8, 253, 0, 0, 0, 0}));
  // From 254 on, that byte is a marker for a 16-bit size with the low byte first: 254 is written
  // 254, 254, 0.
  EXPECT_EQ(head(254), (Bytes{8, 254, 254, 0, 0, 0}));
  EXPECT_EQ(head(65535), (Bytes{8, 254, 0xff, 0xff, 0, 0}));
  // The first size that does not fit in 16 bits takes the marker 255 and four bytes: 65536 is 0,
  // 0, 1, 0.
  EXPECT_EQ(head(65536), (Bytes{8, 255, 0, 0, 1, 0}));
}

TEST(StandardCodecTest, CallAndEnvelopesHaveTheDocumentedForm) {
  // A call is its name as text followed directly by its arguments, with nothing before or around
  // them; absent arguments are written as null.
  EXPECT_EQ(StandardCodec::encodeMethodCall({"stop", {}}), (Bytes{7, 4, 's', 't', 'o', 'p', 0}));
  EXPECT_EQ(StandardCodec::encodeSuccessEnvelope({}), (Bytes{0, 0}));
  // An envelope begins with 0 for success or 1 for an error. An error is followed by code, message
  // and details, and a missing message takes its place as a null, so the three parts are always
  // there.
  EXPECT_EQ(StandardCodec::encodeErrorEnvelope({"e", std::nullopt, {}}), (Bytes{1, 7, 1, 'e', 0, 0}));
  EXPECT_EQ(StandardCodec::encodeErrorEnvelope({"e", "m", true}), (Bytes{1, 7, 1, 'e', 7, 1, 'm', 1}));
}

TEST(StandardCodecTest, EventMessagesAreEnvelopesAndTheEmptyEnd) {
  // No bytes at all mean the end of the stream. This holds for event messages only: an empty
  // value, call or envelope is refused as cut short.
  EXPECT_EQ(StandardCodec::decodeEventMessage({}), EventMessage(EndOfStream{}));
  EXPECT_EQ(std::get<0>(StandardCodec::decodeEventMessage(StandardCodec::encodeSuccessEnvelope("e"))),
            EncodableValue("e"));
  const MethodError error{"bad", std::nullopt, 1};
  EXPECT_EQ(std::get<1>(StandardCodec::decodeEventMessage(StandardCodec::encodeErrorEnvelope(error))), error);
}

// The shape chooses which decoder reads the bytes, as the same bytes can be valid in one shape and
// not in another.
struct MalformedCase {
  const char* name;
  enum Shape { value, call, envelope } shape;
  Bytes bytes;
  const char* says;  // part of the error's text
};

// Two bytes for each level: the list kind and a count of 1, or 0 for the innermost. A depth of 2
// gives 12, 1, 12, 0. The bytes are built in a loop, so any depth can be made without recursion
// here.
Bytes deepLists(int depth) {
  Bytes bytes;
  for (int i = 0; i < depth; ++i) {
    bytes.push_back(12);
    bytes.push_back(i + 1 < depth ? 1 : 0);
  }
  return bytes;
}

// Each entry is meant to break one rule. In size16_too_long_a_form the size 3 is written in 16
// bits and all three bytes are there, so only the form is wrong. The huge sizes and counts claim
// 4294967295 items with next to nothing behind them, and have to be refused by what is left to
// read. In map_same_key_twice the values differ, so the key alone decides.
const MalformedCase kMalformedCases[] = {
    {"empty_value", MalformedCase::value, {}, "cut short"},
    {"unknown_kind_5", MalformedCase::value, {5}, "unknown value kind 5"},
    {"unknown_kind_9", MalformedCase::value, {9, 0}, "unknown value kind 9"},
    {"unknown_kind_255", MalformedCase::value, {255}, "unknown value kind 255"},
    {"int32_short", MalformedCase::value, {3, 1, 2, 3}, "cut short"},
    {"int64_short", MalformedCase::value, {4, 1, 2, 3, 4, 5, 6, 7}, "cut short"},
    {"double_short", MalformedCase::value, {6, 0}, "cut short"},
    {"text_past_end", MalformedCase::value, {7, 5, 'a', 'b'}, "cut short"},
    {"bytes_past_end", MalformedCase::value, {8, 2, 0}, "cut short"},
    {"size16_past_end", MalformedCase::value, {8, 254, 0}, "cut short"},
    {"size32_huge", MalformedCase::value, {8, 255, 0xff, 0xff, 0xff, 0xff}, "cut short"},
    {"size16_too_long_a_form", MalformedCase::value, {8, 254, 3, 0, 1, 2, 3}, "longer form"},
    {"size32_too_long_a_form", MalformedCase::value, {8, 255, 3, 0, 0, 0, 1, 2, 3}, "longer form"},
    {"list_count_past_end", MalformedCase::value, {12, 255, 0xff, 0xff, 0xff, 0xff, 0}, "cut short"},
    {"list_element_missing", MalformedCase::value, {12, 2, 0}, "cut short"},
    {"map_count_past_end", MalformedCase::value, {13, 255, 0xff, 0xff, 0xff, 0xff, 0, 0}, "cut short"},
    {"map_value_missing", MalformedCase::value, {13, 1, 0}, "cut short"},
    {"map_same_key_twice", MalformedCase::value, {13, 2, 7, 1, 'k', 0, 7, 1, 'k', 1}, "same key twice"},
    {"trailing_byte", MalformedCase::value, {0, 0}, "after the end"},
    {"text_overlong", MalformedCase::value, {7, 2, 0xc0, 0x80}, "not UTF-8"},
    {"text_surrogate", MalformedCase::value, {7, 3, 0xed, 0xa0, 0x80}, "not UTF-8"},
    {"text_past_unicode", MalformedCase::value, {7, 4, 0xf4, 0x90, 0x80, 0x80}, "not UTF-8"},
    {"text_lone_continuation", MalformedCase::value, {7, 1, 0x80}, "not UTF-8"},
    {"text_cut_character", MalformedCase::value, {7, 2, 0xe2, 0x82}, "not UTF-8"},
    {"too_deep", MalformedCase::value, deepLists(StandardCodec::kMaxDepth + 1), "deeper than 64"},
    {"call_empty", MalformedCase::call, {}, "cut short"},
    {"call_name_not_text", MalformedCase::call, {3, 0, 0, 0, 0, 0}, "not text"},
    {"call_without_arguments", MalformedCase::call, {7, 1, 'm'}, "cut short"},
    {"call_trailing", MalformedCase::call, {7, 1, 'm', 0, 0}, "after the end"},
    {"call_name_not_utf8", MalformedCase::call, {7, 1, 0xff, 0}, "not UTF-8"},
    {"envelope_empty", MalformedCase::envelope, {}, "cut short"},
    {"envelope_unknown_kind", MalformedCase::envelope, {2, 0}, "unknown answer kind 2"},
    {"envelope_success_without_value", MalformedCase::envelope, {0}, "cut short"},
    {"envelope_error_code_not_text", MalformedCase::envelope, {1, 0, 0, 0}, "not text"},
    {"envelope_error_message_number", MalformedCase::envelope, {1, 7, 1, 'e', 1, 0}, "neither text nor null"},
    {"envelope_error_without_details", MalformedCase::envelope, {1, 7, 1, 'e', 0}, "cut short"},
    {"envelope_trailing", MalformedCase::envelope, {0, 0, 0}, "after the end"},
};

// The decoded result is dropped, as callers care only whether decoding throws.
void decodeAs(MalformedCase::Shape shape, ByteView bytes) {
  switch (shape) {
    case MalformedCase::value:
      StandardCodec::decodeValue(bytes);
      break;
    case MalformedCase::call:
      StandardCodec::decodeMethodCall(bytes);
      break;
    case MalformedCase::envelope:
      StandardCodec::decodeEnvelope(bytes);
      break;
  }
}

class MalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedTest, IsRefusedWithAClearError) {
  try {
    // Coming back from this call is a failure in itself. Only DecodeError is caught, so an
    // exception of another type fails the test too.
    decodeAs(GetParam().shape, GetParam().bytes);
    ADD_FAILURE() << "decoded";
  } catch (const DecodeError& e) {
    // Looks for a part of the message, so its wording may change around that part; on failure the
    // whole message is printed.
    EXPECT_NE(std::string(e.what()).find(GetParam().says), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Messages, MalformedTest, ::testing::ValuesIn(kMalformedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StandardCodecTest, EveryTruncationOfAValidMessageIsRefused) {
  EncodableMap arguments = keyedMap();
  // The text of 300 bytes needs a 16-bit size, so some of the cuts below fall inside a size and
  // not only between values.
  arguments[EncodableValue("paths")] = EncodableList{"/a", std::string(300, 'b'), Bytes(3, 1)};
  arguments[EncodableValue("n")] = EncodableList{std::int64_t{1}, 2.0, true, EncodableValue()};
  const struct {
    MalformedCase::Shape shape;
    Bytes bytes;
  } messages[] = {
      {MalformedCase::value, StandardCodec::encodeValue(arguments)},
      {MalformedCase::call, StandardCodec::encodeMethodCall({"start", arguments})},
      {MalformedCase::envelope, StandardCodec::encodeSuccessEnvelope(arguments)},
      {MalformedCase::envelope, StandardCodec::encodeErrorEnvelope({"code", "message", arguments})},
  };
  for (const auto& message : messages) {
    // The whole message has to be readable first; otherwise the refusals below would say nothing
    // about the cuts.
    ASSERT_NO_THROW(decodeAs(message.shape, message.bytes));
    // Runs from no bytes to all but the last. Sizes and counts stand before what they describe, so
    // no shortened message can pass for a complete one.
    for (std::size_t length = 0; length < message.bytes.size(); ++length) {
      EXPECT_THROW(decodeAs(message.shape, ByteView(message.bytes).first(length)), DecodeError) << "length " << length;
    }
  }
}

TEST(StandardCodecTest, NestingStopsAtTheLimitWithoutRecursingFurther) {
  EXPECT_NO_THROW(StandardCodec::decodeValue(deepLists(StandardCodec::kMaxDepth)));
  // A million levels: refused after the limit, long before the stack would run out.
  try {
    StandardCodec::decodeValue(deepLists(1'000'000));
    ADD_FAILURE() << "decoded";
  } catch (const DecodeError& e) {
    // Each level takes two bytes, so the 64 allowed levels fill offsets 0 to 127 and the list that
    // goes too deep begins at 128. An error at that place shows that the rest of the two million
    // bytes was not read.
    EXPECT_EQ(e.offset(), 2U * StandardCodec::kMaxDepth);
  }
  // Maps count as containers as much as lists do.
  Bytes maps;
  // Each step adds a map with one entry whose key is null and whose value is the next map. The
  // loop includes its upper bound, which makes 65 levels, one over the limit.
  for (int i = 0; i <= StandardCodec::kMaxDepth; ++i) maps.insert(maps.end(), {13, 1, 0});
  EXPECT_THROW(StandardCodec::decodeValue(maps), DecodeError);
}

TEST(StandardCodecTest, KeysOfAnyKindAndNanKeysSitInAMap) {
  // The two keys are both NaN and differ only in their lowest byte, 1 against 2.
  const Bytes nanA = {6, 1, 0, 0, 0, 0, 0, 0xf8, 0x7f};
  const Bytes nanB = {6, 2, 0, 0, 0, 0, 0, 0xf8, 0x7f};
  Bytes twoNans = {13, 2};
  for (const Bytes* key : {&nanA, &nanB}) {
    twoNans.insert(twoNans.end(), key->begin(), key->end());
    twoNans.push_back(0);
  }
  // Keys that differ in their bits are different keys, so both entries stay.
  EXPECT_EQ(StandardCodec::decodeValue(twoNans).getIf<EncodableMap>()->size(), 2U);
  Bytes sameNan = {13, 2};
  for (int i = 0; i < 2; ++i) {
    sameNan.insert(sameNan.end(), nanA.begin(), nanA.end());
    sameNan.push_back(0);
  }
  // The same bits twice are one key given twice. Plain comparison of doubles would miss this, as a
  // NaN is not equal to itself, so keys need an ordering of their own.
  EXPECT_THROW(StandardCodec::decodeValue(sameNan), DecodeError);
}

// Keys compared one element at a time: a map keyed by lists nested 60 deep, alike down to their
// innermost values, is read at once, and the same key twice is still refused.
TEST(StandardCodecTest, DeeplyNestedKeysCompareInTimeLinearInTheirSize) {
  // Sixty lists of one element around a 32-bit integer whose lowest byte is given. With the map
  // around it that is 61 levels, which stays below the limit of 64, so depth is not the reason for
  // a refusal.
  const auto deepKey = [](std::uint8_t innermost) {
    Bytes key;
    for (int i = 0; i < 60; ++i) key.insert(key.end(), {12, 1});
    key.insert(key.end(), {3, innermost, 0, 0, 0});
    return key;
  };
  // A map of two such keys, each with a null value.
  const auto mapOf = [&](std::uint8_t first, std::uint8_t second) {
    Bytes map = {13, 2};
    for (const std::uint8_t innermost : {first, second}) {
      const Bytes key = deepKey(innermost);
      map.insert(map.end(), key.begin(), key.end());
      map.push_back(0);
    }
    return map;
  };
  // The keys differ only at the very bottom, so a comparison must go through all 60 levels. One
  // that looked at each level twice, say once for less and once for greater, would double its work
  // per level and need about 2^60 steps.
  EXPECT_EQ(StandardCodec::decodeValue(mapOf(1, 2)).getIf<EncodableMap>()->size(), 2U);
  EXPECT_THROW(StandardCodec::decodeValue(mapOf(7, 7)), DecodeError);
}

TEST(StandardCodecTest, WhatTheReceiverWouldRefuseIsNotSent) {
  // The encoder keeps the same rules as the decoder, so a bad value fails at the sender, where its
  // origin is known. The cases cover text in a value, a method's name, an error's message and a
  // nesting one level too deep.
  EXPECT_THROW(StandardCodec::encodeValue(EncodableValue(std::string("\xff"))), EncodeError);
  EXPECT_THROW(StandardCodec::encodeMethodCall({"\xc0\x80", {}}), EncodeError);
  EXPECT_THROW(StandardCodec::encodeErrorEnvelope({"e", std::string("\xed\xa0\x80"), {}}), EncodeError);
  EXPECT_THROW(StandardCodec::encodeValue(nested(StandardCodec::kMaxDepth + 1)), EncodeError);
}

// The valid entries are the first and last characters around each change in length and around the
// surrogates: U+0080, U+07FF, U+0800, U+D7FF, U+E000, U+10000 and U+10FFFF. The invalid ones lie
// just beyond: c1 bf and e0 9f bf are longer than needed, ed bf bf is a surrogate, and f4 90 80 80
// is past the last character. The rest have a wrong, missing or impossible byte.
TEST(StandardCodecTest, Utf8ValidatorTable) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xc2\x80", true},
      {"\xdf\xbf", true},
      {"\xe0\xa0\x80", true},
      {"\xed\x9f\xbf", true},
      {"\xee\x80\x80", true},
      {"\xf0\x90\x80\x80", true},
      {"\xf4\x8f\xbf\xbf", true},
      {"\xc1\xbf", false},
      {"\xe0\x9f\xbf", false},
      {"\xed\xbf\xbf", false},
      {"\xf0\x8f\xbf\xbf", false},
      {"\xf4\x90\x80\x80", false},
      {"\xf5\x80\x80\x80", false},
      {"\xe2\x28\xa1", false},
      {"\xf0\x90\x80", false},
      {"\xfe", false},
  };
  // PrintToString makes the bytes readable in a failure, since many of these texts cannot be
  // printed as they are.
  for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.text), c.valid) << ::testing::PrintToString(c.text);
}

TEST(EncodableValueTest, AccessorsTable) {
  EXPECT_EQ(EncodableValue(std::int32_t{-3}).asInt64(), -3);
  EXPECT_EQ(EncodableValue(std::int64_t{1} << 40).asInt64(), std::int64_t{1} << 40);
  // A double is not converted even when it is whole, while both integer kinds are read as 64 bits.
  EXPECT_EQ(EncodableValue(1.0).asInt64(), std::nullopt);
  EXPECT_TRUE(EncodableValue().isNull());
  EXPECT_EQ(*EncodableValue("x").asString(), "x");
  const EncodableValue map = EncodableMap{{"paths", EncodableList{"/a"}}};
  ASSERT_NE(map.find("paths"), nullptr);
  EXPECT_EQ(map.find("other"), nullptr);
  // Looking up a key in something that is not a map gives null just as a missing key does, so
  // callers need not check the kind first.
  EXPECT_EQ(EncodableValue("x").find("paths"), nullptr);
}

}  // namespace
}  // namespace zentu::engine
