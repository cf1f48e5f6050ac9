// SPDX-License-Identifier: GPL-3.0-or-later
// The groupings snapshot for the cloud and the people exchange: which media make a grouping
// visible to the cloud, the document's exact shape, and how cloud persons and local changes
// meet without losing either.

#include "groupings_test_support.h"

#include <QRegularExpression>

#include <sqlite3.h>

#include <array>
#include <functional>

namespace zentu::testing {
namespace {

// Sets up one folder included in the cloud and one that is not, the base for the inclusion rules.
// The snapshot is built from the database on each call, so tests add rows first and read
// afterwards.
class CloudSnapshotTest : public GroupingsTest {
 protected:
  void SetUp() override {
    addFolder("/cloud", false, true);
    addFolder("/local", false, false);
  }

  // A photo in a trip, an entity cluster and a face cluster at once, so every grouping sees it.
  void addToEveryGrouping(qint64 mediaId, qint64 tripId, qint64 entityClusterId, qint64 faceClusterId) {
    db->linkMediaTrip(mediaId, tripId);
    db->linkMediaEntityCluster(mediaId, entityClusterId);
    addFace(mediaId, faceClusterId);
  }

  // The typed form, easier to check field by field. The JSON built by buildM12Snapshot is compared
  // where key order and null values matter.
  OrganizationSnapshot snapshot() { return db->_buildOrganizationSnapshot(); }
};

// Takes its own copy and sorts it, because these tests fix which hashes a grouping has but not
// their order.
QStringList sortedHashes(QStringList hashes) {
  hashes.sort();
  return hashes;
}

// ---- the document

TEST_F(CloudSnapshotTest, AnEmptyLibraryGivesFourEmptyArraysThatCountAsEmpty) {
  // The keys stay even when there is nothing to send, and the emptiness check must look into the
  // arrays instead of at whether keys exist.
  const model_json::Json json = db->buildM12Snapshot();
  EXPECT_EQ(dump(json), R"({"face_clusters":[],"trips":[],"entity_clusters":[],"relationships":[]})");
  EXPECT_TRUE(isEmptyOrganizationSnapshot(json));
}

// Compares the whole document as text, so a renamed key, a changed order or an extra field fails
// the test, not just a wrong value.
TEST_F(CloudSnapshotTest, EveryGroupingHasItsMembersInTheirFixedOrder) {
  const qint64 photo = addPhoto("/cloud/a.jpg", "aa11");
  // Neither the trip nor the person has a name, yet they differ in the document: the trip gets an
  // empty string, the person null.
  const qint64 trip = addTrip(std::nullopt, 1709251200, 1709683199);
  const qint64 entity = addEntityCluster(QStringLiteral("dog"), 1, QStringLiteral("Dogs"));
  const qint64 person = addCluster(std::nullopt, 1);
  addToEveryGrouping(photo, trip, entity, person);
  db->insertRelationship(QStringLiteral("person"), person, QStringLiteral("trip"), trip, QStringLiteral("visited"),
                         0.5, 1);
  // Ids 9 and 4 belong to no rows here, so relationships are listed without checking their ends or
  // whether those are in the cloud. The missing strength must appear as null, not as 0.
  exec(QStringLiteral("INSERT INTO entity_relationships (source_type, source_id, target_type, target_id, "
                      "relationship, strength, created_at) VALUES ('entity_cluster', 9, 'location', 4, 'found_at', "
                      "NULL, 1)"));

  const model_json::Json json = db->buildM12Snapshot();
  EXPECT_FALSE(isEmptyOrganizationSnapshot(json));
  // arg() fills the lowest-numbered marker at all its places, so the person's id goes into the
  // face cluster and into the source of the first relationship. The order of the calls must follow
  // the numbers.
  EXPECT_EQ(dump(json),
            QStringLiteral(
                R"({"face_clusters":[{"local_cluster_id":%1,"name":null,"photo_count":1,"hidden":false,)"
                R"("member_file_hashes":["aa11"]}],)"
                R"("trips":[{"local_trip_id":%2,"name":"","start_date":1709251200,"end_date":1709683199,)"
                R"("photo_count":1,"member_file_hashes":["aa11"]}],)"
                R"("entity_clusters":[{"local_cluster_id":%3,"entity_type":"animal","canonical_name":"dog",)"
                R"("display_name":"Dogs","photo_count":1,"member_file_hashes":["aa11"]}],)"
                R"("relationships":[{"relationship":"visited","source_type":"person","source_local_id":%1,)"
                R"("target_type":"trip","target_local_id":%2,"strength":0.5},)"
                R"({"relationship":"found_at","source_type":"entity_cluster","source_local_id":9,)"
                R"("target_type":"location","target_local_id":4,"strength":null}]})")
                .arg(person)
                .arg(trip)
                .arg(entity)
                .toStdString());
}

// A hidden person is still sent, with the flag set, instead of being left out. The cloud can then
// hide the same person.
TEST_F(CloudSnapshotTest, NamedAndHiddenPeopleKeepTheirNameAndFlag) {
  const qint64 photo = addPhoto("/cloud/a.jpg");
  const qint64 person = addCluster(QStringLiteral("Ana"), 1, true);
  addFace(photo, person);
  const model_json::Json entry = db->buildM12Snapshot()["face_clusters"][0];
  EXPECT_EQ(entry["name"], "Ana");
  EXPECT_EQ(entry["hidden"], true);
}

// ---- which media count

struct InclusionCase {
  const char* name;
  const char* folders;  // extra folder rows: path, is_private, cloud_included
  const char* path;
  bool sent;
};

class CloudInclusionTest : public CloudSnapshotTest, public ::testing::WithParamInterface<InclusionCase> {};

// One photo belongs to a trip, an entity cluster and a face cluster, so each list has one entry or
// none. A rule applied to only some of the groupings shows up as a size that differs.
TEST_P(CloudInclusionTest, DecidesForEveryGroupingAlike) {
  const InclusionCase& c = GetParam();
  // The rows have four values, with the time added after the path: ('/both', 1, 1, 1) is private
  // and included. An empty string adds no row, so only the folders from the setup apply.
  if (*c.folders) exec(QStringLiteral("INSERT INTO scan_folders (path, added_at, is_private, cloud_included) VALUES ") +
                       QString::fromLatin1(c.folders));
  const qint64 photo = addPhoto(QString::fromUtf8(c.path), "hash");
  addToEveryGrouping(photo, addTrip(QStringLiteral("T"), 1, 2), addEntityCluster(QStringLiteral("dog")),
                     addCluster(QStringLiteral("Ana"), 1));
  const OrganizationSnapshot s = snapshot();
  const size_t expected = c.sent ? 1 : 0;
  EXPECT_EQ(s.faceClusters.size(), expected);
  EXPECT_EQ(s.trips.size(), expected);
  EXPECT_EQ(s.entityClusters.size(), expected);
}

// Paths are compared literally. Read as a LIKE pattern, /c_o% would match /cXoYZ, with X for the
// underscore and YZ for the percent sign. A private folder stays out even when it is marked as
// included or lies inside an included one.
INSTANTIATE_TEST_SUITE_P(
    Paths, CloudInclusionTest,
    ::testing::Values(
        InclusionCase{"included_folder", "", "/cloud/a.jpg", true},
        InclusionCase{"nested_deeper", "", "/cloud/2024/05/a.jpg", true},
        InclusionCase{"backslash_separator", "", "/cloud\\a.jpg", true},
        InclusionCase{"folder_with_trailing_separator", "('/trail/', 1, 0, 1)", "/trail/a.jpg", true},
        InclusionCase{"excluded_folder", "", "/local/a.jpg", false},
        InclusionCase{"no_folder", "", "/elsewhere/a.jpg", false},
        InclusionCase{"sibling_with_the_same_prefix", "", "/cloudy/a.jpg", false},
        InclusionCase{"other_letter_case", "", "/Cloud/a.jpg", false},
        InclusionCase{"wildcard_characters_are_plain", "('/c_o%', 1, 0, 1)", "/cXoYZ/a.jpg", false},
        InclusionCase{"private_folder_inside_included", "('/cloud/secret', 1, 1, 0)", "/cloud/secret/a.jpg", false},
        InclusionCase{"private_folder_marked_included", "('/both', 1, 1, 1)", "/both/a.jpg", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Six photos carry five hashes, and four of the photos lie in the included folder. Since h1 occurs
// twice there, each grouping must report three members.
TEST_F(CloudSnapshotTest, CountsDistinctIncludedHashesAndLeavesOutGroupingsWithNone) {
  // The stored count is 5, so the expected 3 shows that the snapshot counts what is sent and does
  // not pass on the stored number.
  const qint64 trip = addTrip(QStringLiteral("Lisbon"), 1, 2, 5);
  const qint64 entity = addEntityCluster(QStringLiteral("dog"), 5);
  const qint64 person = addCluster(QStringLiteral("Ana"), 5);
  for (const auto& [path, hash] : std::vector<std::pair<const char*, const char*>>{
           {"/cloud/1.jpg", "h1"}, {"/cloud/2.jpg", "h2"}, {"/cloud/3.jpg", "h3"}, {"/local/4.jpg", "h4"},
           {"/local/5.jpg", "h5"}, {"/cloud/copy-of-1.jpg", "h1"}}) {
    addToEveryGrouping(addPhoto(QString::fromLatin1(path), QString::fromLatin1(hash)), trip, entity, person);
  }
  // None of this trip's photos is in an included folder, so it must be missing altogether and not
  // appear with zero photos.
  const qint64 localTrip = addTrip(QStringLiteral("At home"), 3, 4, 2);
  db->linkMediaTrip(addPhoto("/local/6.jpg", "h6"), localTrip);

  const OrganizationSnapshot s = snapshot();
  ASSERT_EQ(s.trips.size(), 1u);
  ASSERT_EQ(s.entityClusters.size(), 1u);
  ASSERT_EQ(s.faceClusters.size(), 1u);
  const QStringList expected{"h1", "h2", "h3"};
  EXPECT_EQ(s.trips[0].localTripId, trip);
  EXPECT_EQ(s.trips[0].photoCount, 3);
  EXPECT_EQ(sortedHashes(s.trips[0].memberFileHashes), expected);
  EXPECT_EQ(s.entityClusters[0].photoCount, 3);
  EXPECT_EQ(sortedHashes(s.entityClusters[0].memberFileHashes), expected);
  EXPECT_EQ(s.faceClusters[0].photoCount, 3);
  EXPECT_EQ(sortedHashes(s.faceClusters[0].memberFileHashes), expected);
}

// The rows are linked in another order than the expected one, so that the lists cannot come out
// right just by following the links.
TEST_F(CloudSnapshotTest, ListsFollowTheirOrder) {
  const qint64 photo = addPhoto("/cloud/a.jpg");
  const qint64 early = addTrip(QStringLiteral("early"), 100, 200);
  const qint64 lateA = addTrip(QStringLiteral("late a"), 900, 950);
  // Starts at the same time as late a but ends later. late a still comes first, so the lower id
  // breaks the tie and not the later end.
  const qint64 lateB = addTrip(QStringLiteral("late b"), 900, 990);
  // zebra is added first, while ant has the earlier name and the higher count. Expecting zebra
  // first shows that entity clusters follow their id.
  const qint64 zebra = addEntityCluster(QStringLiteral("zebra"), 1);
  const qint64 ant = addEntityCluster(QStringLiteral("ant"), 9);
  for (const qint64 trip : {early, lateB, lateA}) db->linkMediaTrip(photo, trip);
  for (const qint64 entity : {ant, zebra}) db->linkMediaEntityCluster(photo, entity);
  // The relationship with source 2 is stored first and must be listed first, so sorting by source
  // id would fail here.
  db->insertRelationship(QStringLiteral("person"), 2, QStringLiteral("person"), 1, QStringLiteral("appears_with"), 1, 1);
  db->insertRelationship(QStringLiteral("person"), 1, QStringLiteral("person"), 2, QStringLiteral("appears_with"), 1, 1);

  const OrganizationSnapshot s = snapshot();
  ASSERT_EQ(s.trips.size(), 3u);
  EXPECT_EQ(s.trips[0].localTripId, lateA);
  EXPECT_EQ(s.trips[1].localTripId, lateB);
  EXPECT_EQ(s.trips[2].localTripId, early);
  ASSERT_EQ(s.entityClusters.size(), 2u);
  EXPECT_EQ(s.entityClusters[0].localClusterId, zebra);
  ASSERT_EQ(s.relationships.size(), 2u);
  EXPECT_EQ(s.relationships[0].sourceLocalId, 2);
}

// Names the SQL that damages one list and the sizes expected from the four lists afterwards, where
// 1 means unharmed.
struct BrokenListCase {
  const char* name;
  const char* breakSql;
  std::array<size_t, 4> sizes;  // face clusters, trips, entity clusters, relationships
};

class BrokenSnapshotListTest : public CloudSnapshotTest, public ::testing::WithParamInterface<BrokenListCase> {};

// Each list is read on its own: an error empties that list and must not stop the others or reach
// the caller.
TEST_P(BrokenSnapshotListTest, LeavesOnlyThatListEmpty) {
  const qint64 photo = addPhoto("/cloud/a.jpg");
  addToEveryGrouping(photo, addTrip(QStringLiteral("T"), 1, 2), addEntityCluster(QStringLiteral("dog")),
                     addCluster(QStringLiteral("Ana"), 1));
  db->insertRelationship(QStringLiteral("person"), 1, QStringLiteral("trip"), 1, QStringLiteral("visited"), 1, 1);
  // A case may hold several statements; they are separated at the semicolons and run one at a
  // time.
  for (const QString& sql : QString::fromLatin1(GetParam().breakSql).split(u';')) exec(sql);

  const OrganizationSnapshot s = snapshot();
  EXPECT_EQ((std::array<size_t, 4>{s.faceClusters.size(), s.trips.size(), s.entityClusters.size(),
                                   s.relationships.size()}),
            GetParam().sizes);
  EXPECT_NO_THROW(db->buildM12Snapshot());
}

// A single unreadable row empties its whole list: the relationship table also holds a good row,
// yet the expected size is 0. SQLite keeps text such as 'one' in a number column when it cannot
// convert it, and the failure comes on reading.
INSTANTIATE_TEST_SUITE_P(
    Failures, BrokenSnapshotListTest,
    ::testing::Values(
        BrokenListCase{"faces", "DROP TABLE faces", {0, 1, 1, 1}},
        BrokenListCase{"trip_links", "DROP TABLE media_trips", {1, 0, 1, 1}},
        BrokenListCase{"entity_cluster_links", "DROP TABLE media_entity_clusters", {1, 1, 0, 1}},
        BrokenListCase{"relationships", "DROP TABLE entity_relationships", {1, 1, 1, 0}},
        BrokenListCase{"a_relationship_row_that_does_not_read",
                       "INSERT INTO entity_relationships (source_type, source_id, target_type, target_id, "
                       "relationship, created_at) VALUES ('person', 'one', 'trip', 1, 'visited', 1)",
                       {1, 1, 1, 0}},
        BrokenListCase{"a_trip_row_that_does_not_read", "UPDATE trips SET start_date = 'soon'", {1, 0, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- tombstones

TEST_F(CloudSnapshotTest, TombstonesListInTheOrderRecordedAndGoOneByOne) {
  // The person ids are out of alphabetical order, so a list sorted by them would not pass for the
  // order recorded.
  exec(QStringLiteral("INSERT INTO person_tombstones (person_id, merged_into) VALUES ('zed', 'a'), ('abe', 'b'), "
                      "('mia', 'c')"));
  EXPECT_EQ(db->getPersonTombstones(),
            (std::vector<PersonTombstone>{{"zed", "a"}, {"abe", "b"}, {"mia", "c"}}));
  db->deletePersonTombstone(QStringLiteral("abe"));
  // Deleting an id that has no tombstone is no error and leaves the others alone.
  db->deletePersonTombstone(QStringLiteral("unknown"));
  EXPECT_EQ(db->getPersonTombstones(), (std::vector<PersonTombstone>{{"zed", "a"}, {"mia", "c"}}));
}

// ---- outgoing people

TEST_F(CloudSnapshotTest, NamedClustersGetAPersonIdAndAreListedAsChanged) {
  // Asking for the changed persons also gives a new id to a named cluster that has none. This read
  // therefore writes, and the new id alone makes the cluster count as changed.
  const qint64 named = addCluster(QStringLiteral("Ana"));
  const qint64 unnamed = addCluster(std::nullopt);
  // An empty name is treated like no name: the cluster gets no person id and is not listed.
  const qint64 emptyName = addCluster(QStringLiteral(""));
  const qint64 synced = addCluster(QStringLiteral("Bo"));
  // Has an id and no waiting change, so it must be left out. The cluster after it differs only by
  // its dirty flag and must be listed.
  setClusterColumn(synced, "person_id", QStringLiteral("p-bo"));
  const qint64 changed = addCluster(QStringLiteral("Cy"));
  setClusterColumn(changed, "person_id", QStringLiteral("p-cy"));
  setClusterColumn(changed, "person_dirty", qint64{1});

  const std::vector<FaceCluster> dirty = db->getDirtyPersonClusters();
  ASSERT_EQ(dirty.size(), 2u);
  EXPECT_EQ(dirty[0].id, named);
  EXPECT_EQ(dirty[1].id, changed);
  EXPECT_EQ(dirty[1].personId, QStringLiteral("p-cy"));
  // A random UUID of version 4: the third group begins with 4 and the fourth with 8, 9, a or b.
  const QRegularExpression uuidV4(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
  ASSERT_TRUE(dirty[0].personId.has_value());
  EXPECT_TRUE(uuidV4.match(*dirty[0].personId).hasMatch()) << dirty[0].personId->toStdString();

  for (const qint64 id : {unnamed, emptyName}) EXPECT_EQ(db->getFaceCluster(id)->personId, std::nullopt);
  EXPECT_EQ(db->getFaceCluster(synced)->personId, QStringLiteral("p-bo"));
  // The identity is given once; asking again lists the same clusters.
  EXPECT_EQ(db->getDirtyPersonClusters(), dirty);
}

TEST_F(CloudSnapshotTest, EveryNamedClusterGetsItsOwnPersonId) {
  // One transaction for the 1500 inserts avoids a separate commit for each of them.
  db->runInTransaction([&] {
    for (int i = 0; i < 1500; ++i) addCluster(QStringLiteral("Person %1").arg(i));
  });
  const std::vector<FaceCluster> dirty = db->getDirtyPersonClusters();
  ASSERT_EQ(dirty.size(), 1500u);
  QSet<QString> ids;
  // Clusters without an id would share the empty string, and repeated ids would fall together, so
  // either would bring the number of distinct values below 1500.
  for (const FaceCluster& cluster : dirty) ids.insert(cluster.personId.value_or(QString()));
  EXPECT_EQ(ids.size(), 1500);
}

// The change runs after the list was read and before the person is marked as synced, the time
// during which a cloud request would be under way.
struct ChangeDuringSyncCase {
  const char* name;
  std::function<void(DatabaseService&, qint64 clusterId, qint64 otherFaceId)> change;
  bool staysDirty;
};

class MarkPersonSyncedTest : public CloudSnapshotTest, public ::testing::WithParamInterface<ChangeDuringSyncCase> {};

// Reads the changed persons, alters one of them, then confirms the state read earlier. The person
// may leave the list only if the stored state still equals what was sent; otherwise the later
// change would never reach the cloud.
TEST_P(MarkPersonSyncedTest, KeepsChangesMadeWhileTheCloudWasTold) {
  const qint64 photo = addPhoto("/cloud/a.jpg");
  const qint64 person = addCluster(QStringLiteral("Ana"), 1);
  const qint64 face = addFace(photo, person);
  const qint64 otherFace = addFace(photo, person);
  db->setRepresentativeFace(person, face);
  db->updateFaceClusterName(person, QStringLiteral("Ana"));
  // Is never marked as synced, so it must be in the second list in each case. A mark that cleared
  // more than the one person would remove it.
  const qint64 bystander = addCluster(QStringLiteral("Bo"), 1);

  const std::vector<FaceCluster> sent = db->getDirtyPersonClusters();
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_EQ(sent[0].id, person);
  GetParam().change(*db, person, otherFace);
  // Hands over the cluster as it was sent and not as it is now, because the comparison between the
  // two decides whether the person stays dirty.
  db->markPersonSynced(*sent[0].personId, sent[0]);

  const std::vector<FaceCluster> next = db->getDirtyPersonClusters();
  std::vector<qint64> ids;
  for (const FaceCluster& cluster : next) ids.push_back(*cluster.id);
  EXPECT_EQ(ids, GetParam().staysDirty ? (std::vector<qint64>{person, bystander}) : std::vector<qint64>{bystander});
}

// Setting the same name again changes nothing that was sent, so the person is done. In the last
// case the name is also the same, but it is tied to another face, and that difference has to be
// sent.
INSTANTIATE_TEST_SUITE_P(
    Changes, MarkPersonSyncedTest,
    ::testing::Values(
        ChangeDuringSyncCase{"none", [](DatabaseService&, qint64, qint64) {}, false},
        ChangeDuringSyncCase{"same_name_again", [](DatabaseService& d, qint64 id, qint64) {
                               d.updateFaceClusterName(id, QStringLiteral("Ana"));
                             }, false},
        ChangeDuringSyncCase{"renamed", [](DatabaseService& d, qint64 id, qint64) {
                               d.updateFaceClusterName(id, QStringLiteral("Anna"));
                             }, true},
        ChangeDuringSyncCase{"name_removed", [](DatabaseService& d, qint64 id, qint64) {
                               d.updateFaceClusterName(id, std::nullopt);
                             }, true},
        ChangeDuringSyncCase{"hidden", [](DatabaseService& d, qint64 id, qint64) { d.setFaceClusterHidden(id, true); },
                             true},
        ChangeDuringSyncCase{"anchored_elsewhere", [](DatabaseService& d, qint64 id, qint64 otherFace) {
                               d.updateFaceClusterNameWithAnchor(id, QStringLiteral("Ana"), otherFace, std::nullopt);
                             }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- incoming people

struct ClusterState {
  // The part of a cluster that the cloud can change or that decides whether it may. The same type
  // describes the row before and after, so a case reads as a transition.
  std::optional<QString> name;
  bool hidden = false;
  bool dirty = false;
  bool anchored = false;  // anchored on face 2; the representative is face 1
  // Compares the four fields together, so one check covers a wrong name as well as an unexpected
  // flag.
  bool operator==(const ClusterState&) const = default;
};

// Found by GoogleTest through the type's namespace. It distinguishes an empty name, printed as
// quotes, from a missing one, printed as null.
void PrintTo(const ClusterState& s, std::ostream* os) {
  *os << "{name=" << (s.name ? '"' + s.name->toStdString() + '"' : std::string("null")) << " hidden=" << s.hidden
      << " dirty=" << s.dirty << " anchored=" << s.anchored << "}";
}

struct CloudPersonCase {
  const char* name;
  ClusterState before;
  CloudPerson person;  // person id "p-1" addresses the cluster
  qint64 changed;
  ClusterState after;
  std::optional<qint64> anchorAfter;  // the anchor face: 1 representative, 2 own anchor
};

class ApplyCloudPeopleTest : public CloudSnapshotTest, public ::testing::WithParamInterface<CloudPersonCase> {};

// Brings the row into the earlier state, applies one cloud person, and compares the count, the new
// state and the anchor. A dirty row must keep its local values, and the count tells the caller
// that nothing was taken over.
TEST_P(ApplyCloudPeopleTest, TakesOverTheCloudsStateUnlessLocalChangesWait) {
  const CloudPersonCase& c = GetParam();
  const qint64 photo = addPhoto("/cloud/a.jpg");
  const qint64 person = addCluster(c.before.name, 1, c.before.hidden);
  const qint64 representative = addFace(photo, person);
  const qint64 anchor = addFace(photo, person);
  // The case table names faces by the fixed ids 1 and 2. If the ids came out otherwise, the
  // anchors expected there would mean other faces, so the test stops.
  ASSERT_EQ(representative, 1);
  ASSERT_EQ(anchor, 2);
  db->setRepresentativeFace(person, representative);
  setClusterColumn(person, "person_id", QStringLiteral("p-1"));
  // The braces turn the flag into 0 or 1 for the column; the value below stores null when the case
  // has no anchor.
  setClusterColumn(person, "person_dirty", qint64{c.before.dirty});
  setClusterColumn(person, "name_anchor_face_id", c.before.anchored ? SqlValue{anchor} : SqlValue{});

  EXPECT_EQ(db->applyCloudPeople({c.person}), c.changed);
  const FaceCluster stored = *db->getFaceCluster(person);
  const ClusterState after{stored.name, stored.hidden,
                           scalar(QStringLiteral("SELECT person_dirty FROM face_clusters WHERE id = ?"), {person}) != 0,
                           stored.nameAnchorFaceId == anchor};
  EXPECT_EQ(after, c.after);
  // anchored only tells whether face 2 is the anchor. This check separates the representative,
  // face 1, from no anchor at all.
  EXPECT_EQ(stored.nameAnchorFaceId, c.anchorAfter);
}

const std::optional<QString> kAna = QStringLiteral("Ana");
const std::optional<QString> kAnna = QStringLiteral("Anna");

// A new name takes the representative as anchor when there was none and keeps an existing one.
// Removing the name drops the anchor unless the person is hidden. An empty name is stored as it is
// but also drops the anchor.
INSTANTIATE_TEST_SUITE_P(
    People, ApplyCloudPeopleTest,
    ::testing::Values(
        CloudPersonCase{"unknown_person", {kAna, false, false, true}, {"p-2", kAnna, false}, 0,
                        {kAna, false, false, true}, 2},
        CloudPersonCase{"local_changes_win", {kAna, false, true, true}, {"p-1", kAnna, true}, 0,
                        {kAna, false, true, true}, 2},
        CloudPersonCase{"unchanged", {kAna, true, false, true}, {"p-1", kAna, true}, 0, {kAna, true, false, true}, 2},
        CloudPersonCase{"both_unnamed", {std::nullopt, false, false, false}, {"p-1", std::nullopt, false}, 0,
                        {std::nullopt, false, false, false}, std::nullopt},
        CloudPersonCase{"renamed_keeps_its_anchor", {kAna, false, false, true}, {"p-1", kAnna, false}, 1,
                        {kAnna, false, false, true}, 2},
        CloudPersonCase{"named_anchors_on_the_picture", {std::nullopt, false, false, false}, {"p-1", kAna, false}, 1,
                        {kAna, false, false, false}, 1},
        CloudPersonCase{"name_removed_drops_the_anchor", {kAna, false, false, true}, {"p-1", std::nullopt, false}, 1,
                        {std::nullopt, false, false, false}, std::nullopt},
        CloudPersonCase{"hidden_without_a_name_keeps_an_anchor", {kAna, false, false, true},
                        {"p-1", std::nullopt, true}, 1, {std::nullopt, true, false, true}, 2},
        CloudPersonCase{"unhidden", {kAna, true, false, true}, {"p-1", kAna, false}, 1, {kAna, false, false, true}, 2},
        CloudPersonCase{"empty_name_is_no_name_for_the_anchor", {kAna, false, false, true},
                        {"p-1", QStringLiteral(""), false}, 1, {QStringLiteral(""), false, false, false},
                        std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Ana becomes hidden and Bo is renamed, which makes 2; p-none belongs to no cluster and adds
// nothing. Of the two clusters with the id p-bo, only the one with the lower id changes.
TEST_F(CloudSnapshotTest, ApplyingCountsEachChangedClusterAndUsesOneClusterPerPerson) {
  const qint64 ana = addCluster(QStringLiteral("Ana"));
  const qint64 bo = addCluster(QStringLiteral("Bo"));
  const qint64 sharing = addCluster(QStringLiteral("Bo"));
  setClusterColumn(ana, "person_id", QStringLiteral("p-ana"));
  setClusterColumn(bo, "person_id", QStringLiteral("p-bo"));
  setClusterColumn(sharing, "person_id", QStringLiteral("p-bo"));

  EXPECT_EQ(db->applyCloudPeople({{"p-ana", QStringLiteral("Ana"), true},
                                  {"p-bo", QStringLiteral("Robert"), false},
                                  {"p-none", QStringLiteral("X"), false}}),
            2);
  EXPECT_TRUE(db->getFaceCluster(ana)->hidden);
  EXPECT_EQ(db->getFaceCluster(bo)->name, QStringLiteral("Robert"));
  EXPECT_EQ(db->getFaceCluster(sharing)->name, QStringLiteral("Bo"));
  EXPECT_EQ(db->applyCloudPeople({}), 0);
}

TEST_F(CloudSnapshotTest, AFailureWhileApplyingChangesNothing) {
  const qint64 ana = addCluster(QStringLiteral("Ana"));
  const qint64 bo = addCluster(QStringLiteral("Bo"));
  setClusterColumn(ana, "person_id", QStringLiteral("p-ana"));
  setClusterColumn(bo, "person_id", QStringLiteral("p-bo"));
  // Makes the second update fail after the first has succeeded. RAISE(ABORT) undoes just the
  // failing statement, so Ana returns to the old name only if applyCloudPeople rolls back its
  // whole transaction.
  exec(QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON main.face_clusters WHEN new.name = 'Boom' "
                      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));

  EXPECT_THROW(db->applyCloudPeople({{"p-ana", QStringLiteral("Anna"), false}, {"p-bo", QStringLiteral("Boom"), false}}),
               DatabaseException);
  EXPECT_EQ(db->getFaceCluster(ana)->name, QStringLiteral("Ana"));
  EXPECT_EQ(db->getFaceCluster(bo)->name, QStringLiteral("Bo"));
}

}  // namespace
}  // namespace zentu::testing
