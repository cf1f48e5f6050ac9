// SPDX-License-Identifier: GPL-3.0-or-later
// The decoding loop, the no-speech test, the segments and the chunking of a file, driven by a
// scripted decoder: it answers each position with scores whose largest entry is the next token of
// its script, checks that it is fed the prompt and then each token it gave, and fails like the
// real model when fed past its last position.

#include "shared/whisper_decoding.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentu {
namespace {

using Ids = std::vector<std::int32_t>;
using namespace whisper_ids;

// Tests the way from audio samples to timed transcript segments without a real model. decodeChunk
// pulls tokens from a ScriptedDecoder, and tokensToSegments turns them into text and times with
// the small tokenizer built here. The file tests go through transcribe, which gives
// transcribeSamples a factory that opens one scripted decoder per chunk and gathers the callbacks
// and segments in a FileRun. Their spectrograms are computed with the shipped filter bank, so
// silent audio is recognised by its real floor value.
constexpr std::size_t kVocabulary = 51865;

// " Hello" 2, " world" 3, " Hi" 4, " again" 5, a blank 11, two blanks 12.
const char* kTokenizer = R"({
  "model": {"type": "BPE", "vocab": {"Hello": 1, "ĠHello": 2, "Ġworld": 3, "ĠHi": 4, "Ġagain": 5, "Ġ": 11, "ĠĠ": 12}},
  "added_tokens": [{"id": 50257, "content": "<|endoftext|>"}, {"id": 50364, "content": "<|0.00|>"}]
})";

// Built on the first call and shared by all tests, which only read it.
const WhisperTokenizer& tokenizer() {
  static const WhisperTokenizer instance = WhisperTokenizer::fromAssetBytes(kTokenizer);
  return instance;
}

// The division drops a remainder, so ms must be a multiple of kTimestampStepMs for the same time
// to come back out.
std::int32_t stamp(std::int64_t ms) { return kFirstTimestamp + static_cast<std::int32_t>(ms / kTimestampStepMs); }

// An instance serves a single chunk: the position only moves forward and is never reset. Wrong
// input is reported through EXPECT, so the test fails while decoding goes on.
class ScriptedDecoder : public ChunkDecoder {
 public:
  // script(step) is the token the decoder gives at step 0 (after the prompt), 1, 2, ...
  ScriptedDecoder(std::function<std::int32_t(std::size_t)> script, float noSpeechScore = 0.0f)
      : _script(std::move(script)), _noSpeechScore(noSpeechScore) {}
  // The list is copied into the closure, and at() throws when decoding asks for a token past its
  // end. A loop that misses the end token therefore fails instead of reading garbage.
  explicit ScriptedDecoder(Ids tokens, float noSpeechScore = 0.0f)
      : ScriptedDecoder([tokens](std::size_t step) { return tokens.at(step); }, noSpeechScore) {}

  // Gives one row of kVocabulary scores per id fed. The span points into _scores, which the next
  // call overwrites, so a caller must finish with it before running again.
  std::span<const float> run(std::span<const std::int32_t> ids) override {
    if (_position == 0) {
      EXPECT_EQ(Ids(ids.begin(), ids.end()), (Ids{kStartOfTranscript, kEnglish, kTranscribe}));
    } else {
      EXPECT_EQ(Ids(ids.begin(), ids.end()), Ids{_lastGiven});
    }
    if (_position + ids.size() > kDecoderPositions) throw std::runtime_error("fed past the decoder's last position");
    _scores.assign(ids.size() * kVocabulary, 0.0f);
    for (std::size_t row = 0; row < ids.size(); ++row) {
      const std::size_t position = _position + row;
      float* scores = _scores.data() + row * kVocabulary;
      // The no-speech score sits only in the row of the very first prompt id.
      if (position == 0) scores[kNoSpeech] = _noSpeechScore;
      // The prompt fills positions 0 to 2, and the row of its last id predicts the first token,
      // hence step = position - 2. The first call thus asks for step 0, and the next, at position
      // 3, for step 1.
      if (position >= 2) {
        _lastGiven = _script(position - 2);
        // 40 stands well above the zeros of all other tokens, so the scripted one is the largest.
        scores[_lastGiven] = 40.0f;
      }
    }
    _position += ids.size();
    ++runs;
    return _scores;
  }

  int runs = 0;

