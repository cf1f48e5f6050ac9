// SPDX-License-Identifier: GPL-3.0-or-later
// Timings of the queries that run while the user waits, at the size of a large library:
// 100,000 media in 10 folders (3 of them private), an image embedding of 768 values and a
// caption for every item, and the people, places, trips and entity clusters of such a library
// (with what each side of the library lists of them); and SQLite's quick check of that whole
// library.
//
// Prints one line per figure; a figure above 50 ms is followed by a "#" line saying where the
// time goes. The library lives in a temporary folder that is removed at the end, unless a folder is given as
// the argument.

#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "bench/support/bench_library.h"
#include "bench/support/bench_timing.h"

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace zentu;
using namespace zentu::bench;
using namespace zentu::bench::large_library;

constexpr int kEmbeddingSize = 768;
constexpr int kRowsPerTransaction = 2'000;
constexpr double kSlowMs = 50.0;

// Runs the action `repeats` times and prints the mean; `why` follows a figure above 50 ms.
void measure(const std::string& what, int repeats, const char* why, const std::function<void()>& action) {
  // The warm-up run fills SQLite's page cache and the store's cache of prepared statements, as the
  // program's earlier calls would.
  const double ms = meanMs(repeats, action);
  std::printf("%s: %.1f ms per call (mean of %d)\n", what.c_str(), ms, repeats);
  if (ms > kSlowMs) std::printf("  # %s\n", why);
  std::fflush(stdout);
}

const char* const kSubjects[] = {"dog", "cat", "child", "woman", "man", "beach", "mountain", "street", "birthday cake",
                                 "car", "bicycle", "sunset", "forest", "kitchen", "river", "snow", "market", "bridge"};
const char* const kScenes[] = {"on a sunny day", "at night", "in the rain", "near the sea", "in a park",
                               "inside a house", "with friends", "in the city", "during a trip", "at a party"};

QString caption(int i) {
  return QStringLiteral("A photo of a %1 %2, taken in %3")
      .arg(QString::fromLatin1(kSubjects[i % std::size(kSubjects)]),
           QString::fromLatin1(kScenes[(i / 7) % std::size(kScenes)]))
      .arg(2010 + i % 14);
}

std::vector<qint64> fillLibrary(DatabaseService& db) {
  insertFolders(db);
  const std::vector<qint64> ids = insertMedia(db, kRowsPerTransaction);
  reportSetup(QStringLiteral("%1 embeddings of %2 values").arg(kMediaRows).arg(kEmbeddingSize).toStdString(),
              elapsedMs([&] {
                inBatches(db, kMediaRows, kRowsPerTransaction, [&](int i) {
                  EmbeddingRecord record;
                  record.mediaId = ids[i];
                  record.modelId = DatabaseService::kSearchModelId;
                  record.vector = patternVector(i, kEmbeddingSize);
                  record.createdAt = kBaseTime;
                  db.upsertEmbedding(record);
                });
              }));
  reportSetup(QStringLiteral("%1 captions").arg(kMediaRows).toStdString(), elapsedMs([&] {
                inBatches(db, kMediaRows, kRowsPerTransaction, [&](int i) { db.updateCaption(ids[i], caption(i)); });
              }));
  insertPeoplePlacesTripsAndClusters(db, ids);
  return ids;
}

