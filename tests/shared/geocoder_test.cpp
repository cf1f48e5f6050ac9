// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/geocoder.h"

#include "shared/great_circle.h"
#include "support/geocoder_reference_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace zentu {

void PrintTo(const ReverseGeocodeResult& result, std::ostream* out) { *out << describe(result); }

namespace {

// A line of the table with the columns the parser reads; the others hold filler.
std::string line(const std::string& id, const std::string& name, const std::string& lat, const std::string& lon,
                 const std::string& feature, const std::string& country, const std::string& admin1,
                 const std::string& population) {
  return id + "\t" + name + "\tascii\talt\t" + lat + "\t" + lon + "\tP\t" + feature + "\t" + country + "\t\t" +
         admin1 + "\t\t\t\t" + population + "\t10\t12\tEurope/Paris\t2024-01-01";
}

GeoCity city(std::int64_t id, std::string name, double lat, double lon, std::int64_t population = 1000,
             std::string feature = "PPL", std::string country = "FR", std::optional<std::string> admin1 = "11") {
  return GeoCity{id, std::move(name), lat, lon, std::move(feature), std::move(country), std::move(admin1), population, {}};
}

// The latitude north of (0, 0) on the same meridian at exactly `km` by the distance routine.
double latitudeAtExactly(double km) {
  double lat = km / kEarthRadiusKm * 180.0 / std::numbers::pi;
  for (int step = 0; step < 100000 && haversineKm(0, 0, lat, 0) != km; ++step) {
    lat = haversineKm(0, 0, lat, 0) < km ? std::nextafter(lat, 90.0) : std::nextafter(lat, 0.0);
  }
  return lat;
}

TEST(GeoNamesParserTest, ReadsTheColumnsOfAPlace) {
  const std::vector<GeoCity> cities =
      parseCities500(line("2988507", "Paris", "48.85341", "2.3488", "PPLC", "FR", "11", "2138551") + "\n");
  ASSERT_EQ(cities.size(), 1u);
  EXPECT_EQ(cities[0], (GeoCity{2988507, "Paris", 48.85341, 2.3488, "PPLC", "FR", "11", 2138551, "Europe/Paris"}));
  EXPECT_EQ(describe(cities[0]), "GeoCity(2988507, Paris, FR, (48.8534, 2.3488), pop=2138551)");
}

TEST(GeoNamesParserTest, KeepsAPlaceWhoseLineEndsBeforeItsTimeZone) {
  const std::string full = line("2988507", "Paris", "48.85341", "2.3488", "PPLC", "FR", "11", "2138551");
  // Cut after the population (15 fields), and after the elevation columns (17 fields).
  const std::string fifteen = full.substr(0, full.find("\t10\t"));
  const std::string seventeen = full.substr(0, full.find("\tEurope/Paris"));
  for (const std::string& text : {fifteen, seventeen}) {
    const std::vector<GeoCity> cities = parseCities500(text + "\n");
    ASSERT_EQ(cities.size(), 1u) << text;
    EXPECT_EQ(cities[0].timeZone, "") << text;
  }
}

TEST(GeocoderTest, NamesThePlacesTimeZone) {
  GeoCity tokyo = city(1850147, "Tokyo", 35.6895, 139.69171, 8336599, "PPLC", "JP", "40");
  tokyo.timeZone = "Asia/Tokyo";
  GeoCity newYork = city(5128581, "New York City", 40.71427, -74.00597, 8804190, "PPL", "US", "NY");
  newYork.timeZone = "America/New_York";
  const Geocoder geocoder({tokyo, newYork});
  const auto near = [&](double lat, double lon) { return geocoder.nearest(lat, lon).value_or(ReverseGeocodeResult{}); };
  EXPECT_EQ(near(35.68, 139.7).timeZone, "Asia/Tokyo");
  EXPECT_EQ(near(40.7, -74.0).timeZone, "America/New_York");
}

TEST(GeoNamesParserTest, SkipsDamagedLinesAndKeepsTheRest) {
  const std::string good = line("1", "Good", "1.5", "2.5", "PPL", "FR", "", "10");
  struct Case {
    std::string text;
    std::size_t kept;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"\n\n", 0},
      {"# a comment\n" + good, 1},
      {good + "\r\n" + good + "\r", 2},                         // a CR stays in the last field, not read
      {"1\tShort\tx\ty\t1\t2\tP\tPPL\tFR\t\t11\t\t\t", 0},       // 14 fields
      {line("x1", "BadId", "1", "2", "PPL", "FR", "", "5"), 0},
      {line("1", "BadLat", "north", "2", "PPL", "FR", "", "5"), 0},
      {line("1", "BadLon", "1", "", "PPL", "FR", "", "5"), 0},
      {line("1", "BadPopulation", "1", "2", "PPL", "FR", "", "many"), 0},
      {line("1", "FractionPopulation", "1", "2", "PPL", "FR", "", "5.5"), 0},
      {line("1", "NaN", "nan", "2", "PPL", "FR", "", "5"), 0},
      {line("1", "OffTheGlobe", "91", "2", "PPL", "FR", "", "5"), 0},
      {line("1", "Wrapped", "1", "180.5", "PPL", "FR", "", "5"), 0},
      {line("-7", "Signs", "-1.5", "+2.5", "PPL", "FR", "", "+5"), 1},
      {good + "\n" + good.substr(0, good.size() / 2) + "\n" + good, 2},  // a line cut short
      {std::string("\0\xff\t\t", 4) + "\n" + good, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(parseCities500(c.text).size(), c.kept) << c.text;
  const std::vector<GeoCity> noAdmin = parseCities500(good);
  ASSERT_EQ(noAdmin.size(), 1u);
  EXPECT_FALSE(noAdmin[0].admin1Code);
}

TEST(GeoNamesParserTest, ReadingInLatitudeOrderGivesTheSamePlacesAsTheGeocoderOrdersThem) {
  // Latitudes out of order, three places on one latitude (file order must hold among them),
  // damaged lines between them, and a borough with its city.
  const std::string text = "# header\n" + line("1", "North", "10.5", "1", "PPL", "FR", "11", "10") + "\n" +
                           line("2", "TieA", "-3.25", "2", "PPL", "FR", "11", "10") + "\n" +
                           line("3", "Broken", "x", "2", "PPL", "FR", "11", "10") + "\n\n" +
                           line("4", "South", "-40", "3", "PPLX", "FR", "", "10") + "\n" +
                           line("5", "TieB", "-3.25", "-2", "PPL", "FR", "11", "10") + "\n" +
                           line("6", "Manhattan", "40.7834", "-73.9663", "PPLA2", "US", "NY", "1600000") + "\n" +
                           "6\tCut\t\n" + line("7", "TieC", "-3.25", "0", "PPL", "FR", "11", "10") + "\n" +
                           line("8", "New York City", "40.7143", "-74.006", "PPL", "US", "NY", "8800000");
  std::vector<GeoCity> expected = parseCities500(text);
  ASSERT_EQ(expected.size(), 7u);
  std::stable_sort(expected.begin(), expected.end(),
                   [](const GeoCity& a, const GeoCity& b) { return a.latitude < b.latitude; });
  const std::vector<GeoCity> byLatitude = parseCities500ByLatitude(text);
  EXPECT_EQ(byLatitude, expected);
  std::vector<std::string> names;
  for (const GeoCity& c : byLatitude) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"South", "TieA", "TieB", "TieC", "North", "New York City", "Manhattan"}));
  // The geocoder built from either reading is the same one.
  const Geocoder fromFileOrder(parseCities500(text));
  const Geocoder fromText = Geocoder::fromTsv(text);
  EXPECT_EQ(fromText.cities(), fromFileOrder.cities());
  EXPECT_EQ(fromText.nearest(40.7834, -73.9663), fromFileOrder.nearest(40.7834, -73.9663));
  EXPECT_EQ(fromText.nearest(40.7834, -73.9663)->name, "New York City");
  EXPECT_EQ(fromText.nearest(-3.25, 0)->name, "TieC");
  EXPECT_TRUE(parseCities500ByLatitude("").empty());
}

