// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/place_stages.h"

#include "shared/ascii_space.h"
#include "shared/country_codes.h"
#include "shared/entity_synonyms.h"
#include "shared/entity_types.h"
#include "shared/place_areas.h"
#include "shared/query/case_folding.h"
#include "shared/query/derived_indexes.h"
#include "shared/query/color_matching.h"
#include "shared/query/feeling_stages.h"
#include "shared/query/name_after_word.h"
#include "shared/query/word_lists.h"
#include "shared/unicode_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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

// Whether the user wrote the run as a name: some word of it in capitals throughout ("PAR"), or
// beginning with a capital where a keyboard does not put one by itself, that is anywhere but at
// the start of the query ("photos from Gold").
bool saidAsName(const ParseState& state, std::size_t start, std::size_t count) {
  const auto isUpper = [](char c) { return c >= 'A' && c <= 'Z'; };
  const auto isLower = [](char c) { return c >= 'a' && c <= 'z'; };
  for (std::size_t i = start; i < start + count; ++i) {
    const std::string& typed = state.originalCaseTokens()[i];
    if (typed.empty() || !isUpper(typed.front())) continue;
    if (i > 0 || std::none_of(typed.begin(), typed.end(), isLower)) return true;
  }
  return false;
}

// Whether another part of the parser, or its lists of words that say nothing, reads the word:
// a word of the query's wording, a colour, a feeling, a thing the library's pictures are
// grouped by, or a named person.
//
// This is the rule for place names that are also ordinary words ("Orange", "Nice" with a
// feeling, "Reading"). A dictionary of English would say more, but it is heavy to ship and
// would take real places that happen to be words ("Bath", "Mobile") away from every query; the
// parser's own vocabularies are exactly the words some other stage would otherwise read.
bool isReadElsewhere(std::string_view word, const ParserContext& context) {
  if (isStopWord(word) || isRequestWord(word)) return true;
  if (isOneOf(word, colorBandNames()) || isOneOf(word, feelingWords()) || isOneOf(word, feelingFollowerWords())) {
    return true;
  }
  for (EntityType type : kEntityTypes) {
    if (entitySynonym(type, word)) return true;
  }
  const auto named = [word](std::string_view name) { return foldsTo(name, word); };
  return std::any_of(context.topEntityClusters.begin(), context.topEntityClusters.end(),
                     [&](const EntityClusterRef& cluster) { return named(cluster.label); }) ||
         std::any_of(context.facePeopleNames.begin(), context.facePeopleNames.end(), named);
}

// A whole name of a place, as said: one word in lower case that another part of the parser
// reads is that word, not the place ("orange flowers" with a town named Orange); written as a
// name, or not read elsewhere, it is the place ("photos from paris").
bool mayNamePlace(const ParseState& state, const ParserContext& context, std::size_t start, std::size_t count) {
  return count > 1 || saidAsName(state, start, 1) || !isReadElsewhere(state.rawTokens()[start], context);
}

// Whether another name of a place is only a part of its own name: "Gold" of "Gold Coast",
// "PAR" (an airport code) of "Paris", "Vegas" of "Las Vegas". Such a name, said in lower case,
// is as likely an ordinary word ("gold ring", "golf par"): it names the place only when
// written as a name. Compared in folded form; `part` is a part when it begins a word of `name`.
bool isPartOfName(std::string_view part, std::string_view name) {
  if (part.empty() || part.size() >= name.size()) return false;
  for (std::size_t at = name.find(part); at != std::string_view::npos; at = name.find(part, at + 1)) {
    if (at == 0 || name[at - 1] == ' ' || name[at - 1] == '-') return true;
  }
  return false;
}

// A name as the query's words of it read: its tokens, folded, joined by single spaces. Region
// names carry punctuation at their edges that the tokenizer drops ("Washington, D.C."), so they
// are compared in this form.
std::string saidForm(std::string_view name) {
  std::string said;
  for (const QueryToken& token : tokenizeWithOriginalCase(name)) {
    if (!said.empty()) said += ' ';
    said += token.lower;
  }
  return said;
}

// A name of a country, region or part of the world as compared with a run of the query's words:
// its said form without accents, since people often leave them out ("Cataluna" for "Cataluña",
// "Osterreich" for "Österreich"). A run's words, already folded, need only the accents taken off.
std::string placeKey(std::string_view name) { return withoutDiacritics(saidForm(name)); }

