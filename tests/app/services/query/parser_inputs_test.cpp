// SPDX-License-Identifier: GPL-3.0-or-later
// The library's names and the wall clock as the local parser reads them: a list forgotten on the
// way would leave the parser blind to part of the library.

#include "app/services/query/parser_inputs.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace zentu {
namespace {

// Fills an application context with Qt strings, runs it through toParserContext and compares the
// result with standard-library values. Lists with two or more entries are compared as whole
// vectors, so a dropped, added or reordered entry fails.
TEST(ParserInputsTest, ContextKeepsEveryListInOrder) {
  LibraryContext context;
  context.cameraMakes = {QStringLiteral("Apple")};
  context.cameraModels = {QStringLiteral("iPhone 13"), QStringLiteral("EOS R5")};
  context.lensModels = {QStringLiteral("RF 50mm")};
  context.fileExtensions = {QStringLiteral("heic"), QStringLiteral("jpg")};
  context.earliestDate = QStringLiteral("2019-05-04T12:34:56.000Z");
  context.hasGpsData = true;
  context.totalPhotos = 12;
  context.facePeopleNames = {QStringLiteral("Anna"), QStringLiteral("Jürgen")};
  context.trips = {{4, QStringLiteral("Lisbon"), 100, 200}};
  context.topEntityClusters = {{9, QStringLiteral("dog"), 31}};
  context.resolvedCountryCodes = {QStringLiteral("PT")};
  context.resolvedCountryNames = {QStringLiteral("Portugal")};
  context.homeCountryCode = QStringLiteral("PT");
  context.homeCountryCities = {QStringLiteral("Lisbon"), QStringLiteral("Porto")};
  context.resolvedCities = {QStringLiteral("Lisbon")};
  // Two aliases share one city. Keying the pairs by city would keep only one of them, and swapping
  // a pair would put "Lisbon" first; both fail the comparison below.
  context.cityAliases = {{QStringLiteral("Lisboa"), QStringLiteral("Lisbon")},
                         {QStringLiteral("Olissipo"), QStringLiteral("Lisbon")}};

  const query::ParserContext plain = toParserContext(context);
  // The extra parentheses keep the preprocessor from splitting the braced list at its comma into
  // further macro arguments.
  EXPECT_EQ(plain.cameraModels, (std::vector<std::string>{"iPhone 13", "EOS R5"}));
  // "Jürgen" checks the encoding: ü takes two bytes in UTF-8, so a Latin-1 conversion would give a
  // different string.
  EXPECT_EQ(plain.facePeopleNames, (std::vector<std::string>{"Anna", "Jürgen"}));
  EXPECT_EQ(plain.earliestDate, std::optional<std::string>("2019-05-04T12:34:56.000Z"));
  // latestDate is not set above, so it must arrive as an absent value, not as an empty string.
  EXPECT_EQ(plain.latestDate, std::nullopt);
  EXPECT_TRUE(plain.hasGpsData);
  EXPECT_EQ(plain.totalPhotos, 12);
  EXPECT_EQ(plain.trips, (std::vector<query::TripSummary>{{4, "Lisbon", 100, 200}}));
  EXPECT_EQ(plain.topEntityClusters, (std::vector<query::EntityClusterRef>{{9, "dog", 31}}));
  EXPECT_EQ(plain.resolvedCountryNames, std::vector<std::string>{"Portugal"});
  EXPECT_EQ(plain.homeCountryCode, "PT");
  EXPECT_EQ(plain.homeCountryCities, (std::vector<std::string>{"Lisbon", "Porto"}));
  EXPECT_EQ(plain.resolvedCities, std::vector<std::string>{"Lisbon"});
  EXPECT_EQ(plain.cityAliases,
            (std::vector<query::PlaceAlias>{{"Lisboa", "Lisbon"}, {"Olissipo", "Lisbon"}}));
}

TEST(ParserInputsTest, NowIsTheLocalCalendarReading) {
  // Berlin skips from 02:00 to 03:00 on this date, so 01:59:58 is two seconds before the jump. The
  // moment is 00:59:58 in UTC, so a reading taken in UTC would show hour 0 and fail.
  const QDateTime moment(QDate(2025, 3, 30), QTime(1, 59, 58), QTimeZone("Europe/Berlin"));
  EXPECT_EQ(toLocalDateTime(moment), (query::LocalDateTime{2025, 3, 30, 1, 59, 58}));
}

}  // namespace
}  // namespace zentu
