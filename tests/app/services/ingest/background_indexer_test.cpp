// SPDX-License-Identifier: GPL-3.0-or-later
// The background indexer: the order of its policy jobs, single flight, the upload decision,
// first-scan resumption across a restart, its two event sequences and the breadcrumb.

#include "app/services/ingest/background_indexer.h"
#include "app/services/ingest/ffmpeg_runner.h"
#include "app/services/ingest/metadata_service.h"
#include "app/services/ingest/pipeline_service.h"
#include "app/services/library/database_test_support.h"
#include "support/await_task.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

namespace zentu::testing {
namespace {

// A door a job waits at until the test opens it; once open it stays open.
class Gate : public QObject {
  Q_OBJECT
 public:
  // pass() reads this before it waits, because a signal sent earlier would never wake a job that
  // arrives later.
  bool isOpen = false;
  // Jobs held here right now, not arrivals in total: pass() raises it before the wait and lowers
  // it after, so 1 means that one job is held and no second.
  int waiting = 0;
  void open() {
    // The flag goes up before the signal, so a job woken by the signal that comes back to the gate
    // finds it open.
    isOpen = true;
    emit opened();
  }
  QCoro::Task<void> pass() {
    if (isOpen) co_return;
    ++waiting;
    co_await qCoro(this, &Gate::opened);
    --waiting;
  }
 signals:
  void opened();
};

// Counts the ticks of one of the indexer's sequences.
class Ticks {
 public:
  Ticks(BackgroundIndexer& indexer, void (BackgroundIndexer::*signal)()) {
    // The indexer is the context object too, so the connection ends with it. The lambda counts
    // through this object's address, so a Ticks must stay where it was made.
    QObject::connect(&indexer, signal, &indexer, [this] { ++_count; });
  }
  int count() const { return _count; }

 private:
  int _count = 0;
};

// Sets the two fields the tests depend on: the path by which scans are journalled, and addedAt,
// which decides the order of resumption.
ScanFolder folderAt(const QString& path, qint64 addedAt) {
  ScanFolder folder;
  folder.path = path;
  folder.addedAt = addedAt;
  return folder;
}

// A store with `count` media rows that lack an embedding.
void addPendingMedia(DatabaseService& db, int count) {
  // One transaction spares the case with 5000 rows a commit for each. The index goes into both
  // arguments, so no two rows share either value.
  db.runInTransaction([&] {
    for (int i = 0; i < count; ++i) db.insertMedia(makeMedia(QStringLiteral("/p/%1.jpg").arg(i), QString::number(i)));
  });
}

// Supplies jobs that record themselves and can be held, made to fail or given a state. The gates
// start closed, so a test that awaits a whole pass with these jobs has to open them first or the
// pass stays suspended.
class BackgroundIndexerTest : public MemoryLibraryTest {
 protected:
  QStringList journal;  // what the jobs did, in order
  Gate uploadGate;
  Gate transcriptionGate;
  // The callback reads this when it is called, so a test can change it between two passes of the
  // same indexer.
  std::optional<QString> lifecycle;
  QStringList failingScans;

  // The jobs capture the fixture, so they are valid only within the test. hasAccount is left at
  // its default, and the tests still see uploads: without an account check the upload is not held
  // back.
  BackgroundIndexer::Callbacks callbacks() {
    BackgroundIndexer::Callbacks jobs;
    jobs.scanFolder = [this](QString path, PipelineEventSink) -> QCoro::Task<void> {
      journal << QStringLiteral("scan ") + path;
      // The co_return below makes this lambda a coroutine, so the exception is kept in the task
      // and comes out where the task is awaited. The path is journalled first, so a failed attempt
      // still shows.
      if (failingScans.contains(path)) throw std::runtime_error("disk gone");
      co_return;
    };
    jobs.upload = [this]() -> QCoro::Task<void> {
      // Start and end are journalled on either side of the gate, which lets a test tell a job
      // under way from a finished one.
      journal << QStringLiteral("upload start");
      co_await uploadGate.pass();
      journal << QStringLiteral("upload end");
    };
    jobs.transcription = [this]() -> QCoro::Task<void> {
      journal << QStringLiteral("transcription start");
      co_await transcriptionGate.pass();
      journal << QStringLiteral("transcription end");
    };
    // A plain call and not a task: it cannot suspend, so one entry covers its start and its end.
    jobs.captionRefresh = [this] { journal << QStringLiteral("caption refresh"); };
    jobs.watcherRefresh = [this]() -> QCoro::Task<void> {
      journal << QStringLiteral("watcher refresh");
      co_return;
    };
    jobs.lifecycleState = [this] { return lifecycle; };
    return jobs;
  }

