// SPDX-License-Identifier: GPL-3.0-or-later
// The log texts of a search plan's names: the enum's name, a dot and the member's.

#include "app/models/query_plan_texts.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace zentu {
namespace {

TEST(QueryPlanTextsTest, LogTextsNameTheEnumAndTheMember) {
  EXPECT_EQ(logText(query::SortBy::blurScore), QStringLiteral("SortBy.blurScore"));
  EXPECT_EQ(logText(query::SortOrder::asc), QStringLiteral("SortOrder.asc"));
  EXPECT_EQ(logText(query::SemanticMode::optional), QStringLiteral("SemanticMode.optional"));
  EXPECT_EQ(logText(query::DecompositionSource::cloud), QStringLiteral("DecompositionSource.cloud"));
}

}  // namespace
}  // namespace zentu
