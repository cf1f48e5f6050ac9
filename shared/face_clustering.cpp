// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/face_clustering.h"

#include "shared/ascii_space.h"
#include "shared/routine_errors.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <unordered_map>

namespace zentu {
namespace {

// An empty name counts as no name.
bool isNamed(const ExistingCluster& cluster) { return cluster.name && !cluster.name->empty(); }

// A person the regrouping keeps.
struct Keeper {
  // The id of the existing cluster, which the plan reuses for this person.
  std::int64_t clusterId = 0;
  bool named = false;
  // Set only for a person whose stored anchor could not be used; otherwise it stays absent.
  std::optional<std::size_t> newAnchor;  // index into the faces
  int planned = -1;                      // index into the plan's clusters, once it holds a face
};

// Works out a regrouping in two stages: the constructor settles which faces anchor which existing
// person, then plan() hands out the groups and the noise accordingly. It keeps views of its
// inputs, which must outlive it, and plan() moves the result out, so it is called once.
class Regrouping {
 public:
  Regrouping(std::span<const ClusteringFace> faces, std::span<const std::vector<float>> embeddings,
             const DbscanResult& labels, std::span<const ExistingCluster> clusters,
             std::span<const FaceMembership> memberships)
      : _faces(faces), _embeddings(embeddings), _labels(labels), _keeperOfFace(faces.size(), -1) {
    _findKeepers(clusters, memberships);
  }

  FullClusteringPlan plan() {
    _plan.summary.faceCount = static_cast<int>(_faces.size());
    _plan.summary.clusterCount = _labels.clusterCount;
    // Groups are placed before noise, so clusters that start from a group come first in the plan,
    // and a noise face that anchors a person joins the cluster that person may already have.
    for (const std::vector<std::size_t>& group : _groups()) _placeGroup(group);
    for (std::size_t i = 0; i < _faces.size(); ++i) {
      if (_labels.labels[i] >= 0) continue;
      ++_plan.summary.noiseCount;
      // An anchor stays with its person even when DBSCAN calls it noise; any other noise face
      // becomes a cluster of its own.
      if (_keeperOfFace[i] >= 0) {
        _give(static_cast<std::size_t>(_keeperOfFace[i]), i, true);
        continue;
      }
      PlannedCluster single;
      single.noise = true;
      single.faces = {i};
      _add(std::move(single), -1);
    }
    // This waits until every face has been given out, because a person's cluster can still grow
    // during the noise pass.
    for (std::size_t c = 0; c < _plan.clusters.size(); ++c) {
      PlannedCluster& cluster = _plan.clusters[c];
      // A person's faces come from several groups and the noise; the representative's tie goes to
      // the earlier face.
      std::sort(cluster.faces.begin(), cluster.faces.end());
      cluster.representative = chooseRepresentative(_faces, cluster.faces);
      if (_keeperOfCluster[c] >= 0) cluster.newAnchor = _keepers[static_cast<std::size_t>(_keeperOfCluster[c])].newAnchor;
    }
    return std::move(_plan);
  }