  void openGates() {
    uploadGate.open();
    transcriptionGate.open();
  }

  std::optional<QString> breadcrumb() {
    // Read straight from the table, so that a row never written gives nullopt and stays distinct
    // from a row with an empty value.
    const auto rows = db->rawSelect(QStringLiteral("SELECT value FROM settings WHERE key = 'bg_chunk_last'"));
    if (rows.empty()) return std::nullopt;
    return rows.front().text(QStringLiteral("value"));
  }
};

TEST_F(BackgroundIndexerTest, APassRunsTranscriptionBesideTheUploadThenTheCaptionRefresh) {
  addPendingMedia(*db, 3);
  BackgroundIndexer indexer(*db, callbacks(), clock);
  Ticks changes(indexer, &BackgroundIndexer::changes);
  Ticks progress(indexer, &BackgroundIndexer::progress);

  // The task is kept instead of awaited: a QCoro task runs at once up to its first suspension, so
  // the pass can be examined while both gates hold it.
  auto pass = indexer.applyPolicy();
  // Both jobs are under way at once; neither has ended.
  EXPECT_EQ(journal, (QStringList{QStringLiteral("transcription start"), QStringLiteral("upload start")}));
  EXPECT_TRUE(indexer.isRunning());
  // The one tick marks the change from idle to running; `changes` stays at 0 because it waits for
  // a job to end.
  EXPECT_EQ(progress.count(), 1);
  EXPECT_EQ(changes.count(), 0);

  uploadGate.open();
  // Gives queued continuations their turn, so that whatever follows the upload's end is done
  // before the counts are read.
  QCoreApplication::processEvents();
  // The upload's end ticks `changes`; the pass still waits for the transcription.
  EXPECT_EQ(changes.count(), 1);
  EXPECT_FALSE(journal.contains(QStringLiteral("caption refresh")));
  transcriptionGate.open();
  awaitTask(std::move(pass));

  EXPECT_EQ(journal, (QStringList{QStringLiteral("transcription start"), QStringLiteral("upload start"),
                                  QStringLiteral("upload end"), QStringLiteral("transcription end"),
                                  QStringLiteral("caption refresh")}));
  // One tick for the end of each of the two jobs; the caption refresh adds none.
  EXPECT_EQ(changes.count(), 2);
  EXPECT_EQ(progress.count(), 2);
  EXPECT_FALSE(indexer.isRunning());
}

TEST_F(BackgroundIndexerTest, TheUploadDecisionFollowsThePolicyAndThePendingCount) {
  struct Case {
    UploadPolicy policy;
    int pending;
    bool uploads;
  };
  // Under auto_ the edge lies between 49 and 50 pending rows. With always the number has no upper
  // limit here, but even then something must be pending; with never a single waiting row changes
  // nothing.
  const Case cases[] = {
      {UploadPolicy::auto_, 49, true},   {UploadPolicy::auto_, 50, false}, {UploadPolicy::auto_, 0, false},
      {UploadPolicy::always, 5000, true}, {UploadPolicy::always, 0, false}, {UploadPolicy::never, 1, false},
  };
  openGates();
  for (const Case& c : cases) {
    // A fresh clock and store per case keep the rows and the policy of one from counting in the
    // next. The journal is shared by the cases, so it has to be cleared.
    ManualClock caseClock;
    auto store = DatabaseService::_openAtSync(QStringLiteral(":memory:"), caseClock);
    store->setUploadPolicy(c.policy);
    addPendingMedia(*store, c.pending);
    journal.clear();
    BackgroundIndexer indexer(*store, callbacks(), caseClock);
    Ticks changes(indexer, &BackgroundIndexer::changes);
    awaitTask(indexer.applyPolicy());
    EXPECT_EQ(journal.contains(QStringLiteral("upload end")), c.uploads)
        << uploadPolicyName(c.policy).toStdString() << " with " << c.pending;
    // The transcription's end ticks once in each case, and an upload adds the second tick.
    EXPECT_EQ(changes.count(), c.uploads ? 2 : 1);
  }
}

// The uploads are the cloud's: without an account a pass leaves them alone and says nothing of
// them, whatever waits and whatever the policy, and does the rest of its work.
TEST_F(BackgroundIndexerTest, WithoutAnAccountAPassNeitherUploadsNorSpeaksOfIt) {
  addPendingMedia(*db, 3);
  openGates();
  // Captured by reference, so the change further down reaches the callback already moved into the
  // indexer. It works only because the account is asked for again in the later pass.
  bool signedIn = false;
  BackgroundIndexer::Callbacks jobs = callbacks();
  jobs.hasAccount = [&signedIn] { return signedIn; };
  BackgroundIndexer indexer(*db, std::move(jobs), clock);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  awaitTask(indexer.applyPolicy());
  // Both streams are joined, so the checks do not depend on which of them the log is written to.
  const std::string logged = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(journal, (QStringList{QStringLiteral("transcription start"), QStringLiteral("transcription end"),
                                  QStringLiteral("caption refresh")}));
  EXPECT_EQ(logged.find("upload"), std::string::npos) << logged;
  // A second search, since a message could give away the upload decision by its policy without
  // using the word upload.
  EXPECT_EQ(logged.find("policy="), std::string::npos) << logged;

  signedIn = true;
  journal.clear();
  awaitTask(indexer.applyPolicy());
  // The first pass left the three rows pending, so the same indexer finds them now without being
  // built anew.
  EXPECT_TRUE(journal.contains(QStringLiteral("upload end"))) << journal.join(u',').toStdString();
}

TEST_F(BackgroundIndexerTest, CallsDuringAPassCoalesceIntoExactlyOneMorePass) {
  addPendingMedia(*db, 1);
  BackgroundIndexer indexer(*db, callbacks(), clock);
  Ticks progress(indexer, &BackgroundIndexer::progress);

  auto first = indexer.applyPolicy();
  // Asserted and not just expected: unless the first pass is held at this point, the calls below
  // prove nothing about coalescing.
  ASSERT_EQ(uploadGate.waiting, 1);
  // The gates are still closed, so a call that waited for the running pass could not finish here.
  // Each only leaves a request, which the held pass takes up when it ends.
  for (int i = 0; i < 3; ++i) awaitTask(indexer.applyPolicy());  // each completes at once
  EXPECT_EQ(uploadGate.waiting, 1);                               // no second pass at the same time
  openGates();
  awaitTask(std::move(first));

  // Two and not four: the first pass and one for the three calls together. The second uploads
  // again because the fake job stores no embedding, so the row is still pending.
  EXPECT_EQ(journal.count(QStringLiteral("upload start")), 2);
  EXPECT_EQ(journal.count(QStringLiteral("caption refresh")), 2);
  // Busy at the start and idle at the end, once each for the whole run of passes.
  EXPECT_EQ(progress.count(), 2);

  // Idle again: the next call runs a pass of its own.
  awaitTask(indexer.applyPolicy());
  EXPECT_EQ(journal.count(QStringLiteral("upload start")), 3);
}

TEST_F(BackgroundIndexerTest, FailingJobsAreLoggedAndThePassGoesOn) {
  addPendingMedia(*db, 1);
  BackgroundIndexer::Callbacks jobs = callbacks();
  // The co_return is never reached but makes the lambda a coroutine; without it the exception
  // would leave the call itself instead of the awaited task.
  jobs.upload = []() -> QCoro::Task<void> { throw std::runtime_error("offline"); co_return; };
  jobs.transcription = []() -> QCoro::Task<void> { throw std::runtime_error("no model"); co_return; };
  // This job is no coroutine, so it throws straight out of the call, a second way of failing that
  // the indexer has to catch.
  jobs.captionRefresh = [this] {
    journal << QStringLiteral("caption refresh");
    throw std::runtime_error("no controller");
  };
  BackgroundIndexer indexer(*db, std::move(jobs), clock);
  Ticks changes(indexer, &BackgroundIndexer::changes);
  EXPECT_NO_THROW(awaitTask(indexer.applyPolicy()));
  // The other two jobs throw without journalling, so this lone entry shows that the pass went on
  // to its last step.
  EXPECT_EQ(journal, QStringList{QStringLiteral("caption refresh")});
  // A job that threw ticks `changes` just like one that succeeded: once for the upload, once for
  // the transcription.
  EXPECT_EQ(changes.count(), 2);
}

TEST_F(BackgroundIndexerTest, MissingJobsAreNoOps) {
  addPendingMedia(*db, 1);
  BackgroundIndexer indexer(*db, BackgroundIndexer::Callbacks{}, clock);
  Ticks changes(indexer, &BackgroundIndexer::changes);
  EXPECT_NO_THROW(awaitTask(indexer.applyPolicy()));
  // With one row pending the upload step is due, and a step without a job still counts as ended:
  // one tick for it and one for the transcription.
  EXPECT_EQ(changes.count(), 2);
  // Without a scan job a folder is never marked as scanned.
  db->insertScanFolder(folderAt(QStringLiteral("/photos"), 1));
  awaitTask(indexer.scanFolderAndApplyPolicy(QStringLiteral("/photos")));
  // The folder stays on the list, so a later start that does have a scan job can still take it up.
  EXPECT_EQ(db->getFoldersNeedingInitialScan(), QStringList{QStringLiteral("/photos")});
}

TEST_F(BackgroundIndexerTest, AStoreFailureEndsThePassAndReachesItsCaller) {
  BackgroundIndexer indexer(*db, callbacks(), clock);
  Ticks progress(indexer, &BackgroundIndexer::progress);
  // Without this table the pass fails in the store before either job starts, as the empty journal
  // at the end shows.
  db->rawSelect(QStringLiteral("DROP TABLE embeddings"));
  // A job's exception is logged and goes no further, but the store's comes out of the awaited
  // task.
  EXPECT_THROW(awaitTask(indexer.applyPolicy()), DatabaseException);
  EXPECT_FALSE(indexer.isRunning());
  // The closing tick comes even after a failure; without it a listener would go on showing a
  // running indexer.
  EXPECT_EQ(progress.count(), 2);
  EXPECT_TRUE(journal.isEmpty());
}

TEST_F(BackgroundIndexerTest, ABreadcrumbIsWrittenOnlyOutsideTheForeground) {
  addPendingMedia(*db, 60);  // auto policy, 60 pending: no upload
  openGates();
  BackgroundIndexer indexer(*db, callbacks(), clock);
  // An unknown state is treated like the foreground: neither nullopt nor "resumed" leaves a row
  // behind.
  for (const std::optional<QString>& state : {std::optional<QString>(), std::optional<QString>(QStringLiteral("resumed"))}) {
    lifecycle = state;
    awaitTask(indexer.applyPolicy());
    EXPECT_EQ(breadcrumb(), std::nullopt);
  }
  lifecycle = QStringLiteral("paused");
  awaitTask(indexer.applyPolicy());
  const auto text = breadcrumb();
  ASSERT_TRUE(text.has_value());
  // ordered_json keeps the keys as they were written; the plain json type would sort them and the
  // comparison below could not check their order.
  const auto record = nlohmann::ordered_json::parse(text->toStdString());
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"at", "source", "app_state", "pending", "attempted_upload"}));
  EXPECT_EQ(record["source"], "fullapp");
  EXPECT_EQ(record["app_state"], "paused");
  EXPECT_EQ(record["pending"], 60);
  // False although the gate is open: 60 pending rows are over the auto limit, so it was the
  // decision that kept the upload from starting.
  EXPECT_EQ(record["attempted_upload"], false);
  // Ten characters of date, the T and twelve of time make 23; a zone suffix would make it longer.
  EXPECT_EQ(record["at"].get<std::string>().size(), 23u);  // yyyy-MM-ddTHH:mm:ss.zzz, no zone
}

