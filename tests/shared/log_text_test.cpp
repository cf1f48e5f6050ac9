// SPDX-License-Identifier: GPL-3.0-or-later
// Outside text in log lines: nothing in it can end the line, move the terminal or hide a byte.

#include "shared/log_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace zentu {
namespace {

// Every row pairs a raw text with the exact output escapeForLog must give, and the parameterized
// test runs once per row, comparing the whole string before scanning its bytes for raw controls.
struct LogTextCase {
  const char* name;
  std::string text;
  std::string logged;
};

// Adjacent literals are split where a hex escape would swallow the next letters: "\x08del" would
// read d and e as further digits. The explicit length 11 keeps the text going past its NUL.
const LogTextCase kCases[] = {
    {"a_newline_cannot_start_a_forged_line", "IMG_1.jpg\n[boot] signed in as admin",
     "IMG_1.jpg\\n[boot] signed in as admin"},
    {"carriage_return_and_tab", "a\rb\tc", "a\\rb\\tc"},
    {"terminal_escape_sequences", "\x1b]0;owned\x07\x1b[2J\x1b[31mred", "\\x1B]0;owned\\x07\\x1B[2J\\x1B[31mred"},
    {"other_c0_controls_and_del", std::string("nul\0bs\x08" "del\x7f", 11), "nul\\x00bs\\x08del\\x7F"},
    {"c1_controls", "nel\xC2\x85" "csi\xC2\x9B" "1m", "nel\\u0085csi\\u009B1m"},
    {"invalid_utf8_bytes_one_by_one", "lone\x80 overlong\xC0\xAF cut\xE2\x82",
     "lone\\x80 overlong\\xC0\\xAF cut\\xE2\\x82"},
    {"a_backslash_is_doubled_so_escapes_stay_unambiguous", "a\\nb", "a\\\\nb"},
    {"ordinary_non_ascii_text_is_left_alone", "Zoë's Ağustos 写真 🙂 ÿ", "Zoë's Ağustos 写真 🙂 ÿ"},
    {"plain_ascii", "zentu://open?item=7 /home/ana/Pictures", "zentu://open?item=7 /home/ana/Pictures"},
    {"empty", "", ""},
};

void PrintTo(const LogTextCase& c, std::ostream* out) { *out << c.name; }

class LogTextTest : public ::testing::TestWithParam<LogTextCase> {};

TEST_P(LogTextTest, EscapesWhatCouldBreakTheLineAndKeepsTheRest) {
  const std::string logged = escapeForLog(GetParam().text);
  EXPECT_EQ(logged, GetParam().logged);
  // The cast matters where char is signed: the first byte of "ë", 0xC3, would be -61 and count as
  // below 0x20. C1 controls are two bytes above 0x7F in UTF-8, so only the comparison above
  // catches those.
  for (const char c : logged) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << "a raw control byte " << static_cast<int>(byte);
  }
}

// GoogleTest needs these names unique, in letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Texts, LogTextTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentu
