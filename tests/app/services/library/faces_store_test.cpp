// SPDX-License-Identifier: GPL-3.0-or-later
// Detected faces: how they are stored, which count as embedded, what the face jobs are handed,
// the sweeps of faces that cannot be real, and the per-media detection flag.

#include "faces_test_support.h"

#include <sqlite3.h>

#include <algorithm>
#include <ostream>
#include <type_traits>

namespace zentu::testing {
namespace {

using FacesStoreTest = FaceLibraryTest;

using zentu::testing::PrintTo;

// Keeps the order the store returned, unlike the clustering overload below, so comparing the
// result with a vector also checks that the query hands the faces out in the right order.
std::vector<qint64> faceIds(const std::vector<FaceNeedingEmbedding>& faces) {
  std::vector<qint64> ids;
  for (const auto& f : faces) ids.push_back(f.faceId);
  return ids;
}

// Sorts the ids first, so a comparison checks which faces came back and not their order. Nothing
// here relies on the row order of getAllFacesForClustering.
std::vector<qint64> faceIds(const std::vector<FaceForClustering>& faces) {
  std::vector<qint64> ids;
  for (const auto& f : faces) ids.push_back(f.faceId);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Reads the row through plain SQL first and through the store's own readers afterwards. A column
// written wrongly could be read back equally wrongly by the store and go unnoticed; the raw select
// rules that out.
TEST_F(FacesStoreTest, InsertFaceWritesEveryColumnAndReadsBackThroughTheJobs) {
  const qint64 media = addMedia(QStringLiteral("/p/a.jpg"));
  const qint64 cluster = addCluster();
  FaceRecord face;
  face.mediaId = media;
  // The four box values differ, so swapped columns show. They are also exact in binary (0.375 is
  // 1/4 + 1/8), which lets the test compare with plain equality, including the product 0.5 * 0.375
  // = 0.1875 further down.
  face.bboxX = 0.125;
  face.bboxY = 0.25;
  face.bboxW = 0.5;
  face.bboxH = 0.375;
  face.embedding = valuesOf(512);
  // With the offset the landmarks start at 100 - 7 = 93 while the embedding starts at -7, so
  // storing one blob in the place of the other cannot pass.
  face.kps = valuesOf(10, 100.0f);
  face.clusterId = cluster;
  face.confidence = 0.93;
  face.createdAt = 1'700'000'123;
  face.timestampMs = 4500;
  face.blurScore = 88.5;
  const qint64 id = db->insertFace(face);

  const auto rows = db->rawSelect(QStringLiteral("SELECT * FROM faces WHERE id = ?"), {id});
  ASSERT_EQ(rows.size(), 1u);
  const SqlRow& row = rows.front();
  EXPECT_EQ(row.integer(QStringLiteral("media_id")), media);
  EXPECT_EQ(row.real(QStringLiteral("bbox_x")), 0.125);
  EXPECT_EQ(row.real(QStringLiteral("bbox_y")), 0.25);
  EXPECT_EQ(row.real(QStringLiteral("bbox_w")), 0.5);
  EXPECT_EQ(row.real(QStringLiteral("bbox_h")), 0.375);
  // 512 floats of four bytes make 2048 bytes. The values themselves are compared through
  // getFaceEmbedding a few lines below.
  EXPECT_EQ(row.bytes(QStringLiteral("face_embedding"))->size(), 2048);
  EXPECT_EQ(row.bytes(QStringLiteral("kps_blob")), DatabaseService::_floatsToBlob(face.kps));
  EXPECT_EQ(row.integer(QStringLiteral("cluster_id")), cluster);
  EXPECT_EQ(row.real(QStringLiteral("confidence")), 0.93);
  EXPECT_EQ(row.integer(QStringLiteral("created_at")), 1'700'000'123);
  EXPECT_EQ(row.integer(QStringLiteral("timestamp_ms")), 4500);
  EXPECT_EQ(row.real(QStringLiteral("blur_score")), 88.5);
  EXPECT_EQ(db->getFaceEmbedding(id), face.embedding);

  const auto clustering = db->getAllFacesForClustering();
  ASSERT_EQ(clustering.size(), 1u);
  // The area is derived from the box, 0.5 * 0.375. The absent value is the blur score: clustering
  // takes it from the media row, where none is set, and not from the 88.5 stored with the face
  // above.
  EXPECT_EQ(clustering.front(), (FaceForClustering{id, media, cluster, 0.93, 0.5 * 0.375, std::nullopt, *face.embedding}));
}

// Follows one face through its two stages. It is inserted without embedding, cluster or blur score
// and is listed as waiting; updateFaceEmbedding then takes it off that list and makes it count as
// embedded.
TEST_F(FacesStoreTest, AFaceAtDetectionTimeHasAnEmptyEmbeddingAndWaitsForOne) {
  const qint64 media = addMedia(QStringLiteral("/p/a.jpg"));
  // The waiting entry carries the thumbnail path of the face's media, joined in by the query, so
  // one is set here to have something to compare.
  setMediaColumn(media, "thumbnail_path", QStringLiteral("/thumbs/h.jpg"));
  FaceRecord face;
  face.mediaId = media;
  face.bboxX = 0.1;
  face.bboxY = 0.2;
  face.bboxW = 0.3;
  face.bboxH = 0.4;
  face.kps = valuesOf(10);
  face.confidence = 0.7;
  const qint64 id = db->insertFace(face);

  // A zero-byte blob, not NULL: the column does not take NULL.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM faces WHERE face_embedding = x'' AND blur_score IS NULL "
                                  "AND cluster_id IS NULL")),
            1);
  // An empty blob reads back as no embedding, not as a vector of length zero; callers can test the
  // optional alone.
  EXPECT_EQ(db->getFaceEmbedding(id), std::nullopt);
  EXPECT_EQ(db->getFacesNeedingEmbedding(10),
            (std::vector<FaceNeedingEmbedding>{{id, media, 0.1, 0.2, 0.3, 0.4, face.kps, QStringLiteral("/thumbs/h.jpg")}}));

