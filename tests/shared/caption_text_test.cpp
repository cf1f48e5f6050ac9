// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/caption_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace zentu {
namespace {

// Holds captionHasText to a table of captions, each with the answer expected for whether it quotes
// some text. The same table checks captionQuotedTextPattern through a regex search, so on ASCII
// captions the scan and the pattern cannot drift apart unnoticed. An absent caption and a quoted
// run of two million characters are tried on the scan alone.
struct CaptionCase {
  const char* name;
  const char* caption;
  bool expected;
};

class CaptionHasTextTest : public ::testing::TestWithParam<CaptionCase> {};

TEST_P(CaptionHasTextTest, AgreesWithThePattern) {
  const CaptionCase& c = GetParam();
  EXPECT_EQ(captionHasText(std::string_view(c.caption)), c.expected) << c.caption;

  // On ASCII text the scan and the shared pattern must give the same answer.
  const std::string_view text(c.caption);
  if (std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) {
    const std::wstring wide(text.begin(), text.end());
    EXPECT_EQ(std::regex_search(wide, captionQuotedTextPattern()), c.expected);
  }
}

// A run needs two characters between its quotes. In x"y"zz" the y is too short, but its closing
// quote also opens zz, so the answer is true.
INSTANTIATE_TEST_SUITE_P(
    Captions, CaptionHasTextTest,
    ::testing::Values(CaptionCase{"quoted_word", R"(A sign that reads "OPEN" on a door)", true},
                      CaptionCase{"two_characters", R"(a "ab" label)", true},
                      CaptionCase{"single_character", R"(the letter "a" on a wall)", false},
                      CaptionCase{"empty_quotes", R"(nothing "" here)", false},
                      CaptionCase{"no_quotes", "a dog on a beach", false},
                      CaptionCase{"unclosed_quote", R"(a "dangling quote)", false},
                      CaptionCase{"short_then_long", R"("a" and then "bc")", true},
                      CaptionCase{"quote_between_runs", R"(x"y"zz")", true},
                      CaptionCase{"newline_inside", "a \"b\nc\" d", true},
                      CaptionCase{"multibyte_single_character", "the letter \"\xc3\xa9\" alone", false},
                      CaptionCase{"multibyte_two_characters", "caf\xc3\xa9 \"\xc3\xa9\xc3\xa9\"", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptionHasText, AbsentCaptionIsFalse) { EXPECT_FALSE(captionHasText(std::nullopt)); }

TEST(CaptionHasText, VeryLongQuotedRunDoesNotExhaustTheStack) {
  const std::string caption = "\"" + std::string(2'000'000, 'x') + "\"";
  EXPECT_TRUE(captionHasText(caption));
}

}  // namespace
}  // namespace zentu