 private:
  std::function<std::int32_t(std::size_t)> _script;
  float _noSpeechScore;
  std::size_t _position = 0;
  // Holds the one id the next call must feed back; -1 until the prompt has run.
  std::int32_t _lastGiven = -1;
  std::vector<float> _scores;
};

// ---- helpers

TEST(WhisperDecodingHelpers, ArgmaxAndSoftmax) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The first of equal maxima wins, NaN entries are passed over, and index 0 is the answer when
  // nothing compares greater.
  EXPECT_EQ(argmaxOf(std::vector<float>{1, 3, 3, 2}), 1u);
  EXPECT_EQ(argmaxOf(std::vector<float>{nan, 1, nan, 5, nan}), 3u);
  EXPECT_EQ(argmaxOf(std::vector<float>{nan, nan}), 0u);
  EXPECT_EQ(argmaxOf(std::vector<float>{-inf, -inf, -1}), 2u);
  EXPECT_EQ(argmaxOf(std::vector<float>{-inf, -inf}), 0u);

  std::vector<float> scores(kVocabulary, 0.0f);
  // Equal scores share the mass evenly, so each token gets 1 / 51865.
  EXPECT_NEAR(softmaxAt(scores, kNoSpeech), 1.0 / kVocabulary, 1e-15);
  // Large scores do not overflow: 1000 and 1000 + ln 3 share the mass 1 : 3.
  std::vector<float> two(kVocabulary, -inf);
  two[0] = 1000.0f;
  two[kNoSpeech] = 1000.0f + static_cast<float>(std::log(3.0));
  EXPECT_NEAR(softmaxAt(two, kNoSpeech), 0.75, 1e-4);
  // With every score at minus infinity the total mass is zero, and the result is 0 instead of NaN.
  EXPECT_EQ(softmaxAt(std::vector<float>(kVocabulary, -inf), kNoSpeech), 0.0);
  std::vector<float> infinite(kVocabulary, 0.0f);
  // An infinite score takes all the mass, which leaves 0 for the others; two infinite scores split
  // it in half.
  infinite[7] = inf;
  EXPECT_EQ(softmaxAt(infinite, kNoSpeech), 0.0);
  infinite[kNoSpeech] = inf;
  EXPECT_EQ(softmaxAt(infinite, kNoSpeech), 0.5);
  // A row of 100 scores has no entry at the no-speech index.
  EXPECT_THROW(softmaxAt(std::vector<float>(100, 0.0f), kNoSpeech), std::out_of_range);
}

TEST(WhisperDecodingHelpers, SegmentTextForm) {
  // The no-speech probability is left out of the text form.
  EXPECT_EQ(toString({1000, 2000, " Hello", "en", 0.1}), "TranscriptSegment(1000ms-2000ms, \" Hello\", en)");
}

// ---- tokens to segments

