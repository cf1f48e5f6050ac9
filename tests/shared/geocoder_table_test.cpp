// SPDX-License-Identifier: GPL-3.0-or-later
// The geocoder over the real GeoNames table that setup fetches: every answer of its index must
// be the plain scans' answer, for random points on the globe, points scattered around places,
// and every place's own position.

#include "shared/geocoder.h"
#include "support/geocoder_reference_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

namespace zentu {
namespace {

std::string readTable() {
  std::ifstream file(ZENTU_GEONAMES_TABLE, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class GeocoderTableTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string text = readTable();
    ASSERT_EQ(text.size(), 32'405'572u) << "the GeoNames table at " ZENTU_GEONAMES_TABLE " (run scripts/setup)";
    geocoder_ = new Geocoder(Geocoder::fromTsv(text));
    reference_ = new testing_support::ReferenceGeocoder(*geocoder_);
  }
  static void TearDownTestSuite() {
    delete reference_;
    reference_ = nullptr;
    delete geocoder_;
    geocoder_ = nullptr;
  }
  static const Geocoder* geocoder_;
  static const testing_support::ReferenceGeocoder* reference_;
};
const Geocoder* GeocoderTableTest::geocoder_ = nullptr;
const testing_support::ReferenceGeocoder* GeocoderTableTest::reference_ = nullptr;

TEST_F(GeocoderTableTest, ReadsEveryPlaceOfTheTable) {
  ASSERT_TRUE(geocoder_);
  EXPECT_EQ(geocoder_->cities().size(), 199'568u);
  const std::optional<ReverseGeocodeResult> kyoto = geocoder_->nearest(35.0116, 135.7681);
  ASSERT_TRUE(kyoto);
  EXPECT_EQ(kyoto->name, "Kyoto");
  EXPECT_EQ(kyoto->countryName, "Japan");
  const std::optional<ReverseGeocodeResult> manhattan = geocoder_->nearest(40.7831, -73.9712);
  ASSERT_TRUE(manhattan);
  EXPECT_EQ(manhattan->name, "New York City");
  EXPECT_FALSE(geocoder_->nearest(0, -140));  // the middle of the Pacific
}

TEST_F(GeocoderTableTest, OtherNamesOfPlacesAsTheLocationJobStoresThem) {
  ASSERT_TRUE(geocoder_);
  // A stored place has the name and position of the town the geocoder gave.
  std::vector<TablePlace> asked;
  for (const auto& [lat, lon] : {std::pair(40.7831, -73.9712), std::pair(-23.55, -46.63)}) {
    const std::optional<ReverseGeocodeResult> town = geocoder_->nearest(lat, lon);
    ASSERT_TRUE(town);
    asked.push_back({town->name, town->latitude, town->longitude});
  }
  OtherNamesFinder finder(asked);
  finder.scan(readTable());
  ASSERT_TRUE(finder.found()[0]);
  const std::vector<std::string>& newYork = *finder.found()[0];
  for (const char* name :
       {"New York", "NYC", "NY", "Big Apple", "Nueva York", "Nowy Jork", "Nýja Jórvík", "Нью-Йорк", "ニューヨーク"}) {
    EXPECT_NE(std::find(newYork.begin(), newYork.end(), name), newYork.end()) << name;
  }
  for (const char* name : {"New York City", "Kanon:no"}) {
    EXPECT_EQ(std::find(newYork.begin(), newYork.end(), name), newYork.end()) << name;
  }
  ASSERT_TRUE(finder.found()[1]);
  EXPECT_EQ(finder.found()[1]->front(), "Sao Paulo");  // the ASCII name first
}

TEST_F(GeocoderTableTest, IndexAnswersExactlyAsThePlainScans) {
  ASSERT_TRUE(geocoder_);
  const std::vector<GeoCity>& cities = geocoder_->cities();
  std::mt19937_64 random(1215);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<std::size_t> anyCity(0, cities.size() - 1);
  std::size_t named = 0;
  auto check = [&](double lat, double lon) {
    const std::optional<ReverseGeocodeResult> indexed = geocoder_->nearest(lat, lon);
    ASSERT_EQ(indexed, reference_->nearest(lat, lon)) << lat << ", " << lon;
    named += indexed.has_value();
  };
  // 50,000 points anywhere on the globe (uniform on the sphere), 50,000 within about 60 km of a
  // place, then every place's own position.
  for (int i = 0; i < 50'000; ++i) {
    check(std::asin(unit(random)) * 180 / std::numbers::pi, 180 * unit(random));
  }
  for (int i = 0; i < 50'000; ++i) {
    const GeoCity& near = cities[anyCity(random)];
    check(std::clamp(near.latitude + 0.55 * unit(random), -90.0, 90.0),
          std::remainder(near.longitude + 0.8 * unit(random), 360.0));
  }
  for (const GeoCity& place : cities) check(place.latitude, place.longitude);
  EXPECT_GT(named, cities.size() + 45'000);  // most points near a place are named
}

}  // namespace
}  // namespace zentu
