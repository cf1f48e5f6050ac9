// SPDX-License-Identifier: GPL-3.0-or-later
// Time to turn one plain-language query into a plan with the local parser, over a few hundred
// varied queries and a library context of realistic size (2,000 cities, 500 people, 300 trips,
// 50 entity clusters, 40 camera models), next to the time to only split the same queries into
// tokens, measured in the same run. The parser runs for every search, on the library reader's
// thread ahead of the search's own reads, so the goal is a median under 1 ms and a worst query
// under 5 ms. "Parse" is a kept parser, as the application keeps one while the library's names
// stand; "build parser and parse" is the first query after the names change.
//
// Each query is timed 7 times; its time is the median of those, so one preemption on a shared
// machine does not make a query look slow. "Build and parse" includes the parser's copy of the
// context, as a caller that keeps its context pays for it. Its worst case (the pasted paragraph)
// is mostly the C library handing the freed heap top back to the system and faulting it in again
// on the next round: with MALLOC_TRIM_THRESHOLD_=100000000 in the environment it drops to about a
// tenth.

#include "shared/query/intelligence_local_parser.h"
#include "shared/query/parse_state.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace zentu::query;
using Clock = std::chrono::steady_clock;

ParserContext realisticContext() {
  ParserContext context;
  const char* makes[] = {"Apple", "Canon", "Nikon", "Sony", "Fujifilm", "Google", "Samsung", "Olympus"};
  for (const char* make : makes) context.cameraMakes.emplace_back(make);
  for (int i = 0; i < 40; ++i) context.cameraModels.push_back(std::string(makes[i % 8]) + " Model " + std::to_string(100 + i));
  for (int i = 0; i < 12; ++i) context.lensModels.push_back("Lens " + std::to_string(10 + i) + "-" + std::to_string(50 + i) + "mm");
  context.fileExtensions = {"dng", "heic", "jpeg", "jpg", "mov", "mp4", "png"};
  context.earliestDate = "2012-05-04T12:34:56.000Z";
  context.latestDate = "2025-03-14T18:00:00.000Z";
  context.hasGpsData = true;
  context.totalPhotos = 100'000;
  const char* first[] = {"Anna", "Ben", "Carla", "David", "Emma", "Felix", "Greta", "Hugo", "Ines", "Jonas"};
  const char* last[] = {"Meyer", "Schmidt", "Rossi", "Dubois", "Novak", "Silva", "Berg", "Costa", "Lind", "Walsh"};
  for (int i = 0; i < 500; ++i) context.facePeopleNames.push_back(std::string(first[i % 10]) + " " + last[(i / 10) % 10] + (i >= 100 ? " " + std::to_string(i) : ""));
  for (int i = 0; i < 300; ++i) {
    context.trips.push_back({i + 1, i % 3 == 0 ? "Trip to City" + std::to_string(i) : "2024-03-01 - 2024-03-05", 1'700'000'000 + i * 86'400, 1'700'000'000 + i * 86'400 + 4 * 86'400});
  }
  const char* entities[] = {"dog", "cat", "beach", "mountain", "birthday cake", "car", "bicycle", "sunset", "snow", "forest"};
  for (int i = 0; i < 50; ++i) context.topEntityClusters.push_back({i + 1, std::string(entities[i % 10]) + (i >= 10 ? std::to_string(i) : ""), 500 - i});
  const char* countries[][2] = {{"DE", "Germany"}, {"FR", "France"}, {"IT", "Italy"}, {"ES", "Spain"}, {"US", "United States"},
                                {"JP", "Japan"}, {"PT", "Portugal"}, {"GB", "United Kingdom"}, {"NL", "Netherlands"}, {"AT", "Austria"}};
  for (const auto& country : countries) {
    context.resolvedCountryCodes.emplace_back(country[0]);
    context.resolvedCountryNames.emplace_back(country[1]);
  }
  for (int i = 0; i < 2'000; ++i) context.resolvedCities.push_back("City" + std::to_string(i));
  context.resolvedCities[0] = "Paris";
  context.resolvedCities[1] = "New York";
  context.resolvedCities[2] = "San Francisco";
  return context;
}

// A few hundred queries from every kind of phrase the stages read, short and long.
std::vector<std::string> variedQueries() {
  const char* subjects[] = {"dogs at the beach", "sunset", "Anna Meyer", "birthday cake with Ben Schmidt", "red car",
                            "sharpest photos", "videos where mom said happy birthday", "happy faces", "blurry pictures",
                            "panorama of the mountains", "selfies", "raw files", "mountain lake in the fog with a small boat and two swans"};
  const char* times[] = {"", "last summer", "yesterday", "3 weeks ago", "christmas", "in 2019", "2023-07-04", "past 2 months",
                         "this weekend", "since 2019", "march", "sept 2023", "before 2020", "thanksgiving", "recently", "new year"};
  const char* places[] = {"", "in Paris", "from my iphone", "in New York", "newest first"};
  std::vector<std::string> queries;
  for (std::size_t s = 0; s < std::size(subjects); ++s) {
    for (std::size_t t = 0; t < std::size(times); ++t) {
      std::string query = subjects[s];
      if (*times[t]) query += std::string(" ") + times[t];
      const char* place = places[(s + t) % std::size(places)];
      if (*place) query += std::string(" ") + place;
      queries.push_back(query);
    }
  }
  queries.push_back("");
  queries.push_back("?!");
  queries.push_back(std::string(2'000, 'x'));  // a pasted word that is no word
  std::string pasted;
  for (int i = 0; i < 100; ++i) pasted += "dogs at the beach last summer with Anna in Paris ";
  queries.push_back(pasted);  // a pasted paragraph of 800 words
  return queries;
}

template <typename Work>
double medianMicroseconds(const Work& work) {
  double runs[7];
  for (double& run : runs) {
    const auto start = Clock::now();
    work();
    run = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  }
  std::sort(std::begin(runs), std::end(runs));
  return runs[3];
}

void report(const char* what, std::vector<double> times, const std::vector<std::string>& queries) {
  const std::size_t worst = static_cast<std::size_t>(std::max_element(times.begin(), times.end()) - times.begin());
  const std::string worstQuery = queries[worst].size() > 40 ? queries[worst].substr(0, 37) + "..." : queries[worst];
  std::sort(times.begin(), times.end());
  std::printf("%-28s median %8.2f us   p99 %8.2f us   worst %8.2f us (\"%s\")\n", what, times[times.size() / 2],
              times[times.size() * 99 / 100], times.back(), worstQuery.c_str());
}

}  // namespace

int main() {
  const ParserContext context = realisticContext();
  const std::vector<std::string> queries = variedQueries();
  const LocalDateTime now{2025, 3, 15, 14, 30, 0};
  const IntelligenceLocalParser parser(context);

  std::size_t sink = 0;
  for (const std::string& query : queries) sink += parser.parse(query, now).interpretation.size();  // warm-up

  std::vector<double> tokenize, parse, buildAndParse;
  for (const std::string& query : queries) {
    tokenize.push_back(medianMicroseconds([&] { sink += tokenizeWithOriginalCase(query).size(); }));
    parse.push_back(medianMicroseconds([&] { sink += parser.parse(query, now).interpretation.size(); }));
    buildAndParse.push_back(medianMicroseconds([&] { sink += IntelligenceLocalParser(context).parse(query, now).interpretation.size(); }));
  }
  std::printf("%zu queries, %zu stages, context of %zu cities, %zu people, %zu trips, %zu clusters\n", queries.size(),
              defaultParserStages().size(), context.resolvedCities.size(), context.facePeopleNames.size(), context.trips.size(),
              context.topEntityClusters.size());
  report("tokenize only (reference)", tokenize, queries);
  report("parse", parse, queries);
  report("build parser and parse", buildAndParse, queries);
  std::printf("(checksum %zu)\n", sink);
  return 0;
}
