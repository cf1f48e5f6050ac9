// SPDX-License-Identifier: GPL-3.0-or-later
// The query tokenizer: the shipped description checked against a plain second implementation
// in Python over a table of queries, pinned ids for a few of them, and the edge cases on small
// hand-made descriptions whose ids can be read off directly.

#include "shared/siglip2_tokenizer.h"

#include "support/python_script.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

namespace zentu {
namespace {

using Ids = std::vector<std::int32_t>;

const QString kFixtures = QStringLiteral(ZENTU_TESTS_SOURCE_DIR "/fixtures");
const QString kShippedAsset = QStringLiteral(ZENTU_SOURCE_DIR "/assets/models/tokenizer_v2.json");

using testing::readFile;
using testing::runPython;

// The text's ids followed by the end id and fillers up to 64.
Ids row(Ids ids) {
  ids.push_back(SigLIP2Tokenizer::kEndId);
  ids.resize(TokenizerOutput::kLength, SigLIP2Tokenizer::kFillerId);
  return ids;
}

Ids idsOf(const TokenizerOutput& output) { return Ids(output.ids.begin(), output.ids.end()); }

struct Query {
  const char* name;
  std::string text;
};

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Accents (composed, and decomposed with a combining mark, which is not normalised), emoji
// (one in the vocabulary, others through their bytes, a joined family), CJK inside and outside
// the vocabulary, case, spaces where the encoder does not trim, control characters, punctuation,
// and long texts that run past the 63 pieces.
std::vector<Query> queries() {
  return {
      {"empty", ""},
      {"one space", " "},
      {"spaces only", "     "},
      {"word", "beach"},
      {"sentence", "dog on the beach"},
      {"capital initial", "Beach"},
      {"upper case", "BEACH AT NIGHT"},
      {"leading space", " dog"},
      {"trailing space", "dog "},
      {"repeated spaces", "dog   on  the beach"},
      {"composed accents", "café crème brûlée"},
      {"decomposed accent", "cafe\xCC\x81"},
      {"accent outside vocabulary", "canción"},
      {"emoji in vocabulary", "🐶 dog"},
      {"emoji through bytes", "😀 party 🎉"},
      {"joined emoji", "👨‍👩‍👧 family"},
      {"flag", "🇫🇷 Paris"},
      {"cjk in vocabulary", "東京 猫"},
      {"cjk outside vocabulary", "東京の猫 中文"},
      {"tab and newline", "dog\tcat\nbird"},
      {"punctuation", "dog, cat & bird!!! (2023) \"quoted\" ...?"},
      {"hyphens and digits", "sunset-at-the-beach 2024/07/14"},
      {"replacement character", "\xEF\xBF\xBD"},
      {"long sentence", repeated("the dog and the cat on the beach at sunset ", 40)},
      {"long run of one letter", std::string(1500, 'a')},
      {"long run of spaces", std::string(300, ' ')},
      {"long cjk", repeated("東京の猫", 120)},
      {"long emoji", repeated("😀🐶", 200)},
      {"exactly 63 single pieces", std::string(63, 'q')},
      {"64 single pieces", std::string(64, 'q')},
  };
}

// Texts drawn from fragments that merge with each other in many overlapping ways (runs of
// spaces, words cut in the middle, letters that share pairs), where a merge order that differs
// from lowest rank, leftmost first would show.
std::vector<Query> drawnQueries() {
  const std::string fragments[] = {" ", "  ", "the", "e", "a", "ch", "bea", "s", "un", "set", "in", "n", "o",
                                   "w", "D", "東", "の", "😀", "é", "-", "\n"};
  std::mt19937 draw(20240611);
  std::vector<Query> out;
  for (int i = 0; i < 60; ++i) {
    std::string text;
    const auto length = 1 + draw() % (i < 50 ? 40 : 400);
    for (std::uint32_t j = 0; j < length; ++j) text += fragments[draw() % std::size(fragments)];
    out.push_back({"drawn", text});
  }
  return out;
}

class ShippedTokenizerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    asset_ = new std::string(readFile(kShippedAsset));
  }
  static void TearDownTestSuite() {
    delete asset_;
    asset_ = nullptr;
  }
  static std::string* asset_;
};
std::string* ShippedTokenizerTest::asset_ = nullptr;

