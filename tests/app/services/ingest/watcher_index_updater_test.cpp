// The watcher index updater over real files and an in-memory library: what each change does to
// the rows, thumbnails and embeddings, and the events it announces.

#include "app/services/ingest/watcher_index_updater.h"

#include "app/models/embedding_record.h"
#include "app/services/cloud/api_exception.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"

#include "app/utils/native_path.h"
#include "support/await_task.h"
#include "support/native_tree_removal.h"
#include "watcher_test_support.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gmock/gmock.h>

#include <fcntl.h>
#include <unistd.h>

namespace zentu::testing {
namespace {

using K = WatcherEventKind;

QByteArray jpegOf(QColor color, int width = 64, int height = 48) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 90);
  return bytes;
}

const QByteArray kBrokenJpeg = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(200, 'z');

class UpdaterTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  ManualClock clock{1'700'000'000'000};
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
  ThumbnailService thumbnails{dir.filePath(QStringLiteral("thumbnails")), defaultHeicDecoder(), clock};
  int embedCalls = 0;
  int inFlight = 0;
  int mostInFlight = 0;
  std::function<QCoro::Task<EmbedResponse>(std::vector<QByteArray>)> embedAnswer = [](std::vector<QByteArray>) -> QCoro::Task<EmbedResponse> {
    co_return EmbedResponse{{std::vector<float>(4, 0.5f)}, QStringLiteral("model-a")};
  };
  WatcherIndexUpdater updater{[this](std::vector<QByteArray> jpegs) -> QCoro::Task<EmbedResponse> {
                                ++embedCalls;
                                ++inFlight;
                                mostInFlight = std::max(mostInFlight, inFlight);
                                std::exception_ptr failure;
                                EmbedResponse response;
                                try {
                                  response = co_await embedAnswer(std::move(jpegs));
                                } catch (...) {
                                  failure = std::current_exception();
                                }
                                --inFlight;
                                if (failure) std::rethrow_exception(failure);
                                co_return response;
                              },
                              *db, thumbnails, clock};
  std::vector<WatcherIndexEvent> events;

  QString at(const QString& relative) const { return dir.filePath(QStringLiteral("root/") + relative); }

  void SetUp() override {
    QObject::connect(&updater, &WatcherIndexUpdater::indexed, [this](const WatcherIndexEvent& e) { events.push_back(e); });
  }

  std::vector<WatcherIndexEvent> apply(const QString& path, K kind) {
    events.clear();
    awaitTask(updater.apply(WatcherEvent{path, kind}));
    return events;
  }

  std::vector<QString> names(const std::vector<WatcherIndexEvent>& list) const {
    std::vector<QString> out;
    for (const auto& e : list) out.push_back(typeName(e));
    return out;
  }
};

TEST_F(UpdaterTest, ANewPhotoIsIndexedWholeAndEmbedded) {
  const QString path = at(QStringLiteral("a.jpg"));
  writeFileBytes(path, jpegOf(Qt::red));
  const auto got = apply(path, K::created);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], WatcherIndexEvent(WatcherIndexProgress{path}));
  const auto* added = std::get_if<WatcherIndexAdded>(&got[1]);
  ASSERT_NE(added, nullptr);
  const auto row = db->getMediaByPath(path);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->id, added->mediaId);
  EXPECT_EQ(row->metadata.originalWidth, 64);
  EXPECT_EQ(row->metadata.fileExtension, QStringLiteral("jpg"));
  EXPECT_EQ(row->thumbnailPath, thumbnails.displayThumbnailPathFor(row->fileHash));
  EXPECT_TRUE(QFile::exists(*row->thumbnailPath));
  EXPECT_TRUE(db->getMediaFingerprint(added->mediaId).phash.has_value());
  const auto embedding = db->getEmbedding(added->mediaId, QStringLiteral("model-a"));
  ASSERT_TRUE(embedding);
  EXPECT_EQ(embedding->vector.size(), 4u);
}

TEST_F(UpdaterTest, AnEditedPhotoGetsANewRowWithItsNewPictureAndNothingOfTheOld) {
  const QString path = at(QStringLiteral("a.jpg"));
  writeFileBytes(path, jpegOf(Qt::red));
  apply(path, K::created);
  const MediaItem before = *db->getMediaByPath(path);

  writeFileBytes(path, jpegOf(Qt::blue, 48, 64));  // replaced in place
  const auto got = apply(path, K::modified);
  EXPECT_EQ(names(got), (std::vector<QString>{"WatcherIndexProgress", "WatcherIndexUpdated"}));
  const MediaItem after = *db->getMediaByPath(path);
  EXPECT_NE(after.id, before.id);
  EXPECT_EQ(std::get<WatcherIndexUpdated>(got[1]).mediaId, after.id);
  EXPECT_NE(after.fileHash, before.fileHash);
  EXPECT_EQ(after.metadata.originalWidth, 48);
  // The row shows the new picture, not the old one.
  ASSERT_TRUE(after.thumbnailPath);
  EXPECT_EQ(*after.thumbnailPath, thumbnails.displayThumbnailPathFor(after.fileHash));
  const QImage shown(*after.thumbnailPath);
  EXPECT_GT(qBlue(shown.pixel(shown.width() / 2, shown.height() / 2)), 200);
  EXPECT_FALSE(db->getMediaById(*before.id));
  EXPECT_FALSE(db->getEmbedding(*before.id, QStringLiteral("model-a")));
  EXPECT_TRUE(db->getEmbedding(*after.id, QStringLiteral("model-a")));
  EXPECT_EQ(db->countMedia(), 1);
}

