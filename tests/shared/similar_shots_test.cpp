// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/similar_shots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace zentu {
namespace {

constexpr std::size_t kDimension = 512;
constexpr std::int64_t kNoon = 1'700'000'000;
constexpr std::int64_t kDay = 86'400;

// Unit directions at right angles to each other, so that a shot made of them has a known cosine
// with every other.
class Directions {
 public:
  explicit Directions(unsigned seed) : _random(seed) {}

  std::vector<double> next() {
    std::normal_distribution<double> normal;
    std::vector<double> v(kDimension);
    for (double& x : v) x = normal(_random);
    for (const std::vector<double>& earlier : _made) {
      double along = 0;
      for (std::size_t i = 0; i < kDimension; ++i) along += v[i] * earlier[i];
      for (std::size_t i = 0; i < kDimension; ++i) v[i] -= along * earlier[i];
    }
    double norm = 0;
    for (const double x : v) norm += x * x;
    for (double& x : v) x /= std::sqrt(norm);
    _made.push_back(v);
    return v;
  }

 private:
  std::mt19937 _random;
  std::vector<std::vector<double>> _made;
};

// cos·a + sin·b, L2-normalised and stored as the features are (value × 127).
std::vector<std::int8_t> mix(const std::vector<double>& a, const std::vector<double>& b, double cosine) {
  const double sine = std::sqrt(1 - cosine * cosine);
  std::vector<std::int8_t> out(kDimension);
  for (std::size_t i = 0; i < kDimension; ++i) {
    // Scaled up so that rounding to 8 bits moves the cosine by well under a hundredth.
    out[i] = static_cast<std::int8_t>(std::lround(std::clamp((cosine * a[i] + sine * b[i]) * 900, -127.0, 127.0)));
  }
  return out;
}

struct Shot {
  std::int64_t id;
  std::vector<std::int8_t> vector;
  std::int64_t takenAt;
  float sharpness = 100;
  float exposure = 1;
};

// The cases are written around these thresholds, whatever the tuning of the day.
constexpr SimilarShotsTuning kCaseTuning{.duplicateCosine = 0.92f, .burstCosine = 0.85f, .burstSeconds = 10};

SimilarShotsTuning withWindow(int window) {
  SimilarShotsTuning tuning = kCaseTuning;
  tuning.window = window;
  return tuning;
}

std::vector<ShotGroup> grouped(const std::vector<Shot>& shots, const SimilarShotsTuning& tuning = kCaseTuning) {
  std::vector<ShotView> views;
  for (const Shot& shot : shots) views.push_back({shot.id, shot.vector, shot.sharpness, shot.exposure, shot.takenAt});
  return groupSimilarShots(views, tuning);
}

std::vector<std::vector<std::int64_t>> idsOf(const std::vector<ShotGroup>& groups) {
  std::vector<std::vector<std::int64_t>> ids;
  for (const ShotGroup& group : groups) ids.push_back(group.ids);
  return ids;
}

TEST(SimilarShotsTest, CosineOfTheStoredVectorsIsTheMixedOne) {
  Directions directions(1);
  const std::vector<double> a = directions.next();
  const std::vector<double> b = directions.next();
  for (const double cosine : {0.99, 0.9, 0.6}) {
    EXPECT_NEAR(shotCosine(mix(a, b, 1), mix(a, b, cosine)), cosine, 0.005) << cosine;
  }
  EXPECT_EQ(shotCosine(mix(a, b, 1), std::vector<std::int8_t>(kDimension, 0)), 0);
  EXPECT_EQ(shotCosine(mix(a, b, 1), std::vector<std::int8_t>(kDimension - 1, 3)), 0);
}

// A pair of shots of one scene at a cosine, so far apart in time: linked or not.
struct PairCase {
  const char* name;
  double cosine;
  std::int64_t apart;  // seconds
  bool timesKnown;
  bool grouped;
};

TEST(SimilarShotsTest, PairsAreLinkedByTheirCosineAndTheirTimeApart) {
  const PairCase cases[] = {
      {"the same picture", 1.0, 3 * kDay, true, true},
      {"a re-encoded copy a day later", 0.97, kDay, true, true},
      {"a near duplicate without dates", 0.97, 0, false, true},
      {"a burst 3 s apart", 0.88, 3, true, true},
      {"a burst at the limit of 10 s", 0.88, 10, true, true},
      {"the same scene 11 s apart", 0.88, 11, true, false},
      {"the same scene an hour apart", 0.88, 3600, true, false},
      {"the same scene without dates", 0.88, 0, false, false},
      {"a different scene 1 s apart", 0.80, 1, true, false},
      {"an unrelated picture 1 s apart", 0.6, 1, true, false},
  };
  Directions directions(2);
  const std::vector<double> scene = directions.next();
  const std::vector<double> change = directions.next();
  for (const PairCase& c : cases) {
    const std::int64_t start = c.timesKnown ? kNoon : 0;
    const std::int64_t later = c.timesKnown ? kNoon + c.apart : 0;
    const std::vector<ShotGroup> groups = grouped({{1, mix(scene, change, 1), start}, {2, mix(scene, change, c.cosine), later}});
    EXPECT_EQ(groups.size(), c.grouped ? 1u : 0u) << c.name;
  }
}

TEST(SimilarShotsTest, AChainOfLinksMakesOneGroupWithoutTheUnrelated) {
  Directions directions(3);
  const std::vector<double> middle = directions.next();
  const std::vector<double> left = directions.next();
  const std::vector<double> right = directions.next();
  const std::vector<double> elsewhere = directions.next();
  // A and C are each 0.95 from B but only 0.90 from each other, a day apart: below both
  // thresholds. Through B all three are one group; D, between them in time, is none of it.
  const std::vector<ShotGroup> groups = grouped({
      {10, mix(middle, left, 0.95), kNoon},
      {20, mix(middle, right, 0.95), kNoon + 2 * kDay},
      {30, mix(middle, left, 1), kNoon + kDay},
      {40, mix(elsewhere, left, 1), kNoon + kDay + 1},
  });
  EXPECT_EQ(idsOf(groups), (std::vector<std::vector<std::int64_t>>{{10, 30, 20}}));

  // Without B the two ends stay apart.
  EXPECT_TRUE(grouped({{10, mix(middle, left, 0.95), kNoon}, {20, mix(middle, right, 0.95), kNoon + 2 * kDay}}).empty());
}

TEST(SimilarShotsTest, ABurstJoinsUpThroughItsOverlappingWindows) {
  Directions directions(4);
  const std::vector<double> scene = directions.next();
  const std::vector<double> drift = directions.next();
  // Forty shots a second apart, each a little further from the first: neighbours are 0.99 alike,
  // the first and the last far less. One group, in time order.
  std::vector<Shot> shots;
  std::vector<std::int64_t> expected;
  for (int i = 0; i < 40; ++i) {
    const double angle = i * 0.02;
    shots.push_back({100 + i, mix(scene, drift, std::cos(angle)), kNoon + i});
    expected.push_back(100 + i);
  }
  EXPECT_LT(shotCosine(shots.front().vector, shots.back().vector), 0.8);
  EXPECT_EQ(idsOf(grouped(shots, withWindow(4))), (std::vector<std::vector<std::int64_t>>{expected}));
}

TEST(SimilarShotsTest, OnlyExactCopiesAreFoundBeyondTheWindow) {
  Directions directions(5);
  const std::vector<double> scene = directions.next();
  const std::vector<double> change = directions.next();
  const std::vector<double> otherChange = directions.next();
  std::vector<Shot> shots{{1, mix(scene, change, 1), kNoon}, {2, mix(scene, change, 0.97), kNoon + 1}};
  // Thirty unrelated shots in between, each of its own direction.
  for (int i = 0; i < 30; ++i) shots.push_back({100 + i, mix(directions.next(), change, 1), kNoon + 100 + i});
  shots.push_back({3, mix(scene, otherChange, 0.97), kNoon + kDay});  // a near copy, 31 shots later
  for (int i = 0; i < 30; ++i) shots.push_back({200 + i, mix(directions.next(), change, 1), kNoon + kDay + 100 + i});
  shots.push_back({4, mix(scene, change, 1), kNoon + 2 * kDay});  // an exact copy, 62 shots later
  EXPECT_EQ(idsOf(grouped(shots, withWindow(8))), (std::vector<std::vector<std::int64_t>>{{1, 2, 4}}));
  EXPECT_EQ(idsOf(grouped(shots, withWindow(40))), (std::vector<std::vector<std::int64_t>>{{1, 2, 3, 4}}));
}

TEST(SimilarShotsTest, GroupsComeInTimeOrderAndEmptyVectorsStayAlone) {
  Directions directions(6);
  const std::vector<double> first = directions.next();
  const std::vector<double> second = directions.next();
  const std::vector<double> change = directions.next();
  const std::vector<ShotGroup> groups = grouped({
      {5, mix(second, change, 1), kNoon + 100},
      {1, mix(first, change, 1), kNoon + 50},
      {6, mix(second, change, 0.99), kNoon + 101},
      {2, mix(first, change, 0.99), kNoon + 51},
      {7, std::vector<std::int8_t>(kDimension, 0), kNoon + 51},
      {8, std::vector<std::int8_t>(kDimension, 0), kNoon + 51},
      {9, {}, kNoon + 51},
      {11, {}, kNoon + 51},
  });
  EXPECT_EQ(idsOf(groups), (std::vector<std::vector<std::int64_t>>{{1, 2}, {5, 6}}));
}

struct BestCase {
  const char* name;
  std::vector<std::pair<float, float>> sharpnessAndExposure;  // shots in time order, ids 1, 2, …
  std::int64_t best;
};

TEST(SimilarShotsTest, TheBestShotIsTheSharpestThenTheBestExposed) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const BestCase cases[] = {
      {"the sharpest", {{50, 0.9f}, {200, 0.9f}, {120, 0.9f}}, 2},
      {"a blurred shot loses whatever its exposure", {{50, 1.0f}, {200, 0.6f}}, 2},
      {"as sharp within a tenth: the best exposed", {{200, 0.7f}, {185, 0.95f}, {100, 1.0f}}, 2},
      {"just beyond a tenth: the sharpest", {{200, 0.7f}, {179, 0.95f}}, 1},
      {"all alike: the earliest", {{80, 0.8f}, {80, 0.8f}, {80, 0.8f}}, 1},
      {"nothing measured: the earliest", {{0, 0}, {0, 0}}, 1},
      {"a measure that is not a number counts as none", {{nan, nan}, {10, 0.5f}}, 2},
  };
  Directions directions(7);
  const std::vector<double> scene = directions.next();
  const std::vector<double> change = directions.next();
  for (const BestCase& c : cases) {
    std::vector<Shot> shots;
    for (std::size_t i = 0; i < c.sharpnessAndExposure.size(); ++i) {
      const auto [sharpness, exposure] = c.sharpnessAndExposure[i];
      shots.push_back({static_cast<std::int64_t>(i + 1), mix(scene, change, 1 - 0.001 * static_cast<double>(i)),
                       kNoon + static_cast<std::int64_t>(i), sharpness, exposure});
    }
    const std::vector<ShotGroup> groups = grouped(shots);
    ASSERT_EQ(groups.size(), 1u) << c.name;
    EXPECT_EQ(groups[0].best, c.best) << c.name;
  }
}

}  // namespace
}  // namespace zentu
