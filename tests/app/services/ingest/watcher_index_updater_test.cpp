// SPDX-License-Identifier: GPL-3.0-or-later
// The watcher index updater over real files and an in-memory library: what each change does to
// the rows, thumbnails and embeddings, and the events it announces.

#include "app/services/ingest/watcher_index_updater.h"

#include "app/models/embedding_record.h"
#include "app/utils/api_exception.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"

#include "app/utils/native_path.h"
#include "support/await_task.h"
#include "support/held_workers.h"
#include "support/native_tree_removal.h"
#include "support/sanitizer_allowance.h"
#include "support/solid_jpeg.h"
#include "watcher_test_support.h"

#include <QBuffer>
#include <QDirIterator>
#include <QImage>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gmock/gmock.h>

#include <atomic>
#include <coroutine>
#include <ctime>
#include <map>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zentu::testing {
namespace {

using K = WatcherEventKind;


const QByteArray kBrokenJpeg = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(200, 'z');

// Holds the coroutines that await it until it is opened.
class Gate {
 public:
  auto operator co_await() {
    struct Awaiter {
      Gate& gate;
      bool await_ready() const noexcept { return gate._open; }
      void await_suspend(std::coroutine_handle<> handle) { gate._waiting.push_back(handle); }
      void await_resume() const noexcept {}
    };
    return Awaiter{*this};
  }
  void open() {
    _open = true;
    for (const std::coroutine_handle<> handle : std::exchange(_waiting, {})) handle.resume();
  }

