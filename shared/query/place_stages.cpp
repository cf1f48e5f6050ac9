#include "shared/query/place_stages.h"

#include "shared/ascii_space.h"
#include "shared/civil_date.h"
#include "shared/country_codes.h"
#include "shared/entity_synonyms.h"
#include "shared/entity_types.h"
#include "shared/query/case_folding.h"
#include "shared/query/word_lists.h"
#include "shared/unicode_text.h"

#include <algorithm>
#include <cstdio>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentu::query {
namespace {

constexpr std::array<std::string_view, 4> kLocationPrepositions = {"from", "in", "at", "near"};

// Capitalised words that follow a place preposition without naming a place ("from Home",
// "at Work").
constexpr std::array<std::string_view, 21> kOrdinaryAfterLocationPreposition = {
    "home", "work", "school", "there", "here", "town", "bed", "car", "phone", "camera", "kitchen",
    "them", "they", "it", "us", "you", "me", "this", "that", "these", "those"};

constexpr std::array<std::string_view, 2> kPersonPrepositions = {"of", "with"};

// Capitalised words that follow "of" or "with" without naming a person ("photos of Sunset",
// "with Dogs").
constexpr std::array<std::string_view, 15> kOrdinaryAfterPersonPreposition = {
    "me", "us", "them", "a", "an", "the", "photos", "photographs", "pictures", "pic", "sunset", "sunrise", "dogs", "cats",
    "food"};

std::size_t codePointCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    const std::size_t length = decodeUtf8(text, at).length;
    at += length == 0 ? 1 : length;
  }
  return count;
}

// The run's indices, and the place preposition just before it when there is a free one, so
// that "in" of "photos in paris" does not reach the semantic search as a word of its own.
std::vector<int> withLocationPreposition(const ParseState& state, std::size_t index, std::size_t count) {
  return state.runWithLeadWord(index, count, {kLocationPrepositions.begin(), kLocationPrepositions.end()});
}

// The first of `names` equal to `phrase` (already folded) in any letter case, as stored.
std::optional<std::string> firstNameEqualTo(const std::vector<std::string>& names, const FoldedNames& folded,
                                            std::string_view phrase) {
  const std::optional<std::size_t> at = folded.find(phrase);
  if (!at) return std::nullopt;
  return names[*at];
}

struct ResolvedCountry {
  std::string code;
  std::string name;
};

// A country the library's places lie in, with the code at the same position. A name whose code
// is missing (the two lists out of step) is not taken here: an empty code would filter on
// nothing, while the country table can still give the real code of the name.
std::optional<ResolvedCountry> matchResolvedCountry(const ParserContext& context, const FoldedNames& countryNames,
                                                    std::string_view phrase) {
  const std::optional<std::size_t> i = countryNames.find(phrase);
  if (!i) return std::nullopt;
  if (*i >= context.resolvedCountryCodes.size() || context.resolvedCountryCodes[*i].empty()) return std::nullopt;
  return ResolvedCountry{context.resolvedCountryCodes[*i], context.resolvedCountryNames[*i]};
}

// The other names of the library's cities, in the context's order; a name that is also a word
// of a query's wording ("us", "all") is left empty so that it matches nothing.
std::vector<std::string> aliasNames(const ParserContext& context) {
  std::vector<std::string> names;
  for (const PlaceAlias& alias : context.cityAliases) {
    const std::string folded = caseFolded(alias.alias);
    names.push_back(isStopWord(folded) || isRequestWord(folded) ? std::string() : alias.alias);
  }
  return names;
}