TEST(WhisperSegments, FromTimestampTokens) {
  struct Case {
    const char* name;
    Ids tokens;
    std::int64_t chunkLengthMs, chunkStartMs;
    std::vector<TranscriptSegment> segments;
  };
  const double p = 0.25;
  // Expected times are the chunk's start plus the timestamp. A phrase with no closing timestamp
  // ends with the chunk, as in 30'000 + 30'000 = 60'000, but not before its own start: one that
  // begins at 6000 in a chunk of 5000 ms becomes 6000 to 6000.
  const std::vector<Case> cases = {
      {"two phrases, the empty pair between equal timestamps skipped",
       {stamp(0), 2, stamp(2000), stamp(2000), 3, stamp(4000), kEndOfText},
       30'000,
       30'000,
       {{30'000, 32'000, " Hello", "en", p}, {32'000, 34'000, " world", "en", p}}},
      {"one timestamp: the whole chunk", {stamp(0), 4, kEndOfText}, 12'000, 0, {{0, 12'000, " Hi", "en", p}}},
      {"no timestamp: the whole chunk", {4, 5}, 30'000, 60'000, {{60'000, 90'000, " Hi again", "en", p}}},
      {"only the end token", {kEndOfText}, 30'000, 0, {}},
      {"nothing", {}, 30'000, 0, {}},
      {"only blanks", {11, 12, kEndOfText}, 30'000, 0, {}},
      {"blanks between timestamps", {stamp(0), 11, 12, stamp(1000), stamp(1000), 2, stamp(1500)},
       30'000, 0, {{1000, 1500, " Hello", "en", p}}},
      {"text before the first timestamp is dropped", {4, stamp(100), 2, stamp(200)}, 30'000, 0,
       {{100, 200, " Hello", "en", p}}},
      {"end tokens inside are removed", {stamp(0), 2, kEndOfText, 3, stamp(500)}, 30'000, 0,
       {{0, 500, " Hello world", "en", p}}},
      {"the last timestamp is 30 s", {stamp(29'000), 2, kLastTimestamp}, 30'000, 0, {{29'000, 30'000, " Hello", "en", p}}},
      {"times are not clamped to a short chunk", {stamp(1000), 2, stamp(9000)}, 5'000, 30'000,
       {{31'000, 39'000, " Hello", "en", p}}},
      {"a phrase running past the chunk's end is kept to the end",
       {stamp(0), 2, stamp(1000), stamp(1000), 3, 5, kEndOfText}, 30'000, 30'000,
       {{30'000, 31'000, " Hello", "en", p}, {31'000, 60'000, " world again", "en", p}}},
      {"a trailing blank after the last timestamp adds nothing", {stamp(0), 2, stamp(1000), 11, kEndOfText}, 30'000, 0,
       {{0, 1000, " Hello", "en", p}}},
      {"a trailing phrase that starts past a short chunk's end", {stamp(0), 2, stamp(2000), stamp(6000), 3}, 5'000, 0,
       {{0, 2000, " Hello", "en", p}, {6000, 6000, " world", "en", p}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tokensToSegments(c.tokens, c.chunkLengthMs, c.chunkStartMs, tokenizer(), p), c.segments);
  }
}

// ---- the decoding loop

TEST(WhisperDecodingLoop, StopsAtTheEndToken) {
  // The 3 after the end token must never be asked for.
  ScriptedDecoder decoder(Ids{stamp(0), 2, stamp(1000), kEndOfText, 3});
  const ChunkDecoding decoding = decodeChunk(decoder, 0.6);
  EXPECT_FALSE(decoding.silent);
  EXPECT_EQ(decoding.tokens, (Ids{stamp(0), 2, stamp(1000), kEndOfText}));
  EXPECT_EQ(decoder.runs, 4);  // the prompt, then one run per token before the end token
  // The script leaves the no-speech score at 0 like all the others, so its probability is one
  // share in the vocabulary.
  EXPECT_NEAR(decoding.noSpeechProb, 1.0 / kVocabulary, 1e-12);
}

TEST(WhisperDecodingLoop, AnEndTokenFirstGivesNoText) {
  ScriptedDecoder decoder(Ids{kEndOfText});
  const ChunkDecoding decoding = decodeChunk(decoder, 0.6);
  EXPECT_EQ(decoding.tokens, Ids{kEndOfText});
  // The prompt's own run already gives the end token, so nothing is fed back.
  EXPECT_EQ(decoder.runs, 1);
  EXPECT_TRUE(tokensToSegments(decoding.tokens, 30'000, 0, tokenizer(), decoding.noSpeechProb).empty());
}

// A repetition loop that never gives the end token runs to the decoder's last position and
// stops there, keeping what it has, instead of feeding a position the model does not have.
TEST(WhisperDecodingLoop, AnOutputThatNeverEndsStopsAtTheLastPosition) {
  // Gives 0 s, " Hello", 1 s and then " Hello" and " world" in turn for ever. The explicit
  // std::int32_t keeps all return types the same, which the lambda's deduced type requires.
  ScriptedDecoder decoder([](std::size_t step) {
    if (step == 0) return stamp(0);
    if (step == 2) return stamp(1000);
    return step % 2 ? std::int32_t{2} : std::int32_t{3};
  });
  const ChunkDecoding decoding = decodeChunk(decoder, 0.6);
  // Positions 0-2 are the prompt; tokens are fed at 3 ... 447, each giving one more.
  EXPECT_EQ(decoding.tokens.size(), kDecoderPositions - 3 + 1);
  EXPECT_EQ(decoder.runs, static_cast<int>(kDecoderPositions - 3 + 1));
  const auto segments = tokensToSegments(decoding.tokens, 30'000, 0, tokenizer(), decoding.noSpeechProb);
  // The phrase from 0 to 1 s is closed; the repetition after it has no end timestamp and so runs
  // to the chunk's end.
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].text, " Hello");
  EXPECT_EQ(segments[1].startMs, 1000);
  EXPECT_EQ(segments[1].endMs, 30'000);
}

TEST(WhisperDecodingLoop, NoSpeechThresholdIsStrict) {
  // Row 0 scores 0 everywhere but the no-speech token: p = e^s / (e^s + 51864).
  const auto probabilityOf = [](float score) {
    std::vector<float> row(kVocabulary, 0.0f);
    row[kNoSpeech] = score;
    return softmaxAt(row, kNoSpeech);
  };
  // With e^s = 1.5 * 51864 the formula gives p = 1.5 / 2.5 = 0.6.
  const float score = static_cast<float>(std::log(1.5 * (kVocabulary - 1)));  // p close to 0.6
  // Rounding the score to float moves p slightly off 0.6, so the boundary cases use the computed
  // value itself as their threshold.
  const double p = probabilityOf(score);
  ASSERT_NEAR(p, 0.6, 1e-6);
  struct Case {
    const char* name;
    float score;
    double threshold;
    bool silent;
  };
  // Only a probability strictly above the threshold means silence. The second row lowers the
  // threshold by a single double step, and the third leaves p about 1e-7 above it.
  for (const Case& c : {Case{"equal to the threshold", score, p, false},
                        Case{"just above the threshold", score, std::nextafter(p, 0.0), true},
                        Case{"0.6000001 against 0.6", score, p - 0.6000001 + 0.6, true},
                        Case{"below 0.6", score - 0.1f, 0.6, false},
                        Case{"above 0.6", score + 0.1f, 0.6, true}}) {
    SCOPED_TRACE(c.name);
    ScriptedDecoder decoder(Ids{stamp(0), 2, kEndOfText}, c.score);
    const ChunkDecoding decoding = decodeChunk(decoder, c.threshold);
    EXPECT_EQ(decoding.silent, c.silent);
    EXPECT_EQ(decoding.noSpeechProb, probabilityOf(c.score));
    // A silent chunk is given up after the prompt's run. Otherwise the prompt, the timestamp and
    // the word are each fed once, and the third run gives the end token.
    EXPECT_EQ(decoder.runs, c.silent ? 1 : 3);
    EXPECT_EQ(decoding.tokens.empty(), c.silent);
  }
}

TEST(WhisperDecodingLoop, ScoresOfTheWrongShapeFail) {
  // Returns the same buffer whatever it is fed, so the size alone decides the outcome.
  class Broken : public ChunkDecoder {
   public:
    explicit Broken(std::size_t size) : _scores(size) {}
    std::span<const float> run(std::span<const std::int32_t>) override { return _scores; }

   private:
    std::vector<float> _scores;
  };
  // The prompt's three ids call for three full rows: one decoder returns nothing, the other one
  // value too many.
  Broken empty(0), ragged(3 * kVocabulary + 1);
  EXPECT_THROW(decodeChunk(empty, 0.6), std::runtime_error);
  EXPECT_THROW(decodeChunk(ragged, 0.6), std::runtime_error);
}

// ---- a file's chunks

const WhisperMel& mel() {
  // Built once by a lambda that runs at the first call, so the filter file is read a single time
  // for all the file tests.
  static const WhisperMel instance = [] {
    QFile file(QStringLiteral(ZENTU_SOURCE_DIR "/assets/models/whisper_mel_filters.bin"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return WhisperMel::fromAssetBytes(file.readAll().toStdString());
  }();
  return instance;
}

// What one call of transcribe leaves behind: progress holds pairs of chunk index and chunk count,
// skipped holds pairs of chunk index and no-speech probability.
struct FileRun {
  std::vector<std::pair<std::size_t, std::size_t>> progress;
  std::vector<std::pair<std::size_t, double>> skipped;
  std::vector<TranscriptSegment> segments;
  int chunksOpened = 0;
};

// Every chunk says " Hello" from its start to 1 s, as one single-timestamp phrase; a chunk of
// silence (its spectrogram all at the floor) is judged silent.
FileRun transcribe(const std::vector<float>& samples, int failingChunk = -1) {
  FileRun run;
  // Runs inside transcribeSamples, so capturing run by reference is sound: it outlives the call.
  const ChunkDecoderFactory open = [&](std::span<const float> logMel) -> std::unique_ptr<ChunkDecoder> {
    EXPECT_EQ(logMel.size(), WhisperMel::kOutputSize);
    // The counter is compared before it is raised, so failingChunk is a zero-based index and the
    // default of -1 matches no chunk.
    if (run.chunksOpened++ == failingChunk) throw std::runtime_error("encoder failed");
    const bool silent = std::all_of(logMel.begin(), logMel.end(), [](float v) { return v == -1.5f; });
    // A score of 30 gives e^30, about 1e13, against 51864 for the rest, so p is almost 1 and far
    // above 0.6. A score of 0 gives 1 / 51865.
    return std::make_unique<ScriptedDecoder>(Ids{stamp(0), 2, kEndOfText}, silent ? 30.0f : 0.0f);
  };
  run.segments = transcribeSamples(samples, mel(), tokenizer(), 0.6, open,
                                   {[&](std::size_t i, std::size_t n) { run.progress.emplace_back(i, n); },
                                    [&](std::size_t i, double p) { run.skipped.emplace_back(i, p); }});
  return run;
}

// Any steady sound will do here: it only has to lift the spectrogram off the floor so that the
// chunk is not judged silent.
std::vector<float> tone(std::size_t samples) {
  std::vector<float> out(samples);
  for (std::size_t n = 0; n < samples; ++n) out[n] = 0.3f * static_cast<float>(std::sin(0.1 * static_cast<double>(n)));
  return out;
}

TEST(WhisperFile, NoSamplesGiveNothing) {
  const FileRun run = transcribe({});
  EXPECT_TRUE(run.progress.empty());
  EXPECT_TRUE(run.segments.empty());
  // No decoder is opened for an empty file, not even for a chunk of padding.
  EXPECT_EQ(run.chunksOpened, 0);
}

TEST(WhisperFile, ChunksOfThirtySeconds) {
  using Progress = std::vector<std::pair<std::size_t, std::size_t>>;
  {
    // 30 s at 16'000 samples per second is exactly one chunk, with no empty second one after it.
    const FileRun run = transcribe(tone(480'000));
    EXPECT_EQ(run.progress, (Progress{{0, 1}}));
    // The probability is copied from the result because this test is not about its value; at()
    // throws if there is no segment.
    EXPECT_EQ(run.segments, (std::vector<TranscriptSegment>{{0, 30'000, " Hello", "en", run.segments.at(0).noSpeechProb}}));
  }
  {
    // The second chunk holds one sample: it starts at 30 s and is 0 ms long.
    const FileRun run = transcribe(tone(480'001));
    EXPECT_EQ(run.progress, (Progress{{0, 2}, {1, 2}}));
    ASSERT_EQ(run.segments.size(), 2u);
    EXPECT_EQ(run.segments[1].startMs, 30'000);
    EXPECT_EQ(run.segments[1].endMs, 30'000);
  }
  {
    // 95 s: four chunks, the last of 5 s.
    const FileRun run = transcribe(tone(95 * 16'000));
    EXPECT_EQ(run.progress, (Progress{{0, 4}, {1, 4}, {2, 4}, {3, 4}}));
    ASSERT_EQ(run.segments.size(), 4u);
    EXPECT_EQ(run.segments[3].startMs, 90'000);
    // The unclosed phrase ends with the audio, at 90 s + 5 s, and not at the full 30 s of the
    // padded chunk.
    EXPECT_EQ(run.segments[3].endMs, 95'000);
  }
}

TEST(WhisperFile, SilentChunksAreSkippedAndReported) {
  std::vector<float> samples = tone(70 * 16'000);
  // Samples 480'000 up to 960'000 are the seconds from 30 to 60.
  std::fill(samples.begin() + 480'000, samples.begin() + 960'000, 0.0f);  // the second chunk
  const FileRun run = transcribe(samples);
  ASSERT_EQ(run.skipped.size(), 1u);
  EXPECT_EQ(run.skipped[0].first, 1u);
  EXPECT_GT(run.skipped[0].second, 0.6);
  ASSERT_EQ(run.segments.size(), 2u);
  EXPECT_EQ(run.segments[0].startMs, 0);
  // A skipped chunk still takes up its 30 s, so the next segment starts at 60 s and not at 30.
  EXPECT_EQ(run.segments[1].startMs, 60'000);
  EXPECT_EQ(run.segments[1].endMs, 70'000);
}

TEST(WhisperFile, AFailedChunkFailsTheFile) {
  // 70 s makes three chunks, and index 2 is the last. The error comes out even though two chunks
  // have already succeeded, so no partial transcript is returned.
  EXPECT_THROW(transcribe(tone(70 * 16'000), 2), std::runtime_error);
}

}  // namespace
}  // namespace zentu
