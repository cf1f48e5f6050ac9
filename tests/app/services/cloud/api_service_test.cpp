// SPDX-License-Identifier: GPL-3.0-or-later
// The cloud client's transport: how statuses, bodies and network failures become results or
// failures, the online flag with its probe, the missing session, time limits and what the
// client never lets out (redirects, secrets).

#include "api_test_support.h"

namespace zentu::testing {
namespace {

using Behaviour = ScriptedReply::Behaviour;

// The client is handed the address of the timers and a provider made from the token, so it must go
// before they do. Members are destroyed in reverse order of declaration, which is why `api` stands
// last. A new member that the client uses belongs above it.
class ApiTransportTest : public ::testing::Test {
 protected:
  ScriptedServer server;
  ManualTimerSource timers;
  FixedToken token;
  // This initializer calls makeApi(), which reads the server, the token and the timers, so all
  // three must be declared above. It is a pointer so that a test can replace the client with one
  // for another address, or destroy it while a request is still waiting.
  std::unique_ptr<ApiService> api = makeApi(server.baseUrl());

  std::unique_ptr<ApiService> makeApi(const QString& baseUrl) {
    // Time limits and probe ticks run on `timers`, so they elapse only when a test advances them
    // and no test waits real minutes.
    return std::make_unique<ApiService>(baseUrl, token.provider(), &timers);
  }

  // Goes straight to the transport and yields the response before any JSON decoding, so a test can
  // tell a transport failure from a decoding one. With `auth` left false no session token is
  // involved.
  QCoro::Task<ApiService::Response> get(const QString& path = QStringLiteral("/api/v1/probe"), bool auth = false) {
    return api->_send(ApiService::Method::get, path, auth);
  }

