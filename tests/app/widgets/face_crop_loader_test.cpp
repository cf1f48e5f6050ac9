// SPDX-License-Identifier: GPL-3.0-or-later
// Faces' crops read off the UI thread, and the bounded cache of a long list's faces: what it
// keeps, what it loads again, and that the faces a paint asks for go in one load.

#include "app/widgets/face_crop_loader.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "support/await_task.h"
#include "support/manual_timer_source.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

namespace zentu::testing {
namespace {

TEST(FaceCropLoaderTest, CropsAreCutScaledDownAndAFaceWithoutOneHasNone) {
  ManualClock clock;
  QTemporaryDir dir;
  const std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("library.db")), clock);
  QImage thumbnail(200, 100, QImage::Format_RGB32);
  thumbnail.fill(QColor(0, 0, 200));
  const QString path = dir.filePath(QStringLiteral("t.png"));
  ASSERT_TRUE(thumbnail.save(path, "PNG"));
  MediaItem item;
  item.filePath = item.fileHash = QStringLiteral("/p/a.jpg");
  item.mediaType = QStringLiteral("image");
  item.thumbnailPath = path;
  FaceRecord face;
  face.mediaId = db->insertMedia(item);
  face.bboxX = face.bboxY = 0.3;
  face.bboxW = 0.2;
  face.bboxH = 0.4;
  const qint64 id = db->insertFace(face);

  // The box with its margins is 56 x 56 pixels of the thumbnail.
  const std::vector<std::pair<int, int>> sides{{0, 56}, {32, 32}, {100, 56}};
  for (const auto& [largest, expected] : sides) {
    const FaceCrops crops = awaitTask(loadFaceCrops(*db, {id, 9999}, largest));
    ASSERT_EQ(crops.size(), 2u) << largest;
    EXPECT_EQ(crops[0].first, id);
    EXPECT_NEAR(crops[0].second.width(), expected, 1) << largest;
    EXPECT_NEAR(crops[0].second.height(), expected, 1) << largest;
    EXPECT_EQ(crops[0].second.pixelColor(crops[0].second.rect().center()), QColor(0, 0, 200));
    EXPECT_EQ(crops[1].first, 9999);
    EXPECT_TRUE(crops[1].second.isNull()) << "no such face";
  }
}

TEST(FaceCropCacheTest, KeepsTheLastFacesAndLoadsThoseAskedForInOneTurnTogether) {
  std::vector<std::vector<qint64>> loads;
  FaceCropCache cache(
      [&loads](std::vector<qint64> faceIds) -> QCoro::Task<FaceCrops> {
        loads.push_back(faceIds);
        FaceCrops crops;
        for (const qint64 id : faceIds) {
          QImage crop(4, 4, QImage::Format_RGB32);
          crop.fill(QColor::fromRgb(static_cast<QRgb>(id)));
          crops.emplace_back(id, id % 2 == 0 ? crop : QImage());  // odd faces have none to show
        }
        co_return crops;
      },
      /*capacity=*/3);
  std::vector<qint64> ready;
  QObject::connect(&cache, &FaceCropCache::cropReady, [&ready](qint64 id) { ready.push_back(id); });

  for (const qint64 id : {1, 2, 3}) EXPECT_FALSE(cache.crop(id).has_value());
  EXPECT_FALSE(cache.crop(2).has_value()) << "asked again while waiting";
  ASSERT_TRUE(pumpUntil([&] { return ready.size() == 3; }));
  ASSERT_EQ(loads.size(), 1u) << "one load for the faces of one paint";
  EXPECT_EQ(std::set<qint64>(loads[0].begin(), loads[0].end()), (std::set<qint64>{1, 2, 3}));
  EXPECT_TRUE(cache.crop(1)->isNull()) << "kept: a face without a crop is not asked for again";
  EXPECT_EQ(cache.crop(2)->pixelColor(0, 0), QColor::fromRgb(2));

  // A fourth face pushes out the one painted longest ago (3: 1 and 2 were painted since).
  EXPECT_FALSE(cache.crop(4).has_value());
  ASSERT_TRUE(pumpUntil([&] { return ready.size() == 4; }));
  EXPECT_EQ(cache.keptCount(), 3u);
  for (const qint64 id : {1, 2, 4}) EXPECT_TRUE(cache.crop(id).has_value()) << id;
  EXPECT_FALSE(cache.crop(3).has_value()) << "forgotten, and loaded again";
  ASSERT_TRUE(pumpUntil([&] { return ready.size() == 5; }));
  EXPECT_EQ(loads.size(), 3u);
  EXPECT_EQ(loads.back(), std::vector<qint64>{3});
}

}  // namespace
}  // namespace zentu::testing
