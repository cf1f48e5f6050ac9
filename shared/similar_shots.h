// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Groups a library's shots that show the same thing: near-duplicates (the same picture saved
// twice, resized or re-encoded, or shot twice) and bursts (the same scene shot again a few
// seconds later), by the cosine of their 8-bit image features. Two shots are linked when their
// cosine reaches the duplicate threshold, or, when both were taken within `burstSeconds` of each
// other, the lower burst threshold; groups are the linked shots taken together transitively
// (A with B and B with C puts all three in one group), and only groups of two or more are kept.
//
// Not every pair is compared: a library of 100,000 shots has 5·10⁹ pairs. Shots are sorted by
// capture time and each is compared with the `window` shots after it, which finds every burst and
// every copy taken or saved near its original (the ones worth grouping); shots with identical
// feature vectors (a file copied anywhere, whatever its date) are linked by one pass over a hash
// of the vectors. The work is O(n log n) for the sort and O(n · window · dimension) for the
// comparisons: about a second for 100,000 shots of 512 values on one core.
//
// The best shot of a group is the sharpest; shots within `sharpnessTie` of the sharpest count as
// equally sharp, and among those the best exposed wins (then the earliest, then the lowest id), so
// that a hair's breadth of sharpness never beats a blown-out sky. Pure.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zentu {

// The thresholds are tuned on the labelled scenes of tests/fixtures/make_similar_scenes.sh, whose
// ResNet18 features are pooled values that are never negative: unrelated pictures still score
// well above 0. There, one scene's shots (cropped, brighter, darker, re-encoded at a low quality,
// smaller) are at least 0.92 alike and two scenes' at most 0.69; the duplicate threshold sits
// between, nearer the scenes' side, and a burst, whose shots are of one moment, may be a little
// less alike.
inline constexpr float kDuplicateShotCosine = 0.85f;
inline constexpr float kBurstShotCosine = 0.80f;
inline constexpr std::int64_t kBurstShotSeconds = 10;
// Shots compared after each one, in time order; a burst longer than this still joins up through
// its overlapping windows.
inline constexpr int kShotNeighbourWindow = 24;
// The fraction of the sharpest shot's sharpness within which shots count as equally sharp.
inline constexpr float kSharpnessTie = 0.10f;

struct SimilarShotsTuning {
  float duplicateCosine = kDuplicateShotCosine;
  float burstCosine = kBurstShotCosine;
  std::int64_t burstSeconds = kBurstShotSeconds;
  int window = kShotNeighbourWindow;
  float sharpnessTie = kSharpnessTie;
};

// One shot as the grouping reads it; the vector is the caller's and must outlive the call.
struct ShotView {
  std::int64_t id = 0;
  std::span<const std::int8_t> vector;
  float sharpness = 0;    // higher is sharper
  float exposure = 0;     // 0 (all clipped) to 1 (nothing clipped)
  std::int64_t takenAt = 0;  // Unix seconds; 0 when unknown (such a shot is never part of a burst)
};

struct ShotGroup {
  std::vector<std::int64_t> ids;  // by capture time, then id
  std::int64_t best = 0;          // one of ids

  bool operator==(const ShotGroup&) const = default;
};

// The cosine of two 8-bit vectors; 0 when their lengths differ or either is all zeros.
float shotCosine(std::span<const std::int8_t> a, std::span<const std::int8_t> b);

// The group's best shot (see above): an index into `members`, which must not be empty.
std::size_t bestShotIndex(std::span<const ShotView> members, float sharpnessTie = kSharpnessTie);

// The groups of two or more, ordered by their first shot in time (then id). A shot whose vector is
// empty or all zeros is never grouped; ids are taken as they come (one id twice is one shot twice).
std::vector<ShotGroup> groupSimilarShots(std::span<const ShotView> shots, const SimilarShotsTuning& tuning = {});

}  // namespace zentu
