// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/utils/zentu_theme.h"

#include "app/utils/style_roles.h"
#include "app/widgets/glyph_icon.h"
#include "tests/screenshots/shot_measures.h"

#include <QApplication>
#include <QComboBox>
#include <QProgressBar>
#include <QFontDatabase>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace zentu {
namespace {

// What @material/material-color-utilities 0.3.0 answers for the seed 0xFF26224A
// (new SchemeTonalSpot(Hct.fromInt(0xFF26224A), isDark, 0.0)), read off by running it with node.
struct ReferenceRole {
  const char* name;
  // A pointer to member, so that one row can read the same role from the light scheme and from the
  // dark one.
  std::uint32_t ColorScheme::*role;
  // Colours are packed as 0xAARRGGBB, the layout of Qt's QRgb.
  std::uint32_t light;
  std::uint32_t dark;
};

// The five key colours are the same in both columns, as they describe the palettes and not a
// brightness. Other roles trade places: secondaryContainer and onSecondaryContainer have each
// other's values in the dark column, so a mix-up of the two brightnesses shows at once.
const ReferenceRole kReference[] = {
    {"primaryPaletteKeyColor", &ColorScheme::primaryPaletteKeyColor, 0xFF7670ACu, 0xFF7670ACu},
    {"secondaryPaletteKeyColor", &ColorScheme::secondaryPaletteKeyColor, 0xFF77748Bu, 0xFF77748Bu},
    {"tertiaryPaletteKeyColor", &ColorScheme::tertiaryPaletteKeyColor, 0xFF966A7Eu, 0xFF966A7Eu},
    {"neutralPaletteKeyColor", &ColorScheme::neutralPaletteKeyColor, 0xFF78767Du, 0xFF78767Du},
    {"neutralVariantPaletteKeyColor", &ColorScheme::neutralVariantPaletteKeyColor, 0xFF787680u, 0xFF787680u},
    {"primary", &ColorScheme::primary, 0xFF5D5791u, 0xFFC6BFFFu},
    {"onPrimary", &ColorScheme::onPrimary, 0xFFFFFFFFu, 0xFF2E295Fu},
    {"primaryContainer", &ColorScheme::primaryContainer, 0xFFE4DFFFu, 0xFF454077u},
    {"secondaryContainer", &ColorScheme::secondaryContainer, 0xFFE4DFF9u, 0xFF474459u},
    {"onSecondaryContainer", &ColorScheme::onSecondaryContainer, 0xFF474459u, 0xFFE4DFF9u},
    {"tertiary", &ColorScheme::tertiary, 0xFF7B5266u, 0xFFECB8CFu},
    {"error", &ColorScheme::error, 0xFFBA1A1Au, 0xFFFFB4ABu},
    {"errorContainer", &ColorScheme::errorContainer, 0xFFFFDAD6u, 0xFF93000Au},
    {"surface", &ColorScheme::surface, 0xFFFCF8FFu, 0xFF131318u},
    {"onSurface", &ColorScheme::onSurface, 0xFF1C1B20u, 0xFFE5E1E9u},
    {"onSurfaceVariant", &ColorScheme::onSurfaceVariant, 0xFF47464Fu, 0xFFC9C5D0u},
    {"surfaceContainerLowest", &ColorScheme::surfaceContainerLowest, 0xFFFFFFFFu, 0xFF0E0E13u},
    {"surfaceContainerLow", &ColorScheme::surfaceContainerLow, 0xFFF6F2FAu, 0xFF1C1B20u},
    {"surfaceContainer", &ColorScheme::surfaceContainer, 0xFFF1ECF4u, 0xFF201F25u},
    {"surfaceContainerHigh", &ColorScheme::surfaceContainerHigh, 0xFFEBE6EFu, 0xFF2A292Fu},
    {"surfaceContainerHighest", &ColorScheme::surfaceContainerHighest, 0xFFE5E1E9u, 0xFF35343Au},
    {"inverseSurface", &ColorScheme::inverseSurface, 0xFF313036u, 0xFFE5E1E9u},
    {"inverseOnSurface", &ColorScheme::inverseOnSurface, 0xFFF4EFF7u, 0xFF313036u},
    {"outline", &ColorScheme::outline, 0xFF787680u, 0xFF928F99u},
    {"outlineVariant", &ColorScheme::outlineVariant, 0xFFC9C5D0u, 0xFF47464Fu},
};

// Eight digits with leading zeros keep the alpha in the text even when it is small: 0x00000000
// becomes 00000000 and not 0. Both sides of a comparison go through here, so they agree in case
// and width.
QString hex(std::uint32_t value) { return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper(); }

// Checks the generated scheme before the theme lays its own colours over it; the adjusted values
// have their own tests below. If both this test and those fail, look at the generation first.
TEST(ZentuThemeTest, SeedSchemeIsTheReferenceScheme) {
  const ColorScheme light = ZentuTheme::seedScheme(Brightness::light);
  const ColorScheme dark = ZentuTheme::seedScheme(Brightness::dark);
  for (const ReferenceRole& r : kReference) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(hex(light.*r.role), hex(r.light));
    EXPECT_EQ(hex(dark.*r.role), hex(r.dark));
  }
}