TEST(GeocoderTest, NamesTheNearestPlaceWithinFiftyKilometres) {
  const double fifty = latitudeAtExactly(50.0);
  ASSERT_EQ(haversineKm(0, 0, fifty, 0), 50.0);
  const Geocoder atFifty({city(1, "Edge", fifty, 0)});
  const std::optional<ReverseGeocodeResult> edge = atFifty.nearest(0, 0);
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->name, "Edge");
  EXPECT_EQ(edge->distanceKm, 50.0);
  EXPECT_EQ(edge->countryName, "France");
  EXPECT_EQ(edge->latitude, fifty);  // the city's position, not the point's
  EXPECT_FALSE(Geocoder({city(1, "Beyond", std::nextafter(fifty, 90.0), 0)}).nearest(0, 0));
  EXPECT_FALSE(Geocoder({}).nearest(0, 0));
  EXPECT_FALSE(atFifty.nearest(NAN, 0));
  EXPECT_FALSE(atFifty.nearest(95, 0));
}

TEST(GeocoderTest, ExactlyFiftyKilometresAwayNoBigCityIsLookedFor) {
  // Two cities equally far north and south: the southern one, first in latitude order, is the
  // nearest. At exactly 50 km the big-city radius equals the distance and that pass is skipped;
  // a little nearer, the big northern city outnumbers the nearest one within twice the distance.
  for (const auto& [km, chosen] : {std::pair{50.0, "SmallSouth"}, std::pair{49.0, "BigNorth"}}) {
    const double lat = latitudeAtExactly(km);
    const Geocoder geocoder({city(1, "BigNorth", lat, 0, 2'000'000), city(2, "SmallSouth", -lat, 0, 500)});
    EXPECT_EQ(geocoder.nearest(0, 0)->name, chosen) << km;
  }
}

