// SPDX-License-Identifier: GPL-3.0-or-later
// Libraries the benchmark programs fill, and the frame around a bench's run. The figures in the
// README were measured on exactly these rows: a change here changes every figure of the benches
// that use them.
#pragma once

#include "app/services/library/database_service.h"

#include <functional>
#include <string>
#include <vector>

namespace zentu::bench {

// Prints one "setup:" line: how long a part of the library took to write.
void reportSetup(const std::string& what, double ms);

// Calls write(i) for every i below `rows`, `rowsPerTransaction` of them in each transaction.
void inBatches(DatabaseService& db, int rows, int rowsPerTransaction, const std::function<void(int)>& write);

// `dim` values that vary with i: (i * 31 + k * 7) % 1000 / 1000 - 0.5 for each k.
std::vector<float> patternVector(int i, int dim);
// The same scaled to length one, as the cloud's image vectors are.
std::vector<float> unitVector(int i, int dim);

// Two scan folders: /home/bench/Pictures, and /home/bench/Private marked private.
void insertOpenAndPrivateFolders(DatabaseService& db, qint64 addedAt);

// The large library of store_bench and library_context_bench: 100,000 media in 10 folders (the
// last 3 private), six camera makes with 47 models each, 23 lenses, three file types, capture
// times over ten years, a place for one item in three; 400 people (every other one named) on
// every 20th item, 300 places, 120 trips and 80 entity clusters. Written in parts, so that a
// bench adds rows of its own between them.
namespace large_library {

inline constexpr int kMediaRows = 100'000;
inline constexpr int kFolders = 10;
inline constexpr int kPrivateFolders = 3;  // the last three
inline constexpr qint64 kBaseTime = 1'500'000'000;  // Unix seconds

void insertFolders(DatabaseService& db);
// Writes `rows` media rows (the large library has kMediaRows; a bench may ask for more, spread
// over longer years) and prints the time they took; returns their ids in row order.
std::vector<qint64> insertMedia(DatabaseService& db, int rowsPerTransaction, int rows = kMediaRows);
// Writes the people, places, trips and entity clusters of the media `ids` (in the same proportions
// whatever their number) in one transaction and prints the time they took.
void insertPeoplePlacesTripsAndClusters(DatabaseService& db, const std::vector<qint64>& ids);

}  // namespace large_library

// The library of the start-up benches (startup_bench, first_frame_bench): 100,000 photos in the
// one watched folder `photos`, whose first scan is done, each a one-byte file modified at
// kFileTime (so that the catch-up after the watcher starts finds the library in step with its
// folder, as after a normal quit) and with its thumbnail's path under `thumbnails`; marked as
// indexed by this version, its fingerprints and one-time repairs done.
namespace startup_library {

inline constexpr int kMediaRows = 100'000;
inline constexpr qint64 kFileTime = 1'500'000'000;  // Unix seconds

// `beforeInsert` runs for each item once its file is written and before its row (where a bench
// puts the item's thumbnail in place); `fail` is handed what went wrong and ends the program.
void fill(DatabaseService& db, const QString& photos, const QString& thumbnails,
          const std::function<void(int, const MediaItem&)>& beforeInsert,
          const std::function<void(const std::string&)>& fail);

}  // namespace startup_library

// Runs a bench's body; a failure is printed to stderr and makes the exit status, so that a
// script running the benches sees which one broke.
int runReportingFailures(const std::function<void()>& body);

}  // namespace zentu::bench