// Unlike a reference row this holds one value, because the light and the dark theme change
// different roles and each has its own table.
struct Adjustment {
  const char* name;
  std::uint32_t ColorScheme::*role;
  std::uint32_t value;
};

// The last three rows repeat the light column of the reference table. They guard against an
// adjustment that spills over into roles it should leave alone.
TEST(ZentuThemeTest, LightThemeAdjustsTheScheme) {
  const ZentuTheme theme = ZentuTheme::light();
  const Adjustment adjusted[] = {
      {"primary", &ColorScheme::primary, 0xFF26224Au},       {"onPrimary", &ColorScheme::onPrimary, 0xFFF6F3ECu},
      {"tertiary", &ColorScheme::tertiary, 0xFFDA9A4Cu},     {"onTertiary", &ColorScheme::onTertiary, 0xFF26224Au},
      {"surface", &ColorScheme::surface, 0xFFF6F3ECu},       {"onSurface", &ColorScheme::onSurface, 0xFF2B2754u},
      {"onSurfaceVariant", &ColorScheme::onSurfaceVariant, 0xFF4B466Cu},
      // Untouched roles keep the reference's values.
      {"outlineVariant", &ColorScheme::outlineVariant, 0xFFC9C5D0u},
      {"surfaceContainer", &ColorScheme::surfaceContainer, 0xFFF1ECF4u},
      {"secondaryContainer", &ColorScheme::secondaryContainer, 0xFFE4DFF9u},
  };
  for (const Adjustment& a : adjusted) {
    SCOPED_TRACE(a.name);
    EXPECT_EQ(hex(theme.scheme().*a.role), hex(a.value));
  }
  // The page has the same colour as the adjusted surface role. Taking rgba() and not rgb() brings
  // the alpha into the comparison.
  EXPECT_EQ(hex(theme.pageBackground().rgba()), hex(0xFFF6F3ECu));
  // The divider follows outlineVariant, which the light theme leaves as the seed scheme has it.
  EXPECT_EQ(hex(theme.divider().color.rgba()), hex(0xFFC9C5D0u));
  EXPECT_EQ(theme.divider().space, 1);
  EXPECT_EQ(theme.divider().thickness, 1);
}

// The value of surfaceContainerLow lies midway between surfaceContainerLowest and
// surfaceContainer: 0x18 and 0x26 give 0x1F, 0x16 and 0x22 give 0x1C, 0x22 and 0x4A give 0x36.
// Whoever changes one of the two ends has to work out the middle again. The outlineVariant is the
// onSurface colour with an alpha of 0x1F, about 12 percent, so it takes on some of whatever lies
// below it.
TEST(ZentuThemeTest, DarkThemeAdjustsTheSchemeCardsMenusAndDividers) {
  const ZentuTheme theme = ZentuTheme::dark();
  const Adjustment adjusted[] = {
      {"surface", &ColorScheme::surface, 0xFF181622u},
      {"onSurface", &ColorScheme::onSurface, 0xFFF6F3ECu},
      {"onSurfaceVariant", &ColorScheme::onSurfaceVariant, 0xFFB8B3CCu},
      {"surfaceContainerLowest", &ColorScheme::surfaceContainerLowest, 0xFF181622u},
      {"surfaceContainerLow", &ColorScheme::surfaceContainerLow, 0xFF1F1C36u},  // halfway, channel by channel
      {"surfaceContainer", &ColorScheme::surfaceContainer, 0xFF26224Au},
      {"surfaceContainerHigh", &ColorScheme::surfaceContainerHigh, 0xFF2E2A52u},
      {"surfaceContainerHighest", &ColorScheme::surfaceContainerHighest, 0xFF2E2A52u},
      {"tertiary", &ColorScheme::tertiary, 0xFFE9B968u},
      {"onTertiary", &ColorScheme::onTertiary, 0xFF26224Au},
      {"outlineVariant", &ColorScheme::outlineVariant, 0x1FF6F3ECu},
      // Untouched roles keep the reference's values.
      {"primary", &ColorScheme::primary, 0xFFC6BFFFu},
      {"onPrimary", &ColorScheme::onPrimary, 0xFF2E295Fu},
  };
  for (const Adjustment& a : adjusted) {
    SCOPED_TRACE(a.name);
    EXPECT_EQ(hex(theme.scheme().*a.role), hex(a.value));
  }
  EXPECT_EQ(hex(theme.pageBackground().rgba()), hex(0xFF181622u));
  EXPECT_EQ(hex(theme.card().color.rgba()), hex(0xFF26224Au));
  EXPECT_EQ(theme.card().radius, 12);
  // The card's border and the divider below both use the translucent outlineVariant, so a change
  // to that role has to be carried into three expectations here.
  EXPECT_EQ(hex(theme.card().border.rgba()), hex(0x1FF6F3ECu));
  EXPECT_EQ(theme.card().borderWidth, 1);
  EXPECT_EQ(theme.card().elevation, 0);
  EXPECT_EQ(hex(theme.menu().color.rgba()), hex(0xFF2E2A52u));
  EXPECT_EQ(theme.menu().radius, 12);
  EXPECT_EQ(hex(theme.divider().color.rgba()), hex(0x1FF6F3ECu));
}

