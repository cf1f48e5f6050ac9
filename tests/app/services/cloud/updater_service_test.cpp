// SPDX-License-Identifier: GPL-3.0-or-later
// The update check: the service's sequence and logging over a scripted component, the appcast
// reader on good and bad feeds, and the component of this platform against the stand-in's feed
// (a newer, the same and an older release, an unreachable host, a malformed document).

#include "app/services/cloud/api_transport.h"
#include "app/services/cloud/appcast_feed.h"
#include "app/services/cloud/appcast_updater_backend.h"
#include "app/services/cloud/updater_service.h"
#include "support/await_task.h"
#include "support/cloud_standin_process.h"
#include "support/manual_timer_source.h"

#include <QSignalSpy>
#include <QTcpServer>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace zentu::testing {
namespace {

// Records each call; fails the operations named in `failing`.
class ScriptedBackend final : public UpdaterBackend {
 public:
  // Entries are added in arrival order with their arguments, so comparing the whole list checks
  // the sequence as well as what was passed.
  QStringList calls;
  // Two names have an effect: "feed", looked up in setFeedURL, and "check", looked up in
  // checkForUpdates. The interval and the callback registration cannot be made to fail.
  QStringList failing;
  // Empty until the service registers its callback during init(). A test plays the component by
  // calling it, and calling it before that throws std::bad_function_call.
  std::function<void(AvailableUpdate)> downloaded;

