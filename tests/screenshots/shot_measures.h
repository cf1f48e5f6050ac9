// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the screen tour's checker measures on a shot: the contrast of a word read on it against
// what lies around it, by the WCAG definitions of relative luminance and contrast ratio, and
// where a photo grid's first row of photos starts.

#include <QImage>
#include <QRect>
#include <QRgb>
#include <QString>

#include <optional>

namespace zentu::tour {

// WCAG 2 relative luminance of an sRGB colour (0 black … 1 white).
double relativeLuminance(QRgb color);
// WCAG 2 contrast ratio of two opaque colours (1 … 21).
double contrastRatio(QRgb a, QRgb b);

// A word's colours as read from the pixels around and inside its box.
struct WordContrast {
  QRgb background = 0;
  QRgb text = 0;
  double ratio = 1;
};

// The word's contrast, or nothing when it stands over a picture: the background is the dominant
// colour of a thin ring of pixels just outside the box, and a ring that is not near-uniform
// (a photo, a thumbnail, a gradient) has no one colour to measure against. The text colour is the
// pixel in the box farthest in luminance from the background once the farthest 2% are dropped as
// noise (a stray pixel of a neighbour, an icon's dot); anti-aliasing only lowers contrast, so
// this reads the cores of the glyphs.
std::optional<WordContrast> measureWord(const QImage& shot, const QRect& box);

// Whether a word of this box height counts as large text for WCAG (the 3:1 bar): at least
// 18 pt, which is 24 px at a scale of 1, or bold at 14 pt. The font's size is estimated from the
// box and the word's letters (a box of lowercase letters without ascenders or descenders is the
// x-height tall); the weight cannot be read from the box, so bold text is held to the regular bar
// unless it is 18 pt.
bool isLargeText(const QString& word, int boxHeight, double scale);

// Where photos start in a grid's area of the shot: the first row of pixels, from the area's top
// down, that begins kPhotoRowHeight rows in a row each differing from the page in at least an
// eighth of the area's width (one tile of a row of seven; a section header's words fill far less
// of their row, and a line of them is not that tall). The page's colour is that of the pixel just
// left of the area, in the column's margin. None when no photos show in the area.
inline constexpr int kPhotoRowHeight = 16;
std::optional<int> firstPhotoRow(const QImage& shot, const QRect& area);

}  // namespace zentu::tour
