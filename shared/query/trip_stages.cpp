// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/trip_stages.h"

#include "shared/ascii_space.h"
#include "shared/civil_date.h"
#include "shared/query/case_folding.h"
#include "shared/query/derived_indexes.h"
#include "shared/query/holidays.h"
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

// The indices of the first place the name stands in the query, from `from` on.
std::optional<std::vector<int>> findName(const SaidName& name, const QueryWords& query, std::size_t from) {
  if (name.required == 0) return std::nullopt;
  for (std::size_t start = from; start < query.words.size(); ++start) {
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

struct NamedTrip {
  const TripSummary* trip = nullptr;
  std::vector<int> indices;  // the query's words that said its name
};

// The trip whose name stands in the query from `from` on; of several, one within the query's
// dates, then the one that started last.
std::optional<NamedTrip> findNamedTrip(const ParseState& state, const ParserContext& context, Forms which,
                                       std::size_t from = 0) {
  const QueryWords query(state);
  const std::shared_ptr<const TripNames> names = derivedIndex<TripNames>(context);
  std::optional<NamedTrip> chosen;
  bool chosenOverlaps = false;
  for (std::size_t index = 0; index < context.trips.size(); ++index) {
    const TripSummary& trip = context.trips[index];
    std::vector<SaidName> forms = names->formsOf[index];
    if (which == Forms::wholeOfTwoWordsOrMore) {
      if (forms.empty() || forms.front().required < 2) continue;
      forms.resize(1);
    }
    for (const SaidName& form : forms) {
      std::optional<std::vector<int>> found = findName(form, query, from);
      if (!found) continue;
      const bool overlaps = overlapsDates(trip, state.filters.dateRange);
      const bool better = !chosen || (overlaps && !chosenOverlaps) ||
                          (overlaps == chosenOverlaps && trip.startDate > chosen->trip->startDate);
      if (better) {
        chosen = NamedTrip{&trip, std::move(*found)};
        chosenOverlaps = overlaps;
      }
      break;
    }
  }
  return chosen;
}

std::string shownHead(const TripSummary& trip) { return std::string(trimAsciiSpace(tripNameHead(trip.name))); }

void takeTrip(ParseState& state, const TripSummary& trip, const std::vector<int>& indices, std::string fragment) {
  state.filters.trip.tripId = trip.id;
  state.consume(indices);
  state.addFragment(std::move(fragment));
}

// The trip whose name stands in the query. True when one was taken.
bool takeNamedTrip(ParseState& state, const ParserContext& context, Forms which) {
  const std::optional<NamedTrip> named = findNamedTrip(state, context, which);
  if (!named) return false;
  takeTrip(state, *named->trip, named->indices, "your " + shownHead(*named->trip) + " trip");
  return true;
}

// Whether "holiday" at `at` is a day of the calendar: said after a holiday's name ("Christmas
// holidays", "Easter holiday") or a kind of day off ("bank holiday").
bool isCalendarHoliday(const ParseState& state, std::size_t at) {
  const auto& words = state.rawTokens();
  if (!isOneOf(words[at], {"holiday", "holidays"})) return false;
  if (at > 0 && isOneOf(words[at - 1], {"bank", "public", "national", "federal"})) return true;
  constexpr std::size_t kLongestHolidayName = 3;
  for (std::size_t length = 1; length <= std::min(at, kLongestHolidayName); ++length) {
    const std::vector<std::string_view> run(words.begin() + static_cast<std::ptrdiff_t>(at - length),
                                            words.begin() + static_cast<std::ptrdiff_t>(at));
    const std::optional<NamedHoliday> holiday = holidayNamedBy(run);
    if (holiday && holiday->wordCount == length) return true;
  }
  return false;
}

// A free word at `at` that says a trip is meant.
bool isTripWordAt(const ParseState& state, std::size_t at) {
  return at < state.size() && !state.isConsumed(at) && isOneOf(state.rawTokens()[at], kTripWords) &&
         !isCalendarHoliday(state, at);
}

// Which of the trips, in the order they started, words of order pick: the first, the last, the
// how-manyth from either end.
struct TripOrder {
  std::size_t start = 0;  // the first of the words
  bool fromEnd = false;
  std::size_t position = 0;  // 0: the first (or the last, from the end)
  std::string said;          // as the reading shows it: "last", "second"
};

constexpr std::array<std::string_view, 5> kLatestWords = {"last", "latest", "newest", "final", "previous"};
constexpr std::array<std::string_view, 3> kEarliestWords = {"first", "earliest", "oldest"};
constexpr std::array<std::string_view, 9> kOrdinals = {"second", "third", "fourth", "fifth", "sixth",
                                                       "seventh", "eighth", "ninth", "tenth"};
constexpr std::array<std::string_view, 9> kNumberedOrdinals = {"2nd", "3rd", "4th", "5th", "6th", "7th", "8th", "9th", "10th"};

// The position an ordinal says, from 0 for "first"; nothing for another word.
std::optional<std::size_t> ordinalPosition(std::string_view word) {
  for (std::size_t k = 0; k < kOrdinals.size(); ++k) {
    if (word == kOrdinals[k] || word == kNumberedOrdinals[k]) return k + 1;
  }
  return std::nullopt;
}

// Trip words that say one trip, which words of order can pick ("my last holidays" is one).
constexpr std::array<std::string_view, 6> kOneTripWords = {"trip", "vacation", "holiday", "holidays", "journey", "getaway"};

// The words of order that end right before the trip word at `end` ("my last trip", "the most recent vacation",
// "the second trip", "the second to last trip", "my very first trip"), when they are free.
std::optional<TripOrder> orderBefore(const ParseState& state, std::size_t end) {
  const auto& words = state.rawTokens();
  const auto freeIs = [&](std::size_t k, auto test) { return k < end && !state.isConsumed(k) && test(words[k]); };
  const auto isWord = [](std::string_view expected) { return [expected](std::string_view w) { return w == expected; }; };
  if (end == 0 || end >= state.size() || !isOneOf(words[end], kOneTripWords)) return std::nullopt;
  TripOrder order;
  std::size_t at = end - 1;
  if (end >= 2 && freeIs(end - 2, isWord("most")) && freeIs(end - 1, isWord("recent"))) {
    at = end - 2;
    order = {at, true, 0, "most recent"};
  } else if (freeIs(at, [](std::string_view w) { return isOneOf(w, kLatestWords); })) {
    order = {at, true, 0, words[at] == "previous" ? "last" : words[at]};
  } else if (freeIs(at, [](std::string_view w) { return isOneOf(w, kEarliestWords); })) {
    order = {at, false, 0, words[at]};
  } else if (freeIs(at, [](std::string_view w) { return ordinalPosition(w).has_value(); })) {
    return TripOrder{at, false, *ordinalPosition(words[at]), words[at]};
  } else {
    return std::nullopt;
  }
  // "the second to last", "the third most recent": counted from the end.
  if (order.fromEnd) {
    std::size_t before = at;
    if (before >= 1 && freeIs(before - 1, isWord("to"))) --before;
    if (before >= 1 && freeIs(before - 1, [](std::string_view w) { return ordinalPosition(w).has_value(); })) {
      const std::size_t position = *ordinalPosition(words[before - 1]);
      return TripOrder{before - 1, true, position, words[before - 1] + " to last"};
    }
  }
  if (order.position == 0 && at >= 1 && freeIs(at - 1, isWord("very"))) order.start = at - 1;
  return order;
}

// The city a trip is named after, folded, by its name or another name of it.
std::string tripCity(const TripSummary& trip, const ParserContext& context) {
  const std::string head = caseFolded(tripNameHead(trip.name));
  for (const PlaceAlias& alias : context.cityAliases) {
    if (caseFolded(alias.alias) == head) return caseFolded(alias.cityName);
  }
  return head;
}

// Whether the trip lies where the query's place filter says, by the city it is named after; every
// trip when the query says no place.
bool liesIn(const TripSummary& trip, const LocationFilter& place, const ParserContext& context) {
  if (place == LocationFilter{}) return true;
  const std::string city = tripCity(trip, context);
  const auto isCity = [&](const std::string& name) { return caseFolded(name) == city; };
  if (place.cityName && !isCity(*place.cityName)) return false;
  if (place.cityNames && std::none_of(place.cityNames->begin(), place.cityNames->end(), isCity)) return false;
  if (place.countryCode) {
    const bool inCountry = std::any_of(context.regions.begin(), context.regions.end(), [&](const PlaceRegion& region) {
      return caseFolded(region.countryCode) == caseFolded(*place.countryCode) &&
             std::any_of(region.cities.begin(), region.cities.end(), isCity);
    });
    if (!inCountry) return false;
  }
  // A circle around a point: the trips cannot be told by their names.
  return !place.latitude && !place.longitude && !place.radiusKm;
}

// "the trip before the Lisbon trip", "the vacation after Rome": the trip that started right
// before or after the named one. True when one was taken.
bool takeTripBeside(ParseState& state, const ParserContext& context, std::size_t tripWord) {
  const std::size_t side = tripWord + 1;
  if (side >= state.size() || state.isConsumed(side) || !isOneOf(state.rawTokens()[side], {"before", "after"})) return false;
  const std::optional<NamedTrip> named = findNamedTrip(state, context, Forms::any, side + 1);
  if (!named) return false;
  // Only small words between ("after the Rome trip", "before our Lisbon vacation").
  for (std::size_t k = side + 1; k < static_cast<std::size_t>(named->indices.front()); ++k) {
    if (state.isConsumed(k) || !(isStopWord(state.rawTokens()[k]) || isOneOf(state.rawTokens()[k], kLeadingWords))) return false;
  }
  const bool after = state.rawTokens()[side] == "after";
  const TripSummary* beside = nullptr;
  for (const TripSummary& trip : context.trips) {
    const bool onTheSide = after ? trip.startDate > named->trip->startDate : trip.startDate < named->trip->startDate;
    if (!onTheSide) continue;
    if (beside == nullptr || (after ? trip.startDate < beside->startDate : trip.startDate > beside->startDate)) beside = &trip;
  }
  if (beside == nullptr) return false;
  std::vector<int> indices = named->indices;
  indices.push_back(static_cast<int>(tripWord));
  indices.push_back(static_cast<int>(side));
  // The second trip word of "the trip after the Rome trip" is said.
  if (const std::size_t next = static_cast<std::size_t>(named->indices.back()) + 1; isTripWordAt(state, next)) {
    indices.push_back(static_cast<int>(next));
  }
  const std::string said = after ? "after" : "before";
  takeTrip(state, *beside, indices, "your trip " + said + " " + shownHead(*named->trip) + " (" + shownHead(*beside) + ")");
  return true;
}

void takeAnyTrip(ParseState& state, std::size_t tripWord) {
  state.filters.trip.anyTrip = true;
  state.consume({static_cast<int>(tripWord)});
  state.addFragment("your trips");
}

// The words that say "away from home", or nothing.
std::optional<std::vector<int>> awayFromHome(const ParseState& state) {
  return state.findAllTokens({"away", "from", "home"});
}

// The words that say "at home": what "away from home" leaves, the items of no trip.
std::optional<std::vector<int>> atHome(const ParseState& state) { return state.findAllTokens({"at", "home"}); }

}  // namespace

void runStageTripByShownName(ParseState& state, const ParserContext& context) {
  takeNamedTrip(state, context, Forms::wholeOfTwoWordsOrMore);
}

void runStageTripByWord(ParseState& state, const ParserContext& context) {
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (!isTripWordAt(state, i)) continue;
    // "my last trip": which trip is left for when the query's place is known.
    if (orderBefore(state, i) && !state.filters.trip.tripId) return;
    if (!state.filters.trip.tripId && takeTripBeside(state, context, i)) return;
    // A trip named by its whole name already: the word says that trip ("Rome (May 2024) trip").
    if (state.filters.trip.tripId || takeNamedTrip(state, context, Forms::any)) {
      state.consume({static_cast<int>(i)});
    } else if (!context.trips.empty()) {
      // No trip named: the photos of every trip ("my vacation photos", "my trip to Japan" with
      // the place stage's country).
      takeAnyTrip(state, i);
    }
    return;
  }
  if (const std::optional<std::vector<int>> away = awayFromHome(state); away && !context.trips.empty()) {
    state.filters.trip.anyTrip = true;
    state.consume(*away);
    state.addFragment("your trips");
  } else if (const std::optional<std::vector<int>> home = atHome(state); home && !context.trips.empty()) {
    StructuredFilters trips;
    trips.trip.anyTrip = true;
    state.filters.exclusions.push_back(std::move(trips));
    state.consume(*home);
    state.addFragment("not on a trip");
  }
}

