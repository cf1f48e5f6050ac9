// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/enrichment/relationship_mining_service.h"

#include "app/models/entity_records.h"
#include "app/models/media_id_sets.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"

#include <algorithm>
#include <vector>

namespace zentu {
namespace {

// Each set as a sorted list, in the map's order, for counting shared members by one merge.
struct Members {
  qint64 id = 0;
  std::vector<qint64> media;
};

// Copies the ids into contiguous lists so that the many pair comparisons in run() walk plain
// arrays. An entity with no media keeps its entry, with an empty list.
std::vector<Members> membersOf(const MediaIdSets& sets) {
  std::vector<Members> list;
  list.reserve(sets.size());
  for (const auto& [id, media] : sets) list.push_back({id, std::vector<qint64>(media.begin(), media.end())});
  return list;
}

// Both lists must be ascending and free of duplicates: the side with the smaller id steps forward,
// and equal ids count once and move both. {1, 3, 5} and {3, 4, 5} give 2; an empty list gives 0.
qint64 sharedCount(const std::vector<qint64>& a, const std::vector<qint64>& b) {
  qint64 count = 0;
  for (auto x = a.begin(), y = b.begin(); x != a.end() && y != b.end();) {
    if (*x < *y) {
      ++x;
    } else if (*y < *x) {
      ++y;
    } else {
      ++count, ++x, ++y;
    }
  }
  return count;
}

// `size` must not be zero. With a minimum of 1 or more, a pair that passes its check shares an
// item, so neither of its sets is empty.
double ratio(qint64 shared, std::size_t size) { return static_cast<double>(shared) / static_cast<double>(size); }

}  // namespace

RelationshipMiningService::RelationshipMiningService(DatabaseService& database, const Clock& clock,
                                                     RelationshipMinimumShared minimum)
    : _database(database), _clock(clock), _minimum(minimum) {}

QCoro::AsyncGenerator<RelationshipMiningEvent> RelationshipMiningService::run() {
  // Read once, so every relationship of a run carries the same time.
  const qint64 now = _clock.nowSeconds();
  // The maps are ordered by id, so people pairs come lowest id first.
  const std::vector<Members> people = membersOf(_database.getNamedClusterMediaSets());
  const std::vector<Members> trips = membersOf(_database.getTripMediaSets());
  const std::vector<Members> clusters = membersOf(_database.getEntityClusterMediaSets());
  const std::vector<Members> places = membersOf(_database.getLocationMediaSets());

  std::vector<EntityRelationship> relationships;
  RelationshipMiningCompleted counts;
  auto add = [&](QString sourceType, qint64 sourceId, QString targetType, qint64 targetId, QString kind,
                 double strength) {
    relationships.push_back({std::move(sourceType), sourceId, std::move(targetType), targetId, std::move(kind),
                             strength, now});
  };
  for (std::size_t a = 0; a < people.size(); ++a) {
    // Starting after `a` takes each pair once and never a person with themselves; the lower id
    // becomes the source.
    for (std::size_t b = a + 1; b < people.size(); ++b) {
      const qint64 shared = sharedCount(people[a].media, people[b].media);
      if (shared < _minimum.appearsWith) continue;
      // Measured against the smaller set, so a rarely seen person can still score high: 4 shared
      // items between sets of 4 and 40 give 1.0.
      add(QStringLiteral("person"), people[a].id, QStringLiteral("person"), people[b].id,
          QStringLiteral("appears_with"), ratio(shared, std::min(people[a].media.size(), people[b].media.size())));
      ++counts.appearsWith;
    }
  }
  for (const Members& trip : trips) {
    // The trip's size is the divisor below, and a minimum of 0 would let an empty trip reach it.
    if (trip.media.empty()) continue;
    for (const Members& person : people) {
      const qint64 shared = sharedCount(person.media, trip.media);
      if (shared < _minimum.visited) continue;
      // The share of the trip's media that show the person: 3 of 12 give 0.25, however many items
      // the person has elsewhere.
      add(QStringLiteral("person"), person.id, QStringLiteral("trip"), trip.id, QStringLiteral("visited"),
          ratio(shared, trip.media.size()));
      ++counts.visited;
    }
  }
  for (const Members& cluster : clusters) {
    for (const Members& place : places) {
      const qint64 shared = sharedCount(cluster.media, place.media);
      if (shared < _minimum.foundAt) continue;
      // Measured against the larger set, so only sets that nearly coincide come close to 1: 5
      // shared items between sets of 10 and 50 give 0.1.
      add(QStringLiteral("entity_cluster"), cluster.id, QStringLiteral("location"), place.id,
          QStringLiteral("found_at"), ratio(shared, std::max(cluster.media.size(), place.media.size())));
      ++counts.foundAt;
    }
  }
  // Called with an empty list too, when no pair reached its minimum. It comes before the yield, so
  // whoever receives the counts finds the new relationships stored.
  _database.replaceRelationships(relationships);
  co_yield counts;
}

}  // namespace zentu
