// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Mines a small graph of co-occurrences from what the other jobs built: named people seen
// together ("appears_with"), named people on trips ("visited") and entity clusters found at
// places ("found_at"), each with a strength between 0 and 1. Every run rebuilds the whole set
// in one transaction; only the visible library counts.

#include <qcoro/qcoroasyncgenerator.h>

#include <QtGlobal>

#include <variant>

namespace zentu {

class Clock;
class DatabaseService;

struct RelationshipMiningCompleted {
  qint64 appearsWith = 0;
  qint64 visited = 0;
  qint64 foundAt = 0;

  bool operator==(const RelationshipMiningCompleted&) const = default;
};
using RelationshipMiningEvent = std::variant<RelationshipMiningCompleted>;

// How many media a pair must share before it counts, per kind of relationship.
struct RelationshipMinimumShared {
  qint64 appearsWith = 2;
  qint64 visited = 2;
  qint64 foundAt = 2;
};

class RelationshipMiningService {
 public:
  RelationshipMiningService(DatabaseService& database, const Clock& clock, RelationshipMinimumShared minimum = {});

  // Exactly one RelationshipMiningCompleted; a store failure ends the stream with that error and
  // leaves the previous relationships.
  QCoro::AsyncGenerator<RelationshipMiningEvent> run();

 private:
  DatabaseService& _database;
  const Clock& _clock;
  RelationshipMinimumShared _minimum;
};

}  // namespace zentu