 private:
  // Claims are made in order of strength: merges first, then stored anchors, then any face left in
  // the cluster. `memberships` is either empty or runs parallel to the faces, so one index serves
  // both.
  void _findKeepers(std::span<const ExistingCluster> clusters, std::span<const FaceMembership> memberships) {
    std::unordered_map<std::int64_t, std::size_t> indexOfFace;
    // With a repeated id the first entry is kept, here and in the cluster map below.
    for (std::size_t i = 0; i < _faces.size(); ++i) indexOfFace.emplace(_faces[i].faceId, i);
    std::unordered_map<std::int64_t, const ExistingCluster*> clusterById;
    for (const ExistingCluster& cluster : clusters) clusterById.try_emplace(cluster.id, &cluster);

    // A merge is the user's word that these faces are one person: each merged face anchors it.
    for (std::size_t i = 0; i < memberships.size(); ++i) {
      const std::optional<std::int64_t> merged = memberships[i].mergedClusterId;
      const auto found = merged ? clusterById.find(*merged) : clusterById.end();
      // A merge target is kept whether or not it is named or hidden; a merge into a cluster that
      // is not in the list is ignored.
      if (found != clusterById.end()) _keeperOfFace[i] = static_cast<int>(_keeperFor(*found->second));
    }
    // These clusters are dealt with after the loop, so that a fallback choice cannot take a face
    // that is another person's stored anchor.
    std::vector<const ExistingCluster*> unanchored;
    for (const ExistingCluster& cluster : clusters) {
      // A cluster that is neither named nor hidden is kept only if a face was merged into it.
      if (!(isNamed(cluster) || cluster.hidden)) continue;
      const auto found = cluster.nameAnchorFaceId ? indexOfFace.find(*cluster.nameAnchorFaceId) : indexOfFace.end();
      if (found == indexOfFace.end()) {
        unanchored.push_back(&cluster);
        continue;
      }
      int& holder = _keeperOfFace[found->second];
      const int keeper = static_cast<int>(_keeperFor(cluster));
      // The face already speaks for another person, through a merge or an earlier cluster. That
      // claim stands, and this cluster has to look for a different anchor.
      if (holder >= 0 && holder != keeper) {
        unanchored.push_back(&cluster);
        continue;
      }
      holder = keeper;
    }
    // A person none of whose faces is regrouped keeps only its faces without vectors, if any.
    for (const ExistingCluster* cluster : unanchored) {
      const std::size_t keeper = _keeperFor(*cluster);
      std::optional<std::size_t> anchor;
      // A face that already anchors this person, such as a merged one, is preferred to claiming
      // another.
      for (std::size_t i = 0; i < _faces.size() && !anchor; ++i) {
        if (_keeperOfFace[i] == static_cast<int>(keeper)) anchor = i;
      }
      for (std::size_t i = 0; i < memberships.size() && !anchor; ++i) {
        // Otherwise the first face of the cluster that nobody has claimed is taken, and marked so
        // that a later cluster in the list cannot take it too.
        if (memberships[i].clusterId != cluster->id || _keeperOfFace[i] >= 0) continue;
        _keeperOfFace[i] = static_cast<int>(keeper);
        anchor = i;
      }
      _keepers[keeper].newAnchor = anchor;
    }
  }

  // Returns the one keeper for a cluster id, adding it on first request. Callers hold indices, not
  // references, because the vector may move its contents as it grows.
  std::size_t _keeperFor(const ExistingCluster& cluster) {
    const auto [found, added] = _keeperOfId.try_emplace(cluster.id, _keepers.size());
    if (added) _keepers.push_back(Keeper{cluster.id, isNamed(cluster), std::nullopt, -1});
    return found->second;
  }

  // DBSCAN's groups in the order of their first face: DBSCAN numbers its clusters in the order
  // of their first core point, which a border point before it can precede.
  std::vector<std::vector<std::size_t>> _groups() {
    std::vector<std::vector<std::size_t>> groups;
    std::vector<int> groupOfLabel(static_cast<std::size_t>(std::max(_labels.clusterCount, 0)), -1);
    for (std::size_t i = 0; i < _faces.size(); ++i) {
      const int label = _labels.labels[i];
      if (label < 0) continue;
      int& group = groupOfLabel[static_cast<std::size_t>(label)];
      // The first face with a label opens its group. Labels {1, -1, 0, 1} give the groups {0, 3}
      // and {2}.
      if (group < 0) {
        group = static_cast<int>(groups.size());
        groups.emplace_back();
      }
      groups[static_cast<std::size_t>(group)].push_back(i);
      ++_plan.summary.assignedCount;
    }
    return groups;
  }

  // Three cases: a group without anchors becomes a new cluster; one whose anchors all belong to
  // one person goes to that person whole; one with anchors of several people is divided among
  // them.
  void _placeGroup(const std::vector<std::size_t>& group) {
    std::vector<std::size_t> anchors;
    for (const std::size_t face : group) {
      if (_keeperOfFace[face] >= 0) anchors.push_back(face);
    }
    if (anchors.empty()) {
      PlannedCluster fresh;
      fresh.faces = group;
      _add(std::move(fresh), -1);
      return;
    }
    const int first = _keeperOfFace[anchors.front()];
    const bool onePerson = std::all_of(anchors.begin(), anchors.end(),
                                       [&](std::size_t anchor) { return _keeperOfFace[anchor] == first; });
    for (const std::size_t face : group) {
      // An anchor stands for itself, and so does every face when there is just one person, which
      // saves the similarity sums. Other faces follow their most similar anchor.
      const std::size_t anchor = onePerson || _keeperOfFace[face] >= 0 ? face : _mostSimilar(face, anchors);
      // Only a face without an anchor in a one-person group lacks a keeper here, and it goes to
      // that person.
      const int keeper = _keeperOfFace[anchor] >= 0 ? _keeperOfFace[anchor] : first;
      _give(static_cast<std::size_t>(keeper), face, false);
    }
  }