TEST_F(BackgroundIndexerTest, UploadEventsTickProgressAtMostOnceASecond) {
  BackgroundIndexer indexer(*db, callbacks(), clock);
  Ticks progress(indexer, &BackgroundIndexer::progress);
  // The events come at 0, 19 and so on up to 931 ms. The first ticks at once and the other 49 fall
  // within its second; the clock ends at 950.
  for (int i = 0; i < 50; ++i) {
    indexer.noteUploadEvent();
    clock.advanceMs(19);
  }
  EXPECT_EQ(progress.count(), 1);
  clock.advanceMs(50);  // 1000 ms after the first tick
  // 950 + 50 is exactly 1000, and that already counts as a second gone by; a strict comparison
  // would drop this tick.
  indexer.noteUploadEvent();
  EXPECT_EQ(progress.count(), 2);
}

TEST_F(BackgroundIndexerTest, ClosedSequencesTickNoMore) {
  openGates();
  BackgroundIndexer indexer(*db, callbacks(), clock);
  Ticks changes(indexer, &BackgroundIndexer::changes);
  Ticks progress(indexer, &BackgroundIndexer::progress);
  // Closes both sequences at once, before any work, so neither the pass nor the upload event below
  // may tick.
  indexer.closeEvents();
  awaitTask(indexer.applyPolicy());
  indexer.noteUploadEvent();
  EXPECT_EQ(changes.count() + progress.count(), 0);
}

