// SPDX-License-Identifier: GPL-3.0-or-later
// Cloud sync over a real library file in a temporary folder: against a scripted server for the
// batching, retries, refusals and debounces (all waits on virtual time), and against the cloud
// stand-in for what the cloud ends up holding.

#include "app/services/cloud/cloud_sync_service.h"

#include "api_test_support.h"
#include "app/services/cloud/api_service.h"
#include "app/services/cloud/cloud_resync_rearm.h"
#include "app/services/cloud/cloud_startup_policy.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "app/utils/event_channels.h"
#include "support/await_task.h"
#include "support/cloud_standin_process.h"
#include "support/manual_timer_source.h"
#include "support/sqlite_commit_counter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QProcess>

#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <set>

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;

QString hashOf(int n) { return QStringLiteral("%1").arg(n, 64, 16, QLatin1Char('0')); }

// QFile does not create missing folders, so the parent is made first. A failed ASSERT returns from
// this helper alone: the test is marked as failed, but the caller carries on.
void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// Lets handlers match a request whatever its query: "/a/b?c=1" gives "/a/b". Without a question
// mark indexOf returns -1 and the whole target is kept.
std::string pathOf(const QByteArray& target) {
  const qsizetype query = target.indexOf('?');
  return (query < 0 ? target : target.left(query)).toStdString();
}

// What a scripted cloud answers by default: every row of a batch accepted, pulls empty.
ScriptedReply defaultAnswer(const RecordedRequest& request) {
  const std::string path = pathOf(request.target);
  if (path == "/api/v1/cloud/media/batch") {
    Json results = Json::array();
    const Json body = request.json();
    // The reply must name the hashes that were sent, because the service matches entries to rows
    // by hash and treats a row without an entry as unanswered.
    for (const Json& row : body["rows"]) {
      results.push_back(Json{{"file_hash", row["file_hash"]}, {"status", "ok"}, {"error", nullptr}});
    }
    return ScriptedReply::json(Json{{"results", results}, {"synced", results.size()}, {"failed", 0}});
  }
  if (path == "/api/v1/cloud/captions/pull") return ScriptedReply::json(Json{{"captions", Json::object()}});
  if (path == "/api/v1/cloud/transcripts/pull") return ScriptedReply::json(Json{{"transcripts", Json::object()}});
  if (path == "/api/v1/cloud/m12/snapshot") return ScriptedReply::json(Json{{"synced_at", "2026-01-01T00:00:00Z"}});
  if (path == "/api/v1/cloud/people") return ScriptedReply::json(Json{{"persons", Json::array()}});
  if (path == "/api/v1/cloud/media/hashes") return ScriptedReply::json(Json{{"file_hashes", Json::array()}});
  // Calls not listed above, such as the PATCH, PUT and DELETE of single items, get an empty
  // object, which the service takes as accepted.
  return ScriptedReply::json(Json::object());
}

// A 403 carries the error code that makes the service turn the cloud mode off; the other statuses
// carry plain text. The headers serve replies such as a 429 with its Retry-After.
ScriptedReply failure(int status, QList<QPair<QByteArray, QByteArray>> headers = {}) {
  ScriptedReply reply = ScriptedReply::json(
      status == 403 ? Json{{"detail", {{"error", "cloud_not_enabled"}}}} : Json{{"detail", "scripted failure"}}, status);
  reply.headers = std::move(headers);
  return reply;
}

// Members are built in the order they are declared and destroyed in reverse. The service comes
// after the library, the timers, the server and the event channels, so it is gone before anything
// it was built on.
class CloudSyncTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  ManualClock clock;
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("zentu.db")), clock);
  ThumbnailService thumbnails{dir.filePath(QStringLiteral("thumbnails")), defaultHeicDecoder(), clock};
  // `delays` lists the waits that were asked for, in milliseconds, and `manual` holds the pending
  // timers until a test advances them. Tests can so check the exact back-off without real waiting.
  RecordingTimerSource timers;
  ManualTimerSource apiTimers;  // request time limits; never advanced
  ScriptedServer server;
  FixedToken token;
  std::unique_ptr<ApiService> api = std::make_unique<ApiService>(server.baseUrl(), token.provider(), &apiTimers);
  CaptionEventChannel captionEvents;
  WatcherIndexEventChannel watcherEvents;
  // Filled by the callback given to the service, with the id of each item whose caption was taken
  // over from the cloud.
  std::vector<qint64> pulledCaptions;
  std::unique_ptr<CloudSyncService> sync;
  QString shared = dir.filePath(QStringLiteral("shared"));
  QString unshared = dir.filePath(QStringLiteral("unshared"));
  QString secret = dir.filePath(QStringLiteral("private"));
  // Rises by one second per item, so an item added later is also newer. The expected order of the
  // rows in a batch rests on this.
  int nextDate = 1'600'000'000;
  // Gives an item its file name and hash. In a fresh library row ids also count from 1, so several
  // tests use one number for both: flag(1, ...) reads the item whose hash is hashOf(1).
  int nextNumber = 1;

  CloudSyncTest() {
    server.handler = defaultAnswer;
    // The last two values tell the folders apart: false, true for the one whose items go to the
    // cloud, false, false for the one left out, and true, false for the private one.
    db->insertScanFolder(ScanFolder{std::nullopt, shared, 1, std::nullopt, false, true});
    db->insertScanFolder(ScanFolder{std::nullopt, unshared, 1, std::nullopt, false, false});
    db->insertScanFolder(ScanFolder{std::nullopt, secret, 1, std::nullopt, true, false});
    makeService();
  }

  void makeService() {
    // A new service starts with the cloud mode off, so callers turn it on themselves. The
    // assignment destroys the earlier service once the new one is built.
    sync = std::make_unique<CloudSyncService>(*api, &captionEvents, *db, thumbnails, &watcherEvents, timers,
                                              [this](qint64 id) { pulledCaptions.push_back(id); });
  }

  // A case of a table starts afresh: no request seen, every row unsynced, a new service in the
  // cloud mode with no pending sync, and no wait recorded.
  void startCase() {
    server.requests.clear();
    db->resetCloudSyncStatus();
    makeService();
    sync->setCloudEnabled(true);
    // Turning the mode on arms a snapshot push 3 s later. Left armed, it would fire while drain()
    // moves the time, and its 3000 would stand in `delays` ahead of the waits under test. Hence
    // the cancel first and the clearing last.
    sync->cancelPendingM12Sync();
    timers.delays.clear();
  }

  // An item with an embedding of the active model and a display thumbnail, newer than the ones
  // before; `folder` is where its file lies.
  qint64 addItem(const QString& folder, bool withThumbnail = true, const QString& mediaType = QStringLiteral("image")) {
    const int n = nextNumber++;
    MediaItem item;
    item.filePath = folder + QStringLiteral("/IMG_%1.jpg").arg(n);
    // The number is written in hexadecimal and padded with zeros to 64 digits: item 120 gets 62
    // zeros followed by 78.
    item.fileHash = hashOf(n);
    item.mediaType = mediaType;
    item.indexedAt = 1'700'000'000;
    item.metadata.dateTaken = nextDate++;
    item.metadata.fileExtension = QStringLiteral("jpg");
    const QString thumb = dir.filePath(QStringLiteral("thumbnails/%1.jpg").arg(item.fileHash));
    item.thumbnailPath = thumb;
    // Without the file the item still names a thumbnail path, but nothing lies there. That is how
    // a test gets a row that cannot be built for sending.
    if (withThumbnail) writeFile(thumb, QByteArray("thumbnail of ") + QByteArray::number(n));
    const qint64 id = db->insertMedia(item);
    // The second component is the item's number, so the vector shows whose it is. Item 1 gets 0.5,
    // 1, 0, 1, values a float holds exactly, which lets them be compared for equality after the
    // trip through JSON.
    db->upsertEmbedding(EmbeddingRecord{id, db->getActiveModelId(), 0, {0.5f, float(n), 0.0f, 1.0f}, 1});
    return id;
  }

  // Runs one bulk sync to its end, moving virtual time over every wait; a run that failed
  // rethrows its failure.
  CloudSyncRunResult drain(std::vector<CloudSyncEvent>* events = nullptr) {
    std::optional<CloudSyncRunResult> result;
    std::exception_ptr failed;
    bool done = false;
    // The lambda is kept in a named variable because a coroutine reaches its captures through the
    // closure object. Were the lambda a temporary, the coroutine would use dead captures after its
    // first suspension.
    auto runner = [&]() -> QCoro::Task<void> {
      try {
        CloudSyncRunResult finished = co_await sync->run([events](const CloudSyncEvent& e) {
          if (events) events->push_back(e);
        });
        result = finished;
      } catch (...) {
        // Kept rather than let out of the coroutine, so that `done` is set on this path too and
        // the loop below ends. It is rethrown once the loop is over.
        failed = std::current_exception();
      }
      done = true;
    };
    auto task = runner();
    while (!done) {
      // Network replies arrive in real time while retry waits stand still, so the loop pumps
      // events until the run either ends or has a timer pending. If neither comes about, the
      // failure is noted here and the next line leaves the loop.
      EXPECT_TRUE(pumpUntil([&] { return done || timers.manual.pendingCount() > 0; })) << "stalled";
      if (done || timers.manual.pendingCount() == 0) break;
      // One step as long as the longest back-off fires whichever back-off wait is pending, so the
      // loop need not know its length. The length itself is checked through `timers.delays`.
      timers.manual.advanceMs(CloudSyncService::kLongestRetryDelay.count());
    }
    if (failed) std::rethrow_exception(failed);
    return result.value_or(CloudSyncRunResult{});
  }

  // The pointers lead into `server.requests`, so they are good until that list is cleared or
  // grows. Collect them after a run has ended and use them before the next one.
  std::vector<const RecordedRequest*> requestsTo(const std::string& path) const {
    std::vector<const RecordedRequest*> found;
    for (const RecordedRequest& r : server.requests) {
      if (pathOf(r.target) == path) found.push_back(&r);
    }
    return found;
  }
  // One entry per batch request in order of arrival, retries included: 120 items sent without a
  // failure give 50, 50, 20.
  std::vector<size_t> batchSizes() const {
    std::vector<size_t> sizes;
    for (const RecordedRequest* r : requestsTo("/api/v1/cloud/media/batch")) sizes.push_back(r->json()["rows"].size());
    return sizes;
  }
  // A column name cannot be a bound parameter, so it goes into the text of the statement and the
  // id alone is bound. The row must exist, as front() is taken unchecked. NULL reads as -1, which
  // differs from both flag values.
  qint64 flag(qint64 id, const char* column) {
    return db->rawSelect(QStringLiteral("SELECT %1 AS v FROM media WHERE id = ?").arg(QLatin1String(column)), {id})
        .front()
        .integer(QStringLiteral("v"))
        .value_or(-1);
  }
};

