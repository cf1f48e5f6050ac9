// SPDX-License-Identifier: GPL-3.0-or-later
// Query plans: their JSON form both ways, how tolerant the reader is with what the cloud sends,
// and the predicates that pick a search path.

#include "plan_printers.h"
#include "shared/json_reading.h"
#include "shared/query/query_plan_json.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace zentu::query {

// Readable failure output: a plan prints as its JSON form.
void PrintTo(const QueryPlan& plan, std::ostream* os) { *os << planToJson(plan).dump(); }

namespace {

using Json = nlohmann::ordered_json;

// A literal with broken syntax already throws in parse(), before the plan reader sees it.
QueryPlan read(const char* json) { return planFromJson(Json::parse(json)); }

// Leaves the rest of the plan at its defaults, so a comparison with the result also checks that
// nothing else was set.
QueryPlan withFilters(StructuredFilters filters) {
  QueryPlan plan;
  plan.structuredFilters = std::move(filters);
  return plan;
}

// A plan with every field and every sub-filter set.
QueryPlan fullPlan() {
  StructuredFilters f;
  // The third member is the list of months, which is independent of the two bounds.
  f.dateRange = {"2021-07-01T00:00:00", "2021-07-31T23:59:59", {6, 7, 8}};
  // The members are filled by position. The last two stay unset here; localParserFilters() covers
  // the list of cities and the known flag.
  f.location = {48.8566, 2.3522, 25.0, "FR", "Paris", std::nullopt, std::nullopt};
  f.people.clusterNames = std::vector<std::string>{"Ana", "Ben"};
  f.trip.tripId = 7;
  f.entityClusters.clusterIds = std::vector<std::int64_t>{3, 9};
  // The two flags at the end stay unset here as well and are covered by localParserFilters().
  f.camera = {"Canon", "EOS R5", "RF 50mm", std::nullopt, std::nullopt};
  f.exposure = {100, 3200, 1.4, 2.8, 24.0, 70.0};
  f.quality = {120.5, 900.0};
  f.file.extensions = std::vector<std::string>{"heic", "dng"};
  f.file.mediaType = "image";
  f.file.minWidth = 4000;
  f.file.minHeight = 3000;
  f.aspectRatio = {1.2, 1.8};
  f.feelings.recognized = "joyful";
  f.transcript.searchTerms = {"happy birthday"};
  f.color.colors = {"red", "teal"};

  QueryPlan plan = withFilters(f);
  // One query of each mode, so that both wire names appear in the written text.
  plan.semanticQueries = {{"sunset over water", SemanticMode::required},
                          {"boat", SemanticMode::optional}};
  plan.captionSearchTerms = {"sailboat"};
  // Neither the field nor the direction is the default, because a default sort is not written and
  // its loss would go unnoticed. The limit of 50 differs from the default of 20 for the same
  // reason.
  plan.sort = {SortBy::date, SortOrder::asc};
  plan.limit = 50;
  plan.interpretation = "Sunsets in Paris, July 2021";
  // The default is cloud, so only local can show that the source survives the way through the
  // text.
  plan.decompositionSource = DecompositionSource::local;
  plan.unavailableDimensions = {"unnamed_person"};
  return plan;
}

// ---- write then read

struct RoundTripCase {
  const char* name;
  QueryPlan plan;
};

// No state of its own; each plan is built by the table below and reaches the test as its
// parameter.
class QueryPlanRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(QueryPlanRoundTripTest, ReadingTheWrittenPlanGivesAnEqualPlan) {
  const QueryPlan& plan = GetParam().plan;
  // Through text, as the plan travels.
  const Json written = Json::parse(planToJson(plan).dump());
  // The written text is attached to a failure, which tells whether the writer lost a field or the
  // reader did.
  EXPECT_EQ(planFromJson(written), plan) << written.dump();
}

// The smallest useful filter: one text in one sub-filter, with everything around it left at the
// defaults.
RoundTripCase mediaTypeOnly() {
  StructuredFilters f;
  f.file.mediaType = "video";
  return {"media_type_only", withFilters(f)};
}

// What the local parser alone writes: several cities, any trip, a capture kind, people with no
// one else.
RoundTripCase localParserFilters() {
  StructuredFilters f;
  f.people.clusterNames = std::vector<std::string>{"Anna"};
  // A plain flag and not an optional one, so only true can be told apart from the default.
  f.people.only = true;
  f.location.cityNames = std::vector<std::string>{"Paris", "Rome"};
  f.trip.anyTrip = true;
  f.file.captureKind = "screenshot";
  // False is an answer of its own here and must come back as false, not as absent. The phone flag
  // below checks the same for the camera, next to a flag that is true.
  f.location.known = false;
  f.camera.known = true;
  f.camera.phone = false;
  return {"local_parser_filters", withFilters(f)};
}

RoundTripCase entityClustersOnly() {
  StructuredFilters f;
  f.entityClusters.clusterIds = std::vector<std::int64_t>{42};
  return {"entity_clusters_only", withFilters(f)};
}

// Values at the edges of their types, which come back equal only if the writer and the reader keep
// full precision.
RoundTripCase extremeNumbers() {
  StructuredFilters f;
  f.trip.tripId = std::numeric_limits<std::int64_t>::max();
  // 2^53 + 1 is the first whole number a double cannot hold. If the ids passed through a double on
  // the way, it would come back as 2^53 and the plans would differ.
  f.entityClusters.clusterIds = std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min(), (std::int64_t{1} << 53) + 1, -1};
  f.location.latitude = -89.999999999999;
  f.location.longitude = 1e-300;
  // Zero is a value that was set, so it must be written and read back like any other number.
  f.exposure.isoMin = 0;
  f.quality.blurScoreMin = 0.1 + 0.2;  // not representable in few digits
  QueryPlan plan = withFilters(f);
  // The limit travels as it stands; neither direction is expected to clamp a negative one.
  plan.limit = -1;
  return {"extreme_numbers", plan};
}