TEST(ZentuThemeTest, BlendIsLinearPerChannel) {
  EXPECT_EQ(hex(blendArgb(0xFF000000u, 0xFFFFFFFFu, 0.0)), hex(0xFF000000u));
  EXPECT_EQ(hex(blendArgb(0xFF000000u, 0xFFFFFFFFu, 1.0)), hex(0xFFFFFFFFu));
  // Alpha is blended like the other channels, and halves are cut off: 0xFF is 255, half of it is
  // 127.5, and 127 is 0x7F. The colour channels are not weighted by alpha, so 0x0A, 0x14 and 0x20
  // simply halve to 0x05, 0x0A and 0x10.
  EXPECT_EQ(hex(blendArgb(0x00000000u, 0xFF0A1420u, 0.5)), hex(0x7F050A10u));
}

TEST(ZentuThemeTest, TextStylesCarryTheSharedWeights) {
  const struct {
    const char* name;
    int weight;
  } weights[] = {
      {style::kDisplaySmall, 600}, {style::kHeadlineLarge, 600}, {style::kHeadlineMedium, 600},
      {style::kHeadlineSmall, 600}, {style::kTitleLarge, 600},   {style::kTitleMedium, 500},
      {style::kTitleSmall, 500},   {style::kLabelLarge, 500},    {style::kLabelMedium, 500},
      {style::kLabelSmall, 500},   {style::kBodyLarge, 400},     {style::kBodyMedium, 400},
      {style::kBodySmall, 400},
  };
  // Only the light sheet is searched, since textStyle() takes no theme and so gives the same sizes
  // and weights for both.
  const QString sheet = ZentuTheme::light().styleSheet();
  for (const auto& w : weights) {
    SCOPED_TRACE(w.name);
    const TextStyleSpec spec = ZentuTheme::textStyle(QString::fromLatin1(w.name));
    EXPECT_EQ(spec.weight, w.weight);
    // The rule is looked for letter by letter, spaces included, so a change in how the sheet is
    // laid out fails here even if it paints the same. The pixel size comes from the spec, so this
    // checks that sheet and spec agree, not which size is right; the weight is fixed by the table.
    EXPECT_TRUE(sheet.contains(QStringLiteral("*[textStyle=\"%1\"] { font-size: %2px; font-weight: %3; }")
                                   .arg(QLatin1String(w.name))
                                   .arg(spec.pixelSize)
                                   .arg(w.weight)));
  }
}