 private:
  bool _open = false;
  std::vector<std::coroutine_handle<>> _waiting;
};

qint64 threadCpuMicroseconds() {
  timespec now = {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return qint64(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

// The longest time this thread worked without letting the event loop turn while the task ran,
// in its own processor time (a busy machine that leaves it waiting does not count): a call
// posted anew at each turn, as a repaint is, measures the turns.
qint64 longestBusySliceMs(QCoro::Task<void> task) {
  QObject context;
  qint64 last = threadCpuMicroseconds();
  qint64 longest = 0;
  bool running = true;
  std::function<void()> tick = [&] {
    const qint64 now = threadCpuMicroseconds();
    longest = std::max(longest, now - last);
    last = now;
    if (running) QMetaObject::invokeMethod(&context, tick, Qt::QueuedConnection);
  };
  tick();
  awaitTask(std::move(task));
  running = false;
  return std::max(longest, threadCpuMicroseconds() - last) / 1000;
}

class UpdaterTest : public ::testing::Test {
 public:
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
  // Counts the requests and how many were in flight at once, and answers with embedAnswer.
  WatcherIndexUpdater::Embedder countingEmbed() {
    return [this](std::vector<QByteArray> jpegs) -> QCoro::Task<EmbedResponse> {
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
    };
  }
  ManualTimerSource timers;
  WatcherIndexUpdater updater{countingEmbed(), *db, thumbnails, clock, timers};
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

  // A photo written and indexed; its row.
  MediaItem indexed(const QString& relative, QColor color) {
    writeFileBytes(at(relative), solidJpeg(color));
    apply(at(relative), K::created);
    return *db->getMediaByPath(at(relative));
  }
  // A row as indexing the file would leave it, without the work: what a catch-up compares.
  void rowLike(const QString& path) {
    const QFileInfo file(path);
    MediaItem item;
    item.filePath = path;
    item.fileHash = QString(64, u'0');
    item.mediaType = QStringLiteral("image");
    item.metadata.fileSize = file.size();
    item.metadata.fileModifiedAt = file.lastModified().toSecsSinceEpoch();
    db->insertMedia(item);
  }
  // A row of no file.
  MediaItem staleRow(const QString& path) {
    MediaItem item;
    item.filePath = path;
    item.fileHash = QString(64, u'e');
    item.mediaType = QStringLiteral("image");
    item.id = db->insertMedia(item);
    return item;
  }
  std::set<QString> rowPaths() {
    std::set<QString> paths;
    for (const MediaItem& row : db->getMediaUnderFolder(dir.path())) paths.insert(row.filePath);
    return paths;
  }
  template <typename Event>
  int count() const {
    return static_cast<int>(std::count_if(events.begin(), events.end(),
                                          [](const WatcherIndexEvent& e) { return std::holds_alternative<Event>(e); }));
  }
};

TEST_F(UpdaterTest, ANewPhotoIsIndexedWholeAndEmbedded) {
  const QString path = at(QStringLiteral("a.jpg"));
  writeFileBytes(path, solidJpeg(Qt::red));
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
  writeFileBytes(path, solidJpeg(Qt::red));
  apply(path, K::created);
  const MediaItem before = *db->getMediaByPath(path);

  writeFileBytes(path, solidJpeg(Qt::blue, 48, 64));  // replaced in place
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

// Without an account the embedding is the cloud's part that does not apply: the stored row is
// the change's outcome, nothing is asked of the cloud (whose client would refuse it), and nothing
// fails. Signed in later, the next change is embedded again.
TEST_F(UpdaterTest, SignedOutTheStoredRowIsTheWholeChange) {
  bool signedIn = false;
  embedAnswer = [](std::vector<QByteArray>) -> QCoro::Task<EmbedResponse> {
    throw ApiAuthException(QStringLiteral("no auth token available; sign in first"), std::nullopt);
    co_return EmbedResponse{};
  };
  WatcherIndexUpdater signedOut(countingEmbed(), *db, thumbnails, clock, timers, WatcherIndexUpdater::Budget(),
                                [&signedIn] { return signedIn; });
  QObject::connect(&signedOut, &WatcherIndexUpdater::indexed,
                   [this](const WatcherIndexEvent& e) { events.push_back(e); });
  const QString path = at(QStringLiteral("a.jpg"));
  const auto applied = [&](K kind) {
    events.clear();
    awaitTask(signedOut.apply(WatcherEvent{path, kind}));
    return names(events);
  };

  writeFileBytes(path, solidJpeg(Qt::red));
  EXPECT_EQ(applied(K::created), (std::vector<QString>{"WatcherIndexProgress", "WatcherIndexAdded"}));
  const MediaItem first = *db->getMediaByPath(path);
  EXPECT_EQ(std::get<WatcherIndexAdded>(events[1]).mediaId, first.id);
  writeFileBytes(path, solidJpeg(Qt::blue, 48, 64));
  EXPECT_EQ(applied(K::modified), (std::vector<QString>{"WatcherIndexProgress", "WatcherIndexUpdated"}));
  EXPECT_EQ(std::get<WatcherIndexUpdated>(events[1]).mediaId, db->getMediaByPath(path)->id);
  EXPECT_EQ(embedCalls, 0);
  EXPECT_EQ(db->countMedia(), 1);

  signedIn = true;
  embedAnswer = [](std::vector<QByteArray>) -> QCoro::Task<EmbedResponse> {
    co_return EmbedResponse{{std::vector<float>(4, 0.5f)}, QStringLiteral("model-a")};
  };
  writeFileBytes(path, solidJpeg(Qt::green));
  EXPECT_EQ(applied(K::modified), (std::vector<QString>{"WatcherIndexProgress", "WatcherIndexUpdated"}));
  EXPECT_EQ(embedCalls, 1);
  EXPECT_TRUE(db->getEmbedding(*db->getMediaByPath(path)->id, QStringLiteral("model-a")));
}

TEST_F(UpdaterTest, SkipsTable) {
  const QString same = at(QStringLiteral("same.jpg"));
  writeFileBytes(same, solidJpeg(Qt::green));
  apply(same, K::created);
  writeFileBytes(at(QStringLiteral("text.jpg")), "not a picture at all");
  writeFileBytes(at(QStringLiteral("empty.jpg")), "");
  writeFileBytes(at(QStringLiteral("Lib.photoslibrary/x.jpg")), solidJpeg(Qt::red));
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

// A public folder holding links into a private one: what the links lead to is stored only under
// the private folder, where it is private.
TEST_F(UpdaterTest, APrivatePhotoReachedThroughALinkIsStoredOnlyUnderItsPrivateFolder) {
  const QString vault = at(QStringLiteral("vault"));
  const QString open = at(QStringLiteral("open"));
  writeFileBytes(vault + QStringLiteral("/a.jpg"), solidJpeg(Qt::red));
  writeFileBytes(open + QStringLiteral("/own.jpg"), solidJpeg(Qt::green));
  ASSERT_TRUE(QFile::link(vault + QStringLiteral("/a.jpg"), open + QStringLiteral("/a_link.jpg")));
  ASSERT_TRUE(QFile::link(vault, open + QStringLiteral("/vault_link")));
  for (const auto& [path, isPrivate] : {std::pair{open, false}, std::pair{vault, true}}) {
    ScanFolder folder;
    folder.path = path;
    folder.isPrivate = isPrivate;
    db->insertScanFolder(folder);
  }

  for (const QString& path : {open + QStringLiteral("/a_link.jpg"), open + QStringLiteral("/vault_link/a.jpg")}) {
    EXPECT_EQ(apply(path, K::created),
              (std::vector<WatcherIndexEvent>{WatcherIndexSkipped{path, WatcherIndexUpdater::kInPrivateFolder}}));
  }
  apply(vault + QStringLiteral("/a.jpg"), K::created);
  apply(open + QStringLiteral("/own.jpg"), K::created);
  EXPECT_EQ(rowPaths(), (std::set<QString>{vault + QStringLiteral("/a.jpg"), open + QStringLiteral("/own.jpg")}));
  const std::vector<MediaItem> publicItems = db->getRecentMediaByPrivacy(50, std::nullopt, false);
  ASSERT_EQ(publicItems.size(), 1u);
  EXPECT_EQ(publicItems.front().filePath, open + QStringLiteral("/own.jpg"));
}

// Hard links made while the program runs, of which the watcher reports only the new name. A
// private photo given a public name is not stored under it; a public photo given a private name
// leaves the public side at once, though nothing was reported of its public folder.
TEST_F(UpdaterTest, AFileGivenAPrivateNameWhileWatchedIsPrivateByEveryName) {
  const QString vault = at(QStringLiteral("vault"));
  const QString open = at(QStringLiteral("open"));
  writeFileBytes(vault + QStringLiteral("/a.jpg"), solidJpeg(Qt::red));
  writeFileBytes(open + QStringLiteral("/own.jpg"), solidJpeg(Qt::green));
  for (const auto& [path, isPrivate] : {std::pair{open, false}, std::pair{vault, true}}) {
    ScanFolder folder;
    folder.path = path;
    folder.isPrivate = isPrivate;
    db->insertScanFolder(folder);
  }
  apply(vault + QStringLiteral("/a.jpg"), K::created);
  apply(open + QStringLiteral("/own.jpg"), K::created);
  const auto hardLink = [](const QString& target, const QString& name) {
    ASSERT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(name).constData()), 0);
  };

  hardLink(vault + QStringLiteral("/a.jpg"), open + QStringLiteral("/a_named.jpg"));
  EXPECT_EQ(apply(open + QStringLiteral("/a_named.jpg"), K::created),
            (std::vector<WatcherIndexEvent>{
                WatcherIndexSkipped{open + QStringLiteral("/a_named.jpg"), WatcherIndexUpdater::kInPrivateFolder}}));

  hardLink(open + QStringLiteral("/own.jpg"), vault + QStringLiteral("/own_named.jpg"));
  apply(vault + QStringLiteral("/own_named.jpg"), K::created);
  awaitTask(updater.idle());
  EXPECT_EQ(rowPaths(), (std::set<QString>{vault + QStringLiteral("/a.jpg"), vault + QStringLiteral("/own_named.jpg")}));
  EXPECT_TRUE(db->getRecentMediaByPrivacy(50, std::nullopt, false).empty());
}

// Whether the file is there and where its links lead is asked of the disk on a worker: with
// every worker busy, the change waits, and the event loop does not.
TEST_F(UpdaterTest, TheDiskIsAskedAboutAChangedFileOnAWorker) {
  const QString vault = at(QStringLiteral("vault"));
  writeFileBytes(vault + QStringLiteral("/a.jpg"), solidJpeg(Qt::red));
  ASSERT_TRUE(QFile::link(vault + QStringLiteral("/a.jpg"), at(QStringLiteral("a_link.jpg"))));
  ScanFolder folder;
  folder.path = vault;
  folder.isPrivate = true;
  db->insertScanFolder(folder);

  HeldWorkers workers;
  ASSERT_TRUE(workers.hold());
  const QString link = at(QStringLiteral("a_link.jpg"));
  events.clear();
  QCoro::Task<void> applying = updater.apply(WatcherEvent{link, K::created});
  QCoreApplication::processEvents();
  const bool answeredOnTheLoop = !events.empty();
  workers.release();
  EXPECT_FALSE(answeredOnTheLoop);
  awaitTask(std::move(applying));
  EXPECT_EQ(events, (std::vector<WatcherIndexEvent>{WatcherIndexSkipped{link, WatcherIndexUpdater::kInPrivateFolder}}));
}

// Destroyed with work waiting on the workers (at shutdown, when the library is switched or its
// folder removed): that work ends without the updater, storing and announcing nothing.
TEST_F(UpdaterTest, DestroyedWithWorkOnTheWorkersItsWorkEndsWithoutIt) {
  writeFileBytes(at(QStringLiteral("a.jpg")), solidJpeg(Qt::red));
  for (const WatcherEvent& event : {WatcherEvent{at(QStringLiteral("a.jpg")), K::created},
                                    WatcherEvent{dir.filePath(QStringLiteral("root")), K::rescan}}) {
    SCOPED_TRACE(event.toString().toStdString());
    HeldWorkers workers;
    ASSERT_TRUE(workers.hold());
    auto doomed = std::make_unique<WatcherIndexUpdater>(countingEmbed(), *db, thumbnails, clock, timers);
    int announced = 0;
    QObject::connect(doomed.get(), &WatcherIndexUpdater::indexed, [&announced] { ++announced; });
    doomed->enqueue(event);
    QCoreApplication::processEvents();
    doomed.reset();
    workers.releaseAndDrain();
    EXPECT_EQ(announced, 0);
    EXPECT_EQ(db->countMedia(), 0);
    EXPECT_EQ(embedCalls, 0);
  }
}

// A write that is ready waits for a file still being read to join its batch, but no longer
// than the wait: a change lands promptly however long another takes.
TEST_F(UpdaterTest, AReadyWriteWaitsForAFileBeingReadNoLongerThanTheWait) {
  const MediaItem gone = staleRow(at(QStringLiteral("gone.jpg")));
  writeFileBytes(at(QStringLiteral("new.jpg")), solidJpeg(Qt::red));
  HeldWorkers workers;
  ASSERT_TRUE(workers.hold());
  updater.enqueue(WatcherEvent{at(QStringLiteral("new.jpg")), K::created});  // read on a worker, held
  updater.enqueue(WatcherEvent{gone.filePath, K::deleted});
  for (int turn = 0; turn < 20; ++turn) QCoreApplication::processEvents();
  EXPECT_TRUE(db->getMediaByPath(gone.filePath));
  timers.advanceMs(WatcherIndexBudget{}.batchWaitMs);
  EXPECT_TRUE(pumpUntil([&] { return !db->getMediaByPath(gone.filePath); }));
  workers.releaseAndDrain();
  awaitTask(updater.idle());
  EXPECT_TRUE(db->getMediaByPath(at(QStringLiteral("new.jpg"))));
}

TEST_F(UpdaterTest, AFileThatNoLongerDecodesKeepsItsOldRow) {
  const QString path = at(QStringLiteral("a.jpg"));
  writeFileBytes(path, solidJpeg(Qt::red));
  apply(path, K::created);
  const MediaItem before = *db->getMediaByPath(path);
  writeFileBytes(path, kBrokenJpeg);
  EXPECT_EQ(apply(path, K::modified),
            (std::vector<WatcherIndexEvent>{WatcherIndexSkipped{path, WatcherIndexUpdater::kDecodeFailed}}));
  EXPECT_EQ(db->getMediaByPath(path), before);
}

TEST_F(UpdaterTest, DeletesTable) {
  const QString path = at(QStringLiteral("a.jpg"));
  writeFileBytes(path, solidJpeg(Qt::red));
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
  writeFileBytes(frames + QStringLiteral("/0.jpg"), solidJpeg(Qt::red));
  EXPECT_EQ(apply(video.filePath, K::deleted),
            (std::vector<WatcherIndexEvent>{WatcherIndexRemoved{video.filePath, video.fileHash}}));
  EXPECT_FALSE(QFileInfo::exists(frames));
}

TEST_F(UpdaterTest, TwoChangesOfOneNewFileAtOnceBothSucceedAndLeaveOneRow) {
  const QString path = at(QStringLiteral("a.jpg"));
  writeFileBytes(path, solidJpeg(Qt::red));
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
    writeFileBytes(path, solidJpeg(color));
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
  writeFileBytes(at("1.jpg"), solidJpeg(Qt::red));
  writeFileBytes(at("2.jpg"), solidJpeg(Qt::green));
  auto first = updater.apply(WatcherEvent{at("1.jpg"), K::created});
  auto second = updater.apply(WatcherEvent{at("2.jpg"), K::created});
  awaitTask(std::move(first));
  awaitTask(std::move(second));
  ASSERT_TRUE(pumpUntil([&] { return embedCalls == 2 && inFlight == 0; }));
  EXPECT_EQ(mostInFlight, 1);
}

TEST_F(UpdaterTest, CatchUpBringsTheRowsInStepWithTheFolder) {
  writeFileBytes(at("kept.jpg"), solidJpeg(Qt::red));
  writeFileBytes(at("changed.jpg"), solidJpeg(Qt::green));
  writeFileBytes(at("removed.jpg"), solidJpeg(Qt::blue));
  for (const char* name : {"kept.jpg", "changed.jpg", "removed.jpg"}) apply(at(name), K::created);
  const MediaItem kept = *db->getMediaByPath(at("kept.jpg"));
  // While nobody watched:
  writeFileBytes(at("changed.jpg"), solidJpeg(Qt::yellow, 32, 32));
  QFile::remove(at("removed.jpg"));
  writeFileBytes(at("sub/new.jpg"), solidJpeg(Qt::white));

  events.clear();
  awaitTask(updater.catchUp({dir.filePath(QStringLiteral("root"))}));
  EXPECT_EQ(db->getMediaByPath(at("kept.jpg")), kept);  // not indexed again
  EXPECT_EQ(db->getMediaByPath(at("changed.jpg"))->metadata.originalWidth, 32);
  EXPECT_FALSE(db->getMediaByPath(at("removed.jpg")));
  EXPECT_TRUE(db->getMediaByPath(at("sub/new.jpg")));
  EXPECT_EQ(db->countMedia(), 3);
}

// ---- folders

TEST_F(UpdaterTest, AFolderRenamedKeepsItsRowsAndAllThatHangsOnThemUnderTheNewName) {
  const MediaItem first = indexed(QStringLiteral("a/1.jpg"), Qt::red);
  const MediaItem deep = indexed(QStringLiteral("a/in/2.jpg"), Qt::green);
  const MediaItem neighbour = indexed(QStringLiteral("a b/3.jpg"), Qt::blue);
  const MediaItem stale = staleRow(at(QStringLiteral("b/old.jpg")));  // a row of a file long gone
  ASSERT_TRUE(QDir().rename(at(QStringLiteral("a")), at(QStringLiteral("b"))));

  events.clear();
  awaitTask(updater.apply(WatcherEvent{at(QStringLiteral("b")), K::moved, at(QStringLiteral("a"))}));
  EXPECT_EQ(events, (std::vector<WatcherIndexEvent>{WatcherIndexRemoved{stale.filePath, stale.fileHash},
                                                     WatcherIndexMoved{at(QStringLiteral("b")), at(QStringLiteral("a")), 2}}));
  const auto movedFirst = db->getMediaByPath(at(QStringLiteral("b/1.jpg")));
  const auto movedDeep = db->getMediaByPath(at(QStringLiteral("b/in/2.jpg")));
  ASSERT_TRUE(movedFirst && movedDeep);
  EXPECT_EQ(movedFirst->id, first.id);
  EXPECT_EQ(movedDeep->id, deep.id);
  EXPECT_EQ(movedFirst->thumbnailPath, first.thumbnailPath);
  EXPECT_TRUE(db->getEmbedding(*first.id, QStringLiteral("model-a")));
  EXPECT_TRUE(db->getMediaFingerprint(*deep.id).phash.has_value());
  EXPECT_EQ(db->getMediaByPath(neighbour.filePath), neighbour);
  EXPECT_EQ(rowPaths(), (std::set<QString>{at(QStringLiteral("b/1.jpg")), at(QStringLiteral("b/in/2.jpg")),
                                           neighbour.filePath}));
}

TEST_F(UpdaterTest, AChangeBeingAppliedWhenItsFolderIsRenamedEndsUnderTheNewName) {
  writeFileBytes(at(QStringLiteral("a/1.jpg")), solidJpeg(Qt::red));
  updater.enqueue(WatcherEvent{at(QStringLiteral("a/1.jpg")), K::created});  // its file is read on a worker
  ASSERT_TRUE(QDir().rename(at(QStringLiteral("a")), at(QStringLiteral("b"))));
  updater.enqueue(WatcherEvent{at(QStringLiteral("b")), K::moved, at(QStringLiteral("a"))});
  awaitTask(updater.idle());
  EXPECT_EQ(rowPaths(), std::set<QString>{at(QStringLiteral("b/1.jpg"))});
}

struct RescanCase {
  const char* name;
  std::vector<const char*> indexedBefore;           // photos with rows
  std::function<void(UpdaterTest&)> change;          // made without the watcher's reports
  const char* folder;                                // the folder rescanned
  std::vector<const char*> rowsAfter;
  int removed;
};

class UpdaterRescanTest : public UpdaterTest, public ::testing::WithParamInterface<RescanCase> {};

const RescanCase kRescanCases[] = {
    {"a_removed_folder_loses_its_rows_and_only_those",
     {"album/1.jpg", "album/in/2.jpg", "album b/3.jpg", "album_/4.jpg", "album.jpg"},
     [](UpdaterTest& t) { QDir(t.at(QStringLiteral("album"))).removeRecursively(); },
     "album",
     {"album b/3.jpg", "album_/4.jpg", "album.jpg"},
     2},
    {"a_folder_moved_in_gets_its_photos",
     {"kept.jpg"},
     [](UpdaterTest& t) {
       writeFileBytes(t.dir.filePath(QStringLiteral("outside/trip/1.jpg")), solidJpeg(Qt::red));
       writeFileBytes(t.dir.filePath(QStringLiteral("outside/trip/day 2/2.jpg")), solidJpeg(Qt::green));
       writeFileBytes(t.dir.filePath(QStringLiteral("outside/trip/notes.txt")), "not a photo");
       QDir().rename(t.dir.filePath(QStringLiteral("outside/trip")), t.at(QStringLiteral("trip")));
     },
     "trip",
     {"kept.jpg", "trip/1.jpg", "trip/day 2/2.jpg"},
     0},
    {"a_folder_with_a_changed_and_a_gone_photo",
     {"f/same.jpg", "f/changed.jpg", "f/gone.jpg"},
     [](UpdaterTest& t) {
       writeFileBytes(t.at(QStringLiteral("f/changed.jpg")), solidJpeg(Qt::yellow, 20, 10));
       QFile::remove(t.at(QStringLiteral("f/gone.jpg")));
     },
     "f",
     {"f/same.jpg", "f/changed.jpg"},
     1},
};

TEST_P(UpdaterRescanTest, BringsTheFoldersRowsInStepWithItsFiles) {
  const RescanCase& c = GetParam();
  int shade = 0;
  for (const char* path : c.indexedBefore) indexed(QString::fromUtf8(path), QColor(40 * ++shade, 90, 160));
  const MediaItem first = *db->getMediaByPath(at(QString::fromUtf8(c.indexedBefore.front())));
  c.change(*this);
  events.clear();
  updater.enqueue(WatcherEvent{at(QString::fromUtf8(c.folder)), K::rescan});
  awaitTask(updater.idle());
  std::set<QString> expected;
  for (const char* path : c.rowsAfter) expected.insert(at(QString::fromUtf8(path)));
  EXPECT_EQ(rowPaths(), expected);
  EXPECT_EQ(count<WatcherIndexRemoved>(), c.removed);
  // A photo the change did not touch keeps its row as it was.
  if (expected.contains(first.filePath) && !QString::fromUtf8(c.indexedBefore.front()).contains(QStringLiteral("changed"))) {
    EXPECT_EQ(db->getMediaByPath(first.filePath), first);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdaterRescanTest, ::testing::ValuesIn(kRescanCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdaterTest, ACatchUpOfThousandsOfUnchangedPhotosKeepsTheEventLoopTurning) {
  // Rows as the files were indexed, so that nothing is to be done but comparing.
  db->runInTransaction([&] {
    for (int i = 0; i < 4000; ++i) {
      const QString path = at(QStringLiteral("%1/%2.jpg").arg(i % 8).arg(i));
      writeFileBytes(path, QByteArray::number(i));
      rowLike(path);
    }
  });
  const qint64 slice = longestBusySliceMs(updater.catchUp({dir.filePath(QStringLiteral("root"))}));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(db->countMedia(), 4000);
  // The whole comparison held the loop for hundreds of milliseconds; a page of it, for one or two.
  EXPECT_LT(slice, 50 * kSanitizerAllowance);
}

TEST_F(UpdaterTest, AStormPastTheQueueIsFoundAgainByARescanOfItsFolder) {
  WatcherIndexUpdater small(countingEmbed(), *db, thumbnails, clock, timers,
                            {.queue = 8, .concurrent = 2, .embedBacklog = 32});
  int mostQueued = 0;
  QObject::connect(&small, &WatcherIndexUpdater::indexed,
                   [&](const WatcherIndexEvent&) { mostQueued = std::max(mostQueued, small.queuedCount()); });
  for (int i = 0; i < 30; ++i) {
    const QString path = at(QStringLiteral("storm/%1.jpg").arg(i));
    writeFileBytes(path, solidJpeg(QColor(i * 8, 255 - i * 8, 90)));
    small.enqueue(WatcherEvent{path, K::created});
    mostQueued = std::max(mostQueued, small.queuedCount());
  }
  awaitTask(small.idle());
  EXPECT_LE(mostQueued, 8);
  EXPECT_EQ(db->countMedia(), 30);
}

TEST_F(UpdaterTest, PhotosPastTheEmbeddingBacklogKeepTheirRowsForTheUpload) {
  Gate cloud;
  embedAnswer = [&](std::vector<QByteArray>) -> QCoro::Task<EmbedResponse> {
    co_await cloud;
    co_return EmbedResponse{{std::vector<float>(4, 1.0f)}, QStringLiteral("model-a")};
  };
  WatcherIndexUpdater small(countingEmbed(), *db, thumbnails, clock, timers,
                            {.queue = 100, .concurrent = 4, .embedBacklog = 2});
  std::vector<WatcherIndexEvent> seen;
  int deferredSignals = 0;
  QObject::connect(&small, &WatcherIndexUpdater::indexed, [&](const WatcherIndexEvent& e) { seen.push_back(e); });
  QObject::connect(&small, &WatcherIndexUpdater::embeddingsDeferred, [&] { ++deferredSignals; });
  for (int i = 0; i < 6; ++i) {
    const QString path = at(QStringLiteral("%1.jpg").arg(i));
    writeFileBytes(path, solidJpeg(QColor(i * 40, 60, 200)));
    small.enqueue(WatcherEvent{path, K::created});
  }
  const auto deferred = [&] {
    return std::count_if(seen.begin(), seen.end(), [](const WatcherIndexEvent& e) {
      const auto* skipped = std::get_if<WatcherIndexSkipped>(&e);
      return skipped && skipped->reason == WatcherIndexUpdater::kEmbeddingDeferred;
    });
  };
  // Every row is written while the cloud keeps its one request; two photos wait for it.
  ASSERT_TRUE(pumpUntil([&] { return deferred() == 4 && embedCalls == 1; }));
  EXPECT_EQ(db->countMedia(), 6);
  EXPECT_EQ(deferredSignals, 0);
  cloud.open();
  awaitTask(small.idle());
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                          [](const WatcherIndexEvent& e) { return std::holds_alternative<WatcherIndexAdded>(e); }),
            2);
  EXPECT_EQ(db->countMediaMissingEmbedding(QStringLiteral("model-a")), 4);
  EXPECT_EQ(deferredSignals, 1);
}

// ---- a private folder that goes missing and comes back

// A private folder inside a watched public one, whose photos were captioned and had a named
// person found in them.
class PrivateReturnTest : public UpdaterTest {
 public:
  QString open() const { return at(QStringLiteral("open")); }
  QString vault() const { return at(QStringLiteral("open/Vault")); }
  QString away() const { return dir.filePath(QStringLiteral("away")); }
  QString inVault(const char* name) const { return vault() + u'/' + QString::fromUtf8(name); }
  QString inAway(const char* name) const { return away() + u'/' + QString::fromUtf8(name); }
  static inline const char* const kPhotos[] = {"kept.jpg", "in/deep.jpg", "changed.jpg", "removed.jpg"};
  qint64 person = 0;

  void SetUp() override {
    UpdaterTest::SetUp();
    for (const auto& [path, isPrivate] : {std::pair{open(), false}, std::pair{vault(), true}}) {
      ScanFolder folder;
      folder.path = path;
      folder.isPrivate = isPrivate;
      db->insertScanFolder(folder);
    }
    FaceCluster cluster;
    cluster.name = QStringLiteral("Ann");
    person = db->insertFaceCluster(cluster);
    int shade = 0;
    for (const char* name : kPhotos) {
      writeFileBytes(inVault(name), solidJpeg(QColor(50 * ++shade, 80, 140)));
      apply(inVault(name), K::created);
      const qint64 id = *db->getMediaByPath(inVault(name))->id;
      db->updateCaption(id, QStringLiteral("caption of ") + QString::fromUtf8(name));
      FaceRecord face;
      face.mediaId = id;
      face.bboxW = face.bboxH = 0.5;
      db->assignFaceToCluster(db->insertFace(face), person);
    }
    writeFileBytes(open() + QStringLiteral("/own.jpg"), solidJpeg(Qt::white));
    apply(open() + QStringLiteral("/own.jpg"), K::created);
  }

  // What the watcher reports of a folder's files that came back: each as created.
  void reportFilesCreated() {
    QDirIterator it(vault(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) updater.enqueue(WatcherEvent{it.next(), K::created});
  }
  std::set<QString> publicPaths() {
    std::set<QString> paths;
    for (const MediaItem& row : db->getRecentMediaByPrivacy(50, std::nullopt, false)) paths.insert(row.filePath);
    return paths;
  }
};

struct ReturnCase {
  const char* name;
  // Takes the folder away, leaving its photos at away() (the other place, or the drive's
  // contents), and reports it as the watcher does.
  std::function<void(PrivateReturnTest&)> leave;
  // Brings the folder back from away(), reported as the watcher or the next start finds it.
  std::function<void(PrivateReturnTest&)> comeBack;
};

const ReturnCase kReturnCases[] = {
    {"moved_out_and_back",
     [](PrivateReturnTest& t) {
       ASSERT_TRUE(QDir().rename(t.vault(), t.away()));
       // Moved out of every watched folder: the enclosing watch tells the folder gone.
       t.updater.enqueue(WatcherEvent{t.vault(), K::rescan});
     },
     [](PrivateReturnTest& t) {
       ASSERT_TRUE(QDir().rename(t.away(), t.vault()));
       // Moved in: the enclosing watch lists what it holds.
       t.reportFilesCreated();
     }},
    {"deleted_and_restored",
     [](PrivateReturnTest& t) {
       // A drive unmounted looks so to the program: its files, then the folder, not there.
       ASSERT_TRUE(QDir().rename(t.vault(), t.away()));
       for (const char* name : PrivateReturnTest::kPhotos) {
         t.updater.enqueue(WatcherEvent{t.inVault(name), K::deleted});
       }
       t.updater.enqueue(WatcherEvent{t.vault(), K::rescan});
       // The next start, still without it, catches up.
       awaitTask(t.updater.idle());
       awaitTask(t.updater.catchUp({t.open(), t.vault()}));
     },
     [](PrivateReturnTest& t) {
       // Mounted again, found by the catch-up of the next start.
       ASSERT_TRUE(QDir().rename(t.away(), t.vault()));
       awaitTask(t.updater.catchUp({t.open(), t.vault()}));
     }},
};

class PrivateReturnCaseTest : public PrivateReturnTest, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(PrivateReturnCaseTest, ItsRowsAndWhatHangsOnThemWaitForItAndAreFoundAgain) {
  std::map<std::string, MediaItem> before;
  for (const char* name : kPhotos) before[name] = *db->getMediaByPath(inVault(name));
  const MediaItem own = *db->getMediaByPath(open() + QStringLiteral("/own.jpg"));

  events.clear();
  GetParam().leave(*this);
  awaitTask(updater.idle());
  // Missing, it stays listed and private, and keeps its rows; nothing of it is public.
  EXPECT_EQ(count<WatcherIndexRemoved>(), 0);
  const WatcherIndexEvent told = WatcherIndexPrivateFolderMissing{vault()};
  EXPECT_NE(std::find(events.begin(), events.end(), told), events.end());
  for (const char* name : kPhotos) EXPECT_EQ(db->getMediaByPath(inVault(name)), before[name]) << name;
  EXPECT_EQ(publicPaths(), std::set<QString>{own.filePath});
  ASSERT_EQ(db->listScanFolders().size(), 2u);
  EXPECT_TRUE(db->listScanFolders().back().isPrivate);

  // Meanwhile, at the other place:
  writeFileBytes(inAway("changed.jpg"), solidJpeg(Qt::yellow, 32, 24));
  ASSERT_TRUE(QFile::remove(inAway("removed.jpg")));

  events.clear();
  GetParam().comeBack(*this);
  awaitTask(updater.idle());
  EXPECT_EQ(rowPaths(), (std::set<QString>{inVault("kept.jpg"), inVault("in/deep.jpg"), inVault("changed.jpg"),
                                           own.filePath}));
  for (const char* name : {"kept.jpg", "in/deep.jpg"}) {
    const std::optional<MediaItem> row = db->getMediaByPath(inVault(name));
    ASSERT_TRUE(row) << name;
    EXPECT_EQ(row->id, before[name].id) << name;
    EXPECT_EQ(db->getCaption(*row->id), QStringLiteral("caption of ") + QString::fromUtf8(name));
  }
  EXPECT_EQ(db->getMediaIdsForCluster(person),
            (std::vector<qint64>{*before["kept.jpg"].id, *before["in/deep.jpg"].id}));
  // The changed photo's row shows its new picture, as a photo edited while watched.
  const MediaItem changed = *db->getMediaByPath(inVault("changed.jpg"));
  EXPECT_NE(changed.fileHash, before["changed.jpg"].fileHash);
  EXPECT_EQ(changed.metadata.originalWidth, 32);
  EXPECT_EQ(count<WatcherIndexUpdated>(), 1);
  EXPECT_EQ(count<WatcherIndexAdded>(), 0);
  EXPECT_EQ(publicPaths(), std::set<QString>{own.filePath});
  EXPECT_EQ(db->getMediaByPath(own.filePath), own);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrivateReturnCaseTest, ::testing::ValuesIn(kReturnCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A photo whose name is not UTF-8 is in the library under its bytes: the catch-up walks such
// names as they are, keeps the row of one it indexed before and indexes one it has not met.
TEST_F(UpdaterTest, CatchUpKeepsAndFindsFilesWhoseNamesAreNotUtf8) {
  writeFileBytes(at(QStringLiteral("kept.jpg")), solidJpeg(Qt::red));
  const NativeTreeRemoval removal(nativePath(dir.filePath(QStringLiteral("root"))));
  const auto writeNative = [](const QByteArray& native, const QByteArray& bytes) {
    const int fd = ::open(native.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
    ::close(fd);
  };
  const QByteArray indexedBefore = nativePath(at(QStringLiteral("caf"))) + "\xe9.jpg";
  writeNative(indexedBefore, solidJpeg(Qt::green));
  const QString indexedPath = pathFromNative(indexedBefore);
  apply(indexedPath, K::created);
  ASSERT_TRUE(db->getMediaByPath(indexedPath));
  const QByteArray newcomer = nativePath(at(QStringLiteral("sub"))) + "/\xff\xfe.jpg";
  ASSERT_EQ(::mkdir(nativePath(at(QStringLiteral("sub"))).constData(), 0755), 0);
  writeNative(newcomer, solidJpeg(Qt::blue));

  awaitTask(updater.catchUp({dir.filePath(QStringLiteral("root"))}));
  EXPECT_TRUE(db->getMediaByPath(indexedPath));
  EXPECT_TRUE(db->getMediaByPath(pathFromNative(newcomer)));
  EXPECT_EQ(db->countMedia(), 3);
}

}  // namespace
}  // namespace zentu::testing
