// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "shared/vector_blob.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace zentu {
namespace {

// The lean read that packs the search index must return exactly the rows of the record read,
// in the same order, and split the library at the private folders as the public_media view does.
TEST(EmbeddingBlobsReadTest, MatchesTheRecordReadAndThePrivacyView) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const ManualClock clock;
  auto db = DatabaseService::_openAtSync(dir.path() + QStringLiteral("/library.db"), clock);
  struct Folder {
    const char* path;
    bool isPrivate;
  };
  // The folders end in no separator, one slash, one backslash and two slashes, so the comparison
  // with the view also covers how a trailing separator is treated. The private /photos/hidden/
  // lies inside the public /photos, which covers nesting.
  for (const Folder& f : {Folder{"/photos", false}, Folder{"/photos/hidden/", true}, Folder{"C:\\vault\\", true},
                          Folder{"/trail//", true}}) {
    ScanFolder folder;
    folder.path = QString::fromUtf8(f.path);
    folder.isPrivate = f.isPrivate;
    folder.addedAt = 1;
    db->insertScanFolder(folder);
  }
  // These paths probe the edges of matching a folder by prefix: a neighbour that shares only the
  // start of the name, a file with the folder's own path, the other separator after the folder,
  // another letter case, and a path under no folder. Which side each belongs to is not written
  // here. It is taken from the view further down, so the test demands agreement with the view
  // rather than a fixed answer.
  const char* const paths[] = {
      "/photos/a.jpg",          "/photos/hidden/b.jpg",   "/photos/hidden-not/c.jpg", "/photos/hidden",
      "C:\\vault\\d.jpg",       "C:\\vault/e.jpg",        "C:\\vaulted\\f.jpg",       "/trail/g.jpg",
      "/photos/HIDDEN/h.jpg",   "/photos/hidden\\i.jpg",  "/elsewhere/j.jpg",
  };
  int n = 0;
  for (const char* path : paths) {
    MediaItem item;
    item.filePath = QString::fromUtf8(path);
    // The counter is padded to 64 hexadecimal digits, so every item gets its own hash: 1 gives 63
    // zeros and a 1, and 10 ends in an a.
    item.fileHash = QStringLiteral("%1").arg(++n, 64, 16, QChar(u'0'));
    item.mediaType = QStringLiteral("image");
    item.indexedAt = 1;
    const qint64 id = db->insertMedia(item);
    for (int frame = 0; frame < 2; ++frame) {
      EmbeddingRecord record;
      record.mediaId = id;
      record.modelId = DatabaseService::kSearchModelId;
      record.timestampMs = frame * 500;
      // The media number and the frame are written into the vector itself, so a blob delivered
      // with another row's ids would show up as a difference. All three values are exact in a
      // float, which makes plain equality enough.
      record.vector = {static_cast<float>(n), static_cast<float>(frame), 0.5f};
      record.createdAt = 1;
      db->upsertEmbedding(record);
    }
  }

  std::set<qint64> publicIds;
  for (const SqlRow& row : db->rawSelect(QStringLiteral("SELECT id FROM public_media"))) {
    publicIds.insert(*row.integer(QStringLiteral("id")));
  }
  // Both sides must hold something. If every item were public, or none, one pass of the loop below
  // would compare two empty lists and prove nothing.
  ASSERT_GT(publicIds.size(), 0u);
  ASSERT_LT(publicIds.size(), std::size(paths));

