// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The measured library: the generated folder indexed the way the program indexes a scan folder
// (the scan pipeline with the real metadata readers, thumbnails and video frames), then placed
// (the location job with the real GeoNames table) and cut into trips (the trip job), as the
// program's start-up runs them; then a few people named through the library's face clusters.
// Every media row is tied to its manifest line, so each answer can be scored.

#include "support/relevance/relevance_truth.h"

#include <QString>

#include <map>
#include <memory>

namespace zentu {
class Clock;
class DatabaseService;
class TimerSource;
}  // namespace zentu

namespace zentu::relevance {

struct MeasuredLibrary {
  std::unique_ptr<DatabaseService> database;
  std::map<qint64, TruthItem> truth;  // by media id, with the people that enrich() will name
  QString dataFolder;                 // holds the place table as the program's data folder does
};

struct LibraryFolders {
  QString fixture;     // made by make_relevance_library.sh: manifest.tsv and library/
  QString work;        // an empty folder for the library file, thumbnails and the table's link
  QString placeTable;  // cities500.txt
};

// Indexes the fixture's files. Throws std::runtime_error when a file of the manifest is not
// indexed or the system time zone is not UTC (the manifest's wall-clock times are read as UTC by
// the library).
MeasuredLibrary indexFixture(const LibraryFolders& folders, const Clock& clock);

// What start-up does next: the location job, then trip detection; then the people are named.
void enrich(MeasuredLibrary& library, const Clock& clock, TimerSource& timers);

// The people the harness names, and on which items: Anna on the Paris trip and on every fifth
// home photograph, Ben in Tokyo and on every seventh, Maria on the Barcelona trip and on the
// photographs of 2026. Faces go on camera photographs only (no screenshots, videos or scans).
QStringList peopleOn(const TruthItem& item, std::size_t manifestIndex);

// Stores one named face cluster per person of `people` with a face on each of its items.
void namePeople(DatabaseService& database, const std::map<qint64, TruthItem>& truth, qint64 createdAt);

}  // namespace zentu::relevance
