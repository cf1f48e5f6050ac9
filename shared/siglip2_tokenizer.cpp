// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/siglip2_tokenizer.h"

#include "shared/unicode_text.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <stdexcept>
#include <tuple>

namespace zentu {
namespace {

constexpr std::string_view kWordBoundary = "\u2581";  // "▁", what every space becomes
constexpr char32_t kReplacementCharacter = 0xFFFD;

std::string fallbackPiece(unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string piece = "<0x";
  piece += kHex[byte >> 4];
  piece += kHex[byte & 0x0F];
  piece += '>';
  return piece;
}

std::int32_t vocabularyId(const std::string& piece, const nlohmann::json& value) {
  if (!value.is_number()) throw std::invalid_argument("vocab id of \"" + piece + "\" is not a number");
  // The ids go into the text tower's int32 input and index its embedding rows, so an id that
  // is negative or beyond int32 would only fail later, inside the model. A whole number written
  // with a fraction ("5.0") is taken as that number.
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  bool usable = false;
  std::int64_t id = 0;
  if (value.is_number_unsigned()) {
    const auto whole = value.get<std::uint64_t>();
    usable = whole <= static_cast<std::uint64_t>(kMax);
    id = usable ? static_cast<std::int64_t>(whole) : 0;
  } else if (value.is_number_integer()) {
    id = value.get<std::int64_t>();
    usable = id >= 0 && id <= kMax;
  } else {
    const double number = std::trunc(value.get<double>());
    usable = std::isfinite(number) && number >= 0 && number <= kMax;
    id = usable ? static_cast<std::int64_t>(number) : 0;
  }
  if (!usable) {
    throw std::invalid_argument("vocab id of \"" + piece + "\" is not a non-negative 32-bit integer: " + value.dump());
  }
  return static_cast<std::int32_t>(id);
}

std::pair<std::string, std::string> mergePair(const nlohmann::json& entry, std::size_t index) {
  if (entry.is_array()) {
    if (entry.size() < 2) throw std::invalid_argument("merge entry " + std::to_string(index) + " has fewer than two pieces");
    return {entry[0].get<std::string>(), entry[1].get<std::string>()};
  }
  // The older form: the two pieces joined by one space (pieces never hold a space: spaces are
  // "▁" by then). Anything after a second space is not part of the pair.
  const auto text = entry.get<std::string>();
  const auto first = text.find(' ');
  if (first == std::string::npos) throw std::invalid_argument("merge entry " + std::to_string(index) + " has no second piece: " + text);
  const auto second = text.find(' ', first + 1);
  return {text.substr(0, first), text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1)};
}

}  // namespace

SigLIP2Tokenizer SigLIP2Tokenizer::fromJsonString(std::string_view json) {
  const auto document = nlohmann::json::parse(json);
  const auto& model = document.at("model");
  const auto type = model.contains("type") ? model.at("type") : nlohmann::json();
  if (type != "BPE") {
    throw std::invalid_argument("expected BPE model, got " + (type.is_string() ? type.get<std::string>() : type.dump()));
  }
  if (!model.contains("byte_fallback") || model.at("byte_fallback") != true) {
    throw std::invalid_argument("expected byte_fallback=true; without it, unknown codepoints have no fallback path");
  }
  SigLIP2Tokenizer tokenizer;
  for (const auto& [piece, id] : model.at("vocab").items()) {
    tokenizer._vocabulary[piece] = vocabularyId(piece, id);
  }
  const auto& merges = model.at("merges");
  if (!merges.is_array()) throw std::invalid_argument("merges is not an array");
  for (std::size_t rank = 0; rank < merges.size(); ++rank) {
    const auto [left, right] = mergePair(merges[rank], rank);
    tokenizer.addMerge(left, right, static_cast<int>(rank));
  }
  return tokenizer;
}

SigLIP2Tokenizer::Symbol SigLIP2Tokenizer::intern(const std::string& piece) {
  const auto [found, added] = _symbols.try_emplace(piece, static_cast<Symbol>(_symbolIds.size()));
  if (added) _symbolIds.push_back(idOf(piece));
  return found->second;
}

SigLIP2Tokenizer::Symbol SigLIP2Tokenizer::symbolOf(const std::string& piece) const {
  const auto found = _symbols.find(piece);
  return found == _symbols.end() ? kNoSymbol : found->second;
}

