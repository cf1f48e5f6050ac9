// SPDX-License-Identifier: GPL-3.0-or-later
// Whole queries through every stage in their fixed order, in a library with named people, a
// trip, places, cameras and entity clusters: what each stage claims, and what is left for the
// semantic search, as the user reads it back in the interpretation. A word for photos is read as
// the pictures taken wherever it stands.

#include "photo_reading.h"
#include "plan_printers.h"
#include "shared/query/intelligence_local_parser.h"

#include <gtest/gtest.h>

namespace zentu::query {
namespace {

constexpr LocalDateTime kNow{2025, 3, 15, 14, 30, 0};  // a Saturday

ParserContext wholeLibrary() {
  ParserContext context;
  context.cameraMakes = {"Apple", "Canon", "NIKON CORPORATION"};
  context.cameraModels = {"iPhone 13", "EOS R5"};
  context.fileExtensions = {"heic", "jpg", "mov"};
  context.facePeopleNames = {"Anna", "Ben Okafor"};
  context.trips = {{7, "Lisbon (May 2024)", 1'714'521'600, 1'714'953'600}};
  context.resolvedCountryCodes = {"PT", "JP"};
  context.resolvedCountryNames = {"Portugal", "Japan"};
  context.resolvedCities = {"Lisbon", "Kyoto"};
  context.cityAliases = {{"Lisboa", "Lisbon"}};
  return context;
}

struct WholeCase {
  const char* name;
  std::string text;
  StructuredFilters filters;
  std::vector<std::string> semanticTerms;  // required alone, ranking only beside filters
  std::string interpretation;
  std::vector<std::string> unavailable;
};

class WholeQueryTest : public ::testing::TestWithParam<WholeCase> {};

TEST_P(WholeQueryTest, EveryStageTakesItsWords) {
  const WholeCase& c = GetParam();
  const QueryPlan plan = IntelligenceLocalParser(wholeLibrary()).parse(c.text, kNow);
  EXPECT_EQ(plan.structuredFilters, c.filters);
  std::vector<std::string> terms;
  for (const SemanticQuery& q : plan.semanticQueries) {
    // The words rank inside what the other words select, and must match when those select
    // nothing or only a kind ("photos from Tokyo" without a Tokyo: Tokyo among the photos).
    const bool onlyAKind = c.filters == StructuredFilters{} || c.filters == photo_reading::asPhotos({});
    EXPECT_EQ(q.mode, onlyAKind ? SemanticMode::required : SemanticMode::optional);
    terms.push_back(q.term);
  }
  EXPECT_EQ(terms, c.semanticTerms);
  EXPECT_EQ(plan.interpretation, c.interpretation);
  EXPECT_EQ(plan.unavailableDimensions, c.unavailable);
  EXPECT_EQ(plan.limit, 20);
}

StructuredFilters beachSummerAnna() {
  StructuredFilters f;
  f.dateRange = {"2024-06-01T00:00:00", "2024-08-31T23:59:59"};
  f.people.clusterNames = std::vector<std::string>{"Anna"};
  return f;
}

StructuredFilters videosInKyoto() {
  StructuredFilters f;
  f.location.cityName = "Kyoto";
  f.file.mediaType = "video";
  return f;
}

StructuredFilters sharpestFromCanon() {
  StructuredFilters f;
  f.camera.make = "Canon";
  return f;
}

StructuredFilters with(auto set) {
  StructuredFilters f;
  set(f);
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WholeQueryTest,
    ::testing::Values(
        WholeCase{"BeachPhotosFromLastSummerWithAnna", "beach photos from last summer with Anna",
                  photo_reading::asPhotos(beachSummerAnna()), {"beach"}, "last summer, with Anna, photos, beach", {}},
        WholeCase{"VideosInKyoto", "videos in Kyoto", videosInKyoto(), {}, "Kyoto, videos", {}},
        WholeCase{"SharpestFromMyCanon", "sharpest photos from my canon", photo_reading::asPhotos(sharpestFromCanon()), {},
                  "Canon, sharpest, photos", {}},
        // The place the library lacks is flagged and ranks inside the photos.
        WholeCase{"AnUnknownPlaceIsFlagged", "photos from Tokyo", photo_reading::asPhotos({}), {"tokyo"}, "photos, Tokyo",
                  {"unrecognized_location"}},
        // A trip is named with a word that says so; without it the place is meant.
        WholeCase{"TheTripByItsName", "photos from the Lisbon trip",
                  photo_reading::asPhotos(with([](auto& f) { f.trip.tripId = 7; })), {}, "your Lisbon trip, photos", {}},
        WholeCase{"ThePlaceWithoutTripWord", "photos from Lisbon",
                  photo_reading::asPhotos(with([](auto& f) { f.location.cityName = "Lisbon"; })), {}, "Lisbon, photos", {}},
        WholeCase{"ACityByAnotherNameAndABareYear", "Lisboa 2024", with([](auto& f) {
                    f.location.cityName = "Lisbon";
                    f.dateRange = {"2024-01-01T00:00:00", "2024-12-31T23:59:59"};
                  }),
                  {}, "2024, Lisbon", {}},
        WholeCase{"AMakerAsPeopleSayIt", "pictures taken with the Nikon",
                  photo_reading::asPhotos(with([](auto& f) { f.camera.make = "NIKON CORPORATION"; })), {}, "Nikon, photos", {}},
        WholeCase{"AModelWithItsMaker", "photos taken with a Canon EOS R5",
                  photo_reading::asPhotos(with([](auto& f) { f.camera.model = "EOS R5"; })), {}, "EOS R5, photos", {}},
        WholeCase{"ScreenshotsOfAYear", "screenshots from 2024", with([](auto& f) {
                    f.file.captureKind = "screenshot";
                    f.dateRange = {"2024-01-01T00:00:00", "2024-12-31T23:59:59"};
                  }),
                  {}, "2024, screenshots", {}},
        WholeCase{"ATripWordWithoutSuchTripIsAnyTripThere", "my trip to Japan", with([](auto& f) {
                    f.location.countryCode = "JP";
                    f.trip.anyTrip = true;
                  }),
                  {}, "your trips, Japan", {}},
        WholeCase{"PhotosAndVideosAreEverything", "photos and videos from Kyoto", with([](auto& f) { f.location.cityName = "Kyoto"; }),
                  {}, "Kyoto", {}},
        // "Photographs" asks for what "photos" does, the pictures taken, and is read back as
        // photos: no word of the pictures' content.
        WholeCase{"PhotographsAreAskedForAsPhotos", "photographs from Lisbon",
                  photo_reading::asPhotos(with([](auto& f) { f.location.cityName = "Lisbon"; })), {}, "Lisbon, photos", {}},
        WholeCase{"PhotographsAndVideosAreEverything", "photographs and videos from Kyoto",
                  with([](auto& f) { f.location.cityName = "Kyoto"; }), {}, "Kyoto", {}},
        WholeCase{"ACountryAsPeopleSayIt", "pictures from the USA",
                  photo_reading::asPhotos(with([](auto& f) { f.location.countryCode = "US"; })), {}, "United States, photos",
                  {}},
        WholeCase{"APossessiveNamesThePerson", "Anna's photos", photo_reading::asPhotos(with([](auto& f) {
                    f.people.clusterNames = std::vector<std::string>{"Anna"};
                  })),
                  {}, "with Anna, photos", {}},
        WholeCase{"ContentWordsRankInsideAPlace", "sunset in Kyoto", with([](auto& f) { f.location.cityName = "Kyoto"; }),
                  {"sunset"}, "Kyoto, sunset", {}},
        WholeCase{"PlainWordsOnly", "sunset over the water", {}, {"sunset over the water"},
                  "Searching for: sunset over the water", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The reading is matched folded and read back in the user's letter case, and names the library
// holds in the library's: the same library with a face named in lower case, a cluster's label and
// makes that cameras write in capitals or in a case of their own.
ParserContext libraryOfManyCases() {
  ParserContext context = wholeLibrary();
  context.facePeopleNames.push_back("marta");
  context.cameraMakes = {"DJI", "GoPro", "NIKON CORPORATION", "samsung"};
  context.topEntityClusters = {{4, "Dog", 12}};
  return context;
}

struct ReadingCase {
  const char* name;
  std::string text;
  std::string interpretation;
};

class ReadingCaseTest : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(ReadingCaseTest, ShowsTheUsersAndTheLibrarysLetterCase) {
  const ReadingCase& c = GetParam();
  EXPECT_EQ(IntelligenceLocalParser(libraryOfManyCases()).parse(c.text, kNow).interpretation, c.interpretation);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadingCaseTest,
    ::testing::Values(
        ReadingCase{"ANameTheLibraryCapitalises", "beach with anna", "with Anna, beach"},
        ReadingCase{"ANameTypedInCapitals", "beach with ANNA", "with Anna, beach"},
        ReadingCase{"ANameOnlyTheUserCapitalises", "with Marta in Atlantis", "with Marta, Atlantis"},
        ReadingCase{"ANameNobodyCapitalises", "with marta in atlantis", "with marta, atlantis"},
        ReadingCase{"TwoPeopleEachInTheirCase", "Ben Okafor and Marta", "with Ben Okafor and Marta"},
        ReadingCase{"ACityTheLibraryCapitalises", "videos in kyoto", "Kyoto, videos"},
        ReadingCase{"ACityByAnotherName", "Lisboa at Night", "Lisbon, Night"},
        ReadingCase{"AMakeWrittenInCapitals", "shot on my dji", "DJI"},
        ReadingCase{"AMakeWithCapitalsInside", "gopro videos", "GoPro, videos"},
        ReadingCase{"AMakeCamerasShout", "my nikon", "Nikon"},
        ReadingCase{"AMakeStoredInLowerCase", "samsung", "samsung"},
        ReadingCase{"AMakeStoredInLowerCaseTypedWithACapital", "Samsung", "Samsung"},
        ReadingCase{"SpokenWordsAsTyped", "said Good Morning", "spoken: Good Morning"},
        ReadingCase{"AClusterByItsLabel", "Puppies", "Dog, Puppies"}),
    [](const auto& info) { return std::string(info.param.name); });

// A kind alone selects no content: the content words must match among that kind ("pictures of
// dogs", "videos of the beach"); beside anything else that selects they only rank.
TEST(ContentBesideAKindTest, MustMatchBesideAKindAloneAndRanksBesideMore) {
  struct Case {
    const char* text;
    SemanticMode mode;
  };
  for (const Case& c : {Case{"pictures of dogs", SemanticMode::required}, Case{"videos of the beach", SemanticMode::required},
                        Case{"heic photos of dogs", SemanticMode::required},
                        Case{"pictures of dogs in Lisbon", SemanticMode::optional},
                        Case{"videos of the beach from 2024", SemanticMode::optional}}) {
    const QueryPlan plan = IntelligenceLocalParser(wholeLibrary()).parse(c.text, kNow);
    ASSERT_EQ(plan.semanticQueries.size(), 1u) << c.text;
    EXPECT_EQ(plan.semanticQueries.front().mode, c.mode) << c.text;
  }
}

}  // namespace
}  // namespace zentu::query
