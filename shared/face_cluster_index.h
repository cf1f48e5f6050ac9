// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The people's representative vectors held in memory, for placing a newly embedded face without
// comparing it with every person. Up to `flatUpTo` people every one is compared; past it each
// person is also held as a sketch of 256 bits (the signs of the vector turned by a fixed
// pseudo-random rotation), every sketch is compared with the face's by the bits they differ in,
// which estimates the angle between the two, and only the `candidates` people with the fewest
// differing bits (and every one as close as the last of them) are compared in full. Each full
// comparison is made as nearestCluster makes it (the same double sum), so a face gets
// nearestCluster's answer among the people compared; a person whose sketch lies beyond the
// candidates is missed. A sketch is 32 bytes where a vector is 2,048, so the sketches of 200,000
// people (6.4 MB) are read in a fraction of a millisecond. Among 200,000 people, in random
// directions or crowded in families, 64 candidates placed 100 of 100 faces as comparing everyone.
//
// The index holds what it was given: the caller builds it again when the people change in any
// other way than by `add`.

#include "shared/face_clustering.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zentu {

inline constexpr std::size_t kFaceClusterIndexFlatUpTo = 2048;
inline constexpr std::size_t kFaceClusterIndexDefaultCandidates = 64;
inline constexpr std::size_t kFaceSketchWords = 4;

// Up to `flatUpTo` people every one is compared; past it the `candidates` closest by sketch
// (at least one).
struct FaceClusterIndexShape {
  std::size_t flatUpTo = kFaceClusterIndexFlatUpTo;
  std::size_t candidates = kFaceClusterIndexDefaultCandidates;
};

using FaceSketch = std::array<std::uint64_t, kFaceSketchWords>;

// The sketch of the first 512 values of `vector` (which must hold that many).
FaceSketch faceSketch(std::span<const float> vector);

class FaceClusterIndex {
 public:
  FaceClusterIndex() = default;
  // `clusters` in the order nearestCluster is given them: of equal similarities the earlier wins.
  // Those without a representative vector of 512 values or more are left out, as it leaves them.
  explicit FaceClusterIndex(std::span<const ClusterRepresentative> clusters, FaceClusterIndexShape shape = {});

  // The most similar person among those compared, as above. ArgumentError unless the face has
  // 512 values.
  std::optional<NearestCluster> nearest(std::span<const float> face) const;

  // A person that comes after every one held (a cluster a placement just made); ignored without a
  // representative vector of 512 values.
  void add(const ClusterRepresentative& cluster);

  // The people held.
  std::size_t size() const { return _ids.size(); }

 private:
  const float* _vector(std::uint32_t position) const { return _values.data() + position * kFaceEmbeddingLength; }
  bool _sketched() const { return _ids.size() > _shape.flatUpTo; }
  // The positions of the people whose sketches are closest to the face's, in order.
  std::vector<std::uint32_t> _closestBySketch(std::span<const float> face) const;

  FaceClusterIndexShape _shape;
  std::vector<float> _values;  // the first 512 values of each person's representative, in order
  std::vector<double> _norms;
  std::vector<std::int64_t> _ids;
  std::vector<FaceSketch> _sketches;  // in the people's order
};

}  // namespace zentu