  for (const bool privateOnly : {false, true}) {
    using Row = std::tuple<qint64, qint64, std::vector<float>>;
    std::vector<Row> records;
    for (const EmbeddingRecord& r : db->getEmbeddingsForModel(DatabaseService::kSearchModelId, privateOnly)) {
      records.emplace_back(r.mediaId, r.timestampMs, r.vector);
      // An id missing from the view is private, so "not in the view" has to equal the side that
      // was asked for. This ties the record read to the view, and the blob comparison below then
      // ties the lean read to both.
      EXPECT_EQ(publicIds.count(r.mediaId) == 0, privateOnly) << r.mediaId;
    }
    std::vector<Row> blobs;
    db->readEmbeddingBlobsForModel(DatabaseService::kSearchModelId, privateOnly,
                                   [&](qint64 mediaId, qint64 timestampMs, std::span<const std::byte> blob) {
                                     blobs.emplace_back(mediaId, timestampMs, decodeVectorBlob(blob));
                                   });
    // Neither list has been sorted yet, so this compares the order as well as the content. It has
    // to come before the sort of the records further down.
    EXPECT_EQ(blobs, records) << privateOnly;

    // Asked for every media of both sides, and for ids that name none (more ids than one
    // statement takes), the read by media still gives the side's rows alone.
    std::vector<qint64> asked;
    // The library holds 11 media, so nearly all of these 600 ids match nothing and must simply add
    // no rows.
    for (qint64 id = 1; id <= 600; ++id) asked.push_back(id);
    std::vector<Row> byMedia;
    db->readEmbeddingBlobsOfMedia(DatabaseService::kSearchModelId, privateOnly, asked,
                                  [&](qint64 mediaId, qint64 timestampMs, std::span<const std::byte> blob) {
                                    byMedia.emplace_back(mediaId, timestampMs, decodeVectorBlob(blob));
                                  });
    // The order of the read by media is not part of this check, so both lists are sorted. Tuples
    // sort by media id, then timestamp, then vector, and duplicates survive, so a row delivered
    // twice would still fail the comparison.
    std::sort(byMedia.begin(), byMedia.end());
    std::sort(records.begin(), records.end());
    EXPECT_EQ(byMedia, records) << privateOnly;
  }
  // The count takes no privacy switch and covers both sides: 11 paths with two frames each make
  // 22. A model without vectors counts as 0.
  EXPECT_EQ(db->countEmbeddingsOfModel(DatabaseService::kSearchModelId), static_cast<qint64>(2 * std::size(paths)));
  EXPECT_EQ(db->countEmbeddingsOfModel(QStringLiteral("another-model")), 0);
}

// ---- the parallel read of the whole matrix

struct Row {
  qint64 mediaId;
  qint64 timestampMs;
  std::vector<float> values;
  // The values are compared as floats and must match exactly, with no tolerance. That holds here
  // because both reads decode the same stored bytes and the test vectors contain no NaN, which
  // would be unequal even to itself.
  bool operator==(const Row&) const = default;
};

// Copies each row out of the matrix, so the result stays valid when the argument is a member of a
// temporary, as in several calls below.
std::vector<Row> rowsOf(const EmbeddingMatrix& matrix) {
  std::vector<Row> rows;
  for (std::size_t r = 0; r < matrix.rows(); ++r) {
    rows.push_back({matrix.mediaIds()[r], matrix.timestampsMs()[r],
                    std::vector<float>(matrix.row(r).begin(), matrix.row(r).end())});
  }
  return rows;
}

// The same form for the record read, in the order the records came, so that results of both reads
// can be compared directly.
std::vector<Row> rowsOf(const std::vector<EmbeddingRecord>& records) {
  std::vector<Row> rows;
  for (const EmbeddingRecord& r : records) rows.push_back({r.mediaId, r.timestampMs, r.vector});
  return rows;
}

