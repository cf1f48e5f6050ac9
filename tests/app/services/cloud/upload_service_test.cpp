// SPDX-License-Identifier: GPL-3.0-or-later
// The embedding upload run against the cloud stand-in (deterministic vectors) and against a
// scripted server for the failures, over a real library file in a temporary folder, with the
// back-off waits on virtual time.

#include "app/services/cloud/upload_service.h"

#include "api_test_support.h"
#include "app/models/upload_policy.h"
#include "app/services/ingest/background_indexer.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "app/utils/native_path.h"
#include "support/cloud_standin_process.h"
#include "support/manual_timer_source.h"
#include "support/native_tree_removal.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>
#include <set>

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;

const QString kModel = QStringLiteral("siglip2-vit-b-16");

QString hashOf(int n) { return QStringLiteral("%1").arg(n, 64, 16, QLatin1Char('0')); }

// A real JPEG whose colour depends on n.
QByteArray realJpeg(int n, int side = 32) {
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(QColor((n * 37) % 256, (n * 91) % 256, (n * 13) % 256));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 90);
  return bytes;
}

// The bytes put in a photo's ready upload JPEG: the service sends them as they are, so the
// scripted server can tell which photo an image is.
QByteArray marker(int n) { return QByteArray("upload-jpeg:") + QByteArray::number(n); }

