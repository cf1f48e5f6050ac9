// SPDX-License-Identifier: GPL-3.0-or-later
// Folders that come, go and change names in a watched folder, from the kernel's reports to the
// library's rows: the in-process host over inotify, the watcher service on virtual time and the
// index updater over an in-memory library.

#include "app/platform/local_fs_watcher_host.h"
#include "app/services/ingest/folder_paths.h"
#include "app/services/ingest/platform_fs_event_transport.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/ingest/watcher_event_relay.h"
#include "app/services/ingest/watcher_index_updater.h"
#include "app/services/ingest/watcher_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "app/utils/event_channels.h"
#include "app/widgets/watcher_status_pill.h"

#include "support/await_task.h"
#include "watcher_test_support.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QVariantMap>

#include <gmock/gmock.h>

#include <map>
#include <set>

namespace zentu::testing {
namespace {

QByteArray jpegOf(int shade) {
  QImage image(48, 32, QImage::Format_RGB32);
  image.fill(QColor(shade % 256, (shade * 7) % 256, 120));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 90);
  return bytes;
}

InotifyFolderWatcher::Options watchLimit(std::optional<int> maxWatches) {
  InotifyFolderWatcher::Options options;
  options.maxWatches = maxWatches;
  options.log = [](const std::string&) {};
  return options;
}

class FolderChainTest : public ::testing::Test {
 public:
  explicit FolderChainTest(std::optional<int> maxWatches = std::nullopt) : host(watchLimit(maxWatches)) {}

  QTemporaryDir dir;
  ManualClock clock{1'700'000'000'000};
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
  ThumbnailService thumbnails{dir.filePath(QStringLiteral("thumbnails")), defaultHeicDecoder(), clock};
  LocalFsWatcherHost host;
  PlatformFsEventTransport transport{host};
  ManualTimerSource timers;
  WatcherService service{transport, timers};
  WatcherIndexUpdater updater{[](std::vector<QByteArray>) -> QCoro::Task<EmbedResponse> {
                                co_return EmbedResponse{{std::vector<float>(4, 0.5f)}, QStringLiteral("model-a")};
                              },
                              *db, thumbnails, clock, timers};

  QString root() const { return dir.filePath(QStringLiteral("root")); }
  QString at(const QString& relative) const { return root() + u'/' + relative; }
  QString outside(const QString& relative) const { return dir.filePath(QStringLiteral("outside/") + relative); }

  // What the host reported, (path, kind), in order.
  std::vector<std::pair<QString, QString>> raw;
  // Until the host reported the path (as `kind`, or any) since the report numbered `from`.
  bool awaitRaw(const QString& path, const QString& kind, size_t from) {
    return pumpUntil([&] {
      return std::any_of(raw.begin() + static_cast<std::ptrdiff_t>(std::min(from, raw.size())), raw.end(),
                         [&](const auto& report) {
                           return report.first == path && (kind.isEmpty() || report.second == kind);
                         });
    });
  }

  void SetUp() override {
    QDir().mkpath(root());
    QDir().mkpath(outside(QString()));
    QObject::connect(&transport, &FsEventTransport::rawEvent, [this](const QVariant& report) {
      const QVariantMap map = report.toMap();
      raw.emplace_back(map.value(QStringLiteral("path")).toString(), map.value(QStringLiteral("kind")).toString());
    });
    QObject::connect(&service, &WatcherService::settled, &updater,
                     [this](const WatcherEvent& event) { updater.enqueue(event); });
  }
  void TearDown() override {
    awaitTask(service.stop());
    awaitTask(updater.idle());
  }

