// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/utils/zentu_theme.h"

#include "app/utils/style_roles.h"
#include "app/utils/menu_corners.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QPropertyAnimation>
#include <QWidget>

#include <array>
#include <cmath>

// Written by the build from the reference colour utilities (tools/theme/make_color_scheme.mjs).
#include "zentu_seed_scheme.inc"

namespace zentu {
namespace {

static_assert(ZENTU_SEED_SCHEME_SEED == ZentuTheme::kSeed, "the build generated the scheme of another seed");

constexpr ColorScheme kSeedLight{ZENTU_SEED_SCHEME_LIGHT};
constexpr ColorScheme kSeedDark{ZENTU_SEED_SCHEME_DARK};

QColor argb(std::uint32_t value) { return QColor::fromRgba(value); }

// Style sheets take CSS colours; rgba() keeps the alpha of the translucent roles.
QString css(std::uint32_t value) {
  const QColor c = argb(value);
  if (c.alpha() == 255) return c.name(QColor::HexRgb);
  return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}
QString css(const QColor& c) { return css(c.rgba()); }

// Material state layers: the content colour laid over the container at a small opacity.
std::uint32_t stateLayer(std::uint32_t container, std::uint32_t content, double opacity) {
  return blendArgb(container, content, opacity);
}

std::uint32_t withAlpha(std::uint32_t value, double opacity) {
  const auto alpha = static_cast<std::uint32_t>(std::lround(opacity * 255.0));
  return (value & 0x00FFFFFFu) | (alpha << 24);
}

struct NamedStyle {
  const char* name;
  TextStyleSpec spec;
};

// The Material 2021 type scale; display, headline and title large at 600, the other titles and
// the labels at 500, body styles at their regular weight.
constexpr std::array<NamedStyle, 15> kTypeScale{{
    {"displayLarge", {57, 64, 600}},
    {"displayMedium", {45, 52, 600}},
    {style::kDisplaySmall, {36, 44, 600}},
    {style::kHeadlineLarge, {32, 40, 600}},
    {style::kHeadlineMedium, {28, 36, 600}},
    {style::kHeadlineSmall, {24, 32, 600}},
    {style::kTitleLarge, {22, 28, 600}},
    {style::kTitleMedium, {16, 24, 500}},
    {style::kTitleSmall, {14, 20, 500}},
    {style::kBodyLarge, {16, 24, 400}},
    {style::kBodyMedium, {14, 20, 400}},
    {style::kBodySmall, {12, 16, 400}},
    {style::kLabelLarge, {14, 20, 500}},
    {style::kLabelMedium, {12, 16, 500}},
    {style::kLabelSmall, {11, 16, 500}},
}};

// The menus' rounded corners (MenuCorners), one filter for the application. Until the
// composition root says the window system shows translucent windows, menus are cut to their
// outline, which looks right on either kind of desktop.
constexpr char kMenuCornersName[] = "zentuMenuCorners";

MenuCorners& menuCorners(QApplication& application) {
  auto* corners =
      application.findChild<MenuCorners*>(QString::fromLatin1(kMenuCornersName), Qt::FindDirectChildrenOnly);
  if (corners == nullptr) {
    corners = new MenuCorners(false, &application);
    corners->setObjectName(QString::fromLatin1(kMenuCornersName));
    application.installEventFilter(corners);
  }
  return *corners;
}

// Lays a snapshot of each visible window over it and fades the snapshot out, so the change of
// palette underneath reads as a cross-fade rather than a flash.
void startCrossFade(std::chrono::milliseconds duration) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible() || window->width() <= 0 || window->height() <= 0) continue;
    for (QLabel* old : window->findChildren<QLabel*>(ZentuTheme::kCrossFadeName, Qt::FindDirectChildrenOnly)) {
      old->deleteLater();
    }
    auto* overlay = new QLabel(window);
    overlay->setObjectName(ZentuTheme::kCrossFadeName);
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    overlay->setPixmap(window->grab());
    overlay->setGeometry(window->rect());
    auto* effect = new QGraphicsOpacityEffect(overlay);
    effect->setOpacity(1.0);
    overlay->setGraphicsEffect(effect);
    overlay->show();
    overlay->raise();
    auto* fade = new QPropertyAnimation(effect, "opacity", overlay);
    fade->setDuration(static_cast<int>(duration.count()));
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    QObject::connect(fade, &QPropertyAnimation::finished, overlay, &QObject::deleteLater);
    fade->start();
  }
}

}  // namespace

