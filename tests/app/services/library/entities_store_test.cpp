// SPDX-License-Identifier: GPL-3.0-or-later
// Entities of media, entity clusters with their look-ups, and mined relationships.

#include "library_rows_test_support.h"

#include <sqlite3.h>

namespace zentu::testing {
namespace {

// Exercises how the database service stores what was found in media: the entity rows of an item,
// the clusters that group items under a type and a name, and the relationships between records.
// Tests write through the service, or through raw SQL where a state has to be planted, and then
// read back through service queries and plain counts. Cluster lists go by links to items rather
// than by the photo count given at insertion, so the helpers keep creating a cluster apart from
// linking items to it. Two derived fixtures seed clusters or media in SetUp before the test body
// runs. Several tests break a write half-way and check that the earlier state is still whole.
class EntitiesStoreTest : public LibraryRowsTest {
 protected:
  // The type goes in front because a name alone can be ambiguous: "trade show" exists both as a
  // placeDescription and as an event. The order of the input is kept, so comparing the result
  // checks the ranking as well.
  std::vector<QString> clusterNames(const std::vector<EntityCluster>& clusters) {
    std::vector<QString> names;
    for (const auto& c : clusters) names.push_back(c.entityType + u'/' + c.canonicalName);
    return names;
  }
  // `photos` is just the number stored on the row. It creates no links, and the lists count links,
  // so a cluster made here stays unlisted until an item is linked to it.
  qint64 cluster(const char* type, const QString& name, qint64 photos,
                 std::optional<qint64> representative = std::nullopt) {
    return db->insertEntityCluster(QString::fromLatin1(type), name, std::nullopt, photos,
                                   representative, 1'700'000'000);
  }
  // Links `count` new items under `folder` to the cluster: its items, as each side counts them.
  qint64 withItems(qint64 clusterId, qint64 count, const QString& folder = QStringLiteral("/p")) {
    // One transaction around the loop spares SQLite a commit for each inserted row.
    db->runInTransaction([&] {
      for (qint64 i = 0; i < count; ++i) {
        // The cluster id is part of the path, so two clusters filled under one folder get separate
        // items: cluster 3 gets /p/3-0.jpg, /p/3-1.jpg and so on. A second call with the same
        // cluster and folder would build the same paths again.
        db->linkMediaEntityCluster(addMedia(QStringLiteral("%1/%2-%3.jpg").arg(folder).arg(clusterId).arg(i)), clusterId);
      }
    });
    return clusterId;
  }
  // Gives "name count" strings in list order, the count being that of the asked side. The type is
  // left out, so this suits tests whose cluster names are distinct.
  std::vector<QString> listed(LibraryPart part) {
    std::vector<QString> names;
    for (const auto& c : db->listEntityClusters(part)) names.push_back(c.canonicalName + u' ' + QString::number(c.photoCount));
    return names;
  }
};

// ---- entities of media

TEST_F(EntitiesStoreTest, InsertReplacesTheItemsEntitiesAndMarksItExtracted) {
  const qint64 id = addMedia("/p/a.jpg");
  const qint64 other = addMedia("/p/b.jpg");
  // The second item is the control: replacing the entities of one item must not delete the rows of
  // another, which the last line of the test checks.
  db->insertEntities(other, {ExtractedEntity{EntityType::food, "cake", 1.0}});
  // The odd 777 milliseconds would be lost if the time were kept in seconds, so the match on
  // created_at below also fixes its unit.
  clock.setMs(1'700'000'000'777);
  db->insertEntities(id, {ExtractedEntity{EntityType::animal, "dog", 0.7},
                          ExtractedEntity{EntityType::placeDescription, "beach", 1.0}});
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media_entities WHERE media_id = ? AND created_at = ?"),
                   {id, qint64{1'700'000'000'777}}),
            2);
  // The type is stored as text spelled like the enumerator, which matters to the raw SQL elsewhere
  // that writes and compares these strings.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media_entities WHERE entity_type = 'placeDescription'")), 1);