// A library of public and private media (folders of both separators, a trailing one, a
// neighbour whose name only starts like a private folder's), several frames each, with ids
// interleaved so that every reader's range holds both kinds.
class ParallelEmbeddingReadTest : public ::testing::Test {
 protected:
  // A full vector takes 5 floats of 4 bytes, 20 bytes in all. The blob sizes in the odd-blob cases
  // further down are chosen around that number.
  static constexpr std::size_t kDim = 5;

  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    db = DatabaseService::_openAtSync(path(), clock);
    for (const auto& [folderPath, isPrivate] : {std::pair{"/photos", false}, std::pair{"/photos/hidden/", true},
                                                std::pair{"C:\\vault\\", true}}) {
      ScanFolder folder;
      folder.path = QString::fromUtf8(folderPath);
      folder.isPrivate = isPrivate;
      folder.addedAt = 1;
      db->insertScanFolder(folder);
    }
    const char* const paths[] = {"/photos/a%1.jpg", "/photos/hidden/b%1.jpg", "/photos/hidden-not/c%1.jpg",
                                 "C:\\vault\\d%1.jpg", "C:\\vaulted\\e%1.jpg", "/elsewhere/f%1.jpg"};
    // Media i gets 1 + i % 3 frames, so 40 media make 14 * 1 + 13 * 2 + 13 * 3 = 79 vectors. The
    // path cycles through six patterns while the ids rise, which mixes the sides: 58 vectors are
    // public and 21 private.
    db->runInTransaction([&] {
      for (int i = 0; i < 40; ++i) {
        const qint64 id = addMedia(QString::fromUtf8(paths[i % std::size(paths)]).arg(i));
        for (int frame = 0; frame < 1 + i % 3; ++frame) addVector(*db, id, frame * 500, vectorOf(i, frame));
      }
    });
  }

  QString path() const { return dir.path() + QStringLiteral("/library.db"); }

  // Needs the store that SetUp opens. The running counter keeps the hashes distinct for media
  // added later by single tests too.
  qint64 addMedia(const QString& filePath) {
    MediaItem item;
    item.filePath = filePath;
    item.fileHash = QStringLiteral("%1").arg(++_hashes, 64, 16, QChar(u'0'));
    item.mediaType = QStringLiteral("image");
    item.indexedAt = 1;
    return db->insertMedia(item);
  }

  // The values follow from the two arguments alone: i = 7 and frame = 2 give 7.2, 8.2, 9.2, 10.2
  // and 11.2. The first value therefore tells which media and frame a row came from.
  static std::vector<float> vectorOf(int i, int frame) {
    std::vector<float> values(kDim);
    for (std::size_t k = 0; k < kDim; ++k) values[k] = static_cast<float>(i) + static_cast<float>(frame) / 10 + k;
    return values;
  }

  // The store is a parameter because some tests write through a second connection to the same
  // file. Writing the same media and timestamp again would replace the row, so callers that want
  // more rows must vary the timestamp.
  static void addVector(DatabaseService& store, qint64 mediaId, qint64 timestampMs, std::vector<float> values) {
    EmbeddingRecord record;
    record.mediaId = mediaId;
    record.modelId = DatabaseService::kSearchModelId;
    record.timestampMs = timestampMs;
    record.vector = std::move(values);
    record.createdAt = 1;
    store.upsertEmbedding(record);
  }

  // Parallel even for this small library; counts the times the readers' snapshots were taken.
  EmbeddingReadOptions parallel(unsigned readers = 3) {
    EmbeddingReadOptions options;
    options.readers = readers;
    options.minRowsPerReader = 1;
    // The hook captures the fixture, so the options must not be used after the test ends. Tests
    // that assign their own hook have to raise the counter themselves.
    options.beforeSnapshotCheck = [this] { ++snapshotsTaken; };
    return options;
  }

  // With a single reader the read stays on the store's own connection, which gives the reference
  // result for the parallel one.
  static EmbeddingReadOptions ownConnection() {
    EmbeddingReadOptions options;
    options.readers = 1;
    return options;
  }

  // Members are destroyed in reverse order, so the store closes before the clock it was given goes
  // away and before the folder with its file is removed. Keep the store declared after both.
  QTemporaryDir dir;
  const ManualClock clock;
  std::unique_ptr<DatabaseService> db;
  int snapshotsTaken = 0;

 private:
  int _hashes = 0;
};

