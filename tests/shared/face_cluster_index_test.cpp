// SPDX-License-Identifier: GPL-3.0-or-later
// The people's index for placing a face: searching every person it must give nearestCluster's
// answer exactly (ties, people without vectors, near-equal products that single precision cannot
// order), flat or through sketches; with a few candidates it must still find a person whose
// representative is the face itself; a person added later is found as one given at construction;
// and on people that crowd together, as real faces do, the default index places new faces as
// comparing everyone does.

#include "shared/face_cluster_index.h"
#include "shared/routine_errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace zentu {
namespace {

constexpr std::size_t kDim = kFaceEmbeddingLength;

std::vector<float> unitVector(std::mt19937& random) {
  std::normal_distribution<float> gauss;
  std::vector<float> v(kDim);
  double norm = 0;
  for (float& x : v) {
    x = gauss(random);
    norm += static_cast<double>(x) * x;
  }
  for (float& x : v) x = static_cast<float>(x / std::sqrt(norm));
  return v;
}

// `count` people with unit representatives; every seventh without a vector, every eleventh a
// copy of an earlier one (a tie), every thirteenth an earlier one moved by one unit in the last
// place of a value (a product single precision cannot tell apart), every seventeenth longer than
// 512 values.
std::vector<std::vector<float>> people(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::vector<float>> vectors;
  for (std::size_t p = 0; p < count; ++p) {
    if (p % 7 == 3) {
      vectors.emplace_back(p % 2 == 0 ? 0 : kDim - 1, 0.5f);
    } else if (p % 11 == 5 && p > 20) {
      std::vector<float> copy = vectors[p - 20];
      vectors.push_back(std::move(copy));
    } else if (p % 13 == 6 && p > 20 && vectors[p - 19].size() >= kDim) {
      std::vector<float> moved = vectors[p - 19];
      moved[p % kDim] = std::nextafter(moved[p % kDim], 1.0f);
      vectors.push_back(std::move(moved));
    } else {
      vectors.push_back(unitVector(random));
      if (p % 17 == 8) vectors.back().resize(kDim + 40, 0.25f);
    }
  }
  return vectors;
}

std::vector<ClusterRepresentative> representatives(const std::vector<std::vector<float>>& vectors) {
  std::vector<ClusterRepresentative> clusters;
  for (std::size_t p = 0; p < vectors.size(); ++p) {
    clusters.push_back(ClusterRepresentative{static_cast<std::int64_t>(1000 + p), vectors[p]});
  }
  return clusters;
}

// Faces to place: people's own representatives, those plus noise, and strangers.
std::vector<std::vector<float>> faces(const std::vector<std::vector<float>>& vectors, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> gauss;
  std::vector<std::vector<float>> out;
  for (std::size_t p = 0; p < vectors.size(); p += 9) {
    if (vectors[p].size() < kDim) continue;
    std::vector<float> own(vectors[p].begin(), vectors[p].begin() + kDim);
    out.push_back(own);
    for (float& x : own) x += 0.03f * gauss(random);
    out.push_back(own);
  }
  for (int s = 0; s < 20; ++s) out.push_back(unitVector(random));
  return out;
}

struct ExactCase {
  const char* name;
  std::size_t people;
  FaceClusterIndexShape shape;
};

class ExactSearchTest : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactSearchTest, AnswersAsTheScanOfEveryPerson) {
  const ExactCase& c = GetParam();
  const auto vectors = people(c.people, 7);
  const auto clusters = representatives(vectors);
  const FaceClusterIndex index(clusters, c.shape);
  for (const std::vector<float>& face : faces(vectors, 11)) {
    ASSERT_EQ(index.nearest(face), nearestCluster(face, clusters));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ExactSearchTest,
    ::testing::Values(ExactCase{"Nobody", 0, {}}, ExactCase{"OnlyWithoutVectors", 1, {}},
                      ExactCase{"FewFlat", 40, {}}, ExactCase{"FlatUpToTheCount", 400, {.flatUpTo = 400, .candidates = 1}},
                      ExactCase{"EveryOneACandidate", 400, {.flatUpTo = 0, .candidates = 400}},
                      ExactCase{"MoreCandidatesThanPeople", 300, {.flatUpTo = 0, .candidates = 1000}}),
    [](const auto& info) { return std::string(info.param.name); });

struct OwnCase {
  const char* name;
  std::size_t people;
  FaceClusterIndexShape shape;
};

class OwnRepresentativeTest : public ::testing::TestWithParam<OwnCase> {};

// A face that is a person's representative itself has that person's sketch, so even one
// candidate finds it (or an earlier person with the very same vector).
TEST_P(OwnRepresentativeTest, FindsThePersonWhoseRepresentativeTheFaceIs) {
  const OwnCase& c = GetParam();
  const auto vectors = people(c.people, 3);
  const auto clusters = representatives(vectors);
  const FaceClusterIndex index(clusters, c.shape);
  for (std::size_t p = 0; p < vectors.size(); ++p) {
    if (vectors[p].size() < kDim) continue;
    const std::span<const float> face(vectors[p].data(), kDim);
    ASSERT_EQ(index.nearest(face), nearestCluster(face, clusters)) << "person " << p;
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, OwnRepresentativeTest,
                         ::testing::Values(OwnCase{"OneCandidate", 600, {.flatUpTo = 0, .candidates = 1}},
                                           OwnCase{"FewCandidates", 600, {.flatUpTo = 0, .candidates = 3}},
                                           OwnCase{"DefaultPastTheFlatScan", kFaceClusterIndexFlatUpTo + 500, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct AddCase {
  const char* name;
  std::size_t people;
  FaceClusterIndexShape shape;
};

class AddTest : public ::testing::TestWithParam<AddCase> {};

TEST_P(AddTest, APersonAddedIsSearchedAsOneGivenAtConstruction) {
  const AddCase& c = GetParam();
  const auto vectors = people(c.people, 5);
  const auto clusters = representatives(vectors);
  const std::size_t firstPart = c.people / 2;
  FaceClusterIndex index(std::span(clusters).first(firstPart), c.shape);
  for (std::size_t p = firstPart; p < clusters.size(); ++p) index.add(clusters[p]);
  std::size_t withVectors = 0;
  for (const auto& v : vectors) withVectors += v.size() >= kDim;
  EXPECT_EQ(index.size(), withVectors);
  for (const std::vector<float>& face : faces(vectors, 13)) {
    ASSERT_EQ(index.nearest(face), nearestCluster(face, clusters));
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, AddTest,
                         ::testing::Values(AddCase{"ToNobody", 1, {}}, AddCase{"Flat", 60, {}},
                                           AddCase{"Sketched", 300, {.flatUpTo = 0, .candidates = 300}},
                                           AddCase{"IntoSketches", 300, {.flatUpTo = 200, .candidates = 300}}),
                         [](const auto& info) { return std::string(info.param.name); });

// 3,000 people in families of 100 around directions of their own (two of a family about 0.6
// alike), and a new face of every twentieth (about 0.6 like its person's representative, 0.37
// like the others of the family): past the flat scan each is placed by the sketches exactly as by
// comparing everyone.
TEST(FaceClusterIndexTest, PlacesFacesOfPeopleInFamiliesAsComparingEveryone) {
  constexpr std::size_t kPeople = 3'000;
  constexpr std::size_t kFamily = 100;
  std::mt19937 random(17);
  std::normal_distribution<float> gauss;
  const auto near = [&](const std::vector<float>& centre, float noise) {
    std::vector<float> v(kDim);
    double norm = 0;
    for (std::size_t k = 0; k < kDim; ++k) {
      v[k] = centre[k] + noise * gauss(random) / std::sqrt(static_cast<float>(kDim));
      norm += static_cast<double>(v[k]) * v[k];
    }
    for (float& x : v) x = static_cast<float>(x / std::sqrt(norm));
    return v;
  };
  std::vector<std::vector<float>> vectors, newFaces;
  std::vector<float> family;
  for (std::size_t p = 0; p < kPeople; ++p) {
    if (p % kFamily == 0) family = unitVector(random);
    const std::vector<float> person = near(family, 0.8f);
    vectors.push_back(near(person, 0.8f));
    if (p % 20 == 0) newFaces.push_back(near(person, 0.8f));
  }
  const auto clusters = representatives(vectors);
  const FaceClusterIndex index(clusters);
  std::size_t joining = 0;
  for (const std::vector<float>& face : newFaces) {
    const std::optional<NearestCluster> everyone = nearestCluster(face, clusters);
    joining += joinsCluster(everyone, 0.5);
    ASSERT_EQ(index.nearest(face), everyone);
  }
  EXPECT_GT(joining, newFaces.size() * 9 / 10);  // the faces are their people's, not strangers
}

// Two products that single precision orders the other way round: the face's large values cancel
// out, and B's small part is added before they do (so rounded away), A's after (so kept).
TEST(FaceClusterIndexTest, OrdersBySumsInDoubleWhereSinglePrecisionWouldReverseThem) {
  std::vector<float> face(kDim, 0.0f), a(kDim, 0.0f), b(kDim, 0.0f);
  face[0] = 1;
  face[8] = 1e4f;
  face[16] = -1e4f;
  face[24] = 1;
  for (std::vector<float>* person : {&a, &b}) (*person)[8] = (*person)[16] = 1;
  a[24] = 0.0003f;  // 0.0003 in either precision
  b[0] = 0.0004f;   // 0.0004 in double, 0 in single
  const std::vector<ClusterRepresentative> clusters{{1, a}, {2, b}};
  const FaceClusterIndex index(clusters);
  ASSERT_EQ(nearestCluster(face, clusters)->clusterId, 2);
  EXPECT_EQ(index.nearest(face), nearestCluster(face, clusters));
}

TEST(FaceClusterIndexTest, RefusesAFaceThatIsNot512Values) {
  const auto vectors = people(5, 1);
  const FaceClusterIndex index(representatives(vectors));
  EXPECT_THROW((void)index.nearest(std::vector<float>(kDim - 1, 0.1f)), ArgumentError);
  EXPECT_THROW((void)index.nearest(std::vector<float>(kDim + 1, 0.1f)), ArgumentError);
}

}  // namespace
}  // namespace zentu