std::uint32_t blendArgb(std::uint32_t a, std::uint32_t b, double t) {
  auto channel = [&](int shift) -> std::uint32_t {
    const double from = static_cast<double>((a >> shift) & 0xFFu);
    const double to = static_cast<double>((b >> shift) & 0xFFu);
    // Truncation, as the blend of the design system's toolkit does.
    const double value = std::clamp(from + (to - from) * t, 0.0, 255.0);
    return static_cast<std::uint32_t>(value) << shift;
  };
  return channel(24) | channel(16) | channel(8) | channel(0);
}

ColorScheme ZentuTheme::seedScheme(Brightness brightness) {
  return brightness == Brightness::light ? kSeedLight : kSeedDark;
}

ZentuTheme::ZentuTheme(Brightness brightness) : brightness_(brightness), scheme_(seedScheme(brightness)) {
  ColorScheme& s = scheme_;
  if (brightness == Brightness::light) {
    s.primary = 0xFF26224Au;
    s.onPrimary = 0xFFF6F3ECu;
    s.tertiary = 0xFFDA9A4Cu;
    s.onTertiary = 0xFF26224Au;
    s.surface = 0xFFF6F3ECu;
    s.onSurface = 0xFF2B2754u;
    // Muted text is mostly small (12 and 14 px), whose thin strokes are drawn lighter than their
    // colour: read from the screen, the brand's muted grey (#6B6685, 4.9:1 on the page) came out
    // at 3.5 to 4.1:1. Half way to the text colour it still reads as muted and stays above 4.5:1
    // on the page and the light containers as drawn.
    s.onSurfaceVariant = 0xFF4B466Cu;
    pageBackground_ = argb(0xFFF6F3ECu);
    // The brand's amber is too light for text on the light surfaces (about 2:1); links take a
    // darker amber of the same hue, which reads at more than 6:1 on the page and on cards: at
    // 5.3:1 its small text (a warning under a choice) came out at 4.4:1 on the screen.
    link_ = argb(0xFF764C16u);
    // The light cards keep the design system's low container with its rounding; without drop
    // shadows in widgets they are set off by a hairline in the outline-variant colour instead.
    card_ = ShapeStyle{argb(s.surfaceContainerLow), 12, argb(s.outlineVariant), 1, 0};
    menu_ = ShapeStyle{argb(s.surfaceContainer), 8, argb(s.outlineVariant), 1, 0};
    // A scheme always has an outline variant here; on-background stands in only if it had none.
    divider_ = DividerStyle{argb(s.outlineVariant != 0 ? s.outlineVariant : s.onBackground), 1, 1};
    success_ = ContainerColors{argb(0xFFCDEFD3u), argb(0xFF0F3D20u), {}, {}, {}};
  } else {
    s.surface = 0xFF181622u;
    s.onSurface = 0xFFF6F3ECu;
    // A fifth of the way from the brand's muted lilac (#A8A3C4) to the text colour: small muted
    // text on the highest containers (menus, pop-ups) reads above 4.5:1 as drawn.
    s.onSurfaceVariant = 0xFFB8B3CCu;
    s.surfaceContainerLowest = 0xFF181622u;
    s.surfaceContainerLow = blendArgb(0xFF181622u, 0xFF26224Au, 0.5);
    s.surfaceContainer = 0xFF26224Au;
    s.surfaceContainerHigh = 0xFF2E2A52u;
    s.surfaceContainerHighest = 0xFF2E2A52u;
    s.tertiary = 0xFFE9B968u;
    s.onTertiary = 0xFF26224Au;
    s.outlineVariant = 0x1FF6F3ECu;
    // The seed scheme's dark error container is a red at full chroma that glares beside the
    // indigo surfaces; a deeper red of the same hue keeps the meaning and its light text.
    s.errorContainer = 0xFF6E1A1Cu;
    pageBackground_ = argb(0xFF181622u);
    link_ = argb(s.tertiary);
    card_ = ShapeStyle{argb(0xFF26224Au), 12, argb(0x1FF6F3ECu), 1, 0};
    menu_ = ShapeStyle{argb(0xFF2E2A52u), 12, argb(0x1FF6F3ECu), 1, 0};
    divider_ = DividerStyle{argb(0x1FF6F3ECu), 1, 1};
    success_ = ContainerColors{argb(0xFF1D4A2Bu), argb(0xFFC8EFCFu), {}, {}, {}};
  }
}

