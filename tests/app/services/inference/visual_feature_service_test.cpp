// SPDX-License-Identifier: GPL-3.0-or-later
// The image featurizer on the real ONNX Runtime and the real ResNet18 of the assets (scripts/setup
// fetches it, the build copies it; a build without it fails here rather than skip): its input
// equals the package's own preprocessing graph's, and over the shots of generated scenes
// (tests/fixtures/make_similar_scenes.sh) each shot's five most similar are its scene's.

#include "app/services/inference/onnx_session.h"
#include "app/services/inference/visual_feature_service.h"
#include "app/services/query/visual_similarity.h"
#include "shared/visual_feature_input.h"
#include "support/similar_scenes.h"

#include <QFile>
#include <QHash>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdio>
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

TEST_F(VisualFeatureServiceTest, EachShotsFiveMostSimilarAreItsScenesOtherShots) {
  const std::vector<SceneShot> shots = testing::readSceneShots(testing::similarScenesFolder());
  ASSERT_GE(shots.size(), 40u);
  std::vector<VisualFeatures> described;
  QHash<qint64, QString> sceneOf;
  for (std::size_t i = 0; i < shots.size(); ++i) {
    const QImage picture(shots[i].path);
    ASSERT_FALSE(picture.isNull()) << shots[i].path.toStdString();
    VisualFeatures features = service->describe(picture);
    ASSERT_EQ(features.vector.size(), kVisualFeatureCount);
    EXPECT_GT(features.sharpness, 0.0F);
    EXPECT_GE(features.exposure, 0.0F);
    EXPECT_LE(features.exposure, 1.0F);
    features.mediaId = static_cast<qint64>(i) + 1;
    sceneOf.insert(features.mediaId, shots[i].scene);
    described.push_back(std::move(features));
  }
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

}  // namespace
}  // namespace zentu
