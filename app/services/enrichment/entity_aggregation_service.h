// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Groups the entity texts stored per item into entity clusters: one per entity type and
// canonical name ("dog" for every "dogs", "puppy" or "labrador"), with its members, its photo
// count and its newest member as representative. Every run rebuilds all clusters in one
// transaction, so a failed run leaves the previous ones. The entity rows are read and grouped on
// a worker of `pool`, and the clusters rewritten there through a connection of its own, off the
// event loop (a library in memory is done in place).

#include "app/utils/worker_pool.h"

#include <qcoro/qcoroasyncgenerator.h>

#include <QThreadPool>
#include <QtGlobal>

#include <variant>

namespace zentu {

class Clock;
class DatabaseService;

struct EntityAggregationCompleted {
  qint64 clusters = 0;
  qint64 links = 0;

  bool operator==(const EntityAggregationCompleted&) const = default;
};
using EntityAggregationEvent = std::variant<EntityAggregationCompleted>;

class EntityAggregationService {
 public:
  EntityAggregationService(DatabaseService& database, const Clock& clock,
                           QThreadPool* pool = workerPool());

  // Exactly one EntityAggregationCompleted; a store failure ends the stream with that error.
  QCoro::AsyncGenerator<EntityAggregationEvent> run();

 private:
  DatabaseService& _database;
  const Clock& _clock;
  QThreadPool* _pool;
};

}  // namespace zentu