  QCoro::Task<void> setFeedURL(QString url) override {
    // Recorded before the throw below, so a failed call still appears in `calls`.
    calls << QStringLiteral("feed ") + url;
    if (failing.contains(QStringLiteral("feed"))) throw std::runtime_error("component missing");
    // This co_return makes the function a coroutine. The throw above is therefore kept in the task
    // and reaches whoever awaits it, instead of leaving the call itself.
    co_return;
  }
  QCoro::Task<void> setScheduledCheckInterval(qint64 seconds) override {
    calls << QStringLiteral("interval %1").arg(seconds);
    co_return;
  }
  QCoro::Task<void> checkForUpdates(bool background) override {
    // QString::arg writes the bool as a number, so the entry reads background=0 or background=1.
    calls << QStringLiteral("check background=%1").arg(background);
    if (failing.contains(QStringLiteral("check"))) throw std::runtime_error("feed unreachable");
    co_return;
  }
  void onUpdateDownloaded(std::function<void(AvailableUpdate)> callback) override {
    calls << QStringLiteral("callback");
    downloaded = std::move(callback);
  }
};

TEST(UpdaterServiceTest, InitSetsTheFeedTheDailyIntervalThenListens) {
  ScriptedBackend backend;
  UpdateReadyState state;
  QStringList log;
  UpdaterService service(backend, QStringLiteral("http://127.0.0.1:9/appcast/linux.xml"), state,
                         [&log](const QString& line) { log << line; });
  awaitTask(service.init());
  // The list is compared whole, so an extra or reordered call fails too. The interval is in
  // seconds: 24 * 60 * 60 = 86400.
  EXPECT_EQ(backend.calls, QStringList({QStringLiteral("feed http://127.0.0.1:9/appcast/linux.xml"),
                                        QStringLiteral("interval 86400"), QStringLiteral("callback")}));
  // The service's argument means the opposite of the component's: it says whether the user asked.
  // Left out, it counts as a user's check and arrives as background=0, while false arrives as
  // background=1.
  awaitTask(service.checkForUpdates());
  awaitTask(service.checkForUpdates(false));
  // mid(3) drops the three entries that init() made above.
  EXPECT_EQ(backend.calls.mid(3), QStringList({QStringLiteral("check background=0"), QStringLiteral("check background=1")}));
  EXPECT_TRUE(log.isEmpty());
}

TEST(UpdaterServiceTest, AnEmptyFeedDoesNothingAndLogsNothing) {
  ScriptedBackend backend;
  // Both operations are set to fail so that a call slipping through would leave a trace twice, in
  // `calls` and as a logged failure.
  backend.failing = {QStringLiteral("feed"), QStringLiteral("check")};
  UpdateReadyState state;
  QStringList log;
  UpdaterService service(backend, QString(), state, [&log](const QString& line) { log << line; });
  EXPECT_FALSE(service.isEnabled());
  awaitTask(service.init());
  awaitTask(service.checkForUpdates());
  EXPECT_TRUE(backend.calls.isEmpty());
  EXPECT_TRUE(log.isEmpty());
}

TEST(UpdaterServiceTest, FailuresAreLoggedOnlyAndStopTheSetUp) {
  ScriptedBackend backend;
  backend.failing = {QStringLiteral("feed"), QStringLiteral("check")};
  UpdateReadyState state;
  QStringList log;
  UpdaterService service(backend, QStringLiteral("http://127.0.0.1:9/feed"), state,
                         [&log](const QString& line) { log << line; });
  // The task is awaited inside the macro, so an exception kept in it would surface here. The
  // service has to catch it and turn it into a log line.
  EXPECT_NO_THROW(awaitTask(service.init()));
  // The interval is not set and no callback registered.
  EXPECT_EQ(backend.calls, QStringList({QStringLiteral("feed http://127.0.0.1:9/feed")}));
  // A failed init() does not switch the service off: the check still reaches the component, whose
  // own failure makes the second log line.
  EXPECT_NO_THROW(awaitTask(service.checkForUpdates()));
  // An ASSERT, because the lines below index into the log.
  ASSERT_EQ(log.size(), 2);
  EXPECT_EQ(log[0], QStringLiteral("UpdaterService.init failed (non-fatal): component missing"));
  EXPECT_EQ(log[1], QStringLiteral("UpdaterService.checkForUpdates failed (non-fatal): feed unreachable"));
  EXPECT_FALSE(state.ready());
}

// Each service has its own component, and the two are linked through `state` alone. Just `root` is
// initialised, so whatever `about` reports must have come through the shared object.
TEST(UpdaterServiceTest, TwoServicesShareTheOneReadyState) {
  ScriptedBackend first;
  ScriptedBackend second;
  UpdateReadyState state;
  UpdaterService root(first, QStringLiteral("http://127.0.0.1:9/feed"), state);
  UpdaterService about(second, QStringLiteral("http://127.0.0.1:9/feed"), state);
  awaitTask(root.init());
  // Attached after init() and before the first report, so it counts the changes caused by the two
  // reports below.
  QSignalSpy changes(&state, &UpdateReadyState::changed);
  first.downloaded(AvailableUpdate{QStringLiteral("2.0.0+1"), QStringLiteral("https://example.org/zentu")});
  EXPECT_TRUE(about.updateReady().ready());
  EXPECT_EQ(about.updateReady().update()->version, QStringLiteral("2.0.0+1"));
  // The same version and link reported again is no change, so the signal count stays at one.
  first.downloaded(AvailableUpdate{QStringLiteral("2.0.0+1"), QStringLiteral("https://example.org/zentu")});
  EXPECT_EQ(changes.count(), 1);
}

TEST(AppcastTest, VersionsCompareByNumberThenBuild) {
  struct Case {
    const char* a;
    const char* b;
    int expected;  // sign of a <=> b
  };
  const std::vector<Case> cases = {
      {"1.0.1+73", "1.0.1+73", 0}, {"1.0.10", "1.0.9", 1}, {"1.2", "1.2.0", 0},     {"1.0.1+74", "1.0.1+73", 1},
      {"0.9.9+999", "1.0.0+1", -1}, {"2", "1.99.99", 1},   {"1.0.1", "1.0.1+1", -1},
      // A build of the repository names its commit after the build number, as About shows it.
      {"0.1.0+637.aad8d2b", "0.1.0+637", 0}, {"0.1.0+637.aad8d2b.dirty", "0.1.0+638", -1},
  };
  for (const Case& c : cases) {
    const auto a = ReleaseVersion::parse(QString::fromLatin1(c.a));
    const auto b = ReleaseVersion::parse(QString::fromLatin1(c.b));
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    const auto order = *a <=> *b;
    // The result of <=> is an ordering type that compares with a literal 0 but is no int, so it is
    // reduced to -1, 0 or 1 to match the table.
    const int sign = order < 0 ? -1 : (order > 0 ? 1 : 0);
    EXPECT_EQ(sign, c.expected) << c.a << " vs " << c.b;
  }
  // Whatever follows the build number after a dot is accepted, as in 637.aad8d2b above, but the
  // number itself must be there: "1.0+.abc" and "1.0+x.5" are refused. The other entries have a
  // prefix, an empty part, a sign, trailing text or no version before the plus.
  for (const char* bad : {"", "v1.0", "1..2", "1.0+", "1.0+x", "1.-1", "1.0 beta", "+5", "1.0+.abc", "1.0+x.5"}) {
    EXPECT_FALSE(ReleaseVersion::parse(QString::fromLatin1(bad))) << bad;
  }
}

TEST(AppcastTest, ReadsItemsAndRefusesWhatIsNoFeed) {
  const QByteArray good =
      "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Z</title>"
      "<item><title>a</title><version>1.1.0+80</version><link>https://example.org/1.1</link></item>"
      "<item><version>1.3.0+90</version><link>https://example.org/1.3</link></item>"
      "<item><version>1.2.0+85</version><link>https://example.org/1.2</link></item>"
      "</channel></rss>";
  // The highest version stands in the middle of the feed, so taking the first or the last item
  // would fail the test. Two of the items have no title, which is allowed.
  const std::vector<AppcastItem> items = parseAppcast(good);
  ASSERT_EQ(items.size(), 3u);
  const auto newest = newestUpdate(items, *ReleaseVersion::parse(QStringLiteral("1.0.1+73")));
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->versionText, QStringLiteral("1.3.0+90"));
  EXPECT_EQ(newest->link, QStringLiteral("https://example.org/1.3"));
  // A release equal to the running version is no update: the comparison is strict.
  EXPECT_FALSE(newestUpdate(items, *ReleaseVersion::parse(QStringLiteral("1.3.0+90"))));