RoundTripCase unusualTexts() {
  StructuredFilters f;
  f.camera.make = std::string();  // an empty text is still a value
  // Quotes and a backslash need escaping in JSON, and the letters take from one to four bytes in
  // UTF-8, so both the escaping and the multi-byte text are put to the test.
  f.location.cityName = "Zürich \"Altstadt\" \\ 東京 😀";
  QueryPlan plan = withFilters(f);
  // A line break and a tab may not stand raw inside a JSON string, so they have to be escaped on
  // writing and restored on reading.
  plan.semanticQueries = {{"line\nbreak\ttab", SemanticMode::optional}};
  // Text that looks like JSON has to stay text: it must not be parsed a second time.
  plan.interpretation = "{\"not\": \"json\"}";
  return {"unusual_texts", plan};
}

// Lets the table cover sort fields and directions without a plan builder for each pair.
RoundTripCase sortOnly(const char* name, SortBy by, SortOrder order) {
  QueryPlan plan;
  plan.sort = {by, order};
  return {name, plan};
}

// Differs from the empty plan only in its source, which shows that the source is kept even when
// nothing else is set.
RoundTripCase localEmpty() {
  QueryPlan plan;
  plan.decompositionSource = DecompositionSource::local;
  return {"empty_local", plan};
}

// The names are in snake case here and, as in the other tables, become part of the test names, so
// they must be unique within this list.
INSTANTIATE_TEST_SUITE_P(Plans, QueryPlanRoundTripTest,
                         ::testing::Values(RoundTripCase{"empty", QueryPlan{}}, localEmpty(), mediaTypeOnly(),
                                           entityClustersOnly(), localParserFilters(), RoundTripCase{"every_field", fullPlan()},
                                           extremeNumbers(), unusualTexts(),
                                           sortOnly("relevance_ascending", SortBy::relevance, SortOrder::asc),
                                           sortOnly("blur_descending", SortBy::blurScore, SortOrder::desc),
                                           sortOnly("file_size_ascending", SortBy::fileSize, SortOrder::asc)),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the written form

TEST(QueryPlanWriteTest, WritesOnlyWhatIsSetInAFixedKeyOrder) {
  // The source is the one key written for an empty plan. The default sort and limit are left out,
  // so a reader has to know the same defaults as the writer.
  EXPECT_EQ(planToJson(QueryPlan{}).dump(), R"({"decomposition_source":"cloud"})");

  // Compares text and not parsed documents, so the order of the keys and the form of the numbers
  // count too: 25.0 keeps its decimal place. Reordering the writer breaks this test even while the
  // round trips still pass.
  EXPECT_EQ(planToJson(fullPlan()).dump(),
            R"({"structured_filters":{)"
            R"("date_range":{"after":"2021-07-01T00:00:00","before":"2021-07-31T23:59:59","months":[6,7,8]},)"
            R"("location":{"latitude":48.8566,"longitude":2.3522,"radius_km":25.0,"country_code":"FR","city_name":"Paris"},)"
            R"("people":{"cluster_names":["Ana","Ben"]},"trip":{"trip_id":7},"entity_clusters":{"cluster_ids":[3,9]},)"
            R"("camera":{"make":"Canon","model":"EOS R5","lens_model":"RF 50mm"},)"
            R"("exposure":{"iso_min":100,"iso_max":3200,"aperture_min":1.4,"aperture_max":2.8,)"
            R"("focal_length_min":24.0,"focal_length_max":70.0},)"
            R"("quality":{"blur_score_min":120.5,"blur_score_max":900.0},)"
            R"("file":{"extensions":["heic","dng"],"media_type":"image","min_width":4000,"min_height":3000},)"
            R"("aspect_ratio":{"min":1.2,"max":1.8},"feelings":{"recognized":"joyful"},)"
            R"("transcript":{"search_terms":["happy birthday"]},"color":{"colors":["red","teal"]}},)"
            R"("semantic_queries":[{"term":"sunset over water","mode":"required"},{"term":"boat","mode":"optional"}],)"
            R"("caption_search_terms":["sailboat"],"sort":{"by":"date","order":"asc"},"limit":50,)"
            R"("interpretation":"Sunsets in Paris, July 2021","decomposition_source":"local",)"
            R"("unavailable_dimensions":["unnamed_person"]})");
}

// This is checked on the text because such a plan does not survive a round trip: a list that is
// set but empty is not written and so comes back as absent.
TEST(QueryPlanWriteTest, EmptyListsAndEmptyFeelingsAreNotWritten) {
  StructuredFilters f;
  // With its list left out, the people object would be empty, so its key must be missing from the
  // text as well. The same goes for the feelings and the entity clusters.
  f.people.clusterNames = std::vector<std::string>{};
  f.file.extensions = std::vector<std::string>{};
  // The one value that is really set. It keeps the file object in the output while the empty
  // extensions next to it are dropped.
  f.file.mediaType = "video";
  f.feelings.recognized = std::string();
  f.entityClusters.clusterIds = std::vector<std::int64_t>{};
  EXPECT_EQ(planToJson(withFilters(f)).dump(),
            R"({"structured_filters":{"file":{"media_type":"video"}},"decomposition_source":"cloud"})");
}

// ---- tolerant reading

struct ReadCase {
  const char* name;
  // The document as raw text, so the table can hold wrong types that a plan object could not
  // express.
  const char* json;
  // The whole plan, not just the field under test, so a value that lands in the wrong place shows
  // as well.
  QueryPlan expected;
};

// The instantiation puts its prefix before this name, which keeps these cases apart from the plain
// tests further down that use the same suite name.
class QueryPlanReadTest : public ::testing::TestWithParam<ReadCase> {};

// Reading must also not throw here; documents that have to fail belong to QueryPlanFailureTest.
TEST_P(QueryPlanReadTest, ReadsAsExpected) { EXPECT_EQ(read(GetParam().json), GetParam().expected); }

// Takes a plain function pointer, so the lambdas in the table cannot capture anything. The change
// is applied to a default plan, and fields it does not name are expected at their defaults.
QueryPlan planWith(void (*change)(QueryPlan&)) {
  QueryPlan plan;
  change(plan);
  return plan;
}

// A value that cannot be used mostly leaves its field at the default, as if the key were missing.
// For the limit this means that 7.9 is cut to 7 and -7.9 to -7, and "7" in quotes is accepted, but
// "7.5" in quotes, true and numbers beyond 64 bits are not. Wire names are matched exactly, case
// included: "ASC" is no order and falls back to descending, and "LOCAL" is no source and falls
// back to cloud.
INSTANTIATE_TEST_SUITE_P(
    Documents, QueryPlanReadTest,
    ::testing::Values(
        ReadCase{"empty_object", "{}", QueryPlan{}},
        // What is left out and what is joined are read one level deep: a nesting past it is dropped.
        ReadCase{"nested_lists_one_level",
                 R"({"structured_filters": {"exclusions": [{"camera": {"make": "Canon"},
                      "exclusions": [{"camera": {"make": "Nikon"}}]}, {"exclusions": [{"file": {"media_type": "video"}}]}],
                      "any_of": [{"file": {"media_type": "video"}}, {"any_of": [{"camera": {"make": "Nikon"}}]}]}})",
                 planWith([](QueryPlan& p) {
                   // The first excluded entry keeps its camera and loses the exclusions nested
                   // inside it.
                   StructuredFilters canon;
                   canon.camera.make = "Canon";
                   StructuredFilters videos;
                   videos.file.mediaType = "video";
                   // The second entry held nothing but a nested list. Once that is dropped the
                   // entry is empty, and it must not stay behind as a filter without conditions.
                   p.structuredFilters.exclusions = {canon};
                   // The key any_of fills the alternatives. Its second entry disappears in the
                   // same way, because it consisted only of a nested any_of.
                   p.structuredFilters.alternatives = {videos};
                   p.decompositionSource = DecompositionSource::cloud;
                 })},
        ReadCase{"not_an_object", "[1, 2]", QueryPlan{}},
        // A yes or no is a JSON boolean: anything else says neither.
        ReadCase{"presence_and_phone",
                 R"({"structured_filters": {"location": {"known": false}, "camera": {"known": true, "phone": true}}})",
                 planWith([](QueryPlan& p) {
                   // The flag is set to false and not left unset: the document says outright that
                   // the position is not known.
                   p.structuredFilters.location.known = false;
                   p.structuredFilters.camera.known = true;
                   p.structuredFilters.camera.phone = true;
                 })},
        ReadCase{"presence_not_a_boolean", R"({"structured_filters": {"location": {"known": "yes"}, "camera": {"phone": 1}}})",
                 QueryPlan{}},
        ReadCase{"nulls_everywhere",
                 R"({"structured_filters":null,"semantic_queries":null,"caption_search_terms":null,"sort":null,
                     "limit":null,"interpretation":null,"decomposition_source":null,"unavailable_dimensions":null})",
                 QueryPlan{}},
        ReadCase{"limit_as_text", R"({"limit":"7"})", planWith([](QueryPlan& p) { p.limit = 7; })},
        ReadCase{"limit_as_text_with_spaces_and_sign", R"({"limit":" +7 "})", planWith([](QueryPlan& p) { p.limit = 7; })},
        ReadCase{"limit_real_truncated", R"({"limit":7.9})", planWith([](QueryPlan& p) { p.limit = 7; })},
        ReadCase{"limit_negative_real_truncated_toward_zero", R"({"limit":-7.9})",
                 planWith([](QueryPlan& p) { p.limit = -7; })},
        ReadCase{"limit_not_a_number", R"({"limit":"x"})", QueryPlan{}},
        ReadCase{"limit_real_text", R"({"limit":"7.5"})", QueryPlan{}},
        ReadCase{"limit_huge_real", R"({"limit":1e300})", QueryPlan{}},
        ReadCase{"limit_beyond_64_bits", R"({"limit":18446744073709551615})", QueryPlan{}},
        ReadCase{"limit_text_beyond_64_bits", R"({"limit":"99999999999999999999"})", QueryPlan{}},
        ReadCase{"limit_boolean", R"({"limit":true})", QueryPlan{}},
        ReadCase{"sort_member_name_instead_of_wire_name", R"({"sort":{"by":"blurScore","order":"desc"}})",
                 QueryPlan{}},
        ReadCase{"sort_wire_name", R"({"sort":{"by":"blur_score","order":"asc"}})",
                 planWith([](QueryPlan& p) { p.sort = {SortBy::blurScore, SortOrder::asc}; })},
        ReadCase{"sort_unknown_order_is_descending", R"({"sort":{"by":"file_size","order":"ASC"}})",
                 planWith([](QueryPlan& p) { p.sort = {SortBy::fileSize, SortOrder::desc}; })},
        ReadCase{"sort_not_an_object", R"({"sort":"date"})", QueryPlan{}},
        ReadCase{"source_local", R"({"decomposition_source":"local"})",
                 planWith([](QueryPlan& p) { p.decompositionSource = DecompositionSource::local; })},
        ReadCase{"source_unknown_is_cloud", R"({"decomposition_source":"LOCAL"})", QueryPlan{}},
        ReadCase{"semantic_queries_skip_non_objects_and_default_the_mode",
                 R"({"semantic_queries":["dog", 5, null, {"term":"beach"}, {"term":"sea","mode":"optional"},
                                         {"term":"sky","mode":"OPTIONAL"}]})",
                 planWith([](QueryPlan& p) {
                   // The text, the number and the null at the front are skipped without an error.
                   // A missing mode and the misspelled "OPTIONAL" both give required, so only the
                   // exact "optional" loosens a query.
                   p.semanticQueries = {{"beach", SemanticMode::required},
                                        {"sea", SemanticMode::optional},
                                        {"sky", SemanticMode::required}};
                 })},
        ReadCase{"semantic_queries_not_a_list", R"({"semantic_queries":{"term":"dog"}})", QueryPlan{}},
        ReadCase{"text_lists_keep_text_forms",
                 R"({"caption_search_terms":["cake", 5, null, true, 2.5], "unavailable_dimensions":"unnamed_person"})",
                 planWith([](QueryPlan& p) {
                   // Numbers and booleans are taken over in their text form, 5 as "5" and true as
                   // "true", and the null is dropped. The unavailable dimensions stay empty,
                   // because a bare text is not read as a list with one entry.
                   p.captionSearchTerms = {"cake", "5", "true",
                                           "2.5"};
                 })},
        ReadCase{"structured_filters_not_an_object", R"({"structured_filters":"everything"})", QueryPlan{}},
        ReadCase{"sub_filter_not_an_object", R"({"structured_filters":{"camera":"Canon","trip":[1]}})", QueryPlan{}},
        ReadCase{"cluster_ids_mixed",
                 R"({"structured_filters":{"entity_clusters":{"cluster_ids":["4", 5.7, null, "x", {}, 1e300]}}})",
                 planWith([](QueryPlan& p) {
                   // "4" is read from its text and 5.7 is cut to 5. The null, the "x", the object
                   // and 1e300, which no 64-bit integer can hold, are left out without spoiling
                   // the rest.
                   p.structuredFilters.entityClusters.clusterIds = std::vector<std::int64_t>{4, 5};
                 })},
        ReadCase{"cluster_ids_empty_reads_as_absent", R"({"structured_filters":{"entity_clusters":{"cluster_ids":[]}}})",
                 QueryPlan{}},
        ReadCase{"cluster_ids_nothing_usable_reads_as_absent",
                 R"({"structured_filters":{"entity_clusters":{"cluster_ids":["x", null]}}})", QueryPlan{}},
        ReadCase{"cluster_names_text_forms",
                 R"({"structured_filters":{"people":{"cluster_names":["Ana", 3, null]}}})",
                 planWith([](QueryPlan& p) {
                   // The number becomes the name "3" and the null is dropped. The colours below
                   // are stricter: there a number in the list is left out.
                   p.structuredFilters.people.clusterNames = std::vector<std::string>{"Ana", "3"};
                 })},
        ReadCase{"cluster_names_empty_list_kept_as_empty",
                 R"({"structured_filters":{"people":{"cluster_names":[]}}})",
                 planWith([](QueryPlan& p) { p.structuredFilters.people.clusterNames = std::vector<std::string>{}; })},
        ReadCase{"colors_and_transcript_keep_only_texts",
                 R"({"structured_filters":{"color":{"colors":["red", 3]},"transcript":{"search_terms":"hello"}}})",
                 planWith([](QueryPlan& p) { p.structuredFilters.color.colors = {"red"}; })},
        ReadCase{"months_keep_only_numbers_of_months",
                 R"({"structured_filters":{"date_range":{"months":[12, "1", 0, 13, "x", 2.0, -3]}}})",
                 planWith([](QueryPlan& p) { p.structuredFilters.dateRange.months = {12, 1, 2}; })},
        ReadCase{"months_of_no_month_are_no_filter", R"({"structured_filters":{"date_range":{"months":[0, 13]}}})",
                 QueryPlan{}},
        ReadCase{"feeling_that_is_a_number_is_dropped", R"({"structured_filters":{"feelings":{"recognized":5}}})",
                 QueryPlan{}},
        ReadCase{"reals_from_integers_and_texts",
                 R"({"structured_filters":{"location":{"latitude":52,"longitude":"13.4","radius_km":"far"},
                                           "exposure":{"iso_min":"200","iso_max":3200.9,"aperture_min":"1e0"}}})",
                 planWith([](QueryPlan& p) {
                   // A whole number is accepted where a real one is expected, and so is the text
                   // "13.4" for the longitude. The radius "far" is no number, so it stays absent
                   // while its neighbours are kept.
                   p.structuredFilters.location.latitude = 52.0;
                   p.structuredFilters.location.longitude = 13.4;
                   p.structuredFilters.exposure.isoMin = 200;
                   // 3200.9 is cut and not rounded, as with the limit; rounding would give 3201.
                   p.structuredFilters.exposure.isoMax = 3200;
                   p.structuredFilters.exposure.apertureMin = 1.0;
                 })},
        ReadCase{"reals_that_are_not_finite_read_as_absent",
                 R"({"structured_filters":{"quality":{"blur_score_min":"inf","blur_score_max":"nan"},
                                           "aspect_ratio":{"min":true,"max":[1]}}})",
                 QueryPlan{}},
        ReadCase{"null_texts_are_accepted",
                 R"({"structured_filters":{"camera":{"make":null,"model":"X100V"},"date_range":{"after":null}}})",
                 planWith([](QueryPlan& p) { p.structuredFilters.camera.model = "X100V"; })}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- failures