  db->insertEntities(id, {ExtractedEntity{EntityType::brand, "sunrise bakery", 0.5}});
  EXPECT_EQ(db->getEntitiesForMedia(id), (std::vector<ExtractedEntity>{{EntityType::brand, "sunrise bakery", 0.5}}));
  // An empty list is a valid result of an extraction. It clears the old rows yet leaves the item
  // marked as extracted, so the item does not come back in the backlog.
  db->insertEntities(id, {});
  EXPECT_TRUE(db->getEntitiesForMedia(id).empty());
  EXPECT_EQ(intColumn(id, "entities_extracted"), 1);
  EXPECT_EQ(db->getEntitiesForMedia(other).size(), 1u);
}

TEST_F(EntitiesStoreTest, AFailedInsertKeepsTheEarlierEntitiesAndFlag) {
  const qint64 id = addMedia("/p/a.jpg");
  const qint64 fresh = addMedia("/p/b.jpg");
  db->insertEntities(id, {ExtractedEntity{EntityType::animal, "cat", 1.0}});
  failInsertsWhere("media_entities", "entity_text", QStringLiteral("boom"));

  // The good row comes before the failing one. If the replacement were not undone as a whole,
  // "dog" could stay behind or "cat" could be missing.
  const std::vector<ExtractedEntity> broken{{EntityType::animal, "dog", 1.0}, {EntityType::object, "boom", 1.0}};
  EXPECT_THROW(db->insertEntities(id, broken), DatabaseException);
  EXPECT_THROW(db->insertEntities(fresh, broken), DatabaseException);
  EXPECT_EQ(db->getEntitiesForMedia(id), (std::vector<ExtractedEntity>{{EntityType::animal, "cat", 1.0}}));
  // The flag has to be checked on the fresh item: the other one was already marked by its first,
  // successful insert, so a flag wrongly set there would not show.
  EXPECT_EQ(intColumn(fresh, "entities_extracted"), 0);
  EXPECT_TRUE(db->getEntitiesForMedia(fresh).empty());
}

TEST_F(EntitiesStoreTest, ReadBackOrdersByConfidenceWithNullLastAndRejectsUnknownTypes) {
  const qint64 id = addMedia("/p/a.jpg");
  // The rows go in by SQL so that two of them can carry a NULL confidence. They are inserted in an
  // order that differs from the expected one.
  for (const auto& [type, text, confidence] : std::vector<std::tuple<const char*, const char*, SqlValue>>{
           {"animal", "zebra", SqlValue{}}, {"food", "pizza", 0.7}, {"object", "table", 1.0},
           {"activity", "eating", 0.7}, {"event", "birthday", SqlValue{}}}) {
    exec(QStringLiteral("INSERT INTO media_entities (media_id, entity_type, entity_text, confidence, created_at) "
                        "VALUES (?, ?, ?, ?, 1)"),
         {id, QString::fromLatin1(type), QString::fromLatin1(text), confidence});
  }
  // A NULL confidence reads back as 1.0 yet sorts behind 0.7, so the order must come from the
  // stored value and not from the one returned. Within a tie the result follows the text: "eating"
  // before "pizza", and "birthday" before "zebra", although the type animal sorts before event.
  EXPECT_EQ(db->getEntitiesForMedia(id), (std::vector<ExtractedEntity>{{EntityType::object, "table", 1.0},
                                                                         {EntityType::activity, "eating", 0.7},
                                                                         {EntityType::food, "pizza", 0.7},
                                                                         {EntityType::event, "birthday", 1.0},
                                                                         {EntityType::animal, "zebra", 1.0}}));

  // The capital letter is the point: type names are matched exactly, and a single row with an
  // unknown type makes the whole read for the item fail instead of being skipped.
  exec(QStringLiteral("INSERT INTO media_entities (media_id, entity_type, entity_text, created_at) "
                      "VALUES (?, 'Animal', 'dog', 1)"),
       {id});
  EXPECT_THROW(db->getEntitiesForMedia(id), DatabaseException);
}

TEST_F(EntitiesStoreTest, ExtractionBacklogAndProgressCoverVisibleCaptionedMedia) {
  addFolder("/private", true, false);
  const qint64 older = addMedia(MediaSpec{.path = "/p/old.jpg", .dateTaken = 100});
  // This item has no date taken, so it is ranked by its creation time, 200, which puts it ahead of
  // the items taken at 150 and 100.
  const qint64 newer = addMedia(MediaSpec{.path = "/p/new.jpg", .createdAt = 200});
  const qint64 tieLow = addMedia(MediaSpec{.path = "/p/t1.jpg", .dateTaken = 150});
  const qint64 tieHigh = addMedia(MediaSpec{.path = "/p/t2.jpg", .dateTaken = 150});
  const qint64 done = addMedia(MediaSpec{.path = "/p/done.jpg", .dateTaken = 300});
  const qint64 hidden = addMedia(MediaSpec{.path = "/private/x.jpg", .dateTaken = 400});
  addMedia(MediaSpec{.path = "/p/uncaptioned.jpg", .dateTaken = 500});
  for (qint64 id : {older, newer, tieLow, tieHigh, done, hidden}) db->updateCaption(id, QStringLiteral("words"));
  // An extraction that found nothing still counts as done, so this item leaves the backlog and
  // makes up the one finished item in the progress.
  db->insertEntities(done, {});

  // The order is newest first, 200, 150, 150, 100, and the two items dated 150 come by ascending
  // id. The private item and the one without a caption have later dates, 400 and 500, and would
  // lead the list if they were let in.
  EXPECT_EQ(db->getMediaMissingEntityExtraction(10), (std::vector<qint64>{newer, tieLow, tieHigh, older}));
  EXPECT_EQ(db->getMediaMissingEntityExtraction(1), (std::vector<qint64>{newer}));
  // Five is the four items still waiting plus the finished one. The private and the uncaptioned
  // item count neither as work nor as progress.
  EXPECT_EQ(db->getEntityExtractionProgress(), (EntityExtractionProgress{5, 1}));
}

TEST_F(EntitiesStoreTest, PublicEntityRowsLeaveOutPrivateMedia) {
  addFolder("/private", true, false);
  const qint64 open = addMedia("/p/a.jpg");
  const qint64 hidden = addMedia("/private/b.jpg");
  db->insertEntities(open, {{EntityType::animal, "dog", 1.0}, {EntityType::vehicle, "car", 0.7}});
  db->insertEntities(hidden, {{EntityType::animal, "cat", 1.0}});
  // These rows carry the type as stored text, not as the enum. The "cat" row exists in the table
  // but belongs to a private item, so it is missing here.
  EXPECT_EQ(db->getAllPublicMediaEntities(),
            (std::vector<PublicEntityRow>{{open, "animal", "dog"}, {open, "vehicle", "car"}}));
}

TEST_F(EntitiesStoreTest, GarbageSweepRemovesOverlongAndMultiLineTexts) {
  const qint64 id = addMedia("/p/a.jpg");
  struct Case {
    QString text;
    bool removed;
  };
  const std::vector<Case> cases = {
      {QString(64, u'a'), false},
      {QString(65, u'a'), true},
      {QString(64, u'\u00e9'), false},  // 64 characters, 128 bytes: length counts characters
      {QStringLiteral("hot\tdog"), true},
      {QStringLiteral("two\nlines"), true},
      {QStringLiteral("carriage\rreturn"), true},
      {QStringLiteral("plain words"), false},
  };
  for (const Case& c : cases) {
    exec(QStringLiteral(
             "INSERT INTO media_entities (media_id, entity_type, entity_text, created_at) VALUES (?, 'object', ?, 1)"),
         {id, c.text});
  }
  // The result is the number of deleted rows: the text of 65 letters and those with a tab, a line
  // feed and a carriage return. Sixty-four characters is the longest text kept.
  EXPECT_EQ(db->deleteGarbageEntities(), 4);
  for (const Case& c : cases) {
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media_entities WHERE entity_text = ?"), {c.text}),
              c.removed ? 0 : 1)
        << c.text.toStdString();
  }
  // A second sweep finds nothing left to remove, so running it again does no harm to the rows that
  // were kept.
  EXPECT_EQ(db->deleteGarbageEntities(), 0);
}

