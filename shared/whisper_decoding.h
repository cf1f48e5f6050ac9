// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the speech worker does between the spectrogram and the transcript, apart from the model
// runs themselves: the audio cut into 30 s chunks, the greedy decoding loop of each chunk from the
// fixed English transcription prompt (driven by a ChunkDecoder that runs the decoder and gives
// its scores), the no-speech test, and the rule that turns the timestamp tokens of a chunk's
// output into timed segments. Each chunk is decoded on its own: no token is suppressed, nothing
// is carried over from the chunk before, and there is no sampling or beam search.

#include "shared/whisper_mel.h"
#include "shared/whisper_tokenizer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zentu {

namespace whisper_ids {
inline constexpr std::int32_t kEndOfText = 50257;
inline constexpr std::int32_t kStartOfTranscript = 50258;
inline constexpr std::int32_t kEnglish = 50259;
inline constexpr std::int32_t kTranscribe = 50359;
inline constexpr std::int32_t kNoSpeech = 50362;
inline constexpr std::int32_t kFirstTimestamp = 50364;  // 0 ms; each step is 20 ms
inline constexpr std::int32_t kLastTimestamp = 51864;   // 30,000 ms
}  // namespace whisper_ids

// The decoder has this many positions; the three prompt ids take the first three.
inline constexpr std::size_t kDecoderPositions = 448;
inline constexpr std::int64_t kTimestampStepMs = 20;
inline constexpr std::int64_t kChunkMs = 30'000;

// A stretch of speech, in milliseconds from the start of the file. The text is the tokenizer's,
// leading blank included.
struct TranscriptSegment {
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
  std::string text;
  std::string language = "en";
  double noSpeechProb = 0;

  bool operator==(const TranscriptSegment&) const = default;
};

// For logs: TranscriptSegment(1000ms-2000ms, " Hello", en).
std::string toString(const TranscriptSegment& segment);

// The decoder of one chunk, whose encoder output and caches it keeps between runs.
class ChunkDecoder {
 public:
  virtual ~ChunkDecoder() = default;
  // Feeds the ids at the next positions (first the three prompt ids, then one token per run) and
  // gives the scores over the vocabulary at each position fed, row after row, every row the same
  // length. The values stay valid until the next run. Throws on a failed model run.
  virtual std::span<const float> run(std::span<const std::int32_t> ids) = 0;
};

// Makes the decoder of a chunk from its spectrogram (running the encoder on it).
using ChunkDecoderFactory = std::function<std::unique_ptr<ChunkDecoder>(std::span<const float> logMel)>;

struct ChunkDecoding {
  double noSpeechProb = 0;
  bool silent = false;               // the no-speech probability was above the threshold
  std::vector<std::int32_t> tokens;  // after the prompt, the end token included when it came
};

// The index of the largest value; the first on ties; a NaN never wins (0 when all are NaN).
std::size_t argmaxOf(std::span<const float> scores);

// The softmax probability of the score at `index`, computed stably (0 when every score is -inf;
// scores of +inf share the whole probability). Throws
// std::out_of_range when there is no such score.
double softmaxAt(std::span<const float> scores, std::size_t index);

// One chunk: the prompt run, the no-speech test on the scores at the first position (silent when
// the probability is strictly above the threshold), then greedy decoding from the last prompt
// position until the end token or until every decoder position is used (at most 446 tokens).
// Throws std::runtime_error when the decoder gives scores of the wrong shape.
ChunkDecoding decodeChunk(ChunkDecoder& decoder, double noSpeechThreshold);

// The segments of one chunk's tokens (end tokens are removed first):
// - fewer than two timestamps: the whole text, from the chunk's start to its end, unless blank;
// - otherwise one segment per pair of neighbouring timestamps whose text between them is not
//   blank, timed by the two timestamps; text after the last timestamp (a phrase that runs past
//   the chunk's end) becomes a segment from that timestamp to the chunk's end; text before the
//   first timestamp is dropped.
// Texts are kept as decoded (not trimmed); times are neither clamped nor sorted.
std::vector<TranscriptSegment> tokensToSegments(std::span<const std::int32_t> tokens, std::int64_t chunkLengthMs,
                                                std::int64_t chunkStartMs, const WhisperTokenizer& tokenizer,
                                                double noSpeechProb);

struct TranscriptionCallbacks {
  std::function<void(std::size_t chunkIndex, std::size_t chunkCount)> progress;   // before each chunk
  std::function<void(std::size_t chunkIndex, double noSpeechProb)> chunkSkipped;  // a silent chunk
};

// The next 30 s window of the audio (16 kHz mono), valid until the next call: kChunkSamples
// samples, fewer only in the last one; empty once the audio has ended.
using SampleWindows = std::function<std::span<const float>()>;

// Every segment of the audio, window after window, each window one chunk: the progress callback
// is told of a chunk once its window has come and before it is transcribed, with `windowCount`
// as the count (0 when the audio is a stream whose length is not known ahead). No samples: no
// segments and no progress. A failure in any chunk propagates, and the segments of earlier chunks
// with it.
std::vector<TranscriptSegment> transcribeWindows(const SampleWindows& nextWindow, std::size_t windowCount,
                                                 const WhisperMel& mel, const WhisperTokenizer& tokenizer,
                                                 double noSpeechThreshold, const ChunkDecoderFactory& openChunk,
                                                 const TranscriptionCallbacks& callbacks);

// The same over samples held whole, in windows cut from them.
std::vector<TranscriptSegment> transcribeSamples(std::span<const float> samples, const WhisperMel& mel,
                                                 const WhisperTokenizer& tokenizer, double noSpeechThreshold,
                                                 const ChunkDecoderFactory& openChunk,
                                                 const TranscriptionCallbacks& callbacks);

}  // namespace zentu
