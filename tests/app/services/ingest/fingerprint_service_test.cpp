// SPDX-License-Identifier: GPL-3.0-or-later
// Storing content fingerprints for media rows, and the one-time backfill.

#include "app/services/ingest/fingerprint_service.h"
#include "app/services/library/database_test_support.h"
#include "shared/content_fingerprint.h"
#include "support/await_task.h"
#include "app/services/ingest/image_test_support.h"

#include <QDir>

#include <gtest/gtest.h>

namespace zentu::testing {
namespace {

// Grey levels of a linear congruential generator: coefficients far from their median.
std::vector<int> lcgValues(std::uint32_t seed) {
  // 1024 is 32 x 32, stored row by row; pngOfGrid reads the grid with that same row width.
  std::vector<int> grid(1024);
  std::uint32_t s = seed;
  for (int& v : grid) {
    // Unsigned arithmetic wraps without undefined behaviour, and the mask keeps the state to 31
    // bits.
    s = (s * 1103515245u + 12345u) & 0x7fffffffu;
    // Bits 16 to 23 are used because the lowest bits of such a generator repeat after short
    // periods. The result lies in 0..255, as QColor needs. Seed 1 gives the state 1103527590, so
    // the first grey is 198.
    v = static_cast<int>((s >> 16) & 255u);
  }
  return grid;
}

// A lossless picture whose grey grid is exactly `grid`: scale x scale blocks of grey.
QByteArray pngOfGrid(const std::vector<int>& grid, int scale = 1) {
  return encoded(paint(32 * scale, 32 * scale,
                       [&](int x, int y) {
                         // Integer division maps each block of pixels to one cell: at scale 3,
                         // pixel (4, 7) falls in column 1, row 2, which is index 65.
                         const int v = grid[static_cast<std::size_t>((y / scale) * 32 + x / scale)];
                         return QColor(v, v, v);
                       }),
                 "png");
}

class FingerprintServiceTest : public MemoryLibraryTest {
 protected:
  // Each test gets its own directory, removed together with the fixture.
  QTemporaryDir dir;

