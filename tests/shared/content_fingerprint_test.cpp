// SPDX-License-Identifier: GPL-3.0-or-later
// Perceptual hashes and EXIF keys are compared with values other devices computed, so they are
// checked against values worked out independently of this code, bit for bit.

#include "shared/content_fingerprint.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace zentu {
namespace {

using Grid = std::vector<int>;

// Checks the perceptual hash of a 32 x 32 grey picture and the camera key made from an EXIF make,
// model and date. The helpers build repeatable grids, stored row by row, and their hashes are
// compared with fixed 64-bit values or with one another by Hamming distance. The normalised make
// and model are checked first against written tables, then against a Python script run as a child
// process, with the text passed both ways as hex. The last test joins that camera text to a date.
Grid gridOf(int (*value)(int x, int y)) {
  Grid grid(1024);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) grid[static_cast<std::size_t>(y * 32 + x)] = value(x, y);
  }
  return grid;
}

// The pseudo-random grey levels of a linear congruential generator (the C library's constants).
Grid lcgGrid(std::uint32_t seed) {
  Grid grid(1024);
  std::uint32_t s = seed;
  for (int& v : grid) {
    // The unsigned product wraps modulo 2^32 and the mask keeps the low 31 bits, so the sequence
    // is the same on every platform. From seed 1 the first state is 1103527590.
    s = (s * 1103515245u + 12345u) & 0x7fffffffu;
    // Takes bits 16 to 23 of the state, which gives a level from 0 to 255. The state 1103527590
    // shifted by 16 is 16838, and its low byte is 198.
    v = static_cast<int>((s >> 16) & 255u);
  }
  return grid;
}

int waves(int x, int y) {
  // The sum stays between 17.5 and 255.5, so after truncation the level is already in 17..255 and
  // the remainder changes nothing. At (0, 0) it is 127.5 + 0 + 50 + 0 = 177.5, which becomes 177.
  return static_cast<int>(127.5 + 60 * std::sin(x * 0.3 + y * 0.1) + 50 * std::cos(y * 0.45) + 3 * ((x * y) % 7)) %
         256;
}

// The hash is signed, and its top bit is a hash bit like the others. The cast keeps all 64 bits,
// so values with that bit set can be compared with unsigned hex constants.
std::uint64_t bitsOf(std::int64_t hash) { return static_cast<std::uint64_t>(hash); }

struct GoldenCase {
  const char* name;
  Grid grid;
  std::uint64_t expected;
};

class PerceptualHashGoldenTest : public ::testing::TestWithParam<GoldenCase> {};

// Golden values from a separate double-precision implementation of the same transform. These
// grids keep every coefficient well away from the median, so a stray rounding difference (a
// fused multiply-add, another summation order) cannot hide behind a tie.
TEST_P(PerceptualHashGoldenTest, MatchesTheIndependentImplementation) {
  EXPECT_EQ(bitsOf(perceptualHash(GetParam().grid)), GetParam().expected);
}

// The all-black grid is the one case here with a hash of 0; the other three have the top bit set.
// Each case's name becomes part of the test's name, so it must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Grids, PerceptualHashGoldenTest,
    ::testing::Values(GoldenCase{"black", Grid(1024, 0), 0x0ull},
                      GoldenCase{"lcg_seed_1", lcgGrid(1), 0xf741abf0c045e399ull},
                      GoldenCase{"lcg_seed_42", lcgGrid(42), 0xec9da8b74e90a89aull},
                      GoldenCase{"waves", gridOf(waves), 0xf0a58f5e8fc90cc1ull}),
    [](const auto& info) { return std::string(info.param.name); });

// Bit 63 is the sign of the 64-bit result, so a negative hash means that it is set. Level 0 is
// left out because the black golden case expects 0. The lower bits are not asserted for these flat
// pictures.
TEST(PerceptualHashTest, AUniformGreyPictureSetsTheSignBit) {
  for (int level : {1, 128, 200, 255}) {
    const std::int64_t hash = perceptualHash(Grid(1024, level));
    EXPECT_LT(hash, 0) << level;
  }
}

