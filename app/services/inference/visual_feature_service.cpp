// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/inference/visual_feature_service.h"

#include "app/services/inference/onnx_session.h"
#include "shared/visual_feature_input.h"

#include <QDir>

#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

namespace zentu {
namespace {

// Turns a picture into a quantised feature vector with two measures beside it, sharpness and
// exposure. The constructor takes the mean image from one run of the preprocessing model, closes
// that session and then opens the featurizer, which stays open as long as the object. describe()
// chains the steps: featurizerPixels() cuts a square of packed RGB bytes, those bytes give both
// the luma for the measures and, with the mean image, the input tensor, and features() runs the
// network on that tensor.
const std::vector<int64_t> kInputShape{1, 3, kVisualInputSide, kVisualInputSide};

std::unique_ptr<OnnxSession> openModel(const std::string& libraryPath, const QString& path, int threads) {
  try {
    auto session = std::make_unique<OnnxSession>(libraryPath, path.toStdString(), nullptr, threads);
    // The code below feeds the first input name and reads the first output, so a model with more
    // or fewer of either is refused at load. The throw lands in the catch below, which puts the
    // file's path before the reason.
    if (session->inputNames().size() != 1 || session->outputNames().size() != 1) {
      throw std::runtime_error("it has " + std::to_string(session->inputNames().size()) + " inputs and " +
                               std::to_string(session->outputNames().size()) + " outputs, not one of each");
    }
    return session;
  } catch (const std::exception& error) {
    throw VisualFeatureLoadException("cannot load " + path.toStdString() + ": " + error.what());
  }
}

}  // namespace

VisualFeatureService::ModelFiles VisualFeatureService::modelFilesIn(const QString& assetsFolder) {
  const QDir folder(QDir(assetsFolder).filePath(QStringLiteral("models/resnet18")));
  return {folder.filePath(QStringLiteral("ResNet18.onnx")), folder.filePath(QStringLiteral("ResNetPreprocess.onnx"))};
}

VisualFeatureService::VisualFeatureService(const std::string& libraryPath, const ModelFiles& files, int threads) {
  {
    // Black in, the mean image out (negated): the graph's only data is that image.
    std::unique_ptr<OnnxSession> preprocessing = openModel(libraryPath, files.preprocessing, 1);
    // Zero in all three planes, 3 × 224 × 224 = 150,528 values, as many as kInputShape describes.
    const std::vector<float> black(kVisualInputPixels * 3, 0.0F);
    std::vector<OnnxOutput> outputs;
    try {
      outputs = preprocessing->run({OnnxInput{preprocessing->inputNames().front(), kInputShape, black}});
    } catch (const std::exception& error) {
      throw VisualFeatureLoadException("cannot run " + files.preprocessing.toStdString() + ": " + error.what());
    }
    if (outputs.size() != 1 || outputs.front().values.size() != black.size()) {
      throw VisualFeatureLoadException(files.preprocessing.toStdString() + " does not give a 3x224x224 picture");
    }
    _meanBgr = std::move(outputs.front().values);
    // The graph gives input minus mean, so a mean of 104 comes out of the black picture as 0 − 104
    // = −104 and is turned back to 104 here.
    for (float& value : _meanBgr) value = -value;
  }
  // The block above has already destroyed the preprocessing session, so the two models are not
  // held open together.
  _session = openModel(libraryPath, files.featurizer, threads);
}

VisualFeatureService::~VisualFeatureService() = default;

std::vector<std::uint8_t> VisualFeatureService::featurizerPixels(const QImage& picture) {
  if (picture.isNull()) return {};
  // As the package's own pipeline resizes: keep the aspect, cover the square, crop the middle.
  const QImage covering = picture.scaled(kVisualInputSide, kVisualInputSide, Qt::KeepAspectRatioByExpanding,
                                         Qt::SmoothTransformation);
  // An 800×400 picture, for example, becomes 448×224 above, and the crop starts (448 − 224) / 2 =
  // 112 pixels from the left and 0 from the top.
  const QImage square = covering
                            .copy((covering.width() - kVisualInputSide) / 2, (covering.height() - kVisualInputSide) / 2,
                                  kVisualInputSide, kVisualInputSide)
                            .convertToFormat(QImage::Format_RGB888);
  // Packed rows: a QImage pads each row to four bytes.
  const std::size_t row = static_cast<std::size_t>(kVisualInputSide) * 3;
  std::vector<std::uint8_t> rgb(row * kVisualInputSide);
  for (int y = 0; y < kVisualInputSide; ++y) {
    std::memcpy(rgb.data() + row * static_cast<std::size_t>(y), square.constScanLine(y), row);
  }
  return rgb;
}

std::vector<float> VisualFeatureService::features(std::span<const float> inputTensor) {
  const std::vector<OnnxTensor> outputs = _session->runBorrowed({OnnxInputView{
      _session->inputNames().front(), kInputShape, OnnxInputView::Type::Float32, inputTensor.data(), inputTensor.size()}});
  if (outputs.size() != 1 || outputs.front().values().size() != kVisualFeatureCount) {
    throw WorkerStateError("the featurizer gave " +
                           std::to_string(outputs.empty() ? 0 : outputs.front().values().size()) +
                           " values, not 512");
  }
  const std::span<const float> values = outputs.front().values();
  // The values lie in `outputs`, which goes at the return, so the caller gets a copy.
  return {values.begin(), values.end()};
}

VisualFeatures VisualFeatureService::describe(const QImage& picture) {
  const std::vector<std::uint8_t> rgb = featurizerPixels(picture);
  if (rgb.empty()) throw std::invalid_argument("the picture could not be read");
  // Both measures below read this one luma plane, taken from the cropped square and not from the
  // full picture.
  const std::vector<float> luma = visualLuma(rgb);
  VisualFeatures described;
  described.vector = quantisedVisualFeatures(features(visualInputTensor(rgb, _meanBgr)));
  described.sharpness = laplacianVariance(luma, kVisualInputSide);
  described.exposure = unclippedShare(luma);
  return described;
}

}  // namespace zentu
