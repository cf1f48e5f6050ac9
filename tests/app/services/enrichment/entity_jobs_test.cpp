// SPDX-License-Identifier: GPL-3.0-or-later
// Entity extraction over the library and the grouping of entities into clusters, on a real
// store: what is written, which flags are set, and that private folders add nothing.

#include "app/services/enrichment/entity_aggregation_service.h"
#include "app/services/enrichment/entity_enrichment_service.h"
#include "app/services/library/groupings_test_support.h"
#include "support/collect_stream.h"

namespace zentu::testing {
namespace {

// Seeds a fresh store with captions or ready-made entities, runs a service to the end of its event
// stream, and compares the reported counts with what the tables then hold. enrich() covers the
// step from captions to media_entities, aggregate() the step from media_entities to
// entity_clusters and its links. The grouping tests insert entities directly, so they do not
// depend on what the extractor finds in a caption. Both helpers build a new service for each run,
// so whatever carries over from one run to the next must come from the store.
class EntityJobsTest : public GroupingsTest {
 protected:
  qint64 captioned(const QString& path, const QString& caption, qint64 date) {
    const qint64 id = addMedia(MediaSpec{.path = path, .dateTaken = date});
    db->updateCaption(id, caption);
    return id;
  }
  std::vector<EntityEnrichmentEvent> enrich() { return collectStream(EntityEnrichmentService(*db).run()); }
  std::vector<EntityAggregationEvent> aggregate() { return collectStream(EntityAggregationService(*db, clock).run()); }
  // Each cluster comes back as "type:name" with its photo count. Ordering by id makes the expected
  // lists follow the order in which clusters were written. In SQL, joining text with a NULL gives
  // NULL, so type and name must both be set for the dereferences below to hold.
  std::vector<std::pair<QString, qint64>> clusters() {
    std::vector<std::pair<QString, qint64>> found;
    for (const SqlRow& row : db->rawSelect(QStringLiteral(
             "SELECT entity_type || ':' || canonical_name AS k, photo_count AS n FROM entity_clusters ORDER BY id"))) {
      found.emplace_back(*row.text(QStringLiteral("k")), *row.integer(QStringLiteral("n")));
    }
    return found;
  }
};

// The generic lambda is compiled for each alternative of the event, so all of them must convert to
// EntityEnrichmentCounts; a new event without counts stops this from compiling.
EntityEnrichmentCounts countsOf(const EntityEnrichmentEvent& event) {
  return std::visit([](const auto& e) -> EntityEnrichmentCounts { return e; }, event);
}

TEST_F(EntityJobsTest, ALibraryWithoutCaptionsCompletesAtOnce) {
  addMedia(QStringLiteral("/p/a.jpg"));
  const std::vector<EntityEnrichmentEvent> events = enrich();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<EntityEnrichmentCompleted>(events[0]));
  EXPECT_EQ(countsOf(events[0]), (EntityEnrichmentCounts{0, 0}));
}

TEST_F(EntityJobsTest, ExtractsEveryCaptionWithProgressEveryFifty) {
  for (int i = 0; i < 120; ++i) captioned(QStringLiteral("/p/%1.jpg").arg(i), QStringLiteral("A dog on the beach"), i);
  const std::vector<EntityEnrichmentEvent> events = enrich();
  std::vector<qint64> progress;
  for (const auto& event : events) {
    if (std::holds_alternative<EntityEnrichmentProgress>(event)) progress.push_back(countsOf(event).extracted);
  }
  // Progress comes at 50 and 100. The last 20 items reach no further step of fifty, so the total
  // of 120 is seen in the closing event alone.
  EXPECT_EQ(progress, (std::vector<qint64>{50, 100}));
  EXPECT_EQ(countsOf(events.back()), (EntityEnrichmentCounts{120, 0}));
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media WHERE entities_extracted = 1")), 120);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media_entities")), 240);  // dog, beach
  EXPECT_EQ(countsOf(enrich().back()), (EntityEnrichmentCounts{0, 0}));  // nothing left
}

TEST_F(EntityJobsTest, BlankCaptionsAreSkippedWithoutStarvingTheRunAndOfferedAgain) {
  // 600 blank captions, all newer than the one good caption.
  const qint64 good = captioned(QStringLiteral("/p/good.jpg"), QStringLiteral("two cats"), 1);
  for (int i = 0; i < 600; ++i) captioned(QStringLiteral("/p/b%1.jpg").arg(i), QStringLiteral("  "), 1000 + i);
  // The single good caption has date 1 and the blanks start at 1000, so a run that kept fetching
  // the same newest, still unflagged items would never get to it. The counts are one extracted and
  // 600 skipped.
  EXPECT_EQ(countsOf(enrich().back()), (EntityEnrichmentCounts{1, 600}));
  EXPECT_EQ(intColumn(good, "entities_extracted"), 1);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media WHERE entities_extracted = 0")), 600);
  // Blank items keep their flag at 0, so the second run meets all 600 again, while the good
  // caption is already marked and no longer counted.
  EXPECT_EQ(countsOf(enrich().back()), (EntityEnrichmentCounts{0, 600}));
}

