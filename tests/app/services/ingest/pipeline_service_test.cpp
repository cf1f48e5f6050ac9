// SPDX-License-Identifier: GPL-3.0-or-later
// The scan pipeline over real files: what a run indexes, skips and counts, what it stores, and
// how videos get their frames and poster.

#include "app/services/ingest/pipeline_service.h"
#include "app/services/ingest/checked_file.h"

#include "app/screens/home/media_detail_format.h"
#include "app/services/library/database_service.h"
#include "app/services/ingest/ffmpeg_runner.h"
#include "app/services/ingest/fingerprint_service.h"
#include "app/services/ingest/metadata_service.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/ingest/ffprobe_video_metadata_reader.h"
#include "app/services/ingest/pixel_budget.h"
#include "app/services/ingest/video_metadata_reader.h"
#include "app/utils/native_path.h"
#include "app/utils/clock.h"
#include "app/utils/one_shot_worker.h"
#include "app/utils/worker_pool.h"

#include "scan_fixtures.h"
#include "support/await_task.h"
#include "support/file_size_limit.h"
#include "support/native_tree_removal.h"
#include "support/solid_jpeg.h"
#include "support/sqlite_commit_counter.h"
#include "video_test_support.h"
#include "app/services/ingest/image_test_support.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QDateTime>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <coroutine>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zentu {

// A failed comparison of totals names each count.
void PrintTo(const PipelineTotals& totals, std::ostream* out) {
  *out << "{processed " << totals.processed << ", skipped " << totals.skipped << ", failed " << totals.failed
       << ", already indexed " << totals.alreadyIndexed << ", not media " << totals.notMedia << "}";
}

}  // namespace zentu

namespace zentu::testing {
namespace {

using ::testing::UnorderedElementsAre;

// ---- fakes

class FixedVideoReader final : public VideoMetadataReader {
 public:
  std::optional<VideoMetadataResult> answer;
  QCoro::Task<std::optional<VideoMetadataResult>> read(std::shared_ptr<const CheckedFile>) override { co_return answer; }
};

class FakeFrameExtractor final : public FrameExtractor {
 public:
  std::vector<FrameResult> frames;
  int calls = 0;
  std::optional<QString> missing;  // as the real one says it when ffmpeg is not installed
  QCoro::AsyncGenerator<FrameResult> extractFrames(std::shared_ptr<const CheckedFile>, qint64) override {
    ++calls;
    for (const FrameResult& frame : frames) co_yield FrameResult(frame);
  }
  std::optional<QString> missingTools() const override { return missing; }
};

QByteArray jpegOf(int width, int height, QColor color) { return solidJpeg(color, width, height); }

const QByteArray kBrokenJpeg = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(200, 'z');

QByteArray mp4Header() {
  QByteArray bytes("\x00\x00\x00\x18" "ftypisom\x00\x00\x02\x00isomiso2", 24);
  return bytes + QByteArray(40, '\0');
}

// ---- the fixture

class PipelineTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  ManualClock clock{1'700'000'123'456};
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
  ThumbnailService thumbnails{dir.filePath(QStringLiteral("thumbnails")), defaultHeicDecoder(), clock};
  FixedVideoReader videoReader;
  MetadataService metadata{&videoReader, 0, QTimeZone::utc()};
  FakeFrameExtractor frames;
  PipelineService pipeline{*db, thumbnails, metadata, frames, clock};

  QString root() const { return dir.filePath(QStringLiteral("root")); }
  QString at(const QString& relative) const { return root() + u'/' + relative; }

  // A run to its end; `onEvent` sees each event as it comes.
  std::vector<PipelineEvent> runAll(const QStringList& roots,
                                    const std::function<void(const PipelineEvent&)>& onEvent = {}) {
    return runToEnd(pipeline, roots, onEvent);
  }

  static std::vector<PipelineEvent> runToEnd(PipelineService& service, const QStringList& roots,
                                             const std::function<void(const PipelineEvent&)>& onEvent = {}) {
    std::vector<PipelineEvent> events;
    auto run = [&]() -> QCoro::Task<void> {
      auto sequence = service.run(roots);
      auto it = co_await sequence.begin();
      while (it != sequence.end()) {
        events.push_back(*it);
        if (onEvent) onEvent(*it);
        co_await ++it;
      }
    };
    awaitTask(run());
    return events;
  }

  // The stored row of each indexed file, in event order; each must equal its event's item.
  static std::vector<MediaItem> storedRowsOf(DatabaseService& library, const std::vector<PipelineEvent>& events) {
    std::vector<MediaItem> rows;
    for (const PipelineEvent& event : events) {
      if (const auto* processed = std::get_if<PipelineFileProcessed>(&event)) {
        const auto row = library.getMediaByPath(processed->item.filePath);
        EXPECT_TRUE(row.has_value()) << processed->item.filePath.toStdString();
        if (!row) continue;
        EXPECT_EQ(*row, processed->item);
        rows.push_back(*row);
      }
    }
    return rows;
  }

