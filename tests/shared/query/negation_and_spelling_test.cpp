// SPDX-License-Identifier: GPL-3.0-or-later
// Whole queries that leave something out, combine people with "or", or carry a slip of the pen,
// through every stage: what is left out, what is read as which name of the library, and which
// words the reading names as unread. A word for photos in the part kept is read as the pictures
// taken, beside what is left out.

#include "photo_reading.h"
#include "plan_printers.h"
#include "shared/query/intelligence_local_parser.h"
#include "shared/query/negated_clauses.h"
#include "shared/query/spelling_tolerance.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>

namespace zentu::query {

void PrintTo(const UnreadWord& word, std::ostream* os) {
  *os << '{' << word.word << ", " << word.suggestion.value_or("-") << '}';
}
void PrintTo(const SpellingCorrection& correction, std::ostream* os) {
  *os << '{' << correction.typed << " as " << correction.readAs << '}';
}

namespace {
// A namespace of its own: the test programs are built as unity files, where the other tables'
// helpers of the same names stand beside these.
namespace left_out {

constexpr LocalDateTime kNow{2025, 3, 15, 14, 30, 0};  // a Saturday

ParserContext library() {
  ParserContext context;
  context.cameraMakes = {"Apple", "Canon", "NIKON CORPORATION"};
  context.cameraModels = {"iPhone 13", "EOS R5"};
  context.fileExtensions = {"heic", "jpg", "mov", "png"};
  context.facePeopleNames = {"Anna", "Ben Okafor", "Maria"};
  context.resolvedCountryCodes = {"PT", "JP", "DE"};
  context.resolvedCountryNames = {"Portugal", "Japan", "Germany"};
  context.resolvedCities = {"Lisbon", "Kyoto", "Berlin", "Barcelona"};
  return context;
}

QueryPlan parsed(const std::string& text) { return IntelligenceLocalParser(library()).parse(text, kNow); }

StructuredFilters with(auto set) {
  StructuredFilters f;
  set(f);
  return f;
}

using photo_reading::asPhotos;

DateRangeFilter year(int y) {
  return {std::to_string(y) + "-01-01T00:00:00", std::to_string(y) + "-12-31T23:59:59"};
}

StructuredFilters person(std::vector<std::string> names) {
  return with([&](StructuredFilters& f) {
    f.people.clusterNames = std::move(names);
    f.people.anyName = true;
  });
}

struct NegationCase {
  const char* name;
  std::string text;
  StructuredFilters filters;  // with its exclusions
};

class LeftOutTest : public ::testing::TestWithParam<NegationCase> {};

TEST_P(LeftOutTest, WhatIsLeftOutIsExcludedAndNotSelected) {
  const NegationCase& c = GetParam();
  const QueryPlan plan = parsed(c.text);
  EXPECT_EQ(plan.structuredFilters, c.filters);
  EXPECT_TRUE(plan.semanticQueries.empty()) << plan.semanticQueries.front().term;
  EXPECT_TRUE(plan.unreadWords.empty());
}

// One case for each kind a clause can leave out (a person, a place, a date, a kind, a camera),
// every cue, and clauses that end where a clause of another kind begins.
INSTANTIATE_TEST_SUITE_P(
    Table, LeftOutTest,
    ::testing::Values(
        NegationCase{"APerson", "photos without Anna", asPhotos(with([](auto& f) { f.exclusions = {person({"Anna"})}; }))},
        NegationCase{"APlace", "videos not from Berlin", with([](auto& f) {
                       f.file.mediaType = "video";
                       f.exclusions = {with([](auto& e) { e.location.cityName = "Berlin"; })};
                     })},
        // The screenshots said are left out beside those the photo word leaves out.
        NegationCase{"AKind", "photos from 2023 without screenshots", asPhotos(with([](auto& f) {
                       f.dateRange = year(2023);
                       f.exclusions = {with([](auto& e) { e.file.captureKind = "screenshot"; })};
                     }))},
        NegationCase{"AYearAfterBut", "Lisbon but not 2024", with([](auto& f) {
                       f.location.cityName = "Lisbon";
                       f.exclusions = {with([](auto& e) { e.dateRange = year(2024); })};
                     })},
        NegationCase{"AYearAfterAPlace", "photos in Berlin not in 2022", asPhotos(with([](auto& f) {
                       f.location.cityName = "Berlin";
                       f.exclusions = {with([](auto& e) { e.dateRange = year(2022); })};
                     }))},
        NegationCase{"ACameraWithOtherThan", "photos other than Canon", asPhotos(with([](auto& f) {
                       f.exclusions = {with([](auto& e) { e.camera.make = "Canon"; })};
                     }))},
        NegationCase{"EverythingExceptAKind", "everything except videos", with([](auto& f) {
                       f.exclusions = {with([](auto& e) { e.file.mediaType = "video"; })};
                     })},
        NegationCase{"NoWithAKind", "no screenshots", with([](auto& f) {
                       f.exclusions = {with([](auto& e) { e.file.captureKind = "screenshot"; })};
                     })},
        NegationCase{"ExcludingACountry", "Japan excluding Kyoto", with([](auto& f) {
                       f.location.countryCode = "JP";
                       f.exclusions = {with([](auto& e) { e.location.cityName = "Kyoto"; })};
                     })},
        // Both named are left out, each on their own: neither is in the answer.
        NegationCase{"TwoPeopleLeftOutEachAlone", "pictures without Anna and Maria",
                     asPhotos(with([](auto& f) { f.exclusions = {person({"Anna", "Maria"})}; }))},
        // The clause ends where a place begins: the place still selects.
        NegationCase{"AClauseEndsAtAPlace", "photos without Anna in Berlin", asPhotos(with([](auto& f) {
                       f.location.cityName = "Berlin";
                       f.exclusions = {person({"Anna"})};
                     }))},
        NegationCase{"APrefix", "non-Canon photos", asPhotos(with([](auto& f) {
                       f.exclusions = {with([](auto& e) { e.camera.make = "Canon"; })};
                     }))},
        NegationCase{"AllBut", "all but Kyoto", with([](auto& f) {
                       f.exclusions = {with([](auto& e) { e.location.cityName = "Kyoto"; })};
                     })},
        NegationCase{"Outside", "videos outside Berlin", with([](auto& f) {
                       f.file.mediaType = "video";
                       f.exclusions = {with([](auto& e) { e.location.cityName = "Berlin"; })};
                     })},
        // The second word of a cue of two is the cue's, though a place's preposition too.
        NegationCase{"AwayFromAPlace", "Canon videos away from berlin", with([](auto& f) {
                       f.file.mediaType = "video";
                       f.camera.make = "Canon";
                       f.exclusions = {with([](auto& e) { e.location.cityName = "Berlin"; })};
                     })},
        NegationCase{"AContraction", "pictures that aren't from 2022", asPhotos(with([](auto& f) {
                       f.exclusions = {with([](auto& e) { e.dateRange = year(2022); })};
                     }))},
        NegationCase{"AWordOfAskingDoesNotEndTheClause", "photos not taken in Japan", asPhotos(with([](auto& f) {
                       f.exclusions = {with([](auto& e) { e.location.countryCode = "JP"; })};
                     }))},
        // One camera a plan: each is left out on its own.
        NegationCase{"TwoCamerasEachLeftOut", "not Nikon or Canon", with([](auto& f) {
                       f.exclusions = {with([](auto& e) { e.camera.make = "NIKON CORPORATION"; }),
                                       with([](auto& e) { e.camera.make = "Canon"; })};
                     })},
        NegationCase{"TwoClauses", "Berlin without Anna not in 2022", with([](auto& f) {
                       f.location.cityName = "Berlin";
                       f.exclusions = {person({"Anna"}), with([](auto& e) { e.dateRange = year(2022); })};
                     })}),
    [](const auto& info) { return std::string(info.param.name); });

// Presence and devices: a negation said at the words or split off from them is their absence; a
// device left out is left out whatever else is asked.
INSTANTIATE_TEST_SUITE_P(
    PresenceAndDevices, LeftOutTest,
    ::testing::Values(
        NegationCase{"CameraNotPhone", "camera photos, not phone", asPhotos(with([](StructuredFilters& f) {
                       f.camera.phone = false;
                       f.exclusions.push_back(with([](StructuredFilters& g) { g.camera.phone = true; }));
                     }))},
        NegationCase{"NonPhone", "non-phone pictures", asPhotos(with([](StructuredFilters& f) {
                       f.exclusions.push_back(with([](StructuredFilters& g) { g.camera.phone = true; }));
                     }))},
        NegationCase{"WithoutGps", "photos without GPS",
                     asPhotos(with([](StructuredFilters& f) { f.location.known = false; }))},
        NegationCase{"WithoutAnyGpsData", "pictures without any GPS data",
                     asPhotos(with([](StructuredFilters& f) { f.location.known = false; }))},
        NegationCase{"NoCameraInfoIn2023", "no camera info from 2023", with([](StructuredFilters& f) {
                       f.dateRange = year(2023);
                       f.camera.known = false;
                     })},
        // Said to have one and left out, it is left out.
        NegationCase{"GeotaggedButNotGeotagged", "geotagged but not with GPS", with([](StructuredFilters& f) {
                       f.location.known = true;
                       f.exclusions.push_back(with([](StructuredFilters& g) { g.location.known = true; }));
                     })}),
    [](const auto& info) { return std::string(info.param.name); });

// A model code several models share, left out: each of them is.
TEST(LeftOutModelsTest, ACodeOfSeveralModelsLeavesOutEach) {
  ParserContext context = library();
  context.cameraModels = {"Canon EOS 5D Mark IV", "Canon EOS 5D Mark III", "EOS R5"};
  const QueryPlan plan = IntelligenceLocalParser(context).parse("photos not taken with the 5d", kNow);
  StructuredFilters expected;
  for (const char* model : {"Canon EOS 5D Mark IV", "Canon EOS 5D Mark III"}) {
    expected.exclusions.push_back(with([&](StructuredFilters& f) { f.camera.model = model; }));
  }
  EXPECT_EQ(plan.structuredFilters, asPhotos(expected));
}

TEST(LeftOut, ThePhrasesAStageReadsWithNotStayItsOwn) {
  const QueryPlan plan = parsed("not blurry photos of Berlin");
  // Nothing is left out but the photo word's screenshots.
  EXPECT_EQ(plan.structuredFilters.exclusions, asPhotos({}).exclusions);
  EXPECT_TRUE(plan.structuredFilters.quality.blurScoreMin.has_value());
  EXPECT_EQ(plan.structuredFilters.location.cityName, "Berlin");
}

TEST(LeftOut, ACueThatIsAlsoAPlainWordLeavesOutOnlyWhatTheStagesRead) {
  const QueryPlan plan = parsed("dinner outside the house");
  EXPECT_TRUE(plan.structuredFilters.exclusions.empty());
  EXPECT_TRUE(plan.unreadWords.empty());
  ASSERT_EQ(plan.semanticQueries.size(), 1u);
  EXPECT_EQ(plan.semanticQueries[0].term, "dinner outside the house");
}

TEST(LeftOut, ACueWithNothingAfterItIsAWordLikeAnother) {
  const auto nothing = [](const std::vector<QueryToken>&) { return false; };
  const QueryClauses clauses = splitNegatedClauses(queryTokens("photos with no"), {nothing, nothing});
  EXPECT_TRUE(clauses.excluded.empty());
  EXPECT_EQ(clauses.kept.size(), 3u);
}

TEST(LeftOut, WordsLeftOutThatNoStageReadsAreNamedAndSelectNothing) {
  const QueryPlan plan = parsed("photos of Berlin without dogs");
  EXPECT_EQ(plan.structuredFilters, asPhotos(with([](auto& f) { f.location.cityName = "Berlin"; })));
  EXPECT_TRUE(plan.semanticQueries.empty());
  EXPECT_EQ(plan.unreadWords, (std::vector<UnreadWord>{{"dogs", std::nullopt}}));
}

TEST(LeftOut, TheReadingSaysWhatIsLeftOut) {
  EXPECT_EQ(parsed("videos not from Berlin").interpretation, "videos, not Berlin");
}

TEST(People, OrNeedsOneOfThemAndAndNeedsAll) {
  const QueryPlan either = parsed("Anna or Maria");
  EXPECT_EQ(either.structuredFilters.people.clusterNames, (std::vector<std::string>{"Anna", "Maria"}));
  EXPECT_TRUE(either.structuredFilters.people.anyName);
  const QueryPlan both = parsed("Anna and Maria");
  EXPECT_EQ(both.structuredFilters.people.clusterNames, (std::vector<std::string>{"Anna", "Maria"}));
  EXPECT_FALSE(both.structuredFilters.people.anyName);
}

struct JoinedCase {
  const char* name;
  std::string text;
  StructuredFilters filters;
};

class JoinedTest : public ::testing::TestWithParam<JoinedCase> {};

TEST_P(JoinedTest, ThingsOfOneKindJoinedAreAlternatives) {
  const JoinedCase& c = GetParam();
  const QueryPlan plan = parsed(c.text);
  EXPECT_EQ(plan.structuredFilters, c.filters);
  EXPECT_TRUE(plan.semanticQueries.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, JoinedTest,
    ::testing::Values(
        JoinedCase{"TwoCameras", "Canon or Nikon", with([](auto& f) {
                     f.alternatives = {with([](auto& e) { e.camera.make = "Canon"; }),
                                       with([](auto& e) { e.camera.make = "NIKON CORPORATION"; })};
                   })},
        JoinedCase{"APhoneOrACamera", "phone or Canon", with([](auto& f) {
                     f.alternatives = {with([](auto& e) { e.camera.phone = true; }),
                                       with([](auto& e) { e.camera.make = "Canon"; })};
                   })},
        JoinedCase{"TwoKindsWithAnd", "screenshots and videos", with([](auto& f) {
                     f.alternatives = {with([](auto& e) { e.file.captureKind = "screenshot"; }),
                                       with([](auto& e) { e.file.mediaType = "video"; })};
                   })},
        JoinedCase{"TwoCountries", "Japan or Portugal", with([](auto& f) {
                     f.alternatives = {with([](auto& e) { e.location.countryCode = "JP"; }),
                                       with([](auto& e) { e.location.countryCode = "PT"; })};
                   })},
        JoinedCase{"TwoYearsAreNotTheYearsBetween", "2019 or 2021", with([](auto& f) {
                     f.alternatives = {with([](auto& e) { e.dateRange = year(2019); }),
                                       with([](auto& e) { e.dateRange = year(2021); })};
                   })},
        // What one part alone names holds for every alternative.
        JoinedCase{"AYearForBothCameras", "2022 Canon or Apple", with([](auto& f) {
                     f.dateRange = year(2022);
                     f.alternatives = {with([](auto& e) { e.camera.make = "Canon"; }),
                                       with([](auto& e) { e.camera.make = "Apple"; })};
                   })},
        // People joined by "and" are all on one photo; things of different kinds all hold.
        JoinedCase{"PeopleWithAndAreAllOnThePhoto", "Anna and Maria", with([](auto& f) {
                     f.people.clusterNames = std::vector<std::string>{"Anna", "Maria"};
                   })},
        JoinedCase{"DifferentKindsAllHold", "Canon and 2022", with([](auto& f) {
                     f.camera.make = "Canon";
                     f.dateRange = year(2022);
                   })},
        JoinedCase{"ARangeKeepsItsAnd", "between 2019 and 2021", with([](auto& f) {
                     f.dateRange = {"2019-01-01T00:00:00", "2021-12-31T23:59:59"};
                   })},
        // The photo word said in one part holds for all, the screenshots it leaves out too.
        JoinedCase{"PhotosOfEitherPlace", "photos from Kyoto or Lisbon", asPhotos(with([](auto& f) {
                     f.alternatives = {with([](auto& e) { e.location.cityName = "Kyoto"; }),
                                       with([](auto& e) { e.location.cityName = "Lisbon"; })};
                   }))},
        JoinedCase{"PhotosOfEitherYear", "photos from 2019 or 2021", asPhotos(with([](auto& f) {
                     f.alternatives = {with([](auto& e) { e.dateRange = year(2019); }),
                                       with([](auto& e) { e.dateRange = year(2021); })};
                   }))},
        // Screenshots left out of the photos only cannot be left out of the videos too.
        JoinedCase{"PhotosOrVideosAreEverything", "photos or videos", {}},
        // "including" adds what it names: the screenshots among the images, not only them.
        JoinedCase{"ImagesIncludingScreenshots", "images including screenshots", with([](auto& f) {
                     f.alternatives = {with([](auto& e) { e.file.mediaType = "image"; }),
                                       with([](auto& e) { e.file.captureKind = "screenshot"; })};
                   })},
        // A list with commas before its joining word: each item is one of the alternatives.
        JoinedCase{"AListOfThreeCameras", "Canon, Nikon and Apple", with([](auto& f) {
                     f.alternatives = {with([](auto& e) { e.camera.make = "Canon"; }),
                                       with([](auto& e) { e.camera.make = "NIKON CORPORATION"; }),
                                       with([](auto& e) { e.camera.make = "Apple"; })};
                   })},
        JoinedCase{"AListOfThreeYears", "2019; 2020 or 2021", with([](auto& f) {
                     f.alternatives = {with([](auto& e) { e.dateRange = year(2019); }),
                                       with([](auto& e) { e.dateRange = year(2020); }),
                                       with([](auto& e) { e.dateRange = year(2021); })};
                   })}),
    [](const auto& info) { return std::string(info.param.name); });

// A model code of two models joined with a make: any of the three.
TEST(JoinedModels, ACodeOfSeveralModelsJoinedIsEachOfThem) {
  ParserContext context = library();
  context.cameraModels = {"Canon EOS 5D Mark IV", "Canon EOS 5D Mark III", "EOS R5"};
  const QueryPlan plan = IntelligenceLocalParser(context).parse("5d or nikon", kNow);
  StructuredFilters expected;
  for (const char* model : {"Canon EOS 5D Mark IV", "Canon EOS 5D Mark III"}) {
    expected.alternatives.push_back(with([&](StructuredFilters& f) { f.camera.model = model; }));
  }
  expected.alternatives.push_back(with([](StructuredFilters& f) { f.camera.make = "NIKON CORPORATION"; }));
  EXPECT_EQ(plan.structuredFilters, expected);
}

TEST(Counts, WrittenOutCountsAndOneItemNamedAfterAMake) {
  const QueryPlan three = parsed("the three earliest videos");
  EXPECT_EQ(three.limit, 3);
  EXPECT_EQ(three.sort, (SortSpec{SortBy::date, SortOrder::asc}));
  const QueryPlan one = parsed("latest Canon shot");
  EXPECT_EQ(one.limit, 1);
  EXPECT_EQ(one.sort, (SortSpec{SortBy::date, SortOrder::desc}));
  EXPECT_EQ(one.structuredFilters.camera.make, "Canon");
}

TEST(Dates, DecadesBoundsSaidAfterTheirDateAndYearsWithAPrefix) {
  EXPECT_EQ(parsed("photos from the 2010s").structuredFilters.dateRange,
            (DateRangeFilter{"2010-01-01T00:00:00", "2019-12-31T23:59:59"}));
  EXPECT_EQ(parsed("2025 onwards").structuredFilters.dateRange, (DateRangeFilter{"2025-01-01T00:00:00", std::nullopt}));
  EXPECT_EQ(parsed("2023 and later").structuredFilters.dateRange, (DateRangeFilter{"2023-01-01T00:00:00", std::nullopt}));
  EXPECT_EQ(parsed("2019 and earlier").structuredFilters.dateRange, (DateRangeFilter{std::nullopt, "2019-12-31T23:59:59"}));
  EXPECT_EQ(parsed("pre-2019").structuredFilters.dateRange, (DateRangeFilter{std::nullopt, "2019-01-01T00:00:00"}));
  EXPECT_EQ(parsed("post-2020 videos").structuredFilters.dateRange, (DateRangeFilter{"2021-01-01T00:00:00", std::nullopt}));
  // Today's parts, the day before yesterday, "previous" as "last" (kNow is Saturday 2025-03-15).
  EXPECT_EQ(parsed("this morning").structuredFilters.dateRange, (DateRangeFilter{"2025-03-15T00:00:00", "2025-03-15T23:59:59"}));
  EXPECT_EQ(parsed("the day before yesterday").structuredFilters.dateRange,
            (DateRangeFilter{"2025-03-13T00:00:00", "2025-03-13T23:59:59"}));
  EXPECT_EQ(parsed("the previous month").structuredFilters.dateRange,
            (DateRangeFilter{"2025-02-01T00:00:00", "2025-02-28T23:59:59"}));
  // "and" between two years still joins them.
  EXPECT_EQ(parsed("2019 and 2021").structuredFilters.alternatives.size(), 2u);
}

struct NearCase {
  const char* word;
  std::optional<std::string> name;
  bool confident;
};

class NearestNameTest : public ::testing::TestWithParam<NearCase> {};

TEST_P(NearestNameTest, ToleranceGrowsWithTheWordsLength) {
  const NearCase& c = GetParam();
  const std::vector<std::string> vocabulary{"Lisbon", "Paris", "February", "Barcelona", "Anna", "Anne", "Kyoto",
                                            "screenshots", "Berlin"};
  const std::optional<SpellingMatch> found = nearestName(c.word, vocabulary);
  ASSERT_EQ(found.has_value(), c.name.has_value()) << c.word;
  if (!found) return;
  EXPECT_EQ(found->name, *c.name);
  EXPECT_EQ(found->confident, c.confident);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NearestNameTest,
    ::testing::Values(NearCase{"lisbn", "Lisbon", true},           // a letter missing
                      NearCase{"Febuary", "February", true},       // a letter missing, in capitals
                      NearCase{"barcleona", "Barcelona", true},    // two letters swapped
                      NearCase{"Barcelonna", "Barcelona", true},   // a letter doubled
                      NearCase{"screenshoots", "screenshots", true},
                      NearCase{"berln", "Berlin", true},
                      NearCase{"parks", "Paris", false},           // another letter: only suggested
                      NearCase{"kyotto", "Kyoto", true},
                      NearCase{"ana", std::nullopt, false},        // too short to tell
                      NearCase{"anne", std::nullopt, false},       // itself a name
                      NearCase{"anma", "Anna", false},             // four letters, another letter: only suggested
                      NearCase{"anan", "Anna", true},              // four letters, two swapped
                      NearCase{"sunset", std::nullopt, false},     // near nothing
                      NearCase{"merlin", std::nullopt, false},     // another first letter
                      NearCase{"febraury", "February", true}),
    [](const auto& info) {
      std::string name;
      for (const char c : std::string(info.param.word)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(Spelling, AMistypedNameOfTheLibraryIsReadAsItAndSaidSo) {
  const QueryPlan plan = parsed("pictures from lisbn");
  EXPECT_EQ(plan.structuredFilters, asPhotos(with([](auto& f) { f.location.cityName = "Lisbon"; })));
  EXPECT_TRUE(plan.semanticQueries.empty());
  EXPECT_EQ(plan.corrections, (std::vector<SpellingCorrection>{{"lisbn", "Lisbon"}}));
  EXPECT_TRUE(plan.unreadWords.empty());
}

TEST(Spelling, AMistypedWordOfAStageIsReadAsIt) {
  const QueryPlan plan = parsed("Febuary 2024");
  EXPECT_EQ(plan.structuredFilters, with([](auto& f) { f.dateRange = {"2024-02-01T00:00:00", "2024-02-29T23:59:59"}; }));
  EXPECT_EQ(plan.corrections, (std::vector<SpellingCorrection>{{"Febuary", "February"}}));
  EXPECT_TRUE(plan.semanticQueries.empty());
}

// A correction that would answer nothing is no correction: no country the library holds nothing of.
TEST(Spelling, ASlipIsNeverReadAsACountryTheLibraryLacks) {
  ParserContext withoutBen = library();
  withoutBen.facePeopleNames = {"Anna", "Maria"};
  EXPECT_TRUE(IntelligenceLocalParser(withoutBen).parse("Benn", kNow).corrections.empty());
  // With Ben in the library, the slip is his name's.
  EXPECT_EQ(parsed("Benn").corrections, (std::vector<SpellingCorrection>{{"Benn", "Ben"}}));
  EXPECT_EQ(parsed("Japn").corrections, (std::vector<SpellingCorrection>{{"Japn", "Japan"}}));
}

TEST(Spelling, ASlipInAPluralIsASlipInItsSingular) {
  const QueryPlan plan = parsed("vidoes from Kyoto");
  EXPECT_EQ(plan.structuredFilters, with([](auto& f) {
              f.file.mediaType = "video";
              f.location.cityName = "Kyoto";
            }));
  EXPECT_TRUE(plan.unreadWords.empty());
}

TEST(Spelling, ALikelySlipBesideWhatSelectsIsNamedWithItsSuggestionAndRanksNothing) {
  const QueryPlan plan = parsed("beach photos from lisbom 2024");
  EXPECT_EQ(plan.structuredFilters, asPhotos(with([](auto& f) { f.dateRange = year(2024); })));
  ASSERT_EQ(plan.semanticQueries.size(), 1u);
  EXPECT_EQ(plan.semanticQueries[0].term, "beach");
  EXPECT_EQ(plan.unreadWords, (std::vector<UnreadWord>{{"lisbom", "Lisbon"}}));
}

TEST(Spelling, AWordNearNoNameIsLeftToThePictureSearch) {
  const QueryPlan plan = parsed("sunset in Kyoto");
  EXPECT_TRUE(plan.unreadWords.empty());
  EXPECT_TRUE(plan.corrections.empty());
  ASSERT_EQ(plan.semanticQueries.size(), 1u);
  EXPECT_EQ(plan.semanticQueries[0].term, "sunset");
}

TEST(NoWords, WordsThatOnlyNarrowTheAskingSelectNothingOfTheirOwn) {
  const QueryPlan plan = parsed("just videos from Kyoto");
  EXPECT_EQ(plan.structuredFilters, with([](auto& f) {
              f.file.mediaType = "video";
              f.location.cityName = "Kyoto";
            }));
  EXPECT_TRUE(plan.semanticQueries.empty());
  // Alone they ask for what the other words ask for: here the whole library, not a word to find.
  EXPECT_TRUE(parsed("photos only").semanticQueries.empty());
}

TEST(NoWords, SymbolsAreLeftToThePictureSearchAndAskForNothingElse) {
  const QueryPlan emoji = parsed("\xF0\x9F\x90\xB6");  // a dog's face
  ASSERT_EQ(emoji.semanticQueries.size(), 1u);
  EXPECT_EQ(emoji.semanticQueries[0].mode, SemanticMode::required);
  EXPECT_EQ(parsed("?!"), QueryPlan{.decompositionSource = DecompositionSource::local});
}

}  // namespace left_out
}  // namespace
}  // namespace zentu::query
