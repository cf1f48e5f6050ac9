// SPDX-License-Identifier: GPL-3.0-or-later
// The grey grid and perceptual hash of thumbnail files.

#include "app/services/ingest/image_ops.h"
#include "app/services/ingest/image_orientation.h"
#include "app/services/ingest/thumbnail_fingerprint.h"
#include "image_test_support.h"
#include "shared/content_fingerprint.h"
#include "shared/image_stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace zentu::testing {
namespace {

// Checks the grey grid and perceptual hash taken from encoded thumbnail bytes against values
// worked out another way. Synthetic 32 x 32 grids are painted as pictures and must come back
// exactly, while stored JPEGs check the turn upright. A smooth picture checks that shrinking and
// lossy coding move the hash only a little, and undecodable bytes must give no value.
std::vector<int> rampGrid() {
  std::vector<int> grid(1024);
  // The row term keeps rows from repeating: i * 37 alone comes round every 256 cells, which is 8
  // rows. Cell 33 gets (1221 + 11) % 256 = 208.
  for (int i = 0; i < 1024; ++i) grid[static_cast<std::size_t>(i)] = (i * 37 + (i / 32) * 11) % 256;
  return grid;
}

QImage greyPicture(const std::vector<int>& grid, int scale) {
  return paint(32 * scale, 32 * scale, [&](int x, int y) {
    // Integer division gives each cell a scale x scale block: at scale 2, pixel (5, 2) reads cell
    // 1 * 32 + 2 = 34.
    const int v = grid[static_cast<std::size_t>((y / scale) * 32 + x / scale)];
    return QColor(v, v, v);
  });
}

TEST(ThumbnailFingerprintTest, TheGridOfALosslessPictureIsItsGreyLevels) {
  const std::vector<int> grid = rampGrid();
  for (int scale : {1, 2, 4}) {
    // Exact equality holds only because PNG and BMP are lossless and each cell's block is one flat
    // grey.
    EXPECT_EQ(grayscaleGridFromThumbnailJpeg(encoded(greyPicture(grid, scale), "png")), grid) << scale;
    EXPECT_EQ(perceptualHashOfThumbnailJpeg(encoded(greyPicture(grid, scale), "bmp")), perceptualHash(grid)) << scale;
  }
}

TEST(ThumbnailFingerprintTest, AnOrientedThumbnailIsHashedUpright) {
  // o1.jpg and o6.jpg store the same pixels; o6 declares a clockwise turn.
  const QByteArray stored = ImageFixtures::bytes(QStringLiteral("orientations"), QStringLiteral("o1.jpg"));
  const QByteArray oriented = ImageFixtures::bytes(QStringLiteral("orientations"), QStringLiteral("o6.jpg"));
  const QImage upright = asRgba(applyExifOrientation(decodeImage(stored).image->image, 6));
  EXPECT_EQ(grayscaleGridFromThumbnailJpeg(oriented), grayscaleGrid(rgbaView(upright)));
  // Were the declared turn ignored, both files would hash the same pixels and be equal.
  EXPECT_NE(perceptualHashOfThumbnailJpeg(oriented), perceptualHashOfThumbnailJpeg(stored));
}

TEST(ThumbnailFingerprintTest, AResizedReEncodedCopyStaysWithinTheTolerance) {
  // A smooth picture, as photos are; the copy is smaller and lossy.
  const QImage picture = paint(400, 300, [](int x, int y) {
    // v stays within 17 to 237, so only v + 20 can pass 255 and need the clamp.
    const int v = static_cast<int>(127.5 + 60 * std::sin(x * 0.03 + y * 0.01) + 50 * std::cos(y * 0.045));
    return QColor(v, std::clamp(v + 20, 0, 255), std::clamp(255 - v, 0, 255));
  });
  const auto original = perceptualHashOfThumbnailJpeg(encoded(picture, "png"));
  const auto reEncoded =
      perceptualHashOfThumbnailJpeg(encodeJpeg(asRgba(picture.scaled(200, 150, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)), 70));
  ASSERT_TRUE(original && reEncoded);
  EXPECT_LE(hammingDistance(*original, *reEncoded), kPerceptualHashTolerance);
}

TEST(ThumbnailFingerprintTest, UndecodableBytesGiveNone) {
  // The middle case is a JPEG start marker with no picture after it.
  for (const QByteArray& bytes : {QByteArray(), QByteArray("\xff\xd8\xff", 3), QByteArray("plain text")}) {
    EXPECT_EQ(grayscaleGridFromThumbnailJpeg(bytes), std::nullopt);
    EXPECT_EQ(perceptualHashOfThumbnailJpeg(bytes), std::nullopt);
  }
}

}  // namespace
}  // namespace zentu::testing