  // Takes the client offline with a dropped connection.
  void goOffline() {
    // The handler is kept and put back, so a test may script its reply first and go offline
    // afterwards; the scripted reply is still in force for the next request.
    const auto previous = server.handler;
    server.always(ScriptedReply::misbehave(Behaviour::drop));
    // The failure has to be awaited before the handler is restored. Otherwise the request could
    // still meet the old handler, be answered, and leave the client online.
    EXPECT_THROW(awaitTask(get()), ApiNetworkException);
    server.handler = previous;
    // A fatal assertion in a helper returns from the helper only; the calling test would run on
    // with this failure already recorded.
    ASSERT_FALSE(api->isOnline());
  }
};

// ---- Failure statuses

struct StatusCase {
  const char* name;
  ScriptedReply reply;
  // Compared with ApiException::kindName(), so it has to be spelled as that function spells it.
  QString kind;
  QString message;
  std::optional<int> status;
  // Compared only when the failure is a rate limit. No value means that the reply gave no usable
  // delay, which differs from a delay of 0.
  std::optional<qint64> retryAfterSeconds = std::nullopt;
  // How many times the session may be announced as expired during the whole test, the step that
  // takes the client offline included.
  int authExpiredEvents = 0;
};

// GoogleTest finds this overload by argument lookup and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

// Takes the reply by value, so calls can wrap a temporary inside the table. The header is
// appended; those already in the reply stay.
ScriptedReply withHeader(ScriptedReply reply, QByteArray name, QByteArray value) {
  reply.headers.append({std::move(name), std::move(value)});
  return reply;
}

const QString kAuth = QStringLiteral("ApiAuthException");
const QString kBadRequest = QStringLiteral("ApiBadRequestException");
const QString kServer = QStringLiteral("ApiServerException");
const QString kRateLimit = QStringLiteral("ApiRateLimitException");
const QString kCloudOff = QStringLiteral("ApiCloudNotEnabledException");
const QString kNetwork = QStringLiteral("ApiNetworkException");

// The expected message follows a fallback chain: a text `detail`, then a text `detail.error`, then
// the body itself, then "HTTP" and the status when the body is empty. The retry-after cases
// separate three results: a whole number is kept or clamped (" 7 " gives 7, "86400" gives 7200), a
// negative one becomes 0, and anything that is not a whole number gives no delay at all.
std::vector<StatusCase> statusCases() {
  // 6 + 5,000 + 7 = 5,013 characters. The message is to keep the first 1,000, the opening tag and
  // 994 of the x, and then one ellipsis character.
  const QByteArray longPage = "<html>" + QByteArray(5000, 'x') + "</html>";
  return {
      {"UnauthorizedAnnouncesTheExpiredSession", ScriptedReply::json({{"detail", "token expired"}}, 401), kAuth,
       QStringLiteral("token expired"), 401, std::nullopt, 1},
      {"CloudNotEnabled", ScriptedReply::json({{"detail", {{"error", "cloud_not_enabled"}}}}, 403), kCloudOff,
       QStringLiteral("cloud_not_enabled"), 403},
      {"ForbiddenWithTextDetail", ScriptedReply::json({{"detail", "not your photo"}}, 403), kBadRequest,
       QStringLiteral("not your photo"), 403},
      {"ForbiddenWithAnotherErrorCode", ScriptedReply::json({{"detail", {{"error", "quota_exceeded"}}}}, 403),
       kBadRequest, QStringLiteral("quota_exceeded"), 403},
      {"RateLimitWithDelay", withHeader(ScriptedReply::json({{"detail", "slow down"}}, 429), "retry-after", "120"),
       kRateLimit, QStringLiteral("slow down"), 429, 120},
      {"RateLimitHeaderNameInCapitals",
       withHeader(ScriptedReply::json({{"detail", "slow"}}, 429), "Retry-After", " 7 "), kRateLimit,
       QStringLiteral("slow"), 429, 7},
      {"RateLimitWithHttpDateHasNoDelay",
       withHeader(ScriptedReply::json({{"detail", "slow"}}, 429), "retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"),
       kRateLimit, QStringLiteral("slow"), 429},
      {"RateLimitWithFractionHasNoDelay",
       withHeader(ScriptedReply::json({{"detail", "slow"}}, 429), "retry-after", "1.5"), kRateLimit,
       QStringLiteral("slow"), 429},
      // The delay is bounded to 0..7,200 s before anything converts it.
      {"RateLimitDelayOfADayIsTheBound",
       withHeader(ScriptedReply::json({{"detail", "slow"}}, 429), "retry-after", "86400"), kRateLimit,
       QStringLiteral("slow"), 429, 7200},
      {"RateLimitDelayBeyondSixtyFourBitsIsTheBound",
       withHeader(ScriptedReply::json({{"detail", "slow"}}, 429), "retry-after", "99999999999999999999999999"),
       kRateLimit, QStringLiteral("slow"), 429, 7200},
      {"RateLimitDelayAtTheBoundPasses",
       withHeader(ScriptedReply::json({{"detail", "slow"}}, 429), "retry-after", "7200"), kRateLimit,
       QStringLiteral("slow"), 429, 7200},
      {"RateLimitNegativeDelayIsNone",
       withHeader(ScriptedReply::json({{"detail", "slow"}}, 429), "retry-after", "-30"), kRateLimit,
       QStringLiteral("slow"), 429, 0},
      {"RateLimitDateFarAheadHasNoDelay",
       withHeader(ScriptedReply::json({{"detail", "slow"}}, 429), "retry-after", "Fri, 31 Dec 9999 23:59:59 GMT"),
       kRateLimit, QStringLiteral("slow"), 429},
      {"RateLimitDateLongPastHasNoDelay",
       withHeader(ScriptedReply::json({{"detail", "slow"}}, 429), "retry-after", "Thu, 01 Jan 1970 00:00:00 GMT"),
       kRateLimit, QStringLiteral("slow"), 429},
      {"RateLimitGarbageHasNoDelay",
       withHeader(ScriptedReply::json({{"detail", "slow"}}, 429), "retry-after", "soon-ish"), kRateLimit,
       QStringLiteral("slow"), 429},
      {"NotFoundWithEmptyBody", ScriptedReply::raw(404, ""), kBadRequest, QStringLiteral("HTTP 404"), 404},
      {"DetailOfAnotherKindGivesTheBody", ScriptedReply::raw(409, R"({"detail":5})"), kBadRequest,
       QStringLiteral(R"({"detail":5})"), 409},
      {"ErrorCodeThatIsNoTextGivesTheBody", ScriptedReply::raw(422, R"({"detail":{"error":7}})"), kBadRequest,
       QStringLiteral(R"({"detail":{"error":7}})"), 422},
      {"ServerErrorWithPlainText", ScriptedReply::raw(500, "upstream exploded", "text/plain"), kServer,
       QStringLiteral("upstream exploded"), 500},
      {"ServerErrorWithEmptyBody", ScriptedReply::raw(503, ""), kServer, QStringLiteral("HTTP 503"), 503},
      {"LongErrorPageIsCut", ScriptedReply::raw(502, longPage, "text/html"), kServer,
       QString::fromLatin1(longPage.left(1000)) + QStringLiteral("…"), 502},
      {"BodyDecodedByItsCharset", ScriptedReply::raw(500, "caf\xe9", "text/plain; charset=iso-8859-1"), kServer,
       QStringLiteral("café"), 500},
      {"RedirectIsNotFollowed",
       withHeader(ScriptedReply::raw(302, ""), "Location", "http://127.0.0.1:9/api/v1/elsewhere"), kServer,
       QStringLiteral("HTTP 302"), 302},
  };
}

// The first base brings the server, the timers and the client, the second brings GetParam(). Each
// case gets a fresh fixture, so nothing carries over from one status to the next.
class ApiStatusTest : public ApiTransportTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ApiStatusTest, FailureStatusBecomesItsKind) {
  const StatusCase& c = GetParam();
  // Must come before goOffline(), which puts back whatever handler it finds.
  server.always(c.reply);
  // Listens from before the client goes offline, so a dropped connection wrongly announced as an
  // expired session would be counted too.
  ApiSignals expired(*api.get());
  goOffline();
  // Created only after the client went offline, so the one change it may see is the return to
  // online.
  ApiSignals online(*api.get());
  // Taken after goOffline(), whose own request may already be in the list.
  const size_t requestsBefore = server.requests.size();

