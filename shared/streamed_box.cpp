#include "shared/streamed_box.h"

#include "shared/image_geometry.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

namespace zentu {
namespace {

// Orientations that turn stored rows into upright columns.
bool swapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// Whether the stored row direction runs against the upright axis it becomes.
bool mirrorsAlong(int orientation) {
  return orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
}

// Whether the stored rows, from the top, run against the upright axis they become.
bool mirrorsAcross(int orientation) {
  return orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7;
}

// For every source position, the targets [first, second) whose range holds it.
std::vector<std::pair<int, int>> targetsOf(const std::vector<std::pair<int, int>>& ranges, int limit) {
  std::vector<std::pair<int, int>> targets(static_cast<std::size_t>(limit), {0, 0});
  for (int t = 0; t < static_cast<int>(ranges.size()); ++t) {
    for (int s = ranges[static_cast<std::size_t>(t)].first; s < ranges[static_cast<std::size_t>(t)].second; ++s) {
      auto& entry = targets[static_cast<std::size_t>(s)];
      if (entry.first == entry.second) entry.first = t;
      entry.second = t + 1;
    }
  }
  return targets;
}

void checkSizes(int storedWidth, int storedHeight, int width, int height) {
  if (storedWidth <= 0 || storedHeight <= 0 || width <= 0 || height <= 0) {
    throw std::invalid_argument("box average of an empty picture or onto an empty grid");
  }
}

std::uint8_t averageOf(std::uint64_t sum, double inverseArea) {
  return static_cast<std::uint8_t>(static_cast<double>(sum) * inverseArea);
}

}  // namespace

void RowSums::assign(const std::uint8_t* rgba, int width) {
  _width = width;
  _totals.resize((static_cast<std::size_t>(width) + 1) * 4);
  std::uint64_t running[4] = {0, 0, 0, 0};
  std::uint64_t* out = _totals.data();
  for (int c = 0; c < 4; ++c) out[c] = 0;
  for (int x = 0; x < width; ++x, rgba += 4) {
    out += 4;
    for (int c = 0; c < 4; ++c) {
      running[c] += rgba[c];
      out[c] = running[c];
    }
  }
}

std::pair<int, int> uprightSize(int width, int height, int orientation) {
  return swapsSides(orientation) ? std::pair{height, width} : std::pair{width, height};
}

UprightBoxGrid::UprightBoxGrid(int storedWidth, int storedHeight, int orientation, int width, int height)
    : _width(width), _height(height), _swapsSides(swapsSides(orientation)) {
  checkSizes(storedWidth, storedHeight, width, height);
  const auto [uprightWidth, uprightHeight] = uprightSize(storedWidth, storedHeight, orientation);
  const auto columns = boxRanges(width, uprightWidth);
  const auto rows = boxRanges(height, uprightHeight);

  // Along a stored row lie upright columns, or upright rows once the sides swap.
  _along = _swapsSides ? rows : columns;
  if (mirrorsAlong(orientation)) {
    for (auto& [from, to] : _along) std::tie(from, to) = std::pair{storedWidth - to, storedWidth - from};
  }
  const auto acrossTargets = targetsOf(_swapsSides ? columns : rows, storedHeight);
  _acrossCells.resize(static_cast<std::size_t>(storedHeight));
  for (int y = 0; y < storedHeight; ++y) {
    const int upright = mirrorsAcross(orientation) ? storedHeight - 1 - y : y;
    _acrossCells[static_cast<std::size_t>(y)] = acrossTargets[static_cast<std::size_t>(upright)];
  }

  _inverseAreas.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto [x0, x1] = columns[static_cast<std::size_t>(x)];
      const auto [y0, y1] = rows[static_cast<std::size_t>(y)];
      const double area = static_cast<double>(x1 - x0) * static_cast<double>(y1 - y0);
      _inverseAreas[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
          1.0 / area;
    }
  }
  _sums.assign(_inverseAreas.size() * 4, 0);
  _scratch.assign(_along.size() * 4, 0);
}

void UprightBoxGrid::addRow(int storedY, const RowSums& row) {
  if (storedY < 0 || storedY >= static_cast<int>(_acrossCells.size())) return;
  const auto [first, last] = _acrossCells[static_cast<std::size_t>(storedY)];
  if (first == last) return;
  std::fill(_scratch.begin(), _scratch.end(), 0);
  for (std::size_t a = 0; a < _along.size(); ++a) row.addRange(_along[a].first, _along[a].second, &_scratch[a * 4]);

  const std::size_t width = static_cast<std::size_t>(_width);
  for (int t = first; t < last; ++t) {
    for (std::size_t a = 0; a < _along.size(); ++a) {
      // Not swapped: the row is upright row t and `a` its column; swapped: the row is upright
      // column t and `a` the upright row.
      const std::size_t cell = _swapsSides ? a * width + static_cast<std::size_t>(t)
                                           : static_cast<std::size_t>(t) * width + a;
      for (std::size_t c = 0; c < 4; ++c) _sums[cell * 4 + c] += _scratch[a * 4 + c];
    }
  }
}

RgbaImage UprightBoxGrid::result() const {
  RgbaImage out(_width, _height);
  for (std::size_t cell = 0; cell < _inverseAreas.size(); ++cell) {
    for (std::size_t c = 0; c < 4; ++c) out.pixels[cell * 4 + c] = averageOf(_sums[cell * 4 + c], _inverseAreas[cell]);
  }
  return out;
}

RowBoxReducer::RowBoxReducer(int storedWidth, int storedHeight, int width, int height) {
  checkSizes(storedWidth, storedHeight, width, height);
  if (width > storedWidth || height > storedHeight) {
    throw std::invalid_argument("RowBoxReducer only reduces");
  }
  _columns = boxRanges(width, storedWidth);
  _rows = boxRanges(height, storedHeight);
  _targetRowOf.assign(static_cast<std::size_t>(storedHeight), -1);
  for (int t = 0; t < height; ++t) {
    for (int y = _rows[static_cast<std::size_t>(t)].first; y < _rows[static_cast<std::size_t>(t)].second; ++y) {
      _targetRowOf[static_cast<std::size_t>(y)] = t;
    }
  }
  _sums.assign(static_cast<std::size_t>(width) * 4, 0);
  _result = RgbaImage(width, height);
}

void RowBoxReducer::addRow(int storedY, const RowSums& row) {
  if (storedY < 0 || storedY >= static_cast<int>(_targetRowOf.size())) return;
  const int target = _targetRowOf[static_cast<std::size_t>(storedY)];
  if (target < 0) return;
  for (std::size_t x = 0; x < _columns.size(); ++x) row.addRange(_columns[x].first, _columns[x].second, &_sums[x * 4]);

  const auto [y0, y1] = _rows[static_cast<std::size_t>(target)];
  if (storedY != y1 - 1) return;
  std::uint8_t* out = _result.row(target);
  for (std::size_t x = 0; x < _columns.size(); ++x) {
    const double inverse =
        1.0 / (static_cast<double>(_columns[x].second - _columns[x].first) * static_cast<double>(y1 - y0));
    for (std::size_t c = 0; c < 4; ++c) out[x * 4 + c] = averageOf(_sums[x * 4 + c], inverse);
  }
  std::fill(_sums.begin(), _sums.end(), 0);
}

}  // namespace zentu
