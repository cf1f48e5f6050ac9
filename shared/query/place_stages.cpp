#include "shared/query/place_stages.h"

#include "shared/ascii_space.h"
#include "shared/country_codes.h"
#include "shared/entity_synonyms.h"
#include "shared/entity_types.h"
#include "shared/query/case_folding.h"
#include "shared/query/name_after_word.h"
#include "shared/query/word_lists.h"

#include <algorithm>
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

void flagUnrecognizedLocation(ParseState& state) {
  if (namesSomethingAfter(state, kLocationPrepositions, kOrdinaryAfterLocationPreposition)) {
    state.addUnavailableDimension(kUnrecognizedLocation);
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