// Of 63 distinct values, 31 lie above the middle one. The golden hash for seed 42 fits this: it
// has 32 bits set, and one of them is bit 63.
TEST(PerceptualHashTest, DistinctCoefficientsSetExactly31OfThe63LowerBits) {
  for (std::uint32_t seed : {1u, 7u, 42u, 1234u}) {
    const std::uint64_t bits = bitsOf(perceptualHash(lcgGrid(seed)));
    // Bit 63 is masked off before counting, since it is not part of the 31.
    EXPECT_EQ(std::popcount(bits & ~(1ull << 63)), 31) << seed;
  }
}

TEST(PerceptualHashTest, SmallChangesMoveFewBitsAndOtherPicturesMany) {
  Grid grid = lcgGrid(1);
  Grid brighter = grid;
  // Levels from 252 up all end at 255, so this is not a pure shift: the brightest pixels lose
  // their differences, as in an overexposed picture.
  for (int& v : brighter) v = std::min(255, v + 3);
  // The tolerance is inclusive: a distance equal to it still counts as the same picture, and the
  // next line needs a distance strictly above it.
  EXPECT_LE(hammingDistance(perceptualHash(grid), perceptualHash(brighter)), kPerceptualHashTolerance);
  EXPECT_GT(hammingDistance(perceptualHash(grid), perceptualHash(lcgGrid(42))), kPerceptualHashTolerance);
}

TEST(PerceptualHashTest, AGridOfTheWrongLengthIsRefusedWithItsLength) {
  // Covers an empty grid, one that is too short and one that is a single value too long.
  for (std::size_t length : {std::size_t{0}, std::size_t{1000}, std::size_t{1025}}) {
    try {
      perceptualHash(Grid(length, 0));
      // Reached when nothing was thrown. FAIL returns from the test, so the remaining lengths are
      // then not tried.
      FAIL() << length;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), "grayscale length " + std::to_string(length) + " != size*size 1024");
    }
  }
}

// An absent make or model stands for a missing tag, while a blank string is a tag without content.
// An absent expected value means that no camera text can be formed.
struct MakeModelCase {
  const char* name;
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> expected;
};

// GoogleTest finds this overload through the namespace of the type, so it must stay beside the
// struct. A failure then shows the case's name instead of the raw bytes of the object.
void PrintTo(const MakeModelCase& c, std::ostream* os) { *os << c.name; }

class MakeModelTest : public ::testing::TestWithParam<MakeModelCase> {};

TEST_P(MakeModelTest, Normalises) {
  EXPECT_EQ(normalizeCameraMakeModel(GetParam().make, GetParam().model), GetParam().expected);
}