  // The anchor most similar to the face; on equal similarity the earlier one.
  std::size_t _mostSimilar(std::size_t face, const std::vector<std::size_t>& anchors) const {
    std::size_t best = anchors.front();
    double bestSimilarity = _similarity(face, best);
    for (const std::size_t anchor : anchors) {
      const double s = _similarity(face, anchor);
      // The strict comparison is what leaves a tie with the earlier anchor.
      if (s > bestSimilarity) {
        best = anchor;
        bestSimilarity = s;
      }
    }
    return best;
  }

  double _similarity(std::size_t a, std::size_t b) const {
    // Without embeddings all similarities are equal, so each undecided face of a divided group
    // goes to the first anchor.
    if (_embeddings.empty()) return 0;
    const std::vector<float>& x = _embeddings[a];
    const std::vector<float>& y = _embeddings[b];
    // Vectors of unequal length are compared over the shorter one, so an empty vector gives 0.
    const std::size_t length = std::min({x.size(), y.size(), kFaceEmbeddingLength});
    double sum = 0;
    for (std::size_t k = 0; k < length; ++k) sum += static_cast<double>(x[k]) * y[k];
    return sum;
  }

  // Adds a face to a person's cluster, creating that cluster on the person's first face. A keeper
  // that never receives a face therefore adds nothing to the plan or to the count of named people
  // kept.
  void _give(std::size_t keeper, std::size_t face, bool noise) {
    Keeper& kept = _keepers[keeper];
    if (kept.planned < 0) {
      // The index is read before _add appends the cluster, when the size is still the position it
      // will take.
      kept.planned = static_cast<int>(_plan.clusters.size());
      PlannedCluster cluster;
      cluster.reusedClusterId = kept.clusterId;
      // Starts as noise because the flag is combined with each face's own below: one face from a
      // group clears it for good, and a cluster made of noise faces alone keeps it.
      cluster.noise = true;
      _add(std::move(cluster), static_cast<int>(keeper));
      _plan.reusedClusterIds.push_back(kept.clusterId);
      if (kept.named) ++_plan.summary.namedKeptCount;
    }
    PlannedCluster& cluster = _plan.clusters[static_cast<std::size_t>(kept.planned)];
    cluster.faces.push_back(face);
    cluster.noise = cluster.noise && noise;
  }

  // Both lists grow together here, so that plan() can use one index for a cluster and its keeper.
  void _add(PlannedCluster cluster, int keeper) {
    _plan.clusters.push_back(std::move(cluster));
    _keeperOfCluster.push_back(keeper);
  }

  std::span<const ClusteringFace> _faces;
  std::span<const std::vector<float>> _embeddings;
  const DbscanResult& _labels;
  std::vector<Keeper> _keepers;
  std::unordered_map<std::int64_t, std::size_t> _keeperOfId;
  std::vector<int> _keeperOfFace;  // the person a face anchors, or -1
  FullClusteringPlan _plan;
  std::vector<int> _keeperOfCluster;  // per planned cluster: the person it keeps, or -1
};

}  // namespace

// Text that does not parse as a whole, such as "0.6x", gives the default, while a number out of
// bounds is moved to the nearest bound; "inf" becomes the highest.
double faceClusteringThreshold(std::optional<std::string_view> stored) {
  if (!stored) return kFaceClusteringDefaultThreshold;
  std::string_view text = trimAsciiSpace(*stored);
  // std::from_chars accepts a leading minus but not a plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value that is not a number cannot be held within the bounds, so it counts as unusable.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || std::isnan(value)) {
    return kFaceClusteringDefaultThreshold;
  }
  return std::clamp(value, kFaceClusteringLowestThreshold, kFaceClusteringHighestThreshold);
}

