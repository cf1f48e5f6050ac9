// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/whisper_decoding.h"

#include "shared/unicode_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace zentu {
namespace {

// Turns windows of audio into timed text segments. transcribeWindows pulls one window at a time,
// computes its spectrogram, opens a decoder on it and calls decodeChunk, which either reports
// silence or picks the best-scoring token run after run. tokensToSegments then reads the timestamp
// tokens as offsets from the chunk's start. A chunk's start follows from its window index alone,
// so a short window anywhere but at the end would shift all later times. transcribeSamples only
// presents a whole buffer as such a source of windows.
bool isTimestamp(std::int32_t token) {
  return token >= whisper_ids::kFirstTimestamp && token <= whisper_ids::kLastTimestamp;
}

// Gives the offset inside the chunk, not the file: token 50414 is 50 steps past the first, so 1000
// ms. Callers add the chunk's start.
std::int64_t timestampMs(std::int32_t token) {
  return static_cast<std::int64_t>(token - whisper_ids::kFirstTimestamp) * kTimestampStepMs;
}

// Empty text counts as blank. Invalid UTF-8 does not, so a segment holding it is kept.
bool isBlank(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = decodeUtf8(text, at);
    if (!step.valid || !isUnicodeWhiteSpace(step.codePoint)) return false;
    at += step.length;
  }
  return true;
}

// The rows of a run's scores, checked against the number of ids fed.
std::span<const float> rowOf(std::span<const float> scores, std::size_t rows, std::size_t row) {
  // Emptiness needs its own test because 0 % rows is 0 and would pass as rows of width 0. `rows`
  // must not be 0.
  if (scores.empty() || scores.size() % rows != 0)
    throw std::runtime_error("decoder gave " + std::to_string(scores.size()) + " scores for " + std::to_string(rows) +
                             " positions");
  // 12 scores over 3 rows give a width of 4, and row 2 is then scores 8 to 11.
  const std::size_t width = scores.size() / rows;
  return scores.subspan(row * width, width);
}

}  // namespace

std::string toString(const TranscriptSegment& segment) {
  return "TranscriptSegment(" + std::to_string(segment.startMs) + "ms-" + std::to_string(segment.endMs) + "ms, \"" +
         segment.text + "\", " + segment.language + ")";
}

std::size_t argmaxOf(std::span<const float> scores) {
  std::size_t best = 0;
  float bestValue = -std::numeric_limits<float>::infinity();
  bool found = false;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    // Until something is found, >= lets a score of -inf match the starting value, so {NaN, -inf}
    // gives 1. After that, > keeps the first of equal scores. A NaN fails both comparisons.
    if (!found ? scores[i] >= bestValue : scores[i] > bestValue) {
      best = i;
      bestValue = scores[i];
      found = true;
    }
  }
  return best;
}

double softmaxAt(std::span<const float> scores, std::size_t index) {
  if (index >= scores.size())
    throw std::out_of_range("score " + std::to_string(index) + " of " + std::to_string(scores.size()));
  double largest = -std::numeric_limits<double>::infinity();
  for (const float score : scores) largest = std::max(largest, static_cast<double>(score));
  // Infinite scores would make the shifted scores NaN: no score at all above -inf is no
  // probability anywhere, and scores of +inf share all of it.
  if (largest == -std::numeric_limits<double>::infinity()) return 0;
  if (largest == std::numeric_limits<double>::infinity()) {
    const auto tops = std::count(scores.begin(), scores.end(), std::numeric_limits<float>::infinity());
    return scores[index] == std::numeric_limits<float>::infinity() ? 1.0 / static_cast<double>(tops) : 0.0;
  }
  // Subtracting the largest score keeps finite exponents at 0 or below, so exp cannot overflow.
  // Scores of 1000 and 999 become 1 and about 0.37, and the first gets a probability of about
  // 0.73.
  double sum = 0;
  for (const float score : scores) sum += std::exp(score - largest);
  if (sum == 0) return 0;
  return std::exp(scores[index] - largest) / sum;
}

ChunkDecoding decodeChunk(ChunkDecoder& decoder, double noSpeechThreshold) {
  static constexpr std::array<std::int32_t, 3> kPrompt = {whisper_ids::kStartOfTranscript, whisper_ids::kEnglish,
                                                          whisper_ids::kTranscribe};
  ChunkDecoding decoding;
  const std::span<const float> prompt = decoder.run(kPrompt);
  // The prompt run gives three rows: row 0 serves the no-speech test, and the last row chooses the
  // first token below. Both must be read before the next run, which ends the validity of these
  // scores.
  decoding.noSpeechProb = softmaxAt(rowOf(prompt, kPrompt.size(), 0), static_cast<std::size_t>(whisper_ids::kNoSpeech));
  if (decoding.noSpeechProb > noSpeechThreshold) {
    decoding.silent = true;
    return decoding;
  }
  decoding.tokens.push_back(static_cast<std::int32_t>(argmaxOf(rowOf(prompt, kPrompt.size(), kPrompt.size() - 1))));
  // Each run feeds the last token at the next position. The decoder has no position past the
  // last, so a chunk whose output never ends (a phrase repeated over and over) stops there
  // instead of failing the model run and, with it, the whole file.
  for (std::size_t position = kPrompt.size();
       position < kDecoderPositions && decoding.tokens.back() != whisper_ids::kEndOfText; ++position) {
    const std::int32_t last = decoding.tokens.back();
    const std::span<const float> scores = decoder.run(std::span(&last, 1));
    decoding.tokens.push_back(static_cast<std::int32_t>(argmaxOf(rowOf(scores, 1, 0))));
  }
  return decoding;
}