  // The vector must have the full 512 values: a face with a shorter blob would stay on the waiting
  // list, as the length cases below show.
  const std::vector<float> vector = valuesOf(512, 3.0f);
  db->updateFaceEmbedding(id, vector);
  EXPECT_EQ(db->getFaceEmbedding(id), vector);
  EXPECT_TRUE(db->getFacesNeedingEmbedding(10).empty());
  EXPECT_EQ(db->countEmbeddedFaces(), 1);
}

// One blob length and what the different readers make of it. The expectations are separate fields
// because the readers do not share one test: clustering accepts blobs of 2048 bytes and more,
// while countEmbeddedFaces wants exactly 2048.
struct EmbeddedCase {
  const char* name;
  int bytes;
  bool waitsForEmbedding;
  std::optional<size_t> readValues;  // what getFaceEmbedding gives
  bool counted;                      // countEmbeddedFaces
  bool clustered;                    // getAllFacesForClustering and the orphan count
};

class EmbeddedFaceTest : public FaceLibraryTest, public ::testing::WithParamInterface<EmbeddedCase> {};

// addFace writes the blob by SQL, so lengths that are no whole number of floats can be stored too.
// The face has no cluster, so it is an orphan whenever clustering sees it, and one flag can stand
// for both calls.
TEST_P(EmbeddedFaceTest, BlobLengthDecidesWhatEachJobSees) {
  const EmbeddedCase& c = GetParam();
  const qint64 face = addFace(addMedia(QStringLiteral("/p/a.jpg")), c.bytes);

  EXPECT_EQ(!db->getFacesNeedingEmbedding(10).empty(), c.waitsForEmbedding);
  EXPECT_EQ(db->getFaceNeedingEmbedding(face).has_value(), c.waitsForEmbedding);
  const auto embedding = db->getFaceEmbedding(face);
  // The blob is made of zero bytes, so the length is what matters here. Wrapping it in an optional
  // keeps "no embedding" apart from an embedding of zero values.
  EXPECT_EQ(embedding ? std::optional<size_t>(embedding->size()) : std::nullopt, c.readValues);
  EXPECT_EQ(db->countEmbeddedFaces(), c.counted ? 1 : 0);
  EXPECT_EQ(db->getAllFacesForClustering().size(), c.clustered ? 1u : 0u);
  EXPECT_EQ(db->countOrphanFacesNeedingPromotion(), c.clustered ? 1 : 0);
}

// Around the limit of 512 * 4 = 2048 bytes: 2044 holds 511 values and still waits, 2052 holds 513
// and is read in full, and 2050 is read as 512 values with the two spare bytes dropped. The last
// two are clustered yet not counted as embedded.
INSTANTIATE_TEST_SUITE_P(Lengths, EmbeddedFaceTest,
                         ::testing::Values(EmbeddedCase{"empty", 0, true, std::nullopt, false, false},
                                           EmbeddedCase{"one_value_short", 2044, true, std::nullopt, false, false},
                                           EmbeddedCase{"exactly_512_values", 2048, false, 512, true, true},
                                           EmbeddedCase{"one_value_long", 2052, false, 513, false, true},
                                           EmbeddedCase{"trailing_bytes", 2050, false, 512, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Of the three faces one is embedded and clustered, one embedded without a cluster, and one still
// waiting. Just the second is an orphan: lacking a cluster is not enough, the face needs an
// embedding to be promoted with.
TEST_F(FacesStoreTest, OrphanCountLeavesOutClusteredFaces) {
  const qint64 media = addMedia(QStringLiteral("/p/a.jpg"));
  const qint64 cluster = addCluster();
  addFace(media, 2048, cluster);
  addFace(media, 2048);
  addFace(media, 0);
  EXPECT_EQ(db->countOrphanFacesNeedingPromotion(), 1);
  EXPECT_EQ(db->countEmbeddedFaces(), 2);
}

// Crosses private and public media with waiting and embedded faces, so a query that checks one of
// the two conditions and forgets the other returns a wrong id.
TEST_F(FacesStoreTest, PrivateFacesAreClusteredButNeverEmbeddedCroppedOrDetected) {
  // Nothing is set on the media row itself. The photo is private because its path lies under a
  // folder row marked private.
  addFolder(QStringLiteral("/home/u/Private"), true);
  const qint64 hidden = addMedia(QStringLiteral("/home/u/Private/a.jpg"));
  const qint64 shown = addMedia(QStringLiteral("/home/u/Photos/b.jpg"));
  // Both media get a thumbnail, so that the missing crop info for the hidden faces can come from
  // privacy alone and not from an absent picture.
  for (qint64 media : {hidden, shown}) setMediaColumn(media, "thumbnail_path", QStringLiteral("/t/x.jpg"));
  const qint64 hiddenWaiting = addFace(hidden, 0);
  const qint64 hiddenEmbedded = addFace(hidden, 2048);
  const qint64 shownWaiting = addFace(shown, 0);
  const qint64 shownEmbedded = addFace(shown, 2048);

  EXPECT_EQ(faceIds(db->getFacesNeedingEmbedding(10)), (std::vector<qint64>{shownWaiting}));
  for (const qint64 face : {hiddenWaiting, hiddenEmbedded, shownWaiting, shownEmbedded}) {
    EXPECT_EQ(db->getFaceNeedingEmbedding(face).has_value(), face == shownWaiting) << face;
  }
  EXPECT_EQ(db->getFaceCropInfo(hiddenEmbedded), std::nullopt);
  EXPECT_EQ(db->getFaceCropInfo(hiddenWaiting), std::nullopt);
  EXPECT_TRUE(db->getFaceCropInfo(shownEmbedded).has_value());
  // The shown photo already has two faces and is still handed out for detection: what counts is
  // the flag on the media row, not whether faces exist.
  EXPECT_EQ(db->getMediaMissingFaceDetection(10), (std::vector<qint64>{shown}));
  EXPECT_EQ(faceIds(db->getAllFacesForClustering()), (std::vector<qint64>{hiddenEmbedded, shownEmbedded}));

  // Read by their ids at once, in id order whatever the order asked, an id without a row passed over.
  const std::vector<qint64> asked{shownEmbedded, 9999, shownWaiting, hiddenEmbedded, hiddenWaiting};
  // The lookup by ids filters like the plain list: of the five ids asked, one has no row, two are
  // embedded already and one is private, which leaves shownWaiting.
  EXPECT_EQ(faceIds(db->getFacesNeedingEmbeddingAmong(asked)), (std::vector<qint64>{shownWaiting}));
  // Reading stored vectors by id makes no difference between private and public, in line with
  // clustering. The waiting faces are left out because they have no vector to give.
  const auto vectors = db->getFaceEmbeddings(asked);
  // An ASSERT, because the loop below uses i as an index into a vector of two ids; with more
  // results it would read past the end.
  ASSERT_EQ(vectors.size(), 2u);
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    EXPECT_EQ(vectors[i].first, (std::vector<qint64>{hiddenEmbedded, shownEmbedded})[i]);
    EXPECT_EQ(vectors[i].second, db->getFaceEmbedding(vectors[i].first));
  }
}

// Waiting and embedded faces alternate, so the limit has to count waiting faces and not rows. If
// the first three rows were taken and filtered afterwards, a limit of 3 would give two faces.
TEST_F(FacesStoreTest, FacesNeedingEmbeddingComeOldestFirstUpToTheLimit) {
  const qint64 media = addMedia(QStringLiteral("/p/a.jpg"));
  std::vector<qint64> waiting;
  for (int i = 0; i < 5; ++i) {
    waiting.push_back(addFace(media, 0));
    addFace(media, 2048);
  }
  // addFace stores the same created_at for each face, so "oldest" is decided by the id here, which
  // grows with insertion.
  EXPECT_EQ(faceIds(db->getFacesNeedingEmbedding(3)), (std::vector<qint64>(waiting.begin(), waiting.begin() + 3)));
  EXPECT_EQ(faceIds(db->getFacesNeedingEmbedding(1)), (std::vector<qint64>{waiting.front()}));
  EXPECT_EQ(faceIds(db->getFacesNeedingEmbedding(1'000'000)), waiting);
  // A page starts after the last face of the one before.
  EXPECT_EQ(faceIds(db->getFacesNeedingEmbedding(2, waiting[1])), (std::vector<qint64>{waiting[2], waiting[3]}));
  // Asking for what follows the last waiting face gives an empty page, which is how a caller that
  // pages through the list can tell that it has reached the end.
  EXPECT_TRUE(db->getFacesNeedingEmbedding(2, waiting.back()).empty());
}

// The mark must hold in both ways of asking, the list and the lookup of a single face, or a face
// that failed would be tried again through the other one. The second face shows that the mark
// touches its own row alone.
TEST_F(FacesStoreTest, AFaceGivenUpOnIsNoLongerOfferedForEmbedding) {
  const qint64 media = addMedia(QStringLiteral("/p/a.jpg"));
  const qint64 first = addFace(media, 0);
  const qint64 second = addFace(media, 0);
  db->markFaceEmbeddingFailed(first);
  EXPECT_EQ(faceIds(db->getFacesNeedingEmbedding(10)), (std::vector<qint64>{second}));
  EXPECT_EQ(db->getFaceNeedingEmbedding(first), std::nullopt);
  // Stops the test if the face is absent, since the next line dereferences the result.
  ASSERT_TRUE(db->getFaceNeedingEmbedding(second).has_value());
  EXPECT_EQ(db->getFaceNeedingEmbedding(second)->faceId, second);
  // It stays a face of the photo: nothing else about it changes.
  EXPECT_EQ(db->rawSelect(QStringLiteral("SELECT COUNT(*) AS n FROM faces")).front().integer(QStringLiteral("n")), 2);
}

// Covers three states of the landmark column: NULL, a blob of zero length and ten stored floats.
// The first two must both read as absent, so that a caller does not take an empty list for
// landmarks. The media row has no thumbnail either.
TEST_F(FacesStoreTest, LandmarksAndThumbnailAreAbsentWhenNothingUsableIsStored) {
  const qint64 media = addMedia(QStringLiteral("/p/a.jpg"));
  // addFace does not name kps_blob in its INSERT, so this face keeps NULL there.
  const qint64 nullKps = addFace(media, 0);
  const qint64 emptyKps = addFace(media, 0);
  const qint64 someKps = addFace(media, 0);
  exec(QStringLiteral("UPDATE faces SET kps_blob = x'' WHERE id = ?"), {emptyKps});
  exec(QStringLiteral("UPDATE faces SET kps_blob = ? WHERE id = ?"),
       {DatabaseService::_floatsToBlob(valuesOf(10)), someKps});

  const auto faces = db->getFacesNeedingEmbedding(10);
  // The order is asserted before the entries are read by index, so faces[0] to faces[2] below
  // stand for the three faces in the order they were added.
  ASSERT_EQ(faceIds(faces), (std::vector<qint64>{nullKps, emptyKps, someKps}));
  EXPECT_EQ(faces[0].kps, std::nullopt);
  EXPECT_EQ(faces[1].kps, std::nullopt);
  EXPECT_EQ(faces[2].kps, valuesOf(10));
  EXPECT_EQ(faces[0].thumbnailPath, std::nullopt);
}

// The two faces lie on different media: one with a blur score, a confidence and a box of 0.5 *
// 0.25 = 0.125, the other with none of the optional values. Absent values must arrive as absent
// and not as 0, which would read as a real measurement.
TEST_F(FacesStoreTest, ClusteringRowsCarryTheMediaBlurAndAbsentValues) {
  const qint64 sharp = addMedia(QStringLiteral("/p/a.jpg"));
  const qint64 unknown = addMedia(QStringLiteral("/p/b.jpg"));
  setMediaColumn(sharp, "blur_score", 321.5);
  const qint64 a = addFace(sharp, 2048, std::nullopt, 0.5, 0.25);
  const qint64 b = addFace(unknown, 2048);
  exec(QStringLiteral("UPDATE faces SET confidence = 0.8 WHERE id = ?"), {a});

  auto faces = db->getAllFacesForClustering();
  // Sorted by id so that the indexes below are certain, without making the order of the query part
  // of what is tested.
  std::sort(faces.begin(), faces.end(), [](const auto& l, const auto& r) { return l.faceId < r.faceId; });
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces[0].confidence, 0.8);
  EXPECT_EQ(faces[0].blurScore, 321.5);
  EXPECT_EQ(faces[0].bboxArea, 0.125);
  EXPECT_EQ(faces[0].embedding.size(), 512u);
  EXPECT_EQ(faces[1].faceId, b);
  EXPECT_EQ(faces[1].confidence, std::nullopt);
  EXPECT_EQ(faces[1].blurScore, std::nullopt);
  EXPECT_EQ(faces[1].clusterId, std::nullopt);
}

// A box size given as fractions of the picture's sides, and whether deleteTinyFaces should remove
// a face of that size.
struct TinyCase {
  const char* name;
  double w, h;
  bool swept;
};

class TinyFaceTest : public FaceLibraryTest, public ::testing::WithParamInterface<TinyCase> {};

// The second face covers 0.3 * 0.3 = 0.09 of the picture and has to survive in each case, so a
// sweep that deletes too much fails as well. The media row has no pixel size; this sweep judges by
// the fraction alone.
TEST_P(TinyFaceTest, FacesBelowHalfAPercentOfThePictureAreSwept) {
  const TinyCase& c = GetParam();
  const qint64 media = addMedia(QStringLiteral("/p/a.jpg"));
  addFace(media, 2048, std::nullopt, c.w, c.h);
  addFace(media, 2048, std::nullopt, 0.3, 0.3);
  EXPECT_EQ(db->deleteTinyFaces(), c.swept ? 1 : 0);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM faces")), c.swept ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(Boxes, TinyFaceTest,
                         ::testing::Values(TinyCase{"area_0_0049", 0.07, 0.07, true},
                                           TinyCase{"area_exactly_0_005", 0.1, 0.05, false},
                                           TinyCase{"thin_but_tall", 0.01, 0.9, false},
                                           TinyCase{"thin_and_short", 0.01, 0.4, true},
                                           TinyCase{"zero_width", 0.0, 0.5, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The picture's size in pixels, where either side may be unknown, and the face's box as fractions
// of it. The sweep needs both, since the size of a face in pixels is the fraction times the side.
struct ImplausibleCase {
  const char* name;
  std::optional<qint64> width, height;
  double w, h;
  bool swept;
};

class ImplausibleFaceTest : public FaceLibraryTest, public ::testing::WithParamInterface<ImplausibleCase> {};

TEST_P(ImplausibleFaceTest, FacesTooSmallInPixelsOrOnTooSmallPicturesAreSwept) {
  const ImplausibleCase& c = GetParam();
  const qint64 media = addMedia(QStringLiteral("/p/a.jpg"));
  setMediaColumn(media, "original_width", toSqlValue(c.width));
  setMediaColumn(media, "original_height", toSqlValue(c.height));
  addFace(media, 2048, std::nullopt, c.w, c.h);
  // A face on another picture of known, ample size is never touched.
  const qint64 other = addMedia(QStringLiteral("/p/b.jpg"));
  // On this picture the face measures 0.1 * 4000 = 400 by 0.1 * 3000 = 300 pixels, far above the
  // limits, so it shows that a sweep of the first picture does not reach others.
  setMediaColumn(other, "original_width", qint64{4000});
  setMediaColumn(other, "original_height", qint64{3000});
  addFace(other, 2048, std::nullopt, 0.1, 0.1);

  EXPECT_EQ(db->deleteImplausibleFaces(), c.swept ? 1 : 0);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM faces WHERE media_id = ?"), {media}), c.swept ? 0 : 1);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM faces WHERE media_id = ?"), {other}), 1);
}

// The pixel limit is 20 per side and either side can fail it: 0.004 * 4000 = 16 is swept despite a
// height of 300, 0.25 * 80 = 20 stays, 0.2375 * 80 = 19 goes. A picture with a 60 pixel side loses
// a face of 54 by 450, while 64 is enough. With an unknown or zero side nothing can be worked out,
// so the face is kept.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ImplausibleFaceTest,
    ::testing::Values(ImplausibleCase{"16px_wide_on_4000x3000", 4000, 3000, 0.004, 0.1, true},
                      ImplausibleCase{"unknown_size_is_kept", std::nullopt, std::nullopt, 0.004, 0.004, false},
                      ImplausibleCase{"half_known_size_is_kept", 4000, std::nullopt, 0.004, 0.004, false},
                      ImplausibleCase{"zero_size_is_kept", 0, 0, 0.004, 0.004, false},
                      ImplausibleCase{"60x500_picture_loses_even_big_faces", 60, 500, 0.9, 0.9, true},
                      ImplausibleCase{"64px_short_side_is_enough", 64, 500, 0.5, 0.5, false},
                      ImplausibleCase{"exactly_20px_is_kept", 80, 80, 0.25, 0.25, false},
                      ImplausibleCase{"19px_high_is_swept", 80, 80, 0.25, 0.2375, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Goes through the conditions one after the other, from an id without a row to a face whose media
// has a usable thumbnail path. The face has an empty embedding blob throughout: cropping does not
// depend on it.
TEST_F(FacesStoreTest, CropInfoNeedsAStoredFaceAndAThumbnail) {
  const qint64 media = addMedia(QStringLiteral("/p/a.jpg"));
  const qint64 face = addFace(media, 0, std::nullopt, 0.5, 0.25);
  EXPECT_EQ(db->getFaceCropInfo(face + 100), std::nullopt);
  EXPECT_EQ(db->getFaceCropInfo(face), std::nullopt);  // thumbnail NULL
  setMediaColumn(media, "thumbnail_path", QString());
  EXPECT_EQ(db->getFaceCropInfo(face), std::nullopt);
  setMediaColumn(media, "thumbnail_path", QStringLiteral("/t/h.jpg"));
  // The corner 0.1, 0.1 is what addFace writes for its faces; width and height are the ones passed
  // above.
  EXPECT_EQ(db->getFaceCropInfo(face), (FaceCropInfo{0.1, 0.1, 0.5, 0.25, QStringLiteral("/t/h.jpg")}));
}

// Both media are marked as detected and the job list is checked to be empty first. Their return at
// the end can then come from nothing but the reset flag.
TEST_F(FacesStoreTest, DeleteAllFaceDataEmptiesPeopleAndReopensEveryMediaForDetection) {
  const qint64 a = addMedia(QStringLiteral("/p/a.jpg"));
  const qint64 b = addMedia(QStringLiteral("/p/b.jpg"));
  db->markMediaFaceDetected(a);
  db->markMediaFaceDetected(b);
  addFace(a, 2048, addCluster(QStringLiteral("Ana")));
  EXPECT_TRUE(db->getMediaMissingFaceDetection(10).empty());

  db->deleteAllFaceData();
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM faces")), 0);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM face_clusters")), 0);
  EXPECT_EQ(db->getMediaMissingFaceDetection(10).size(), 2u);
}

// Three tables are involved, and a failure in one must leave the others as they were. Otherwise
// faces would be gone while their media still counted as detected, and no job would look for them
// again.
TEST_F(FacesStoreTest, DeleteAllFaceDataIsAllOrNothing) {
  const qint64 media = addMedia(QStringLiteral("/p/a.jpg"));
  db->markMediaFaceDetected(media);
  addFace(media, 2048, addCluster(QStringLiteral("Ana")));
  // The trigger makes the reset of the flag fail. RAISE(ABORT) undoes the statement it stops and
  // not the earlier ones of a transaction, so faces and clusters deleted before it come back only
  // if the whole call is rolled back.
  exec(QStringLiteral("CREATE TEMP TRIGGER fail_reset BEFORE UPDATE OF face_detected ON media "
                      "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));

  EXPECT_THROW(db->deleteAllFaceData(), DatabaseException);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM faces")), 1);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM face_clusters")), 1);
  EXPECT_EQ(scalar(QStringLiteral("SELECT face_detected FROM media WHERE id = ?"), {media}), 1);
}

