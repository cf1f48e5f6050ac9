// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/whisper_tokenizer.h"

#include "shared/unicode_text.h"
#include "shared/utf8_lead.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace zentu {
namespace {

// The byte-level alphabet: bytes 33-126, 161-172 and 174-255 are written as the code point of
// the same value; the other 68 bytes (0-32, 127-160, 173), in increasing order, as 256 ... 323.
// The table maps a code point below 324 back to its byte, or -1.
constexpr std::size_t kAlphabetEnd = 324;

// Turns token ids back into UTF-8 text through an intermediate byte stream. A table worked out at
// compile time maps the printable code points of token texts back to raw bytes. fromAssetBytes
// checks the JSON description and fills the id-to-text map, vocabulary first and added tokens over
// it. decode then looks up the ids in order, gathers bytes across token borders and hands them to
// appendUtf8Replacing whenever a run of bytes ends.
constexpr std::array<std::int16_t, kAlphabetEnd> makeByteDecoder() {
  std::array<std::int16_t, kAlphabetEnd> decoder{};
  for (auto& entry : decoder) entry = -1;
  std::int16_t next = 256;
  for (std::int16_t byte = 0; byte < 256; ++byte) {
    const bool printable = (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || byte >= 174;
    // next moves on only for bytes outside the printable ranges: 0 goes to slot 256, 32 to 288,
    // 127 to 289 and 173 to 323, the last slot of the table.
    decoder[static_cast<std::size_t>(printable ? byte : next++)] = byte;
  }
  return decoder;
}

constexpr auto kByteDecoder = makeByteDecoder();

std::int32_t tokenId(const nlohmann::json& value, const std::string& what) {
  if (!value.is_number()) throw std::invalid_argument("id of " + what + " is not a number: " + value.dump());
  constexpr double kMin = std::numeric_limits<std::int32_t>::min();
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  // A double holds any 32-bit integer exactly, so one range check serves all three number kinds.
  // The fraction goes first: 7.9 becomes 7.
  const double number = value.is_number_float() ? std::trunc(value.get<double>())
                        : value.is_number_unsigned() ? static_cast<double>(value.get<std::uint64_t>())
                                                     : static_cast<double>(value.get<std::int64_t>());
  if (!(number >= kMin && number <= kMax))
    throw std::invalid_argument("id of " + what + " is not a 32-bit integer: " + value.dump());
  return static_cast<std::int32_t>(number);
}

}  // namespace

void appendUtf8Replacing(std::string_view bytes, std::string& out) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char lead = at(i);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // The length of the sequence that the lead byte starts, and the range its second byte must
    // fall in (which rules out overlong forms, surrogates and values past U+10FFFF).
    const Utf8Lead form = utf8Lead(lead);
    const std::size_t length = form.length;
    // The lead byte counts as taken from the start, so a stray byte with length 0 still moves the
    // outer loop on by one.
    std::size_t taken = 1;
    while (length > 0 && taken < length && i + taken < bytes.size()) {
      const unsigned char next = at(i + taken);
      // A byte that breaks the sequence is not consumed. For E2 82 41, two bytes become one U+FFFD
      // and 41 is read again as the letter A.
      if (taken == 1 ? (next < form.low || next > form.high) : (next < 0x80 || next > 0xBF)) break;
      ++taken;
    }
    if (length > 0 && taken == length) {
      out.append(bytes.substr(i, length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += taken;
  }
}

WhisperTokenizer WhisperTokenizer::fromAssetBytes(std::string_view bytes) {
  const auto document = nlohmann::json::parse(bytes);
  const auto& model = document.at("model");
  if (!model.is_object()) throw nlohmann::json::type_error::create(302, "model is not an object", &model);
  // A missing type becomes a JSON null, which fails the comparison below and is reported as "got
  // null".
  const auto type = model.contains("type") ? model.at("type") : nlohmann::json();
  if (type != "BPE") {
    throw std::invalid_argument("expected BPE model type, got " + (type.is_string() ? type.get<std::string>() : type.dump()));
  }
  WhisperTokenizer tokenizer;
  const auto& vocab = model.at("vocab");
  if (!vocab.is_object()) throw nlohmann::json::type_error::create(302, "vocab is not an object", &vocab);
  for (const auto& [text, id] : vocab.items()) tokenizer._tokens[tokenId(id, "\"" + text + "\"")] = text;
  if (document.contains("added_tokens") && !document.at("added_tokens").is_null()) {
    const auto& added = document.at("added_tokens");
    if (!added.is_array()) throw nlohmann::json::type_error::create(302, "added_tokens is not an array", &added);
    for (const auto& token : added) {
      auto content = token.at("content").get<std::string>();
      // The id is read before content is moved into the map, because the error message still needs
      // the text.
      const std::int32_t id = tokenId(token.at("id"), "added token \"" + content + "\"");
      tokenizer._tokens[id] = std::move(content);
    }
  }
  return tokenizer;
}

std::string WhisperTokenizer::decode(std::span<const std::int32_t> ids) const {
  std::string text;
  // Bytes not yet read as UTF-8. They outlive a single token, so a character whose bytes are
  // spread over several tokens is still whole when flushed.
  std::string pending;
  const auto flush = [&] {
    appendUtf8Replacing(pending, text);
    pending.clear();
  };
  for (const std::int32_t id : ids) {
    const auto found = _tokens.find(id);
    // This skip comes before the special-id test, so an unknown id leaves the pending bytes
    // untouched.
    if (found == _tokens.end()) continue;
    if (id >= kFirstSpecialId) {
      flush();
      continue;
    }
    const std::string& token = found->second;
    for (std::size_t at = 0; at < token.size();) {
      const Utf8Step step = decodeUtf8(token, at);
      const char32_t codePoint = step.valid ? step.codePoint : U'\uFFFD';
      at += step.length;
      // The bound is tested before the table is read. Code point 288 gives byte 32, a space; one
      // outside the alphabet, such as U+FFFD, is written as itself after the pending bytes, which
      // keeps the order.
      if (codePoint < kAlphabetEnd && kByteDecoder[codePoint] >= 0) {
        pending += static_cast<char>(kByteDecoder[codePoint]);
      } else {
        flush();
        appendUtf8(codePoint, text);
      }
    }
  }
  // Bytes left over from the last tokens are written here; an unfinished character at the end
  // becomes U+FFFD.
  flush();
  return text;
}

}  // namespace zentu