std::vector<TranscriptSegment> tokensToSegments(std::span<const std::int32_t> tokens, std::int64_t chunkLengthMs,
                                                std::int64_t chunkStartMs, const WhisperTokenizer& tokenizer,
                                                double noSpeechProb) {
  std::vector<std::int32_t> kept;
  // Holds indexes into `kept`, not times, so they must be taken after end tokens are left out.
  std::vector<std::size_t> stamps;
  for (const std::int32_t token : tokens) {
    if (token == whisper_ids::kEndOfText) continue;
    if (isTimestamp(token)) stamps.push_back(kept.size());
    kept.push_back(token);
  }
  std::vector<TranscriptSegment> segments;
  const auto add = [&](std::int64_t startMs, std::int64_t endMs, std::string text) {
    segments.push_back({startMs, endMs, std::move(text), "en", noSpeechProb});
  };
  const auto textBetween = [&](std::size_t from, std::size_t to) {
    return tokenizer.decode(std::span(kept).subspan(from, to - from));
  };
  // One timestamp alone cannot bound a phrase, so its time is ignored and the segment spans the
  // whole chunk.
  if (stamps.size() < 2) {
    std::string text = tokenizer.decode(kept);
    if (!isBlank(text)) add(chunkStartMs, chunkStartMs + chunkLengthMs, std::move(text));
    return segments;
  }
  // Each inner timestamp closes one pair and opens the next. For 50364, A, 50464, 50464, B, 50614
  // the pairs are 0 to 2000 ms with A, an empty one at 2000 ms, and 2000 to 5000 ms with B.
  for (std::size_t i = 0; i + 1 < stamps.size(); ++i) {
    std::string text = textBetween(stamps[i] + 1, stamps[i + 1]);
    if (isBlank(text)) continue;
    add(chunkStartMs + timestampMs(kept[stamps[i]]), chunkStartMs + timestampMs(kept[stamps[i + 1]]), std::move(text));
  }
  // The model opens a phrase it cannot finish inside the window with a timestamp and no closing
  // one. Chunks are decoded apart, so no later window picks that phrase up again: keep it, up to
  // the chunk's end.
  std::string tail = textBetween(stamps.back() + 1, kept.size());
  if (!isBlank(tail)) {
    const std::int64_t startMs = chunkStartMs + timestampMs(kept[stamps.back()]);
    // In a short last chunk the timestamp can lie past the end: with 4000 ms of audio and a
    // timestamp at 5000 ms, max gives a segment of zero length instead of one that ends before it
    // starts.
    add(startMs, std::max(startMs, chunkStartMs + chunkLengthMs), std::move(tail));
  }
  return segments;
}

std::vector<TranscriptSegment> transcribeWindows(const SampleWindows& nextWindow, std::size_t windowCount,
                                                 const WhisperMel& mel, const WhisperTokenizer& tokenizer,
                                                 double noSpeechThreshold, const ChunkDecoderFactory& openChunk,
                                                 const TranscriptionCallbacks& callbacks) {
  std::vector<TranscriptSegment> segments;
  // One buffer serves every chunk and is overwritten by the next window. A decoder may still refer
  // to it safely only because it is destroyed at the end of its own turn.
  std::vector<float> logMel(WhisperMel::kOutputSize);
  // `c` also advances past silent windows through `continue`, so the third window starts at 60,000
  // ms whatever came before it.
  for (std::size_t c = 0;; ++c) {
    const std::span<const float> window = nextWindow();
    if (window.empty()) break;
    if (callbacks.progress) callbacks.progress(c, windowCount);
    const std::int64_t startMs = static_cast<std::int64_t>(c) * kChunkMs;
    mel.computeLogMel(window, logMel);
    const std::unique_ptr<ChunkDecoder> decoder = openChunk(logMel);
    const ChunkDecoding decoding = decodeChunk(*decoder, noSpeechThreshold);
    if (decoding.silent) {
      if (callbacks.chunkSkipped) callbacks.chunkSkipped(c, decoding.noSpeechProb);
      continue;
    }
    // Uses the real sample count, so a last window of 72,000 samples lasts 4500 ms rather than
    // 30,000.
    const auto lengthMs = static_cast<std::int64_t>(window.size() * 1000 / WhisperMel::kSampleRate);
    auto found = tokensToSegments(decoding.tokens, lengthMs, startMs, tokenizer, decoding.noSpeechProb);
    segments.insert(segments.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  return segments;
}

std::vector<TranscriptSegment> transcribeSamples(std::span<const float> samples, const WhisperMel& mel,
                                                 const WhisperTokenizer& tokenizer, double noSpeechThreshold,
                                                 const ChunkDecoderFactory& openChunk,
                                                 const TranscriptionCallbacks& callbacks) {
  constexpr std::size_t kChunk = WhisperMel::kChunkSamples;
  std::size_t at = 0;
  // Once `at` reaches the end, the window is an empty span, which is the signal that stops
  // transcribeWindows. The lambda refers to `at` and `samples` in this frame, so it must not
  // outlive the call.
  const SampleWindows windows = [&]() -> std::span<const float> {
    const std::span<const float> window = samples.subspan(at, std::min(kChunk, samples.size() - at));
    at += window.size();
    return window;
  };
  // The count is rounded up to include a partial window: 1,000,000 samples make 3, the last of
  // 40,000.
  return transcribeWindows(windows, (samples.size() + kChunk - 1) / kChunk, mel, tokenizer, noSpeechThreshold,
                           openChunk, callbacks);
}

}  // namespace zentu
