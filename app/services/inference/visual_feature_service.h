// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The on-device image featurizer: ResNet18 (ML.NET's package, shipped in the assets under
// models/resnet18) run in ONNX Runtime over a picture cropped and scaled to 224×224, giving the
// 512 pooled features that "Find similar" compares, coded in 8 bits, beside the shot's sharpness
// and exposure (shared/visual_feature_input.h).
//
// The package's preprocessing graph only reorders the planes and subtracts a mean image. Rather
// than run a second session for every picture, it is run once at load over a black picture, which
// gives the mean image itself; the same subtraction is then done here (visualInputTensor), which
// is exactly what the graph computes.
//
// A service is made and used on a worker, one picture at a time: a run blocks for tens of
// milliseconds. It is not to be used by two threads at once.

#include "app/models/visual_features.h"
#include "app/services/inference/inference_exceptions.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zentu {

class OnnxSession;

class VisualFeatureService {
 public:
  struct ModelFiles {
    QString featurizer;     // ResNet18.onnx
    QString preprocessing;  // ResNetPreprocess.onnx
  };
  // Where the assets folder holds them.
  static ModelFiles modelFilesIn(const QString& assetsFolder);

  // Opens the runtime library at `libraryPath` and both models, and reads the mean image; a run
  // uses at most `threads` threads (0: one per core). Throws VisualFeatureLoadException with the
  // runtime's or the file system's text, naming the file.
  VisualFeatureService(const std::string& libraryPath, const ModelFiles& files, int threads = 0);
  ~VisualFeatureService();
  VisualFeatureService(const VisualFeatureService&) = delete;
  VisualFeatureService& operator=(const VisualFeatureService&) = delete;

  // The picture as the featurizer sees it: scaled to cover 224×224 and cropped to its middle,
  // 3 bytes a pixel (red, green, blue), row after row. Empty for a null picture.
  static std::vector<std::uint8_t> featurizerPixels(const QImage& picture);

  // The features and measures of a picture (mediaId and takenAt left 0). Throws
  // std::invalid_argument for a null picture and std::runtime_error for a failed run.
  VisualFeatures describe(const QImage& picture);
  // The network's 512 features of an input tensor (visualInputTensor's), not normalised.
  std::vector<float> features(std::span<const float> inputTensor);
  // The mean image the input tensor is made with.
  const std::vector<float>& meanImage() const { return _meanBgr; }

 private:
  std::unique_ptr<OnnxSession> _session;
  std::vector<float> _meanBgr;
};

}  // namespace zentu