void benchQueries(DatabaseService& db, const std::vector<qint64>& ids) {
  measure("getRecentMediaByPrivacy, limit 50, public part", 10,
          "no index holds the first known time it orders by, so every call reads all 100,000 rows (33 MB through "
          "SQLite's 2 MB page cache), runs the private-folder test with its string functions on each, and sorts "
          "the public ones to pick 50",
          [&] { check(db.getRecentMediaByPrivacy(50, std::nullopt, false).size() == 50, "50 recent public items"); });
  measure("getRecentMediaByPrivacy, limit 50, private part", 10,
          "as above: every row is read and put through the private-folder test, then the private ones are sorted "
          "by a time no index holds",
          [&] { check(db.getRecentMediaByPrivacy(50, std::nullopt, true).size() == 50, "50 recent private items"); });

  LibraryContext context;
  measure("buildLibraryContext", 10,
          "one pass reads the whole media table (33 MB through SQLite's 2 MB page cache, so from the operating "
          "system each time) and turns four columns of each of the 70,000 public rows into text; the place lists "
          "look up the item of each of the 33,000 place links",
          [&] { context = db.buildLibraryContext(); });
  check(context.totalPhotos == kMediaRows / kFolders * (kFolders - kPrivateFolders), "public total");
  std::printf("  (context JSON: %zu bytes, %zu people, %zu cities)\n", context.toJson().dump().size(),
              context.facePeopleNames.size(), context.resolvedCities.size());

  // What each side of the library lists and counts of its places, countries and trips (the Home
  // page's insights and its category menus), next to the kept rows the lists were read from before
  // a side counted only its own items (this library keeps no place count in them).
  for (const auto& [part, side] : {std::pair{LibraryPart::publicPart, "public part"},
                                   std::pair{LibraryPart::privatePart, "private part"},
                                   std::pair{LibraryPart::wholeLibrary, "kept rows"}}) {
    const std::string of = std::string(", ") + side;
    // Each side of this library holds places, countries and trips.
    const auto listed = [counted = part != LibraryPart::wholeLibrary](bool empty, const char* what) {
      check(!counted || !empty, what);
    };
    measure("getAllLocations" + of, 20, "the places are read with their kept counts of the part, a few hundred rows",
            [&] { listed(db.getAllLocations(part).empty(), "places"); });
    measure("getCountryPhotoCounts" + of, 10,
            "each of the 33,000 place links is looked up with its place, its item tested against the private items "
            "(gathered first, 30,000 of them) and counted once per country",
            [&] { listed(db.getCountryPhotoCounts(part).empty(), "countries"); });
    measure("listAllTrips" + of, 10,
            "each trip link's item is tested against the private items, gathered first (30,000 of them)",
            [&] { listed(db.listAllTrips(part).empty(), "trips"); });
    measure("getLibraryInsights" + of, 10,
            "the people count reads the faces of every person with the item of each, to count the part's photos",
            [&] { check(db.getLibraryInsights(part).trips > 0, "insights"); });
  }

  std::size_t loaded = 0;
  measure("getEmbeddingsForModel, public part", 2,
          "it reads every public vector, 70,000 blobs of 3 KB (some 215 MB), copies each into a vector of floats, "
          "and runs the private-folder test for the item of each",
          [&] { loaded = db.getEmbeddingsForModel(DatabaseService::kSearchModelId, false).size(); });
  check(loaded == static_cast<std::size_t>(kMediaRows / kFolders * (kFolders - kPrivateFolders)), "public vectors");
  measure("getEmbeddingsForModel, private part", 2,
          "it runs the private-folder test for the item of all 100,000 vectors and reads and copies the 30,000 "
          "private ones (some 90 MB)",
          [&] { loaded = db.getEmbeddingsForModel(DatabaseService::kSearchModelId, true).size(); });

  QSet<qint64> found;
  const QString twoWords = DatabaseService::ftsAllOf({QStringLiteral("dog"), QStringLiteral("night")});
  measure("searchCaptionsByFts, two words", 20, "the index lists every caption holding either word before intersecting",
          [&] { found = db.searchCaptionsByFts(twoWords); });
  std::printf("  (%lld matches)\n", static_cast<long long>(found.size()));
  const QString common = DatabaseService::ftsPhrase(QStringLiteral("photo"));
  measure("searchCaptionsByFts, a word in every caption", 10,
          "the word is in all 100,000 captions: the answer itself is a set of 100,000 ids",
          [&] { found = db.searchCaptionsByFts(common); });
  QSet<qint64> candidates;
  for (std::size_t i = 0; i < ids.size(); i += 10) candidates.insert(ids[i]);
  measure("searchCaptionsByFts, two words among 10,000 candidates", 20,
          "the candidates travel as one JSON list that SQLite parses and searches for every match",
          [&] { found = db.searchCaptionsByFts(twoWords, candidates); });

  // Warm: the file in the operating system's cache, as after the start-up's own reads. From a cold
  // disk it takes as long as reading the whole file.
  QStringList problems;
  measure("quickCheck of the whole library, warm", 2,
          "it reads every page of the file (the embeddings alone are some 300 MB) through a connection of its own; "
          "the start-up runs it on a worker after the first frame",
          [&] { problems = DatabaseService::quickCheck(db.path()); });
  check(problems.isEmpty(), "a sound library");
}

}  // namespace

// With a folder as its argument the library is written there and kept, for a look with sqlite3.
int main(int argc, char** argv) {
  return runReportingFailures([&] {
    QTemporaryDir dir;
    check(dir.isValid(), "temporary folder");
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : dir.path();
    const SystemClock clock;
    auto db = DatabaseService::_openAtSync(folder + QStringLiteral("/library.db"), clock);
    const std::vector<qint64> ids = fillLibrary(*db);
    benchQueries(*db, ids);
  });
}