template <typename Kind>
size_t countOf(const std::vector<CloudSyncEvent>& events) {
  size_t n = 0;
  for (const CloudSyncEvent& e : events) n += std::holds_alternative<Kind>(e) ? 1 : 0;
  return n;
}

// ---- bulk sync

TEST_F(CloudSyncTest, SendsOnlyIncludedPublicItemsInBatchesOf50NewestFirst) {
  // These become items 1 to 120. The excluded and the hidden item that follow are 121 and 122,
  // newer than the rest, so a selection that ignored the folders would put them at the head of the
  // first batch.
  std::vector<qint64> included;
  for (int i = 0; i < 120; ++i) included.push_back(addItem(shared));
  const qint64 excluded = addItem(unshared);
  const qint64 hidden = addItem(secret);
  sync->setCloudEnabled(true);
  std::vector<CloudSyncEvent> events;
  const CloudSyncRunResult result = drain(&events);

  EXPECT_EQ(batchSizes(), (std::vector<size_t>{50, 50, 20}));
  // The counts are rows synced, then rows failed. The two items outside the shared folder appear
  // in neither: they are not offered at all, rather than offered and refused.
  EXPECT_EQ(result.counts, (CloudSyncCounts{120, 0}));
  EXPECT_FALSE(result.disabled || result.terminated);
  EXPECT_EQ(countOf<CloudSyncRowSucceeded>(events), 120u);
  ASSERT_TRUE(std::holds_alternative<CloudSyncCompleted>(events.back()));
  for (const qint64 id : included) EXPECT_EQ(flag(id, "cloud_synced"), 1);
  EXPECT_EQ(flag(excluded, "cloud_synced"), 0);
  EXPECT_EQ(flag(hidden, "cloud_synced"), 0);
  // The newest item first, and never a row of the other folders.
  const Json first = requestsTo("/api/v1/cloud/media/batch").front()->json()["rows"][0];
  // Dates rise with the number, so item 120 is the newest one in the shared folder and must open
  // the first batch.
  EXPECT_EQ(first["file_hash"], hashOf(120).toStdString());
  std::set<std::string> sent;
  for (const RecordedRequest* r : requestsTo("/api/v1/cloud/media/batch")) {
    const Json body = r->json();
    for (const Json& row : body["rows"]) sent.insert(row["file_hash"].get<std::string>());
  }
  EXPECT_FALSE(sent.count(hashOf(121).toStdString()));
  EXPECT_FALSE(sent.count(hashOf(122).toStdString()));
  // The caption pull after the batches asked for the items just synced (before them none was).
  ASSERT_EQ(requestsTo("/api/v1/cloud/captions/pull").size(), 1u);
  EXPECT_EQ(requestsTo("/api/v1/cloud/captions/pull").front()->json()["file_hashes"].size(), 120u);
}

TEST_F(CloudSyncTest, TheRowHasItsThirtySixKeysInOrder) {
  const qint64 id = addItem(shared);
  db->updateCaption(id, QStringLiteral("a dog on a beach"));
  sync->setCloudEnabled(true);
  drain();
  const Json row = requestsTo("/api/v1/cloud/media/batch").front()->json()["rows"][0];
  // Collecting the keys by iteration tests their order as well, since the comparison below is
  // between two vectors. The expected order is not alphabetical, so it holds only with a JSON type
  // that keeps insertion order.
  std::vector<std::string> keys;
  for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> expected{
      "file_hash", "file_path", "folder_path", "file_extension", "date_taken", "file_created_at", "file_modified_at",
      "latitude", "longitude", "altitude", "camera_make", "camera_model", "lens_model", "focal_length", "aperture",
      "iso", "shutter_speed", "flash_fired", "orientation", "original_width", "original_height", "aspect_ratio",
      "file_size", "blur_score", "dominant_colors", "caption", "embedding", "model_id", "thumbnail_b64",
      "location_name", "location_country", "device_id", "phash", "exif_key", "cloud_identifier", "capture_kind"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(row["folder_path"], shared.toStdString());
  EXPECT_EQ(row["caption"], "a dog on a beach");
  // Decoding the text gives back the bytes addItem wrote for item 1, so the file's content is sent
  // and not its path.
  EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(row["thumbnail_b64"].get<std::string>())),
            QByteArray("thumbnail of 1"));
  EXPECT_EQ(row["embedding"], Json::array({0.5, 1.0, 0.0, 1.0}));
  // A value the item lacks is sent as null under its key, which keeps the set of keys the same
  // from row to row.
  EXPECT_TRUE(row["latitude"].is_null());
  // A row that carried its caption marks both flags.
  EXPECT_EQ(flag(id, "cloud_synced"), 1);
  EXPECT_EQ(flag(id, "cloud_caption_synced"), 1);
}

