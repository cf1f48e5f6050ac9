// SPDX-License-Identifier: GPL-3.0-or-later
// The letter table against the Unicode database of the Python found on this machine, code point
// by code point.

#include "shared/unicode_letters.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace zentu {
namespace {

// Python's Unicode version on the first line, then every letter code point in hex.
std::string pythonLetters() {
  FILE* pipe = popen("/usr/bin/python3 -c \""
                     "import unicodedata\n"
                     "print(unicodedata.unidata_version)\n"
                     "for cp in range(0x110000):\n"
                     "    if unicodedata.category(chr(cp)).startswith('L'): print('%x' % cp)\n"
                     "\"",
                     "r");
  if (!pipe) return {};
  std::string output;
  char buffer[65536];
  while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, read);
  return pclose(pipe) == 0 ? output : std::string();
}

TEST(UnicodeLettersTest, EveryCodePointAsPythonsCategory) {
  std::istringstream lines(pythonLetters());
  std::string version;
  ASSERT_TRUE(lines >> version) << "/usr/bin/python3 gave no letters";
  ASSERT_EQ(version, kLetterTableUnicodeVersion)
      << "the table was made from another Unicode version: run tools/unicode/make_letter_table.py";
  std::vector<bool> expected(0x110000, false);
  std::string hex;
  std::size_t count = 0;
  while (lines >> hex) {
    expected[std::stoul(hex, nullptr, 16)] = true;
    ++count;
  }
  ASSERT_GT(count, 100000u);
  int mismatches = 0;
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    if (isUnicodeLetter(cp) != expected[cp] && ++mismatches <= 10) ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(cp);
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(UnicodeLettersTest, HandPicked) {
  EXPECT_TRUE(isUnicodeLetter(U'a'));
  EXPECT_TRUE(isUnicodeLetter(U'Z'));
  EXPECT_TRUE(isUnicodeLetter(U'\u00e9'));
  EXPECT_TRUE(isUnicodeLetter(U'\u4e50'));
  EXPECT_FALSE(isUnicodeLetter(U'0'));
  EXPECT_FALSE(isUnicodeLetter(U'-'));
  EXPECT_FALSE(isUnicodeLetter(U'\u0301'));  // combining acute: a mark, not a letter
  EXPECT_FALSE(isUnicodeLetter(U'\u201c'));
  EXPECT_FALSE(isUnicodeLetter(U'\U0001F60A'));
  EXPECT_FALSE(isUnicodeLetter(U'\U0010FFFF'));
  EXPECT_FALSE(isUnicodeLetter(static_cast<char32_t>(0x110000)));
}

}  // namespace
}  // namespace zentu
