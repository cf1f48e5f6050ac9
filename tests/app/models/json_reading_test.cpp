// SPDX-License-Identifier: GPL-3.0-or-later
// Reading JSON that comes from outside: the same documents as the library's own parser gives
// (member order, repeated keys, exact 64-bit numbers), in linear time, and a bounded nesting
// that every walk over a document can rely on; and the readers of JSON kept as text.

#include "app/models/api_models.h"
#include "app/models/json_reading.h"
#include "support/qt_printers.h"
#include "support/sanitizer_allowance.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace zentu::model_json {
namespace {

std::string nestedArrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// An object of `count` members "k0": 0, "k1": 1, ..., with "k3" written again at the end.
std::string objectWithRepeatedKey(int count) {
  std::string text = "{";
  for (int i = 0; i < count; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  return text + "\"k3\":\"again\"}";
}

ParseFailure parse(const std::string& text, Json& document) { return parseOutside(text, document); }

// Documents that Json::parse reads: parseOutside gives the very same value, members in the
// same order and numbers of the same kind.
TEST(ParseOutsideTest, ReadsWhatTheLibraryParserReads) {
  const std::vector<std::string> texts = {
      R"({"b":1,"a":[true,false,null],"c":{"z":"x","y":-0.5}})",
      R"({"a":1,"b":2,"a":3})",
      objectWithRepeatedKey(40),
      R"([9007199254740993,-9007199254740993,18446744073709551615,-9223372036854775808,1.5e300,-1e-300])",
      R"("K\u00f6ln \ud83d\ude00")",
      "  7  ",
      "[]",
      "{}",
  };
  for (const std::string& text : texts) {
    Json document;
    ASSERT_EQ(parse(text, document), ParseFailure::none) << text;
    const Json expected = Json::parse(text);
    EXPECT_EQ(document.dump(), expected.dump()) << text;
    EXPECT_EQ(document, expected) << text;
  }
}

TEST(ParseOutsideTest, KeepsWholeNumbersExactInSixtyFourBits) {
  Json document;
  ASSERT_EQ(parse(R"([9007199254740993,-9007199254740993,18446744073709551615,-9223372036854775808])", document),
            ParseFailure::none);
  EXPECT_EQ(document[0].get<std::uint64_t>(), 9007199254740993u);
  EXPECT_EQ(document[1].get<std::int64_t>(), -9007199254740993);
  EXPECT_EQ(document[2].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_EQ(document[3].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
}

TEST(ParseOutsideTest, RefusesWhatIsNotOneJsonValueOrNestsTooDeeply) {
  struct Case {
    std::string text;
    ParseFailure failure;
  };
  const std::vector<Case> cases = {
      {"", ParseFailure::notJson},
      {R"({"a":1} tail)", ParseFailure::notJson},
      {R"({"a":1,})", ParseFailure::notJson},
      {"[1e400]", ParseFailure::notJson},
      {"\"\xff\"", ParseFailure::notJson},
      {"{\"a\":" + nestedArrays(63) + "}", ParseFailure::none},
      {"{\"a\":" + nestedArrays(64) + "}", ParseFailure::tooDeep},
      {nestedArrays(64), ParseFailure::none},
      {nestedArrays(65), ParseFailure::tooDeep},
      {nestedArrays(200'000), ParseFailure::tooDeep},
      {std::string(200'000, '['), ParseFailure::tooDeep},
  };
  for (const Case& c : cases) {
    Json document = Json::object();
    EXPECT_EQ(parse(c.text, document), c.failure) << c.text.substr(0, 80);
    if (c.failure != ParseFailure::none) EXPECT_TRUE(document.is_null());
  }
}

TEST(ParseOutsideTest, ObjectOfManyMembersTakesLinearTime) {
  std::string text = "{";
  for (int i = 0; i < 80'000; ++i) text += "\"m" + std::to_string(i) + "\":0,";
  text += "\"m5\":1}";
  const auto started = std::chrono::steady_clock::now();
  Json document;
  ASSERT_EQ(parse(text, document), ParseFailure::none);
  const auto took = std::chrono::steady_clock::now() - started;
  // Over ten seconds when each member was looked up among those before it.
  EXPECT_LT(took, std::chrono::seconds(5 * zentu::testing::kSanitizerAllowance));
  EXPECT_EQ(document.size(), 80'000u);
  EXPECT_EQ(document["m5"], 1);
  EXPECT_EQ(document.begin().key(), "m0");
}

// A value built in the process rather than parsed is not bounded by the parser; its text form
// still must not recurse without end.
TEST(TextFormTest, ValueNestedWithoutEndIsAFormatErrorNotACrash) {
  Json deep = Json::array();
  for (int i = 0; i < 200'000; ++i) deep = Json::array({std::move(deep)});
  EXPECT_FALSE(nestsWithin(deep));
  EXPECT_THROW(textForm(deep), JsonFormatError);

  Json bounded;
  ASSERT_EQ(parse(nestedArrays(64), bounded), ParseFailure::none);
  EXPECT_TRUE(nestsWithin(bounded));
  EXPECT_EQ(textForm(bounded), QString::fromStdString(nestedArrays(64)));
  EXPECT_EQ(textForm(Json(5)), QStringLiteral("5"));
}

// ---- JSON kept as text

TEST(StoredJsonTest, TextListKeepsItsTextsAndGivesNothingForAnythingElse) {
  struct Case {
    QString text;
    std::vector<QString> texts;
  };
  const std::vector<Case> cases = {
      {QStringLiteral(R"(["a",1,"b",null,["c"]])"), {QStringLiteral("a"), QStringLiteral("b")}},
      {QStringLiteral(""), {}},
      {QStringLiteral("not json"), {}},
      {QStringLiteral(R"({"a":"b"})"), {}},
      {QString::fromStdString("[\"a\"," + nestedArrays(200'000) + "]"), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(storedTextList(c.text), c.texts) << c.text.left(40).toStdString();
}

TEST(StoredJsonTest, StoredUserIsReadOrAbsent) {
  const std::optional<UserPublic> user = UserPublic::fromStored(QStringLiteral(R"({"id":"u1","email":"a@b.c","x":1})"));
  ASSERT_TRUE(user);
  EXPECT_EQ(user->id, QStringLiteral("u1"));
  EXPECT_EQ(user->email, QStringLiteral("a@b.c"));
  EXPECT_EQ(UserPublic::fromStored(QString::fromStdString(user->toJson().dump())), user);
  for (const QString& text : {QStringLiteral(R"({"id":"u1"})"), QStringLiteral(R"({"id":1,"email":"e"})"),
                              QStringLiteral("[]"), QStringLiteral("{"),
                              QString::fromStdString(R"({"id":"u","email":"e","x":)" + nestedArrays(200'000) + "}")}) {
    EXPECT_EQ(UserPublic::fromStored(text), std::nullopt) << text.left(40).toStdString();
  }
}

}  // namespace
}  // namespace zentu::model_json