// Pins down which failures are worth another try. A 503, a 429 and a dropped connection are
// retried; a 401 and a 400 end the run as terminated; a 403 with its error code ends it as
// disabled and turns the mode off.
TEST_F(CloudSyncTest, BatchFailuresRetryOnVirtualTimeOrEndTheRun) {
  struct Case {
    const char* name;
    std::vector<ScriptedReply> replies;  // then the default answer
    size_t attempts;
    std::vector<qint64> waits;
    bool synced;
    bool terminated;
    bool disabled;
  };
  // Waits double from one second, and a Retry-After of 7 replaces the step with 7000 ms. The limit
  // is four tries: three 503s would still be retried after 1000, 2000 and 4000 ms, while the
  // fourth ends the run without a further wait.
  const std::vector<Case> cases{
      {"503 twice then ok", {failure(503), failure(503)}, 3, {1000, 2000}, true, false, false},
      {"429 with its delay", {failure(429, {{"Retry-After", "7"}})}, 2, {7000}, true, false, false},
      {"network failure once", {ScriptedReply{.behaviour = ScriptedReply::Behaviour::drop}}, 2, {1000}, true, false, false},
      {"503 four times", {failure(503), failure(503), failure(503), failure(503)}, 4, {1000, 2000, 4000}, false, true,
       false},
      {"401 at once", {failure(401)}, 1, {}, false, true, false},
      {"400 at once", {failure(400)}, 1, {}, false, true, false},
      {"403 cloud_not_enabled", {failure(403)}, 1, {}, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.requests.clear();
    db->resetCloudSyncStatus();
    // The first case adds the one item and the later cases reuse it, since resetting the sync
    // status makes it pending again. This is why the checks can read flag(1, ...) throughout.
    if (nextNumber == 1) addItem(shared);
    makeService();
    sync->setCloudEnabled(true);
    sync->cancelPendingM12Sync();
    timers.delays.clear();  // the snapshot arming
    size_t failuresLeft = c.replies.size();
    server.handler = [&](const RecordedRequest& r) {
      if (pathOf(r.target) == "/api/v1/cloud/media/batch" && failuresLeft > 0) {
        // Serves the replies from the front while the counter runs down, the old value being used
        // before the decrement: with two replies the index is 2 - 2 = 0, then 2 - 1 = 1. After
        // that the default answer takes over.
        return c.replies[c.replies.size() - failuresLeft--];
      }
      return defaultAnswer(r);
    };
    std::vector<CloudSyncEvent> events;
    const CloudSyncRunResult result = drain(&events);
    EXPECT_EQ(requestsTo("/api/v1/cloud/media/batch").size(), c.attempts);
    EXPECT_EQ(timers.delays, c.waits);
    EXPECT_EQ(countOf<CloudSyncBatchRetrying>(events), c.waits.size());
    EXPECT_EQ(flag(1, "cloud_synced"), c.synced ? 1 : 0);
    EXPECT_EQ(result.terminated, c.terminated);
    EXPECT_EQ(result.disabled, c.disabled);
    EXPECT_EQ(countOf<CloudSyncCompleted>(events), 1u);
    // A run that stopped early skips the caption and transcript steps after the batches.
    EXPECT_EQ(requestsTo("/api/v1/cloud/captions/pull").size(), c.synced ? 1u : 0u);
    // The refusal must also disarm the snapshot push. It was cancelled before the run, so this
    // shows too that the run has not armed it again.
    if (c.disabled) {
      EXPECT_FALSE(sync->isCloudEnabled());
      EXPECT_FALSE(sync->isM12SyncArmed());
    }
  }
}

// A reply that arrives but cannot be read is treated unlike a failing status: it does not use up
// the four tries, so the run goes on until it gets a proper answer.
TEST_F(CloudSyncTest, AnUnreadableReplyFailsNoRunAndIsLoggedOncePerRun) {
  // Ends inside a string, so it does not parse. The escape byte in it serves the check that
  // control characters from the server do not reach the log as they are.
  const ScriptedReply cutShort = ScriptedReply::raw(200, "{\"results\": [\"cut sh\x1b[2J");
  const ScriptedReply otherShape = ScriptedReply::json(Json{{"results", "all fine"}, {"synced", 1}, {"failed", 0}});
  // Valid JSON with the right hash, but without the word on whether the row was accepted. Such an
  // entry must not count as a success.
  const ScriptedReply entryWithoutStatus = ScriptedReply::json(
      Json{{"results", Json::array({Json{{"file_hash", hashOf(1).toStdString()}}})}, {"synced", 1}, {"failed", 0}});
  struct Case {
    const char* name;
    std::string path;  // the call whose first `times` replies are unreadable
    size_t times;
    ScriptedReply reply;
    size_t batchRequests;
    bool syncedInTheRun;
  };
  // Four unreadable replies are as many as would end a run had they been 503s; here a fifth
  // request follows and succeeds. The 100 for the caption pull stands for each pull of the case,
  // and the batch before it still counts as synced.
  const std::vector<Case> cases{
      {"batch reply cut short, four times", "/api/v1/cloud/media/batch", 4, cutShort, 5, true},
      {"batch reply of another shape, four times", "/api/v1/cloud/media/batch", 4, otherShape, 5, true},
      {"batch reply entry without its status, once", "/api/v1/cloud/media/batch", 1, entryWithoutStatus, 2, true},
      {"caption pull reply cut short", "/api/v1/cloud/captions/pull", 100, cutShort, 1, true},
  };
  addItem(shared);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    // Not reset between the two runs of a case. By the second run the batch cases have used theirs
    // up, while caption pulls still get the unreadable reply, so that run too must get by without
    // captions.
    size_t unreadableLeft = c.times;
    server.handler = [&](const RecordedRequest& r) {
      if (pathOf(r.target) == c.path && unreadableLeft > 0) {
        --unreadableLeft;
        return c.reply;
      }
      return defaultAnswer(r);
    };
    ::testing::internal::CaptureStderr();
    CloudSyncRunResult result;
    // drain() rethrows what the run threw, so this line catches a parse error that escaped the
    // service.
    EXPECT_NO_THROW(result = drain());
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(requestsTo("/api/v1/cloud/media/batch").size(), c.batchRequests);
    EXPECT_EQ(flag(1, "cloud_synced"), c.syncedInTheRun ? 1 : 0);
    EXPECT_EQ(result.terminated, !c.syncedInTheRun);
    EXPECT_FALSE(result.disabled);
    EXPECT_TRUE(sync->isCloudEnabled());
    size_t lines = 0;
    // Searching on from one past the last hit keeps the loop moving. One line is expected per run,
    // however many replies were unreadable, so four bad replies do not flood the log.
    for (size_t at = logged.find("unreadable"); at != std::string::npos; at = logged.find("unreadable", at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << logged;
    EXPECT_EQ(logged.find('\x1b'), std::string::npos) << logged;
    // The next run sends what this one left pending.
    const CloudSyncRunResult next = drain();
    EXPECT_FALSE(next.terminated);
    EXPECT_EQ(flag(1, "cloud_synced"), 1);
  }
}

// The file hashes one batch request carried, in order.
std::vector<std::string> hashesSent(const RecordedRequest& request) {
  std::vector<std::string> hashes;
  // Held in a variable so that the rows outlive the loop, whether or not json() returns a copy.
  // Ranging over a member of a temporary would leave the loop reading a destroyed object.
  const Json body = request.json();
  for (const Json& row : body["rows"]) hashes.push_back(row["file_hash"].get<std::string>());
  return hashes;
}

// A batch reply whose entries name `hashes`, each accepted.
ScriptedReply acceptedReply(const std::vector<std::string>& hashes) {
  Json results = Json::array();
  for (const std::string& hash : hashes) results.push_back(Json{{"file_hash", hash}, {"status", "ok"}, {"error", nullptr}});
  return ScriptedReply::json(Json{{"results", results}, {"synced", results.size()}, {"failed", 0}});
}

// Hits may overlap, since the search moves on by one character: "aa" occurs twice in "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(CloudSyncTest, AMalformedReplyIsAFailedTryWhoseUnansweredRowsGoAgainAfterTheBackOff) {
  // The hash of an item that is not in the library, so an entry under it answers none of the rows
  // sent.
  const std::string stranger = hashOf(999).toStdString();
  struct Case {
    const char* name;
    // The first reply to the batch, made from what it carried (the newest row first).
    std::function<ScriptedReply(const std::vector<std::string>& sent)> reply;
    size_t answeredAtOnce;  // rows of the batch the reply answers properly
    std::string quoted;     // the server's words as the log line holds them
  };
  // Each reply arrives with status 200 and is wrong in its content alone. All but the last leave
  // both rows unanswered; the last answers the newest row and omits the other.
  const std::vector<Case> cases{
      {"not JSON", [](const auto&) { return ScriptedReply::raw(200, "<html>\x1b[2Jsign in</html>", "text/html"); }, 0,
       R"(<html>\x1B[2Jsign in</html>)"},
      {"JSON array instead of an object",
       [](const auto& sent) { return ScriptedReply::json(Json::array({Json{{"file_hash", sent[0]}}})); }, 0,
       "[{\"file_hash\":\"" + hashOf(2).toStdString()},
      {"object without the results",
       [](const auto&) { return ScriptedReply::json(Json{{"synced", 2}, {"failed", 0}}); }, 0,
       R"({"synced":2,"failed":0})"},
      {"ids unknown to the request", [&](const auto&) { return acceptedReply({stranger}); }, 0, stranger},
      {"truncated body",
       [](const auto& sent) {
         return ScriptedReply::raw(200, QByteArray::fromStdString("{\"results\": [{\"file_hash\": \"" + sent[0]));
       },
       0, "{\"results\": [{\"file_hash\": \"" + hashOf(2).toStdString()},
      // Each entry stands on its own, so the row it answers is taken and only the other goes again.
      {"one of the two rows answered", [](const auto& sent) { return acceptedReply({sent[0]}); }, 1,
       "it answers 1 of the 2 rows sent"},
  };
  // Two items, so that a partly answered batch can be told from one not answered at all. Item 2 is
  // the newer one and stands first in the batch.
  addItem(shared);
  addItem(shared);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    server.handler = [&](const RecordedRequest& r) {
      // A request is recorded before the handler runs, so the count includes the one being
      // answered: 1 means the first batch request of the case.
      if (pathOf(r.target) == "/api/v1/cloud/media/batch" && requestsTo(pathOf(r.target)).size() == 1) {
        return c.reply(hashesSent(r));
      }
      return defaultAnswer(r);
    };
    ::testing::internal::CaptureStderr();
    std::vector<CloudSyncEvent> events;
    const CloudSyncRunResult result = drain(&events);
    const std::string logged = ::testing::internal::GetCapturedStderr();

    // One wait of the back-off's first step, then the rows left unanswered, and only they, again.
    EXPECT_EQ(timers.delays, (std::vector<qint64>{1000}));
    EXPECT_EQ(countOf<CloudSyncBatchRetrying>(events), 1u);
    const auto batches = requestsTo("/api/v1/cloud/media/batch");
    ASSERT_EQ(batches.size(), 2u);
    const std::vector<std::string> first = hashesSent(*batches[0]);
    EXPECT_EQ(first, (std::vector<std::string>{hashOf(2).toStdString(), hashOf(1).toStdString()}));
    // The rows answered are a prefix of the first batch, so the retry must equal the rest of it.
    // With one answered it is the hash of item 1 alone; with none it is both hashes in the same
    // order.
    EXPECT_EQ(hashesSent(*batches[1]), std::vector<std::string>(first.begin() + c.answeredAtOnce, first.end()));
    // Once the server answers properly, every row is synced, each counted once.
    EXPECT_EQ(flag(1, "cloud_synced"), 1);
    EXPECT_EQ(flag(2, "cloud_synced"), 1);
    // In the last case row 1 and row 2 are accepted by different replies. The total of 2 shows
    // that the row taken early is not counted a second time.
    EXPECT_EQ(result.counts, (CloudSyncCounts{2, 0}));
    EXPECT_FALSE(result.terminated || result.disabled);
    // Logged once, the server's words quoted with their control characters escaped.
    EXPECT_EQ(occurrences(logged, "batch reply unreadable"), 1u) << logged;
    // For the HTML reply the quoted text is a raw string, so the log must hold the four characters
    // \x1B where the server sent a single escape byte.
    EXPECT_EQ(occurrences(logged, c.quoted), 1u) << logged;
    EXPECT_EQ(logged.find('\x1b'), std::string::npos) << logged;
  }
}

