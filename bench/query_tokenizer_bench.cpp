// SPDX-License-Identifier: GPL-3.0-or-later
// Time to turn one query into its 64 ids with the shipped tokenizer description, for texts of
// 1,000, 10,000 and 100,000 characters (a pasted page lands in the search box as easily as a
// word), next to the plain merge loop that rescans every adjacent pair for each merge, run
// over the same texts in the same run. The query is tokenised on the UI thread.

#include "shared/siglip2_tokenizer.h"
#include "shared/unicode_text.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zentu;
using Clock = std::chrono::steady_clock;

// The merge loop as plainly described: every pass looks at every adjacent pair.
std::size_t rescanPieceCount(const nlohmann::json& model, const std::string& text) {
  std::map<std::pair<std::string, std::string>, int> ranks;
  int rank = 0;
  for (const auto& entry : model.at("merges")) ranks[{entry[0].get<std::string>(), entry[1].get<std::string>()}] = rank++;
  const auto& vocab = model.at("vocab");
  std::string prepared;
  for (const char c : text) prepared += c == ' ' ? std::string("\u2581") : std::string(1, c);
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < prepared.size();) {
    const auto step = decodeUtf8(prepared, at);
    std::string character(prepared.substr(at, step.length));
    at += step.length;
    if (vocab.contains(character)) {
      pieces.push_back(character);
    } else {
      for (const unsigned char byte : character) {
        char piece[8];
        std::snprintf(piece, sizeof piece, "<0x%02X>", byte);
        pieces.emplace_back(piece);
      }
    }
  }
  while (pieces.size() >= 2) {
    int best = -1;
    std::size_t where = 0;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
      const auto found = ranks.find({pieces[i], pieces[i + 1]});
      if (found != ranks.end() && (best < 0 || found->second < best)) {
        best = found->second;
        where = i;
      }
    }
    if (best < 0) break;
    pieces[where] += pieces[where + 1];
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(where) + 1);
  }
  return pieces.size();
}

std::string queryOf(std::size_t characters) {
  const std::string words[] = {"the ", "dog ", "on ", "beach ", "at ", "sunset ", "Paris ", "東京の猫 ", "😀 ", "crème "};
  std::string text;
  std::size_t count = 0;
  for (std::size_t i = 0; count < characters; ++i) {
    const std::string& word = words[i % std::size(words)];
    for (std::size_t at = 0; at < word.size() && count < characters; ++count) {
      const auto step = decodeUtf8(word, at);
      text.append(word, at, step.length);
      at += step.length;
    }
  }
  return text;
}

double millisecondsOf(const auto& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  std::ifstream file(ZENTU_SOURCE_DIR "/assets/models/tokenizer_v2.json");
  std::stringstream asset;
  asset << file.rdbuf();
  const auto tokenizer = SigLIP2Tokenizer::fromJsonString(asset.str());
  const auto model = nlohmann::json::parse(asset.str()).at("model");
  for (const std::size_t characters : {std::size_t{1'000}, std::size_t{10'000}, std::size_t{100'000}}) {
    const std::string text = queryOf(characters);
    TokenizerOutput output;
    const double encode = millisecondsOf([&] { output = tokenizer.encode(text); });
    std::printf("encode, %zu characters: %.2f ms\n", characters, encode);
    if (characters <= 10'000) {
      std::size_t pieces = 0;
      const double rescan = millisecondsOf([&] { pieces = rescanPieceCount(model, text); });
      std::printf("  rescanning merge loop, same text: %.2f ms (%zu pieces)\n", rescan, pieces);
    }
  }
  return 0;
}
