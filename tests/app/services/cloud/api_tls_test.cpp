// SPDX-License-Identifier: GPL-3.0-or-later
// The cloud client over TLS, against a server on 127.0.0.1 with a certificate made for the test
// and trusted through the process's default TLS configuration: replies are read whole (also one
// that ends with the connection), an endless one costs no more than its cap, and a certificate
// nobody vouches for ends the request before anything is sent.

#include "api_stream_server.h"
#include "api_test_support.h"
#include "support/peak_memory.h"
#include "support/sanitizer_allowance.h"
#include "trusted_certificate_test.h"


namespace zentu::testing {
namespace {

class ApiTlsTest : public TrustedCertificateTest {
 protected:
  ManualTimerSource timers;
  FixedToken token;
};

TEST_F(ApiTlsTest, ReplyWithItsLengthIsReadOverTls) {
  StreamServer::Plan plan = tlsPlan(StreamServer::Kind::whole);
  plan.body = R"({"cloud_enabled":true,"cloud_photos":3})";
  StreamServer server(plan);
  ApiService api(server.baseUrl(), token.provider(), &timers);
  const CloudStatus status = awaitTask(api.getCloudStatus());
  EXPECT_TRUE(status.cloudEnabled);
  EXPECT_EQ(status.cloudPhotos, 3);
}

TEST_F(ApiTlsTest, ReplyEndingWithTheConnectionIsReadToItsLastByte) {
  StreamServer::Plan plan = tlsPlan(StreamServer::Kind::unframed);
  plan.sendLimit = 600 * 1024;  // many socket buffers' worth, all of it after the header
  StreamServer server(plan);
  ApiService api(server.baseUrl(), token.provider(), &timers);
  const ApiService::Response response =
      awaitTask(api._send(ApiService::Method::get, QStringLiteral("/api/v1/unknown"), false));
  EXPECT_EQ(response.body, QByteArray(600 * 1024, ' '));
}

TEST_F(ApiTlsTest, EndlessReplyAtFullSpeedCostsNoMoreThanTheCap) {
  StreamServer::Plan plan = tlsPlan(StreamServer::Kind::chunked);
  plan.sendLimit = 1024 * kMiB;
  StreamServer server(plan);
  ApiService api(server.baseUrl(), token.provider(), &timers);
  const auto peakBefore = resetPeakKiB();
  try {
    awaitTask(api.embed({QByteArray("\xff\xd8\xff")}));
    FAIL() << "an endless reply was taken";
  } catch (const ApiNetworkException& error) {
    EXPECT_EQ(error.message(), QStringLiteral("reply too large: more than 16777216 bytes for POST /api/v1/embed"));
  }
  ASSERT_TRUE(pumpUntil([&] { return server.closedConnections() >= 1; }));
  // What the server could push: the cap and the kernel's socket buffers on both sides.
  EXPECT_LE(server.bodyBytesSent(), 16 * kMiB + 64 * kMiB);
  // Under the sanitizers every TLS record the server encrypts and the client decrypts passes
  // through blocks of its own, which the quarantine keeps resident in this one process; there
  // the bound on what the server could push above shows that the client held it back.
  if (peakBefore && kSanitizerAllowance == 1) {
    EXPECT_LT(*peakKiB() - *peakBefore, (16 * kMiB + 16 * kMiB) / 1024);
  }
}

TEST_F(ApiTlsTest, CertificateNobodyVouchesForEndsTheRequestUnsent) {
  StreamServer::Plan plan = tlsPlan(StreamServer::Kind::whole);
  plan.body = R"({"cloud_enabled":true,"cloud_photos":3})";
  StreamServer server(plan);
  QSslConfiguration::setDefaultConfiguration(untrusting);
  ApiService api(server.baseUrl(), token.provider(), &timers);
  try {
    awaitTask(api.getCloudStatus());
    FAIL() << "a certificate nobody vouches for was accepted";
  } catch (const ApiNetworkException& error) {
    EXPECT_TRUE(error.message().startsWith(QStringLiteral("tls handshake failed: "))) << error.message().toStdString();
  }
  EXPECT_EQ(server.countOf("/api/v1/cloud/status"), 0);
}

}  // namespace
}  // namespace zentu::testing