TEST(ZentuThemeTest, PaletteRolesComeFromTheScheme) {
  // The list of themes lives until the loop ends, so the references to a theme and its scheme stay
  // valid in the body.
  for (const ZentuTheme& theme : {ZentuTheme::light(), ZentuTheme::dark()}) {
    const ColorScheme& s = theme.scheme();
    const QPalette p = theme.palette();
    const struct {
      QPalette::ColorRole role;
      std::uint32_t expected;
    } roles[] = {
        {QPalette::Window, theme.pageBackground().rgba()},
        {QPalette::WindowText, s.onSurface},
        {QPalette::Base, s.surface},
        {QPalette::Text, s.onSurface},
        {QPalette::AlternateBase, s.surfaceContainer},
        {QPalette::PlaceholderText, s.onSurfaceVariant},
        {QPalette::Button, s.surfaceContainerHigh},
        {QPalette::ButtonText, s.onSurface},
        {QPalette::Highlight, s.primary},
        {QPalette::HighlightedText, s.onPrimary},
        {QPalette::Link, theme.link().rgba()},
        {QPalette::LinkVisited, theme.link().rgba()},
        {QPalette::Mid, s.outlineVariant},
        {QPalette::Dark, s.outline},
        {QPalette::BrightText, s.error},
        {QPalette::ToolTipBase, s.inverseSurface},
        {QPalette::ToolTipText, s.inverseOnSurface},
    };
    for (const auto& r : roles) {
      // The trace shows the role as its number in QPalette::ColorRole.
      SCOPED_TRACE(static_cast<int>(r.role));
      // Both groups are checked so that a window keeps its colours when it loses the focus. The
      // disabled group is not covered.
      EXPECT_EQ(hex(p.color(QPalette::Active, r.role).rgba()), hex(r.expected));
      EXPECT_EQ(hex(p.color(QPalette::Inactive, r.role).rgba()), hex(r.expected));
    }
  }
}

// WCAG contrast ratio of two opaque colours, as the screen tour's checker measures it.
double contrast(const QColor& a, const QColor& b) { return tour::contrastRatio(a.rgb(), b.rgb()); }

// Links in documents (the legal texts on their card) must read as text: at least the 4.5:1 of
// body text against the card and the page. The dark variant keeps the tertiary colour.
TEST(ZentuThemeTest, LinksReadOnCardsAndThePage) {
  for (const ZentuTheme& theme : {ZentuTheme::light(), ZentuTheme::dark()}) {
    SCOPED_TRACE(theme.brightness() == Brightness::light ? "light" : "dark");
    // The colour is read from the palette first, because that is where Qt's rich text takes its
    // link colour from; the next line ties it to the theme's own link().
    const QColor link = theme.palette().color(QPalette::Active, QPalette::Link);
    EXPECT_EQ(link, theme.link());
    EXPECT_GE(contrast(link, theme.card().color), 4.5) << link.name().toStdString();
    EXPECT_GE(contrast(link, theme.pageBackground()), 4.5) << link.name().toStdString();
  }
  // Only the dark theme can use its tertiary colour for links. The light one, 0xDA9A4C, reaches
  // about 2.2:1 on the page colour 0xF6F3EC, far below the 4.5 asked for above.
  EXPECT_EQ(hex(ZentuTheme::dark().link().rgba()), hex(ZentuTheme::dark().scheme().tertiary));
}

// Good news must read as body text and must not take the error container's colour, nor the
// seed's tertiary container, which is a pink beside it.
TEST(ZentuThemeTest, SuccessNoticesReadAndAreNotTheErrorColours) {
  for (const ZentuTheme& theme : {ZentuTheme::light(), ZentuTheme::dark()}) {
    SCOPED_TRACE(theme.brightness() == Brightness::light ? "light" : "dark");
    const ContainerColors& success = theme.success();
    EXPECT_GE(contrast(success.content, success.fill), 4.5);
    for (const std::uint32_t alarming : {theme.scheme().errorContainer, theme.scheme().tertiaryContainer}) {
      const QColor other = QColor::fromRgba(alarming);
      // Hue is an angle, so the shorter way round counts: 350 and 10 differ by 340, and 360 - 340
      // gives the true distance of 20. A grey has no hue and hslHue() answers -1, so the measure
      // means something only while the fills are coloured.
      const int apart = std::abs(success.fill.hslHue() - other.hslHue());
      EXPECT_GT(std::min(apart, 360 - apart), 60) << other.name().toStdString();
    }
  }
}

// Every text and icon colour the theme paints, over the background it is painted on, meets
// WCAG AA in both variants: 4.5:1 for text, 3:1 for icons (and for the accent that draws the
// selected tile's border and icons).
enum class Mark { text, icon };

// The colours are functions of the theme and not values, because each case is run against both
// variants. The name becomes part of the test's name, where GoogleTest accepts only letters,
// digits and underscores.
struct ContrastCase {
  std::string name;
  Mark mark;
  std::function<QColor(const ZentuTheme&)> foreground;
  std::function<QColor(const ZentuTheme&)> background;
};

