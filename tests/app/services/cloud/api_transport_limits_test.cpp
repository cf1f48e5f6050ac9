// SPDX-License-Identifier: GPL-3.0-or-later
// What the cloud client refuses to do for a hostile or broken server: hold a reply of any size,
// wait past its time limit for a body that drips in, send a request with an effect twice, put a
// secret it sent into a failure text, or talk plain http to another computer.

#include "api_stream_server.h"
#include "api_test_support.h"
#include "support/peak_memory.h"
#include "support/sanitizer_allowance.h"

#include <QFile>

namespace zentu::testing {
namespace {

// ---- Reply size

class ApiReplyCapTest : public ::testing::Test {
 protected:
  ManualTimerSource timers;
  FixedToken token;
};

TEST_F(ApiReplyCapTest, ReplyAtTheCapIsTakenAndOneByteMoreIsRefused) {
  ScriptedServer server;
  ApiService api(server.baseUrl(), token.provider(), &timers);
  // An endpoint the client has no rule for gets 1 MiB.
  const auto fetch = [&](qint64 size) {
    server.always(ScriptedReply::raw(200, QByteArray(size, ' ')));
    return api._send(ApiService::Method::get, QStringLiteral("/api/v1/unknown"), false);
  };
  EXPECT_EQ(awaitTask(fetch(kMiB)).body.size(), kMiB);
  try {
    awaitTask(fetch(kMiB + 1));
    FAIL() << "a reply over the cap was taken";
  } catch (const ApiNetworkException& error) {
    EXPECT_EQ(error.message(), QStringLiteral("reply too large: more than 1048576 bytes for GET /api/v1/unknown"));
  }
  EXPECT_TRUE(api.isOnline());  // the service answered
  // The client still works after refusing a reply.
  EXPECT_EQ(awaitTask(fetch(10)).body.size(), 10);
}

struct HugeBodyCase {
  const char* name;
  StreamServer::Kind kind;
  std::function<QCoro::Task<void>(ApiService&)> call;
  qint64 cap;
  QString message;
};

void PrintTo(const HugeBodyCase& c, std::ostream* os) { *os << c.name; }

std::vector<HugeBodyCase> hugeBodyCases() {
  const auto login = [](ApiService& api) {
    return discard(api.login(QStringLiteral("ana@example.org"), QStringLiteral("pw")));
  };
  const auto embed = [](ApiService& api) { return discard(api.embed({QByteArray("\xff\xd8\xff")})); };
  const QString loginMessage = QStringLiteral("reply too large: more than 65536 bytes for POST /api/v1/auth/login");
  const QString embedMessage = QStringLiteral("reply too large: more than 16777216 bytes for POST /api/v1/embed");
  return {
      {"SignInAnnouncingTwoGibibytes", StreamServer::Kind::fixed, login, 64 * 1024, loginMessage},
      {"SignInWithAnEndlessChunkedBody", StreamServer::Kind::chunked, login, 64 * 1024, loginMessage},
      {"EmbeddingsAnnouncingTwoGibibytes", StreamServer::Kind::fixed, embed, 16 * kMiB, embedMessage},
      {"EmbeddingsWithAnEndlessChunkedBody", StreamServer::Kind::chunked, embed, 16 * kMiB, embedMessage},
  };
}

class ApiHugeBodyTest : public ApiReplyCapTest, public ::testing::WithParamInterface<HugeBodyCase> {};

TEST_P(ApiHugeBodyTest, ReadingStopsAtTheEndpointsCapWithoutHoldingTheBody) {
  const HugeBodyCase& c = GetParam();
  StreamServer::Plan plan;
  plan.kind = c.kind;
  plan.announced = 2 * 1024 * kMiB;
  plan.sendLimit = 512 * kMiB;  // the server gives up there; a client reading on gets it all
  // At a fast link's pace (about 130 Mbit/s); ApiFullSpeedTest below sends as fast as loopback
  // goes.
  plan.bytesPerMs = 16 * 1024;
  StreamServer server(plan);
  ApiService api(server.baseUrl(), token.provider(), &timers);
  const auto peakBefore = resetPeakKiB();

  try {
    awaitTask(c.call(api));
    FAIL() << "a reply of gigabytes was taken";
  } catch (const ApiNetworkException& error) {
    EXPECT_EQ(error.message(), c.message);
  }
  ASSERT_TRUE(pumpUntil([&] { return server.closedConnections() >= 1; }));
  // What the server could push: the cap, the client's socket buffer just past it, and the
  // kernel's socket buffers on both sides.
  EXPECT_LE(server.bodyBytesSent(), c.cap + 32 * kMiB);
  // The sanitizers' shadow memory and quarantine add to every allocation.
  const qint64 slack = kSanitizerAllowance > 1 ? 2 : 1;
  if (peakBefore) EXPECT_LT(peakKiB().value_or(0) - *peakBefore, slack * (c.cap + 64 * kMiB) / 1024);
}

INSTANTIATE_TEST_SUITE_P(Hostile, ApiHugeBodyTest, ::testing::ValuesIn(hugeBodyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The same replies sent as fast as loopback goes, and the other replies that never end: the
// client reads the socket no faster than it takes the reply, so the server is held back by the
// kernel's buffers and the process holds about the cap, whatever the server sends.
struct FullSpeedCase {
  const char* name;
  StreamServer::Kind kind;
  std::function<QCoro::Task<void>(ApiService&)> call;
  qint64 cap;
  QString message;
};

void PrintTo(const FullSpeedCase& c, std::ostream* os) { *os << c.name; }

std::vector<FullSpeedCase> fullSpeedCases() {
  const auto login = [](ApiService& api) {
    return discard(api.login(QStringLiteral("ana@example.org"), QStringLiteral("pw")));
  };
  const auto embed = [](ApiService& api) { return discard(api.embed({QByteArray("\xff\xd8\xff")})); };
  const QString loginMessage = QStringLiteral("reply too large: more than 65536 bytes for POST /api/v1/auth/login");
  const QString embedMessage = QStringLiteral("reply too large: more than 16777216 bytes for POST /api/v1/embed");
  const QString headerMessage =
      QStringLiteral("reply too large: a header section of more than 65536 bytes for POST /api/v1/auth/login");
  using K = StreamServer::Kind;
  return {
      {"SignInWithAnEndlessChunkedBody", K::chunked, login, 64 * 1024, loginMessage},
      {"EmbeddingsWithAnEndlessChunkedBody", K::chunked, embed, 16 * kMiB, embedMessage},
      {"SignInWithAnEndlessBodyOfNoLength", K::unframed, login, 64 * 1024, loginMessage},
      {"EmbeddingsWithAnEndlessBodyOfNoLength", K::unframed, embed, 16 * kMiB, embedMessage},
      {"SignInWithHeaderLinesThatNeverEnd", K::endlessHeaderLines, login, 64 * 1024, headerMessage},
      {"SignInWithAHeaderLineThatNeverEnds", K::endlessHeaderLine, login, 64 * 1024, headerMessage},
  };
}

class ApiFullSpeedTest : public ApiReplyCapTest, public ::testing::WithParamInterface<FullSpeedCase> {};

TEST_P(ApiFullSpeedTest, EndlessReplyAtFullSpeedCostsNoMoreThanTheCap) {
  const FullSpeedCase& c = GetParam();
  StreamServer::Plan plan;
  plan.kind = c.kind;
  plan.sendLimit = 1024 * kMiB;  // the server gives up there; a client reading on gets it all
  StreamServer server(plan);
  ApiService api(server.baseUrl(), token.provider(), &timers);
  const auto peakBefore = resetPeakKiB();

  try {
    awaitTask(c.call(api));
    FAIL() << "an endless reply was taken";
  } catch (const ApiNetworkException& error) {
    EXPECT_EQ(error.message(), c.message);
  }
  EXPECT_TRUE(api.isOnline());  // the service answered; the answer is refused
  ASSERT_TRUE(pumpUntil([&] { return server.closedConnections() >= 1; }));
  // What the server could push: the cap and the kernel's socket buffers on both sides (the
  // receiving one grows to tens of MiB on loopback).
  EXPECT_LE(server.bodyBytesSent(), c.cap + 64 * kMiB);
  // The sanitizers' shadow memory and quarantine add to every allocation.
  const qint64 slack = kSanitizerAllowance > 1 ? 2 : 1;
  if (peakBefore) EXPECT_LT(peakKiB().value_or(0) - *peakBefore, slack * (c.cap + 16 * kMiB) / 1024);
}

INSTANTIATE_TEST_SUITE_P(Hostile, ApiFullSpeedTest, ::testing::ValuesIn(fullSpeedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApiReplyCapTest, BodyDrippingInPastTheTimeLimitEndsAtTheLimit) {
  StreamServer::Plan plan;
  plan.kind = StreamServer::Kind::drip;
  plan.body = QByteArray(R"({"cloud_enabled":true,"cloud_photos":0})") + QByteArray(4000, ' ');
  plan.dripIntervalMs = 2;
  StreamServer server(plan);
  ApiService api(server.baseUrl(), token.provider(), &timers);
  auto task = api.getCloudStatus();
  ASSERT_TRUE(pumpUntil([&] { return server.bodyBytesSent() >= 5; }));
  timers.advanceMs(119'999);
  EXPECT_TRUE(api.isOnline());
  timers.advanceMs(1);
  try {
    awaitTask(std::move(task));
    FAIL() << "a dripping body outlasted the time limit";
  } catch (const ApiNetworkException& error) {
    EXPECT_EQ(error.message(), QStringLiteral("request timed out after 120s: GET /api/v1/cloud/status"));
  }
  // The client hung up; the server stops dripping.
  ASSERT_TRUE(pumpUntil([&] { return server.closedConnections() == 1; }));
  EXPECT_LT(server.bodyBytesSent(), server.plan().body.size());
}

// ---- Requests with an effect are sent once

struct SendOnceCase {
  const char* name;
  QByteArray path;
  std::function<QCoro::Task<void>(ApiService&)> call;
};

void PrintTo(const SendOnceCase& c, std::ostream* os) { *os << c.name; }

std::vector<SendOnceCase> sendOnceCases() {
  const QString email = QStringLiteral("ana@example.org");
  return {
      {"SignIn", "/api/v1/auth/login", [=](ApiService& a) { return discard(a.login(email, QStringLiteral("pw"))); }},
      {"SignUp", "/api/v1/auth/register",
       [=](ApiService& a) {
         return discard(a.registerAccount(email, QStringLiteral("A"), QStringLiteral("B"), false, QStringLiteral("pw")));
       }},
      {"PasswordResetMail", "/api/v1/auth/password-reset",
       [=](ApiService& a) { return discard(a.requestPasswordReset(email)); }},
      {"PasswordResetConfirm", "/api/v1/auth/password-reset/confirm",
       [=](ApiService& a) {
         return discard(a.confirmPasswordReset(QStringLiteral("123456"), email, QStringLiteral("pw")));
       }},
      {"CreateMcpToken", "/api/v1/cloud/mcp-tokens",
       [](ApiService& a) { return discard(a.createMcpToken(QStringLiteral("laptop"))); }},
      {"CreateOpenRequest", "/api/v1/devices/open-requests",
       [](ApiService& a) { return discard(a.createOpenRequest({QStringLiteral("p1")}, QStringLiteral("d2"))); }},
      {"BatchUpload", "/api/v1/cloud/media/batch",
       [](ApiService& a) { return discard(a.uploadCloudMediaBatch({Json{{"file_hash", "h"}}})); }},
      {"Embed", "/api/v1/embed", [](ApiService& a) { return discard(a.embed({QByteArray("\xff\xd8")})); }},
      {"Caption", "/api/v1/caption",
       [](ApiService& a) { return discard(a.caption({QByteArray("\xff\xd8")}, {QStringLiteral("h")})); }},
      {"MergePeople", "/api/v1/cloud/people/p1",
       [](ApiService& a) {
         CloudPersonPatch patch;
         patch.mergedIntoPersonId = QStringLiteral("p2");
         return discard(a.patchCloudPerson(QStringLiteral("p1"), QStringLiteral("d1"), patch));
       }},
  };
}

class ApiSendOnceTest : public ApiReplyCapTest, public ::testing::WithParamInterface<SendOnceCase> {};

TEST_P(ApiSendOnceTest, ConnectionDroppedBeforeTheReplyIsAFailureNotASecondRequest) {
  const SendOnceCase& c = GetParam();
  StreamServer::Plan plan;
  plan.kind = StreamServer::Kind::keepAliveThenDrop;
  plan.body = R"({"cloud_enabled":true,"cloud_photos":0})";
  StreamServer server(plan);
  ApiService api(server.baseUrl(), token.provider(), &timers);
  // A kept-alive connection is there to be reused; the service drops whatever comes next.
  awaitTask(api.getCloudStatus());

  try {
    awaitTask(c.call(api));
    FAIL() << "a dropped request succeeded";
  } catch (const ApiNetworkException& error) {
    EXPECT_TRUE(error.message().startsWith(QStringLiteral("network unreachable: "))) << error.message().toStdString();
  }
  // Time for a second attempt to arrive, were one made.
  pumpUntil([&] { return server.countOf(c.path) > 1; }, 300);
  EXPECT_EQ(server.countOf(c.path), 1);
  EXPECT_FALSE(api.isOnline());
}

INSTANTIATE_TEST_SUITE_P(Effects, ApiSendOnceTest, ::testing::ValuesIn(sendOnceCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Secrets echoed by the service

// `text` as a JSON string's content, in the spellings services use.
struct Spelling {
  bool asciiOnly = false;  // \uXXXX beyond ASCII, surrogate pairs beyond the BMP
  bool upperHex = false;
  bool escapeSlash = false;
};

QByteArray spell(const QString& text, Spelling how) {
  QByteArray out;
  const auto escapeUnit = [&](uint unit) {
    QByteArray hex = QByteArray::number(unit, 16).rightJustified(4, '0');
    out += "\\u" + (how.upperHex ? hex.toUpper() : hex);
  };
  for (const uint point : text.toUcs4()) {
    if (point == '"') {
      out += "\\\"";
    } else if (point == '\\') {
      out += "\\\\";
    } else if (point == '/' && how.escapeSlash) {
      out += "\\/";
    } else if (point < 0x20) {
      escapeUnit(point);
    } else if (point >= 0x80 && how.asciiOnly) {
      if (point >= 0x10000) {
        escapeUnit(0xD800 + ((point - 0x10000) >> 10));
        escapeUnit(0xDC00 + ((point - 0x10000) & 0x3FF));
      } else {
        escapeUnit(point);
      }
    } else {
      const char32_t one = point;
      out += QString::fromUcs4(&one, 1).toUtf8();
    }
  }
  return out;
}

struct EchoCase {
  const char* name;
  int status;
  Spelling spelling;
  bool plainText = false;  // the body is the echo itself, not a JSON error
  qsizetype padding = 0;   // text before the echo: 946 puts the 1,000-character cut 5 characters into the password
};

void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

class ApiSecretEchoTest : public ApiReplyCapTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(ApiSecretEchoTest, FailureTextsNeverCarryASecretTheRequestSent) {
  const EchoCase& c = GetParam();
  const QString password = QString::fromUtf8("Korékt\"Pferd/Batt\\erie-😀-9");
  const QString code = QStringLiteral("918273");
  token.token = QStringLiteral("eyJ.s3ss10n/t0ken.sig");
  std::vector<QByteArray> spelled;
  ScriptedServer server;
  server.handler = [&](const RecordedRequest& request) {
    // Echo every text of the request body, and the bearer token, the way a validation error does.
    QByteArray echoed = QByteArray(c.padding, 'x');
    const Json body = request.json();
    QList<QString> texts;
    if (body.is_object()) {
      for (const auto& [key, value] : body.items()) {
        if (value.is_string()) texts << QString::fromStdString(value.get<std::string>());
      }
    }
    if (request.headers.contains("authorization")) texts << QString::fromUtf8(request.headers.value("authorization"));
    for (const QString& text : texts) {
      const QByteArray form = spell(text, c.spelling);
      spelled.push_back(form);
      echoed += (c.plainText ? QByteArray("input: ") + text.toUtf8() : R"({"input":")" + form + R"("},)");
    }
    if (c.plainText) return ScriptedReply::raw(c.status, echoed, "text/plain");
    return ScriptedReply::raw(c.status, R"({"detail":[)" + echoed + R"({}]})");
  };
  ApiService api(server.baseUrl(), token.provider(), &timers);
  QStringList texts;
  const auto collect = [&texts](QCoro::Task<void> task) {
    try {
      awaitTask(std::move(task));
      ADD_FAILURE() << "a failure status was taken as success";
    } catch (const ApiException& error) {
      texts << error.toString();
    }
  };
  collect(discard(api.login(QStringLiteral("ana@example.org"), password)));
  collect(discard(api.confirmPasswordReset(code, QStringLiteral("ana@example.org"), password)));
  collect(discard(api.getCloudStatus()));

  ASSERT_EQ(texts.size(), 3);
  for (const QString& text : texts) {
    EXPECT_TRUE(text.contains(QStringLiteral("***"))) << text.toStdString();
    for (const QString& secret : {password, code, token.token, password.left(5), token.token.left(8)}) {
      EXPECT_FALSE(text.contains(secret)) << text.toStdString();
    }
    for (const QByteArray& form : spelled) {
      if (form.contains("ana@example.org")) continue;  // not a secret
      EXPECT_FALSE(text.toUtf8().contains(form)) << text.toStdString();
    }
  }
  // What is not a secret stays readable.
  EXPECT_TRUE(texts[0].contains(QStringLiteral("ana@example.org")) || c.padding > 0) << texts[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Echoes, ApiSecretEchoTest,
                         ::testing::Values(EchoCase{"AsSent", 422, {}},
                                           EchoCase{"AsciiEscapes", 422, {true, false, false}},
                                           EchoCase{"UpperCaseAsciiEscapes", 400, {true, true, false}},
                                           EchoCase{"EscapedSlashes", 409, {false, false, true}},
                                           EchoCase{"UnauthorizedEcho", 401, {true, false, true}},
                                           EchoCase{"PlainTextServerError", 500, {}, true},
                                           EchoCase{"EchoAcrossTheCut", 422, {}, false, 946}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The service address

struct AddressCase {
  const char* name;
  QString baseUrl;
  bool accepted;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class ApiAddressTest : public ApiReplyCapTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(ApiAddressTest, PlainHttpOnlyToThisComputer) {
  const AddressCase& c = GetParam();
  if (c.accepted) {
    EXPECT_NO_THROW(ApiService(c.baseUrl, token.provider(), &timers));
    return;
  }
  try {
    ApiService api(c.baseUrl, token.provider(), &timers);
    FAIL() << "the client was made for " << c.baseUrl.toStdString();
  } catch (const ApiConfigurationError& error) {
    const QString text = QString::fromUtf8(error.what());
    EXPECT_TRUE(text.startsWith(QStringLiteral("the cloud service address must use https")) ||
                text.startsWith(QStringLiteral("the cloud service address is not a URL with a host")))
        << error.what();
    EXPECT_FALSE(text.contains(QStringLiteral("hunter2")));  // a password in the address is not shown
  }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ApiAddressTest,
    ::testing::Values(AddressCase{"HttpsElsewhere", QStringLiteral("https://api.example.org"), true},
                      AddressCase{"HttpToLoopback", QStringLiteral("http://127.0.0.1:8787"), true},
                      AddressCase{"HttpToTheLoopbackRange", QStringLiteral("http://127.45.6.7"), true},
                      AddressCase{"HttpToIpv6Loopback", QStringLiteral("http://[::1]:8080"), true},
                      AddressCase{"HttpToLocalhost", QStringLiteral("http://LocalHost:8080/"), true},
                      AddressCase{"HttpElsewhere", QStringLiteral("http://api.example.org"), false},
                      AddressCase{"HttpToAPrivateAddress", QStringLiteral("http://10.0.0.1:8080"), false},
                      AddressCase{"HttpToANameStartingLikeLoopback", QStringLiteral("http://127.0.0.1.example.org"),
                                  false},
                      AddressCase{"HttpToANameStartingLikeLocalhost", QStringLiteral("http://localhost.example.org"),
                                  false},
                      AddressCase{"HttpWithAPasswordInTheAddress", QStringLiteral("http://ana:hunter2@example.org"),
                                  false},
                      AddressCase{"NoHostAtAll", QStringLiteral("http:///api"), false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentu::testing
