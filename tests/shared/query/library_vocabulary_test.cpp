// SPDX-License-Identifier: GPL-3.0-or-later
// Whole queries through the parser's stages in their fixed order, read with the library's own
// vocabulary: people by a word of their names, cameras and lenses by the runs of words that tell
// them apart, trips by the names the program shows, kinds of item and formats in either number,
// and how many items in which order. Words that name several things of the library name none. A
// word for photos beside them is read as the pictures taken, and is no word of theirs.

#include "photo_reading.h"
#include "plan_printers.h"
#include "shared/query/camera_stages.h"
#include "shared/query/parser_stage.h"
#include "shared/query/people_stage.h"
#include "shared/query/sort_stage.h"
#include "shared/query/trip_stages.h"
#include "shared/query/word_stems.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zentu::query {
namespace {

// Runs written queries through the whole chain of parser stages and compares what comes out with a
// table of expected readings. Each case builds its own library context, may alter it, and then
// lets the stages from defaultParserStages() work one after another on a single ParseState.
// Filters, order, count and the words left over are all compared, so a stage that takes a word too
// many or too few fails the case even when the filters are right. Small builders make the expected
// filters and leave every other field at its default. Two tests at the end stand apart from the
// tables: one for the stemmer, one for the word lists the stages give out. The moment below is
// fixed, so that no result depends on the clock.
constexpr LocalDateTime kVocabularyNow{2025, 3, 15, 14, 30, 0};

// The entries are picked to collide. Two people are called Anna, "Jane" is both a whole name and a
// word of "Mary Jane", and two models share "Canon EOS". Adding an entry here can make a word
// ambiguous that some table expects to be unique, so a case that needs more adds it through its
// own change function.
ParserContext vocabularyLibrary() {
  ParserContext c;
  c.facePeopleNames = {"Ben Carter", "Anna Berg", "Anna Kowalski", "Mary Jane", "Jane"};
  c.cameraMakes = {"Canon", "FUJIFILM", "Apple"};
  c.cameraModels = {"Canon EOS 5D Mark IV", "Canon EOS R5", "X-T4", "iPhone 13"};
  // The two lenses show the difference between a code and a plain measure: "ef100mm" picks the
  // first, while "50mm" picks nothing although only the second lens has it.
  c.lensModels = {"EF100mm f/2.8L Macro IS USM", "FE 50mm F1.8"};
  // "webm" is here so that "webms" can be read, and "flv" is missing so that "flvs" stays unread.
  // "jpeg" is missing too, yet "jpgs" is expected to give both jpg and jpeg.
  c.fileExtensions = {"jpg", "mp4", "png", "webm"};
  c.trips = {
      {11, "Rome (Sep 14\u201319, 2019)", 1'568'419'200, 1'568'937'600},
      {12, "Mom's birthday weekend", 1'650'000'000, 1'650'200'000},
      {13, "Our trip to Lake Garda", 1'660'000'000, 1'660'500'000},
      {14, "Trip Jul 3\u20139, 2024", 1'719'964'800, 1'720'483'200},
  };
  return c;
}

// An aggregate filled by position: a new member in the middle would shift the values of the rows
// in every table. The change function comes last so that most rows can leave it out.
struct VocabularyCase {
  // Becomes part of the GoogleTest name, so it must be made of letters, digits or underscores and
  // be unique within its table.
  const char* name;
  std::string text;
  StructuredFilters filters;
  SortSpec sort;
  // Written as {} in a row when the query asks for no particular number of items.
  std::optional<std::int64_t> limit;
  // Compared in order and in the parser's lower case: "Anna", when it names nobody, is expected
  // back as "anna".
  std::vector<std::string> left;  // the words no stage took
  // The default is a function that does nothing, not an empty std::function, because the test
  // calls it for every case and calling an empty one throws.
  std::function<void(ParserContext&)> change = [](ParserContext&) {};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// VocabularyCase. Without it a failure would show the raw bytes of the case.
void PrintTo(const VocabularyCase& c, std::ostream* os) { *os << c.name; }

class LibraryVocabularyTest : public ::testing::TestWithParam<VocabularyCase> {};

TEST_P(LibraryVocabularyTest, EachWordReadOnceWithTheLibrarysNames) {
  const VocabularyCase& c = GetParam();
  ParserContext context = vocabularyLibrary();
  // Has to come before the stages run, since they read their names from this context. The context
  // is local to the case, so a change does not reach the next one.
  c.change(context);
  ParseState state(c.text);
  // The stages share one state, so a word taken by an earlier stage is gone for the later ones and
  // their order decides who gets a disputed word. With a "Mark Davis" in the library, "5d mark iv"
  // is still wholly the model's.
  for (const ParserStage& stage : defaultParserStages()) stage(state, context, kVocabularyNow);
  // The whole structure is compared, so a field that was set without being asked for fails the
  // case as surely as one that is missing.
  EXPECT_EQ(state.toStructuredFilters(), c.filters);
  EXPECT_EQ(state.sort, c.sort);
  EXPECT_EQ(state.limit, c.limit);
  EXPECT_EQ(state.unconsumedTokens(), c.left);
}

// Takes anything that can be called with a StructuredFilters&. It runs the callable before it
// returns, which is why the builders below may capture their parameters by reference and move out
// of them.
StructuredFilters filtersWith(auto set) {
  StructuredFilters f;
  set(f);
  return f;
}

StructuredFilters personFilter(std::vector<std::string> names) {
  // anyName keeps its default, which means that all the people named must be there: "berg and
  // kowalski" asks for both.
  return filtersWith([&](StructuredFilters& f) { f.people.clusterNames = std::move(names); });
}
StructuredFilters modelFilter(std::string name) {
  return filtersWith([&](StructuredFilters& f) { f.camera.model = std::move(name); });
}
// Several models, any one of them.
StructuredFilters modelAlternatives(const std::vector<std::string>& names) {
  // The alternatives stand in the order in which the library lists the models. "Canon EOS R5 C"
  // comes second because its case pushes it to the end of cameraModels.
  StructuredFilters f;
  for (const std::string& name : names) f.alternatives.push_back(modelFilter(name));
  return f;
}
StructuredFilters tripFilter(std::int64_t id) {
  return filtersWith([&](StructuredFilters& f) { f.trip.tripId = id; });
}
// The order of the list counts in the comparison: "jpgs" is expected as jpg and then jpeg.
StructuredFilters extensionFilter(std::vector<std::string> list) {
  return filtersWith([&](StructuredFilters& f) { f.file.extensions = std::move(list); });
}
StructuredFilters videoFilter() {
  return filtersWith([](StructuredFilters& f) { f.file.mediaType = "video"; });
}

// The state's order when no word asks for one.
const SortSpec kUnsorted{};
// Expected for "latest", "last", "newest" and "most recent"; "first" and "oldest" give the
// opposite order below.
const SortSpec kNewestFirst{SortBy::date, SortOrder::desc};
const SortSpec kOldestFirst{SortBy::date, SortOrder::asc};

// A single word names a person only if it settles on one: "berg" stands in one name and is read,
// "anna" stands in two and is left over. A possessive goes with its name, so "Ben's birthday"
// leaves just "birthday". The two cases with Emma White use the same library and show that the
// same word can go to the colour or to the person.
INSTANTIATE_TEST_SUITE_P(
    People, LibraryVocabularyTest,
    ::testing::Values(
        VocabularyCase{"AFirstNameOnlyOnePersonHas", "Ben at the beach", personFilter({"Ben Carter"}), kUnsorted, {},
                       {"at", "the", "beach"}},
        VocabularyCase{"ALastNameInLowerCase", "carter", personFilter({"Ben Carter"}), kUnsorted, {}, {}},
        VocabularyCase{"AFirstNameWithAPossessive", "Ben's birthday", personFilter({"Ben Carter"}), kUnsorted, {},
                       {"birthday"}},
        VocabularyCase{"AFirstNameTwoPeopleShareNamesNeither", "Anna", {}, kUnsorted, {}, {"anna"}},
        VocabularyCase{"TheWholeNameOfOneOfThem", "Anna Berg", personFilter({"Anna Berg"}), kUnsorted, {}, {}},
        VocabularyCase{"TwoLastNames", "berg and kowalski", personFilter({"Anna Berg", "Anna Kowalski"}), kUnsorted, {},
                       {"and"}},
        // "Jane" is one person's whole name and a word of another's: the whole name wins.
        VocabularyCase{"AWholeNameBeforeAWordOfAnother", "jane", personFilter({"Jane"}), kUnsorted, {}, {}},
        VocabularyCase{"AWordOnlyOneNameHas", "mary", personFilter({"Mary Jane"}), kUnsorted, {}, {}},
        // A word of a name that another stage reads is that stage's unless written as a name.
        VocabularyCase{"AColourInLowerCaseIsTheColour", "white dress",
                       filtersWith([](auto& f) { f.color.colors = {"white"}; }), kUnsorted, {}, {"dress"},
                       [](ParserContext& c) { c.facePeopleNames.push_back("Emma White"); }},
        VocabularyCase{"AColourWrittenAsANameIsThePerson", "with White", personFilter({"Emma White"}), kUnsorted, {},
                       {"with"}, [](ParserContext& c) { c.facePeopleNames.push_back("Emma White"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Being unique is not enough for a run of words to name a model. "mark iv" and "13" each fit one
// model here and are still left over, while "r5" and "xt4", which mix letters and digits, are
// read. A maker said before a model is taken with it and sets no make of its own: "my canon 5d
// mark iv" gives the model alone and leaves no word, not even "my".
INSTANTIATE_TEST_SUITE_P(
    Cameras, LibraryVocabularyTest,
    ::testing::Values(
        VocabularyCase{"AModelWithoutItsSeries", "5D Mark IV", modelFilter("Canon EOS 5D Mark IV"), kUnsorted, {}, {}},
        VocabularyCase{"TheMakerBeforeAModelWithoutItsSeries", "my canon 5d mark iv", modelFilter("Canon EOS 5D Mark IV"),
                       kUnsorted, {}, {}},
        VocabularyCase{"AModelCodeAlone", "R5 sunsets", modelFilter("Canon EOS R5"), kUnsorted, {}, {"sunsets"}},
        VocabularyCase{"AModelCodeWrittenTogether", "xt4", modelFilter("X-T4"), kUnsorted, {}, {}},
        VocabularyCase{"AModelCodeTwoModelsShareNamesBoth", "r5", modelAlternatives({"Canon EOS R5", "Canon EOS R5 C"}),
                       kUnsorted, {}, {}, [](ParserContext& c) { c.cameraModels.push_back("Canon EOS R5 C"); }},
        VocabularyCase{"ASeriesManyModelsShareIsNoModel", "eos", {}, kUnsorted, {}, {"eos"}},
        VocabularyCase{"PlainWordsAndANumeralAreNoModel", "mark iv", {}, kUnsorted, {}, {"mark", "iv"}},
        VocabularyCase{"ABareNumberIsNoModel", "13", {}, kUnsorted, {}, {"13"}},
        VocabularyCase{"ALensByItsCode", "ef100mm macro", filtersWith([](auto& f) {
                         // "ef100mm" settles the lens by itself. "macro" is left over even though
                         // the lens's full name contains it.
                         f.camera.lensModel = "EF100mm f/2.8L Macro IS USM";
                       }),
                       kUnsorted, {}, {"macro"}},
        VocabularyCase{"AFocalLengthIsNoLens", "50mm", {}, kUnsorted, {}, {"50mm"}},
        VocabularyCase{"AModelAndALens", "r5 with the ef100mm", filtersWith([](auto& f) {
                         // Model and lens are two fields of one filter, so both must hold; they
                         // are not alternatives.
                         f.camera.model = "Canon EOS R5";
                         f.camera.lensModel = "EF100mm f/2.8L Macro IS USM";
                       }),
                       kUnsorted, {}, {"with", "the"}},
        // The model's words are the model's before one of them is read as a first name.
        VocabularyCase{"AModelWithAWordThatIsAFirstName", "5d mark iv", modelFilter("Canon EOS 5D Mark IV"), kUnsorted,
                       {}, {}, [](ParserContext& c) { c.facePeopleNames.push_back("Mark Davis"); }},
        VocabularyCase{"AMakeAloneStaysAMake", "canon", filtersWith([](auto& f) { f.camera.make = "Canon"; }), kUnsorted, {},
                       {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A model's name written as people write it: apart or together, its generation in Roman
// numerals or digits, with "Mark" or "Mk" or neither.
void addNikonAndPhones(ParserContext& c) {
  // Queries say only "nikon", and "nikon Z6 II" must leave no word behind, so the first word of
  // this longer make has to be enough.
  c.cameraMakes.push_back("NIKON CORPORATION");
  // The "_2" is how this model name writes its generation: "z6ii", "Z 6II" and "Z6 II" must all
  // lead to it.
  c.cameraModels.insert(c.cameraModels.end(), {"NIKON Z 6_2", "iPhone 14 Pro"});
}

// A generation may be a numeral or a digit, with or without its "Mark": "5d4" is read as 5D and 4,
// which is "Canon EOS 5D Mark IV". When a Mark III is there as well, "5d" gives both models as
// alternatives and "5d mark 3" only the Mark III.
INSTANTIATE_TEST_SUITE_P(
    ModelSpellings, LibraryVocabularyTest,
    ::testing::Values(
        VocabularyCase{"TogetherWithItsNumeral", "z6ii", modelFilter("NIKON Z 6_2"), kUnsorted, {}, {}, addNikonAndPhones},
        VocabularyCase{"NumeralJoinedToTheNumber", "Z 6II shots", modelFilter("NIKON Z 6_2"), kUnsorted, {}, {"shots"},
                       addNikonAndPhones},
        VocabularyCase{"NumeralApart", "nikon Z6 II", modelFilter("NIKON Z 6_2"), kUnsorted, {}, {}, addNikonAndPhones},
        VocabularyCase{"MarkAsADigit", "5d4 sunsets", modelFilter("Canon EOS 5D Mark IV"), kUnsorted, {}, {"sunsets"}},
        VocabularyCase{"MkForMark", "5D Mk IV", modelFilter("Canon EOS 5D Mark IV"), kUnsorted, {}, {}},
        VocabularyCase{"MkJoinedToItsDigit", "5d mk4", modelFilter("Canon EOS 5D Mark IV"), kUnsorted, {}, {}},
        VocabularyCase{"ANumberWithTheWordAfterIt", "14 pro", modelFilter("iPhone 14 Pro"), kUnsorted, {}, {},
                       addNikonAndPhones},
        VocabularyCase{"ANumberAndAWordTwoModelsShareIsNoModel", "14 pro", {}, kUnsorted, {}, {"14", "pro"},
                       [](ParserContext& c) {
                         addNikonAndPhones(c);
                         // "14 pro" now stands in two names. Although it is all that follows
                         // "iPhone" in one of them, neither is chosen and both words are left
                         // over, unlike the code "5d", which names each of its models.
                         c.cameraModels.push_back("iPhone 14 Pro Max");
                       }},
        VocabularyCase{"ACodeTwoModelsShareNamesBoth", "5d", modelAlternatives({"Canon EOS 5D Mark IV", "Canon EOS 5D Mark III"}),
                       kUnsorted, {}, {}, [](ParserContext& c) { c.cameraModels.push_back("Canon EOS 5D Mark III"); }},
        VocabularyCase{"TheGenerationTellsThemApart", "5d mark 3", modelFilter("Canon EOS 5D Mark III"), kUnsorted, {}, {},
                       [](ParserContext& c) { c.cameraModels.push_back("Canon EOS 5D Mark III"); }},
        // The X of "X-T4" is a letter: no number stands before it.
        VocabularyCase{"ALetterLikeANumeral", "x t4", modelFilter("X-T4"), kUnsorted, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// An absence is a value of this field and not an entry in the exclusions: "no location" sets known
// to false.
StructuredFilters positionKnown(bool known) {
  return filtersWith([&](StructuredFilters& f) { f.location.known = known; });
}
StructuredFilters cameraKnown(bool known) {
  return filtersWith([&](StructuredFilters& f) { f.camera.known = known; });
}
// False asks for cameras that are no phones, as in "mirrorless camera". The parameter hides the
// function's own name inside the body.
StructuredFilters phone(bool phone) {
  return filtersWith([&](StructuredFilters& f) { f.camera.phone = phone; });
}

// The small words that belong to the phrase are taken with it: "has no location" leaves nothing
// over, and "anything with a camera model" leaves only "anything".
INSTANTIATE_TEST_SUITE_P(
    Presence, LibraryVocabularyTest,
    ::testing::Values(
        VocabularyCase{"WithGps", "photos with GPS", photo_reading::asPhotos(positionKnown(true)), kUnsorted, {}, {}},
        VocabularyCase{"Geotagged", "geotagged", positionKnown(true), kUnsorted, {}, {}},
        VocabularyCase{"WithALocation", "pics with a location", photo_reading::asPhotos(positionKnown(true)), kUnsorted, {}, {}},
        VocabularyCase{"GpsCoordinates", "gps coordinates", positionKnown(true), kUnsorted, {}, {}},
        VocabularyCase{"NoLocation", "no location", positionKnown(false), kUnsorted, {}, {}},
        VocabularyCase{"WithoutGps", "without GPS", positionKnown(false), kUnsorted, {}, {}},
        VocabularyCase{"MissingGps", "missing gps", positionKnown(false), kUnsorted, {}, {}},
        VocabularyCase{"HasNoLocation", "has no location", positionKnown(false), kUnsorted, {}, {}},
        VocabularyCase{"WithCameraInfo", "with camera info", cameraKnown(true), kUnsorted, {}, {}},
        VocabularyCase{"CameraData", "camera data", cameraKnown(true), kUnsorted, {}, {}},
        VocabularyCase{"WithACameraModel", "anything with a camera model", cameraKnown(true), kUnsorted, {}, {"anything"}},
        VocabularyCase{"NoCameraInfo", "no camera info", cameraKnown(false), kUnsorted, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The library holds a phone (the iPhone) and cameras that are none.
INSTANTIATE_TEST_SUITE_P(
    Devices, LibraryVocabularyTest,
    ::testing::Values(
        VocabularyCase{"PhonePhotos", "phone photos", photo_reading::asPhotos(phone(true)), kUnsorted, {}, {}},
        VocabularyCase{"TakenOnMyPhone", "taken on my phone", phone(true), kUnsorted, {}, {"taken", "on"}},
        VocabularyCase{"WithAPhone", "pictures taken with a phone", photo_reading::asPhotos(phone(true)), kUnsorted, {}, {"taken", "with", "a"}},
        VocabularyCase{"ProperCameraShots", "proper camera shots", phone(false), kUnsorted, {}, {"shots"}},
        VocabularyCase{"MirrorlessCamera", "mirrorless camera", phone(false), kUnsorted, {}, {}},
        VocabularyCase{"Dslr", "DSLR", phone(false), kUnsorted, {}, {}},
        VocabularyCase{"ANamedCameraIsNoKind", "canon camera", filtersWith([](auto& f) { f.camera.make = "Canon"; }),
                       kUnsorted, {}, {}},
        VocabularyCase{"TheCameraRollIsEveryPicture", "camera roll", {}, kUnsorted, {}, {"camera", "roll"}},
        VocabularyCase{"ACameraPictured", "photos of my camera", photo_reading::asPhotos({}), kUnsorted, {}, {"of", "my", "camera"}},
        VocabularyCase{"NoOtherCameraNoDslr", "dslr", {}, kUnsorted, {}, {"dslr"},
                       [](ParserContext& c) {
                         // Replaces the lists instead of adding to them, so that the iPhone is the
                         // only device left. With no other camera to tell it from, "dslr" selects
                         // nothing and stays a word.
                         c.cameraMakes = {"Apple"};
                         c.cameraModels = {"iPhone 13"};
                       }},
        VocabularyCase{"NoPhoneNoPhone", "phone", {}, kUnsorted, {}, {"phone"},
                       [](ParserContext& c) {
                         // The reverse of the case above: the only device is a camera, so "phone"
                         // has nothing to select.
                         c.cameraMakes = {"Canon"};
                         c.cameraModels = {"Canon EOS R5"};
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

// What was filmed or recorded is a video; the plain word "film" is as often a noun.
INSTANTIATE_TEST_SUITE_P(
    Filming, LibraryVocabularyTest,
    ::testing::Values(
        VocabularyCase{"DidIFilm", "what did I film", videoFilter(), kUnsorted, {}, {"what", "did", "i"}},
        VocabularyCase{"WeFilmed", "we filmed the parade", videoFilter(), kUnsorted, {}, {"we", "the", "parade"}},
        VocabularyCase{"Recorded", "recorded at the concert", videoFilter(), kUnsorted, {}, {"at", "the", "concert"}},
        VocabularyCase{"MoviesIRecorded", "movies I recorded", videoFilter(), kUnsorted, {}, {"i"}},
        VocabularyCase{"FilmPhotos", "film photos", photo_reading::asPhotos({}), kUnsorted, {}, {"film"}},
        VocabularyCase{"PhotosIFilmed", "photos I filmed", {}, kUnsorted, {}, {"photos", "i", "filmed"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A renamed trip may lose its possessive and its small words but not a word that carries its
// meaning. "trip lake garda" still finds "Our trip to Lake Garda", while "birthday weekend"
// without "mom" finds nothing and both words are left over.
INSTANTIATE_TEST_SUITE_P(
    Trips, LibraryVocabularyTest,
    ::testing::Values(
        // The shown name's dates are the trip's: no date range of their own.
        VocabularyCase{"TheNameAsTheProgramShowsIt", "Rome (Sep 14\u201319, 2019)", tripFilter(11), kUnsorted, {}, {}},
        VocabularyCase{"TheShownNameTypedWithAHyphen", "photos rome sep 14-19 2019", photo_reading::asPhotos(tripFilter(11)),
                       kUnsorted, {}, {}},
        VocabularyCase{"ARenamedTripWithAPossessive", "mom's birthday weekend", tripFilter(12), kUnsorted, {}, {}},
        VocabularyCase{"ARenamedTripWithoutThePossessive", "my mom birthday weekend photos",
                       photo_reading::asPhotos(tripFilter(12)), kUnsorted, {}, {"my"}},
        VocabularyCase{"ARenamedTripWithoutItsLeadingAndSmallWords", "trip lake garda", tripFilter(13), kUnsorted, {}, {}},
        VocabularyCase{"ARenamedTripWithItsSmallWords", "our trip to lake garda", tripFilter(13), kUnsorted, {}, {}},
        VocabularyCase{"ADatedTripNameWithoutAPlace", "Trip Jul 3\u20139, 2024", tripFilter(14), kUnsorted, {}, {}},
        VocabularyCase{"APartOfARenamedTripIsNoTrip", "birthday weekend", {}, kUnsorted, {}, {"birthday", "weekend"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A plural is read like its singular, but other forms are not. A panorama has a ratio of at least
// 2.0 with no upper bound. "photos and vids" sets no filter and leaves all three words over, since
// together the two kinds shut nothing out. An extension outside the stage's own words is read only
// if the library has it, hence "webms" but not "flvs".
INSTANTIATE_TEST_SUITE_P(
    Kinds, LibraryVocabularyTest,
    ::testing::Values(
        VocabularyCase{"APluralShape", "panoramas", filtersWith([](auto& f) { f.aspectRatio = AspectRatioFilter{2.0, std::nullopt}; }),
                       kUnsorted, {}, {}},
        VocabularyCase{"AnotherFormOfAShapeWordIsNoShape", "landscaping", {}, kUnsorted, {}, {"landscaping"}},
        VocabularyCase{"AShortWordForVideos", "vids", videoFilter(), kUnsorted, {}, {}},
        VocabularyCase{"MoviesAreVideos", "movies", videoFilter(), kUnsorted, {}, {}},
        VocabularyCase{"PhotosAndVidsAreEverything", "photos and vids", {}, kUnsorted, {}, {"photos", "and", "vids"}},
        VocabularyCase{"APluralFormatWithoutAVowel", "mp4s", extensionFilter({"mp4"}), kUnsorted, {}, {}},
        VocabularyCase{"APluralFormatOfSeveralExtensions", "jpgs", extensionFilter({"jpg", "jpeg"}), kUnsorted, {}, {}},
        VocabularyCase{"APluralOfAnExtensionOfTheLibrary", "webms", extensionFilter({"webm"}), kUnsorted, {}, {}},
        VocabularyCase{"AnExtensionTheLibraryLacks", "flvs", {}, kUnsorted, {}, {"flvs"}},
        VocabularyCase{"ScreenshotsInTheSingular", "screenshot",
                       filtersWith([](auto& f) { f.file.captureKind = "screenshot"; }), kUnsorted, {}, {}},
        // The library cannot tell a selfie: the word is left for the pictures' content.
        VocabularyCase{"SelfiesAreContent", "selfies", {}, kUnsorted, {}, {"selfies"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The number of the noun decides the count when none is given: "last video" means 1, "oldest
// photos" sets no limit. A written number is taken as it stands, so "first 3 pics" gives 3.
// "first" is an order only beside a word for pictures or videos; in "first day of school" all four
// words are left over.
INSTANTIATE_TEST_SUITE_P(
    CountsAndOrder, LibraryVocabularyTest,
    ::testing::Values(
        VocabularyCase{"ACountBeforeMostRecent", "10 most recent photos", photo_reading::asPhotos({}), kNewestFirst, 10, {}},
        VocabularyCase{"ACountBeforeLatest", "the 5 latest videos", videoFilter(), kNewestFirst, 5, {"the"}},
        VocabularyCase{"ACountAfterFirst", "first 3 pics", photo_reading::asPhotos({}), kOldestFirst, 3, {}},
        VocabularyCase{"TheFirstInTheSingular", "the first photo of 2020", photo_reading::asPhotos(filtersWith([](auto& f) {
                         // The year becomes a range from its first to its last second, beside the
                         // order and the count of one that "first photo" gives. "of" is taken as
                         // well, and only "the" is left.
                         f.dateRange = {"2020-01-01T00:00:00", "2020-12-31T23:59:59"};
                       })),
                       kOldestFirst, 1, {"the"}},
        VocabularyCase{"TheLastVideo", "last video", videoFilter(), kNewestFirst, 1, {}},
        VocabularyCase{"OldestInThePlural", "oldest photos", photo_reading::asPhotos({}), kOldestFirst, {}, {}},
        VocabularyCase{"NewestAlone", "newest", {}, kNewestFirst, {}, {}},
        VocabularyCase{"FirstBeforeAnotherWordIsNoOrder", "first day of school", {}, kUnsorted, {},
                       {"first", "day", "of", "school"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The stemmer must join singular and plural and nothing else. If it also joined other forms of a
// word, "landscaping" would become a shape in the Kinds table above.
TEST(WordStemmerTest, SameWordInEitherNumberOnly) {
  const WordStemmer stemmer;
  struct Pair {
    const char* a;
    const char* b;
    bool same;
  };
  // The plurals cover a bare s, the es of "boxes" and an s after a digit or a consonant, as in
  // "mp4s" and "pngs". The pairs expected to differ share a beginning, and "mp4" and "mp3" differ
  // in a single digit.
  for (const Pair& p : {Pair{"panoramas", "panorama", true}, Pair{"movie", "movies", true}, Pair{"boxes", "box", true},
                        Pair{"mp4s", "mp4", true}, Pair{"pngs", "png", true}, Pair{"landscaping", "landscape", false},
                        Pair{"records", "recording", false}, Pair{"photography", "photo", false},
                        Pair{"mp4", "mp3", false}}) {
    // All pairs run inside one test, so the message has to say which of them failed.
    EXPECT_EQ(stemmer.sameWordInAnyNumber(p.a, p.b), p.same) << p.a << " / " << p.b;
  }
}

// Every stage that reads fixed words gives them out, in lower case, so that another part can
// read a misspelt word against them.
TEST(StageVocabularyTest, EachStageGivesItsWordsInLowerCase) {
  // Generic in the list, so that it serves both the fixed word lists and the vectors of strings
  // built from the library.
  const auto contains = [](const auto& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
  };
  // Looks for the letters A to Z only, so digits and other characters pass, and an empty word
  // fails. An empty list would pass as well, which is why each check below also asks for a word
  // that must be there.
  const auto lowerCase = [](const auto& words) {
    return std::all_of(words.begin(), words.end(), [](std::string_view w) {
      return !w.empty() && std::none_of(w.begin(), w.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    });
  };
  // The plain library without any change; the words expected of the last three lists come from its
  // names.
  const ParserContext context = vocabularyLibrary();
  EXPECT_TRUE(contains(kindVocabulary(), "vid") && contains(kindVocabulary(), "heic") && lowerCase(kindVocabulary()));
  EXPECT_TRUE(contains(shapeVocabulary(), "panorama") && lowerCase(shapeVocabulary()));
  EXPECT_TRUE(contains(qualityVocabulary(), "blurry") && lowerCase(qualityVocabulary()));
  EXPECT_TRUE(contains(sortVocabulary(), "newest") && contains(sortVocabulary(), "first") && lowerCase(sortVocabulary()));
  EXPECT_TRUE(contains(tripWordVocabulary(), "vacation") && lowerCase(tripWordVocabulary()));
  // Model names are given out word by word: "5d" comes from "Canon EOS 5D Mark IV".
  const std::vector<std::string> cameras = cameraVocabulary(context);
  EXPECT_TRUE(contains(cameras, "iphone") && contains(cameras, "canon") && contains(cameras, "5d") && lowerCase(cameras));
  // Kept in a variable because the count below needs begin and end of the same vector.
  const std::vector<std::string> names = peopleVocabulary(context);
  EXPECT_TRUE(contains(names, "carter") && contains(names, "kowalski") && lowerCase(names));
  // Two people are called Anna, yet the word is given out once.
  EXPECT_EQ(std::count(names.begin(), names.end(), "anna"), 1);
  // "mom" comes from "Mom's birthday weekend", so a possessive is removed before the word is
  // listed.
  const std::vector<std::string> trips = tripNameVocabulary(context);
  EXPECT_TRUE(contains(trips, "mom") && contains(trips, "garda") && lowerCase(trips));
}

}  // namespace
}  // namespace zentu::query