  const std::vector<QByteArray> bad = {
      "",
      "not xml at all",
      "<rss version=\"2.0\"><channel><item><version>1.0",
      "<feed><entry/></feed>",
      "<rss><channel><item><version>later</version><link>https://example.org</link></item></channel></rss>",
      "<rss><channel><item><version>2.0</version><link>javascript:alert(1)</link></item></channel></rss>",
      "<rss><channel><item><version>2.0</version></item></channel></rss>",
      // An entity that would expand without bound is refused, not expanded.
      "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
      "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]><rss><channel><title>&e;&e;&e;&e;&e;&e;</title>"
      "<item><version>bad</version></item></channel></rss>",
  };
  for (const QByteArray& document : bad) {
    // The exception type matters: any other type fails the test as well. An unusable version or
    // link is refused with an error, not returned as an empty list.
    EXPECT_THROW(parseAppcast(document), AppcastError) << document.toStdString();
  }
}

// The stand-in's feed, shaped by its test controls.
class AppcastBackendTest : public ::testing::Test {
 protected:
  // The test controls provide the /_test/appcast address that offer() posts to. The fixture is
  // built anew for each test, so no feed carries over from one to the next.
  CloudStandinProcess standin{CloudStandinProcess::Options{.testControls = true}};
  ManualTimerSource timers;