TEST_F(ParallelEmbeddingReadTest, RowsComeInTheRecordReadsOrderSplitAtThePrivateFolders) {
  for (const unsigned readers : {2u, 3u, 7u}) {
    for (const bool privateOnly : {false, true}) {
      const std::vector<Row> expected =
          rowsOf(db->getEmbeddingsForModel(DatabaseService::kSearchModelId, privateOnly));
      // The smaller side has 21 rows, so even seven readers have several rows each to put in
      // order.
      ASSERT_GT(expected.size(), 10u);
      snapshotsTaken = 0;
      const PackedEmbeddings packed =
          db->readEmbeddingMatrixForModel(DatabaseService::kSearchModelId, privateOnly, &allocateEmbeddingBuffer,
                                          parallel(readers));
      // One call of the hook means that the readers were used and that their first set of
      // snapshots was accepted. Zero would mean the store's own connection did the work, and the
      // row comparison alone could not tell.
      EXPECT_EQ(snapshotsTaken, 1) << "the read did not run in parallel";
      EXPECT_EQ(rowsOf(packed.matrix), expected) << readers << " readers, private " << privateOnly;
      EXPECT_EQ(packed.matrix.dim(), kDim);
      // The capacity is counted over the whole model, so it is 79 for either side although only 58
      // or 21 rows are filled.
      EXPECT_EQ(packed.capacityRows,
                static_cast<std::size_t>(db->countEmbeddingsOfModel(DatabaseService::kSearchModelId)));
    }
  }
}

TEST_F(ParallelEmbeddingReadTest, AnEmptyLibraryOrSideGivesAnEmptyMatrix) {
  // The private vectors stay, so the first read finds a table that has rows but none for its side.
  // The private read after it shows that the emptiness belongs to the side and not to the table.
  db->rawSelect(QStringLiteral("DELETE FROM embeddings WHERE media_id IN (SELECT id FROM public_media)"));
  const PackedEmbeddings publicSide = db->readEmbeddingMatrixForModel(
      DatabaseService::kSearchModelId, false, &allocateEmbeddingBuffer, parallel());
  EXPECT_TRUE(publicSide.matrix.empty());
  EXPECT_EQ(publicSide.matrix.dim(), 0u);
  EXPECT_GT(rowsOf(db->readEmbeddingMatrixForModel(DatabaseService::kSearchModelId, true, &allocateEmbeddingBuffer,
                                                   parallel())
                       .matrix)
                .size(),
            0u);

  db->rawSelect(QStringLiteral("DELETE FROM embeddings"));
  for (const bool privateOnly : {false, true}) {
    const PackedEmbeddings packed = db->readEmbeddingMatrixForModel(DatabaseService::kSearchModelId, privateOnly,
                                                                    &allocateEmbeddingBuffer, parallel());
    EXPECT_TRUE(packed.matrix.empty());
    EXPECT_EQ(packed.matrix.dim(), 0u);
  }
}

// A stored vector of another length: the parallel read ends exactly as the one-connection read
// does, which fails the load naming the row, or (for bytes that make no whole value) reads it.
struct OddBlobCase {
  const char* name;
  const char* row;    // which public row's blob is replaced: "first", "middle" or "last"
  const char* bytes;  // its new value, as SQL
  bool fails;
};

class OddBlobTest : public ParallelEmbeddingReadTest, public ::testing::WithParamInterface<OddBlobCase> {};

TEST_P(OddBlobTest, EndsAsTheOneConnectionReadEnds) {
  // The row is picked by embedding id among the public rows: the first, the last by reversing the
  // order, or the 21st of 58 through offset 20.
  const OddBlobCase& c = GetParam();
  const QString order = QString::fromUtf8(c.row) == QStringLiteral("last") ? QStringLiteral("DESC")
                                                                            : QStringLiteral("ASC");
  const int offset = QString::fromUtf8(c.row) == QStringLiteral("middle") ? 20 : 0;
  // The two-string form of arg fills %1 and %2 in one pass and leaves %3 for the number.
  db->rawSelect(QStringLiteral("UPDATE embeddings SET embedding = %1 WHERE id = (SELECT id FROM embeddings WHERE "
                               "media_id IN (SELECT id FROM public_media) ORDER BY id %2 LIMIT 1 OFFSET %3)")
                    .arg(QString::fromUtf8(c.bytes), order)
                    .arg(offset));
  // Reduces a read to either its error text or its rows, so two reads can be compared with one
  // equality. Only the dimension error is turned into a value; any other exception still fails the
  // test.
  auto outcome = [&](const EmbeddingReadOptions& options) -> std::variant<std::string, std::vector<Row>> {
    try {
      return rowsOf(db->readEmbeddingMatrixForModel(DatabaseService::kSearchModelId, false, &allocateEmbeddingBuffer,
                                                    options)
                        .matrix);
    } catch (const EmbeddingDimensionError& error) {
      return std::string(error.what());
    }
  };
  const auto expected = outcome(ownConnection());
  // Checks the reference first. Otherwise two reads that were wrong in the same way would agree
  // and pass.
  EXPECT_EQ(std::holds_alternative<std::string>(expected), c.fails);
  EXPECT_EQ(outcome(parallel()), expected);
}