  try {
    awaitTask(get());
    FAIL() << "a " << c.reply.status << " reply was taken as success";
  } catch (const ApiException& error) {
    EXPECT_EQ(ApiException::kindName(error.kind()), c.kind);
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(error.statusCode(), c.status);
    // The cast gives null for the other kinds, which carry no delay to compare.
    if (const auto* rateLimit = dynamic_cast<const ApiRateLimitException*>(&error)) {
      const auto delay = rateLimit->retryAfter();
      // The duration is turned into a plain optional number, so that "no delay" and "a delay of 0
      // s" stay distinct in the comparison and print readably when it fails.
      EXPECT_EQ(delay ? std::optional<qint64>(delay->count()) : std::nullopt, c.retryAfterSeconds);
    }
  }
  EXPECT_EQ(expired.authExpired, c.authExpiredEvents);
  // Any answer at all means the service is reachable; the redirect was not followed.
  EXPECT_TRUE(api->isOnline());
  EXPECT_EQ(online.onlineChanges.size(), 1u);
  // Exactly one request more: the client neither repeated the failed call nor went on to the
  // address of a redirect.
  EXPECT_EQ(server.requests.size(), requestsBefore + 1);
}

// GoogleTest builds the test names from this function and needs them unique and made of letters,
// digits and underscores. A case name with a space or a hyphen, or one used twice, would stop the
// program at registration.
INSTANTIATE_TEST_SUITE_P(Statuses, ApiStatusTest, ::testing::ValuesIn(statusCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Successful replies

struct BodyCase {
  const char* name;
  ScriptedReply reply;
  QString outcome;  // the decoded object's JSON, or the failure's kind and text
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

std::vector<BodyCase> bodyCases() {
  // Expected objects are in the compact form that dump() writes, in UTF-8, whatever charset the
  // reply had. In the Latin-1 reply the escape \xf6 ends where it should only because the next
  // letter, l, is no hexadecimal digit; a letter from a to f there would be swallowed by the
  // escape.
  return {
      {"ObjectIsReturned", ScriptedReply::raw(200, R"({"a":[1,2.5,"x"]})"), QStringLiteral(R"({"a":[1,2.5,"x"]})")},
      {"EmptyBodyReadsAsEmptyObject", ScriptedReply::raw(204, ""), QStringLiteral("{}")},
      {"ArrayIsAServerFailure", ScriptedReply::raw(201, "[1]"),
       QStringLiteral("ApiServerException(201): expected JSON object, got array")},
      {"TextIsAServerFailure", ScriptedReply::raw(200, R"("ok")"),
       QStringLiteral("ApiServerException(200): expected JSON object, got string")},
      {"NumberIsAServerFailure", ScriptedReply::raw(200, "42"),
       QStringLiteral("ApiServerException(200): expected JSON object, got number")},
      {"NullIsAServerFailure", ScriptedReply::raw(200, "null"),
       QStringLiteral("ApiServerException(200): expected JSON object, got null")},
      {"HtmlIsAFormatError", ScriptedReply::raw(200, "<html>captive portal</html>", "text/html"),
       QStringLiteral("JsonFormatError")},
      {"TrailingBytesAreAFormatError", ScriptedReply::raw(200, R"({"a":1} tail)"), QStringLiteral("JsonFormatError")},
      {"CharsetOfTheReplyIsHonoured",
       ScriptedReply::raw(200, "{\"city\":\"K\xf6ln\"}", "application/json; charset=latin1"),
       QStringLiteral(R"({"city":"Köln"})")},
  };
}

class ApiBodyTest : public ApiTransportTest, public ::testing::WithParamInterface<BodyCase> {};

// Receiving and decoding are separate steps here, and a failure of either lands in `outcome`. A
// reply with a success status but the wrong kind of JSON passes get() and fails only in
// _decodeJson(), which still reports the status, as the 201 case shows.
TEST_P(ApiBodyTest, ReplyBodyDecodesToAnObjectOrFails) {
  server.always(GetParam().reply);
  QString outcome;
  try {
    const ApiService::Response response = awaitTask(get());
    outcome = QString::fromStdString(ApiService::_decodeJson(response).dump());
  } catch (const ApiException& error) {
    // The full text is compared, so the status and the kind of JSON found are checked along with
    // the failure's kind. For a format error only the kind counts, not the parser's wording.
    outcome = error.toString();
  } catch (const JsonFormatError&) {
    outcome = QStringLiteral("JsonFormatError");
  }
  EXPECT_EQ(outcome, GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(Bodies, ApiBodyTest, ::testing::ValuesIn(bodyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- How replies are framed

// Answers every request with `reply`, byte for byte, once the request's head has come, and then
// closes the connection.
class RawReplyServer {
 public:
  // Port 0 lets the system pick a free port, so tests can run side by side. A constructor cannot
  // use a fatal assertion, since that returns a value, so a failed listen is recorded and
  // construction goes on.
  explicit RawReplyServer(QByteArray reply) : _reply(std::move(reply)) {
    if (!_server.listen(QHostAddress::LocalHost, 0)) ADD_FAILURE() << "cannot listen on 127.0.0.1";
    QObject::connect(&_server, &QTcpServer::newConnection, &_guard, [this] {
      // Takes every connection that is waiting, not just one for each signal.
      while (QTcpSocket* socket = _server.nextPendingConnection()) {
        // Each connection has its own buffer. The handler below holds it through the shared
        // pointer, so it lives as long as that handler does.
        auto received = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, &_guard, [this, socket, received] {
          *received += socket->readAll();
          // A request may arrive in several pieces. The blank line marks the end of its head;
          // until then nothing is sent.
          if (!received->contains("\r\n\r\n")) return;
          // Without this the old blank line would still be found when more bytes of the request
          // arrive, and the reply would be written twice.
          received->clear();
          socket->write(_reply);
          // Closes only after the bytes written above have gone out. The close is part of the
          // test: it ends a reply that states no length, and it is what makes a reply cut short a
          // failure instead of a wait.
          socket->disconnectFromHost();
        });
        // Deletion is deferred to the event loop because the socket is still emitting its signal
        // at this moment.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()); }

 private:
  QByteArray _reply;
  QTcpServer _server;
  // The context object of the handlers that capture `this`. Declared last, it is destroyed first,
  // which disconnects them before the server and the reply go, so that no late signal reaches a
  // half-destroyed object.
  QObject _guard;
};

struct FramingCase {
  const char* name;
  QByteArray reply;
  // The body taken, or the start of the failure's message.
  QByteArray body;
  // Empty means that the reply must be accepted and `body` compared. Otherwise the message must
  // begin with this text, so details after it may vary.
  QString failure = {};
};

void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

// Chunk sizes are hexadecimal: 5 covers {"a": and 3 covers the space, the 1 and the brace, which
// join to 8 bytes. Likewise 10000000 announces 268,435,456 bytes. That case sends no chunk data,
// so the cap has to act on the announced size; waiting for the data would end in the failure for a
// connection closed inside the body. The header case sends 257 fields and a length, 258 in all,
// against a limit of 256.
std::vector<FramingCase> framingCases() {
  const QString unreachable = QStringLiteral("network unreachable: ");
  return {
      {"Chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"a\":\r\n3\r\n 1}\r\n0\r\n\r\n",
       "{\"a\": 1}"},
      {"ChunkedWithExtensionsAndTrailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n2;name=value\r\n{}\r\n0\r\nX-Trailer: 1\r\n\r\n", "{}"},
      {"InterimRepliesComeFirst",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}",
       "{}"},
      {"BodyEndsWithTheConnection", "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n{\"x\":1}", "{\"x\":1}"},
      {"BareLineFeeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\n{}", "{}"},
      {"NoContentHasNoBody", "HTTP/1.1 204 No Content\r\n\r\n", ""},
      {"BytesPastTheLengthAreNotTaken", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}trailing", "{}"},
      {"FoldedFieldContinues", "HTTP/1.1 200 OK\r\nX-A: one\r\n two\r\nContent-Length: 2\r\n\r\n{}", "{}"},
      {"ChunkedCutShort", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"a\"", "",
       unreachable + QStringLiteral("the connection closed inside the reply's body")},
      {"HeaderSectionCutShort", "HTTP/1.1 200 OK\r\nContent-Le", "",
       unreachable + QStringLiteral("the connection closed inside the reply's header section")},
      {"ChunkSizeThatIsNoNumber", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "",
       unreachable + QStringLiteral("the reply's chunk size is not a number")},
      {"ChunkLongerThanItsSize", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n{}\r\n0\r\n\r\n", "",
       unreachable + QStringLiteral("a chunk of the reply is longer than its size says")},
      {"TwoLengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}", "",
       unreachable + QStringLiteral("the reply states two lengths")},
      {"LengthThatIsNoNumber", "HTTP/1.1 200 OK\r\nContent-Length: -2\r\n\r\n{}", "",
       unreachable + QStringLiteral("the reply's length is not a number")},
      {"CompressedTransfer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", "",
       unreachable + QStringLiteral("the reply's transfer coding \"gzip, chunked\" is not supported")},
      {"SwitchingProtocols", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n", "",
       unreachable + QStringLiteral("the reply switches protocols")},
      {"StatusLineOfAnotherVersion", "HTTP/2 200\r\n\r\n{}", "", unreachable + QStringLiteral("the reply's status line")},
      {"HeaderLineThatIsNoField", "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n{}", "",
       unreachable + QStringLiteral("the reply has a header line that is not a field")},
      {"ChunkPastTheCap", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000\r\n", "",
       QStringLiteral("reply too large: more than 1048576 bytes for GET /api/v1/unknown")},
      {"TooManyHeaderFields",
       "HTTP/1.1 200 OK\r\n" + QByteArray("X: 1\r\n").repeated(257) + "Content-Length: 2\r\n\r\n{}", "",
       QStringLiteral("reply too large: more than 256 header fields for GET /api/v1/unknown")},
  };
}

class ApiFramingTest : public ApiTransportTest, public ::testing::WithParamInterface<FramingCase> {};

// The client must either take exactly the expected body or fail with the expected message. Any
// other type of exception is caught nowhere here and fails the test.
TEST_P(ApiFramingTest, ReplyIsTakenAsItsFramingSays) {
  const FramingCase& c = GetParam();
  RawReplyServer raw(c.reply);
  // Replaces the fixture's client, because the base URL is fixed when a client is built.
  api = makeApi(raw.baseUrl());
  try {
    // The path is spelled out because the failures for replies that are too large quote it.
    const ApiService::Response response =
        awaitTask(api->_send(ApiService::Method::get, QStringLiteral("/api/v1/unknown"), false));
    // Catches a malformed reply that was accepted. Its body goes into the message, since the
    // comparison below would say little about the reason.
    EXPECT_TRUE(c.failure.isEmpty()) << "taken: " << response.body.toStdString();
    EXPECT_EQ(response.body, c.body);
  } catch (const ApiNetworkException& error) {
    EXPECT_FALSE(c.failure.isEmpty()) << error.message().toStdString();
    // Every string starts with the empty string, so without the first condition a case that
    // expects success would match any failure.
    EXPECT_TRUE(!c.failure.isEmpty() && error.message().startsWith(c.failure)) << error.message().toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Replies, ApiFramingTest, ::testing::ValuesIn(framingCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Two spellings of valid headers at once. The value of Retry-After stands on a continuation line
// and must still read as 30, and X-Seen comes twice in different case, which must not make the
// reply invalid. The stated length, 17, is the exact size of the JSON body.
TEST_F(ApiTransportTest, FoldedAndRepeatedFieldsReadAsOne) {
  RawReplyServer raw(
      "HTTP/1.1 429 Too Many\r\nRetry-After:\r\n 30\r\nX-Seen: a\r\nx-seen: b\r\nContent-Length: 17\r\n\r\n"
      "{\"detail\":\"slow\"}");
  api = makeApi(raw.baseUrl());
  try {
    awaitTask(get());
    FAIL() << "a 429 was taken";
  } catch (const ApiRateLimitException& error) {
    EXPECT_EQ(error.message(), QStringLiteral("slow"));
    EXPECT_EQ(error.retryAfter(), std::chrono::seconds(30));
  }
}

// ---- Network failures

struct NetworkCase {
  const char* name;
  // Called with the fixture's server before the client exists, so a case can script the server or
  // ignore it and point the client elsewhere.
  std::function<QString(ScriptedServer&)> baseUrl;  // also sets the server up
  QString messagePrefix;
};

void PrintTo(const NetworkCase& c, std::ostream* os) { *os << c.name; }

std::vector<NetworkCase> networkCases() {
  // Makes a setup function for one kind of misbehaviour. The inner lambda copies `behaviour`,
  // because it is called long after this function has returned.
  const auto misbehaving = [](Behaviour behaviour) {
    return [behaviour](ScriptedServer& server) {
      server.always(ScriptedReply::misbehave(behaviour));
      return server.baseUrl();
    };
  };
  return {
      {"ConnectionRefused",
       [](ScriptedServer&) {
         // Listening for a moment finds a free port; once closed, nothing answers there and the
         // connection is refused.
         QTcpServer closed;
         closed.listen(QHostAddress::LocalHost, 0);
         const quint16 port = closed.serverPort();
         closed.close();
         return QStringLiteral("http://127.0.0.1:%1").arg(port);
       },
       QStringLiteral("network unreachable: ")},
      {"ConnectionDroppedBeforeAnswer", misbehaving(Behaviour::drop), QStringLiteral("network unreachable: ")},
      {"ConnectionDroppedInsideTheBody", misbehaving(Behaviour::truncate), QStringLiteral("network unreachable: ")},
      {"AnswerThatIsNotHttp", misbehaving(Behaviour::garbage), QStringLiteral("network unreachable: ")},
      {"SchemeTheClientCannotSpeak",
       [](ScriptedServer& server) { return QStringLiteral("ftp://127.0.0.1:%1").arg(server.port()); },
       QStringLiteral("http client error: ")},
      {"TlsToAPlainPort",
       [](ScriptedServer& server) { return QStringLiteral("https://127.0.0.1:%1").arg(server.port()); },
       QStringLiteral("tls handshake failed: ")},
  };
}

class ApiNetworkTest : public ApiTransportTest, public ::testing::WithParamInterface<NetworkCase> {};

// Even a scheme the client cannot speak counts as a network failure and turns the flag. The three
// message prefixes keep an unreachable server, an unusable address and a failed handshake apart.
TEST_P(ApiNetworkTest, NetworkFailureIsANetworkExceptionAndGoesOffline) {
  api = makeApi(GetParam().baseUrl(server));
  // Must follow the replacement of the client, or it would listen to the one just destroyed.
  ApiSignals online(*api.get());

  try {
    awaitTask(get());
    FAIL() << "a failed request was taken as success";
  } catch (const ApiNetworkException& error) {
    EXPECT_TRUE(error.message().startsWith(GetParam().messagePrefix)) << error.message().toStdString();
    // No reply came, so there is no status; the text form shows it as "null".
    EXPECT_EQ(error.statusCode(), std::nullopt);
    EXPECT_TRUE(error.toString().startsWith(QStringLiteral("ApiNetworkException(null): ") + GetParam().messagePrefix));
  }
  EXPECT_FALSE(api->isOnline());
  // Fatal, because the next line reads the first element.
  ASSERT_EQ(online.onlineChanges.size(), 1u);
  EXPECT_EQ(online.onlineChanges[0], false);
}

INSTANTIATE_TEST_SUITE_P(Failures, ApiNetworkTest, ::testing::ValuesIn(networkCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApiTransportTest, RequestTimesOutAfterTheWholeLimitOnVirtualTime) {
  server.always(ScriptedReply::misbehave(Behaviour::hang));
  ApiSignals online(*api.get());
  auto task = get(QStringLiteral("/api/v1/x?y=1"));
  // The clock may move only once the request has reached the server, so that the limit expires on
  // a request that is really waiting for its answer.
  ASSERT_TRUE(pumpUntil([&] { return server.hangingCount() == 1; }));

  // One millisecond short of 120 s the client must still be waiting; the single millisecond after
  // that completes the limit. Together they pin the limit exactly.
  timers.advanceMs(119'999);
  EXPECT_TRUE(api->isOnline());
  timers.advanceMs(1);
  try {
    // A QCoro task can be moved but not copied, so it is handed over here and must not be used
    // afterwards.
    awaitTask(std::move(task));
    FAIL() << "a request without an answer succeeded";
  } catch (const ApiNetworkException& error) {
    EXPECT_EQ(error.message(), QStringLiteral("request timed out after 120s: GET /api/v1/x?y=1"));
  }
  EXPECT_FALSE(api->isOnline());
  EXPECT_EQ(online.onlineChanges.size(), 1u);
}

TEST_F(ApiTransportTest, DestroyingTheClientEndsItsRequestsInsteadOfLeavingThemWaiting) {
  server.always(ScriptedReply::misbehave(Behaviour::hang));
  auto task = get();
  ASSERT_TRUE(pumpUntil([&] { return server.hangingCount() == 1; }));
  // The coroutine is suspended on a reply that will never come. Destroying the client has to
  // resume it with a failure, otherwise the wait on the next line would have nothing to end it.
  api.reset();
  EXPECT_THROW(awaitTask(std::move(task)), ApiNetworkException);
}

// ---- Online flag and probe

TEST_F(ApiTransportTest, OfflineFlagChangesOnceAndTheProbeBringsItBack) {
  // Connected before the client goes offline, so index 0 is the change to offline and index 1 the
  // later return.
  ApiSignals online(*api.get());
  goOffline();
  server.always(ScriptedReply::misbehave(Behaviour::drop));
  EXPECT_THROW(awaitTask(get()), ApiNetworkException);  // a second failure changes nothing
  ASSERT_EQ(online.onlineChanges.size(), 1u);
  const size_t requestsBefore = server.requests.size();

  // Still unreachable at the first tick: the probe asks and the flag stays.
  timers.advanceMs(30'000);
  // The new request alone does not show that the probe has finished. Waiting for a single pending
  // timer as well means that only the next tick is left, so the check below sees the flag after
  // the failure was handled.
  ASSERT_TRUE(pumpUntil([&] { return server.requests.size() > requestsBefore && timers.pendingCount() == 1; }));
  EXPECT_FALSE(api->isOnline());

  // Reachable at the next tick, even with a health reply the client cannot read.
  server.always(ScriptedReply::json({{"status", "ok"}, {"environment", "test"}}));
  timers.advanceMs(30'000);
  ASSERT_TRUE(pumpUntil([&] { return api->isOnline(); }));
  const RecordedRequest& probe = server.requests.back();
  EXPECT_EQ(probe.method, "GET");
  EXPECT_EQ(probe.target, "/api/v1/health");
  EXPECT_FALSE(probe.headers.contains("authorization"));
  // Still two changes after several failures: the flag signals a change of state, not each result.
  ASSERT_EQ(online.onlineChanges.size(), 2u);
  EXPECT_EQ(online.onlineChanges[1], true);

  // Online again: no probe runs any more.
  const size_t requestsOnline = server.requests.size();
  // Four probe periods. A probe still running would have sent requests by then.
  timers.advanceMs(120'000);
  // Gives a request that was wrongly started the chance to show up before the count is compared.
  QCoreApplication::processEvents();
  EXPECT_EQ(server.requests.size(), requestsOnline);
  EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST_F(ApiTransportTest, ProbeTicksEveryPeriodEvenWhileAnEarlierProbeIsUnanswered) {
  goOffline();
  server.always(ScriptedReply::misbehave(Behaviour::hang));
  timers.advanceMs(30'000);
  ASSERT_TRUE(pumpUntil([&] { return server.hangingCount() == 1; }));
  timers.advanceMs(30'000);
  // At 60 s the first probe is only 30 s old, well inside the 120 s limit, so it still hangs and
  // the second one joins it. The ticks therefore do not wait for an answer.
  ASSERT_TRUE(pumpUntil([&] { return server.hangingCount() == 2; }));

  // Any status at all is an answer: the flag turns true and the probe stops.
  server.answerHanging(ScriptedReply::raw(500, "still starting"));
  ASSERT_TRUE(pumpUntil([&] { return api->isOnline(); }));
  const size_t requests = server.requests.size();
  timers.advanceMs(30'000);
  QCoreApplication::processEvents();
  EXPECT_EQ(server.requests.size(), requests);
}

// ---- Session token and headers

TEST_F(ApiTransportTest, MissingSessionFailsBeforeSendingAndLeavesTheFlag) {
  // Starting offline makes a wrong change visible: were the missing session treated like an
  // answer, the flag would turn true.
  goOffline();
  const size_t requestsBefore = server.requests.size();
  ApiSignals expired(*api.get());
  ApiSignals online(*api.get());

  // A null string and an empty one are different values in Qt; both have to count as no session.
  for (const QString& missing : {QString(), QStringLiteral("")}) {
    token.token = missing;
    try {
      awaitTask(api->getCloudStatus());
      FAIL() << "a call without a session was sent";
    } catch (const ApiAuthException& error) {
      EXPECT_EQ(error.toString(), QStringLiteral("ApiAuthException(null): no auth token available; sign in first"));
    }
  }
  // One announcement for each of the two calls, though no server ever answered 401.
  EXPECT_EQ(expired.authExpired, 2);
  EXPECT_EQ(server.requests.size(), requestsBefore);
  EXPECT_FALSE(api->isOnline());
  EXPECT_EQ(online.onlineChanges.size(), 0u);
}

TEST_F(ApiTransportTest, HeadersCarryTheTokenOnlyWhereAskedAndTheContentTypeOnlyWithABody) {
  // One reply that holds the members for all three calls, so the order of the calls does not
  // matter to the server.
  server.handler = [](const RecordedRequest&) {
    return ScriptedReply::json(
        {{"token", "t"}, {"user", {{"id", "u"}, {"email", "e"}}}, {"cloud_enabled", true}, {"cloud_photos", 0}});
  };
  awaitTask(api->getCloudStatus());
  awaitTask(api->login(QStringLiteral("a@example.org"), QStringLiteral("pw")));
  awaitTask(api->disableCloud(false));

  // Fatal, because the lines below index the list in the order in which the calls were made.
  ASSERT_EQ(server.requests.size(), 3u);
  const RecordedRequest& status = server.requests[0];
  EXPECT_EQ(status.headers.value("authorization"), "Bearer test-session-token");
  EXPECT_EQ(status.headers.value("accept"), "application/json");
  EXPECT_FALSE(status.headers.contains("content-type"));
  const RecordedRequest& login = server.requests[1];
  EXPECT_FALSE(login.headers.contains("authorization"));
  EXPECT_EQ(login.headers.value("content-type"), "application/json");
  EXPECT_EQ(server.requests[2].headers.value("authorization"), "Bearer test-session-token");
  // The cloud status and the disabling each ask once; the login asks not at all, since it is what
  // obtains a session.
  EXPECT_EQ(token.calls, 2);  // asked only for the calls that need it
}

TEST_F(ApiTransportTest, RedirectNeverCarriesTheTokenElsewhere) {
  // A second server on another port, so a redirect that was followed would be recorded there with
  // whatever headers it carried.
  ScriptedServer elsewhere;
  server.always(
      withHeader(ScriptedReply::raw(307, ""), "Location", elsewhere.baseUrl().toUtf8() + "/api/v1/cloud/status"));
  try {
    awaitTask(api->getCloudStatus());
    FAIL() << "a redirect was taken as success";
  } catch (const ApiServerException& error) {
    EXPECT_EQ(error.statusCode(), 307);
  }
  QCoreApplication::processEvents();
  EXPECT_TRUE(elsewhere.requests.empty());
}

// ---- Argument checks

struct ArgumentCase {
  const char* name;
  // The calls return tasks of different result types; discard() reduces them to one type, so that
  // they fit in one table.
  std::function<QCoro::Task<void>(ApiService&)> call;
  QString argument;
  QString message;
  // The rejected value as text: a count for the batches, the string itself for identifiers and
  // queries.
  QString value;
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

std::vector<QByteArray> jpegs(int count) {
  // All entries hold the same three bytes, as these cases depend only on how many there are.
  // `count` must not be negative: the cast would turn it into a huge size.
  return std::vector<QByteArray>(static_cast<size_t>(count), QByteArray("\xff\xd8\xff"));
}

QStringList hashes(int count) {
  QStringList list;
  for (int i = 0; i < count; ++i) list << QStringLiteral("h%1").arg(i);
  return list;
}

// "CaptionOverSixteen" breaks two rules, 17 images and 3 hashes, and so fixes their order: the
// size limit is reported first. The blank query is reported as given, with its spaces and tab.
std::vector<ArgumentCase> argumentCases() {
  return {
      {"CaptionWithoutImages", [](ApiService& a) { return discard(a.caption({}, {})); }, "jpegBatch",
       "must contain at least one image", "0"},
      {"CaptionOverSixteen", [](ApiService& a) { return discard(a.caption(jpegs(17), hashes(3))); }, "jpegBatch.length",
       "must be at most 16", "17"},
      {"CaptionHashCountDiffers", [](ApiService& a) { return discard(a.caption(jpegs(2), hashes(1))); },
       "fileHashes.length", "must match jpegBatch.length (2)", "1"},
      {"EmbedWithoutImages", [](ApiService& a) { return discard(a.embed({})); }, "jpegBatch",
       "must contain at least one image", "0"},
      {"EmbedOverSixtyFour", [](ApiService& a) { return discard(a.embed(jpegs(65))); }, "jpegBatch.length",
       "must be at most 64", "65"},
      {"EmbedIdentifierCountDiffers",
       [](ApiService& a) {
         // One identifier for two images. The vector's type is written out, so the braces can only
         // mean a list with one element.
         return discard(a.embed(jpegs(2), std::vector<std::optional<QString>>{QStringLiteral("x")}));
       },
       "cloudIdentifiers.length", "must match jpegBatch.length", "1"},
      {"BatchWithoutRows", [](ApiService& a) { return discard(a.uploadCloudMediaBatch({})); }, "rows",
       "must contain at least one row", "0"},
      {"BatchOverFifty",
       [](ApiService& a) { return discard(a.uploadCloudMediaBatch(std::vector<Json>(51, Json::object()))); },
       "rows.length", "must be at most 50", "51"},
      {"DecomposeOfBlanks", [](ApiService& a) { return discard(a.decompose(QStringLiteral(" \t "), Json::object())); },
       "query", "must be non-empty", " \t "},
      {"EmptyDeviceId", [](ApiService& a) { return discard(a.deregisterDevice(QString())); }, "deviceId",
       "must be an identifier", ""},
      {"RequestIdThatClimbs", [](ApiService& a) { return discard(a.ackOpenRequest(QStringLiteral(".."))); },
       "requestId", "must be an identifier", ".."},
      {"TokenIdOfADot", [](ApiService& a) { return discard(a.revokeMcpToken(QStringLiteral("."))); }, "tokenId",
       "must be an identifier", "."},
  };
}

class ApiArgumentTest : public ApiTransportTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ApiArgumentTest, BadArgumentsFailBeforeTheSessionIsAskedFor) {
  const ArgumentCase& c = GetParam();
  try {
    // Creating the task and awaiting it both happen inside the try, so it does not matter whether
    // the check throws at the call or when the coroutine runs.
    awaitTask(c.call(*api));
    FAIL() << "bad arguments were accepted";
  } catch (const ApiArgumentError& error) {
    EXPECT_EQ(error.name(), c.argument);
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(error.value(), c.value);
  }
  // Zero shows the order of the checks: had the token been read first, a signed-out user would be
  // told to sign in instead of learning of the bad argument.
  EXPECT_EQ(token.calls, 0);
  QCoreApplication::processEvents();
  EXPECT_TRUE(server.requests.empty());
}

INSTANTIATE_TEST_SUITE_P(Arguments, ApiArgumentTest, ::testing::ValuesIn(argumentCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Query decomposition time limit

TEST_F(ApiTransportTest, DecompositionGivesUpAfterTwoSecondsAndDropsTheLateAnswer) {
  server.always(ScriptedReply::misbehave(Behaviour::hang));
  ApiSignals online(*api.get());
  auto task = api->decompose(QStringLiteral(" red car "), Json{{"media_count", 3}});
  ASSERT_TRUE(pumpUntil([&] { return server.hangingCount() == 1; }));
  timers.advanceMs(1'999);
  // Completes 2,000 ms, far below the general limit of 120 s, so the message checked below has to
  // come from the decomposition's own limit.
  timers.advanceMs(1);
  try {
    awaitTask(std::move(task));
    FAIL() << "an unanswered decomposition succeeded";
  } catch (const ApiNetworkException& error) {
    EXPECT_EQ(error.message(), QStringLiteral("intelligence decompose timed out after 2s"));
  }
  EXPECT_TRUE(api->isOnline());  // the limit itself says nothing about the network

  // The late outcome changes nothing for the caller; its failure still counts for the flag.
  server.always(ScriptedReply::misbehave(Behaviour::drop));  // also for the request Qt sends again
  // Ends the request that outlived its caller. The task has already failed, so this second failure
  // can be seen only through the online flag.
  server.closeHanging();
  ASSERT_TRUE(pumpUntil([&] { return !api->isOnline(); }));
  EXPECT_EQ(online.onlineChanges.size(), 1u);
  // The first request is checked, not the last, because a repeated one may follow it. The query
  // goes out with its outer spaces. The extra parentheses keep the macro from splitting the braces
  // at their commas.
  EXPECT_EQ(server.requests.front().json(), (Json{{"query", " red car "}, {"context", {{"media_count", 3}}}}));
}

TEST_F(ApiTransportTest, DecompositionAnsweredInTimeReadsThePlan) {
  server.always(ScriptedReply::json(
      {{"semantic_queries", {{{"term", "red car"}, {"mode", "required"}}}}, {"interpretation", "Red cars"}}));
  const query::QueryPlan plan = awaitTask(api->decompose(QStringLiteral("red car"), Json::object()));
  ASSERT_EQ(plan.semanticQueries.size(), 1u);
  EXPECT_EQ(plan.semanticQueries[0].term, "red car");
  EXPECT_EQ(plan.interpretation, "Red cars");
  // A timer left behind would later act on a call that is already finished.
  EXPECT_EQ(timers.pendingCount(), 0u);  // the limit's timer went with the answer
}

// ---- Secrets stay out of logs and failure texts

TEST_F(ApiTransportTest, SecretsNeverReachLogsOrFailureTexts) {
  const QString password = QStringLiteral("Correct-Horse-Battery-9");
  const QString resetCode = QStringLiteral("918273");
  const QString mcpToken = QStringLiteral("zmcp_s3cr3t-t0ken-text");
  token.token = QStringLiteral("eyJ.secret-session.sig");
  QStringList texts;
  // Generic, because the tasks have different result types. It catches std::exception, so JSON
  // failures are collected along with those of the API. A call that succeeds adds nothing, which
  // the count at the end would reveal.
  const auto collect = [&texts](auto task) {
    try {
      awaitTask(std::move(task));
    } catch (const std::exception& error) {
      texts << QString::fromUtf8(error.what());
    }
  };

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  server.always(ScriptedReply::json({{"detail", "incorrect e-mail address or password"}}, 401));
  collect(api->login(QStringLiteral("ana@example.org"), password));
  collect(api->registerAccount(QStringLiteral("ana@example.org"), QStringLiteral("Ana"), QStringLiteral("B"), false,
                               password));
  server.always(ScriptedReply::json({{"detail", "the reset code is invalid"}}, 400));
  collect(api->confirmPasswordReset(resetCode, QStringLiteral("ana@example.org"), password));
  // Here the secret comes from the server, so the failure must not quote the reply it could not
  // read.
  server.always(ScriptedReply::json({{"id", "t1"}, {"token", mcpToken.toStdString()}}));  // no label: a type error
  collect(api->createMcpToken(QStringLiteral("laptop")));
  server.always(ScriptedReply::misbehave(Behaviour::drop));
  collect(api->getCloudStatus());
  server.always(ScriptedReply::misbehave(Behaviour::hang));
  // Started outside collect(), because the clock has to move while the request is waiting, and
  // collect() would block on it first.
  auto hanging = api->getMarketingConsent();
  pumpUntil([&] { return server.hangingCount() == 1; });
  timers.advanceMs(120'000);
  collect(std::move(hanging));
  server.always(ScriptedReply::raw(200, "not json"));
  collect(api->login(QStringLiteral("ana@example.org"), password));
  // Ends both captures before the checks, so that the checks' own output reaches the console and
  // is not searched.
  const QString logs =
      QString::fromStdString(::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr());

  // One text from each of the seven calls. Without this check a call that unexpectedly succeeded
  // would go unnoticed, and the loop below would have less to search.
  ASSERT_EQ(texts.size(), 7);
  for (const QString& secret : {password, resetCode, mcpToken, token.token}) {
    EXPECT_FALSE(logs.contains(secret)) << secret.toStdString();
    for (const QString& text : texts) EXPECT_FALSE(text.contains(secret)) << text.toStdString();
  }
}

}  // namespace
}  // namespace zentu::testing