  void offer(const QByteArray& json) {
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(standin.baseUrl() + QStringLiteral("/_test/appcast"));
    request.body = json;
    request.sendsContentLength = true;
    request.maxBodyBytes = 4096;
    HttpExchange exchange(std::move(request));
    bool done = false;
    exchange.start([&done] { done = true; });
    // The exchange finishes through the event loop, so the loop must be run here for the callback
    // to come.
    waitUntil([&done] { return done; });
    ASSERT_EQ(exchange.status(), 200) << exchange.body().toStdString();
  }

  // Gives up after 20 seconds of real time without reporting it, so a caller must check the result
  // afterwards.
  static void waitUntil(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(20'000);
    while (!condition() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }

  // What one check left behind, by channel: `update` is what the ready state holds, `lines` what
  // the backend tells the user, and `log` what the service logs.
  struct Outcome {
    std::optional<AvailableUpdate> update;
    QStringList lines;
    QStringList log;
  };

  // A user-initiated check by a service over the backend, for a program of `running`.
  Outcome check(const QString& running, const QString& feedUrl) {
    // The backend and the state are declared before the service that refers to them, so they
    // outlive it.
    AppcastUpdaterBackend backend(running, timers);
    UpdateReadyState state;
    Outcome outcome;
    UpdaterService service(backend, feedUrl, state, [&outcome](const QString& line) { outcome.log << line; });
    QObject::connect(&backend, &AppcastUpdaterBackend::userCheckFinished,
                     [&outcome](const QString& line) { outcome.lines << line; });
    // init() must come first: it hands over the feed address and registers the callback through
    // which a found update reaches `state`.
    awaitTask(service.init());
    awaitTask(service.checkForUpdates());
    // Read as soon as the check's task ends, with no further event processing: the update and the
    // user's line must both have arrived by then. `state` is local and ends with this function.
    outcome.update = state.update();
    return outcome;
  }

  QString feed() const { return standin.baseUrl() + QStringLiteral("/appcast/linux.xml"); }
};

TEST_F(AppcastBackendTest, NewerSameAndOlderReleases) {
  offer(R"({"releases": [{"version": "1.0.1+73", "link": "https://example.org/zentu/1.0.1"},
                         {"version": "1.4.0+99", "link": "https://example.org/zentu/1.4.0"}]})");
  // The outcomes are named after the running program, not the release: `older` runs 1.0.1+73 and
  // is offered 1.4.0+99, the higher of the two.
  const Outcome older = check(QStringLiteral("1.0.1+73"), feed());
  ASSERT_TRUE(older.update);
  EXPECT_EQ(*older.update, (AvailableUpdate{QStringLiteral("1.4.0+99"), QStringLiteral("https://example.org/zentu/1.4.0")}));
  EXPECT_EQ(older.lines,
            QStringList({QStringLiteral("Zentu 1.4.0+99 is available at https://example.org/zentu/1.4.0")}));
  EXPECT_TRUE(older.log.isEmpty());

  const Outcome same = check(QStringLiteral("1.4.0+99"), feed());
  EXPECT_FALSE(same.update);
  EXPECT_EQ(same.lines, QStringList({AppcastUpdaterBackend::kUpToDate}));

  // A program newer than every release: nothing is offered, never a downgrade.
  const Outcome newer = check(QStringLiteral("2.0.0+1"), feed());
  EXPECT_FALSE(newer.update);
  EXPECT_EQ(newer.lines, QStringList({AppcastUpdaterBackend::kUpToDate}));
}

