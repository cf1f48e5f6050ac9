// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The tokenizer of search queries: turns a query's text into the fixed row of 64 token ids that
// the SigLIP 2 text tower reads. It is a byte-pair encoder with byte fallback; its vocabulary
// and merge list come from the tokenizer description installed with the program
// ("models/tokenizer_v2.json" under the assets folder), whose text is handed to
// fromJsonString. Immutable once built, so one instance serves the whole process.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zentu {

struct TokenizerOutput {
  static constexpr std::size_t kLength = 64;
  // Always exactly kLength ids: the text's ids (at most kLength - 1), the end id, then fillers.
  std::array<std::int32_t, kLength> ids{};
};

class SigLIP2Tokenizer {
 public:
  // Fixed by the text tower, whatever the asset holds.
  static constexpr std::int32_t kFillerId = 0;
  static constexpr std::int32_t kEndId = 1;
  static constexpr std::int32_t kUnknownId = 3;

  // Reads the "model" object of a tokenizer description (JSON text). Throws
  // std::invalid_argument with "expected BPE model, got <type>" or "expected byte_fallback=true;
  // without it, unknown codepoints have no fallback path" when the model is not a byte-pair
  // model with byte fallback, and for vocabulary ids or merge entries that cannot be used;
  // nlohmann::json's parse and type errors for text that is not JSON of that shape.
  static SigLIP2Tokenizer fromJsonString(std::string_view json);

  // The 64 ids of one query (UTF-8; a malformed byte counts as U+FFFD). Never throws for any
  // text, the empty one included.
  TokenizerOutput encode(std::string_view text) const;

 private:
  // Pieces that take part in merges are numbered once at load, so that the merge loop compares
  // and looks up numbers instead of building texts.
  using Symbol = std::uint32_t;
  static constexpr Symbol kNoSymbol = ~Symbol{0};
  struct Merge {
    int rank = 0;
    Symbol result = kNoSymbol;
  };
  struct Piece {
    Symbol symbol;   // kNoSymbol: a piece that no merge names
    std::int32_t id;  // its vocabulary id, or the unknown id
  };

  SigLIP2Tokenizer() = default;

  Symbol intern(const std::string& piece);
  Symbol symbolOf(const std::string& piece) const;
  std::int32_t idOf(const std::string& piece) const;
  void addMerge(const std::string& left, const std::string& right, int rank);

  // The pieces of the prepared text (spaces already replaced): one per code point found in the
  // vocabulary, else one "<0xHH>" per UTF-8 byte, then merged pair by pair.
  std::vector<Piece> bpeEncode(std::string_view prepared) const;

  std::unordered_map<std::string, std::int32_t> _vocabulary;
  std::unordered_map<std::string, Symbol> _symbols;
  std::vector<std::int32_t> _symbolIds;  // by symbol
  std::unordered_map<std::uint64_t, Merge> _merges;  // by left symbol << 32 | right symbol
};

}  // namespace zentu
