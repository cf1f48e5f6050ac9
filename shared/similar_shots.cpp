// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/similar_shots.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <string_view>
#include <unordered_map>

namespace zentu {
namespace {

// Shots linked so far, each set named by one of its shots (union by size, paths halved).
class LinkedShots {
 public:
  explicit LinkedShots(std::size_t count) : _parent(count), _size(count, 1) {
    std::iota(_parent.begin(), _parent.end(), std::size_t{0});
  }

  // Follows parents up to the shot that is its own parent. Each step also points the visited shot
  // at its grandparent, so later lookups get shorter; this is why a lookup changes _parent.
  std::size_t root(std::size_t shot) {
    while (_parent[shot] != shot) {
      _parent[shot] = _parent[_parent[shot]];
      shot = _parent[shot];
    }
    return shot;
  }

  void link(std::size_t a, std::size_t b) {
    a = root(a);
    b = root(b);
    if (a == b) return;
    // The smaller set goes under the larger, which keeps the chains short. _size is kept up to
    // date for roots alone, so it must be read after both root calls.
    if (_size[a] < _size[b]) std::swap(a, b);
    _parent[b] = a;
    _size[a] += _size[b];
  }

 private:
  std::vector<std::size_t> _parent;
  std::vector<std::size_t> _size;
};

// Runs over the length of a, so b must be at least as long; callers compare the lengths first or
// pass one vector twice.
std::int64_t dot(std::span<const std::int8_t> a, std::span<const std::int8_t> b) {
  // 32-bit sums cannot overflow: 127² × 512 is far below 2³¹, and the loop vectorises.
  std::int32_t sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::int32_t{a[i]} * std::int32_t{b[i]};
  return sum;
}

bool earlier(const ShotView& a, const ShotView& b) {
  return a.takenAt != b.takenAt ? a.takenAt < b.takenAt : a.id < b.id;
}

// A NaN would make every comparison in bestShotIndex false and an infinity would set an
// unreachable bar, so both count as 0.
float finiteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

}  // namespace

float shotCosine(std::span<const std::int8_t> a, std::span<const std::int8_t> b) {
  if (a.size() != b.size() || a.empty()) return 0;
  const double norms = static_cast<double>(dot(a, a)) * static_cast<double>(dot(b, b));
  if (norms <= 0) return 0;
  return static_cast<float>(static_cast<double>(dot(a, b)) / std::sqrt(norms));
}

std::size_t bestShotIndex(std::span<const ShotView> members, float sharpnessTie) {
  float sharpest = 0;
  for (const ShotView& shot : members) sharpest = std::max(sharpest, finiteOrZero(shot.sharpness));
  // With a sharpest value of 200 and a tie of 0.10 the bar is about 180: a shot at 185 stays in
  // the running, one at 170 does not. If no shot has a positive sharpness the bar is 0.
  const float sharpEnough = sharpest * (1.0f - sharpnessTie);
  // members.size() stands for "none chosen yet", and is also what an empty list returns.
  std::size_t best = members.size();
  for (std::size_t i = 0; i < members.size(); ++i) {
    const ShotView& shot = members[i];
    if (finiteOrZero(shot.sharpness) < sharpEnough) continue;
    if (best == members.size()) {
      best = i;
      continue;
    }
    const float exposure = finiteOrZero(shot.exposure);
    const float bestExposure = finiteOrZero(members[best].exposure);
    if (exposure > bestExposure || (exposure == bestExposure && earlier(shot, members[best]))) best = i;
  }
  return best;
}

std::vector<ShotGroup> groupSimilarShots(std::span<const ShotView> shots, const SimilarShotsTuning& tuning) {
  // Shots in time order, those that can be compared only (a vector with some value not zero).
  std::vector<std::size_t> order;
  std::vector<std::int64_t> squares(shots.size(), 0);
  order.reserve(shots.size());
  for (std::size_t i = 0; i < shots.size(); ++i) {
    squares[i] = dot(shots[i].vector, shots[i].vector);
    // Leaving out vectors without a positive square here keeps the cosine below from dividing by
    // zero.
    if (squares[i] > 0) order.push_back(i);
  }
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return earlier(shots[a], shots[b]); });

  LinkedShots linked(shots.size());
  const auto cosine = [&](std::size_t a, std::size_t b) {
    return static_cast<double>(dot(shots[a].vector, shots[b].vector)) /
           std::sqrt(static_cast<double>(squares[a]) * static_cast<double>(squares[b]));
  };
  // Clamped before it becomes unsigned, since a negative window would turn into a huge one. At 0
  // no neighbours are compared and identical vectors alone are linked.
  const std::size_t window = static_cast<std::size_t>(std::max(tuning.window, 0));
  for (std::size_t k = 0; k < order.size(); ++k) {
    const ShotView& shot = shots[order[k]];
    for (std::size_t j = k + 1; j < order.size() && j <= k + window; ++j) {
      const ShotView& other = shots[order[j]];
      if (other.vector.size() != shot.vector.size()) continue;
      // The sort puts other at the same time or later, so the difference needs no absolute value.
      const bool sameMoment =
          shot.takenAt != 0 && other.takenAt != 0 && other.takenAt - shot.takenAt <= tuning.burstSeconds;
      // The minimum keeps a burst threshold set above the duplicate one from making bursts
      // stricter. With the defaults, a cosine of 0.82 links two shots 8 seconds apart but not two
      // 11 seconds apart.
      const double threshold = sameMoment ? std::min(tuning.burstCosine, tuning.duplicateCosine) : tuning.duplicateCosine;
      if (cosine(order[k], order[j]) >= threshold) linked.link(order[k], order[j]);
    }
  }

  // Identical vectors, whatever their dates: the bytes of each vector are its key.
  std::unordered_map<std::string_view, std::size_t> firstWithVector;
  firstWithVector.reserve(order.size());
  for (const std::size_t i : order) {
    // The key views the caller's bytes without copying them, so the vectors must stay in place
    // while the map is in use.
    const std::string_view bytes(reinterpret_cast<const char*>(shots[i].vector.data()), shots[i].vector.size());
    const auto [found, inserted] = firstWithVector.try_emplace(bytes, i);
    if (!inserted) linked.link(found->second, i);
  }

  // The members of each set, in time order since `order` is; sets keyed by their first member.
  std::map<std::size_t, std::vector<std::size_t>> members;
  std::unordered_map<std::size_t, std::size_t> firstOfRoot;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t root = linked.root(order[k]);
    // k rises, so the first k stored for a root is its earliest member. The ordered map then
    // yields groups by first shot: with positions 0 and 2 linked, and 1 and 3, the keys are 0 and
    // 1.
    const auto [first, inserted] = firstOfRoot.try_emplace(root, k);
    members[first->second].push_back(order[k]);
  }
  std::vector<ShotGroup> groups;
  std::vector<ShotView> views;
  for (const auto& [first, indices] : members) {
    if (indices.size() < 2) continue;
    views.clear();
    ShotGroup group;
    for (const std::size_t i : indices) {
      views.push_back(shots[i]);
      group.ids.push_back(shots[i].id);
    }
    // views and group.ids are filled in the same order, and a group here has at least two members.
    group.best = views[bestShotIndex(views, tuning.sharpnessTie)].id;
    groups.push_back(std::move(group));
  }
  return groups;
}

}  // namespace zentu
