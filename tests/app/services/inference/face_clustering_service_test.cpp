// SPDX-License-Identifier: GPL-3.0-or-later
// Face clustering over a real library file: synthetic unit vectors whose groups are known by
// construction (faces on one axis or one arc of a plane, others on axes of their own), the
// settings as stored, named and hidden people across full runs, placements of single faces,
// representatives, photo counts with copies, and a run that fails while writing.

#include "app/services/inference/face_clustering_service.h"

#include "app/services/library/database_service.h"
#include "app/utils/worker_pool.h"
#include "shared/routine_errors.h"
#include "support/await_task.h"
#include "../library/database_test_support.h"

#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <ostream>
#include <set>
#include <utility>

namespace zentu::testing {
namespace {

template <typename Case>
  requires std::is_same_v<decltype(Case::name), const char*>
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// A 512-value vector with the given weights on the given axes.
std::vector<float> vec(std::initializer_list<std::pair<int, double>> parts) {
  std::vector<float> values(kFaceEmbeddingLength, 0.0f);
  for (const auto& [axis, weight] : parts) values[static_cast<std::size_t>(axis)] = static_cast<float>(weight);
  return values;
}

// A unit vector whose dot product with the unit vector on `axis` is `s`.
std::vector<float> near(int axis, double s, int sideAxis) { return vec({{axis, s}, {sideAxis, std::sqrt(1 - s * s)}}); }

// A unit vector at `degrees` in the plane of axes 0 and 1.
std::vector<float> onArc(double degrees) {
  const double radians = degrees * std::numbers::pi / 180.0;
  return vec({{0, std::cos(radians)}, {1, std::sin(radians)}});
}

// Holds the shared pool's only thread while it lives, so that a full run surely still waits for
// its DBSCAN worker until release() (a quick worker could otherwise be done before the run's
// first step returns).
class HeldWorkerPool {
 public:
  HeldWorkerPool() : _pool(*workerPool()), _threads(_pool.maxThreadCount()) {
    _pool.setMaxThreadCount(1);
    _pool.start([this] { _hold.acquire(); });
  }
  ~HeldWorkerPool() {
    release();
    _pool.waitForDone();
    _pool.setMaxThreadCount(_threads);
  }
  void release() {
    if (std::exchange(_released, true)) return;
    _hold.release();
  }

 private:
  QThreadPool& _pool;
  const int _threads;
  QSemaphore _hold;
  bool _released = false;
};

class FaceClusteringServiceTest : public ::testing::Test {
 protected:
  ManualClock clock;
  QTemporaryDir dir;
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("zentu.db")), clock);
  FaceClusteringService service{*db, clock};
  int mediaCount = 0;

  void exec(const QString& sql, const std::vector<SqlValue>& parameters = {}) { db->rawSelect(sql, parameters); }
  std::optional<QString> setting(const char* key) {
    const auto rows = db->rawSelect(QStringLiteral("SELECT value FROM settings WHERE key = ?"), {QString::fromLatin1(key)});
    return rows.empty() ? std::nullopt : rows.front().text(QStringLiteral("value"));
  }
  void store(const char* key, const QString& value) {
    exec(QStringLiteral("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)"), {QString::fromLatin1(key), value});
  }

  qint64 addMedia(std::optional<qint64> phash = std::nullopt, std::optional<double> blur = std::nullopt) {
    ++mediaCount;
    const qint64 id = db->insertMedia(makeMedia(QStringLiteral("/p/%1.jpg").arg(mediaCount), QStringLiteral("h%1").arg(mediaCount)));
    exec(QStringLiteral("UPDATE media SET phash = ?, blur_score = ? WHERE id = ?"), {toSqlValue(phash), toSqlValue(blur), id});
    return id;
  }
  qint64 addFace(std::optional<std::vector<float>> embedding, std::optional<qint64> cluster = std::nullopt,
                 std::optional<qint64> media = std::nullopt, double w = 0.2, double h = 0.2, double confidence = 0.9) {
    FaceRecord face;
    face.mediaId = media ? *media : addMedia();
    face.bboxW = w;
    face.bboxH = h;
    face.embedding = std::move(embedding);
    face.clusterId = cluster;
    face.confidence = confidence;
    face.createdAt = 1;
    return db->insertFace(face);
  }
  qint64 addCluster(std::optional<qint64> representative = std::nullopt) {
    FaceCluster cluster;
    cluster.representativeFaceId = representative;
    cluster.createdAt = 1;
    return db->insertFaceCluster(cluster);
  }
  std::optional<qint64> clusterOf(qint64 face) {
    const auto rows = db->rawSelect(QStringLiteral("SELECT cluster_id FROM faces WHERE id = ?"), {face});
    return rows.empty() ? std::nullopt : rows.front().integer(QStringLiteral("cluster_id"));
  }
  FaceCluster cluster(qint64 id) {
    auto found = db->getFaceCluster(id);
    if (!found) ADD_FAILURE() << "no cluster " << id;
    return found.value_or(FaceCluster{});
  }
  // The faces grouped by their clusters, as sets of the faces' positions in `faces`.
  std::set<std::set<int>> partition(const std::vector<qint64>& faces) {
    std::map<qint64, std::set<int>> byCluster;
    for (std::size_t i = 0; i < faces.size(); ++i) {
      const auto id = clusterOf(faces[i]);
      EXPECT_TRUE(id) << "face " << i << " has no cluster";
      byCluster[id.value_or(-1)].insert(static_cast<int>(i));
    }
    std::set<std::set<int>> groups;
    for (auto& [id, members] : byCluster) groups.insert(members);
    return groups;
  }
  qint64 clusterCount() {
    FaceClusterOptions every;
    every.minPhotos = 0;
    return static_cast<qint64>(db->getAllFaceClusters(every).size());
  }
  FaceClusteringSummary runFull() { return awaitTask(service.runFullClustering()); }
  qint64 assign(qint64 face) {
    FaceRecord record;
    record.id = face;
    record.embedding = db->getFaceEmbedding(face);
    return awaitTask(service.assignToNearestCluster(record));
  }
};

