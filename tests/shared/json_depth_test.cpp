// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/json_depth.h"

#include <gtest/gtest.h>

#include <string>

namespace zentu {
namespace {

TEST(JsonDepthTest, CountsTheBracketsOutsideStrings) {
  struct Case {
    std::string text;
    int maxNesting;
    bool within;
  };
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  for (const Case& c : std::vector<Case>{
           {"5", 0, true},
           {"[]", 0, false},
           {"[]", 1, true},
           {R"({"a":[1,{"b":2}]})", 3, true},
           {R"({"a":[1,{"b":2}]})", 2, false},
           // Brackets in a string, also after an escaped quote, are text.
           {R"(["[[[[", "\"{{{{"])", 1, true},
           {R"(["\\", [[]]])", 2, false},
           // Closing brackets too many do not make room for more openings.
           {"]]]][[", 1, false},
           {deep, kMaxJsonNesting, false},
       }) {
    EXPECT_EQ(jsonTextNestsWithin(c.text, c.maxNesting), c.within) << c.text.substr(0, 40);
  }
}

}  // namespace
}  // namespace zentu
