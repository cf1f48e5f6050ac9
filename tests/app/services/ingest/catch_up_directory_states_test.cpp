// SPDX-License-Identifier: GPL-3.0-or-later
// The catch-up at start-up over kept directory states: the files of a directory whose entries
// did not change are not looked at, and every change of names is still found. Over real
// folders whose times are set explicitly, and an in-memory library whose rows are those
// indexing would have left for the files.

#include "app/services/ingest/watcher_index_updater.h"

#include "app/services/ingest/directory_skipping.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"

#include "support/await_task.h"
#include "watcher_test_support.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zentu::testing {
namespace {

constexpr qint64 kHourMs = 3'600'000;

// Sets a directory's modification time (and so its change time to the real now).
void setModifiedNs(const QString& path, qint64 ns) {
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.toUtf8().constData(), times, 0), 0);
}

class CatchUpSkippingTest : public ::testing::Test {
 public:
  QTemporaryDir dir;
  // An hour past every time the file system gives the folders made here: none is racy.
  ManualClock clock{QDateTime::currentMSecsSinceEpoch() + kHourMs};
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
  ThumbnailService thumbnails{dir.filePath(QStringLiteral("thumbnails")), defaultHeicDecoder(), clock};
  ManualTimerSource timers;
  WatcherIndexUpdater updater{[](std::vector<QByteArray>) -> QCoro::Task<EmbedResponse> { co_return EmbedResponse{}; },
                              *db, thumbnails, clock, timers};
  const QString root = dir.filePath(QStringLiteral("root"));
  QStringList looked;  // the paths the last catch-up handed on as changed

  CatchUpSkippingTest() {
    QObject::connect(&updater, &WatcherIndexUpdater::indexed,
                     [this](const WatcherIndexEvent& event) { looked << pathOf(event); });
    ScanFolder folder;
    folder.path = root;
    db->insertScanFolder(folder);
    for (const char* name : {"a/1.jpg", "a/2.jpg", "a/c/3.jpg", "b/4.jpg"}) file(name, "1234");
  }

  QString at(const QString& relative) const { return root + u'/' + relative; }

  // A file of a few bytes and its row as indexing leaves it.
  void file(const QString& relative, const QByteArray& bytes) {
    writeFileBytes(at(relative), bytes);
    const QFileInfo info(at(relative));
    MediaItem item;
    item.filePath = at(relative);
    item.fileHash = QString(64, u'0');
    item.mediaType = QStringLiteral("image");
    item.metadata.fileSize = info.size();
    item.metadata.fileModifiedAt = info.lastModified().toSecsSinceEpoch();
    if (const auto row = db->getMediaByPath(item.filePath)) db->deleteMedia(*row->id);
    db->insertMedia(item);
  }
  // Rewritten under its own name: its directory's entries stay as they are.
  void rewriteInPlace(const QString& relative) { writeFileBytes(at(relative), "a longer content"); }

  QStringList catchUp() {
    looked.clear();
    awaitTask(updater.catchUp({root}));
    looked.sort();
    return looked;
  }
  QStringList rescan() {
    looked.clear();
    awaitTask(updater.apply(WatcherEvent{root, WatcherEventKind::rescan}));
    looked.sort();
    return looked;
  }
  QStringList keptPaths() {
    QStringList paths;
    for (const DirectoryState& state : db->getDirectoryStatesUnder(root)) paths << state.path;
    paths.sort();
    return paths;
  }
};

TEST_F(CatchUpSkippingTest, AnUnchangedDirectoryIsPassedOverAndARescanStillReadsIt) {
  EXPECT_EQ(catchUp(), QStringList());
  EXPECT_EQ(keptPaths(), (QStringList{root, at("a"), at("a/c"), at("b")}));
  rewriteInPlace("a/1.jpg");
  // What the names of a directory cannot tell: left to a later reading of its files.
  EXPECT_EQ(catchUp(), QStringList());
  EXPECT_EQ(rescan(), QStringList{at("a/1.jpg")});
}

// A public photo given a name in a private folder while nobody watched: its own directory's
// entries did not change, only the private folder's. Its public row goes all the same.
TEST_F(CatchUpSkippingTest, APublicPhotoGivenAPrivateNameLeavesThePublicSide) {
  const QString vault = dir.filePath(QStringLiteral("vault"));
  ASSERT_TRUE(QDir().mkpath(vault));
  ScanFolder privateFolder;
  privateFolder.path = vault;
  privateFolder.isPrivate = true;
  db->insertScanFolder(privateFolder);
  EXPECT_EQ(catchUp(), QStringList());
  ASSERT_EQ(::link(QFile::encodeName(at("a/1.jpg")).constData(), QFile::encodeName(vault + "/1.jpg").constData()), 0);

  EXPECT_EQ(catchUp(), QStringList{at("a/1.jpg")});
  EXPECT_FALSE(db->getMediaByPath(at("a/1.jpg")));
  EXPECT_TRUE(db->getMediaByPath(at("a/2.jpg")));
}

