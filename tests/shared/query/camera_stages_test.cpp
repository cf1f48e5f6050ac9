// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/camera_stages.h"

#include "shared/image_stats.h"
#include "shared/query/intelligence_local_parser.h"
#include "shared/query/people_stage.h"
#include "shared/query/place_stages.h"
#include "shared/query/trip_stages.h"
#include "photo_reading.h"
#include "plan_printers.h"
#include "stage_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zentu::query {
namespace {

// Checks how the query stages for camera, quality, file type and aspect ratio turn words into
// filters, a sort order, shown fragments and consumed word positions. One parameterised test
// serves the four tables: it builds a ParseState from the query, lets the row's stages change it
// in turn and compares the outcome with the row. The later tests run a longer chain of stages on
// one query, send whole queries through IntelligenceLocalParser, and measure generated pictures
// against the blur bounds. Order matters because the stages share one ParseState, and a word
// consumed by an earlier stage is not there for a later one to take.
ParserContext cameraLibrary() {
  ParserContext c;
  c.cameraMakes = {"SONY", "Apple", "FUJIFILM", "NIKON CORPORATION"};
  c.cameraModels = {"iPhone 13", "ILCE-7M3", "iPhone 13 Pro Max", "Pixel 7"};
  return c;
}

// Starts from a new library on each call, so a row can add or clear cameras without touching the
// rows beside it.
ParserContext cameraLibraryWith(const std::function<void(ParserContext&)>& change) { return changed(cameraLibrary(), change); }

// One row: the input first, then what the stages must leave behind. The rows are filled by
// position, so a field added in the middle would shift the values after it.
struct CameraStageCase {
  const char* name;
  std::string query;
  std::vector<Stage> stages;  // run in this order, as the parser does
  ParserContext context;
  // Compared as a whole, so a stage that also fills a slot it should leave alone fails the row. An
  // empty {} expects no filter.
  StructuredFilters filters;
  SortSpec sort;
  // Not always in the order of the words: "png screenshots" expects "screenshots" before "PNG".
  std::vector<std::string> fragments;
  // Word positions counted from zero: in "shot on my iphone 13" the words my, iphone and 13 are 2,
  // 3 and 4.
  std::vector<int> consumed;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing row would be shown as raw bytes.
void PrintTo(const CameraStageCase& c, std::ostream* os) { *os << c.name; }

// The make stays unset, so "sony or iphone 13" also checks that the maker's word leaves no filter
// once a model has matched.
StructuredFilters model(std::string name) {
  StructuredFilters f;
  f.camera.model = std::move(name);
  return f;
}

StructuredFilters make(std::string name) {
  StructuredFilters f;
  f.camera.make = std::move(name);
  return f;
}

// A nullopt bound is open on that side: "blurry" sets only the maximum, "not blurry" only the
// minimum.
StructuredFilters blur(std::optional<double> min, std::optional<double> max) {
  StructuredFilters f;
  f.quality.blurScoreMin = min;
  f.quality.blurScoreMax = max;
  return f;
}

// A nullopt argument leaves its slot unset. An unset optional does not equal an empty list, so a
// stage that wrote {} for the extensions would fail the row.
StructuredFilters file(std::optional<std::string> mediaType, std::optional<std::vector<std::string>> extensions) {
  StructuredFilters f;
  f.file.mediaType = std::move(mediaType);
  f.file.extensions = std::move(extensions);
  return f;
}

// The media type stays unset: asking for screenshots must set the capture kind alone, without
// asking for images as well.
StructuredFilters screenshots(std::optional<std::vector<std::string>> extensions) {
  StructuredFilters f = file(std::nullopt, std::move(extensions));
  f.file.captureKind = "screenshot";
  return f;
}

// The ratio grows with width, as "wide" asks for at least 1.3 and "tall" for at most 0.8. A
// nullopt bound is open.
StructuredFilters aspect(std::optional<double> min, std::optional<double> max) {
  StructuredFilters f;
  f.aspectRatio.min = min;
  f.aspectRatio.max = max;
  return f;
}

// Vectors compare element by element, so the order counts: a format added to the stage's list has
// to be added here at the same place.
const std::vector<std::string> kRawExtensions = {"raw", "dng", "cr2", "cr3", "nef", "arw", "orf", "raf", "rw2"};
const std::vector<std::string> kJpegExtensions = {"jpg", "jpeg"};
// The default sort, expected wherever no word asked for an order.
const SortSpec kRelevance{};
// Descending is right only while a sharper picture scores higher, which QualityBoundsTest below
// measures.
const SortSpec kSharpestFirst{SortBy::blurScore, SortOrder::desc};

// Carries only the row type, so that the four suites below can share one test body.
class CameraStagesTest : public ::testing::TestWithParam<CameraStageCase> {};

TEST_P(CameraStagesTest, FillsItsSlotAndConsumesItsWords) {
  const CameraStageCase& c = GetParam();
  ParseState state(c.query);
  // Changes the state in place; the checks below read what the last stage left there.
  runStages(state, c.stages, c.context);
  EXPECT_EQ(state.filters, c.filters);
  EXPECT_EQ(state.sort, c.sort);
  EXPECT_EQ(state.fragments(), c.fragments);
  EXPECT_EQ(consumedIndices(state), c.consumed);
  // Holds for the row with an empty context too: a library without cameras makes the camera stage
  // do nothing, and is not reported as a missing dimension.
  EXPECT_TRUE(state.unavailableDimensions().empty());
}

// Lists of a single stage keep a row free of the others' work: in "ilce-7m3 raw" the camera stage
// consumes word 0 and "raw" stays, though the file type stage would take it.
const std::vector<Stage> kCamera = {runStage3Camera};
const std::vector<Stage> kQuality = {runStage4Quality};
const std::vector<Stage> kFileType = {runStage5FileType};
const std::vector<Stage> kQualityThenFileType = {runStage4Quality, runStage5FileType};
const std::vector<Stage> kAspect = {runStage6AspectRatio};

// A model beats a make wherever it stands, and a longer model beats a shorter one: "my iphone 13
// pro max" gives the four-word model, although "iPhone 13" starts at the same word and comes
// earlier in the library. One small word right before the match is consumed with it, so "with my
// sony" takes "my" and leaves "with". The filter keeps the library's spelling, while a make's
// fragment is made readable: "NIKON CORPORATION" in the filter, "Nikon" on show. An alias such as
// "iphone" works only if its make is in the library.
INSTANTIATE_TEST_SUITE_P(
    Camera, CameraStagesTest,
    ::testing::Values(
        CameraStageCase{"TwoWordModelTakesMy", "shot on my iphone 13", kCamera, cameraLibrary(), model("iPhone 13"), kRelevance,
                  {"iPhone 13"}, {2, 3, 4}},
        CameraStageCase{"FourWordModelBeforeItsTwoWordStart", "my iphone 13 pro max", kCamera, cameraLibrary(),
                  model("iPhone 13 Pro Max"), kRelevance, {"iPhone 13 Pro Max"}, {0, 1, 2, 3, 4}},
        CameraStageCase{"MakeInTitleCase", "sony", kCamera, cameraLibrary(), make("SONY"), kRelevance, {"Sony"}, {0}},
        // Cameras write their maker's company name; people say its first word.
        CameraStageCase{"MakeByTheFirstWordOfItsCompanyName", "taken with my nikon", kCamera, cameraLibrary(),
                  make("NIKON CORPORATION"), kRelevance, {"Nikon"}, {2, 3}},
        CameraStageCase{"ModelWithoutTheMakerItStartsWith", "my eos r5", kCamera, cameraLibraryWith([](ParserContext& c) {
                    // The library gets both the maker and a model that starts with the maker's
                    // name. "eos r5" must then find "Canon EOS R5", and filter and fragment keep
                    // the full spelling.
                    c.cameraMakes.push_back("Canon");
                    c.cameraModels.push_back("Canon EOS R5");
                  }),
                  model("Canon EOS R5"), kRelevance, {"Canon EOS R5"}, {0, 1, 2}},
        CameraStageCase{"ModelWrittenTogetherWithItsGeneration", "nikon z6 ii", kCamera,
                  cameraLibraryWith([](ParserContext& c) { c.cameraModels.push_back("NIKON Z 6_2"); }), model("NIKON Z 6_2"),
                  kRelevance, {"NIKON Z 6_2"}, {0, 1, 2}},
        CameraStageCase{"ModelWithTheMakerBeforeIt", "fujifilm x-t4 portraits", kCamera,
                  cameraLibraryWith([](ParserContext& c) { c.cameraModels.push_back("X-T4"); }), model("X-T4"), kRelevance,
                  {"X-T4"}, {0, 1}},
        CameraStageCase{"ModelAnywhereBeatsAnEarlierMake", "sony or iphone 13", kCamera, cameraLibrary(), model("iPhone 13"),
                  kRelevance, {"iPhone 13"}, {2, 3}},
        CameraStageCase{"MakeTakesWith", "shot with sony", kCamera, cameraLibrary(), make("SONY"), kRelevance, {"Sony"}, {1, 2}},
        CameraStageCase{"OnlyTheWordJustBeforeIsTaken", "with my sony", kCamera, cameraLibrary(), make("SONY"), kRelevance,
                  {"Sony"}, {1, 2}},
        CameraStageCase{"AliasToAMakeOfTheLibrary", "IPHONE sunsets", kCamera, cameraLibrary(), make("Apple"), kRelevance,
                  {"Apple"}, {0}},
        CameraStageCase{"AnotherAliasToAnotherMake", "fuji x100v", kCamera, cameraLibrary(), make("FUJIFILM"), kRelevance,
                  {"Fujifilm"}, {0}},
        CameraStageCase{"AliasWithoutItsMakeIsLeft", "iphone", kCamera,
                  cameraLibraryWith([](ParserContext& c) { c.cameraMakes = {"SONY"}; }), {}, kRelevance, {}, {}},
        CameraStageCase{"AliasWordInsideAModel", "pixel 7 portraits", kCamera, cameraLibrary(), model("Pixel 7"), kRelevance,
                  {"Pixel 7"}, {0, 1}},
        CameraStageCase{"AliasAloneWithoutItsMake", "pixel", kCamera, cameraLibrary(), {}, kRelevance, {}, {}},
        CameraStageCase{"ModelsWithoutMakes", "ilce-7m3 raw", kCamera,
                  cameraLibraryWith([](ParserContext& c) { c.cameraMakes.clear(); }), model("ILCE-7M3"), kRelevance,
                  {"ILCE-7M3"}, {0}},
        CameraStageCase{"NoCamerasNothingHappens", "my iphone 13", kCamera, ParserContext{}, {}, kRelevance, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Blur words narrow the results by score, while sharp words only sort and so leave no picture out.
// "not" counts only right before a blur word: in "not sharp" it stays unconsumed at position 0 and
// the order is still sharpest first. The fragment names the meaning and not the typed word, so
// "UNFOCUSED" shows "blurry" and "best" shows "best quality".
INSTANTIATE_TEST_SUITE_P(
    Quality, CameraStagesTest,
    ::testing::Values(
        CameraStageCase{"NotBlurry", "not blurry", kQuality, cameraLibrary(), blur(kNotBlurryScoreAtLeast, std::nullopt),
                  kRelevance, {"not blurry"}, {0, 1}},
        CameraStageCase{"NotAloneIsIgnored", "not today", kQuality, cameraLibrary(), {}, kRelevance, {}, {}},
        CameraStageCase{"NotMustStandRightBeforeTheBlurWord", "not and blurry", kQuality, cameraLibrary(),
                  blur(std::nullopt, kBlurryScoreAtMost), kRelevance, {"blurry"}, {2}},
        CameraStageCase{"Blurry", "blurry shots", kQuality, cameraLibrary(), blur(std::nullopt, kBlurryScoreAtMost), kRelevance,
                  {"blurry"}, {0}},
        CameraStageCase{"Unfocused", "UNFOCUSED", kQuality, cameraLibrary(), blur(std::nullopt, kBlurryScoreAtMost), kRelevance,
                  {"blurry"}, {0}},
        CameraStageCase{"Blurriest", "blurriest", kQuality, cameraLibrary(), blur(std::nullopt, kBlurryScoreAtMost), kRelevance,
                  {"blurry"}, {0}},
        CameraStageCase{"SharpestSortsAndLeavesTheSlot", "sharpest", kQuality, cameraLibrary(), {}, kSharpestFirst, {"sharpest"},
                  {0}},
        CameraStageCase{"SharperSaysSharpest", "sharper", kQuality, cameraLibrary(), {}, kSharpestFirst, {"sharpest"}, {0}},
        CameraStageCase{"Sharp", "not sharp", kQuality, cameraLibrary(), {}, kSharpestFirst, {"sharp"}, {1}},
        CameraStageCase{"BestQuality", "best of 2020", kQuality, cameraLibrary(), {}, kSharpestFirst, {"best quality"}, {0}},
        CameraStageCase{"OnlyTheFirstExpression", "blurry or sharp", kQuality, cameraLibrary(),
                  blur(std::nullopt, kBlurryScoreAtMost), kRelevance, {"blurry"}, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

// A kind and a format can be taken together, but not two formats: "videos jpg" fills both slots,
// while "heic png" takes HEIC and leaves "png" unconsumed. "photos and videos" narrows nothing, so
// it leaves no filter, no fragment and no consumed word. In "screenshot photos" only word 0 is
// consumed, and the photo word adds nothing to the filters.
INSTANTIATE_TEST_SUITE_P(
    FileType, CameraStagesTest,
    ::testing::Values(
        // The quality stage takes its word and leaves the photo word to this stage.
        CameraStageCase{"SharpestPhotos", "sharpest photos", kQualityThenFileType, cameraLibrary(),
                  photo_reading::asPhotos({}), kSharpestFirst, {"sharpest", "photos"}, {0, 1}},
        // A format and the photo word both hold: the format's still pictures, screenshots left out.
        CameraStageCase{"RawPhotos", "raw photos", kFileType, cameraLibrary(),
                  photo_reading::asPhotos(file(std::nullopt, kRawExtensions)), kRelevance, {"RAW", "photos"}, {0, 1}},
        CameraStageCase{"VideosJpgMixIsNotJudged", "videos jpg", kFileType, cameraLibrary(), file("video", kJpegExtensions),
                  kRelevance, {"videos", "JPEG"}, {0, 1}},
        // Screenshots are what indexing classed as such, in whatever format.
        CameraStageCase{"Screenshots", "screenshots", kFileType, cameraLibrary(), screenshots(std::nullopt), kRelevance,
                  {"screenshots"}, {0}},
        CameraStageCase{"ScreenshotPhotos", "screenshot photos", kFileType, cameraLibrary(), screenshots(std::nullopt),
                  kRelevance, {"screenshots"}, {0}},
        CameraStageCase{"ScreenshotsInTwoWords", "screen shots", kFileType, cameraLibrary(), screenshots(std::nullopt),
                  kRelevance, {"screenshots"}, {0, 1}},
        CameraStageCase{"PngScreenshots", "png screenshots", kFileType, cameraLibrary(),
                  screenshots(std::vector<std::string>{"png"}), kRelevance, {"screenshots", "PNG"}, {0, 1}},
        CameraStageCase{"OnlyTheFirstFileType", "heic png", kFileType, cameraLibrary(),
                  file(std::nullopt, std::vector<std::string>{"heic", "heif"}), kRelevance, {"HEIC"}, {0}},
        CameraStageCase{"PhotosAndVideosAreEverything", "photos and videos", kFileType, cameraLibrary(), {}, kRelevance,
                  {}, {}},
        CameraStageCase{"VideosNarrow", "my videos", kFileType, cameraLibrary(), file("video", std::nullopt), kRelevance,
                  {"videos"}, {1}},
        CameraStageCase{"FootageIsVideo", "old footage", kFileType, cameraLibrary(), file("video", std::nullopt), kRelevance,
                  {"videos"}, {1}},
        // The short word, in capitals, is a word for photos like the others.
        CameraStageCase{"PicsArePhotos", "PICS", kFileType, cameraLibrary(), photo_reading::asPhotos({}), kRelevance,
                  {"photos"}, {0}},
        CameraStageCase{"JpegWithoutMediaType", "jpeg", kFileType, cameraLibrary(), file(std::nullopt, kJpegExtensions),
                  kRelevance, {"JPEG"}, {0}},
        CameraStageCase{"PngAlone", "png", kFileType, cameraLibrary(), file(std::nullopt, std::vector<std::string>{"png"}),
                  kRelevance, {"PNG"}, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Several words lead to one shape, and the fragment names the shape: "tall" shows "portrait". The
// first shape word wins, so "wide panorama" asks for 1.3 and not 2.0. The ranges overlap and leave
// gaps: a ratio of 2.5 meets both the landscape and the panorama bound, while 1.2 meets none of
// the four.
INSTANTIATE_TEST_SUITE_P(
    AspectRatio, CameraStagesTest,
    ::testing::Values(
        CameraStageCase{"WideTakesOnlyTheFirstWord", "wide panorama", kAspect, cameraLibrary(), aspect(1.3, std::nullopt),
                  kRelevance, {"landscape"}, {0}},
        CameraStageCase{"Landscape", "landscape", kAspect, cameraLibrary(), aspect(1.3, std::nullopt), kRelevance,
                  {"landscape"}, {0}},
        CameraStageCase{"Portrait", "portrait", kAspect, cameraLibrary(), aspect(std::nullopt, 0.8), kRelevance, {"portrait"},
                  {0}},
        CameraStageCase{"Vertical", "vertical", kAspect, cameraLibrary(), aspect(std::nullopt, 0.8), kRelevance, {"portrait"},
                  {0}},
        CameraStageCase{"Tall", "tall trees", kAspect, cameraLibrary(), aspect(std::nullopt, 0.8), kRelevance, {"portrait"}, {0}},
        CameraStageCase{"Square", "square", kAspect, cameraLibrary(), aspect(0.95, 1.05), kRelevance, {"square"}, {0}},
        CameraStageCase{"Panoramic", "panoramic", kAspect, cameraLibrary(), aspect(2.0, std::nullopt), kRelevance,
                  {"panorama"}, {0}},
        CameraStageCase{"Pano", "a pano", kAspect, cameraLibrary(), aspect(2.0, std::nullopt), kRelevance, {"panorama"}, {1}},
        CameraStageCase{"NoShapeWord", "round", kAspect, cameraLibrary(), {}, kRelevance, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every place and technical stage in the parser's order on one query: each takes only what the
// earlier ones left, and the entity-cluster stage reads "square" without taking it from the
// aspect-ratio stage.
TEST(PlaceAndCameraStagesSequenceTest, EachStageTakesWhatIsLeft) {
  ParserContext context = cameraLibrary();
  context.resolvedCities = {"Paris"};
  context.facePeopleNames = {"Anna"};
  // The label is also a shape word, so two stages want the last word of the query. The filter must
  // receive the cluster's id, 3.
  context.topEntityClusters = {{3, "square", 4}};
  // "in" goes with Paris and "my" with the iPhone.
  ParseState state("sharpest raw photos of anna in paris with my iphone 13 square");
  runStages(state,
            {runStage2Location, runStage2bPeople, runStage2cTrip, runStage2dEntityClusters, runStage3Camera,
             runStage4Quality, runStage5FileType, runStage6AspectRatio},
            context);
  // The trip stage runs as well, but is expected to add neither a filter nor a fragment.
  StructuredFilters expected;
  expected.location.cityName = "Paris";
  expected.people.clusterNames = std::vector<std::string>{"Anna"};
  expected.entityClusters.clusterIds = std::vector<std::int64_t>{3};
  expected.camera.model = "iPhone 13";
  expected.file.extensions = kRawExtensions;
  expected.aspectRatio = AspectRatioFilter{0.95, 1.05};
  // The photo word's filters are laid over the finished set, because "raw" and "photos" must both
  // hold.
  EXPECT_EQ(state.filters, photo_reading::asPhotos(expected));
  EXPECT_EQ(state.sort, kSharpestFirst);
  // Fragments follow the stages and not the words: "sharpest" opens the query but comes fifth.
  // "square" stands twice, once from the cluster stage and once from the aspect-ratio stage.
  EXPECT_EQ(state.fragments(), (std::vector<std::string>{"Paris", "with Anna", "square", "iPhone 13", "sharpest",
                                                         "RAW", "photos", "square"}));
  // "with" is left because the camera stage takes only the one word before the model, here "my".
  EXPECT_EQ(state.unconsumedTokens(), (std::vector<std::string>{"of", "with"}));
  EXPECT_TRUE(state.unavailableDimensions().empty());
}

// The rule for the words of a kind, through the whole parser: a word for photos asks for the
// pictures taken, as the Photos switch shows them (still pictures without the screenshots);
// "images" are every still picture; photos and videos together are everything; screenshots asked
// for are screenshots, whatever word for photos stands beside them.
TEST(PhotoWordTest, APhotoIsAPictureTakenAndAnImageIsAnyStill) {
  // Applies one change to blank filters, so that each expected value below can be const.
  const auto with = [](auto set) {
    StructuredFilters f;
    set(f);
    return f;
  };
  const StructuredFilters stills = with([](StructuredFilters& f) { f.file.mediaType = "image"; });
  const StructuredFilters videos = with([](StructuredFilters& f) { f.file.mediaType = "video"; });
  // From here to the end of the test this variable hides the helper function of the same name.
  const StructuredFilters screenshots = with([](StructuredFilters& f) { f.file.captureKind = "screenshot"; });
  const StructuredFilters heic = with([](StructuredFilters& f) { f.file.extensions = {"heic", "heif"}; });
  struct KindCase {
    std::string text;
    StructuredFilters filters;
    // The fragments joined by a comma and a blank, as in "HEIC, photos", and empty when the words
    // narrow nothing.
    std::string interpretation;
  };
  // Some rows carry a filler word, as in "a picture" and "image files", to check that it changes
  // neither the filters nor the interpretation. In the "no photos" row the filters sit inside an
  // exclusion and the top level stays empty.
  for (const KindCase& c : {
           KindCase{"photos", photo_reading::asPhotos({}), "photos"},
           KindCase{"a picture", photo_reading::asPhotos({}), "photos"},
           KindCase{"images", stills, "images"},
           KindCase{"image files", stills, "images"},
           KindCase{"photos and videos", {}, ""},
           KindCase{"videos", videos, "videos"},
           KindCase{"screenshots", screenshots, "screenshots"},
           KindCase{"screenshot photos", screenshots, "screenshots"},
           KindCase{"HEIC photos", photo_reading::asPhotos(heic), "HEIC, photos"},
           // The app tests an exclusion's own filters only, so every still picture is left out.
           KindCase{"no photos", with([](StructuredFilters& f) { f.exclusions = {photo_reading::asPhotos({})}; }),
                    "not photos"},
       }) {
    // A fixed time keeps the result independent of the day the test runs.
    const QueryPlan plan = IntelligenceLocalParser(cameraLibrary()).parse(c.text, LocalDateTime{2025, 3, 15, 14, 30, 0});
    // The rows share one test body, so the text is added to each message to tell which one failed.
    EXPECT_EQ(plan.structuredFilters, c.filters) << c.text;
    EXPECT_EQ(plan.interpretation, c.interpretation) << c.text;
    // Nothing in these texts goes beyond the kind of file, so no words may be left over for a
    // search by meaning.
    EXPECT_TRUE(plan.semanticQueries.empty()) << c.text;
  }
}

// The stored blur score is the sharpness measure of indexing, higher for sharper pictures. A
// crisp checkerboard and the same board thrown out of focus must land on the right side of the
// bounds, and the sharpest-first order must put the crisp one first.
RgbaImage checkerboard(int width, int height, int square) {
  RgbaImage image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The parity of column plus row picks the shade: with squares of 16, pixel (15, 0) gives 0 +
      // 0 and is dark, (16, 0) gives 1 + 0 and is light. The side must not be zero, since both
      // coordinates are divided by it.
      const std::uint8_t v = ((x / square + y / square) % 2) ? 230 : 25;
      std::uint8_t* p = image.pixel(x, y);
      // Equal channels make the board grey, which defocused relies on when it reads the first
      // channel only.
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  return image;
}

// A box blur of the given radius, along rows then along columns: a lens out of focus.
RgbaImage defocused(const RgbaImage& in, int radius) {
  auto pass = [radius](const RgbaImage& src, bool alongRows) {
    RgbaImage out(src.width, src.height);
    for (int y = 0; y < src.height; ++y) {
      for (int x = 0; x < src.width; ++x) {
        int sum = 0;
        int n = 0;
        for (int d = -radius; d <= radius; ++d) {
          const int sx = alongRows ? x + d : x;
          const int sy = alongRows ? y : y + d;
          // Samples beyond the border are left out and not counted, so the edges do not darken.
          // Along a row at x = 0 with radius 12, 13 of the 25 samples remain.
          if (sx < 0 || sy < 0 || sx >= src.width || sy >= src.height) continue;
          sum += src.view().pixel(sx, sy)[0];
          ++n;
        }
        std::uint8_t* p = out.pixel(x, y);
        // The sample at d = 0 lies inside the picture, so n is at least 1 for any radius from zero
        // up. The division drops the fraction.
        p[0] = p[1] = p[2] = static_cast<std::uint8_t>(sum / n);
        p[3] = 255;
      }
    }
    return out;
  };
  return pass(pass(in, true), false);
}

TEST(QualityBoundsTest, BlurWordsSelectTheBlurredPictureAndSharpWordsPutTheCrispOneFirst) {
  // The board is 32 by 24 whole squares, with hard edges all over the picture.
  const RgbaImage crisp = checkerboard(512, 384, 16);
  const double crispScore = laplacianVariance(crisp.view());
  // A full window covers 25 pixels, more than one square of 16, so away from the borders each
  // average mixes dark and light and the edges flatten.
  const double blurredScore = laplacianVariance(defocused(crisp, 12).view());

  ParseState blurry("blurry");
  // An empty context is enough, because the quality words do not depend on the library.
  runStage4Quality(blurry, {});
  // ASSERT stops the test here if the bound is unset, since the next lines dereference it.
  ASSERT_TRUE(blurry.filters.quality.blurScoreMax.has_value());
  EXPECT_LE(blurredScore, *blurry.filters.quality.blurScoreMax);
  EXPECT_GT(crispScore, *blurry.filters.quality.blurScoreMax);

  ParseState notBlurry("not blurry");
  runStage4Quality(notBlurry, {});
  ASSERT_TRUE(notBlurry.filters.quality.blurScoreMin.has_value());
  EXPECT_GE(crispScore, *notBlurry.filters.quality.blurScoreMin);
  // The blurred picture must fail this bound, or "not blurry" would still show it.
  EXPECT_LT(blurredScore, *notBlurry.filters.quality.blurScoreMin);

  ParseState sharpest("sharpest");
  runStage4Quality(sharpest, {});
  EXPECT_EQ(sharpest.sort.by, SortBy::blurScore);
  // The expected direction comes from the measured scores, so a measure that rose with blur would
  // demand ascending order here.
  EXPECT_EQ(sharpest.sort.order, crispScore > blurredScore ? SortOrder::desc : SortOrder::asc);
}

}  // namespace
}  // namespace zentu::query
