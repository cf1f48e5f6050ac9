// SPDX-License-Identifier: GPL-3.0-or-later
// The inotify folder watcher on real temporary folder trees: what each kind of change reports,
// how the watches follow directories that come and go, the watch limit, the kernel's queue
// limit, and stopping in the middle of a walk.

#include "app/platform/inotify_folder_watcher.h"

#include "app/services/ingest/watcher_test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/inotify.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace zentu::testing {
namespace {

using Changes = std::vector<FolderChange>;

class InotifyWatcherTest : public ::testing::Test {

 public:
  QTemporaryDir dir;
  std::vector<std::string> logLines;
  std::mutex logMutex;
  Changes seen;
  std::atomic<int> notifications{0};

  QString root() const { return dir.filePath(QStringLiteral("root")); }
  QString at(const QString& relative) const { return root() + u'/' + relative; }
  QString outside(const QString& relative) const { return dir.filePath(QStringLiteral("outside/") + relative); }

  void SetUp() override { QDir().mkpath(root()); QDir().mkpath(outside(QString())); }

  std::unique_ptr<InotifyFolderWatcher> makeWatcher(std::optional<int> maxWatches = std::nullopt,
                                                    std::function<void()> afterFolderWatched = {},
                                                    std::optional<size_t> readSize = std::nullopt) {
    InotifyFolderWatcher::Options options;
    options.maxWatches = maxWatches;
    options.readSize = readSize;
    options.afterFolderWatched = std::move(afterFolderWatched);
    options.log = [this](const std::string& line) {
      const std::lock_guard lock(logMutex);
      logLines.push_back(line);
    };
    return std::make_unique<InotifyFolderWatcher>([this] { ++notifications; }, options);
  }

  static FolderChange change(const QString& path, const char* kind) { return {path.toStdString(), kind, false, {}}; }
  static FolderChange folder(const QString& path, const char* kind, const QString& from = QString()) {
    return {path.toStdString(), kind, true, from.isEmpty() ? std::string() : from.toStdString()};
  }

  // Collects records until every expected one has come, in order (others may come between).
  // A record is matched on its path and kind, and on the rest when the expected one is a
  // folder's.
  bool awaitInOrder(InotifyFolderWatcher& watcher, const Changes& expected, int watchdogMs = 10'000) {
    const auto matches = [](const FolderChange& c, const FolderChange& e) {
      return e.folder ? c == e : c.path == e.path && c.kind == e.kind;
    };
    const auto complete = [&] {
      size_t next = 0;
      for (const FolderChange& c : seen) {
        if (next < expected.size() && matches(c, expected[next])) ++next;
      }
      return next == expected.size();
    };
    return pumpUntil([&] {
      for (FolderChange& c : watcher.takePending()) seen.push_back(std::move(c));
      return complete();
    }, watchdogMs);
  }