// Parsed as a whole number, so "4.5" gives the default. "0" and "-3" become 1, and 3000000000 is
// held at INT_MAX; a number too large for long long is a parse error and gives the default.
int faceClusteringMinFaces(std::optional<std::string_view> stored) {
  if (!stored) return kFaceClusteringDefaultMinFaces;
  std::string_view text = trimAsciiSpace(*stored);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return kFaceClusteringDefaultMinFaces;
  return static_cast<int>(std::clamp<long long>(value, 1, INT_MAX));
}

void requireAssignableFace(std::optional<std::size_t> embeddingLength, bool hasId) {
  // An absent length also compares unequal, so a missing embedding and one of the wrong size both
  // throw here.
  if (embeddingLength != kFaceEmbeddingLength) {
    throw ArgumentError(
        "assignToNearestCluster requires a 512-dim embedding on the face (F4 must have run); got " +
        (embeddingLength ? std::to_string(*embeddingLength) : std::string("null")));
  }
  if (!hasId) throw ArgumentError("assignToNearestCluster requires a persisted face (id set)");
}

// Compares by plain dot product, which is the cosine only for vectors of unit length. Clusters
// with too short a vector are skipped, and if none is left the result is absent; on a tie the
// earlier cluster stays.
std::optional<NearestCluster> nearestCluster(std::span<const float> face,
                                             std::span<const ClusterRepresentative> clusters) {
  const std::size_t length = std::min(face.size(), kFaceEmbeddingLength);
  std::optional<NearestCluster> best;
  for (const ClusterRepresentative& cluster : clusters) {
    if (cluster.embedding.size() < kFaceEmbeddingLength) continue;
    double similarity = 0;
    for (std::size_t k = 0; k < length; ++k) similarity += static_cast<double>(face[k]) * cluster.embedding[k];
    if (!best || similarity > best->similarity) best = NearestCluster{cluster.clusterId, similarity};
  }
  return best;
}

// An unknown confidence counts as 0.5 and an unknown blur score as 1000. The square root dampens
// sharpness: area 0.04, confidence 0.9 and blur 400 give 0.04 x 0.9 x 20 = 0.72.
double representativeScore(const ClusteringFace& face) {
  const double confidence = face.confidence.value_or(0.5);
  const double blur = std::clamp(face.blurScore.value_or(1000.0), 1.0, 100000.0);
  return face.bboxArea * confidence * std::sqrt(blur);
}

// `members` must not be empty. A tie goes to the member listed first, which is why plan() sorts
// the faces beforehand.
std::size_t chooseRepresentative(std::span<const ClusteringFace> faces, std::span<const std::size_t> members) {
  std::size_t best = members.front();
  double bestScore = representativeScore(faces[best]);
  for (const std::size_t member : members.subspan(1)) {
    const double score = representativeScore(faces[member]);
    if (score > bestScore) {
      best = member;
      bestScore = score;
    }
  }
  return best;
}

FullClusteringPlan planFullClustering(std::span<const ClusteringFace> faces,
                                      std::span<const std::vector<float>> embeddings, const DbscanResult& labels,
                                      std::span<const ExistingCluster> clusters,
                                      std::span<const FaceMembership> memberships) {
  // The lengths are checked here because Regrouping indexes all these lists by face without
  // checking again.
  if (labels.labels.size() != faces.size()) throw ArgumentError("labels.length", "must match the faces");
  if (!embeddings.empty() && embeddings.size() != faces.size()) {
    throw ArgumentError("embeddings.length", "must match the faces");
  }
  if (!memberships.empty() && memberships.size() != faces.size()) {
    throw ArgumentError("memberships.length", "must match the faces");
  }
  for (const int label : labels.labels) {
    // Labels index a table of clusterCount entries, so the count itself is already out of range;
    // negative labels mean noise and pass.
    if (label >= labels.clusterCount) throw ArgumentError("labels", "cluster index out of range");
  }
  return Regrouping(faces, embeddings, labels, clusters, memberships).plan();
}

}  // namespace zentu
