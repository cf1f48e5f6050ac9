// SPDX-License-Identifier: GPL-3.0-or-later
// The cloud client through a proxy, as a user behind a company's proxy reaches the service:
// https goes through a CONNECT tunnel to the address asked for, with the same certificate
// checks, reply caps and failures as without it; plain http goes as an absolute-form request;
// no_proxy takes an address past the proxy; a proxy that refuses is a network failure.

#include "api_stream_server.h"
#include "api_test_support.h"
#include "support/test_proxy.h"
#include "trusted_certificate_test.h"

#include "app/services/cloud/api_transport.h"
#include "app/services/cloud/http_session.h"


namespace zentu::testing {
namespace {

// Runs the cloud client against local servers with a recording proxy between them, and judges the
// route from both ends: proxy.targets holds what the proxy was asked for, the server's counters
// what reached it. The fixture points the proxy variables at that proxy before a test body builds
// its ApiService, so a test that needs other settings changes them ahead of that line. A tunnel is
// recorded as host:port, a plain request as its full URL. The last test leaves ApiService out and
// drives one HttpExchange with a proxy named by a DesktopProxy.
class ApiProxyTest : public TrustedCertificateTest {
 protected:
  static QByteArray tunnelTo(const StreamServer& server) {
    return "127.0.0.1:" + QByteArray::number(QUrl(server.baseUrl()).port());
  }

