// SPDX-License-Identifier: GPL-3.0-or-later
// The thumbnail cache: sizes, orientation, crops and measures of processed photos and frames,
// the names in the folder, and what the sweep and the readers leave alone.

#include "app/services/ingest/fingerprint_service.h"
#include "app/services/ingest/libheif_decoder.h"
#include "app/services/ingest/plain_jpeg_copy.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/utils/clock.h"
#include "app/utils/one_shot_worker.h"
#include "support/await_task.h"
#include "support/checked_file_of.h"
#include "support/file_size_limit.h"
#include "support/held_workers.h"
#include "app/services/ingest/image_test_support.h"
#include "app/utils/worker_pool.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <random>

namespace zentu::testing {
namespace {

const QString kHash = QString(64, u'a');
const QString kOtherHash = QString(64, u'b');

// A HEIC decoder that cannot decode anything, as when libheif is missing.
class NoHeicDecoder final : public HeicDecoder {
 public:
  std::optional<QByteArray> decodeToJpeg(const QByteArray&) const override { return std::nullopt; }
};

class ThumbnailServiceTest : public ::testing::Test {
 protected:
  QTemporaryDir root;
  // Real time, so that files written by the test count as old or new against it as they are.
  ManualClock clock{QDateTime::currentMSecsSinceEpoch()};
  QString folder = root.filePath(QStringLiteral("zentu-app/thumbnails"));
  ThumbnailService service{folder, std::make_shared<LibheifHeicDecoder>(), clock};

