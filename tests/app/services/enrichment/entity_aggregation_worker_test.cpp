// SPDX-License-Identifier: GPL-3.0-or-later
// Entity aggregation over a library in a file: the entity rows are read and grouped on a worker
// of the given pool while the event loop goes on, and the clusters come out exactly as when the
// store's own connection reads them.

#include "app/services/enrichment/entity_aggregation_service.h"
#include "app/services/library/database_test_support.h"
#include "support/collect_stream.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <future>

namespace zentu::testing {
namespace {

// Two public folders and a private one; entity texts in odd case and spacing, synonyms, a type
// the enumeration does not know, bytes that are not UTF-8, an item named twice by one cluster.
void fillLibrary(DatabaseService& db) {
  db.rawSelect(QStringLiteral("INSERT INTO scan_folders (path, added_at, is_private) VALUES ('/p', 1, 0), "
                              "('/q', 1, 0), ('/private', 1, 1)"));
  std::vector<qint64> ids;
  for (const char* path : {"/p/a.jpg", "/q/b.jpg", "/private/s.jpg", "/p/c.jpg", "/q/d.jpg"}) {
    ids.push_back(db.insertMedia(makeMedia(QString::fromUtf8(path))));
  }
  db.insertEntities(ids[0], {{EntityType::animal, "Dogs", 1.0}, {EntityType::animal, "dog", 1.0},
                             {EntityType::vehicle, "ferrari", 1.0}, {EntityType::food, "Cake ", 0.8}});
  db.insertEntities(ids[1], {{EntityType::animal, " puppy ", 1.0}, {EntityType::brand, "ferrari", 1.0},
                             {EntityType::event, "trade show", 1.0}});
  db.insertEntities(ids[2], {{EntityType::animal, "dog", 1.0}, {EntityType::food, "secret cake", 1.0}});
  db.insertEntities(ids[3], {{EntityType::animal, "labrador", 0.7}, {EntityType::food, "cake", 1.0}});
  db.rawSelect(QStringLiteral("INSERT INTO media_entities (media_id, entity_type, entity_text, confidence, created_at) "
                              "VALUES (?1, 'gadget', 'Gizmo', 1, 1), (?1, 'object', CAST(X'476963ff' AS TEXT), 1, 1), "
                              "(?2, 'object', CAST(X'476963ff' AS TEXT), 1, 1)"),
               {ids[4], ids[0]});
}

// Every cluster with its count, representative and members, in the order they were made.
std::vector<QString> clustersOf(DatabaseService& db) {
  std::vector<QString> found;
  for (const SqlRow& row : db.rawSelect(QStringLiteral(
           "SELECT c.entity_type || ':' || c.canonical_name || ' n=' || c.photo_count || ' rep=' || "
           "(SELECT m.file_path FROM media m WHERE m.id = c.representative_media_id) || ' [' || "
           "(SELECT group_concat(file_path, ',') FROM (SELECT m.file_path FROM media_entity_clusters l "
           "JOIN media m ON m.id = l.media_id WHERE l.cluster_id = c.id ORDER BY m.file_path)) || ']' AS k "
           "FROM entity_clusters c ORDER BY c.id"))) {
    found.push_back(*row.text(QStringLiteral("k")));
  }
  return found;
}

class EntityAggregationWorkerTest : public FileLibraryTest {};

TEST_F(EntityAggregationWorkerTest, ReadsOnAWorkerWhileTheEventLoopGoesOn) {
  auto db = openAt();
  fillLibrary(*db);
  QThreadPool pool;
  pool.setMaxThreadCount(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  pool.start([released] { released.wait(); });  // the pool's one thread is busy until released

  EntityAggregationService aggregation(*db, clock, &pool);
  StreamInBackground<EntityAggregationEvent> stream(aggregation.run());
  QCoreApplication::processEvents();
  // The run waits for the worker: nothing was read or written on the event loop's thread.
  EXPECT_FALSE(stream.done);
  EXPECT_TRUE(stream.seen.empty());
  EXPECT_TRUE(clustersOf(*db).empty());

  release.set_value();
  while (!stream.done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  ASSERT_FALSE(stream.failure);
  ASSERT_EQ(stream.seen.size(), 1u);
  EXPECT_EQ(std::get<EntityAggregationCompleted>(stream.seen[0]), (EntityAggregationCompleted{7, 11}));
}

TEST_F(EntityAggregationWorkerTest, GivesTheSameClustersAsTheStoresOwnConnection) {
  auto inFile = openAt();
  fillLibrary(*inFile);
  auto inMemory = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
  fillLibrary(*inMemory);

  const auto fromFile = collectStream(EntityAggregationService(*inFile, clock).run());
  const auto fromMemory = collectStream(EntityAggregationService(*inMemory, clock).run());
  EXPECT_EQ(fromFile, fromMemory);
  EXPECT_EQ(clustersOf(*inFile), clustersOf(*inMemory));
  EXPECT_EQ(clustersOf(*inFile),
            (std::vector<QString>{"animal:dog n=3 rep=/p/c.jpg [/p/a.jpg,/p/c.jpg,/q/b.jpg]",
                                  "vehicle:car n=1 rep=/p/a.jpg [/p/a.jpg]",
                                  "food:cake n=2 rep=/p/c.jpg [/p/a.jpg,/p/c.jpg]",
                                  "brand:ferrari n=1 rep=/q/b.jpg [/q/b.jpg]",
                                  "event:trade show n=1 rep=/q/b.jpg [/q/b.jpg]",
                                  "gadget:gizmo n=1 rep=/q/d.jpg [/q/d.jpg]",
                                  "object:gic\xEF\xBF\xBD n=2 rep=/q/d.jpg [/p/a.jpg,/q/d.jpg]"}));

  // A second run over a changed library replaces the set, through the worker as well.
  inFile->rawSelect(QStringLiteral("DELETE FROM media WHERE file_path = '/p/c.jpg'"));
  collectStream(EntityAggregationService(*inFile, clock).run());
  EXPECT_EQ(clustersOf(*inFile).front(), "animal:dog n=2 rep=/q/b.jpg [/p/a.jpg,/q/b.jpg]");
}

}  // namespace
}  // namespace zentu::testing
