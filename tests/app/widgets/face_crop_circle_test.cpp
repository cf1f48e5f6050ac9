// SPDX-License-Identifier: GPL-3.0-or-later
// The round face picture: what it loads from the store, when it shows the placeholder, and that
// it paints the face's part of the thumbnail.

#include "app/widgets/face_crop_circle.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "support/manual_timer_source.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zentu::testing {
namespace {

class FaceCropCircleTest : public ::testing::Test {
 protected:
  ManualClock clock;
  QTemporaryDir dir;
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);

  // A thumbnail whose left half is one colour and right half another.
  QString writeThumbnail(const QString& name) {
    QImage image(200, 100, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, 100, 100, QColor(200, 0, 0));
    painter.fillRect(100, 0, 100, 100, QColor(0, 0, 200));
    painter.end();
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
  }

  qint64 addFace(const QString& mediaPath, const std::optional<QString>& thumbnail, double x, double y, double w,
                 double h) {
    MediaItem item;
    item.filePath = mediaPath;
    item.fileHash = mediaPath;
    item.mediaType = QStringLiteral("image");
    item.thumbnailPath = thumbnail;
    FaceRecord face;
    face.mediaId = db->insertMedia(item);
    face.bboxX = x;
    face.bboxY = y;
    face.bboxW = w;
    face.bboxH = h;
    return db->insertFace(face);
  }

  static void waitForLoad(FaceCropCircle& circle) {
    ASSERT_TRUE(pumpUntil([&] { return !circle.isLoading(); }));
  }

  static QImage render(FaceCropCircle& circle) {
    QImage shot(circle.size(), QImage::Format_ARGB32);
    shot.fill(Qt::transparent);
    circle.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);  // no window background
    return shot;
  }
};

TEST_F(FaceCropCircleTest, PaintsTheFacesPartOfTheThumbnail) {
  const qint64 face = addFace(QStringLiteral("/p/a.jpg"), writeThumbnail(QStringLiteral("a.png")), 0.7, 0.3, 0.2, 0.4);
  FaceCropCircle circle(*db, face, 56);
  waitForLoad(circle);
  EXPECT_TRUE(circle.hasCrop());
  const QImage shot = render(circle);
  // The box lies in the right half: the whole circle shows its colour; the corners stay clear.
  EXPECT_EQ(shot.pixelColor(28, 28), QColor(0, 0, 200));
  EXPECT_EQ(shot.pixelColor(0, 0).alpha(), 0);
  // Only the face's part of the 200 x 100 thumbnail is kept: the box, 40 x 40, with its margins of
  // a fifth on each side, 56 x 56 (a pixel more where an edge falls inside one).
  EXPECT_NEAR(circle.cropSize().width(), 56, 1);
  EXPECT_NEAR(circle.cropSize().height(), 56, 1);
}

TEST_F(FaceCropCircleTest, AChangedDiameterKeepsTheCrop) {
  const qint64 face = addFace(QStringLiteral("/p/a.jpg"), writeThumbnail(QStringLiteral("a.png")), 0.1, 0.1, 0.2, 0.2);
  FaceCropCircle circle(*db, face, 56);
  waitForLoad(circle);
  int loads = 0;
  QObject::connect(&circle, &FaceCropCircle::loadFinished, [&] { ++loads; });
  circle.setDiameter(32);
  EXPECT_FALSE(circle.isLoading());
  EXPECT_TRUE(circle.hasCrop());
  EXPECT_EQ(circle.size(), QSize(32, 32));
  circle.setFaceId(face);  // the same face: nothing to load
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(render(circle).pixelColor(16, 16), QColor(200, 0, 0));
}

TEST_F(FaceCropCircleTest, FacesThatCannotBeShownGiveThePlaceholder) {
  ScanFolder secret;
  secret.path = QStringLiteral("/secret");
  secret.isPrivate = true;
  db->insertScanFolder(secret);
  const QString thumbnail = writeThumbnail(QStringLiteral("t.png"));
  struct Case {
    const char* name;
    std::optional<qint64> faceId;
  };
  const std::vector<Case> cases = {
      {"no face", std::nullopt},
      {"no such face", 9999},
      {"private folder", addFace(QStringLiteral("/secret/a.jpg"), thumbnail, 0.1, 0.1, 0.2, 0.2)},
      {"no thumbnail", addFace(QStringLiteral("/p/b.jpg"), std::nullopt, 0.1, 0.1, 0.2, 0.2)},
      {"thumbnail file gone", addFace(QStringLiteral("/p/c.jpg"), dir.filePath(QStringLiteral("gone.png")), 0.1, 0.1,
                                      0.2, 0.2)},
      {"not a picture", [&] {
         QFile junk(dir.filePath(QStringLiteral("junk.png")));
         EXPECT_TRUE(junk.open(QIODevice::WriteOnly));
         junk.write("not an image");
         junk.close();
         return addFace(QStringLiteral("/p/d.jpg"), junk.fileName(), 0.1, 0.1, 0.2, 0.2);
       }()},
  };
  for (const Case& c : cases) {
    FaceCropCircle circle(*db, c.faceId, 40);
    waitForLoad(circle);
    EXPECT_FALSE(circle.hasCrop()) << c.name;
  }
}

TEST_F(FaceCropCircleTest, AnotherFaceReplacesTheCrop) {
  const QString thumbnail = writeThumbnail(QStringLiteral("a.png"));
  const qint64 left = addFace(QStringLiteral("/p/a.jpg"), thumbnail, 0.1, 0.1, 0.2, 0.2);
  const qint64 hidden = addFace(QStringLiteral("/p/b.jpg"), std::nullopt, 0.1, 0.1, 0.2, 0.2);
  FaceCropCircle circle(*db, left, 40);
  waitForLoad(circle);
  ASSERT_TRUE(circle.hasCrop());
  circle.setFaceId(hidden);
  waitForLoad(circle);
  EXPECT_FALSE(circle.hasCrop());
}

}  // namespace
}  // namespace zentu::testing