TEST_F(UpdaterTest, SkipsTable) {
  const QString same = at(QStringLiteral("same.jpg"));
  writeFileBytes(same, jpegOf(Qt::green));
  apply(same, K::created);
  writeFileBytes(at(QStringLiteral("text.jpg")), "not a picture at all");
  writeFileBytes(at(QStringLiteral("empty.jpg")), "");
  writeFileBytes(at(QStringLiteral("Lib.photoslibrary/x.jpg")), jpegOf(Qt::red));
  writeFileBytes(at(QStringLiteral("broken.jpg")), kBrokenJpeg);

  const std::pair<QString, QString> cases[] = {
      {same, WatcherIndexUpdater::kUnchanged},
      {at(QStringLiteral("text.jpg")), WatcherIndexUpdater::kNotImage},
      {at(QStringLiteral("empty.jpg")), WatcherIndexUpdater::kEmptyFile},
      {at(QStringLiteral("gone.jpg")), WatcherIndexUpdater::kSourceMissing},
      {at(QStringLiteral("Lib.photoslibrary/x.jpg")), WatcherIndexUpdater::kPhotoAppBundle},
      {at(QStringLiteral("broken.jpg")), WatcherIndexUpdater::kDecodeFailed},
  };
  for (const auto& [path, reason] : cases) {
    EXPECT_EQ(apply(path, K::modified), (std::vector<WatcherIndexEvent>{WatcherIndexSkipped{path, reason}}))
        << reason.toStdString();
  }
  EXPECT_EQ(db->countMedia(), 1);
}

TEST_F(UpdaterTest, AFileThatNoLongerDecodesKeepsItsOldRow) {
  const QString path = at(QStringLiteral("a.jpg"));
  writeFileBytes(path, jpegOf(Qt::red));
  apply(path, K::created);
  const MediaItem before = *db->getMediaByPath(path);
  writeFileBytes(path, kBrokenJpeg);
  EXPECT_EQ(apply(path, K::modified),
            (std::vector<WatcherIndexEvent>{WatcherIndexSkipped{path, WatcherIndexUpdater::kDecodeFailed}}));
  EXPECT_EQ(db->getMediaByPath(path), before);
}

TEST_F(UpdaterTest, DeletesTable) {
  const QString path = at(QStringLiteral("a.jpg"));
  writeFileBytes(path, jpegOf(Qt::red));
  apply(path, K::created);
  const QString hash = db->getMediaByPath(path)->fileHash;
  QFile::remove(path);
  // Reported with a doubled separator (a root given with a trailing slash): the same row.
  const QString reported = dir.filePath(QStringLiteral("root//a.jpg"));
  EXPECT_EQ(apply(reported, K::deleted), (std::vector<WatcherIndexEvent>{WatcherIndexRemoved{reported, hash}}));
  EXPECT_FALSE(db->getMediaByPath(path));
  EXPECT_EQ(apply(path, K::deleted),
            (std::vector<WatcherIndexEvent>{WatcherIndexSkipped{path, WatcherIndexUpdater::kNotIndexed}}));
}

TEST_F(UpdaterTest, ADeletedVideoLosesItsFrames) {
  MediaItem video;
  video.filePath = at(QStringLiteral("clip.mp4"));
  video.fileHash = QString(64, u'a');
  video.mediaType = QStringLiteral("video");
  db->insertMedia(video);
  const QString frames = thumbnails._framesDirectory(video.fileHash);
  writeFileBytes(frames + QStringLiteral("/0.jpg"), jpegOf(Qt::red));
  EXPECT_EQ(apply(video.filePath, K::deleted),
            (std::vector<WatcherIndexEvent>{WatcherIndexRemoved{video.filePath, video.fileHash}}));
  EXPECT_FALSE(QFileInfo::exists(frames));
}

TEST_F(UpdaterTest, TwoChangesOfOneNewFileAtOnceBothSucceedAndLeaveOneRow) {
  const QString path = at(QStringLiteral("a.jpg"));
  writeFileBytes(path, jpegOf(Qt::red));
  events.clear();
  auto first = updater.apply(WatcherEvent{path, K::created});
  auto second = updater.apply(WatcherEvent{path, K::modified});
  awaitTask(std::move(first));
  awaitTask(std::move(second));
  for (const auto& e : events) EXPECT_FALSE(std::holds_alternative<WatcherIndexFailed>(e)) << typeName(e).toStdString();
  EXPECT_EQ(db->countMedia(), 1);
}