TEST_F(ShippedTokenizerTest, EveryQueryGivesTheReferenceIds) {
  ASSERT_FALSE(asset_->empty()) << "cannot read " << kShippedAsset.toStdString();
  const auto tokenizer = SigLIP2Tokenizer::fromJsonString(*asset_);
  auto table = queries();
  for (auto& drawn : drawnQueries()) table.push_back(std::move(drawn));
  nlohmann::json texts = nlohmann::json::array();
  for (const auto& query : table) texts.push_back(query.text);
  QByteArray answer;
  ASSERT_TRUE(runPython({kFixtures + QStringLiteral("/query_tokenizer_reference.py"), kShippedAsset},
                        QByteArray::fromStdString(texts.dump()), answer));
  const auto expected = nlohmann::json::parse(answer.toStdString()).get<std::vector<Ids>>();
  ASSERT_EQ(expected.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(idsOf(tokenizer.encode(table[i].text)), expected[i]) << table[i].name << ": " << table[i].text;
  }
}

// The same description with its merges written as "left right" texts encodes every query alike.
TEST_F(ShippedTokenizerTest, MergesAsTextsEncodeLikeMergesAsPairs) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString asTexts = dir.filePath(QStringLiteral("as_texts.json"));
  QByteArray ignored;
  ASSERT_TRUE(runPython({kFixtures + QStringLiteral("/make_query_tokenizer_asset.py"), QStringLiteral("--merges-as-strings"), asTexts},
                        {}, ignored));
  const std::string textForm = readFile(asTexts);
  ASSERT_NE(textForm.find("\"\u2581 b\""), std::string::npos) << "the merges are not written as texts";
  const auto pairs = SigLIP2Tokenizer::fromJsonString(*asset_);
  const auto texts = SigLIP2Tokenizer::fromJsonString(textForm);
  for (const auto& query : queries()) {
    EXPECT_EQ(idsOf(texts.encode(query.text)), idsOf(pairs.encode(query.text))) << query.name;
  }
}

// The shipped file is what its script makes, so that it can be remade and changed on purpose.
TEST_F(ShippedTokenizerTest, ShippedDescriptionIsWhatItsScriptMakes) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString made = dir.filePath(QStringLiteral("tokenizer_v2.json"));
  QByteArray ignored;
  ASSERT_TRUE(runPython({kFixtures + QStringLiteral("/make_query_tokenizer_asset.py"), made}, {}, ignored));
  EXPECT_EQ(readFile(made), *asset_) << "run tests/fixtures/make_query_tokenizer_asset.py assets/models/tokenizer_v2.json";
}