ContainerColors ZentuTheme::container(const QString& surface) const {
  const ColorScheme& s = scheme_;
  // Coloured containers: muted text is the content colour a little faded into the fill; only a
  // little, as it is small text, drawn lighter than its colour (faded by 15 %, the second line of
  // Home's banners read at 3.8 to 4.5:1 on the screen).
  auto coloured = [](std::uint32_t fill, std::uint32_t content) {
    return ContainerColors{argb(fill), argb(content), argb(blendArgb(content, fill, 0.05)), {}, {}};
  };
  // Neutral containers keep the page's muted grey, except on the two highest light ones, the
  // darkest fills of the light variant: there it is pulled a fifth of the way towards the full
  // text colour, so that small muted text keeps its contrast as drawn.
  auto neutral = [&](std::uint32_t fill, bool pullMuted) {
    const std::uint32_t muted = pullMuted ? blendArgb(s.onSurfaceVariant, s.onSurface, 0.2) : s.onSurfaceVariant;
    return ContainerColors{argb(fill), argb(s.onSurface), argb(muted), {}, {}};
  };
  const bool light = brightness_ == Brightness::light;
  if (surface == QLatin1String(style::kContainerLow)) return neutral(s.surfaceContainerLow, false);
  if (surface == QLatin1String(style::kContainerHigh)) return neutral(s.surfaceContainerHigh, light);
  if (surface == QLatin1String(style::kContainerHighest)) {
    ContainerColors highest = neutral(s.surfaceContainerHighest, light);
    highest.border = argb(s.outlineVariant);
    return highest;
  }
  if (surface == QLatin1String(style::kPrimaryContainer)) return coloured(s.primaryContainer, s.onPrimaryContainer);
  if (surface == QLatin1String(style::kSecondaryContainer)) {
    return coloured(s.secondaryContainer, s.onSecondaryContainer);
  }
  if (surface == QLatin1String(style::kTertiaryContainer)) return coloured(s.tertiaryContainer, s.onTertiaryContainer);
  if (surface == QLatin1String(style::kErrorContainer)) return coloured(s.errorContainer, s.onErrorContainer);
  if (surface == QLatin1String(style::kSuccessContainer)) {
    return coloured(success_.fill.rgba(), success_.content.rgba());
  }
  // Notices: the surface container with a tint of the tone's colour, so that the three tones
  // differ by hue alone, none glares beside the indigo surfaces (the dark error red is the
  // scheme's soft error colour, not a saturated container), and the page's text and muted text
  // read on every one. The icon takes the tone's colour itself.
  auto notice = [&](std::uint32_t accent) {
    const std::uint32_t fill = blendArgb(s.surfaceContainer, accent, light ? 0.10 : 0.16);
    return ContainerColors{argb(fill), argb(s.onSurface), argb(s.onSurfaceVariant), {}, argb(accent)};
  };
  if (surface == QLatin1String(style::kNoticeInfo)) return notice(s.primary);
  if (surface == QLatin1String(style::kNoticeWarning)) return notice(link_.rgba());
  if (surface == QLatin1String(style::kNoticeError)) return notice(s.error);
  return neutral(s.surfaceContainer, false);
}

ZentuTheme ZentuTheme::light() { return ZentuTheme(Brightness::light); }
ZentuTheme ZentuTheme::dark() { return ZentuTheme(Brightness::dark); }
ZentuTheme ZentuTheme::forBrightness(Brightness brightness) { return ZentuTheme(brightness); }

TextStyleSpec ZentuTheme::textStyle(const QString& name) {
  for (const NamedStyle& entry : kTypeScale) {
    if (name == QLatin1String(entry.name)) return entry.spec;
  }
  return TextStyleSpec{14, 20, 400};
}

QPalette ZentuTheme::palette() const {
  const ColorScheme& s = scheme_;
  QPalette p;
  auto set = [&p](QPalette::ColorRole role, const QColor& color) { p.setColor(QPalette::All, role, color); };
  set(QPalette::Window, pageBackground_);
  set(QPalette::WindowText, argb(s.onSurface));
  set(QPalette::Base, argb(s.surface));
  set(QPalette::Text, argb(s.onSurface));
  set(QPalette::AlternateBase, argb(s.surfaceContainer));
  set(QPalette::PlaceholderText, argb(s.onSurfaceVariant));
  set(QPalette::Button, argb(s.surfaceContainerHigh));
  set(QPalette::ButtonText, argb(s.onSurface));
  set(QPalette::Highlight, argb(s.primary));
  set(QPalette::HighlightedText, argb(s.onPrimary));
  set(QPalette::Link, link_);
  set(QPalette::LinkVisited, link_);
  set(QPalette::Mid, argb(s.outlineVariant));
  set(QPalette::Dark, argb(s.outline));
  set(QPalette::BrightText, argb(s.error));
  set(QPalette::ToolTipBase, argb(s.inverseSurface));
  set(QPalette::ToolTipText, argb(s.inverseOnSurface));
  // Disabled content is on-surface at 38 %, as the design system draws it.
  const QColor disabled = argb(withAlpha(s.onSurface, 0.38));
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText}) {
    p.setColor(QPalette::Disabled, role, disabled);
  }
  return p;
}