void runStageTripByOrder(ParseState& state, const ParserContext& context) {
  if (state.filters.trip.anyTrip) return;
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (!isTripWordAt(state, i)) continue;
    const std::optional<TripOrder> order = orderBefore(state, i);
    if (!order) return;
    // A trip named already ("my first trip to Lisbon" where Lisbon is only a trip's name): the
    // order picks among the trips of its name.
    const auto named = std::find_if(context.trips.begin(), context.trips.end(), [&](const TripSummary& trip) {
      return state.filters.trip.tripId == trip.id;
    });
    std::vector<const TripSummary*> candidates;
    for (const TripSummary& trip : context.trips) {
      const bool fits = named != context.trips.end() ? tripCity(trip, context) == tripCity(*named, context)
                                                     : liesIn(trip, state.filters.location, context);
      if (fits && overlapsDates(trip, state.filters.dateRange)) candidates.push_back(&trip);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const TripSummary* a, const TripSummary* b) { return a->startDate < b->startDate; });
    if (order->position >= candidates.size()) {
      // No such trip to pick: the items of every trip, the words of order left for the others.
      if (state.filters.trip.tripId) {
        state.consume({static_cast<int>(i)});
      } else if (!context.trips.empty()) {
        takeAnyTrip(state, i);
      }
      return;
    }
    const TripSummary& chosen =
        *candidates[order->fromEnd ? candidates.size() - 1 - order->position : order->position];
    std::vector<int> indices;
    for (std::size_t k = order->start; k <= i; ++k) indices.push_back(static_cast<int>(k));
    const std::string fragment = named != context.trips.end() ? "the " + order->said
                                                              : "your " + order->said + " trip (" + shownHead(chosen) + ")";
    takeTrip(state, chosen, indices, fragment);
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
