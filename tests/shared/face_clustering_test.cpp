// SPDX-License-Identifier: GPL-3.0-or-later
// The decisions of face clustering: the settings as read from their stored texts, the cluster a
// new face joins, the representative's score, and the plan of a full regrouping over DBSCAN's
// labels of synthetic faces with what the user did: named and hidden people's anchors, and merges.

#include "shared/face_clustering.h"
#include "shared/routine_errors.h"
#include "support/error_of.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace zentu {
namespace {

struct ThresholdCase {
  const char* name;
  std::optional<std::string_view> stored;
  double expected;
};

class ThresholdSettingTest : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(ThresholdSettingTest, DefaultsAndClamps) {
  EXPECT_DOUBLE_EQ(faceClusteringThreshold(GetParam().stored), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ThresholdSettingTest,
    ::testing::Values(ThresholdCase{"Absent", std::nullopt, 0.45}, ThresholdCase{"Pinned", "0.5", 0.5},
                      ThresholdCase{"Spaces", " 0.6 ", 0.6}, ThresholdCase{"Exponent", "6e-1", 0.6},
                      ThresholdCase{"Plus", "+0.7", 0.7}, ThresholdCase{"Lowest", "0.2", 0.2},
                      ThresholdCase{"BelowLowest", "0.1", 0.2}, ThresholdCase{"AboveHighest", "0.95", 0.8},
                      ThresholdCase{"Negative", "-3", 0.2}, ThresholdCase{"Infinite", "inf", 0.8},
                      ThresholdCase{"NotANumber", "nan", 0.45}, ThresholdCase{"Empty", "", 0.45},
                      ThresholdCase{"Words", "high", 0.45}, ThresholdCase{"TrailingText", "0.5x", 0.45}),
    [](const ::testing::TestParamInfo<ThresholdCase>& info) { return std::string(info.param.name); });

struct MinFacesCase {
  const char* name;
  std::optional<std::string_view> stored;
  int expected;
};

class MinFacesSettingTest : public ::testing::TestWithParam<MinFacesCase> {};

TEST_P(MinFacesSettingTest, DefaultsAndRaisesToOne) {
  EXPECT_EQ(faceClusteringMinFaces(GetParam().stored), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MinFacesSettingTest,
    ::testing::Values(MinFacesCase{"Absent", std::nullopt, 2}, MinFacesCase{"Three", "3", 3},
                      MinFacesCase{"One", "1", 1}, MinFacesCase{"Zero", "0", 1}, MinFacesCase{"Negative", "-5", 1},
                      MinFacesCase{"Fraction", "2.5", 2}, MinFacesCase{"Words", "two", 2}, MinFacesCase{"Empty", "", 2},
                      MinFacesCase{"Huge", "99999999999", 2147483647},
                      MinFacesCase{"BeyondAnyInteger", "99999999999999999999999", 2}),
    [](const ::testing::TestParamInfo<MinFacesCase>& info) { return std::string(info.param.name); });

using zentu::testing::errorOf;

TEST(RequireAssignableFace, NamesWhatIsMissing) {
  EXPECT_EQ(errorOf([] { requireAssignableFace(256, true); }),
            "Invalid argument(s): assignToNearestCluster requires a 512-dim embedding on the face (F4 must have run); "
            "got 256");
  EXPECT_EQ(errorOf([] { requireAssignableFace(std::nullopt, true); }),
            "Invalid argument(s): assignToNearestCluster requires a 512-dim embedding on the face (F4 must have run); "
            "got null");
  EXPECT_EQ(errorOf([] { requireAssignableFace(512, false); }),
            "Invalid argument(s): assignToNearestCluster requires a persisted face (id set)");
  EXPECT_EQ(errorOf([] { requireAssignableFace(512, true); }), "no error");
}

// A 512-value vector with `a` at index 0 and `b` at index 1.
std::vector<float> vec(float a, float b, std::size_t length = 512) {
  std::vector<float> v(length, 0.0f);
  v[0] = a;
  v[1] = b;
  return v;
}

TEST(NearestCluster, TakesTheMostSimilarRepresentativeAndKeepsTheEarlierOnATie) {
  const std::vector<float> face = vec(1, 0);
  const std::vector<float> near = vec(0.75f, 0), tie = vec(0.75f, 0.5f), far = vec(0.25f, 0);
  const std::vector<float> shortVector = vec(1, 0, 256), longVector = vec(0.875f, 0, 600);
  const std::vector<ClusterRepresentative> clusters{
      {1, far}, {2, {}}, {3, near}, {4, tie}, {5, shortVector}};
  EXPECT_EQ(nearestCluster(face, clusters), (NearestCluster{3, 0.75}));
  // a longer stored vector is compared over its first 512 values
  const std::vector<ClusterRepresentative> withLong{{1, far}, {6, longVector}};
  EXPECT_EQ(nearestCluster(face, withLong), (NearestCluster{6, 0.875}));
  const std::vector<ClusterRepresentative> none{{2, {}}, {5, shortVector}};
  EXPECT_EQ(nearestCluster(face, none), std::nullopt);
}

struct JoinCase {
  const char* name;
  std::optional<NearestCluster> nearest;
  double threshold;
  bool joins;
};

class JoinTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinTest, JoinsAtTheThreshold) {
  EXPECT_EQ(joinsCluster(GetParam().nearest, GetParam().threshold), GetParam().joins);
}

INSTANTIATE_TEST_SUITE_P(Cases, JoinTest,
                         ::testing::Values(JoinCase{"NoCluster", std::nullopt, 0.45, false},
                                           JoinCase{"Below", NearestCluster{1, 0.44}, 0.45, false},
                                           JoinCase{"Equal", NearestCluster{1, 0.5}, 0.5, true},
                                           JoinCase{"Above", NearestCluster{1, 0.9}, 0.45, true}),
                         [](const ::testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.name); });

TEST(Representative, ScoresAreaConfidenceAndSharpness) {
  const ClusteringFace sharp{1, 0.9, 0.04, 400.0};
  const ClusteringFace unknown{2, std::nullopt, 0.05, std::nullopt};
  EXPECT_NEAR(representativeScore(sharp), 0.72, 1e-12);
  EXPECT_NEAR(representativeScore(unknown), 0.05 * 0.5 * std::sqrt(1000.0), 1e-12);
  // blur held within 1 to 100,000
  EXPECT_DOUBLE_EQ(representativeScore({3, 1.0, 1.0, 0.25}), 1.0);
  EXPECT_DOUBLE_EQ(representativeScore({4, 1.0, 1.0, 4e10}), std::sqrt(100000.0));
  const std::vector<ClusteringFace> faces{sharp, unknown, {5, 0.9, 0.04, 400.0}};
  const std::vector<std::size_t> all{0, 1, 2};
  EXPECT_EQ(chooseRepresentative(faces, all), 1u);
  // equal scores keep the earlier face
  const std::vector<std::size_t> equal{2, 0};
  EXPECT_EQ(chooseRepresentative(faces, equal), 2u);
}

// ---- the full regrouping

ClusteringFace face(std::int64_t id, double area = 0.01) { return ClusteringFace{id, 0.9, area, std::nullopt}; }

ExistingCluster named(std::int64_t id, std::string name, std::int64_t anchor) {
  return ExistingCluster{id, std::move(name), false, anchor};
}
ExistingCluster hidden(std::int64_t id, std::int64_t anchor) { return ExistingCluster{id, std::nullopt, true, anchor}; }

// A face merged into `cluster` by the user, currently in `current`.
FaceMembership merged(std::int64_t cluster, std::optional<std::int64_t> current = std::nullopt) {
  return FaceMembership{current.value_or(cluster), cluster};
}
FaceMembership in(std::int64_t cluster) { return FaceMembership{cluster, std::nullopt}; }

// A 512-value unit vector at `degrees` in the plane of axes 0 and 1.
std::vector<float> onArc(double degrees) {
  const double radians = degrees * 3.14159265358979323846 / 180.0;
  return vec(static_cast<float>(std::cos(radians)), static_cast<float>(std::sin(radians)));
}

struct PlanCase {
  const char* name;
  std::vector<ClusteringFace> faces;
  DbscanResult labels;
  std::vector<ExistingCluster> clusters;
  // per planned cluster: reused id (0 = new), noise, faces (indices), representative (index)
  std::vector<std::tuple<std::int64_t, bool, std::vector<std::size_t>, std::size_t>> expected;
  FaceClusteringSummary summary;
  std::vector<FaceMembership> memberships = {};
  std::vector<std::vector<float>> embeddings = {};
  // per planned cluster that moves its anchor: (planned cluster, new anchor face index)
  std::vector<std::pair<std::size_t, std::size_t>> newAnchors = {};
};

class PlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTest, KeepsWhatTheUserDidAndMakesTheRestNew) {
  const PlanCase& c = GetParam();
  const FullClusteringPlan plan = planFullClustering(c.faces, c.embeddings, c.labels, c.clusters, c.memberships);
  ASSERT_EQ(plan.clusters.size(), c.expected.size());
  std::vector<std::int64_t> reused;
  std::vector<std::pair<std::size_t, std::size_t>> anchors;
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    const auto& [id, noise, faces, representative] = c.expected[i];
    const PlannedCluster& got = plan.clusters[i];
    EXPECT_EQ(got.reusedClusterId.value_or(0), id) << i;
    EXPECT_EQ(got.noise, noise) << i;
    EXPECT_EQ(got.faces, faces) << i;
    EXPECT_EQ(got.representative, representative) << i;
    if (id != 0) reused.push_back(id);
    if (got.newAnchor) anchors.emplace_back(i, *got.newAnchor);
  }
  std::sort(reused.begin(), reused.end());
  std::vector<std::int64_t> planned = plan.reusedClusterIds;
  std::sort(planned.begin(), planned.end());
  EXPECT_EQ(planned, reused);
  EXPECT_EQ(plan.summary, c.summary);
  EXPECT_EQ(anchors, c.newAnchors);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, PlanTest,
    ::testing::Values(
        PlanCase{"NoFaces", {}, {}, {named(1, "Ann", 10)}, {}, {0, 0, 0, 0, 0}},
        // groups in the order of their first face (a border point can come before DBSCAN's first
        // core point), noise after them in face order
        PlanCase{"NewClustersOnly",
                 {face(10), face(11, 0.02), face(12), face(13), face(14)},
                 {{1, 1, -1, 0, 0}, 2},
                 {},
                 {{0, false, {0, 1}, 1}, {0, false, {3, 4}, 3}, {0, true, {2}, 2}},
                 {5, 2, 4, 1, 0}},
        // the named anchor keeps its cluster for the whole group; the hidden one too, uncounted
        PlanCase{"NamedAndHiddenAnchorsInGroups",
                 {face(10), face(11), face(12), face(13), face(14)},
                 {{0, 0, 1, 1, 1}, 2},
                 {named(7, "Ann", 11), hidden(8, 14)},
                 {{7, false, {0, 1}, 0}, {8, false, {2, 3, 4}, 2}},
                 {5, 2, 5, 0, 1}},
        // a named anchor that DBSCAN calls noise keeps its cluster with that face as representative
        PlanCase{"NamedAnchorIsNoise",
                 {face(10), face(11), face(12)},
                 {{0, 0, -1}, 1},
                 {named(7, "Ann", 12)},
                 {{0, false, {0, 1}, 0}, {7, true, {2}, 2}},
                 {3, 1, 2, 1, 1}},
        // two named anchors in one group: the group is split between them, neither name is lost;
        // with no vectors to compare, a face goes to the earlier anchor
        PlanCase{"TwoNamedAnchorsInOneGroupAreBothKept",
                 {face(10), face(11), face(12)},
                 {{0, 0, 0}, 1},
                 {named(7, "Ann", 12), named(8, "Bo", 11)},
                 {{8, false, {0, 1}, 0}, {7, false, {2}, 2}},
                 {3, 1, 3, 0, 2}},
        // ...and with vectors, each face goes to the anchor it is most similar to
        PlanCase{"ASplitGroupFollowsTheNearestAnchor",
                 {face(10), face(11), face(12), face(13), face(14)},
                 {{0, 0, 0, 0, 0}, 1},
                 {named(7, "Ann", 10), named(8, "Bo", 14)},
                 {{7, false, {0, 1, 2}, 0}, {8, false, {3, 4}, 3}},
                 {5, 1, 5, 0, 2},
                 {},
                 {onArc(0), onArc(20), onArc(45), onArc(75), onArc(100)}},
        // neither an empty name nor an unnamed, visible cluster anchors anything; a cluster without
        // an anchor face and without faces of its own cannot be kept
        PlanCase{"OnlyNamedOrHiddenClustersAnchor",
                 {face(10), face(11), face(12)},
                 {{0, -1, -1}, 1},
                 {named(7, "", 10), ExistingCluster{8, std::nullopt, false, 11}, ExistingCluster{9, "Cy", false, std::nullopt}},
                 {{0, false, {0}, 0}, {0, true, {1}, 1}, {0, true, {2}, 2}},
                 {3, 1, 1, 2, 0}},
        // a hidden cluster with a name counts as named
        PlanCase{"HiddenAndNamed",
                 {face(10), face(11)},
                 {{0, 0}, 1},
                 {ExistingCluster{7, "Ann", true, 11}},
                 {{7, false, {0, 1}, 0}},
                 {2, 1, 2, 0, 1}},
        // two clusters naming one anchor face (damaged data): the first listed keeps it
        PlanCase{"SharedAnchor",
                 {face(10)},
                 {{-1}, 0},
                 {named(7, "Ann", 10), named(8, "Bo", 10)},
                 {{7, true, {0}, 0}},
                 {1, 0, 0, 1, 1}},
        // a person whose anchor face is gone is anchored anew on the first of its own faces
        // that anchors nobody else; the face of another person's anchor is not taken
        PlanCase{"ALostAnchorMovesToTheFirstOwnFace",
                 {face(10), face(11), face(12), face(13)},
                 {{0, 0, 1, -1}, 2},
                 {named(7, "Ann", 99), hidden(8, 10)},
                 {{8, false, {0, 1}, 0}, {7, false, {2}, 2}, {0, true, {3}, 3}},
                 {4, 2, 3, 1, 1},
                 {in(7), in(8), in(7), in(7)},
                 {},
                 {{1, 2}}},
        // the faces the user merged into a person stay with it across DBSCAN's groups and noise,
        // and bring their groups along; the person is kept although unnamed
        PlanCase{"MergedFacesHoldTogether",
                 {face(10), face(11), face(12), face(13), face(14), face(15)},
                 {{0, 0, 1, 1, -1, 2}, 3},
                 {ExistingCluster{7, std::nullopt, false, std::nullopt}},
                 {{7, false, {0, 1, 2, 3, 4}, 0}, {0, false, {5}, 5}},
                 {6, 3, 5, 1, 0},
                 {merged(7), {}, merged(7), {}, merged(7), {}}},
        // a merge names the person a face belongs to even when another person's anchor shares its
        // group: the group is split, merged faces staying where the user put them
        PlanCase{"AMergedFaceOutweighsANeighbouringAnchor",
                 {face(10), face(11), face(12)},
                 {{0, 0, 0}, 1},
                 {named(7, "Ann", 10), ExistingCluster{8, std::nullopt, false, std::nullopt}},
                 {{7, false, {0, 1}, 0}, {8, false, {2}, 2}},
                 {3, 1, 3, 0, 1},
                 {in(7), in(7), merged(8)}},
        // a named person whose anchor face is gone is anchored on its first merged face rather
        // than its first own face, which as noise becomes a cluster of its own
        PlanCase{"ALostAnchorMovesToAMergedFace",
                 {face(10), face(11), face(12)},
                 {{-1, -1, 0}, 1},
                 {named(7, "Ann", 99)},
                 {{0, false, {2}, 2}, {0, true, {0}, 0}, {7, true, {1}, 1}},
                 {3, 1, 1, 2, 1},
                 {in(7), merged(7), {}},
                 {},
                 {{2, 1}}},
        // a merge into a person that no longer exists is no merge
        PlanCase{"AMergeIntoAGonePersonIsIgnored",
                 {face(10), face(11)},
                 {{0, 0}, 1},
                 {},
                 {{0, false, {0, 1}, 0}},
                 {2, 1, 2, 0, 0},
                 {merged(9), merged(9)}}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

TEST(PlanTest, RefusesInputsThatDoNotMatchTheFaces) {
  const std::vector<ClusteringFace> faces{face(10), face(11)};
  const DbscanResult labels{{0, 0}, 1};
  EXPECT_THROW(planFullClustering(faces, {}, DbscanResult{{0}, 1}, {}, {}), ArgumentError);
  EXPECT_THROW(planFullClustering(faces, {}, DbscanResult{{0, 1}, 1}, {}, {}), ArgumentError);
  const std::vector<std::vector<float>> oneVector{vec(1, 0)};
  EXPECT_THROW(planFullClustering(faces, oneVector, labels, {}, {}), ArgumentError);
  const std::vector<FaceMembership> oneMembership{in(7)};
  EXPECT_THROW(planFullClustering(faces, {}, labels, {}, oneMembership), ArgumentError);
  EXPECT_EQ(planFullClustering(faces, {}, labels, {}, {}).clusters.size(), 1u);
}

TEST(FullClustering, FromSyntheticEmbeddingsToPlan) {
  // Three people of 512-value unit vectors, one stranger; Ann's cluster is named through face 3.
  std::vector<std::vector<float>> embeddings;
  std::vector<ClusteringFace> faces;
  const auto add = [&](std::size_t axis, float wobble) {
    std::vector<float> v(512, 0.0f);
    v[axis] = std::sqrt(1 - wobble * wobble);
    v[axis + 100] = wobble;
    embeddings.push_back(v);
    faces.push_back(face(static_cast<std::int64_t>(faces.size() + 1)));
  };
  add(0, 0.1f);   // Ann
  add(1, 0.0f);   // Bo
  add(0, 0.2f);   // Ann (anchor, face id 3)
  add(2, 0.3f);   // stranger... joined below
  add(1, 0.3f);   // Bo
  add(5, 0.0f);   // a face seen once
  add(2, 0.1f);   // Cy
  const DbscanResult labels = dbscan(embeddings, faceClusteringMinFaces("2"), faceClusteringThreshold("0.5"));
  EXPECT_EQ(labels.labels, (std::vector<int>{0, 1, 0, 2, 1, -1, 2}));
  const std::vector<ExistingCluster> clusters{named(40, "Ann", 3)};
  const FullClusteringPlan plan = planFullClustering(faces, embeddings, labels, clusters, {});
  ASSERT_EQ(plan.clusters.size(), 4u);
  EXPECT_EQ(plan.clusters[0].reusedClusterId, 40);
  EXPECT_EQ(plan.clusters[0].faces, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(plan.clusters[3].faces, (std::vector<std::size_t>{5}));
  EXPECT_EQ(plan.summary, (FaceClusteringSummary{7, 3, 6, 1, 1}));
}

}  // namespace
}  // namespace zentu
