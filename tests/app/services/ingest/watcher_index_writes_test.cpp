// SPDX-License-Identifier: GPL-3.0-or-later
// The watcher index updater over real files and a library in a file: where its writes go (a
// worker's connection, never the event loop's, the writes of a burst in a few transactions), and
// the order in which changes land.

#include "app/services/ingest/watcher_index_updater.h"

#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"

#include "support/await_task.h"
#include "support/held_workers.h"
#include "support/qt_printers.h"
#include "support/solid_jpeg.h"
#include "support/sqlite_commit_counter.h"
#include "watcher_test_support.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <thread>

namespace zentu::testing {
namespace {

using K = WatcherEventKind;


// Another connection that holds the library's write lock, from a thread of its own, until it is
// let go: what the program meets while a scan or a job writes.
class WriteLockHolder {
 public:
  WriteLockHolder(const QString& path, const Clock& clock) {
    std::promise<void> held;
    std::future<void> isHeld = held.get_future();
    _thread = std::thread([this, path, &clock, held = std::move(held)]() mutable {
      const std::unique_ptr<DatabaseService> other = DatabaseService::openExistingAtSync(path, clock);
      other->runInTransaction([&] {
        held.set_value();
        _letGo.get_future().wait();
      });
    });
    isHeld.wait();
  }
  ~WriteLockHolder() { letGo(); }
  void letGo() {
    if (!_thread.joinable()) return;
    _letGo.set_value();
    _thread.join();
  }

 private:
  std::promise<void> _letGo;
  std::thread _thread;
};

class UpdaterWritesTest : public ::testing::Test {
 public:
  QTemporaryDir dir;
  ManualClock clock{1'700'000'000'000};
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("library.db")), clock);
  ThumbnailService thumbnails{dir.filePath(QStringLiteral("thumbnails")), defaultHeicDecoder(), clock};
  ManualTimerSource timers;
  WatcherIndexUpdater updater{[](std::vector<QByteArray>) -> QCoro::Task<EmbedResponse> {
                                co_return EmbedResponse{{std::vector<float>(4, 0.5f)}, QStringLiteral("model-a")};
                              },
                              *db, thumbnails, clock, timers};
  std::vector<WatcherIndexEvent> events;

  void SetUp() override {
    QObject::connect(&updater, &WatcherIndexUpdater::indexed, [this](const WatcherIndexEvent& e) { events.push_back(e); });
  }
  QString at(const QString& relative) const { return dir.filePath(QStringLiteral("root/") + relative); }
  WatcherEvent absolute(WatcherEvent event) const {
    event.path = at(event.path);
    if (!event.from.isEmpty()) event.from = at(event.from);
    return event;
  }
  template <typename Event>
  int count() const {
    return static_cast<int>(std::count_if(events.begin(), events.end(),
                                          [](const WatcherIndexEvent& e) { return std::holds_alternative<Event>(e); }));
  }
};

TEST_F(UpdaterWritesTest, ABusyLibraryHoldsNeitherTheEventLoopNorTheChanges) {
  const QString gone = at(QStringLiteral("gone.jpg"));
  const QString added = at(QStringLiteral("added.jpg"));
  writeFileBytes(gone, solidJpeg(Qt::blue));
  awaitTask(updater.apply(WatcherEvent{gone, K::created}));
  QFile::remove(gone);
  writeFileBytes(added, solidJpeg(Qt::red));
  events.clear();
  {
    WriteLockHolder holder(db->path(), clock);
    // A write of the event loop's own would wait here for the lock, then fail.
    updater.enqueue(WatcherEvent{gone, K::deleted});
    updater.enqueue(WatcherEvent{added, K::created});
    for (int turn = 0; turn < 50; ++turn) QCoreApplication::processEvents();
    EXPECT_EQ(count<WatcherIndexFailed>(), 0);
    EXPECT_EQ(count<WatcherIndexRemoved>(), 0);
    EXPECT_TRUE(db->getMediaByPath(gone));
  }
  awaitTask(updater.idle());
  EXPECT_EQ(count<WatcherIndexFailed>(), 0);
  EXPECT_EQ(count<WatcherIndexRemoved>(), 1);
  EXPECT_EQ(count<WatcherIndexAdded>(), 1);
  EXPECT_FALSE(db->getMediaByPath(gone));
  const std::optional<MediaItem> row = db->getMediaByPath(added);
  ASSERT_TRUE(row);
  EXPECT_TRUE(db->getMediaFingerprint(*row->id).phash);
}