// Words of direction and of landform that some countries name a first-level region by alone
// ("North" and "West" in Cameroon, "Western" in Sri Lanka, "Central" in Kenya, "Islands" in
// Hong Kong). In a query such a word says where within something else far more often ("north
// beach", "Central Park", "tropical islands"), so a region named by one of them alone is not read.
constexpr std::array<std::string_view, 20> kDescriptorRegionNames = {
    "north",   "south",     "east",      "west",      "northern",  "southern", "eastern",
    "western", "northeast", "northwest", "southeast", "southwest", "central",  "centre",
    "center",  "islands",   "lakes",     "plateau",   "coast",     "bay"};

// Every name of one of the library's regions: its own and those in other languages.
std::vector<std::string> namesOfRegion(const PlaceRegion& region) {
  std::vector<std::string> names{region.name};
  const std::span<const std::string> others = regionOtherNames(region.countryCode, region.name);
  names.insert(names.end(), others.begin(), others.end());
  return names;
}

// Every name of one of the library's continents or parts of the world.
std::vector<std::string> namesOfArea(const PlaceContinent& area) {
  std::vector<std::string> names{area.name};
  const std::span<const std::string> others = areaOtherNames(area.name);
  names.insert(names.end(), others.begin(), others.end());
  return names;
}

// The library's regions by the keys of their names (none for a descriptor), each key with the
// positions in the context of the regions it names: two countries may have regions of one name.
std::unordered_map<std::string, std::vector<std::size_t>> regionsByKey(const ParserContext& context) {
  std::unordered_map<std::string, std::vector<std::size_t>> byKey;
  for (std::size_t i = 0; i < context.regions.size(); ++i) {
    for (const std::string& name : namesOfRegion(context.regions[i])) {
      const std::string key = placeKey(name);
      if (key.empty() || isOneOf(key, kDescriptorRegionNames)) continue;
      std::vector<std::size_t>& named = byKey[key];
      if (named.empty() || named.back() != i) named.push_back(i);
    }
  }
  return byKey;
}

// The library's continents and parts of the world by the keys of their names; the first of the
// context's order wins.
std::unordered_map<std::string, std::size_t> areasByKey(const ParserContext& context) {
  std::unordered_map<std::string, std::size_t> byKey;
  for (std::size_t i = 0; i < context.continents.size(); ++i) {
    for (const std::string& name : namesOfArea(context.continents[i])) byKey.emplace(placeKey(name), i);
  }
  return byKey;
}

// Every country by the keys of its names in other languages and scripts ("italien", "日本"),
// built once: the names are fixed when the program is built.
const std::unordered_map<std::string, std::string>& countriesByOtherName() {
  static const std::unordered_map<std::string, std::string> byKey = [] {
    std::unordered_map<std::string, std::string> index;
    for (const CountryEntry& country : countryTable()) {
      for (const std::string& name : countryOtherNames(country.code)) index.emplace(placeKey(name), country.code);
    }
    return index;
  }();
  return byKey;
}

// The library's place names folded once per parser: a long query tries every run of its words.
struct PlaceNames {
  explicit PlaceNames(const ParserContext& context)
      : cities(context.resolvedCities),
        aliases(aliasNames(context)),
        countries(context.resolvedCountryNames),
        regions(regionsByKey(context)),
        areas(areasByKey(context)) {}
  FoldedNames cities;
  FoldedNames aliases;
  FoldedNames countries;
  std::unordered_map<std::string, std::vector<std::size_t>> regions;
  std::unordered_map<std::string, std::size_t> areas;
};

// Names people give countries besides their names in the country table.
struct CountryAlias {
  std::string_view said;
  std::string_view code;
};
// Their names in other languages ("Italia", "Deutschland") come with the packaged data.
constexpr std::array<CountryAlias, 15> kCountryAliases = {{
    {"usa", "US"},         {"u.s.a", "US"},        {"u.s", "US"},      {"america", "US"},  {"united states of america", "US"},
    {"the states", "US"},  {"uk", "GB"},           {"u.k", "GB"},      {"britain", "GB"},
    {"great britain", "GB"},
    {"holland", "NL"},     {"the netherlands", "NL"}, {"czechia", "CZ"}, {"korea", "KR"},
    {"south korea", "KR"},
    // England, Scotland, Wales and Northern Ireland are not here: they are regions of GB, and
    // name the library's places in them only.
}};

