// SPDX-License-Identifier: GPL-3.0-or-later
// Density-based clustering over dot products: tables of small hand-made vector sets with known
// groups (noise, border points, chains, the threshold itself), and random sets checked against
// the textbook breadth-first scan written out below, including sets where many pairs sit exactly
// at or within rounding of the threshold.

#include "shared/dbscan.h"
#include "shared/routine_errors.h"
#include "support/error_of.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace zentu {
namespace {

// The scan as the textbook gives it: every neighbourhood query compares with every point, summing
// in double in index order; the cluster grows through a work list that may hold duplicates.
DbscanResult textbookDbscan(const std::vector<std::vector<float>>& points, int minPoints, double minSimilarity) {
  const auto neighbours = [&](std::size_t p) {
    std::vector<std::size_t> out{p};
    for (std::size_t q = 0; q < points.size(); ++q) {
      if (q == p) continue;
      double sum = 0;
      for (std::size_t k = 0; k < points[p].size(); ++k) sum += static_cast<double>(points[p][k]) * points[q][k];
      if (sum >= minSimilarity) out.push_back(q);
    }
    return out;
  };
  constexpr int unvisited = -2;
  DbscanResult result;
  result.labels.assign(points.size(), unvisited);
  for (std::size_t p = 0; p < points.size(); ++p) {
    if (result.labels[p] != unvisited) continue;
    std::vector<std::size_t> work = neighbours(p);
    if (work.size() < static_cast<std::size_t>(minPoints)) {
      result.labels[p] = kDbscanNoise;
      continue;
    }
    const int cluster = result.clusterCount++;
    result.labels[p] = cluster;
    for (std::size_t at = 0; at < work.size(); ++at) {
      const std::size_t q = work[at];
      if (result.labels[q] == kDbscanNoise) {
        result.labels[q] = cluster;
      } else if (result.labels[q] == unvisited) {
        result.labels[q] = cluster;
        const std::vector<std::size_t> more = neighbours(q);
        if (more.size() >= static_cast<std::size_t>(minPoints)) work.insert(work.end(), more.begin(), more.end());
      }
    }
  }
  return result;
}

// A unit vector in the plane of axes a and b, at the given angle from a (degrees), in `dim` values.
std::vector<float> inPlane(std::size_t dim, std::size_t a, std::size_t b, double degrees) {
  std::vector<float> v(dim, 0.0f);
  const double angle = degrees * 3.14159265358979323846 / 180;
  v[a] = static_cast<float>(std::cos(angle));
  v[b] = static_cast<float>(std::sin(angle));
  return v;
}

struct KnownCase {
  const char* name;
  std::vector<std::vector<float>> points;
  int minPoints;
  double minSimilarity;
  std::vector<int> labels;
  int clusterCount;
};

class KnownGroupsTest : public ::testing::TestWithParam<KnownCase> {};

TEST_P(KnownGroupsTest, FindsTheGroups) {
  const KnownCase& c = GetParam();
  const DbscanResult result = dbscan(c.points, c.minPoints, c.minSimilarity);
  EXPECT_EQ(result.labels, c.labels);
  EXPECT_EQ(result.clusterCount, c.clusterCount);
  EXPECT_EQ(result, textbookDbscan(c.points, c.minPoints, c.minSimilarity));
  // Through an index whose probes reach every list, every pair meets exactly once.
  for (const DbscanIndex shape : {DbscanIndex{1, 1}, DbscanIndex{2, 2}, DbscanIndex{3, 3}}) {
    EXPECT_EQ(indexedDbscan(c.points, c.minPoints, c.minSimilarity, shape), result) << shape.lists << " lists";
  }
}

// 10 degrees apart: cos = 0.985; 60 degrees apart: cos = 0.5; 90 degrees: 0.
INSTANTIATE_TEST_SUITE_P(
    Sets, KnownGroupsTest,
    ::testing::Values(
        KnownCase{"Empty", {}, 2, 0.5, {}, 0},
        KnownCase{"OnePointIsNoise", {inPlane(4, 0, 1, 0)}, 2, 0.5, {-1}, 0},
        KnownCase{"OnePointAloneWithMinimumOne", {inPlane(4, 0, 1, 0)}, 1, 0.5, {0}, 1},
        // numbered by their first point; the lone point is noise
        KnownCase{"TwoGroupsAndNoise",
                  {inPlane(8, 2, 3, 0), inPlane(8, 0, 1, 0), inPlane(8, 4, 5, 0), inPlane(8, 0, 1, 10),
                   inPlane(8, 2, 3, 10), inPlane(8, 0, 1, 20)},
                  2, 0.7, {0, 1, -1, 1, 0, 1}, 2},
        KnownCase{"MinimumOneLeavesNoNoise",
                  {inPlane(8, 2, 3, 0), inPlane(8, 0, 1, 0), inPlane(8, 4, 5, 0), inPlane(8, 0, 1, 10)},
                  1, 0.7, {0, 1, 2, 1}, 3},
        // exactly cos 60 = 0.5 apart (1 x 0.5 + 0 x sin 60): neighbours at 0.5, not beyond
        KnownCase{"ExactlyAtTheThreshold", {{1, 0, 0}, {0.5f, 0.8660254f, 0}}, 2, 0.5, {0, 0}, 1},
        KnownCase{"JustAboveTheThreshold", {{1, 0, 0}, {0.5f, 0.8660254f, 0}}, 2, 0.5000001, {-1, -1}, 0},
        // a chain at 40 degree steps: each touches only the next, yet all are one group
        KnownCase{"Chain",
                  {inPlane(3, 0, 1, 0), inPlane(3, 0, 1, 40), inPlane(3, 0, 1, 80), inPlane(3, 0, 1, 120)},
                  2, 0.7, {0, 0, 0, 0}, 1},
        // minimum 3: the ends of the chain are border points, reached though not core
        KnownCase{"BorderPoints",
                  {inPlane(3, 0, 1, 0), inPlane(3, 0, 1, 40), inPlane(3, 0, 1, 80), inPlane(3, 0, 1, 120)},
                  3, 0.7, {0, 0, 0, 0}, 1},
        // a border point listed first is noise until a later cluster reaches it
        KnownCase{"NoiseFirstThenBorder",
                  {inPlane(3, 0, 1, -40), inPlane(3, 0, 1, 0), inPlane(3, 0, 1, 5), inPlane(3, 0, 1, 10)},
                  3, 0.7, {0, 0, 0, 0}, 1},
        // a point between two groups, core to neither (3 of 4 needed): listed first, it is noise
        // until the first group grows, which takes it for good
        KnownCase{"BorderBetweenTwoGroups",
                  {inPlane(3, 0, 1, 43), inPlane(3, 0, 1, 5), inPlane(3, 0, 1, 80), inPlane(3, 0, 1, 82),
                   inPlane(3, 0, 1, 84), inPlane(3, 0, 1, 86), inPlane(3, 0, 1, 3), inPlane(3, 0, 1, 1),
                   inPlane(3, 0, 1, -1)},
                  4, 0.78, {0, 0, 1, 1, 1, 1, 0, 0, 0}, 2},
        // minimum 3 with pairs only: everything is noise
        KnownCase{"PairsAreNotEnough",
                  {inPlane(6, 0, 1, 0), inPlane(6, 0, 1, 5), inPlane(6, 2, 3, 0), inPlane(6, 2, 3, 5)},
                  3, 0.7, {-1, -1, -1, -1}, 0},
        // the lowest threshold joins everything, opposite vectors included
        KnownCase{"LowestThreshold", {{1, 0}, {-1, 0}, {0, 1}}, 2, -1.0, {0, 0, 0}, 1}),
    [](const ::testing::TestParamInfo<KnownCase>& info) { return std::string(info.param.name); });

struct RandomCase {
  const char* name;
  std::size_t count, dimension;
  int people;  // points are noisy copies of this many centres
  double noise;
  int minPoints;
  double minSimilarity;
  bool quantised;  // values in steps of 1/8, so that many dot products land on the threshold exactly
};

class RandomSetsTest : public ::testing::TestWithParam<RandomCase> {};

std::vector<std::vector<float>> randomSet(const RandomCase& c, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss;
  std::uniform_int_distribution<int> step(-4, 4);
  std::vector<std::vector<double>> centres(static_cast<std::size_t>(c.people), std::vector<double>(c.dimension));
  for (auto& centre : centres) {
    for (double& v : centre) v = gauss(random);
  }
  std::vector<std::vector<float>> points;
  for (std::size_t i = 0; i < c.count; ++i) {
    std::vector<float> point(c.dimension);
    if (c.quantised) {
      for (float& v : point) v = static_cast<float>(step(random)) / 8;
    } else {
      const auto& centre = centres[random() % centres.size()];
      double norm = 0;
      std::vector<double> raw(c.dimension);
      for (std::size_t k = 0; k < c.dimension; ++k) {
        raw[k] = centre[k] + c.noise * gauss(random);
        norm += raw[k] * raw[k];
      }
      for (std::size_t k = 0; k < c.dimension; ++k) point[k] = static_cast<float>(raw[k] / std::sqrt(norm));
    }
    points.push_back(std::move(point));
  }
  return points;
}

TEST_P(RandomSetsTest, AgreesWithTheTextbookScan) {
  const RandomCase& c = GetParam();
  for (unsigned seed = 1; seed <= 3; ++seed) {
    const std::vector<std::vector<float>> points = randomSet(c, seed);
    const DbscanResult expected = textbookDbscan(points, c.minPoints, c.minSimilarity);
    EXPECT_EQ(dbscan(points, c.minPoints, c.minSimilarity), expected) << "seed " << seed;
  }
}

TEST_P(RandomSetsTest, AgreesWhenAPairSitsExactlyOnTheThreshold) {
  // The threshold is the double sum of one pair, so that pair is decided on the last bit.
  const RandomCase& c = GetParam();
  const std::vector<std::vector<float>> points = randomSet(c, 7);
  for (std::size_t pair = 1; pair < 4 && pair < points.size(); ++pair) {
    double sum = 0;
    for (std::size_t k = 0; k < c.dimension; ++k) sum += static_cast<double>(points[0][k]) * points[pair][k];
    if (sum < -1 || sum > 1) continue;
    for (const double threshold : {sum, std::nextafter(sum, 2.0)}) {
      EXPECT_EQ(dbscan(points, c.minPoints, threshold), textbookDbscan(points, c.minPoints, threshold))
          << "pair " << pair << " threshold " << threshold;
    }
  }
}

TEST_P(RandomSetsTest, IndexedAgreesWhenTheProbesReachEveryList) {
  const RandomCase& c = GetParam();
  const std::vector<std::vector<float>> points = randomSet(c, 11);
  const DbscanResult expected = textbookDbscan(points, c.minPoints, c.minSimilarity);
  for (const DbscanIndex shape : {DbscanIndex{1, 1}, DbscanIndex{5, 5}, DbscanIndex{16, 16}}) {
    EXPECT_EQ(indexedDbscan(points, c.minPoints, c.minSimilarity, shape), expected) << shape.lists << " lists";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sets, RandomSetsTest,
    ::testing::Values(RandomCase{"SmallPeople", 60, 16, 6, 0.6, 2, 0.5, false},
                      RandomCase{"FacesOf512", 300, 512, 12, 0.04, 2, 0.5, false},
                      RandomCase{"OddDimension", 203, 37, 10, 0.3, 3, 0.6, false},
                      RandomCase{"MinimumOne", 150, 24, 8, 0.5, 1, 0.45, false},
                      RandomCase{"MinimumFive", 250, 64, 5, 0.12, 5, 0.7, false},
                      RandomCase{"ManyEqualProducts", 200, 16, 1, 0, 3, 0.5, true}),
    [](const ::testing::TestParamInfo<RandomCase>& info) { return std::string(info.param.name); });

// Faces as the library holds them: 512 values, people whose faces lie 0.55 to 0.8 apart and
// near 0 from everyone else's. Lists fewer than the people, and a few probes, already find
// every neighbour, so the indexed result is the full one.
TEST(IndexedDbscan, FindsEveryNeighbourOfSeparatedPeople) {
  const RandomCase people{"People", 1500, 512, 60, 0.8, 2, 0.5, false};
  const std::vector<std::vector<float>> points = randomSet(people, 5);
  const DbscanResult full = dbscan(points, 2, 0.5);
  ASSERT_GT(full.clusterCount, 30);
  EXPECT_EQ(indexedDbscan(points, 2, 0.5, DbscanIndex{38, 4}), full);
  EXPECT_EQ(indexedDbscan(points, 3, 0.5, DbscanIndex{38, 4}), dbscan(points, 3, 0.5));
}

using zentu::testing::errorOf;

TEST(Dbscan, RefusesBadSettingsAndRaggedVectors) {
  const std::vector<std::vector<float>> points{{1, 0}, {0, 1}};
  EXPECT_EQ(errorOf([&] { dbscan(points, 0, 0.5); }), "Invalid argument(s) (minPoints): must be >= 1");
  EXPECT_EQ(errorOf([&] { dbscan(points, 2, 1.5); }), "Invalid argument(s) (minSimilarity): must be in [-1, 1]");
  EXPECT_EQ(errorOf([&] { dbscan(points, 2, -1.01); }), "Invalid argument(s) (minSimilarity): must be in [-1, 1]");
  EXPECT_THROW(dbscan(points, 2, std::nan("")), ArgumentError);
  const std::vector<std::vector<float>> ragged{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1}};
  EXPECT_EQ(errorOf([&] { dbscan(ragged, 2, 0.5); }),
            "Invalid argument(s): embeddings[2] has length 3, expected 4 (all vectors must have the same dimension)");
  EXPECT_EQ(errorOf([&] { indexedDbscan(ragged, 2, 0.5); }), errorOf([&] { dbscan(ragged, 2, 0.5); }));
  EXPECT_EQ(errorOf([&] { indexedDbscan(points, 0, 0.5); }), "Invalid argument(s) (minPoints): must be >= 1");
}

}  // namespace
}  // namespace zentu