TEST_F(UpdaterTest, ARateLimitHoldsBackRequestsForItsWindow) {
  bool limited = true;
  embedAnswer = [&](std::vector<QByteArray>) -> QCoro::Task<EmbedResponse> {
    if (limited) {
      limited = false;
      throw ApiRateLimitException(QStringLiteral("slow down"), std::nullopt);
    }
    co_return EmbedResponse{{std::vector<float>(4, 1.0f)}, QStringLiteral("model-a")};
  };
  const auto write = [&](const char* name, QColor color) {
    const QString path = at(QString::fromLatin1(name));
    writeFileBytes(path, jpegOf(color));
    return path;
  };
  EXPECT_EQ(names(apply(write("1.jpg", Qt::red), K::created)),
            (std::vector<QString>{"WatcherIndexProgress", "WatcherIndexFailed"}));
  clock.advanceMs(59'000);
  const auto deferred = apply(write("2.jpg", Qt::green), K::created);
  EXPECT_EQ(deferred.back(), WatcherIndexEvent(WatcherIndexSkipped{at("2.jpg"), WatcherIndexUpdater::kRateLimitedDeferred}));
  EXPECT_EQ(embedCalls, 1);
  clock.advanceMs(1'000);
  EXPECT_EQ(names(apply(write("3.jpg", Qt::blue), K::created)),
            (std::vector<QString>{"WatcherIndexProgress", "WatcherIndexAdded"}));
  EXPECT_EQ(embedCalls, 2);
  EXPECT_EQ(db->countMedia(), 3);  // rows stay without their embedding
}

TEST_F(UpdaterTest, EmbeddingRequestsGoOneAtATime) {
  // The answer comes back on a later turn of the loop, so the two changes overlap.
  embedAnswer = [](std::vector<QByteArray>) -> QCoro::Task<EmbedResponse> {
    // Awaiting the timer itself: awaiting its timeout as a signal binds the private-signal
    // argument through a null pointer.
    co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    co_return EmbedResponse{{std::vector<float>(4, 1.0f)}, QStringLiteral("model-a")};
  };
  writeFileBytes(at("1.jpg"), jpegOf(Qt::red));
  writeFileBytes(at("2.jpg"), jpegOf(Qt::green));
  auto first = updater.apply(WatcherEvent{at("1.jpg"), K::created});
  auto second = updater.apply(WatcherEvent{at("2.jpg"), K::created});
  awaitTask(std::move(first));
  awaitTask(std::move(second));
  ASSERT_TRUE(pumpUntil([&] { return embedCalls == 2 && inFlight == 0; }));
  EXPECT_EQ(mostInFlight, 1);
}

TEST_F(UpdaterTest, CatchUpBringsTheRowsInStepWithTheFolder) {
  writeFileBytes(at("kept.jpg"), jpegOf(Qt::red));
  writeFileBytes(at("changed.jpg"), jpegOf(Qt::green));
  writeFileBytes(at("removed.jpg"), jpegOf(Qt::blue));
  for (const char* name : {"kept.jpg", "changed.jpg", "removed.jpg"}) apply(at(name), K::created);
  const MediaItem kept = *db->getMediaByPath(at("kept.jpg"));
  // While nobody watched:
  writeFileBytes(at("changed.jpg"), jpegOf(Qt::yellow, 32, 32));
  QFile::remove(at("removed.jpg"));
  writeFileBytes(at("sub/new.jpg"), jpegOf(Qt::white));

  events.clear();
  awaitTask(updater.catchUp({dir.filePath(QStringLiteral("root"))}));
  EXPECT_EQ(db->getMediaByPath(at("kept.jpg")), kept);  // not indexed again
  EXPECT_EQ(db->getMediaByPath(at("changed.jpg"))->metadata.originalWidth, 32);
  EXPECT_FALSE(db->getMediaByPath(at("removed.jpg")));
  EXPECT_TRUE(db->getMediaByPath(at("sub/new.jpg")));
  EXPECT_EQ(db->countMedia(), 3);
}

// A photo whose name is not UTF-8 is in the library under its bytes. Qt's listing cannot spell
// such a name, so the catch-up never sees the file; it must still not take the row for one
// whose file is gone.
TEST_F(UpdaterTest, CatchUpKeepsTheRowOfAFileWhoseNameIsNotUtf8) {
  writeFileBytes(at(QStringLiteral("kept.jpg")), jpegOf(Qt::red));
  const QByteArray native = nativePath(at(QStringLiteral("caf"))) + "\xe9.jpg";
  const NativeTreeRemoval removal(nativePath(dir.filePath(QStringLiteral("root"))));
  const QByteArray jpeg = jpegOf(Qt::green);
  const int fd = ::open(native.constData(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, jpeg.constData(), static_cast<size_t>(jpeg.size())), jpeg.size());
  ::close(fd);
  const QString path = pathFromNative(native);
  apply(path, K::created);
  ASSERT_TRUE(db->getMediaByPath(path));

  awaitTask(updater.catchUp({dir.filePath(QStringLiteral("root"))}));
  EXPECT_TRUE(db->getMediaByPath(path));
  EXPECT_EQ(db->countMedia(), 2);
}

}  // namespace
}  // namespace zentu::testing
