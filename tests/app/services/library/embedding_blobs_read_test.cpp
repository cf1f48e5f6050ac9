#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "shared/vector_blob.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>
#include <tuple>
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
  for (const Folder& f : {Folder{"/photos", false}, Folder{"/photos/hidden/", true}, Folder{"C:\\vault\\", true},
                          Folder{"/trail//", true}}) {
    ScanFolder folder;
    folder.path = QString::fromUtf8(f.path);
    folder.isPrivate = f.isPrivate;
    folder.addedAt = 1;
    db->insertScanFolder(folder);
  }
  const char* const paths[] = {
      "/photos/a.jpg",          "/photos/hidden/b.jpg",   "/photos/hidden-not/c.jpg", "/photos/hidden",
      "C:\\vault\\d.jpg",       "C:\\vault/e.jpg",        "C:\\vaulted\\f.jpg",       "/trail/g.jpg",
      "/photos/HIDDEN/h.jpg",   "/photos/hidden\\i.jpg",  "/elsewhere/j.jpg",
  };
  int n = 0;
  for (const char* path : paths) {
    MediaItem item;
    item.filePath = QString::fromUtf8(path);
    item.fileHash = QStringLiteral("%1").arg(++n, 64, 16, QChar(u'0'));
    item.mediaType = QStringLiteral("image");
    item.indexedAt = 1;
    const qint64 id = db->insertMedia(item);
    for (int frame = 0; frame < 2; ++frame) {
      EmbeddingRecord record;
      record.mediaId = id;
      record.modelId = DatabaseService::kSearchModelId;
      record.timestampMs = frame * 500;
      record.vector = {static_cast<float>(n), static_cast<float>(frame), 0.5f};
      record.createdAt = 1;
      db->upsertEmbedding(record);
    }
  }

  std::set<qint64> publicIds;
  for (const SqlRow& row : db->rawSelect(QStringLiteral("SELECT id FROM public_media"))) {
    publicIds.insert(*row.integer(QStringLiteral("id")));
  }
  ASSERT_GT(publicIds.size(), 0u);
  ASSERT_LT(publicIds.size(), std::size(paths));

  for (const bool privateOnly : {false, true}) {
    using Row = std::tuple<qint64, qint64, std::vector<float>>;
    std::vector<Row> records;
    for (const EmbeddingRecord& r : db->getEmbeddingsForModel(DatabaseService::kSearchModelId, privateOnly)) {
      records.emplace_back(r.mediaId, r.timestampMs, r.vector);
      EXPECT_EQ(publicIds.count(r.mediaId) == 0, privateOnly) << r.mediaId;
    }
    std::vector<Row> blobs;
    db->readEmbeddingBlobsForModel(DatabaseService::kSearchModelId, privateOnly,
                                   [&](qint64 mediaId, qint64 timestampMs, std::span<const std::byte> blob) {
                                     blobs.emplace_back(mediaId, timestampMs, decodeVectorBlob(blob));
                                   });
    EXPECT_EQ(blobs, records) << privateOnly;
  }
  EXPECT_EQ(db->countEmbeddingsOfModel(DatabaseService::kSearchModelId), static_cast<qint64>(2 * std::size(paths)));
  EXPECT_EQ(db->countEmbeddingsOfModel(QStringLiteral("another-model")), 0);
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
  EXPECT_EQ(ids.size(), videos.size());
}

}  // namespace
}  // namespace zentu