QString ZentuTheme::styleSheet() const {
  const ColorScheme& s = scheme_;
  QString q;
  q.reserve(12000);
  auto rule = [&q](const QString& selector, const QString& body) { q += selector + QStringLiteral(" { ") + body + QStringLiteral(" }\n"); };

  // Text: the type scale, then the tones. The plain text colour is the palette's, not a rule's:
  // a rule's text colour would also make the widget's placeholder role (field placeholders, the
  // muted lines widgets paint themselves) that colour at half its alpha, under 3:1.
  for (const NamedStyle& entry : kTypeScale) {
    rule(QStringLiteral("*[textStyle=\"%1\"]").arg(QLatin1String(entry.name)),
         QStringLiteral("font-size: %1px; font-weight: %2;").arg(entry.spec.pixelSize).arg(entry.spec.weight));
  }
  rule(QStringLiteral("*[tone=\"muted\"]"), QStringLiteral("color: %1;").arg(css(s.onSurfaceVariant)));
  rule(QStringLiteral("*[tone=\"primary\"]"), QStringLiteral("color: %1;").arg(css(s.primary)));
  rule(QStringLiteral("*[tone=\"tertiary\"]"), QStringLiteral("color: %1;").arg(css(link_)));
  rule(QStringLiteral("*[tone=\"error\"]"), QStringLiteral("color: %1;").arg(css(s.error)));
  rule(QStringLiteral("QLabel"), QStringLiteral("background: transparent;"));

  // Buttons: the four Material kinds, fully rounded at the standard 40-pixel height.
  const QString buttonShape = QStringLiteral(
      "border-radius: 20px; min-height: 40px; max-height: 40px; padding: 0px 24px; font-size: 14px; font-weight: 500;");
  const QString kinds = QStringLiteral("QPushButton[kind=\"%1\"], QToolButton[kind=\"%1\"]");
  auto states = [&](const QString& kind, std::uint32_t container, std::uint32_t content, const QString& border,
                    bool transparent) {
    const QString sel = kinds.arg(kind);
    const QString bg = transparent ? QStringLiteral("transparent") : css(container);
    rule(sel, QStringLiteral("%1 background-color: %2; color: %3; border: %4;").arg(buttonShape, bg, css(content), border));
    const std::uint32_t base = transparent ? (pageBackground_.rgba()) : container;
    auto hoverSel = QStringLiteral("QPushButton[kind=\"%1\"]:hover, QToolButton[kind=\"%1\"]:hover").arg(kind);
    auto pressSel = QStringLiteral("QPushButton[kind=\"%1\"]:pressed, QToolButton[kind=\"%1\"]:pressed").arg(kind);
    rule(hoverSel, QStringLiteral("background-color: %1;").arg(css(stateLayer(base, content, 0.08))));
    rule(pressSel, QStringLiteral("background-color: %1;").arg(css(stateLayer(base, content, 0.12))));
    auto disabledSel = QStringLiteral("QPushButton[kind=\"%1\"]:disabled, QToolButton[kind=\"%1\"]:disabled").arg(kind);
    rule(disabledSel, QStringLiteral("background-color: %1; color: %2;")
                          .arg(transparent ? QStringLiteral("transparent") : css(withAlpha(s.onSurface, 0.12)),
                               css(withAlpha(s.onSurface, 0.38))));
  };
  states(QString::fromLatin1(style::kFilled), s.primary, s.onPrimary, QStringLiteral("none"), false);
  states(QString::fromLatin1(style::kTonal), s.secondaryContainer, s.onSecondaryContainer, QStringLiteral("none"), false);
  states(QString::fromLatin1(style::kOutlined), s.surface, s.primary, QStringLiteral("1px solid %1").arg(css(s.outline)), true);
  states(QString::fromLatin1(style::kText), s.surface, s.primary, QStringLiteral("none"), true);
  rule(kinds.arg(QString::fromLatin1(style::kText)), QStringLiteral("padding: 0px 12px;"));
  // A filled button with the error tone confirms a destructive step: the error colour.
  {
    const QString danger = QStringLiteral("QPushButton[kind=\"filled\"][tone=\"error\"]");
    rule(danger, QStringLiteral("background-color: %1; color: %2;").arg(css(s.error), css(s.onError)));
    rule(danger + QStringLiteral(":hover"),
         QStringLiteral("background-color: %1;").arg(css(stateLayer(s.error, s.onError, 0.08))));
    rule(danger + QStringLiteral(":pressed"),
         QStringLiteral("background-color: %1;").arg(css(stateLayer(s.error, s.onError, 0.12))));
    rule(danger + QStringLiteral(":disabled"), QStringLiteral("background-color: %1; color: %2;")
                                                   .arg(css(withAlpha(s.onSurface, 0.12)), css(withAlpha(s.onSurface, 0.38))));
  }
  // An outlined button with the error tone offers a destructive step: its line and label in the
  // error colour, so it reads as one before it is pressed.
  rule(QStringLiteral("QPushButton[kind=\"outlined\"][tone=\"error\"]"),
       QStringLiteral("color: %1; border: 1px solid %1;").arg(css(s.error)));
  rule(QStringLiteral("QPushButton[kind=\"outlined\"]:disabled, QToolButton[kind=\"outlined\"]:disabled"),
       QStringLiteral("border: 1px solid %1;").arg(css(withAlpha(s.onSurface, 0.12))));
  // A checked outlined button is the chosen one of a selector: the secondary container fills it.
  rule(QStringLiteral("QPushButton[kind=\"outlined\"]:checked"),
       QStringLiteral("background-color: %1; color: %2;").arg(css(s.secondaryContainer), css(s.onSecondaryContainer)));
  rule(QStringLiteral("QPushButton[kind=\"outlined\"]:checked:hover"),
       QStringLiteral("background-color: %1;").arg(css(stateLayer(s.secondaryContainer, s.onSecondaryContainer, 0.08))));
  rule(QStringLiteral("QPushButton[kind=\"outlined\"]:checked:pressed"),
       QStringLiteral("background-color: %1;").arg(css(stateLayer(s.secondaryContainer, s.onSecondaryContainer, 0.12))));
  // Segments of a selector: one capsule, straight where two segments meet, one line between them.
  rule(QStringLiteral("QPushButton[segment=\"first\"]"),
       QStringLiteral("border-top-right-radius: 0px; border-bottom-right-radius: 0px;"));
  rule(QStringLiteral("QPushButton[segment=\"middle\"]"), QStringLiteral("border-radius: 0px; border-left: none;"));
  rule(QStringLiteral("QPushButton[segment=\"last\"]"),
       QStringLiteral("border-top-left-radius: 0px; border-bottom-left-radius: 0px; border-left: none;"));
  // Action chips.
  const QString chipShape = QStringLiteral("border-radius: 8px; min-height: 32px; max-height: 32px; padding: 0px 12px; font-size: 14px; font-weight: 500;");
  rule(kinds.arg(QString::fromLatin1(style::kChip)),
       QStringLiteral("%1 background-color: transparent; color: %2; border: 1px solid %3;").arg(chipShape, css(s.onSurfaceVariant), css(s.outlineVariant)));
  rule(QStringLiteral("QPushButton[kind=\"chip\"]:hover, QToolButton[kind=\"chip\"]:hover"),
       QStringLiteral("background-color: %1;").arg(css(withAlpha(s.onSurfaceVariant, 0.08))));
  rule(QStringLiteral("QPushButton[kind=\"chip\"]:pressed, QToolButton[kind=\"chip\"]:pressed"),
       QStringLiteral("background-color: %1;").arg(css(withAlpha(s.onSurfaceVariant, 0.12))));
  rule(kinds.arg(QString::fromLatin1(style::kChipContainer)),
       QStringLiteral("%1 background-color: %2; color: %3; border: none;").arg(chipShape, css(s.primaryContainer), css(s.onPrimaryContainer)));
  rule(QStringLiteral("QPushButton[kind=\"chipContainer\"]:hover, QToolButton[kind=\"chipContainer\"]:hover"),
       QStringLiteral("background-color: %1;").arg(css(stateLayer(s.primaryContainer, s.onPrimaryContainer, 0.08))));
  rule(QStringLiteral("QPushButton[kind=\"chipContainer\"]:pressed, QToolButton[kind=\"chipContainer\"]:pressed"),
       QStringLiteral("background-color: %1;").arg(css(stateLayer(s.primaryContainer, s.onPrimaryContainer, 0.12))));
  // A button without a kind is a plain icon or tool button: no frame, a round state layer.
  rule(QStringLiteral("QToolButton"), QStringLiteral("background: transparent; border: none; border-radius: 8px; padding: 6px;"));
  rule(QStringLiteral("QToolButton:hover"), QStringLiteral("background-color: %1;").arg(css(withAlpha(s.onSurface, 0.08))));
  rule(QStringLiteral("QToolButton:pressed"), QStringLiteral("background-color: %1;").arg(css(withAlpha(s.onSurface, 0.12))));
  // A tool button that opens its menu at once shows what it opens in its own icon (three dots);
  // the style's small arrow beside it would only crowd it.
  rule(QStringLiteral("QToolButton[popupMode=\"InstantPopup\"]::menu-indicator"),
       QStringLiteral("image: none; width: 0px;"));

  // Surfaces: cards and containers.
  rule(QStringLiteral("QFrame[surface=\"card\"]"),
       QStringLiteral("background-color: %1; border: %2px solid %3; border-radius: %4px;")
           .arg(css(card_.color))
           .arg(card_.borderWidth)
           .arg(card_.borderWidth > 0 ? css(card_.border) : QStringLiteral("transparent"))
           .arg(card_.radius));
  // Containers: the fill, and their colours for the labels and glyphs they hold. A progress bar
  // in a container runs on a track of the content colour, as the secondary container would hide
  // the page's track.
  for (const char* name : {style::kContainer, style::kContainerLow, style::kContainerHigh, style::kContainerHighest,
                           style::kPrimaryContainer, style::kSecondaryContainer, style::kTertiaryContainer,
                           style::kErrorContainer, style::kSuccessContainer, style::kNoticeInfo,
                           style::kNoticeWarning, style::kNoticeError}) {
    const ContainerColors c = container(QLatin1String(name));
    const QString frame = QStringLiteral("QFrame[surface=\"%1\"]").arg(QLatin1String(name));
    const QString border = c.border.isValid() ? QStringLiteral("1px solid %1").arg(css(c.border)) : QStringLiteral("none");
    rule(frame, QStringLiteral("background-color: %1; border: %2; border-radius: 12px;").arg(css(c.fill), border));
    rule(QStringLiteral("%1 QLabel, %1 *[glyph=\"true\"]").arg(frame), QStringLiteral("color: %1;").arg(css(c.content)));
    rule(QStringLiteral("%1 QLabel[tone=\"muted\"]").arg(frame), QStringLiteral("color: %1;").arg(css(c.muted)));
    rule(QStringLiteral("%1 QProgressBar").arg(frame),
         QStringLiteral("background-color: %1;").arg(css(withAlpha(c.content.rgba(), 0.2))));
    if (c.accent.isValid()) {
      rule(QStringLiteral("%1 *[glyph=\"true\"][noticeIcon=\"true\"]").arg(frame),
           QStringLiteral("color: %1;").arg(css(c.accent)));
      // A notice's one action: a compact outlined capsule (28 pixels with its border) in the
      // notice's own text colour, so that it reads on every tone and keeps the row slim.
      rule(QStringLiteral("%1 QPushButton").arg(frame),
           QStringLiteral("min-height: 26px; max-height: 26px; border-radius: 14px; padding: 0px 14px; "
                          "background: transparent; color: %1; border: 1px solid %2;")
               .arg(css(c.content), css(withAlpha(c.content.rgba(), 0.5))));
      rule(QStringLiteral("%1 QPushButton:hover").arg(frame),
           QStringLiteral("background-color: %1;").arg(css(withAlpha(c.content.rgba(), 0.08))));
      rule(QStringLiteral("%1 QPushButton:pressed").arg(frame),
           QStringLiteral("background-color: %1;").arg(css(withAlpha(c.content.rgba(), 0.12))));
      rule(QStringLiteral("%1 QToolButton").arg(frame), QStringLiteral("padding: 4px; color: %1;").arg(css(c.content)));
    }
  }

  rule(QStringLiteral("QFrame[surface=\"%1\"]").arg(QLatin1String(style::kOutlinedStrip)),
       QStringLiteral("background: transparent; border: 1px solid %1; border-radius: 8px;").arg(css(s.outlineVariant)));
  rule(QStringLiteral("*[emphasis=\"italic\"]"), QStringLiteral("font-style: italic;"));

  // Dividers: horizontal and vertical lines (QFrame::HLine is 4, VLine 5).
  rule(QStringLiteral("QFrame[frameShape=\"4\"]"),
       QStringLiteral("border: none; background-color: %1; min-height: %2px; max-height: %2px;")
           .arg(css(divider_.color))
           .arg(divider_.thickness));
  rule(QStringLiteral("QFrame[frameShape=\"5\"]"),
       QStringLiteral("border: none; background-color: %1; min-width: %2px; max-width: %2px;")
           .arg(css(divider_.color))
           .arg(divider_.thickness));

  // Text fields: outlined, the primary colour when focused.
  const QString fields = QStringLiteral("QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox, QComboBox");
  rule(fields, QStringLiteral("background-color: %1; border: 1px solid %2; border-radius: 8px; padding: 8px 12px; "
                              "selection-background-color: %3; selection-color: %4;")
                   .arg(css(s.surfaceContainerLowest), css(s.outline), css(s.primary), css(s.onPrimary)));
  rule(QStringLiteral("QLineEdit:hover, QTextEdit:hover, QPlainTextEdit:hover, QSpinBox:hover, QComboBox:hover"),
       QStringLiteral("border-color: %1;").arg(css(s.onSurface)));
  rule(QStringLiteral("QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QSpinBox:focus, QComboBox:focus"),
       QStringLiteral("border: 2px solid %1; padding: 7px 11px;").arg(css(s.primary)));
  rule(QStringLiteral("QLineEdit:disabled, QTextEdit:disabled, QPlainTextEdit:disabled"),
       QStringLiteral("color: %1; border-color: %2;").arg(css(withAlpha(s.onSurface, 0.38)), css(withAlpha(s.onSurface, 0.12))));
  // A drop-down is told from a text field by its arrow, in a box of its own at the right end;
  // the text keeps clear of it.
  const QString expandImage = brightness_ == Brightness::light ? QStringLiteral(":/zentu/theme/expand-more-light.svg")
                                                               : QStringLiteral(":/zentu/theme/expand-more-dark.svg");
  rule(QStringLiteral("QComboBox"), QStringLiteral("padding-right: 36px;"));
  rule(QStringLiteral("QComboBox:focus"), QStringLiteral("padding-right: 35px;"));
  rule(QStringLiteral("QComboBox::drop-down"),
       QStringLiteral("subcontrol-origin: border; subcontrol-position: center right; border: none; width: 36px;"));
  rule(QStringLiteral("QComboBox::down-arrow"), QStringLiteral("image: url(%1); width: 16px; height: 16px;").arg(expandImage));
  rule(QStringLiteral("QComboBox QAbstractItemView"),
       QStringLiteral("background-color: %1; color: %2; border: 1px solid %3; selection-background-color: %4; selection-color: %2;")
           .arg(css(menu_.color), css(s.onSurface), css(menu_.border), css(withAlpha(s.onSurface, 0.12))));
  // Read-only documents (Markdown views) sit on their container without a field's frame.
  rule(QStringLiteral("QTextBrowser"), QStringLiteral("background: transparent; border: none; padding: 0px;"));

  // Check boxes and radio buttons: primary when on, the outline when off.
  const QString checkImage = brightness_ == Brightness::light ? QStringLiteral(":/zentu/theme/check-light.svg")
                                                              : QStringLiteral(":/zentu/theme/check-dark.svg");
  rule(QStringLiteral("QCheckBox, QRadioButton"), QStringLiteral("spacing: 12px; background: transparent;"));
  rule(QStringLiteral("QCheckBox::indicator"),
       QStringLiteral("width: 16px; height: 16px; border: 2px solid %1; border-radius: 3px; background: transparent;").arg(css(s.onSurfaceVariant)));
  rule(QStringLiteral("QCheckBox::indicator:hover"), QStringLiteral("border-color: %1;").arg(css(s.onSurface)));
  rule(QStringLiteral("QCheckBox::indicator:checked"),
       QStringLiteral("border-color: %1; background-color: %1; image: url(%2);").arg(css(s.primary), checkImage));
  rule(QStringLiteral("QCheckBox::indicator:disabled"), QStringLiteral("border-color: %1;").arg(css(withAlpha(s.onSurface, 0.38))));
  rule(QStringLiteral("QCheckBox::indicator:checked:disabled"),
       QStringLiteral("background-color: %1;").arg(css(withAlpha(s.onSurface, 0.38))));
  rule(QStringLiteral("QRadioButton::indicator"),
       QStringLiteral("width: 16px; height: 16px; border: 2px solid %1; border-radius: 10px; background: transparent;").arg(css(s.onSurfaceVariant)));
  rule(QStringLiteral("QRadioButton::indicator:checked"),
       QStringLiteral("border: 2px solid %1; background-color: qradialgradient(cx:0.5, cy:0.5, radius:0.5, fx:0.5, fy:0.5, "
                      "stop:0 %1, stop:0.55 %1, stop:0.6 transparent, stop:1 transparent);")
           .arg(css(s.primary)));

  // Scroll bars: a slim rounded thumb with no arrows.
  rule(QStringLiteral("QScrollArea"), QStringLiteral("background: transparent; border: none;"));
  rule(QStringLiteral("QScrollBar:vertical"), QStringLiteral("background: transparent; width: 10px; margin: 2px;"));
  rule(QStringLiteral("QScrollBar:horizontal"), QStringLiteral("background: transparent; height: 10px; margin: 2px;"));
  rule(QStringLiteral("QScrollBar::handle"), QStringLiteral("background-color: %1; border-radius: 3px;").arg(css(withAlpha(s.onSurfaceVariant, 0.45))));
  rule(QStringLiteral("QScrollBar::handle:vertical"), QStringLiteral("min-height: 32px;"));
  rule(QStringLiteral("QScrollBar::handle:horizontal"), QStringLiteral("min-width: 32px;"));
  rule(QStringLiteral("QScrollBar::handle:hover"), QStringLiteral("background-color: %1;").arg(css(s.onSurfaceVariant)));
  rule(QStringLiteral("QScrollBar::add-line, QScrollBar::sub-line"), QStringLiteral("width: 0px; height: 0px; border: none; background: none;"));
  rule(QStringLiteral("QScrollBar::add-page, QScrollBar::sub-page"), QStringLiteral("background: none;"));

  // Tool tips: the inverse surface, as plain tool tips are in the design system.
  rule(QStringLiteral("QToolTip"), QStringLiteral("background-color: %1; color: %2; border: none; border-radius: 4px; padding: 4px 8px; font-size: 12px;")
                                       .arg(css(s.inverseSurface), css(s.inverseOnSurface)));

  // Menus: the pop-up shape of the theme.
  rule(QStringLiteral("QMenu"), QStringLiteral("background-color: %1; color: %2; border: %3px solid %4; border-radius: %5px; padding: 8px 0px;")
                                    .arg(css(menu_.color), css(s.onSurface))
                                    .arg(menu_.borderWidth)
                                    .arg(css(menu_.border))
                                    .arg(menu_.radius));
  rule(QStringLiteral("QMenu::item"), QStringLiteral("padding: 8px 24px 8px 16px; background: transparent;"));
  rule(QStringLiteral("QMenu::item:selected"), QStringLiteral("background-color: %1;").arg(css(withAlpha(s.onSurface, 0.08))));
  rule(QStringLiteral("QMenu::item:disabled"), QStringLiteral("color: %1;").arg(css(withAlpha(s.onSurface, 0.38))));
  rule(QStringLiteral("QMenu::separator"), QStringLiteral("height: 1px; margin: 8px 0px; background-color: %1;").arg(css(divider_.color)));

  // Progress bars and sliders, which several screens show.
  rule(QStringLiteral("QProgressBar"), QStringLiteral("background-color: %1; border: none; border-radius: 2px; max-height: 4px; text-align: center; color: transparent;")
                                           .arg(css(s.secondaryContainer)));
  rule(QStringLiteral("QProgressBar::chunk"), QStringLiteral("background-color: %1; border-radius: 2px;").arg(css(s.primary)));
  return q;
}

