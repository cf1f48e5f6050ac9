// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The query vector that the text encoder gives with the tiny model of
// tests/fixtures/make_onnx_models.py, worked out by hand so that a test can check the real path
// against it. The model sums the rows of its table picked by the ids (row 0 is zeros, row i is
// [i, 1, i % 3, 0]); the encoder makes the sum unit length (all zeros stay zeros).

#include <cmath>
#include <cstdint>
#include <vector>

namespace zentu::testing {

inline std::vector<float> expectedEmbedding(const std::vector<std::int32_t>& ids) {
  std::vector<double> sum(4, 0.0);
  for (std::int32_t id : ids) {
    if (id == 0) continue;
    sum[0] += id;
    sum[1] += 1;
    sum[2] += id % 3;
  }
  double norm = 0.0;
  for (double v : sum) norm += v * v;
  norm = std::sqrt(norm);
  std::vector<float> out;
  for (double v : sum) out.push_back(static_cast<float>(norm == 0.0 ? v : v / norm));
  return out;
}

}  // namespace zentu::testing
