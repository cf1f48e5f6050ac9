// SPDX-License-Identifier: GPL-3.0-or-later
// Face clustering at 20,000 faces of 512 values (1,000 people of 8 to 30 faces each, and
// strangers seen once), next to a cache-blocked dot product of every pair of the same vectors in
// the same run, each on one core: the clustering's one pass over the pairs should cost little
// more than the pairs themselves. Peak memory is reported after each, to show that no matrix of
// all pairs is held (20,000 x 20,000 doubles would be 3.2 GB). The indexed clustering runs on the
// same faces, with the count of faces it groups otherwise, and then on 200,000 faces (goal: under
// 60 s, memory a small multiple of the vectors' own), next to a plain pass over those vectors
// and the all-pairs clustering's time scaled by the square of the count. Then one face placed
// among 20,000 and among 200,000 people, in random directions and in families, by the people's
// index and by comparing every person.
// Then the decoding of one detector output at 640 x 640 (16,800 anchors with a few dozen faces
// among them).

#include "shared/dbscan.h"
#include "shared/face_cluster_index.h"
#include "shared/face_clustering.h"
#include "shared/yunet_postprocess.h"
#include "bench/support/bench_timing.h"
#include "bench/support/process_memory.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace zentu;
using namespace zentu::bench;

constexpr std::size_t kFaces = 20'000;
constexpr std::size_t kManyFaces = 200'000;
constexpr std::size_t kDim = 512;
constexpr std::size_t kPeople = 20'000;
constexpr std::size_t kManyPeople = 200'000;

// Unit vectors: each person a random direction, each face of them that direction plus noise
// (similarities within a person mostly 0.55 to 0.8, between people near 0).
std::vector<float> syntheticFaces(std::size_t faces) {
  std::mt19937 random(static_cast<unsigned>(faces));
  std::normal_distribution<float> gauss;
  std::uniform_int_distribution<int> faceCount(8, 30);
  std::vector<float> values;
  values.reserve(faces * kDim);
  std::vector<float> centre(kDim), face(kDim);
  while (values.size() < faces * kDim) {
    for (float& v : centre) v = gauss(random);
    const int count = values.size() / kDim % 7 == 0 ? 1 : faceCount(random);
    for (int f = 0; f < count && values.size() < faces * kDim; ++f) {
      double norm = 0;
      for (std::size_t k = 0; k < kDim; ++k) {
        face[k] = centre[k] + 0.8f * gauss(random);
        norm += static_cast<double>(face[k]) * face[k];
      }
      for (std::size_t k = 0; k < kDim; ++k) values.push_back(static_cast<float>(face[k] / std::sqrt(norm)));
    }
  }
  return values;
}

// Every pair's dot product, blocked for the cache: blocks of 96 vectors (192 KiB) against each
// other, four rows by three columns at a time in registers with eight lanes each: the same
// arithmetic as the clustering's pass, without its bookkeeping. Counts the pairs at or above the threshold so that nothing
// is optimised away.
#if defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
void pairTile(const float* const* rows, const float* const* columns, std::size_t dim, float (&out)[4][3]) {
  float acc[4][3][8] = {};
  std::size_t k = 0;
  for (; k + 8 <= dim; k += 8) {
    for (std::size_t r = 0; r < 4; ++r) {
      for (std::size_t c = 0; c < 3; ++c) {
        for (std::size_t l = 0; l < 8; ++l) acc[r][c][l] += rows[r][k + l] * columns[c][k + l];
      }
    }
  }
  for (std::size_t r = 0; r < 4; ++r) {
    for (std::size_t c = 0; c < 3; ++c) {
      float sum = 0;
      for (std::size_t l = 0; l < 8; ++l) sum += acc[r][c][l];
      for (std::size_t tail = k; tail < dim; ++tail) sum += rows[r][tail] * columns[c][tail];
      out[r][c] = sum;
    }
  }
}

