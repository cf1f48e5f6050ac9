#include "shared/query/trip_stages.h"

#include "shared/ascii_space.h"
#include "shared/civil_date.h"
#include "shared/query/case_folding.h"
#include "shared/query/derived_indexes.h"
#include "shared/query/word_lists.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentu::query {
namespace {

// Words that say a trip is meant: "the Lisbon trip", "our vacation in Rome".
constexpr std::array<std::string_view, 11> kTripWords = {"trip",    "trips",   "vacation", "vacations", "holiday", "holidays",
                                                         "journey", "getaway", "travels",  "travel",    "traveling"};

// Words a name may begin with that a query need not repeat: "Our trip to Rome" is "trip to Rome".
constexpr std::array<std::string_view, 3> kLeadingWords = {"my", "our", "the"};

// A trip's name without the dates it carries in brackets: "Paris (May 2023)" is said "paris".
std::string_view tripNameHead(std::string_view name) {
  const std::size_t bracket = name.find(" (");
  return bracket == std::string_view::npos ? name : name.substr(0, bracket);
}

// A word with every dash written as a hyphen: the program writes a trip's days with an en dash
// ("14–19"), people type a hyphen.
std::string withHyphens(std::string word) {
  for (const std::string_view dash : {std::string_view("\u2013"), std::string_view("\u2014"), std::string_view("\u2212")}) {
    for (std::size_t at = word.find(dash); at != std::string::npos; at = word.find(dash, at + 1)) {
      word.replace(at, dash.size(), "-");
    }
  }
  return word;
}

// A text's words as the query's are read, dashes as hyphens.
std::vector<std::string> saidWords(std::string_view text) {
  const ParseState parsed(text);
  std::vector<std::string> words;
  for (const std::string& word : parsed.rawTokens()) words.push_back(withHyphens(word));
  return words;
}

struct NameWord {
  std::string word;
  bool optional = false;
};

// One way a trip's name may be said.
struct SaidName {
  std::vector<NameWord> words;
  std::size_t required = 0;  // how many of the words must be said
};

SaidName saidName(std::string_view text) {
  SaidName name;
  const std::vector<std::string> words = saidWords(text);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const bool optional = (i == 0 && isOneOf(words[i], kLeadingWords)) || isStopWord(words[i]);
    name.words.push_back({words[i], optional});
    if (!optional) ++name.required;
  }
  return name;
}

// The query's words read as a trip's name is, and which of them earlier stages took.
struct QueryWords {
  explicit QueryWords(const ParseState& state) : state(state) {
    for (const std::string& word : state.rawTokens()) words.push_back(withHyphens(word));
  }
  const ParseState& state;
  std::vector<std::string> words;
};

// Whether the name's words from `k` on stand in the query's free words from `at` on, one after
// the other; the indices taken are added to `taken`. A word the name may leave out is taken when
// it is there.
bool standsAt(const SaidName& name, std::size_t k, const QueryWords& query, std::size_t at, std::vector<int>& taken) {
  if (k == name.words.size()) return true;
  const NameWord& word = name.words[k];
  if (at < query.words.size() && !query.state.isConsumed(at) && query.words[at] == word.word) {
    taken.push_back(static_cast<int>(at));
    if (standsAt(name, k + 1, query, at + 1, taken)) return true;
    taken.pop_back();
  }
  return word.optional && standsAt(name, k + 1, query, at, taken);
}

// The indices of the first place the name stands in the query.
std::optional<std::vector<int>> findName(const SaidName& name, const QueryWords& query) {
  if (name.required == 0) return std::nullopt;
  for (std::size_t start = 0; start < query.words.size(); ++start) {
    std::vector<int> taken;
    if (standsAt(name, 0, query, start, taken) && !taken.empty()) return taken;
  }
  return std::nullopt;
}

// A date of the plan's range ("2023-06-01T00:00:00") as a day number; absent when unreadable.
std::optional<std::int64_t> planDay(const std::optional<std::string>& text) {
  if (!text || text->size() < 10) return std::nullopt;
  int year = 0;
  int month = 0;
  int day = 0;
  if (std::sscanf(text->c_str(), "%4d-%2d-%2d", &year, &month, &day) != 3) return std::nullopt;
  return daysFromCivil(year, month, day);
}

// Whether the trip has days within the date range the query gave (any trip when it gave none).
bool overlapsDates(const TripSummary& trip, const DateRangeFilter& range) {
  constexpr std::int64_t kDay = 86400;
  const auto floorDays = [](std::int64_t seconds) { return seconds / kDay - (seconds % kDay < 0 ? 1 : 0); };
  const std::optional<std::int64_t> after = planDay(range.after);
  const std::optional<std::int64_t> before = planDay(range.before);
  // A day's slack either way: the trip's times are in UTC, the range in the user's days.
  if (after && floorDays(trip.endDate) + 1 < *after) return false;
  if (before && floorDays(trip.startDate) - 1 > *before) return false;
  return true;
}

