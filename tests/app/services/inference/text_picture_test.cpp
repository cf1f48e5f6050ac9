// SPDX-License-Identifier: GPL-3.0-or-later
// The picture text is read from: a large photo comes at the bounded size with its shape kept, a
// small one as it is, and a video or an unreadable photo falls back to its thumbnail.

#include "app/services/inference/text_picture.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zentu {
namespace {

// Writes real picture files into a temporary folder and checks the size of what loadTextPicture
// returns for media items that point at them. A test encodes a file with picture(), wraps its path
// with item() and compares the loaded size. Each test gets its own fixture, so the folder and its
// files go when the test ends.
class TextPictureTest : public ::testing::Test {
 protected:
  QString picture(const QString& name, QSize size, const char* format) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path, format));
    return path;
  }
  static MediaItem item(const QString& type, const QString& path, std::optional<QString> thumbnail = std::nullopt) {
    MediaItem media;
    media.mediaType = type;
    media.filePath = path;
    media.thumbnailPath = std::move(thumbnail);
    return media;
  }

  QTemporaryDir dir;
};

TEST_F(TextPictureTest, APhotoIsBoundedOnItsLongSideWithItsShapeKept) {
  struct Case {
    const char* name;
    QSize stored;
    const char* format;
    QSize expected;
  };
  const Case cases[] = {
      {"wide.jpg", {4000, 1000}, "JPEG", {1600, 400}},
      {"tall.png", {900, 3600}, "PNG", {400, 1600}},
      {"small.jpg", {800, 600}, "JPEG", {800, 600}},
  };
  for (const Case& c : cases) {
    const QImage loaded = loadTextPicture(item(QStringLiteral("image"), picture(QLatin1String(c.name), c.stored, c.format)));
    EXPECT_EQ(loaded.size(), c.expected) << c.name;
  }
}

TEST_F(TextPictureTest, AVideoOrAnUnreadablePhotoIsReadFromItsThumbnail) {
  const QString thumbnail = picture(QStringLiteral("thumb.jpg"), {400, 300}, "JPEG");
  QFile broken(dir.filePath(QStringLiteral("broken.jpg")));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("not a picture");
  // Closing flushes the bytes, so the loader finds the bad content on disk and not an empty file.
  broken.close();
  // No clip.mp4 is ever written, so 400 by 300 can only come from the thumbnail.
  EXPECT_EQ(loadTextPicture(item(QStringLiteral("video"), dir.filePath(QStringLiteral("clip.mp4")), thumbnail)).size(),
            QSize(400, 300));
  EXPECT_EQ(loadTextPicture(item(QStringLiteral("image"), broken.fileName(), thumbnail)).size(), QSize(400, 300));
  // With no thumbnail to fall back on, the result is a null image, not an exception.
  EXPECT_TRUE(loadTextPicture(item(QStringLiteral("image"), broken.fileName())).isNull());
  EXPECT_TRUE(loadTextPicture(item(QStringLiteral("image"), dir.filePath(QStringLiteral("gone.jpg")))).isNull());
}

}  // namespace
}  // namespace zentu