  QString writeThumbnail(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    // EXPECT rather than ASSERT, as ASSERT returns without a value and this method has to return
    // the path. The file is closed when it goes out of scope, so the bytes are written out before
    // a caller uses the path.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }
  // The row starts with a date and a camera by default, so a backfill has what it needs to build a
  // key; the model is the same for all rows.
  qint64 insertRow(const QString& path, std::optional<QString> thumbnail, std::optional<qint64> dateTaken = 1'625'423'400,
                   std::optional<QString> make = QStringLiteral("Apple")) {
    MediaItem item = makeMedia(path);
    item.thumbnailPath = std::move(thumbnail);
    item.metadata.dateTaken = dateTaken;
    item.metadata.cameraMake = std::move(make);
    item.metadata.cameraModel = QStringLiteral("iPhone 12");
    return db->insertMedia(item);
  }
};

TEST_F(FingerprintServiceTest, StoresTheThumbnailHashAndTheExifKey) {
  const std::vector<int> grid = lcgValues(1);
  // At scale 3 the picture is 96 x 96, so the service has to bring it back to 32 x 32 before the
  // hash can match that of the bare grid.
  const QString thumbnail = writeThumbnail(QStringLiteral("t.png"), pngOfGrid(grid, 3));
  const qint64 id = insertRow(QStringLiteral("/p/a.jpg"), thumbnail);
  awaitTask(applyMediaFingerprint(*db, id, QStringLiteral("Apple"), QStringLiteral("iPhone 12"), 1'625'423'400, thumbnail));
  EXPECT_EQ(db->getMediaFingerprint(id),
            (MediaFingerprint{QStringLiteral("1625423400|apple iphone 12"), perceptualHash(grid)}));
}

TEST_F(FingerprintServiceTest, MissingOrBrokenThumbnailsStoreNoHashButStillTheKey) {
  const QString garbage = writeThumbnail(QStringLiteral("broken.jpg"), "not a picture");
  for (const std::optional<QString>& thumbnail :
       {std::optional<QString>(), std::optional<QString>(dir.filePath(QStringLiteral("missing.jpg"))),
        std::optional<QString>(garbage), std::optional<QString>(dir.path())}) {
    // The row count grows with each round, which keeps the paths distinct.
    const qint64 id = insertRow(QStringLiteral("/p/%1.jpg").arg(db->countMedia()), thumbnail);
    db->setMediaFingerprint(id, QStringLiteral("stale"), 42);  // overwritten, absent values included
    // Camera and date differ from those in the row, so the expected key shows that the arguments
    // are used. The model already begins with the make, which therefore appears only once in the
    // key.
    awaitTask(applyMediaFingerprint(*db, id, QStringLiteral("Canon"), QStringLiteral("Canon EOS R5"), 7, thumbnail));
    EXPECT_EQ(db->getMediaFingerprint(id), (MediaFingerprint{QStringLiteral("7|canon eos r5"), std::nullopt}))
        << thumbnail.value_or(QStringLiteral("(none)")).toStdString();
  }
}

TEST_F(FingerprintServiceTest, NoDateOrNoCameraStoresNoKey) {
  const QString thumbnail = writeThumbnail(QStringLiteral("t.png"), pngOfGrid(lcgValues(42)));
  const qint64 id = insertRow(QStringLiteral("/p/a.jpg"), thumbnail);
  // A missing date rules out the key but leaves the hash unaffected.
  awaitTask(applyMediaFingerprint(*db, id, QStringLiteral("Apple"), std::nullopt, std::nullopt, thumbnail));
  EXPECT_EQ(db->getMediaFingerprint(id), (MediaFingerprint{std::nullopt, perceptualHash(lcgValues(42))}));
  // Here the date is present, but a blank model without a make counts as no camera.
  awaitTask(applyMediaFingerprint(*db, id, std::nullopt, QStringLiteral(" "), 5, thumbnail));
  EXPECT_EQ(db->getMediaFingerprint(id).exifKey, std::nullopt);
}

TEST_F(FingerprintServiceTest, TheBackfillTriesEveryRowOnceAndCountsThoseThatGotAHash) {
  const QString good = writeThumbnail(QStringLiteral("good.png"), pngOfGrid(lcgValues(7)));
  // More rows than one batch of 200, a third of them without a usable thumbnail.
  std::vector<qint64> withThumbnail;
  std::vector<qint64> without;
  db->runInTransaction([&] {
    // Indexes divisible by 3 give 110 rows without a file, the others 220 with one. The failing
    // rows are spread among the good ones, so the backfill has to move past rows that still lack a
    // hash after their turn.
    for (int i = 0; i < 330; ++i) {
      const QString path = QStringLiteral("/p/%1.jpg").arg(i);
      if (i % 3 == 0) {
        without.push_back(insertRow(path, dir.filePath(QStringLiteral("gone.jpg")), 1000 + i));
      } else {
        withThumbnail.push_back(insertRow(path, good, 1000 + i));
      }
    }
  });
  // This row has a hash but no key, though its date and camera would yield one; the last check
  // shows that the backfill leaves such a row alone.
  const qint64 already = insertRow(QStringLiteral("/p/done.jpg"), good);
  db->setMediaFingerprint(already, std::nullopt, 99);

  // The count is 220: neither the failed rows nor the one already hashed are included.
  EXPECT_EQ(awaitTask(runFingerprintBackfill(*db)), static_cast<qint64>(withThumbnail.size()));
  EXPECT_TRUE(db->isFingerprintBackfillDone());
  for (qint64 id : withThumbnail) ASSERT_EQ(db->getMediaFingerprint(id).phash, perceptualHash(lcgValues(7))) << id;
  for (qint64 id : without) {
    const MediaFingerprint fingerprint = db->getMediaFingerprint(id);
    ASSERT_EQ(fingerprint.phash, std::nullopt) << id;
    // The hash is absent whether or not the row was visited, so only the key can prove the visit.
    ASSERT_TRUE(fingerprint.exifKey.has_value()) << "row " << id << " was never tried";
  }
  EXPECT_EQ(db->getMediaFingerprint(already), (MediaFingerprint{std::nullopt, 99}));
}

TEST_F(FingerprintServiceTest, ABackfillOfOnlyMissingThumbnailsEndsWithTheFlagSet) {
  for (int i = 0; i < 3; ++i) insertRow(QStringLiteral("/p/%1.jpg").arg(i), dir.filePath(QStringLiteral("gone.jpg")));
  EXPECT_EQ(awaitTask(runFingerprintBackfill(*db)), 0);
  EXPECT_TRUE(db->isFingerprintBackfillDone());
  // Rows that failed still count as needing a hash, so the flag, not a count of zero, marks the
  // backfill as finished.
  EXPECT_EQ(db->countMediaNeedingFingerprintBackfill(), 3);
}

}  // namespace
}  // namespace zentu::testing