// ---- settings as stored: defaults, clamps, and what they do to the grouping

struct SettingsCase {
  const char* name;
  std::optional<QString> threshold;
  std::optional<QString> minFaces;
  std::set<std::set<int>> groups;
  FaceClusteringSummary summary;
};

class FullClusteringSettingsTest : public FaceClusteringServiceTest, public ::testing::WithParamInterface<SettingsCase> {};

// Four pairs whose similarities are 0.6, 0.85, 0.3 and 0.47; every other pair is orthogonal.
TEST_P(FullClusteringSettingsTest, GroupsByTheStoredThresholdAndMinimum) {
  const SettingsCase& c = GetParam();
  if (c.threshold) store("face_clustering_threshold", *c.threshold);
  if (c.minFaces) store("face_clustering_min_faces", *c.minFaces);
  const std::vector<qint64> faces{addFace(vec({{0, 1}})), addFace(near(0, 0.6, 1)),  addFace(vec({{2, 1}})),
                                  addFace(near(2, 0.85, 3)), addFace(vec({{4, 1}})), addFace(near(4, 0.3, 5)),
                                  addFace(vec({{6, 1}})), addFace(near(6, 0.47, 7))};

  EXPECT_EQ(runFull(), c.summary);
  EXPECT_EQ(partition(faces), c.groups);
  // Absent keys are pinned at the values the run used; stored ones are left as they were.
  EXPECT_EQ(setting("face_clustering_threshold"), c.threshold.value_or(QStringLiteral("0.5")));
  EXPECT_EQ(setting("face_clustering_min_faces"), c.minFaces.value_or(QStringLiteral("2")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullClusteringSettingsTest,
    ::testing::Values(
        SettingsCase{"NothingStoredRunsAtTheDefaults", std::nullopt, std::nullopt,
                     {{0, 1}, {2, 3}, {4}, {5}, {6}, {7}}, {8, 2, 4, 4, 0}},
        SettingsCase{"HighThresholdClampedTo08", QStringLiteral("0.95"), std::nullopt,
                     {{0}, {1}, {2, 3}, {4}, {5}, {6}, {7}}, {8, 1, 2, 6, 0}},
        SettingsCase{"LowThresholdClampedTo02", QStringLiteral("0.1"), std::nullopt,
                     {{0, 1}, {2, 3}, {4, 5}, {6, 7}}, {8, 4, 8, 0, 0}},
        SettingsCase{"UnreadableThresholdReads045", QStringLiteral("letters"), std::nullopt,
                     {{0, 1}, {2, 3}, {4}, {5}, {6, 7}}, {8, 3, 6, 2, 0}},
        SettingsCase{"MinimumZeroRaisedToOneLeavesNoNoise", std::nullopt, QStringLiteral("0"),
                     {{0, 1}, {2, 3}, {4}, {5}, {6}, {7}}, {8, 6, 8, 0, 0}},
        SettingsCase{"MinimumThreeMakesEveryPairNoise", std::nullopt, QStringLiteral("3"),
                     {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}}, {8, 0, 0, 8, 0}},
        SettingsCase{"UnreadableMinimumReadsTwo", std::nullopt, QStringLiteral("junk"),
                     {{0, 1}, {2, 3}, {4}, {5}, {6}, {7}}, {8, 2, 4, 4, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaceClusteringServiceTest, ANoiseFaceBecomesAClusterOfItsOwnWithOnePhotoAndItselfAsPicture) {
  const qint64 a = addFace(vec({{0, 1}}));
  const qint64 b = addFace(near(0, 0.9, 1));
  const qint64 loner = addFace(vec({{5, 1}}));
  clock.setMs(1'800'000'000'000);

  EXPECT_EQ(runFull(), (FaceClusteringSummary{3, 1, 2, 1, 0}));
  const FaceCluster single = cluster(*clusterOf(loner));
  EXPECT_EQ(single.photoCount, 1);
  EXPECT_EQ(single.representativeFaceId, loner);
  EXPECT_EQ(single.createdAt, 1'800'000'000);
  EXPECT_FALSE(single.hidden);
  EXPECT_EQ(cluster(*clusterOf(a)).photoCount, 2);
  EXPECT_EQ(clusterOf(a), clusterOf(b));
}

TEST_F(FaceClusteringServiceTest, WithoutEmbeddedFacesNothingIsWritten) {
  const qint64 old = addCluster();
  addFace(std::nullopt, old);

  EXPECT_EQ(runFull(), FaceClusteringSummary{});
  EXPECT_EQ(clusterCount(), 1);
}

// ---- named and hidden people across a full run

TEST_F(FaceClusteringServiceTest, NamedAndHiddenPeopleKeepTheirRowsThroughTheirAnchors) {
  // Ann: faces 0-2 on axis 0; a hidden person: faces 3-5 on axis 10; Cy: a lone face.
  std::vector<qint64> faces;
  for (int i = 0; i < 3; ++i) faces.push_back(addFace(near(0, 0.9, 20 + i)));
  for (int i = 0; i < 3; ++i) faces.push_back(addFace(near(10, 0.9, 30 + i)));
  faces.push_back(addFace(vec({{40, 1}})));
  const qint64 ann = addCluster(faces[1]);
  db->updateFaceClusterName(ann, QStringLiteral("Ann"));
  const qint64 hidden = addCluster(faces[4]);
  db->setFaceClusterHidden(hidden, true);
  const qint64 cy = addCluster(faces[6]);
  db->updateFaceClusterName(cy, QStringLiteral("Cy"));
  const qint64 emptyOld = addCluster();
  const qint64 heldOld = addCluster();
  const qint64 unembedded = addFace(std::nullopt, heldOld);
  const FaceCluster annBefore = cluster(ann);

  EXPECT_EQ(runFull(), (FaceClusteringSummary{7, 2, 6, 1, 2}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(clusterOf(faces[i]), ann) << i;
  for (int i = 3; i < 6; ++i) EXPECT_EQ(clusterOf(faces[i]), hidden) << i;
  EXPECT_EQ(clusterOf(faces[6]), cy);
  EXPECT_EQ(cluster(ann).name, QStringLiteral("Ann"));
  EXPECT_EQ(cluster(ann).personId, annBefore.personId);
  EXPECT_EQ(cluster(ann).nameAnchorFaceId, faces[1]);
  EXPECT_EQ(cluster(ann).photoCount, 3);
  EXPECT_TRUE(cluster(hidden).hidden);
  EXPECT_EQ(cluster(cy).representativeFaceId, faces[6]);
  EXPECT_EQ(cluster(cy).photoCount, 1);
  EXPECT_FALSE(db->getFaceCluster(emptyOld));
  EXPECT_EQ(clusterOf(unembedded), heldOld);
  EXPECT_EQ(cluster(heldOld).photoCount, 1);
}

// A person whose anchor face is gone or has no vector: its own faces that were regrouped keep it.
struct LostAnchorCase {
  const char* name;
  bool hidden;         // else named
  bool anchorDeleted;  // else the anchor stays without a vector
};

class LostAnchorTest : public FaceClusteringServiceTest, public ::testing::WithParamInterface<LostAnchorCase> {};

TEST_P(LostAnchorTest, ThePersonIsAnchoredAnewOnItsOwnRegroupedFaces) {
  const LostAnchorCase& c = GetParam();
  const qint64 person = addCluster();
  const qint64 anchor = addFace(std::nullopt, person);
  db->setRepresentativeFace(person, anchor);
  if (c.hidden) {
    db->setFaceClusterHidden(person, true);
  } else {
    db->updateFaceClusterName(person, QStringLiteral("Ann"));
  }
  ASSERT_EQ(cluster(person).nameAnchorFaceId, anchor);
  exec(QStringLiteral("UPDATE face_clusters SET person_dirty = 0"));
  if (c.anchorDeleted) exec(QStringLiteral("DELETE FROM faces WHERE id = ?"), {anchor});
  // Two of the person's faces, a stranger grouped with them, and one of theirs alone.
  const qint64 first = addFace(near(0, 0.9, 20), person);
  const qint64 second = addFace(near(0, 0.9, 21), person);
  const qint64 stranger = addFace(near(0, 0.9, 22));
  const qint64 alone = addFace(vec({{40, 1}}), person);

  const FaceClusteringSummary summary = runFull();
  EXPECT_EQ(summary.namedKeptCount, c.hidden ? 0 : 1);
  EXPECT_EQ(clusterOf(first), person);
  EXPECT_EQ(clusterOf(second), person);
  EXPECT_EQ(clusterOf(stranger), person);
  EXPECT_NE(clusterOf(alone), person);
  const FaceCluster kept = cluster(person);
  EXPECT_EQ(kept.name, c.hidden ? std::nullopt : std::optional<QString>(QStringLiteral("Ann")));
  EXPECT_EQ(kept.hidden, c.hidden);
  EXPECT_EQ(kept.nameAnchorFaceId, first);
  EXPECT_EQ(kept.photoCount, c.anchorDeleted ? 3 : 4);
  if (!c.anchorDeleted) EXPECT_EQ(clusterOf(anchor), person);
  // A synced (named) person goes to the cloud again with its new anchor.
  EXPECT_EQ(db->rawSelect(QStringLiteral("SELECT person_dirty FROM face_clusters WHERE id = ?"), {person})
                .front()
                .integer(QStringLiteral("person_dirty")),
            c.hidden ? 0 : 1);

  // The moved anchor holds the person through the next run as well.
  runFull();
  EXPECT_EQ(clusterOf(first), person);
  EXPECT_EQ(cluster(person).nameAnchorFaceId, first);
}

INSTANTIATE_TEST_SUITE_P(Cases, LostAnchorTest,
                         ::testing::Values(LostAnchorCase{"NamedAnchorDeleted", false, true},
                                           LostAnchorCase{"NamedAnchorWithoutVector", false, false},
                                           LostAnchorCase{"HiddenAnchorDeleted", true, true},
                                           LostAnchorCase{"HiddenAnchorWithoutVector", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaceClusteringServiceTest, TwoNamedPeopleChainedIntoOneGroupAreKeptApartByTheNearestAnchor) {
  // One arc of faces that DBSCAN chains into one group; Ann anchored at 0 degrees, Bo at 100.
  std::vector<qint64> faces;
  for (const double degrees : {0.0, 20.0, 45.0, 75.0, 100.0}) faces.push_back(addFace(onArc(degrees)));
  const qint64 ann = addCluster(faces[0]);
  db->updateFaceClusterName(ann, QStringLiteral("Ann"));
  const qint64 bo = addCluster(faces[4]);
  db->updateFaceClusterName(bo, QStringLiteral("Bo"));

  EXPECT_EQ(runFull(), (FaceClusteringSummary{5, 1, 5, 0, 2}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(clusterOf(faces[i]), ann) << i;
  for (int i = 3; i < 5; ++i) EXPECT_EQ(clusterOf(faces[i]), bo) << i;
  EXPECT_EQ(cluster(bo).name, QStringLiteral("Bo"));
  EXPECT_EQ(cluster(ann).photoCount, 3);
  EXPECT_EQ(cluster(bo).photoCount, 2);
  EXPECT_EQ(db->getMediaIdsForFaceClusterName(QStringLiteral("Bo")).size(), 2u);
}

// ---- placing one face

struct AssignCase {
  const char* name;
  std::optional<QString> threshold;
  double similarity;
  bool joins;
};

class AssignTest : public FaceClusteringServiceTest, public ::testing::WithParamInterface<AssignCase> {};

TEST_P(AssignTest, JoinsTheNearestClusterAtTheThresholdAsAFullRunWould) {
  const AssignCase& c = GetParam();
  if (c.threshold) store("face_clustering_threshold", *c.threshold);
  store("face_clustering_min_faces", QStringLiteral("2"));
  const qint64 person = addCluster();
  const qint64 representative = addFace(vec({{0, 1}}), person);
  db->setRepresentativeFace(person, representative);
  db->refreshFaceClusterCount(person);
  // A cluster whose picture has no vector is passed over.
  const qint64 blind = addCluster();
  db->setRepresentativeFace(blind, addFace(std::nullopt, blind));
  const qint64 face = addFace(near(0, c.similarity, 1));

  const qint64 placed = assign(face);
  EXPECT_EQ(clusterOf(face), placed);
  EXPECT_EQ(placed == person, c.joins);
  if (c.joins) {
    EXPECT_EQ(cluster(person).photoCount, 2);
  } else {
    EXPECT_EQ(cluster(placed).representativeFaceId, face);
    EXPECT_EQ(cluster(placed).photoCount, 1);
  }
  EXPECT_EQ(setting("face_clustering_threshold"), c.threshold.value_or(QStringLiteral("0.5")));

  // A full run over the same two faces groups them the same way.
  runFull();
  EXPECT_EQ(clusterOf(face) == clusterOf(representative), c.joins);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AssignTest,
    ::testing::Values(AssignCase{"NothingStoredJudgesBy05Not045", std::nullopt, 0.47, false},
                      AssignCase{"NothingStoredJoinsAbove05", std::nullopt, 0.52, true},
                      AssignCase{"Stored045Joins047", QStringLiteral("0.45"), 0.47, true},
                      AssignCase{"Stored045Refuses044", QStringLiteral("0.45"), 0.44, false},
                      AssignCase{"ExactlyTheThresholdJoins", QStringLiteral("0.5"), 0.5, true},
                      AssignCase{"ClampedTo08Refuses079", QStringLiteral("0.95"), 0.79, false},
                      AssignCase{"ClampedTo08Joins081", QStringLiteral("0.95"), 0.81, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The people a placement holds in memory are read again after any change to them made since,
// here on another connection to the library; a placement that used the people it read before
// would place the second face as the last column says it must not.
class ChangedPeopleTest;

struct ChangedPeopleCase {
  const char* name;
  // Makes the change on `other` to the person whose representative lies on axis 0; answers where
  // a face on `faceAxis` belongs now (0: a person of its own).
  std::function<qint64(ChangedPeopleTest&, DatabaseService& other, qint64 person, qint64 representative)> change;
  int faceAxis;
};

class ChangedPeopleTest : public FaceClusteringServiceTest, public ::testing::WithParamInterface<ChangedPeopleCase> {
 public:
  using FaceClusteringServiceTest::addCluster;
  using FaceClusteringServiceTest::addFace;
};

TEST_P(ChangedPeopleTest, APlacementSeesTheChangeMadeSinceTheLastOne) {
  const ChangedPeopleCase& c = GetParam();
  const qint64 person = addCluster();
  const qint64 representative = addFace(vec({{0, 1}}), person);
  db->setRepresentativeFace(person, representative);
  ASSERT_EQ(assign(addFace(near(0, 0.9, 3))), person);

  const std::unique_ptr<DatabaseService> other = DatabaseService::_openAtSync(db->path(), clock);
  const qint64 expected = c.change(*this, *other, person, representative);
  const qint64 face = addFace(near(c.faceAxis, 0.9, 3));
  const qint64 placed = assign(face);
  if (expected == 0) {
    EXPECT_EQ(cluster(placed).representativeFaceId, face);
  } else {
    EXPECT_EQ(placed, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedPeopleTest,
    ::testing::Values(
        ChangedPeopleCase{"ANewRepresentative",
                          [](ChangedPeopleTest& t, DatabaseService& other, qint64 person, qint64) {
                            other.setRepresentativeFace(person, t.addFace(vec({{1, 1}}), person));
                            return person;
                          },
                          1},
        ChangedPeopleCase{"APersonAdded",
                          [](ChangedPeopleTest& t, DatabaseService& other, qint64, qint64) {
                            const qint64 added = t.addCluster();
                            other.setRepresentativeFace(added, t.addFace(vec({{1, 1}}), added));
                            return added;
                          },
                          1},
        ChangedPeopleCase{"APersonDeleted",
                          [](ChangedPeopleTest&, DatabaseService& other, qint64 person, qint64) {
                            other.deleteFaceCluster(person);
                            return qint64{0};
                          },
                          0},
        ChangedPeopleCase{"TheRepresentativesVectorChanged",
                          [](ChangedPeopleTest&, DatabaseService& other, qint64 person, qint64 representative) {
                            other.updateFaceEmbedding(representative, vec({{1, 1}}));
                            return person;
                          },
                          1},
        ChangedPeopleCase{"TheRepresentativeFaceDeleted",
                          [](ChangedPeopleTest&, DatabaseService& other, qint64, qint64 representative) {
                            other.rawSelect(QStringLiteral("DELETE FROM faces WHERE id = ?"), {representative});
                            return qint64{0};
                          },
                          0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaceClusteringServiceTest, APersonAPlacementStartedIsFoundByTheNext) {
  const qint64 first = assign(addFace(vec({{0, 1}})));
  const qint64 second = assign(addFace(vec({{1, 1}})));
  EXPECT_NE(first, second);
  EXPECT_EQ(assign(addFace(near(1, 0.9, 3))), second);
  EXPECT_EQ(assign(addFace(near(0, 0.9, 3))), first);
  EXPECT_EQ(clusterCount(), 2);
}

TEST_F(FaceClusteringServiceTest, AFaceWithoutAWholeVectorOrIdIsRefused) {
  FaceRecord face;
  face.id = addFace(std::nullopt);
  face.embedding = std::vector<float>(256, 0.0f);
  try {
    awaitTask(service.assignToNearestCluster(face));
    ADD_FAILURE() << "no error";
  } catch (const ArgumentError& error) {
    EXPECT_TRUE(QString::fromStdString(error.what()).endsWith(QStringLiteral("got 256"))) << error.what();
  }
  face.id.reset();
  face.embedding = vec({{0, 1}});
  EXPECT_THROW(awaitTask(service.assignToNearestCluster(face)), ArgumentError);
  EXPECT_EQ(clusterCount(), 0);
}

TEST_F(FaceClusteringServiceTest, WithoutAnyClusterAPlacedFaceStartsOne) {
  const qint64 face = addFace(vec({{0, 1}}));
  const qint64 placed = assign(face);
  EXPECT_EQ(clusterOf(face), placed);
  EXPECT_EQ(cluster(placed).representativeFaceId, face);
}

// Faces placed by their ids, in one transaction, as if placed one after the other: a later face
// joins the person an earlier one of the batch started; a face without a vector is left out; a
// write that fails keeps nothing of the batch, not even in the people held for the next one.
TEST_F(FaceClusteringServiceTest, StoredFacesArePlacedTogetherAsOneAfterTheOther) {
  const qint64 starts = addFace(vec({{1, 1}}));
  const qint64 joinsIt = addFace(near(1, 0.9, 3));
  const qint64 joinsKnown = addFace(near(0, 0.9, 4));
  const qint64 noVector = addFace(std::nullopt);
  const std::vector<qint64> batch{starts, joinsIt, joinsKnown, noVector};
  EXPECT_EQ(awaitTask(service.placeStoredFaces(batch)), std::nullopt);  // no people at all yet
  EXPECT_EQ(clusterCount(), 0);

  const qint64 knownFace = addFace(vec({{0, 1}}));
  const qint64 known = addCluster(knownFace);
  db->assignFaceToCluster(knownFace, known);
  exec(QStringLiteral("CREATE TRIGGER fail_place BEFORE UPDATE OF cluster_id ON faces WHEN NEW.id = %1 "
                      "BEGIN SELECT RAISE(ABORT, 'disk full'); END")
           .arg(joinsKnown));
  EXPECT_THROW(awaitTask(service.placeStoredFaces(batch)), DatabaseException);
  EXPECT_EQ(clusterCount(), 1);
  for (const qint64 face : batch) EXPECT_EQ(clusterOf(face), std::nullopt) << face;

  exec(QStringLiteral("DROP TRIGGER fail_place"));
  EXPECT_EQ(awaitTask(service.placeStoredFaces(batch)), std::optional<std::size_t>(3));
  EXPECT_EQ(clusterCount(), 2);
  ASSERT_TRUE(clusterOf(starts).has_value());
  EXPECT_NE(clusterOf(starts), known);
  EXPECT_EQ(clusterOf(joinsIt), clusterOf(starts));
  EXPECT_EQ(cluster(*clusterOf(starts)).representativeFaceId, starts);
  EXPECT_EQ(cluster(*clusterOf(starts)).photoCount, 2);
  EXPECT_EQ(clusterOf(joinsKnown), known);
  EXPECT_EQ(cluster(known).photoCount, 2);
  EXPECT_EQ(clusterOf(noVector), std::nullopt);
}

// ---- representatives and photo counts

TEST_F(FaceClusteringServiceTest, TheRepresentativeIsTheBestScoringFaceAndTheEarlierOnATie) {
  // 0.04 x 0.9 x sqrt(400) = 0.72 against 0.05 x 0.5 x sqrt(1000), about 0.79.
  const qint64 sharp = addFace(near(0, 0.95, 20), std::nullopt, addMedia(std::nullopt, 400.0), 0.2, 0.2, 0.9);
  const qint64 plain = addFace(near(0, 0.95, 21), std::nullopt, addMedia(), 0.25, 0.2);
  exec(QStringLiteral("UPDATE faces SET confidence = NULL WHERE id = ?"), {plain});
  const qint64 twinA = addFace(near(10, 0.95, 30));
  const qint64 twinB = addFace(near(10, 0.95, 31));

  runFull();
  EXPECT_EQ(clusterOf(sharp), clusterOf(plain));
  EXPECT_EQ(cluster(*clusterOf(plain)).representativeFaceId, plain);
  EXPECT_EQ(cluster(*clusterOf(twinA)).representativeFaceId, twinA);
  EXPECT_EQ(clusterOf(twinA), clusterOf(twinB));
}

TEST_F(FaceClusteringServiceTest, PhotoCountsTakeCopiesWithOnePerceptualHashOnce) {
  const qint64 copyA = addMedia(7);
  const qint64 copyB = addMedia(7);
  const qint64 unhashed = addMedia();
  std::vector<qint64> faces{addFace(near(0, 0.9, 20), std::nullopt, copyA),
                            addFace(near(0, 0.9, 21), std::nullopt, copyB),
                            addFace(near(0, 0.9, 22), std::nullopt, unhashed),
                            addFace(near(0, 0.9, 23), std::nullopt, unhashed), addFace(near(0, 0.9, 24))};

  runFull();
  const qint64 person = *clusterOf(faces[0]);
  EXPECT_EQ(cluster(person).photoCount, 3);  // the copies, the unhashed photo, the last photo

  // A third copy placed later adds nothing.
  EXPECT_EQ(assign(addFace(near(0, 0.9, 25), std::nullopt, addMedia(7))), person);
  EXPECT_EQ(cluster(person).photoCount, 3);
}

// ---- failures and overlapping runs

TEST_F(FaceClusteringServiceTest, AFailureWhileWritingLeavesThePreviousGroupingWhole) {
  // Two people that earlier placements put into one cluster; a run would split them.
  const qint64 old = addCluster();
  std::vector<qint64> faces;
  for (int i = 0; i < 2; ++i) faces.push_back(addFace(near(0, 0.9, 20 + i), old));
  for (int i = 0; i < 2; ++i) faces.push_back(addFace(near(10, 0.9, 30 + i), old));
  db->setRepresentativeFace(old, faces[0]);
  db->refreshFaceClusterCount(old);
  // In the library's schema, not a temporary one: the run writes through a connection of its own.
  exec(QStringLiteral("CREATE TRIGGER fail_cleanup BEFORE DELETE ON face_clusters "
                      "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));

  EXPECT_THROW(runFull(), DatabaseException);
  EXPECT_FALSE(service.isRunning());
  for (const qint64 face : faces) EXPECT_EQ(clusterOf(face), old);
  EXPECT_EQ(clusterCount(), 1);
  EXPECT_EQ(cluster(old).photoCount, 4);
  EXPECT_EQ(cluster(old).representativeFaceId, faces[0]);

  exec(QStringLiteral("DROP TRIGGER fail_cleanup"));
  EXPECT_EQ(runFull(), (FaceClusteringSummary{4, 2, 4, 0, 0}));
  EXPECT_EQ(partition(faces), (std::set<std::set<int>>{{0, 1}, {2, 3}}));
  EXPECT_FALSE(db->getFaceCluster(old));
}

TEST_F(FaceClusteringServiceTest, VectorsOfDifferentLengthsEndTheRunBeforeAnyWrite) {
  const qint64 old = addCluster();
  const qint64 face = addFace(vec({{0, 1}}), old);
  std::vector<float> longer = vec({{0, 1}});
  longer.push_back(0.0f);
  addFace(longer, old);

  EXPECT_THROW(runFull(), ArgumentError);
  EXPECT_FALSE(service.isRunning());
  EXPECT_EQ(clusterOf(face), old);
  EXPECT_EQ(clusterCount(), 1);
}

TEST_F(FaceClusteringServiceTest, ASecondRunWhileTheFirstWaitsForItsWorkerAnswersZeros) {
  addFace(vec({{0, 1}}));
  addFace(near(0, 0.9, 1));

  HeldWorkerPool pool;
  QCoro::Task<FaceClusteringSummary> first = service.runFullClustering();
  EXPECT_TRUE(service.isRunning());
  EXPECT_EQ(awaitTask(service.runFullClustering()), FaceClusteringSummary{});
  pool.release();
  EXPECT_EQ(awaitTask(std::move(first)), (FaceClusteringSummary{2, 1, 2, 0, 0}));
  EXPECT_FALSE(service.isRunning());
}

// ---- what the user does while a run waits for its worker, and merges

// Two people, each an unnamed cluster of three faces that earlier placements made.
struct TwoPeople {
  std::vector<qint64> faces;  // 0-2 on axis 0, 3-5 on axis 10
  qint64 first = 0;
  qint64 second = 0;
};

class UserEditsTest : public FaceClusteringServiceTest {
 protected:
  TwoPeople twoPeople() {
    TwoPeople people;
    people.first = addCluster();
    people.second = addCluster();
    for (int i = 0; i < 3; ++i) people.faces.push_back(addFace(near(0, 0.9, 20 + i), people.first));
    for (int i = 0; i < 3; ++i) people.faces.push_back(addFace(near(10, 0.9, 30 + i), people.second));
    db->setRepresentativeFace(people.first, people.faces[0]);
    db->setRepresentativeFace(people.second, people.faces[3]);
    db->refreshAllFaceClusterCounts();
    return people;
  }
  void expectIn(const std::vector<qint64>& faces, std::initializer_list<int> which, qint64 cluster) {
    for (const int i : which) EXPECT_EQ(clusterOf(faces[static_cast<std::size_t>(i)]), cluster) << "face " << i;
  }
};

TEST_F(UserEditsTest, ANameOrHiddenFlagSetWhileTheRunWaitsIsKept) {
  const TwoPeople people = twoPeople();
  HeldWorkerPool pool;
  QCoro::Task<FaceClusteringSummary> running = service.runFullClustering();
  db->updateFaceClusterName(people.first, QStringLiteral("Ann"));
  db->setFaceClusterHidden(people.second, true);
  pool.release();

  EXPECT_EQ(awaitTask(std::move(running)), (FaceClusteringSummary{6, 2, 6, 0, 1}));
  expectIn(people.faces, {0, 1, 2}, people.first);
  expectIn(people.faces, {3, 4, 5}, people.second);
  EXPECT_EQ(cluster(people.first).name, QStringLiteral("Ann"));
  EXPECT_TRUE(cluster(people.second).hidden);
  EXPECT_EQ(clusterCount(), 2);
}

TEST_F(UserEditsTest, AMergeMadeWhileTheRunWaitsIsKept) {
  const TwoPeople people = twoPeople();
  HeldWorkerPool pool;
  QCoro::Task<FaceClusteringSummary> running = service.runFullClustering();
  db->mergeFaceClusters(people.first, people.second);
  pool.release();

  awaitTask(std::move(running));
  expectIn(people.faces, {0, 1, 2, 3, 4, 5}, people.first);
  EXPECT_EQ(cluster(people.first).photoCount, 6);
  EXPECT_EQ(clusterCount(), 1);
}

// Who is merged into whom, named or not: the merged person keeps every face the merge gave it,
// and faces like them that come later join it too.
struct MergeCase {
  const char* name;
  std::optional<QString> targetName;
  std::optional<QString> sourceName;
  std::optional<QString> keptName;
};

class MergeThroughRegroupingTest : public UserEditsTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MergeThroughRegroupingTest, TheMergedPersonKeepsItsFacesThroughLaterRuns) {
  const MergeCase& c = GetParam();
  TwoPeople people = twoPeople();
  const qint64 stranger = addFace(vec({{40, 1}}));
  runFull();
  const qint64 target = *clusterOf(people.faces[0]);
  const qint64 source = *clusterOf(people.faces[3]);
  if (c.targetName) db->updateFaceClusterName(target, *c.targetName);
  if (c.sourceName) db->updateFaceClusterName(source, *c.sourceName);
  ASSERT_EQ(db->mergeFaceClusters(target, source), 3);

  runFull();
  expectIn(people.faces, {0, 1, 2, 3, 4, 5}, target);
  EXPECT_NE(clusterOf(stranger), target);
  EXPECT_EQ(cluster(target).name, c.keptName);
  EXPECT_EQ(cluster(target).photoCount, 6);

  // A later face like the merged-in ones joins the merged person; the next run holds it all.
  people.faces.push_back(addFace(near(10, 0.9, 33)));
  runFull();
  runFull();
  expectIn(people.faces, {0, 1, 2, 3, 4, 5, 6}, target);
  EXPECT_EQ(cluster(target).photoCount, 7);
  EXPECT_EQ(cluster(target).name, c.keptName);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeThroughRegroupingTest,
    ::testing::Values(MergeCase{"UnnamedIntoUnnamed", std::nullopt, std::nullopt, std::nullopt},
                      MergeCase{"UnnamedIntoNamed", QStringLiteral("Ann"), std::nullopt, QStringLiteral("Ann")},
                      MergeCase{"NamedIntoUnnamed", std::nullopt, QStringLiteral("Bo"), QStringLiteral("Bo")},
                      MergeCase{"NamedIntoNamed", QStringLiteral("Ann"), QStringLiteral("Bo"), QStringLiteral("Ann")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UserEditsTest, MergesChainIntoTheLastTarget) {
  TwoPeople people = twoPeople();
  const qint64 third = addCluster();
  for (int i = 0; i < 3; ++i) people.faces.push_back(addFace(near(50, 0.9, 60 + i), third));
  db->setRepresentativeFace(third, people.faces[6]);
  db->mergeFaceClusters(people.first, people.second);
  db->mergeFaceClusters(third, people.first);

  runFull();
  expectIn(people.faces, {0, 1, 2, 3, 4, 5, 6, 7, 8}, third);
  EXPECT_EQ(clusterCount(), 1);
}

}  // namespace
}  // namespace zentu::testing
