// SPDX-License-Identifier: GPL-3.0-or-later
// The image featurizer on the real ONNX Runtime and the real ResNet18 of the assets (scripts/setup
// fetches it, the build copies it; a build without it fails here rather than skip): its input
// equals the package's own preprocessing graph's, and over the shots of generated scenes
// (tests/fixtures/make_similar_scenes.sh) each shot's five most similar are its scene's.

#include "app/services/inference/onnx_session.h"
#include "app/services/inference/visual_feature_service.h"
#include "app/services/query/visual_similarity.h"
#include "shared/similar_shots.h"
#include "shared/visual_feature_input.h"
#include "support/similar_scenes.h"

#include <QFile>
#include <QHash>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <memory>

namespace zentu {
namespace {

using testing::SceneShot;

VisualFeatureService::ModelFiles installedModel() {
  return VisualFeatureService::modelFilesIn(QStringLiteral(ZENTU_INSTALLED_ASSETS_DIR));
}

class VisualFeatureServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const VisualFeatureService::ModelFiles files = installedModel();
    ASSERT_TRUE(QFile::exists(files.featurizer) && QFile::exists(files.preprocessing))
        << "the image featurizer is not installed in " << ZENTU_INSTALLED_ASSETS_DIR
        << "/models/resnet18: run scripts/setup and build again";
    service = std::make_unique<VisualFeatureService>(defaultOnnxRuntimeLibraryPath(), files);
  }
  std::unique_ptr<VisualFeatureService> service;
};

TEST_F(VisualFeatureServiceTest, TheInputIsExactlyWhatThePackagesPreprocessingGraphGives) {
  const std::vector<SceneShot> shots = testing::readSceneShots(testing::similarScenesFolder());
  ASSERT_FALSE(shots.empty());
  const std::vector<std::uint8_t> rgb = VisualFeatureService::featurizerPixels(QImage(shots.front().path));
  ASSERT_EQ(rgb.size(), kVisualInputPixels * 3);
  // The graph's input: the picture's red, green and blue planes, 0 to 255.
  std::vector<float> planar(kVisualInputPixels * 3);
  for (std::size_t p = 0; p < kVisualInputPixels; ++p) {
    for (std::size_t c = 0; c < 3; ++c) planar[c * kVisualInputPixels + p] = rgb[p * 3 + c];
  }
  OnnxSession graph(defaultOnnxRuntimeLibraryPath(), installedModel().preprocessing.toStdString());
  const std::vector<OnnxOutput> outputs =
      graph.run({OnnxInput{graph.inputNames().front(), {1, 3, kVisualInputSide, kVisualInputSide}, planar}});
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(visualInputTensor(rgb, service->meanImage()), outputs.front().values);
}

// Every shot of the generated scenes described, ids from 1 in the manifest's order.
struct DescribedScenes {
  std::vector<VisualFeatures> described;
  QHash<qint64, QString> sceneOf;
};

void describeScenes(VisualFeatureService& service, DescribedScenes& out) {
  const std::vector<SceneShot> shots = testing::readSceneShots(testing::similarScenesFolder());
  ASSERT_GE(shots.size(), 40u);
  for (std::size_t i = 0; i < shots.size(); ++i) {
    const QImage picture(shots[i].path);
    ASSERT_FALSE(picture.isNull()) << shots[i].path.toStdString();
    VisualFeatures features = service.describe(picture);
    ASSERT_EQ(features.vector.size(), kVisualFeatureCount);
    EXPECT_GT(features.sharpness, 0.0F);
    EXPECT_GE(features.exposure, 0.0F);
    EXPECT_LE(features.exposure, 1.0F);
    features.mediaId = static_cast<qint64>(i) + 1;
    out.sceneOf.insert(features.mediaId, shots[i].scene);
    out.described.push_back(std::move(features));
  }
}

TEST_F(VisualFeatureServiceTest, EachShotsFiveMostSimilarAreItsScenesOtherShots) {
  DescribedScenes scenes;
  ASSERT_NO_FATAL_FAILURE(describeScenes(*service, scenes));
  const std::vector<VisualFeatures>& described = scenes.described;
  const QHash<qint64, QString>& sceneOf = scenes.sceneOf;
  const VisualSimilarity::Part part = VisualSimilarity::partFrom(described);
  int right = 0;
  int asked = 0;
  for (const VisualFeatures& item : described) {
    for (const SearchResult& similar : VisualSimilarity::similarIn(part, item.mediaId, 5)) {
      ++asked;
      if (sceneOf.value(similar.mediaId) == sceneOf.value(item.mediaId)) ++right;
    }
  }
  ASSERT_EQ(asked, static_cast<int>(described.size()) * 5);
  const double precision = static_cast<double>(right) / asked;
  std::printf("precision of the five most similar over %zu shots: %.3f\n", described.size(), precision);
  EXPECT_GE(precision, 0.9);
}

// The shots of one scene (a crop, brighter, darker, re-encoded, smaller) are near-duplicates of
// each other and of nothing else: with no capture times, so that only the duplicate threshold
// links them, the groups are exactly the scenes.
TEST_F(VisualFeatureServiceTest, NearDuplicateGroupsAreExactlyTheScenes) {
  DescribedScenes scenes;
  ASSERT_NO_FATAL_FAILURE(describeScenes(*service, scenes));
  std::vector<ShotView> views;
  for (const VisualFeatures& item : scenes.described) {
    views.push_back(ShotView{.id = item.mediaId, .vector = item.vector, .sharpness = item.sharpness, .exposure = item.exposure});
  }
  // The margin the threshold sits in, for whoever tunes it.
  float leastWithin = 1;
  float mostBetween = -1;
  for (std::size_t a = 0; a < views.size(); ++a) {
    for (std::size_t b = a + 1; b < views.size(); ++b) {
      const float cosine = shotCosine(views[a].vector, views[b].vector);
      if (scenes.sceneOf.value(views[a].id) == scenes.sceneOf.value(views[b].id)) {
        leastWithin = std::min(leastWithin, cosine);
      } else {
        mostBetween = std::max(mostBetween, cosine);
      }
    }
  }
  std::printf("cosine of one scene's shots at least %.3f, of two scenes' at most %.3f (threshold %.3f)\n", leastWithin,
              mostBetween, kDuplicateShotCosine);
  std::set<std::set<qint64>> expected;
  std::map<QString, std::set<qint64>> byScene;
  for (const VisualFeatures& item : scenes.described) byScene[scenes.sceneOf.value(item.mediaId)].insert(item.mediaId);
  for (const auto& [scene, ids] : byScene) expected.insert(ids);
  std::set<std::set<qint64>> grouped;
  for (const ShotGroup& group : groupSimilarShots(views)) grouped.insert(std::set<qint64>(group.ids.begin(), group.ids.end()));
  EXPECT_EQ(grouped, expected);
}

}  // namespace
}  // namespace zentu