  ManualTimerSource timers;
  FixedToken token;
  // Stays above the environment members: they are initialised from proxy.url(), and members are
  // built in the order they are declared.
  TestProxy proxy;
  ScopedEnvironment httpsProxy{"https_proxy", proxy.url().toLatin1()};
  ScopedEnvironment httpProxy{"http_proxy", proxy.url().toLatin1()};
  // Emptied so that a no_proxy set on the machine running the tests cannot take the loopback
  // servers past the proxy.
  ScopedEnvironment noProxy{"no_proxy", ""};
};

TEST_F(ApiProxyTest, HttpsGoesThroughATunnelToTheServiceAndIsVerifiedThere) {
  StreamServer server(tlsPlan(StreamServer::Kind::whole, R"({"cloud_enabled":true,"cloud_photos":3})"));
  ApiService api(server.baseUrl(), token.provider(), &timers);
  const CloudStatus status = awaitTask(api.getCloudStatus());
  EXPECT_EQ(status.cloudPhotos, 3);
  EXPECT_EQ(proxy.targets, QList<QByteArray>{tunnelTo(server)});
  EXPECT_EQ(server.countOf("/api/v1/cloud/status"), 1);
}

TEST_F(ApiProxyTest, CertificateNobodyVouchesForIsRefusedThroughTheTunnelToo) {
  StreamServer server(tlsPlan(StreamServer::Kind::whole, R"({"cloud_enabled":true,"cloud_photos":3})"));
  // Qt keeps this default for the whole process, so it is swapped before the client is built.
  QSslConfiguration::setDefaultConfiguration(untrusting);
  ApiService api(server.baseUrl(), token.provider(), &timers);
  try {
    awaitTask(api.getCloudStatus());
    FAIL() << "a certificate nobody vouches for was accepted behind a proxy";
  } catch (const ApiNetworkException& error) {
    EXPECT_TRUE(error.message().startsWith(QStringLiteral("tls handshake failed: "))) << error.message().toStdString();
  }
  // The tunnel did open; with no request counted at the server, the failure came in the handshake,
  // before the request was delivered.
  EXPECT_EQ(proxy.targets, QList<QByteArray>{tunnelTo(server)});
  EXPECT_EQ(server.countOf("/api/v1/cloud/status"), 0);
}

TEST_F(ApiProxyTest, EndlessReplyThroughTheTunnelStopsAtTheCap) {
  StreamServer::Plan plan = tlsPlan(StreamServer::Kind::chunked);
  // 1024 MiB is 64 times the 16 MiB (16777216 bytes) cap, so the server does not run dry before
  // the client has to stop.
  plan.sendLimit = 1024 * kMiB;
  StreamServer server(plan);
  ApiService api(server.baseUrl(), token.provider(), &timers);
  try {
    awaitTask(api.embed({QByteArray("\xff\xd8\xff")}));
    FAIL() << "an endless reply was taken";
  } catch (const ApiNetworkException& error) {
    EXPECT_EQ(error.message(), QStringLiteral("reply too large: more than 16777216 bytes for POST /api/v1/embed"));
  }
  // An oversized reply is thrown as a network exception yet leaves the service online, unlike a
  // refusing proxy.
  EXPECT_TRUE(api.isOnline());
  // Waits for the connection to close first, as the count of bytes sent could still be growing
  // until then.
  ASSERT_TRUE(pumpUntil([&] { return server.closedConnections() >= 1; }));
  // The cap, the proxy's buffers and the kernel's on every side: nowhere near the gigabyte.
  EXPECT_LE(server.bodyBytesSent(), 16 * kMiB + 64 * kMiB);
  EXPECT_EQ(proxy.targets, QList<QByteArray>{tunnelTo(server)});
}

TEST_F(ApiProxyTest, PlainHttpGoesAsAnAbsoluteRequestAndStatusesKeepTheirKinds) {
  ScriptedServer server;
  server.always(ScriptedReply::json({{"detail", "slow down"}}, 429));
  ApiService api(server.baseUrl(), token.provider(), &timers);
  EXPECT_EQ(failureKind(api.getCloudStatus()), QStringLiteral("ApiRateLimitException"));
  ASSERT_EQ(proxy.targets.size(), 1);
  // The full URL, not host:port, shows that no tunnel was opened for plain http.
  EXPECT_EQ(proxy.targets[0], server.baseUrl().toLatin1() + "/api/v1/cloud/status");
  ASSERT_EQ(server.requests.size(), 1u);
  EXPECT_EQ(server.requests[0].headers.value("authorization"), "Bearer test-session-token");
}

TEST_F(ApiProxyTest, RequestWithAnEffectDroppedBehindTheProxyIsNotSentAgain) {
  StreamServer::Plan plan = tlsPlan(StreamServer::Kind::keepAliveThenDrop, R"({"cloud_enabled":true,"cloud_photos":0})");
  StreamServer server(plan);
  ApiService api(server.baseUrl(), token.provider(), &timers);
  // This GET has to succeed first: it leaves a kept-alive connection that the login might
  // otherwise reuse.
  awaitTask(api.getCloudStatus());
  EXPECT_EQ(failureKind(api.login(QStringLiteral("ana@example.org"), QStringLiteral("pw"))),
            QStringLiteral("ApiNetworkException"));
  // The result is ignored on purpose: the wait gives a late resend time to show up, and running
  // out of time is the good outcome.
  pumpUntil([&] { return server.countOf("/api/v1/auth/login") > 1; }, 300);
  EXPECT_EQ(server.countOf("/api/v1/auth/login"), 1);
  EXPECT_FALSE(api.isOnline());
  // The sign-in asked for a tunnel of its own rather than the one the GET left open.
  EXPECT_EQ(proxy.targets, QList<QByteArray>({tunnelTo(server), tunnelTo(server)}));
}

TEST_F(ApiProxyTest, AddressNamedInNoProxyGoesPastTheProxy) {
  StreamServer server(tlsPlan(StreamServer::Kind::whole, R"({"cloud_enabled":true,"cloud_photos":5})"));
  // Overrides the fixture's empty value for this test and, being a local, is undone before the
  // fixture's own member.
  ScopedEnvironment bypass("no_proxy", "127.0.0.1");
  ApiService api(server.baseUrl(), token.provider(), &timers);
  EXPECT_EQ(awaitTask(api.getCloudStatus()).cloudPhotos, 5);
  EXPECT_TRUE(proxy.targets.isEmpty()) << proxy.targets.value(0).toStdString();
}

TEST_F(ApiProxyTest, ProxyThatRefusesIsANetworkFailure) {
  StreamServer server(tlsPlan(StreamServer::Kind::whole, R"({"cloud_enabled":true,"cloud_photos":5})"));
  proxy.refuse = true;
  ApiService api(server.baseUrl(), token.provider(), &timers);
  try {
    awaitTask(api.getCloudStatus());
    FAIL() << "a request the proxy refused succeeded";
  } catch (const ApiNetworkException& error) {
    EXPECT_TRUE(error.message().startsWith(QStringLiteral("network unreachable: "))) << error.message().toStdString();
  }
  EXPECT_FALSE(api.isOnline());
  // One entry means the refused request was recorded and not tried again; the zero below means the
  // client did not fall back to a direct connection.
  EXPECT_EQ(proxy.targets.size(), 1);
  EXPECT_EQ(server.countOf("/api/v1/cloud/status"), 0);
}

// The desktop's proxy setting alone, with none in the environment, is honoured too.
class NamedProxy final : public DesktopProxy {
 public:
  explicit NamedProxy(QByteArray address) : _address(std::move(address)) {}
  // Ignores the URL, so every address gets the same proxy.
  std::optional<QByteArray> proxyFor(const QUrl&) const override { return _address; }

 private:
  QByteArray _address;
};

TEST(DesktopProxyTest, ProxyTheDesktopNamesCarriesTheExchange) {
  TestProxy proxy;
  // This test has no fixture, so variables set on the machine are blanked here; otherwise they
  // could supply a proxy in place of the desktop's.
  ScopedEnvironment noHttpsProxy("https_proxy", "");
  ScopedEnvironment noHttpProxy("http_proxy", "");
  ScriptedServer server;
  server.always(ScriptedReply::raw(200, "{}"));
  HttpRequest request;
  request.method = "GET";
  request.url = QUrl(server.baseUrl() + QStringLiteral("/plain"));
  request.maxBodyBytes = 1024;
  HttpExchange exchange(std::move(request), HttpSession::create(std::make_shared<NamedProxy>(proxy.url().toLatin1())));
  // The callback does nothing because completion is polled through isFinished() below.
  exchange.start([] {});
  ASSERT_TRUE(pumpUntil([&] { return exchange.isFinished(); }));
  EXPECT_EQ(exchange.failure(), HttpExchange::Failure::none) << exchange.errorText().toStdString();
  EXPECT_EQ(exchange.body(), "{}");
  EXPECT_EQ(proxy.targets, QList<QByteArray>{server.baseUrl().toLatin1() + "/plain"});
}

}  // namespace
}  // namespace zentu::testing