// Ids read off the shipped description, so that a change of either shows.
TEST_F(ShippedTokenizerTest, PinnedIds) {
  const auto tokenizer = SigLIP2Tokenizer::fromJsonString(*asset_);
  struct Case {
    const char* text;
    Ids ids;
  };
  const Case cases[] = {
      {"", {}},
      // No leading "▁" is added: the first word starts with its bare letters.
      {"dog on the beach", {265, 416, 483, 393, 476}},
      // A leading space is the word boundary, and case matters.
      {" dog", {421}},
      {"Dog", {291, 416}},
      {"😀", {245, 164, 157, 133}},
      // "の" is no piece: its three bytes stand between the two known characters.
      {"東京の猫", {381, 382, 232, 134, 179, 377}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(idsOf(tokenizer.encode(c.text)), row(c.ids)) << c.text;
  }
}

TEST_F(ShippedTokenizerTest, LongTextKeeps63IdsAndEnds) {
  const auto tokenizer = SigLIP2Tokenizer::fromJsonString(*asset_);
  // Far more text than anyone types (a pasted page): the row holds the ids of its beginning
  // and ends with the end id.
  const auto output = tokenizer.encode(repeated("the dog and the cat on the beach ", 3000));
  const auto start = tokenizer.encode("the dog and the cat on the beach the dog and the cat on the beach");
  EXPECT_EQ(output.ids.back(), SigLIP2Tokenizer::kEndId);
  EXPECT_TRUE(std::equal(start.ids.begin(), start.ids.begin() + 10, output.ids.begin()));
}

// ---- small hand-made descriptions

std::string description(const nlohmann::json& vocab, const nlohmann::json& merges) {
  nlohmann::json model = nlohmann::json::object();
  model["type"] = "BPE";
  model["byte_fallback"] = true;
  model["vocab"] = vocab;
  model["merges"] = merges;
  nlohmann::json document = nlohmann::json::object();
  document["model"] = model;
  return document.dump();
}

// A merge list; nlohmann would read a braced list of two-text lists as an object.
nlohmann::json mergeList(std::initializer_list<nlohmann::json> entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& entry : entries) list.push_back(entry);
  return list;
}
nlohmann::json mergeOf(const char* left, const char* right) { return nlohmann::json::array({left, right}); }

const nlohmann::json kVocab = {
    {"<pad>", 0}, {"</s>", 1}, {"<s>", 2}, {"<unk>", 3},
    {"a", 10}, {"b", 11}, {"c", 12}, {"\u2581", 13},
    {"ab", 20}, {"abc", 21}, {"ba", 22}, {"aa", 23}, {"\u2581a", 24},
    {"<0xE2>", 30}, {"<0x82>", 31}, {"<0xAC>", 32}, {"<0x0A>", 33},
};

TEST(SigLIP2TokenizerTest, EdgeCases) {
  struct Case {
    const char* name;
    nlohmann::json merges;
    std::string text;
    Ids ids;
  };
  const Case cases[] = {
      {"empty text", nlohmann::json::array(), "", {}},
      {"no merges", nlohmann::json::array(), "abc", {10, 11, 12}},
      // "bc" wins over "ab" and is no piece of the vocabulary: the unknown id.
      {"lower rank first", mergeList({mergeOf("b", "c"), mergeOf("a", "b")}), "abc", {10, 3}},
      {"chain of merges", mergeList({mergeOf("a", "b"), mergeOf("ab", "c")}), "abc", {21}},
      {"pairs and texts alike", mergeList({"a b", mergeOf("ab", "c")}), "abc", {21}},
      {"later duplicate rank holds", mergeList({mergeOf("a", "b"), mergeOf("b", "a"), mergeOf("a", "b")}), "aba", {10, 22}},
      // The leftmost of overlapping occurrences merges; a second one waits for a later pass.
      {"leftmost occurrence first", mergeList({mergeOf("a", "a")}), "aaa", {23, 10}},
      {"each occurrence in its own pass", mergeList({mergeOf("a", "a")}), "aaaa", {23, 23}},
      {"spaces become boundaries", mergeList({mergeOf("\u2581", "a")}), " a  a ", {24, 13, 24, 13}},
      {"newline through its byte", nlohmann::json::array(), "a\nb", {10, 33, 11}},
      // "€" is E2 82 AC: three fallback pieces, each in the vocabulary.
      {"three-byte fallback", nlohmann::json::array(), "€", {30, 31, 32}},
      // "∂" is E2 88 82: 0x88 has no piece, so it is the unknown id.
      {"missing fallback piece", nlohmann::json::array(), "∂", {30, 3, 31}},
      {"merged piece outside vocabulary", mergeList({mergeOf("b", "c")}), "bc", {3}},
  };
  for (const auto& c : cases) {
    const auto tokenizer = SigLIP2Tokenizer::fromJsonString(description(kVocab, c.merges));
    EXPECT_EQ(idsOf(tokenizer.encode(c.text)), row(c.ids)) << c.name;
  }
}

