// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/country_codes.h"

#include <gtest/gtest.h>

#include <set>

namespace zentu {
namespace {

// Checks the country table and the lookups in both directions between code and name. The table's
// own entries are run through each lookup, and short lists of inputs then fix the edges: letter
// case, surrounding blanks, partial names and unknown codes. The way back from name to code
// depends on the names being unique, which the first test establishes by comparing set sizes.
TEST(CountryCodesTest, TableHasEveryCountryOnceUnderATwoLetterCode) {
  const auto table = countryTable();
  EXPECT_EQ(table.size(), 250u);
  std::set<std::string_view> codes;
  std::set<std::string_view> names;
  for (const CountryEntry& entry : table) {
    // Stops the test on a wrong length, because the next check reads the characters at 0 and 1.
    ASSERT_EQ(entry.code.size(), 2u) << entry.code;
    EXPECT_TRUE(entry.code[0] >= 'A' && entry.code[0] <= 'Z' && entry.code[1] >= 'A' && entry.code[1] <= 'Z')
        << entry.code;
    EXPECT_FALSE(entry.name.empty()) << entry.code;
    codes.insert(entry.code);
    names.insert(entry.name);
    EXPECT_EQ(countryName(entry.code), entry.name);
  }
  EXPECT_EQ(codes.size(), table.size());
  EXPECT_EQ(names.size(), table.size());  // so a name leads back to one code
}

// Letter case is ignored but nothing else is forgiven: " gb" is not trimmed, and "GBR" is not cut
// down to its first two letters.
TEST(CountryCodesTest, NamesACodeInAnyLetterCase) {
  struct Case {
    const char* code;
    std::optional<std::string_view> name;
  };
  for (const Case& c : std::vector<Case>{{"gb", "United Kingdom"},
                                         {"GB", "United Kingdom"},
                                         {"dE", "Germany"},
                                         {"xk", "Kosovo"},
                                         {"bq", "Bonaire, Sint Eustatius and Saba"},
                                         {"ci", "Ivory Coast"},
                                         {"ZZ", std::nullopt},
                                         {"", std::nullopt},
                                         {"G", std::nullopt},
                                         {"GBR", std::nullopt},
                                         {" gb", std::nullopt},
                                         {"g1", std::nullopt}}) {
    // The quotes make an empty code or a leading blank visible in the failure message.
    EXPECT_EQ(countryName(c.code), c.name) << "'" << c.code << "'";
  }
}

TEST(CountryCodesTest, EveryNameLeadsBackToItsCode) {
  for (const CountryEntry& entry : countryTable()) EXPECT_EQ(countryCode(entry.name), entry.code) << entry.name;
}

// Blanks are removed at the ends but not collapsed inside, so "united  kingdom" with two blanks is
// not found. A name must match in full, and a code such as "JP" is not accepted as a name.
TEST(CountryCodesTest, FindsTheCodeOfANameTrimmedInAnyLetterCase) {
  struct Case {
    const char* name;
    std::optional<std::string_view> code;
  };
  for (const Case& c : std::vector<Case>{{"japan", "JP"},
                                         {"  United KINGDOM\t", "GB"},
                                         {"guinea-bissau", "GW"},
                                         {"ivory coast", "CI"},
                                         {"united  kingdom", std::nullopt},
                                         {"japa", std::nullopt},
                                         {"", std::nullopt},
                                         {"JP", std::nullopt}}) {
    EXPECT_EQ(countryCode(c.name), c.code) << "'" << c.name << "'";
  }
}

}  // namespace
}  // namespace zentu
