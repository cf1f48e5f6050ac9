// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/screenshots/shot_measures.h"

#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <gtest/gtest.h>

namespace zentu::tour {
namespace {

// A word drawn as the program draws its text, and the tight box Tesseract gives it: the pixels
// that differ from the fill.
struct Drawn {
  QImage image;
  QRect box;
};

Drawn drawWord(const QString& word, QRgb text, const QBrush& fill, int pixelSize = 14) {
  QImage image(240, 80, QImage::Format_RGB32);
  QImage blank(image.size(), QImage::Format_RGB32);
  for (QImage* target : {&image, &blank}) {
    QPainter painter(target);
    painter.fillRect(target->rect(), fill);
    if (target == &blank) continue;
    QFont font;
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(QColor(text));
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.drawText(QPoint(40, 45), word);
  }
  QRect box;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != blank.pixel(x, y)) box |= QRect(x, y, 1, 1);
    }
  }
  return {image, box};
}

TEST(ShotMeasuresTest, ContrastRatioFollowsWcag) {
  EXPECT_NEAR(contrastRatio(qRgb(0, 0, 0), qRgb(255, 255, 255)), 21.0, 1e-9);
  EXPECT_NEAR(contrastRatio(qRgb(255, 255, 255), qRgb(255, 255, 255)), 1.0, 1e-9);
  // WCAG's own example of the lightest grey that passes on white.
  EXPECT_NEAR(contrastRatio(qRgb(0x76, 0x76, 0x76), qRgb(255, 255, 255)), 4.54, 0.01);
  EXPECT_NEAR(relativeLuminance(qRgb(255, 0, 0)), 0.2126, 1e-9);
}

struct ColourCase {
  const char* name;
  QRgb text;
  QRgb background;
};

class DrawnWordTest : public ::testing::TestWithParam<ColourCase> {};

// The ratio read from the pixels of a drawn word is the ratio of the colours it was drawn in,
// light on dark as well as dark on light, and when it is under the bar as when it passes.
TEST_P(DrawnWordTest, ReadsTheColoursItWasDrawnIn) {
  const ColourCase& c = GetParam();
  for (int size : {14, 20}) {
    const Drawn drawn = drawWord(QStringLiteral("Canada"), c.text, QColor(c.background), size);
    const std::optional<WordContrast> measured = measureWord(drawn.image, drawn.box);
    ASSERT_TRUE(measured.has_value()) << size;
    EXPECT_EQ(QColor(measured->background).name(), QColor(c.background).name()) << size;
    EXPECT_NEAR(measured->ratio, contrastRatio(c.text, c.background), 0.1) << size;
  }
}

INSTANTIATE_TEST_SUITE_P(Colours, DrawnWordTest,
                         ::testing::Values(ColourCase{"greyOnWhite", qRgb(0x76, 0x76, 0x76), qRgb(255, 255, 255)},
                                           ColourCase{"faintOnWhite", qRgb(0x9a, 0x96, 0xa0), qRgb(0xfd, 0xf8, 0xfd)},
                                           ColourCase{"faintOnDark", qRgb(0x6a, 0x66, 0x70), qRgb(0x1c, 0x1b, 0x1f)},
                                           ColourCase{"lightOnDark", qRgb(0xe6, 0xe1, 0xe5), qRgb(0x2b, 0x29, 0x30)}),
                         [](const ::testing::TestParamInfo<ColourCase>& info) { return info.param.name; });

// A word over a picture has no one background to measure against: it is left out.
TEST(ShotMeasuresTest, AWordOverAGradientIsLeftOut) {
  QLinearGradient gradient(0, 0, 240, 80);
  gradient.setColorAt(0, QColor(0xf0, 0x90, 0xc0));
  gradient.setColorAt(1, QColor(0x30, 0x70, 0x40));
  const Drawn drawn = drawWord(QStringLiteral("Canada"), qRgb(255, 255, 255), gradient);
  EXPECT_FALSE(measureWord(drawn.image, drawn.box).has_value());
}

// A neighbouring word crossing the ring does not change the background it is measured against.
TEST(ShotMeasuresTest, ANeighbourInTheRingLeavesTheBackground) {
  Drawn drawn = drawWord(QStringLiteral("Canada"), qRgb(0x20, 0x20, 0x20), QColor(0xfd, 0xf8, 0xfd));
  QPainter painter(&drawn.image);
  painter.fillRect(QRect(drawn.box.right() + 3, drawn.box.top() - 4, 12, drawn.box.height() + 8), QColor(0x20, 0x20, 0x20));
  painter.end();
  const std::optional<WordContrast> measured = measureWord(drawn.image, drawn.box);
  ASSERT_TRUE(measured.has_value());
  EXPECT_EQ(QColor(measured->background).name(), QStringLiteral("#fdf8fd"));
}

