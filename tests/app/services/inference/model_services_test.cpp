// SPDX-License-Identifier: GPL-3.0-or-later
// The face and speech model services and the build's model files, fetched from the real cloud
// stand-in on 127.0.0.1 (whose generated files the build's sizes and digests describe), and from
// a scripted server for a missing file; and the stand-in's query text encoder, which is a real
// model that the shipped tokenizer's every token runs through.

#include "app/services/inference/face_model_service.h"
#include "app/services/inference/model_files.h"
#include "app/services/inference/query_tokenizer_asset.h"
#include "app/services/inference/text_encoder_service.h"
#include "app/services/inference/whisper_model_service.h"

#include "download_test_server.h"
#include "download_test_support.h"
#include "worker_test_support.h"

#include "support/await_task.h"
#include "support/cloud_standin_process.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace zentu::testing {
namespace {

class ModelServicesTest : public ::testing::Test {
 protected:
  ModelDownloadOptions options() {
    ModelDownloadOptions options;
    options.timers = &timers;
    options.clock = &clock;
    options.beforeHashing = [this](const QString& path) { hashed << QFileInfo(path).fileName(); };
    return options;
  }
  QString models() const { return dir.filePath(QStringLiteral("zentu-app/models")); }

  Drained drainFaces(FaceModelService& service) {
    return drainStream<QCoro::AsyncGenerator<FaceModelEvent>>([&service] { return service.downloadAll(); },
                                                             faceModelEventName, timers);
  }
  Drained drainSpeech(WhisperModelService& service) {
    return drainStream<QCoro::AsyncGenerator<WhisperModelEvent>>([&service] { return service.downloadAll(); },
                                                                describeWhisperModelEvent, timers);
  }

  static CloudStandinProcess& standin() {
    static CloudStandinProcess process;
    return process;
  }

  QTemporaryDir dir;
  ManualTimerSource timers;
  ManualClock clock;
  QStringList hashed;
};

TEST_F(ModelServicesTest, TheBuildsFilesAreThoseTheStandinServes) {
  const ModelFile files[] = {model_files::textEncoder(),  model_files::placeTable(),    model_files::faceDetector(),
                             model_files::faceEmbedder(), model_files::speechEncoder(), model_files::speechDecoder()};
  StampStore stamps;
  for (const ModelFile& file : files) {
    SCOPED_TRACE(file.fileName.toStdString());
    ModelDownloadOptions withStamps = options();
    withStamps.readVerifyStamp = stamps.reader();
    withStamps.writeVerifyStamp = stamps.writer();
    const auto service = makeModelDownload(file, dir.filePath(file.folder), fixedModelStore(standin().baseUrl()), withStamps);
    const Drained run = drainDownload(*service, timers);
    EXPECT_EQ(run.events.first(), QStringLiteral("started 0/%1").arg(file.size));
    EXPECT_EQ(run.events.last(), QStringLiteral("completed"));
    EXPECT_EQ(sha256Hex(readAll(service->targetPath())), file.sha256);

    // Cut short and fetched again: the stand-in answers the range.
    QFile cut(service->targetPath());
    ASSERT_TRUE(cut.resize(10));
    const Drained resumed = drainDownload(*service, timers);
    // (The text model's first mebibyte is reported on the way.)
    EXPECT_EQ(resumed.events.first(), QStringLiteral("started 10/%1").arg(file.size));
    EXPECT_EQ(resumed.events.mid(resumed.events.size() - 3).join(u'|'),
              QStringLiteral("progress %1/%1|verifying|completed").arg(file.size));
    EXPECT_TRUE(awaitTask(service->isDownloaded(true)));
  }
  EXPECT_EQ(stamps.values.size(), std::size(files));
  EXPECT_EQ(model_files::textEncoder().folder, QStringLiteral("models"));
  EXPECT_EQ(model_files::placeTable().folder, QStringLiteral("data"));
}

// With no service named there is nowhere to fetch from: the download ends at once, retryable,
// with nothing written and nothing asked of any address.
TEST_F(ModelServicesTest, NoServiceNamedFetchesNothing) {
  const ModelFile file = model_files::placeTable();
  const auto download = makeModelDownload(file, dir.filePath(file.folder), fixedModelStore(QString()), options());
  const Drained drained = drainDownload(*download, timers);
  ASSERT_EQ(drained.events.size(), 1);
  EXPECT_TRUE(drained.events.first().startsWith(QStringLiteral("failed (retryable): DownloadNoSourceException")))
      << drained.events.first().toStdString();
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(file.folder)));
}