enum class ErrorKind { format, type };

// One document that has to fail, with the kind of error it must raise.
struct FailureCase {
  const char* name;
  const char* json;
  // Selects the branch of the test: format expects JsonFormatError and its message, type expects
  // JsonTypeError.
  ErrorKind kind;
};

class QueryPlanFailureTest : public ::testing::TestWithParam<FailureCase> {};

// These are the limits of the tolerant reading: the error has to leave planFromJson(), and no
// partly filled plan is returned.
TEST_P(QueryPlanFailureTest, FailsTheWholeRead) {
  const FailureCase& c = GetParam();
  // Parsed before the expected failure is looked for, so a literal with broken syntax cannot pass
  // for an error of the plan reader.
  const Json document = Json::parse(c.json);
  if (c.kind == ErrorKind::format) {
    // EXPECT_THROW checks only the type of an exception, so a try block is needed to get at the
    // message as well.
    try {
      planFromJson(document);
      // Reached only when nothing was thrown. Without it, a read that succeeds would pass the test
      // in silence.
      FAIL() << "read without failing";
    } catch (const JsonFormatError& error) {
      // The same message is expected whether the term is missing, empty, a number or null, so the
      // text must fit all four.
      EXPECT_STREQ(error.what(), "semantic_queries entry missing or empty \"term\" field");
    }
  } else {
    // Only the type is checked here, so the wording of these messages can change freely.
    EXPECT_THROW(planFromJson(document), JsonTypeError);
  }
}

