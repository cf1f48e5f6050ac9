// SPDX-License-Identifier: GPL-3.0-or-later
// The Unicode pieces of the EXIF key: the folding is checked against the folding of the Python
// found on this machine, code point by code point.

#include "shared/unicode_text.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace zentu {
namespace {

std::string utf8(char32_t codePoint) {
  std::string out;
  appendUtf8(codePoint, out);
  return out;
}

std::string folded(char32_t codePoint) {
  std::string out;
  appendCaseFolded(codePoint, out);
  return out;
}

// Python's Unicode version on the first line, then "code point: folded code points" (hex) for
// every code point that str.casefold() changes.
QString pythonFoldings() {
  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"), QStringLiteral("import unicodedata\n"
                                                     "print(unicodedata.unidata_version)\n"
                                                     "for cp in range(0x110000):\n"
                                                     "    if 0xD800 <= cp <= 0xDFFF: continue\n"
                                                     "    f = chr(cp).casefold()\n"
                                                     "    if f != chr(cp): print('%x:%s' % (cp, ' '.join('%x' % ord(c) for c in f)))\n")});
  if (!python.waitForFinished(120'000) || python.exitCode() != 0) return {};
  return QString::fromUtf8(python.readAllStandardOutput());
}

TEST(UnicodeCaseFoldingTest, EveryCodePointFoldsAsPythonsCasefold) {
  const QString output = pythonFoldings();
  ASSERT_FALSE(output.isEmpty()) << "/usr/bin/python3 gave no foldings";
  QStringList lines = output.split(u'\n', Qt::SkipEmptyParts);
  // No case folding changed between Python's Unicode version and the library's (14.0.0 and 15.0.0
  // on Debian 12), so every code point is compared.
  const std::string version = lines.takeFirst().toStdString();
  std::map<char32_t, std::string> expected;
  for (const QString& line : lines) {
    const QStringList parts = line.split(u':');
    ASSERT_EQ(parts.size(), 2) << line.toStdString();
    std::string to;
    for (const QString& hex : parts[1].split(u' ')) appendUtf8(static_cast<char32_t>(hex.toUInt(nullptr, 16)), to);
    expected.emplace(static_cast<char32_t>(parts[0].toUInt(nullptr, 16)), to);
  }
  ASSERT_GT(expected.size(), 1400u);
  int mismatches = 0;
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const auto it = expected.find(cp);
    const std::string want = it != expected.end() ? it->second : utf8(cp);
    if (folded(cp) != want && ++mismatches <= 10)
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(cp) << " (Python's Unicode " << version
                    << ", the library's " << unicodeDatabaseVersion() << ")";
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(UnicodeCaseFoldingTest, HandPickedFoldings) {
  EXPECT_EQ(folded(U'A'), "a");
  EXPECT_EQ(folded(U'z'), "z");
  EXPECT_EQ(folded(U'É'), "é");
  EXPECT_EQ(folded(U'ß'), "ss");
  EXPECT_EQ(folded(U'\u1E9E'), "ss");            // capital sharp s
  EXPECT_EQ(folded(U'Σ'), "σ");
  EXPECT_EQ(folded(U'ς'), "σ");                   // final sigma folds with the others
  EXPECT_EQ(folded(U'\u0130'), "i\u0307");        // I with dot above: i and a combining dot
  EXPECT_EQ(folded(U'\u0131'), "\u0131");         // dotless i has no folding
  EXPECT_EQ(folded(U'\u212A'), "k");              // Kelvin sign
  EXPECT_EQ(folded(U'\uFB01'), "fi");             // ligature
  EXPECT_EQ(folded(U'\uFF21'), "\uFF41");         // full-width A
  EXPECT_EQ(folded(U'\U00010400'), "\U00010428");  // Deseret, beyond the first plane
  EXPECT_EQ(folded(U'\u0100'), "\u0101");         // every other code point in Latin Extended-A
  EXPECT_EQ(folded(U'\u0101'), "\u0101");
}

TEST(WithoutDiacriticsTest, TakesOffTheAccentsOfLatinGreekAndCyrillicOnly) {
  struct Case {
    const char* text;
    const char* plain;
  };
  for (const Case& c : {
           Case{"España Österreich Perú Łódź", "Espana Osterreich Peru Łodz"},  // ł is a letter of its own
           Case{"ǖ ặ", "u a"},                                                   // two accents on one letter
           Case{"Peru\u0301 e\u0300\u0302", "Peru e"},                          // accents written apart
           Case{"Ελλάδα Йошкар", "Ελλαδα Иошкар"},
           Case{"ガイド हिंदी 日本", "ガイド हिंदी 日本"},  // the marks of kana and Devanagari are parts of letters
           Case{"plain ascii 123", "plain ascii 123"},
       }) {
    EXPECT_EQ(withoutDiacritics(c.text), c.plain) << c.text;
  }
  const std::string invalid("a\xff\xc3");
  EXPECT_EQ(withoutDiacritics(invalid), invalid);
}

// The table against the Python found on this machine: every code point it decomposes into a base
// and accents of the Combining Diacritical Marks block, with that base (the accents themselves,
// some of which decompose into others, are dropped).
TEST(WithoutDiacriticsTest, EveryPrecomposedLetterAsPythonDecomposesIt) {
  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"), QStringLiteral("import unicodedata\n"
                                                     "for cp in range(0x80, 0x110000):\n"
                                                     "    if 0xD800 <= cp <= 0xDFFF or 0x300 <= cp <= 0x36F: continue\n"
                                                     "    d = unicodedata.normalize('NFD', chr(cp))\n"
                                                     "    if len(d) > 1 and all(0x300 <= ord(c) <= 0x36F for c in d[1:]):\n"
                                                     "        print('%x:%x' % (cp, ord(d[0])))\n")});
  ASSERT_TRUE(python.waitForFinished(120'000) && python.exitCode() == 0);
  int read = 0;
  int mismatches = 0;
  std::istringstream lines(python.readAllStandardOutput().toStdString());
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t colon = line.find(':');
    const auto cp = static_cast<char32_t>(std::stoul(line.substr(0, colon), nullptr, 16));
    const auto base = static_cast<char32_t>(std::stoul(line.substr(colon + 1), nullptr, 16));
    ++read;
    if (withoutDiacritics(utf8(cp)) != utf8(base) && ++mismatches <= 10) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(cp);
    }
  }
  EXPECT_GT(read, 800);
  EXPECT_EQ(mismatches, 0);
}