// The default build's search runs against the stand-in: the text encoder it serves loads, answers
// unit vectors as wide as the stand-in's photo embeddings, and has a row for every token id of the
// installed tokenizer (a missing one would fail the run).
TEST_F(ModelServicesTest, TheStandinsTextEncoderEncodesEveryTokenOfTheShippedTokenizer) {
  const ModelFile file = model_files::textEncoder();
  const auto download = makeModelDownload(file, dir.filePath(file.folder), fixedModelStore(standin().baseUrl()), options());
  ASSERT_EQ(drainDownload(*download, timers).events.last(), QStringLiteral("completed"));

  LiveWorkerCounts counts;
  WorkerEnvironment environment;
  environment.liveCounts = &counts;
  environment.timers = &timers;
  TextEncoderProcess process(environment);
  auto spawned = watch(TextEncoderService::spawn(download->targetPath().toStdString(), process));
  ASSERT_TRUE(pumpUntil([&] { return spawned->done; }, 30'000));
  ASSERT_EQ(spawned->error, "");
  TextEncoderService& encoder = **spawned->value;

  const auto encode = [&](const TokenizerOutput& tokens) {
    auto answered = watch(encoder.encode(tokens));
    EXPECT_TRUE(pumpUntil([&] { return answered->done; }, 30'000));
    EXPECT_EQ(answered->error, "");
    return answered->value.value_or(std::vector<float>{});
  };
  const auto norm = [](const std::vector<float>& v) {
    return std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0));
  };

  const QString assets = QStringLiteral(ZENTU_TESTS_SOURCE_DIR "/../assets");
  const std::shared_ptr<const SigLIP2Tokenizer> tokenizer = loadQueryTokenizer(assets);
  const std::vector<float> beach = encode(tokenizer->encode("photos of the beach at sunset"));
  ASSERT_EQ(beach.size(), 768u);
  EXPECT_NEAR(norm(beach), 1.0, 1e-5);
  EXPECT_EQ(encode(tokenizer->encode("photos of the beach at sunset")), beach);
  EXPECT_NE(encode(tokenizer->encode("a cat on a sofa")), beach);

  // Every id of the description, 64 at a time.
  const QJsonObject description =
      QJsonDocument::fromJson(readAll(assets + QLatin1Char('/') + QLatin1String(kQueryTokenizerAssetPath))).object();
  std::int32_t vocabulary = 0;
  for (const QJsonValue id : description.value(QStringLiteral("model")).toObject().value(QStringLiteral("vocab")).toObject())
    vocabulary = std::max(vocabulary, id.toInt() + 1);
  for (const QJsonValue added : description.value(QStringLiteral("added_tokens")).toArray())
    vocabulary = std::max(vocabulary, added.toObject().value(QStringLiteral("id")).toInt() + 1);
  ASSERT_GT(vocabulary, 400);
  for (std::int32_t first = 0; first < vocabulary; first += static_cast<std::int32_t>(TokenizerOutput::kLength)) {
    TokenizerOutput tokens;
    for (std::size_t i = 0; i < TokenizerOutput::kLength; ++i)
      tokens.ids[i] = std::min(first + static_cast<std::int32_t>(i), vocabulary - 1);
    SCOPED_TRACE(first);
    EXPECT_EQ(encode(tokens).size(), 768u);
  }
  // One past the last is refused: the table is no wider than the description.
  TokenizerOutput past;
  past.ids[0] = vocabulary;
  auto refused = watch(encoder.encode(past));
  ASSERT_TRUE(pumpUntil([&] { return refused->done; }, 30'000));
  EXPECT_NE(refused->error, "");

  bool disposed = false;
  auto dispose = [&]() -> QCoro::Task<void> {
    co_await encoder.dispose();
    disposed = true;
  };
  auto disposing = dispose();
  ASSERT_TRUE(pumpUntil([&] { return disposed; }, 30'000));
}

TEST_F(ModelServicesTest, FaceModelsAreFetchedInOrderAndACompleteCacheOnlyCompletes) {
  FaceModelService faces(models(), fixedModelStore(standin().baseUrl()), options());
  // The paths are known before any file exists.
  EXPECT_EQ(faces.detectorModelPath(), models() + QStringLiteral("/face_detection_yunet_2026may.onnx"));
  EXPECT_EQ(faces.embedderModelPath(), models() + QStringLiteral("/glintr100.onnx"));
  EXPECT_FALSE(QFileInfo::exists(faces.detectorModelPath()));
  EXPECT_FALSE(awaitTask(faces.areModelsCached()));

  Drained run = drainFaces(faces);
  EXPECT_EQ(run.events.join(u'|'),
            QStringLiteral("FaceModelStarted|FaceModelProgress|FaceModelVerifying|"
                           "FaceModelStarted|FaceModelProgress|FaceModelVerifying|FaceModelAllCompleted"));
  EXPECT_TRUE(awaitTask(faces.areModelsCached()));

  // Everything there: both files are hashed, and only the end is reported.
  hashed.clear();
  run = drainFaces(faces);
  EXPECT_EQ(run.events, QStringList{QStringLiteral("FaceModelAllCompleted")});
  EXPECT_EQ(hashed, (QStringList{QStringLiteral("face_detection_yunet_2026may.onnx"), QStringLiteral("glintr100.onnx")}));

  // Detector there, embedder missing: the detector is proven, then the embedder fetched.
  QFile::remove(faces.embedderModelPath());
  EXPECT_FALSE(awaitTask(faces.areModelsCached()));
  hashed.clear();
  run = drainFaces(faces);
  EXPECT_EQ(run.events.join(u'|'),
            QStringLiteral("FaceModelStarted|FaceModelProgress|FaceModelVerifying|FaceModelAllCompleted"));
  EXPECT_EQ(hashed, (QStringList{QStringLiteral("face_detection_yunet_2026may.onnx"), QStringLiteral("glintr100.onnx")}));
}

TEST_F(ModelServicesTest, AMissingDetectorEndsTheStreamWithoutTouchingTheEmbedder) {
  DownloadTestServer server;  // answers 404 to everything
  FaceModelService faces(models(), fixedModelStore(server.baseUrl()), options());
  const Drained run = drainFaces(faces);
  EXPECT_EQ(run.events.join(u'|'), QStringLiteral("FaceModelStarted|FaceModelFailed"));
  ASSERT_EQ(server.requests.size(), 1u);
  EXPECT_EQ(server.requests[0].target, QByteArray("/face/yunet/face_detection_yunet_2026may.onnx"));
  EXPECT_FALSE(QFileInfo::exists(faces.embedderModelPath()));
}

TEST_F(ModelServicesTest, SpeechModelsReportTheirBytesAndASpoiltEncoderIsFetchedAgain) {
  WhisperModelService speech(models(), fixedModelStore(standin().baseUrl()), options());
  EXPECT_EQ(speech.encoderModelPath(), models() + QStringLiteral("/whisper_encoder.onnx"));
  EXPECT_EQ(speech.decoderModelPath(), models() + QStringLiteral("/whisper_decoder.onnx"));
  const qint64 encoderSize = model_files::speechEncoder().size;
  const qint64 decoderSize = model_files::speechDecoder().size;

  Drained run = drainSpeech(speech);
  EXPECT_EQ(run.events.join(u'|'), QStringLiteral("WhisperModelStarted %1|WhisperModelProgress %1/%1|WhisperModelVerifying|"
                                                  "WhisperModelStarted %2|WhisperModelProgress %2/%2|WhisperModelVerifying|"
                                                  "WhisperModelAllCompleted")
                                       .arg(encoderSize)
                                       .arg(decoderSize));

  // The encoder's bytes spoilt at its full length: the cache looks complete, and the download
  // replaces the file.
  writeFile(speech.encoderModelPath(), patternBytes(encoderSize));
  EXPECT_TRUE(awaitTask(speech.areModelsCached()));
  run = drainSpeech(speech);
  EXPECT_EQ(run.events.join(u'|'), QStringLiteral("WhisperModelStarted %1|WhisperModelProgress %1/%1|WhisperModelVerifying|"
                                                  "WhisperModelAllCompleted")
                                       .arg(encoderSize));
  EXPECT_EQ(sha256Hex(readAll(speech.encoderModelPath())), model_files::speechEncoder().sha256);

  // A failure names its cause.
  DownloadTestServer missing;
  QFile::remove(speech.encoderModelPath());
  WhisperModelService unreachable(models(), fixedModelStore(missing.baseUrl()), options());
  run = drainSpeech(unreachable);
  EXPECT_EQ(run.events.join(u'|'),
            QStringLiteral("WhisperModelStarted %1|WhisperModelFailed DownloadNotFoundException: not found: %2")
                .arg(encoderSize)
                .arg(missing.baseUrl() + model_files::speechEncoder().path));
}

}  // namespace
}  // namespace zentu::testing
