// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/compact_embeddings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace zentu {
namespace {

constexpr std::size_t kDim = 768;

std::vector<float> unit(std::vector<float> v) {
  double norm = 0;
  for (const float x : v) norm += static_cast<double>(x) * x;
  for (float& x : v) x = static_cast<float>(x / std::sqrt(norm));
  return v;
}

std::vector<float> gaussian(std::mt19937& random, std::size_t dim) {
  std::normal_distribution<float> normal;
  std::vector<float> v(dim);
  for (float& x : v) x = normal(random);
  return v;
}

// Unit vectors around `clusters` centres, each `spread` away from its centre: with few
// clusters and a small spread, many rows score nearly alike, the hard case for a coarse scan.
EmbeddingMatrix library(std::size_t rows, std::size_t clusters, float spread, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::vector<float>> centres;
  for (std::size_t c = 0; c < clusters; ++c) centres.push_back(unit(gaussian(random, kDim)));
  EmbeddingMatrixBuilder builder(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    std::vector<float> noise = unit(gaussian(random, kDim));
    const std::vector<float>& centre = centres[r % clusters];
    for (std::size_t k = 0; k < kDim; ++k) noise[k] = centre[k] + spread * noise[k];
    builder.add(static_cast<std::int64_t>(r), 0, unit(noise));
  }
  return std::move(builder).build();
}

const auto everyRow = [](std::size_t) { return true; };

std::vector<std::size_t> exactTop(const EmbeddingMatrix& matrix, std::span<const float> query, std::size_t count) {
  std::vector<float> scores(matrix.rows());
  scoreAllRows(matrix, query, scores);
  return selectTopRows(scores, count, everyRow);
}

// The compact scan's best `candidates` rows scored again in full precision, best `count` kept.
std::vector<std::size_t> rerankedTop(const EmbeddingMatrix& matrix, const CompactEmbeddings& compact,
                                     std::span<const float> query, std::size_t candidates, std::size_t count) {
  std::vector<float> approximate(compact.rows());
  compact.scoreRows(query, 0, approximate);
  const std::vector<std::size_t> picked = selectTopRows(approximate, candidates, everyRow);
  std::vector<float> exact(matrix.rows(), -std::numeric_limits<float>::infinity());
  const std::vector<double> wide = widenQuery(query);
  for (const std::size_t r : picked) exact[r] = static_cast<float>(dotProduct(matrix.row(r), wide));
  return selectTopRows(exact, count, [&](std::size_t r) { return std::isfinite(exact[r]); });
}

double overlap(const std::vector<std::size_t>& a, const std::vector<std::size_t>& b) {
  const std::set<std::size_t> left(a.begin(), a.end());
  std::size_t shared = 0;
  for (const std::size_t r : b) shared += left.count(r);
  return static_cast<double>(shared) / static_cast<double>(std::max<std::size_t>(a.size(), 1));
}

TEST(CompactEmbeddingsTest, ReRankedTopHundredMatchesTheExactRanking) {
  struct Case {
    const char* name;
    std::size_t clusters;
    float spread;
  };
  for (const Case& c : {Case{"random unit vectors", 10'000, 0.0f}, Case{"tight clusters", 12, 0.6f}}) {
    const EmbeddingMatrix matrix = library(10'000, c.clusters, c.spread, 7);
    const CompactEmbeddings compact = CompactEmbeddings::fromMatrix(matrix);
    std::mt19937 random(99);
    double worst = 1.0;
    double worstScanOnly = 1.0;
    for (int q = 0; q < 12; ++q) {
      // Queries near a stored row, as a text query near the pictures it describes.
      std::vector<float> query = gaussian(random, kDim);
      const std::span<const float> near = matrix.row(static_cast<std::size_t>(q) * 37);
      for (std::size_t k = 0; k < kDim; ++k) query[k] = near[k] + 0.05f * query[k];
      query = unit(query);
      const std::vector<std::size_t> exact = exactTop(matrix, query, 100);
      worst = std::min(worst, overlap(exact, rerankedTop(matrix, compact, query, 300, 100)));
      worstScanOnly = std::min(worstScanOnly, overlap(exact, rerankedTop(matrix, compact, query, 100, 100)));
    }
    EXPECT_GE(worst, 0.99) << c.name;
    // The scan alone is close but not exact on clustered rows: the re-rank is what makes it so.
    EXPECT_GE(worstScanOnly, 0.8) << c.name;
  }
}

TEST(CompactEmbeddingsTest, ApproximateScoresStayWithinTheCodesRounding) {
  const EmbeddingMatrix matrix = library(500, 5, 0.8f, 3);
  const CompactEmbeddings compact = CompactEmbeddings::fromMatrix(matrix);
  std::mt19937 random(5);
  const std::vector<float> query = unit(gaussian(random, kDim));
  std::vector<float> approximate(matrix.rows());
  compact.scoreRows(query, 0, approximate);
  const std::vector<double> wide = widenQuery(query);
  float queryLargest = 0;
  for (const float x : query) queryLargest = std::max(queryLargest, std::fabs(x));
  for (std::size_t r = 0; r < matrix.rows(); ++r) {
    // Each value is off by at most half a step of its row's scale, each query value by half a
    // step of a far finer one; summed over the row that bounds the score's error.
    double rowLargest = 0, queryNorm1 = 0, rowNorm1 = 0;
    for (std::size_t k = 0; k < kDim; ++k) {
      rowLargest = std::max(rowLargest, static_cast<double>(std::fabs(matrix.row(r)[k])));
      queryNorm1 += std::fabs(query[k]);
      rowNorm1 += std::fabs(matrix.row(r)[k]);
    }
    const double rowStep = rowLargest / 127, queryStep = queryLargest / 16383.0;
    const double bound = queryNorm1 * rowStep / 2 + rowNorm1 * queryStep / 2 + kDim * rowStep * queryStep / 4 + 1e-6;
    EXPECT_LE(std::fabs(approximate[r] - dotProduct(matrix.row(r), wide)), bound) << r;
  }
  EXPECT_EQ(compact.residentBytes(), 500 * kDim + 500 * (4 + 8 + 8));
}

TEST(CompactEmbeddingsTest, SlicesScoreAsTheWholeScanAndAreBounded) {
  const EmbeddingMatrix matrix = library(50, 50, 0.0f, 11);
  const CompactEmbeddings compact = CompactEmbeddings::fromMatrix(matrix);
  const std::vector<float> query(matrix.row(4).begin(), matrix.row(4).end());
  std::vector<float> whole(50), slice(20);
  compact.scoreRows(query, 0, whole);
  compact.scoreRows(query, 30, slice);
  EXPECT_TRUE(std::equal(slice.begin(), slice.end(), whole.begin() + 30));
  EXPECT_EQ(selectTopRows(whole, 1, everyRow), std::vector<std::size_t>{4});
  EXPECT_THROW(compact.scoreRows(query, 31, slice), std::out_of_range);
  EXPECT_THROW(compact.scoreRows(std::vector<float>(kDim - 1), 0, whole), EmbeddingDimensionError);
  EXPECT_EQ(compact.mediaIds(), matrix.mediaIds());
}

TEST(CompactEmbeddingsTest, ListedRowsScoreAsTheWholeScanInTheirOrder) {
  const EmbeddingMatrix matrix = library(50, 50, 0.0f, 13);
  const CompactEmbeddings compact = CompactEmbeddings::fromMatrix(matrix);
  const std::vector<float> query(matrix.row(7).begin(), matrix.row(7).end());
  std::vector<float> whole(50);
  compact.scoreRows(query, 0, whole);
  // Runs, lone rows, the last row, a row twice and rows out of order.
  const std::vector<std::vector<std::size_t>> lists{
      {}, {49}, {0, 1, 2, 3}, {3, 4, 5, 20, 21, 49}, {45, 3, 4, 5, 49, 0}, {7, 7, 8}, {48, 49, 0, 1}};
  for (const std::vector<std::size_t>& rows : lists) {
    std::vector<float> listed(rows.size(), -1.0f);
    compact.scoreListedRows(query, rows, listed);
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(listed[i], whole[rows[i]]) << i;
  }
  std::vector<float> two(2);
  EXPECT_THROW(compact.scoreListedRows(query, std::vector<std::size_t>{49, 50}, two), std::out_of_range);
  EXPECT_THROW(compact.scoreListedRows(query, std::vector<std::size_t>{1}, two), std::out_of_range);
  EXPECT_THROW(compact.scoreListedRows(std::vector<float>(kDim - 1), std::vector<std::size_t>{1, 2}, two),
               EmbeddingDimensionError);
}

TEST(CompactEmbeddingsTest, AnEmptyIndexAndZeroRowsScoreNothing) {
  const CompactEmbeddings compact = CompactEmbeddings::fromMatrix(EmbeddingMatrix());
  EXPECT_TRUE(compact.empty());
  EXPECT_EQ(compact.dim(), 0u);
  EXPECT_EQ(compact.residentBytes(), 0u);
  EXPECT_NO_THROW(compact.scoreRows({}, 0, {}));

  // A row of zeros has no scale: it scores 0 instead of dividing by it.
  EmbeddingMatrixBuilder builder;
  builder.add(1, 0, std::vector<float>(4, 0.0f));
  std::vector<float> score(1, -1.0f);
  CompactEmbeddings::fromMatrix(std::move(builder).build()).scoreRows(std::vector<float>{1, 2, 3, 4}, 0, score);
  EXPECT_EQ(score[0], 0.0f);
}

TEST(CompactEmbeddingsTest, SelectionKeepsTheBestAcceptedRowsInOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> scores{0.2f, 0.9f, nan, 0.5f, 0.9f, 0.1f, 0.5f};
  struct Case {
    std::size_t count;
    bool oddOnly;
    std::vector<std::size_t> expected;
  };
  for (const Case& c : {Case{3, false, {1, 4, 3}},                 // equal scores keep row order
                        Case{100, false, {1, 4, 3, 6, 0, 5}},      // more asked than there are; NaN never
                        Case{2, true, {1, 3}},                     // filtered rows never enter
                        Case{0, false, {}}}) {
    EXPECT_EQ(selectTopRows(scores, c.count, [&](std::size_t r) { return !c.oddOnly || r % 2 == 1; }), c.expected)
        << c.count;
  }
  EXPECT_TRUE(selectTopRows(scores, 5, [](std::size_t) { return false; }).empty());
  EXPECT_TRUE(selectTopRows({}, 5, everyRow).empty());
}

// Rows added past the room reserved, and rows dropped, leave every kept row coded as it was, in
// its order: the codes grow where they are and move down in place.
TEST(CompactEmbeddingsTest, GrowingAndDroppingRowsKeepsTheOthersAsCoded) {
  const EmbeddingMatrix matrix = library(300, 300, 0.0f, 5);
  const CompactEmbeddings whole = CompactEmbeddings::fromMatrix(matrix);
  const auto rowCodes = [](const CompactEmbeddings& rows, std::size_t r) {
    const auto codes = rows.codes().subspan(r * rows.dim(), rows.dim());
    return std::vector<std::int8_t>(codes.begin(), codes.end());
  };
  CompactEmbeddings grown;
  for (std::size_t r = 0; r < 10; ++r) grown.append(matrix.mediaIds()[r], 0, matrix.row(r));
  // Several growths past the room, as reloads adding many rows make them.
  for (std::size_t first = 10; first < 300; first += 97) {
    CompactEmbeddings more;
    for (std::size_t r = first; r < std::min<std::size_t>(first + 97, 300); ++r) {
      more.append(matrix.mediaIds()[r], 0, matrix.row(r));
    }
    grown.appendRows(more);
    EXPECT_GE(grown.capacityRows(), grown.rows());
  }
  ASSERT_EQ(grown.mediaIds(), whole.mediaIds());
  for (std::size_t r = 0; r < 300; ++r) ASSERT_EQ(rowCodes(grown, r), rowCodes(whole, r)) << r;

  grown.keepRows([](std::size_t r) { return r % 3 != 1; });
  ASSERT_EQ(grown.rows(), 200u);
  for (std::size_t kept = 0, r = 0; r < 300; ++r) {
    if (r % 3 == 1) continue;
    EXPECT_EQ(grown.mediaIds()[kept], whole.mediaIds()[r]);
    EXPECT_EQ(rowCodes(grown, kept), rowCodes(whole, r)) << r;
    ++kept;
  }
  grown.keepRows([](std::size_t) { return false; });
  EXPECT_TRUE(grown.empty());
  EXPECT_EQ(grown.dim(), 0u);
}

}  // namespace
}  // namespace zentu