// The time that counts is the date taken, else the file's creation date, else the time of
// indexing. The four open media therefore rank as 500, 400, 300 and 300, and the video takes its
// place among the images.
TEST_F(FacesStoreTest, MediaMissingDetectionComeNewestFirstWhateverTheirKind) {
  auto media = [&](const char* path, const char* type, std::optional<qint64> taken, std::optional<qint64> created,
                   qint64 indexed) {
    MediaItem item = makeMedia(QString::fromLatin1(path), QStringLiteral("h"), QString::fromLatin1(type), indexed);
    item.metadata.dateTaken = taken;
    item.metadata.fileCreatedAt = created;
    return db->insertMedia(item);
  };
  const qint64 indexedOnly = media("/p/a.jpg", "image", {}, {}, 500);
  const qint64 video = media("/p/v.mp4", "video", 400, {}, 1);
  const qint64 created = media("/p/c.jpg", "image", {}, 300, 1);
  // Has the same time as the row before it, once as date taken and once as creation date. The tie
  // goes to the row inserted first, which keeps the order stable from call to call.
  const qint64 tieLater = media("/p/t2.jpg", "image", 300, {}, 1);
  // With a date of 1000 this one would come first, so its absence from the list shows that the
  // detection flag is respected.
  const qint64 done = media("/p/done.jpg", "image", 1000, {}, 1);
  db->markMediaFaceDetected(done);

  EXPECT_EQ(db->getMediaMissingFaceDetection(10), (std::vector<qint64>{indexedOnly, video, created, tieLater}));
  EXPECT_EQ(db->getMediaMissingFaceDetection(2), (std::vector<qint64>{indexedOnly, video}));
}

// The two sides are read separately, so one can be known while the other is not. A missing row
// gives the same empty result as a row without sizes, and a caller cannot tell the two apart from
// it.
TEST_F(FacesStoreTest, DimensionsAreAbsentPerSideAndForMissingRows) {
  const qint64 media = addMedia(QStringLiteral("/p/a.jpg"));
  EXPECT_EQ(db->getMediaDimensions(media), (MediaDimensions{}));
  setMediaColumn(media, "original_width", qint64{4000});
  EXPECT_EQ(db->getMediaDimensions(media), (MediaDimensions{4000, std::nullopt}));
  setMediaColumn(media, "original_height", qint64{3000});
  EXPECT_EQ(db->getMediaDimensions(media), (MediaDimensions{4000, 3000}));
  EXPECT_EQ(db->getMediaDimensions(media + 1), (MediaDimensions{}));
}

}  // namespace
}  // namespace zentu::testing