// fromRgba() keeps the alpha, while the QColor constructor that takes a QRgb would make the colour
// opaque and hide a translucent role from the alpha checks below.
QColor role(std::uint32_t ColorScheme::*member, const ZentuTheme& theme) { return QColor::fromRgba(theme.scheme().*member); }
// This and the helpers after it return a lambda that reads its colour from whichever theme it is
// given later. What they capture is copied, so the lambda can outlive the call.
auto scheme(std::uint32_t ColorScheme::*member) {
  return [member](const ZentuTheme& theme) { return role(member, theme); };
}
auto page() {
  return [](const ZentuTheme& theme) { return theme.pageBackground(); };
}
auto card() {
  return [](const ZentuTheme& theme) { return theme.card().color; };
}
auto link() {
  return [](const ZentuTheme& theme) { return theme.link(); };
}
// Read through the palette's LinkVisited role and not through link(), so this measures what a
// widget gets from the palette.
auto accent() {
  return [](const ZentuTheme& theme) { return theme.palette().color(QPalette::Active, QPalette::LinkVisited); };
}
// Only the pointer is captured, not the text, so the surface name has to outlive the case; the
// style constants passed in do.
auto fill(const char* surface) {
  return [surface](const ZentuTheme& theme) { return theme.container(QString::fromLatin1(surface)).fill; };
}
auto content(const char* surface) {
  return [surface](const ZentuTheme& theme) { return theme.container(QString::fromLatin1(surface)).content; };
}
auto muted(const char* surface) {
  return [surface](const ZentuTheme& theme) { return theme.container(QString::fromLatin1(surface)).muted; };
}

class ThemeContrastTest : public ::testing::TestWithParam<ContrastCase> {};

// Each pair of colours is one test, run over both themes, with the trace telling which of them
// failed.
TEST_P(ThemeContrastTest, MeetsWcagAaInBothVariants) {
  const ContrastCase& c = GetParam();
  for (const ZentuTheme& theme : {ZentuTheme::light(), ZentuTheme::dark()}) {
    SCOPED_TRACE(theme.brightness() == Brightness::light ? "light" : "dark");
    const QColor foreground = c.foreground(theme);
    const QColor background = c.background(theme);
    // The ratio is defined for opaque colours; a translucent one would depend on what lies below
    // it. The dark outlineVariant with its alpha of 0x1F would stop here instead of giving a
    // meaningless ratio.
    ASSERT_EQ(background.alpha(), 255);
    ASSERT_EQ(foreground.alpha(), 255);
    EXPECT_GE(contrast(foreground, background), c.mark == Mark::text ? 4.5 : 3.0)
        << foreground.name().toStdString() << " on " << background.name().toStdString();
  }
}

// Pairs the foregrounds with the backgrounds they are painted on. A new combination in the style
// sheet needs a row here to be measured at all.
std::vector<ContrastCase> contrastCases() {
  using S = ColorScheme;
  std::vector<ContrastCase> cases = {
      {"TextOnPage", Mark::text, scheme(&S::onSurface), page()},
      {"TextOnSurface", Mark::text, scheme(&S::onSurface), scheme(&S::surface)},
      {"TextOnCard", Mark::text, scheme(&S::onSurface), card()},
      {"TextInField", Mark::text, scheme(&S::onSurface), scheme(&S::surfaceContainerLowest)},
      {"MutedOnPage", Mark::text, scheme(&S::onSurfaceVariant), page()},
      {"MutedOnCard", Mark::text, scheme(&S::onSurfaceVariant), card()},
      {"PrimaryTextOnPage", Mark::text, scheme(&S::primary), page()},  // text and outlined buttons
      {"PrimaryTextOnCard", Mark::text, scheme(&S::primary), card()},
      {"ErrorTextOnPage", Mark::text, scheme(&S::error), page()},
      {"ErrorTextOnCard", Mark::text, scheme(&S::error), card()},
      {"TertiaryTextAndLinksOnPage", Mark::text, link(), page()},
      {"TertiaryTextAndLinksOnCard", Mark::text, link(), card()},
      {"FilledButton", Mark::text, scheme(&S::onPrimary), scheme(&S::primary)},
      {"TonalButton", Mark::text, scheme(&S::onSecondaryContainer), scheme(&S::secondaryContainer)},
      {"DestructiveButton", Mark::text, scheme(&S::onError), scheme(&S::error)},
      {"ToolTip", Mark::text, scheme(&S::inverseOnSurface), scheme(&S::inverseSurface)},
      {"PrimaryIconOnPage", Mark::icon, scheme(&S::primary), page()},
      {"MutedIconOnPage", Mark::icon, scheme(&S::onSurfaceVariant), page()},
      {"SelectedTileAccentOnCard", Mark::icon, accent(), card()},
      {"SelectedTileAccentOnPage", Mark::icon, accent(), page()},
      {"PrimaryIconOnHighestContainer", Mark::icon, scheme(&S::primary), fill(style::kContainerHighest)},
  };
  // Each of the nine surfaces adds a case for its content and one for its muted colour, 18 on top
  // of the 21 listed above. Muted text is held to the full 4.5 as well.
  for (const char* surface : {style::kContainer, style::kContainerLow, style::kContainerHigh, style::kContainerHighest,
                              style::kPrimaryContainer, style::kSecondaryContainer, style::kTertiaryContainer,
                              style::kErrorContainer, style::kSuccessContainer}) {
    // The surface's name goes into the test's name, so a new surface constant with a hyphen or a
    // space would be refused by GoogleTest.
    const std::string name(surface);
    cases.push_back({"TextIn_" + name, Mark::text, content(surface), fill(surface)});
    cases.push_back({"MutedTextIn_" + name, Mark::text, muted(surface), fill(surface)});
  }
  return cases;
}

