// SPDX-License-Identifier: GPL-3.0-or-later
// Product analytics: what is kept out of events, the queue's bounds, the batch as sent to a
// capture service on 127.0.0.1, what happens to a batch that fails, and that switching
// analytics off stops everything at once. Timers run on virtual time.

#include "api_test_support.h"
#include "app/services/cloud/analytics_service.h"
#include "app/utils/secure_random.h"
#include "app/services/library/database_test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace zentu::testing {
namespace {

// Predictable bytes that run from f0 to ff and then start again. The position carries over between
// calls, so the result depends on how many bytes were taken before. The high four bits are set in
// each byte, which makes any bits the caller overwrites easy to see.
class SequenceRandom final : public SecureRandom {
 public:
  QByteArray bytes(qsizetype count) override {
    QByteArray result;
    for (qsizetype i = 0; i < count; ++i) result.append(static_cast<char>(0xF0 + (_next++ % 16)));
    return result;
  }

 private:
  int _next = 0;
};

struct PropertyCase {
  const char* name;
  QString property;
  QJsonValue value;
  // The expected answer of isPersonalProperty(): true means the property must stay out of an
  // event.
  bool dropped;
};

void PrintTo(const PropertyCase& c, std::ostream* os) { *os << c.name; }

class AnalyticsPropertyTest : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(AnalyticsPropertyTest, PersonalNamesAndValuesAreDropped) {
  EXPECT_EQ(AnalyticsService::isPersonalProperty(GetParam().property, GetParam().value), GetParam().dropped);
}

// Either the name or the value is enough to drop a property: MCP_TOKEN goes although its value is
// the number 5, and the harmless name "who" goes because of the address in it. The cases marked
// false fix the limits of the check: a drive path counts with a backslash but not with a forward
// slash, "C:" alone is no path, and a list is kept even when one of its entries looks like an
// address.
INSTANTIATE_TEST_SUITE_P(
    Properties, AnalyticsPropertyTest,
    ::testing::Values(
        PropertyCase{"EmailInAnyCase", QStringLiteral("Email"), QStringLiteral("x"), true},
        PropertyCase{"TokenName", QStringLiteral("MCP_TOKEN"), 5, true},
        PropertyCase{"QueryName", QStringLiteral("search_query"), QStringLiteral("beach"), true},
        PropertyCase{"IpName", QStringLiteral("ip"), QStringLiteral("x"), true},
        PropertyCase{"EmailLikeValue", QStringLiteral("who"), QStringLiteral("ana@example.org"), true},
        PropertyCase{"AtAndDotAnywhere", QStringLiteral("who"), QStringLiteral("v1.2 @home"), true},
        PropertyCase{"UnixPath", QStringLiteral("where"), QStringLiteral("/home/ana/Pictures"), true},
        PropertyCase{"DrivePath", QStringLiteral("where"), QStringLiteral("C:\\Users\\ana"), true},
        PropertyCase{"DriveWithForwardSlash", QStringLiteral("where"), QStringLiteral("C:/Users/ana"), false},
        PropertyCase{"TwoCharacters", QStringLiteral("where"), QStringLiteral("C:"), false},
        PropertyCase{"Number", QStringLiteral("count"), 5, false},
        PropertyCase{"ListWithAnAddress", QStringLiteral("list"), QJsonArray{QStringLiteral("a@b.c")}, false},
        PropertyCase{"PlainWord", QStringLiteral("screen"), QStringLiteral("home"), false}),
    [](const ::testing::TestParamInfo<PropertyCase>& info) { return std::string(info.param.name); });

// Linux labels keep the distribution and the major number, so "ubuntu 22.04" becomes "ubuntu 22".
// On Windows the build number decides between 10 and 11: a text that says "Windows 10 Pro" with
// build 22631 is labelled Windows 11, while build 19045 stays Windows 10. A server edition keeps
// its own name, and a text without usable details gets an unknown label.
TEST(AnalyticsOsVersionTest, CoarseLabels) {
  const struct {
    const char* platform;
    const char* text;
    const char* label;
  } cases[] = {
      {"linux", "debian 12", "debian 12"},
      {"linux", "ubuntu 22.04", "ubuntu 22"},
      {"linux", "arch unknown", "arch"},
      {"linux", "", "unknown"},
      {"windows", "\"Windows 10 Pro\" 10.0 (Build 22631)", "Windows 11"},
      {"windows", "\"Windows 10 Home\" 10.0 (Build 19045)", "Windows 10"},
      {"windows", "\"Windows Server 2019 Datacenter\" 10.0 (Build 17763)", "Windows Server 2019"},
      {"windows", "Windows", "Windows (unknown)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bucketOsVersion(QString::fromLatin1(c.platform), QString::fromLatin1(c.text)), QString::fromLatin1(c.label))
        << c.platform << " " << c.text;
  }
}

// Two kinds of virtual time are in play: the clock stamps events, and the timers drive the
// periodic flush and the time limit. Advancing one does not advance the other. The service
// receives plain pointers to the timers, clock and random source, so it has to be destroyed before
// the fixture, which holds because the tests keep it in a local variable.
class AnalyticsTest : public MemoryLibraryTest {
 protected:
  ManualTimerSource timers;
  SequenceRandom random;
  ScriptedServer server;

  // Only an absent argument falls back to the scripted server's address. Any QString passed in is
  // used as it is.
  std::unique_ptr<AnalyticsService> make(std::optional<QString> endpoint = std::nullopt) {
    AnalyticsEnvironment environment;
    environment.timers = &timers;
    environment.clock = &clock;
    environment.random = &random;
    // More detailed than what may be sent: the batch test expects it to arrive as "debian 12".
    environment.osVersion = QStringLiteral("debian 12.5");
    return std::make_unique<AnalyticsService>(QStringLiteral("project-key"), QStringLiteral("1.2.0+42"), *db,
                                              endpoint.value_or(server.baseUrl()), environment);
  }

  // The number identifies an event, so that numbers() can show which events are left in the queue
  // and in what order.
  static QJsonObject props(int n) { return QJsonObject{{QStringLiteral("n"), n}}; }
  static std::vector<int> numbers(const std::deque<AnalyticsEvent>& queue) {
    std::vector<int> result;
    for (const AnalyticsEvent& event : queue) result.push_back(event.properties.value(QStringLiteral("n")).toInt());
    return result;
  }
  // The upper end is excluded: range(1, 201) holds the 200 numbers from 1 to 200.
  static std::vector<int> range(int from, int to) {
    std::vector<int> result;
    for (int n = from; n < to; ++n) result.push_back(n);
    return result;
  }
  QJsonObject body(size_t request) const {
    return QJsonDocument::fromJson(server.requests.at(request).body).object();
  }
};

TEST_F(AnalyticsTest, ABatchCarriesTheEventsTheAnonymousIdAndNothingElse) {
  auto analytics = make();
  // Three different fates for a caller's properties: result_count passes through, query is dropped
  // because of its name, and platform replaces the standard value in the event itself.
  analytics->track(QStringLiteral("search_executed"),
                   QJsonObject{{QStringLiteral("result_count"), 12},
                               {QStringLiteral("query"), QStringLiteral("my sister")},
                               {QStringLiteral("platform"), QStringLiteral("caller's own")}});
  // Separates the two events by 1.5 seconds. An event keeps the time at which it was tracked, so
  // the batch must show 20.000 and 21.500 seconds although both are sent together.
  clock.advanceMs(1'500);
  analytics->track(QStringLiteral("app_launched"));
  // Two events are too few to start a flush by themselves, so the test asks for one and waits for
  // it to end.
  awaitTask(analytics->flush());

  ASSERT_EQ(server.requests.size(), 1u);
  const RecordedRequest& request = server.requests.front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/batch/");
  EXPECT_EQ(request.headers.value("content-type"), "application/json");
  EXPECT_FALSE(request.headers.contains("authorization"));

  const QJsonObject sent = body(0);
  EXPECT_EQ(sent.value(QStringLiteral("api_key")).toString(), QStringLiteral("project-key"));
  const QJsonArray batch = sent.value(QStringLiteral("batch")).toArray();
  ASSERT_EQ(batch.size(), 2);
  const QJsonObject first = batch[0].toObject();
  EXPECT_EQ(first.value(QStringLiteral("event")).toString(), QStringLiteral("search_executed"));
  EXPECT_EQ(first.value(QStringLiteral("timestamp")).toString(), QStringLiteral("2023-11-14T22:13:20.000Z"));
  EXPECT_EQ(batch[1].toObject().value(QStringLiteral("timestamp")).toString(),
            QStringLiteral("2023-11-14T22:13:21.500Z"));
  const QString distinct = first.value(QStringLiteral("distinct_id")).toString();
  EXPECT_EQ(distinct, *db->getAnalyticsDistinctId());
  EXPECT_EQ(batch[1].toObject().value(QStringLiteral("distinct_id")).toString(), distinct);

  const QJsonObject properties = first.value(QStringLiteral("properties")).toObject();
  // The whole object is compared, so a property that should have been dropped fails the test just
  // as a missing one does. Inside $set the platform is still "linux": the caller's value overrides
  // the event's own property but not the one set there.
  const QJsonObject expected{
      {QStringLiteral("app_version"), QStringLiteral("1.2.0+42")},
      {QStringLiteral("platform"), QStringLiteral("caller's own")},
      {QStringLiteral("os_version"), QStringLiteral("debian 12")},
      {QStringLiteral("distribution"), QStringLiteral("direct")},
      {QStringLiteral("result_count"), 12},
      {QStringLiteral("$set"), QJsonObject{{QStringLiteral("platform"), QStringLiteral("linux")},
                                           {QStringLiteral("os_version"), QStringLiteral("debian 12")},
                                           {QStringLiteral("distribution"), QStringLiteral("direct")},
                                           {QStringLiteral("app_version"), QStringLiteral("1.2.0+42")}}}};
  EXPECT_EQ(properties, expected);
  EXPECT_TRUE(analytics->queue().empty());
}

TEST_F(AnalyticsTest, TheDistinctIdIsARandomVersionFourUuidMadeOnce) {
  db->setAnalyticsDistinctId(QString());
  auto analytics = make();
  // The source supplies f0 to ff in order. The seventh byte f6 becomes 46 to carry version 4, and
  // the ninth byte f8 becomes b8 to carry the variant. The other fourteen bytes stay as drawn.
  const QString id = analytics->distinctId();
  // Bytes f0..ff with the version and variant bits set.
  EXPECT_EQ(id, QStringLiteral("f0f1f2f3-f4f5-46f7-b8f9-fafbfcfdfeff"));
  EXPECT_EQ(db->getAnalyticsDistinctId(), id);
  EXPECT_EQ(analytics->distinctId(), id);
}

TEST_F(AnalyticsTest, TheQueueKeepsTheNewest200AndFlushesFrom20) {
  auto analytics = make(QString());  // no endpoint: nothing can be sent
  // One event more than the queue holds: number 0, the oldest, gives way and 1 to 200 remain. The
  // timer then falls due, and the queue must stay whole because nothing could be sent.
  for (int n = 0; n < 201; ++n) analytics->track(QStringLiteral("scan_completed"), props(n));
  EXPECT_EQ(numbers(analytics->queue()), range(1, 201));
  timers.advanceMs(AnalyticsService::kFlushPeriodMs);
  EXPECT_EQ(analytics->queue().size(), 200u);

  auto sending = make();
  // Nineteen events stay below the threshold. The twentieth call to track() starts the flush
  // itself, with no timer and no call to flush().
  for (int n = 0; n < 19; ++n) sending->track(QStringLiteral("scan_completed"), props(n));
  EXPECT_FALSE(sending->isFlushing());
  sending->track(QStringLiteral("scan_completed"), props(19));
  // Only the timers are virtual. The exchange with the scripted server needs the event loop to
  // run, so the test pumps it until the flush has ended.
  ASSERT_TRUE(pumpUntil([&] { return !sending->isFlushing(); }));
  ASSERT_EQ(server.requests.size(), 1u);
  EXPECT_EQ(body(0).value(QStringLiteral("batch")).toArray().size(), 20);
}

TEST_F(AnalyticsTest, TheTimerFlushesEvery30Seconds) {
  auto analytics = make();
  analytics->track(QStringLiteral("app_launched"));
  // One millisecond short of the period nothing may start, and the next advance completes it
  // exactly.
  timers.advanceMs(AnalyticsService::kFlushPeriodMs - 1);
  EXPECT_FALSE(analytics->isFlushing());
  timers.advanceMs(1);
  // The request count is part of the condition because a flush that never started would also
  // report that it is not flushing.
  ASSERT_TRUE(pumpUntil([&] { return !analytics->isFlushing() && server.requests.size() == 1; }));
  // The second period needs a new event, since a flush with an empty queue sends no request.
  analytics->track(QStringLiteral("app_launched"));
  timers.advanceMs(AnalyticsService::kFlushPeriodMs);
  ASSERT_TRUE(pumpUntil([&] { return !analytics->isFlushing() && server.requests.size() == 2; }));
}

TEST_F(AnalyticsTest, ARejectedBatchIsDroppedAndAnUnansweredOneComesBackFirst) {
  auto analytics = make();
  // A 400 is an answer, so the batch is not kept for another attempt. This differs from the case
  // below, where no answer arrives.
  server.always(ScriptedReply::raw(400, "bad"));
  analytics->track(QStringLiteral("a"), props(0));
  awaitTask(analytics->flush());
  EXPECT_TRUE(analytics->queue().empty());

  // 20 events go out and get no answer while 190 more are recorded: the 20 come back first,
  // and of the newer ones the newest give way.
  server.always(ScriptedReply::misbehave(ScriptedReply::Behaviour::hang));
  // The twentieth event starts the flush, which takes the whole batch out of the queue at once.
  // That is why the queue is empty while the request still hangs.
  for (int n = 0; n < 20; ++n) analytics->track(QStringLiteral("a"), props(n));
  ASSERT_TRUE(pumpUntil([&] { return server.hangingCount() == 1; }));
  EXPECT_TRUE(analytics->queue().empty());
  // These 190 events pass the threshold many times over, yet none of them starts a second flush
  // while the first is running.
  for (int n = 20; n < 210; ++n) analytics->track(QStringLiteral("a"), props(n));
  EXPECT_EQ(analytics->queue().size(), 190u);
  server.always(ScriptedReply::misbehave(ScriptedReply::Behaviour::drop));  // also for the client's own resend
  server.closeHanging();
  ASSERT_TRUE(pumpUntil([&] { return !analytics->isFlushing(); }));
  // Together there are 210 events for 200 places. The returned 0 to 19 stand in front, followed by
  // 20 to 199, and 200 to 209 are lost. When track() overflows the queue it is the oldest event
  // that goes instead.
  EXPECT_EQ(numbers(analytics->queue()), range(0, 200));
}

TEST_F(AnalyticsTest, ABatchWithoutAnyAnswerIsGivenUpAfterTheLimit) {
  auto analytics = make();
  server.always(ScriptedReply::misbehave(ScriptedReply::Behaviour::hang));
  analytics->track(QStringLiteral("a"), props(1));
  auto flushing = analytics->flush();
  ASSERT_TRUE(pumpUntil([&] { return server.hangingCount() == 1; }));
  // The request must have reached the server before virtual time moves, so that the limit ends a
  // batch that is really waiting. The event must then be back in the queue once, not twice.
  timers.advanceMs(30'000);  // also the periodic flush, which finds one running
  ASSERT_TRUE(pumpUntil([&] { return !analytics->isFlushing(); }));
  EXPECT_EQ(numbers(analytics->queue()), std::vector<int>{1});
}

TEST_F(AnalyticsTest, SwitchingOffIsImmediateAndComplete) {
  auto analytics = make();
  server.always(ScriptedReply::misbehave(ScriptedReply::Behaviour::hang));
  // Sets up both places an event can be in when analytics is switched off: twenty on the wire and,
  // after the next track(), one in the queue.
  for (int n = 0; n < 20; ++n) analytics->track(QStringLiteral("a"), props(n));
  ASSERT_TRUE(pumpUntil([&] { return server.hangingCount() == 1; }));
  analytics->track(QStringLiteral("a"), props(20));

  // The checks follow without running the event loop, so clearing the queue, giving up the batch
  // and storing the setting must all be done when setEnabled() returns.
  analytics->setEnabled(false);
  EXPECT_TRUE(analytics->queue().empty());
  EXPECT_FALSE(analytics->isFlushing()) << "the batch on the wire is abandoned";
  EXPECT_FALSE(db->isAnalyticsEnabled());
  analytics->track(QStringLiteral("a"), props(21));
  EXPECT_TRUE(analytics->queue().empty());

  // Switching on again does not bring back what was recorded before.
  analytics->setEnabled(true);
  // The server would now accept a batch, so an event that survived the switch would show up as a
  // second request. The one request counted below is the abandoned one.
  server.always(ScriptedReply::json(Json::object()));
  timers.advanceMs(AnalyticsService::kFlushPeriodMs);
  QCoreApplication::processEvents();
  EXPECT_TRUE(analytics->queue().empty());
  EXPECT_EQ(server.requests.size(), 1u);

  // Off at start: nothing recorded, nothing sent.
  db->setAnalyticsEnabled(false);
  // The setting is stored before the service is built, so the service has to take it from the
  // database and not from a call to setEnabled().
  auto off = make();
  off->track(QStringLiteral("app_launched"));
  EXPECT_TRUE(off->queue().empty());
}

TEST_F(AnalyticsTest, ADefaultBuildSendsNothing) {
  if (!defaultAnalyticsEndpoint().isEmpty()) GTEST_SKIP() << "this build names a capture service";
  auto analytics = make(defaultAnalyticsEndpoint());
  // Tries all three triggers in turn: more than twenty events, the timer and an explicit flush.
  // None may send, and the 25 events stay in the queue.
  for (int n = 0; n < 25; ++n) analytics->track(QStringLiteral("a"), props(n));
  timers.advanceMs(AnalyticsService::kFlushPeriodMs);
  awaitTask(analytics->flush());
  EXPECT_FALSE(analytics->isFlushing());
  EXPECT_EQ(analytics->queue().size(), 25u);
  EXPECT_TRUE(server.requests.empty());
}

}  // namespace
}  // namespace zentu::testing