TEST_F(AppcastBackendTest, MalformedAndUnreachableFeedsAreLoggedAndTold) {
  offer(R"({"malformed": true})");
  const Outcome malformed = check(QStringLiteral("1.0.1+73"), feed());
  EXPECT_FALSE(malformed.update);
  ASSERT_EQ(malformed.log.size(), 1);
  // One failure is told twice: the service logs it with this prefix, and the backend words it for
  // the user with the one checked below.
  EXPECT_TRUE(malformed.log[0].startsWith(QStringLiteral("UpdaterService.checkForUpdates failed (non-fatal): ")));
  ASSERT_EQ(malformed.lines.size(), 1);
  EXPECT_TRUE(malformed.lines[0].startsWith(QStringLiteral("Couldn't check for updates: ")));

  // A port nothing listens on.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  // listen() without a port lets the system choose a free one. It has to be read before close(),
  // after which serverPort() returns 0.
  const quint16 port = closed.serverPort();
  closed.close();
  const Outcome unreachable =
      check(QStringLiteral("1.0.1+73"), QStringLiteral("http://127.0.0.1:%1/appcast/linux.xml").arg(port));
  EXPECT_FALSE(unreachable.update);
  ASSERT_EQ(unreachable.log.size(), 1);
  EXPECT_TRUE(unreachable.log[0].contains(QStringLiteral("unreachable"))) << unreachable.log[0].toStdString();

  // A page that is not there.
  const Outcome missing = check(QStringLiteral("1.0.1+73"), standin.baseUrl() + QStringLiteral("/appcast/none.xml"));
  ASSERT_EQ(missing.log.size(), 1);
  // The malformed feed set above plays no part here, since this address is a different one. The
  // HTTP status has to appear in the logged text.
  EXPECT_TRUE(missing.log[0].contains(QStringLiteral("HTTP 404"))) << missing.log[0].toStdString();
}

TEST_F(AppcastBackendTest, ScheduledChecksRunOnTheTimersInTheBackground) {
  offer(R"({"releases": [{"version": "9.0.0+1", "link": "https://example.org/zentu/9"}]})");
  AppcastUpdaterBackend backend(QStringLiteral("1.0.1+73"), timers);
  UpdateReadyState state;
  UpdaterService service(backend, feed(), state);
  QStringList lines;
  QObject::connect(&backend, &AppcastUpdaterBackend::userCheckFinished, [&lines](const QString& line) { lines << line; });
  awaitTask(service.init());
  // One millisecond short of the interval: with 86400 seconds that is 86,399,999 ms. The single
  // step further down then reaches it exactly, which pins the moment of the check.
  timers.advanceMs(UpdaterService::kCheckIntervalSeconds * 1000 - 1);
  QCoreApplication::processEvents();
  EXPECT_FALSE(state.ready());
  timers.advanceMs(1);
  waitUntil([&state] { return state.ready(); });
  // Repeated as a check because waitUntil returns quietly when its time is up.
  EXPECT_TRUE(state.ready());
  // A background check shows nothing of its own.
  EXPECT_TRUE(lines.isEmpty());
  // And the next one is armed.
  EXPECT_EQ(timers.pendingCount(), 1u);
}

// Without an account the program asks the feed nothing on its own: the background check and the
// scheduled ones end without a request (an offered update stays unseen); a check the user asks
// for still goes.
TEST_F(AppcastBackendTest, WithoutAnAccountOnlyTheUsersOwnCheckAsksTheFeed) {
  offer(R"({"releases": [{"version": "9.0.0+1", "link": "https://example.org/zentu/9"}]})");
  bool account = false;
  // The backend takes the account question as a function, and `account` stays false for the whole
  // test.
  AppcastUpdaterBackend backend(QStringLiteral("1.0.1+73"), timers, [&account] { return account; });
  UpdateReadyState state;
  UpdaterService service(backend, feed(), state);
  awaitTask(service.init());
  awaitTask(service.checkForUpdates(false));
  timers.advanceMs(UpdaterService::kCheckIntervalSeconds * 1000);
  // Nothing signals that a check was held back, so the loop is run a number of times to give a
  // wrongly started request a chance to show.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(state.ready());

  // Still without an account, and the same feed now gives the update. This shows that the release
  // was on offer all along and that the earlier checks did not ask for it.
  awaitTask(service.checkForUpdates(true));
  EXPECT_TRUE(state.ready());
}

}  // namespace
}  // namespace zentu::testing
