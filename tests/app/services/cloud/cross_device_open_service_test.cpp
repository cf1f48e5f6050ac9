// SPDX-License-Identifier: GPL-3.0-or-later
// Open requests from the account's other devices: which local media a request means, how often
// the service asks, what reaches the screen, and that every request is acknowledged once
// handled. The cloud is a scripted service on 127.0.0.1; timers run on virtual time.

#include "api_test_support.h"
#include "app/services/cloud/cross_device_open_service.h"
#include "app/services/library/database_test_support.h"

#include <QUrl>

namespace zentu::testing {
namespace {

// Pads n as lowercase hex to 64 digits, so hashOf(10) is 63 zeros followed by "a". Equal numbers
// give equal hashes, which is how the tests make two copies of one file.
QString hashOf(int n) { return QStringLiteral("%1").arg(n, 64, 16, QLatin1Char('0')); }

// logicalPhotos is independent of the number of hashes, so a request can ask for more photos than
// it has hashes for. Two hashes with logicalPhotos 3 are later reported as 2 found of 3 requested.
Json openRequest(const QString& id, const QStringList& hashes, int logicalPhotos,
                 const Json& fingerprints = Json::object()) {
  Json photoIds = Json::array();
  for (int i = 0; i < logicalPhotos; ++i) photoIds.push_back("photo-" + std::to_string(i));
  Json fileHashes = Json::array();
  for (const QString& hash : hashes) fileHashes.push_back(hash.toStdString());
  return Json{{"id", id.toStdString()},
              {"logical_photo_ids", photoIds},
              {"file_hashes", fileHashes},
              {"fingerprints", fingerprints}};
}

// Joins a real service and API client to the scripted server, with timers that move only when a
// test advances them. Members are built in declaration order: the client needs the server's
// address and the timers, and the service needs the client, so the service comes after them and is
// destroyed before them.
class CrossDeviceTest : public MemoryLibraryTest {
 protected:
  ScriptedServer server;
  ManualTimerSource timers;
  FixedToken token;
  ApiService api{server.baseUrl(), token.provider(), &timers};
  bool cloudOn = true;
  std::vector<HandoffBrowseFilter> opened;
  // A test may replace this after the service exists, because the service holds a lambda that
  // looks up onOpen at each call.
  std::function<void(const HandoffBrowseFilter&)> onOpen = [this](const HandoffBrowseFilter& f) {
    opened.push_back(f);
  };
  // cloudOn is likewise read through a lambda, so changing the flag takes effect without
  // rebuilding the service.
  std::unique_ptr<CrossDeviceOpenService> service = std::make_unique<CrossDeviceOpenService>(
      api, *db, QStringLiteral("this-device"), [this] { return cloudOn; },
      [this](const HandoffBrowseFilter& f) { onOpen(f); }, &timers);
  // The requests the service still has to fetch; an acknowledgement removes one.
  std::vector<Json> pending;

  CrossDeviceTest() {
    // A GET returns all of pending and removes nothing. Only an acknowledgement shrinks the list,
    // so an unacknowledged request would come back with the next poll.
    server.handler = [this](const RecordedRequest& request) {
      if (request.method == "GET") return ScriptedReply::json(Json{{"requests", pending}});
      // The last path segment is cut out before decoding. For "req%2F2", decoding first would
      // yield "req/2" and the cut would leave just "2", matching no pending id.
      const QString id = QUrl::fromPercentEncoding(request.target.mid(request.target.lastIndexOf('/') + 1));
      std::erase_if(pending, [&](const Json& r) { return QString::fromStdString(r["id"].get<std::string>()) == id; });
      return ScriptedReply::json(Json{{"deleted", true}});
    };
  }