// What people call a country's people and things, for "Japanese trip", "Italian photos".
// "English" and "Scottish" are left out for the reason England and Scotland are: all of GB is
// not what they say.
constexpr std::array<CountryAlias, 38> kDemonyms = {{
    {"american", "US"},   {"british", "GB"},     {"irish", "IE"},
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

// Whether the run is what the library calls something else: a word another stage reads, or a
// person's name or a word of it. Among the hundreds of names a country has in other languages
// some are such words ("Marta" is Malta in one); the user's own names come first.
bool namesSomethingElse(std::string_view phrase, std::size_t count, const ParserContext& context) {
  if (count == 1 && isReadElsewhere(phrase, context)) return true;
  return std::any_of(context.facePeopleNames.begin(), context.facePeopleNames.end(), [&](const std::string& person) {
    if (foldsTo(person, phrase)) return true;
    const std::vector<QueryToken> words = tokenizeWithOriginalCase(person);
    return std::any_of(words.begin(), words.end(), [&](const QueryToken& word) { return word.lower == phrase; });
  });
}

// The code of a country the run names: by its name in the table, as people also say it, or by
// its name in another language or script. "US" counts only when typed in capitals: "us" is a word.
std::optional<std::string_view> saidCountryCode(const ParseState& state, const ParserContext& context,
                                                std::string_view phrase, std::size_t start, std::size_t count) {
  if (std::optional<std::string_view> code = countryCode(phrase)) return code;
  for (const CountryAlias& alias : kCountryAliases) {
    if (alias.said == phrase) return alias.code;
  }
  const auto& byOtherName = countriesByOtherName();
  if (const auto other = byOtherName.find(withoutDiacritics(phrase));
      other != byOtherName.end() && !namesSomethingElse(phrase, count, context)) {
    return other->second;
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
  if (std::optional<std::string> city = firstNameEqualTo(context.resolvedCities, names.cities, phrase)) {
    if (mayNamePlace(state, context, start, count)) return city;
    return std::nullopt;
  }
  const std::optional<std::size_t> alias = names.aliases.find(phrase);
  if (!alias || !typedAsAbbreviation(state, start, count)) return std::nullopt;
  const PlaceAlias& other = context.cityAliases[*alias];
  const bool said = isPartOfName(phrase, caseFolded(other.cityName)) ? saidAsName(state, start, count)
                                                                     : mayNamePlace(state, context, start, count);
  if (!said) return std::nullopt;
  return other.cityName;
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

// Selects the library's cities of an area (a region, a continent): one by its name, several as
// any of them.
void selectCities(ParseState& state, std::vector<std::string> cities) {
  std::sort(cities.begin(), cities.end());
  cities.erase(std::unique(cities.begin(), cities.end()), cities.end());
  if (cities.size() == 1) {
    state.filters.location.cityName = std::move(cities.front());
  } else {
    state.filters.location.cityNames = std::move(cities);
  }
}

// The library's regions of the run's name: the cities of all of them (two countries may have
// regions of one name), and their country when they share one, since a city's name alone may
// also be a town's elsewhere. True when the run names one.
bool takeRegion(ParseState& state, const ParserContext& context, const PlaceNames& names, std::size_t start,
                std::size_t count, std::string_view phrase) {
  const auto named = names.regions.find(withoutDiacritics(phrase));
  if (phrase.empty() || named == names.regions.end()) return false;
  std::vector<std::string> cities;
  std::optional<std::string> country;
  bool oneCountry = true;
  const PlaceRegion* shown = nullptr;
  for (const std::size_t at : named->second) {
    const PlaceRegion& region = context.regions[at];
    if (shown == nullptr) shown = &region;
    if (country && *country != region.countryCode) oneCountry = false;
    country = region.countryCode;
    cities.insert(cities.end(), region.cities.begin(), region.cities.end());
  }
  if (cities.empty()) return false;
  selectCities(state, std::move(cities));
  if (oneCountry && country && !country->empty()) state.filters.location.countryCode = *country;
  state.consume(withLocationPreposition(state, start, count));
  state.addFragment(shown->name);
  return true;
}

// The name of the continent or part of the world whose adjective the run is, said as a people's
// name is only before a word of travel, of pictures or of places ("European trips", "Southern
// European countries"; "Asian food" is what the picture shows). The adjective is the name with
// "n" after an "a" ("Asia", "Asian") and "an" after anything else ("Europe", "European"), so
// every area's adjective is read from its name.
// A word of places after an area's adjective says the area itself ("European countries").
bool isWordOfPlaces(const std::string& word) { return isOneOf(word, {"countries", "country", "cities", "places"}); }

std::optional<std::string> areaOfAdjective(const ParseState& state, const PlaceNames& names, std::string_view phrase,
                                           std::size_t end) {
  if (end >= state.size() || !phrase.ends_with("an")) return std::nullopt;
  const std::string& next = state.rawTokens()[end];
  if (!isRequestWord(next) && !isOneOf(next, {"holiday", "holidays", "travels", "travel"}) && !isWordOfPlaces(next)) {
    return std::nullopt;
  }
  for (const std::string_view name : {phrase.substr(0, phrase.size() - 1), phrase.substr(0, phrase.size() - 2)}) {
    const bool fits = name.ends_with('a') == (name.size() + 1 == phrase.size());
    if (fits && names.areas.contains(withoutDiacritics(name))) return std::string(name);
  }
  return std::nullopt;
}

// The library's cities on the continent or in the part of the world the run names, or on the
// continent whose adjective it is. True when it names one.
bool takeContinent(ParseState& state, const ParserContext& context, const PlaceNames& names, std::size_t start,
                   std::size_t count, std::string_view phrase) {
  auto at = names.areas.find(withoutDiacritics(phrase));
  bool saysPlaces = false;
  if (at == names.areas.end()) {
    if (const std::optional<std::string> area = areaOfAdjective(state, names, phrase, start + count)) {
      at = names.areas.find(withoutDiacritics(*area));
      saysPlaces = isWordOfPlaces(state.rawTokens()[start + count]);
    }
  }
  if (at == names.areas.end() || context.continents[at->second].cities.empty()) return false;
  const PlaceContinent& area = context.continents[at->second];
  selectCities(state, area.cities);
  state.consume(withLocationPreposition(state, start, count));
  if (saysPlaces) state.consume({static_cast<int>(start + count)});
  state.addFragment(area.name);
  return true;
}

enum class TakenPlace { none, city, area };

// Tries one run of words as a place: a city of the library, a country of the library, a region
// of the library, any country, a continent of the library, in that order, so that the nearer
// reading wins ("Berlin" the city, not the state; "Georgia" the state of the library's Atlanta
// unless the library has places in the country; "Australia" the country, not the continent).
TakenPlace takePlace(ParseState& state, const ParserContext& context, const PlaceNames& names, std::size_t start,
                     std::size_t count) {
  const std::string phrase = state.joinedRun(start, count);
  if (std::optional<std::string> city = cityNamedBy(state, context, names, start, count)) {
    state.filters.location.cityName = *city;
    state.consume(withLocationPreposition(state, start, count));
    state.addFragment(shownName(*city, state.typedRun(start, count)));
    return TakenPlace::city;
  }
  const bool mayName = mayNamePlace(state, context, start, count);
  if (std::optional<ResolvedCountry> country = matchResolvedCountry(context, names.countries, phrase);
      country && mayName) {
    state.filters.location.countryCode = country->code;
    state.consume(withLocationPreposition(state, start, count));
    state.addFragment(country->name);
    return TakenPlace::area;
  }
  if (mayName && takeRegion(state, context, names, start, count, phrase)) return TakenPlace::area;
  if (std::optional<std::string_view> code = saidCountryCode(state, context, phrase, start, count); code && mayName) {
    state.filters.location.countryCode = std::string(*code);
    state.consume(withLocationPreposition(state, start, count));
    const std::optional<std::string_view> name = countryName(*code);
    state.addFragment(name ? std::string(*name) : phrase);
    return TakenPlace::area;
  }
  if (mayName && takeContinent(state, context, names, start, count, phrase)) return TakenPlace::area;
  return TakenPlace::none;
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

// Away from home, as far as the library tells home (its leading country): "abroad" and "foreign"
// say another country, "overseas" and "across the sea" another continent. A word of places after
// one is part of it ("foreign countries").
enum class Away { country, continent };

std::optional<std::pair<Away, std::vector<int>>> awayWords(const ParseState& state) {
  const std::pair<Away, std::vector<std::string>> phrases[] = {
      {Away::country, {"abroad"}},          {Away::country, {"foreign"}},
      {Away::continent, {"overseas"}},      {Away::continent, {"oversea"}},
      {Away::continent, {"across", "the", "ocean"}}, {Away::continent, {"across", "the", "sea"}}};
  for (const auto& [away, words] : phrases) {
    if (std::optional<std::vector<int>> at = state.findAllTokens(words)) {
      if (const std::size_t next = static_cast<std::size_t>(at->back()) + 1;
          next < state.size() && !state.isConsumed(next) && isWordOfPlaces(state.rawTokens()[next])) {
        at->push_back(static_cast<int>(next));
      }
      return std::pair{away, std::move(*at)};
    }
  }
  return std::nullopt;
}

// The library's cities away from home, read as the words say; false, the words left unread, while
// the library tells no home.
bool takeAwayFromHome(ParseState& state, const ParserContext& context) {
  const std::optional<std::pair<Away, std::vector<int>>> words = awayWords(state);
  if (!words || !context.homeCountryCode) return false;
  const std::span<const std::string> homeContinents = continentsOf(*context.homeCountryCode);
  const auto isContinent = [](const std::string& name) {
    const std::span<const std::string> all = continentNames();
    return std::find(all.begin(), all.end(), name) != all.end();
  };
  const auto atHome = [&](const PlaceContinent& continent) {
    return std::find(homeContinents.begin(), homeContinents.end(), continent.name) != homeContinents.end();
  };
  std::set<std::string> away;
  std::set<std::string> home(context.homeCountryCities.begin(), context.homeCountryCities.end());
  for (const PlaceContinent& continent : context.continents) {
    if (!isContinent(continent.name)) continue;
    if (words->first == Away::continent && atHome(continent)) {
      home.insert(continent.cities.begin(), continent.cities.end());
    } else {
      away.insert(continent.cities.begin(), continent.cities.end());
    }
  }
  std::vector<std::string> cities;
  std::set_difference(away.begin(), away.end(), home.begin(), home.end(), std::back_inserter(cities));
  const std::optional<std::string_view> homeName = countryName(*context.homeCountryCode);
  const std::string shownHome = homeName ? std::string(*homeName) : *context.homeCountryCode;
  // Nothing of the library lies there: the words stay unread, and the reading names them.
  if (cities.empty()) return false;
  selectCities(state, std::move(cities));
  state.consume(words->second);
  state.addFragment(words->first == Away::country ? "abroad (not " + shownHome + ")"
                                                  : "overseas (not " + (homeContinents.empty() ? shownHome : homeContinents.front()) + ")");
  return true;
}

}  // namespace

void runStage2Location(ParseState& state, const ParserContext& context) {
  if (takeAwayFromHome(state, context)) return;
  const std::shared_ptr<const PlaceNames> keptPlaceNames = derivedIndex<PlaceNames>(context);
  const PlaceNames& names = *keptPlaceNames;
  for (std::size_t count : {std::size_t{4}, std::size_t{3}, std::size_t{2}, std::size_t{1}}) {
    for (std::size_t start = 0; start + count <= state.size(); ++start) {
      if (!state.isRunFree(start, count)) continue;
      const TakenPlace taken = takePlace(state, context, names, start, count);
      if (taken == TakenPlace::none) continue;
      if (taken == TakenPlace::city) takeMoreCities(state, context, names);
      return;
    }
  }
  flagUnrecognizedLocation(state);
}

std::vector<std::string> placeVocabulary(const ParserContext& context) {
  std::vector<std::string> words;
  const auto add = [&words](std::string_view name) {
    if (!name.empty()) words.push_back(caseFolded(name));
  };
  for (const std::string& city : context.resolvedCities) add(city);
  for (const std::string& alias : aliasNames(context)) add(alias);
  for (const std::string& country : context.resolvedCountryNames) add(country);
  for (const PlaceRegion& region : context.regions) {
    for (const std::string& name : namesOfRegion(region)) {
      std::string said = saidForm(name);
      if (!isOneOf(placeKey(name), kDescriptorRegionNames)) add(said);
    }
  }
  for (const PlaceContinent& area : context.continents) {
    for (const std::string& name : namesOfArea(area)) add(name);
  }
  for (const CountryEntry& country : countryTable()) add(country.name);
  for (const CountryAlias& alias : kCountryAliases) add(alias.said);
  // The other names of the library's countries only: a country has a hundred of them, and a
  // slip read as a country the library holds nothing of would answer nothing.
  for (const std::string& code : context.resolvedCountryCodes) {
    for (const std::string& name : countryOtherNames(code)) add(name);
  }
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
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