// A name of one or two letters ("NY") is taken only as typed in capitals: in lower case it is
// as likely a word.
bool typedAsAbbreviation(const ParseState& state, std::size_t start, std::size_t count) {
  const std::string& typed = state.originalCaseTokens()[start];
  if (count > 1 || typed.size() > 2) return true;
  return std::all_of(typed.begin(), typed.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The library's place names folded once per parse: a long query tries every run of its words.
struct PlaceNames {
  explicit PlaceNames(const ParserContext& context)
      : cities(context.resolvedCities), aliases(aliasNames(context)), countries(context.resolvedCountryNames) {}
  FoldedNames cities;
  FoldedNames aliases;
  FoldedNames countries;
};

// Names people give countries besides their names in the country table.
struct CountryAlias {
  std::string_view said;
  std::string_view code;
};
constexpr std::array<CountryAlias, 30> kCountryAliases = {{
    // Countries by their own names, as travellers often say them.
    {"italia", "IT"},      {"espana", "ES"},       {"españa", "ES"},   {"deutschland", "DE"}, {"brasil", "BR"},
    {"nederland", "NL"},   {"schweiz", "CH"},      {"suisse", "CH"},   {"sverige", "SE"},     {"norge", "NO"},
    {"danmark", "DK"},     {"polska", "PL"},
    {"usa", "US"},         {"u.s.a", "US"},        {"u.s", "US"},      {"america", "US"},  {"united states of america", "US"},
    {"the states", "US"},  {"uk", "GB"},           {"u.k", "GB"},      {"britain", "GB"},
    {"great britain", "GB"}, {"england", "GB"},    {"scotland", "GB"}, {"wales", "GB"},
    {"holland", "NL"},     {"the netherlands", "NL"}, {"czechia", "CZ"}, {"korea", "KR"},
    {"south korea", "KR"},
}};

// What people call a country's people and things, for "Japanese trip", "Italian photos".
constexpr std::array<CountryAlias, 40> kDemonyms = {{
    {"american", "US"},   {"british", "GB"},     {"english", "GB"},    {"scottish", "GB"},  {"irish", "IE"},
    {"french", "FR"},     {"german", "DE"},      {"italian", "IT"},    {"spanish", "ES"},   {"portuguese", "PT"},
    {"dutch", "NL"},      {"belgian", "BE"},     {"swiss", "CH"},      {"austrian", "AT"},  {"greek", "GR"},
    {"turkish", "TR"},    {"croatian", "HR"},    {"czech", "CZ"},      {"polish", "PL"},    {"hungarian", "HU"},
    {"danish", "DK"},     {"swedish", "SE"},     {"norwegian", "NO"},  {"finnish", "FI"},   {"icelandic", "IS"},
    {"japanese", "JP"},   {"chinese", "CN"},     {"korean", "KR"},     {"thai", "TH"},      {"vietnamese", "VN"},
    {"indian", "IN"},     {"indonesian", "ID"},  {"australian", "AU"}, {"canadian", "CA"},  {"mexican", "MX"},
    {"brazilian", "BR"},  {"argentinian", "AR"}, {"peruvian", "PE"},   {"moroccan", "MA"},  {"egyptian", "EG"},
}};

// A people's name names a country only before a word of travel or of pictures ("Japanese trip",
// "Italian photos"): before anything else it says what the picture shows ("Italian food").
std::optional<std::string_view> demonymCode(const ParseState& state, std::string_view word, std::size_t at) {
  if (at + 1 >= state.size()) return std::nullopt;
  const std::string& next = state.rawTokens()[at + 1];
  if (!isRequestWord(next) && !isOneOf(next, {"holiday", "holidays", "travels", "travel"})) return std::nullopt;
  for (const CountryAlias& demonym : kDemonyms) {
    if (demonym.said == word) return demonym.code;
  }
  return std::nullopt;
}

// The code of a country the run names: by its name in the table, or as people also say it.
// "US" counts only when typed in capitals: "us" is a word.
std::optional<std::string_view> saidCountryCode(const ParseState& state, std::string_view phrase, std::size_t start,
                                                std::size_t count) {
  if (std::optional<std::string_view> code = countryCode(phrase)) return code;
  for (const CountryAlias& alias : kCountryAliases) {
    if (alias.said == phrase) return alias.code;
  }
  if (count == 1 && state.originalCaseTokens()[start] == "US") return "US";
  if (count == 1) return demonymCode(state, phrase, start);
  return std::nullopt;
}

// Whether a free trigger word is followed by a free capitalised word of at least three letters
// that is not an ordinary word: the query then names something by a proper name.
template <std::size_t T, std::size_t O>
bool namesSomethingAfter(const ParseState& state, const std::array<std::string_view, T>& triggers,
                         const std::array<std::string_view, O>& ordinaryWords) {
  const auto& lower = state.rawTokens();
  const auto& typed = state.originalCaseTokens();
  for (std::size_t i = 0; i + 1 < state.size(); ++i) {
    if (state.isConsumed(i) || !isOneOf(lower[i], triggers) || state.isConsumed(i + 1)) continue;
    const std::string& next = lower[i + 1];
    const char first = typed[i + 1].empty() ? '\0' : typed[i + 1].front();
    if (codePointCount(next) >= 3 && first >= 'A' && first <= 'Z' && !isOneOf(next, ordinaryWords)) return true;
  }
  return false;
}

void flagUnrecognizedLocation(ParseState& state) {
  if (namesSomethingAfter(state, kLocationPrepositions, kOrdinaryAfterLocationPreposition)) {
    state.addUnavailableDimension(kUnrecognizedLocation);
  }
}

void flagUnnamedPerson(ParseState& state) {
  if (namesSomethingAfter(state, kPersonPrepositions, kOrdinaryAfterPersonPreposition)) {
    state.addUnavailableDimension(kUnnamedPerson);
  }
}

// The library's city the run names, by its own name or another; as stored.
std::optional<std::string> cityNamedBy(const ParseState& state, const ParserContext& context, const PlaceNames& names,
                                       std::size_t start, std::size_t count) {
  const std::string phrase = state.joinedRun(start, count);
  if (std::optional<std::string> city = firstNameEqualTo(context.resolvedCities, names.cities, phrase)) return city;
  const std::optional<std::size_t> alias = names.aliases.find(phrase);
  if (alias && typedAsAbbreviation(state, start, count)) return context.cityAliases[*alias].cityName;
  return std::nullopt;
}

// Further cities after the first ("Paris or Rome", "Lisbon, Porto and Faro"): an item lies in
// one city only, so several cities mean any of them.
void takeMoreCities(ParseState& state, const ParserContext& context, const PlaceNames& names) {
  std::vector<std::string> cities{*state.filters.location.cityName};
  for (std::size_t count : {std::size_t{4}, std::size_t{3}, std::size_t{2}, std::size_t{1}}) {
    for (std::size_t start = 0; start + count <= state.size(); ++start) {
      if (!state.isRunFree(start, count)) continue;
      std::optional<std::string> city = cityNamedBy(state, context, names, start, count);
      if (!city || std::find(cities.begin(), cities.end(), *city) != cities.end()) continue;
      state.consume(withLocationPreposition(state, start, count));
      state.addFragment(shownName(*city, state.typedRun(start, count)));
      cities.push_back(std::move(*city));
    }
  }
  if (cities.size() < 2) return;
  state.filters.location.cityName.reset();
  state.filters.location.cityNames = std::move(cities);
}

// Tries one run of words as a place; true when it was taken.
bool takePlace(ParseState& state, const ParserContext& context, const PlaceNames& names, std::size_t start,
               std::size_t count) {
  const std::string phrase = state.joinedRun(start, count);
  if (std::optional<std::string> city = cityNamedBy(state, context, names, start, count)) {
    state.filters.location.cityName = *city;
    state.consume(withLocationPreposition(state, start, count));
    state.addFragment(shownName(*city, state.typedRun(start, count)));
    return true;
  }
  if (std::optional<ResolvedCountry> country = matchResolvedCountry(context, names.countries, phrase)) {
    state.filters.location.countryCode = country->code;
    state.consume(withLocationPreposition(state, start, count));
    state.addFragment(country->name);
    return true;
  }
  if (std::optional<std::string_view> code = saidCountryCode(state, phrase, start, count)) {
    state.filters.location.countryCode = std::string(*code);
    state.consume(withLocationPreposition(state, start, count));
    const std::optional<std::string_view> name = countryName(*code);
    state.addFragment(name ? std::string(*name) : phrase);
    return true;
  }
  return false;
}

// A trip's name without the dates it carries in brackets: "Paris (May 2023)" is said "paris".
std::string_view tripNameHead(std::string_view name) {
  const std::size_t bracket = name.find(" (");
  return bracket == std::string_view::npos ? name : name.substr(0, bracket);
}

// The canonical entity name one word stands for: a synonym's canonical name ("puppies" is
// "dog") whatever the library holds, else the word itself when a cluster carries it as label.
std::optional<std::string> findCanonical(std::string_view word, const ParserContext& context) {
  const std::string w = caseFolded(trimAsciiSpace(word));
  for (EntityType type : kEntityTypes) {
    const std::optional<std::string_view> canonical = entitySynonym(type, w);
    if (canonical && *canonical != w) return std::string(*canonical);
  }
  for (const EntityClusterRef& cluster : context.topEntityClusters) {
    std::string label = caseFolded(cluster.label);
    if (label == w) return label;
  }
  return std::nullopt;
}

// Words that say a trip is meant: "the Lisbon trip", "our vacation in Rome".
constexpr std::array<std::string_view, 11> kTripWords = {"trip",    "trips",   "vacation", "vacations", "holiday", "holidays",
                                                         "journey", "getaway", "travels",  "travel",    "traveling"};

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

// The ways a trip's name may be said: its name without the dates, and the other names of the
// city it is named after ("NYC" for "New York City (May 2023)").
std::vector<std::vector<std::string>> saidTripNames(const TripSummary& trip, const ParserContext& context) {
  const std::string_view head = trimAsciiSpace(tripNameHead(trip.name));
  std::vector<std::vector<std::string>> forms;
  if (head.empty()) return forms;
  const auto words = [](std::string_view text) {
    std::vector<std::string> out;
    for (QueryToken& token : tokenizeWithOriginalCase(text)) out.push_back(std::move(token.lower));
    return out;
  };
  forms.push_back(words(head));
  const std::string folded = caseFolded(head);
  for (const PlaceAlias& alias : context.cityAliases) {
    if (caseFolded(alias.cityName) == folded) forms.push_back(words(alias.alias));
  }
  return forms;
}

// The trip whose name stands in the query; of several, one within the query's dates, then the
// one that started last. True when one was taken.
bool takeNamedTrip(ParseState& state, const ParserContext& context) {
  const TripSummary* chosen = nullptr;
  bool chosenOverlaps = false;
  std::vector<int> chosenIndices;
  for (const TripSummary& trip : context.trips) {
    for (const std::vector<std::string>& words : saidTripNames(trip, context)) {
      std::optional<std::vector<int>> found = state.findAllTokens(words);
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
  state.addFragment("your " + std::string(tripNameHead(chosen->name)) + " trip");
  return true;
}

}  // namespace

void runStage2Location(ParseState& state, const ParserContext& context) {
  const PlaceNames names(context);
  for (std::size_t count : {std::size_t{4}, std::size_t{3}, std::size_t{2}, std::size_t{1}}) {
    for (std::size_t start = 0; start + count <= state.size(); ++start) {
      if (!state.isRunFree(start, count) || !takePlace(state, context, names, start, count)) continue;
      if (state.filters.location.cityName) takeMoreCities(state, context, names);
      return;
    }
  }
  flagUnrecognizedLocation(state);
}

void runStage2bPeople(ParseState& state, const ParserContext& context) {
  if (!context.facePeopleNames.empty()) {
    const auto& tokens = state.rawTokens();
    const FoldedNames people(context.facePeopleNames);
    std::vector<std::string> said;
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < state.size(); ++i) {
      if (state.isConsumed(i)) continue;
      if (i + 1 < state.size() && !state.isConsumed(i + 1)) {
        if (auto name = firstNameEqualTo(context.facePeopleNames, people, tokens[i] + " " + tokens[i + 1])) {
          shown.push_back(shownName(*name, state.typedRun(i, 2)));
          said.push_back(std::move(*name));
          state.consume({static_cast<int>(i), static_cast<int>(i + 1)});
          ++i;
          continue;
        }
      }
      if (auto name = firstNameEqualTo(context.facePeopleNames, people, tokens[i])) {
        shown.push_back(shownName(*name, state.typedRun(i, 1)));
        said.push_back(std::move(*name));
        state.consume({static_cast<int>(i)});
      }
    }
    if (!said.empty()) {
      state.addFragment("with " + humanList(shown));
      state.filters.people.clusterNames = std::move(said);
    }
  }
  flagUnnamedPerson(state);
}

void runStage2cTrip(ParseState& state, const ParserContext& context) { takeNamedTrip(state, context); }

void runStageTripByWord(ParseState& state, const ParserContext& context) {
  for (std::size_t i = 0; i < state.size(); ++i) {
    const std::string& word = state.rawTokens()[i];
    if (state.isConsumed(i) || !isOneOf(word, kTripWords)) continue;
    if (takeNamedTrip(state, context)) {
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

void runStage2dEntityClusters(ParseState& state, const ParserContext& context) {
  if (context.topEntityClusters.empty()) return;
  std::map<std::string, const EntityClusterRef*> byLabel;
  for (const EntityClusterRef& cluster : context.topEntityClusters) byLabel[caseFolded(cluster.label)] = &cluster;

  std::vector<std::int64_t> ids;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (state.isConsumed(i)) continue;
    const std::optional<std::string> canonical = findCanonical(state.rawTokens()[i], context);
    if (!canonical) continue;
    const auto it = byLabel.find(*canonical);
    if (it == byLabel.end()) continue;
    ids.push_back(it->second->id);
    // Read back by the library's own label, in its own letter case.
    const std::string& label = it->second->label;
    if (std::find(names.begin(), names.end(), label) == names.end()) names.push_back(label);
  }
  if (ids.empty()) return;
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  state.filters.entityClusters.clusterIds = std::move(ids);
  state.addFragment(humanList(names));
}

}  // namespace zentu::query