std::size_t blockedAllPairs(const std::vector<float>& values, float threshold) {
  constexpr std::size_t block = 96;
  const std::size_t n = values.size() / kDim;
  const auto rowOf = [&](std::size_t i, std::size_t end) { return values.data() + std::min(i, end - 1) * kDim; };
  std::size_t hits = 0;
  float tile[4][3];
  for (std::size_t bi = 0; bi < n; bi += block) {
    const std::size_t ei = std::min(bi + block, n);
    for (std::size_t bj = bi; bj < n; bj += block) {
      const std::size_t ej = std::min(bj + block, n);
      for (std::size_t i = bi; i < ei; i += 4) {
        const float* rows[4] = {rowOf(i, ei), rowOf(i + 1, ei), rowOf(i + 2, ei), rowOf(i + 3, ei)};
        for (std::size_t j = bj == bi ? i : bj; j < ej; j += 3) {
          const float* columns[3] = {rowOf(j, ej), rowOf(j + 1, ej), rowOf(j + 2, ej)};
          pairTile(rows, columns, kDim, tile);
          for (std::size_t r = 0; r < 4 && i + r < ei; ++r) {
            for (std::size_t c = 0; c < 3 && j + c < ej; ++c) hits += i + r < j + c && tile[r][c] >= threshold;
          }
        }
      }
    }
  }
  return hits;
}

// Faces whose fellow members differ between two groupings (noise counting as a group of one):
// each face is named by the first face of its group, so renumbered clusters do not count.
std::size_t facesGroupedOtherwise(const DbscanResult& a, const DbscanResult& b) {
  const auto firstMembers = [](const DbscanResult& grouping) {
    std::vector<std::size_t> firstOfCluster(static_cast<std::size_t>(grouping.clusterCount), SIZE_MAX);
    std::vector<std::size_t> first(grouping.labels.size());
    for (std::size_t i = 0; i < grouping.labels.size(); ++i) {
      const int label = grouping.labels[i];
      if (label == kDbscanNoise) {
        first[i] = i;
        continue;
      }
      std::size_t& firstOfThis = firstOfCluster[static_cast<std::size_t>(label)];
      if (firstOfThis == SIZE_MAX) firstOfThis = i;
      first[i] = firstOfThis;
    }
    return first;
  };
  const std::vector<std::size_t> firstA = firstMembers(a), firstB = firstMembers(b);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < firstA.size(); ++i) differing += firstA[i] != firstB[i];
  return differing;
}

// `people` people, each a direction with one representative face, and faces to place: each a
// new face of a person spread over them (noise as in syntheticFaces), and every seventh a stranger.
// With `family` above one the people crowd together, as real faces do far more than random
// directions: each `family` of them spread around a direction of their own (two people of a family
// about 0.6 alike, a face and another person of its family about 0.37).
struct PeopleAndFaces {
  std::vector<float> representatives;
  std::vector<std::vector<float>> faces;
};

PeopleAndFaces peopleAndFaces(std::size_t people, std::size_t faces, std::size_t family) {
  std::mt19937 random(static_cast<unsigned>(people + family));
  std::normal_distribution<float> gauss;
  const auto noisy = [&](const std::vector<float>& centre, float noise) {
    std::vector<float> face(kDim);
    double norm = 0;
    for (std::size_t k = 0; k < kDim; ++k) {
      face[k] = centre[k] + noise * gauss(random);
      norm += static_cast<double>(face[k]) * face[k];
    }
    // Back to the length of a vector of kDim normal values, so that noise means the same at each step.
    const double scale = std::sqrt(static_cast<double>(kDim) / norm);
    for (float& v : face) v = static_cast<float>(v * scale);
    return face;
  };
  const auto unit = [](std::vector<float> v) {
    double norm = 0;
    for (const float x : v) norm += static_cast<double>(x) * x;
    for (float& x : v) x = static_cast<float>(x / std::sqrt(norm));
    return v;
  };
  PeopleAndFaces out;
  out.representatives.reserve(people * kDim);
  std::vector<float> direction(kDim);
  const auto fresh = [&] {
    std::vector<float> v(kDim);
    for (float& x : v) x = gauss(random);
    return v;
  };
  // A person of the current family, or anywhere without families.
  const auto person = [&] { return family == 1 ? fresh() : noisy(direction, 0.8f); };
  const std::size_t every = people / faces;
  for (std::size_t p = 0; p < people; ++p) {
    if (p % family == 0) direction = fresh();
    std::vector<float> centre = person();
    const std::vector<float> representative = unit(noisy(centre, 0.8f));
    out.representatives.insert(out.representatives.end(), representative.begin(), representative.end());
    if (p % every != 0 || out.faces.size() == faces) continue;
    if (out.faces.size() % 7 == 6) centre = person();
    out.faces.push_back(unit(noisy(centre, 0.8f)));
  }
  return out;
}

