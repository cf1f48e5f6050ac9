// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The four emotion chips: for a feeling, five phrases to search for instead of the word itself
// (a picture rarely shows "happy", it shows laughing and parties) and the message that says so.
// The query coordinator expands a recognised feeling with it, and the home screen's chips use
// the same entries.

#include <string>
#include <string_view>
#include <vector>

namespace zentu::query {

struct ChipCacheEntry {
  std::vector<std::string> phrases;  // five
  std::string message;
  bool operator==(const ChipCacheEntry&) const = default;
};

class EmotionExpander {
 public:
  virtual ~EmotionExpander() = default;
  // Whether the feeling, normalised (normaliseEmotionToken), has an entry.
  virtual bool has(std::string_view emotion) const = 0;
  // The entry of the normalised feeling. Asking for one without an entry is a programming error.
  virtual ChipCacheEntry expand(std::string_view emotion) const = 0;
};

// Over a constant table of "happy", "peaceful", "cozy" and "joyful"; stateless, so any number of
// instances are the same one. `expand` of a feeling without a chip throws std::logic_error.
class ChipCacheExpander final : public EmotionExpander {
 public:
  bool has(std::string_view emotion) const override;
  ChipCacheEntry expand(std::string_view emotion) const override;
};

}  // namespace zentu::query