// Nothing but a proper reply or the end of the cloud mode stops these retries. The service thus
// relies on the growing waits, and not on a limit of tries, to spare a server that keeps answering
// with rubbish.
TEST_F(CloudSyncTest, RepliesThatKeepBeingMalformedBackOffToTheCeilingUntilTheModeGoesOff) {
  addItem(shared);
  const ScriptedReply malformed = ScriptedReply::raw(200, "not a reply");
  struct Case {
    const char* name;
    size_t malformedReplies;
    size_t turnOffAtRequest;  // 0: the mode stays on
    size_t requests;
    size_t waits;
    bool synced;
  };
  // In the first case eight bad replies cost eight waits and the ninth request succeeds. In the
  // second the mode goes off while the sixth request is being answered, so a sixth wait still
  // begins but no seventh request follows.
  const std::vector<Case> cases{
      {"eight malformed replies, then a proper one", 8, 0, 9, 8, true},
      // The wait after the last reply ends on the mode being off, without a try.
      {"malformed for good, the mode turned off at the sixth request", 100, 6, 6, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    server.handler = [&](const RecordedRequest& r) {
      if (pathOf(r.target) != "/api/v1/cloud/media/batch") return defaultAnswer(r);
      const size_t sent = requestsTo(pathOf(r.target)).size();
      // The count is at least 1 inside the handler, so a case with 0 here does not match and keeps
      // the mode on.
      if (sent == c.turnOffAtRequest) sync->setCloudEnabled(false);
      return sent <= c.malformedReplies ? malformed : defaultAnswer(r);
    };
    ::testing::internal::CaptureStderr();
    const CloudSyncRunResult result = drain();
    const std::string logged = ::testing::internal::GetCapturedStderr();

    // The back-off's steps, then doubling towards the longest wait: never a try without a wait.
    std::vector<qint64> expected;
    // Wait k lasts 1000 shifted left by k, at most 300,000 ms: eight waits run from 1000 to
    // 128,000, and the cap would first apply at k = 9, where the shift gives 512,000. Holding the
    // shift at 20 keeps the number small for large k.
    for (size_t k = 0; k < c.waits; ++k) expected.push_back(std::min<qint64>(1000LL << std::min<size_t>(k, 20), 300'000));
    EXPECT_EQ(timers.delays, expected);
    const auto batches = requestsTo("/api/v1/cloud/media/batch");
    ASSERT_EQ(batches.size(), c.requests);
    // The same rows in the same order each time: a failed try neither drops a row nor takes in
    // others.
    for (const RecordedRequest* batch : batches) EXPECT_EQ(hashesSent(*batch), hashesSent(*batches.front()));
    EXPECT_EQ(flag(1, "cloud_synced"), c.synced ? 1 : 0);
    EXPECT_FALSE(result.terminated);
    // Ending because the mode went off counts as disabled, not as terminated, even though the last
    // replies were failures.
    EXPECT_EQ(result.disabled, !c.synced);
    EXPECT_EQ(occurrences(logged, "batch reply unreadable"), 1u) << logged;
  }
}

TEST_F(CloudSyncTest, ARestartAfterALibrarysFirstSyncSendsNoSyncedRowAgain) {
  struct Case {
    const char* name;
    bool cutShort;  // the first sync ends at its second batch
    qint64 syncedByTheFirst;
  };
  for (const Case& c : {Case{"first sync complete", false, 60}, Case{"first sync cut short", true, 50}}) {
    SCOPED_TRACE(c.name);
    // The file is named after the flag, so the second case starts with an empty library rather
    // than with the rows the first one synced.
    db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("%1.db").arg(c.cutShort)), clock);
    db->insertScanFolder(ScanFolder{std::nullopt, shared, 1, std::nullopt, false, true});
    for (int i = 0; i < 60; ++i) addItem(shared);
    server.requests.clear();
    server.handler = [&](const RecordedRequest& r) {
      // A 401 is not retried, so the run stops here with the first batch of 50 recorded and 10
      // rows still pending.
      if (c.cutShort && pathOf(r.target) == "/api/v1/cloud/media/batch" && requestsTo(pathOf(r.target)).size() == 2) {
        return failure(401);
      }
      return defaultAnswer(r);
    };
    makeService();
    sync->setCloudEnabled(true);
    drain();
    ASSERT_EQ(db->countCloudSyncedMedia(), c.syncedByTheFirst);

    // The next start: the re-arm, then a new service's run.
    rearmCloudSyncedRows(*db);
    server.requests.clear();
    server.handler = defaultAnswer;
    makeService();
    sync->setCloudEnabled(true);
    drain();
    size_t sent = 0;
    for (const size_t size : batchSizes()) sent += size;
    // The re-arm must not put rows synced by the first run back in the queue: after a complete
    // sync nothing is sent (60 - 60), and after the cut-off one just the 10 rows left (60 - 50).
    EXPECT_EQ(sent, static_cast<size_t>(60 - c.syncedByTheFirst));
    EXPECT_EQ(db->countCloudSyncedMedia(), 60);
    // Both restarts end in a run without failures, which leaves no resync pending for the next
    // start.
    EXPECT_FALSE(db->isCloudResyncPending());
  }
}

TEST_F(CloudSyncTest, EachBatchIsStoredInOneCommit) {
  SqliteCommitCounter counter;
  // Opened anew, so that the counter sees the library's connection.
  db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("zentu.db")), clock);
  makeService();
  for (int i = 0; i < 120; ++i) addItem(shared);
  // Done before the count is taken, because creating the id on first use writes to the library and
  // would show up as a commit of its own.
  db->getOrCreateDeviceId();
  sync->setCloudEnabled(true);
  // A snapshot push fired by drain() could add work to the run that has nothing to do with the
  // batches.
  sync->cancelPendingM12Sync();
  const long long before = counter.commits();
  const CloudSyncRunResult result = drain();
  EXPECT_EQ(result.counts, (CloudSyncCounts{120, 0}));
  EXPECT_EQ(batchSizes(), (std::vector<size_t>{50, 50, 20}));
  // Three batches, three commits. Flagging the 120 rows one by one would give far more, and a
  // crash could then leave a batch half recorded.
  EXPECT_EQ(counter.commits() - before, 3);
}

TEST_F(CloudSyncTest, RefusedAndUnbuildableRowsFailWithoutStoppingTheRun) {
  // Items 1 to 51 have thumbnails and item 52, the newest, has none. The first batch takes the 50
  // newest, 52 down to 3, loses 52 before sending and goes out with 49 rows; items 2 and 1 make
  // the second batch.
  for (int i = 0; i < 51; ++i) addItem(shared);
  const qint64 noThumbnail = addItem(shared, false);
  db->setCloudResyncPending(true);
  const QString refused = hashOf(51);  // the newest but one: in the first batch
  server.handler = [&](const RecordedRequest& r) {
    if (pathOf(r.target) != "/api/v1/cloud/media/batch") return defaultAnswer(r);
    Json results = Json::array();
    const Json body = r.json();
    for (const Json& row : body["rows"]) {
      const bool bad = row["file_hash"] == refused.toStdString();
      results.push_back(Json{{"file_hash", row["file_hash"]}, {"status", bad ? "error" : "ok"}, {"error", nullptr}});
    }
    // The totals are 0 although the entries say otherwise. The result must still come to 50
    // synced, which shows that the service counts the entries and not the server's sums.
    return ScriptedReply::json(Json{{"results", results}, {"synced", 0}, {"failed", 0}});
  };
  sync->setCloudEnabled(true);
  std::vector<CloudSyncEvent> events;
  const CloudSyncRunResult result = drain(&events);
  // The thumbnail-less item fails before sending; the refused one is not offered again.
  EXPECT_EQ(batchSizes(), (std::vector<size_t>{49, 2}));
  // All 52 items are accounted for: 50 accepted, one refused by the server and one that could not
  // be built.
  EXPECT_EQ(result.counts, (CloudSyncCounts{50, 2}));
  EXPECT_EQ(countOf<CloudSyncRowFailed>(events), 2u);
  EXPECT_EQ(flag(noThumbnail, "cloud_synced"), 0);
  // Rows that failed still need a later run, so the mark set before this one has to survive it.
  EXPECT_TRUE(db->isCloudResyncPending());
}

TEST_F(CloudSyncTest, ACleanRunClearsThePendingResync) {
  addItem(shared);
  db->setCloudResyncPending(true);
  sync->setCloudEnabled(true);
  drain();
  // No row failed here, so the mark is dropped. The test above shows it kept after a run with
  // failures.
  EXPECT_FALSE(db->isCloudResyncPending());
}

TEST_F(CloudSyncTest, WithTheCloudOffARunTouchesNothing) {
  const qint64 id = addItem(shared);
  std::vector<CloudSyncEvent> events;
  // The mode is not turned on, and a new service starts with it off.
  const CloudSyncRunResult result = drain(&events);
  EXPECT_TRUE(server.requests.empty());
  // The closing event is sent even when nothing was done, so a listener waiting for the end of a
  // run is not left hanging.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<CloudSyncCompleted>(events[0]), (CloudSyncCompleted{{0, 0}}));
  EXPECT_TRUE(result.disabled);
  EXPECT_EQ(flag(id, "cloud_synced"), 0);
}

