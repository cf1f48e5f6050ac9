// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/case_folding.h"

#include <gtest/gtest.h>

namespace zentu::query {
namespace {

// The quick comparison must agree with folding both sides, whatever the mix of ASCII and other
// characters, and whatever the lengths folding produces.
TEST(FoldsToTest, AgreesWithFoldingTheText) {
  const std::vector<std::string> texts{"",       "Paris", "PARIS",      "parisx",      "Straße", "STRASSE",
                                       "São Paulo", "são paulo", "Zoë", "ZOË", std::string("a\xff" "b"), "İstanbul"};
  for (const std::string& text : texts) {
    for (const std::string& other : texts) {
      const std::string folded = caseFolded(other);
      EXPECT_EQ(foldsTo(text, folded), caseFolded(text) == folded) << text << " vs " << folded;
    }
  }
  EXPECT_TRUE(foldsTo("Straße", "strasse"));
  EXPECT_FALSE(foldsTo("Paris", "pari"));
  EXPECT_FALSE(foldsTo("Pari", "paris"));
}

}  // namespace
}  // namespace zentu::query