// One face placed among people held in memory (goal: under 1 ms a face), by the people's index
// with a few numbers of candidates, next to comparing every person in the same run (in double, as
// nearestCluster does, and by the index told to compare everyone); the reads of the people from
// the library are not part of these figures. A face placed otherwise joins another person, or
// starts a new one where comparing everyone finds a person at the threshold or above.
void placeAmong(std::size_t people, std::size_t family) {
  constexpr std::size_t kPlaced = 100;
  const PeopleAndFaces made = peopleAndFaces(people, kPlaced, family);
  std::vector<ClusterRepresentative> clusters;
  clusters.reserve(people);
  for (std::size_t p = 0; p < people; ++p) {
    clusters.push_back(ClusterRepresentative{static_cast<std::int64_t>(p + 1), std::span(made.representatives).subspan(p * kDim, kDim)});
  }
  const auto decision = [](const std::optional<NearestCluster>& nearest) {
    return joinsCluster(nearest, 0.5) ? nearest->clusterId : 0;
  };
  std::vector<std::optional<NearestCluster>> scanned(kPlaced), placed(kPlaced);
  const double scan = elapsedMs([&] {
    for (std::size_t f = 0; f < kPlaced; ++f) scanned[f] = nearestCluster(made.faces[f], clusters);
  }) / kPlaced;
  std::size_t joined = 0;
  for (std::size_t f = 0; f < kPlaced; ++f) joined += decision(scanned[f]) != 0;
  std::printf("%zu people (%s): comparing every person in double %.3f ms a face; %zu of %zu faces join a person\n",
              people, family == 1 ? "random directions" : "in families of 100", scan, joined, kPlaced);
  const auto index = [&](const char* what, FaceClusterIndexShape shape) {
    FaceClusterIndex built;
    const double build = elapsedMs([&] { built = FaceClusterIndex(clusters, shape); });
    const double query = medianMs(5, [&] {
      for (std::size_t f = 0; f < kPlaced; ++f) placed[f] = built.nearest(made.faces[f]);
    }) / kPlaced;
    std::size_t otherwise = 0, nearestOtherwise = 0;
    for (std::size_t f = 0; f < kPlaced; ++f) {
      otherwise += decision(scanned[f]) != decision(placed[f]);
      nearestOtherwise += scanned[f] != placed[f];
    }
    std::printf("  %s: %.3f ms a face (goal 1; built in %.0f ms); %zu of %zu placed otherwise (%zu with another "
                "nearest)\n",
                what, query, build, otherwise, kPlaced, nearestOtherwise);
  };
  index("the index comparing everyone in single precision", {.flatUpTo = people});
  for (const std::size_t candidates : {16, 64, 256}) {
    const std::string what = "the index, " + std::to_string(candidates) + " candidates by sketch";
    index(what.c_str(), {.candidates = candidates});
  }
}

// A detector output with `faces` strong anchors spread over the three strides and weak
// scores everywhere else, as a picture of a crowd gives.
struct DetectorOutput {
  std::array<std::vector<float>, 3> cls, obj, bbox, kps;
  YunetOutputs spans() const {
    YunetOutputs out;
    for (std::size_t k = 0; k < 3; ++k) out[k] = {cls[k], obj[k], bbox[k], kps[k]};
    return out;
  }
};

DetectorOutput detectorOutput(int faces) {
  std::mt19937 random(640);
  std::uniform_real_distribution<float> weak(0.0f, 0.3f), offset(-0.5f, 0.5f);
  DetectorOutput out;
  for (std::size_t k = 0; k < 3; ++k) {
    const std::size_t n = static_cast<std::size_t>(640 / kYunetStrides[k]);
    for (std::size_t i = 0; i < n * n; ++i) {
      out.cls[k].push_back(weak(random));
      out.obj[k].push_back(weak(random));
    }
    for (std::size_t i = 0; i < 4 * n * n; ++i) out.bbox[k].push_back(offset(random));
    for (std::size_t i = 0; i < 10 * n * n; ++i) out.kps[k].push_back(offset(random));
  }
  // Each face lights up its anchor and two neighbouring ones (with random box offsets, so only
  // some of them overlap enough to be suppressed).
  for (int f = 0; f < faces; ++f) {
    const std::size_t k = static_cast<std::size_t>(f % 3);
    const std::size_t n = static_cast<std::size_t>(640 / kYunetStrides[k]);
    const std::size_t r = 1 + random() % (n - 2), c = 1 + random() % (n - 2);
    for (const std::size_t at : {r * n + c, r * n + c + 1, (r + 1) * n + c}) {
      out.cls[k][at] = 0.9f;
      out.obj[k][at] = 0.95f;
    }
  }
  return out;
}

}  // namespace