TEST(GeocoderTest, PrefersTheMostPopulousBigCityWithinTwiceTheDistance) {
  // A village 3 km north of the point; r = 6 km.
  const double km = 1 / 111.195;  // about a kilometre of latitude
  struct Case {
    const char* what;
    std::vector<GeoCity> others;
    const char* chosen;
  };
  const std::vector<Case> cases = {
      {"a big city 5 km south", {city(2, "Big", -5 * km, 0, 200'000)}, "Big"},
      {"a big city 7 km south: beyond r", {city(2, "Big", -7 * km, 0, 200'000)}, "Village"},
      {"a city of 99,999", {city(2, "Town", -5 * km, 0, 99'999)}, "Village"},
      {"a section of a big city", {city(2, "Quarter", -5 * km, 0, 900'000, "PPLX")}, "Village"},
      {"the most populous of two", {city(2, "Big", -5 * km, 0, 200'000), city(3, "Bigger", -4 * km, 0, 300'000)},
       "Bigger"},
      {"equal populations: the first in latitude order",
       {city(2, "South", -5 * km, 0, 200'000), city(3, "North", 4 * km, 0.01, 200'000)}, "South"},
  };
  for (const Case& c : cases) {
    std::vector<GeoCity> cities = c.others;
    cities.push_back(city(1, "Village", 3 * km, 0, 800));
    EXPECT_EQ(Geocoder(cities).nearest(0, 0)->name, c.chosen) << c.what;
  }
  // The big city's own distance is reported.
  const Geocoder geocoder({city(1, "Village", 3 * km, 0, 800), city(2, "Big", -5 * km, 0, 200'000)});
  EXPECT_DOUBLE_EQ(geocoder.nearest(0, 0)->distanceKm, haversineKm(0, 0, -5 * km, 0));
  // A nearest city that is itself big stays unless outnumbered.
  EXPECT_EQ(Geocoder({city(1, "Big", 3 * km, 0, 500'000), city(2, "Smaller", -5 * km, 0, 300'000)}).nearest(0, 0)->name,
            "Big");
  // Very near a village the radius is still 2 km.
  EXPECT_EQ(Geocoder({city(1, "Village", 0.1 * km, 0, 800), city(2, "Big", -1.9 * km, 0, 300'000)}).nearest(0, 0)->name,
            "Big");
}

TEST(GeocoderTest, SkipsSectionsAndBreaksTiesInLatitudeOrder) {
  const double km = 1 / 111.195;
  EXPECT_EQ(Geocoder({city(1, "Section", 1 * km, 0, 800, "PPLX"), city(2, "Town", 4 * km, 0)}).nearest(0, 0)->name,
            "Town");
  EXPECT_FALSE(Geocoder({city(1, "Section", 1 * km, 0, 800, "PPLX")}).nearest(0, 0));
  // Equally far north and south: the southern one comes first in latitude order.
  EXPECT_EQ(Geocoder({city(1, "North", 2 * km, 0), city(2, "South", -2 * km, 0)}).nearest(0, 0)->name, "South");
  // Same latitude and distance: file order.
  EXPECT_EQ(Geocoder({city(1, "East", 0, 0.02), city(2, "West", 0, -0.02)}).nearest(0, 0)->name, "East");
}

TEST(GeocoderTest, NamesABoroughByItsCity) {
  const GeoCity manhattan = city(1, "Manhattan", 40.7834, -73.9663, 1'600'000, "PPLA2", "US", "NY");
  const GeoCity nyc = city(2, "New York City", 40.7143, -74.006, 8'800'000, "PPL", "US", "NY");
  const GeoCity smallNyc = city(3, "New York City", 40.0, -74.5, 10, "PPL", "US", "NY");
  const Geocoder geocoder({manhattan, smallNyc, nyc});
  const std::optional<ReverseGeocodeResult> result = geocoder.nearest(40.7834, -73.9663);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->name, "New York City");
  EXPECT_EQ(result->latitude, nyc.latitude);  // the more populous of the two
  EXPECT_DOUBLE_EQ(result->distanceKm, haversineKm(40.7834, -73.9663, nyc.latitude, nyc.longitude));
  EXPECT_EQ(result->countryName, "United States");
  // No city to redirect to: the borough keeps its name; another state's Manhattan is not one.
  EXPECT_EQ(Geocoder({manhattan}).nearest(40.7834, -73.9663)->name, "Manhattan");
  EXPECT_EQ(Geocoder({city(1, "Manhattan", 39.18, -96.57, 54'000, "PPL", "US", "KS"), nyc}).nearest(39.18, -96.57)->name,
            "Manhattan");
}

TEST(GeocoderTest, CountryNamesComeFromTheTableOrTheGivenLookup) {
  EXPECT_FALSE(Geocoder({city(1, "Nowhere", 0, 0, 10, "PPL", "ZZ")}).nearest(0, 0)->countryName);
  const Geocoder custom({city(1, "Town", 0, 0, 10, "PPL", "de")},
                        [](std::string_view code) { return std::optional<std::string>("<" + std::string(code) + ">"); });
  EXPECT_EQ(custom.nearest(0, 0)->countryName, "<de>");
  EXPECT_EQ(Geocoder({city(1, "Town", 0, 0, 10, "PPL", "de")}).nearest(0, 0)->countryName, "Germany");
}

// Tables crowded where a grid is easiest to get wrong: across the antimeridian, at the poles,
// on cell edges, with sections, boroughs and big cities mixed in; every answer must be the
// plain scans' answer.
TEST(GeocoderTest, IndexAnswersExactlyAsThePlainScansOnAwkwardTables) {
  std::mt19937_64 random(20261215);
  struct Region {
    double lat, lon, spread;
  };
  for (const Region region : {Region{0, 179.9, 1.5}, Region{89.7, 0, 0.6}, Region{-89.8, 40, 0.5},
                              Region{45.0, 7.0, 1.0}, Region{0, 0, 0.5}}) {
    std::uniform_real_distribution<double> offset(-region.spread, region.spread);
    std::uniform_int_distribution<int> population(0, 400'000);
    std::vector<GeoCity> cities;
    for (int i = 0; i < 800; ++i) {
      double lat = std::clamp(region.lat + offset(random), -90.0, 90.0);
      double lon = region.lon + offset(random);
      if (lon > 180) lon -= 360;
      if (lon < -180) lon += 360;
      if (i % 7 == 0) lat = std::round(lat * 4) / 4;  // on a cell edge
      cities.push_back(city(i, "C" + std::to_string(i), lat, lon, population(random), i % 11 == 0 ? "PPLX" : "PPL"));
    }
    const Geocoder geocoder(cities);
    const testing_support::ReferenceGeocoder reference(geocoder);
    for (int i = 0; i < 1500; ++i) {
      double lat = std::clamp(region.lat + 1.3 * offset(random), -90.0, 90.0);
      double lon = region.lon + 1.3 * offset(random);
      if (lon > 180) lon -= 360;
      if (lon < -180) lon += 360;
      ASSERT_EQ(geocoder.nearest(lat, lon), reference.nearest(lat, lon))
          << lat << ", " << lon;
    }
  }
}

}  // namespace
}  // namespace zentu