TEST_F(CloudSyncTest, WatcherBurstGivesOneRunFiveSecondsAfterTheLastChange) {
  addItem(shared);
  sync->setCloudEnabled(true);
  // Otherwise the snapshot push armed for 3 s would fall due within the burst and mix its requests
  // with those looked for here.
  sync->cancelPendingM12Sync();
  for (int i = 0; i < 3; ++i) {
    Q_EMIT watcherEvents.indexed(WatcherIndexAdded{QStringLiteral("/x"), 1});
    timers.manual.advanceMs(2000);
  }
  EXPECT_TRUE(requestsTo("/api/v1/cloud/media/batch").empty());
  // The changes come at 0, 2000 and 4000 ms and the clock now stands at 6000. Five seconds after
  // the last change is 9000, so this step stops at 8999 with nothing sent, and one more
  // millisecond starts the run.
  timers.manual.advanceMs(2999);
  EXPECT_TRUE(requestsTo("/api/v1/cloud/media/batch").empty());
  timers.manual.advanceMs(1);
  // Virtual time starts the run, but its requests travel in real time, so the end has to be waited
  // for.
  ASSERT_TRUE(pumpUntil([&] { return !sync->isBulkSyncRunning() && flag(1, "cloud_synced") == 1; }));
  EXPECT_EQ(requestsTo("/api/v1/cloud/media/batch").size(), 1u);

  // A removal deletes the cloud row only while the cloud mode is on, and only for a file of a
  // shared folder: a private file's hash never leaves.
  Q_EMIT watcherEvents.indexed(WatcherIndexRemoved{secret + QStringLiteral("/gone.jpg"), hashOf(7)});
  Q_EMIT watcherEvents.indexed(WatcherIndexRemoved{unshared + QStringLiteral("/gone.jpg"), hashOf(8)});
  // Emitted last on purpose. Once its deletion has arrived, one for either of the two files before
  // it would have gone out already, so the checks for their absence need no waiting time. The path
  // decides the folder, as none of these files is in the library.
  Q_EMIT watcherEvents.indexed(WatcherIndexRemoved{shared + QStringLiteral("/gone.jpg"), hashOf(9)});
  ASSERT_TRUE(pumpUntil([&] { return !requestsTo("/api/v1/cloud/media/" + hashOf(9).toStdString()).empty(); }));
  EXPECT_TRUE(requestsTo("/api/v1/cloud/media/" + hashOf(7).toStdString()).empty());
  EXPECT_TRUE(requestsTo("/api/v1/cloud/media/" + hashOf(8).toStdString()).empty());
  sync->setCloudEnabled(false);
  Q_EMIT watcherEvents.indexed(WatcherIndexRemoved{QStringLiteral("/x"), hashOf(2)});
  Q_EMIT watcherEvents.indexed(WatcherIndexAdded{QStringLiteral("/x"), 1});
  // With the mode off neither the removal nor the addition may arm a timer, so nothing is left to
  // go out if the mode is turned on later.
  EXPECT_EQ(timers.manual.pendingCount(), 0u);
}

// The cloud keeps one row per content: removing one of two identical shared files leaves it to
// the other, removing the last one deletes it.
TEST_F(CloudSyncTest, ARemovedFileWhoseBytesAnotherSharedFileHoldsKeepsItsCloudRow) {
  const qint64 first = addItem(shared);
  const qint64 second = addItem(shared);
  const QString hash = hashOf(1);
  // Gives the second row the hash of the first, as if two files held the same bytes. addItem
  // cannot make such a pair, since it numbers its hashes.
  db->rawSelect(QStringLiteral("UPDATE media SET file_hash = ? WHERE id = ?"), {hash, second});
  sync->setCloudEnabled(true);
  sync->cancelPendingM12Sync();
  const std::string deletion = "/api/v1/cloud/media/" + hash.toStdString();

  // Read before the row is deleted, since the removal event needs the path to tell which folder
  // the file was in.
  const QString firstPath = db->getMediaById(first)->filePath;
  db->deleteMedia(first);
  Q_EMIT watcherEvents.indexed(WatcherIndexRemoved{firstPath, hash});
  const QString secondPath = db->getMediaById(second)->filePath;
  db->deleteMedia(second);
  Q_EMIT watcherEvents.indexed(WatcherIndexRemoved{secondPath, hash});
  // Each removal decides as it comes: a deletion for the first would have gone out before this one.
  ASSERT_TRUE(pumpUntil([&] { return !requestsTo(deletion).empty(); }));
  // The first removal finds the other row still holding the hash and sends nothing. The second
  // finds none and deletes the cloud row.
  EXPECT_EQ(requestsTo(deletion).size(), 1u);
}

// ---- captions and transcripts

TEST_F(CloudSyncTest, CaptionPullTakesOverOnlyWhatIsMissingAndRemembersWhatTheCloudLacks) {
  const qint64 lacking = addItem(shared);
  const qint64 captionedMeanwhile = addItem(shared);
  const qint64 noneInCloud = addItem(shared);
  // The second argument says whether the caption went up as well. With false the row counts as
  // synced while its caption flag stays 0, which is the state the caption steps look for.
  for (const qint64 id : {lacking, captionedMeanwhile, noneInCloud}) db->markCloudSynced(id, false);
  int pulls = 0;
  // Answers for the first two hashes and leaves out the third, as a cloud does that has no caption
  // for it.
  server.handler = [&](const RecordedRequest& r) {
    if (pathOf(r.target) != "/api/v1/cloud/captions/pull") return defaultAnswer(r);
    ++pulls;
    // Meanwhile a caption was made here for the second item.
    db->updateCaption(captionedMeanwhile, QStringLiteral("made here"));
    return ScriptedReply::json(Json{{"captions",
                                     {{hashOf(1).toStdString(), {{"caption", "from \"the\" cloud"}}},
                                      {hashOf(2).toStdString(), {{"caption", "stale"}, {"caption_source", "x"}}}}}});
  };
  sync->setCloudEnabled(true);
  // Two captions come back, but one is taken over: the second item got its own while the request
  // was under way. The check for a missing caption must therefore be made again when the reply is
  // stored.
  EXPECT_EQ(awaitTask(sync->pullCaptions()), 1);
  EXPECT_EQ(db->getCaption(lacking), QStringLiteral("from \"the\" cloud"));
  EXPECT_EQ(flag(lacking, "cloud_caption_synced"), 1);
  EXPECT_EQ(db->getCaption(captionedMeanwhile), QStringLiteral("made here"));
  EXPECT_EQ(pulledCaptions, std::vector<qint64>{lacking});
  // The third hash is not asked for again in this process.
  EXPECT_EQ(awaitTask(sync->pullCaptions()), 0);
  // The second call sends no request at all. The first two items now have captions, and the third
  // is remembered as having none in the cloud.
  EXPECT_EQ(pulls, 1);
}

// The result tells whether the push is settled, meaning it need not be tried again. It goes with
// the flag: a settled push sets it to 1, and a failed one leaves it at 0 for a later backlog
// drain.
TEST_F(CloudSyncTest, CaptionPushesSettleOrRetryByTheirAnswer) {
  struct Case {
    const char* name;
    int status;  // 0: accepted
    bool settled;
    qint64 flagAfter;
  };
  // A 404 counts as settled because the cloud has no row to put the caption on, and trying again
  // would not change that. A 422 and a 500 stay open.
  for (const Case& c : {Case{"accepted", 0, true, 1}, Case{"404 row missing", 404, true, 1},
                        Case{"422 refused", 422, false, 0}, Case{"500", 500, false, 0}}) {
    SCOPED_TRACE(c.name);
    const qint64 id = addItem(shared);
    db->updateCaption(id, QStringLiteral("caption"));
    db->markCloudSynced(id, false);
    server.handler = [&](const RecordedRequest& r) {
      return c.status && r.method == "PATCH" ? failure(c.status) : defaultAnswer(r);
    };
    sync->setCloudEnabled(true);
    EXPECT_EQ(awaitTask(sync->syncCaption(id)), c.settled);
    EXPECT_EQ(flag(id, "cloud_caption_synced"), c.flagAfter);
  }
  // An item not synced, or of a folder no longer shared: settled without a call.
  server.requests.clear();
  const qint64 unsynced = addItem(shared);
  db->updateCaption(unsynced, QStringLiteral("c"));
  EXPECT_TRUE(awaitTask(sync->syncCaption(unsynced)));
  // Marked as synced although its folder is not shared, as happens when a folder is taken out of
  // the cloud after its items went up. The folder as it is now decides, so the caption stays here.
  const qint64 nowPrivate = addItem(unshared);
  db->updateCaption(nowPrivate, QStringLiteral("c"));
  db->markCloudSynced(nowPrivate, false);
  EXPECT_TRUE(awaitTask(sync->syncCaption(nowPrivate)));
  EXPECT_TRUE(server.requests.empty());
}

TEST_F(CloudSyncTest, CaptionEventPushesAndBacklogTriesEachFailureOncePerDrain) {
  const qint64 a = addItem(shared);
  const qint64 b = addItem(shared);
  for (const qint64 id : {a, b}) {
    db->updateCaption(id, QStringLiteral("caption %1").arg(id));
    db->markCloudSynced(id, false);
  }
  int patches = 0;
  server.handler = [&](const RecordedRequest& r) {
    if (r.method != "PATCH") return defaultAnswer(r);
    ++patches;
    // Fails for item b alone. Its row id serves as its number too, which is how hashOf(b) finds
    // the hash in the path.
    return pathOf(r.target).find(hashOf(b).toStdString()) != std::string::npos ? failure(500) : defaultAnswer(r);
  };
  sync->setCloudEnabled(true);
  awaitTask(sync->drainCaptionBacklog());
  // One push for each item. A drain that fetched the open captions again until none was left would
  // go round for ever on the one that keeps failing.
  EXPECT_EQ(patches, 2);
  EXPECT_EQ(flag(a, "cloud_caption_synced"), 1);
  EXPECT_EQ(flag(b, "cloud_caption_synced"), 0);

  // A caption made now goes up at once.
  const qint64 c = addItem(shared);
  db->markCloudSynced(c, false);
  db->updateCaption(c, QStringLiteral("fresh"));
  // The event alone has to start the push; no drain is called for this item.
  captionEvents.add(CaptionFileSucceeded{c});
  ASSERT_TRUE(pumpUntil([&] { return flag(c, "cloud_caption_synced") == 1; }));
}