  // The photo tree most tests scan: six decodable photos in four formats, one that does not
  // decode, one file that is no photo, and a photo-app bundle.
  void makePhotoTree() {
    copyFixture(QStringLiteral("full_south.jpg"), at(QStringLiteral("full_south.jpg")));
    copyFixture(QStringLiteral("png_named.jpg"), at(QStringLiteral("png_named.jpg")));
    copyFixture(QStringLiteral("photo.heic"), at(QStringLiteral("photo.heic")));
    copyFixture(QStringLiteral("plain.webp"), at(QStringLiteral("plain.webp")));
    copyFixture(QStringLiteral("plain.bmp"), at(QStringLiteral("sub/plain.bmp")));
    copyFixture(QStringLiteral("plain.tif"), at(QStringLiteral("sub/plain.tif")));
    copyFixture(QStringLiteral("full_north.jpg"), at(QStringLiteral("sub/Trip.photoslibrary/inside.jpg")));
    writeBytes(at(QStringLiteral("broken.jpg")), kBrokenJpeg);
    writeBytes(at(QStringLiteral("readme.txt")), "notes");
  }
};

template <typename Event>
std::vector<Event> eventsOf(const std::vector<PipelineEvent>& events) {
  std::vector<Event> found;
  for (const PipelineEvent& event : events) {
    if (const auto* e = std::get_if<Event>(&event)) found.push_back(*e);
  }
  return found;
}

// The skipped files that are neither already indexed nor other content could not be read.
PipelineTotals totals(qint64 processed, qint64 skipped, qint64 failed, qint64 alreadyIndexed = 0, qint64 notMedia = 0) {
  return {processed, skipped, failed, alreadyIndexed, notMedia};
}

// ---- runs

TEST_F(PipelineTest, FirstRunIndexesEveryPhotoAndASecondRunSkipsThem) {
  REQUIRE_SCAN_FIXTURES();
  makePhotoTree();
  db->setPhotoAppBundlesDetected({QStringLiteral("/old/Gone.photoslibrary")});

  const auto first = runAll({root()});
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(std::holds_alternative<PipelineCompleted>(first.back()));
  EXPECT_FALSE(std::get<PipelineCompleted>(first.back()).cancelled);
  EXPECT_EQ(totalsOf(first.back()), totals(6, 1, 0));
  EXPECT_EQ(eventsOf<PipelineFileProcessed>(first).size(), 6u);
  EXPECT_EQ(eventsOf<PipelineFileSkipped>(first).size(), 1u);
  EXPECT_EQ(db->countMedia(), 6);
  EXPECT_EQ(db->getPhotoAppBundlesDetected(), QStringList{at(QStringLiteral("sub/Trip.photoslibrary"))});
  EXPECT_EQ(db->getMediaByPath(at(QStringLiteral("broken.jpg"))), std::nullopt);

  // Totals grow one event at a time.
  qint64 seen = 0;
  for (const PipelineEvent& event : first) {
    const PipelineTotals& t = totalsOf(event);
    const qint64 sum = t.processed + t.skipped + t.failed;
    EXPECT_TRUE(sum == seen + 1 || std::holds_alternative<PipelineCompleted>(event));
    seen = sum;
  }

  // The photos are known now; the broken one still cannot be read.
  const auto second = runAll({root()});
  EXPECT_EQ(totalsOf(second.back()), totals(0, 7, 0, 6));
  EXPECT_EQ(eventsOf<PipelineFileSkipped>(second).size(), 7u);
  EXPECT_EQ(db->countMedia(), 6);
}

// Files named as photos or videos that cannot be indexed are each skipped with one log line
// naming them and counted; the scan never waits on a FIFO or a device. Names that are not UTF-8
// are indexed under their bytes, and their rows are found again by their paths.
TEST_F(PipelineTest, OddFilesAreSkippedWithOneLogLineEachAndNamesThatAreNotUtf8AreIndexed) {
  REQUIRE_SCAN_FIXTURES();
  const QString clips = videoFixtures();
  if (clips.isEmpty()) GTEST_SKIP() << "ffmpeg is not installed";
  FfprobeVideoMetadataReader probe;
  MetadataService probed{&probe};
  const std::unique_ptr<FrameExtractor> realFrames = defaultFrameExtractor();
  PipelineService service(*db, thumbnails, probed, *realFrames, clock);

  const auto readAll = [](const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  const QByteArray top = nativePath(root());
  const NativeTreeRemoval removal(top);
  const auto put = [&](const QByteArray& name, const QByteArray& bytes) {
    const QByteArray path = top + '/' + name;
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path.constData();
    ASSERT_EQ(::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
    ::close(fd);
  };
  ASSERT_TRUE(QDir().mkpath(root()));
  ASSERT_EQ(::mkdir((top + "/d\xfcr").constData(), 0755), 0);

  const QByteArray photo = readAll(fixturePath(QStringLiteral("full_south.jpg")));
  const QByteArray video = readAll(clips + QStringLiteral("/short.mp4"));
  const QByteArray longer = readAll(clips + QStringLiteral("/silent.mp4"));
  ASSERT_FALSE(photo.isEmpty());
  ASSERT_FALSE(video.isEmpty());
  // Indexed: names in another encoding, a photo in a folder of such a name, a video.
  const QList<QByteArray> indexed{"caf\xe9.jpg", "d\xfcr/inside.jpg", "clip \xff.mp4"};
  put(indexed[0], photo);
  put(indexed[1], photo + "another copy");
  put(indexed[2], video);
  // Skipped, each with its own line.
  ASSERT_EQ(::mkfifo((top + "/pipe.jpg").constData(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", (top + "/zero.jpg").constData()), 0);
  ASSERT_EQ(::symlink("/dev/null", (top + "/null.mp4").constData()), 0);
  put("empty.jpg", {});
  put("empty.mp4", {});
  put("truncated.mp4", longer.left(longer.size() / 2));
  put("text.jpg", "just some words, no picture");
  // Not named as media: never opened, neither counted nor logged.
  put("readme.txt", "notes");
  const QStringList skipped{at(QStringLiteral("pipe.jpg")),  at(QStringLiteral("zero.jpg")),
                            at(QStringLiteral("null.mp4")),  at(QStringLiteral("empty.jpg")),
                            at(QStringLiteral("empty.mp4")), at(QStringLiteral("truncated.mp4")),
                            at(QStringLiteral("text.jpg"))};

  ::testing::internal::CaptureStderr();
  const auto events = runToEnd(service, {root()});
  const QString log = QString::fromStdString(::testing::internal::GetCapturedStderr());

  ASSERT_TRUE(std::holds_alternative<PipelineCompleted>(events.back()));
  // The pipe, the devices and the words are no photos or videos; the empty and truncated files
  // could not be read.
  EXPECT_EQ(totalsOf(events.back()), totals(3, 7, 0, 0, 4));
  EXPECT_EQ(eventsOf<PipelineFileSkipped>(events).size(), 7u);
  for (const QString& path : skipped) {
    EXPECT_EQ(log.count(QStringLiteral("[pipeline] skipped %1: ").arg(path)), 1) << path.toStdString() << "\n"
                                                                                 << log.toStdString();
    EXPECT_EQ(log.count(path), 1) << path.toStdString();
  }
  EXPECT_FALSE(log.contains(QStringLiteral("readme.txt"))) << log.toStdString();
  for (const QByteArray& name : indexed) {
    SCOPED_TRACE(name.constData());
    const QString path = pathFromNative(top + '/' + name);
    const std::optional<MediaItem> row = db->getMediaByPath(path);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(nativePath(row->filePath), top + '/' + name);
    ASSERT_TRUE(row->thumbnailPath.has_value());
    EXPECT_TRUE(ThumbnailService::isWholeDisplayThumbnail(*row->thumbnailPath));
  }
  EXPECT_GT(db->getMediaByPath(pathFromNative(top + "/" + indexed[2]))->durationMs.value_or(0), 0);

  // Found again by their paths: a second scan passes over them as known.
  const auto again = runToEnd(service, {root()});
  EXPECT_EQ(totalsOf(again.back()), totals(0, 10, 0, 3, 4));
  EXPECT_EQ(db->countMedia(), 3);
}

// A video's row holds the size a player shows it at, not the size of its poster frame (which is
// scaled down to the frame limit): the detail panel shows the row.
TEST_F(PipelineTest, VideoRowsHoldTheSizeTheVideoIsShownAt) {
  const QString clips = videoFixtures();
  if (clips.isEmpty()) GTEST_SKIP() << "ffmpeg is not installed";
  FfprobeVideoMetadataReader probe;
  MetadataService probed{&probe};
  const std::unique_ptr<FrameExtractor> realFrames = defaultFrameExtractor();
  PipelineService service(*db, thumbnails, probed, *realFrames, clock);
  struct Shown {
    const char* file;
    qint64 width;
    qint64 height;
  };
  const Shown videos[] = {{"hd720.mp4", 1280, 720},
                          {"hd1080.mp4", 1920, 1080},
                          {"anamorphic.mp4", 853, 480},
                          {"rotated90.mp4", 240, 320}};
  ASSERT_TRUE(QDir().mkpath(root()));
  for (const Shown& video : videos) {
    ASSERT_TRUE(QFile::copy(clips + u'/' + QLatin1String(video.file), at(QLatin1String(video.file))));
  }

  const auto events = runToEnd(service, {root()});
  ASSERT_EQ(totalsOf(events.back()), totals(4, 0, 0));
  for (const Shown& video : videos) {
    SCOPED_TRACE(video.file);
    const std::optional<MediaItem> row = db->getMediaByPath(at(QLatin1String(video.file)));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->metadata.originalWidth, video.width);
    EXPECT_EQ(row->metadata.originalHeight, video.height);
    EXPECT_DOUBLE_EQ(row->metadata.aspectRatio.value_or(0), static_cast<double>(video.width) / video.height);
    EXPECT_TRUE(media_detail::composeDimensions(row->metadata)
                    .value_or(QString())
                    .startsWith(QStringLiteral("%1 × %2").arg(video.width).arg(video.height)));
  }
}

TEST_F(PipelineTest, StoredPhotoRowsCombineExifScanAndThumbnail) {
  REQUIRE_SCAN_FIXTURES();
  makePhotoTree();
  const auto events = runAll({root()});
  ASSERT_EQ(totalsOf(events.back()), totals(6, 1, 0));

  const auto row = db->getMediaByPath(at(QStringLiteral("full_south.jpg")));
  ASSERT_TRUE(row.has_value());
  const auto processed = eventsOf<PipelineFileProcessed>(events);
  const auto sent = std::find_if(processed.begin(), processed.end(),
                                 [&](const auto& e) { return e.item.filePath == row->filePath; });
  ASSERT_NE(sent, processed.end());
  EXPECT_EQ(sent->item, *row);  // the event carries the row as stored, with its id

  EXPECT_EQ(row->fileHash, sha256sumOf(row->filePath));
  EXPECT_EQ(row->mediaType, QStringLiteral("image"));
  EXPECT_EQ(row->indexedAt, 1'700'000'123);
  EXPECT_EQ(row->source, QStringLiteral("file"));
  ASSERT_TRUE(row->thumbnailPath.has_value());
  EXPECT_EQ(*row->thumbnailPath, thumbnails.displayThumbnailPathFor(row->fileHash));
  EXPECT_TRUE(QFileInfo::exists(*row->thumbnailPath));

  const PhotoMetadata& m = row->metadata;
  EXPECT_EQ(m.dateTaken, 1'625'423'400);
  EXPECT_NEAR(m.latitude.value_or(0), -52.5, 1e-9);
  EXPECT_EQ(m.altitude, -120.0);
  EXPECT_EQ(m.cameraMake, QStringLiteral("TestMake"));
  EXPECT_EQ(m.lensModel, QStringLiteral("Lens 50mm"));
  EXPECT_EQ(m.shutterSpeed, QStringLiteral("1/60"));
  EXPECT_EQ(m.flashFired, true);
  EXPECT_EQ(m.orientation, 6);
  // 64 x 48 turned upright by orientation 6.
  EXPECT_EQ(m.originalWidth, 48);
  EXPECT_EQ(m.originalHeight, 64);
  EXPECT_EQ(m.aspectRatio, 0.75);
  EXPECT_TRUE(m.blurScore.has_value());
  EXPECT_TRUE(m.dominantColors.has_value());
  EXPECT_EQ(m.fileSize, QFileInfo(row->filePath).size());
  EXPECT_EQ(m.fileExtension, QStringLiteral("jpg"));
  EXPECT_EQ(m.durationMs, std::nullopt);

  // The stored extension is the detected format, not the name's.
  EXPECT_EQ(db->getMediaByPath(at(QStringLiteral("png_named.jpg")))->metadata.fileExtension, QStringLiteral("png"));
  EXPECT_EQ(db->getMediaByPath(at(QStringLiteral("sub/plain.tif")))->metadata.fileExtension, QStringLiteral("tiff"));
  EXPECT_EQ(db->getMediaByPath(at(QStringLiteral("photo.heic")))->metadata.fileExtension, QStringLiteral("heic"));

  // The fingerprints were stored with the row.
  const auto fingerprint = db->rawSelect(QStringLiteral("SELECT phash, exif_key FROM media WHERE id = ?"), {*row->id});
  EXPECT_TRUE(fingerprint.front().integer(QStringLiteral("phash")).has_value());
  EXPECT_TRUE(fingerprint.front().text(QStringLiteral("exif_key")).has_value());
  // Measured as the thumbnail was made: the hash its file gives.
  for (const MediaItem& stored : db->getMediaUnderFolder(root())) {
    if (stored.mediaType != QLatin1String("image")) continue;
    SCOPED_TRACE(stored.filePath.toStdString());
    ASSERT_TRUE(stored.thumbnailPath.has_value());
    EXPECT_EQ(db->getMediaFingerprint(*stored.id).phash, perceptualHashOfThumbnailFile(*stored.thumbnailPath));
  }
}

// The tags a file carries reach its stored kind: small pictures are screenshots only with a
// screenshot tool's mark or name.
TEST_F(PipelineTest, StoredKindsTakeScreenshotsOnlyWithEvidence) {
  REQUIRE_SCAN_FIXTURES();
  copyFixture(QStringLiteral("shot_gnome.png"), at(QStringLiteral("Selection_001.png")));
  copyFixture(QStringLiteral("shot_macos.png"), at(QStringLiteral("notes.png")));
  copyFixture(QStringLiteral("plain.png"), at(QStringLiteral("Screenshot_20240503-142210.png")));
  copyFixture(QStringLiteral("plain.png"), at(QStringLiteral("IMG-20240312-WA0007.png")));
  copyFixture(QStringLiteral("no_exif.jpg"), at(QStringLiteral("download.jpg")));
  const auto events = runAll({root()});
  ASSERT_EQ(totalsOf(events.back()), totals(5, 0, 0));
  const std::pair<const char*, const char*> expected[] = {{"Selection_001.png", "screenshot"},
                                                          {"notes.png", "screenshot"},
                                                          {"Screenshot_20240503-142210.png", "screenshot"},
                                                          {"IMG-20240312-WA0007.png", "unknown"},
                                                          {"download.jpg", "unknown"}};
  for (const auto& [name, kind] : expected) {
    const auto rows = db->rawSelect(QStringLiteral("SELECT capture_kind FROM media WHERE file_path = ?"),
                                    {at(QString::fromLatin1(name))});
    ASSERT_EQ(rows.size(), 1u) << name;
    EXPECT_EQ(rows.front().text(QStringLiteral("capture_kind")), QString::fromLatin1(kind)) << name;
  }
  EXPECT_EQ(db->getMediaByPath(at(QStringLiteral("Selection_001.png")))->metadata.software,
            QStringLiteral("gnome-screenshot"));
}

TEST_F(PipelineTest, NestedRootsFindInnerFilesAgainAsKnown) {
  REQUIRE_SCAN_FIXTURES();
  makePhotoTree();
  const auto events = runAll({root(), at(QStringLiteral("sub"))});
  // The inner root's two photos are met again and skipped; its bundle is listed once.
  EXPECT_EQ(totalsOf(events.back()), totals(6, 3, 0, 2));
  EXPECT_EQ(db->countMedia(), 6);
  EXPECT_EQ(db->getPhotoAppBundlesDetected(), QStringList{at(QStringLiteral("sub/Trip.photoslibrary"))});
}

TEST_F(PipelineTest, CancelFinishesTheFileInProgressAndKeepsTheBundleList) {
  REQUIRE_SCAN_FIXTURES();
  makePhotoTree();
  db->setPhotoAppBundlesDetected({QStringLiteral("/kept/Old.photoslibrary")});
  // One row per batch, so that the first file's event comes while the next ones are in flight.
  PipelineService oneByOne{*db, thumbnails, metadata, frames, clock, PipelineService::Options{.batchRows = 1}};
  const auto events = runToEnd(oneByOne, {root(), at(QStringLiteral("sub"))}, [&](const PipelineEvent& event) {
    if (std::holds_alternative<PipelineFileProcessed>(event)) oneByOne.cancel();
  });
  // The walk takes names in order: broken.jpg, which does not decode, comes before the first
  // photo, full_south.jpg. The next photo was finished while the first one's row was written,
  // so its row is written and reported too.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<PipelineFileSkipped>(events[0]) ||
              std::holds_alternative<PipelineFileFailed>(events[0]));
  EXPECT_TRUE(std::holds_alternative<PipelineFileProcessed>(events[1]));
  EXPECT_TRUE(std::holds_alternative<PipelineFileProcessed>(events[2]));
  ASSERT_TRUE(std::holds_alternative<PipelineCompleted>(events[3]));
  EXPECT_TRUE(std::get<PipelineCompleted>(events[3]).cancelled);
  EXPECT_EQ(totalsOf(events[3]).processed, 2);
  // Photos that were still being worked on when the run stopped are not written.
  EXPECT_EQ(db->countMedia(), 2);
  EXPECT_EQ(db->getPhotoAppBundlesDetected(), QStringList{QStringLiteral("/kept/Old.photoslibrary")});

  // A new run starts uncancelled.
  const auto again = runToEnd(oneByOne, {root()});
  EXPECT_FALSE(std::get<PipelineCompleted>(again.back()).cancelled);
}

TEST_F(PipelineTest, CompletedRunWithoutBundlesStoresAnEmptyList) {
  writeBytes(at(QStringLiteral("a.jpg")), jpegOf(20, 10, Qt::red));
  db->setPhotoAppBundlesDetected({QStringLiteral("/old/Gone.photoslibrary")});
  const auto events = runAll({root()});
  EXPECT_EQ(totalsOf(events.back()), totals(1, 0, 0));
  EXPECT_TRUE(db->getPhotoAppBundlesDetected().isEmpty());
}

TEST_F(PipelineTest, AFileWhoseThumbnailCannotBeWrittenFailsAndTheRunGoesOn) {
  writeBytes(at(QStringLiteral("a.jpg")), jpegOf(20, 10, Qt::red));
  writeBytes(at(QStringLiteral("b.jpg")), jpegOf(20, 10, Qt::blue));
  // A folder where the display thumbnail of a.jpg belongs: writing it fails.
  const QString hashOfA = sha256sumOf(at(QStringLiteral("a.jpg")));
  ASSERT_TRUE(QDir().mkpath(thumbnails.displayThumbnailPathFor(hashOfA)));

  const auto events = runAll({root()});
  EXPECT_EQ(totalsOf(events.back()), totals(1, 0, 1));
  EXPECT_EQ(eventsOf<PipelineFileFailed>(events).size(), 1u);
  EXPECT_EQ(db->getMediaByPath(at(QStringLiteral("a.jpg"))), std::nullopt);
  EXPECT_TRUE(db->getMediaByPath(at(QStringLiteral("b.jpg"))).has_value());
}

TEST_F(PipelineTest, MissingRootsCompleteWithNothing) {
  const auto events = runAll({dir.filePath(QStringLiteral("nowhere")), QString()});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(totalsOf(events.back()), totals(0, 0, 0));
}

// ---- what the totals tell apart

// What a file of the table holds; made when the test runs, not when the table is built.
enum class Content { redPhoto, bluePhoto, brokenJpeg, nothing, words };

QByteArray bytesOf(Content content) {
  switch (content) {
    case Content::redPhoto: return jpegOf(20, 10, Qt::red);
    case Content::bluePhoto: return jpegOf(20, 10, Qt::blue);
    case Content::brokenJpeg: return kBrokenJpeg;
    case Content::nothing: return QByteArray();
    case Content::words: return QByteArray("plain words, no picture");
  }
  return QByteArray();
}

struct ScanFile {
  const char* name;
  Content content;
};

struct CountCase {
  const char* name;
  std::vector<ScanFile> earlier;  // indexed by a first scan
  std::vector<ScanFile> later;    // written after it, before the scan counted
  PipelineTotals expected;
};

class PipelineCountTest : public PipelineTest, public ::testing::WithParamInterface<CountCase> {};

// A scan counts the files the library already holds apart from the new ones it could not read
// and from those named as photos whose content is something else; the counts add up to every
// file it met, and each event carries them as they stood.
TEST_P(PipelineCountTest, TheTotalsTellAlreadyIndexedFromUnreadableAndOtherContent) {
  const CountCase& c = GetParam();
  ASSERT_TRUE(QDir().mkpath(root()));
  for (const ScanFile& file : c.earlier) writeBytes(at(QString::fromUtf8(file.name)), bytesOf(file.content));
  if (!c.earlier.empty()) ASSERT_EQ(totalsOf(runAll({root()}).back()).processed, qint64(c.earlier.size()));
  for (const ScanFile& file : c.later) writeBytes(at(QString::fromUtf8(file.name)), bytesOf(file.content));

  const auto events = runAll({root()});
  const PipelineTotals last = totalsOf(events.back());
  EXPECT_EQ(last, c.expected);
  EXPECT_EQ(last.alreadyIndexed + last.notMedia + last.unreadable(), last.skipped);
  // The counts grow with the skipped events, each by the kind of file it was.
  const std::vector<PipelineFileSkipped> skipped = eventsOf<PipelineFileSkipped>(events);
  ASSERT_EQ(qint64(skipped.size()), c.expected.skipped);
  qint64 already = 0;
  qint64 other = 0;
  for (const PipelineFileSkipped& event : skipped) {
    if (event.why == PipelineSkip::alreadyIndexed) ++already;
    if (event.why == PipelineSkip::notMedia) ++other;
    EXPECT_EQ(event.alreadyIndexed, already);
    EXPECT_EQ(event.notMedia, other);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PipelineCountTest,
    ::testing::Values(
        CountCase{"newOnly", {}, {{"a.jpg", Content::redPhoto}, {"b.jpg", Content::bluePhoto}}, totals(2, 0, 0)},
        CountCase{"alreadyOnly", {{"a.jpg", Content::redPhoto}, {"b.jpg", Content::bluePhoto}}, {}, totals(0, 2, 0, 2)},
        CountCase{"mixed", {{"a.jpg", Content::redPhoto}}, {{"b.jpg", Content::bluePhoto}}, totals(1, 1, 0, 1)},
        // A new JPEG that does not decode could not be read: it is not "already indexed".
        CountCase{"unreadableNewFile",
                  {{"a.jpg", Content::redPhoto}},
                  {{"b.jpg", Content::bluePhoto}, {"broken.jpg", Content::brokenJpeg}},
                  totals(1, 2, 0, 1)},
        CountCase{"emptyFile", {}, {{"empty.jpg", Content::nothing}}, totals(0, 1, 0)},
        CountCase{"otherContent", {}, {{"notes.jpg", Content::words}}, totals(0, 1, 0, 0, 1)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the file read is the file checked

// How a photo's name comes to lead to another file between the scan's check of the file and the
// steps that read it.
enum class Swap { renamedOver, hardLinked, symbolicLinked };

std::string nameOf(Swap swap) {
  switch (swap) {
    case Swap::renamedOver: return "renamed_over";
    case Swap::hardLinked: return "hard_linked";
    case Swap::symbolicLinked: return "symbolic_linked";
  }
  return {};
}
void PrintTo(Swap swap, std::ostream* os) { *os << nameOf(swap); }

class CheckedFileSwapTest : public PipelineTest, public ::testing::WithParamInterface<Swap> {
 protected:
  // Gives `name` to `other` as the case says.
  static void swapTo(const QString& name, const QString& other) {
    const QByteArray to = QFile::encodeName(name);
    const QByteArray from = QFile::encodeName(other);
    switch (GetParam()) {
      case Swap::renamedOver: ASSERT_EQ(::rename(from.constData(), to.constData()), 0); break;
      case Swap::hardLinked:
        ASSERT_EQ(::unlink(to.constData()), 0);
        ASSERT_EQ(::link(from.constData(), to.constData()), 0);
        break;
      case Swap::symbolicLinked:
        ASSERT_EQ(::unlink(to.constData()), 0);
        ASSERT_EQ(::symlink(from.constData(), to.constData()), 0);
        break;
    }
  }
};

// A public photo checked by the scan, whose name then leads to a private photo with a position:
// the row stored at the name holds the checked photo's pixels and metadata, not the other's.
TEST_P(CheckedFileSwapTest, APhotoIsStoredWithThePixelsAndMetadataOfTheFileChecked) {
  REQUIRE_SCAN_FIXTURES();
  const QString name = at(QStringLiteral("a.jpg"));
  writeBytes(name, jpegOf(20, 10, Qt::red));
  const QString privatePhoto = dir.filePath(QStringLiteral("vault/p.jpg"));
  ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("vault"))));
  copyFixture(QStringLiteral("full_north.jpg"), privatePhoto);
  const auto scanned = awaitTask(ScannerService().scanFile(name));
  ASSERT_TRUE(scanned.has_value());
  swapTo(name, privatePhoto);

  const auto outcome = awaitTask(pipeline._processImage(*scanned));
  ASSERT_TRUE(std::holds_alternative<PipelineService::ProcessProcessed>(outcome));
  const auto row = db->getMediaByPath(name);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->fileHash, scanned->fileHash);
  EXPECT_EQ(row->metadata.latitude, std::nullopt);
  EXPECT_EQ(row->metadata.cameraMake, std::nullopt);
  EXPECT_EQ(row->metadata.originalWidth, 20);
  EXPECT_EQ(row->metadata.originalHeight, 10);
  const QImage thumbnail(*row->thumbnailPath);
  ASSERT_FALSE(thumbnail.isNull());
  const QColor middle = thumbnail.pixelColor(thumbnail.width() / 2, thumbnail.height() / 2);
  EXPECT_GT(middle.red(), 200);
  EXPECT_LT(middle.blue(), 60);
}

// The same for a video, through the real probe and frame tools: its duration and its frames are
// the checked video's.
TEST_P(CheckedFileSwapTest, AVideoIsStoredWithTheProbeAndFramesOfTheFileChecked) {
  ZENTU_REQUIRE_VIDEO_FIXTURES();
  FfprobeVideoMetadataReader probe;
  MetadataService probed{&probe};
  const std::unique_ptr<FrameExtractor> realFrames = defaultFrameExtractor();
  PipelineService service(*db, thumbnails, probed, *realFrames, clock);
  const QString name = at(QStringLiteral("clip.mp4"));
  ASSERT_TRUE(QDir().mkpath(root()));
  ASSERT_TRUE(QFile::copy(fixture("silent.mp4"), name));  // 4 s, 320 x 240
  const QString privateVideo = dir.filePath(QStringLiteral("vault/v.mp4"));
  ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("vault"))));
  ASSERT_TRUE(QFile::copy(fixture("anamorphic.mp4"), privateVideo));  // 1 s, shown 853 x 480
  const auto scanned = awaitTask(ScannerService().scanFile(name));
  ASSERT_TRUE(scanned.has_value());
  swapTo(name, privateVideo);

  std::optional<PipelineService::ProcessOutcome> outcome;
  auto run = [&]() -> QCoro::Task<void> {
    auto steps = service._processVideo(*scanned);
    auto it = co_await steps.begin();
    while (it != steps.end()) {
      if (const auto* end = std::get_if<PipelineService::VideoOutcomeYield>(&*it)) outcome = end->outcome;
      co_await ++it;
    }
  };
  awaitTask(run());
  ASSERT_TRUE(outcome && std::holds_alternative<PipelineService::ProcessProcessed>(*outcome));
  const auto row = db->getMediaByPath(name);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->durationMs, 4000);
  EXPECT_EQ(row->metadata.originalWidth, 320);
  EXPECT_EQ(row->metadata.originalHeight, 240);
  const QImage poster(*row->thumbnailPath);
  ASSERT_FALSE(poster.isNull());
  EXPECT_EQ(poster.width() * 3, poster.height() * 4);  // 4:3, not the other video's 16:9
}

INSTANTIATE_TEST_SUITE_P(Swaps, CheckedFileSwapTest,
                         ::testing::Values(Swap::renamedOver, Swap::hardLinked, Swap::symbolicLinked),
                         [](const auto& info) { return nameOf(info.param); });

TEST_F(PipelineTest, UndecodablePhotoIsSkippedAsDecodeFailedWithoutARow) {
  writeBytes(at(QStringLiteral("broken.jpg")), kBrokenJpeg);
  const auto scanned = awaitTask(ScannerService().scanFile(at(QStringLiteral("broken.jpg"))));
  ASSERT_TRUE(scanned.has_value());
  const auto outcome = awaitTask(pipeline._processImage(*scanned));
  ASSERT_TRUE(std::holds_alternative<PipelineService::ProcessSkipped>(outcome));
  EXPECT_EQ(std::get<PipelineService::ProcessSkipped>(outcome).reason, QStringLiteral("decode_failed"));
  EXPECT_EQ(db->countMedia(), 0);
}

// ---- several files at once

// A thumbnail step on its own pool that counts how many run at the same time. The first `gate`
// calls hold until `gate` of them have started, so the run can only get past them when it
// really keeps that many in flight. (The wait is bounded only so that a fault fails the test
// instead of hanging it.)
class CountingThumbnailStep {
 public:
  CountingThumbnailStep(const ThumbnailService& service, int gate) : _service(service), _gate(gate) {
    _pool.setMaxThreadCount(gate);
  }

  PipelineService::PhotoThumbnailStep step() {
    return [this](std::shared_ptr<const CheckedFile> file, QString hash) -> QCoro::Task<std::optional<ThumbnailResult>> {
      std::optional<ThumbnailResult> result = co_await runOnWorker([this, file, hash] { return work(file, hash); }, &_pool);
      co_return result;
    };
  }

  int mostAtOnce() const {
    std::lock_guard lock(_mutex);
    return _mostAtOnce;
  }
  ~CountingThumbnailStep() { _pool.waitForDone(); }

 private:
  std::optional<ThumbnailResult> work(const std::shared_ptr<const CheckedFile>& file, const QString& hash) {
    {
      std::unique_lock lock(_mutex);
      const int call = _started++;
      _mostAtOnce = std::max(_mostAtOnce, ++_running);
      _changed.notify_all();
      if (call < _gate) _changed.wait_for(lock, std::chrono::seconds(30), [this] { return _started >= _gate; });
    }
    struct Leave {
      CountingThumbnailStep* self;
      ~Leave() {
        std::lock_guard lock(self->_mutex);
        --self->_running;
      }
    } leave{this};
    QFile source;
    if (!file->reopen(source)) throw ThumbnailIoError(file->path());
    return _service._processBytesNow(source.readAll(), hash);
  }

  const ThumbnailService& _service;
  const int _gate;
  QThreadPool _pool;
  mutable std::mutex _mutex;
  std::condition_variable _changed;
  int _started = 0;
  int _running = 0;
  int _mostAtOnce = 0;
};

// What a run says, without the item ids' origin: kind, totals and, for indexed files, the row.
std::vector<std::string> describe(const std::vector<PipelineEvent>& events) {
  std::vector<std::string> lines;
  for (const PipelineEvent& event : events) {
    const PipelineTotals& t = totalsOf(event);
    std::string line = std::to_string(event.index()) + " " + std::to_string(t.processed) + "/" +
                       std::to_string(t.skipped) + "/" + std::to_string(t.failed);
    if (const auto* p = std::get_if<PipelineFileProcessed>(&event)) {
      line += " " + p->item.filePath.toStdString() + " #" + std::to_string(p->item.id.value_or(-1)) + " " +
              std::to_string(p->item.metadata.blurScore.value_or(-1)) + " " +
              p->item.metadata.dominantColors.value_or(QString()).toStdString();
    }
    if (const auto* f = std::get_if<PipelineVideoFrameProcessed>(&event)) {
      line += " " + f->videoPath.toStdString() + " " + std::to_string(f->framesDone);
    }
    lines.push_back(line);
  }
  return lines;
}

TEST_F(PipelineTest, PhotosOverlapYetEventsRowsAndTotalsMatchOneAtATime) {
  REQUIRE_SCAN_FIXTURES();
  makePhotoTree();
  for (int k = 0; k < 4; ++k) writeBytes(at(QStringLiteral("more/p%1.jpg").arg(k)), jpegOf(30 + k, 20, QColor(k * 60, 90, 30)));
  // The video has a root of its own, after the photos.
  const QString videos = dir.filePath(QStringLiteral("videos"));
  writeBytes(videos + QStringLiteral("/clip.mp4"), mp4Header());
  VideoMetadataResult probe;
  probe.durationMs = 3000;
  videoReader.answer = probe;
  frames.frames = {{0, jpegOf(40, 30, Qt::white)}, {1000, jpegOf(40, 30, Qt::gray)}};
  // A photo whose display thumbnail cannot be written fails.
  ASSERT_TRUE(QDir().mkpath(thumbnails.displayThumbnailPathFor(sha256sumOf(at(QStringLiteral("more/p2.jpg"))))));
  // A photo already in the library before the run.
  MediaItem known;
  known.filePath = at(QStringLiteral("more/p3.jpg"));
  known.fileHash = QStringLiteral("known");
  known.mediaType = QStringLiteral("image");
  known.indexedAt = 1;
  // Nested roots: the inner tree is met twice, possibly while its first sighting is in flight.
  const QStringList roots{root(), at(QStringLiteral("sub")), at(QStringLiteral("more")), videos};

  struct Outcome {
    std::vector<std::string> events;
    std::vector<MediaItem> rows;
    int mostAtOnce = 0;
  };
  const auto runWith = [&](int filesInFlight, Outcome& outcome) {
    QTemporaryDir cache;
    ThumbnailService own{cache.filePath(QStringLiteral("thumbnails")), defaultHeicDecoder(), clock};
    ASSERT_TRUE(QDir().mkpath(own.displayThumbnailPathFor(sha256sumOf(at(QStringLiteral("more/p2.jpg"))))));
    auto library = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
    library->insertMedia(known);
    CountingThumbnailStep counting(own, std::min(filesInFlight, 3));
    PipelineService::Options options;
    options.filesInFlight = filesInFlight;
    options.photoThumbnailStep = counting.step();
    PipelineService service(*library, own, metadata, frames, clock, options);
    ASSERT_EQ(service.filesInFlight(), filesInFlight);

    const auto events = runToEnd(service, roots);
    outcome.events = describe(events);
    outcome.rows = storedRowsOf(*library, events);
    EXPECT_EQ(library->countMedia(), static_cast<qint64>(outcome.rows.size()) + 1);
    outcome.mostAtOnce = counting.mostAtOnce();
  };

  Outcome one;
  Outcome many;
  runWith(1, one);
  runWith(16, many);
  EXPECT_EQ(one.mostAtOnce, 1);
  EXPECT_EQ(many.mostAtOnce, 3);
  EXPECT_EQ(many.events, one.events);
  ASSERT_FALSE(one.events.empty());
  // Indexed: 6 photos of the tree, p0, p1 and the video. Skipped: the broken photo, the known
  // p3 and every second sighting of the inner trees but p2, which fails both times.
  EXPECT_EQ(one.events.back(), "4 9/7/2");
  ASSERT_EQ(many.rows.size(), one.rows.size());
  for (size_t k = 0; k < one.rows.size(); ++k) {
    EXPECT_EQ(many.rows[k].metadata, one.rows[k].metadata);
    EXPECT_EQ(many.rows[k].fileHash, one.rows[k].fileHash);
  }
}

// ---- videos

struct PipelineVideoCase {
  const char* name;
  std::optional<qint64> durationMs;
  std::vector<QByteArray> frames;
  std::optional<int> poster;  // the frame index the row's size comes from; none: skipped
};
void PrintTo(const PipelineVideoCase& c, std::ostream* out) { *out << c.name; }

// Frame k is 40 + 2k pixels wide, so the stored width tells which frame became the poster.
QByteArray frame(int k, bool bright) { return jpegOf(40 + 2 * k, 30, bright ? QColor(200, 200, 200) : QColor(5, 5, 5)); }

std::vector<QByteArray> framesWhereBright(int count, std::initializer_list<int> bright) {
  std::vector<QByteArray> result;
  for (int k = 0; k < count; ++k) result.push_back(frame(k, std::find(bright.begin(), bright.end(), k) != bright.end()));
  return result;
}

class PipelineVideoTest : public PipelineTest, public ::testing::WithParamInterface<PipelineVideoCase> {};

TEST_P(PipelineVideoTest, FramesPosterAndOutcome) {
  const PipelineVideoCase& c = GetParam();
  writeBytes(at(QStringLiteral("clip.mp4")), mp4Header());
  // The probe gives no size, so the row takes the poster's, which tells which frame it was.
  VideoMetadataResult probe;
  probe.durationMs = c.durationMs;
  probe.creationTime = 1'559'383'200;
  probe.latitude = 48.8577;
  probe.longitude = 2.295;
  probe.make = QStringLiteral("Apple");
  videoReader.answer = probe;
  for (size_t k = 0; k < c.frames.size(); ++k) frames.frames.push_back({static_cast<qint64>(k) * 1000, c.frames[k]});

  const auto events = runAll({root()});

  // A frame event per frame handled, before the video's outcome.
  const qint64 frameCount = c.durationMs && *c.durationMs > 0 ? static_cast<qint64>(c.frames.size()) : 0;
  const auto frameEvents = eventsOf<PipelineVideoFrameProcessed>(events);
  ASSERT_EQ(static_cast<qint64>(frameEvents.size()), frameCount);
  for (size_t k = 0; k < frameEvents.size(); ++k) {
    EXPECT_EQ(frameEvents[k].framesDone, static_cast<int>(k) + 1);
    EXPECT_EQ(frameEvents[k].frameCount, static_cast<int>(frameCount));
    EXPECT_EQ(frameEvents[k].videoPath, at(QStringLiteral("clip.mp4")));
    EXPECT_EQ(static_cast<const PipelineTotals&>(frameEvents[k]), totals(0, 0, 0));
  }
  if (!c.durationMs || *c.durationMs <= 0) EXPECT_EQ(frames.calls, 0);

  const auto row = db->getMediaByPath(at(QStringLiteral("clip.mp4")));
  if (!c.poster) {
    EXPECT_EQ(totalsOf(events.back()), totals(0, 1, 0));
    EXPECT_EQ(row, std::nullopt);
    return;
  }
  EXPECT_EQ(totalsOf(events.back()), totals(1, 0, 0));
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->mediaType, QStringLiteral("video"));
  EXPECT_EQ(row->durationMs, c.durationMs);
  EXPECT_EQ(row->metadata.durationMs, c.durationMs);
  EXPECT_EQ(row->metadata.originalWidth, 40 + 2 * *c.poster);
  EXPECT_EQ(row->metadata.originalHeight, 30);
  // On the computer's clock (UTC here), until the location job knows its position's zone.
  EXPECT_EQ(row->metadata.dateTaken, 1'559'383'200);
  EXPECT_EQ(row->metadata.dateTakenUtc, 1'559'383'200);
  EXPECT_TRUE(row->metadata.dateTakenZonePending);
  EXPECT_EQ(row->metadata.cameraMake, QStringLiteral("Apple"));
  EXPECT_EQ(row->metadata.fileExtension, QStringLiteral("mp4"));
  EXPECT_EQ(row->thumbnailPath, thumbnails.displayThumbnailPathFor(row->fileHash));
  const auto stored = awaitTask(thumbnails.readFrameThumbnails(row->fileHash));
  EXPECT_EQ(stored.size(), c.frames.size());
}

INSTANTIATE_TEST_SUITE_P(
    Videos, PipelineVideoTest,
    ::testing::Values(PipelineVideoCase{"three_bright_frames", 5000, framesWhereBright(3, {0, 1, 2}), 0},
                      PipelineVideoCase{"first_ten_black", 12000, framesWhereBright(12, {}), 0},
                      PipelineVideoCase{"fourth_frame_first_bright", 12000, framesWhereBright(12, {3, 4}), 3},
                      PipelineVideoCase{"only_twelfth_bright", 12000, framesWhereBright(12, {11}), 0},
                      PipelineVideoCase{"undecodable_poster", 3000, {kBrokenJpeg, frame(1, false)}, std::nullopt},
                      PipelineVideoCase{"no_frames", 3000, {}, std::nullopt},
                      PipelineVideoCase{"no_duration", std::nullopt, framesWhereBright(2, {0}), std::nullopt},
                      PipelineVideoCase{"zero_duration", 0, framesWhereBright(2, {0}), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the video tools (FFmpeg is only recommended by the package) the photos are indexed and
// each video is passed over with its path and what to install, counted apart from the unreadable.
TEST_F(PipelineTest, WithoutTheVideoToolsAVideoIsSkippedSayingWhatToInstall) {
  writeBytes(at(QStringLiteral("a.jpg")), jpegOf(20, 10, Qt::red));
  writeBytes(at(QStringLiteral("clip.mp4")), mp4Header());
  writeBytes(at(QStringLiteral("other.mov")), mp4Header());
  videoReader.answer = std::nullopt;  // no ffprobe either
  frames.missing = QStringLiteral("videos need FFmpeg, which the ffmpeg package installs");

  const auto events = runAll({root()});

  PipelineTotals expected = totals(1, 2, 0);
  expected.needVideoTools = 2;
  EXPECT_EQ(totalsOf(events.back()), expected);
  EXPECT_EQ(expected.unreadable(), 0);
  const auto skipped = eventsOf<PipelineFileSkipped>(events);
  ASSERT_EQ(skipped.size(), 2u);
  QStringList paths;
  for (const PipelineFileSkipped& video : skipped) {
    EXPECT_EQ(video.why, PipelineSkip::needVideoTools);
    EXPECT_EQ(video.reason, *frames.missing);
    paths << video.path;
  }
  paths.sort();
  EXPECT_EQ(paths, (QStringList{at(QStringLiteral("clip.mp4")), at(QStringLiteral("other.mov"))}));
  EXPECT_EQ(db->getMediaByPath(at(QStringLiteral("clip.mp4"))), std::nullopt);
  EXPECT_TRUE(db->getMediaByPath(at(QStringLiteral("a.jpg"))).has_value());
}

TEST_F(PipelineTest, PhotoLibraryVideosAreStoredUnderTheirOwnPathAndSource) {
  writeBytes(at(QStringLiteral("copy.mp4")), mp4Header());
  VideoMetadataResult probe;
  probe.durationMs = 2000;
  videoReader.answer = probe;
  frames.frames = {{0, frame(0, true)}};
  const auto scanned = awaitTask(ScannerService().scanFile(at(QStringLiteral("copy.mp4"))));
  ASSERT_TRUE(scanned.has_value());

  std::optional<PipelineService::ProcessOutcome> outcome;
  auto run = [&]() -> QCoro::Task<void> {
    auto steps = pipeline._processVideo(*scanned, QStringLiteral("photokit"), QStringLiteral("asset-1"),
                                        QStringLiteral("photokit://asset-1"));
    auto it = co_await steps.begin();
    while (it != steps.end()) {
      if (const auto* end = std::get_if<PipelineService::VideoOutcomeYield>(&*it)) outcome = end->outcome;
      co_await ++it;
    }
  };
  awaitTask(run());
  ASSERT_TRUE(outcome && std::holds_alternative<PipelineService::ProcessProcessed>(*outcome));
  const auto row = db->getMediaByPath(QStringLiteral("photokit://asset-1"));
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->source, QStringLiteral("photokit"));
  EXPECT_EQ(row->assetLocalId, QStringLiteral("asset-1"));
}

// ---- videos in flight

// Coroutines on the loop wait at it until `expected` parties have arrived, or until the test
// opens it. (A long bound opens it too, only so that a fault fails the test instead of hanging
// it; timedOut() then tells.)
class Rendezvous {
 public:
  explicit Rendezvous(int expected) : _expected(expected) {
    _bound.setSingleShot(true);
    QObject::connect(&_bound, &QTimer::timeout, [this] {
      _timedOut = true;
      open();
    });
    _bound.start(std::chrono::seconds(30));
  }
  Rendezvous(const Rendezvous&) = delete;
  Rendezvous& operator=(const Rendezvous&) = delete;

  void arrive() {
    if (++_arrived >= _expected) open();
  }
  void open() {
    if (_open) return;
    _open = true;
    _bound.stop();
    // Resumed from the loop, not from inside whoever opened it.
    for (std::coroutine_handle<> waiting : std::exchange(_waiting, {})) {
      QTimer::singleShot(0, [waiting] { waiting.resume(); });
    }
  }
  bool timedOut() const { return _timedOut; }

  auto wait() {
    struct Awaiter {
      Rendezvous& gate;
      bool await_ready() const { return gate._open; }
      void await_suspend(std::coroutine_handle<> waiting) { gate._waiting.push_back(waiting); }
      void await_resume() const {}
    };
    return Awaiter{*this};
  }

 private:
  int _expected;
  int _arrived = 0;
  bool _open = false;
  bool _timedOut = false;
  QTimer _bound;
  std::vector<std::coroutine_handle<>> _waiting;
};

// A probe that gives every video 3 s, or what `durations` says for its file name.
class VideoReaderByName final : public VideoMetadataReader {
 public:
  std::map<QString, std::optional<qint64>> durations;
  QCoro::Task<std::optional<VideoMetadataResult>> read(std::shared_ptr<const CheckedFile> video) override {
    VideoMetadataResult result;
    const auto found = durations.find(QFileInfo(video->path()).fileName());
    result.durationMs = found == durations.end() ? std::optional<qint64>(3000) : found->second;
    co_return result;
  }
};

// Gives each video the frames `frames` lists for its file name (three bright ones otherwise)
// and fails for the names in `failing`. It counts the extractions at work; with a gate, each
// arrives there and waits before its first frame.
class ScriptedFrameExtractor final : public FrameExtractor {
 public:
  std::map<QString, std::vector<QByteArray>> frames;
  std::set<QString> failing;
  Rendezvous* gate = nullptr;
  std::function<void()> onStart;
  int started = 0;
  int atWork = 0;
  int mostAtWork = 0;

  QCoro::AsyncGenerator<FrameResult> extractFrames(std::shared_ptr<const CheckedFile> video, qint64) override {
    const QString name = QFileInfo(video->path()).fileName();
    ++started;
    mostAtWork = std::max(mostAtWork, ++atWork);
    struct Leave {
      int& count;
      ~Leave() { --count; }
    } leave{atWork};
    if (onStart) onStart();
    if (gate) {
      gate->arrive();
      co_await gate->wait();
    }
    if (failing.count(name) > 0) throw std::runtime_error("the frame tool failed");
    const auto found = frames.find(name);
    const std::vector<QByteArray> own = found != frames.end() ? found->second : framesWhereBright(3, {0, 1, 2});
    for (size_t k = 0; k < own.size(); ++k) co_yield FrameResult{static_cast<qint64>(k) * 1000, own[k]};
  }
};

// The kinds of a run's events, one letter each: P processed, S skipped, X failed, F frame,
// C completed.
std::string kindsOf(const std::vector<PipelineEvent>& events) {
  std::string kinds;
  for (const PipelineEvent& event : events) kinds += "PSXFC"[event.index()];
  return kinds;
}

// ---- the pixel budget

// A HEIC file as far as the scan and the thumbnail step look at it: the brand, and the size of
// its picture in an "ispe" property. `tag` makes each file's content its own.
QByteArray heicDeclaring(quint32 width, quint32 height, const QByteArray& tag) {
  const auto be32 = [](quint32 v) {
    const char bytes[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(bytes, 4);
  };
  const auto box = [&](const char* type, const QByteArray& content) { return be32(8 + content.size()) + type + content; };
  const QByteArray ispe = box("ispe", QByteArray(4, '\0') + be32(width) + be32(height));
  const QByteArray meta = box("meta", QByteArray(4, '\0') + box("iprp", box("ipco", ispe)));
  return box("ftyp", QByteArray("heic") + QByteArray(4, '\0') + "mif1heic") + meta + box("free", tag);
}

// Decodes those files into a small JPEG, and counts the pixels of the pictures it is decoding
// at once, as their files declare them. A decode waits until a second one is under way, or
// until the others wait for room in the budget, or until no other can come: so without a bound
// the pictures in flight are decoded together, and with one the count shows what it allows.
class CountingHeicDecoder final : public HeicDecoder {
 public:
  CountingHeicDecoder(const PixelBudget& budget, int files) : _budget(budget), _files(files) {}

  std::optional<QByteArray> decodeToJpeg(const QByteArray& bytes) const override {
    const qint64 pixels = static_cast<qint64>(largestHeifImagePixels(byteSpan(bytes)));
    {
      const std::lock_guard lock(_mutex);
      ++_active;
      ++_entered;
      _activePixels += pixels;
      mostPixels = std::max(mostPixels, _activePixels);
      mostAtOnce = std::max(mostAtOnce, _active);
    }
    while (true) {
      {
        const std::lock_guard lock(_mutex);
        if (_active >= 2 || _entered == _files) break;
      }
      if (_budget.waiting() > 0) break;
      std::this_thread::yield();
    }
    {
      const std::lock_guard lock(_mutex);
      --_active;
      _activePixels -= pixels;
    }
    return jpegOf(64, 48, Qt::darkCyan);
  }

  mutable qint64 mostPixels = 0;
  mutable int mostAtOnce = 0;

 private:
  const PixelBudget& _budget;
  const int _files;
  mutable std::mutex _mutex;
  mutable int _active = 0;
  mutable int _entered = 0;
  mutable qint64 _activePixels = 0;
};

// However many pictures are in flight and however many threads work on them, the pixels decoded
// at once stay within the budget; pictures that fit together are still decoded side by side.
TEST_F(PipelineTest, ThePixelsDecodedAtOnceStayWithinTheBudget) {
  constexpr qint64 kBudget = 10'000'000;
  constexpr int kFiles = 6;
  QThreadPool& pool = *workerPool();
  const int threads = pool.maxThreadCount();
  pool.setMaxThreadCount(std::max(threads, 8));
  struct Case {
    const char* name;
    quint32 side;  // of each square picture
    int mostAtOnce;
  };
  for (const Case& c : {Case{"large", 2600, 1}, Case{"small", 1000, 3}}) {
    SCOPED_TRACE(c.name);
    QTemporaryDir work;
    const QString folder = work.filePath(QStringLiteral("pictures"));
    for (int k = 0; k < kFiles; ++k) {
      writeBytes(folder + QStringLiteral("/p%1.heic").arg(k), heicDeclaring(c.side, c.side, QByteArray::number(k)));
    }
    auto budget = std::make_shared<PixelBudget>(kBudget);
    auto decoder = std::make_shared<CountingHeicDecoder>(*budget, kFiles);
    ThumbnailService bounded(work.filePath(QStringLiteral("thumbnails")), decoder, clock, budget);
    auto library = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
    PipelineService::Options options;
    options.filesInFlight = kFiles;
    PipelineService service(*library, bounded, metadata, frames, clock, options);

    const auto events = runToEnd(service, {folder});
    EXPECT_EQ(totalsOf(events.back()), totals(kFiles, 0, 0));
    EXPECT_LE(decoder->mostPixels, kBudget);
    if (c.mostAtOnce == 1) {
      EXPECT_EQ(decoder->mostAtOnce, 1);
    } else {
      EXPECT_GE(decoder->mostAtOnce, 2);
    }
    EXPECT_EQ(budget->held(), 0);
  }
  pool.setMaxThreadCount(threads);
}

class PipelineFlightTest : public PipelineTest {
 protected:
  VideoReaderByName probe;
  MetadataService probedByName{&probe};
  ScriptedFrameExtractor scripted;

  // A service over the fixture's library and thumbnails, with the scripted probe and frames.
  std::unique_ptr<PipelineService> makeService(int filesInFlight, int videosInFlight = 0,
                                               PipelineService::PhotoThumbnailStep step = {}) {
    PipelineService::Options options;
    options.filesInFlight = filesInFlight;
    options.videosInFlight = videosInFlight;
    options.photoThumbnailStep = std::move(step);
    return std::make_unique<PipelineService>(*db, thumbnails, probedByName, scripted, clock, std::move(options));
  }

  QString folder(const QString& name) const { return dir.filePath(name); }
  // Each video's bytes differ, so each has a hash and frame folder of its own.
  static void writeVideo(const QString& path) { writeBytes(path, mp4Header() + path.toUtf8()); }
  static void writePhoto(const QString& path, QColor color) { writeBytes(path, jpegOf(24, 16, color)); }
};

TEST_F(PipelineFlightTest, MixedFolderGivesTheSameEventsAndRowsWithAnyNumberInFlight) {
  const QString top = folder(QStringLiteral("mixed"));
  writePhoto(top + QStringLiteral("/a.jpg"), Qt::red);
  writePhoto(top + QStringLiteral("/b.jpg"), Qt::blue);
  writePhoto(top + QStringLiteral("/c.jpg"), Qt::green);
  writeBytes(top + QStringLiteral("/broken.jpg"), kBrokenJpeg);
  writeVideo(top + QStringLiteral("/ok.mp4"));
  writeVideo(top + QStringLiteral("/late_poster.mp4"));
  scripted.frames[QStringLiteral("late_poster.mp4")] = framesWhereBright(4, {2});
  writeVideo(top + QStringLiteral("/no_duration.mp4"));
  probe.durations[QStringLiteral("no_duration.mp4")] = std::nullopt;
  writeVideo(top + QStringLiteral("/tool_fails.mp4"));
  scripted.failing.insert(QStringLiteral("tool_fails.mp4"));
  writeVideo(top + QStringLiteral("/bad_poster.mp4"));
  scripted.frames[QStringLiteral("bad_poster.mp4")] = {kBrokenJpeg, frame(1, false)};
  writeVideo(top + QStringLiteral("/known.mp4"));
  // The inner tree is met twice, possibly while its first sighting is still in flight.
  writePhoto(top + QStringLiteral("/inner/d.jpg"), Qt::yellow);
  writeVideo(top + QStringLiteral("/inner/e.mp4"));
  MediaItem known;
  known.filePath = top + QStringLiteral("/known.mp4");
  known.fileHash = QStringLiteral("known");
  known.mediaType = QStringLiteral("video");
  known.indexedAt = 1;
  const QStringList roots{top, top + QStringLiteral("/inner")};

  struct Outcome {
    std::vector<std::string> events;
    std::vector<MediaItem> rows;
  };
  const auto runWith = [&](int filesInFlight, Outcome& outcome) {
    QTemporaryDir cache;
    ThumbnailService own{cache.filePath(QStringLiteral("thumbnails")), defaultHeicDecoder(), clock};
    auto library = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
    library->insertMedia(known);
    PipelineService::Options options;
    options.filesInFlight = filesInFlight;
    PipelineService service(*library, own, probedByName, scripted, clock, options);
    const auto events = runToEnd(service, roots);
    outcome.events = describe(events);

    // Each video's frame events run 1/n .. n/n, unbroken, with the totals of the event before
    // them, and come right before that video's own event.
    for (size_t k = 0; k < events.size(); ++k) {
      const auto* frameEvent = std::get_if<PipelineVideoFrameProcessed>(&events[k]);
      if (!frameEvent) continue;
      ASSERT_GT(k, 0u);
      EXPECT_EQ(static_cast<const PipelineTotals&>(*frameEvent), totalsOf(events[k - 1]));
      const auto* previous = std::get_if<PipelineVideoFrameProcessed>(&events[k - 1]);
      EXPECT_EQ(frameEvent->framesDone, previous ? previous->framesDone + 1 : 1);
      if (previous) EXPECT_EQ(previous->videoPath, frameEvent->videoPath);
      ASSERT_LT(k + 1, events.size());
      if (std::holds_alternative<PipelineVideoFrameProcessed>(events[k + 1])) continue;
      EXPECT_EQ(frameEvent->framesDone, frameEvent->frameCount);
      EXPECT_FALSE(std::holds_alternative<PipelineCompleted>(events[k + 1]));
      if (const auto* processed = std::get_if<PipelineFileProcessed>(&events[k + 1])) {
        EXPECT_EQ(processed->item.filePath, frameEvent->videoPath);
        // Every frame of an indexed video has its thumbnail.
        const auto stored = awaitTask(own.readFrameThumbnails(processed->item.fileHash));
        EXPECT_EQ(static_cast<int>(stored.size()), frameEvent->frameCount);
      }
    }
    outcome.rows = storedRowsOf(*library, events);
    EXPECT_EQ(library->countMedia(), static_cast<qint64>(outcome.rows.size()) + 1);
  };

  Outcome one;
  Outcome many;
  runWith(1, one);
  runWith(6, many);
  EXPECT_EQ(many.events, one.events);
  ASSERT_FALSE(one.events.empty());
  // Indexed: a, b, c, d, ok, late_poster and e. Skipped: the broken photo, the video without a
  // duration, the one whose poster does not decode, the known one and the second sightings of
  // d and e. Failed: the video whose frames could not be taken.
  EXPECT_EQ(one.events.back(), "4 7/6/1");
  ASSERT_EQ(many.rows.size(), one.rows.size());
  for (size_t k = 0; k < one.rows.size(); ++k) {
    EXPECT_EQ(many.rows[k].metadata, one.rows[k].metadata);
    EXPECT_EQ(many.rows[k].fileHash, one.rows[k].fileHash);
    EXPECT_EQ(QFileInfo(many.rows[k].thumbnailPath.value_or(QString())).fileName(),
              QFileInfo(one.rows[k].thumbnailPath.value_or(QString())).fileName());
  }
  const auto latePoster = std::find_if(one.rows.begin(), one.rows.end(), [](const MediaItem& row) {
    return row.filePath.endsWith(QStringLiteral("late_poster.mp4"));
  });
  ASSERT_NE(latePoster, one.rows.end());
  EXPECT_EQ(latePoster->metadata.originalWidth, 40 + 2 * 2);  // its first bright frame
}

// A failure after a row's insert and before its fingerprints are stored, as when the process
// is killed right there: no row is left without them, and the next scan indexes the files.
TEST_F(PipelineFlightTest, ARowIsNeverStoredWithoutItsFingerprints) {
  const QString top = folder(QStringLiteral("fingerprints"));
  writePhoto(top + QStringLiteral("/a.jpg"), Qt::red);
  writePhoto(top + QStringLiteral("/b.jpg"), Qt::blue);
  writeVideo(top + QStringLiteral("/c.mp4"));
  db->rawSelect(QStringLiteral("CREATE TEMP TRIGGER fingerprint_write_fails BEFORE UPDATE OF phash ON media "
                               "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END"));
  auto service = makeService(2);
  const auto failing = runToEnd(*service, {top});
  EXPECT_EQ(totalsOf(failing.back()), totals(0, 0, 3));
  EXPECT_EQ(db->countMedia(), 0);
  EXPECT_EQ(db->countMediaNeedingFingerprintBackfill(), 0);

  db->rawSelect(QStringLiteral("DROP TRIGGER fingerprint_write_fails"));
  const auto again = runToEnd(*service, {top});
  EXPECT_EQ(totalsOf(again.back()), totals(3, 0, 0));
  for (const MediaItem& row : storedRowsOf(*db, again)) {
    EXPECT_TRUE(db->getMediaFingerprint(*row.id).phash.has_value()) << row.filePath.toStdString();
  }
  EXPECT_EQ(db->countMediaNeedingFingerprintBackfill(), 0);
}

// ---- batches

// A scan's rows go to the library in a few transactions, on a worker's connection: one commit
// per file on the loop held it for the disk's sync of every row. Each file is reported only once
// its row is stored.
TEST_F(PipelineFlightTest, AScanWritesItsRowsInAFewCommitsOffTheLoop) {
  constexpr int kPhotos = 120;
  const QString top = folder(QStringLiteral("many"));
  for (int k = 0; k < kPhotos; ++k) {
    writePhoto(top + QStringLiteral("/p%1.jpg").arg(k, 3, 10, QLatin1Char('0')), QColor::fromHsv(k * 3, 200, 200));
  }
  const QThread* loop = QThread::currentThread();
  std::atomic<int> loopCommits{0};
  std::atomic<int> workerCommits{0};
  SqliteCommitCounter counter([&](long long) { ++(QThread::currentThread() == loop ? loopCommits : workerCommits); });
  // Opened anew in a file, so that the counter sees its connections and workers can open their own.
  db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("zentu.db")), clock);
  loopCommits = 0;
  auto service = makeService(4);

  const auto events = runToEnd(*service, {top}, [&](const PipelineEvent& event) {
    if (const auto* processed = std::get_if<PipelineFileProcessed>(&event)) {
      EXPECT_TRUE(db->getMediaByPath(processed->item.filePath).has_value()) << "reported before it was stored";
    }
  });
  EXPECT_EQ(totalsOf(events.back()), totals(kPhotos, 0, 0));
  EXPECT_EQ(storedRowsOf(*db, events).size(), static_cast<size_t>(kPhotos));
  EXPECT_EQ(workerCommits.load(), 2);  // 100 rows, then the last 20
  EXPECT_LE(loopCommits.load(), 1);    // the photo-app bundle list
}

// The watcher stores a file's path between the scan's look-up and its batch's write: that file
// fails alone, and the others of the batch are stored.
TEST_F(PipelineFlightTest, ARowStoredMeanwhileFailsAloneInItsBatch) {
  const QString top = folder(QStringLiteral("race"));
  writePhoto(top + QStringLiteral("/a.jpg"), Qt::red);
  writePhoto(top + QStringLiteral("/b.jpg"), Qt::blue);
  writePhoto(top + QStringLiteral("/c.jpg"), Qt::green);
  MediaItem byWatcher;
  byWatcher.filePath = top + QStringLiteral("/b.jpg");
  byWatcher.fileHash = QStringLiteral("from the watcher");
  byWatcher.mediaType = QStringLiteral("photo");
  byWatcher.indexedAt = 1;
  auto service = makeService(3, 0, [&](std::shared_ptr<const CheckedFile> file, QString hash) {
    if (file->path() == byWatcher.filePath) db->insertMedia(byWatcher);
    return thumbnails.process(file, hash);
  });

  const auto events = runToEnd(*service, {top});
  EXPECT_EQ(totalsOf(events.back()), totals(2, 0, 1));
  const auto failed = eventsOf<PipelineFileFailed>(events);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].path, byWatcher.filePath);
  EXPECT_THAT(failed[0].reason.toStdString(), ::testing::HasSubstr("UNIQUE"));
  EXPECT_EQ(storedRowsOf(*db, events).size(), 2u);
  EXPECT_EQ(db->getMediaByPath(byWatcher.filePath)->fileHash, byWatcher.fileHash);
}

// A cancelled run writes and reports the files it finished; those still in flight are dropped.
TEST_F(PipelineFlightTest, ACancelledRunStoresTheFilesItFinished) {
  constexpr int kPhotos = 6;
  const QString top = folder(QStringLiteral("cancelled"));
  for (int k = 0; k < kPhotos; ++k) {
    writePhoto(top + QStringLiteral("/p%1.jpg").arg(k), QColor::fromHsv(k * 40, 200, 200));
  }
  int started = 0;
  std::unique_ptr<PipelineService> service;
  // One file in flight: the third one starts once the first two are finished, still unwritten
  // (the batch is not full and the clock stands still).
  service = makeService(1, 0, [&](std::shared_ptr<const CheckedFile> file, QString hash) {
    if (++started == 3) service->cancel();
    return thumbnails.process(file, hash);
  });

  const auto events = runToEnd(*service, {top});
  ASSERT_TRUE(std::get<PipelineCompleted>(events.back()).cancelled);
  const qint64 processed = totalsOf(events.back()).processed;
  EXPECT_GE(processed, 2);
  EXPECT_LT(processed, kPhotos);
  EXPECT_EQ(storedRowsOf(*db, events).size(), static_cast<size_t>(processed));
  EXPECT_EQ(db->countMedia(), processed);
}

// ---- failures and broken thumbnails

// Each failed file is logged once, one line with its path and reason; its event carries them,
// and the completion carries the count with a line that says the scan had failures.
TEST_F(PipelineFlightTest, EachFailureIsLoggedOnceWithItsReasonAndTheCompletionCountsThem) {
  const QString top = folder(QStringLiteral("failures"));
  writePhoto(top + QStringLiteral("/a_blocked.jpg"), Qt::red);
  writePhoto(top + QStringLiteral("/b_fine.jpg"), Qt::blue);
  writeVideo(top + QStringLiteral("/c_tool_fails.mp4"));
  scripted.failing.insert(QStringLiteral("c_tool_fails.mp4"));
  // A folder where the display thumbnail of a_blocked.jpg belongs.
  const QString blocked = thumbnails.displayThumbnailPathFor(sha256sumOf(top + QStringLiteral("/a_blocked.jpg")));
  ASSERT_TRUE(QDir().mkpath(blocked));

  auto service = makeService(3);
  ::testing::internal::CaptureStderr();
  const auto events = runToEnd(*service, {top});
  const QString log = QString::fromStdString(::testing::internal::GetCapturedStderr());

  ASSERT_TRUE(std::holds_alternative<PipelineCompleted>(events.back()));
  EXPECT_EQ(totalsOf(events.back()), totals(1, 0, 2));
  const auto failed = eventsOf<PipelineFileFailed>(events);
  ASSERT_EQ(failed.size(), 2u);
  const struct {
    QString path;
    QString reason;
  } expected[] = {{top + QStringLiteral("/a_blocked.jpg"), QStringLiteral("cannot write %1: Is a directory").arg(blocked)},
                  {top + QStringLiteral("/c_tool_fails.mp4"), QStringLiteral("the frame tool failed")}};
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(failed[k].path, expected[k].path);
    EXPECT_EQ(failed[k].reason, expected[k].reason);
    const QString line = QStringLiteral("[pipeline] %1: %2\n").arg(expected[k].path, expected[k].reason);
    EXPECT_EQ(log.count(line), 1) << log.toStdString();
    EXPECT_EQ(log.count(expected[k].path), 1) << log.toStdString();
  }
  EXPECT_TRUE(log.contains(QStringLiteral("[pipeline] scan finished with 2 failed files (1 indexed, 0 skipped)\n")))
      << log.toStdString();
}

// A disk that fills up part-way through a scan: a photo whose thumbnail does not fit fails with
// the reason and leaves no row; every row stored points at a whole thumbnail; once there is
// room again, the next scan indexes the files that failed.
TEST_F(PipelineFlightTest, AFullDiskFailsTheFilesItCutsShortAndTheNextScanIndexesThem) {
  const QString top = folder(QStringLiteral("full"));
  std::mt19937 random(11);
  const auto noisy = [&random] {
    QImage image(200, 150, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, random() | 0xFF000000u);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
  };
  for (int k = 0; k < 3; ++k) {
    writePhoto(top + QStringLiteral("/smooth%1.jpg").arg(k), QColor(40 * k, 90, 200));
    writeBytes(top + QStringLiteral("/noisy%1.png").arg(k), noisy());
  }
  writeVideo(top + QStringLiteral("/clip.mp4"));
  ASSERT_TRUE(QDir().mkpath(thumbnails.folder()));

  auto service = makeService(4);
  std::vector<PipelineEvent> events;
  {
    // Room for the small thumbnails of flat pictures, not for those of noise.
    const FileSizeLimit fullDisk(12 * 1024);
    events = runToEnd(*service, {top});
  }
  EXPECT_EQ(totalsOf(events.back()), totals(4, 0, 3));
  for (const PipelineFileFailed& failed : eventsOf<PipelineFileFailed>(events)) {
    EXPECT_TRUE(failed.path.contains(QStringLiteral("/noisy"))) << failed.path.toStdString();
    EXPECT_TRUE(failed.reason.contains(QStringLiteral("File too large"))) << failed.reason.toStdString();
    EXPECT_EQ(db->getMediaByPath(failed.path), std::nullopt);
  }
  const auto wholeThumbnails = [&] {
    for (const SqlRow& row : db->rawSelect(QStringLiteral("SELECT file_path, thumbnail_path FROM media"))) {
      EXPECT_TRUE(ThumbnailService::isWholeDisplayThumbnail(row.text(QStringLiteral("thumbnail_path")).value_or(QString())))
          << row.text(QStringLiteral("file_path")).value_or(QString()).toStdString();
    }
  };
  wholeThumbnails();

  const auto again = runToEnd(*service, {top});
  EXPECT_EQ(totalsOf(again.back()), totals(3, 4, 0, 4));
  EXPECT_EQ(db->countMedia(), 7);
  wholeThumbnails();
}

// A known file whose row's display thumbnail is missing or not whole is thumbnailed again on
// the next scan: same row, new thumbnail, fingerprint taken from it. A whole one is passed
// over, and so is a file changed in place (its new content is not the row's).
TEST_F(PipelineFlightTest, ARescanRepairsRowsWhoseThumbnailIsMissingOrBroken) {
  const QString top = folder(QStringLiteral("repair"));
  const QStringList names{QStringLiteral("whole.jpg"),     QStringLiteral("missing.jpg"), QStringLiteral("empty.jpg"),
                          QStringLiteral("cut_short.jpg"), QStringLiteral("garbage.jpg"), QStringLiteral("wrong_size.jpg"),
                          QStringLiteral("turned.jpg"),    QStringLiteral("changed.jpg"), QStringLiteral("poster.mp4")};
  for (int k = 0; k < names.size(); ++k) {
    if (names[k].endsWith(QStringLiteral(".mp4"))) {
      writeVideo(top + u'/' + names[k]);
    } else {
      writePhoto(top + u'/' + names[k], QColor::fromHsv(k * 40, 200, 200));
    }
  }
  auto service = makeService(3);
  ASSERT_EQ(totalsOf(runToEnd(*service, {top}).back()), totals(9, 0, 0));

  std::map<QString, MediaItem> before;
  for (const QString& name : names) before[name] = *db->getMediaByPath(top + u'/' + name);
  const auto thumbnailOf = [&](const QString& name) { return *before[name].thumbnailPath; };
  const auto overwrite = [](const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  };
  const QByteArray whole = [&] {
    QFile file(thumbnailOf(QStringLiteral("cut_short.jpg")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }();
  ASSERT_FALSE(whole.isEmpty());
  ASSERT_TRUE(QFile::remove(thumbnailOf(QStringLiteral("missing.jpg"))));
  overwrite(thumbnailOf(QStringLiteral("empty.jpg")), QByteArray());
  overwrite(thumbnailOf(QStringLiteral("cut_short.jpg")), whole.left(whole.size() / 2));
  overwrite(thumbnailOf(QStringLiteral("garbage.jpg")), QByteArray(4096, 'x'));
  overwrite(thumbnailOf(QStringLiteral("wrong_size.jpg")), jpegOf(100, 50, Qt::gray));
  overwrite(thumbnailOf(QStringLiteral("poster.mp4")), whole.left(whole.size() - 10));
  // A row shown turned points at its turned rendering, which is gone.
  const MediaItem& turned = before[QStringLiteral("turned.jpg")];
  db->setRotationCorrection(*turned.id, 1);
  db->updateMediaThumbnail(*turned.id, thumbnails.displayThumbnailPathFor(turned.fileHash, 1), {});
  // Changed in place, and its thumbnail gone: the row is not the file's any more.
  ASSERT_TRUE(QFile::remove(thumbnailOf(QStringLiteral("changed.jpg"))));
  writePhoto(top + QStringLiteral("/changed.jpg"), Qt::black);

  const auto events = runToEnd(*service, {top});
  EXPECT_EQ(totalsOf(events.back()), totals(7, 2, 0, 2));
  EXPECT_EQ(db->countMedia(), 9);
  std::set<QString> repaired;
  for (const MediaItem& row : storedRowsOf(*db, events)) repaired.insert(QFileInfo(row.filePath).fileName());
  EXPECT_EQ(repaired, (std::set<QString>{QStringLiteral("missing.jpg"), QStringLiteral("empty.jpg"),
                                         QStringLiteral("cut_short.jpg"), QStringLiteral("garbage.jpg"),
                                         QStringLiteral("wrong_size.jpg"), QStringLiteral("turned.jpg"),
                                         QStringLiteral("poster.mp4")}));
  for (const QString& name : repaired) {
    SCOPED_TRACE(name.toStdString());
    const MediaItem row = *db->getMediaByPath(top + u'/' + name);
    EXPECT_EQ(row.id, before[name].id);
    ASSERT_TRUE(row.thumbnailPath.has_value());
    EXPECT_TRUE(ThumbnailService::isWholeDisplayThumbnail(*row.thumbnailPath));
    EXPECT_EQ(db->getMediaFingerprint(*row.id).phash, perceptualHashOfThumbnailFile(*row.thumbnailPath));
  }
  EXPECT_EQ(db->getMediaByPath(top + QStringLiteral("/turned.jpg"))->thumbnailPath,
            thumbnails.displayThumbnailPathFor(turned.fileHash, 1));
  // The 24 x 16 photo turned: as small as its source, never enlarged.
  EXPECT_EQ(QImage(thumbnails.displayThumbnailPathFor(turned.fileHash, 1)).size(), QSize(16, 24));
  EXPECT_FALSE(QFileInfo::exists(thumbnailOf(QStringLiteral("changed.jpg"))));

  // Repaired, they are passed over from now on.
  EXPECT_EQ(totalsOf(runToEnd(*service, {top}).back()), totals(0, 9, 0, 9));
}

// Photos smaller than a display thumbnail are indexed with thumbnails of their own upright size,
// never enlarged; and a rescan takes those thumbnails as whole rather than making them again.
TEST_F(PipelineFlightTest, SmallPhotosGetThumbnailsNoLargerThanThemselves) {
  const QString top = folder(QStringLiteral("small"));
  struct Photo {
    const char* group;
    const char* name;
    QSize upright;
  };
  const Photo photos[] = {{"orientations", "o1.jpg", {64, 48}},
                          {"orientations", "o6.jpg", {48, 64}},  // stored 64 x 48, shown turned
                          {"formats", "pic.png", {100, 50}}};
  for (const Photo& photo : photos) {
    writeBytes(top + u'/' + QLatin1String(photo.name),
               ImageFixtures::bytes(QLatin1String(photo.group), QLatin1String(photo.name)));
  }
  auto service = makeService(2);
  ASSERT_EQ(totalsOf(runToEnd(*service, {top}).back()), totals(3, 0, 0));
  std::map<QString, QDateTime> written;
  for (const Photo& photo : photos) {
    SCOPED_TRACE(photo.name);
    const std::optional<MediaItem> row = db->getMediaByPath(top + u'/' + QLatin1String(photo.name));
    ASSERT_TRUE(row.has_value());
    ASSERT_TRUE(row->thumbnailPath.has_value());
    EXPECT_EQ(QSize(static_cast<int>(row->metadata.originalWidth.value_or(0)),
                    static_cast<int>(row->metadata.originalHeight.value_or(0))),
              photo.upright);
    QImageReader reader(*row->thumbnailPath);
    reader.setAutoTransform(false);
    const QSize thumbnail = reader.size();
    EXPECT_LE(thumbnail.width(), photo.upright.width());
    EXPECT_LE(thumbnail.height(), photo.upright.height());
    EXPECT_EQ(thumbnail, photo.upright);
    written[*row->thumbnailPath] = QFileInfo(*row->thumbnailPath).lastModified();
  }

  // Known and whole: passed over, their thumbnails left as they are.
  EXPECT_EQ(totalsOf(runToEnd(*service, {top}).back()), totals(0, 3, 0, 3));
  for (const auto& [path, modified] : written) EXPECT_EQ(QFileInfo(path).lastModified(), modified) << path.toStdString();
}

// ---- a scan killed part-way

// The scan runs in a process of its own that is killed (SIGKILL) again and again, each time
// right after it reported a file indexed, while it goes on storing the next ones; each restart
// carries on where the last one stopped. Wherever each kill lands, every stored row has its
// fingerprints and a whole thumbnail, and in the end every photo is indexed.
TEST(PipelineKillTest, AScanKilledAnywhereLeavesNoRowWithoutItsFingerprints) {
  QTemporaryDir dir;
  const QString photos = dir.filePath(QStringLiteral("photos"));
  constexpr int kPhotos = 40;
  constexpr int kKilledRuns = 10;
  for (int k = 0; k < kPhotos; ++k) {
    writeBytes(photos + QStringLiteral("/p%1.jpg").arg(k, 2, 10, QLatin1Char('0')),
               jpegOf(48, 32, QColor::fromHsv(k * 9, 200, 60 + k * 4)));
  }
  const QString library = dir.filePath(QStringLiteral("zentu.db"));
  const QString cache = dir.filePath(QStringLiteral("thumbnails"));
  ManualClock clock;

  int kills = 0;
  bool completed = false;
  for (int run = 0; run <= kKilledRuns && !completed; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    QProcess helper;
    helper.start(QStringLiteral(ZENTU_SCAN_HELPER_PATH), {library, cache, photos});
    ASSERT_TRUE(helper.waitForStarted());
    // 1 to 3 files indexed in this run, so that the kills come at different moments; the last
    // run goes to the end.
    const int killAfter = run < kKilledRuns ? 1 + run % 3 : kPhotos + 1;
    int indexed = 0;
    while (!completed && indexed < killAfter && (helper.canReadLine() || helper.waitForReadyRead(60'000))) {
      while (helper.canReadLine()) {
        const QByteArray line = helper.readLine().trimmed();
        if (line == "P") ++indexed;
        if (line.startsWith('C')) completed = true;
      }
    }
    if (!completed && helper.state() == QProcess::Running) {
      ::kill(static_cast<pid_t>(helper.processId()), SIGKILL);
      ++kills;
    }
    ASSERT_TRUE(helper.waitForFinished(60'000));
    ASSERT_TRUE(completed || helper.exitStatus() == QProcess::CrashExit) << helper.readAllStandardError().toStdString();

    const auto db = DatabaseService::_openAtSync(library, clock);
    EXPECT_EQ(db->countMediaNeedingFingerprintBackfill(), 0) << "rows without a perceptual hash after " << kills
                                                             << " kills";
    for (const SqlRow& row : db->rawSelect(QStringLiteral("SELECT file_path, thumbnail_path FROM media"))) {
      EXPECT_FALSE(QImage(row.text(QStringLiteral("thumbnail_path")).value_or(QString())).isNull())
          << row.text(QStringLiteral("file_path")).value_or(QString()).toStdString();
    }
    if (completed) EXPECT_EQ(db->countMedia(), kPhotos);
  }
  EXPECT_TRUE(completed);
  EXPECT_EQ(kills, kKilledRuns);
}

struct OverlapCase {
  const char* name;
  int filesInFlight;
  int videosInFlight;  // the option; 0: the default
  int videos;
  int expected;  // videos at work at once
};
void PrintTo(const OverlapCase& c, std::ostream* out) { *out << c.name; }

class PipelineOverlapTest : public PipelineFlightTest, public ::testing::WithParamInterface<OverlapCase> {};

// The gate lets no extraction go on before `expected` of them have started, so a run that
// keeps fewer videos at work than that cannot get past it. Counted from its start to its
// event, a video is one of the window's videos: never more of them than the limit.
TEST_P(PipelineOverlapTest, VideosOverlapUpToTheirLimit) {
  const OverlapCase& c = GetParam();
  const QString videos = folder(QStringLiteral("videos"));
  for (int k = 0; k < c.videos; ++k) writeVideo(videos + QStringLiteral("/v%1.mp4").arg(k));
  Rendezvous gate(c.expected);
  scripted.gate = &gate;
  int videoEvents = 0;
  int mostOpen = 0;
  scripted.onStart = [&] { mostOpen = std::max(mostOpen, scripted.started - videoEvents); };
  auto service = makeService(c.filesInFlight, c.videosInFlight);
  EXPECT_EQ(service->videosInFlight(), c.expected);

  const auto events = runToEnd(*service, {videos}, [&](const PipelineEvent& event) {
    if (std::holds_alternative<PipelineFileProcessed>(event)) ++videoEvents;
  });
  EXPECT_FALSE(gate.timedOut());
  EXPECT_EQ(scripted.mostAtWork, c.expected);
  EXPECT_LE(mostOpen, c.expected);
  EXPECT_EQ(kindsOf(events).back(), 'C');
  EXPECT_EQ(totalsOf(events.back()), totals(c.videos, 0, 0));
  EXPECT_EQ(db->countMedia(), c.videos);
}

INSTANTIATE_TEST_SUITE_P(Limits, PipelineOverlapTest,
                         ::testing::Values(OverlapCase{"one_file_at_a_time", 1, 0, 3, 1},
                                           OverlapCase{"half_the_files", 4, 0, 3, 2},
                                           OverlapCase{"three_files_one_video", 3, 0, 3, 1},
                                           OverlapCase{"a_limit_of_its_own", 6, 3, 4, 3},
                                           OverlapCase{"never_more_than_the_files", 2, 5, 3, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipelineFlightTest, AVideoRunsBesideThePhotosAfterIt) {
  writeVideo(folder(QStringLiteral("first")) + QStringLiteral("/clip.mp4"));
  writePhoto(folder(QStringLiteral("then")) + QStringLiteral("/a.jpg"), Qt::red);
  // The video's frames wait until the photo after it has started its thumbnail work.
  Rendezvous gate(2);
  scripted.gate = &gate;
  auto service = makeService(2, 0, [&gate, own = thumbnails](std::shared_ptr<const CheckedFile> file, QString hash)
                                       -> QCoro::Task<std::optional<ThumbnailResult>> {
    gate.arrive();
    std::optional<ThumbnailResult> result = co_await own.process(file, hash);
    co_return result;
  });
  EXPECT_EQ(service->videosInFlight(), 1);

  const auto events = runToEnd(*service, {folder(QStringLiteral("first")), folder(QStringLiteral("then"))});
  EXPECT_FALSE(gate.timedOut());
  EXPECT_EQ(kindsOf(events), "FFFPPC");
  EXPECT_EQ(totalsOf(events.back()), totals(2, 0, 0));
  EXPECT_EQ(std::get<PipelineFileProcessed>(events[3]).item.mediaType, QStringLiteral("video"));
}

enum class VideoFault { ToolFails, NoDuration, FramesFolderBlocked, PosterThumbnailBlocked };

struct FailingVideoCase {
  const char* name;
  VideoFault fault;
  int framesBefore;  // frame events before the video's own
  bool failed;       // else skipped
};
void PrintTo(const FailingVideoCase& c, std::ostream* out) { *out << c.name; }

class PipelineFailingVideoTest : public PipelineFlightTest,
                                 public ::testing::WithParamInterface<FailingVideoCase> {};

TEST_P(PipelineFailingVideoTest, IsCountedAndTheRunGoesOn) {
  const FailingVideoCase& c = GetParam();
  const QString a = folder(QStringLiteral("r0")) + QStringLiteral("/a.jpg");
  const QString clip = folder(QStringLiteral("r1")) + QStringLiteral("/clip.mp4");
  const QString z = folder(QStringLiteral("r2")) + QStringLiteral("/z.jpg");
  writePhoto(a, Qt::red);
  writeVideo(clip);
  writePhoto(z, Qt::blue);
  const QString hash = sha256sumOf(clip);
  switch (c.fault) {
    case VideoFault::ToolFails:
      scripted.failing.insert(QStringLiteral("clip.mp4"));
      break;
    case VideoFault::NoDuration:
      probe.durations[QStringLiteral("clip.mp4")] = std::nullopt;
      break;
    case VideoFault::FramesFolderBlocked:
      writeBytes(thumbnails._framesDirectory(hash), "a file where the frames folder belongs");
      break;
    case VideoFault::PosterThumbnailBlocked:
      // Frames 0 and 1 are dark, so frame 2 is the poster: its display thumbnail fails.
      scripted.frames[QStringLiteral("clip.mp4")] = framesWhereBright(4, {2, 3});
      ASSERT_TRUE(QDir().mkpath(thumbnails.displayThumbnailPathFor(hash)));
      break;
  }
  auto service = makeService(3);

  const auto events =
      runToEnd(*service, {folder(QStringLiteral("r0")), folder(QStringLiteral("r1")), folder(QStringLiteral("r2"))});
  EXPECT_EQ(kindsOf(events), "P" + std::string(static_cast<size_t>(c.framesBefore), 'F') + (c.failed ? "X" : "S") + "PC");
  EXPECT_EQ(totalsOf(events.back()), c.failed ? totals(2, 0, 1) : totals(2, 1, 0));
  EXPECT_EQ(db->getMediaByPath(clip), std::nullopt);
  EXPECT_TRUE(db->getMediaByPath(a).has_value());
  EXPECT_TRUE(db->getMediaByPath(z).has_value());
  if (c.fault == VideoFault::NoDuration) EXPECT_EQ(scripted.started, 0);

  // The video step on its own, as the photo-library import takes it: the same frames, then
  // the error or the skip.
  const auto scanned = awaitTask(ScannerService().scanFile(clip));
  ASSERT_TRUE(scanned.has_value());
  int frames = 0;
  bool threw = false;
  std::optional<PipelineService::ProcessOutcome> outcome;
  auto step = [&]() -> QCoro::Task<void> {
    try {
      auto steps = service->_processVideo(*scanned);
      auto it = co_await steps.begin();
      while (it != steps.end()) {
        if (std::holds_alternative<PipelineService::VideoFrameYield>(*it)) ++frames;
        if (const auto* end = std::get_if<PipelineService::VideoOutcomeYield>(&*it)) outcome = end->outcome;
        co_await ++it;
      }
    } catch (...) {
      threw = true;
    }
  };
  awaitTask(step());
  EXPECT_EQ(frames, c.framesBefore);
  EXPECT_EQ(threw, c.failed);
  if (!c.failed) {
    ASSERT_TRUE(outcome && std::holds_alternative<PipelineService::ProcessSkipped>(*outcome));
    EXPECT_EQ(std::get<PipelineService::ProcessSkipped>(*outcome).reason, QStringLiteral("decode_failed"));
  }
  EXPECT_EQ(db->getMediaByPath(clip), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PipelineFailingVideoTest,
    ::testing::Values(FailingVideoCase{"frame_tool_fails", VideoFault::ToolFails, 0, true},
                      FailingVideoCase{"probe_without_duration", VideoFault::NoDuration, 0, false},
                      FailingVideoCase{"frames_folder_cannot_be_made", VideoFault::FramesFolderBlocked, 0, true},
                      FailingVideoCase{"poster_thumbnail_cannot_be_written", VideoFault::PosterThumbnailBlocked, 2,
                                       true}),
    [](const auto& info) { return std::string(info.param.name); });

struct CancelCase {
  const char* name;
  bool atTheVideosFrames;  // else at the photo before the video
  const char* kinds;
  bool videoStored;
  PipelineTotals nextRun;
};
void PrintTo(const CancelCase& c, std::ostream* out) { *out << c.name; }

class PipelineCancelVideoTest : public PipelineFlightTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(PipelineCancelVideoTest, TheVideoInProgressFinishesAndOneInFlightIsDropped) {
  const CancelCase& c = GetParam();
  const QString clip = folder(QStringLiteral("r1")) + QStringLiteral("/clip.mp4");
  const QString z = folder(QStringLiteral("r2")) + QStringLiteral("/z.jpg");
  writePhoto(folder(QStringLiteral("r0")) + QStringLiteral("/a.jpg"), Qt::red);
  writeVideo(clip);
  writePhoto(z, Qt::blue);
  const QStringList roots{folder(QStringLiteral("r0")), folder(QStringLiteral("r1")), folder(QStringLiteral("r2"))};
  // Cancelled at the photo, the video's frames are held until the cancel: it is surely in flight.
  Rendezvous gate(1'000);
  if (!c.atTheVideosFrames) scripted.gate = &gate;
  auto service = makeService(3);

  int atWorkAtTheEnd = -1;
  const auto events = runToEnd(*service, roots, [&](const PipelineEvent& event) {
    const bool now = c.atTheVideosFrames ? std::holds_alternative<PipelineVideoFrameProcessed>(event)
                                         : std::holds_alternative<PipelineFileProcessed>(event);
    if (now) {
      service->cancel();
      gate.open();
    }
    if (std::holds_alternative<PipelineCompleted>(event)) atWorkAtTheEnd = scripted.atWork;
  });
  EXPECT_EQ(kindsOf(events), c.kinds);
  ASSERT_TRUE(std::holds_alternative<PipelineCompleted>(events.back()));
  EXPECT_TRUE(std::get<PipelineCompleted>(events.back()).cancelled);
  EXPECT_FALSE(gate.timedOut());
  // The dropped work was awaited before the run ended.
  EXPECT_EQ(scripted.started, 1);
  EXPECT_EQ(atWorkAtTheEnd, 0);
  EXPECT_EQ(db->getMediaByPath(clip).has_value(), c.videoStored);
  EXPECT_EQ(db->getMediaByPath(z), std::nullopt);

  // What was dropped is found again.
  scripted.gate = nullptr;
  auto next = makeService(3);
  const auto again = runToEnd(*next, roots);
  EXPECT_EQ(totalsOf(again.back()), c.nextRun);
  EXPECT_TRUE(db->getMediaByPath(clip).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cancel, PipelineCancelVideoTest,
    ::testing::Values(CancelCase{"while_the_video_is_in_flight", false, "PC", false, {2, 1, 0, 1}},
                      CancelCase{"during_the_videos_frame_events", true, "PFFFPC", true, {1, 2, 0, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- combining

TEST(CombineTest, PhotoTakesCaptureFieldsFromExifAndTheRestFromScanAndThumbnail) {
  PhotoMetadata extracted;
  extracted.dateTaken = 10;
  extracted.cameraMake = QStringLiteral("Canon");
  extracted.orientation = 6;
  extracted.fileExtension = QStringLiteral("jpeg");  // the name's; replaced by the format
  extracted.fileSize = 1;
  extracted.originalWidth = 99;
  extracted.durationMs = 5;
  extracted.software = QStringLiteral("ksnip");
  extracted.userComment = QStringLiteral("Screenshot");

  ScannedFile scanned;
  scanned.size = 1234;
  scanned.modifiedAt = 20;
  scanned.changedAt = 30;
  scanned.format = QStringLiteral("jpg");

  ThumbnailResult thumbnail;
  thumbnail.width = 300;
  thumbnail.height = 400;
  thumbnail.aspectRatio = 0.75;
  thumbnail.blurScore = 12.5;
  thumbnail.dominantColors = QStringLiteral("[\"#ffffff\"]");

  PhotoMetadata expected;
  expected.dateTaken = 10;
  expected.cameraMake = QStringLiteral("Canon");
  expected.orientation = 6;
  expected.software = QStringLiteral("ksnip");
  expected.userComment = QStringLiteral("Screenshot");
  expected.fileCreatedAt = 30;
  expected.fileModifiedAt = 20;
  expected.fileSize = 1234;
  expected.fileExtension = QStringLiteral("jpg");
  expected.originalWidth = 300;
  expected.originalHeight = 400;
  expected.aspectRatio = 0.75;
  expected.blurScore = 12.5;
  expected.dominantColors = QStringLiteral("[\"#ffffff\"]");
  EXPECT_EQ(PipelineService::_combineMetadata(extracted, scanned, thumbnail), expected);
}

TEST(CombineTest, VideoSizeComesFromTheProbeAndFromThePosterOnlyWithoutIt) {
  PhotoMetadata extracted;
  extracted.durationMs = 4000;
  extracted.originalWidth = 1920;
  extracted.originalHeight = 1080;
  extracted.aspectRatio = 1920.0 / 1080.0;
  extracted.cameraModel = QStringLiteral("Pixel");
  ScannedFile scanned;
  scanned.size = 99;
  scanned.modifiedAt = 1;
  scanned.changedAt = 2;
  scanned.format = QStringLiteral("mov");

  VideoFrameThumbnail poster;
  poster.displayPath = QStringLiteral("/t/h.jpg");
  poster.width = 1024;
  poster.height = 576;
  poster.aspectRatio = 1024.0 / 576.0;
  poster.blurScore = 3.0;
  poster.dominantColors = QStringLiteral("[]");

  // The poster is scaled down to the frame limit: its size is not the video's.
  const PhotoMetadata withPoster = PipelineService::_combineVideoMetadata(extracted, poster, scanned);
  EXPECT_EQ(withPoster.originalWidth, 1920);
  EXPECT_EQ(withPoster.originalHeight, 1080);
  EXPECT_EQ(withPoster.aspectRatio, 1920.0 / 1080.0);
  EXPECT_EQ(withPoster.blurScore, 3.0);
  EXPECT_EQ(withPoster.dominantColors, QStringLiteral("[]"));
  EXPECT_EQ(withPoster.durationMs, 4000);
  EXPECT_EQ(withPoster.cameraModel, QStringLiteral("Pixel"));
  EXPECT_EQ(withPoster.fileExtension, QStringLiteral("mov"));
  EXPECT_EQ(withPoster.fileSize, 99);

  const PhotoMetadata withoutPoster = PipelineService::_combineVideoMetadata(extracted, std::nullopt, scanned);
  EXPECT_EQ(withoutPoster.originalWidth, 1920);
  EXPECT_EQ(withoutPoster.originalHeight, 1080);
  EXPECT_EQ(withoutPoster.aspectRatio, 1920.0 / 1080.0);
  EXPECT_EQ(withoutPoster.blurScore, std::nullopt);

  PhotoMetadata unprobed = extracted;
  unprobed.originalWidth.reset();
  unprobed.originalHeight.reset();
  unprobed.aspectRatio.reset();
  const PhotoMetadata fromPoster = PipelineService::_combineVideoMetadata(unprobed, poster, scanned);
  EXPECT_EQ(fromPoster.originalWidth, 1024);
  EXPECT_EQ(fromPoster.originalHeight, 576);
  EXPECT_EQ(fromPoster.aspectRatio, 1024.0 / 576.0);
}

}  // namespace
}  // namespace zentu::testing
