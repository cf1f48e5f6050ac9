// SPDX-License-Identifier: GPL-3.0-or-later
// The letters of the Unicode database behind the text functions against the Unicode database of
// the Python found on this machine, code point by code point.

#include "shared/unicode_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace zentu {
namespace {

// Python's Unicode version on the first line, then "L <hex>" for every letter code point and
// "- <hex> <hex>" for every run of code points that its database leaves unassigned.
std::string pythonLetters() {
  FILE* pipe = popen("/usr/bin/python3 -c \""
                     "import unicodedata\n"
                     "print(unicodedata.unidata_version)\n"
                     "run = None\n"
                     "for cp in range(0x110001):\n"
                     "    c = unicodedata.category(chr(cp)) if cp < 0x110000 else ''\n"
                     "    if c.startswith('L'): print('L %x' % cp)\n"
                     "    if c == 'Cn' and run is None: run = cp\n"
                     "    if c != 'Cn' and run is not None: print('- %x %x' % (run, cp - 1)); run = None\n"
                     "\"",
                     "r");
  if (!pipe) return {};
  std::string output;
  char buffer[65536];
  while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, read);
  return pclose(pipe) == 0 ? output : std::string();
}

// Every code point as Python's database has it. utf8proc may follow a newer Unicode version than
// Python (Debian 12: 15.0.0 against 14.0.0); then the code points that the older version leaves
// unassigned, which a newer one may have made letters, are the only ones not compared.
TEST(UnicodeLettersTest, EveryCodePointAsPythonsCategory) {
  std::istringstream lines(pythonLetters());
  std::string version;
  ASSERT_TRUE(lines >> version) << "/usr/bin/python3 gave no letters";
  const bool sameVersion = version == unicodeDatabaseVersion();
  std::vector<bool> expected(0x110000, false);
  std::vector<bool> compared(0x110000, true);
  std::string kind, hex, last;
  std::size_t count = 0;
  while (lines >> kind >> hex) {
    if (kind == "L") {
      expected[std::stoul(hex, nullptr, 16)] = true;
      ++count;
    } else if (lines >> last && !sameVersion) {
      for (std::size_t cp = std::stoul(hex, nullptr, 16); cp <= std::stoul(last, nullptr, 16); ++cp) compared[cp] = false;
    }
  }
  ASSERT_GT(count, 100000u);
  int mismatches = 0;
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    if (compared[cp] && isUnicodeLetter(cp) != expected[cp] && ++mismatches <= 10)
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(cp) << " (Python's Unicode " << version
                    << ", the library's " << unicodeDatabaseVersion() << ")";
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
  // Letters that Unicode 15.0 added: the library's database is the one used, not an older copy.
  EXPECT_TRUE(isUnicodeLetter(U'\U00011F04'));  // Kawi letter A
  EXPECT_TRUE(isUnicodeLetter(U'\U00031350'));  // first ideograph of CJK Extension H
}

}  // namespace
}  // namespace zentu