// Against the regular 20 bytes, 8 bytes are 2 floats, 24 are 6 and 0 are none, so those fail. 21
// and 23 bytes still hold 5 whole floats with 1 or 3 bytes over, and read as a normal row of
// zeros.
INSTANTIATE_TEST_SUITE_P(
    Blobs, OddBlobTest,
    ::testing::Values(OddBlobCase{"ShortFirst", "first", "zeroblob(8)", true},
                      OddBlobCase{"ShortInAnotherReadersRange", "middle", "zeroblob(8)", true},
                      OddBlobCase{"LongLast", "last", "zeroblob(24)", true},
                      OddBlobCase{"EmptyInTheMiddle", "middle", "zeroblob(0)", true},
                      OddBlobCase{"TrailingByteInTheMiddle", "middle", "zeroblob(21)", false},
                      OddBlobCase{"TrailingBytesFirst", "first", "zeroblob(23)", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Another connection commits while the readers take their snapshots: the readers start again,
// and the matrix is the library after the commit, never a mixture of before and after.
TEST_F(ParallelEmbeddingReadTest, ACommitWhileTheSnapshotsAreTakenIsReadWhole) {
  auto writer = DatabaseService::_openAtSync(path(), clock);
  // The media row is committed before the read starts and has no vector yet, so its vector arrives
  // only with the commit made inside the hook.
  const qint64 newcomer = addMedia(QStringLiteral("/photos/new.jpg"));
  int commits = 0;
  EmbeddingReadOptions options = parallel();
  options.beforeSnapshotCheck = [&] {
    ++snapshotsTaken;
    // Only the first call commits. The second set of snapshots then finds a quiet library and is
    // accepted, which is why the hook runs exactly twice.
    if (commits++ > 0) return;
    writer->runInTransaction([&] {
      writer->rawSelect(QStringLiteral("DELETE FROM embeddings WHERE id = (SELECT min(id) FROM embeddings)"));
      addVector(*writer, newcomer, 0, vectorOf(99, 0));
      // A public folder turns private: its rows leave the public side in every range.
      writer->rawSelect(QStringLiteral("UPDATE scan_folders SET is_private = 1 WHERE path = '/photos'"));
    });
  };
  const PackedEmbeddings packed =
      db->readEmbeddingMatrixForModel(DatabaseService::kSearchModelId, false, &allocateEmbeddingBuffer, options);
  EXPECT_EQ(snapshotsTaken, 2);
  EXPECT_EQ(rowsOf(packed.matrix), rowsOf(db->getEmbeddingsForModel(DatabaseService::kSearchModelId, false)));
  // The files under C:\vaulted and /elsewhere are not below /photos and stay public, so 30 rows
  // remain and the comparison above is not one of two empty lists.
  EXPECT_FALSE(rowsOf(packed.matrix).empty());
}

TEST_F(ParallelEmbeddingReadTest, CommitsAtEverySnapshotHandTheReadToTheStoresConnection) {
  auto writer = DatabaseService::_openAtSync(path(), clock);
  const qint64 media = addMedia(QStringLiteral("/photos/more.jpg"));
  EmbeddingReadOptions options = parallel();
  options.snapshotAttempts = 3;
  options.beforeSnapshotCheck = [&] {
    ++snapshotsTaken;
    // No transaction surrounds this, so each call is a commit of its own. The timestamps 1000,
    // 2000 and 3000 keep the three vectors as separate rows.
    addVector(*writer, media, 1000 * snapshotsTaken, vectorOf(7, snapshotsTaken));
  };
  const PackedEmbeddings packed =
      db->readEmbeddingMatrixForModel(DatabaseService::kSearchModelId, false, &allocateEmbeddingBuffer, options);
  EXPECT_EQ(snapshotsTaken, 3);
  const std::vector<Row> rows = rowsOf(packed.matrix);
  EXPECT_EQ(rows, rowsOf(db->getEmbeddingsForModel(DatabaseService::kSearchModelId, false)));
  ASSERT_FALSE(rows.empty());
  // The media was added last, so its rows end the matrix. Timestamp 3000 there proves that the
  // final read happened after the third commit, and did not reuse an earlier snapshot.
  EXPECT_EQ(rows.back().timestampMs, 3000);
}

// Where other connections cannot see what the store's connection sees, its own connection reads.
TEST_F(ParallelEmbeddingReadTest, AnOpenTransactionOrAnInMemoryLibraryIsReadOnTheOwnConnection) {
  db->runInTransaction([&] {
    // Until the transaction commits, this row exists only for the connection that wrote it.
    // Readers with connections of their own would miss it.
    addVector(*db, addMedia(QStringLiteral("/photos/uncommitted.jpg")), 0, vectorOf(5, 5));
    const PackedEmbeddings packed = db->readEmbeddingMatrixForModel(DatabaseService::kSearchModelId, false,
                                                                    &allocateEmbeddingBuffer, parallel());
    EXPECT_EQ(snapshotsTaken, 0);
    EXPECT_EQ(rowsOf(packed.matrix), rowsOf(db->getEmbeddingsForModel(DatabaseService::kSearchModelId, false)));
  });

  // In SQLite each connection to :memory: gets a separate, empty database, so further readers
  // would find nothing to read.
  auto memory = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
  MediaItem item;
  item.filePath = QStringLiteral("/m/a.jpg");
  item.fileHash = QString(64, u'a');
  item.mediaType = QStringLiteral("image");
  item.indexedAt = 1;
  const qint64 id = memory->insertMedia(item);
  for (int frame = 0; frame < 5; ++frame) addVector(*memory, id, frame, vectorOf(1, frame));
  const PackedEmbeddings packed = memory->readEmbeddingMatrixForModel(DatabaseService::kSearchModelId, false,
                                                                      &allocateEmbeddingBuffer, parallel());
  // The options allow one row per reader, so five rows are not too few for a parallel read. The
  // untouched counter shows that the kind of library decided.
  EXPECT_EQ(snapshotsTaken, 0);
  EXPECT_EQ(packed.matrix.rows(), 5u);
}

TEST(EmbeddingBlobsReadTest, VideoIdsListEveryVideo) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const ManualClock clock;
  auto db = DatabaseService::_openAtSync(dir.path() + QStringLiteral("/library.db"), clock);
  std::set<qint64> videos;
  for (int i = 0; i < 6; ++i) {
    MediaItem item;
    item.filePath = QStringLiteral("/m/%1").arg(i);
    item.fileHash = QStringLiteral("%1").arg(i + 1, 64, 16, QChar(u'0'));
    item.mediaType = i % 2 ? QStringLiteral("video") : QStringLiteral("image");
    item.indexedAt = 1;
    const qint64 id = db->insertMedia(item);
    if (i % 2) videos.insert(id);
  }
  const std::vector<qint64> ids = db->getVideoMediaIds();
  EXPECT_EQ(std::set<qint64>(ids.begin(), ids.end()), videos);
  // The set above hides duplicates, so the plain size is compared too: of six items the three odd
  // ones are videos, and each must be listed once.
  EXPECT_EQ(ids.size(), videos.size());
}

}  // namespace
}  // namespace zentu