// Names the tests after their cases instead of numbering them, which also means that no two cases
// may share a name.
INSTANTIATE_TEST_SUITE_P(RolePairs, ThemeContrastTest, ::testing::ValuesIn(contrastCases()),
                         [](const ::testing::TestParamInfo<ContrastCase>& info) { return info.param.name; });

// The containers' fills are the scheme's roles, with the brand's one change: a dark error
// container that does not glare beside the indigo surfaces.
TEST(ZentuThemeTest, ContainersTakeTheirRoles) {
  // Both themes are named variables because the loop takes their addresses and the checks after it
  // use them again.
  const ZentuTheme light = ZentuTheme::light();
  const ZentuTheme dark = ZentuTheme::dark();
  for (const ZentuTheme* theme : {&light, &dark}) {
    const ColorScheme& s = theme->scheme();
    // The success container has no role in the scheme, so its row compares the lookup by name with
    // success(). The highest container has no ink of its own and uses onSurface.
    const struct {
      const char* surface;
      std::uint32_t fill;
      std::uint32_t content;
    } roles[] = {
        {style::kPrimaryContainer, s.primaryContainer, s.onPrimaryContainer},
        {style::kSecondaryContainer, s.secondaryContainer, s.onSecondaryContainer},
        {style::kTertiaryContainer, s.tertiaryContainer, s.onTertiaryContainer},
        {style::kErrorContainer, s.errorContainer, s.onErrorContainer},
        {style::kContainerHighest, s.surfaceContainerHighest, s.onSurface},
        {style::kSuccessContainer, theme->success().fill.rgba(), theme->success().content.rgba()},
    };
    for (const auto& r : roles) {
      SCOPED_TRACE(r.surface);
      const ContainerColors c = theme->container(QString::fromLatin1(r.surface));
      EXPECT_EQ(hex(c.fill.rgba()), hex(r.fill));
      EXPECT_EQ(hex(c.content.rgba()), hex(r.content));
    }
  }
  EXPECT_EQ(hex(light.scheme().errorContainer), hex(ZentuTheme::seedScheme(Brightness::light).errorContainer));
  const QColor darkError = QColor::fromRgba(dark.scheme().errorContainer);
  // The seed's dark error container, 0xFF93000A, would fail here: its smallest channel is 0, which
  // makes its HSL saturation 1.
  EXPECT_LT(darkError.hslSaturationF(), 0.7) << darkError.name().toStdString();
  // Red lies at both ends of the hue circle, so 350 counts as 10 away from it, just as 10 does.
  EXPECT_LT(std::min(darkError.hslHue(), 360 - darkError.hslHue()), 15) << "still a red";
  EXPECT_TRUE(dark.container(QString::fromLatin1(style::kContainerHighest)).border.isValid());
}