std::optional<int> markerNumber(const QByteArray& image) {
  if (!image.startsWith("upload-jpeg:")) return std::nullopt;
  return image.mid(12).toInt();
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// The images of an embed request, decoded.
std::vector<QByteArray> imagesOf(const RecordedRequest& request) {
  std::vector<QByteArray> images;
  const Json body = request.json();
  if (!body.is_object() || !body.contains("images")) return images;
  for (const Json& image : body["images"]) {
    images.push_back(QByteArray::fromBase64(QByteArray::fromStdString(image.get<std::string>())));
  }
  return images;
}

// An embed answer: for a marked image the vector {n, 1, 0, 0}, for any other {-1, 1, 0, 0}.
ScriptedReply embedAnswer(const std::vector<QByteArray>& images, const QString& modelId = kModel,
                          std::optional<size_t> vectors = std::nullopt) {
  Json embeddings = Json::array();
  const size_t count = vectors.value_or(images.size());
  for (size_t i = 0; i < count && i < images.size(); ++i) {
    embeddings.push_back(Json{static_cast<double>(markerNumber(images[i]).value_or(-1)), 1.0, 0.0, 0.0});
  }
  return ScriptedReply::json(
      Json{{"embeddings", embeddings}, {"count", count}, {"model_id", modelId.toStdString()}, {"dim", 4}});
}

ScriptedReply status(int code, QList<QPair<QByteArray, QByteArray>> headers = {}) {
  ScriptedReply reply = ScriptedReply::json(Json{{"detail", "scripted failure"}}, code);
  reply.headers = std::move(headers);
  return reply;
}

struct UploadRun {
  std::vector<UploadEvent> events;
  std::exception_ptr failure;

  template <typename Kind>
  std::vector<Kind> all() const {
    std::vector<Kind> found;
    for (const UploadEvent& event : events) {
      if (const auto* e = std::get_if<Kind>(&event)) found.push_back(*e);
    }
    return found;
  }
  template <typename Kind>
  size_t count() const {
    return all<Kind>().size();
  }
  const UploadCompleted& completed() const { return std::get<UploadCompleted>(events.back()); }
  UploadCounts counts() const { return events.empty() ? UploadCounts{} : countsOf(events.back()); }
};

// A run read in the background while the test moves virtual time by hand: `seen` fills as the
// events arrive and `done` is set at the end of the stream. It reads through `this`, so it stays
// where it was made.
class RunInBackground {
 public:
  explicit RunInBackground(QCoro::AsyncGenerator<UploadEvent> stream) : _events(std::move(stream)) {}
  RunInBackground(const RunInBackground&) = delete;
  RunInBackground& operator=(const RunInBackground&) = delete;

  std::vector<UploadEvent> seen;
  bool done = false;

 private:
  QCoro::Task<void> read() {
    auto it = co_await _events.begin();
    while (it != _events.end()) {
      seen.push_back(*it);
      co_await ++it;
    }
    done = true;
  }

  QCoro::AsyncGenerator<UploadEvent> _events;
  QCoro::Task<void> _task = read();  // last: it starts reading at once
};

class UploadTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  ManualClock clock;
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("zentu.db")), clock);
  ThumbnailService thumbnails{dir.filePath(QStringLiteral("thumbnails")), defaultHeicDecoder(), clock};
  RecordingTimerSource waits;
  ManualTimerSource apiTimers;  // request time limits; never advanced
  ScriptedServer server;
  FixedToken token;
  std::unique_ptr<ApiService> api = std::make_unique<ApiService>(server.baseUrl(), token.provider(), &apiTimers);
  int nextDate = 1'600'000'000;

  UploadTest() {
    server.handler = [](const RecordedRequest& request) { return embedAnswer(imagesOf(request)); };
  }

  std::unique_ptr<UploadService> service() {
    return std::make_unique<UploadService>(*api, *db, thumbnails, waits, clock);
  }

  // A photo with a source file and, unless told otherwise, a ready upload JPEG marked n. Each
  // photo added is newer than the ones before.
  qint64 addPhoto(int n, bool withSource = true, bool withReadyJpeg = true,
                  std::optional<QString> displayThumbnail = std::nullopt) {
    MediaItem item;
    item.thumbnailPath = displayThumbnail;
    item.filePath = dir.filePath(QStringLiteral("photos/IMG_%1.jpg").arg(n));
    item.fileHash = hashOf(n);
    item.mediaType = QStringLiteral("image");
    item.indexedAt = 1'700'000'000;
    item.metadata.dateTaken = nextDate++;
    if (withSource) writeFile(item.filePath, realJpeg(n));
    if (withReadyJpeg) writeFile(thumbnails.uploadThumbnailPathFor(item.fileHash), marker(n));
    return db->insertMedia(item);
  }

  // A video with `frames` cached frame thumbnails (frame k at k * 1000 ms); `decodable` false
  // writes bytes that are not a picture.
  qint64 addVideo(int n, int frames, bool decodable = true) {
    MediaItem item;
    item.filePath = dir.filePath(QStringLiteral("videos/VID_%1.mp4").arg(n));
    item.fileHash = hashOf(n);
    item.mediaType = QStringLiteral("video");
    item.indexedAt = 1'700'000'000;
    item.metadata.dateTaken = nextDate++;
    writeFile(item.filePath, "not really a video");
    for (int k = 0; k < frames; ++k) {
      writeFile(thumbnails._framesDirectory(item.fileHash) + QStringLiteral("/%1.jpg").arg(k * 1000),
                decodable ? realJpeg(n * 100 + k, 16) : QByteArray("not a picture"));
    }
    return db->insertMedia(item);
  }

  // Reads the run to its end; virtual time jumps over every back-off wait. `onEvent` runs as
  // each event arrives (to cancel at a chosen point).
  UploadRun drain(QCoro::AsyncGenerator<UploadEvent> events, std::function<void(const UploadEvent&)> onEvent = {}) {
    UploadRun run;
    bool done = false;
    auto reader = [&]() -> QCoro::Task<void> {
      try {
        auto it = co_await events.begin();
        while (it != events.end()) {
          run.events.push_back(*it);
          if (onEvent) onEvent(*it);
          co_await ++it;
        }
      } catch (...) {
        run.failure = std::current_exception();
      }
      done = true;
    };
    auto task = reader();
    while (!done) {
      EXPECT_TRUE(pumpUntil([&] { return done || waits.manual.pendingCount() > 0; })) << "the run stalled";
      if (done || waits.manual.pendingCount() == 0) break;
      waits.manual.advanceMs(UploadService::kLongestRetryDelay.count());
    }
    return run;
  }

  std::vector<size_t> batchSizes() const {
    std::vector<size_t> sizes;
    for (const RecordedRequest& request : server.requests) sizes.push_back(imagesOf(request).size());
    return sizes;
  }

  std::optional<QString> setting(const QString& key) {
    const auto rows = db->rawSelect(QStringLiteral("SELECT value FROM settings WHERE key = ?"), {key});
    if (rows.empty()) return std::nullopt;
    return rows.front().text(QStringLiteral("value"));
  }
};

// ---- the stand-in, end to end

