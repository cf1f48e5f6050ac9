// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The speech model's tokenizer, for decoding only: turns the token ids that the decoder produces
// back into text. Its vocabulary is that of a byte-level byte-pair model, whose token texts write
// every byte as one printable code point; decoding joins the bytes of consecutive tokens before
// reading them as UTF-8, so a character split over several tokens comes out whole. The ids from
// 50257 up are the model's special tokens (end of text, prompt tokens, no speech, timestamps) and
// never give text. Built from the tokenizer description installed with the program
// ("models/whisper_tokenizer.json" under the assets folder), whose bytes are handed to
// fromAssetBytes. Immutable once built.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zentu {

class WhisperTokenizer {
 public:
  static constexpr std::int32_t kFirstSpecialId = 50257;

  // Reads "model"."type" (must be "BPE"), "model"."vocab" (token text to id) and the optional
  // "added_tokens" (objects with "id" and "content", which replace a vocabulary entry of the same
  // id). Ids with a fraction are cut to whole numbers. Throws std::invalid_argument with
  // "expected BPE model type, got <type>", or for an id that is not a number or not a 32-bit
  // integer; nlohmann::json's parse, type and out-of-range errors for text that is not JSON of
  // that shape.
  static WhisperTokenizer fromAssetBytes(std::string_view bytes);

  // The text of the ids, in UTF-8. Ids missing from the description add nothing; a special id
  // ends any character in progress; malformed or unfinished byte sequences become U+FFFD, one
  // per maximal ill-formed part (as Unicode recommends). Never throws.
  std::string decode(std::span<const std::int32_t> ids) const;

 private:
  WhisperTokenizer() = default;

  std::unordered_map<std::int32_t, std::string> _tokens;
};

// Appends bytes read as UTF-8, each maximal ill-formed subpart replaced by U+FFFD.
void appendUtf8Replacing(std::string_view bytes, std::string& out);

}  // namespace zentu