TEST_F(EntityJobsTest, MarksACaptionThatNamesNothingAndLeavesPrivateFoldersAlone) {
  addFolder(QStringLiteral("/private"), true, false);
  const qint64 plain = captioned(QStringLiteral("/p/a.jpg"), QStringLiteral("a blur of colour"), 1);
  const qint64 hidden = captioned(QStringLiteral("/private/b.jpg"), QStringLiteral("a dog"), 2);
  // The plain caption counts as extracted although it yields no entity, and its flag keeps it from
  // being offered again. The private item is not even counted as skipped.
  EXPECT_EQ(countsOf(enrich().back()), (EntityEnrichmentCounts{1, 0}));
  EXPECT_EQ(intColumn(plain, "entities_extracted"), 1);
  EXPECT_EQ(intColumn(hidden, "entities_extracted"), 0);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media_entities")), 0);
}

TEST_F(EntityJobsTest, ExtractsASingleItem) {
  EntityEnrichmentService service(*db);
  const qint64 none = addMedia(QStringLiteral("/p/none.jpg"));
  // An item without a caption gives no value rather than a count of zero, and stays unmarked so
  // that a later caption can still be extracted.
  EXPECT_EQ(awaitTask(service.extractSingle(none)), std::nullopt);
  EXPECT_EQ(intColumn(none, "entities_extracted"), 0);
  const qint64 dog = captioned(QStringLiteral("/p/dog.jpg"), QStringLiteral("A dog on a beach"), 1);
  EXPECT_EQ(awaitTask(service.extractSingle(dog)), 2);
  // A new caption replaces the item's entities.
  db->updateCaption(dog, QStringLiteral("a cat"));
  EXPECT_EQ(awaitTask(service.extractSingle(dog)), 1);
}

TEST_F(EntityJobsTest, GroupsEntitiesUnderCanonicalNamesPerType) {
  addFolder(QStringLiteral("/private"), true, false);
  const qint64 a = addPhoto(QStringLiteral("/p/a.jpg"));
  const qint64 b = addPhoto(QStringLiteral("/p/b.jpg"));
  const qint64 c = addPhoto(QStringLiteral("/p/c.jpg"));
  const qint64 secret = addPhoto(QStringLiteral("/private/s.jpg"));
  // "Dogs" and "dog" on one photo fold into a single name, so this photo counts once for the dog
  // cluster. "ferrari" becomes "car" as a vehicle but stays "ferrari" as a brand: the canonical
  // name depends on the type.
  db->insertEntities(a, {{EntityType::animal, "Dogs", 1.0}, {EntityType::animal, "dog", 1.0},
                         {EntityType::vehicle, "ferrari", 1.0}, {EntityType::brand, "ferrari", 1.0}});
  db->insertEntities(b, {{EntityType::animal, " puppy ", 1.0}, {EntityType::placeDescription, "trade show", 1.0},
                         {EntityType::event, "trade show", 1.0}});
  // A breed maps to its animal, while a word with no known canonical form, such as "gizmotron",
  // keeps its own name.
  db->insertEntities(c, {{EntityType::animal, "labrador", 0.7}, {EntityType::object, "gizmotron", 1.0}});
  db->insertEntities(secret, {{EntityType::animal, "dog", 1.0}, {EntityType::food, "secret cake", 1.0}});
  const std::vector<EntityAggregationEvent> events = aggregate();
  ASSERT_EQ(events.size(), 1u);
  // Six clusters and eight links: dog has three photos, a, b and c, and the other five clusters
  // have one each, 3 + 5 = 8. The private photo adds neither to dog nor a food cluster.
  EXPECT_EQ(std::get<EntityAggregationCompleted>(events[0]), (EntityAggregationCompleted{6, 8}));
  EXPECT_EQ(clusters(), (std::vector<std::pair<QString, qint64>>{{"animal:dog", 3},
                                                                  {"vehicle:car", 1},
                                                                  {"brand:ferrari", 1},
                                                                  {"placeDescription:trade show", 1},
                                                                  {"event:trade show", 1},
                                                                  {"object:gizmotron", 1}}));
  // Photo c represents the cluster although its entity has the lowest confidence, 0.7 against 1.0,
  // so confidence does not decide the choice.
  EXPECT_EQ(scalar(QStringLiteral("SELECT representative_media_id FROM entity_clusters WHERE canonical_name = 'dog'")),
            c);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media_entity_clusters WHERE media_id = ?"), {a}), 3);
}

TEST_F(EntityJobsTest, AFailedRebuildKeepsThePreviousClustersAndNoEntitiesClearsThem) {
  const qint64 a = addPhoto(QStringLiteral("/p/a.jpg"));
  db->insertEntities(a, {{EntityType::animal, "dog", 1.0}});
  aggregate();
  db->insertEntities(a, {{EntityType::animal, "cat", 1.0}});
  // Makes the rebuild fail while it writes the new clusters. The old dog cluster can survive this
  // only if clearing and refilling the tables are undone together.
  failInsertsWhere("entity_clusters", "canonical_name", QStringLiteral("cat"));
  EXPECT_ANY_THROW(aggregate());
  EXPECT_EQ(clusters(), (std::vector<std::pair<QString, qint64>>{{"animal:dog", 1}}));
  // An empty list removes the photo's entities. Having nothing to group is a valid result that
  // empties the clusters, unlike the failure above, which must leave them as they were.
  db->insertEntities(a, {});
  EXPECT_EQ(std::get<EntityAggregationCompleted>(aggregate().at(0)), (EntityAggregationCompleted{0, 0}));
  EXPECT_TRUE(clusters().empty());
}

}  // namespace
}  // namespace zentu::testing
