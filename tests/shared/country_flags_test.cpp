// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/country_flags.h"

#include "shared/country_codes.h"

#include <gtest/gtest.h>

#include <string>

namespace zentu {
namespace {

// Checks the flag drawings looked up by country code: the shapes must have enough points and stay
// inside the canvas, and unknown codes must give no drawing. The first test walks the country
// table, and the second looks closely at one flag.
TEST(CountryFlagsTest, CommonCountriesAreDrawnInsideTheCanvas) {
  int drawn = 0;
  for (const CountryEntry& entry : countryTable()) {
    const std::optional<FlagDrawing> flag = countryFlagDrawing(entry.code);
    // A country without a drawing is allowed; the count and the list of codes below keep the set
    // from shrinking unnoticed.
    if (!flag) continue;
    ++drawn;
    ASSERT_FALSE(flag->shapes.empty()) << entry.code;
    for (const FlagShape& shape : flag->shapes) {
      // A polygon needs three corners to enclose an area, while other kinds need two points.
      ASSERT_GE(shape.points.size(), shape.kind == FlagShape::Kind::polygon ? 3u : 2u) << entry.code;
      for (const FlagPoint& point : shape.points) {
        // The margin of 0.01 lets computed points on the edge differ by rounding.
        EXPECT_TRUE(point.x >= -0.01 && point.x <= FlagDrawing::kWidth + 0.01 && point.y >= -0.01 &&
                    point.y <= FlagDrawing::kHeight + 0.01)
            << entry.code;
      }
    }
  }
  EXPECT_GE(drawn, 60);
  for (const char* code : {"FR", "PT", "JP", "GB", "US", "DE", "IT", "ES", "CA", "BR", "CN", "IN", "CH", "SE", "GR", "TR"}) {
    EXPECT_TRUE(countryFlagDrawing(code).has_value()) << code;
  }
}

TEST(CountryFlagsTest, CodesReadInEitherCaseAndOthersHaveNoDrawing) {
  const std::optional<FlagDrawing> france = countryFlagDrawing("fr");
  ASSERT_TRUE(france.has_value());
  // Stops here on another count, since shapes 0 and 2 are read below.
  ASSERT_EQ(france->shapes.size(), 3u);
  EXPECT_EQ(france->shapes[0].rgb, 0x0055A4u);  // blue at the hoist
  EXPECT_EQ(france->shapes[0].points[0].x, 0);
  EXPECT_EQ(france->shapes[2].rgb, 0xEF4135u);  // red at the fly
  EXPECT_EQ(france->shapes[2].points[1].x, FlagDrawing::kWidth);
  for (const char* code : {"", "F", "FRA", "F1", "XX", " FR", "AQ"}) EXPECT_FALSE(countryFlagDrawing(code).has_value()) << code;
}

}  // namespace
}  // namespace zentu
