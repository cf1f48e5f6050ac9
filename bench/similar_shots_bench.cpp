// SPDX-License-Identifier: GPL-3.0-or-later
// The grouping of similar shots at 100,000 shots of 512 8-bit values, on one core: a library of
// scenes a few minutes apart, a third of them shot as bursts of 2 to 8 and one shot in fifty
// copied again a year later. Next to it, the same comparisons one by one (shotCosine, each shot
// with the window after it, both norms computed every time): the grouping, which computes each
// norm once, should cost no more than they do, and grows with the count, not its square.

#include "shared/similar_shots.h"
#include "bench/support/bench_timing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using namespace zentu;
using namespace zentu::bench;

constexpr std::size_t kShots = 100'000;
constexpr std::size_t kDim = 512;

struct Library {
  std::vector<std::vector<std::int8_t>> vectors;
  std::vector<ShotView> shots;
  std::size_t burstShots = 0;
  std::size_t copies = 0;
};

// Non-negative values, as pooled image features are: scenes share a common part, so that
// unrelated shots still score about 0.6, as real ones do.
Library syntheticLibrary() {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> uniform(0, 1);
  std::uniform_int_distribution<int> burstLength(2, 8);
  std::vector<float> common(kDim), scene(kDim), shot(kDim);
  for (float& v : common) v = uniform(random);
  Library library;
  library.vectors.reserve(kShots);
  std::int64_t time = 1'500'000'000;
  const auto store = [&](const std::vector<float>& values) {
    double norm = 0;
    for (const float v : values) norm += static_cast<double>(v) * v;
    std::vector<std::int8_t> out(kDim);
    for (std::size_t k = 0; k < kDim; ++k) {
      out[k] = static_cast<std::int8_t>(std::lround(std::min(127.0, values[k] / std::sqrt(norm) * 127 * 8)));
    }
    library.vectors.push_back(std::move(out));
  };
  std::vector<std::int64_t> times;
  while (library.vectors.size() < kShots) {
    for (std::size_t k = 0; k < kDim; ++k) scene[k] = common[k] + 2 * uniform(random) * uniform(random);
    const int count = uniform(random) < 0.33f ? burstLength(random) : 1;
    time += 120 + static_cast<std::int64_t>(uniform(random) * 600);
    for (int i = 0; i < count && library.vectors.size() < kShots; ++i) {
      for (std::size_t k = 0; k < kDim; ++k) shot[k] = scene[k] + 0.15f * uniform(random);
      store(shot);
      times.push_back(time + i);
      if (count > 1) ++library.burstShots;
    }
  }
  // One shot in fifty copied a year later, bit for bit.
  for (std::size_t i = 0; i < kShots; i += 50) {
    library.vectors[i + 1 < kShots ? i + 1 : i] = library.vectors[i];
    times[i + 1 < kShots ? i + 1 : i] += 365 * 86'400;
    ++library.copies;
  }
  for (std::size_t i = 0; i < kShots; ++i) {
    library.shots.push_back({static_cast<std::int64_t>(i), library.vectors[i], uniform(random) * 100, uniform(random),
                             times[i]});
  }
  return library;
}

}  // namespace

int main() {
  const Library library = syntheticLibrary();
  std::vector<ShotGroup> groups;
  const double groupingMs = medianMs(3, [&] { groups = groupSimilarShots(library.shots); }, WarmUp::none);
  std::size_t grouped = 0;
  for (const ShotGroup& group : groups) grouped += group.ids.size();

  float sink = 0;
  const double comparisonsMs = medianMs(3, [&] {
    for (std::size_t i = 0; i < library.shots.size(); ++i) {
      for (std::size_t j = i + 1; j < library.shots.size() && j <= i + kShotNeighbourWindow; ++j) {
        sink += shotCosine(library.shots[i].vector, library.shots[j].vector);
      }
    }
  }, WarmUp::none);

  std::printf("similar shots: %zu shots of %zu values, %zu in bursts, %zu copied a year later\n", kShots, kDim,
              library.burstShots, library.copies);
  std::printf("similar shots: grouping %.0f ms (%zu groups, %zu shots grouped)\n", groupingMs, groups.size(), grouped);
  std::printf("similar shots: the window's comparisons alone %.0f ms (checksum %.1f)\n", comparisonsMs,
              static_cast<double>(sink));
  return 0;
}
