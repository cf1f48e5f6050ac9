// SPDX-License-Identifier: GPL-3.0-or-later
// People: clusters as records, photo counts, representatives, merging, naming and hiding with
// their anchors and cloud identities, and the lookups of people by name.

#include "faces_test_support.h"
#include "sqlite_work_counter.h"

#include <QRegularExpression>

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <type_traits>

namespace zentu::testing {
namespace {

using zentu::testing::PrintTo;

// Exercises the records of people in the library: how a cluster row is read and stored, how its
// photo count and picture are worked out, and how merging, naming and hiding carry its anchor and
// person id along. A test usually builds media and faces with the fixture helpers, plants column
// values by SQL, calls one service operation and reads the record back. Counts and pictures are
// stored on the row, so tests refresh them first or plant stale values on purpose. The
// `person_dirty` flag and the tombstones are read by queries of their own. Later tests cover
// look-ups by name, the anchor photo and the cloud snapshot.
class FaceClustersTest : public FaceLibraryTest {
 protected:
  // A missing cluster is recorded as a failure, and an empty record is returned in its place. The
  // test then carries on to its other checks instead of dereferencing an empty optional.
  FaceCluster cluster(qint64 id) {
    auto found = db->getFaceCluster(id);
    if (!found) ADD_FAILURE() << "no cluster " << id;
    return found.value_or(FaceCluster{});
  }
  // The flag is not a field of FaceCluster, so comparing whole records does not show it and each
  // test that cares has to ask for it here.
  qint64 dirty(qint64 id) {
    return scalar(QStringLiteral("SELECT person_dirty FROM face_clusters WHERE id = ?"), {id});
  }
  // A column name cannot be bound as a parameter, so it is put into the statement as text; pass a
  // literal. The write goes past the service's naming and hiding calls, which lets a test plant
  // states that those calls would adjust.
  void setCluster(qint64 id, const char* column, const SqlValue& value) {
    exec(QStringLiteral("UPDATE face_clusters SET %1 = ? WHERE id = ?").arg(QLatin1String(column)), {value, id});
  }
  // Pairs of the id that was given up and the id it was merged into. Both columns are
  // dereferenced, so a NULL in either would break the read.
  std::vector<std::pair<QString, QString>> tombstones() {
    std::vector<std::pair<QString, QString>> list;
    for (const SqlRow& row : db->rawSelect(QStringLiteral("SELECT * FROM person_tombstones ORDER BY person_id"))) {
      list.emplace_back(*row.text(QStringLiteral("person_id")), *row.text(QStringLiteral("merged_into")));
    }
    return list;
  }
};

// For results whose order is not part of what is being checked. It works on its own copy, so the
// argument of the caller keeps its order.
std::vector<qint64> sorted(std::vector<qint64> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// ---- the record

struct ClusterRowCase {
  const char* name;
  const char* select;  // the columns of a face_clusters row, as SQL expressions
  std::optional<FaceCluster> expected;  // absent: reading fails
};

// Feeds fromRow with made-up rows. A SELECT of literals needs no table, so values can be tried
// that no stored person would have to carry.
class FaceClusterFromRowTest : public FaceLibraryTest, public ::testing::WithParamInterface<ClusterRowCase> {};

TEST_P(FaceClusterFromRowTest, MapsColumnsAndRejectsMistypedOnes) {
  const ClusterRowCase& c = GetParam();
  const auto rows = db->rawSelect(QStringLiteral("SELECT ") + QString::fromLatin1(c.select));
  ASSERT_EQ(rows.size(), 1u);
  if (!c.expected) {
    EXPECT_THROW(FaceCluster::fromRow(rows.front()), DatabaseException);
    return;
  }
  EXPECT_EQ(FaceCluster::fromRow(rows.front()), *c.expected);
}

// The record that two cases share: hidden comes out as true both from 1 and from -2. The rows also
// hold person_dirty, 0 in one and 1 in the other, which leaves no trace in the record.
FaceCluster full() {
  return FaceCluster{7, QStringLiteral("Ana"), 12, 3, true, 4, QStringLiteral("p-1"), 99};
}

// NULL is accepted in these rows for columns that have a default, even for person_dirty, but not
// for created_at. Text in person_dirty still fails the read although the record has no field for
// it, so the column is checked and not ignored.
INSTANTIATE_TEST_SUITE_P(
    Rows, FaceClusterFromRowTest,
    ::testing::Values(
        ClusterRowCase{"every_column", "7 AS id, 'Ana' AS name, 12 AS photo_count, 3 AS representative_face_id, "
                                "99 AS created_at, 1 AS hidden, 4 AS name_anchor_face_id, 'p-1' AS person_id, "
                                "0 AS person_dirty",
                full()},
        ClusterRowCase{"nulls_read_as_defaults", "7 AS id, NULL AS name, NULL AS photo_count, NULL AS representative_face_id, "
                                          "99 AS created_at, NULL AS hidden, NULL AS name_anchor_face_id, "
                                          "NULL AS person_id, NULL AS person_dirty",
                FaceCluster{7, std::nullopt, 0, std::nullopt, false, std::nullopt, std::nullopt, 99}},
        ClusterRowCase{"any_non_zero_hidden_is_hidden", "7 AS id, 'Ana' AS name, 12 AS photo_count, 3 AS representative_face_id, "
                                                 "99 AS created_at, -2 AS hidden, 4 AS name_anchor_face_id, "
                                                 "'p-1' AS person_id, 1 AS person_dirty",
                full()},
        ClusterRowCase{"created_at_null", "7 AS id, NULL AS name, 0 AS photo_count, NULL AS representative_face_id, "
                                   "NULL AS created_at, 0 AS hidden, NULL AS name_anchor_face_id, NULL AS person_id, "
                                   "0 AS person_dirty",
                std::nullopt},
        ClusterRowCase{"created_at_text", "7 AS id, NULL AS name, 0 AS photo_count, NULL AS representative_face_id, "
                                   "'today' AS created_at, 0 AS hidden, NULL AS name_anchor_face_id, NULL AS person_id, "
                                   "0 AS person_dirty",
                std::nullopt},
        ClusterRowCase{"person_dirty_text", "7 AS id, NULL AS name, 0 AS photo_count, NULL AS representative_face_id, "
                                     "99 AS created_at, 0 AS hidden, NULL AS name_anchor_face_id, NULL AS person_id, "
                                     "'yes' AS person_dirty",
                std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaceClustersTest, InsertStoresNameCountAndPictureAndLeavesTheRestAtDefaults) {
  // Each field gets a value that differs from its default, so that the comparison below shows
  // which ones an insert takes: name, count, picture and creation time. The id, the hidden flag,
  // the anchor and the person id are not taken over.
  FaceCluster wanted{123, QStringLiteral("Ana"), 5, 42, true, 43, QStringLiteral("p-9"), 1'700'000'000};
  const qint64 id = db->insertFaceCluster(wanted);
  EXPECT_NE(id, 123);
  EXPECT_EQ(cluster(id), (FaceCluster{id, QStringLiteral("Ana"), 5, 42, false, std::nullopt, std::nullopt,
                                      1'700'000'000}));
  EXPECT_EQ(dirty(id), 0);
  // No cluster has the next id yet, and asking for a missing one gives an empty result rather than
  // an exception.
  EXPECT_EQ(db->getFaceCluster(id + 1), std::nullopt);
}

// ---- the revision of the people a placement reads

class RevisionTest;

// One edit and whether the revision has to move because of it. The edit gets the test object
// itself, since it has to call the fixture's helpers as well as the service.
struct RevisionCase {
  const char* name;
  // An edit of person `person`, whose representative is `representative`, beside a face `other`
  // of the same person that represents nobody.
  std::function<void(RevisionTest&, qint64 person, qint64 representative, qint64 other)> edit;
  bool moves;
};

// The helpers are made public again because the edits are lambdas written outside the class, where
// the protected members of the base could not be reached.
class RevisionTest : public FaceClustersTest, public ::testing::WithParamInterface<RevisionCase> {
 public:
  using FaceClustersTest::addCluster;
  using FaceClustersTest::addFace;
  using FaceClustersTest::addMedia;
  using FaceClustersTest::exec;
  // Gives the lambdas the service itself, for the same reason of access.
  DatabaseService& store() { return *db; }
};

TEST_P(RevisionTest, MovesWithEveryChangeToWhoTheRepresentativesAreAndOnlyThen) {
  const RevisionCase& c = GetParam();
  const qint64 media = addMedia(QStringLiteral("/p/a.jpg"));
  const qint64 person = addCluster();
  const qint64 representative = addFace(media, 2048, person);
  const qint64 other = addFace(media, 2048, person);
  db->setRepresentativeFace(person, representative);
  // Read after the setup, since adding the person and choosing the picture move the revision too
  // and would hide what the edit does.
  const qint64 before = db->faceClusterRevision();
  c.edit(*this, person, representative, other);
  // Just the inequality is checked. The revision may move by several steps in one edit, and
  // callers can rely on no more than "changed" or "unchanged".
  EXPECT_EQ(db->faceClusterRevision() != before, c.moves);
}

// The rule behind the cases: the revision follows which people exist and which vector represents
// each of them. Choosing the same picture again, touching a face that represents nobody, or
// changing a name or the hidden flag leaves it alone.
INSTANTIATE_TEST_SUITE_P(
    Edits, RevisionTest,
    ::testing::Values(
        RevisionCase{"APersonInserted", [](RevisionTest& t, qint64, qint64, qint64) { t.addCluster(); }, true},
        RevisionCase{"APersonDeleted", [](RevisionTest& t, qint64 p, qint64, qint64) { t.store().deleteFaceCluster(p); }, true},
        RevisionCase{"APersonMergedAway",
                     [](RevisionTest& t, qint64 p, qint64, qint64) { t.store().mergeFaceClusters(t.addCluster(), p); }, true},
        RevisionCase{"ANewRepresentative",
                     [](RevisionTest& t, qint64 p, qint64, qint64 o) { t.store().setRepresentativeFace(p, o); }, true},
        RevisionCase{"TheSameRepresentativeAgain",
                     [](RevisionTest& t, qint64 p, qint64 r, qint64) { t.store().setRepresentativeFace(p, r); }, false},
        RevisionCase{"TheRepresentativesVector",
                     [](RevisionTest& t, qint64, qint64 r, qint64) {
                       // The representative stays the same face, but its vector changes, so
                       // anything computed from the old vector is out of date.
                       t.store().updateFaceEmbedding(r, std::vector<float>(512, 0.5f));
                     },
                     true},
        RevisionCase{"AnotherFacesVector",
                     [](RevisionTest& t, qint64, qint64, qint64 o) {
                       t.store().updateFaceEmbedding(o, std::vector<float>(512, 0.5f));
                     },
                     false},
        RevisionCase{"TheRepresentativeFaceDeleted",
                     [](RevisionTest& t, qint64, qint64 r, qint64) {
                       t.exec(QStringLiteral("DELETE FROM faces WHERE id = ?"), {r});
                     },
                     true},
        RevisionCase{"ItsPhotoDeleted",
                     [](RevisionTest& t, qint64, qint64, qint64) { t.exec(QStringLiteral("DELETE FROM media")); }, true},
        RevisionCase{"AnotherFaceDeleted",
                     [](RevisionTest& t, qint64, qint64, qint64 o) {
                       t.exec(QStringLiteral("DELETE FROM faces WHERE id = ?"), {o});
                     },
                     false},
        RevisionCase{"AFaceMovedAndCounted",
                     [](RevisionTest& t, qint64 p, qint64, qint64 o) {
                       const qint64 elsewhere = t.addCluster();
                       // Adding the second person already moves the revision, which is why the
                       // case as a whole expects a change. Reading it again here lets the inner
                       // check show that moving a face and recounting both people do not.
                       const qint64 revision = t.store().faceClusterRevision();
                       t.store().assignFaceToCluster(o, elsewhere);
                       t.store().refreshFaceClusterCount(p);
                       t.store().refreshFaceClusterCount(elsewhere);
                       EXPECT_EQ(t.store().faceClusterRevision(), revision);
                     },
                     true},
        RevisionCase{"ANameAndAHiddenFlag",
                     [](RevisionTest& t, qint64 p, qint64, qint64) {
                       t.store().updateFaceClusterName(p, QStringLiteral("Ana"));
                       t.store().setFaceClusterHidden(p, true);
                     },
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- photo counts

// What a placement compares faces with: every person getAllFaceClusters lists, in its order, each
// with its representative's whole vector or none.
TEST_F(FaceClustersTest, RepresentativeVectorsComeInTheOrderOfEveryCluster) {
  const qint64 media = addMedia(QStringLiteral("/p/a.jpg"));
  const qint64 whole = addCluster();
  const qint64 shortVector = addCluster();
  const qint64 noPicture = addCluster();
  db->setRepresentativeFace(whole, addFace(media, 2048, whole));
  // Just 100 bytes instead of the 2048 of a whole vector of 512 floats. Such a face must come out
  // without a vector rather than with a partly filled one.
  db->setRepresentativeFace(shortVector, addFace(media, 100, shortVector));
  // The person with the whole vector keeps a count of 0 and so goes last, although it was created
  // first. The other two tie at 3 and come by id.
  exec(QStringLiteral("UPDATE face_clusters SET photo_count = 3 WHERE id IN (?, ?)"), {shortVector, noPicture});

  const auto vectors = db->getFaceClusterRepresentativeVectors();
  FaceClusterOptions every;
  // One of the three people has a count of 0 and would be left out under the default minimum, and
  // the two lists could not match.
  every.minPhotos = 0;
  std::vector<qint64> listed, read;
  for (const FaceCluster& cluster : db->getAllFaceClusters(every)) listed.push_back(*cluster.id);
  for (const auto& [id, vector] : vectors) read.push_back(id);
  EXPECT_EQ(read, listed);
  EXPECT_EQ(read, (std::vector<qint64>{shortVector, noPicture, whole}));
  EXPECT_TRUE(vectors[0].second.empty());
  EXPECT_TRUE(vectors[1].second.empty());
  // The 2048 bytes of the test face read back as 512 floats of zero, at four bytes each. A vector
  // of zeros is still a vector, unlike the empty ones before it.
  EXPECT_EQ(vectors[2].second, std::vector<float>(512, 0.0f));
}

TEST_F(FaceClustersTest, PhotoCountTakesCopiesOnceAndCountsEveryFolder) {
  addFolder(QStringLiteral("/private"), true);
  const qint64 person = addCluster();
  const qint64 empty = addCluster();
  const qint64 original = addMedia(QStringLiteral("/p/a.jpg"));
  const qint64 copy = addMedia(QStringLiteral("/p/a-copy.jpg"));
  const qint64 unhashed = addMedia(QStringLiteral("/p/b.jpg"));
  const qint64 group = addMedia(QStringLiteral("/private/c.jpg"));
  // An equal phash is what makes two items copies of one photo. The value is negative because the
  // column holds a signed 64-bit number, so the sign must not matter.
  setMediaColumn(original, "phash", qint64{-77});
  setMediaColumn(copy, "phash", qint64{-77});
  for (qint64 media : {original, copy, unhashed}) addFace(media, 2048, person);

  db->refreshFaceClusterCount(person);
  // The two copies count as one photo and the item without a phash as another, which makes 2.
  EXPECT_EQ(cluster(person).photoCount, 2);

  addFace(group, 0, person);
  addFace(group, 0, person);  // two faces on one photo count once
  // A stale number on a person without faces. Refreshing all counts must also reach people that no
  // face points to and set them to 0.
  setCluster(empty, "photo_count", qint64{9});
  db->refreshAllFaceClusterCounts();
  // The private photo adds one, although its faces have no embedding: this stored count covers the
  // whole library and not the public side.
  EXPECT_EQ(cluster(person).photoCount, 3);
  EXPECT_EQ(cluster(empty).photoCount, 0);
}

// A phash of one photo equal to the id digits of another must not make them one photo.
TEST_F(FaceClustersTest, PhotoCountKeepsHashedAndUnhashedPhotosApart) {
  const qint64 person = addCluster();
  const qint64 hashed = addMedia(QStringLiteral("/p/a.jpg"));
  const qint64 plain = addMedia(QStringLiteral("/p/b.jpg"));
  // The phash of the first photo is set to the id of the second. A count over "phash, or else id"
  // in one column would take both for a single photo and give 1.
  setMediaColumn(hashed, "phash", plain);
  addFace(hashed, 2048, person);
  addFace(plain, 2048, person);
  db->refreshFaceClusterCount(person);
  EXPECT_EQ(cluster(person).photoCount, 2);
}

// ---- listing

struct ListCase {
  const char* name;
  FaceClusterOptions options;
  std::vector<int> expected;  // indexes into the clusters made by the test
};

// Runs one set of options per case against the same six people, which the test body makes anew
// each time.
class ListClustersTest : public FaceClustersTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListClustersTest, FiltersAndOrdersByPhotosThenId) {
  struct Made {
    std::optional<QString> name;
    qint64 photos;
    bool hidden;
  };
  // The cases refer to these by position: 0 is Ana, 1 unnamed, 2 has an empty name, 3 is Bo
  // without photos, 4 is Cy, hidden, and 5 unnamed and hidden. Equal counts, 5 for 1 and 4 and 3
  // for 0 and 2, bring out the order by id.
  const Made made[] = {{QStringLiteral("Ana"), 3, false},  {std::nullopt, 5, false},
                       {QString(), 3, false},              {QStringLiteral("Bo"), 0, false},
                       {QStringLiteral("Cy"), 5, true},    {std::nullopt, 1, true}};
  std::vector<qint64> ids;
  for (const Made& m : made) {
    const qint64 id = addCluster(m.name);
    setCluster(id, "photo_count", m.photos);
    if (m.hidden) db->setFaceClusterHidden(id, true);
    ids.push_back(id);
  }
  std::vector<qint64> expected;
  // The positions are turned into real ids here, since the ids are not known when the cases are
  // written.
  for (int index : GetParam().expected) expected.push_back(ids[static_cast<size_t>(index)]);

  std::vector<qint64> listed;
  for (const FaceCluster& c : db->getAllFaceClusters(GetParam().options)) listed.push_back(*c.id);
  EXPECT_EQ(listed, expected);
}

// With the defaults the counts run 5, 5, 3, 3, 1, which shows that hidden people are included and
// that a person with 0 photos is not. Asking for named people drops the empty name as well as the
// missing one, and an unset hidden option filters nothing.
INSTANTIATE_TEST_SUITE_P(Options, ListClustersTest,
                         ::testing::Values(ListCase{"defaults", {}, {1, 4, 0, 2, 5}},
                                           ListCase{"every_cluster", {.minPhotos = 0}, {1, 4, 0, 2, 5, 3}},
                                           ListCase{"at_least_three", {.minPhotos = 3}, {1, 4, 0, 2}},
                                           ListCase{"hidden_only", {.minPhotos = 0, .hidden = true}, {4, 5}},
                                           ListCase{"visible_only", {.hidden = false}, {1, 0, 2}},
                                           ListCase{"named_excludes_empty_names", {.namedOnly = true}, {4, 0}},
                                           ListCase{"named_visible_any_size",
                                                    {.minPhotos = 0, .hidden = false, .namedOnly = true},
                                                    {0, 3}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaceClustersTest, MediaOfAClusterAllFoldersVersusPublicPhotosByDate) {
  addFolder(QStringLiteral("/private"), true);
  const qint64 person = addCluster();
  // Sets the date taken and the time of indexing separately, so that a photo without a date can
  // still be given an age.
  auto media = [&](const char* path, std::optional<qint64> taken, qint64 indexed) {
    MediaItem item = makeMedia(QString::fromLatin1(path), QStringLiteral("h"), QStringLiteral("image"), indexed);
    item.metadata.dateTaken = taken;
    return db->insertMedia(item);
  };
  const qint64 undatedNew = media("/p/u1.jpg", {}, 900);
  const qint64 old = media("/p/old.jpg", 100, 5);
  const qint64 hidden = media("/private/x.jpg", 500, 5);
  const qint64 recent = media("/p/new.jpg", 300, 5);
  const qint64 undatedOld = media("/p/u2.jpg", {}, 800);
  const qint64 other = media("/p/other.jpg", 400, 5);
  for (qint64 m : {undatedNew, old, hidden, recent, undatedOld}) addFace(m, 2048, person);
  addFace(recent, 0, person);  // a second face on one photo
  addFace(other, 2048, addCluster());

  // This query returns each item once in ascending id, with the private one included, whatever the
  // dates say.
  EXPECT_EQ(db->getMediaIdsForCluster(person), sorted({undatedNew, old, hidden, recent, undatedOld}));
  // Dated photos come first, the newest leading: 300, then 100. The undated ones follow, the one
  // indexed at 900 before the one at 800. The private photo is left out although its date, 500,
  // would put it on top.
  EXPECT_EQ(db->getPhotoIdsForFaceCluster(person), (std::vector<qint64>{recent, old, undatedNew, undatedOld}));
  EXPECT_TRUE(db->getPhotoIdsForFaceCluster(person + 100).empty());

  // With the views for public media gone, the query must answer with nothing. It neither throws
  // nor falls back to the unfiltered table, which would show private photos.
  exec(QStringLiteral("DROP VIEW public_embeddings"));
  exec(QStringLiteral("DROP VIEW public_media"));
  EXPECT_TRUE(db->getPhotoIdsForFaceCluster(person).empty());
}

TEST_F(FaceClustersTest, PublicMediaOfAClusterLeavesPrivateFoldersOutAndKeepsVideos) {
  addFolder(QStringLiteral("/private"), true);
  const qint64 person = addCluster();
  const qint64 video = db->insertMedia(makeMedia(QStringLiteral("/p/clip.mp4"), QStringLiteral("v"),
                                                 QStringLiteral("video")));
  const qint64 photo = addMedia(QStringLiteral("/p/a.jpg"));
  const qint64 secret = addMedia(QStringLiteral("/private/b.jpg"));
  // This path begins with the same letters as the private folder but lies beside it. A plain
  // comparison of prefixes would hide it by mistake.
  const qint64 beside = addMedia(QStringLiteral("/private-not/c.jpg"));
  // The faces are added in the reverse order of the items, so the ascending ids expected below
  // cannot come from the order of insertion.
  for (qint64 m : {beside, secret, photo, video}) addFace(m, 2048, person);
  addFace(photo, 0, person);  // a second face on one photo counts the photo once
  addFace(addMedia(QStringLiteral("/p/other.jpg")), 2048, addCluster());

  EXPECT_EQ(db->getPublicMediaIdsForCluster(person), sorted({video, photo, beside}));
  EXPECT_TRUE(db->getPublicMediaIdsForCluster(person + 100).empty());
}

// The public side (the People page, the browse lists, every count of people) must not show a
// private photo's face nor count private photos: a person seen only in private folders is not
// listed there, and a person whose kept picture is a private face is pictured by a public one.
TEST_F(FaceClustersTest, ThePublicSideCountsAndPicturesOnlyPublicPhotos) {
  addFolder(QStringLiteral("/private"), true);
  const qint64 onlyPrivate = addCluster(QStringLiteral("Secret"));
  for (const char* path : {"/private/a.jpg", "/private/b.jpg", "/private/c.jpg"}) {
    // The path also serves as the file hash, which keeps the three items from sharing one.
    addFace(addMedia(QString::fromLatin1(path), QString::fromLatin1(path)), 2048, onlyPrivate);
  }
  const qint64 both = addCluster(QStringLiteral("Ana"));
  // By far the largest face of this person. It would win any choice by size, so it shows whether
  // the public side really leaves private faces out.
  const qint64 privateFace =
      addFace(addMedia(QStringLiteral("/private/d.jpg"), QStringLiteral("d")), 2048, both, 0.9, 0.9);
  const qint64 smallPublic = addFace(addMedia(QStringLiteral("/p/e.jpg"), QStringLiteral("e")), 2048, both, 0.1, 0.1);
  const qint64 largePublic = addFace(addMedia(QStringLiteral("/p/f.jpg"), QStringLiteral("f")), 2048, both, 0.3, 0.3);
  // The stored counts now include private photos: three for each of the two people. The public
  // list has to show 2 for Ana all the same.
  db->refreshAllFaceClusterCounts();
  db->setRepresentativeFace(both, privateFace);

  const std::vector<FaceCluster> listed = db->getAllFaceClusters(kFoundPeople);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, both);
  EXPECT_EQ(listed[0].photoCount, 2);
  // The kept picture is private, so the largest public face, 0.3 by 0.3, stands in for it in this
  // list. The stored choice is not what is being shown.
  EXPECT_EQ(listed[0].representativeFaceId, largePublic);
  EXPECT_EQ(db->countFaceClusters(kFoundPeople), 1);

  // The smaller public face is chosen to show that size matters just when the kept picture cannot
  // be used.
  db->setRepresentativeFace(both, smallPublic);  // a public kept picture stays
  EXPECT_EQ(db->getAllFaceClusters(kFoundPeople).at(0).representativeFaceId, smallPublic);

  FaceClusterOptions whole = kFoundPeople;
  whole.part = LibraryPart::wholeLibrary;  // the kept rows, as the grouping reads them
  // Over the whole library the person seen in private folders counts again, and the record read by
  // id still has the stored count of 3.
  EXPECT_EQ(db->countFaceClusters(whole), 2);
  EXPECT_EQ(db->getFaceCluster(both)->photoCount, 3);
}

// ---- representative face

struct CandidateFace {
  double w, h;
  std::optional<double> confidence, blur;
  // 2048 bytes are a whole vector of 512 floats. A case sets 0 for a face that has no embedding
  // and so cannot represent anybody.
  int embeddingBytes = 2048;
};

struct RepresentativeCase {
  const char* name;
  std::vector<CandidateFace> faces;
  std::optional<int> expected;  // index of the face chosen; absent: the stored one stays
};

class RepresentativeTest : public FaceClustersTest, public ::testing::WithParamInterface<RepresentativeCase> {};

TEST_P(RepresentativeTest, PicksTheBestScoringEmbeddedFace) {
  const RepresentativeCase& c = GetParam();
  const qint64 person = addCluster();
  std::vector<qint64> faces;
  for (const CandidateFace& f : c.faces) {
    // Each face gets a photo of its own because the blur score is a column of the media row; two
    // faces on one photo could not differ in it.
    const qint64 media = addMedia(QStringLiteral("/p/%1.jpg").arg(faces.size()));
    setMediaColumn(media, "blur_score", toSqlValue(f.blur));
    const qint64 face = addFace(media, f.embeddingBytes, person, f.w, f.h);
    exec(QStringLiteral("UPDATE faces SET confidence = ? WHERE id = ?"), {toSqlValue(f.confidence), face});
    faces.push_back(face);
  }
  // An id that belongs to none of the faces. If it is still there after the refresh, the refresh
  // found no candidate and wrote nothing.
  db->setRepresentativeFace(person, 777);
  db->_refreshRepresentativeFace(person);
  EXPECT_EQ(cluster(person).representativeFaceId,
            c.expected ? faces[static_cast<size_t>(*c.expected)] : qint64{777});
}

// The areas in the first case are 0.04, 0.12 and 0.09, so the second face wins. In the second case
// confidence outweighs size: 0.16 with 0.2 loses to 0.09 with 0.9. A missing blur score counts as
// 1000 and beats 900. Values beyond either end, 1e9 or -50, are pulled back to 100000 and 1, which
// makes a tie, and the earlier face keeps it.
INSTANTIATE_TEST_SUITE_P(
    Scores, RepresentativeTest,
    ::testing::Values(
        RepresentativeCase{"largest_box_when_nothing_else_is_known",
                           {{0.2, 0.2, {}, {}}, {0.4, 0.3, {}, {}}, {0.3, 0.3, {}, {}}}, 1},
        RepresentativeCase{"confidence_weighs_in", {{0.4, 0.4, 0.2, 100.0}, {0.3, 0.3, 0.9, 100.0}}, 1},
        RepresentativeCase{"sharper_photo_wins", {{0.3, 0.3, 0.9, 4.0}, {0.3, 0.3, 0.9, 400.0}}, 1},
        RepresentativeCase{"missing_blur_counts_as_1000", {{0.3, 0.3, 0.9, 900.0}, {0.3, 0.3, 0.9, {}}}, 1},
        RepresentativeCase{"blur_capped_at_100000", {{0.3, 0.3, 0.9, 1e5}, {0.3, 0.3, 0.9, 1e9}}, 0},
        RepresentativeCase{"blur_below_1_counts_as_1", {{0.3, 0.3, 0.9, 1.0}, {0.3, 0.3, 0.9, -50.0}}, 0},
        RepresentativeCase{"tie_keeps_the_earlier_face", {{0.3, 0.3, 0.5, 100.0}, {0.3, 0.3, 0.5, 100.0}}, 0},
        RepresentativeCase{"unembedded_faces_do_not_count", {{0.2, 0.2, {}, {}}, {0.9, 0.9, 1.0, 1e5, 0}}, 0},
        RepresentativeCase{"negative_scores_still_pick_a_face", {{-0.5, 0.5, 1.0, 1.0}, {-0.9, 0.9, 1.0, 1.0}}, 0},
        RepresentativeCase{"no_embedded_face_keeps_the_stored_one", {{0.9, 0.9, 1.0, 1.0, 0}}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- merging

struct Side {
  // One of the two people before a merge. The defaults describe an unnamed, visible person without
  // a person id who does have an anchor, so a case spells out just what differs.
  std::optional<QString> name = std::nullopt;
  std::optional<QString> personId = std::nullopt;
  bool hidden = false;
  bool anchored = true;  // the cluster has a name anchor face
};

struct MergeCase {
  const char* name;
  Side target, source;
  std::optional<QString> expectedName;
  bool expectSourceAnchor;  // the target's anchor becomes the source's (else it keeps its own)
  std::optional<QString> expectedPersonId;
  bool expectTombstone;
  // Whether the surviving person is left marked in `person_dirty`. Both people start unmarked, so
  // a mark can come from the merge alone.
  bool expectDirty;
};

class MergeTest : public FaceClustersTest, public ::testing::WithParamInterface<MergeCase> {
 protected:
  struct Made {
    qint64 id;
    qint64 representative;
    std::optional<qint64> anchor;
  };
  // Puts all faces on one photo, with widths growing from 0.1 in steps of 0.1 and equal height.
  // The last face is therefore the best one and the first the poorest.
  Made make(const Side& side, const QString& path, int faces) {
    const qint64 id = addCluster(side.name);
    const qint64 media = addMedia(path);
    qint64 first = 0;
    for (int i = 0; i < faces; ++i) {
      const qint64 face = addFace(media, 2048, id, 0.1 + 0.1 * i, 0.2);
      if (i == 0) first = face;
    }
    // The representative is deliberately not the best face, so the refresh shows.
    db->setRepresentativeFace(id, first);
    std::optional<qint64> anchor;
    if (side.anchored) {
      // An id that belongs to no face and differs from the representative. The test can then tell
      // an anchor carried over from the source apart from one borrowed from its picture.
      anchor = first + 1000;
      setCluster(id, "name_anchor_face_id", *anchor);
    }
    setCluster(id, "person_id", toSqlValue(side.personId));
    setCluster(id, "hidden", toSqlValue(side.hidden));
    return {id, first, anchor};
  }
};

TEST_P(MergeTest, MovesFacesDeletesTheSourceAndCarriesNameAndIdentity) {
  const MergeCase& c = GetParam();
  const Made target = make(c.target, QStringLiteral("/p/t.jpg"), 2);
  const Made source = make(c.source, QStringLiteral("/p/s.jpg"), 3);

  // The result is the number of faces that changed hands, the three of the source, and not the
  // five the target has afterwards.
  EXPECT_EQ(db->mergeFaceClusters(target.id, source.id), 3);

  EXPECT_EQ(db->getFaceCluster(source.id), std::nullopt);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM faces WHERE cluster_id = ?"), {target.id}), 5);
  const FaceCluster merged = cluster(target.id);
  EXPECT_EQ(merged.name, c.expectedName);
  // When the target takes the source's name it takes the anchor along. If the source has none, its
  // representative before the merge fills the place; otherwise the target keeps its own anchor.
  EXPECT_EQ(merged.nameAnchorFaceId, c.expectSourceAnchor ? (source.anchor ? source.anchor : source.representative)
                                                          : target.anchor);
  EXPECT_EQ(merged.personId, c.expectedPersonId);
  // The hidden flag of the source is dropped in each case: a visible person does not vanish by
  // taking in a hidden one.
  EXPECT_EQ(merged.hidden, c.target.hidden);
  // The five faces lie on two photos. Neither person had a refreshed count before, so the merge
  // itself must work it out.
  EXPECT_EQ(merged.photoCount, 2);
  // The widest face (the source's third) now represents the merged person.
  EXPECT_EQ(merged.representativeFaceId, source.representative + 2);
  // A tombstone needs two different person ids, one that ends and one that goes on. With an id on
  // one side, or the same id on both, there is nothing to redirect.
  EXPECT_EQ(tombstones().size(), c.expectTombstone ? 1u : 0u);
  if (c.expectTombstone) EXPECT_EQ(tombstones().front(), std::make_pair(*c.source.personId, *c.target.personId));
  EXPECT_EQ(dirty(target.id), c.expectDirty ? 1 : 0);
}

const QString kAna = QStringLiteral("Ana");
const QString kBo = QStringLiteral("Bo");
const QString kP1 = QStringLiteral("p-1");
const QString kP2 = QStringLiteral("p-2");

// The person id of the source travels with its name: an unnamed target without an id takes both,
// while a target that keeps its own name takes neither. In these cases the target is marked dirty
// exactly when it took a name or a tombstone was written.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeTest,
    ::testing::Values(
        MergeCase{"unnamed_into_unnamed", {}, {}, std::nullopt, false, std::nullopt, false, false},
        MergeCase{"named_source_names_the_target", {}, {kAna, kP1}, kAna, true, kP1, false, true},
        MergeCase{"source_without_anchor_lends_its_representative",
                  {},
                  {kAna, {}, false, false},
                  kAna,
                  true,
                  std::nullopt,
                  false,
                  true},
        MergeCase{"empty_target_name_counts_as_unnamed", {QString()}, {kAna}, kAna, true, std::nullopt, false, true},
        MergeCase{"target_name_wins", {kBo}, {kAna}, kBo, false, std::nullopt, false, false},
        MergeCase{"different_people_leave_a_tombstone", {kBo, kP2}, {kAna, kP1}, kBo, false, kP2, true, true},
        MergeCase{"unnamed_target_keeps_its_own_identity", {{}, kP2}, {kAna, kP1}, kAna, true, kP2, true, true},
        MergeCase{"same_person_id_leaves_no_tombstone", {kBo, kP1}, {kAna, kP1}, kBo, false, kP1, false, false},
        MergeCase{"one_side_without_id_leaves_no_tombstone", {kBo}, {kAna, kP1}, kBo, false, std::nullopt, false, false},
        MergeCase{"hidden_source_into_visible_target", {kBo}, {{}, {}, true}, kBo, false, std::nullopt, false, false},
        MergeCase{"hidden_target_stays_hidden", {kBo, {}, true}, {kAna}, kBo, false, std::nullopt, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaceClustersTest, MergingAClusterIntoItselfChangesNothing) {
  const qint64 person = addCluster(kAna);
  addFace(addMedia(QStringLiteral("/p/a.jpg")), 2048, person);
  // Merging deletes the source, so without a check for equal ids this call would remove the person
  // it is meant to keep.
  EXPECT_EQ(db->mergeFaceClusters(person, person), 0);
  EXPECT_EQ(cluster(person).name, kAna);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM faces WHERE cluster_id = ?"), {person}), 1);
}

TEST_F(FaceClustersTest, AFailedMergeLeavesBothPeopleAsTheyWere) {
  const qint64 target = addCluster(kBo);
  const qint64 source = addCluster(kAna);
  // Two different person ids are needed so that the merge reaches the tombstone, where the trigger
  // below makes it fail.
  setCluster(target, "person_id", kP2);
  setCluster(source, "person_id", kP1);
  const qint64 face = addFace(addMedia(QStringLiteral("/p/a.jpg")), 2048, source);
  // The trigger is temporary and so belongs to this connection. It lets the merge get as far as
  // its tombstone and then breaks it off there.
  exec(QStringLiteral("CREATE TEMP TRIGGER fail_tombstone BEFORE INSERT ON person_tombstones "
                      "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));

  EXPECT_THROW(db->mergeFaceClusters(target, source), DatabaseException);
  // Whatever the merge had already changed must be undone, so the face is back with the source,
  // and the source still exists under its name.
  EXPECT_EQ(faceCluster(face), source);
  EXPECT_EQ(cluster(source).name, kAna);
  EXPECT_EQ(dirty(target), 0);
  EXPECT_TRUE(tombstones().empty());
}

// ---- names and hiding

TEST_F(FaceClustersTest, NamingPinsTheAnchorAndKeepsTheFirstPersonId) {
  const qint64 person = addCluster();
  // The number stands for no real face. It is stored as given, which is enough to see that naming
  // copies the current representative into the anchor.
  db->setRepresentativeFace(person, 11);
  db->updateFaceClusterName(person, QStringLiteral(" Ana "));
  const FaceCluster named = cluster(person);
  EXPECT_EQ(named.name, QStringLiteral(" Ana "));  // stored as given
  EXPECT_EQ(named.nameAnchorFaceId, 11);
  ASSERT_TRUE(named.personId.has_value());
  // The shape of a random UUID in lower case: the third group begins with 4 for the version and
  // the fourth with 8, 9, a or b for the variant.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                  .match(*named.personId)
                  .hasMatch());
  EXPECT_EQ(dirty(person), 1);

  // With a new picture in place, naming the person again moves the anchor from 11 to 12, while the
  // person id given at the first naming stays the same.
  db->setRepresentativeFace(person, 12);
  db->updateFaceClusterName(person, QStringLiteral("Ana Maria"));
  EXPECT_EQ(cluster(person).personId, named.personId);
  EXPECT_EQ(cluster(person).nameAnchorFaceId, 12);

  // The flag is still set from the earlier calls. Clearing it by hand lets the last check show
  // that removing the name sets it again.
  setCluster(person, "person_dirty", qint64{0});
  // An empty string removes the name and is stored as NULL. The anchor goes with it, but the
  // person id stays, so the removal can still be tied to the same person.
  db->updateFaceClusterName(person, QString());
  const FaceCluster cleared = cluster(person);
  EXPECT_EQ(cleared.name, std::nullopt);
  EXPECT_EQ(cleared.nameAnchorFaceId, std::nullopt);
  EXPECT_EQ(cleared.personId, named.personId);
  EXPECT_EQ(dirty(person), 1);
}

TEST_F(FaceClustersTest, ClearingTheNameOfAPersonNeverSyncedLeavesItClean) {
  const qint64 person = addCluster(kAna);
  setCluster(person, "name_anchor_face_id", qint64{5});
  // Nothing is marked here because the person has no person id. Removing the name also does not
  // create one, unlike giving a name.
  db->updateFaceClusterName(person, std::nullopt);
  EXPECT_EQ(cluster(person).name, std::nullopt);
  EXPECT_EQ(cluster(person).nameAnchorFaceId, std::nullopt);
  EXPECT_EQ(cluster(person).personId, std::nullopt);
  EXPECT_EQ(dirty(person), 0);
}

TEST_F(FaceClustersTest, NamingWithAnAnchorReplacesOrKeepsThePersonId) {
  const qint64 person = addCluster();
  setCluster(person, "person_id", kP1);
  // No person id is passed, so the one already there is kept, while the anchor is set to the given
  // 8.
  db->updateFaceClusterNameWithAnchor(person, kAna, 8, std::nullopt);
  EXPECT_EQ(cluster(person), (FaceCluster{person, kAna, 0, std::nullopt, false, 8, kP1, 1}));
  // The two optional arguments treat "absent" differently: a missing anchor clears the stored one,
  // whereas a missing person id, as in the call above, leaves it. A given id replaces the old one.
  db->updateFaceClusterNameWithAnchor(person, kBo, std::nullopt, kP2);
  EXPECT_EQ(cluster(person), (FaceCluster{person, kBo, 0, std::nullopt, false, std::nullopt, kP2, 1}));
  EXPECT_EQ(dirty(person), 1);
}

// The state before hiding or showing, and the anchor expected afterwards. The picture is face 21
// in each case, so 21 as the anchor means it was borrowed from there.
struct HideCase {
  const char* name;
  std::optional<qint64> anchor;
  std::optional<QString> personId;
  bool hide;
  std::optional<qint64> expectedAnchor;
};

class HideTest : public FaceClustersTest, public ::testing::WithParamInterface<HideCase> {};

TEST_P(HideTest, HidingPinsAnAnchorAndMarksSyncedPeople) {
  const HideCase& c = GetParam();
  const qint64 person = addCluster();
  db->setRepresentativeFace(person, 21);
  setCluster(person, "name_anchor_face_id", toSqlValue(c.anchor));
  setCluster(person, "person_id", toSqlValue(c.personId));
  // The flag starts at the opposite of what the case asks for, so that the call has something to
  // change in both directions.
  setCluster(person, "hidden", toSqlValue(!c.hide));

  db->setFaceClusterHidden(person, c.hide);
  EXPECT_EQ(cluster(person).hidden, c.hide);
  EXPECT_EQ(cluster(person).nameAnchorFaceId, c.expectedAnchor);
  // The mark depends on the person id alone. Somebody without one is hidden or shown without being
  // marked.
  EXPECT_EQ(dirty(person), c.personId ? 1 : 0);
}

// Hiding fills a missing anchor from the picture but leaves an existing one, here 5, alone.
// Showing does neither: it keeps an anchor that is there and adds none.
INSTANTIATE_TEST_SUITE_P(Cases, HideTest,
                         ::testing::Values(HideCase{"hide_without_anchor", {}, {}, true, 21},
                                           HideCase{"hide_keeps_an_anchor", 5, kP1, true, 5},
                                           HideCase{"show_leaves_the_anchor", 5, kP1, false, 5},
                                           HideCase{"show_adds_no_anchor", {}, {}, false, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaceClustersTest, ClearingAllNamesCountsNamedClustersAndMarksSyncedOnes) {
  const qint64 synced = addCluster(kAna);
  const qint64 local = addCluster(kBo);
  const qint64 emptyName = addCluster(QString());
  const qint64 unnamed = addCluster();
  setCluster(synced, "person_id", kP1);
  // The unnamed person is left without an anchor, so that afterwards all four rows have to look
  // alike.
  for (qint64 id : {synced, local, emptyName}) setCluster(id, "name_anchor_face_id", qint64{3});

  // The empty name counts as one that was cleared, which makes 3; the person whose name is already
  // NULL is not counted.
  EXPECT_EQ(db->clearAllFaceClusterNames(), 3);
  for (qint64 id : {synced, local, emptyName, unnamed}) {
    EXPECT_EQ(cluster(id).name, std::nullopt);
    EXPECT_EQ(cluster(id).nameAnchorFaceId, std::nullopt);
  }
  // Just the person with a person id is marked, and the id itself survives the clearing.
  EXPECT_EQ(dirty(synced), 1);
  EXPECT_EQ(dirty(local), 0);
  EXPECT_EQ(cluster(synced).personId, kP1);
}

// ---- people lookups

struct LookupCase {
  const char* name;
  const char* text;
  std::vector<int> expected;  // indexes of the media made by the test, in order
};

class LookupTest : public FaceClustersTest, public ::testing::WithParamInterface<LookupCase> {};

// Media 0 and 1 are tied to people by faces, 2 and 3 by remote names, and 4 belongs to somebody
// without a name and must not turn up.
TEST_P(LookupTest, FindsLocalPeopleThenRemoteOnesEachMediaOnce) {
  std::vector<qint64> media;
  for (int i = 0; i < 5; ++i) media.push_back(addMedia(QStringLiteral("/p/%1.jpg").arg(i)));
  const qint64 alice = addCluster(QStringLiteral("Alice"));
  const qint64 hal = addCluster(QStringLiteral("hal"));
  const qint64 unnamed = addCluster();
  db->setFaceClusterHidden(hal, true);  // hidden people are still found
  // Two faces of one person on one photo, which must still be returned once.
  addFace(media[0], 2048, alice);
  addFace(media[0], 2048, alice);
  // A face without an embedding is enough for the look-up, which goes by the name of the cluster.
  addFace(media[1], 0, hal);
  addFace(media[4], 2048, unnamed);
  // "ALICE" points at media 0, which is already found through a local face. It has to be left out
  // of the remote part instead of being listed twice.
  for (const auto& [name, index] : std::vector<std::pair<const char*, int>>{{"ALICE", 0}, {"Alice", 2}, {"Albert", 3}}) {
    exec(QStringLiteral("INSERT INTO remote_person_media (name, media_id) VALUES (?, ?)"),
         {QString::fromLatin1(name), media[static_cast<size_t>(index)]});
  }

  const LookupCase& c = GetParam();
  const auto found = db->getMediaIdsForFaceClusterName(QString::fromUtf8(c.text));
  // Media 0 and 1 are the only ones with local faces. Each part comes in no fixed order of
  // its own, but every local match precedes every remote one.
  std::vector<qint64> expectedLocal, expectedRemote;
  for (int index : c.expected) (index < 2 ? expectedLocal : expectedRemote).push_back(media[static_cast<size_t>(index)]);
  // This has to stop the test when it fails: the split below steps forward by the expected number
  // of local matches and would run past the end of a shorter result.
  ASSERT_EQ(found.size(), expectedLocal.size() + expectedRemote.size());
  const auto split = found.begin() + static_cast<std::ptrdiff_t>(expectedLocal.size());
  EXPECT_EQ(sorted({found.begin(), split}), sorted(expectedLocal));
  EXPECT_EQ(sorted({split, found.end()}), sorted(expectedRemote));
}

// "Al" is looked for inside the names and in any case, so it finds Alice, hal and Albert. Blanks
// around the text are trimmed before its length is judged, which is why " a " counts as one letter
// and finds nobody.
INSTANTIATE_TEST_SUITE_P(Texts, LookupTest,
                         ::testing::Values(LookupCase{"one_letter_after_trimming", " a ", {}},
                                           LookupCase{"empty", "", {}},
                                           LookupCase{"substring_any_case", "Al", {0, 1, 2, 3}},
                                           LookupCase{"local_first_then_new_remote_ids", "ali", {0, 2}},
                                           LookupCase{"trimmed_before_matching", "  hal ", {1}},
                                           LookupCase{"remote_only", "bert", {3}},
                                           LookupCase{"nobody", "Zoe", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The lookup text is looked for as it stands: '%', '_' and '\\' in it are characters of a name,
// never wildcards or escapes, for local and remote names alike.
struct WildcardCase {
  const char* name;
  const char* text;
  std::vector<int> expected;  // indexes of the named media below
};

// Looks up texts made of characters that have a meaning in an SQL LIKE pattern, each of them at
// least two characters long, so that none is turned away for being too short.
class WildcardLookupTest : public FaceClustersTest, public ::testing::WithParamInterface<WildcardCase> {};

TEST_P(WildcardLookupTest, MatchesTheTextsOwnCharacters) {
  std::vector<qint64> media;
  for (int i = 0; i < 6; ++i) media.push_back(addMedia(QStringLiteral("/p/%1.jpg").arg(i)));
  using Named = std::vector<std::pair<QString, int>>;
  // "axb" is the decoy: it would match "a_b" if the underscore stood for any character.
  for (const auto& [name, index] : Named{{QStringLiteral("100% Anna"), 0}, {QStringLiteral("a_b"), 1},
                                         {QStringLiteral("axb"), 2}, {QStringLiteral("C:\\Bo"), 3}}) {
    addFace(media[static_cast<size_t>(index)], 2048, addCluster(name));
  }
  for (const auto& [name, index] : Named{{QStringLiteral("50%"), 4}, {QStringLiteral("Ann_Lee"), 5}}) {
    exec(QStringLiteral("INSERT INTO remote_person_media (name, media_id) VALUES (?, ?)"),
         {name, media[static_cast<size_t>(index)]});
  }
  const WildcardCase& c = GetParam();
  std::vector<qint64> expected;
  for (const int index : c.expected) expected.push_back(media[static_cast<size_t>(index)]);
  EXPECT_EQ(sorted(db->getMediaIdsForFaceClusterName(QString::fromUtf8(c.text))), sorted(expected));
}

// "0%" must find "100% Anna" locally and "50%" remotely, and "%%" nobody, though as a pattern it
// would match all names. "\\%" is a backslash followed by a percent sign; read as an escape it
// would find the two names with a percent sign, but no name contains both characters in a row.
INSTANTIATE_TEST_SUITE_P(Texts, WildcardLookupTest,
                         ::testing::Values(WildcardCase{"two_percent_signs_are_no_one", "%%", {}},
                                           WildcardCase{"two_underscores_are_no_one", "__", {}},
                                           WildcardCase{"percent_in_local_and_remote_names", "0%", {0, 4}},
                                           WildcardCase{"underscore_is_itself", "a_b", {1}},
                                           WildcardCase{"underscore_in_any_case", "N_L", {5}},
                                           WildcardCase{"backslash_is_itself", "\\bo", {3}},
                                           WildcardCase{"backslash_escapes_nothing", "\\%", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every search looks its words up as a person's name: the lookup starts from the named people,
// so that a text that names nobody costs the same whatever the number of faces (it walked every
// face of a large library, hundreds of milliseconds a search).
TEST(FaceLookupCostTest, ALookupWalksTheNamedPeopleNotEveryFace) {
  // This stands before the opening of the database, because the connection to be measured is made
  // there.
  const SqliteConnectionCatcher catcher;
  ManualClock clock;
  auto db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
  ASSERT_NE(catcher.connection(), nullptr);
  constexpr qint64 kFaces = 3'000;
  const qint64 named = db->insertFaceCluster(FaceCluster{.name = QStringLiteral("Alice"), .createdAt = 1});
  const qint64 unnamed = db->insertFaceCluster(FaceCluster{.createdAt = 1});
  // The recursive query counts from 0 to 2999 and so writes one item per step. In a fresh table
  // their ids run from 1 to 3000, and the next statement builds on that.
  db->rawSelect(QStringLiteral("INSERT INTO media (file_path, file_hash, media_type, indexed_at) "
                               "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 - 1) "
                               "SELECT printf('/p/%06d.jpg', i), 'h' || i, 'image', 1 FROM n"),
                {kFaces});
  // Each item gets one face. Ids that divide by 1000 go to the named person, which gives her 1000,
  // 2000 and 3000, and the other 2997 faces belong to the unnamed one.
  db->rawSelect(QStringLiteral("INSERT INTO faces (media_id, bbox_x, bbox_y, bbox_w, bbox_h, face_embedding, "
                               "cluster_id, created_at) SELECT id, 0.1, 0.1, 0.2, 0.2, zeroblob(8), "
                               "CASE WHEN id % 1000 = 0 THEN ?1 ELSE ?2 END, 1 FROM media"),
                {named, unnamed});

  for (const LibraryPart part : {LibraryPart::wholeLibrary, LibraryPart::publicPart}) {
    const SqliteStepCounter nobody(catcher.connection());
    EXPECT_TRUE(db->getMediaIdsForFaceClusterName(QStringLiteral("Zoe"), part).empty());
    // A walk over the faces would take at least one step for each of the 3000, so staying below
    // that number shows that the look-up does not visit them all.
    EXPECT_LT(nobody.steps(), kFaces) << "a name of nobody took " << nobody.steps() << " steps";

    // A new counter is started here so that the steps of the first look-up do not add to those of
    // the second.
    const SqliteStepCounter someone(catcher.connection());
    EXPECT_EQ(db->getMediaIdsForFaceClusterName(QStringLiteral("ali"), part), (std::vector<qint64>{1000, 2000, 3000}));
    EXPECT_LT(someone.steps(), kFaces) << "a name of three photos took " << someone.steps() << " steps";
  }
}

TEST_F(FaceClustersTest, RemotePeopleLookupsAndNames) {
  exec(QStringLiteral("INSERT INTO remote_person_media (name, media_id) VALUES ('Ana', 5), ('ana', 6), ('Bo', 7)"));
  // The text is trimmed and compared in any case, so " AN " finds both spellings of the name.
  EXPECT_EQ(sorted(db->getRemotePersonMediaIdsForName(QStringLiteral(" AN "))), (std::vector<qint64>{5, 6}));
  // One letter is too short for this look-up too, although "Bo" begins with it.
  EXPECT_TRUE(db->getRemotePersonMediaIdsForName(QStringLiteral("B")).empty());

  exec(QStringLiteral("INSERT INTO remote_people (name, hidden) VALUES ('bo', 0), ('Ana', 0), ('Cy', 1), ('ada', 0)"));
  // Hidden people are left out, and the names sort without regard to case. A comparison by
  // character code would put "Ana" before "ada".
  EXPECT_EQ(db->getRemotePeopleNames(), (QStringList{"ada", "Ana", "bo"}));
}

TEST_F(FaceClustersTest, AnchorPhotoPrefersAPhotoThatShowsOnlyThePerson) {
  addFolder(QStringLiteral("/private"), true);
  addFolder(QStringLiteral("/p"), false, true);
  addFolder(QStringLiteral("/unshared"), false, false);
  const qint64 person = addCluster(kAna);
  const qint64 group = addMedia(QStringLiteral("/p/group.jpg"), QStringLiteral("group"));
  const qint64 solo = addMedia(QStringLiteral("/p/solo.jpg"), QStringLiteral("solo"));
  const qint64 soloLater = addMedia(QStringLiteral("/p/solo2.jpg"), QStringLiteral("solo2"));
  const qint64 hidden = addMedia(QStringLiteral("/private/solo.jpg"), QStringLiteral("private"));
  // A person without faces has no photo to offer, so there is no hash.
  EXPECT_EQ(db->getFaceClusterAnchorFileHash(person), std::nullopt);

  // The person now has a face, but on a private photo, and that must not be offered even when it
  // is the one photo there is.
  const qint64 privateFace = addFace(hidden, 2048, person);
  EXPECT_EQ(db->getFaceClusterAnchorFileHash(person), std::nullopt);
  // The hash goes to the cloud: a photo of a folder the cloud mode does not share is never picked.
  const qint64 unsharedFace = addFace(addMedia(QStringLiteral("/unshared/solo.jpg"), QStringLiteral("unshared")), 2048, person);
  EXPECT_EQ(db->getFaceClusterAnchorFileHash(person), std::nullopt);

  const qint64 groupFace = addFace(group, 2048, person);
  addFace(group, 2048);  // someone else on the group photo
  setCluster(person, "name_anchor_face_id", groupFace);
  // The group photo is accepted while it is the one photo that may be shared, so showing the
  // person alone is a preference and not a condition.
  EXPECT_EQ(db->getFaceClusterAnchorFileHash(person), QStringLiteral("group"));

  addFace(solo, 2048, person);
  const qint64 laterFace = addFace(soloLater, 2048, person);
  // The anchor face still lies on the group photo, yet the photo with this person alone wins:
  // being alone ranks above holding the anchor.
  EXPECT_EQ(db->getFaceClusterAnchorFileHash(person), QStringLiteral("solo"));
  setCluster(person, "name_anchor_face_id", laterFace);
  // Between two photos that both show the person alone, the one with the anchor face is taken.
  EXPECT_EQ(db->getFaceClusterAnchorFileHash(person), QStringLiteral("solo2"));
  setCluster(person, "name_anchor_face_id", privateFace);
  // An anchor on a private photo has no say. The choice falls back to the first of the two
  // suitable photos, as if there were no anchor.
  EXPECT_EQ(db->getFaceClusterAnchorFileHash(person), QStringLiteral("solo"));
  setCluster(person, "name_anchor_face_id", unsharedFace);
  EXPECT_EQ(db->getFaceClusterAnchorFileHash(person), QStringLiteral("solo"));
}

// ---- the cloud snapshot

TEST_F(FaceClustersTest, SnapshotHoldsOnlyPeopleOnPublicCloudIncludedPhotos) {
  addFolder(QStringLiteral("/cloud"), false, true);
  addFolder(QStringLiteral("/local"), false, false);
  // A private folder inside a shared one: its photos must stay out even though the folder around
  // it is included.
  addFolder(QStringLiteral("/cloud/secret"), true, false);
  // Marked as private and as included at once, a state written here by SQL. Being private has to
  // win.
  exec(QStringLiteral("INSERT INTO scan_folders (path, added_at, is_private, cloud_included) VALUES ('/both', 1, 1, 1)"));
  const qint64 a = addMedia(QStringLiteral("/cloud/a.jpg"), QStringLiteral("ha"));
  // The same content as the first file, so both have one hash. The snapshot lists hashes and must
  // name this one once.
  const qint64 aCopy = addMedia(QStringLiteral("/cloud/a-copy.jpg"), QStringLiteral("ha"));
  const qint64 b = addMedia(QStringLiteral("/cloud/b.jpg"), QStringLiteral("hb"));
  const qint64 local = addMedia(QStringLiteral("/local/c.jpg"), QStringLiteral("hc"));
  const qint64 secret = addMedia(QStringLiteral("/cloud/secret/d.jpg"), QStringLiteral("hd"));
  const qint64 both = addMedia(QStringLiteral("/both/e.jpg"), QStringLiteral("he"));
  // The folder name merely begins like the shared one. Its photo is not inside "/cloud" and so
  // must not be sent along.
  const qint64 sibling = addMedia(QStringLiteral("/cloudy/f.jpg"), QStringLiteral("hf"));

  // Created before the other person, so it has the lower id and comes first in the snapshot, which
  // the comparison of entries below relies on.
  const qint64 second = addCluster();
  const qint64 first = addCluster(kAna);
  const qint64 localOnly = addCluster(kBo);
  db->setFaceClusterHidden(second, true);
  for (qint64 m : {a, aCopy, b, local, secret, both, sibling}) addFace(m, 2048, first);
  addFace(b, 2048, second);
  // None of these photos may be shared, so this person, though named, gets no entry at all. An
  // entry without photos would still give the name away.
  for (qint64 m : {local, secret, both, sibling}) addFace(m, 2048, localOnly);

  auto entries = db->_snapshotFaceClusters();
  ASSERT_EQ(entries.size(), 2u);
  // The hashes of an entry come in no order that the test relies on, so they are sorted before the
  // comparison.
  for (auto& entry : entries) entry.memberFileHashes.sort();
  EXPECT_EQ(entries[0], (FaceClusterSnapshotEntry{second, std::nullopt, 1, true, {"hb"}}));
  // The count is 2 although the person is on three shared items, because the two copies share one
  // hash. It is worked out for the snapshot: the count stored on the row was not refreshed in this
  // test.
  EXPECT_EQ(entries[1], (FaceClusterSnapshotEntry{first, kAna, 2, false, {"ha", "hb"}}));

  // Without the views that tell which media are public, the snapshot has to be empty, so that
  // nothing is handed over unfiltered.
  exec(QStringLiteral("DROP VIEW public_embeddings"));
  exec(QStringLiteral("DROP VIEW public_media"));
  EXPECT_TRUE(db->_snapshotFaceClusters().empty());
}

}  // namespace
}  // namespace zentu::testing
