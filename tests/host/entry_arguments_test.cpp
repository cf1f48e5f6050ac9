// SPDX-License-Identifier: GPL-3.0-or-later
// The application's entry arguments and the deep-link log line.

#include "host/entry_arguments.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zentu::host {
namespace {

// Checks how command-line arguments become the application's entry arguments, and how links and
// files to open are written to the log. The parameterised cases put one argument between two
// ordinary ones and compare the whole resulting list, so both its text and its position count. The
// log checks write to a temporary file, rewind it and compare the exact text read back. The tests
// share no state: each builds its own arguments or file.
struct ArgumentCase {
  const char* name;
  std::string argument;
  std::string expected;  // what the application receives in its place
};

class EntryArgumentTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(EntryArgumentTest, ReachesTheApplicationInItsPlace) {
  const ArgumentCase& c = GetParam();
  // Surrounded by ordinary arguments, so a bad one must neither vanish nor shift the others.
  const std::vector<std::string> argv = {"zentu", "before", c.argument, "after"};
  // These pointers borrow the strings in argv, which must stay alive and unchanged until the call
  // returns.
  std::vector<const char*> pointers;
  for (const std::string& a : argv) pointers.push_back(a.c_str());
  const std::vector<std::string> arguments = entryArgumentsFrom(static_cast<int>(pointers.size()), pointers.data());
  EXPECT_EQ(arguments, (std::vector<std::string>{"before", c.expected, "after"}));
}

// One malformed sequence blanks the whole argument, not just the bad part: "caf\xE9" becomes ""
// rather than "caf", and the list still has three entries. Well-formed text must come through byte
// for byte.
INSTANTIATE_TEST_SUITE_P(
    Utf8, EntryArgumentTest,
    ::testing::Values(ArgumentCase{"ascii", "--open", "--open"}, ArgumentCase{"empty", "", ""},
                      ArgumentCase{"latin_cjk_emoji", "Zo\xC3\xAB \xE5\x86\x99\xE7\x9C\x9F \xF0\x9F\x8E\x9E",
                                   "Zo\xC3\xAB \xE5\x86\x99\xE7\x9C\x9F \xF0\x9F\x8E\x9E"},
                      ArgumentCase{"last_before_surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
                      ArgumentCase{"first_after_surrogates", "\xEE\x80\x80", "\xEE\x80\x80"},
                      ArgumentCase{"highest_code_point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
                      ArgumentCase{"lone_continuation", "a\x80z", ""},
                      ArgumentCase{"overlong_slash", "\xC0\xAF", ""},
                      ArgumentCase{"overlong_three_bytes", "\xE0\x80\xAF", ""},
                      ArgumentCase{"overlong_four_bytes", "\xF0\x80\x80\xAF", ""},
                      ArgumentCase{"encoded_surrogate", "\xED\xA0\x80", ""},
                      ArgumentCase{"above_highest_code_point", "\xF4\x90\x80\x80", ""},
                      ArgumentCase{"lead_f5", "\xF5\x80\x80\x80", ""},
                      ArgumentCase{"cut_short", "photo-\xE2\x82", ""},
                      ArgumentCase{"cut_short_then_ascii", "\xE2\x82x", ""},
                      ArgumentCase{"latin1_file_name", "caf\xE9", ""}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

TEST(EntryArgumentsTest, NoArgumentsGiveAnEmptyList) {
  // The program's name is dropped, so a count of 1 leaves nothing.
  const char* argv[] = {"zentu"};
  EXPECT_TRUE(entryArgumentsFrom(1, argv).empty());
}

TEST(EntryArgumentsTest, TheWidgetApplicationsOwnOptionsStillReachTheApplication) {
  const char* argv[] = {"zentu", "-platform", "offscreen", "zentu://x"};
  EXPECT_EQ(entryArgumentsFrom(4, argv), (std::vector<std::string>{"-platform", "offscreen", "zentu://x"}));
}

std::string loggedFor(const std::vector<std::string>& arguments) {
  std::FILE* out = std::tmpfile();
  // No expected log equals this text, so a missing file shows up as a failed comparison.
  if (out == nullptr) return "<no temporary file>";
  logDeepLinks(arguments, out);
  // C requires a repositioning between writing and reading the same stream.
  std::rewind(out);
  std::string text;
  // An int keeps EOF distinct from a byte of value 0xFF.
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) text.push_back(static_cast<char>(c));
  std::fclose(out);
  return text;
}

TEST(DeepLinkLogTest, OnlyTheExactSchemeAtTheStartIsLogged) {
  struct Case {
    std::string argument;
    bool logged;
  };
  const std::vector<Case> cases = {
      {"zentu://", true},           {"zentu://open?item=7", true}, {"ZENTU://open", false},
      {"Zentu://open", false},      {"zentu:/open", false},        {"zentu:", false},
      {" zentu://open", false},     {"xzentu://open", false},      {"", false},
  };
  for (const Case& c : cases) {
    const std::string expected = c.logged ? "[zentu] deep link: " + c.argument + "\n" : "";
    EXPECT_EQ(loggedFor({c.argument}), expected) << c.argument;
  }
}

TEST(DeepLinkLogTest, ALinkCannotForgeALineOrMoveTheTerminal) {
  // The newline, escape and carriage return inside the link come out as visible text, so the one
  // real line break is the final one.
  EXPECT_EQ(loggedFor({"zentu://x\n[zentu] deep link: zentu://forged\x1b[2J\r"}),
            "[zentu] deep link: zentu://x\\n[zentu] deep link: "
            "zentu://forged\\x1B[2J\\r\n");
}

TEST(DeepLinkLogTest, EachLinkGetsItsLineInOrder) {
  EXPECT_EQ(loggedFor({"zentu://a", "--flag", "zentu://b"}),
            "[zentu] deep link: zentu://a\n[zentu] deep link: zentu://b\n");
}

TEST(DeepLinkLogTest, FilesToOpenAreLoggedEscapedAndLinksLeftToTheirOwnLine) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  // "beach.jpg" is resolved against the given folder. The %0A in the file URL is decoded to a
  // newline first and then escaped for the log, which gives the \\n expected below.
  logOpenedFiles(openedArguments({"zentu://a", "beach.jpg", "file:///x/a%0Ab.jpg"}, "/home/ana"), out);
  std::rewind(out);
  std::string text;
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) text.push_back(static_cast<char>(c));
  std::fclose(out);
  EXPECT_EQ(text, "[zentu] to open: /home/ana/beach.jpg\n[zentu] to open: /x/a\\nb.jpg\n");
}

}  // namespace
}  // namespace zentu::host
