// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/chip_cache_expander.h"

#include "shared/query/feeling_stages.h"

#include <array>
#include <stdexcept>

namespace zentu::query {
namespace {

// Turns a feeling into fixed search phrases and a message by scanning a small constant table. Both
// public methods use the same lookup, which normalises the word first, so they agree on which
// feelings have an entry. Callers ask has() before expand(), which throws when nothing matches.
struct Chip {
  std::string_view feeling;
  std::array<std::string_view, 5> phrases;
  std::string_view message;
};

// Each feeling must be spelled exactly as normaliseEmotionToken returns it, or its row is never
// found.
constexpr std::array<Chip, 4> kChips = {{
    {"happy",
     {"laughing", "smiling", "hugs", "parties", "celebrations"},
     "Showing photos that look happy: laughing, smiling, celebrations."},
    {"peaceful",
     {"calm landscapes", "soft light", "still water", "sleeping", "quiet rooms"},
     "Showing photos that look peaceful: calm landscapes, soft light, still water."},
    {"cozy",
     {"warm light", "blankets", "candles", "fireplaces", "mugs"},
     "Showing photos that look cozy: warm light, blankets, candles, fireplaces."},
    {"joyful",
     {"dancing", "cheering", "confetti", "candles on cakes", "raised hands"},
     "Showing photos that look joyful: dancing, cheering, celebrations."},
}};

// The pointer refers to the constant table, so it stays valid for the whole run; null means no
// entry.
const Chip* chipFor(std::string_view emotion) {
  const std::string key = normaliseEmotionToken(emotion);
  for (const Chip& chip : kChips) {
    if (chip.feeling == key) return &chip;
  }
  return nullptr;
}

}  // namespace

bool ChipCacheExpander::has(std::string_view emotion) const { return chipFor(emotion) != nullptr; }

ChipCacheEntry ChipCacheExpander::expand(std::string_view emotion) const {
  const Chip* chip = chipFor(emotion);
  if (!chip) {
    throw std::logic_error("ChipCacheExpander.expand(\"" + std::string(emotion) +
                           "\") called for an emotion not in the cache. Callers must check has() first.");
  }
  ChipCacheEntry entry;
  // The views are copied into strings the entry owns, so a caller may change them without touching
  // the table.
  entry.phrases.assign(chip->phrases.begin(), chip->phrases.end());
  entry.message = chip->message;
  return entry;
}

}  // namespace zentu::query
