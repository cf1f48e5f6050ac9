// SPDX-License-Identifier: GPL-3.0-or-later
// The other names of a place that a query may use for it, from the table's ASCII and alternate
// names, and the one pass over the table that reads them for a few places only.

#include "shared/geonames_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zentu {
namespace {

using Names = std::vector<std::string>;

// A line of the table with the columns the finder reads; the others hold filler.
std::string line(const std::string& id, const std::string& name, const std::string& ascii,
                 const std::string& alternates, const std::string& lat, const std::string& lon) {
  return id + "\t" + name + "\t" + ascii + "\t" + alternates + "\t" + lat + "\t" + lon +
         "\tP\tPPL\tUS\t\tNY\t\t\t\t1000\t10\t12\tAmerica/New_York\t2024-01-01";
}

// New York City's line as the real table has it, shortened: names in other scripts, one with a
// colon, its own name again in other letter cases.
const std::string kNewYorkAlternates =
    "Big Apple,Kanon:no,NY,NYC,New York,New York City,new york,NEW YORK CITY,Nýja Jórvík,Thành phố New York,"
    "Нью-Йорк,ニューヨーク,nyw ywrq";
const Names kNewYorkNames = {"Big Apple", "NY", "NYC", "New York", "Nýja Jórvík", "Thành phố New York",
                             "Нью-Йорк", "ニューヨーク", "nyw ywrq"};

TEST(OtherNamesTest, KeepsTheNamesAUserTypesOnceEach) {
  struct Case {
    std::string name, ascii, alternates;
    Names expected;
  };
  const std::string forty(40, 'a');
  const std::vector<Case> cases = {
      {"New York City", "New York City", kNewYorkAlternates, kNewYorkNames},
      // The ASCII name first when it differs; accented Latin letters are kept.
      {"São Paulo", "Sao Paulo", "Sampa,São Paulo,SAO PAULO,San Pàul ëd Brasil,Сан-Паулу",
       {"Sao Paulo", "Sampa", "San Pàul ëd Brasil", "Сан-Паулу"}},
      // Four words and 40 bytes at most, a letter at least; dots, apostrophes (the typographic
      // one too) and hyphens; blanks around a name are dropped, empty names skipped.
      {"X", "X",
       "One Two Three Four,One Two Three Four Five," + forty + "," + forty + "b,10001,-.-,St. Mary's,Xi’an,"
           "  Padded ,,Ha-Noi,a\tb,Caf\xc3\n",
       {"One Two Three Four", forty, "St. Mary's", "Xi’an", "Padded", "Ha-Noi"}},
      // Letters of every script are typed; signs among them (×, ★) are not.
      {"Y", "Y", "Ωmega,Times×Two,Ǆemal,Ạn,東京,Star★", {"Ωmega", "Ǆemal", "Ạn", "東京"}},
      {"Z", "", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(typedOtherNames(c.name, c.ascii, c.alternates), c.expected) << c.alternates;
}

TEST(OtherNamesTest, TheFinderReadsTheNamesOfThePlacesAskedOnly) {
  const std::string text =
      "# header\n" + line("1", "Springfield", "Springfield", "Springfield Town", "39.80172", "-89.64371") + "\n" +
      line("2", "Broken", "Broken", "Broke", "x", "-74.00597") + "\n" +
      // Another place at the same position: only the name asked for counts.
      line("3", "Manhattan", "Manhattan", "Mannahatta", "40.71427", "-74.00597") + "\n" +
      line("4", "New York City", "New York City", kNewYorkAlternates, "40.71427", "-74.00597") + "\n" +
      // A second line of the same place: the first one wins.
      line("5", "New York City", "New York City", "Gotham", "40.71427", "-74.00597") + "\n" +
      line("6", "Springfield", "Springfield", "Springfield MA", "42.10148", "-72.58981");
  const std::vector<TablePlace> asked = {{"New York City", 40.71427, -74.00597},
                                         {"Springfield", 42.10148, -72.58981},
                                         {"Springfield", 1, 1},
                                         {"Nowhere", 40.71427, -74.00597}};
  const std::vector<std::optional<Names>> expected = {kNewYorkNames, Names{"Springfield MA"}, std::nullopt,
                                                      std::nullopt};

  OtherNamesFinder whole(asked);
  whole.scan(text);
  EXPECT_EQ(whole.found(), expected);
  // In pieces cut after each line break, as a file is read, the answer is the same.
  OtherNamesFinder pieces(asked);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
    pieces.scan(std::string_view(text).substr(start, end - start));
    start = end;
  }
  EXPECT_EQ(pieces.found(), expected);
  // The region code comes from the same line as the names.
  const std::vector<std::optional<std::string>> regions = {"NY", "NY", std::nullopt, std::nullopt};
  EXPECT_EQ(whole.regionCodes(), regions);
  EXPECT_EQ(pieces.regionCodes(), regions);
}

TEST(OtherNamesTest, APlaceWithoutARegionCodeHasAnEmptyOne) {
  std::string text = line("1", "Monaco", "Monaco", "", "43.73333", "7.41667");
  text.replace(text.find("\tNY\t"), 4, "\t\t");
  OtherNamesFinder finder({{"Monaco", 43.73333, 7.41667}});
  finder.scan(text);
  EXPECT_EQ(finder.regionCodes(), (std::vector<std::optional<std::string>>{std::string()}));
}

}  // namespace
}  // namespace zentu
