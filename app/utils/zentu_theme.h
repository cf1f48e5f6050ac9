// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <optional>
#include <cstdint>

class QApplication;

namespace zentu {

enum class Brightness { light, dark };

// The Material colour roles, as 32-bit ARGB values (alpha first). The member order is the order
// in which tools/theme/make_color_scheme.mjs writes them.
struct ColorScheme {
  std::uint32_t primaryPaletteKeyColor = 0;
  std::uint32_t secondaryPaletteKeyColor = 0;
  std::uint32_t tertiaryPaletteKeyColor = 0;
  std::uint32_t neutralPaletteKeyColor = 0;
  std::uint32_t neutralVariantPaletteKeyColor = 0;
  std::uint32_t primary = 0;
  std::uint32_t onPrimary = 0;
  std::uint32_t primaryContainer = 0;
  std::uint32_t onPrimaryContainer = 0;
  std::uint32_t inversePrimary = 0;
  std::uint32_t secondary = 0;
  std::uint32_t onSecondary = 0;
  std::uint32_t secondaryContainer = 0;
  std::uint32_t onSecondaryContainer = 0;
  std::uint32_t tertiary = 0;
  std::uint32_t onTertiary = 0;
  std::uint32_t tertiaryContainer = 0;
  std::uint32_t onTertiaryContainer = 0;
  std::uint32_t error = 0;
  std::uint32_t onError = 0;
  std::uint32_t errorContainer = 0;
  std::uint32_t onErrorContainer = 0;
  std::uint32_t background = 0;
  std::uint32_t onBackground = 0;
  std::uint32_t surface = 0;
  std::uint32_t onSurface = 0;
  std::uint32_t surfaceVariant = 0;
  std::uint32_t onSurfaceVariant = 0;
  std::uint32_t surfaceDim = 0;
  std::uint32_t surfaceBright = 0;
  std::uint32_t surfaceContainerLowest = 0;
  std::uint32_t surfaceContainerLow = 0;
  std::uint32_t surfaceContainer = 0;
  std::uint32_t surfaceContainerHigh = 0;
  std::uint32_t surfaceContainerHighest = 0;
  std::uint32_t inverseSurface = 0;
  std::uint32_t inverseOnSurface = 0;
  std::uint32_t surfaceTint = 0;
  std::uint32_t outline = 0;
  std::uint32_t outlineVariant = 0;
  std::uint32_t shadow = 0;
  std::uint32_t scrim = 0;

  friend bool operator==(const ColorScheme&, const ColorScheme&) = default;
};

// One entry of the type scale: size and line height in logical pixels.
struct TextStyleSpec {
  int pixelSize = 14;
  int lineHeight = 20;
  int weight = 400;  // CSS weight: 400 regular, 500 medium, 600 semi-bold
};

// A filled, rounded container (cards and pop-up menus).
struct ShapeStyle {
  QColor color;
  int radius = 12;
  QColor border;  // drawn inside the edge; invalid for none
  int borderWidth = 0;
  int elevation = 0;
};

// A filled container and the colours of what it holds: its text and icons, and its muted text
// (a second line, a remark), which still reads as text on the fill.
struct ContainerColors {
  QColor fill;
  QColor content;
  QColor muted;
  QColor border;  // invalid for none
  // The colour of an icon that marks the container's meaning (a notice's tone); invalid for none.
  QColor accent;
};

struct DividerStyle {
  QColor color;
  int space = 1;
  int thickness = 1;
};

// The application's visual identity in its light and dark variant: the Material scheme of the
// brand's seed colour with the brand's own adjustments, turned into a palette and a style sheet
// for the vocabulary of app/utils/style_roles.h.
class ZentuTheme {
 public:
  static constexpr std::uint32_t kSeed = 0xFF26224Au;
  static inline const QString kFontFamily = QStringLiteral("Work Sans");

  static ZentuTheme light();
  static ZentuTheme dark();
  static ZentuTheme forBrightness(Brightness brightness);

  // The scheme the reference colour utilities generate from the seed, before adjustments.
  static ColorScheme seedScheme(Brightness brightness);

  Brightness brightness() const { return brightness_; }
  const ColorScheme& scheme() const { return scheme_; }
  QColor pageBackground() const { return pageBackground_; }
  const ShapeStyle& card() const { return card_; }
  const ShapeStyle& menu() const { return menu_; }
  const DividerStyle& divider() const { return divider_; }
  // The notice of something that went well: the seed's scheme has no success role, and its
  // tertiary container is a pink that reads as an error beside the error container.
  const ContainerColors& success() const { return success_; }
  // The colour of links in text: the tertiary colour where it reads on the surfaces. Text and
  // icons in the tertiary tone, and the accent of a selected tile, take it too.
  QColor link() const { return link_; }
  // The colours of a container surface by its style_roles name ("errorContainer", …), as the
  // style sheet paints it and what it holds; the surface container's for an unknown name.
  ContainerColors container(const QString& surface) const;
  // The type scale by style_roles name ("titleLarge", …); bodyMedium for an unknown name.
  static TextStyleSpec textStyle(const QString& name);

  QPalette palette() const;
  QString styleSheet() const;

  // Registers the Work Sans files found in the folder (the installed assets' "fonts"), unless the
  // family is registered already. Answers whether the family is now available; when it is not,
  // the theme keeps the default font. Safe on any thread once the GUI application exists (the
  // font database locks itself): reading the system's fonts and decoding these takes hundreds of
  // milliseconds, which the start-up spends on a worker.
  static bool loadFonts(const QString& fontsFolder);

  // Whether the window system shows what lies under a window's transparent pixels (a compositor):
  // then menus are translucent, with the compositor's shadow; otherwise cut to their outline.
  static void setTranslucentWindows(QApplication& application, bool translucentWindows);
  // What the composition root said, none until it did: read by pop-ups as they are built, so
  // none of them asks the window system again.
  static std::optional<bool> translucentWindows(const QApplication& application);

  // Makes this theme the application's: palette, style sheet and (when loaded) the font. With a
  // fade, every visible window shows a snapshot of its old look on top that fades out over it.
  void apply(QApplication& application,
             std::chrono::milliseconds crossFade = std::chrono::milliseconds(0)) const;
  static void apply(QApplication& application, Brightness brightness,
                    std::chrono::milliseconds crossFade = std::chrono::milliseconds(0));

  // The overlay's object name, so tests can find it.
  static inline const QString kCrossFadeName = QStringLiteral("themeCrossFade");

 private:
  explicit ZentuTheme(Brightness brightness);

  Brightness brightness_;
  ColorScheme scheme_;
  QColor pageBackground_;
  ShapeStyle card_;
  ShapeStyle menu_;
  DividerStyle divider_;
  ContainerColors success_;
  QColor link_;
};

// Flutter-style linear blend of two ARGB colours, per channel (t = 0 gives a, 1 gives b).
std::uint32_t blendArgb(std::uint32_t a, std::uint32_t b, double t);

}  // namespace zentu