bool ZentuTheme::loadFonts(const QString& fontsFolder) {
  if (QFontDatabase::families().contains(kFontFamily)) return true;
  const QDir folder(fontsFolder);
  const QStringList files = folder.entryList({QStringLiteral("*.woff2"), QStringLiteral("*.woff"), QStringLiteral("*.ttf"), QStringLiteral("*.otf")},
                                             QDir::Files, QDir::Name);
  for (const QString& file : files) {
    QFontDatabase::addApplicationFont(folder.filePath(file));
  }
  return QFontDatabase::families().contains(kFontFamily);
}

void ZentuTheme::setTranslucentWindows(QApplication& application, bool translucentWindows) {
  menuCorners(application).setTranslucentWindows(translucentWindows);
}

std::optional<bool> ZentuTheme::translucentWindows(const QApplication& application) {
  const auto* corners =
      application.findChild<MenuCorners*>(QString::fromLatin1(kMenuCornersName), Qt::FindDirectChildrenOnly);
  if (corners == nullptr || !corners->told()) return std::nullopt;
  return corners->translucentWindows();
}

void ZentuTheme::apply(QApplication& application, std::chrono::milliseconds crossFade) const {
  if (crossFade.count() > 0) startCrossFade(crossFade);
  menuCorners(application).setRadius(menu_.radius);
  if (QFontDatabase::families().contains(kFontFamily)) {
    QFont font(kFontFamily);
    font.setPixelSize(14);
    QApplication::setFont(font);
  }
  QApplication::setPalette(palette());
  application.setStyleSheet(styleSheet());
}

void ZentuTheme::apply(QApplication& application, Brightness brightness, std::chrono::milliseconds crossFade) {
  forBrightness(brightness).apply(application, crossFade);
}

}  // namespace zentu