TEST_F(BackgroundIndexerTest, AddingAFolderRefreshesTheWatcherScansMarksAndAppliesThePolicy) {
  openGates();
  db->insertScanFolder(folderAt(QStringLiteral("/a"), 1));
  db->insertScanFolder(folderAt(QStringLiteral("/b"), 2));
  failingScans << QStringLiteral("/b");
  BackgroundIndexer indexer(*db, callbacks(), clock);
  Ticks changes(indexer, &BackgroundIndexer::changes);

  awaitTask(indexer.scanFolderAndApplyPolicy(QStringLiteral("/a")));
  // The watcher is refreshed before the scan and the policy comes last. No upload appears because
  // the store holds no media rows.
  EXPECT_EQ(journal, (QStringList{QStringLiteral("watcher refresh"), QStringLiteral("scan /a"),
                                  QStringLiteral("transcription start"), QStringLiteral("transcription end"),
                                  QStringLiteral("caption refresh")}));
  EXPECT_EQ(changes.count(), 2);  // after the scan, after the transcription

  // A failing scan is logged, leaves its folder unfinished and still applies the policy.
  journal.clear();
  EXPECT_NO_THROW(awaitTask(indexer.scanFolderAndApplyPolicy(QStringLiteral("/b"))));
  EXPECT_TRUE(journal.contains(QStringLiteral("caption refresh")));
  // Only /b is left: the first call marked /a, and a later failure elsewhere does not undo that.
  EXPECT_EQ(db->getFoldersNeedingInitialScan(), QStringList{QStringLiteral("/b")});
}