  // Without a phash no fingerprint is stored and exifKey is ignored, so such media can be found by
  // file hash only.
  qint64 insert(int hash, const QString& path, std::optional<qint64> phash = std::nullopt,
                const QString& exifKey = QStringLiteral("Canon|2021:07:04")) {
    const qint64 id = db->insertMedia(makeMedia(path, hashOf(hash)));
    if (phash) db->setMediaFingerprint(id, exifKey, phash);
    return id;
  }
  size_t fetches() const {
    return static_cast<size_t>(std::count_if(server.requests.begin(), server.requests.end(),
                                             [](const RecordedRequest& r) { return r.method == "GET"; }));
  }
  // Targets stay percent-encoded and in order of arrival, so comparisons check both the escaping
  // and the order of handling.
  std::vector<QByteArray> acks() const {
    std::vector<QByteArray> result;
    for (const RecordedRequest& r : server.requests) {
      if (r.method == "DELETE") result.push_back(r.target);
    }
    return result;
  }
  // Fires the timer and waits for the poll it starts to end.
  void firePoll() {
    // Taken before the clock moves, since the poll's own request must count as new.
    const size_t before = server.requests.size();
    timers.advanceMs(service->currentIntervalUs() / 1000);
    // Both conditions are needed: the count already rises when the GET arrives, while
    // acknowledgements may still follow before polling ends. A failed ASSERT leaves only this
    // helper, not the calling test.
    ASSERT_TRUE(pumpUntil([&] { return server.requests.size() > before && !service->isPolling(); }));
    EXPECT_TRUE(service->isScheduled());
  }
};

TEST_F(CrossDeviceTest, ResolvesHashesThenUniqueFingerprintsEachIdOnce) {
  // Both copies share hash 1, so one requested hash has to yield two ids.
  const qint64 a1 = insert(1, QStringLiteral("/p/a1.jpg"));
  const qint64 a2 = insert(1, QStringLiteral("/p/copy/a1.jpg"));
  const qint64 b = insert(2, QStringLiteral("/p/b.jpg"));
  // Asked with hash 0: 3 and 5 bits away under one key, 4 and 4 bits away under another.
  const qint64 near = insert(10, QStringLiteral("/p/near.jpg"), 0b0111);
  insert(11, QStringLiteral("/p/far.jpg"), 0b11111);
  insert(12, QStringLiteral("/p/tie1.jpg"), 0b1111, QStringLiteral("Nikon|2020:01:01"));
  insert(13, QStringLiteral("/p/tie2.jpg"), 0b11110000, QStringLiteral("Nikon|2020:01:01"));
  const auto fingerprint = [](std::optional<qint64> phash, std::optional<QString> key) {
    return PhotoFingerprint{phash, key};
  };

  // Expected ids follow the order of the requested hashes. In the last case near precedes b
  // although b was inserted first. The repeated hash 1 in the first case adds nothing, and a
  // fingerprint filed under hash 98 is ignored when only 99 is requested.
  const struct {
    const char* name;
    CrossDeviceOpenRequest request;
    std::vector<qint64> ids;
  } cases[] = {
      {"TwoHashesOneInTwoCopies", {QStringLiteral("r"), {}, {hashOf(1), hashOf(2), hashOf(1)}, {}}, {a1, a2, b}},
      {"ClosestFingerprintWins",
       {QStringLiteral("r"), {}, {hashOf(99)}, {{hashOf(99), fingerprint(0, QStringLiteral("Canon|2021:07:04"))}}},
       {near}},
      {"EquallyCloseFingerprintsOpenNothing",
       {QStringLiteral("r"), {}, {hashOf(99)}, {{hashOf(99), fingerprint(0, QStringLiteral("Nikon|2020:01:01"))}}},
       {}},
      {"FingerprintWithoutKey", {QStringLiteral("r"), {}, {hashOf(99)}, {{hashOf(99), fingerprint(0, std::nullopt)}}}, {}},
      {"FingerprintOfAnotherHash",
       {QStringLiteral("r"), {}, {hashOf(99)}, {{hashOf(98), fingerprint(0, QStringLiteral("Canon|2021:07:04"))}}},
       {}},
      {"HashFoundBeforeFingerprint",
       {QStringLiteral("r"), {}, {hashOf(99), hashOf(2)}, {{hashOf(99), fingerprint(0, QStringLiteral("Canon|2021:07:04"))}}},
       {near, b}},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveCrossDeviceHashes(*db, c.request), c.ids) << c.name;
}

TEST_F(CrossDeviceTest, MediaInPrivateFoldersNeverAnswer) {
  db->insertScanFolder(ScanFolder{std::nullopt, QStringLiteral("/private"), 1, {}, true, false});
  // Phash 0 under the default key is an exact match for the fingerprint asked for below, so only
  // the folder can keep this file out.
  insert(1, QStringLiteral("/private/a.jpg"), 0);
  const qint64 open = insert(1, QStringLiteral("/public/a.jpg"));
  const CrossDeviceOpenRequest byHash{QStringLiteral("r"), {}, {hashOf(1)}, {}};
  EXPECT_EQ(resolveCrossDeviceHashes(*db, byHash), std::vector<qint64>{open});
  // No file has hash 5, which leaves the fingerprint as the only way to a match. The public copy
  // has none stored, so the result must be empty.
  const CrossDeviceOpenRequest byFingerprint{
      QStringLiteral("r"), {}, {hashOf(5)}, {{hashOf(5), PhotoFingerprint{0, QStringLiteral("Canon|2021:07:04")}}}};
  EXPECT_TRUE(resolveCrossDeviceHashes(*db, byFingerprint).empty());
}

TEST_F(CrossDeviceTest, WithTheCloudModeOffNothingIsAskedAndTheWaitsGrow) {
  cloudOn = false;
  service->start();
  EXPECT_TRUE(service->isScheduled());
  std::vector<qint64> waitsMs;
  // Each wait is 1.5 times the last, starting at 20 s. After 151,875 ms the next would be 227,812
  // ms, which is capped at 180,000; the eighth round shows the cap holds. firePoll cannot be used
  // here, as it waits for a request that never comes.
  for (int i = 0; i < 8; ++i) {
    const qint64 waitMs = service->currentIntervalUs() / 1000;
    waitsMs.push_back(waitMs);
    timers.advanceMs(waitMs);
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(waitsMs, (std::vector<qint64>{20'000, 30'000, 45'000, 67'500, 101'250, 151'875, 180'000, 180'000}));
  EXPECT_TRUE(server.requests.empty());
}

TEST_F(CrossDeviceTest, ARequestOpensItsMediaIsAcknowledgedAndResetsTheWait) {
  const qint64 a = insert(1, QStringLiteral("/p/a.jpg"));
  const qint64 b = insert(2, QStringLiteral("/p/b.jpg"));
  service->start();
  firePoll();  // nothing waiting
  // One empty poll lengthens the wait from 20 s to 30 s, given in microseconds.
  EXPECT_EQ(service->currentIntervalUs(), 30'000'000);

  // The hashes are listed as 2, 1 to show that media open in request order, b before a. The slash
  // in the second id must be escaped to stay within one path segment.
  pending = {openRequest(QStringLiteral("req-1"), {hashOf(2), hashOf(1)}, 3),
             openRequest(QStringLiteral("req/2"), {hashOf(77)}, 1)};
  firePoll();
  EXPECT_EQ(service->currentIntervalUs(), CrossDeviceOpenService::kBaseIntervalUs);
  ASSERT_EQ(opened.size(), 1u) << "a request that matches nothing is not shown";
  EXPECT_EQ(opened[0].label, QStringLiteral("Opened from another device"));
  EXPECT_EQ(opened[0].mediaIds, (std::vector<qint64>{b, a}));
  EXPECT_EQ(opened[0].foundCount, 2);
  EXPECT_EQ(opened[0].requestedCount, 3);
  EXPECT_TRUE(opened[0].remoteEntries.empty());
  // The request that matched nothing is acknowledged too, otherwise it would be fetched again at
  // every poll.
  EXPECT_EQ(acks(), (std::vector<QByteArray>{"/api/v1/devices/open-requests/req-1",
                                             "/api/v1/devices/open-requests/req%2F2"}));
  EXPECT_EQ(server.requests.front().target, "/api/v1/devices/open-requests?device_id=this-device");

  firePoll();  // acknowledged requests do not come again
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(service->currentIntervalUs(), 30'000'000);
}

TEST_F(CrossDeviceTest, AFailedFetchOnlyLengthensTheWait) {
  server.always(ScriptedReply::raw(500, "down"));
  service->start();
  firePoll();
  EXPECT_EQ(service->currentIntervalUs(), 30'000'000);
  EXPECT_TRUE(service->isScheduled());
}

TEST_F(CrossDeviceTest, ResumingPollsAtOnceAndTheTimerFollows20SecondsLater) {
  service->start();
  // Five empty polls take the wait from 20 s through 30, 45, 67.5 and 101.25 to 151.875 s, far
  // enough from 20 s to make the reset visible.
  for (int i = 0; i < 5; ++i) firePoll();
  EXPECT_EQ(service->currentIntervalUs(), 151'875'000);
  const size_t before = fetches();

  // No media has been inserted, so this request opens nothing, yet it still has to be
  // acknowledged.
  pending = {openRequest(QStringLiteral("req-1"), {hashOf(1)}, 1)};
  awaitTask(service->resume());
  EXPECT_EQ(fetches(), before + 1);
  EXPECT_EQ(acks().size(), 1u);
  // One millisecond short of 20 s must not fetch; the final millisecond below must.
  timers.advanceMs(19'999);
  QCoreApplication::processEvents();
  EXPECT_EQ(fetches(), before + 1);
  timers.advanceMs(1);
  ASSERT_TRUE(pumpUntil([&] { return fetches() == before + 2; }));
}

TEST_F(CrossDeviceTest, DisposingDuringAFetchHandlesNothingAndArmsNoTimer) {
  insert(1, QStringLiteral("/p/a.jpg"));
  server.handler = [](const RecordedRequest&) { return ScriptedReply::misbehave(ScriptedReply::Behaviour::hang); };
  service->start();
  timers.advanceMs(20'000);
  // Waiting until the server holds the request ensures that dispose() lands in the middle of a
  // fetch.
  ASSERT_TRUE(pumpUntil([&] { return server.hangingCount() == 1; }));
  service->dispose();
  EXPECT_FALSE(service->isScheduled());
  // The late answer names a file that is in the library, so it would open if the disposed service
  // still handled it.
  server.answerHanging(ScriptedReply::json(Json{{"requests", {openRequest(QStringLiteral("r"), {hashOf(1)}, 1)}}}));
  ASSERT_TRUE(pumpUntil([&] { return !service->isPolling(); }));
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(acks().empty());
  EXPECT_FALSE(service->isScheduled());
  // Disposal is final: a later start() arms no timer.
  service->start();
  EXPECT_FALSE(service->isScheduled());
}

TEST_F(CrossDeviceTest, ARequestThatCannotBeOpenedIsStillAcknowledgedSoOthersGetThrough) {
  insert(1, QStringLiteral("/p/a.jpg"));
  insert(2, QStringLiteral("/p/b.jpg"));
  onOpen = [this](const HandoffBrowseFilter& f) {
    // The count 9 marks the "bad" request, so only that one throws.
    if (f.mediaIds.size() == 1 && opened.empty() && f.requestedCount == 9) throw std::runtime_error("screen gone");
    opened.push_back(f);
  };
  pending = {openRequest(QStringLiteral("bad"), {hashOf(1)}, 9), openRequest(QStringLiteral("good"), {hashOf(2)}, 1)};
  service->start();
  firePoll();
  EXPECT_TRUE(opened.empty());
  // The failure ends this poll after "bad" is acknowledged, leaving "good" pending on the server.
  // The wait grows to 30 s as it does after an empty poll.
  EXPECT_EQ(acks(), std::vector<QByteArray>{"/api/v1/devices/open-requests/bad"});
  EXPECT_EQ(service->currentIntervalUs(), 30'000'000);

  // With "bad" gone from the list, the next poll reaches "good" and opens it.
  firePoll();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].requestedCount, 1);
  EXPECT_TRUE(pending.empty());
}

}  // namespace
}  // namespace zentu::testing