  bool sawPath(const QString& path) const {
    return std::any_of(seen.begin(), seen.end(), [&](const FolderChange& c) { return c.path == path.toStdString(); });
  }
  void takeInto(InotifyFolderWatcher& watcher) {
    for (FolderChange& c : watcher.takePending()) seen.push_back(std::move(c));
  }
  std::vector<std::string> unwatchedSeen() const {
    std::vector<std::string> paths;
    for (const FolderChange& c : seen) {
      if (c.kind == "unwatched") paths.push_back(c.path);
    }
    return paths;
  }
};

struct ChangeCase {
  const char* name;
  std::function<void(InotifyWatcherTest&)> before;  // the tree before watching starts
  std::function<void(InotifyWatcherTest&)> act;
  std::vector<std::pair<const char*, const char*>> expected;  // (path below the root, kind), in order
};

void write(const QString& path, const QByteArray& bytes = "data") { writeFileBytes(path, bytes); }

const ChangeCase kChangeCases[] = {
    {"create", {}, [](auto& t) { write(t.at("a.jpg")); }, {{"a.jpg", "created"}, {"a.jpg", "modified"}}},
    {"modify", [](auto& t) { write(t.at("a.jpg")); },
     [](auto& t) { writeFileBytes(t.at("a.jpg"), "more", QIODevice::Append); }, {{"a.jpg", "modified"}}},
    {"rename within the tree", [](auto& t) { write(t.at("sub/a.jpg")); },
     [](auto& t) { QFile::rename(t.at("sub/a.jpg"), t.at("b.jpg")); }, {{"sub/a.jpg", "deleted"}, {"b.jpg", "created"}}},
    {"move out", [](auto& t) { write(t.at("a.jpg")); }, [](auto& t) { QFile::rename(t.at("a.jpg"), t.outside("a.jpg")); },
     {{"a.jpg", "deleted"}}},
    {"move in", [](auto& t) { write(t.outside("x.jpg")); }, [](auto& t) { QFile::rename(t.outside("x.jpg"), t.at("x.jpg")); },
     {{"x.jpg", "created"}}},
    {"delete", [](auto& t) { write(t.at("deep/er/a.jpg")); }, [](auto& t) { QFile::remove(t.at("deep/er/a.jpg")); },
     {{"deep/er/a.jpg", "deleted"}}},
    {"new folder filled at once",
     {},
     [](auto& t) {
       QDir().mkpath(t.at("new/inner"));
       write(t.at("new/inner/1.jpg"));
     },
     {{"new", "created"}, {"new/inner", "created"}, {"new/inner/1.jpg", "created"}}},
    {"folder renamed, then written into", [](auto& t) { QDir().mkpath(t.at("a")); },
     [](auto& t) {
       QDir().rename(t.at("a"), t.at("b"));
       write(t.at("b/f.jpg"));
     },
     {{"a", "deleted"}, {"b", "created"}, {"b/f.jpg", "created"}}},
    {"folder moved in reports itself", [](auto& t) { write(t.outside("album/old.jpg")); },
     [](auto& t) { QDir().rename(t.outside("album"), t.at("album")); }, {{"album", "created"}}},
    {"folder moved out reports itself", [](auto& t) { write(t.at("album/old.jpg")); },
     [](auto& t) { QDir().rename(t.at("album"), t.outside("album")); }, {{"album", "deleted"}}},
};

class InotifyChangeTest : public InotifyWatcherTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(InotifyChangeTest, ReportsTheChange) {
  const ChangeCase& c = GetParam();
  if (c.before) c.before(*this);
  auto watcher = makeWatcher();
  watcher->startWatching({root().toStdString()});
  c.act(*this);
  Changes expected;
  for (const auto& [path, kind] : c.expected) expected.push_back(change(at(QString::fromLatin1(path)), kind));
  EXPECT_TRUE(awaitInOrder(*watcher, expected)) << ::testing::PrintToString(seen.size());
}

INSTANTIATE_TEST_SUITE_P(Changes, InotifyChangeTest, ::testing::ValuesIn(kChangeCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                           return name;
                         });

TEST_F(InotifyWatcherTest, AFolderMovedInIsWatchedAndWhatItHoldsIsReported) {
  write(outside("album/old.jpg"));
  write(outside("album/inner/deep.jpg"));
  auto watcher = makeWatcher();
  watcher->startWatching({root().toStdString()});
  QDir().rename(outside("album"), at("album"));
  ASSERT_TRUE(awaitInOrder(*watcher, {folder(at("album"), "created")}));
  ASSERT_TRUE(awaitInOrder(*watcher, {change(at("album/old.jpg"), "created"), change(at("album/inner/deep.jpg"), "created")}));
  write(at("album/inner/new.jpg"));
  ASSERT_TRUE(awaitInOrder(*watcher, {change(at("album/inner/new.jpg"), "created")}));
  EXPECT_EQ(watcher->watchCount(), 3);
}

TEST_F(InotifyWatcherTest, FoldersAreMarkedAndARenamedOneNamesItsOldPath) {
  write(at("a/inner/x.jpg"));
  write(at("gone/y.jpg"));
  auto watcher = makeWatcher();
  watcher->startWatching({root().toStdString()});
  QDir().rename(at("a"), at("b"));
  QDir().rename(at("gone"), outside("gone"));
  write(at("b/inner/z.jpg"));
  ASSERT_TRUE(awaitInOrder(*watcher, {folder(at("a"), "deleted"), folder(at("b"), "created", at("a")),
                                      folder(at("gone"), "deleted"), change(at("b/inner/z.jpg"), "created")}));
  const auto z = std::find(seen.begin(), seen.end(), change(at("b/inner/z.jpg"), "created"));
  ASSERT_NE(z, seen.end());
  EXPECT_FALSE(z->folder);
  EXPECT_TRUE(z->from.empty());
}

// The arrival happens in a folder that had no watch yet, so the kernel cannot report it: the
// listing of the new folder finds a folder the tree already watches, under a new name.
TEST_F(InotifyWatcherTest, AFolderMovedIntoAFolderMadeAtOnceIsRenamedNotNew) {
  write(at("sub/x.jpg"));
  QDir().mkpath(at("sub/inner"));
  auto watcher = makeWatcher();
  watcher->startWatching({root().toStdString()});
  QDir().mkpath(at("new/deeper"));
  QDir().rename(at("sub"), at("new/deeper/sub"));
  write(at("new/deeper/sub/inner/after.jpg"));
  ASSERT_TRUE(awaitInOrder(*watcher, {folder(at("new/deeper/sub"), "created", at("sub")),
                                      change(at("new/deeper/sub/inner/after.jpg"), "created")}));
  write(at("marker.jpg"));
  ASSERT_TRUE(awaitInOrder(*watcher, {change(at("marker.jpg"), "created")}));
  // What it holds was not new, and its old name left only as part of the move.
  EXPECT_FALSE(sawPath(at("new/deeper/sub/x.jpg")));
  EXPECT_FALSE(std::any_of(seen.begin(), seen.end(), [&](const FolderChange& c) {
    return c.path == at("new/deeper/sub").toStdString() && c.from.empty();
  }));
  EXPECT_EQ(watcher->watchCount(), 5);  // root, new, new/deeper, its sub and sub/inner
}

// A read ends where the next whole record does not fit. With room for one record (names up to
// 15 bytes), a rename's two halves come in separate reads, as they do when a full read ends
// between them: still a rename, which keeps the rows of what the folder holds.
TEST_F(InotifyWatcherTest, AFolderRenamedAcrossTwoReadsIsRenamedNotNew) {
  write(at("a/x.jpg"));
  auto watcher = makeWatcher(std::nullopt, {}, sizeof(inotify_event) + 16);
  watcher->startWatching({root().toStdString()});
  QDir().rename(at("a"), at("b"));
  write(at("b/y.jpg"));
  ASSERT_TRUE(awaitInOrder(*watcher, {folder(at("a"), "deleted"), folder(at("b"), "created", at("a")),
                                      change(at("b/y.jpg"), "created")}));
  EXPECT_FALSE(sawPath(at("b/x.jpg")));
  EXPECT_EQ(watcher->watchCount(), 2);
  // A departure with no arrival after it is told once the wait for one ends.
  QDir().rename(at("b"), outside("b"));
  ASSERT_TRUE(awaitInOrder(*watcher, {folder(at("b"), "deleted")}));
  EXPECT_EQ(watcher->watchCount(), 1);
}

TEST_F(InotifyWatcherTest, ARootRemovedOrMovedAwayIsReportedDeleted) {
  QDir().mkpath(at("a"));
  QDir().mkpath(dir.filePath("second"));
  auto watcher = makeWatcher();
  watcher->startWatching({at("a").toStdString(), dir.filePath("second").toStdString()});
  QDir(at("a")).removeRecursively();
  QDir().rename(dir.filePath("second"), outside("second"));
  ASSERT_TRUE(awaitInOrder(*watcher, {folder(at("a"), "deleted")}));
  EXPECT_TRUE(awaitInOrder(*watcher, {folder(dir.filePath("second"), "deleted")}));
}

// A root that is not there is waited for in the nearest folder above it that is; back, it is
// told created alone (what it holds is not listed) and watched again.
struct RootReturnCase {
  const char* name;
  const char* root;  // below the test's folder
  std::function<void(InotifyWatcherTest&, const QString& root)> leave;  // none: missing at the start
  std::function<void(InotifyWatcherTest&, const QString& root)> back;
  bool whole = false;  // it comes back at once with what it held, which is not told
};

const RootReturnCase kRootReturnCases[] = {
    {"moved_away_and_back", "vault",
     [](auto& t, const QString& root) { ASSERT_TRUE(QDir().rename(root, t.outside("vault"))); },
     [](auto& t, const QString& root) { ASSERT_TRUE(QDir().rename(t.outside("vault"), root)); }, true},
    {"removed_and_copied_back", "vault", [](auto&, const QString& root) { ASSERT_TRUE(QDir(root).removeRecursively()); },
     [](auto&, const QString& root) {
       write(root + QStringLiteral("/old.jpg"));
       write(root + QStringLiteral("/in/deep.jpg"));
     }},
    // The folder it was waited in goes too: the wait moves up, and comes down again as the
    // folders on the way are made.
    {"removed_with_the_folder_above_it", "above/vault",
     [](auto& t, const QString&) { ASSERT_TRUE(QDir(t.dir.filePath("above")).removeRecursively()); },
     [](auto&, const QString& root) { write(root + QStringLiteral("/old.jpg")); }},
    {"missing_at_the_start_with_the_folders_above_it", "later/deeper/vault", {},
     [](auto&, const QString& root) { write(root + QStringLiteral("/old.jpg")); }},
};

class InotifyRootReturnTest : public InotifyWatcherTest, public ::testing::WithParamInterface<RootReturnCase> {};

TEST_P(InotifyRootReturnTest, ItIsToldBackAndWatchedAgain) {
  const RootReturnCase& c = GetParam();
  const QString vault = dir.filePath(QString::fromLatin1(c.root));
  if (c.leave) {
    write(vault + QStringLiteral("/old.jpg"));
    QDir().mkpath(vault + QStringLiteral("/in"));
  }
  auto watcher = makeWatcher();
  watcher->startWatching({vault.toStdString(), root().toStdString()});
  if (c.leave) {
    c.leave(*this, vault);
    ASSERT_TRUE(awaitInOrder(*watcher, {folder(vault, "deleted")}));
  }
  // One watch waits for it, beside the other root's.
  ASSERT_TRUE(pumpUntil([&] { return watcher->watchCount() == 2; })) << watcher->watchCount();
  seen.clear();
  c.back(*this, vault);
  ASSERT_TRUE(awaitInOrder(*watcher, {folder(vault, "created")}));
  write(vault + QStringLiteral("/new.jpg"));
  ASSERT_TRUE(awaitInOrder(*watcher, {change(vault + QStringLiteral("/new.jpg"), "created")}));
  if (c.whole) {
    EXPECT_FALSE(sawPath(vault + QStringLiteral("/old.jpg")));
    EXPECT_FALSE(sawPath(vault + QStringLiteral("/in")));
  }
  // The wait's watch went; the root's tree and the other root are watched.
  const int folders = QDir(vault + QStringLiteral("/in")).exists() ? 2 : 1;
  EXPECT_EQ(watcher->watchCount(), folders + 1);
  // And it is waited for again when it goes again.
  ASSERT_TRUE(QDir(vault).removeRecursively());
  ASSERT_TRUE(awaitInOrder(*watcher, {folder(vault, "deleted")}));
  write(vault + QStringLiteral("/third.jpg"));
  EXPECT_TRUE(awaitInOrder(*watcher, {folder(vault, "deleted"), folder(vault, "created")}));
}

INSTANTIATE_TEST_SUITE_P(Roots, InotifyRootReturnTest, ::testing::ValuesIn(kRootReturnCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InotifyWatcherTest, AFolderMovedAwayIsNoLongerWatched) {
  QDir().mkpath(at("album/inner"));
  auto watcher = makeWatcher();
  watcher->startWatching({root().toStdString()});
  EXPECT_EQ(watcher->watchCount(), 3);
  QDir().rename(at("album"), outside("album"));
  write(outside("album/inner/after.jpg"));
  write(at("marker.jpg"));
  ASSERT_TRUE(awaitInOrder(*watcher, {change(at("album"), "deleted"), change(at("marker.jpg"), "created")}));
  EXPECT_FALSE(sawPath(at("album/inner/after.jpg")));
  EXPECT_EQ(watcher->watchCount(), 1);
}

TEST_F(InotifyWatcherTest, ABurstOfAThousandFilesIsReportedWhole) {
  auto watcher = makeWatcher();
  watcher->startWatching({root().toStdString()});
  Changes expected;
  for (int i = 0; i < 1000; ++i) {
    const QString path = at(QStringLiteral("burst/%1.jpg").arg(i));
    if (i == 0) QDir().mkpath(at("burst"));
    write(path);
  }
  // Every file: those written before the new folder's watch came from its listing.
  ASSERT_TRUE(pumpUntil([&] {
    for (FolderChange& c : watcher->takePending()) seen.push_back(std::move(c));
    for (int i = 0; i < 1000; ++i) {
      if (!sawPath(at(QStringLiteral("burst/%1.jpg").arg(i)))) return false;
    }
    return true;
  }, 20'000));
}

TEST_F(InotifyWatcherTest, ALinkLoopIsNotFollowed) {
  QDir().mkpath(at("a/b"));
  ASSERT_TRUE(QFile::link(root(), at("a/b/loop")));
  ASSERT_TRUE(QFile::link(at("a"), at("a/b/back")));
  auto watcher = makeWatcher();
  watcher->startWatching({root().toStdString()});
  EXPECT_EQ(watcher->watchCount(), 3);  // root, a, a/b
  write(at("a/b/photo.jpg"));
  EXPECT_TRUE(awaitInOrder(*watcher, {change(at("a/b/photo.jpg"), "created")}));
}

TEST_F(InotifyWatcherTest, RootsTable) {
  // A missing root is left out; a root with a trailing slash gives no doubled slash; the same
  // root twice reports every change twice.
  auto watcher = makeWatcher();
  watcher->startWatching({dir.filePath("missing").toStdString(), (root() + u'/').toStdString(), root().toStdString()});
  write(at("a.jpg"));
  ASSERT_TRUE(awaitInOrder(*watcher, {change(at("a.jpg"), "created")}));
  ASSERT_TRUE(pumpUntil([&] {
    for (FolderChange& c : watcher->takePending()) seen.push_back(std::move(c));
    return std::count(seen.begin(), seen.end(), change(at("a.jpg"), "created")) == 2;
  }));
}

TEST_F(InotifyWatcherTest, StopDropsWhatWasNotTaken) {
  auto watcher = makeWatcher();
  watcher->startWatching({root().toStdString()});
  write(at("b.jpg"));
  ASSERT_TRUE(pumpUntil([&] { return notifications.load() > 0; }));
  watcher->stopWatching();
  EXPECT_TRUE(watcher->takePending().empty());
  EXPECT_EQ(watcher->watchCount(), 0);
}

TEST_F(InotifyWatcherTest, AtTheWatchLimitWhatIsWatchedStaysAndTheRestIsReportedOnce) {
  const QString big = dir.filePath(QStringLiteral("big"));
  for (int i = 0; i < 3; ++i) QDir().mkpath(big + QStringLiteral("/d%1").arg(i));
  QDir().mkpath(at("one"));
  auto watcher = makeWatcher(4);
  watcher->startWatching({big.toStdString(), root().toStdString()});
  // big and d0..d2 fit; root does not: it is told, once, and big stays watched.
  EXPECT_EQ(watcher->watchCount(), 4);
  takeInto(*watcher);
  EXPECT_EQ(unwatchedSeen(), std::vector<std::string>{root().toStdString()});
  ASSERT_EQ(logLines.size(), 1u);
  EXPECT_THAT(logLines[0], ::testing::HasSubstr("fs.inotify.max_user_watches"));
  EXPECT_THAT(logLines[0], ::testing::HasSubstr(root().toStdString()));
  write(big + QStringLiteral("/d2/a.jpg"));
  EXPECT_TRUE(awaitInOrder(*watcher, {change(big + QStringLiteral("/d2/a.jpg"), "created")}));
}

TEST_F(InotifyWatcherTest, TwentyThousandFoldersAreAllWatched) {
  for (int a = 0; a < 200; ++a) {
    for (int b = 0; b < 99; ++b) QDir().mkpath(at(QStringLiteral("%1/%2").arg(a).arg(b)));
  }
  auto watcher = makeWatcher();
  watcher->startWatching({root().toStdString()});
  // The root, 200 folders and 19,800 below them; at the system's limit some would be told
  // unwatched, and the limit is this test's to have.
  if (watcher->watchCount() < 20'001) GTEST_SKIP() << "the system's limit of inotify watches is below 20,001";
  EXPECT_EQ(watcher->watchCount(), 20'001);
  write(at("199/98/a.jpg"));
  EXPECT_TRUE(awaitInOrder(*watcher, {change(at("199/98/a.jpg"), "created")}));
}

TEST_F(InotifyWatcherTest, AFolderMadeLaterPastTheLimitLeavesTheRestWatched) {
  QDir().mkpath(at("kept"));
  const QString other = dir.filePath(QStringLiteral("other"));
  QDir().mkpath(other);
  auto watcher = makeWatcher(4);
  watcher->startWatching({root().toStdString(), other.toStdString()});
  EXPECT_EQ(watcher->watchCount(), 3);
  QDir().mkpath(at("x/y"));  // x takes the last watch; y is past the limit
  ASSERT_TRUE(awaitInOrder(*watcher, {folder(at("x"), "created"), folder(at("x/y"), "unwatched")}));
  EXPECT_EQ(watcher->watchCount(), 4);
  ASSERT_EQ(logLines.size(), 1u);
  // Everything watched before still reports: the root, its old folder, the new one, the other root.
  write(at("a.jpg"));
  write(at("kept/b.jpg"));
  write(at("x/c.jpg"));
  writeFileBytes(other + QStringLiteral("/d.jpg"), "d");
  EXPECT_TRUE(awaitInOrder(*watcher, {change(at("a.jpg"), "created"), change(at("kept/b.jpg"), "created"),
                                      change(at("x/c.jpg"), "created")}));
  EXPECT_TRUE(awaitInOrder(*watcher, {change(other + QStringLiteral("/d.jpg"), "created")}));
  // A second folder past the limit is told too, without another log line.
  QDir().mkpath(at("kept/z"));
  EXPECT_TRUE(awaitInOrder(*watcher, {folder(at("kept/z"), "unwatched")}));
  EXPECT_EQ(logLines.size(), 1u);
}

TEST_F(InotifyWatcherTest, ManyFoldersPastTheLimitAreToldAsTheFolderThatHoldsThem) {
  for (int i = 0; i < 20; ++i) QDir().mkpath(at(QStringLiteral("many/%1").arg(i, 2, 10, QChar(u'0'))));
  QDir().mkpath(at("few/1"));
  auto watcher = makeWatcher(3);  // root, few, few/1 (listing order may differ: see below)
  watcher->startWatching({root().toStdString()});
  takeInto(*watcher);
  const std::vector<std::string> unwatched = unwatchedSeen();
  // However the listing ran, no folder is told below another one that is told, and twenty
  // siblings come as their parent.
  EXPECT_LE(unwatched.size(), 2u);
  for (const std::string& path : unwatched) {
    EXPECT_EQ(path.find(at("many/").toStdString()), std::string::npos) << path;
  }
}

TEST_F(InotifyWatcherTest, ChangesLostToTheKernelsQueueAskForARescanOfTheRoot) {
  QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
  ASSERT_TRUE(limitFile.open(QIODevice::ReadOnly));
  const int queueLimit = limitFile.readAll().trimmed().toInt();
  ASSERT_GT(queueLimit, 0);
  // The watching thread is held inside the walk of a new folder while the queue overflows.
  std::atomic<bool> hold{false};
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  auto watcher = makeWatcher(std::nullopt, [&] {
    if (!hold) return;
    held = true;
    while (!release) std::this_thread::yield();
  });
  write(at("a.jpg"));
  write(at("b.jpg"));
  watcher->startWatching({root().toStdString()});
  hold = true;
  QDir().mkpath(at("new"));
  ASSERT_TRUE(pumpUntil([&] { return held.load(); }));
  {
    QFile a(at("a.jpg"));
    QFile b(at("b.jpg"));
    ASSERT_TRUE(a.open(QIODevice::Append | QIODevice::Unbuffered));
    ASSERT_TRUE(b.open(QIODevice::Append | QIODevice::Unbuffered));
    // Alternating files: the kernel merges only an event equal to the one before it.
    for (int i = 0; i <= queueLimit; ++i) (i % 2 == 0 ? a : b).write("x", 1);
  }
  hold = false;
  release = true;
  EXPECT_TRUE(awaitInOrder(*watcher, {folder(root(), "rescan")}));
  // Watching goes on.
  write(at("after.jpg"));
  EXPECT_TRUE(awaitInOrder(*watcher, {change(at("after.jpg"), "created")}));
}

TEST_F(InotifyWatcherTest, AStopInTheMiddleOfAWalkEndsItAtTheNextFolder) {
  for (int a = 0; a < 10; ++a) {
    for (int b = 0; b < 20; ++b) QDir().mkpath(at(QStringLiteral("%1/%2").arg(a).arg(b)));
  }
  std::atomic<int> walked{0};
  std::unique_ptr<InotifyFolderWatcher> watcher;
  std::thread stopper;
  std::atomic<std::uint64_t> startRequest{0};
  watcher = makeWatcher(std::nullopt, [&] {
    if (++walked != 20) return;
    // Another thread asks for the stop; the walk goes on until the request is made.
    stopper = std::thread([&] { watcher->stopWatching(); });
    while (watcher->latestRequest() == startRequest) std::this_thread::yield();
  });
  startRequest = watcher->nextRequest();
  watcher->startWatching({root().toStdString()}, startRequest);
  stopper.join();
  EXPECT_LE(walked.load(), 21);  // of 211 folders
  EXPECT_EQ(watcher->watchCount(), 0);
  EXPECT_TRUE(watcher->takePending().empty());
}

}  // namespace
}  // namespace zentu::testing