  // Rows by path below the root, relative.
  std::map<QString, qint64> rows() {
    std::map<QString, qint64> found;
    for (const MediaItem& row : db->getMediaUnderFolder(root())) found[row.filePath.mid(root().size() + 1)] = *row.id;
    return found;
  }
  std::set<QString> rowPaths() {
    std::set<QString> paths;
    for (const auto& [path, id] : rows()) paths.insert(path);
    return paths;
  }
};

struct FolderCase {
  const char* name;
  std::vector<const char*> inside;   // photos in the watched folder before
  std::vector<const char*> outside;  // photos beside it
  std::function<void(FolderChainTest&)> change;
  std::vector<const char*> rowsAfter;
  // Rows that keep their ids under a new path: (path before, path after).
  std::vector<std::pair<const char*, const char*>> sameRows;
};

const FolderCase kFolderCases[] = {
    {"moved_in_its_photos_appear",
     {"kept.jpg"},
     {"trip/1.jpg", "trip/day 2/2.jpg"},
     [](FolderChainTest& t) { QDir().rename(t.outside(QStringLiteral("trip")), t.at(QStringLiteral("trip"))); },
     {"kept.jpg", "trip/1.jpg", "trip/day 2/2.jpg"},
     {{"kept.jpg", "kept.jpg"}}},
    {"moved_out_its_rows_go",
     {"kept.jpg", "trip/1.jpg", "trip/day 2/2.jpg"},
     {},
     [](FolderChainTest& t) { QDir().rename(t.at(QStringLiteral("trip")), t.outside(QStringLiteral("trip"))); },
     {"kept.jpg"},
     {{"kept.jpg", "kept.jpg"}}},
    {"renamed_inside_its_rows_follow",
     {"kept.jpg", "a/1.jpg", "a/day 2/2.jpg"},
     {},
     [](FolderChainTest& t) { QDir().rename(t.at(QStringLiteral("a")), t.at(QStringLiteral("b"))); },
     {"kept.jpg", "b/1.jpg", "b/day 2/2.jpg"},
     {{"a/1.jpg", "b/1.jpg"}, {"a/day 2/2.jpg", "b/day 2/2.jpg"}}},
    {"moved_into_a_subfolder_its_rows_follow",
     {"a/1.jpg", "archive/old.jpg"},
     {},
     [](FolderChainTest& t) { QDir().rename(t.at(QStringLiteral("a")), t.at(QStringLiteral("archive/a"))); },
     {"archive/a/1.jpg", "archive/old.jpg"},
     {{"a/1.jpg", "archive/a/1.jpg"}}},
    // The kernel cannot report the arrival in a folder it was not watching yet: the folder's
    // listing finds the moved one.
    {"moved_into_a_folder_made_at_once_its_rows_follow",
     {"kept.jpg", "sub/1.jpg", "sub/in/2.jpg"},
     {},
     [](FolderChainTest& t) {
       QDir().mkpath(t.at(QStringLiteral("new/deeper")));
       QDir().rename(t.at(QStringLiteral("sub")), t.at(QStringLiteral("new/deeper/sub")));
     },
     {"kept.jpg", "new/deeper/sub/1.jpg", "new/deeper/sub/in/2.jpg"},
     {{"sub/1.jpg", "new/deeper/sub/1.jpg"}, {"sub/in/2.jpg", "new/deeper/sub/in/2.jpg"}}},
    {"removed_its_rows_go",
     {"kept.jpg", "trip/1.jpg", "trip/day 2/2.jpg"},
     {},
     [](FolderChainTest& t) { QDir(t.at(QStringLiteral("trip"))).removeRecursively(); },
     {"kept.jpg"},
     {{"kept.jpg", "kept.jpg"}}},
};

class FolderChainCaseTest : public FolderChainTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FolderChainCaseTest, TheLibraryFollowsTheFolder) {
  const FolderCase& c = GetParam();
  int shade = 0;
  for (const char* path : c.inside) writeFileBytes(at(QString::fromUtf8(path)), jpegOf(++shade * 30));
  for (const char* path : c.outside) writeFileBytes(outside(QString::fromUtf8(path)), jpegOf(++shade * 30));
  awaitTask(service.start({root()}));
  awaitTask(updater.catchUp({root()}));
  const std::map<QString, qint64> before = rows();
  ASSERT_EQ(before.size(), c.inside.size());

