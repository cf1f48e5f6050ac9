// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The working state of one parse of a search query, and the small text helpers every parser
// stage shares. A stage only looks at tokens that no earlier stage consumed; it consumes the
// tokens it understood, fills its slot of the filters and adds one fragment to the
// interpretation.

#include "shared/query/query_plan.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentu::query {

// One word of the query: as typed (trimmed of punctuation) and lower-cased.
struct QueryToken {
  std::string typed;
  std::string lower;
  // A comma or a semicolon was written right after the word: it may end an item of a list
  // ("Canon, Nikon and Fuji").
  bool listBreak = false;
  bool operator==(const QueryToken&) const = default;
};

// Splits at runs of white space (every Unicode White_Space character), cuts every leading and
// trailing character that is not a letter (of any script), an accent, an ASCII digit, an
// apostrophe or a hyphen (so "(beach)," gives "beach", "«日本»" gives "日本" and "café" stays),
// and drops what ends up empty. A comma or semicolon among the cut trailing characters is kept as
// the word's list break.
std::vector<QueryToken> tokenizeWithOriginalCase(std::string_view text);

// The folded words of a name (a person's, a camera's), as tokenizeWithOriginalCase splits it.
std::vector<std::string> foldedWords(std::string_view name);

// The first character upper-cased and the rest lower-cased (ASCII letters only change).
std::string titleCase(std::string_view text);

// "", "a", "a and b", "a, b, and c".
std::string humanList(const std::vector<std::string>& items);

// The text's words as tokenizeWithOriginalCase gives them, a possessive "'s" cut off both forms.
std::vector<QueryToken> queryTokens(std::string_view text);

class ParseState {
 public:
  // The text's words as queryTokens gives them.
  explicit ParseState(std::string_view text);
  // Words already cut (a clause of a query).
  explicit ParseState(const std::vector<QueryToken>& tokens);

  const std::vector<std::string>& rawTokens() const { return rawTokens_; }
  const std::vector<std::string>& originalCaseTokens() const { return originalCaseTokens_; }
  std::size_t size() const { return rawTokens_.size(); }
  bool isConsumed(std::size_t index) const { return consumed_[index]; }
  // A comma or semicolon was written right after the token.
  bool listBreakAfter(std::size_t index) const { return listBreaks_[index]; }

  // Indices outside the token list are skipped; a consumed flag is never cleared.
  void consume(const std::vector<int>& indices);
  std::vector<std::string> unconsumedTokens() const;

  // No token of the run [start, start + count) is consumed.
  bool isRunFree(std::size_t start, std::size_t count) const;
  // The run's lower-case tokens joined with single spaces.
  std::string joinedRun(std::size_t start, std::size_t count) const;
  // The run's tokens as typed, joined with single spaces.
  std::string typedRun(std::size_t start, std::size_t count) const;
  // The run's indices, preceded by index start - 1 when that token is free and one of
  // `leadWords` ("in" of "photos in paris", "my" of "shot on my iphone").
  std::vector<int> runWithLeadWord(std::size_t start, std::size_t count,
                                   const std::vector<std::string_view>& leadWords) const;

  // The first position where `words` stand as consecutive unconsumed tokens; its indices, or
  // nothing when no position fits or `words` is empty.
  std::optional<std::vector<int>> findAllTokens(const std::vector<std::string>& words) const;

  void addFragment(std::string fragment) { fragments_.push_back(std::move(fragment)); }
  const std::vector<std::string>& fragments() const { return fragments_; }

  // Kept in flagging order without duplicates.
  void addUnavailableDimension(const std::string& dimension);
  const std::vector<std::string>& unavailableDimensions() const { return unavailableDimensions_; }

  // The slots the stages fill. Exposure is never written by a stage.
  StructuredFilters filters;
  SortSpec sort;
  std::optional<std::int64_t> limit;  // how many items the query asks for, when it says ("the 10 newest")

  StructuredFilters toStructuredFilters() const;

 private:
  std::vector<std::string> rawTokens_;
  std::vector<std::string> originalCaseTokens_;
  std::vector<bool> consumed_;
  std::vector<bool> listBreaks_;
  std::vector<std::string> fragments_;
  std::vector<std::string> unavailableDimensions_;
};

}  // namespace zentu::query
