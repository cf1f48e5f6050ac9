// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The vocabulary between screens and the theme. Screens never name colours or fonts: they mark
// widgets with these dynamic properties, and the theme's style sheet (ZentuTheme) styles every
// marked widget for the light and the dark variant. Widgets that paint themselves read the
// palette, whose roles the theme fills from its colour scheme as listed at the end.

namespace zentu::style {

// Property "textStyle" on a QLabel (or any text widget): the Material type scale.
inline constexpr char kTextStyle[] = "textStyle";
inline constexpr char kDisplaySmall[] = "displaySmall";
inline constexpr char kHeadlineLarge[] = "headlineLarge";
inline constexpr char kHeadlineMedium[] = "headlineMedium";
inline constexpr char kHeadlineSmall[] = "headlineSmall";
inline constexpr char kTitleLarge[] = "titleLarge";
inline constexpr char kTitleMedium[] = "titleMedium";
inline constexpr char kTitleSmall[] = "titleSmall";
inline constexpr char kBodyLarge[] = "bodyLarge";
inline constexpr char kBodyMedium[] = "bodyMedium";
inline constexpr char kBodySmall[] = "bodySmall";
inline constexpr char kLabelLarge[] = "labelLarge";
inline constexpr char kLabelMedium[] = "labelMedium";
inline constexpr char kLabelSmall[] = "labelSmall";

// Property "tone" on text and icons: which colour of the scheme draws it (default on-surface).
inline constexpr char kTone[] = "tone";
inline constexpr char kToneMuted[] = "muted";      // on-surface-variant
inline constexpr char kTonePrimary[] = "primary";  // primary
inline constexpr char kToneTertiary[] = "tertiary";  // the tertiary colour where it reads (*)
inline constexpr char kToneError[] = "error";
// On a filled button the error tone fills it with the error colour: the confirmation of a
// destructive step.

// Property "glyph" (true) on a painted icon (GlyphLabel): inside a container its window-text
// role is the container's content colour, as for the container's labels.
inline constexpr char kGlyph[] = "glyph";

// Property "emphasis" on text: italic for a line that reads as a remark rather than content.
inline constexpr char kEmphasis[] = "emphasis";
inline constexpr char kItalic[] = "italic";

// Property "kind" on a QPushButton or QToolButton: the Material button kinds.
inline constexpr char kKind[] = "kind";
inline constexpr char kFilled[] = "filled";
inline constexpr char kTonal[] = "tonal";
inline constexpr char kOutlined[] = "outlined";
inline constexpr char kText[] = "text";
// Action chips: 32 pixels high with 8-pixel corners; "chip" is outlined, "chipContainer" sits on
// the primary container without a border.
inline constexpr char kChip[] = "chip";
inline constexpr char kChipContainer[] = "chipContainer";

// Property "segment" on the checkable outlined buttons of a segmented selector: each button's
// place in its row, so the row reads as one capsule with straight inner edges. A checked
// outlined button is filled, which marks the chosen segment.
inline constexpr char kSegment[] = "segment";
inline constexpr char kSegmentFirst[] = "first";
inline constexpr char kSegmentMiddle[] = "middle";
inline constexpr char kSegmentLast[] = "last";

// Property "surface" on a QFrame: cards and container backgrounds.
inline constexpr char kSurface[] = "surface";
inline constexpr char kCard[] = "card";
inline constexpr char kContainer[] = "container";          // surface container
inline constexpr char kContainerLow[] = "containerLow";
inline constexpr char kContainerHigh[] = "containerHigh";
// The highest surface container, set off by an outline-variant hairline.
inline constexpr char kContainerHighest[] = "containerHighest";
inline constexpr char kPrimaryContainer[] = "primaryContainer";
inline constexpr char kSecondaryContainer[] = "secondaryContainer";
inline constexpr char kErrorContainer[] = "errorContainer";
inline constexpr char kTertiaryContainer[] = "tertiaryContainer";
// A notice that something went well, in a green the brand's scheme has no role for.
inline constexpr char kSuccessContainer[] = "successContainer";
// The three tones of a notice (NoticeBanner): the surface container tinted with the tone's
// colour (primary, tertiary, error), the page's text on it and the icon in the tone's colour.
inline constexpr char kNoticeInfo[] = "noticeInfo";
inline constexpr char kNoticeWarning[] = "noticeWarning";
inline constexpr char kNoticeError[] = "noticeError";
// Property "noticeIcon" (true) on a notice's icon: drawn in its notice's tone colour.
inline constexpr char kNoticeIcon[] = "noticeIcon";
// A strip with an outline and 8-pixel corners on the page's own colour.
inline constexpr char kOutlinedStrip[] = "outlinedStrip";

// Palette roles as the theme fills them, for widgets that paint themselves:
//   Window          page background          WindowText      on-surface
//   Base            surface                  Text            on-surface
//   AlternateBase   surface container        PlaceholderText on-surface-variant
//   Button          surface container high   ButtonText      on-surface
//   Highlight       primary                  HighlightedText on-primary
//   Link            tertiary (*)             LinkVisited     tertiary (*)
//   Mid             outline variant          Dark            outline
//   BrightText      error                    ToolTipBase     inverse surface
//   ToolTipText     inverse on-surface
// (*) In the light variant a darker amber of the same hue, which reads on the light surfaces.
// Inside a container, labels and glyphs take its content colour and muted labels its muted one
// (ZentuTheme::container).

}  // namespace zentu::style