// ---- entity clusters

TEST_F(EntitiesStoreTest, ClusterRowsRoundTripAndListTheBusiestFifty) {
  const qint64 media = addMedia("/p/a.jpg");
  const qint64 id = db->insertEntityCluster(QStringLiteral("animal"), QStringLiteral("dog"), QStringLiteral("Dogs"), 3,
                                            media, 1'650'000'000);
  db->linkMediaEntityCluster(media, id);
  // Two more items beside the one linked above bring the links to three. That equals the photo
  // count given at insertion, so the whole record can be compared below.
  withItems(id, 2);
  EXPECT_THROW(cluster("animal", "dog", 1), DatabaseException);  // one cluster per type and name
  cluster("event", "dog", 0);                                      // the same name under another type is fine
  // Sixty clusters overrun the limit of fifty. Numbers are padded to two digits so that order by
  // name is also order by number; without the padding "thing 10" would sort before "thing 2".
  for (int i = 0; i < 60; ++i) withItems(cluster("object", QStringLiteral("thing %1").arg(i, 2, 10, QLatin1Char('0')), 2), 2);

  const auto listed = db->listEntityClusters(LibraryPart::publicPart);
  // With three items "dog" leads, which leaves 49 places for the clusters of two items, "thing 00"
  // to "thing 48". The event named "dog" has no items and is not listed.
  ASSERT_EQ(listed.size(), 50u);
  EXPECT_EQ(listed[0], (EntityCluster{id, "animal", "dog", QStringLiteral("Dogs"), 3, media, 1'650'000'000}));
  EXPECT_EQ(listed[1].canonicalName, QStringLiteral("thing 00"));
  EXPECT_EQ(listed[49].canonicalName, QStringLiteral("thing 48"));
  for (const auto& c : listed) EXPECT_GE(c.photoCount, 1);

  // Rows built by other queries: a NULL photo count reads 0; a NULL name is a broken row.
  const auto noCount =
      db->rawSelect(QStringLiteral("SELECT id, entity_type, canonical_name, display_name, NULL AS "
                                   "photo_count, representative_media_id, created_at FROM entity_clusters "
                                   "WHERE id = ?"),
                    {id});
  EXPECT_EQ(EntityCluster::fromRow(noCount.front()).photoCount, 0);
  // There is no WHERE clause because the NULL name is put into each returned row, so whichever row
  // comes first serves the check.
  const auto broken =
      db->rawSelect(QStringLiteral("SELECT id, entity_type, NULL AS canonical_name, display_name, "
                                   "photo_count, representative_media_id, created_at FROM entity_clusters"));
  EXPECT_THROW(EntityCluster::fromRow(broken.front()), DatabaseException);
}

TEST_F(EntitiesStoreTest, MediaSetsOfClustersAndNamedPeopleShowOnlyVisibleMedia) {
  addFolder("/private", true, false);
  const qint64 a = addMedia("/p/a.jpg");
  const qint64 b = addMedia("/p/b.jpg");
  const qint64 hidden = addMedia("/private/c.jpg");
  const qint64 dog = cluster("animal", "dog", 3);
  for (qint64 id : {a, b, hidden, a}) db->linkMediaEntityCluster(id, dog);  // a repeated link is ignored
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media_entity_clusters")), 3);
  // Three links are stored, but the private item is left out of the set, so the set can be smaller
  // than the number of links.
  EXPECT_EQ(db->getEntityClusterMediaSets(), (MediaIdSets{{dog, {a, b}}}));

  // The rows are inserted into an empty table in this order, and the calls below rely on the ids
  // that gives: Ana 1, Ben 2, the empty name 3 and the NULL name 4.
  for (const auto& [name, hiddenFlag] : std::vector<std::pair<SqlValue, qint64>>{
           {QStringLiteral("Ana"), 0}, {QStringLiteral("Ben"), 1}, {QStringLiteral(""), 0}, {SqlValue{}, 0}}) {
    exec(QStringLiteral("INSERT INTO face_clusters (name, hidden, created_at) VALUES (?, ?, 1)"), {name, hiddenFlag});
  }
  auto face = [&](qint64 media, qint64 clusterId) {
    exec(QStringLiteral("INSERT INTO faces (media_id, bbox_x, bbox_y, bbox_w, bbox_h, face_embedding, cluster_id, "
                        "created_at) VALUES (?, 0, 0, 1, 1, x'', ?, 1)"),
         {media, clusterId});
  };
  face(a, 1);
  face(b, 1);
  face(hidden, 1);
  face(a, 2);
  face(a, 3);
  face(b, 4);
  // Hiding a person does not take him out of these sets, so Ben is there. An empty name counts as
  // no name just as NULL does, which drops 3 and 4, and Ana's private photo is left out.
  EXPECT_EQ(db->getNamedClusterMediaSets(), (MediaIdSets{{1, {a, b}}, {2, {a}}}));
}

TEST_F(EntitiesStoreTest, ReplacingClustersSwapsTheWholeSetOrNothing) {
  const qint64 a = addMedia("/p/a.jpg");
  const qint64 b = addMedia("/p/b.jpg");
  const qint64 old = cluster("animal", "cat", 1);
  db->linkMediaEntityCluster(a, old);

  db->replaceEntityClusters({EntityClusterDraft{EntityCluster{{}, "animal", "dog", {}, 2, b, 5}, {a, b}},
                             EntityClusterDraft{EntityCluster{{}, "placeDescription", "beach", {}, 1, a, 5}, {a}}});
  EXPECT_EQ(listed(LibraryPart::publicPart), (std::vector<QString>{"dog 2", "beach 1"}));
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media_entity_clusters")), 3);
  // Both new clusters have links, so a zero here means the old links are gone and also that
  // neither new cluster took over the old id.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media_entity_clusters WHERE cluster_id = ?"), {old}), 0);

  // A duplicate pair half-way through fails the run; the previous set stays complete.
  EXPECT_THROW(db->replaceEntityClusters({EntityClusterDraft{EntityCluster{{}, "food", "cake", {}, 1, a, 6}, {a}},
                                          EntityClusterDraft{EntityCluster{{}, "food", "cake", {}, 1, b, 6}, {b}}}),
               DatabaseException);
  EXPECT_EQ(listed(LibraryPart::publicPart), (std::vector<QString>{"dog 2", "beach 1"}));
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media_entity_clusters")), 3);
  // The triggers that the rebuild set aside are back after the failure too.
  db->linkMediaEntityCluster(b, scalar(QStringLiteral("SELECT id FROM entity_clusters WHERE canonical_name = 'beach'")));
  // The new link lifts "beach" from 1 to 2. It now ties with "dog" and moves ahead of it by name,
  // which shows that the count follows a single link again.
  EXPECT_EQ(listed(LibraryPart::publicPart), (std::vector<QString>{"beach 2", "dog 2"}));

  // Replacing with nothing is a plain way to empty the set. The clusters, their links and the
  // entity rows of the per-side counts must all go together.
  db->replaceEntityClusters({});
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM entity_clusters")), 0);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media_entity_clusters")), 0);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media_part_counts WHERE kind = 'entity'")), 0);
}

// Each side counts the items of its own that a link joins to a cluster, whichever write makes,
// moves or ends the link, and lists no cluster it holds no item of.
TEST_F(EntitiesStoreTest, EachSideCountsTheLinksOfItsOwnItems) {
  addFolder("/private", true, false);
  const qint64 a = addMedia("/p/a.jpg");
  const qint64 b = addMedia("/p/b.jpg");
  const qint64 hidden = addMedia("/private/c.jpg");
  const qint64 dog = cluster("animal", "dog", 0);
  const qint64 cat = cluster("animal", "cat", 0);
  // The stored count of 5 has no links behind it. It must not bring this cluster into a list, and
  // once a link arrives the list shows 1, not 6.
  const qint64 empty = cluster("animal", "bird", 5);
  for (const qint64 item : {a, b, hidden}) db->linkMediaEntityCluster(item, dog);
  db->linkMediaEntityCluster(hidden, cat);
  // Of the three items linked to "dog" two are public and one is private, so the sides show 2 and
  // 1 and the whole library 3. "cat" has just the private item and is absent from the public side.
  EXPECT_EQ(listed(LibraryPart::publicPart), (std::vector<QString>{"dog 2"}));
  EXPECT_EQ(listed(LibraryPart::privatePart), (std::vector<QString>{"cat 1", "dog 1"}));
  EXPECT_EQ(listed(LibraryPart::wholeLibrary), (std::vector<QString>{"dog 3", "cat 1"}));

  // Changing the cluster of an existing link is neither an insert nor a delete. The count must
  // still drop for "dog" and rise for "bird".
  exec(QStringLiteral("UPDATE media_entity_clusters SET cluster_id = ? WHERE media_id = ? AND cluster_id = ?"),
       {empty, a, dog});
  EXPECT_EQ(listed(LibraryPart::publicPart), (std::vector<QString>{"bird 1", "dog 1"}));
  // Resetting the item's derived data ends its links as well. That takes the last public item from
  // "dog", which then disappears from the public list.
  db->resetDerivedDataForMedia(b, 1, 1, 1.0, 0.0, std::nullopt);
  exec(QStringLiteral("DELETE FROM media WHERE id = ?"), {hidden});
  EXPECT_EQ(listed(LibraryPart::publicPart), (std::vector<QString>{"bird 1"}));
  EXPECT_TRUE(listed(LibraryPart::privatePart).empty());
  // The single row left is the public count of "bird". Counts that fell to zero are removed rather
  // than kept as zero rows.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media_part_counts WHERE kind = 'entity'")), 1);
}

TEST_F(EntitiesStoreTest, ReplacingClustersPassesOverItemsDeletedSinceTheyWereRead) {
  const qint64 a = addMedia("/p/a.jpg");
  const qint64 b = addMedia("/p/b.jpg");
  const std::vector<EntityClusterDraft> drafts = {EntityClusterDraft{EntityCluster{{}, "animal", "dog", {}, 2, b, 5}, {a, b}},
                                                  EntityClusterDraft{EntityCluster{{}, "food", "cake", {}, 1, b, 5}, {b}}};
  // The drafts above were built while this item still existed. Deleting it now gives the
  // replacement a list that names an item which is gone.
  exec(QStringLiteral("DELETE FROM media WHERE id = ?"), {b});
  db->replaceEntityClusters(drafts);
  // Both clusters are kept, even "cake", whose one item was deleted. Both had that item as
  // representative, so the field becomes NULL, and of the three planned links just the one from
  // "dog" to the remaining item is written.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM entity_clusters")), 2);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM entity_clusters WHERE representative_media_id IS NULL")), 2);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media_entity_clusters")), 1);
  EXPECT_EQ(scalar(QStringLiteral("SELECT media_id FROM media_entity_clusters")), a);
  // The connection checks foreign keys again afterwards, after a failed rebuild too.
  EXPECT_EQ(scalar(QStringLiteral("PRAGMA foreign_keys")), 1);
  // The same draft twice breaks the rule of one cluster per type and name, which makes the rebuild
  // fail after it has begun.
  EXPECT_THROW(db->replaceEntityClusters({drafts[1], drafts[1]}), DatabaseException);
  EXPECT_EQ(scalar(QStringLiteral("PRAGMA foreign_keys")), 1);
  EXPECT_THROW(exec(QStringLiteral("INSERT INTO media_entity_clusters (media_id, cluster_id) VALUES (?, 999)"), {a}),
               DatabaseException);
}

// Seeds one set of clusters for the query tests. The counts are chosen to tell the orderings
// apart: "beach" with 9 must precede "dog" with 5 although it comes later by name, while "dog" and
// "cat" tie at 5 and fall back to the name.
class QueryTokenTest : public EntitiesStoreTest {
 protected:
  void SetUp() override {
    withItems(cluster("animal", "dog", 5), 5);
    withItems(cluster("animal", "cat", 5), 5);
    withItems(cluster("object", "television", 2), 2);
    withItems(cluster("placeDescription", "beach", 9), 9);
    withItems(cluster("placeDescription", "trade show", 3), 3);
    withItems(cluster("event", "trade show", 1), 1);
    withItems(cluster("vehicle", "car", 4), 4);
    withItems(cluster("activity", "running", 6), 6);
    // Named by no side: its items are gone, or private.
    cluster("food", "pizza", 7);
    addFolder("/private", true, false);
    withItems(cluster("food", "cake", 2), 2, QStringLiteral("/private"));
  }
};

TEST_F(QueryTokenTest, WordsFindClustersThroughTheSynonymTable) {
  struct Case {
    const char* name;
    const char* query;
    std::vector<QString> expected;
  };
  // A query is cut into words, and words of one letter are dropped. "puppies at the beach" gives
  // beach with 9 items and then dog with 5, while "dog dogs puppy" reaches one cluster three times
  // and lists it once. "golden retriever" is found as a phrase. The last rows fix that a word
  // without a listed cluster on the asked side yields nothing.
  const std::vector<Case> cases = {
      {"synonym_with_punctuation", "Dogs!", {"animal/dog"}},
      {"two_letter_word_kept", "TV", {"object/television"}},
      {"one_letter_words_dropped", "a b", {}},
      {"two_word_synonym_through_whole_query", "golden retriever", {"animal/dog"}},
      {"most_photos_first", "puppies at the beach", {"placeDescription/beach", "animal/dog"}},
      {"equal_counts_by_name", "cats and dogs", {"animal/cat", "animal/dog"}},
      {"one_key_under_two_types", "trade show", {"placeDescription/trade show", "event/trade show"}},
      {"same_canonical_twice", "dog dogs puppy", {"animal/dog"}},
      {"verb_form", "he ran", {"activity/running"}},
      {"brand_maps_to_vehicle", "my porsche", {"vehicle/car"}},
      {"non_ascii_letters_stripped", "d\u00f6g", {}},
      {"unknown_words", "zebra crossing", {}},
      {"known_word_without_cluster", "bread", {}},
      {"cluster_without_items", "pizza", {}},
      {"cluster_of_the_other_side", "cake", {}},
      {"blank", "   ", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clusterNames(db->findEntityClustersByQueryTokens(QString::fromUtf8(c.query), LibraryPart::publicPart)),
              c.expected)
        << c.name;
  }
  // The same word that finds nothing on the public side finds its cluster here, because its two
  // items lie in the private folder.
  EXPECT_EQ(clusterNames(db->findEntityClustersByQueryTokens(QStringLiteral("cake"), LibraryPart::privatePart)),
            (std::vector<QString>{"food/cake"}));
}

// Holds eight items, and clusters that cover the first few of them. Since clusters start at the
// same item they overlap, and each one made with a count of at least 1 contains the first item.
class TopClusterTest : public EntitiesStoreTest {
 protected:
  void SetUp() override {
    db->runInTransaction([&] {
      for (int i = 0; i < 8; ++i) media.push_back(addMedia(QStringLiteral("/trip/%1.jpg").arg(i)));
    });
  }
  // `count` may go from 0 to 8, the number of items made in SetUp; a larger one would index past
  // the end of `media`.
  qint64 covering(const char* type, const char* name, int count) {
    const qint64 id = cluster(type, name, count);
    for (int i = 0; i < count; ++i) db->linkMediaEntityCluster(media[static_cast<size_t>(i)], id);
    return id;
  }
  // An empty result means that no cluster covers enough of the given items, which the tests
  // compare with std::nullopt.
  std::optional<QString> topName(const std::vector<qint64>& ids) {
    const auto top = db->getTopEntityClusterForMediaIds(ids);
    return top ? std::optional(top->entityType + u'/' + top->canonicalName) : std::nullopt;
  }
  std::vector<qint64> media;
};

TEST_F(TopClusterTest, NeedsAQuarterOfTheMediaAndSkipsActivitiesAndPeople) {
  covering("animal", "bird", 1);
  EXPECT_EQ(topName(media), std::nullopt);  // 1 of 8
  covering("food", "cake", 2);
  EXPECT_EQ(topName(media), QStringLiteral("food/cake"));  // exactly 2 of 8
  // These two clusters cover all eight items and would win by coverage if their types took part,
  // so the unchanged answer shows that they are passed over.
  covering("activity", "eating", 8);
  covering("personDescription", "a crowd", 8);
  EXPECT_EQ(topName(media), QStringLiteral("food/cake"));
  covering("event", "birthday", 2);
  EXPECT_EQ(topName(media), QStringLiteral("event/birthday"));  // same coverage: events first
  covering("object", "balloon", 3);
  EXPECT_EQ(topName(media), QStringLiteral("object/balloon"));  // coverage before type
  EXPECT_EQ(topName({}), std::nullopt);
  // Over one item every cluster covers all of it, so the type decides.
  EXPECT_EQ(topName({media[0]}), QStringLiteral("event/birthday"));
}

TEST_F(TopClusterTest, EqualCoverageAndTypeFallBackToTheName) {
  covering("food", "pie", 4);
  covering("food", "cake", 4);
  covering("someNewType", "aardvark", 4);  // an unknown type ranks after every known one
  // "pie" was created first and "aardvark" sorts first, so neither order of creation nor name
  // alone would give "cake"; the type is compared before the name.
  EXPECT_EQ(topName(media), QStringLiteral("food/cake"));
}

TEST_F(TopClusterTest, TakesMoreMediaThanSQLiteTakesParameters) {
  const qint64 beach = cluster("placeDescription", "beach", 10'000);
  // A recursive query writes the ten thousand rows inside SQLite, which is far quicker than as
  // many separate inserts from the test.
  exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
                      "INSERT INTO media (file_path, file_hash, media_type, indexed_at) "
                      "SELECT '/big/' || i, 'h', 'image', 1 FROM n"));
  exec(QStringLiteral("INSERT INTO media_entity_clusters (media_id, cluster_id) "
                      "SELECT id, ? FROM media WHERE file_path LIKE '/big/%'"),
       {beach});
  std::vector<qint64> many;
  for (const SqlRow& row : db->rawSelect(QStringLiteral("SELECT id FROM media WHERE file_path LIKE '/big/%'"))) {
    many.push_back(*row.integer(QStringLiteral("id")));
  }
  ASSERT_EQ(many.size(), 10'000u);
  // These ids belong to no item, but they still count in the total. Forty thousand is more than
  // the 32,766 parameters SQLite accepts by default, so the ids cannot each be bound to a
  // parameter of their own.
  for (qint64 i = 0; i < 30'000; ++i) many.push_back(1'000'000 + i);  // 40,000 ids in all
  EXPECT_EQ(topName(many), QStringLiteral("placeDescription/beach"));  // exactly a quarter
  // One more unknown id makes the share 10,000 of 40,001, just under 0.25. An answer here would
  // mean that the ids were cut off or that the limit was rounded.
  many.push_back(2'000'000);
  EXPECT_EQ(topName(many), std::nullopt);  // now just below a quarter
}

// ---- relationships

TEST_F(EntitiesStoreTest, RelationshipsSkipDuplicatesAndAreReplacedAsAWhole) {
  db->insertRelationship(QStringLiteral("person"), 1, QStringLiteral("person"), 2, QStringLiteral("appears_with"), 0.5,
                         10);
  // The same ends and the same relationship make this a duplicate. It is dropped without an error,
  // and the strength stays at the first value, 0.5, rather than moving to 0.9.
  db->insertRelationship(QStringLiteral("person"), 1, QStringLiteral("person"), 2, QStringLiteral("appears_with"), 0.9,
                         11);
  // The numbers 1 and 2 are the same as above, but the second end has another type and the
  // relationship differs, so this is a row of its own.
  db->insertRelationship(QStringLiteral("person"), 1, QStringLiteral("trip"), 2, QStringLiteral("visited"), 0.2, 10);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM entity_relationships")), 2);
  EXPECT_EQ(
      db->rawSelect(QStringLiteral("SELECT strength FROM entity_relationships WHERE relationship = 'appears_with'"))
          .front()
          .real(QStringLiteral("strength")),
      0.5);

  const std::vector<EntityRelationship> fresh{{"entity_cluster", 4, "location", 7, "found_at", 0.25, 20}};
  db->replaceRelationships(fresh);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM entity_relationships")), 1);
  failInsertsWhere("entity_relationships", "relationship", QStringLiteral("boom"));
  // The first row of the list is valid and the second one fails. The old "found_at" row must
  // survive, so both the removal of the old set and the first new row have to be undone.
  EXPECT_THROW(db->replaceRelationships(
                   {{"person", 1, "person", 3, "appears_with", 1, 30}, {"person", 1, "person", 4, "boom", 1, 30}}),
               DatabaseException);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM entity_relationships WHERE relationship = 'found_at'")), 1);
  db->deleteAllRelationships();
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM entity_relationships")), 0);
}

}  // namespace
}  // namespace zentu::testing