// One path's changes, reported at once: the row ends as the last change left the file, and a
// burst of changes of one file writes its row once.
struct PathCase {
  const char* name;
  std::vector<K> kinds;
  bool fileAtEnd;
  bool rowAtEnd;
  int rowsWritten;  // Added and Updated announced
};

class OnePathTest : public UpdaterWritesTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(OnePathTest, ItsChangesLandInTheirOrder) {
  const PathCase& c = GetParam();
  const QString path = at(QStringLiteral("a.jpg"));
  writeFileBytes(path, solidJpeg(Qt::green));
  awaitTask(updater.apply(WatcherEvent{path, K::created}));
  // The file changed, then (as the case has it) stayed or went.
  writeFileBytes(path, solidJpeg(Qt::magenta));
  if (!c.fileAtEnd) QFile::remove(path);
  events.clear();
  for (const K kind : c.kinds) updater.enqueue(WatcherEvent{path, kind});
  awaitTask(updater.idle());
  EXPECT_EQ(count<WatcherIndexFailed>(), 0);
  EXPECT_EQ(db->getMediaByPath(path).has_value(), c.rowAtEnd);
  EXPECT_EQ(count<WatcherIndexAdded>() + count<WatcherIndexUpdated>(), c.rowsWritten);
  EXPECT_EQ(db->countMedia(), c.rowAtEnd ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OnePathTest,
    ::testing::Values(PathCase{"burst", {K::modified, K::modified, K::modified, K::modified}, true, true, 1},
                      PathCase{"deleteThenReAdd", {K::deleted, K::created}, true, true, 1},
                      PathCase{"modifiedThenDeleted", {K::modified, K::deleted}, false, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder renamed, with changes below its old or new name reported after the move: each lands
// after the move's write, which takes the folder's rows along (same ids). The changes wait
// while the move's write waits for a worker.
struct MoveCase {
  const char* name;
  std::function<void(UpdaterWritesTest&)> onDisk;  // a/1.jpg and a/2.jpg had rows before
  std::vector<WatcherEvent> reports;               // as "a" and "b" stand for the folders
  std::map<QString, QString> rowsAfter;            // path -> the path whose row it is
  int waitingForTheMove;
};

WatcherEvent moved(const char* to, const char* from) {
  return WatcherEvent{QString::fromLatin1(to), K::moved, QString::fromLatin1(from)};
}
WatcherEvent change(const char* path, K kind) { return WatcherEvent{QString::fromLatin1(path), kind}; }

const MoveCase kMoveCases[] = {
    // A rescan that read the rows before the move and the folder after it finds them gone.
    {"a_delete_at_the_old_name_does_not_take_the_rows",
     [](UpdaterWritesTest& t) { QDir().rename(t.at(QStringLiteral("a")), t.at(QStringLiteral("b"))); },
     {moved("b", "a"), change("a/1.jpg", K::deleted), change("a/2.jpg", K::deleted)},
     {{QStringLiteral("b/1.jpg"), QStringLiteral("a/1.jpg")}, {QStringLiteral("b/2.jpg"), QStringLiteral("a/2.jpg")}},
     2},
    {"a_photo_deleted_right_after_the_move_loses_its_row",
     [](UpdaterWritesTest& t) {
       QDir().rename(t.at(QStringLiteral("a")), t.at(QStringLiteral("b")));
       QFile::remove(t.at(QStringLiteral("b/1.jpg")));
     },
     {moved("b", "a"), change("b/1.jpg", K::deleted)},
     {{QStringLiteral("b/2.jpg"), QStringLiteral("a/2.jpg")}},
     1},
    {"a_photo_moved_out_right_after",
     [](UpdaterWritesTest& t) {
       QDir().rename(t.at(QStringLiteral("a")), t.at(QStringLiteral("b")));
       QFile::rename(t.at(QStringLiteral("b/1.jpg")), t.at(QStringLiteral("1.jpg")));
     },
     {moved("b", "a"), change("b/1.jpg", K::deleted), change("1.jpg", K::created)},
     {{QStringLiteral("b/2.jpg"), QStringLiteral("a/2.jpg")}, {QStringLiteral("1.jpg"), QString()}},
     1},
    {"renamed_twice",
     [](UpdaterWritesTest& t) {
       QDir().rename(t.at(QStringLiteral("a")), t.at(QStringLiteral("b")));
       QDir().rename(t.at(QStringLiteral("b")), t.at(QStringLiteral("c")));
     },
     {moved("b", "a"), moved("c", "b"), change("c/2.jpg", K::modified)},
     {{QStringLiteral("c/1.jpg"), QStringLiteral("a/1.jpg")}, {QStringLiteral("c/2.jpg"), QStringLiteral("a/2.jpg")}},
     1},
    {"deleted_and_made_again_under_the_new_name",
     [](UpdaterWritesTest& t) {
       QDir().rename(t.at(QStringLiteral("a")), t.at(QStringLiteral("b")));
       QFile::remove(t.at(QStringLiteral("b/1.jpg")));
       writeFileBytes(t.at(QStringLiteral("b/1.jpg")), solidJpeg(Qt::yellow));
     },
     {moved("b", "a"), change("b/1.jpg", K::deleted), change("b/1.jpg", K::created)},
     {{QStringLiteral("b/1.jpg"), QString()}, {QStringLiteral("b/2.jpg"), QStringLiteral("a/2.jpg")}},
     1},
};

class MoveOrderTest : public UpdaterWritesTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveOrderTest, TheMoveIsWrittenBeforeTheChangesThatFollowIt) {
  const MoveCase& c = GetParam();
  std::map<QString, qint64> before;
  for (const QString& photo : {QStringLiteral("a/1.jpg"), QStringLiteral("a/2.jpg")}) {
    writeFileBytes(at(photo), solidJpeg(photo.contains(u'1') ? Qt::red : Qt::blue));
    awaitTask(updater.apply(WatcherEvent{at(photo), K::created}));
    before[photo] = *db->getMediaByPath(at(photo))->id;
  }
  c.onDisk(*this);
  events.clear();
  {
    HeldWorkers workers;
    ASSERT_TRUE(workers.hold());
    for (const WatcherEvent& report : c.reports) updater.enqueue(absolute(report));
    EXPECT_EQ(updater.queuedCount(), c.waitingForTheMove);
    workers.releaseAndDrain();
  }
  awaitTask(updater.idle());
  EXPECT_EQ(count<WatcherIndexFailed>(), 0);
  std::map<QString, QString> rows;
  for (const MediaItem& row : db->getMediaUnderFolder(at(QString()))) {
    const QString path = row.filePath.mid(at(QString()).size());
    QString was;
    for (const auto& [photo, id] : before) {
      if (id == *row.id) was = photo;
    }
    rows[path] = was;
  }
  EXPECT_EQ(rows, c.rowsAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, MoveOrderTest, ::testing::ValuesIn(kMoveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Files copied in at once, then removed at once: each burst's rows land in a few transactions,
// not one (or two) per file. The vectors, paced by the cloud, are left to the upload here.
TEST_F(UpdaterWritesTest, ABurstOfChangesLandsInAFewTransactions) {
  constexpr int kFiles = 60;
  WatcherIndexUpdater burst([](std::vector<QByteArray>) -> QCoro::Task<EmbedResponse> { co_return EmbedResponse{}; },
                            *db, thumbnails, clock, timers, {.embedBacklog = 0});
  QObject::connect(&burst, &WatcherIndexUpdater::indexed, [this](const WatcherIndexEvent& e) { events.push_back(e); });
  std::vector<QString> paths;
  for (int i = 0; i < kFiles; ++i) {
    paths.push_back(at(QStringLiteral("copied/%1.jpg").arg(i)));
    writeFileBytes(paths.back(), solidJpeg(QColor(i * 4, 255 - i * 4, 90)));
  }
  const auto commitsFor = [&](K kind) {
    const SqliteCommitCounter commits;
    for (const QString& path : paths) burst.enqueue(WatcherEvent{path, kind});
    awaitTask(burst.idle());
    return commits.commits();
  };
  const long long created = commitsFor(K::created);
  EXPECT_EQ(db->countMedia(), kFiles);
  for (const QString& path : paths) QFile::remove(path);
  const long long deleted = commitsFor(K::deleted);
  EXPECT_EQ(db->countMedia(), 0);
  EXPECT_EQ(count<WatcherIndexFailed>(), 0);
  EXPECT_EQ(count<WatcherIndexRemoved>(), kFiles);
  // The rows' writes, and the directory states a report drops.
  EXPECT_LE(created, 4);
  EXPECT_LE(deleted, 4);
}

// Several paths' changes at once, whose writes share batches: each lands as if it were alone.
// Photos a/1.jpg to a/4.jpg have rows before; the rows after name the photo whose row (same id)
// each path holds, or none for a row made anew.
struct BatchCase {
  const char* name;
  std::function<void(UpdaterWritesTest&)> onDisk;
  std::vector<WatcherEvent> reports;
  std::map<QString, QString> rowsAfter;
  std::map<QString, QString> notStored;  // path -> the reason it has no row ("failed" for an error)
};

const char* const kBefore[] = {"a/1.jpg", "a/2.jpg", "a/3.jpg", "a/4.jpg"};

void replaceAll(UpdaterWritesTest& t) {
  int shade = 0;
  for (const char* photo : kBefore) {
    QFile::remove(t.at(QString::fromLatin1(photo)));
    writeFileBytes(t.at(QString::fromLatin1(photo)), solidJpeg(QColor(200, 30 * ++shade, 10)));
  }
}
void addNew(UpdaterWritesTest& t, const char* folder) {
  for (int i = 5; i <= 8; ++i) {
    writeFileBytes(t.at(QStringLiteral("%1/%2.jpg").arg(QString::fromLatin1(folder)).arg(i)),
                   solidJpeg(QColor(i * 20, 10, 200)));
  }
}
std::vector<WatcherEvent> each(const std::vector<const char*>& paths, K kind) {
  std::vector<WatcherEvent> reports;
  for (const char* path : paths) reports.push_back(change(path, kind));
  return reports;
}
std::vector<WatcherEvent> operator+(std::vector<WatcherEvent> first, const std::vector<WatcherEvent>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

const BatchCase kBatchCases[] = {
    {"every_photo_deleted_then_added_again",
     replaceAll,
     each({"a/1.jpg", "a/2.jpg", "a/3.jpg", "a/4.jpg"}, K::deleted) +
         each({"a/1.jpg", "a/2.jpg", "a/3.jpg", "a/4.jpg"}, K::created),
     {{QStringLiteral("a/1.jpg"), QString()},
      {QStringLiteral("a/2.jpg"), QString()},
      {QStringLiteral("a/3.jpg"), QString()},
      {QStringLiteral("a/4.jpg"), QString()}},
     {}},
    {"the_folder_moved_while_new_photos_wait_for_their_writes",
     [](UpdaterWritesTest& t) {
       addNew(t, "a");
       QDir().rename(t.at(QStringLiteral("a")), t.at(QStringLiteral("b")));
       QFile::remove(t.at(QStringLiteral("b/1.jpg")));
     },
     each({"a/5.jpg", "a/6.jpg", "a/7.jpg", "a/8.jpg"}, K::created) + std::vector{moved("b", "a")} +
         each({"b/1.jpg"}, K::deleted),
     {{QStringLiteral("b/2.jpg"), QStringLiteral("a/2.jpg")},
      {QStringLiteral("b/3.jpg"), QStringLiteral("a/3.jpg")},
      {QStringLiteral("b/4.jpg"), QStringLiteral("a/4.jpg")},
      {QStringLiteral("b/5.jpg"), QString()},
      {QStringLiteral("b/6.jpg"), QString()},
      {QStringLiteral("b/7.jpg"), QString()},
      {QStringLiteral("b/8.jpg"), QString()}},
     {}},
    {"one_corrupt_file_among_new_photos",
     [](UpdaterWritesTest& t) {
       addNew(t, "a");
       writeFileBytes(t.at(QStringLiteral("a/6.jpg")), QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(200, 'z'));
     },
     each({"a/5.jpg", "a/6.jpg", "a/7.jpg", "a/8.jpg"}, K::created),
     {{QStringLiteral("a/1.jpg"), QStringLiteral("a/1.jpg")},
      {QStringLiteral("a/2.jpg"), QStringLiteral("a/2.jpg")},
      {QStringLiteral("a/3.jpg"), QStringLiteral("a/3.jpg")},
      {QStringLiteral("a/4.jpg"), QStringLiteral("a/4.jpg")},
      {QStringLiteral("a/5.jpg"), QString()},
      {QStringLiteral("a/7.jpg"), QString()},
      {QStringLiteral("a/8.jpg"), QString()}},
     {{QStringLiteral("a/6.jpg"), WatcherIndexUpdater::kDecodeFailed}}},
    {"one_row_the_library_refuses_among_the_writes_of_a_batch",
     [](UpdaterWritesTest& t) {
       addNew(t, "a");
       t.db->rawSelect(QStringLiteral("CREATE TRIGGER refuse_one BEFORE INSERT ON media WHEN NEW.file_path LIKE "
                                      "'%/a/6.jpg' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
       QFile::remove(t.at(QStringLiteral("a/1.jpg")));
     },
     each({"a/5.jpg", "a/6.jpg", "a/7.jpg", "a/8.jpg"}, K::created) + each({"a/1.jpg"}, K::deleted),
     {{QStringLiteral("a/2.jpg"), QStringLiteral("a/2.jpg")},
      {QStringLiteral("a/3.jpg"), QStringLiteral("a/3.jpg")},
      {QStringLiteral("a/4.jpg"), QStringLiteral("a/4.jpg")},
      {QStringLiteral("a/5.jpg"), QString()},
      {QStringLiteral("a/7.jpg"), QString()},
      {QStringLiteral("a/8.jpg"), QString()}},
     {{QStringLiteral("a/6.jpg"), QStringLiteral("failed")}}},
};

class BatchOrderTest : public UpdaterWritesTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(BatchOrderTest, EachChangeLandsAsIfAlone) {
  const BatchCase& c = GetParam();
  std::map<qint64, QString> before;
  int shade = 0;
  for (const char* photo : kBefore) {
    const QString path = at(QString::fromLatin1(photo));
    writeFileBytes(path, solidJpeg(QColor(30 * ++shade, 90, 160)));
    awaitTask(updater.apply(WatcherEvent{path, K::created}));
    before[*db->getMediaByPath(path)->id] = QString::fromLatin1(photo);
  }
  c.onDisk(*this);
  events.clear();
  {
    // Every report is in before any file is read: each change is in flight when the next comes.
    HeldWorkers workers;
    ASSERT_TRUE(workers.hold());
    for (const WatcherEvent& report : c.reports) updater.enqueue(absolute(report));
    workers.releaseAndDrain();
  }
  awaitTask(updater.idle());

  std::map<QString, QString> rows;
  for (const MediaItem& row : db->getMediaUnderFolder(at(QString()))) {
    const auto was = before.find(*row.id);
    rows[row.filePath.mid(at(QString()).size())] = was == before.end() ? QString() : was->second;
  }
  EXPECT_EQ(rows, c.rowsAfter);
  std::map<QString, QString> notStored;
  for (const WatcherIndexEvent& event : events) {
    const QString path = pathOf(event).mid(at(QString()).size());
    if (const auto* skipped = std::get_if<WatcherIndexSkipped>(&event)) notStored[path] = skipped->reason;
    if (std::holds_alternative<WatcherIndexFailed>(event)) notStored[path] = QStringLiteral("failed");
  }
  // A change applied again under a folder's new name first finds its file gone, or its row
  // already there.
  std::erase_if(notStored, [](const auto& entry) {
    return entry.second == WatcherIndexUpdater::kSourceMissing || entry.second == WatcherIndexUpdater::kUnchanged;
  });
  EXPECT_EQ(notStored, c.notStored);
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchOrderTest, ::testing::ValuesIn(kBatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentu::testing