TEST_F(UploadTest, StandinStoresItsVectorsForPhotosAndVideoFrames) {
  CloudStandinProcess standin;
  QString session;
  api = std::make_unique<ApiService>(
      standin.baseUrl(),
      [&session]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(session); }, &apiTimers);
  session = awaitTask(api->registerAccount(QStringLiteral("up@example.org"), QStringLiteral("Up"),
                                           QStringLiteral("Load"), false, QStringLiteral("long enough 1")))
                .token;

  // Photos built from their source (no ready JPEG), one from a ready JPEG that goes once stored,
  // and a video with three cached frames.
  std::vector<qint64> photos;
  for (int n = 1; n <= 3; ++n) photos.push_back(addPhoto(n, true, false));
  const qint64 ready = addPhoto(4, true, false);
  const QString readyPath = thumbnails.uploadThumbnailPathFor(hashOf(4));
  writeFile(readyPath, realJpeg(4));
  const qint64 video = addVideo(5, 3);

  const UploadRun run = drain(service()->runAll());
  ASSERT_FALSE(run.failure);
  EXPECT_EQ(run.count<UploadFileSucceeded>(), 5u);
  EXPECT_EQ(run.count<UploadCompleted>(), 1u);
  EXPECT_EQ(run.completed(), (UploadCompleted{{5, 0, 0}, false, std::nullopt}));

  photos.push_back(ready);
  for (const qint64 id : photos) {
    const auto stored = db->getEmbedding(id, kModel);
    ASSERT_TRUE(stored) << id;
    EXPECT_EQ(stored->vector.size(), 768u);
    EXPECT_EQ(stored->timestampMs, 0);
    EXPECT_EQ(stored->createdAt, clock.nowSeconds());
  }
  EXPECT_FALSE(QFile::exists(readyPath));
  // The stand-in's vectors are a function of the image: the ready JPEG was sent as it was.
  const auto readyVector = db->getEmbedding(ready, kModel)->vector;
  const EmbedResponse again = awaitTask(api->embed({realJpeg(4)}));
  EXPECT_EQ(readyVector, again.embeddings.front());

  const auto frames = db->rawSelect(
      QStringLiteral("SELECT timestamp_ms FROM embeddings WHERE media_id = ? ORDER BY timestamp_ms"), {video});
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2].integer(QStringLiteral("timestamp_ms")), 2000);
  EXPECT_EQ(db->countMediaMissingEmbedding(kModel), 0);
}

// ---- batches, events and what is stored

TEST_F(UploadTest, EmptyLibraryCompletesOnceWithNothingCounted) {
  const UploadRun run = drain(service()->runAll());
  ASSERT_FALSE(run.failure);
  ASSERT_EQ(run.events.size(), 1u);
  EXPECT_EQ(run.completed(), (UploadCompleted{{0, 0, 0}, false, std::nullopt}));
  EXPECT_TRUE(server.requests.empty());
}

TEST_F(UploadTest, SendsBatchesOf64NewestFirstWithRunningCounts) {
  std::vector<qint64> ids;
  for (int n = 1; n <= 130; ++n) ids.push_back(addPhoto(n));
  const UploadRun run = drain(service()->runAll());
  ASSERT_FALSE(run.failure);
  EXPECT_EQ(batchSizes(), (std::vector<size_t>{64, 64, 2}));
  // The newest photo goes first.
  EXPECT_EQ(markerNumber(imagesOf(server.requests.front()).front()), 130);
  EXPECT_EQ(markerNumber(imagesOf(server.requests.back()).back()), 1);

  ASSERT_EQ(run.events.size(), 131u);
  for (size_t i = 0; i + 1 < run.events.size(); ++i) {
    ASSERT_TRUE(std::holds_alternative<UploadFileSucceeded>(run.events[i]));
    EXPECT_EQ(countsOf(run.events[i]).uploaded, static_cast<qint64>(i + 1));
  }
  EXPECT_EQ(run.completed(), (UploadCompleted{{130, 0, 0}, false, std::nullopt}));
  // Each vector belongs to its own photo, and its ready JPEG is gone.
  for (int n = 1; n <= 130; ++n) {
    EXPECT_EQ(db->getEmbedding(ids[n - 1], kModel)->vector.front(), static_cast<float>(n));
    EXPECT_FALSE(QFile::exists(thumbnails.uploadThumbnailPathFor(hashOf(n))));
  }
}

TEST_F(UploadTest, StoresUnderTheModelTheAnswerNames) {
  const qint64 id = addPhoto(1);
  server.handler = [](const RecordedRequest& r) { return embedAnswer(imagesOf(r), QStringLiteral("other-model")); };
  const UploadRun run = drain(service()->run());
  EXPECT_EQ(run.completed().uploaded, 1);
  EXPECT_TRUE(db->getEmbedding(id, QStringLiteral("other-model")));
  EXPECT_FALSE(db->getEmbedding(id, kModel));
}