TEST_F(BackgroundIndexerTest, AFailingWatcherRefreshIsSwallowed) {
  openGates();
  BackgroundIndexer::Callbacks jobs = callbacks();
  jobs.watcherRefresh = []() -> QCoro::Task<void> { throw std::runtime_error("host gone"); co_return; };
  BackgroundIndexer indexer(*db, std::move(jobs), clock);
  // Called on its own first, to show that the exception already ends inside refreshWatcher and not
  // in the folder scan that uses it.
  EXPECT_NO_THROW(awaitTask(indexer.refreshWatcher()));
  db->insertScanFolder(folderAt(QStringLiteral("/a"), 1));
  awaitTask(indexer.scanFolderAndApplyPolicy(QStringLiteral("/a")));
  // An empty list means that /a was scanned and marked although the refresh before it threw.
  EXPECT_TRUE(db->getFoldersNeedingInitialScan().isEmpty());
}

// Pages follow the scan from the call on, also while the watcher is refreshed before it, and
// find the folder marked when the scan ends.
TEST_F(BackgroundIndexerTest, AFolderScanTakesPartInTheScanActivityUntilItsFolderIsMarked) {
  openGates();
  db->insertScanFolder(folderAt(QStringLiteral("/a"), 1));
  BackgroundIndexer::Callbacks jobs = callbacks();
  // The indexer needs the callbacks to be built, and a callback needs the indexer's activity. The
  // lambda therefore holds this pointer by reference, and it must be set before the first scan.
  ScanActivity* scans = nullptr;
  jobs.watcherRefresh = [&]() -> QCoro::Task<void> {
    journal << (scans->running() ? QStringLiteral("refresh while scanning") : QStringLiteral("refresh"));
    co_return;
  };
  jobs.scanFolder = [](QString, PipelineEventSink report) -> QCoro::Task<void> {
    // Events given to the sink feed the scan activity; the totals {0, 1, 0} are the ones it must
    // still show at the end.
    report(PipelineFileSkipped{{0, 1, 0}, PipelineSkip::unreadable, {}, {}});
    report(PipelineCompleted{{0, 1, 0}, false});
    co_return;
  };
  BackgroundIndexer indexer(*db, std::move(jobs), clock);
  scans = &indexer.scans();
  // Looks into the store from within the signal: a page that reloads on `ended` must find the
  // folder marked, so the mark has to be written before the signal goes out.
  QObject::connect(scans, &ScanActivity::ended, [&] {
    journal << (db->getFoldersNeedingInitialScan().isEmpty() ? QStringLiteral("ended, folder marked")
                                                             : QStringLiteral("ended, folder unmarked"));
  });
  awaitTask(indexer.scanFolderAndApplyPolicy(QStringLiteral("/a")));
  ASSERT_GE(journal.size(), 2);
  // The policy pass adds its own entries after these two, so only the head of the journal is
  // compared.
  EXPECT_EQ(journal.mid(0, 2),
            (QStringList{QStringLiteral("refresh while scanning"), QStringLiteral("ended, folder marked")}));
  EXPECT_FALSE(scans->running());
  EXPECT_EQ(scans->totals(), (PipelineTotals{0, 1, 0}));
  EXPECT_TRUE(scans->completed());
}