  std::optional<ThumbnailResult> process(const QByteArray& bytes, int turns = 0, const QString& hash = kHash) {
    return awaitTask(service.processBytes(bytes, hash, turns));
  }
  static QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  void touch(const QString& path, const QByteArray& bytes = "x") {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
};

TEST_F(ThumbnailServiceTest, PathsAreNamedByHashAndTurns) {
  EXPECT_EQ(service.displayThumbnailPathFor(kHash), folder + u'/' + kHash + QStringLiteral(".jpg"));
  EXPECT_EQ(service.displayThumbnailPathFor(kHash, 1), folder + u'/' + kHash + QStringLiteral("_r1.jpg"));
  EXPECT_EQ(service.displayThumbnailPathFor(kHash, 4), service.displayThumbnailPathFor(kHash));
  EXPECT_EQ(service.uploadThumbnailPathFor(kHash), folder + u'/' + kHash + QStringLiteral("_upload.jpg"));
  EXPECT_EQ(service.uploadThumbnailPathFor(kHash, 3), folder + u'/' + kHash + QStringLiteral("_r3_upload.jpg"));
  EXPECT_EQ(service._framesDirectory(kHash), folder + u'/' + kHash + QStringLiteral("_frames"));
  for (const QString& unsafe : {QString(), QStringLiteral("../x"), QStringLiteral("a/b"), QStringLiteral("..")}) {
    EXPECT_THROW(service.displayThumbnailPathFor(unsafe), std::invalid_argument) << unsafe.toStdString();
  }
}

TEST_F(ThumbnailServiceTest, PhotosGiveUprightThumbnailsCentreCropsAndSizes) {
  struct Case {
    const char* name;
    const char* file;
    int turns;
    QSize size;
    QSize display;
    QString displayName;
  };
  const QString plain = kHash + QStringLiteral(".jpg");
  for (const Case& c : {Case{"landscape", "wide.jpg", 0, {4000, 3000}, {400, 300}, plain},
                        Case{"exif_orientation_6", "wide_o6.jpg", 0, {3000, 4000}, {300, 400}, plain},
                        Case{"one_extra_turn", "wide.jpg", 1, {3000, 4000}, {300, 400}, kHash + QStringLiteral("_r1.jpg")},
                        Case{"four_turns_are_none", "wide.jpg", 4, {4000, 3000}, {400, 300}, plain},
                        Case{"exif_6_and_three_turns", "wide_o6.jpg", 3, {4000, 3000}, {400, 300},
                             kHash + QStringLiteral("_r3.jpg")}}) {
    SCOPED_TRACE(c.name);
    const auto result = process(ImageFixtures::bytes(QStringLiteral("wide"), QString::fromLatin1(c.file)), c.turns);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(QSize(result->width, result->height), c.size);
    EXPECT_DOUBLE_EQ(result->aspectRatio, static_cast<double>(c.size.width()) / c.size.height());
    EXPECT_EQ(result->displayPath, folder + u'/' + c.displayName);

    const QByteArray display = readAll(result->displayPath);
    EXPECT_FALSE(jpegSegments(display).hasExifApp1);
    const QImage shown = decodedAsStored(display);
    EXPECT_EQ(shown.size(), c.display);
    // Every case turns the stored left edge (red) to the start of the long side: the left of a
    // wide picture, the top of a tall one; the blue edge to its end.
    const bool tall = c.size.height() > c.size.width();
    const int w = shown.width();
    const int h = shown.height();
    EXPECT_TRUE(near(shown.pixelColor(w / 2, h / 2), kGreen));
    EXPECT_TRUE(near(tall ? shown.pixelColor(w / 2, 10) : shown.pixelColor(10, h / 2), kRed));
    EXPECT_TRUE(near(tall ? shown.pixelColor(w / 2, h - 10) : shown.pixelColor(w - 10, h / 2), kBlue));

    // The upload JPEG is the centre square: all green, the bands cut away.
    EXPECT_FALSE(jpegSegments(result->uploadJpeg).hasExifApp1);
    const QImage upload = decodedAsStored(result->uploadJpeg);
    EXPECT_EQ(upload.size(), QSize(224, 224));
    EXPECT_TRUE(quartersAre(upload, {kGreen, kGreen, kGreen, kGreen}));
    EXPECT_TRUE(near(upload.pixelColor(2, 112), kGreen));
    EXPECT_TRUE(near(upload.pixelColor(221, 112), kGreen));
  }
}

TEST_F(ThumbnailServiceTest, OrientationAndTurnsPutThePixelsWhereAViewerShowsThem) {
  // The 64 x 48 quarters picture stored with orientation 6, then turned once more.
  const auto result = process(ImageFixtures::bytes(QStringLiteral("orientations"), QStringLiteral("o6.jpg")), 1);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(QSize(result->width, result->height), QSize(64, 48));
  // Orientation 6 shows blue, red / white, green; a further clockwise turn: white, blue / green, red.
  EXPECT_TRUE(quartersAre(decodedAsStored(readAll(result->displayPath)), {kWhite, kBlue, kGreen, kRed}));
}

TEST_F(ThumbnailServiceTest, SmallPicturesKeepTheirSizeAndAreMeasuredAtFullSize) {
  const auto result = process(encoded(solid(100, 50, QColor(200, 100, 50)), "png"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(decodedAsStored(readAll(result->displayPath)).size(), QSize(100, 50));
  // The upload JPEG is a model's input of a fixed size: it is enlarged.
  EXPECT_EQ(decodedAsStored(result->uploadJpeg).size(), QSize(224, 224));
  EXPECT_EQ(result->blurScore, 0.0);
  EXPECT_EQ(result->dominantColors, QStringLiteral(R"(["#cc6633"])"));
  EXPECT_EQ(QSize(result->width, result->height), QSize(100, 50));
}

// Whichever way a picture is read (a JPEG by rows, anything else whole, turned or not), its
// display thumbnail is never larger than the upright picture either way, and keeps its shape.
TEST_F(ThumbnailServiceTest, TheDisplayThumbnailIsNeverLargerThanItsSource) {
  struct Case {
    const char* name;
    QSize source;  // as stored
    const char* format;
    int turns;
    QSize display;
  };
  for (const Case& c : {Case{"small_jpeg", {160, 120}, "jpeg", 0, {160, 120}},
                        Case{"small_png", {160, 120}, "png", 0, {160, 120}},
                        Case{"small_jpeg_turned", {160, 120}, "jpeg", 1, {120, 160}},
                        Case{"small_portrait", {90, 160}, "jpeg", 0, {90, 160}},
                        Case{"equal", {400, 300}, "jpeg", 0, {400, 300}},
                        Case{"larger", {1600, 1200}, "jpeg", 0, {400, 300}},
                        Case{"larger_portrait_png", {600, 800}, "png", 0, {300, 400}},
                        Case{"panorama", {2400, 200}, "jpeg", 0, {400, 33}},
                        Case{"small_panorama", {390, 30}, "jpeg", 0, {390, 30}},
                        Case{"one_by_n", {1, 300}, "png", 0, {1, 300}},
                        Case{"one_by_n_large", {1, 1000}, "png", 0, {1, 400}}}) {
    SCOPED_TRACE(c.name);
    const auto result = process(encoded(solid(c.source.width(), c.source.height(), kRed), c.format), c.turns);
    ASSERT_TRUE(result.has_value());
    const QSize upright(result->width, result->height);
    const QSize shown = decodedAsStored(readAll(result->displayPath)).size();
    EXPECT_EQ(shown, c.display);
    EXPECT_LE(shown.width(), upright.width());
    EXPECT_LE(shown.height(), upright.height());
  }
}

// A small photo stored upright is its own display thumbnail, less its metadata; one stored
// turned, or coded otherwise, is encoded upright. Either way the thumbnail carries nothing of the
// source's metadata, is never larger than the picture, and its perceptual hash measured while it
// was made is the one its file gives back.
TEST_F(ThumbnailServiceTest, ASmallUprightPhotoIsItsOwnThumbnailLessItsMetadata) {
  struct Case {
    const char* group;
    const char* file;
    bool own;
    QSize display;
  };
  for (const Case& c : {Case{"small_jpegs", "small_plain.jpg", true, {120, 80}},
                        Case{"small_jpegs", "small_tagged.jpg", true, {120, 80}},
                        Case{"small_jpegs", "small_trailer.jpg", true, {120, 80}},
                        Case{"small_jpegs", "small_gray.jpg", true, {120, 80}},
                        Case{"orientations", "o1.jpg", true, {64, 48}},
                        Case{"small_jpegs", "small_o6.jpg", false, {80, 120}},
                        Case{"orientations", "o8.jpg", false, {48, 64}},
                        Case{"small_jpegs", "small_progressive.jpg", false, {120, 80}},
                        Case{"large_jpegs", "large_s420.jpg", false, {400, 271}},
                        Case{"jpegs", "cmyk.jpg", false, {400, 271}}}) {
    SCOPED_TRACE(c.file);
    const QByteArray source = ImageFixtures::bytes(QString::fromLatin1(c.group), QString::fromLatin1(c.file));
    const auto result = process(source);
    ASSERT_TRUE(result.has_value());
    const QByteArray display = readAll(result->displayPath);
    EXPECT_EQ(display == plainJpegCopy(source), c.own);
    EXPECT_FALSE(jpegSegments(display).hasExifApp1);
    for (const char* secret : {"TestMake", "private"}) EXPECT_FALSE(display.contains(secret)) << secret;
    const QImage shown = decodedAsStored(display);
    EXPECT_EQ(shown.size(), c.display);
    EXPECT_LE(shown.width(), result->width);
    EXPECT_LE(shown.height(), result->height);
    EXPECT_TRUE(ThumbnailService::isWholeDisplayThumbnail(result->displayPath, QSize(result->width, result->height)));
    ASSERT_TRUE(result->perceptualHash.has_value());
    EXPECT_EQ(result->perceptualHash, perceptualHashOfThumbnailFile(result->displayPath));
  }
  // Stored with orientation 8: the thumbnail is turned upright in its pixels.
  const auto turned = process(ImageFixtures::bytes(QStringLiteral("orientations"), QStringLiteral("o8.jpg")));
  ASSERT_TRUE(turned.has_value());
  EXPECT_TRUE(quartersAre(decodedAsStored(readAll(turned->displayPath)), uprightQuartersFor(8)));
}

TEST_F(ThumbnailServiceTest, MeasuresComeFromTheFullPictureNotTheThumbnail) {
  // One-pixel stripes vanish in a 400-pixel thumbnail but make the full picture sharp.
  const QImage stripes = paint(256, 256, [](int x, int y) { return (x + y) % 2 ? kWhite : QColor(0, 0, 0); });
  const auto result = process(encoded(stripes, "png"));
  ASSERT_TRUE(result.has_value());
  EXPECT_DOUBLE_EQ(result->blurScore, 1020.0 * 1020.0);
  // Averaged over 32 x 32 cells the stripes are one mid grey.
  EXPECT_EQ(result->dominantColors, QStringLiteral(R"(["#777777"])"));
}

TEST_F(ThumbnailServiceTest, AnythingThatDoesNotDecodeGivesNoneAndWritesNothing) {
  for (const auto& [group, file] : std::vector<std::pair<const char*, const char*>>{
           {"odd", "empty.jpg"}, {"odd", "tiny.jpg"}, {"odd", "garbage.jpg"}, {"odd", "riff.webp"},
           {"huge", "huge.png"}, {"heic", "heic_truncated.heic"}}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(process(ImageFixtures::bytes(QString::fromLatin1(group), QString::fromLatin1(file))), std::nullopt);
    EXPECT_FALSE(QFile::exists(service.displayThumbnailPathFor(kHash)));
  }
}

TEST_F(ThumbnailServiceTest, HeicIsDecodedUprightOrGivesNoneWithoutADecoder) {
  const QByteArray heic = ImageFixtures::bytes(QStringLiteral("heic"), QStringLiteral("o6.heic"));
  const auto result = process(heic);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(QSize(result->width, result->height), QSize(48, 64));
  EXPECT_TRUE(quartersAre(decodedAsStored(readAll(result->displayPath)), uprightQuartersFor(6)));

  const ThumbnailService withoutLibheif(folder, std::make_shared<NoHeicDecoder>(), clock);
  EXPECT_EQ(awaitTask(withoutLibheif.processBytes(heic, kOtherHash)), std::nullopt);
  EXPECT_FALSE(QFile::exists(withoutLibheif.displayThumbnailPathFor(kOtherHash)));
}

TEST_F(ThumbnailServiceTest, TurningOneRowNeverChangesTheThumbnailItSharesWithAnother) {
  const QByteArray bytes = ImageFixtures::bytes(QStringLiteral("orientations"), QStringLiteral("o1.jpg"));
  const auto shared = process(bytes);
  ASSERT_TRUE(shared.has_value());
  const QByteArray before = readAll(shared->displayPath);
  const auto turned = process(bytes, 1);
  ASSERT_TRUE(turned.has_value());
  EXPECT_NE(turned->displayPath, shared->displayPath);
  EXPECT_EQ(readAll(shared->displayPath), before);
}

TEST_F(ThumbnailServiceTest, ReadErrorsAndWriteErrorsReachTheCaller) {
  EXPECT_THROW(awaitTask(service.process(checkedFileOf(root.path()), kHash)), ThumbnailIoError);
  // A file where the thumbnails folder should be.
  touch(root.filePath(QStringLiteral("blocked")));
  const ThumbnailService blocked(root.filePath(QStringLiteral("blocked")), nullptr, clock);
  EXPECT_THROW(awaitTask(blocked.processBytes(encoded(solid(10, 10, kRed), "png"), kHash)), ThumbnailIoError);
}

TEST_F(ThumbnailServiceTest, ProcessReadsTheFileAndReplacesAnEarlierThumbnail) {
  touch(service.displayThumbnailPathFor(kHash), "stale");
  const auto result =
      awaitTask(service.process(checkedFileOf(ImageFixtures::path(QStringLiteral("formats"), QStringLiteral("pic.tif"))), kHash));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(decodedAsStored(readAll(result->displayPath)).size(), QSize(100, 50));  // the picture's own size
  // Nothing but the thumbnail is left behind by the write.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{kHash + QStringLiteral(".jpg")});
}

// The service may go (the library switched, the program shutting down) while its work waits for
// a worker: that work holds copies of what it needs, and its result still reaches its caller.
TEST_F(ThumbnailServiceTest, WorkInFlightEndsWhenTheServiceIsGone) {
  HeldWorkers workers;
  ASSERT_TRUE(workers.hold());
  auto doomed = std::make_unique<ThumbnailService>(folder, std::make_shared<LibheifHeicDecoder>(), clock);
  QCoro::Task<std::optional<ThumbnailResult>> processing =
      doomed->process(checkedFileOf(ImageFixtures::path(QStringLiteral("formats"), QStringLiteral("pic.tif"))), kHash);
  doomed.reset();
  workers.releaseAndDrain();
  const auto result = awaitTask(std::move(processing));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(decodedAsStored(readAll(result->displayPath)).size(), QSize(100, 50));  // the picture's own size
}

// A copy for single-file updates queues its work ahead of bulk work already waiting for the
// shared pool: with the pool held to one busy thread, its thumbnail is written before a task
// queued earlier at the bulk priority runs.
TEST_F(ThumbnailServiceTest, PromptWorkRunsBeforeBulkWorkQueuedEarlier) {
  QThreadPool* pool = workerPool();
  struct RestoreThreads {
    QThreadPool* pool;
    int threads;
    ~RestoreThreads() { pool->setMaxThreadCount(threads); }
  } restore{pool, pool->maxThreadCount()};
  pool->setMaxThreadCount(1);
  QSemaphore started, release, bulkDone;
  pool->start([&] {
    started.release();
    release.acquire();
  });
  started.acquire();

  const QString display = service.displayThumbnailPathFor(kHash);
  std::atomic<int> bulkSawThumbnail{-1};
  pool->start([&] {
    bulkSawThumbnail = QFile::exists(display) ? 1 : 0;
    bulkDone.release();
  }, kBulkWorkPriority);
  auto prompt = service.withWorkerPriority(kPromptWorkPriority)
                    .process(checkedFileOf(ImageFixtures::path(QStringLiteral("formats"), QStringLiteral("pic.tif"))), kHash);
  release.release();
  const auto result = awaitTask(std::move(prompt));
  bulkDone.acquire();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(bulkSawThumbnail, 1);
}

TEST_F(ThumbnailServiceTest, VideoFramesGoToTheFramesFolderAndThePosterAlsoToTheDisplay) {
  const QByteArray frame = encoded(solid(1920, 1080, QColor(200, 100, 50)), "jpeg");
  const auto other = awaitTask(service.processVideoFrame(kHash, false, frame, 1500));
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(*other, VideoFrameThumbnail{});
  EXPECT_FALSE(QFile::exists(service.displayThumbnailPathFor(kHash)));

  const auto poster = awaitTask(service.processVideoFrame(kHash, true, frame, 0));
  ASSERT_TRUE(poster.has_value());
  EXPECT_EQ(poster->displayPath, service.displayThumbnailPathFor(kHash));
  EXPECT_EQ(poster->width, 1920);
  EXPECT_EQ(poster->height, 1080);
  EXPECT_DOUBLE_EQ(*poster->aspectRatio, 1920.0 / 1080.0);
  EXPECT_LT(*poster->blurScore, 20.0);  // a flat frame; JPEG leaves a little noise at the edges
  EXPECT_EQ(poster->dominantColors, QStringLiteral(R"(["#cc6633"])"));
  EXPECT_EQ(decodedAsStored(readAll(*poster->displayPath)).size(), QSize(400, 225));

  const QDir frames(service._framesDirectory(kHash));
  EXPECT_EQ(frames.entryList(QDir::Files, QDir::Name), (QStringList{"0.jpg", "1500.jpg"}));
  EXPECT_EQ(decodedAsStored(readAll(frames.filePath(QStringLiteral("1500.jpg")))).size(), QSize(400, 225));

  EXPECT_EQ(awaitTask(service.processVideoFrame(kHash, true, QByteArray("not a frame"), 3000)), std::nullopt);
  EXPECT_FALSE(frames.exists(QStringLiteral("3000.jpg")));
}

TEST_F(ThumbnailServiceTest, ASmallVideoFrameKeepsItsSize) {
  const QByteArray frame = encoded(solid(320, 240, QColor(200, 100, 50)), "jpeg");
  const auto poster = awaitTask(service.processVideoFrame(kHash, true, frame, 0));
  ASSERT_TRUE(poster.has_value());
  EXPECT_EQ(decodedAsStored(readAll(*poster->displayPath)).size(), QSize(320, 240));
  const QDir frames(service._framesDirectory(kHash));
  EXPECT_EQ(decodedAsStored(readAll(frames.filePath(QStringLiteral("0.jpg")))).size(), QSize(320, 240));
}

TEST_F(ThumbnailServiceTest, MeanLumaOfFrames) {
  EXPECT_EQ(ThumbnailService::meanLuma(encoded(solid(64, 36, QColor(0, 0, 0)), "png")), 0.0);
  EXPECT_EQ(ThumbnailService::meanLuma(encoded(solid(64, 36, kWhite), "png")), 1.0);
  EXPECT_EQ(ThumbnailService::meanLuma(QByteArray("nope")), std::nullopt);
  EXPECT_EQ(ThumbnailService::meanLuma(QByteArray()), std::nullopt);
}

TEST_F(ThumbnailServiceTest, FrameThumbnailsAreReadBackInTimeOrder) {
  EXPECT_TRUE(awaitTask(service.readFrameThumbnails(kHash)).empty());
  const QDir frames(service._framesDirectory(kHash));
  touch(frames.filePath(QStringLiteral("900.jpg")), "900");
  touch(frames.filePath(QStringLiteral("1000.jpg")), "1000");
  touch(frames.filePath(QStringLiteral("12.JPG")), "12");
  touch(frames.filePath(QStringLiteral("cover.jpg")), "cover");
  touch(frames.filePath(QStringLiteral("5.png")), "5");
  touch(frames.filePath(QStringLiteral("7.jpg.tmp")), "7");
  QDir().mkpath(frames.filePath(QStringLiteral("33.jpg")));
  const auto read = awaitTask(service.readFrameThumbnails(kHash));
  EXPECT_EQ(read, (std::vector<std::pair<qint64, QByteArray>>{{12, "12"}, {900, "900"}, {1000, "1000"}}));
}

TEST_F(ThumbnailServiceTest, DeletingFramesRemovesTheWholeFolderOfThatHashOnly) {
  touch(QDir(service._framesDirectory(kHash)).filePath(QStringLiteral("0.jpg")));
  touch(QDir(service._framesDirectory(kOtherHash)).filePath(QStringLiteral("0.jpg")));
  awaitTask(service.deleteFrameThumbnails(kHash));
  awaitTask(service.deleteFrameThumbnails(kHash));  // already gone: nothing happens
  awaitTask(service.deleteFrameThumbnails(QStringLiteral("../..")));
  EXPECT_FALSE(QFileInfo::exists(service._framesDirectory(kHash)));
  EXPECT_TRUE(QFileInfo::exists(service._framesDirectory(kOtherHash)));
  EXPECT_TRUE(QFileInfo::exists(root.path()));
}

TEST_F(ThumbnailServiceTest, DisplayThumbnailsAreReadOrReportedMissing) {
  touch(service.displayThumbnailPathFor(kHash), "jpeg bytes");
  EXPECT_EQ(awaitTask(service.readDisplayThumbnail(service.displayThumbnailPathFor(kHash))), QByteArray("jpeg bytes"));
  EXPECT_EQ(awaitTask(service.readDisplayThumbnail(service.displayThumbnailPathFor(kOtherHash))), std::nullopt);
}

TEST_F(ThumbnailServiceTest, TheSweepRemovesOnlyOrphansOfTheRightKind) {
  const QString orphan = QString(64, u'c');
  const QDir dir(folder);
  struct Entry {
    QString name;
    bool folderEntry;
    bool removed;
  };
  const std::vector<Entry> entries = {
      {orphan + QStringLiteral(".jpg"), false, true},
      {orphan + QStringLiteral("_upload.jpg"), false, true},
      {orphan + QStringLiteral("_r2.jpg"), false, true},
      {orphan + QStringLiteral("_r1_upload.jpg"), false, true},
      {orphan + QStringLiteral("_frames"), true, true},
      {orphan + QStringLiteral(".JPG"), false, false},
      {orphan.toUpper() + QStringLiteral(".jpg"), false, false},
      {orphan + QStringLiteral("_r4.jpg"), false, false},
      {orphan + QStringLiteral("_thumb.jpg"), false, false},
      {orphan + QStringLiteral(".jpg.tmp"), false, false},
      {QString(63, u'c') + QStringLiteral(".jpg"), false, false},
      {QString(64, u'd') + QStringLiteral("_frames"), false, false},  // a file named like a frames folder
      {QString(64, u'e') + QStringLiteral(".jpg"), true, false},      // a folder named like a JPEG
      {kHash + QStringLiteral(".jpg"), false, false},                 // still in the library
      {kHash + QStringLiteral("_frames"), true, false},
      {QStringLiteral("notes.txt"), false, false},
  };
  for (const Entry& entry : entries) {
    if (entry.folderEntry) {
      touch(QDir(dir.filePath(entry.name)).filePath(QStringLiteral("0.jpg")));
    } else {
      touch(dir.filePath(entry.name));
    }
  }
  // A link named like an orphan, pointing at a file outside the folder.
  touch(root.filePath(QStringLiteral("outside.jpg")));
  ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("outside.jpg")), dir.filePath(QString(64, u'f') + QStringLiteral(".jpg"))));

  // Files written just now are left for a later sweep: indexing may be about to insert their rows.
  EXPECT_EQ(awaitTask(service.sweepOrphanThumbnails({kHash})), 0);

  clock.advanceMs(ThumbnailService::kSweepGraceMs + 60'000);
  EXPECT_EQ(awaitTask(service.sweepOrphanThumbnails({kHash})), 5);
  for (const Entry& entry : entries) {
    EXPECT_EQ(QFileInfo::exists(dir.filePath(entry.name)), !entry.removed) << entry.name.toStdString();
  }
  EXPECT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral("outside.jpg"))));
  EXPECT_TRUE(QFileInfo(dir.filePath(QString(64, u'f') + QStringLiteral(".jpg"))).isSymLink());
}

// Writes of an earlier process that was killed left temporary files beside the thumbnails and
// in the frame folders; the sweep at start removes them at once, however new they are, and
// leaves everything else alone.
TEST_F(ThumbnailServiceTest, TheSweepRemovesWhatKilledWritesLeft) {
  const QDir dir(folder);
  const QString frames = service._framesDirectory(kHash);
  const QString orphanFrames = service._framesDirectory(kOtherHash);
  const QStringList leftovers{dir.filePath(kHash + QStringLiteral(".jpg.tmp-4242-7")),
                              dir.filePath(kOtherHash + QStringLiteral("_r1.jpg.tmp-77-0123456789abcdef-3")),
                              QDir(frames).filePath(QStringLiteral("1500.jpg.tmp-4242-8"))};
  const QStringList kept{dir.filePath(kHash + QStringLiteral(".jpg")), QDir(frames).filePath(QStringLiteral("1500.jpg")),
                         dir.filePath(QStringLiteral("notes.tmp-1-x"))};
  for (const QString& file : leftovers + kept) touch(file);
  touch(QDir(orphanFrames).filePath(QStringLiteral("0.jpg.tmp-4242-9")));

  // One sweep right away: the leftovers go whatever their age; the orphan frame folder waits
  // for the grace period like any other new entry.
  EXPECT_EQ(awaitTask(service.sweepOrphanThumbnails({kHash})), 3);
  for (const QString& file : leftovers) EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
  for (const QString& file : kept) EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
  EXPECT_TRUE(QFileInfo::exists(orphanFrames));
}

TEST_F(ThumbnailServiceTest, TheSweepOfAMissingFolderRemovesNothing) {
  EXPECT_EQ(awaitTask(service.sweepOrphanThumbnails({})), 0);
}

TEST_F(ThumbnailServiceTest, TheUploadJpegIsRebuiltFromTheDisplayThumbnailOrTheSource) {
  const QString source = ImageFixtures::path(QStringLiteral("orientations"), QStringLiteral("o6.jpg"));
  // No display thumbnail: the source, turned upright (orientation 6 shows blue, red / white, green).
  const auto fromSource = awaitTask(service.regenerateUploadJpeg(service.displayThumbnailPathFor(kHash), source));
  ASSERT_TRUE(fromSource.has_value());
  const QImage upload = decodedAsStored(*fromSource);
  EXPECT_EQ(upload.size(), QSize(224, 224));
  EXPECT_FALSE(jpegSegments(*fromSource).hasExifApp1);
  EXPECT_TRUE(quartersAre(upload, uprightQuartersFor(6)));

  // A display thumbnail wins over the source.
  const QString display = service.displayThumbnailPathFor(kHash);
  touch(display, encoded(solid(300, 200, kBlue), "jpeg"));
  const auto fromDisplay = awaitTask(service.regenerateUploadJpeg(display, source));
  ASSERT_TRUE(fromDisplay.has_value());
  EXPECT_TRUE(quartersAre(decodedAsStored(*fromDisplay), {kBlue, kBlue, kBlue, kBlue}));

  // A damaged display thumbnail falls back to the source.
  touch(display, "broken");
  EXPECT_TRUE(awaitTask(service.regenerateUploadJpeg(display, source)).has_value());
  // Neither decodes: none. No source file at all: an error.
  EXPECT_EQ(awaitTask(service.regenerateUploadJpeg(display, ImageFixtures::path(QStringLiteral("odd"), QStringLiteral("garbage.jpg")))),
            std::nullopt);
  EXPECT_THROW(awaitTask(service.regenerateUploadJpeg(std::nullopt, root.filePath(QStringLiteral("gone.jpg")))),
               ThumbnailIoError);
}

// A full disk: every kind of thumbnail write either leaves the whole picture or fails with
// the reason, and never leaves a file cut short under a thumbnail's name. A smooth picture's
// thumbnail fits in the write buffer, so it meets the disk only when the file is closed; a
// noisy one's does not.
TEST_F(ThumbnailServiceTest, AWriteThatMeetsAFullDiskFailsWithoutLeavingABrokenThumbnail) {
  std::mt19937 random(7);
  const QImage noisy = paint(800, 600, [&](int, int) { return QColor::fromRgb(random() & 0xFFFFFF); });
  const QImage smooth = paint(800, 600, [](int x, int y) { return QColor(x * 255 / 800, y * 255 / 600, 90); });
  // A poster's display thumbnail goes through the photo's write, after its frame thumbnail.
  enum class Kind { Photo, TurnedPhoto, Frame };
  struct Case {
    const char* name;
    Kind kind;
    const QImage* picture;
  };
  for (const Case& c : {Case{"photo_smooth", Kind::Photo, &smooth}, Case{"photo_noisy", Kind::Photo, &noisy},
                        Case{"turned_smooth", Kind::TurnedPhoto, &smooth}, Case{"turned_noisy", Kind::TurnedPhoto, &noisy},
                        Case{"frame_smooth", Kind::Frame, &smooth}, Case{"frame_noisy", Kind::Frame, &noisy}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(QDir(folder).removeRecursively() || !QDir(folder).exists());
    ASSERT_TRUE(QDir().mkpath(service._framesDirectory(kHash)));
    const qsizetype thumbnailBytes = ThumbnailService::encodeDisplayJpeg(*c.picture).size();
    ASSERT_EQ(thumbnailBytes < 16 * 1024, c.picture == &smooth) << thumbnailBytes;
    const QByteArray source = c.kind == Kind::Frame ? encoded(*c.picture, "jpeg") : encoded(*c.picture, "png");
    const QString target = c.kind == Kind::Frame ? QDir(service._framesDirectory(kHash)).filePath(QStringLiteral("40.jpg"))
                           : c.kind == Kind::TurnedPhoto ? service.displayThumbnailPathFor(kHash, 1)
                                                         : service.displayThumbnailPathFor(kHash);
    std::optional<QString> failure;
    {
      const FileSizeLimit fullDisk(static_cast<rlim_t>(thumbnailBytes / 2));
      try {
        switch (c.kind) {
          case Kind::Photo: service._processBytesNow(source, kHash); break;
          case Kind::TurnedPhoto: service._processBytesNow(source, kHash, 1); break;
          case Kind::Frame: service._processVideoFrameNow(kHash, true, source, 40); break;
        }
      } catch (const ThumbnailIoError& error) {
        failure = QString::fromUtf8(error.what());
      }
    }
    ASSERT_TRUE(failure.has_value()) << "the write was reported whole; " << QFileInfo(target).size() << " of "
                                     << thumbnailBytes << " bytes are on disk";
    EXPECT_TRUE(failure->contains(target)) << failure->toStdString();
    EXPECT_TRUE(failure->contains(QStringLiteral("File too large"))) << failure->toStdString();
    EXPECT_FALSE(QFileInfo::exists(target)) << QFileInfo(target).size() << " of " << thumbnailBytes << " bytes";
    EXPECT_FALSE(QFileInfo::exists(service.displayThumbnailPathFor(kHash)));
    // No half-written temporary file is left either.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{});
    EXPECT_EQ(QDir(service._framesDirectory(kHash)).entryList(QDir::Files | QDir::Hidden), QStringList{});
  }
}

TEST_F(ThumbnailServiceTest, OnlyAWholeDisplayThumbnailCountsAsWhole) {
  const QSize source(640, 360);
  const auto result = process(encoded(solid(source.width(), source.height(), kRed), "png"));
  ASSERT_TRUE(result.has_value());
  const QByteArray whole = readAll(result->displayPath);
  const QSize small(160, 120);
  const auto smallResult = process(encoded(solid(small.width(), small.height(), kRed), "jpeg"), 0, kOtherHash);
  ASSERT_TRUE(smallResult.has_value());
  const QByteArray smallWhole = readAll(smallResult->displayPath);
  const QSize unknown;  // a video's poster: its frame's size is not kept
  struct Case {
    const char* name;
    std::optional<QByteArray> bytes;  // none: no file
    QSize source;
    bool whole;
  };
  for (const Case& c :
       {Case{"whole", whole, source, true}, Case{"missing", std::nullopt, source, false},
        Case{"empty", QByteArray(), source, false}, Case{"cut_short", whole.left(whole.size() / 2), source, false},
        Case{"last_bytes_lost", whole.left(whole.size() - 2), source, false},
        Case{"zeros_at_the_end", whole.left(whole.size() - 100) + QByteArray(100, '\0'), source, false},
        Case{"not_a_jpeg", QByteArray(4096, 'x') + QByteArray("\xFF\xD9", 2), source, false},
        Case{"wrong_size", encoded(solid(100, 50, kRed), "jpeg"), source, false},
        Case{"larger_than_a_thumbnail", encoded(solid(640, 360, kRed), "jpeg"), source, false},
        // Libraries made before small pictures kept their size hold them enlarged: still whole.
        Case{"small_source_enlarged_before", encoded(solid(400, 300, kRed), "jpeg"), small, true},
        Case{"small_source_own_size", smallWhole, small, true},
        Case{"small_source_turned", encoded(solid(120, 160, kRed), "jpeg"), small, true},
        Case{"small_source_cut_short", smallWhole.left(smallWhole.size() / 2), small, false},
        Case{"small_source_other_size", encoded(solid(80, 60, kRed), "jpeg"), small, false},
        Case{"unknown_source_smaller", smallWhole, unknown, true},
        Case{"unknown_source_cut_short", smallWhole.left(smallWhole.size() - 2), unknown, false},
        Case{"unknown_source_larger", encoded(solid(640, 360, kRed), "jpeg"), unknown, false}}) {
    SCOPED_TRACE(c.name);
    const QString path = root.filePath(QStringLiteral("%1.jpg").arg(QLatin1String(c.name)));
    if (c.bytes) touch(path, *c.bytes);
    EXPECT_EQ(ThumbnailService::isWholeDisplayThumbnail(path, c.source), c.whole);
  }
  EXPECT_FALSE(ThumbnailService::isWholeDisplayThumbnail(root.path(), source));
  EXPECT_FALSE(ThumbnailService::isWholeDisplayThumbnail(QString(), source));
}

TEST(UploadJpegFromCacheTest, BuildsFromUprightBytesWithoutTurning) {
  const QByteArray sideways = ImageFixtures::bytes(QStringLiteral("orientations"), QStringLiteral("o6.jpg"));
  for (const auto& build : {buildUploadJpegFromCachedBytes, regenerateFrameUploadJpeg}) {
    const auto upload = build(encoded(solid(640, 360, kRed), "jpeg"));
    ASSERT_TRUE(upload.has_value());
    EXPECT_EQ(decodedAsStored(*upload).size(), QSize(224, 224));
    EXPECT_EQ(build(QByteArray("nope")), std::nullopt);
    // No orientation step: the stored picture is cropped as it is.
    EXPECT_TRUE(near(decodedAsStored(*build(sideways)).pixelColor(20, 20), kRed, 40));
  }
}

TEST(ThumbnailMeasuresTest, HexDigitsArePaddedLowerCase) {
  EXPECT_EQ(ThumbnailService::_hex(0), QStringLiteral("00"));
  EXPECT_EQ(ThumbnailService::_hex(11), QStringLiteral("0b"));
  EXPECT_EQ(ThumbnailService::_hex(255), QStringLiteral("ff"));
}

}  // namespace
}  // namespace zentu::testing