TEST_F(UploadTest, PreparesEachPhotoFromTheBestSourceItHas) {
  // An empty ready JPEG: the display thumbnail is used, and the empty file is left alone.
  const QString display = dir.filePath(QStringLiteral("thumbnails/%1.jpg").arg(hashOf(1)));
  writeFile(display, realJpeg(1, 40));
  addPhoto(1, true, false, display);
  const QString emptyReady = thumbnails.uploadThumbnailPathFor(hashOf(1));
  writeFile(emptyReady, QByteArray());
  // No thumbnail at all: built from the source file.
  addPhoto(2, true, false);
  // A source that is not a picture, and a source that is gone: both skipped.
  const qint64 undecodable = addPhoto(3, false, false);
  writeFile(dir.filePath(QStringLiteral("photos/IMG_3.jpg")), "not a picture");
  const qint64 missing = addPhoto(4, false, true);

  const UploadRun run = drain(service()->run());
  ASSERT_FALSE(run.failure);
  EXPECT_EQ(run.completed(), (UploadCompleted{{2, 2, 0}, false, std::nullopt}));
  ASSERT_EQ(server.requests.size(), 1u);
  const std::vector<QByteArray> sent = imagesOf(server.requests.front());
  ASSERT_EQ(sent.size(), 2u);
  for (const QByteArray& jpeg : sent) {
    const QImage image = QImage::fromData(jpeg, "JPEG");
    EXPECT_EQ(image.size(), QSize(224, 224));
  }
  EXPECT_TRUE(QFile::exists(emptyReady));
  EXPECT_FALSE(db->getEmbedding(undecodable, kModel));
  EXPECT_FALSE(db->getEmbedding(missing, kModel));
}

