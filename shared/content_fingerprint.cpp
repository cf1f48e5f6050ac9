// SPDX-License-Identifier: GPL-3.0-or-later
// Built with floating-point contraction off (see shared/CMakeLists.txt): a fused multiply-add
// would change the last bits of the coefficients and so, near the median, the hash.

#include "shared/content_fingerprint.h"

#include "shared/unicode_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <stdexcept>

namespace zentu {
namespace {

constexpr int kSize = 32;
constexpr int kLow = 8;
// pi / 32, as the other implementations write it.
constexpr double kStep = 0.09817477042468103;

// Lower case by full Unicode case folding, blanks by the White_Space property: other devices
// fold the same way, and ASCII text comes out as plain ASCII lower-casing always gave it. Bytes
// that are not UTF-8 are kept as they are, so text that reads as nothing else still has a key.
std::string normalizePart(const std::optional<std::string>& text) {
  std::string out;
  if (!text) return out;
  const std::string_view view = *text;
  bool pendingBlank = false;
  for (std::size_t at = 0; at < view.size();) {
    const Utf8Step step = decodeUtf8(view, at);
    if (step.valid && isUnicodeWhiteSpace(step.codePoint)) {
      pendingBlank = !out.empty();
    } else {
      if (pendingBlank) out += ' ';
      pendingBlank = false;
      if (step.valid) {
        appendCaseFolded(step.codePoint, out);
      } else {
        out.append(view.substr(at, step.length));
      }
    }
    at += step.length;
  }
  return out;
}

}  // namespace

std::int64_t perceptualHash(std::span<const int> grid) {
  if (grid.size() != static_cast<std::size_t>(kSize * kSize)) {
    throw std::invalid_argument("grayscale length " + std::to_string(grid.size()) + " != size*size " +
                                std::to_string(kSize * kSize));
  }
  // Only the low frequencies are kept, and their cosines are the same for every picture: made
  // once, they no longer cost more than the transform (a scan hashes every photo).
  static const std::array<std::array<double, kSize>, kLow> cosines = [] {
    std::array<std::array<double, kSize>, kLow> table{};
    for (int u = 0; u < kLow; ++u) {
      for (int x = 0; x < kSize; ++x) table[u][x] = std::cos(((x + 0.5) * kStep) * u);
    }
    return table;
  }();
  std::array<std::array<double, kLow>, kSize> rows{};
  for (int y = 0; y < kSize; ++y) {
    for (int u = 0; u < kLow; ++u) {
      double sum = 0.0;
      for (int x = 0; x < kSize; ++x) sum += grid[static_cast<std::size_t>(y * kSize + x)] * cosines[u][x];
      rows[y][u] = sum;
    }
  }
  std::array<double, kLow * kLow> coefficients{};
  for (int v = 0; v < kLow; ++v) {
    for (int u = 0; u < kLow; ++u) {
      double sum = 0.0;
      for (int y = 0; y < kSize; ++y) sum += rows[y][u] * cosines[v][y];
      coefficients[static_cast<std::size_t>(v * kLow + u)] = sum;
    }
  }
  std::array<double, kLow * kLow - 1> ac{};
  std::copy(coefficients.begin() + 1, coefficients.end(), ac.begin());
  std::sort(ac.begin(), ac.end());
  const double median = ac[31];
  std::uint64_t bits = 0;
  for (int i = 0; i < kLow * kLow; ++i) {
    if (coefficients[static_cast<std::size_t>(i)] > median) bits |= std::uint64_t{1} << (63 - i);
  }
  return static_cast<std::int64_t>(bits);
}

int hammingDistance(std::int64_t a, std::int64_t b) {
  return std::popcount(static_cast<std::uint64_t>(a) ^ static_cast<std::uint64_t>(b));
}

std::optional<std::string> normalizeCameraMakeModel(const std::optional<std::string>& make,
                                                    const std::optional<std::string>& model) {
  std::string m = normalizePart(make);
  const std::string mo = normalizePart(model);
  if (m.empty() && mo.empty()) return std::nullopt;
  if (m == "iphone" || m == "ipad") {
    m = "apple";
  } else if (m == "fuji") {
    m = "fujifilm";
  } else if (m == "pixel") {
    m = "google";
  }
  if (m.empty()) return mo;
  if (mo.empty()) return m;
  if (mo == m || (mo.size() > m.size() && mo.compare(0, m.size(), m) == 0 && mo[m.size()] == ' ')) return mo;
  return m + ' ' + mo;
}

std::optional<std::string> exifNaturalKey(const std::optional<std::string>& make, const std::optional<std::string>& model,
                                          std::optional<std::int64_t> dateTaken) {
  if (!dateTaken) return std::nullopt;
  const auto makeModel = normalizeCameraMakeModel(make, model);
  if (!makeModel) return std::nullopt;
  return std::to_string(*dateTaken) + '|' + *makeModel;
}

}  // namespace zentu