TEST_F(CatchUpSkippingTest, FilesOfADirectoryLastReadLongAgoAreReadAgain) {
  catchUp();
  rewriteInPlace("a/1.jpg");
  clock.advanceMs(kRelistAfterSeconds * 1000);
  EXPECT_EQ(catchUp(), QStringList{at("a/1.jpg")});
}

struct NameChange {
  const char* name;
  std::function<void(CatchUpSkippingTest&)> change;
  QStringList found;  // relative to the root
};

class CatchUpNameChangeTest : public CatchUpSkippingTest, public ::testing::WithParamInterface<NameChange> {};

TEST_P(CatchUpNameChangeTest, IsFound) {
  catchUp();
  GetParam().change(*this);
  QStringList expected;
  for (const QString& relative : GetParam().found) expected << at(relative);
  EXPECT_EQ(catchUp(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, CatchUpNameChangeTest,
    ::testing::Values(
        NameChange{"added", [](CatchUpSkippingTest& t) { writeFileBytes(t.at("a/new.jpg"), "x"); }, {"a/new.jpg"}},
        NameChange{"removed", [](CatchUpSkippingTest& t) { QFile::remove(t.at("a/2.jpg")); }, {"a/2.jpg"}},
        NameChange{"renamed",
                   [](CatchUpSkippingTest& t) { QFile::rename(t.at("a/c/3.jpg"), t.at("a/c/5.jpg")); },
                   {"a/c/3.jpg", "a/c/5.jpg"}},
        // Below a directory whose own entries are unchanged, which is still walked through.
        NameChange{"in a new subdirectory",
                   [](CatchUpSkippingTest& t) { writeFileBytes(t.at("a/c/d/e/new.jpg"), "x"); },
                   {"a/c/d/e/new.jpg"}},
        // Another directory at the same path, given the old one's modification time: its file of
        // the same name differs from the row.
        NameChange{"a directory replaced",
                   [](CatchUpSkippingTest& t) {
                     struct stat old = {};
                     ::stat(t.at("b").toUtf8().constData(), &old);
                     QDir().rename(t.at("b"), t.dir.filePath(QStringLiteral("elsewhere")));
                     writeFileBytes(t.at("b/4.jpg"), "other");
                     setModifiedNs(t.at("b"), qint64(old.st_mtim.tv_sec) * 1'000'000'000 + old.st_mtim.tv_nsec);
                   },
                   {"b/4.jpg"}}),
    [](const ::testing::TestParamInfo<NameChange>& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

TEST_F(CatchUpSkippingTest, ADirectoryChangedInTheTickOfTheWalkIsNotTrusted) {
  // Its time is the walk's own: a change right after the walk read it could leave the same time.
  setModifiedNs(at("a"), clock.nowMs() * 1'000'000);
  catchUp();
  EXPECT_FALSE(keptPaths().contains(at("a")));
  rewriteInPlace("a/1.jpg");
  clock.advanceMs(kHourMs);
  EXPECT_EQ(catchUp(), QStringList{at("a/1.jpg")});
}

TEST_F(CatchUpSkippingTest, AReportOfTheWatcherStillWaitingAtTheEndIsLookedForAtTheNextStart) {
  catchUp();
  rewriteInPlace("a/1.jpg");
  // Reported, but the program ends before it is applied: its directory's state goes at once.
  updater.enqueue(WatcherEvent{at("a/1.jpg"), WatcherEventKind::modified});
  QCoreApplication::processEvents();
  EXPECT_FALSE(keptPaths().contains(at("a")));
  EXPECT_TRUE(keptPaths().contains(at("a/c")));
  awaitTask(updater.idle());
  EXPECT_EQ(catchUp(), QStringList{at("a/1.jpg")});
}

TEST_F(CatchUpSkippingTest, ARemovedFolderTakesItsStatesAlong) {
  catchUp();
  ASSERT_FALSE(keptPaths().isEmpty());
  db->deleteScanFolder(*db->listScanFolders().front().id);
  EXPECT_EQ(keptPaths(), QStringList());
}

}  // namespace
}  // namespace zentu::testing
