// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/screenshots/shot_measures.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace zentu::tour {
namespace {

double linearChannel(int value) {
  const double v = value / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The ring: pixels from kGap to kGap + kWidth outside the box. Tesseract's boxes fit the glyphs
// tightly, so the gap keeps the glyphs' anti-aliased edges out of the ring.
constexpr int kGap = 2;
constexpr int kWidth = 2;
// A ring is near-uniform when this share of its pixels is within kNear of its dominant colour.
// Flat fills and cards pass with room: a neighbouring word or a card's edge crossing the ring
// takes a small part of it; a photo or a gradient spreads its pixels far wider.
constexpr double kUniformShare = 0.7;
constexpr int kNear = 12;
// The farthest pixels in the box dropped as noise.
constexpr double kNoiseShare = 0.02;

int distance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

std::vector<QRgb> ring(const QImage& shot, const QRect& box) {
  const QRect outer = box.adjusted(-kGap - kWidth, -kGap - kWidth, kGap + kWidth, kGap + kWidth);
  const QRect inner = box.adjusted(-kGap, -kGap, kGap, kGap);
  std::vector<QRgb> pixels;
  for (int y = outer.top(); y <= outer.bottom(); ++y) {
    for (int x = outer.left(); x <= outer.right(); ++x) {
      if (inner.contains(x, y) || !shot.valid(x, y)) continue;
      pixels.push_back(shot.pixel(x, y));
    }
  }
  return pixels;
}

// The most common colour, counted in bins of 8 levels a channel; the mean of its bin.
QRgb dominant(const std::vector<QRgb>& pixels) {
  std::map<int, std::vector<QRgb>> bins;
  for (QRgb pixel : pixels) bins[(qRed(pixel) >> 3) << 10 | (qGreen(pixel) >> 3) << 5 | (qBlue(pixel) >> 3)].push_back(pixel);
  const auto& most = std::max_element(bins.begin(), bins.end(), [](const auto& a, const auto& b) {
                       return a.second.size() < b.second.size();
                     })->second;
  long red = 0, green = 0, blue = 0;
  for (QRgb pixel : most) {
    red += qRed(pixel);
    green += qGreen(pixel);
    blue += qBlue(pixel);
  }
  const auto count = static_cast<long>(most.size());
  return qRgb(int(red / count), int(green / count), int(blue / count));
}

}  // namespace

double relativeLuminance(QRgb color) {
  return 0.2126 * linearChannel(qRed(color)) + 0.7152 * linearChannel(qGreen(color)) +
         0.0722 * linearChannel(qBlue(color));
}

double contrastRatio(QRgb a, QRgb b) {
  const double la = relativeLuminance(a);
  const double lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::optional<WordContrast> measureWord(const QImage& shot, const QRect& box) {
  const QRect inside = box.intersected(shot.rect());
  const std::vector<QRgb> around = ring(shot, box);
  if (inside.isEmpty() || around.empty()) return std::nullopt;
  const QRgb background = dominant(around);
  const auto near = std::count_if(around.begin(), around.end(), [&](QRgb pixel) { return distance(pixel, background) <= kNear; });
  if (double(near) < kUniformShare * double(around.size())) return std::nullopt;

  std::vector<std::pair<double, QRgb>> pixels;  // each pixel's contrast against the background
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const QRgb pixel = shot.pixel(x, y);
      pixels.emplace_back(contrastRatio(pixel, background), pixel);
    }
  }
  const auto dropped = static_cast<size_t>(std::floor(kNoiseShare * double(pixels.size())));
  const auto kept = pixels.begin() + static_cast<std::ptrdiff_t>(pixels.size() - 1 - dropped);
  std::nth_element(pixels.begin(), kept, pixels.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return WordContrast{background, qRgb(qRed(kept->second), qGreen(kept->second), qBlue(kept->second)), kept->first};
}

bool isLargeText(const QString& word, int boxHeight, double scale) {
  // Heights in ems of Work Sans: the x-height, capitals and figures, the ascenders, the descenders.
  constexpr double kXHeight = 0.52;
  constexpr double kCapital = 0.66;
  constexpr double kAscender = 0.73;
  constexpr double kDescender = 0.2;
  auto has = [&word](const char* letters) {
    return std::any_of(word.begin(), word.end(), [letters](QChar c) { return QLatin1String(letters).contains(c); });
  };
  const bool tall = std::any_of(word.begin(), word.end(), [](QChar c) { return c.isUpper() || c.isDigit(); });
  const double top = has("bdfhkl") ? kAscender : (tall || has("ijt?!&")) ? kCapital : kXHeight;
  const double bottom = has("gjpqy,;()") ? kDescender : 0.0;
  const double fontPixels = boxHeight / (top + bottom);
  // 18 pt is 24 px at a scale of 1; the estimate is allowed a twentieth for the box's rounding.
  return fontPixels >= 0.95 * 24.0 * scale;
}

std::optional<int> firstPhotoRow(const QImage& shot, const QRect& area) {
  const QRect inside = area.intersected(shot.rect());
  if (inside.isEmpty() || inside.left() < 1) return std::nullopt;
  // A photo's pixel stands this far from the page's colour in some channel; anti-aliased edges of
  // the page's own lines and words mostly do not.
  constexpr int kPhotoDistance = 32;
  const QRgb page = shot.pixel(inside.left() - 1, inside.top());
  const int least = std::max(1, inside.width() / 8);
  int run = 0;
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    int differing = 0;
    for (int x = inside.left(); x <= inside.right(); ++x) {
      if (distance(shot.pixel(x, y), page) > kPhotoDistance) ++differing;
    }
    run = differing >= least ? run + 1 : 0;
    if (run == kPhotoRowHeight) return y - kPhotoRowHeight + 1;
  }
  return std::nullopt;
}

}  // namespace zentu::tour
