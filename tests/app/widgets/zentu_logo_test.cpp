// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/zentu_logo.h"

#include "app/utils/zentu_theme.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <memory>

namespace zentu {
namespace {

// Checks that brand marks keep a fixed size, pick their image from the palette's brightness and
// paint it. A table of cases drives the size and path checks, where each mark gets its palette
// directly. The drawing test instead changes the application's palette and samples one pixel
// before and after. The last test renders a mark whose asset folder does not exist.
const BrandAssets kAssets{QStringLiteral(ZENTU_SOURCE_ASSETS_DIR)};

// `make` defers construction until a test runs, since a widget needs the application object first.
// `light` and `dark` are relative to the assets folder; assetPath() completes them.
struct MarkCase {
  const char* name;
  std::function<std::unique_ptr<BrandMark>()> make;
  QSize size;
  const char* light;
  const char* dark;
};

// Lock-up widths are rounded up, not to the nearest pixel: at height 44, 152.37 becomes 153.
std::vector<MarkCase> markCases() {
  return {
      {"symbol", [] { return std::make_unique<ZentuSymbol>(kAssets); }, QSize(40, 40), "brand/zentu-symbol.svg",
       "brand/zentu-symbol-reversed.svg"},
      {"word mark", [] { return std::make_unique<ZentuWordmarkText>(kAssets); }, QSize(44, 13),
       "brand/zentu-wordmark.svg", "brand/zentu-wordmark-reversed.svg"},
      // The lock-up is 3.4630569948186527 times as wide as high: 124.67 at 36, 152.37 at 44, 138.52 at 40.
      {"lock-up 36", [] { return std::make_unique<ZentuWordmark>(kAssets, 36); }, QSize(125, 36),
       "brand/zentu-lockup-horizontal.svg", "brand/zentu-lockup-horizontal-reversed.svg"},
      {"lock-up 44", [] { return std::make_unique<ZentuWordmark>(kAssets, 44); }, QSize(153, 44),
       "brand/zentu-lockup-horizontal.svg", "brand/zentu-lockup-horizontal-reversed.svg"},
      {"lock-up 40", [] { return std::make_unique<ZentuWordmark>(kAssets, 40); }, QSize(139, 40),
       "brand/zentu-lockup-horizontal.svg", "brand/zentu-lockup-horizontal-reversed.svg"},
  };
}

QString assetPath(const char* relative) { return QStringLiteral(ZENTU_SOURCE_ASSETS_DIR "/") + QString::fromUtf8(relative); }

TEST(ZentuLogoTest, SizesAndTheImageForEachBrightness) {
  for (const MarkCase& c : markCases()) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<BrandMark> mark = c.make();
    EXPECT_EQ(mark->size(), c.size);
    EXPECT_EQ(mark->minimumSize(), c.size);
    EXPECT_EQ(mark->maximumSize(), c.size);

    // One widget goes through both palettes, so a choice made only at construction would fail
    // here.
    mark->setPalette(ZentuTheme::light().palette());
    EXPECT_FALSE(mark->isReversed());
    EXPECT_EQ(mark->currentImagePath(), assetPath(c.light));
    mark->setPalette(ZentuTheme::dark().palette());
    EXPECT_TRUE(mark->isReversed());
    EXPECT_EQ(mark->currentImagePath(), assetPath(c.dark));
    // The path comparisons above would pass even with the files absent, so their presence is
    // checked separately.
    EXPECT_TRUE(QFileInfo::exists(assetPath(c.light)));
    EXPECT_TRUE(QFileInfo::exists(assetPath(c.dark)));
  }
}

// The symbol's tile is ink on a light page and paper on a dark one: sampled from real drawing,
// after the application's palette changed as a theme switch changes it.
TEST(ZentuLogoTest, DrawsTheReversedImageAfterTheThemeTurnsDark) {
  ZentuTheme::light().apply(*qApp);
  ZentuSymbol symbol(kAssets);
  symbol.show();
  QApplication::processEvents();
  const QPoint inside(3, 20);  // on the rounded tile, clear of the letter
  EXPECT_EQ(QColor(symbol.grab().toImage().pixel(inside)).name(), QStringLiteral("#26224a"));

  ZentuTheme::dark().apply(*qApp);
  QApplication::processEvents();
  EXPECT_TRUE(symbol.isReversed());
  EXPECT_EQ(QColor(symbol.grab().toImage().pixel(inside)).name(), QStringLiteral("#f6f3ec"));
}

TEST(ZentuLogoTest, AMissingImageDrawsNothing) {
  ZentuSymbol symbol(BrandAssets{QStringLiteral("/nonexistent")});
  symbol.setPalette(ZentuTheme::light().palette());
  QImage image(symbol.size(), QImage::Format_ARGB32);
  // A new QImage holds uninitialised pixels, so the alpha check needs this fill.
  image.fill(Qt::transparent);
  // Empty flags leave out the window background, which render() draws by default and which would
  // cover the transparent pixels.
  symbol.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
  EXPECT_EQ(qAlpha(image.pixel(20, 20)), 0);
}

}  // namespace
}  // namespace zentu
