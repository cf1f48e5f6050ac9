// SPDX-License-Identifier: GPL-3.0-or-later
// Recognising HEIC files and walking their boxes, on byte buffers built here.

#include "shared/heif_container.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zentu {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the characters alone, with no length or terminator, so box types and brands must be
// passed with exactly four characters to keep the layout.
void append(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// Writes the low count bytes of value, highest first: 20 in 4 bytes becomes 00 00 00 14. Higher
// bytes are dropped without notice, and count must not exceed 8, since a shift by 64 bits is
// undefined.
void appendBigEndian(Bytes& out, std::uint64_t value, int count) {
  for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A box with a 32-bit size: header + content.
Bytes box(const std::string& type, const Bytes& content) {
  Bytes out;
  // The size field counts its own 8-byte header, so 4 bytes of content give a size of 12.
  appendBigEndian(out, 8 + content.size(), 4);
  append(out, type);
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Adds no bytes between the parts, so boxes passed here become siblings, each starting where the
// one before it ends.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The content is 16 bytes: major brand, a four-byte zero version and two compatible brands, for a
// box of 24. The major brand therefore lies at offset 8 of the file.
Bytes ftyp(const std::string& brand) {
  Bytes content;
  append(content, brand);
  appendBigEndian(content, 0, 4);
  append(content, "mif1heic");
  return box("ftyp", content);
}

// meta (full box: 4 bytes of version and flags) > iprp > ipco > the given properties.
Bytes metaWith(const Bytes& properties) {
  const Bytes ipco = box("ipco", properties);
  // These four bytes push the first child of meta to 12 bytes after the start of the box instead
  // of 8, so a walk that skipped only the plain header would misread it.
  Bytes metaContent = {0, 0, 0, 0};
  const Bytes iprp = box("iprp", ipco);
  metaContent.insert(metaContent.end(), iprp.begin(), iprp.end());
  return box("meta", metaContent);
}

struct BrandCase {
  const char* name;
  Bytes bytes;
  bool expected;
};

class IsHeicBytesTest : public ::testing::TestWithParam<BrandCase> {};

TEST_P(IsHeicBytesTest, LooksOnlyAtTheMajorBrand) { EXPECT_EQ(isHeicBytes(GetParam().bytes), GetParam().expected); }

// The size field says 24 although only 12 bytes follow, so the rows that expect true also show
// that the check does not need the whole box. The first argument lands at offsets 4 to 7, the
// brand at 8 to 11.
Bytes firstTwelve(const std::string& at4, const std::string& brand) {
  Bytes out = {0, 0, 0, 24};
  append(out, at4);
  append(out, brand);
  return out;
}

// Works on its own copy. The argument must not be empty, as pop_back on an empty vector is
// undefined.
Bytes withoutLast(Bytes bytes) {
  bytes.pop_back();
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Brands, IsHeicBytesTest,
    ::testing::Values(BrandCase{"heic", firstTwelve("ftyp", "heic"), true},
                      BrandCase{"heix", firstTwelve("ftyp", "heix"), true},
                      BrandCase{"hevc", firstTwelve("ftyp", "hevc"), true},
                      BrandCase{"hevx", firstTwelve("ftyp", "hevx"), true},
                      BrandCase{"mif1_exactly_12_bytes", firstTwelve("ftyp", "mif1"), true},
                      BrandCase{"msf1", firstTwelve("ftyp", "msf1"), true},
                      BrandCase{"avif_is_not_heic", firstTwelve("ftyp", "avif"), false},
                      BrandCase{"mp4_is_not_heic", firstTwelve("ftyp", "mp42"), false},
                      BrandCase{"upper_case_brand", firstTwelve("ftyp", "HEIC"), false},
                      BrandCase{"not_ftyp", firstTwelve("moov", "heic"), false},
                      BrandCase{"eleven_bytes", withoutLast(firstTwelve("ftyp", "heic")), false},
                      BrandCase{"empty", Bytes{}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoxChildrenTest, WalksSiblingBoxesWithTheirContentRanges) {
  const Bytes bytes = concat({box("free", Bytes(4, 0)), box("mdat", Bytes(10, 7))});
  const std::vector<HeifBox> boxes = _boxChildren(bytes, 0, bytes.size());
  // The fields are the end of the box, the start of its content and its type. The first box takes
  // 12 bytes, so the second starts at 12, has its content at 20 and ends at 12 + 18 = 30.
  EXPECT_EQ(boxes, (std::vector<HeifBox>{{12, 8, "free"}, {30, 20, "mdat"}}));
}

TEST(BoxChildrenTest, SizeZeroRunsToTheEndOfTheParent) {
  Bytes bytes = box("free", Bytes(4, 0));
  appendBigEndian(bytes, 0, 4);
  append(bytes, "mdat");
  bytes.resize(bytes.size() + 20, 1);
  const std::vector<HeifBox> boxes = _boxChildren(bytes, 0, bytes.size());
  ASSERT_EQ(boxes.size(), 2u);
  // The header of the second box sits at 12 to 19, so its content starts at 20 and the box ends
  // with the buffer at 40.
  EXPECT_EQ(boxes[1], (HeifBox{bytes.size(), 20, "mdat"}));
}

TEST(BoxChildrenTest, SixtyFourBitSizesAreReadAndNeverOverflow) {
  struct Case {
    const char* name;
    std::uint64_t largeSize;
    std::size_t expectedBoxes;
  };
  // The second box starts at 12 and has a 16-byte header, so a size of 20 ends exactly at the
  // buffer's 32 bytes. In the wrapping row 12 plus the size comes to 3 in 64 bits, which would
  // pass a check that compared only the sum with the end. A size of 12 does not even cover the
  // header.
  for (const Case& c : {Case{"fits", 16 + 4, 2}, Case{"past_the_parent", 1000, 1},
                        Case{"wraps_the_address_space", ~std::uint64_t{0} - 8, 1}, Case{"below_its_header", 12, 1}}) {
    Bytes bytes = box("free", Bytes(4, 0));
    // A 32-bit size of 1 means that the real size follows the type as 8 more bytes.
    appendBigEndian(bytes, 1, 4);
    append(bytes, "mdat");
    appendBigEndian(bytes, c.largeSize, 8);
    bytes.resize(bytes.size() + 4, 9);
    EXPECT_EQ(_boxChildren(bytes, 0, bytes.size()).size(), c.expectedBoxes) << c.name;
  }
  // A 64-bit size whose 16-byte header does not fit ends the walk too.
  Bytes cut = box("free", Bytes(4, 0));
  appendBigEndian(cut, 1, 4);
  append(cut, "mdat");
  // Only two of the eight size bytes are present: the buffer ends at 22, the header would end at
  // 28.
  appendBigEndian(cut, 2, 2);
  EXPECT_EQ(_boxChildren(cut, 0, cut.size()).size(), 1u);
}

TEST(BoxChildrenTest, StopsAtABoxThatRunsPastItsParentOrIsTooSmall) {
  Bytes pastEnd = box("free", Bytes(4, 0));
  // The box claims 100 bytes where 8 are left. The box before it must still be returned.
  appendBigEndian(pastEnd, 100, 4);
  append(pastEnd, "mdat");
  EXPECT_EQ(_boxChildren(pastEnd, 0, pastEnd.size()).size(), 1u);
  Bytes tooSmall = box("free", Bytes(4, 0));
  // 7 is one less than the header itself needs.
  appendBigEndian(tooSmall, 7, 4);
  append(tooSmall, "mdat");
  EXPECT_EQ(_boxChildren(tooSmall, 0, tooSmall.size()).size(), 1u);
  // With the end at 7 not even the first 8-byte header fits, so nothing is returned although the
  // buffer goes on.
  EXPECT_TRUE(_boxChildren(tooSmall, 0, 7).empty());
  // An end beyond the buffer is held to the buffer.
  EXPECT_EQ(_boxChildren(tooSmall, 0, 1'000'000).size(), 1u);
}

struct TransformCase {
  const char* name;
  Bytes bytes;
  bool expected;
};

class ContainerTransformTest : public ::testing::TestWithParam<TransformCase> {};

TEST_P(ContainerTransformTest, FindsRotationOrMirrorPropertiesOnly) {
  EXPECT_EQ(hasHeifContainerTransform(GetParam().bytes), GetParam().expected);
}

// The single content byte makes each property 9 bytes long, a length the truncated row below
// depends on.
Bytes property(const std::string& type) { return box(type, Bytes{1}); }

// Cuts the tail but leaves the sizes written in the headers as they were, so the enclosing boxes
// claim more than is there. drop must not exceed the length, or the unsigned subtraction wraps.
Bytes truncated(Bytes bytes, std::size_t drop) {
  bytes.resize(bytes.size() - drop);
  return bytes;
}

// Having irot somewhere is not enough: the rows place it directly in meta, or in ipco with no meta
// around it, and expect false. Dropping 5 of the last property's 9 bytes leaves its size field but
// not its type.
INSTANTIATE_TEST_SUITE_P(
    Files, ContainerTransformTest,
    ::testing::Values(
        TransformCase{"irot", concat({ftyp("heic"), metaWith(concat({property("ispe"), property("irot")}))}), true},
        TransformCase{"imir", concat({ftyp("heic"), metaWith(property("imir"))}), true},
        TransformCase{"no_transform", concat({ftyp("heic"), metaWith(concat({property("ispe"), property("colr")}))}), false},
        TransformCase{"irot_outside_ipco", concat({ftyp("heic"), box("meta", concat({Bytes(4, 0), property("irot")}))}), false},
        TransformCase{"irot_without_meta", concat({ftyp("heic"), box("iprp", box("ipco", property("irot")))}), false},
        TransformCase{"truncated_before_irot",
                      truncated(concat({ftyp("heic"), metaWith(concat({property("ispe"), property("irot")}))}), 5), false},
        TransformCase{"empty", Bytes{}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// An "ispe" property: version and flags, then width and height.
Bytes ispe(std::uint32_t width, std::uint32_t height) {
  // With these four bytes the content is 12 long, and the width starts at offset 4 of it.
  Bytes content(4, 0);
  appendBigEndian(content, width, 4);
  appendBigEndian(content, height, 4);
  return box("ispe", content);
}

TEST(HeifImagePixelsTest, IsTheLargestDeclaredExtent) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint64_t expected;
  };
  // The ull suffixes make the expected products 64-bit. The largest one, (2^32 - 1) squared, is
  // 2^64 - 2^33 + 1 and just fits. In the grid row the tiles have 262,144 pixels each, and adding
  // them to the 144,000,000 would fail the row. The short ispe has 8 content bytes instead of 12,
  // and such unreadable input gives 0.
  const Case cases[] = {
      {"one_picture", concat({ftyp("heic"), metaWith(ispe(4032, 3024))}), 4032ull * 3024},
      // A grid of tiles: the grid's own extent is the picture's.
      {"grid_and_tiles", concat({ftyp("heic"), metaWith(concat({ispe(512, 512), ispe(14400, 10000), ispe(512, 512)}))}),
       144'000'000ull},
      {"largest_sides_do_not_overflow", concat({ftyp("heic"), metaWith(ispe(0xFFFFFFFF, 0xFFFFFFFF))}),
       0xFFFFFFFFull * 0xFFFFFFFFull},
      {"ispe_too_short", concat({ftyp("heic"), metaWith(box("ispe", Bytes(8, 1)))}), 0},
      {"no_ispe", concat({ftyp("heic"), metaWith(property("colr"))}), 0},
      {"cut_inside_meta", truncated(concat({ftyp("heic"), metaWith(ispe(4032, 3024))}), 3), 0},
      {"empty", Bytes{}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(largestHeifImagePixels(c.bytes), c.expected) << c.name;
}

}  // namespace
}  // namespace zentu