// The alias is applied to the whole folded make before the model is compared with it. So "iPhone"
// becomes "apple", "iphone 12" does not begin with "apple ", and the two are joined. "canon eos
// r5" does begin with "canon ", so the make is dropped. The blank after the make matters: "sonya
// 1" is no repeat of "sony".
INSTANTIATE_TEST_SUITE_P(
    Cameras, MakeModelTest,
    ::testing::Values(
        MakeModelCase{"make_prefixes_model", "Apple", "iPhone 12", "apple iphone 12"},
        MakeModelCase{"model_repeats_make", "Canon", "Canon EOS R5", "canon eos r5"},
        MakeModelCase{"model_repeats_part_of_make", "NIKON CORPORATION", "NIKON D750", "nikon corporation nikon d750"},
        MakeModelCase{"alias_fuji", "FUJI", "X-T3", "fujifilm x-t3"},
        MakeModelCase{"alias_iphone", "iPhone", "iPhone 12", "apple iphone 12"},
        MakeModelCase{"alias_ipad", "iPad", "Air", "apple air"},
        MakeModelCase{"alias_pixel", "Pixel", "7 Pro", "google 7 pro"},
        MakeModelCase{"alias_only_for_whole_make", "Pixel Corp", "P1", "pixel corp p1"},
        MakeModelCase{"no_make", std::nullopt, "Pixel 7", "pixel 7"},
        MakeModelCase{"make_only_trimmed", "  Google  ", std::nullopt, "google"},
        MakeModelCase{"inner_white_space_collapsed", "Leica\t\tCamera  AG", " M10 ", "leica camera ag m10"},
        MakeModelCase{"model_equals_make", "Sony", "SONY", "sony"},
        MakeModelCase{"prefix_without_blank_is_not_a_repeat", "Sony", "Sonya 1", "sony sonya 1"},
        MakeModelCase{"both_blank", "  ", "\t", std::nullopt},
        MakeModelCase{"both_absent", std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Makes and models outside ASCII: other devices fold the full Unicode case and split at every
// Unicode white space, so the key must too.
INSTANTIATE_TEST_SUITE_P(
    UnicodeCameras, MakeModelTest,
    ::testing::Values(
        MakeModelCase{"accented_capital", "MONOCHROMÉ", "M10", "monochromé m10"},
        MakeModelCase{"sharp_s_folds_to_ss", "STRAßE", "Straße X", "strasse x"},
        MakeModelCase{"sigmas_fold_alike", "ΣΊΣΥΦΟΣ", "σίσυφος 1", "σίσυφοσ 1"},
        MakeModelCase{"dotted_capital_i", "İZMİR", "Foto", "i\u0307zmi\u0307r foto"},
        MakeModelCase{"no_break_space", "Leica\u00A0Camera", "\u00A0M10\u00A0", "leica camera m10"},
        MakeModelCase{"ideographic_space", "\u3000ＣＡＮＯＮ\u3000", "ＥＯＳ\u3000R", "ｃａｎｏｎ ｅｏｓ r"},
        MakeModelCase{"thin_space_run", "Sony\u2009\u2009 Corp", "A7", "sony corp a7"},
        MakeModelCase{"aliases_after_folding", "\u00A0IPHONE\u3000", "iPhone 12", "apple iphone 12"},
        MakeModelCase{"repeat_found_after_folding", "MONOCHROMÉ", "Monochromé Q2", "monochromé q2"},
        MakeModelCase{"only_unicode_blanks", "\u3000\u00A0", "\u2009", std::nullopt},
        // Bytes that are not UTF-8 are kept as they are: no crash, no loss of the rest.
        MakeModelCase{"invalid_utf8_kept", "Ca\xFFNON", "\xC3 X\xE3\x80", "ca\xFFnon \xC3 x\xE3\x80"},
        MakeModelCase{"overlong_blank_is_not_a_blank", "A\xC0\xA0" "B", std::nullopt, "a\xC0\xA0" "b"}),
    [](const auto& info) { return std::string(info.param.name); });

// Hex keeps blanks, line breaks and non-ASCII bytes out of the script's input, where a blank
// separates make from model and a line break ends the pair. "A7" becomes "4137".
std::string hexOf(const std::string& text) {
  static const char* const kDigits = "0123456789abcdef";
  std::string hex;
  // The bytes are read as unsigned, because a negative char from a non-ASCII letter would give an
  // index before the start of the digits.
  for (const unsigned char c : text) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

std::string fromHex(const QString& hex) { return QByteArray::fromHex(hex.toLatin1()).toStdString(); }

// The keys' make and model part as Python computes it from the description of the key, with
// str.casefold() and the White_Space code points; one line per pair, "-" for none.
std::vector<std::optional<std::string>> pythonMakeModels(
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>& pairs) {
  static const char* const kScript = R"py(
import re, sys
blanks = re.compile('[\u0009-\u000d\u0020\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+')
aliases = {'iphone': 'apple', 'ipad': 'apple', 'fuji': 'fujifilm', 'pixel': 'google'}
def part(hex):
    text = '' if hex == '-' else bytes.fromhex(hex).decode('utf-8')
    return blanks.sub(' ', text.casefold()).strip(' ')
for line in sys.stdin.read().splitlines():
    make, model = (part(h) for h in line.split(' '))
    if not make and not model:
        print('-')
        continue
    make = aliases.get(make, make)
    if not make: out = model
    elif not model: out = make
    elif model == make or model.startswith(make + ' '): out = model
    else: out = make + ' ' + model
    print(out.encode('utf-8').hex())
)py";
  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kScript)});
  std::string input;
  // An absent make with an ideographic space as model becomes the line "- e38080".
  for (const auto& [make, model] : pairs) input += (make ? hexOf(*make) : "-") + ' ' + (model ? hexOf(*model) : "-") + '\n';
  python.write(QByteArray::fromStdString(input));
  // The script reads its input to the end before it answers, so without this it would wait for
  // more until the time limit below.
  python.closeWriteChannel();
  std::vector<std::optional<std::string>> keys;
  // An empty result stands for a failed start, a timeout or a script error; the caller notices it
  // by comparing the number of answers with the number of pairs.
  if (!python.waitForFinished(60'000) || python.exitCode() != 0) return keys;
  // The output ends with a line break, and skipping empty parts drops the piece after it, which
  // would otherwise count as one more answer.
  for (const QString& line : QString::fromLatin1(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
    keys.push_back(line == QLatin1String("-") ? std::nullopt : std::optional<std::string>(fromHex(line)));
  }
  return keys;
}

TEST(MakeModelUnicodeTest, MatchesPythonsCaseFoldingOfTheSameText) {
  // The pair with U+200B, U+FEFF and U+180E holds characters that look blank but are not in the
  // script's blank class, so they must stay in the key.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> pairs = {
      {"Apple", "iPhone 12"},
      {"NIKON CORPORATION", "NIKON D750"},
      {"  Leica\tCamera  AG ", " M10 "},
      {"MONOCHROMÉ", "M10"},
      {"ÅLAND ØY", "Ærø Œuvre"},
      {"STRAßE", "ẞ 1"},
      {"ΣΊΣΥΦΟΣ", "ΌΣΟΣ ς"},
      {"İSTANBUL", "IŞIK ı"},
      {"ǄǅǆǇ", "ǈǉ"},
      {"ﬁlm ﬂash", "ﬀ ﬃ ﬄ ﬅ ﬆ"},
      {"ＦＵＪＩ", "Ｘ－Ｔ３"},
      {"Кэнон", "ЗЕНИТ Е"},
      {"ԱՐԱՐԱՏ", "ﬓ ﬔ"},
      {"ᏣᎳᎩ", "ꮳꮃꭹ"},
      {"ᾈᾉ ᾼ ῌ ῼ", "ΐ ΰ ᾳ"},
      {"\U00010400\U00010401", "\U0001E900 \U00016E40"},
      {"K Å", "µ ſ ͅ"},
      {"\u00A0Pixel\u3000", "\u20097\u202FPro\u205F"},
      {"\u1680Fuji\u2028", "X\u2029T3\u0085"},
      {"\u200BSony\uFEFF", "A\u180E7"},
      {std::nullopt, "\u3000"},
      {"Ⓐⓑ", "ⅫⅰⅠ"},
  };
  const auto expected = pythonMakeModels(pairs);
  // This has to stop the test, because the loop below reads expected[i] for each pair and would
  // run past the end of a shorter list.
  ASSERT_EQ(expected.size(), pairs.size()) << "/usr/bin/python3 did not answer every pair";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(normalizeCameraMakeModel(pairs[i].first, pairs[i].second), expected[i])
        << "make " << pairs[i].first.value_or("(none)") << ", model " << pairs[i].second.value_or("(none)");
  }
}

// The date is written in decimal before the bar and keeps its minus sign, as in "-86400|canon". A
// missing date, or a make and model without any text, gives no key at all, not half of one.
TEST(ExifNaturalKeyTest, JoinsTheDateAndTheCameraOrIsAbsent) {
  EXPECT_EQ(exifNaturalKey("Apple", "iPhone 12", 1625423400), "1625423400|apple iphone 12");
  EXPECT_EQ(exifNaturalKey("Canon", std::nullopt, -86400), "-86400|canon");
  EXPECT_EQ(exifNaturalKey("Apple", "iPhone 12", std::nullopt), std::nullopt);
  EXPECT_EQ(exifNaturalKey(" ", std::nullopt, 1625423400), std::nullopt);
}

}  // namespace
}  // namespace zentu