TEST_F(CloudSyncTest, TranscriptBacklogPushesEachVideoAndTriesEachFailureOncePerDrain) {
  const qint64 a = addItem(shared, true, QStringLiteral("video"));
  const qint64 b = addItem(shared, true, QStringLiteral("video"));
  for (const qint64 id : {a, b}) {
    db->markCloudSynced(id, false);
    db->insertTranscriptSegments(id, {TranscriptSegmentInput{0, 900, QStringLiteral("said"), std::nullopt, std::nullopt}});
  }
  std::vector<std::string> puts;
  server.handler = [&](const RecordedRequest& r) {
    if (r.method != "PUT") return defaultAnswer(r);
    puts.push_back(pathOf(r.target));
    // The second video is refused each time, so the drain ends only if it moves past a failure and
    // does not pick the same video up again.
    return pathOf(r.target).find(hashOf(b).toStdString()) != std::string::npos ? failure(500) : defaultAnswer(r);
  };
  sync->setCloudEnabled(true);
  awaitTask(sync->drainTranscriptBacklog());
  // Each once; the order is the store's.
  std::sort(puts.begin(), puts.end());
  EXPECT_EQ(puts, (std::vector<std::string>{"/api/v1/cloud/media/" + hashOf(a).toStdString() + "/transcript",
                                            "/api/v1/cloud/media/" + hashOf(b).toStdString() + "/transcript"}));
  EXPECT_EQ(flag(a, "transcript_synced"), 1);
  EXPECT_EQ(flag(b, "transcript_synced"), 0);
}

TEST_F(CloudSyncTest, TranscriptPullReplacesSegmentsAndPushSendsThem) {
  const qint64 video = addItem(shared, true, QStringLiteral("video"));
  db->markCloudSynced(video, false);
  // The start time has a fraction, 1234.9 ms, to show how it is stored: it is cut to 1234 and not
  // rounded up to 1235.
  server.handler = [&](const RecordedRequest& r) {
    if (pathOf(r.target) != "/api/v1/cloud/transcripts/pull") return defaultAnswer(r);
    return ScriptedReply::json(Json{
        {"transcripts",
         {{hashOf(1).toStdString(), {{"segments", {{{"start_ms", 1234.9}, {"end_ms", 2000}, {"text", "hello"}}}}}}}}});
  };
  sync->setCloudEnabled(true);
  EXPECT_EQ(awaitTask(sync->pullTranscripts()), 1);
  const auto segments = db->getTranscriptForMedia(video);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].startMs, 1234);
  EXPECT_EQ(flag(video, "transcript_synced"), 1);

  db->insertTranscriptSegments(video, {TranscriptSegmentInput{0, 900, QStringLiteral("made here"), std::nullopt, std::nullopt}});
  EXPECT_TRUE(awaitTask(sync->syncTranscript(video)));
  const auto puts = requestsTo("/api/v1/cloud/media/" + hashOf(1).toStdString() + "/transcript");
  ASSERT_EQ(puts.size(), 1u);
  const Json sent = puts[0]->json()["segments"];
  // A single segment goes up, so inserting the local transcript replaced the pulled "hello"
  // segment instead of adding to it.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["end_ms"], 900);
  EXPECT_EQ(sent[0]["text"], "made here");
  // A missing language leaves its key out, unlike the media row, where missing values are sent as
  // null.
  EXPECT_FALSE(sent[0].contains("language"));
  EXPECT_EQ(flag(video, "transcript_synced"), 1);
}

// ---- snapshot and people

TEST_F(CloudSyncTest, SnapshotPushIsDebouncedAndGuardedAgainstWipingTheCloud) {
  sync->setCloudEnabled(true);
  // Turning the mode on arms a push 3 s later; an empty snapshot from a device that never pushed
  // anything is not sent, but the people exchange still runs.
  timers.manual.advanceMs(3000);
  ASSERT_TRUE(pumpUntil([&] { return !requestsTo("/api/v1/cloud/people").empty(); }));
  EXPECT_TRUE(requestsTo("/api/v1/cloud/m12/snapshot").empty());
  // Lets the first exchange finish, so that the pushes scheduled below start from an idle service.
  ASSERT_TRUE(pumpUntil([&] { return !sync->isM12SyncRunning(); }));

  // From here on the device counts as having pushed something before. An empty snapshot may then
  // be sent, since it can mean that everything was removed here.
  db->setM12PushedNonEmpty();
  for (int i = 0; i < 5; ++i) {
    sync->scheduleM12Sync();
    timers.manual.advanceMs(5000);
  }
  // Each call restarts a wait of 30 s. The last call was at 20,000 ms from the start of the loop
  // and the clock now stands at 25,000, so the push is due at 50,000: 24,999 more is one
  // millisecond short.
  timers.manual.advanceMs(24'999);
  EXPECT_TRUE(requestsTo("/api/v1/cloud/m12/snapshot").empty());
  timers.manual.advanceMs(1);
  // The people exchange follows the snapshot, so once its second request is seen the snapshot has
  // gone out and can be counted.
  ASSERT_TRUE(pumpUntil([&] { return requestsTo("/api/v1/cloud/people").size() == 2; }));
  EXPECT_EQ(requestsTo("/api/v1/cloud/m12/snapshot").size(), 1u);

  // Turning the mode off cancels an armed push; turning it on twice arms once.
  sync->scheduleM12Sync();
  sync->setCloudEnabled(false);
  EXPECT_FALSE(sync->isM12SyncArmed());
  // Cleared after the mode went off, so that the list holds what turning it on arms. The second
  // call finds the mode already on and must add no further wait.
  timers.delays.clear();
  sync->setCloudEnabled(true);
  sync->setCloudEnabled(true);
  EXPECT_EQ(timers.delays, std::vector<qint64>{3000});
}

TEST_F(CloudSyncTest, AFailedPushReportsItsKindAndSkipsThePeople) {
  struct Case {
    int status;
    QString reason;
    bool stillOn;
  };
  // The reason holds the kind of the exception for an ordinary failure and the server's error code
  // for the refusal. The refusal alone turns the mode off.
  for (const Case& c : {Case{500, QStringLiteral("api_error: ApiServerException"), true},
                        Case{403, QStringLiteral("cloud_not_enabled"), false}}) {
    SCOPED_TRACE(c.status);
    server.requests.clear();
    db->setM12PushedNonEmpty();
    server.handler = [&](const RecordedRequest& r) {
      return pathOf(r.target) == "/api/v1/cloud/m12/snapshot" ? failure(c.status) : defaultAnswer(r);
    };
    sync->setCloudEnabled(true);
    std::vector<CloudSyncEvent> events;
    // The connection ends with its sender. makeService() at the end of the case destroys this
    // service, so the handler is not called once `events` is gone.
    QObject::connect(sync.get(), &CloudSyncService::syncEvent, [&](const CloudSyncEvent& e) { events.push_back(e); });
    awaitTask(sync->runM12SyncNow());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<M12SnapshotSyncFailed>(events[0]).reason, c.reason);
    EXPECT_EQ(std::get<M12SnapshotSyncFailed>(events[0]).cloudNotEnabled, !c.stillOn);
    EXPECT_EQ(sync->isCloudEnabled(), c.stillOn);
    // A failed snapshot ends the exchange, so the people requests that would follow it are not
    // made.
    EXPECT_TRUE(requestsTo("/api/v1/cloud/people").empty());
    makeService();
  }
}

// ---- start-up repairs

TEST_F(CloudSyncTest, ReconcileResetsOnlyRowsTheCloudLacksAndOnlyWhenItReportsFewer) {
  std::vector<qint64> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(addItem(shared));
  for (const qint64 id : ids) db->markCloudSynced(id, true);
  // The cloud holds items 1 to 9 while the library has all ten marked as synced, so item 10 is the
  // one that was lost.
  Json held = Json::array();
  for (int n = 1; n <= 9; ++n) held.push_back(hashOf(n).toStdString());
  server.handler = [&](const RecordedRequest& r) {
    return pathOf(r.target) == "/api/v1/cloud/media/hashes" ? ScriptedReply::json(Json{{"file_hashes", held}})
                                                             : defaultAnswer(r);
  };
  sync->setCloudEnabled(true);
  // The argument is the number of items the cloud reports. Ten matches the ten rows flagged here,
  // so the costly list of hashes is not even requested.
  EXPECT_EQ(awaitTask(sync->reconcileCloudSyncedFlags(10)), 0);
  EXPECT_TRUE(requestsTo("/api/v1/cloud/media/hashes").empty());
  // Nine is fewer than ten, so the hashes are fetched and compared, and the one row missing from
  // them is reset.
  EXPECT_EQ(awaitTask(sync->reconcileCloudSyncedFlags(9)), 1);
  EXPECT_EQ(flag(ids[9], "cloud_synced"), 0);
  // The caption was marked as sent along with the row. It went missing with it, so this flag has
  // to fall too or the caption would count as already in the cloud.
  EXPECT_EQ(flag(ids[9], "cloud_caption_synced"), 0);
  EXPECT_EQ(flag(ids[8], "cloud_synced"), 1);
  EXPECT_TRUE(db->isCloudResyncPending());
  // The following run sends exactly that row.
  drain();
  EXPECT_EQ(batchSizes(), std::vector<size_t>{1});
}