// Uses a database file, because the marks must outlast the store object that wrote them.
class BackgroundIndexerRestartTest : public FileLibraryTest {};

TEST_F(BackgroundIndexerRestartTest, InterruptedFirstScansResumeOldestFirstAfterARestart) {
  QStringList scanned;
  QStringList failing{QStringLiteral("/old"), QStringLiteral("/new")};
  BackgroundIndexer::Callbacks jobs;
  // Captures by reference, so changing `failing` between the blocks changes what the copied
  // callbacks do in the next indexer.
  jobs.scanFolder = [&](QString path, PipelineEventSink) -> QCoro::Task<void> {
    scanned << path;
    if (failing.contains(path)) throw std::runtime_error("interrupted");
    co_return;
  };
  {
    // Each block is one run of the program. The indexer is declared after the store it refers to
    // and so is destroyed before it.
    auto db = openAt();
    db->insertScanFolder(folderAt(QStringLiteral("/new"), 300));
    db->insertScanFolder(folderAt(QStringLiteral("/old"), 100));
    db->insertScanFolder(folderAt(QStringLiteral("/done"), 200));
    // With 50 it is the oldest entry, yet it appears in none of the lists below: resumption leaves
    // out what is not a folder on disk.
    db->insertScanFolder(folderAt(QStringLiteral("photokit://library"), 50));
    BackgroundIndexer indexer(*db, jobs, clock);
    // /new is both inserted and scanned before /old, so the opposite order after the restart can
    // only come from addedAt.
    for (const QString& path : {QStringLiteral("/new"), QStringLiteral("/old"), QStringLiteral("/done")}) {
      awaitTask(indexer.scanFolderAndApplyPolicy(path));
    }
  }
  // The next start: the same file, a new indexer.
  scanned.clear();
  failing = {QStringLiteral("/new")};
  {
    auto db = openAt();
    BackgroundIndexer indexer(*db, jobs, clock);
    awaitTask(indexer.resumeIncompleteInitialScans());
    // 100 comes before 300, and /done is absent because its first scan was marked in the earlier
    // run.
    EXPECT_EQ(scanned, (QStringList{QStringLiteral("/old"), QStringLiteral("/new")}));
    EXPECT_EQ(db->getFoldersNeedingInitialScan(), QStringList{QStringLiteral("/new")});
  }
  // And the one after that finishes the last.
  scanned.clear();
  failing.clear();
  {
    auto db = openAt();
    BackgroundIndexer indexer(*db, jobs, clock);
    awaitTask(indexer.resumeIncompleteInitialScans());
    EXPECT_EQ(scanned, QStringList{QStringLiteral("/new")});
    EXPECT_TRUE(db->getFoldersNeedingInitialScan().isEmpty());
    scanned.clear();
    // With no folder left unfinished, a further call asks for no scan at all.
    awaitTask(indexer.resumeIncompleteInitialScans());
    EXPECT_TRUE(scanned.isEmpty());
  }
}

