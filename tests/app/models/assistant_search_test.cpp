// SPDX-License-Identifier: GPL-3.0-or-later
// What assistants did, as the cloud reports it: searches with their availability and
// fingerprints, the organization of favourites and collections, and the availability phrases.

#include "app/models/assistant_organization.h"
#include "app/models/assistant_search.h"
#include "support/qt_printers.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <limits>

namespace zentu {
namespace {

using Json = nlohmann::ordered_json;

// ---- searches

TEST(AssistantSearchReadTest, ReadsEveryField) {
  // The raw JSON covers the full shape of a search, and its device list mixes one complete entry
  // with a plain text and an object that has only a numeric id. One document therefore shows both
  // that good fields are read and that an odd entry beside them does not spoil the read.
  const AssistantSearch search = AssistantSearch::fromJson(Json::parse(R"({
    "tool_name": "search_photos", "query_text": "beach at dusk", "result_count": 3,
    "created_at": "2024-05-01T10:00:00Z",
    "file_hashes": ["aa", "bb"],
    "availability": {"aa": {"logical_photo_id": "lp-1",
                            "devices": [{"device_id": "d1", "platform": "ios", "display_name": "Ana's phone"},
                                        "not a device", {"device_id": 7}]}},
    "fingerprints": {"aa": {"phash": -42, "exif_key": "2024:05:01 10:00:00|Apple|iPhone 15"}}
  })"));

  // The expected value is built field by field and compared as a whole at the end, so a field read
  // into the wrong place fails the test even where no line names it.
  AssistantSearch expected;
  expected.toolName = QStringLiteral("search_photos");
  expected.queryText = QStringLiteral("beach at dusk");
  expected.resultCount = 3;
  expected.createdAt = QStringLiteral("2024-05-01T10:00:00Z");
  expected.fileHashes = {QStringLiteral("aa"), QStringLiteral("bb")};
  // Three list entries give two devices. The text entry is dropped, while the object with id 7
  // stays: its number becomes the text "7", its missing platform an empty string and its missing
  // name an absent value.
  expected.availability[QStringLiteral("aa")] =
      PhotoAvailability{QStringLiteral("lp-1"),
                        {AvailabilityDevice{QStringLiteral("d1"), QStringLiteral("ios"), QStringLiteral("Ana's phone")},
                         AvailabilityDevice{QStringLiteral("7"), QString(), std::nullopt}}};
  // The hash is signed, so -42 has to come back negative. The bars inside the key are part of one
  // text and are not split.
  expected.fingerprints[QStringLiteral("aa")] =
      PhotoFingerprint{-42, QStringLiteral("2024:05:01 10:00:00|Apple|iPhone 15")};
  EXPECT_EQ(search, expected);
}

// One document that must be read without an exception, with the check for its result. The check is
// a plain function pointer, so the lambdas in the table must not capture anything.
struct TolerantCase {
  const char* name;
  const char* json;
  void (*expect)(const AssistantSearch&);
};

class AssistantSearchTolerantTest : public ::testing::TestWithParam<TolerantCase> {};

TEST_P(AssistantSearchTolerantTest, ReadsWithoutFailing) {
  GetParam().expect(AssistantSearch::fromJson(Json::parse(GetParam().json)));
}

// A wrong kind of container or a missing field gives the default value here, not an exception. The
// number 1e300 is valid JSON but fits no count, so it reads as 0. GoogleTest needs the case names
// to be unique and made of letters, digits and underscores, since they become part of the test
// names.
INSTANTIATE_TEST_SUITE_P(
    Documents, AssistantSearchTolerantTest,
    ::testing::Values(
        TolerantCase{"empty", "{}",
                     [](const AssistantSearch& s) { EXPECT_EQ(s, AssistantSearch{}); }},
        TolerantCase{"not_an_object", "[]", [](const AssistantSearch& s) { EXPECT_EQ(s, AssistantSearch{}); }},
        TolerantCase{"hashes_keep_only_texts", R"({"file_hashes": ["aa", 5, null, {"x": 1}, "bb"]})",
                     [](const AssistantSearch& s) {
                       // The number, the null and the object are skipped, not turned into text,
                       // and the two remaining hashes keep their order.
                       EXPECT_EQ(s.fileHashes, (std::vector<QString>{QStringLiteral("aa"), QStringLiteral("bb")}));
                     }},
        TolerantCase{"hashes_not_a_list", R"({"file_hashes": "aa"})",
                     [](const AssistantSearch& s) { EXPECT_TRUE(s.fileHashes.empty()); }},
        TolerantCase{"availability_that_is_text_is_dropped",
                     R"({"availability": {"aa": "phone", "bb": {"devices": "none"}}, "fingerprints": [1]})",
                     [](const AssistantSearch& s) {
                       // The entry "aa" is text, so it leaves no key behind. The entry "bb" is an
                       // object and keeps its key, though its "devices" is not a list and reads as
                       // no devices. A list in place of the fingerprints object gives an empty
                       // map.
                       EXPECT_EQ(s.availability.size(), 1u);
                       EXPECT_FALSE(s.availability.contains(QStringLiteral("aa")));
                       EXPECT_EQ(s.availability.at(QStringLiteral("bb")), PhotoAvailability{});
                       EXPECT_TRUE(s.fingerprints.empty());
                     }},
        TolerantCase{"text_forms_and_counts",
                     R"({"tool_name": 5, "created_at": 1700000000, "result_count": 3.9, "query_text": null})",
                     [](const AssistantSearch& s) {
                       // Tool name and creation time accept a number and keep its written digits.
                       // The count 3.9 is cut to 3, not rounded to 4, and a null query text reads
                       // as absent.
                       EXPECT_EQ(s.toolName, QStringLiteral("5"));
                       EXPECT_EQ(s.createdAt, QStringLiteral("1700000000"));
                       EXPECT_EQ(s.resultCount, 3);
                       EXPECT_EQ(s.queryText, std::nullopt);
                     }},
        TolerantCase{"result_count_out_of_range", R"({"result_count": 1e300})",
                     [](const AssistantSearch& s) { EXPECT_EQ(s.resultCount, 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

// One document whose single field has a kind the reader must refuse.
struct StrictCase {
  const char* name;
  const char* json;
};

class AssistantSearchStrictTest : public ::testing::TestWithParam<StrictCase> {};

// The exception has to leave fromJson itself, even when the bad field lies several levels down, as
// with a display name inside a device inside an availability entry.
TEST_P(AssistantSearchStrictTest, FailsTheRead) {
  EXPECT_THROW(AssistantSearch::fromJson(Json::parse(GetParam().json)), JsonTypeError);
}

// These fields do not convert between kinds: the query text 5 fails although the tool name 5 is
// accepted, and the count "3" fails although 3.9 is accepted. A change that makes the reader more
// lenient or more strict has to move a case between this table and the tolerant one.
INSTANTIATE_TEST_SUITE_P(
    Documents, AssistantSearchStrictTest,
    ::testing::Values(StrictCase{"query_text_number", R"({"query_text": 5})"},
                      StrictCase{"result_count_text", R"({"result_count": "3"})"},
                      StrictCase{"logical_photo_id_number", R"({"availability": {"aa": {"logical_photo_id": 1}}})"},
                      StrictCase{"display_name_list",
                                 R"({"availability": {"aa": {"devices": [{"display_name": ["x"]}]}}})"},
                      StrictCase{"phash_text", R"({"fingerprints": {"aa": {"phash": "12"}}})"},
                      StrictCase{"exif_key_number", R"({"fingerprints": {"aa": {"exif_key": 12}}})"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- perceptual hashes keep every bit

struct HashCase {
  const char* name;
  // The number as JSON source text. It is placed in the document without quotes, so the parser
  // itself decides whether it is a signed integer, an unsigned integer or a real.
  const char* written;
  // Empty when the value cannot be held as a 64-bit hash, which is different from a hash of 0.
  std::optional<qint64> expected;
};

class PhotoFingerprintHashTest : public ::testing::TestWithParam<HashCase> {};

TEST_P(PhotoFingerprintHashTest, ReadsTheExactBits) {
  // For the first case this gives {"phash": 9007199254740993}. Writing the digits directly avoids
  // passing them through a C++ number first, which could already change them.
  const std::string json = std::string(R"({"phash": )") + GetParam().written + "}";
  EXPECT_EQ(PhotoFingerprint::fromJson(Json::parse(json)).phash, GetParam().expected);
}

// A double holds whole numbers exactly only up to 2^53, so 9007199254740993, which is 2^53 + 1,
// would come back as ...992 if it were read through one. Values above the signed range keep their
// bit pattern: 18446744073709551615 has all 64 bits set and becomes -1, and 9223372036854775809,
// which is 2^63 + 1, becomes the minimum plus 1. A real is cut toward zero, and one that does not
// fit gives no hash.
INSTANTIATE_TEST_SUITE_P(
    Values, PhotoFingerprintHashTest,
    ::testing::Values(HashCase{"above_2_53", "9007199254740993", qint64{9007199254740993}},
                      HashCase{"largest_signed", "9223372036854775807", std::numeric_limits<qint64>::max()},
                      HashCase{"smallest_signed", "-9223372036854775808", std::numeric_limits<qint64>::min()},
                      HashCase{"negative_odd", "-9007199254740993", qint64{-9007199254740993}},
                      HashCase{"unsigned_all_bits_is_minus_one", "18446744073709551615", qint64{-1}},
                      HashCase{"unsigned_high_bit", "9223372036854775809", std::numeric_limits<qint64>::min() + 1},
                      HashCase{"real_truncated", "123.9", qint64{123}},
                      HashCase{"real_beyond_64_bits", "1e300", std::nullopt},
                      HashCase{"null", "null", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Six hashes with two keys give twelve combinations. An absent hash and a hash of 0 are both
// present because writing must keep them apart.
TEST(PhotoFingerprintTest, SurvivesWritingAndReading) {
  for (const std::optional<qint64> hash :
       {std::optional<qint64>{}, std::optional<qint64>{0}, std::optional<qint64>{(qint64{1} << 53) + 1},
        std::optional<qint64>{-((qint64{1} << 53) + 1)}, std::optional<qint64>{std::numeric_limits<qint64>::max()},
        std::optional<qint64>{std::numeric_limits<qint64>::min()}}) {
    for (const std::optional<QString>& key : {std::optional<QString>{}, std::optional<QString>{QStringLiteral("k")}}) {
      const PhotoFingerprint fingerprint{hash, key};
      // The value goes through text, not just through a JSON object in memory, so the printing and
      // parsing of large numbers are tested too.
      const std::string text = fingerprint.toJson().dump();
      EXPECT_EQ(PhotoFingerprint::fromJson(Json::parse(text)), fingerprint) << text;
    }
  }
}

// ---- availability phrases

AvailabilityDevice device(const char* id, const char* platform, std::optional<QString> name = std::nullopt) {
  // The name is optional: without it the label has to come from the platform.
  return AvailabilityDevice{QString::fromUtf8(id), QString::fromUtf8(platform), std::move(name)};
}

// A name wins once its surrounding white space is removed. A name that is empty or only white
// space counts as no name, so " \t " on an iPhone gives "your iPhone". Platform words match by
// exact case, which is why "Windows" falls through to "another device".
TEST(DeviceLabelTest, NameElsePlatformPhrase) {
  const std::pair<AvailabilityDevice, const char*> cases[] = {
      {device("d", "macos"), "your Mac"},
      {device("d", "windows"), "your PC"},
      {device("d", "linux"), "your Linux machine"},
      {device("d", "ios"), "your iPhone"},
      {device("d", "android"), "your Android phone"},
      {device("d", "Windows"), "another device"},
      {device("d", ""), "another device"},
      {device("d", "ios", QStringLiteral("  Ana's iPad \n")), "Ana's iPad"},
      {device("d", "ios", QStringLiteral(" \t ")), "your iPhone"},
      {device("d", "ios", QString()), "your iPhone"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(deviceLabel(input), QString::fromUtf8(expected));
}

// An empty expected value means that no badge is shown at all.
struct BadgeCase {
  const char* name;
  std::optional<PhotoAvailability> availability;
  std::optional<QString> expected;
};

class AvailabilityBadgeTest : public ::testing::TestWithParam<BadgeCase> {};

// The id "me" stands for the device that shows the badge, and entries with this id are left out of
// the phrase.
TEST_P(AvailabilityBadgeTest, NamesTheOtherDevices) {
  EXPECT_EQ(availabilityBadge(GetParam().availability, QStringLiteral("me")), GetParam().expected);
}

// The phrase begins with "On this device" even when "me" is not in the list. Other devices keep
// their list order: two are joined by "and", three by commas with a last ", and". Equal labels are
// repeated, because two devices with different ids are two copies.
INSTANTIATE_TEST_SUITE_P(
    Devices, AvailabilityBadgeTest,
    ::testing::Values(
        BadgeCase{"no_availability", std::nullopt, std::nullopt},
        BadgeCase{"no_devices", PhotoAvailability{}, std::nullopt},
        BadgeCase{"only_this_device", PhotoAvailability{std::nullopt, {device("me", "windows")}}, std::nullopt},
        BadgeCase{"one_other", PhotoAvailability{std::nullopt, {device("me", "linux"), device("p", "ios")}},
                  QStringLiteral("On this device and your iPhone")},
        BadgeCase{"two_unnamed_pcs_are_not_merged",
                  PhotoAvailability{std::nullopt, {device("a", "windows"), device("b", "windows")}},
                  QStringLiteral("On this device and your PC and your PC")},
        BadgeCase{"three_named",
                  PhotoAvailability{std::nullopt,
                                    {device("a", "ios", QStringLiteral("Phone")), device("me", "linux"),
                                     device("b", "macos", QStringLiteral("Laptop")),
                                     device("c", "android", QStringLiteral("Tablet"))}},
                  QStringLiteral("On this device and Phone, Laptop, and Tablet")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- organization

TEST(AssistantOrganizationReadTest, KeepsUsableEntriesInOrder) {
  // Each list mixes usable entries with ones that lack something required: a favourite or an item
  // needs a non-empty text hash, and a collection needs an integer id and a text name.
  const AssistantOrganization organization = AssistantOrganization::fromJson(Json::parse(R"({
    "favorites": [{"file_hash": "f1", "created_at": "t1"}, {"file_hash": ""}, {"file_hash": 5}, "f2",
                  {"file_hash": "f3"}],
    "collections": [
      {"collection_id": 9, "name": "Trips", "created_at": null,
       "items": [{"file_hash": "a", "added_at": "t2"}, {"file_hash": ""}, 7, {"file_hash": "b"}]},
      {"collection_id": "10", "name": "Text id", "items": [{"file_hash": "c", "added_at": 5}]},
      {"collection_id": 11.0, "name": "Real id"},
      {"collection_id": 12, "name": null},
      {"collection_id": 13, "name": "", "items": "none"}
    ]
  })"));

  // Of five favourites, f1 and f3 remain. The empty hash, the numeric hash and the bare text "f2"
  // are dropped, and a missing time is absent, not an error.
  EXPECT_EQ(organization.favorites,
            (std::vector<AssistantFavorite>{{QStringLiteral("f1"), QStringLiteral("t1")}, {QStringLiteral("f3"), std::nullopt}}));
  // Collection "10" goes because its id is text, 11.0 because its id is a real, and 12 because its
  // name is null. Collection 13 stays, since an empty name is still a text, and its "items" of the
  // wrong kind reads as no items. The numeric time inside collection "10" does no harm, because
  // that collection is dropped as a whole.
  EXPECT_EQ(organization.collections,
            (std::vector<AssistantCollection>{
                {9, QStringLiteral("Trips"), std::nullopt,
                 {{QStringLiteral("a"), QStringLiteral("t2")}, {QStringLiteral("b"), std::nullopt}}},
                {13, QString(), std::nullopt, {}}}));
}

TEST(AssistantOrganizationReadTest, ListsOfTheWrongKindReadAsEmpty) {
  // The favourites value is a single object that looks like a valid entry. It must not be taken as
  // a list of one, nor stop the collections beside it from being read.
  const AssistantOrganization organization = AssistantOrganization::fromJson(
      Json::parse(R"({"favorites": {"file_hash": "f1"}, "collections": [{"collection_id": 1, "name": "A"}]})"));
  EXPECT_TRUE(organization.favorites.empty());
  EXPECT_EQ(organization.collections.size(), 1u);
  // A document that is null as a whole gives the same result as an empty one.
  EXPECT_EQ(AssistantOrganization::fromJson(Json::parse("null")), AssistantOrganization{});
}

// Times are strict once their entry is kept: a number or an object in place of the text fails the
// whole read, for a favourite, a collection and an item alike. The hash, id and name decide first
// whether an entry is kept, so the order of these checks matters.
TEST(AssistantOrganizationReadTest, AKeptEntryWithATimeOfAnotherKindFailsTheRead) {
  for (const char* json : {R"({"favorites": [{"file_hash": "f", "created_at": 5}]})",
                           R"({"collections": [{"collection_id": 1, "name": "A", "created_at": {}}]})",
                           R"({"collections": [{"collection_id": 1, "name": "A", "items": [{"file_hash": "x", "added_at": 1}]}]})"}) {
    EXPECT_THROW(AssistantOrganization::fromJson(Json::parse(json)), JsonTypeError) << json;
  }
  // A dropped entry is not read any further.
  EXPECT_NO_THROW(AssistantOrganization::fromJson(Json::parse(R"({"favorites": [{"file_hash": "", "created_at": 5}]})")));
}

}  // namespace
}  // namespace zentu
