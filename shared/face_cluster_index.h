#pragma once

// The people's representative vectors held in memory, for placing a newly embedded face without
// reading every person. Up to kFaceClusterIndexFlatUpTo people every one is compared; past it
// there are as many directions as the square root of the count (the coarse quantiser of the
// indexed regrouping), each representative is filed under its `filings` nearest, and a face is
// compared with those filed under its `probes` nearest directions only: filing each person more
// than once lets a face and a person near a border between directions still meet. Each
// comparison is made as nearestCluster makes it (the same double sum), so a face gets
// nearestCluster's answer among the people compared; a person filed beyond the face's probes is
// missed. Sixteen probes: on people in random directions (the hardest case) 2 faces in 100 were
// placed otherwise than by comparing everyone at 20,000 people, about 1 ms a face; eight missed 9
// in 100, and a wrong person is what the user sees. The index holds what it was given: the caller builds it again when the
// people change in any other way than by `add`.

#include "shared/coarse_quantiser.h"
#include "shared/face_clustering.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zentu {

inline constexpr std::size_t kFaceClusterIndexFlatUpTo = 2048;
inline constexpr std::size_t kFaceClusterIndexDefaultProbes = 16;
inline constexpr std::size_t kFaceClusterIndexDefaultFilings = 4;

// How the people are filed: `lists` directions (0 chooses as above; 1 compares every one), the
// `probes` nearest searched (0 chooses kFaceClusterIndexDefaultProbes; as many as the lists
// searches every one) and the `filings` nearest each person is filed under (0 chooses
// kFaceClusterIndexDefaultFilings).
struct FaceClusterIndexShape {
  std::size_t lists = 0;
  std::size_t probes = 0;
  std::size_t filings = 0;
};

class FaceClusterIndex {
 public:
  FaceClusterIndex() = default;
  // `clusters` in the order nearestCluster is given them: of equal similarities the earlier wins.
  // Those without a representative vector of 512 values or more are left out, as it leaves them.
  explicit FaceClusterIndex(std::span<const ClusterRepresentative> clusters, FaceClusterIndexShape shape = {});

  // The most similar person among those compared, as above. ArgumentError unless the face has
  // 512 values.
  std::optional<NearestCluster> nearest(std::span<const float> face) const;

  // A person that comes after every one held (a cluster a placement just made). Filed under the
  // directions found at construction; ignored without a representative vector of 512 values.
  void add(const ClusterRepresentative& cluster);

  // The people held.
  std::size_t size() const { return _ids.size(); }

 private:
  const float* _vector(std::uint32_t position) const { return _values.data() + position * kFaceEmbeddingLength; }
  void _file(std::uint32_t position);

  std::vector<float> _values;  // the first 512 values of each person's representative, in order
  std::vector<double> _norms;
  std::vector<std::int64_t> _ids;
  CoarseQuantiser _quantiser;                       // no lists: every person is compared
  std::vector<std::vector<std::uint32_t>> _members;  // per list, positions in order
  std::size_t _probes = 0;
  std::size_t _filings = 0;
};

}  // namespace zentu