int main() {
  const std::vector<float> values = syntheticFaces(kFaces);
  std::printf("%zu faces of %zu values, peak memory after making them: %.0f MiB\n", kFaces, kDim, peakResidentMiB());

  std::size_t hits = 0;
  const double pairs = elapsedMs([&] { hits = blockedAllPairs(values, 0.5f); });
  std::printf("blocked dot product of every pair: %.0f ms (%zu pairs at 0.5 or above), peak memory %.0f MiB\n", pairs,
              hits, peakResidentMiB());

  DbscanResult result;
  const double clustering = elapsedMs([&] { result = dbscan(values, kFaces, kDim, 2, 0.5); });
  const auto noise = std::count(result.labels.begin(), result.labels.end(), kDbscanNoise);
  std::printf("full clustering (threshold 0.5, minimum 2): %.0f ms, %d clusters, %td noise, peak memory %.0f MiB\n",
              clustering, result.clusterCount, noise, peakResidentMiB());
  std::printf("clustering / all pairs: %.2f\n", clustering / pairs);

  DbscanResult indexed;
  const double indexedMs = elapsedMs([&] { indexed = indexedDbscan(values, kFaces, kDim, 2, 0.5); });
  std::printf("indexed clustering of the same faces: %.0f ms (%.2f of all pairs), %d clusters, %zu faces grouped "
              "otherwise\n",
              indexedMs, indexedMs / clustering, indexed.clusterCount, facesGroupedOtherwise(result, indexed));

  const std::vector<float> many = syntheticFaces(kManyFaces);
  const long vectorsMb = static_cast<long>(many.size() * sizeof(float) >> 20);
  double checksum = 0;
  const double plainPass = elapsedMs([&] {
    for (std::size_t i = 0; i < kManyFaces; ++i) {
      for (std::size_t k = 0; k < kDim; ++k) checksum += many[i * kDim + k] * many[k];
    }
  });
  std::printf("%zu faces (%ld MB of vectors): a plain pass over them %.0f ms (checksum %.1f)\n", kManyFaces, vectorsMb,
              plainPass, checksum);
  const double scale = static_cast<double>(kManyFaces) / kFaces;
  const double manyMs = elapsedMs([&] { indexed = indexedDbscan(many, kManyFaces, kDim, 2, 0.5); });
  std::printf("indexed clustering of %zu faces: %.0f ms (goal 60000; all pairs would take about %.0f ms), %d clusters, "
              "peak memory %.0f MiB\n",
              kManyFaces, manyMs, clustering * scale * scale, indexed.clusterCount, peakResidentMiB());

  for (const std::size_t people : {kPeople, kManyPeople}) {
    for (const std::size_t family : {1, 100}) placeAmong(people, family);
  }

  for (const int faces : {0, 30, 300}) {
    const DetectorOutput output = detectorOutput(faces);
    std::size_t found = 0;
    const double decode = medianMs(
        21, [&] { found = yunetPostprocess(output.spans(), 4000, 3000, 0.6, yunetLetterbox(4000, 3000).scale, 0.3).size(); },
        WarmUp::none);
    std::printf("detector output decoding at 640 x 640, %d faces lit: %.3f ms (%zu faces kept)\n", faces, decode, found);
  }
  const RgbImage picture(4000, 3000);
  std::vector<float> tensor(3 * 640 * 640);
  const double input = medianMs(5, [&] { writeYunetInput(yunetCanvas(picture.view()), tensor); }, WarmUp::none);
  std::printf("detector input from a 4000 x 3000 picture (resize, canvas, tensor): %.2f ms\n", input);
  return 0;
}