std::int32_t SigLIP2Tokenizer::idOf(const std::string& piece) const {
  const auto found = _vocabulary.find(piece);
  return found == _vocabulary.end() ? kUnknownId : found->second;
}

void SigLIP2Tokenizer::addMerge(const std::string& left, const std::string& right, int rank) {
  const std::uint64_t key = std::uint64_t{intern(left)} << 32 | intern(right);
  // A pair listed twice keeps the later rank.
  _merges[key] = {rank, intern(left + right)};
}

std::vector<SigLIP2Tokenizer::Piece> SigLIP2Tokenizer::bpeEncode(std::string_view prepared) const {
  struct Node {
    Piece piece;
    std::size_t previous;  // npos at the start
    std::size_t next;      // npos at the end
    std::uint32_t version = 0;
    bool alive = true;
  };
  constexpr auto npos = std::string::npos;
  std::vector<Node> nodes;
  const auto add = [&](const std::string& text) {
    const std::size_t index = nodes.size();
    nodes.push_back({{symbolOf(text), idOf(text)}, index == 0 ? npos : index - 1, npos});
    if (index > 0) nodes[index - 1].next = index;
  };
  for (std::size_t at = 0; at < prepared.size();) {
    const Utf8Step step = decodeUtf8(prepared, at);
    std::string character;
    if (step.valid) character.assign(prepared.substr(at, step.length));
    else appendUtf8(kReplacementCharacter, character);
    at += step.length;
    if (_vocabulary.contains(character)) {
      add(character);
    } else {
      for (const char byte : character) add(fallbackPiece(static_cast<unsigned char>(byte)));
    }
  }

  // Each step merges the adjacent pair of lowest rank, the leftmost one among equals. A pass
  // over the whole list per merge costs O(n^2) on a pasted page of text; a heap of candidate
  // pairs makes the same choices in O(n log n). A piece keeps the index of its first original
  // piece, so the smaller index is the one further left, and an entry whose pieces changed since
  // it was pushed (a version moved, or the right piece was absorbed) is dropped when it surfaces.
  struct Candidate {
    int rank;
    std::size_t left;
    std::size_t right;
    std::uint32_t leftVersion;
    std::uint32_t rightVersion;
    Symbol result;
    bool operator>(const Candidate& other) const {
      return std::tie(rank, left) > std::tie(other.rank, other.left);
    }
  };
  std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> candidates;
  const auto consider = [&](std::size_t left) {
    if (left == npos || nodes[left].next == npos) return;
    const std::size_t right = nodes[left].next;
    const Symbol a = nodes[left].piece.symbol;
    const Symbol b = nodes[right].piece.symbol;
    if (a == kNoSymbol || b == kNoSymbol) return;
    const auto found = _merges.find(std::uint64_t{a} << 32 | b);
    if (found == _merges.end()) return;
    candidates.push({found->second.rank, left, right, nodes[left].version, nodes[right].version, found->second.result});
  };
  for (std::size_t index = 0; index + 1 < nodes.size(); ++index) consider(index);
  while (!candidates.empty()) {
    const Candidate best = candidates.top();
    candidates.pop();
    Node& left = nodes[best.left];
    Node& right = nodes[best.right];
    if (!left.alive || !right.alive || left.next != best.right || left.version != best.leftVersion ||
        right.version != best.rightVersion) {
      continue;
    }
    left.piece = {best.result, _symbolIds[best.result]};
    ++left.version;
    right.alive = false;
    left.next = right.next;
    if (right.next != npos) nodes[right.next].previous = best.left;
    consider(left.previous);
    consider(best.left);
  }

  std::vector<Piece> out;
  for (std::size_t index = nodes.empty() ? npos : 0; index != npos; index = nodes[index].next) {
    out.push_back(nodes[index].piece);
  }
  return out;
}

TokenizerOutput SigLIP2Tokenizer::encode(std::string_view text) const {
  std::string prepared;
  prepared.reserve(text.size());
  for (const char c : text) {
    if (c == ' ') prepared += kWordBoundary;
    else prepared += c;
  }
  TokenizerOutput output;
  output.ids.fill(kFillerId);
  std::size_t count = 0;
  for (const Piece& piece : bpeEncode(prepared)) {
    if (count == TokenizerOutput::kLength - 1) break;
    output.ids[count++] = piece.id;
  }
  output.ids[count] = kEndId;
  return output;
}

}  // namespace zentu