TEST_F(CloudSyncTest, BackfillsSetTheirGateOnlyWhenTheSweepFinished) {
  sync->setCloudEnabled(true);
  // Nothing to send: both gates close without a call.
  EXPECT_EQ(awaitTask(sync->reconcileLocationsBackfill()), 0);
  EXPECT_EQ(awaitTask(sync->reconcileCloudIdentifiersBackfill()), 0);
  EXPECT_TRUE(db->isLocationBackfillDone());
  EXPECT_TRUE(db->isCloudIdentifierBackfillDone());
  EXPECT_TRUE(server.requests.empty());
}

TEST_F(CloudSyncTest, LocationBackfillPagesSkipsRefusalsAndStopsOnAnExpiredSession) {
  struct Case {
    const char* name;
    std::map<int, int> failures;  // the 1-based patch -> the status it is answered with
    size_t patches;               // patches sent
    qint64 sent;                  // counted as sent
    bool done;
  };
  // A 401 would meet each following patch too, so the sweep stops and its gate stays open for the
  // next start. Other failures concern one item: two of them out of 210 leave 208 sent, and the
  // gate still closes. Patch 3 lies on the first page and patch 205 on the second.
  const std::vector<Case> cases{
      {"a 401 on the first patch stops the sweep", {{1, 401}}, 1, 0, false},
      {"every patch accepted, over two pages", {}, 210, 210, true},
      {"a 404 and a 503 are logged and passed over", {{3, 404}, {205, 503}}, 210, 208, true},
  };
  // 210 synced items (pages of 200 and 10), each linked to one place.
  const qint64 place = db->insertLocation(LocationRecord{
      .name = QStringLiteral("Lisbon"), .latitude = 38.7, .longitude = -9.1, .country = QStringLiteral("Portugal")});
  for (int i = 0; i < 210; ++i) {
    const qint64 id = addItem(shared);
    db->markCloudSynced(id, false);
    db->linkMediaLocation(id, place);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sqlite3* library = nullptr;
    // The gate is removed over a connection of the test's own, so that the sweep can run again.
    // The items need no reset: sending a location does not take an item out of the sweep, and each
    // full case sends all 210.
    ASSERT_EQ(sqlite3_open(dir.filePath(QStringLiteral("zentu.db")).toUtf8().constData(), &library), SQLITE_OK);
    sqlite3_exec(library, "DELETE FROM settings WHERE key = 'er_location_backfill_done'", nullptr, nullptr, nullptr);
    sqlite3_close(library);
    server.requests.clear();
    int patches = 0;
    server.handler = [&](const RecordedRequest& r) {
      if (r.method != "PATCH") return defaultAnswer(r);
      // Incremented before the lookup, so the first patch is number 1, as the table counts them.
      const auto failing = c.failures.find(++patches);
      return failing != c.failures.end() ? failure(failing->second) : defaultAnswer(r);
    };
    makeService();
    sync->setCloudEnabled(true);
    EXPECT_EQ(awaitTask(sync->reconcileLocationsBackfill()), c.sent);
    const auto sentPatches = requestsTo("/api/v1/cloud/media/" + hashOf(1).toStdString() + "/location");
    EXPECT_EQ(static_cast<size_t>(patches), c.patches);
    EXPECT_EQ(db->isLocationBackfillDone(), c.done);
    if (c.patches == 210) {
      // Item 1 is patched exactly once, even though the sweep reads the items page by page.
      ASSERT_EQ(sentPatches.size(), 1u);
      EXPECT_EQ(sentPatches[0]->json()["location_name"], "Lisbon");
      EXPECT_EQ(sentPatches[0]->json()["location_country"], "Portugal");
    }
  }
  // Once done, a later start sends nothing.
  server.requests.clear();
  // The last case closed the gate, so the same service now returns without reading on or calling
  // the server.
  EXPECT_EQ(awaitTask(sync->reconcileLocationsBackfill()), 0);
  EXPECT_TRUE(server.requests.empty());
}

TEST_F(CloudSyncTest, PeopleGoUpAsPatchesAndComeDownFromTheCloud) {
  // A named cluster the cloud has never seen, one whose name was cleared here, and one the cloud
  // renamed elsewhere.
  const qint64 cleared = db->insertFaceCluster(FaceCluster{.name = QStringLiteral("Bo")});
  const qint64 renamedElsewhere = db->insertFaceCluster(FaceCluster{.name = QStringLiteral("Cy")});
  // Marks both clusters as known to the cloud before any further change. Clearing a name and
  // adding "Ana" after this point leaves those two dirty, while "Cy" stays clean and is open to
  // the cloud's changes.
  for (const FaceCluster& known : db->getDirtyPersonClusters()) db->markPersonSynced(*known.personId, known);
  const std::string clearedId = db->getFaceCluster(cleared)->personId->toStdString();
  const std::string elsewhereId = db->getFaceCluster(renamedElsewhere)->personId->toStdString();
  db->updateFaceClusterName(cleared, std::nullopt);
  const qint64 fresh = db->insertFaceCluster(FaceCluster{.name = QStringLiteral("Ana")});
  server.handler = [&](const RecordedRequest& r) {
    if (pathOf(r.target) == "/api/v1/cloud/people" && r.method == "GET") {
      return ScriptedReply::json(Json{{"persons",
                                       {{{"person_id", clearedId}, {"name", nullptr}, {"hidden", false}},
                                        {{"person_id", elsewhereId}, {"name", "Cyrus"}, {"hidden", true}}}}});
    }
    if (r.method == "PATCH") {
      const std::string id = pathOf(r.target).substr(std::string("/api/v1/cloud/people/").size());
      return ScriptedReply::json(Json{{"person_id", id}});
    }
    return defaultAnswer(r);
  };
  db->setM12PushedNonEmpty();
  sync->setCloudEnabled(true);
  awaitTask(sync->runM12SyncNow());

  std::map<std::string, Json> patches;
  for (const RecordedRequest& r : server.requests) {
    if (r.method == "PATCH") patches[pathOf(r.target)] = r.json();
  }
  // Read after the run, when the new cluster has surely been given the person id under which it
  // was sent.
  const std::optional<QString> freshId = db->getFaceCluster(fresh)->personId;
  ASSERT_TRUE(freshId.has_value());
  // One patch for the new cluster and one for the cleared name. The clean cluster sends nothing,
  // which would otherwise overwrite the name it was given elsewhere.
  ASSERT_EQ(patches.size(), 2u);
  const Json& first = patches.at("/api/v1/cloud/people/" + freshId->toStdString());
  EXPECT_EQ(first["name"], "Ana");
  EXPECT_EQ(first["hidden"], false);
  EXPECT_EQ(first["updated_by_device"], db->getOrCreateDeviceId().toStdString());
  const Json& second = patches.at("/api/v1/cloud/people/" + clearedId);
  // The key must be there with null as its value: that tells the cloud to clear the name, whereas
  // a missing key would say nothing about it.
  ASSERT_TRUE(second.contains("name"));
  EXPECT_TRUE(second["name"].is_null());
  // The cloud's rename and hide came down to the clean cluster.
  EXPECT_EQ(db->getFaceCluster(renamedElsewhere)->name, QStringLiteral("Cyrus"));
  EXPECT_TRUE(db->getFaceCluster(renamedElsewhere)->hidden);
  // Both patches were answered, so they are not sent again by the next exchange.
  EXPECT_TRUE(db->getDirtyPersonClusters().empty());
}

// The folder lists go up with the cloud's start-up work: never while the cloud mode is off, and
// then without a private folder's path.
TEST_F(CloudSyncTest, TheFolderListsNameNoPrivateFolderAndGoOnlyWithTheCloudModeOn) {
  const auto start = [&](bool cloudOn) {
    CloudStatus status;
    status.cloudEnabled = cloudOn;
    startCloudStartupWork(status, *sync, *api, *db, QStringLiteral("desk"),
                          CloudStartupHooks{[](const QString& name, std::function<QCoro::Task<void>()> job) {
                                              // Runs the job that sends the folder lists, and runs
                                              // it to its end before the hook returns. The other
                                              // start-up jobs are dropped, so their requests do
                                              // not appear.
                                              if (name == kCloudInclusionJob) awaitTask(job());
                                            },
                                            {}, {}});
  };
  start(false);
  // startCloudStartupWork has returned and its job, had it been started, would have finished
  // within the hook, so this check needs no waiting.
  EXPECT_TRUE(requestsTo("/api/v1/cloud/included-folders").empty());
  start(true);
  const auto pushed = requestsTo("/api/v1/cloud/included-folders");
  ASSERT_EQ(pushed.size(), 1u);
  const Json body = pushed.front()->json();
  // The first list holds the folders whose items go to the cloud, the second also those the user
  // left out. The private folder's path is in neither, since the path alone would tell something
  // about it.
  EXPECT_EQ(body["folder_paths"], Json::array({shared.toStdString()}));
  EXPECT_EQ(body["known_folder_paths"], Json::array({shared.toStdString(), unshared.toStdString()}));
}

// ---- against the stand-in

class CloudSyncStandinTest : public CloudSyncTest {
 protected:
  CloudStandinProcess standin{CloudStandinProcess::Options{.testControls = true}};
  QString session;

