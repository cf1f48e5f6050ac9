// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/parser_vocabulary.h"

#include "shared/country_codes.h"
#include "shared/query/camera_stages.h"
#include "shared/query/case_folding.h"
#include "shared/query/date_stage.h"
#include "shared/query/device_kind_stage.h"
#include "shared/query/parse_state.h"
#include "shared/query/people_stage.h"
#include "shared/query/place_stages.h"
#include "shared/query/presence_stage.h"
#include "shared/query/sort_stage.h"
#include "shared/query/trip_stages.h"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <string_view>

namespace zentu::query {
namespace {

// A name and, for a name of several words, each of its words: "Ben" of "Ben Carter", "York" of
// "New York City".
void addName(std::vector<std::string>& out, std::unordered_set<std::string>& seen, std::string_view name) {
  if (name.empty()) return;
  if (seen.emplace(name).second) out.emplace_back(name);
  // Most names are one word; only a name with a space is cut into words (a library holds
  // thousands of names, and this runs for every query with an unread word).
  if (name.find(' ') == std::string_view::npos) return;
  const std::vector<QueryToken> words = tokenizeWithOriginalCase(name);
  if (words.size() < 2) return;
  for (const QueryToken& word : words) {
    if (seen.insert(word.typed).second) out.push_back(word.typed);
  }
}

}  // namespace

ParserVocabulary parserVocabulary(const ParserContext& context) {
  ParserVocabulary vocabulary;
  std::vector<std::string>& out = vocabulary.names;
  std::unordered_set<std::string> seen;
  for (const std::vector<std::string>* names :
       {&context.facePeopleNames, &context.resolvedCities, &context.resolvedCountryNames, &context.cameraMakes,
        &context.cameraModels, &context.lensModels}) {
    for (const std::string& name : *names) addName(out, seen, name);
  }
  for (const TripSummary& trip : context.trips) addName(out, seen, trip.name);
  // The stages' own words, in their own letter case; a name the reading shows as the library
  // writes it ("February") is shown so by the stage that reads it.
  for (const std::vector<std::string>& words : {peopleVocabulary(context), cameraVocabulary(context), deviceKindVocabulary(context),
                                                   tripNameVocabulary(context)}) {
    for (const std::string& word : words) addName(out, seen, word);
  }
  for (const std::vector<std::string_view>& words : {dateVocabulary(), kindVocabulary(), qualityVocabulary(), shapeVocabulary(),
                                                     sortVocabulary(), tripWordVocabulary(), presenceVocabulary()}) {
    for (const std::string_view word : words) addName(out, seen, word);
  }
  for (const PlaceAlias& alias : context.cityAliases) addName(vocabulary.otherNames, seen, alias.alias);
  // Regions, continents and countries by all their names; but a slip is never read as a country
  // the library holds nothing of ("Benn" as "Benin"): that would answer nothing.
  std::set<std::string> elsewhere;
  for (const CountryEntry& country : countryTable()) {
    const bool held = std::find(context.resolvedCountryCodes.begin(), context.resolvedCountryCodes.end(), country.code) !=
                      context.resolvedCountryCodes.end();
    if (!held) elsewhere.insert(caseFolded(country.name));
  }
  for (const std::string& name : placeVocabulary(context)) {
    if (!elsewhere.contains(name)) addName(vocabulary.otherNames, seen, name);
  }
  return vocabulary;
}

}  // namespace zentu::query
