// SPDX-License-Identifier: GPL-3.0-or-later
// Browse filters: the label and category each kind gives, from the records it is made of.

#include "app/models/browse_filter.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace zentu {
namespace {

// Checks browse filters against a table: each row holds a ready-made filter with the label and
// category it must give, and one parameterized test compares both. Small builders supply records
// with fixed ids, so a later test can look for the same ids inside the filters. The last test
// covers which device a remote result treats as primary.
struct LabelCase {
  const char* name;
  BrowseFilter filter;
  QString label;
  std::optional<InsightCategory> category;
};

class BrowseFilterTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(BrowseFilterTest, GivesItsLabelAndCategory) {
  EXPECT_EQ(browseFilterLabel(GetParam().filter), GetParam().label);
  EXPECT_EQ(browseFilterCategory(GetParam().filter), GetParam().category);
}

FaceCluster cluster(std::optional<QString> name) {
  FaceCluster c;
  c.id = 4;
  c.name = std::move(name);
  return c;
}

// The name has three states that matter here: a text, no value, and a value holding an empty
// string. The table passes all three, because the last two must both end in the label "Trip".
TripRecord trip(std::optional<QString> name) {
  TripRecord t;
  t.id = 9;
  t.name = std::move(name);
  return t;
}

LocationRecord place() {
  LocationRecord l;
  l.id = 3;
  l.name = QStringLiteral("Bergen");
  return l;
}

// Asks for three items but adds no matches, so the label has to come from the filter's own text.
HandoffBrowseFilter pastedCodeWithoutMatches() {
  HandoffBrowseFilter filter;
  filter.label = QStringLiteral("Pasted code");
  filter.requestedCount = 3;
  return filter;
}

// Fallbacks differ by kind: an unnamed person gives an empty label, a country without a name gives
// its code "NO", and a handoff has no category at all. The row names become test names, so they
// must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, BrowseFilterTest,
    ::testing::Values(
        LabelCase{"named_person", PeopleBrowseFilter::forCluster(cluster(QStringLiteral("Ana"))), "Ana",
                  InsightCategory::people},
        LabelCase{"unnamed_person", PeopleBrowseFilter::forCluster(cluster(std::nullopt)), "", InsightCategory::people},
        LabelCase{"place", LocationBrowseFilter::forLocation(place()), "Bergen", InsightCategory::locations},
        LabelCase{"named_country", CountryBrowseFilter::forCountry({QStringLiteral("Norway"), QStringLiteral("NO"), 5}),
                  "Norway", InsightCategory::countries},
        LabelCase{"country_without_name", CountryBrowseFilter::forCountry({QString(), QStringLiteral("NO"), 5}), "NO",
                  InsightCategory::countries},
        LabelCase{"named_trip", TripBrowseFilter::forTrip(trip(QStringLiteral("Lofoten"))), "Lofoten",
                  InsightCategory::trips},
        LabelCase{"unnamed_trip", TripBrowseFilter::forTrip(trip(std::nullopt)), "Trip", InsightCategory::trips},
        LabelCase{"trip_with_empty_name", TripBrowseFilter::forTrip(trip(QString())), "Trip", InsightCategory::trips},
        LabelCase{"handoff", pastedCodeWithoutMatches(), "Pasted code", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BrowseFilterKindTest, KeepsTheIdsItIsMadeOf) {
  EXPECT_EQ(PeopleBrowseFilter::forCluster(cluster(std::nullopt)).faceClusterId, 4);
  EXPECT_EQ(LocationBrowseFilter::forLocation(place()).locationId, 3);
  EXPECT_EQ(TripBrowseFilter::forTrip(trip(std::nullopt)).tripId, 9);
  EXPECT_EQ(CountryBrowseFilter::forCountry({QStringLiteral("Norway"), QStringLiteral("NO"), 5}).countryCode,
            QStringLiteral("NO"));
}

TEST(RemoteResultEntryTest, PrimaryDeviceIsTheFirst) {
  // With no devices the answer is an empty optional; with "a" before "b" it is "a".
  RemoteResultEntry entry{QStringLiteral("lp-1"), {}};
  EXPECT_EQ(entry.primaryDevice(), std::nullopt);
  entry.devices = {AvailabilityDevice{QStringLiteral("a"), QStringLiteral("ios"), std::nullopt},
                   AvailabilityDevice{QStringLiteral("b"), QStringLiteral("macos"), std::nullopt}};
  EXPECT_EQ(entry.primaryDevice()->deviceId, QStringLiteral("a"));
}

}  // namespace
}  // namespace zentu