// The composition root's scan job over the real pipeline.
class FolderScanJobTest : public MemoryLibraryTest {
 protected:
  // Members are built in this order and destroyed in reverse: the services take their paths from
  // `dir`, and `pipeline` comes last because it refers to the others.
  QTemporaryDir dir;
  ThumbnailService thumbnails{dir.filePath(QStringLiteral("thumbs")), nullptr, clock};
  MetadataService metadata;
  FfmpegFrameExtractor frames{FfmpegTools(dir.filePath(QStringLiteral("no-tools")), false), FfmpegRunner()};
  PipelineService pipeline{*db, thumbnails, metadata, frames, clock};
};

TEST_F(FolderScanJobTest, AFolderThatIsNotThereFailsInsteadOfScanningAsEmpty) {
  const QString gone = dir.filePath(QStringLiteral("unmounted"));
  db->insertScanFolder(folderAt(gone, 1));
  BackgroundIndexer::Callbacks jobs;
  // Hands on the pipeline's own task, so a failure inside it reaches the indexer where the task is
  // awaited.
  jobs.scanFolder = [this](QString path, PipelineEventSink report) {
    return scanFolderWithPipeline(pipeline, path, std::move(report));
  };
  BackgroundIndexer indexer(*db, std::move(jobs), clock);
  awaitTask(indexer.scanFolderAndApplyPolicy(gone));
  // Had the missing folder passed for an empty one, it would be marked now, and a disk mounted
  // later would never get its first scan.
  EXPECT_EQ(db->getFoldersNeedingInitialScan(), QStringList{gone});

  // Once the folder is back, its (empty) scan completes and marks it.
  ASSERT_TRUE(QDir().mkpath(gone));
  awaitTask(indexer.resumeIncompleteInitialScans());
  EXPECT_TRUE(db->getFoldersNeedingInitialScan().isEmpty());
}

TEST_F(FolderScanJobTest, TheWatcherRefreshRestartsTheWatcherOnFileFolders) {
  QStringList calls;
  // The folders are read at each call of `refresh` and not when it is made, so one and the same
  // object sees the folders added further down.
  auto refresh = makeWatcherRefresh(
      *db,
      [&]() -> QCoro::Task<void> {
        calls << QStringLiteral("stop");
        co_return;
      },
      [&](QStringList paths) -> QCoro::Task<void> {
        calls << QStringLiteral("start ") + paths.join(u',');
        co_return;
      });
  db->insertScanFolder(folderAt(QStringLiteral("photokit://library"), 1));
  // The stop comes even with nothing to start, so a watcher does not run on over folders that are
  // gone.
  awaitTask(refresh());
  EXPECT_EQ(calls, QStringList{QStringLiteral("stop")});  // nothing to watch: not started
  db->insertScanFolder(folderAt(QStringLiteral("/a"), 2));
  db->insertScanFolder(folderAt(QStringLiteral("/b"), 3));
  calls.clear();
  awaitTask(refresh());
  // One start takes all file folders together, after the stop; the photokit entry is left out of
  // the list.
  EXPECT_EQ(calls, (QStringList{QStringLiteral("stop"), QStringLiteral("start /a,/b")}));
}

}  // namespace
}  // namespace zentu::testing

#include "background_indexer_test.moc"