TEST(UnicodeWhiteSpaceTest, FollowsTheWhiteSpaceProperty) {
  for (const char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
                           U'\u2009', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(isUnicodeWhiteSpace(c)) << std::hex << static_cast<unsigned>(c);
  }
  // Separators and format characters that are not white space.
  for (const char32_t c : {U'\x1C', U'\x1F', U'\u180E', U'\u200B', U'\u2060', U'\uFEFF', U'a', U'\u00A1'}) {
    EXPECT_FALSE(isUnicodeWhiteSpace(c)) << std::hex << static_cast<unsigned>(c);
  }
}

struct Utf8Case {
  const char* name;
  std::string bytes;
  Utf8Step expected;
};

class Utf8DecodeTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8DecodeTest, DecodesTheFirstStep) {
  const Utf8Step step = decodeUtf8(GetParam().bytes, 0);
  EXPECT_EQ(step.valid, GetParam().expected.valid);
  EXPECT_EQ(step.length, GetParam().expected.length);
  if (step.valid) EXPECT_EQ(static_cast<unsigned>(step.codePoint), static_cast<unsigned>(GetParam().expected.codePoint));
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8DecodeTest,
    ::testing::Values(Utf8Case{"ascii", "A", {U'A', 1, true}}, Utf8Case{"two_bytes", "\xC3\x89", {U'É', 2, true}},
                      Utf8Case{"three_bytes", "\xE3\x80\x80", {U'\u3000', 3, true}},
                      Utf8Case{"four_bytes", "\xF0\x90\x90\x80", {U'\U00010400', 4, true}},
                      Utf8Case{"highest", "\xF4\x8F\xBF\xBF", {U'\U0010FFFF', 4, true}},
                      Utf8Case{"stray_continuation", "\x80", {0, 1, false}},
                      Utf8Case{"overlong_two", "\xC0\xAF", {0, 1, false}},
                      Utf8Case{"overlong_three", "\xE0\x80\xAF", {0, 1, false}},
                      Utf8Case{"surrogate", "\xED\xA0\x80", {0, 1, false}},
                      Utf8Case{"above_range", "\xF4\x90\x80\x80", {0, 1, false}},
                      Utf8Case{"lead_f5", "\xF5\x80\x80\x80", {0, 1, false}},
                      Utf8Case{"cut_short", "\xE3\x80", {0, 1, false}},
                      Utf8Case{"bad_third_byte", "\xE3\x80\x41", {0, 1, false}},
                      Utf8Case{"ff", "\xFF", {0, 1, false}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentu
