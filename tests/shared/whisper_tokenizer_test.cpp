// SPDX-License-Identifier: GPL-3.0-or-later
// The speech tokenizer's decoding: the shipped description made again by its script, random id
// lists over it against a plain second implementation in Python
// (tests/fixtures/speech_tokenizer_reference.py), and the edge cases on a small hand-made
// description whose ids can be read off directly.

#include "shared/whisper_tokenizer.h"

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

// Decoding is checked here by three routes. The shipped JSON is rebuilt with Python and compared
// byte for byte, the same JSON is decoded by both implementations for equal id lists, and small
// inline inputs pin down single rules. Data flows one way in the decoding tests: JSON bytes enter
// fromAssetBytes, ids enter decode, and UTF-8 text is compared. Loading failures are turned into
// short strings, so that a wrong kind of error shows up as a mismatch. The two paths below come
// from build definitions, so the tests do not depend on the working directory.
const QString kTokenizerFixtures = QStringLiteral(ZENTU_TESTS_SOURCE_DIR "/fixtures");
const QString kShippedAsset = QStringLiteral(ZENTU_SOURCE_DIR "/assets/models/whisper_tokenizer.json");

using testing::readFile;
using testing::runPython;

TEST(WhisperTokenizerAsset, ShippedAssetIsTheScriptsOutput) {
  QTemporaryDir folder;
  const QString made = folder.filePath(QStringLiteral("tokenizer.json"));
  QByteArray ignored;
  ASSERT_TRUE(runPython({kTokenizerFixtures + QStringLiteral("/make_speech_tokenizer_asset.py"), made}, {}, ignored));
  // EXPECT_TRUE on the comparison keeps a failure down to the message; EXPECT_EQ would print both
  // files in full.
  EXPECT_TRUE(readFile(kShippedAsset) == readFile(made)) << "assets/models/whisper_tokenizer.json differs from the script's output";
}

// Random id lists over the shipped description: text tokens (whole words, single bytes, halves
// of multi-byte characters), special tokens and timestamps, and ids it does not hold.
TEST(WhisperTokenizerAsset, AgreesWithThePythonReference) {
  const std::string asset = readFile(kShippedAsset);
  const WhisperTokenizer tokenizer = WhisperTokenizer::fromAssetBytes(asset);
  const auto document = nlohmann::json::parse(asset);
  std::vector<std::int32_t> textIds;
  for (const auto& [text, id] : document.at("model").at("vocab").items()) textIds.push_back(id.get<std::int32_t>());
  // The last two ids lie below zero and far above the others, yet both still fit std::int32_t.
  const Ids others = {50257, 50258, 50259, 50359, 50362, 50363, 50364, 50414, 51864, 400, 50000, 51865, -1, 1 << 30};

  // A fixed seed and plain remainders give the same lists on every run and platform. Drawing
  // through uniform_int_distribution would not, because its results differ between standard
  // libraries.
  std::mt19937 random(11);
  std::vector<Ids> lists = {{}, {50257}, {400}};
  for (int i = 0; i < 400; ++i) {
    // Lengths run from 0 to 15, and about one id in five comes from the other ids, so text is
    // regularly interrupted in mid-character.
    Ids ids(random() % 16);
    for (auto& id : ids) id = random() % 5 == 0 ? others[random() % others.size()] : textIds[random() % textIds.size()];
    lists.push_back(ids);
  }
  QByteArray output;
  // The whole batch of 403 lists goes to a single run of the script, and the answers are matched
  // to the lists by position.
  ASSERT_TRUE(runPython({kTokenizerFixtures + QStringLiteral("/speech_tokenizer_reference.py"), kShippedAsset},
                        QByteArray::fromStdString(nlohmann::json(lists).dump()), output));
  const auto expected = nlohmann::json::parse(output.toStdString());
  // This has to stop the test on a mismatch, because the loop indexes the answers by list number.
  ASSERT_EQ(expected.size(), lists.size());
  int replaced = 0;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const std::string want = expected[i].get<std::string>();
    EXPECT_EQ(tokenizer.decode(lists[i]), want) << "list " << i << ": " << nlohmann::json(lists[i]).dump();
    // Counted on the reference's text, once per list, so the check below measures the input and
    // does not depend on our decoder.
    if (want.find("\uFFFD") != std::string::npos) ++replaced;
  }
  // The table reaches broken characters, not only clean text.
  EXPECT_GT(replaced, 20);
}

// ---- edge cases on a hand-made description

// Byte-level spellings: "Ġ" is the blank (byte 32 is code point 288), "Ã" and "©" are the two
// bytes of "é" (C3 A9), "â", "Ĥ" and "¬" the three of "€" (E2 82 AC; byte 82 is code point 290).
const char* kSmall = R"({
  "model": {"type": "BPE", "vocab": {
    "Hello": 1, "ĠHello": 2, "Ġworld": 3, "Ã": 4, "©": 5, "â": 6, "Ĥ": 7, "¬": 8, "caf": 9, "東": 10,
    "Ġ": 11, "ĠĠ": 12, "Ċ": 13, "x": 14.9
  }, "merges": []},
  "added_tokens": [
    {"id": 50257, "content": "<|endoftext|>"},
    {"id": 50364, "content": "<|0.00|>"},
    {"id": 50414, "content": "<|1.00|>"},
    {"id": 14, "content": "Ġreplaced"}
  ]
})";

// One tokenizer serves the whole table, so bytes left pending by one case must not reach the next.
// Id 14 shows two loading rules: 14.9 is cut to 14, as id 15 stays empty, and the added token then
// takes over that id.
TEST(WhisperTokenizerDecode, EdgeCases) {
  const WhisperTokenizer tokenizer = WhisperTokenizer::fromAssetBytes(kSmall);
  struct Case {
    const char* name;
    Ids ids;
    std::string text;
  };
  // What stands between two halves decides the outcome. Known id 50364 ends the pending C3, so C3
  // and the later A9 become one replacement character each. Ids 99 and 50300 are not in the
  // description and leave C3 pending, so A9 completes the character.
  const std::vector<Case> cases = {
      {"nothing", {}, ""},
      {"a word after Ġ", {2}, " Hello"},
      {"words", {1, 3}, "Hello world"},
      {"a timestamp, a word and a timestamp", {50364, 2, 50414}, " Hello"},
      {"end of text", {2, 3, 50257}, " Hello world"},
      {"a character split over two tokens", {9, 4, 5}, "café"},
      {"a timestamp between its halves", {4, 50364, 5}, "\uFFFD\uFFFD"},
      {"an absent id between its halves", {4, 99, 5}, "é"},
      {"an absent special id between its halves", {4, 50300, 5}, "é"},
      {"three bytes over three tokens", {6, 7, 8}, "€"},
      {"an unfinished character at the end", {6, 7}, "\uFFFD"},
      {"an unfinished character before a special token", {6, 7, 50257, 3}, "\uFFFD world"},
      {"a stray continuation byte", {5, 3}, "\uFFFD world"},
      {"a character outside the byte alphabet cuts pending bytes", {4, 10, 5}, "\uFFFD東\uFFFD"},
      {"blanks and a line break", {11, 12, 13}, "   \n"},
      {"an added token replaces the vocabulary's text", {14}, " replaced"},
      {"ids not in the description", {-5, 0, 15, 50258, 51864, 1 << 30}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tokenizer.decode(c.ids), c.text);
  }
}

TEST(WhisperTokenizerDecode, MalformedUtf8IsReplacedPerIllFormedPart) {
  struct Case {
    std::string bytes, text;
  };
  // The number of replacements follows from which second bytes a lead byte allows. E2 82 is a
  // valid beginning and counts once. ED allows only 80 to 9F next, so in ED A0 80 the three bytes
  // fail separately; F4 stops at 8F, so F4 90 80 80 gives four.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"\xC3\xA9", "é"},
      {"\xC3", "\uFFFD"},
      {"\xE2\x82", "\uFFFD"},              // one unfinished sequence: one replacement
      {"\xE2\x82x", "\uFFFDx"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},        // an overlong form: each byte
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xF0\x9F\x98\x80", "😀"},
      {"\xF0\x9F\x98", "\uFFFD"},
      {"\xFF", "\uFFFD"},
  };
  for (const Case& c : cases) {
    // The function appends, so the string must start empty for each case.
    std::string out;
    appendUtf8Replacing(c.bytes, out);
    // The expected text is printed rather than the input, since dump throws on invalid UTF-8.
    EXPECT_EQ(out, c.text) << nlohmann::json(c.text).dump();
  }
}

TEST(WhisperTokenizerLoad, RefusesOtherDescriptions) {
  // Maps the outcome of loading to a string. An exception of any other type escapes the lambda and
  // fails the test.
  const auto refused = [](const std::string& json) -> std::string {
    try {
      WhisperTokenizer::fromAssetBytes(json);
      return "accepted";
    } catch (const std::invalid_argument& error) {
      return std::string("argument: ") + error.what();
    } catch (const nlohmann::json::type_error&) {
      return "type error";
    } catch (const nlohmann::json::parse_error&) {
      return "parse error";
    } catch (const nlohmann::json::out_of_range&) {
      return "missing";
    }
  };
  EXPECT_EQ(refused(R"({"model": {"type": "WordPiece", "vocab": {}}})"),
            "argument: expected BPE model type, got WordPiece");
  EXPECT_EQ(refused(R"({"model": {"type": "", "vocab": {}}})"), "argument: expected BPE model type, got ");
  // A missing type is reported as null by the model check, not as a missing key.
  EXPECT_EQ(refused(R"({"model": {"vocab": {}}})"), "argument: expected BPE model type, got null");
  EXPECT_EQ(refused("not json"), "parse error");
  EXPECT_EQ(refused(R"({"added_tokens": []})"), "missing");
  EXPECT_EQ(refused(R"({"model": []})"), "type error");
  EXPECT_EQ(refused(R"({"model": {"type": "BPE"}})"), "missing");
  EXPECT_EQ(refused(R"({"model": {"type": "BPE", "vocab": []}})"), "type error");
  EXPECT_EQ(refused(R"({"model": {"type": "BPE", "vocab": {"a": "1"}}})"), "argument: id of \"a\" is not a number: \"1\"");
  // A number is not enough: 1e12 is beyond the 32-bit limit of 2147483647, while the fractional
  // 14.9 above loads.
  EXPECT_EQ(refused(R"({"model": {"type": "BPE", "vocab": {"a": 1e12}}})"),
            "argument: id of \"a\" is not a 32-bit integer: 1000000000000.0");
  EXPECT_EQ(refused(R"({"model": {"type": "BPE", "vocab": {}}, "added_tokens": {}})"), "type error");
  EXPECT_EQ(refused(R"({"model": {"type": "BPE", "vocab": {}}, "added_tokens": [{"id": 1}]})"), "missing");
  EXPECT_EQ(refused(R"({"model": {"type": "BPE", "vocab": {}}, "added_tokens": [{"id": 1, "content": 2}]})"), "type error");
  // A null list of added tokens passes, whereas the empty object a few lines up is a type error.
  EXPECT_EQ(refused(R"({"model": {"type": "BPE", "vocab": {"a": 1}}, "added_tokens": null})"), "accepted");
}

}  // namespace
}  // namespace zentu