// The ways a trip's name may be said: as shown, dates and all; without the bracketed dates; by
// the other names of the city it is named after ("NYC" for "New York City (May 2023)").
std::vector<SaidName> saidTripNames(const TripSummary& trip, const ParserContext& context) {
  std::vector<SaidName> forms;
  const std::string_view head = trimAsciiSpace(tripNameHead(trip.name));
  if (head.empty()) return forms;
  forms.push_back(saidName(trip.name));
  if (head.size() != trimAsciiSpace(trip.name).size()) forms.push_back(saidName(head));
  const std::string folded = caseFolded(head);
  for (const PlaceAlias& alias : context.cityAliases) {
    if (caseFolded(alias.cityName) == folded) forms.push_back(saidName(alias.alias));
  }
  return forms;
}

// Every trip's said forms, in the order of the context's trips, made once per parser.
struct TripNames {
  explicit TripNames(const ParserContext& context) {
    formsOf.reserve(context.trips.size());
    for (const TripSummary& trip : context.trips) formsOf.push_back(saidTripNames(trip, context));
  }
  std::vector<std::vector<SaidName>> formsOf;
};

enum class Forms { wholeOfTwoWordsOrMore, any };

// The trip whose name stands in the query; of several, one within the query's dates, then the
// one that started last. True when one was taken.
bool takeNamedTrip(ParseState& state, const ParserContext& context, Forms which) {
  const QueryWords query(state);
  const std::shared_ptr<const TripNames> names = derivedIndex<TripNames>(context);
  const TripSummary* chosen = nullptr;
  bool chosenOverlaps = false;
  std::vector<int> chosenIndices;
  for (std::size_t index = 0; index < context.trips.size(); ++index) {
    const TripSummary& trip = context.trips[index];
    std::vector<SaidName> forms = names->formsOf[index];
    if (which == Forms::wholeOfTwoWordsOrMore) {
      if (forms.empty() || forms.front().required < 2) continue;
      forms.resize(1);
    }
    for (const SaidName& form : forms) {
      std::optional<std::vector<int>> found = findName(form, query);
      if (!found) continue;
      const bool overlaps = overlapsDates(trip, state.filters.dateRange);
      const bool better = chosen == nullptr || (overlaps && !chosenOverlaps) ||
                          (overlaps == chosenOverlaps && trip.startDate > chosen->startDate);
      if (better) {
        chosen = &trip;
        chosenOverlaps = overlaps;
        chosenIndices = std::move(*found);
      }
      break;
    }
  }
  if (chosen == nullptr) return false;
  state.filters.trip.tripId = chosen->id;
  state.consume(chosenIndices);
  state.addFragment("your " + std::string(trimAsciiSpace(tripNameHead(chosen->name))) + " trip");
  return true;
}

}  // namespace

void runStageTripByShownName(ParseState& state, const ParserContext& context) {
  takeNamedTrip(state, context, Forms::wholeOfTwoWordsOrMore);
}

void runStageTripByWord(ParseState& state, const ParserContext& context) {
  for (std::size_t i = 0; i < state.size(); ++i) {
    const std::string& word = state.rawTokens()[i];
    if (state.isConsumed(i) || !isOneOf(word, kTripWords)) continue;
    // A trip named by its whole name already: the word says that trip ("Rome (May 2024) trip").
    if (state.filters.trip.tripId || takeNamedTrip(state, context, Forms::any)) {
      state.consume({static_cast<int>(i)});
    } else if (!context.trips.empty() && !isOneOf(word, {"holiday", "holidays"})) {
      // No trip named: the photos of every trip ("my vacation photos", "my trip to Japan" with
      // the place stage's country). "Holiday" is as often a day of the calendar: it is left.
      state.filters.trip.anyTrip = true;
      state.consume({static_cast<int>(i)});
      state.addFragment("your trips");
    }
    return;
  }
}

void runStage2cTrip(ParseState& state, const ParserContext& context) {
  if (state.filters.trip.tripId) return;
  takeNamedTrip(state, context, Forms::any);
}

std::vector<std::string_view> tripWordVocabulary() { return {kTripWords.begin(), kTripWords.end()}; }

std::vector<std::string> tripNameVocabulary(const ParserContext& context) {
  std::vector<std::string> words;
  std::set<std::string> seen;
  for (const TripSummary& trip : context.trips) {
    for (std::string& word : saidWords(tripNameHead(trip.name))) {
      if (seen.insert(word).second) words.push_back(std::move(word));
    }
  }
  return words;
}

}  // namespace zentu::query
