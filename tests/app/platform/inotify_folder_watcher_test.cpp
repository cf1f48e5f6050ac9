// The inotify folder watcher on real temporary folder trees: what each kind of change reports,
// how the watches follow directories that come and go, and the watch limit.

#include "app/platform/inotify_folder_watcher.h"

#include "app/services/ingest/watcher_test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <mutex>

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

  std::unique_ptr<InotifyFolderWatcher> makeWatcher(std::optional<int> maxWatches = std::nullopt) {
    InotifyFolderWatcher::Options options;
    options.maxWatches = maxWatches;
    options.log = [this](const std::string& line) {
      const std::lock_guard lock(logMutex);
      logLines.push_back(line);
    };
    return std::make_unique<InotifyFolderWatcher>([this] { ++notifications; }, options);
  }

  static FolderChange change(const QString& path, const char* kind) { return {path.toStdString(), kind}; }

  // Collects records until every expected one has come, in order (others may come between).
  bool awaitInOrder(InotifyFolderWatcher& watcher, const Changes& expected, int watchdogMs = 10'000) {
    const auto complete = [&] {
      size_t next = 0;
      for (const FolderChange& c : seen) {
        if (next < expected.size() && c == expected[next]) ++next;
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

TEST_F(InotifyWatcherTest, AFolderMovedInIsWatchedOnceReported) {
  write(outside("album/old.jpg"));
  auto watcher = makeWatcher();
  watcher->startWatching({root().toStdString()});
  QDir().rename(outside("album"), at("album"));
  ASSERT_TRUE(awaitInOrder(*watcher, {change(at("album"), "created")}));
  write(at("album/new.jpg"));
  ASSERT_TRUE(awaitInOrder(*watcher, {change(at("album/new.jpg"), "created")}));
  EXPECT_FALSE(sawPath(at("album/old.jpg")));
  EXPECT_EQ(watcher->watchCount(), 2);
}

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

TEST_F(InotifyWatcherTest, ARootPastTheWatchLimitIsGivenUpAloneAndLogged) {
  const QString big = dir.filePath(QStringLiteral("big"));
  for (int i = 0; i < 8; ++i) QDir().mkpath(big + QStringLiteral("/d%1").arg(i));
  QDir().mkpath(at("one"));
  auto watcher = makeWatcher(4);
  watcher->startWatching({big.toStdString(), root().toStdString()});
  EXPECT_EQ(watcher->rootsOverWatchLimit(), std::vector<std::string>{big.toStdString()});
  EXPECT_EQ(watcher->watchCount(), 2);  // root and root/one: the big tree's were released
  ASSERT_EQ(logLines.size(), 1u);
  EXPECT_THAT(logLines[0], ::testing::HasSubstr("fs.inotify.max_user_watches"));
  EXPECT_THAT(logLines[0], ::testing::HasSubstr(big.toStdString()));
  write(at("one/a.jpg"));
  EXPECT_TRUE(awaitInOrder(*watcher, {change(at("one/a.jpg"), "created")}));
}

TEST_F(InotifyWatcherTest, AFolderMadeLaterPastTheLimitGivesUpThatRootOnly) {
  const QString other = dir.filePath(QStringLiteral("other"));
  QDir().mkpath(other);
  auto watcher = makeWatcher(3);
  watcher->startWatching({root().toStdString(), other.toStdString()});
  EXPECT_EQ(watcher->watchCount(), 2);
  QDir().mkpath(at("x/y"));  // needs two more watches: past the limit
  ASSERT_TRUE(pumpUntil([&] { return !watcher->rootsOverWatchLimit().empty(); }));
  EXPECT_EQ(watcher->rootsOverWatchLimit(), std::vector<std::string>{root().toStdString()});
  writeFileBytes(other + QStringLiteral("/b.jpg"), "b");
  EXPECT_TRUE(awaitInOrder(*watcher, {change(other + QStringLiteral("/b.jpg"), "created")}));
}

}  // namespace
}  // namespace zentu::testing