// Widgets grabbed offscreen and sampled: the style sheet really paints what the theme says.
TEST(ThemeRenderingTest, FilledButtonAndCardTakeTheirColours) {
  for (const ZentuTheme& theme : {ZentuTheme::light(), ZentuTheme::dark()}) {
    SCOPED_TRACE(theme.brightness() == Brightness::light ? "light" : "dark");
    // This changes the whole application and stays in force after the test, so every rendering
    // test applies the theme it needs before it builds its widgets.
    theme.apply(*qApp);
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* filled = new QPushButton(QStringLiteral("  "), &page);
    // The style sheet picks its rules by these properties when a widget is polished, so they are
    // set before the first show. Setting them later would need another polish to have an effect.
    filled->setProperty(style::kKind, style::kFilled);
    auto* card = new QFrame(&page);
    card->setProperty(style::kSurface, style::kCard);
    card->setFixedSize(120, 60);
    layout->addWidget(filled);
    layout->addWidget(card);
    page.resize(200, 160);
    page.show();
    // Lets the show, the layout and the polish take effect, so that the grabs below have final
    // sizes and colours.
    QApplication::processEvents();

    const QImage button = filled->grab().toImage();
    // The middle of the button, away from the rounded ends and the (blank) label.
    EXPECT_EQ(hex(button.pixel(button.width() / 2, button.height() / 2)), hex(theme.scheme().primary));
    const QImage cardImage = card->grab().toImage();
    EXPECT_EQ(hex(cardImage.pixel(cardImage.width() / 2, cardImage.height() / 2)), hex(theme.card().color.rgba()));
    const QImage pageImage = page.grab().toImage();
    // Two pixels in from the bottom right corner lies in the layout's margin, where no child
    // covers the page.
    EXPECT_EQ(hex(pageImage.pixel(pageImage.width() - 2, pageImage.height() - 2)), hex(theme.pageBackground().rgba()));
  }
}

// Inside a coloured container a painted icon and a label take its content colour, a muted label
// its muted colour: the session banner's lock in the error container's ink, not the page's.
TEST(ThemeRenderingTest, IconsAndLabelsInAContainerTakeItsColours) {
  for (const ZentuTheme& theme : {ZentuTheme::light(), ZentuTheme::dark()}) {
    SCOPED_TRACE(theme.brightness() == Brightness::light ? "light" : "dark");
    theme.apply(*qApp);
    for (const char* surface : {style::kErrorContainer, style::kSecondaryContainer, style::kPrimaryContainer}) {
      SCOPED_TRACE(surface);
      const ContainerColors colours = theme.container(QString::fromLatin1(surface));
      QFrame frame;
      // Set before the frame is shown, so that the rules for labels inside this surface already
      // match when the children are polished.
      frame.setProperty(style::kSurface, surface);
      auto* layout = new QVBoxLayout(&frame);
      auto* glyph = new GlyphLabel(Glyph::stop, 24, QPalette::WindowText, &frame);
      auto* label = new QLabel(QStringLiteral("Text"), &frame);
      auto* remark = new QLabel(QStringLiteral("Remark"), &frame);
      remark->setProperty(style::kTone, style::kToneMuted);
      layout->addWidget(glyph);
      layout->addWidget(label);
      layout->addWidget(remark);
      frame.show();
      QApplication::processEvents();

      const QImage image = glyph->grab().toImage();
      // The middle pixel shows the ink only because the stop glyph is filled there; an outlined
      // glyph would show the container's fill.
      EXPECT_EQ(hex(image.pixel(image.width() / 2, image.height() / 2)), hex(colours.content.rgba()));
      // The labels are checked through their palettes, because the edges of drawn letters are
      // blended and a single pixel would prove little. The style sheet's colour reaches the
      // palette when the label is polished, hence the show before.
      EXPECT_EQ(label->palette().color(QPalette::WindowText), colours.content);
      EXPECT_EQ(remark->palette().color(QPalette::WindowText), colours.muted);
    }
  }
}

// Muted text painted by the widgets themselves (a field's placeholder, a list's second lines)
// takes the placeholder role: the muted colour, at full strength. A style sheet rule with a text
// colour would make it that colour at half its alpha, which reads at under 3:1.
TEST(ThemeRenderingTest, PlaceholderTextIsTheMutedColour) {
  for (const ZentuTheme& theme : {ZentuTheme::light(), ZentuTheme::dark()}) {
    SCOPED_TRACE(theme.brightness() == Brightness::light ? "light" : "dark");
    theme.apply(*qApp);
    QFrame page;
    auto* layout = new QVBoxLayout(&page);
    auto* field = new QLineEdit(&page);
    field->setPlaceholderText(QStringLiteral("Describe a photo"));
    auto* list = new QListView(&page);
    layout->addWidget(field);
    layout->addWidget(list);
    page.show();
    QApplication::processEvents();
    const QColor muted = QColor::fromRgba(theme.scheme().onSurfaceVariant);
    // The list's viewport is a widget of its own with its own palette, and the rows are painted on
    // it, so checking the list alone would not be enough. The casts give the braced list one
    // element type.
    for (QWidget* widget : {static_cast<QWidget*>(field), static_cast<QWidget*>(list), list->viewport()}) {
      EXPECT_EQ(hex(widget->palette().color(QPalette::PlaceholderText).rgba()), hex(muted.rgba()))
          << widget->metaObject()->className();
      // Ordinary text must stay at full ink, so a rule that mutes everything would not pass.
      EXPECT_EQ(hex(widget->palette().color(QPalette::Text).rgba()), hex(theme.scheme().onSurface));
    }
  }
}