// A photo indexed under a name that is not UTF-8 is there: it is sent like any other, not
// passed over as a photo whose file is gone.
TEST_F(UploadTest, APhotoWhoseNameIsNotUtf8IsSent) {
  ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("photos"))));
  const QByteArray native = nativePath(dir.filePath(QStringLiteral("photos/caf"))) + "\xe9.jpg";
  const NativeTreeRemoval removal(nativePath(dir.filePath(QStringLiteral("photos"))));
  const int fd = ::open(native.constData(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  MediaItem item;
  item.filePath = pathFromNative(native);
  item.fileHash = hashOf(1);
  item.mediaType = QStringLiteral("image");
  item.indexedAt = 1'700'000'000;
  writeFile(thumbnails.uploadThumbnailPathFor(item.fileHash), marker(1));
  const qint64 id = db->insertMedia(item);

  const UploadRun run = drain(service()->run());
  ASSERT_FALSE(run.failure);
  EXPECT_EQ(run.completed(), (UploadCompleted{{1, 0, 0}, false, std::nullopt}));
  EXPECT_TRUE(db->getEmbedding(id, kModel));
}

// Fault: a batch of nothing but unusable items ended the photo pass, so 64 broken newest files
// kept every run from reaching the rest of the library.
TEST_F(UploadTest, ABatchOfOnlyUnusableItemsDoesNotStarveOlderPhotos) {
  const qint64 older = addPhoto(1);
  for (int n = 2; n <= 65; ++n) addPhoto(n, false, false);
  const UploadRun run = drain(service()->runAll());
  ASSERT_FALSE(run.failure);
  EXPECT_EQ(run.count<UploadFileSkipped>(), 64u);
  EXPECT_EQ(run.completed(), (UploadCompleted{{1, 64, 0}, false, std::nullopt}));
  EXPECT_TRUE(db->getEmbedding(older, kModel));
}

// Fault: an answer with fewer vectors than images left the unanswered photos to come back in the
// next batch; a service that answers with none looped the run for ever.
TEST_F(UploadTest, AnAnswerShortOfVectorsCountsTheRestAsFailedAndEnds) {
  for (int n = 1; n <= 3; ++n) addPhoto(n);
  server.handler = [](const RecordedRequest& r) { return embedAnswer(imagesOf(r), kModel, 1); };
  const UploadRun first = drain(service()->run());
  EXPECT_EQ(first.completed(), (UploadCompleted{{1, 0, 2}, false, std::nullopt}));
  EXPECT_EQ(server.requests.size(), 1u);

  server.handler = [](const RecordedRequest& r) { return embedAnswer(imagesOf(r), kModel, 0); };
  const UploadRun none = drain(service()->run());
  EXPECT_EQ(none.completed(), (UploadCompleted{{0, 0, 2}, false, std::nullopt}));
  EXPECT_EQ(server.requests.size(), 2u);
}

// ---- retries and failures

struct RetryCase {
  const char* name;
  std::vector<ScriptedReply> batchReplies;  // replies to the first batch calls; then answers
  std::vector<int> retryAttempts;
  std::vector<qint64> retryDelaysMs;
  UploadCounts counts;
  std::optional<QString> terminationKind;  // kind name of the termination error
  bool terminationRecorded;
  bool poisonRecorded;
  size_t requests;
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class UploadRetryTest : public UploadTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(UploadRetryTest, RetriesTransientFailuresAndFallsBackOrEnds) {
  const RetryCase& c = GetParam();
  for (int n = 1; n <= 2; ++n) addPhoto(n);
  addVideo(10, 1);  // older than the photos; reached only when the photo pass ends cleanly
  size_t calls = 0;
  server.handler = [&](const RecordedRequest& r) {
    if (calls < c.batchReplies.size()) return c.batchReplies[calls++];
    ++calls;
    return embedAnswer(imagesOf(r));
  };
  const UploadRun run = drain(service()->runAll());
  ASSERT_FALSE(run.failure);

  std::vector<int> attempts;
  std::vector<qint64> delays;
  for (const UploadBatchRetrying& retry : run.all<UploadBatchRetrying>()) {
    attempts.push_back(retry.attempt);
    delays.push_back(retry.delay.count());
    EXPECT_EQ(retry.maxRetries, 3);
  }
  EXPECT_EQ(attempts, c.retryAttempts);
  EXPECT_EQ(delays, c.retryDelaysMs);
  EXPECT_EQ(waits.delays, c.retryDelaysMs);  // each announced delay was waited, nothing else
  EXPECT_EQ(run.counts(), c.counts);
  EXPECT_EQ(run.count<UploadCompleted>(), 1u);
  const auto& error = run.completed().terminationError;
  EXPECT_EQ(error ? std::optional<QString>(ApiException::kindName(*error->kind)) : std::nullopt, c.terminationKind);
  EXPECT_EQ(setting(QStringLiteral("last_upload_termination")).has_value(), c.terminationRecorded);
  EXPECT_EQ(setting(QStringLiteral("last_upload_poison")).has_value(), c.poisonRecorded);
  EXPECT_EQ(server.requests.size(), c.requests);
}

const ScriptedReply k503 = status(503);
const ScriptedReply kDrop = ScriptedReply::misbehave(ScriptedReply::Behaviour::drop);

INSTANTIATE_TEST_SUITE_P(
    Cases, UploadRetryTest,
    ::testing::Values(
        // Two photos and the video, each answered.
        RetryCase{"answered", {}, {}, {}, {3, 0, 0}, std::nullopt, false, false, 2},
        // Server errors: retried after 1, 2, 4 s, answered on the last attempt.
        RetryCase{"503ThenAnswer", {k503, k503, k503}, {1, 2, 3}, {1000, 2000, 4000}, {3, 0, 0}, std::nullopt, false,
                  false, 5},
        // Four server errors: then one image at a time, each answered.
        RetryCase{"503FourTimes", {k503, k503, k503, k503}, {1, 2, 3}, {1000, 2000, 4000}, {3, 0, 0}, std::nullopt,
                  false, false, 4 + 2 + 1},
        // A bad request is not retried: one image at a time; the first is refused again.
        RetryCase{"400ThenPoison", {status(400), status(422)}, {}, {}, {2, 0, 1}, std::nullopt, false, true, 1 + 2 + 1},
        // The server's retry delay replaces the back-off.
        RetryCase{"429WithDelay", {status(429, {{"Retry-After", "7"}})}, {1}, {7000}, {3, 0, 0}, std::nullopt, false,
                  false, 3},
        // A delay of two hours is waited five minutes.
        RetryCase{"429LongDelay", {status(429, {{"Retry-After", "7200"}})}, {1}, {300'000}, {3, 0, 0}, std::nullopt,
                  false, false, 3},
        // Network down for every attempt: the run ends with the error, recorded; no video pass.
        RetryCase{"networkDown", {kDrop, kDrop, kDrop, kDrop}, {1, 2, 3}, {1000, 2000, 4000}, {0, 0, 0},
                  QStringLiteral("ApiNetworkException"), true, false, 4},
        // An expired session is not retried and ends the run.
        RetryCase{"401", {status(401)}, {}, {}, {0, 0, 0}, QStringLiteral("ApiAuthException"), true, false, 1}),
    [](const ::testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

TEST_F(UploadTest, APoisonPhotoNeverBlocksTheRest) {
  std::vector<qint64> ids;
  for (int n = 1; n <= 70; ++n) ids.push_back(addPhoto(n));
  const int poison = 60;
  server.handler = [&](const RecordedRequest& r) {
    const std::vector<QByteArray> images = imagesOf(r);
    for (const QByteArray& image : images) {
      if (markerNumber(image) == poison) return status(400);
    }
    return embedAnswer(images);
  };
  const UploadRun run = drain(service()->runAll());
  ASSERT_FALSE(run.failure);
  EXPECT_EQ(run.completed(), (UploadCompleted{{69, 0, 1}, false, std::nullopt}));
  EXPECT_EQ(run.count<UploadBatchRetrying>(), 0u);
  // The first batch, its 64 single sends, then the 6 older photos in one batch.
  EXPECT_EQ(server.requests.size(), 1u + 64u + 1u);
  for (int n = 1; n <= 70; ++n) EXPECT_EQ(db->getEmbedding(ids[n - 1], kModel).has_value(), n != poison) << n;
  const QString record = *setting(QStringLiteral("last_upload_poison"));
  EXPECT_TRUE(record.startsWith(QStringLiteral("media=%1 hash=%2 path=").arg(ids[poison - 1]).arg(hashOf(poison))))
      << record.toStdString();
  EXPECT_TRUE(record.contains(QStringLiteral(" :: ApiBadRequestException(400)"))) << record.toStdString();
  // The poison photo's ready JPEG stays for the next run.
  EXPECT_TRUE(QFile::exists(thumbnails.uploadThumbnailPathFor(hashOf(poison))));
}

// Fault: three images in a row that the service failed on one by one ended the run as if the
// service were down. They are the newest, so every later run ended on them too and the rest of
// the library never became searchable.
TEST_F(UploadTest, ImagesTheServiceFailsOnOneByOneNeverStopTheRest) {
  std::vector<qint64> ids;
  for (int n = 1; n <= 10; ++n) ids.push_back(addPhoto(n));
  const qint64 video = addVideo(20, 1);  // reached once the photo pass ends cleanly
  const std::set<int> failing = {8, 9, 10};  // the three newest
  server.handler = [&](const RecordedRequest& r) {
    const std::vector<QByteArray> images = imagesOf(r);
    for (const QByteArray& image : images) {
      if (failing.contains(markerNumber(image).value_or(0))) return status(500);
    }
    return embedAnswer(images);
  };
  const UploadRun run = drain(service()->runAll());
  ASSERT_FALSE(run.failure);
  EXPECT_EQ(run.completed(), (UploadCompleted{{7 + 1, 0, 3}, false, std::nullopt}));
  for (int n = 1; n <= 10; ++n) EXPECT_EQ(db->getEmbedding(ids[n - 1], kModel).has_value(), !failing.contains(n)) << n;
  EXPECT_TRUE(db->getEmbedding(video, kModel));
  EXPECT_FALSE(setting(QStringLiteral("last_upload_termination")));
  EXPECT_TRUE(setting(QStringLiteral("last_upload_poison")));
}

TEST_F(UploadTest, ARateLimitWaitLastsTheServersDelay) {
  addPhoto(1);
  size_t calls = 0;
  server.handler = [&](const RecordedRequest& r) {
    return calls++ == 0 ? status(429, {{"Retry-After", "7"}}) : embedAnswer(imagesOf(r));
  };
  auto svc = service();
  RunInBackground run(svc->run());
  ASSERT_TRUE(pumpUntil([&] { return waits.manual.pendingCount() == 1; }));
  waits.manual.advanceMs(6999);
  QCoreApplication::processEvents();
  EXPECT_EQ(server.requests.size(), 1u);
  waits.manual.advanceMs(1);
  ASSERT_TRUE(pumpUntil([&] { return run.done; }));
  EXPECT_EQ(server.requests.size(), 2u);
  EXPECT_EQ(countsOf(run.seen.back()).uploaded, 1);
}

TEST_F(UploadTest, AnErrorThatIsNoCloudFailureEndsTheRunOnTheStream) {
  addPhoto(1);
  server.always(ScriptedReply::raw(200, "{\"embeddings\": \"no\"}"));
  const UploadRun run = drain(service()->runAll());
  EXPECT_TRUE(run.failure);
  EXPECT_EQ(run.count<UploadCompleted>(), 0u);
}

// ---- cancellation

TEST_F(UploadTest, ACancelledServiceSendsNothing) {
  addPhoto(1);
  auto svc = service();
  svc->cancel();
  const UploadRun run = drain(svc->runAll());
  EXPECT_EQ(run.events.size(), 1u);
  EXPECT_EQ(run.completed(), (UploadCompleted{{0, 0, 0}, true, std::nullopt}));
  EXPECT_TRUE(server.requests.empty());
}

TEST_F(UploadTest, CancelStopsBeforeTheNextBatchAndSkipsTheVideoPass) {
  for (int n = 1; n <= 100; ++n) addPhoto(n);
  addVideo(200, 1);
  auto svc = service();
  const UploadRun run = drain(svc->runAll(), [&](const UploadEvent& event) {
    if (countsOf(event).uploaded == 10) svc->cancel();
  });
  ASSERT_FALSE(run.failure);
  // The batch under way is stored whole; nothing after it is sent.
  EXPECT_EQ(server.requests.size(), 1u);
  EXPECT_EQ(run.completed(), (UploadCompleted{{64, 0, 0}, true, std::nullopt}));
  EXPECT_EQ(run.count<UploadCompleted>(), 1u);
}

struct CancelInWaitCase {
  const char* name;
  ScriptedReply failure;
  std::optional<ApiException::Kind> terminationKind;
};

void PrintTo(const CancelInWaitCase& c, std::ostream* os) { *os << c.name; }

class UploadCancelInWaitTest : public UploadTest, public ::testing::WithParamInterface<CancelInWaitCase> {};

// A cancel during a back-off ends the wait at once (no virtual time passes) and the run after
// it, with the last error where the run would have ended on it.
TEST_P(UploadCancelInWaitTest, CancelDuringABackoffEndsTheRun) {
  addPhoto(1);
  server.always(GetParam().failure);
  auto svc = service();
  RunInBackground run(svc->runAll());
  ASSERT_TRUE(pumpUntil([&] { return waits.manual.pendingCount() == 1; }));
  svc->cancel();
  EXPECT_FALSE(run.done);  // never inside the caller of cancel
  waits.manual.advanceMs(0);
  ASSERT_TRUE(pumpUntil([&] { return run.done; }));
  EXPECT_EQ(server.requests.size(), 1u);
  const auto& completed = std::get<UploadCompleted>(run.seen.back());
  EXPECT_TRUE(completed.cancelled);
  EXPECT_EQ(completed.terminationError ? completed.terminationError->kind : std::nullopt, GetParam().terminationKind);
}

INSTANTIATE_TEST_SUITE_P(Cases, UploadCancelInWaitTest,
                         ::testing::Values(CancelInWaitCase{"server", status(500), std::nullopt},
                                           CancelInWaitCase{"network", kDrop, ApiException::Kind::network},
                                           CancelInWaitCase{"rateLimit", status(429), ApiException::Kind::rateLimit}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UploadTest, SessionCancelReachesItsRun) {
  for (int n = 1; n <= 3; ++n) addPhoto(n);
  UploadRunSession session = UploadRunSession::start(std::shared_ptr<UploadService>(service()));
  session.cancel();
  const UploadRun run = drain(std::move(session.events));
  EXPECT_TRUE(run.completed().cancelled);
  EXPECT_TRUE(server.requests.empty());
}

// ---- the video-frame pass

TEST_F(UploadTest, VideoFramesAreSentUpTo64InTimeOrderOneCountPerVideo) {
  const qint64 many = addVideo(1, 100);
  const qint64 broken = addVideo(2, 3, false);
  const qint64 none = addVideo(3, 0);
  const UploadRun run = drain(service()->runVideoFrames(UploadCounts{5, 6, 7}));
  ASSERT_FALSE(run.failure);
  EXPECT_EQ(run.completed(), (UploadCompleted{{6, 8, 7}, false, std::nullopt}));
  ASSERT_EQ(server.requests.size(), 1u);  // the undecodable and frameless videos send nothing
  EXPECT_EQ(imagesOf(server.requests.front()).size(), 64u);
  const auto rows = db->rawSelect(
      QStringLiteral("SELECT timestamp_ms FROM embeddings WHERE media_id = ? ORDER BY timestamp_ms"), {many});
  ASSERT_EQ(rows.size(), 64u);
  EXPECT_EQ(rows.back().integer(QStringLiteral("timestamp_ms")), 63'000);
  EXPECT_FALSE(db->getEmbedding(broken, kModel));
  EXPECT_FALSE(db->getEmbedding(none, kModel));
}

// Fault: the eight newest videos that kept failing filled every answer of the video query, so
// the pass ended without reaching an older video.
TEST_F(UploadTest, VideosThatFailDoNotHideOlderOnes) {
  const qint64 older = addVideo(1, 2);
  for (int n = 2; n <= 10; ++n) addVideo(n, 0);
  const UploadRun run = drain(service()->runVideoFrames({}));
  EXPECT_EQ(run.completed(), (UploadCompleted{{1, 9, 0}, false, std::nullopt}));
  EXPECT_TRUE(db->getEmbedding(older, kModel));
}

TEST_F(UploadTest, AVideoEmbedFailureEndsThePassWithoutARecord) {
  addVideo(1, 2);
  server.always(status(400));
  const UploadRun run = drain(service()->runVideoFrames({}));
  ASSERT_TRUE(run.completed().terminationError);
  EXPECT_EQ(run.completed().terminationError->kind, ApiException::Kind::badRequest);
  EXPECT_EQ(server.requests.size(), 1u);
  EXPECT_FALSE(setting(QStringLiteral("last_upload_termination")));
  EXPECT_FALSE(setting(QStringLiteral("last_upload_poison")));
}

// ---- the upload policy and the automatic run

TEST(UploadPolicyTest, AutomaticRunsStartByPolicyAndBacklog) {
  struct Case {
    UploadPolicy policy;
    qint64 pending;
    bool starts;
  };
  for (const Case& c : {Case{UploadPolicy::never, 1, false}, Case{UploadPolicy::never, 10'000, false},
                        Case{UploadPolicy::auto_, 0, false}, Case{UploadPolicy::auto_, 1, true},
                        Case{UploadPolicy::auto_, 49, true}, Case{UploadPolicy::auto_, 50, false},
                        Case{UploadPolicy::always, 0, false}, Case{UploadPolicy::always, 1, true},
                        Case{UploadPolicy::always, 10'000, true}}) {
    EXPECT_EQ(shouldStartAutomaticUpload(c.policy, c.pending), c.starts)
        << uploadPolicyName(c.policy).toStdString() << " " << c.pending;
  }
}

TEST(UploadPolicyTest, CellularDeferral) {
  struct Case {
    const char* kind;
    qint64 pending;
    bool wifiOnly;
    bool defers;
  };
  for (const Case& c : {Case{"cellular", 800, true, false}, Case{"cellular", 801, true, true},
                        Case{"cellular", 100'000, false, false}, Case{"wifi", 100'000, true, false},
                        Case{"unknown", 100'000, true, false}}) {
    EXPECT_EQ(deferBulkUploadOnCellular(QString::fromLatin1(c.kind), c.pending, c.wifiOnly), c.defers)
        << c.kind << " " << c.pending << " " << c.wifiOnly;
  }
}

// The background indexer's upload job runs a real upload when the policy allows it.
TEST_F(UploadTest, TheIndexersUploadJobFollowsThePolicy) {
  struct Case {
    UploadPolicy policy;
    int photos;
    bool uploads;
  };
  int library = 0;
  for (const Case& c : {Case{UploadPolicy::never, 3, false}, Case{UploadPolicy::auto_, 3, true},
                        Case{UploadPolicy::auto_, 50, false}, Case{UploadPolicy::always, 50, true}}) {
    db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("library%1.db").arg(++library)), clock);
    for (int n = 1; n <= c.photos; ++n) addPhoto(n);
    db->setUploadPolicy(c.policy);
    server.requests.clear();
    int ticks = 0;
    BackgroundIndexer* indexerPtr = nullptr;
    BackgroundIndexer::Callbacks jobs;
    jobs.upload = [&]() {
      return runAutomaticUpload(*api, *db, thumbnails, waits, clock, QStringLiteral("unknown"),
                                [&](const UploadEvent&) { indexerPtr->noteUploadEvent(); });
    };
    BackgroundIndexer indexer(*db, std::move(jobs), clock);
    indexerPtr = &indexer;
    QObject::connect(&indexer, &BackgroundIndexer::progress, [&] { ++ticks; });
    awaitTask(indexer.applyPolicy());
    const std::string label = uploadPolicyName(c.policy).toStdString() + " " + std::to_string(c.photos);
    EXPECT_EQ(!server.requests.empty(), c.uploads) << label;
    EXPECT_EQ(db->countMediaMissingEmbedding(kModel), c.uploads ? 0 : c.photos) << label;
    // Start, one throttled tick for the run's events (the clock stands still), end.
    EXPECT_EQ(ticks, c.uploads ? 3 : 2) << label;
  }
}

TEST_F(UploadTest, TheAutomaticRunDefersOnCellularWithALargeBacklog) {
  for (int n = 1; n <= 801; ++n) {
    MediaItem item;
    item.filePath = QStringLiteral("/nowhere/%1.jpg").arg(n);
    item.fileHash = hashOf(n);
    item.mediaType = QStringLiteral("image");
    db->insertMedia(item);
  }
  int events = 0;
  awaitTask(runAutomaticUpload(*api, *db, thumbnails, waits, clock, QStringLiteral("cellular"),
                               [&](const UploadEvent&) { ++events; }));
  EXPECT_EQ(events, 0);
  // Anywhere else the same backlog runs (every file is missing, so each is skipped).
  awaitTask(runAutomaticUpload(*api, *db, thumbnails, waits, clock, QStringLiteral("unknown"),
                               [&](const UploadEvent&) { ++events; }));
  EXPECT_EQ(events, 801 + 1);
}

}  // namespace
}  // namespace zentu::testing