// A stray pixel in the box (a neighbour's speck, an icon's dot) farther from the background than
// the text is dropped as noise: the text's own colour is what is measured.
TEST(ShotMeasuresTest, AStrayPixelInTheBoxIsNoise) {
  Drawn drawn = drawWord(QStringLiteral("Canada"), qRgb(0x9a, 0x96, 0xa0), QColor(0xfd, 0xf8, 0xfd));
  drawn.image.setPixel(drawn.box.topLeft(), qRgb(0, 0, 0));
  const std::optional<WordContrast> measured = measureWord(drawn.image, drawn.box);
  ASSERT_TRUE(measured.has_value());
  EXPECT_NEAR(measured->ratio, contrastRatio(qRgb(0x9a, 0x96, 0xa0), qRgb(0xfd, 0xf8, 0xfd)), 0.1);
}

struct SizeCase {
  const char* word;
  int boxHeight;
  double scale;
  bool large;
};

// Boxes as Tesseract gives them for Work Sans: body text at 14 px, titles at 22 px, headlines
// at 24 px and more; at a scale of 2 the same text is twice as tall.
TEST(ShotMeasuresTest, LargeTextIsEstimatedFromTheBoxAndItsLetters) {
  const SizeCase cases[] = {
      {"photos", 13, 1, false},    // 14 px body text, ascenders and descenders
      {"scan", 7, 1, false},       // 14 px, x-height only
      {"Scan", 14, 1, false},      // 22 px title, capital
      {"folders", 16, 1, false},   // 22 px title, ascenders
      {"Preparing", 23, 1, true},  // 24 px headline
      {"scan", 13, 1, true},       // 24 px, x-height only
      {"Preparing", 23, 2, false}, // 12 px at a scale of 2
      {"Welcome", 30, 1, true},    // 40 px
  };
  for (const SizeCase& c : cases) {
    EXPECT_EQ(isLargeText(QString::fromLatin1(c.word), c.boxHeight, c.scale), c.large) << c.word << " " << c.boxHeight;
  }
}

// A grid's area on a page: a section header's words at the top, then `tiles` photos (gradients,
// as the tour's library holds) from `tilesTop` down, 78 pixels wide with 2-pixel gaps; a bar
// (a field's fill) shorter than a photo row at `barTop` when it is not negative.
struct GridCase {
  const char* name;
  QRgb page;
  QRgb words;
  int tiles;
  int tilesTop;
  int barTop;
};

QImage drawGrid(const GridCase& c, const QRect& area) {
  QImage image(area.right() + 20, 300, QImage::Format_RGB32);
  image.fill(c.page);
  QPainter painter(&image);
  QFont font;
  font.setPixelSize(14);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(QColor(c.words));
  painter.drawText(QPoint(area.left() + 2, area.top() + 16), QStringLiteral("Sun, Dec 22, 2024   8 items"));
  if (c.barTop >= 0) painter.fillRect(QRect(area.left(), c.barTop, area.width(), 8), QColor(0x20, 0x20, 0x60));
  for (int i = 0; i < c.tiles; ++i) {
    const QRect tile(area.left() + i * 80, c.tilesTop, 78, 78);
    QLinearGradient sky(tile.topLeft(), tile.bottomLeft());
    sky.setColorAt(0, QColor::fromHsv((i * 50) % 360, 120, 230));
    sky.setColorAt(1, QColor(0x24, 0x4a, 0x2c));
    painter.fillRect(tile, sky);
  }
  return image;
}

// The first photo row is found under the header's words, past a bar too short to be photos, in
// both themes, with a single photo in the row; an area without photos has none.
TEST(ShotMeasuresTest, TheFirstPhotoRowIsWhereTilesStartAcrossTheGrid) {
  const QRect area(24, 20, 560, 260);
  const GridCase cases[] = {
      {"light page, full row", qRgb(0xf5, 0xf1, 0xea), qRgb(0x1c, 0x1b, 0x30), 7, 48, -1},
      {"dark page, full row", qRgb(0x1a, 0x19, 0x22), qRgb(0xe6, 0xe1, 0xe5), 7, 61, -1},
      {"one photo in the row", qRgb(0xf5, 0xf1, 0xea), qRgb(0x1c, 0x1b, 0x30), 1, 70, -1},
      {"a bar above the photos", qRgb(0xf5, 0xf1, 0xea), qRgb(0x1c, 0x1b, 0x30), 7, 90, 50},
      {"no photos", qRgb(0x1a, 0x19, 0x22), qRgb(0xe6, 0xe1, 0xe5), 0, 0, 60},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<int> row = firstPhotoRow(drawGrid(c, area), area);
    if (c.tiles == 0) {
      EXPECT_EQ(row, std::nullopt);
    } else {
      EXPECT_EQ(row, c.tilesTop);
    }
  }
}

}  // namespace
}  // namespace zentu::tour
