// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/embedding_matrix.h"

#include "shared/vector_blob.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace zentu {
namespace {

// Checks how embeddings are packed into one matrix and scored against a query. Rows enter a
// builder as float vectors or as encoded blobs, and build() turns them into a matrix that is then
// read or scored. The rows share one length, and a row or query of another length raises an error.
// The ramps made here rise by 0.25 from a chosen start, so rows with different starts can be told
// apart.
std::vector<float> ramp(std::size_t length, float start) {
  std::vector<float> v(length);
  for (std::size_t i = 0; i < length; ++i) v[i] = start + static_cast<float>(i) * 0.25f;
  return v;
}

// The 10 passed to the builder is an expected row count and not a size: with no row added there is
// no length to take, and dim stays 0.
TEST(EmbeddingMatrixTest, NoRowsIsAnEmptyMatrixOfDimZero) {
  const EmbeddingMatrix matrix = EmbeddingMatrixBuilder(10).build();
  EXPECT_TRUE(matrix.empty());
  EXPECT_EQ(matrix.rows(), 0u);
  EXPECT_EQ(matrix.dim(), 0u);
  EXPECT_TRUE(matrix.values().empty());
}

TEST(EmbeddingMatrixTest, PacksRowsInOrderFromBlobsAndVectors) {
  EmbeddingMatrixBuilder builder(1);  // fewer than arrive: the buffer grows
  const std::vector<float> first = ramp(3, 1.0f);
  const std::vector<float> second = ramp(3, -2.0f);
  builder.addBlob(7, 0, encodeVectorBlob(first));
  builder.add(9, 1500, second);
  // These rows follow the first two, so the row for i lands at index i + 2, and the last one, i =
  // 99, is row 101.
  for (int i = 0; i < 100; ++i) builder.add(100 + i, i, ramp(3, static_cast<float>(i)));
  // The builder is given up here by the move and must not be used afterwards.
  const EmbeddingMatrix matrix = std::move(builder).build();

  ASSERT_EQ(matrix.rows(), 102u);
  EXPECT_EQ(matrix.dim(), 3u);
  EXPECT_EQ(std::vector<float>(matrix.row(0).begin(), matrix.row(0).end()), first);
  EXPECT_EQ(std::vector<float>(matrix.row(1).begin(), matrix.row(1).end()), second);
  EXPECT_EQ(std::vector<float>(matrix.row(101).begin(), matrix.row(101).end()), ramp(3, 99.0f));
  EXPECT_EQ(matrix.mediaIds()[0], 7);
  EXPECT_EQ(matrix.mediaIds()[1], 9);
  EXPECT_EQ(matrix.timestampsMs()[1], 1500);
  EXPECT_EQ(matrix.values().size(), 102u * 3u);
  // Rows lie one after the other in one buffer.
  EXPECT_EQ(matrix.row(1).data(), matrix.values().data() + 3);
}

// The first row sets the length to 4. Rows count from 0 in the message, so the third one added is
// row 2, and its media id helps to find the bad record.
TEST(EmbeddingMatrixTest, ARowOfAnotherLengthFailsThePackNamingIt) {
  EmbeddingMatrixBuilder builder(4);
  builder.add(11, 0, ramp(4, 0.0f));
  builder.add(12, 0, ramp(4, 0.0f));
  try {
    builder.addBlob(13, 0, encodeVectorBlob(ramp(3, 0.0f)));
    FAIL() << "a shorter row was packed";
  } catch (const EmbeddingDimensionError& error) {
    EXPECT_STREQ(error.what(), "embedding dim mismatch: row 2 (media_id=13) has 3, expected 4");
  }
}

TEST(EmbeddingMatrixTest, BlobTrailingBytesDoNotMakeAValue) {
  EmbeddingMatrixBuilder builder;
  std::vector<std::byte> blob = encodeVectorBlob(ramp(2, 1.0f));
  // A single byte cannot fill another float, so the row must still have two values.
  blob.push_back(std::byte{0x7f});
  builder.addBlob(1, 0, blob);
  const EmbeddingMatrix matrix = std::move(builder).build();
  EXPECT_EQ(matrix.dim(), 2u);
}

// The scan against a sum written out term by term in double, on random unit-ish vectors of the
// real width and of a width the vector loop does not divide.
TEST(EmbeddingMatrixTest, ScoresAreDoubleDotProductsStoredAsFloat) {
  // The width 13 leaves values over after a loop that takes several at a time, so the handling of
  // the rest is tested too.
  for (const std::size_t dim : {std::size_t{768}, std::size_t{13}}) {
    std::mt19937 random(42);
    // The spread of 1/28 gives vectors of 768 values a length near 1, since the square root of 768
    // is about 27.7.
    std::normal_distribution<float> normal(0.0f, 1.0f / 28.0f);
    EmbeddingMatrixBuilder builder(50);
    std::vector<std::vector<float>> rows;
    for (int r = 0; r < 50; ++r) {
      std::vector<float> row(dim);
      for (float& v : row) v = normal(random);
      builder.add(r, 0, row);
      rows.push_back(row);
    }
    const EmbeddingMatrix matrix = std::move(builder).build();
    std::vector<float> query(dim);
    for (float& v : query) v = normal(random);

    // The caller provides the output, with one slot for each row.
    std::vector<float> scores(matrix.rows());
    scoreAllRows(matrix, query, scores);
    // The query is converted to double once and then used for all rows.
    const std::vector<double> wide = widenQuery(query);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      double expected = 0;
      for (std::size_t k = 0; k < dim; ++k) expected += static_cast<double>(rows[r][k]) * static_cast<double>(query[k]);
      // Only the order of the additions may differ: far below float32's resolution.
      EXPECT_NEAR(dotProduct(matrix.row(r), wide), expected, 1e-12) << dim << " " << r;
      // Compared for exact equality: the scan must reach the same double sum as dotProduct and
      // round it to float just once, at the end. Adding up in float would break this.
      EXPECT_EQ(scores[r], static_cast<float>(dotProduct(matrix.row(r), wide))) << dim << " " << r;
    }
  }
}

// A query that is too long is tried on the full scan and one that is too short on the single
// product, as each has its own length check to keep.
TEST(EmbeddingMatrixTest, AQueryOfAnotherLengthIsRefused) {
  EmbeddingMatrixBuilder builder;
  builder.add(1, 0, ramp(4, 0.0f));
  const EmbeddingMatrix matrix = std::move(builder).build();
  std::vector<float> scores(1);
  try {
    scoreAllRows(matrix, ramp(5, 0.0f), scores);
    FAIL() << "a longer query was scored";
  } catch (const EmbeddingDimensionError& error) {
    EXPECT_STREQ(error.what(), "query vector dim 5 does not match index dim 4");
  }
  EXPECT_THROW((void)dotProduct(matrix.row(0), widenQuery(ramp(3, 0.0f))), EmbeddingDimensionError);
}

}  // namespace
}  // namespace zentu