TEST(SigLIP2TokenizerTest, RowLengthAtTheLimit) {
  const auto tokenizer = SigLIP2Tokenizer::fromJsonString(description(kVocab, nlohmann::json::array()));
  // 63 pieces: no filler; 100 pieces: the first 63 and the end id.
  EXPECT_EQ(idsOf(tokenizer.encode(std::string(63, 'b'))), row(Ids(63, 11)));
  const auto longer = tokenizer.encode(std::string(37, 'a') + std::string(63, 'c'));
  Ids expected(37, 10);
  expected.resize(63, 12);
  EXPECT_EQ(idsOf(longer), row(expected));
}

TEST(SigLIP2TokenizerTest, MalformedUtf8CountsAsReplacementCharacter) {
  nlohmann::json vocab = kVocab;
  vocab["\xEF\xBF\xBD"] = 40;
  const auto tokenizer = SigLIP2Tokenizer::fromJsonString(description(vocab, nlohmann::json::array()));
  EXPECT_EQ(idsOf(tokenizer.encode("a\xFF" "b")), row({10, 40, 11}));
}

TEST(SigLIP2TokenizerTest, RefusesDescriptionsItCannotUse) {
  const auto model = [](nlohmann::json fields) {
    nlohmann::json m = {{"type", "BPE"}, {"byte_fallback", true}, {"vocab", kVocab}, {"merges", nlohmann::json::array()}};
    for (auto& [key, value] : fields.items()) {
      if (value.is_null()) m.erase(key);
      else m[key] = value;
    }
    return nlohmann::json{{"model", m}}.dump();
  };
  const std::string fallbackMessage = "expected byte_fallback=true; without it, unknown codepoints have no fallback path";
  struct Case {
    const char* name;
    std::string json;
    std::string message;  // empty: any exception
  };
  const Case cases[] = {
      {"other model type", model({{"type", "WordPiece"}}), "expected BPE model, got WordPiece"},
      {"no model type", model({{"type", nullptr}}), "expected BPE model, got null"},
      {"byte fallback false", model({{"byte_fallback", false}}), fallbackMessage},
      {"byte fallback missing", model({{"byte_fallback", nullptr}}), fallbackMessage},
      {"byte fallback as text", model({{"byte_fallback", "true"}}), fallbackMessage},
      {"negative id", model({{"vocab", {{"a", -1}}}}), ""},
      {"id beyond 32 bits", model({{"vocab", {{"a", 2147483648LL}}}}), ""},
      {"fractional id beyond 32 bits", model({{"vocab", {{"a", 3e9}}}}), ""},
      {"id as text", model({{"vocab", {{"a", "1"}}}}), ""},
      {"merge of one piece", model({{"merges", mergeList({nlohmann::json::array({"a"})})}}), ""},
      {"merge text without a space", model({{"merges", mergeList({"ab"})}}), ""},
      {"no model", R"({"vocab": {}})", ""},
      {"not JSON", "{\"model\": ", ""},
  };
  for (const auto& c : cases) {
    try {
      (void)SigLIP2Tokenizer::fromJsonString(c.json);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::invalid_argument& error) {
      if (!c.message.empty()) EXPECT_EQ(error.what(), c.message) << c.name;
    } catch (const std::exception& error) {
      EXPECT_TRUE(c.message.empty()) << c.name << ": " << error.what();
    }
  }
}

TEST(SigLIP2TokenizerTest, WholeNumberIdsWrittenAsFractionsAreAccepted) {
  const auto tokenizer = SigLIP2Tokenizer::fromJsonString(
      description({{"a", 10.0}, {"b", 11}, {"c", 2147483647}}, nlohmann::json::array()));
  EXPECT_EQ(idsOf(tokenizer.encode("abc")), row({10, 11, 2147483647}));
}

}  // namespace
}  // namespace zentu
