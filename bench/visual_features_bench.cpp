// SPDX-License-Identifier: GPL-3.0-or-later
// The image featurizer: (a) pictures featurized per second by the service (a decoded picture cut
// to 224×224, its input tensor, the ResNet18 run, the 8-bit features, sharpness and exposure)
// beside a bare ONNX Runtime session of the same model run over the same tensors made
// beforehand, in the same run (goal: at least 0.9 of it), both on `--threads` threads (2 by
// default: the program's share of an 8-core machine); (b) "Find similar" among `--rows` items
// (100,000 by default) of 512 codes each, median and worst of 25 searches (goal: under 50 ms).
//
// The pictures are tests/fixtures/make_similar_scenes.sh's (made on first use into the build
// folder), featurized `--rounds` times over (3 by default). The search's rows are random unit
// vectors coded as the featurizer's are, from a fixed seed.
//
//   visual_features_bench [--rows N] [--rounds N] [--threads N]

#include "app/services/inference/onnx_session.h"
#include "app/services/inference/visual_feature_service.h"
#include "app/services/query/visual_similarity.h"
#include "bench/support/bench_timing.h"
#include "shared/visual_feature_input.h"
#include "support/similar_scenes.h"

#include <QCoreApplication>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace zentu {
namespace {

struct Options {
  int rows = 100'000;
  int rounds = 3;
  int threads = 2;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--rows") {
      options.rows = std::stoi(argv[i + 1]);
    } else if (name == "--rounds") {
      options.rounds = std::stoi(argv[i + 1]);
    } else if (name == "--threads") {
      options.threads = std::stoi(argv[i + 1]);
    } else {
      throw std::runtime_error("unknown option " + name);
    }
  }
  return options;
}

void featurizing(const Options& options) {
  const VisualFeatureService::ModelFiles files =
      VisualFeatureService::modelFilesIn(QStringLiteral(ZENTU_BENCH_ASSETS_DIR));
  const std::string library = defaultOnnxRuntimeLibraryPath();
  VisualFeatureService service(library, files, options.threads);
  std::vector<QImage> pictures;
  for (const testing::SceneShot& shot : testing::readSceneShots(testing::similarScenesFolder())) {
    pictures.emplace_back(shot.path);
    bench::check(!pictures.back().isNull(), "a fixture picture could not be read");
  }
  // The reference's tensors, made before its clock starts.
  std::vector<std::vector<float>> tensors;
  for (const QImage& picture : pictures) {
    tensors.push_back(visualInputTensor(VisualFeatureService::featurizerPixels(picture), service.meanImage()));
  }
  OnnxSession bare(library, files.featurizer.toStdString(), nullptr, options.threads);
  const std::vector<int64_t> shape{1, 3, kVisualInputSide, kVisualInputSide};
  const auto runBare = [&] {
    for (const std::vector<float>& tensor : tensors) {
      const std::vector<OnnxTensor> out = bare.runBorrowed(
          {OnnxInputView{bare.inputNames().front(), shape, OnnxInputView::Type::Float32, tensor.data(), tensor.size()}});
      bench::check(out.size() == 1 && out.front().values().size() == kVisualFeatureCount, "a bare run's output");
    }
  };
  const auto runService = [&] {
    for (const QImage& picture : pictures) {
      const VisualFeatures features = service.describe(picture);
      bench::check(features.vector.size() == kVisualFeatureCount, "the service's features");
    }
  };
  // Alternated, each after a run not counted, so that the machine's load falls on both alike.
  runBare();
  runService();
  double bareMs = 0;
  double serviceMs = 0;
  for (int round = 0; round < options.rounds; ++round) {
    bareMs += bench::elapsedMs(runBare);
    serviceMs += bench::elapsedMs(runService);
  }
  const double count = static_cast<double>(pictures.size()) * options.rounds;
  const double servicePerSecond = count / (serviceMs / 1000.0);
  const double barePerSecond = count / (bareMs / 1000.0);
  std::printf("(a) %zu pictures, %d rounds, %d threads a run\n", pictures.size(), options.rounds, options.threads);
  std::printf("service, picture to features: %.1f per s\n", servicePerSecond);
  std::printf("reference, a bare session over the same tensors: %.1f per s\n", barePerSecond);
  std::printf("ratio: %.2f (goal 0.9)\n", servicePerSecond / barePerSecond);
}

void searching(const Options& options) {
  std::mt19937 random(42);
  std::normal_distribution<float> normal;
  std::vector<VisualFeatures> features(static_cast<std::size_t>(options.rows));
  std::vector<float> values(kVisualFeatureCount);
  for (std::size_t i = 0; i < features.size(); ++i) {
    for (float& value : values) value = std::abs(normal(random));  // pooled after a ReLU: none negative
    features[i] = VisualFeatures{.mediaId = static_cast<std::int64_t>(i) + 1, .vector = quantisedVisualFeatures(values)};
  }
  const VisualSimilarity::Part part = VisualSimilarity::partFrom(features);
  std::vector<double> times;
  for (int i = 0; i < 25; ++i) {
    const qint64 mediaId = 1 + (static_cast<qint64>(i) * 3989) % options.rows;
    times.push_back(bench::elapsedMs([&] {
      bench::check(VisualSimilarity::similarIn(part, mediaId, 50).size() == 50, "a search's answer");
    }));
  }
  std::sort(times.begin(), times.end());
  std::printf("(b) similar photos among %d items: median %.2f ms, worst %.2f ms (goal 50 ms)\n", options.rows,
              times[times.size() / 2], times.back());
}

}  // namespace
}  // namespace zentu

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  try {
    const zentu::Options options = zentu::parse(argc, argv);
    zentu::featurizing(options);
    zentu::searching(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "visual_features_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