// A drop-down with nothing chosen must still look like one: its arrow is drawn at the right end,
// in the muted colour, clear of the frame.
TEST(ThemeRenderingTest, ADropDownShowsItsArrow) {
  for (const ZentuTheme& theme : {ZentuTheme::light(), ZentuTheme::dark()}) {
    SCOPED_TRACE(theme.brightness() == Brightness::light ? "light" : "dark");
    theme.apply(*qApp);
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* box = new QComboBox(&page);
    box->addItems({QStringLiteral("One"), QStringLiteral("Two")});
    // With no item chosen the box shows no text, so matching pixels near the right end can come
    // only from the arrow.
    box->setCurrentIndex(-1);
    layout->addWidget(box);
    page.resize(300, 80);
    page.show();
    QApplication::processEvents();

    const QImage image = box->grab().toImage();
    const QColor muted = QColor::fromRgba(theme.scheme().onSurfaceVariant);
    int arrowPixels = 0;
    // Scans 32 columns near the right end and leaves out 4 pixels at the right, top and bottom, so
    // that the frame is not counted as an arrow.
    for (int x = image.width() - 36; x < image.width() - 4; ++x) {
      for (int y = 4; y < image.height() - 4; ++y) {
        const QColor c(image.pixel(x, y));
        // Smoothed edges mix the arrow with its background, so near matches count too: 15 off in
        // each channel sums to 45 and counts, 20 off in each sums to 60 and does not.
        if (std::abs(c.red() - muted.red()) + std::abs(c.green() - muted.green()) + std::abs(c.blue() - muted.blue()) < 60) {
          ++arrowPixels;
        }
      }
    }
    EXPECT_GE(arrowPixels, 6);
  }
}

TEST(ThemeRenderingTest, SwitchingBrightnessSwapsPaletteAndStyleSheetWithACrossFade) {
  // Starts from a known look, without a fade, so that the window has no overlay before the switch
  // under test.
  ZentuTheme::apply(*qApp, Brightness::light);
  QWidget window;
  window.resize(120, 80);
  window.show();
  QApplication::processEvents();

  ZentuTheme::apply(*qApp, Brightness::dark, std::chrono::milliseconds(200));
  // No events have run since the switch, so this shows that palette and style sheet change at once
  // and do not wait for the fade to finish.
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), ZentuTheme::dark().pageBackground());
  EXPECT_EQ(qApp->styleSheet(), ZentuTheme::dark().styleSheet());
  // The old look lies over the window and fades out.
  auto* overlay = window.findChild<QLabel*>(ZentuTheme::kCrossFadeName);
  // The checks below use the pointer, so the test has to stop here if there is no overlay.
  ASSERT_NE(overlay, nullptr);
  // The overlay is a child of the window, so its geometry is in the window's coordinates and must
  // equal the whole rect.
  EXPECT_EQ(overlay->geometry(), window.rect());
  EXPECT_FALSE(overlay->pixmap().isNull());

  // Without a fade nothing is laid over.
  ZentuTheme::apply(*qApp, Brightness::light);
  // The one overlay found is the one from the fade before, still there because no events have run
  // in between. A second one would mean that the call without a duration had laid its own.
  EXPECT_EQ(window.findChildren<QLabel*>(ZentuTheme::kCrossFadeName).size(), 1);
}

TEST(ZentuThemeFontTest, LoadsWorkSansFromTheInstalledAssets) {
  ASSERT_TRUE(ZentuTheme::loadFonts(QStringLiteral(ZENTU_INSTALLED_ASSETS_DIR "/fonts")))
      << "scripts/setup fetches the font files and the build installs them";
  // The text styles use three weights, 400, 500 and 600, so the family needs at least three styles
  // for each to have its own face.
  const QStringList styles = QFontDatabase::styles(ZentuTheme::kFontFamily);
  EXPECT_GE(styles.size(), 3) << styles.join(QStringLiteral(", ")).toStdString();
  // The fonts are loaded before the theme is applied, so that the family it names is already known
  // to Qt.
  ZentuTheme::light().apply(*qApp);
  // QFont::family() gives the family asked for, not the one found, so this proves only that the
  // theme sets it; the style count above is what shows that the files were loaded.
  EXPECT_EQ(QApplication::font().family(), ZentuTheme::kFontFamily);
}

}  // namespace
}  // namespace zentu
