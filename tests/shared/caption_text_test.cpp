#include "shared/caption_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace zentu {
namespace {

struct Case {
  const char* name;
  const char* caption;
  bool expected;
};

class CaptionHasTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(CaptionHasTextTest, AgreesWithThePattern) {
  const Case& c = GetParam();
  EXPECT_EQ(captionHasText(std::string_view(c.caption)), c.expected) << c.caption;

  // On ASCII text the scan and the shared pattern must give the same answer.
  const std::string_view text(c.caption);
  if (std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) {
    const std::wstring wide(text.begin(), text.end());
    EXPECT_EQ(std::regex_search(wide, captionQuotedTextPattern()), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Captions, CaptionHasTextTest,
    ::testing::Values(Case{"quoted_word", R"(A sign that reads "OPEN" on a door)", true},
                      Case{"two_characters", R"(a "ab" label)", true},
                      Case{"single_character", R"(the letter "a" on a wall)", false},
                      Case{"empty_quotes", R"(nothing "" here)", false},
                      Case{"no_quotes", "a dog on a beach", false},
                      Case{"unclosed_quote", R"(a "dangling quote)", false},
                      Case{"short_then_long", R"("a" and then "bc")", true},
                      Case{"quote_between_runs", R"(x"y"zz")", true},
                      Case{"newline_inside", "a \"b\nc\" d", true},
                      Case{"multibyte_single_character", "the letter \"\xc3\xa9\" alone", false},
                      Case{"multibyte_two_characters", "caf\xc3\xa9 \"\xc3\xa9\xc3\xa9\"", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptionHasText, AbsentCaptionIsFalse) { EXPECT_FALSE(captionHasText(std::nullopt)); }

TEST(CaptionHasText, VeryLongQuotedRunDoesNotExhaustTheStack) {
  const std::string caption = "\"" + std::string(2'000'000, 'x') + "\"";
  EXPECT_TRUE(captionHasText(caption));
}

}  // namespace
}  // namespace zentu