  c.change(*this);
  std::set<QString> expected;
  for (const char* path : c.rowsAfter) expected.insert(QString::fromUtf8(path));
  // The kernel reports in real time; settling runs on virtual time, moved on at each turn.
  EXPECT_TRUE(pumpUntil([&] {
    timers.advanceMs(WatcherService::kSettleMs);
    return updater.isIdle() && service.pendingCount() == 0 && rowPaths() == expected;
  }, 20'000)) << ::testing::PrintToString(rowPaths());
  const std::map<QString, qint64> after = rows();
  for (const auto& [was, is] : c.sameRows) {
    ASSERT_TRUE(before.contains(QString::fromUtf8(was)) && after.contains(QString::fromUtf8(is))) << is;
    EXPECT_EQ(after.at(QString::fromUtf8(is)), before.at(QString::fromUtf8(was))) << is;
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, FolderChainCaseTest, ::testing::ValuesIn(kFolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A private folder, watched as a root of its own as the application does, that is renamed or
// goes away on disk.
class PrivateFolderChainTest : public FolderChainTest {
 public:
  std::vector<WatcherIndexEvent> told;
  std::vector<WatcherEvent> settledEvents;

  // Where the private folder is: inside the watched public folder, or beside it.
  virtual QString privateFolder() const { return at(QStringLiteral("Private")); }

  void SetUp() override {
    FolderChainTest::SetUp();
    for (const auto& [path, isPrivate] : {std::pair{root(), false}, std::pair{privateFolder(), true}}) {
      ScanFolder folder;
      folder.path = path;
      folder.isPrivate = isPrivate;
      db->insertScanFolder(folder);
    }
    QObject::connect(&updater, &WatcherIndexUpdater::indexed, [this](const WatcherIndexEvent& e) { told.push_back(e); });
    QObject::connect(&service, &WatcherService::settled, [this](const WatcherEvent& e) { settledEvents.push_back(e); });
    writeFileBytes(privateFolder() + QStringLiteral("/1.jpg"), jpegOf(30));
    writeFileBytes(privateFolder() + QStringLiteral("/in/2.jpg"), jpegOf(60));
    writeFileBytes(at(QStringLiteral("open.jpg")), jpegOf(90));
    awaitTask(service.start({root(), privateFolder()}));
    awaitTask(updater.catchUp({root(), privateFolder()}));
  }

  // Until the change has settled and `done` holds.
  bool settle(const std::function<bool()>& done) {
    return pumpUntil([&] {
      timers.advanceMs(WatcherService::kSettleMs);
      return updater.isIdle() && service.pendingCount() == 0 && done();
    }, 20'000);
  }
  std::vector<ScanFolder> privateFolders() {
    std::vector<ScanFolder> folders = db->listScanFolders();
    std::erase_if(folders, [](const ScanFolder& folder) { return !folder.isPrivate; });
    return folders;
  }
  // The photos of the public part, below the root, relative.
  std::set<QString> publicPaths() {
    std::set<QString> paths;
    for (const MediaItem& row : db->getRecentMediaByPrivacy(50, std::nullopt, false)) {
      paths.insert(row.filePath.mid(root().size() + 1));
    }
    return paths;
  }
  bool wasTold(const WatcherIndexEvent& event) const { return std::find(told.begin(), told.end(), event) != told.end(); }
  // The watcher's events at or below the folder since the one numbered `from`.
  std::vector<WatcherEvent> settledAt(const QString& folder, size_t from) const {
    std::vector<WatcherEvent> found;
    for (size_t i = from; i < settledEvents.size(); ++i) {
      if (isUnderOrAt(QDir::cleanPath(settledEvents[i].path), folder)) found.push_back(settledEvents[i]);
    }
    return found;
  }
  bool rescannedSince(const QString& folder, size_t from) const {
    const std::vector<WatcherEvent> events = settledAt(folder, from);
    return std::find(events.begin(), events.end(), WatcherEvent{folder, WatcherEventKind::rescan}) != events.end();
  }
  // Row ids by path below the folder, relative.
  std::map<QString, qint64> idsUnder(const QString& folder) {
    std::map<QString, qint64> found;
    for (const MediaItem& row : db->getMediaUnderFolder(folder)) found[row.filePath.mid(folder.size() + 1)] = *row.id;
    return found;
  }
};

TEST_F(PrivateFolderChainTest, RenamedInPlaceItStaysPrivateUnderItsNewPath) {
  const std::map<QString, qint64> before = rows();
  ASSERT_TRUE(QDir().rename(privateFolder(), at(QStringLiteral("Private stuff"))));

  const std::set<QString> expected{QStringLiteral("Private stuff/1.jpg"), QStringLiteral("Private stuff/in/2.jpg"),
                                   QStringLiteral("open.jpg")};
  ASSERT_TRUE(settle([&] { return rowPaths() == expected; })) << ::testing::PrintToString(rowPaths());
  EXPECT_EQ(rows().at(QStringLiteral("Private stuff/1.jpg")), before.at(QStringLiteral("Private/1.jpg")));
  EXPECT_EQ(rows().at(QStringLiteral("Private stuff/in/2.jpg")), before.at(QStringLiteral("Private/in/2.jpg")));
  ASSERT_EQ(privateFolders().size(), 1u);
  EXPECT_EQ(privateFolders().front().path, at(QStringLiteral("Private stuff")));
  EXPECT_EQ(publicPaths(), std::set<QString>{QStringLiteral("open.jpg")});
  EXPECT_TRUE(wasTold(WatcherIndexPrivateFolderMoved{at(QStringLiteral("Private stuff")), privateFolder()}));
}

TEST_F(PrivateFolderChainTest, AFolderRenamedOutOfItIsIndexedAnewNotCarriedIntoThePublicPart) {
  const std::map<QString, qint64> before = rows();
  ASSERT_TRUE(QDir().rename(at(QStringLiteral("Private/in")), at(QStringLiteral("in"))));

  const std::set<QString> expected{QStringLiteral("Private/1.jpg"), QStringLiteral("in/2.jpg"), QStringLiteral("open.jpg")};
  ASSERT_TRUE(settle([&] { return rowPaths() == expected; })) << ::testing::PrintToString(rowPaths());
  // A new row: nothing that hung on the private one (captions, faces, names) comes along.
  EXPECT_NE(rows().at(QStringLiteral("in/2.jpg")), before.at(QStringLiteral("Private/in/2.jpg")));
  EXPECT_EQ(publicPaths(), (std::set<QString>{QStringLiteral("in/2.jpg"), QStringLiteral("open.jpg")}));
  EXPECT_EQ(privateFolders().size(), 1u);
}

struct GoneCase {
  const char* name;
  bool alone;  // the private folder is beside the watched public one, inside no other
  std::function<void(const QString& privateFolder, FolderChainTest&)> change;
  // Brings it back as it was: moved back, or its files restored.
  std::function<void(const QString& privateFolder, FolderChainTest&)> back;
};

void moveAway(const QString& folder, FolderChainTest& t) {
  ASSERT_TRUE(QDir().rename(folder, t.dir.filePath(QStringLiteral("away"))));
}
void moveBack(const QString& folder, FolderChainTest& t) {
  const size_t from = t.raw.size();
  ASSERT_TRUE(QDir().rename(t.dir.filePath(QStringLiteral("away")), folder));
  ASSERT_TRUE(t.awaitRaw(folder, QStringLiteral("created"), from));
}
void removeAll(const QString& folder, FolderChainTest&) { ASSERT_TRUE(QDir(folder).removeRecursively()); }
// Made again, then written into. The last file written (not a photo) is reported after the
// others, by the watch that saw them.
void restore(const QString& folder, FolderChainTest& t) {
  const size_t from = t.raw.size();
  QDir().mkpath(folder);
  ASSERT_TRUE(t.awaitRaw(folder, QStringLiteral("created"), from));
  writeFileBytes(folder + QStringLiteral("/1.jpg"), jpegOf(30));
  writeFileBytes(folder + QStringLiteral("/in/2.jpg"), jpegOf(60));
  writeFileBytes(folder + QStringLiteral("/done.txt"), "x");
  ASSERT_TRUE(t.awaitRaw(folder + QStringLiteral("/done.txt"), QString(), from));
}

const GoneCase kGoneCases[] = {
    {"deleted", false, removeAll, restore},
    {"moved_out_of_every_watched_folder", false, moveAway, moveBack},
    {"deleted_alone", true, removeAll, restore},
    {"moved_away_alone", true, moveAway, moveBack},
};

class GonePrivateFolderTest : public PrivateFolderChainTest, public ::testing::WithParamInterface<GoneCase> {
 public:
  QString privateFolder() const override {
    return GetParam().alone ? outside(QStringLiteral("Vault")) : PrivateFolderChainTest::privateFolder();
  }
};

// Its rows stay with all that hangs on them (captions, a named person's faces), none in the
// public part; it stays listed and private, and the user is told. Back at its path, inside
// another watched folder or alone, its photos are found again in those rows while the program
// runs.
TEST_P(GonePrivateFolderTest, ItsMarkAndRowsStayTheUserIsToldAndItIsFoundAgain) {
  const QString folder = privateFolder();
  const std::vector<MediaItem> before = db->getMediaUnderFolder(folder);
  ASSERT_EQ(before.size(), 2u);
  FaceCluster ann;
  ann.name = QStringLiteral("Ann");
  const qint64 person = db->insertFaceCluster(ann);
  std::vector<qint64> ids;
  for (const MediaItem& row : before) {
    ids.push_back(*row.id);
    db->updateCaption(*row.id, QStringLiteral("caption of ") + row.filePath);
    FaceRecord face;
    face.mediaId = *row.id;
    face.bboxW = face.bboxH = 0.5;
    db->assignFaceToCluster(db->insertFace(face), person);
  }
  std::sort(ids.begin(), ids.end());
  GetParam().change(folder, *this);
  const WatcherIndexEvent missing = WatcherIndexPrivateFolderMissing{folder};
  EXPECT_TRUE(settle([&] { return wasTold(missing); }));
  EXPECT_EQ(db->getMediaUnderFolder(folder), before);
  EXPECT_EQ(publicPaths(), std::set<QString>{QStringLiteral("open.jpg")});
  ASSERT_EQ(privateFolders().size(), 1u);
  EXPECT_EQ(privateFolders().front().path, folder);

  const size_t settledBefore = settledEvents.size();
  GetParam().back(folder, *this);
  EXPECT_TRUE(settle([&] { return rescannedSince(folder, settledBefore); }));
  EXPECT_EQ(db->getMediaUnderFolder(folder), before);
  for (const MediaItem& row : before) {
    EXPECT_EQ(db->getCaption(*row.id), QStringLiteral("caption of ") + row.filePath) << row.filePath.toStdString();
  }
  std::vector<qint64> faces = db->getMediaIdsForCluster(person);
  std::sort(faces.begin(), faces.end());
  EXPECT_EQ(faces, ids);
  EXPECT_EQ(publicPaths(), std::set<QString>{QStringLiteral("open.jpg")});
}

INSTANTIATE_TEST_SUITE_P(Gone, GonePrivateFolderTest, ::testing::ValuesIn(kGoneCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A watched folder inside no other, moved away and copied back file by file (the copy pausing
// for most of the quiet time between its reports): nothing of it is looked at until the copy is
// quiet, and then every photo is found in the row it had. Private, it was away long enough for
// its departure to settle (its rows waited for it); public, the copy began before that.
class CopiedBackTest : public PrivateFolderChainTest, public ::testing::WithParamInterface<bool> {
 public:
  QString privateFolder() const override { return outside(QStringLiteral("Vault")); }
  QString taken() const { return GetParam() ? privateFolder() : root(); }
};

TEST_P(CopiedBackTest, NothingIsLookedAtUntilTheCopyIsQuietThenEveryPhotoIsInItsOldRow) {
  writeFileBytes(at(QStringLiteral("day/3.jpg")), jpegOf(120));
  awaitTask(updater.catchUp({root()}));
  const QString folder = taken();
  const std::map<QString, qint64> before = idsUnder(folder);
  ASSERT_EQ(before.size(), 2u);
  const QString away = dir.filePath(QStringLiteral("away"));
  size_t from = raw.size();
  ASSERT_TRUE(QDir().rename(folder, away));
  ASSERT_TRUE(awaitRaw(folder, QStringLiteral("deleted"), from));
  if (GetParam()) ASSERT_TRUE(settle([&] { return wasTold(WatcherIndexPrivateFolderMissing{folder}); }));

  const size_t settledBefore = settledEvents.size();
  from = raw.size();
  QDir().mkpath(folder);
  ASSERT_TRUE(awaitRaw(folder, QStringLiteral("created"), from));
  for (const auto& [relative, id] : before) {
    QFile source(away + u'/' + relative);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    for (const QByteArray& part : {bytes.left(bytes.size() / 2), bytes.mid(bytes.size() / 2)}) {
      const size_t reportsBefore = raw.size();
      writeFileBytes(folder + u'/' + relative, part, QIODevice::Append);
      ASSERT_TRUE(awaitRaw(folder + u'/' + relative, QString(), reportsBefore)) << relative.toStdString();
      timers.advanceMs(WatcherService::kReturnQuietMs - 1);
      ASSERT_TRUE(pumpUntil([&] { return updater.isIdle(); }));
      EXPECT_TRUE(settledAt(folder, settledBefore).empty()) << relative.toStdString();
      EXPECT_EQ(idsUnder(folder), before) << relative.toStdString();
    }
  }

  ASSERT_TRUE(settle([&] { return rescannedSince(folder, settledBefore); }));
  EXPECT_EQ(idsUnder(folder), before);
  EXPECT_EQ(settledAt(folder, settledBefore), (std::vector<WatcherEvent>{{folder, WatcherEventKind::rescan}}));
  EXPECT_EQ(publicPaths(), (std::set<QString>{QStringLiteral("day/3.jpg"), QStringLiteral("open.jpg")}));
}

INSTANTIATE_TEST_SUITE_P(Roots, CopiedBackTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "private" : "public"); });

// The system's limit on watches, lowered for the test: root and a get theirs, a/b does not.
class WatchLimitChainTest : public FolderChainTest {
 public:
  WatchLimitChainTest() : FolderChainTest(2) {}
};

TEST_F(WatchLimitChainTest, WhatIsWatchedStaysWatchedThePillSaysSoAndTheRestIsRescannedPeriodically) {
  QDir().mkpath(at(QStringLiteral("a/b")));
  WatcherIndexEventChannel channel;
  relayWatcherEvents(updater, service, channel);
  WatcherStatusPillModel pill(&channel, nullptr, true, 2000, timers);
  awaitTask(service.start({root()}));
  ASSERT_TRUE(pumpUntil([&] { return !service.unwatchedFolders().isEmpty(); }));
  EXPECT_EQ(service.unwatchedFolders(), QStringList{at(QStringLiteral("a/b"))});
  EXPECT_EQ(host.watcher().watchCount(), 2);
  EXPECT_EQ(pill.look(), WatcherStatusPillModel::Look::partlyWatched);

  // A watched folder reports at once.
  writeFileBytes(at(QStringLiteral("a/seen.jpg")), jpegOf(40));
  EXPECT_TRUE(pumpUntil([&] {
    timers.advanceMs(WatcherService::kSettleMs);
    return rowPaths().contains(QStringLiteral("a/seen.jpg"));
  }));
  // The unwatched one is looked at on the rescan timer.
  writeFileBytes(at(QStringLiteral("a/b/found.jpg")), jpegOf(80));
  timers.advanceMs(WatcherService::kUnwatchedRescanMs);
  EXPECT_TRUE(pumpUntil([&] { return updater.isIdle() && rowPaths().contains(QStringLiteral("a/b/found.jpg")); }));
}

}  // namespace
}  // namespace zentu::testing