// The first case puts a good entry before the bad one, so it shows that one entry without a term
// is enough to fail the document. The type cases are text fields that hold something other than
// text. A null is accepted there, as null_texts_are_accepted shows, and number fields fall back to
// absent instead of failing.
INSTANTIATE_TEST_SUITE_P(
    Documents, QueryPlanFailureTest,
    ::testing::Values(FailureCase{"term_missing", R"({"semantic_queries":[{"term":"ok"},{"mode":"optional"}]})", ErrorKind::format},
                      FailureCase{"term_empty", R"({"semantic_queries":[{"term":""}]})", ErrorKind::format},
                      FailureCase{"term_not_text", R"({"semantic_queries":[{"term":5}]})", ErrorKind::format},
                      FailureCase{"term_null", R"({"semantic_queries":[{"term":null}]})", ErrorKind::format},
                      FailureCase{"mode_not_text", R"({"semantic_queries":[{"term":"dog","mode":1}]})", ErrorKind::type},
                      FailureCase{"interpretation_not_text", R"({"interpretation":5})", ErrorKind::type},
                      FailureCase{"source_not_text", R"({"decomposition_source":true})", ErrorKind::type},
                      FailureCase{"sort_by_not_text", R"({"sort":{"by":1}})", ErrorKind::type},
                      FailureCase{"sort_order_not_text", R"({"sort":{"order":["asc"]}})", ErrorKind::type},
                      FailureCase{"date_after_not_text", R"({"structured_filters":{"date_range":{"after":2021}}})", ErrorKind::type},
                      FailureCase{"country_code_not_text", R"({"structured_filters":{"location":{"country_code":1}}})", ErrorKind::type},
                      FailureCase{"city_not_text", R"({"structured_filters":{"location":{"city_name":{}}}})", ErrorKind::type},
                      FailureCase{"make_not_text", R"({"structured_filters":{"camera":{"make":3}}})", ErrorKind::type},
                      FailureCase{"lens_not_text", R"({"structured_filters":{"camera":{"lens_model":false}}})", ErrorKind::type},
                      FailureCase{"media_type_not_text", R"({"structured_filters":{"file":{"media_type":["video"]}}})", ErrorKind::type}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- predicates

struct PredicateCase {
  // Also the name of the generated test, as in the tables above.
  const char* name;
  StructuredFilters filters;
  // hasAny() is tested as the exact opposite of this, so it needs no column of its own.
  bool empty;
  bool mediaTypeOnly;
  bool entityClustersOnly;
};

// The filters are built directly and not read from JSON, so these cases test the predicates alone.
class StructuredFiltersPredicateTest : public ::testing::TestWithParam<PredicateCase> {};

// All the predicates are asked for each row, so a row that is about one of them also guards the
// others against a wrong yes.
TEST_P(StructuredFiltersPredicateTest, AnswerAsExpected) {
  const PredicateCase& c = GetParam();
  EXPECT_EQ(c.filters.isEmpty(), c.empty);
  EXPECT_EQ(c.filters.hasAny(), !c.empty);
  EXPECT_EQ(c.filters.isMediaTypeOnly(), c.mediaTypeOnly);
  EXPECT_EQ(c.filters.isEntityClustersOnly(), c.entityClustersOnly);
}

// The counterpart of planWith() for bare filters; it too takes only lambdas that capture nothing.
StructuredFilters filters(void (*change)(StructuredFilters&)) {
  StructuredFilters f;
  change(f);
  return f;
}

// The two "only" predicates treat a transcript differently: clusters with a transcript still count
// as clusters only, while a media type with a transcript is no longer a media type only. The last
// row shows that a number counts as set even when it is zero.
INSTANTIATE_TEST_SUITE_P(
    Filters, StructuredFiltersPredicateTest,
    ::testing::Values(
        PredicateCase{"nothing", {}, true, false, false},
        PredicateCase{"empty_lists_and_empty_feeling_are_not_set", filters([](StructuredFilters& f) {
                        // These fields are set but hold nothing, and the predicates must treat
                        // them as if they were absent, in line with the writer, which leaves them
                        // out.
                        f.people.clusterNames = std::vector<std::string>{};
                        f.file.extensions = std::vector<std::string>{};
                        f.entityClusters.clusterIds = std::vector<std::int64_t>{};
                        f.feelings.recognized = std::string();
                      }),
                      true, false, false},
        PredicateCase{"media_type_with_empty_extensions", filters([](StructuredFilters& f) {
                        f.file.mediaType = "video";
                        // An empty list of extensions adds no condition, so the media type is
                        // still alone.
                        f.file.extensions = std::vector<std::string>{};
                      }),
                      false, true, false},
        PredicateCase{"media_type_and_empty_camera_make", filters([](StructuredFilters& f) {
                        f.file.mediaType = "video";
                        // An empty text is different from an empty list: it counts as a value, so
                        // the media type is no longer alone. The round trip of unusualTexts()
                        // relies on the same rule.
                        f.camera.make = std::string();
                      }),
                      false, false, false},
        PredicateCase{"media_type_and_extension", filters([](StructuredFilters& f) {
                        f.file.mediaType = "image";
                        // Extensions sit in the same sub-filter as the media type, so it is not
                        // enough for the predicate to see that the other sub-filters are empty.
                        f.file.extensions = std::vector<std::string>{"png"};
                      }),
                      false, false, false},
        PredicateCase{"media_type_and_minimum_width", filters([](StructuredFilters& f) {
                        f.file.mediaType = "image";
                        // The same check for a number in the file sub-filter.
                        f.file.minWidth = 1000;
                      }),
                      false, false, false},
        PredicateCase{"media_type_and_transcript", filters([](StructuredFilters& f) {
                        f.file.mediaType = "video";
                        f.transcript.searchTerms = {"hello"};
                      }),
                      false, false, false},
        PredicateCase{"clusters_only", filters([](StructuredFilters& f) {
                        f.entityClusters.clusterIds = std::vector<std::int64_t>{1};
                      }),
                      false, false, true},
        PredicateCase{"clusters_and_transcript", filters([](StructuredFilters& f) {
                        f.entityClusters.clusterIds = std::vector<std::int64_t>{1};
                        // The one addition in this table that leaves isEntityClustersOnly() true.
                        f.transcript.searchTerms = {"woof"};
                      }),
                      false, false, true},
        PredicateCase{"clusters_and_media_type", filters([](StructuredFilters& f) {
                        f.entityClusters.clusterIds = std::vector<std::int64_t>{1};
                        // Each of the two fields alone would satisfy its own predicate; together
                        // they must satisfy neither.
                        f.file.mediaType = "video";
                      }),
                      false, false, false},
        PredicateCase{"clusters_and_colour", filters([](StructuredFilters& f) {
                        f.entityClusters.clusterIds = std::vector<std::int64_t>{1};
                        f.color.colors = {"red"};
                      }),
                      false, false, false},
        PredicateCase{"clusters_and_feeling", filters([](StructuredFilters& f) {
                        f.entityClusters.clusterIds = std::vector<std::int64_t>{1};
                        // A feeling with text in it counts as a condition, unlike the empty one in
                        // the second row.
                        f.feelings.recognized = "calm";
                      }),
                      false, false, false},
        PredicateCase{"only_a_transcript", filters([](StructuredFilters& f) {
                        // A transcript is tolerated beside clusters but does not stand in for
                        // them: without any ids the answer is no.
                        f.transcript.searchTerms = {"hello"};
                      }),
                      false, false, false},
        PredicateCase{"only_a_radius", filters([](StructuredFilters& f) { f.location.radiusKm = 0.0; }), false,
                      false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QueryPlanReadTest, IntegerTextsAreWholeDecimalNumbers) {
  // The second value is the limit that should be read. For refused texts it is 20, the default, so
  // changing the default means changing these rows. One sign and surrounding white space are
  // allowed, while a second sign, an exponent, a hexadecimal prefix or a trailing letter are not.
  // The longest row is the largest 64-bit value, which must still fit.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"-7", -7}, {"\t7\n", 7}, {"+0", 0}, {"+-7", 20}, {"--7", 20}, {"7x", 20}, {"0x10", 20},
      {"", 20},   {"+", 20},    {"-", 20}, {"1e3", 20}, {"9223372036854775807", 9223372036854775807},
  };
  for (const auto& [text, limit] : cases) {
    Json document = Json::object();
    // Assigned as a value and not spliced into a literal, so the tab and the line break need no
    // escaping.
    document["limit"] = text;
    EXPECT_EQ(planFromJson(document).limit, limit) << '"' << text << '"';
  }
}

// A real number may come as its text in decimal notation, with white space of any script around it.
TEST(QueryPlanReadTest, RealTextsAreFiniteDecimalNumbers) {
  // An empty optional means that the text is refused. 4e-320 lies below the smallest normal double
  // but can still be represented, so it is kept, whereas 1e400 is too large and 1e-400 too small
  // to be anything but zero, and both are refused. The white space in the third row is a no-break
  // space in front and an ideographic space behind.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"1.5", 1.5},          {" +.5\n", 0.5},        {"-5.", -5.0},         {"1E3", 1000.0},
      {"\u00a02.5\u3000", 2.5}, {"4e-320", 4e-320},    {"1e400", std::nullopt}, {"1e-400", std::nullopt},
      {"+-1", std::nullopt}, {"0x10", std::nullopt}, {"1,5", std::nullopt}, {"inf", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    Json document;
    // Indexing a null document by key turns it into an object, so this one line creates both outer
    // levels and the value.
    document["structured_filters"]["quality"]["blur_score_min"] = text;
    EXPECT_EQ(planFromJson(document).structuredFilters.quality.blurScoreMin, expected) << '"' << text << '"';
  }
}

// Ties the reader to the predicates: what the reader leaves out must also not count as a
// condition.
TEST(QueryPlanReadTest, PredicatesFollowWhatWasRead) {
  const QueryPlan plan = read(
      R"({"structured_filters":{"entity_clusters":{"cluster_ids":[3]},"transcript":{"search_terms":["bark"]}}})");
  // The transcript in the document does not change the answer, just as in the table of predicates.
  EXPECT_TRUE(plan.structuredFilters.isEntityClustersOnly());
  EXPECT_FALSE(plan.structuredFilters.isMediaTypeOnly());
  // An empty list of ids reads as absent, so there are no clusters left for the filter to consist
  // of.
  EXPECT_FALSE(read(R"({"structured_filters":{"entity_clusters":{"cluster_ids":[]}}})")
                   .structuredFilters.isEntityClustersOnly());
}

// ---- merging a place into a location filter

TEST(LocationFilterTest, MergedSetsButNeverClears) {
  // Has coordinates, a radius and a city but no country, so one merge can fill a gap and the next
  // can replace a value.
  const LocationFilter base{1.5, 2.5, 10.0, std::nullopt, "Lyon", std::nullopt, std::nullopt};

  // The city is the first argument and the country the second. The country fills the gap; the
  // absent city must leave Lyon in place and not clear it.
  const LocationFilter country = base.merged(std::nullopt, "FR");
  EXPECT_EQ(country, (LocationFilter{1.5, 2.5, 10.0, "FR", "Lyon", std::nullopt, std::nullopt}));

  // Built on the result of the first merge: Paris replaces Lyon, and the country set before stays.
  // The coordinates and the radius are expected unchanged although the city is a different one.
  const LocationFilter city = country.merged("Paris", std::nullopt);
  EXPECT_EQ(city, (LocationFilter{1.5, 2.5, 10.0, "FR", "Paris", std::nullopt, std::nullopt}));

  // With nothing to set, the merge gives back an equal filter.
  EXPECT_EQ(city.merged(std::nullopt, std::nullopt), city);
  EXPECT_EQ(base.cityName, "Lyon");  // the original is untouched
}

// ---- names

TEST(QueryPlanNamesTest, WireNamesMapBack) {
  // The list is written out by hand, so a new enumerator has to be added here to be covered.
  for (const SortBy by : {SortBy::relevance, SortBy::blurScore, SortBy::date, SortBy::fileSize}) {
    EXPECT_EQ(sortByFromWire(std::string(sortByWireName(by))), by);
  }
  // A missing name and an unknown one both fall back to relevance, so reading a sort field never
  // needs an error path.
  EXPECT_EQ(sortByFromWire(std::nullopt), SortBy::relevance);
  // This is the name of the enumerator; the wire name is "file_size". The two must not be accepted
  // for each other.
  EXPECT_EQ(sortByFromWire("fileSize"), SortBy::relevance);
}

}  // namespace
}  // namespace zentu::query
