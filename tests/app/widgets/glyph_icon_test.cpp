#include "app/widgets/glyph_icon.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <vector>

namespace zentu {
namespace {

constexpr Glyph kLast = Glyph::copy;

std::vector<Glyph> allGlyphs() {
  std::vector<Glyph> glyphs;
  for (int i = 0; i <= static_cast<int>(kLast); ++i) glyphs.push_back(static_cast<Glyph>(i));
  return glyphs;
}

// The glyph drawn in black in the middle of a transparent canvas with a margin round its box,
// so that ink spilling out of the box shows.
QImage render(Glyph glyph, int size, bool filled, int margin = 4) {
  QImage image(size + 2 * margin, size + 2 * margin, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  paintGlyph(painter, glyph, QRectF(margin, margin, size, size), Qt::black, filled);
  painter.end();
  return image;
}

struct Ink {
  int inside = 0;
  int outside = 0;
};

Ink inkOf(const QImage& image, int margin) {
  Ink ink;
  const QRect box = image.rect().adjusted(margin, margin, -margin, -margin);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) < 64) continue;
      (box.contains(x, y) ? ink.inside : ink.outside) += 1;
    }
  }
  return ink;
}

// Every glyph, outlined and filled, at the sizes the screens use: it leaves a visible mark and
// keeps within its box (a stroke past the box would be cut off by the widget that holds it).
TEST(GlyphIconTest, EveryGlyphDrawsAVisibleMarkInsideItsBox) {
  for (const Glyph glyph : allGlyphs()) {
    for (const int size : {16, 18, 24}) {
      for (const bool filled : {false, true}) {
        const Ink ink = inkOf(render(glyph, size, filled), 4);
        SCOPED_TRACE(testing::Message() << "glyph " << static_cast<int>(glyph) << " at " << size
                                        << (filled ? " filled" : " outlined"));
        EXPECT_GE(ink.inside, size);
        EXPECT_EQ(ink.outside, 0);
      }
    }
  }
}

// The glyphs that stand for a place, a country, a trip, favourites, a collection, opening
// elsewhere, information and copying are drawings of their own, told apart from each other and
// from every other glyph.
TEST(GlyphIconTest, TheBrowseAndOrganisationGlyphsAreDrawingsOfTheirOwn) {
  const std::vector<Glyph> own = {Glyph::place, Glyph::globe, Glyph::flight, Glyph::star, Glyph::bookmark,
                                  Glyph::openInNew, Glyph::info, Glyph::copy};
  for (const Glyph glyph : own) {
    const QImage image = render(glyph, 24, false);
    for (const Glyph other : allGlyphs()) {
      if (other == glyph) continue;
      EXPECT_NE(image, render(other, 24, false))
          << "glyph " << static_cast<int>(glyph) << " looks like " << static_cast<int>(other);
    }
  }
}

}  // namespace
}  // namespace zentu
