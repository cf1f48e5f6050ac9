// SPDX-License-Identifier: GPL-3.0-or-later
// Image embeddings: how vectors are stored and replaced, which media still need one, the
// privacy switch of the search index, and the retiring of older models.

#include "faces_test_support.h"

#include <sqlite3.h>

#include <algorithm>
#include <ostream>
#include <type_traits>
#include <bit>
#include <cmath>
#include <limits>

namespace zentu::testing {
namespace {

using zentu::testing::PrintTo;

// The parameter tables below write this model as a literal, and their expected values hold only
// while that literal equals the constant.
const QString kModel = DatabaseService::kSearchModelId;
const QString kOldModel = QStringLiteral("clip-vit-b-32");

class EmbeddingsStoreTest : public FaceLibraryTest {
 protected:
  // The defaults describe a still picture's vector: the current model at timestamp 0. The record
  // is filled by position, so the order of its fields matters here. The id of the stored row is
  // returned.
  qint64 addVector(qint64 mediaId, const QString& model = kModel, qint64 timestampMs = 0, qint64 createdAt = 1,
                   std::vector<float> vector = valuesOf(4)) {
    return db->upsertEmbedding(EmbeddingRecord{mediaId, model, timestampMs, std::move(vector), createdAt});
  }
  // The condition is pasted into the SQL as it stands. The default of 1 is true for each row and
  // so counts the whole table.
  qint64 count(const QString& where = QStringLiteral("1")) {
    return scalar(QStringLiteral("SELECT COUNT(*) FROM embeddings WHERE ") + where);
  }
};

// Each item must carry an id, as items read from the store do, because the optional is
// dereferenced without a check.
std::vector<qint64> ids(const std::vector<MediaItem>& items) {
  std::vector<qint64> list;
  for (const MediaItem& item : items) list.push_back(*item.id);
  return list;
}

// Float equality cannot prove an exact round trip: a NaN differs from itself, and -0.0 equals 0.0.
// Comparing the 32 bits of each value settles both.
std::vector<quint32> floatBits(const std::vector<float>& values) {
  std::vector<quint32> bits;
  for (float v : values) bits.push_back(std::bit_cast<quint32>(v));
  return bits;
}

TEST_F(EmbeddingsStoreTest, AVectorIsStoredAsLittleEndianFloatsAndReadsBackBitForBit) {
  const qint64 media = addMedia(QStringLiteral("/p/a.jpg"));
  std::vector<float> vector = valuesOf(512);
  // These values are easily changed by a conversion or by arithmetic on the way: the sign of zero,
  // the payload of a NaN, infinity, and the smallest denormal.
  vector[0] = -0.0f;
  vector[1] = std::bit_cast<float>(0x7FC12345u);  // a NaN with a payload
  vector[2] = std::numeric_limits<float>::infinity();
  vector[3] = std::numeric_limits<float>::denorm_min();
  vector[4] = 1.0f;
  const EmbeddingRecord record{media, kModel, 0, vector, 1'700'000'000};
  db->upsertEmbedding(record);

  const auto blob = db->rawSelect(QStringLiteral("SELECT embedding FROM embeddings")).front().bytes(QStringLiteral("embedding"));
  // 512 floats of 4 bytes make 2048. The 1.0f at index 4 begins at byte 16, and its bits
  // 0x3F800000 are stored as 00 00 80 3f.
  ASSERT_EQ(blob->size(), 2048);
  EXPECT_EQ(blob->mid(16, 4), QByteArray::fromHex("0000803f"));  // 1.0f, least significant byte first

  const auto stored = db->getEmbedding(media, kModel);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(floatBits(stored->vector), floatBits(vector));
  EXPECT_EQ(stored->mediaId, media);
  EXPECT_EQ(stored->modelId, kModel);
  EXPECT_EQ(stored->timestampMs, 0);
  EXPECT_EQ(stored->createdAt, 1'700'000'000);
}

TEST_F(EmbeddingsStoreTest, EmptyVectorsAndRaggedBlobsReadAsWholeValues) {
  const qint64 media = addMedia(QStringLiteral("/p/a.jpg"));
  addVector(media, kModel, 0, 1, {});
  // An empty vector is stored as a blob of length zero and not as NULL, which the row reader
  // rejects.
  EXPECT_EQ(count(QStringLiteral("embedding = x''")), 1);
  EXPECT_TRUE(db->getEmbedding(media, kModel)->vector.empty());

  // 2050 bytes hold 512 whole floats and 2 bytes over. The remainder is dropped on reading and
  // raises no error.
  exec(QStringLiteral("UPDATE embeddings SET embedding = zeroblob(2050)"));
  EXPECT_EQ(db->getEmbedding(media, kModel)->vector.size(), 512u);
}

TEST_F(EmbeddingsStoreTest, UpsertReplacesOnlyTheSameMediaFrameAndModel) {
  const qint64 media = addMedia(QStringLiteral("/p/v.mp4"));
  const qint64 first = addVector(media, kModel, 0, 1, valuesOf(4, 1.0f));
  const qint64 replaced = addVector(media, kModel, 0, 2, valuesOf(4, 2.0f));
  // The replacing row gets a new, higher id instead of keeping the old one, so an id remembered
  // from before an upsert no longer names a row.
  EXPECT_GT(replaced, first);
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(db->getEmbedding(media, kModel)->vector, valuesOf(4, 2.0f));

  // Another frame and another model each make a row of their own, which brings the table from one
  // row to three.
  addVector(media, kModel, 1000, 3);
  addVector(media, kOldModel, 0, 4);
  EXPECT_EQ(count(), 3);
}

TEST_F(EmbeddingsStoreTest, GetEmbeddingGivesTheNewestVectorOfThatModel) {
  const qint64 media = addMedia(QStringLiteral("/p/v.mp4"));
  // The vector with the highest createdAt, 30, is written second of three, so taking the last
  // inserted row would give the wrong one. The other model's vector is newer still, at 99, and
  // must not be considered.
  addVector(media, kModel, 0, 10, valuesOf(4, 1.0f));
  addVector(media, kModel, 2000, 30, valuesOf(4, 3.0f));
  addVector(media, kModel, 1000, 20, valuesOf(4, 2.0f));
  addVector(media, kOldModel, 0, 99, valuesOf(4, 9.0f));

  const auto newest = db->getEmbedding(media, kModel);
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(newest->timestampMs, 2000);
  EXPECT_EQ(newest->vector, valuesOf(4, 3.0f));
  EXPECT_EQ(db->getEmbedding(media, QStringLiteral("none")), std::nullopt);
  EXPECT_EQ(db->getEmbedding(media + 1, kModel), std::nullopt);
}

struct RowCase {
  const char* name;
  // The text after SELECT. No table is involved, so a row can have column types that the store
  // itself would not write.
  const char* select;
  bool valid;
};

class RowToEmbeddingTest : public FaceLibraryTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(RowToEmbeddingTest, ReadsAWholeRowAndRejectsMistypedColumns) {
  const RowCase& c = GetParam();
  const SqlRow row = db->rawSelect(QStringLiteral("SELECT ") + QString::fromLatin1(c.select)).front();
  if (c.valid) {
    // The record has no field for the id, yet the cases with a bad id must throw as well: the
    // whole row is checked, not only the columns that are kept.
    EXPECT_EQ(DatabaseService::_rowToEmbedding(row), (EmbeddingRecord{3, QStringLiteral("m"), 40, {1.0f}, 50}));
  } else {
    EXPECT_THROW(DatabaseService::_rowToEmbedding(row), DatabaseException);
  }
}

// Each failing case spoils one column of the valid row. In embedding_text the value has the right
// length of 4 bytes, so it is the type, text instead of blob, that gets it rejected.
INSTANTIATE_TEST_SUITE_P(
    Rows, RowToEmbeddingTest,
    ::testing::Values(
        RowCase{"whole_row", "1 AS id, 3 AS media_id, 'm' AS model_id, 40 AS timestamp_ms, x'0000803f' AS embedding, "
                             "50 AS created_at", true},
        RowCase{"id_not_an_integer", "'x' AS id, 3 AS media_id, 'm' AS model_id, 40 AS timestamp_ms, "
                                     "x'0000803f' AS embedding, 50 AS created_at", false},
        RowCase{"id_null", "NULL AS id, 3 AS media_id, 'm' AS model_id, 40 AS timestamp_ms, "
                           "x'0000803f' AS embedding, 50 AS created_at", false},
        RowCase{"embedding_null", "1 AS id, 3 AS media_id, 'm' AS model_id, 40 AS timestamp_ms, NULL AS embedding, "
                                  "50 AS created_at", false},
        RowCase{"embedding_text", "1 AS id, 3 AS media_id, 'm' AS model_id, 40 AS timestamp_ms, 'abcd' AS embedding, "
                                  "50 AS created_at", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the privacy switch of the search index

TEST_F(EmbeddingsStoreTest, EmbeddingsForModelSplitThePrivatePartFromThePublicPart) {
  // Private2 begins with the name of the private folder but is a different folder, so a bare
  // prefix comparison would wrongly hide this item.
  const qint64 shown = addMedia(QStringLiteral("/home/u/Private2/a.jpg"));
  const qint64 hidden = addMedia(QStringLiteral("/home/u/Private/b.jpg"));
  const qint64 hiddenDeep = addMedia(QStringLiteral("/home/u/Private/2020/c.jpg"));
  addVector(shown);
  addVector(hidden);
  addVector(hidden, kModel, 1000);
  addVector(hiddenDeep);
  addVector(shown, kOldModel);

  // Duplicates are kept on purpose: an item appears once for each of its vectors, so the one with
  // two frames is expected twice. Sorting makes the check independent of the read order.
  auto mediaOf = [&](bool privateOnly) {
    std::vector<qint64> list;
    for (const auto& record : db->getEmbeddingsForModel(kModel, privateOnly)) list.push_back(record.mediaId);
    std::sort(list.begin(), list.end());
    return list;
  };
  // Without any private folder the private part is empty.
  EXPECT_TRUE(mediaOf(true).empty());
  EXPECT_EQ(mediaOf(false), (std::vector<qint64>{shown, hidden, hidden, hiddenDeep}));

  // The folders are added after the media and vectors, and the split changes at once, so it is
  // worked out when reading. The public parent folder added second does not undo the private one
  // inside it.
  addFolder(QStringLiteral("/home/u/Private"), true);
  addFolder(QStringLiteral("/home/u"), false);
  EXPECT_EQ(mediaOf(true), (std::vector<qint64>{hidden, hidden, hiddenDeep}));
  EXPECT_EQ(mediaOf(false), (std::vector<qint64>{shown}));
  EXPECT_TRUE(db->getEmbeddingsForModel(QStringLiteral("none"), false).empty());
}

// ---- what the upload still has to do

struct MissingCase {
  const char* name;
  const char* type;
  // Copied into videoPosterOnly: 1 marks a video of which only the poster picture is embedded, so
  // it travels with the photos.
  qint64 posterOnly;
  const char* vectorModel;  // null: no vector at all
  bool counted;             // countMediaMissingEmbedding
  bool uploadsAsPhoto;      // getMediaMissingEmbedding
  bool uploadsFrames;       // getVideosMissingFrames
};

class MissingEmbeddingTest : public EmbeddingsStoreTest, public ::testing::WithParamInterface<MissingCase> {};

// The library holds a single item, so each of the three queries can answer only 0 or 1. An item
// still waiting is counted and appears in exactly one of the two lists; an item with a current
// vector appears nowhere.
TEST_P(MissingEmbeddingTest, EachKindOfMediaGoesToItsOwnUpload) {
  const MissingCase& c = GetParam();
  MediaItem item = makeMedia(QStringLiteral("/p/item"), QStringLiteral("h"), QString::fromLatin1(c.type));
  item.videoPosterOnly = c.posterOnly;
  const qint64 media = db->insertMedia(item);
  if (c.vectorModel) addVector(media, QString::fromLatin1(c.vectorModel));

  EXPECT_EQ(db->countMediaMissingEmbedding(kModel), c.counted ? 1 : 0);
  EXPECT_EQ(db->getMediaMissingEmbedding({}, kModel).size(), c.uploadsAsPhoto ? 1u : 0u);
  EXPECT_EQ(db->getVideosMissingFrames(kModel).size(), c.uploadsFrames ? 1u : 0u);
}

// A vector of the older model counts as none at all. A video with frames is counted as waiting but
// is listed only for the frame upload. On a photo the poster flag changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Kinds, MissingEmbeddingTest,
    ::testing::Values(MissingCase{"photo_without_vector", "image", 0, nullptr, true, true, false},
                      MissingCase{"photo_with_vector", "image", 0, "siglip2-vit-b-16", false, false, false},
                      MissingCase{"photo_with_old_model_vector", "image", 0, "clip-vit-b-32", true, true, false},
                      MissingCase{"poster_only_video", "video", 1, nullptr, true, true, false},
                      MissingCase{"poster_only_video_done", "video", 1, "siglip2-vit-b-16", false, false, false},
                      MissingCase{"video_with_frames", "video", 0, nullptr, true, false, true},
                      MissingCase{"video_with_frames_done", "video", 0, "siglip2-vit-b-16", false, false, false},
                      MissingCase{"poster_only_flag_on_a_photo", "image", 1, nullptr, true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The upload sends each listed item's picture to the cloud: nothing private is listed, nor
// counted as waiting for it.
TEST_F(EmbeddingsStoreTest, PrivateMediaAreNeitherUploadedNorCounted) {
  addFolder(QStringLiteral("/private"), true);
  addMedia(QStringLiteral("/private/a.jpg"));
  // The last argument is the index time, not the poster flag, so this is a video that would be due
  // for frame upload. Only its private folder keeps it out of that list.
  MediaItem video = makeMedia(QStringLiteral("/private/b.mp4"), QStringLiteral("h"), QStringLiteral("video"), 1);
  db->insertMedia(video);
  const qint64 shown = addMedia(QStringLiteral("/public/c.jpg"));
  EXPECT_EQ(db->countMediaMissingEmbedding(kModel), 1);
  EXPECT_EQ(ids(db->getMediaMissingEmbedding({}, kModel)), (std::vector<qint64>{shown}));
  EXPECT_TRUE(db->getVideosMissingFrames(kModel).empty());
}

TEST_F(EmbeddingsStoreTest, UploadsTakeNewestFirstUndatedLastInBoundedBatches) {
  // The index time and the date taken are set apart from each other, so the checks can tell which
  // of them decides the order.
  auto media = [&](int n, const char* type, std::optional<qint64> taken, qint64 indexed, qint64 posterOnly = 0) {
    MediaItem item = makeMedia(QStringLiteral("/p/%1").arg(n), QStringLiteral("h"), QString::fromLatin1(type), indexed);
    item.metadata.dateTaken = taken;
    item.videoPosterOnly = posterOnly;
    return db->insertMedia(item);
  };
  const qint64 undatedOld = media(1, "image", {}, 100);
  const qint64 dated2020 = media(2, "image", 1'580'000'000, 1);
  const qint64 undatedNew = media(3, "video", {}, 200, 1);
  const qint64 dated2021 = media(4, "image", 1'610'000'000, 1);
  // Dated items come first, newest date leading, although their index time of 1 is the lowest. The
  // undated ones follow by index time, 200 before 100. The undated video is listed here because it
  // is poster-only.
  EXPECT_EQ(ids(db->getMediaMissingEmbedding({}, kModel)),
            (std::vector<qint64>{dated2021, dated2020, undatedNew, undatedOld}));

  std::vector<qint64> videos;
  db->runInTransaction([&] {
    // With the four items from above, 74 now wait for the photo upload, more than one batch of 64.
    // The new dates lie far before 2020, so the item from 2021 still leads.
    for (int i = 0; i < 70; ++i) media(100 + i, "image", 1'000 + i, 1);
    for (int i = 0; i < 10; ++i) videos.push_back(media(200 + i, "video", 1'000 + i, 1));
  });
  const auto batch = db->getMediaMissingEmbedding({}, kModel);
  EXPECT_EQ(batch.size(), 64u);
  EXPECT_EQ(batch.front().id, dated2021);
  // Ten videos wait and eight are returned. They were added with rising dates, so reading the list
  // backwards gives the expected order, from 1009 down to 1002.
  EXPECT_EQ(ids(db->getVideosMissingFrames(kModel)), (std::vector<qint64>(videos.rbegin(), videos.rbegin() + 8)));
}

TEST_F(EmbeddingsStoreTest, LeftOutIdsAreNeverReturnedHoweverManyThereAre) {
  std::vector<qint64> all;
  for (int i = 0; i < 5; ++i) all.push_back(addMedia(QStringLiteral("/p/%1.jpg").arg(i)));

  QSet<qint64> excluded{all[1], all[3]};
  auto got = ids(db->getMediaMissingEmbedding(excluded, kModel));
  // Only membership is tested here, so the order is removed before comparing.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<qint64>{all[0], all[2], all[4]}));

  // A long upload run skips far more items than SQLite takes bound parameters.
  QSet<qint64> many;
  // Ids that name no media are harmless in the set. The one id left out must still be found, which
  // shows that a large exclusion set neither fails nor swallows the rest.
  for (qint64 id = 1; id <= 40'000; ++id) {
    if (id != all[2]) many.insert(id);
  }
  EXPECT_EQ(ids(db->getMediaMissingEmbedding(many, kModel)), (std::vector<qint64>{all[2]}));
}

// ---- older models

struct StaleCase {
  const char* name;
  // One vector is stored for each entry, so a repeated name stands for several vectors of the same
  // model.
  std::vector<const char*> models;
  // Compared as an exact list, so the names must be written in ascending order and without
  // repeats.
  QStringList distinct;
  bool stale;
};

class StaleModelTest : public EmbeddingsStoreTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(StaleModelTest, OnlyVectorsOfOtherModelsAreStaleAndDeleted) {
  const StaleCase& c = GetParam();
  const qint64 media = addMedia(QStringLiteral("/p/a.jpg"));
  qint64 frame = 0;
  qint64 others = 0;
  for (const char* model : c.models) {
    // The frame number rises with each vector. With a fixed timestamp, a repeated model would
    // replace its earlier row and the expected counts would be too high.
    addVector(media, QString::fromLatin1(model), frame++);
    if (QString::fromLatin1(model) != kModel) ++others;
  }
  EXPECT_EQ(db->getDistinctEmbeddingModelIds(), c.distinct);
  EXPECT_EQ(db->hasStaleEmbeddings(), c.stale);

  // Called without arguments it keeps the current model and returns the number of rows deleted. In
  // the mixed case, 3 of 4 vectors go and 1 stays; with only an older model, the table ends up
  // empty.
  EXPECT_EQ(db->deleteEmbeddingsExcept(), others);
  EXPECT_FALSE(db->hasStaleEmbeddings());
  EXPECT_EQ(count(), static_cast<qint64>(c.models.size()) - others);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, StaleModelTest,
    ::testing::Values(StaleCase{"empty_table", {}, {}, false},
                      StaleCase{"current_model_only", {"siglip2-vit-b-16", "siglip2-vit-b-16"}, {"siglip2-vit-b-16"}, false},
                      StaleCase{"older_model_beside_current",
                                {"siglip2-vit-b-16", "clip-vit-b-32", "clip-vit-b-32", "aaa"},
                                {"aaa", "clip-vit-b-32", "siglip2-vit-b-16"},
                                true},
                      StaleCase{"older_model_alone", {"clip-vit-b-32"}, {"clip-vit-b-32"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentu::testing