  CloudSyncStandinTest() {
    // Replaces the scripted client of the base fixture. The token function reads `session` at each
    // call, so it can be set up before the account exists and picks up the token afterwards.
    api = std::make_unique<ApiService>(
        standin.baseUrl(),
        [this]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(session); }, &apiTimers);
    session = awaitTask(api->registerAccount(QStringLiteral("sync@example.org"), QStringLiteral("Sy"),
                                             QStringLiteral("Nc"), false, QStringLiteral("long enough 1")))
                  .token;
    // Needs the session stored just above. The service is rebuilt after it because the base
    // constructor gave the earlier one the client that has now been replaced.
    awaitTask(api->enableCloud());
    makeService();
  }

  // The file hashes the cloud holds, with how many rows each.
  std::map<std::string, int> cloudRows() {
    std::map<std::string, int> rows;
    sqlite3* cloud = nullptr;
    EXPECT_EQ(sqlite3_open_v2(standin.databasePath().toUtf8().constData(), &cloud, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(cloud, "SELECT file_hash FROM cloud_media", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) ++rows[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))];
    sqlite3_finalize(st);
    sqlite3_close(cloud);
    return rows;
  }
};

TEST_F(CloudSyncStandinTest, ConvergesUnderRandomFaultsWithNothingPrivateEverSent) {
  std::set<std::string> visible;
  // A fixed seed makes each run draw the same folders and faults. The generator's raw output is
  // fixed by the C++ standard, while the library's distributions may differ between platforms,
  // hence the plain remainders below.
  std::mt19937 random(24);
  for (int i = 0; i < 400; ++i) {
    // Of six equal chances one goes to the private folder, one to the excluded folder and four to
    // the shared one, so about two thirds of the 400 items should reach the cloud.
    const int where = static_cast<int>(random() % 6);
    const QString folder = where == 0 ? secret : where == 1 ? unshared : shared;
    addItem(folder);
    if (folder == shared) visible.insert(hashOf(nextNumber - 1).toStdString());
  }
  const char* kinds[] = {R"("kind": "status", "status": 503)", R"("kind": "status", "status": 429, "retry_after": "3")",
                         R"("kind": "drop_before")", R"("kind": "drop_after")", R"("kind": "malformed")"};
  sync->setCloudEnabled(true);
  // Each round arms faults that a run may retry through (fewer than four in a row) or not (four
  // in a row), so runs end part way and later runs take over.
  int rounds = 0;
  int interrupted = 0;
  // Ends as soon as no row is pending. The limit of 30 rounds keeps a service that makes no
  // progress from looping for ever; the checks at the end would then fail.
  for (; rounds < 30 && !db->getMediaNotSyncedToCloud(1).empty(); ++rounds) {
    standin.clearFaults();
    // Each of the two faults has one of five kinds, lets 0 to 2 matching requests pass first and
    // then strikes 2 to 6 times.
    for (int f = 0; f < 2; ++f) {
      standin.injectFault(
          QStringLiteral(R"({"method": "POST", "path": "/api/v1/cloud/media/batch", %1, "skip": %2, "times": %3})")
              .arg(QLatin1String(kinds[random() % 5]))
              .arg(random() % 3)
              .arg(2 + random() % 5)
              .toUtf8());
    }
    const CloudSyncRunResult result = drain();
    interrupted += result.terminated ? 1 : 0;
  }
  // Guards the test itself: had the faults hardly cut a run short, the checks below would say
  // little about taking over from an interrupted one.
  EXPECT_GE(interrupted, 2) << "the faults interrupted too few runs";
  // A last run without faults settles what the final round may have left over.
  standin.clearFaults();
  drain();
  const std::map<std::string, int> held = cloudRows();
  std::set<std::string> heldHashes;
  for (const auto& [hash, count] : held) {
    heldHashes.insert(hash);
    // Batches that were stored but whose answer was lost are sent again. They must meet the row
    // already there and not add a second one for the same hash.
    EXPECT_EQ(count, 1);
  }
  // Equality works in both directions: a missing shared item and a hash from one of the other
  // folders would each break it.
  EXPECT_EQ(heldHashes, visible);
  for (const SqlRow& row : db->rawSelect(QStringLiteral("SELECT file_hash, cloud_synced FROM media"))) {
    const std::string hash = row.text(QStringLiteral("file_hash")).value_or(QString()).toStdString();
    // The library's own record has to agree with the cloud for each row, including a 0 for the
    // items that were kept back.
    EXPECT_EQ(row.integer(QStringLiteral("cloud_synced")).value_or(-1), visible.count(hash) ? 1 : 0) << hash;
  }
}

TEST_F(CloudSyncStandinTest, AProcessKilledWhileRecordingAStoredBatchConvergesAfterARestart) {
  std::set<std::string> visible;
  for (int i = 0; i < 160; ++i) {
    // Of eight items in a row one is private, one excluded and six are shared, so 120 of the 160
    // are to be sent: batches of 50, 50 and 20.
    const QString folder = i % 8 == 3 ? secret : i % 8 == 5 ? unshared : shared;
    addItem(folder);
    if (folder == shared) visible.insert(hashOf(nextNumber - 1).toStdString());
  }
  QProcess driver;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("ZENTU_TEST_SESSION"), session);
  driver.setProcessEnvironment(environment);
  // A separate process syncs the same library file, since a kill cannot be tried on the test's own
  // process. The session reaches it through the environment, and the last argument picks the
  // second batch as the place to stop.
  driver.start(QStringLiteral(ZENTU_CLOUD_SYNC_DRIVER),
               {dir.filePath(QStringLiteral("zentu.db")), dir.filePath(QStringLiteral("thumbnails")), standin.baseUrl(),
                QStringLiteral("2")});
  QByteArray said;
  ASSERT_TRUE(pumpUntil([&] {
    // Output may arrive in pieces, so it is gathered before the word is looked for. The wait also
    // ends if the process dies early, which the ASSERT after it then reports.
    said += driver.readAllStandardOutput();
    return said.contains("stopping") || driver.state() == QProcess::NotRunning;
  }, 60'000)) << said.toStdString();
  ASSERT_TRUE(said.contains("stopping")) << said.toStdString() << driver.readAllStandardError().toStdString();
  ::kill(static_cast<pid_t>(driver.processId()), SIGKILL);
  // Waits until the process is really gone, so that nothing it holds on the library is left.
  // SIGKILL cannot be caught, so it had no chance to finish or undo its work.
  ASSERT_TRUE(driver.waitForFinished(30'000));

  // Killed as the second batch was being recorded: the cloud holds the whole batch, the library
  // none of it.
  EXPECT_EQ(cloudRows().size(), 100u);
  // Two batches of 50 reached the cloud but one was recorded. The second was still in its open
  // transaction, which SQLite discards, so the library shows none of its rows and not a part of
  // them.
  EXPECT_EQ(db->countCloudSyncedMedia(), 50);

  // The restart: the same library, a new service.
  makeService();
  sync->setCloudEnabled(true);
  const CloudSyncRunResult result = drain();
  // The new run sends 70 rows: the 50 the cloud already has and the 20 it has not seen. Sending
  // known rows again must count as success.
  EXPECT_EQ(result.counts.failed, 0);
  std::set<std::string> held;
  for (const auto& [hash, count] : cloudRows()) held.insert(hash);
  EXPECT_EQ(held, visible);
  EXPECT_EQ(db->countCloudSyncedMedia(), static_cast<qint64>(visible.size()));
  EXPECT_TRUE(db->getMediaNotSyncedToCloud(1).empty());
}

TEST_F(CloudSyncStandinTest, ARefusalFromTheCloudTurnsTheModeOff) {
  addItem(shared);
  sync->setCloudEnabled(true);
  standin.injectFault(
      R"({"method": "POST", "path": "/api/v1/cloud/media/batch", "kind": "status", "status": 403, "error": "cloud_not_enabled"})");
  const CloudSyncRunResult result = drain();
  EXPECT_TRUE(result.disabled);
  EXPECT_FALSE(sync->isCloudEnabled());
  // The refused batch must leave nothing behind in the cloud.
  EXPECT_TRUE(cloudRows().empty());
}

TEST_F(CloudSyncStandinTest, ASecondDeviceTakesOverCaptionsTheFirstMade) {
  const qint64 id = addItem(shared);
  db->updateCaption(id, QStringLiteral("made on the first device"));
  sync->setCloudEnabled(true);
  drain();
  ASSERT_EQ(cloudRows().size(), 1u);

  // The second device: its own library with the same file, synced but without a caption.
  QTemporaryDir other;
  std::unique_ptr<DatabaseService> second =
      DatabaseService::_openAtSync(other.filePath(QStringLiteral("zentu.db")), clock);
  second->insertScanFolder(ScanFolder{std::nullopt, shared, 1, std::nullopt, false, true});
  MediaItem item = *db->getMediaById(id);
  // The id belongs to the first library, so it is dropped and the second library gives the copy
  // its own. The hash stays, and it is what ties the two devices together.
  item.id.reset();
  item.cloudSynced = 0;
  const qint64 copy = second->insertMedia(item);
  // Stands for a device whose item is already in the cloud. The pull asks about synced items
  // without a caption, so an unsynced copy would not be asked about.
  second->markCloudSynced(copy, false);
  // Built without the event channels and the callback, so it acts on direct calls alone. It shares
  // the API client and so the account, but has its own library and its own cloud mode, which
  // starts off.
  CloudSyncService secondSync(*api, nullptr, *second, thumbnails, nullptr, timers);
  secondSync.setCloudEnabled(true);
  EXPECT_EQ(awaitTask(secondSync.pullCaptions()), 1);
  EXPECT_EQ(second->getCaption(copy), QStringLiteral("made on the first device"));
}

}  // namespace
}  // namespace zentu::testing
