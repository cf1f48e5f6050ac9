// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/vector_blob.h"
#include "support/case_printer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <ostream>
#include <string>
#include <type_traits>

namespace zentu {
namespace {

using zentu::testing::PrintTo;

// Checks that float vectors and their byte blobs convert both ways bit for bit. The parameterised
// cases pair one float with its exact four bytes, in both directions. The plain tests then cover
// length and order, leftover bytes, sub-ranges of a buffer, misaligned input and an output buffer
// of the wrong size.
std::vector<std::byte> bytes(std::initializer_list<int> values) {
  std::vector<std::byte> list;
  for (int v : values) list.push_back(static_cast<std::byte>(v));
  return list;
}

// Comparing bit patterns keeps the special values meaningful: a NaN never equals itself as a
// float, while 0.0f equals -0.0f although their bytes differ.
std::vector<std::uint32_t> bitsOf(const std::vector<float>& values) {
  std::vector<std::uint32_t> bits;
  for (float v : values) bits.push_back(std::bit_cast<std::uint32_t>(v));
  return bits;
}

struct LayoutCase {
  const char* name;
  float value;
  std::vector<std::byte> blob;
};

class VectorBlobLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(VectorBlobLayoutTest, EachValueIsFourLittleEndianBytes) {
  const LayoutCase& c = GetParam();
  const float values[] = {c.value};
  EXPECT_EQ(encodeVectorBlob(values), c.blob);
  EXPECT_EQ(bitsOf(decodeVectorBlob(c.blob)), bitsOf({c.value}));
}

// 1.0f has the bits 0x3F800000, so with the lowest byte first it is stored as 00 00 80 3F. The two
// NaN rows require payload, sign and quiet bit to survive unchanged. The names become test name
// suffixes, so they must be unique and hold letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Values, VectorBlobLayoutTest,
    ::testing::Values(LayoutCase{"one", 1.0f, bytes({0x00, 0x00, 0x80, 0x3F})},
                      LayoutCase{"minus_two", -2.0f, bytes({0x00, 0x00, 0x00, 0xC0})},
                      LayoutCase{"zero", 0.0f, bytes({0x00, 0x00, 0x00, 0x00})},
                      LayoutCase{"negative_zero", -0.0f, bytes({0x00, 0x00, 0x00, 0x80})},
                      LayoutCase{"smallest_denormal", std::numeric_limits<float>::denorm_min(),
                                 bytes({0x01, 0x00, 0x00, 0x00})},
                      LayoutCase{"infinity", std::numeric_limits<float>::infinity(), bytes({0x00, 0x00, 0x80, 0x7F})},
                      LayoutCase{"nan_with_payload", std::bit_cast<float>(0x7FC12345u),
                                 bytes({0x45, 0x23, 0xC1, 0x7F})},
                      LayoutCase{"signalling_nan", std::bit_cast<float>(0xFF800001u),
                                 bytes({0x01, 0x00, 0x80, 0xFF})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VectorBlobTest, A512ValueVectorIs2048BytesAndRoundTrips) {
  std::vector<float> values(512);
  // The values run from -36 (i = 0) to 37 (i = 511). Most sevenths have no exact float form, so
  // the mantissa's low bits are exercised too.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) / 7.0f - 36.0f;
  const auto blob = encodeVectorBlob(values);
  EXPECT_EQ(blob.size(), 2048u);
  // Four bytes per value: 512 * 4 = 2048.
  EXPECT_EQ(bitsOf(decodeVectorBlob(blob)), bitsOf(values));
  // Values follow one another in vector order.
  EXPECT_EQ(bitsOf(decodeVectorBlob(std::span(blob).subspan(4 * 100, 4))), bitsOf({values[100]}));
}

TEST(VectorBlobTest, EmptyVectorIsAnEmptyBlob) {
  EXPECT_TRUE(encodeVectorBlob({}).empty());
  EXPECT_TRUE(decodeVectorBlob({}).empty());
}

TEST(VectorBlobTest, TrailingBytesThatDoNotFillAValueAreIgnored) {
  const float values[] = {1.5f, -3.25f};
  const auto whole = encodeVectorBlob(values);
  // The blob grows from 8 to 11 bytes, and each of these lengths holds two whole values.
  for (size_t extra = 0; extra < 4; ++extra) {
    std::vector<std::byte> blob = whole;
    blob.insert(blob.end(), extra, std::byte{0xAB});
    EXPECT_EQ(decodeVectorBlob(blob), (std::vector<float>{1.5f, -3.25f})) << extra << " extra bytes";
    EXPECT_EQ(vectorBlobValueCount(blob.size()), 2u);
  }
  // Three bytes are less than one value, so nothing is decoded.
  EXPECT_TRUE(decodeVectorBlob(bytes({0x00, 0x00, 0x80})).empty());
}

TEST(VectorBlobTest, AViewIntoALargerBufferEncodesOnlyItsOwnRange) {
  const std::vector<float> buffer{9.0f, 1.0f, 2.0f, 9.0f};
  // The 9.0f on either side are guards: reading outside the view would put one of them into the
  // blob.
  EXPECT_EQ(encodeVectorBlob(std::span(buffer).subspan(1, 2)), encodeVectorBlob(std::vector<float>{1.0f, 2.0f}));
}

TEST(VectorBlobTest, DecodesFromAnyByteOffset) {
  // A blob handed over by a database or a network buffer need not be aligned for floats.
  const float values[] = {0.5f, 4.0f};
  const auto blob = encodeVectorBlob(values);
  // One leading byte puts the first float at offset 1, so a decoder that read through a float
  // pointer would make a misaligned access.
  std::vector<std::byte> shifted(1, std::byte{0});
  shifted.insert(shifted.end(), blob.begin(), blob.end());
  EXPECT_EQ(decodeVectorBlob(std::span(shifted).subspan(1)), (std::vector<float>{0.5f, 4.0f}));
}

TEST(VectorBlobTest, EncodingIntoABufferOfTheWrongSizeIsRefused) {
  const float values[] = {1.0f, 2.0f};
  // Two floats need exactly 8 bytes, so 7 is one short.
  std::vector<std::byte> small(7), exact(8);
  EXPECT_THROW(encodeVectorBlobInto(values, small), std::invalid_argument);
  EXPECT_NO_THROW(encodeVectorBlobInto(values, exact));
  EXPECT_EQ(exact, encodeVectorBlob(values));
}

}  // namespace
}  // namespace zentu
