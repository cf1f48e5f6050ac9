// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/glyph_icon.h"

#include "app/utils/style_roles.h"
#include "app/utils/zentu_theme.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace zentu {
namespace {

constexpr Glyph kLast = Glyph::phone;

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
// elsewhere, information, copying, an improvement, a cloud being synced and a phone are drawings of their
// own, told apart from each other and from every other glyph.
TEST(GlyphIconTest, TheBrowseAndOrganisationGlyphsAreDrawingsOfTheirOwn) {
  const std::vector<Glyph> own = {Glyph::place,      Glyph::globe, Glyph::flight, Glyph::star,
                                  Glyph::bookmark,   Glyph::openInNew, Glyph::info, Glyph::copy,
                                  Glyph::sparkle,    Glyph::cloudSync, Glyph::phone};
  for (const Glyph glyph : own) {
    const QImage image = render(glyph, 24, false);
    for (const Glyph other : allGlyphs()) {
      if (other == glyph) continue;
      EXPECT_NE(image, render(other, 24, false))
          << "glyph " << static_cast<int>(glyph) << " looks like " << static_cast<int>(other);
    }
  }
}

// Pixels of the image within a small distance of the colour (the inside of a filled mark is
// drawn in exactly its colour; its anti-aliased edge is not counted).
int pixelsNear(const QImage& image, const QColor& colour) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c(image.pixel(x, y));
      if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) + std::abs(c.blue() - colour.blue()) <= 6) {
        ++count;
      }
    }
  }
  return count;
}

// An icon on a button is drawn in the button's text colour, whatever the kind of the button:
// on a filled button the on-primary colour (the page's text colour would vanish into the light
// variant's primary), on a text button the primary colour, on a tonal one its content colour;
// given before the button shows or after.
TEST(GlyphIconTest, AnIconOnAButtonTakesTheButtonsTextColour) {
  for (const ZentuTheme& theme : {ZentuTheme::light(), ZentuTheme::dark()}) {
    SCOPED_TRACE(theme.brightness() == Brightness::light ? "light" : "dark");
    theme.apply(*qApp);
    const ColorScheme& s = theme.scheme();
    const struct {
      const char* kind;
      std::uint32_t colour;
    } kinds[] = {{style::kFilled, s.onPrimary}, {style::kText, s.primary}, {style::kTonal, s.onSecondaryContainer}};
    for (const auto& k : kinds) {
      for (const bool late : {false, true}) {
        SCOPED_TRACE(testing::Message() << k.kind << (late ? ", icon given after show" : ""));
        QWidget page;
        auto* layout = new QVBoxLayout(&page);
        auto* button = new QPushButton(QStringLiteral(" "), &page);  // no ink of its own
        button->setProperty(style::kKind, k.kind);
        button->setIconSize(QSize(20, 20));
        if (!late) button->setIcon(glyphIcon(Glyph::stop));
        layout->addWidget(button);
        page.show();
        QApplication::processEvents();
        if (late) {
          button->setIcon(glyphIcon(Glyph::stop));
          QApplication::processEvents();
        }
        const QImage image = button->grab().toImage();
        EXPECT_GE(pixelsNear(image, QColor::fromRgba(k.colour)), 40);
      }
    }
  }
}

}  // namespace
}  // namespace zentu
