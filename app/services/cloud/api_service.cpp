// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/cloud/api_service.h"

#include "app/services/cloud/api_replies.h"
#include "app/services/cloud/api_transport.h"
#include "app/services/cloud/http_session.h"

#include "app/utils/log.h"
#include "app/utils/worker_pool.h"
#include "shared/hex_digits.h"
#include "shared/query/query_plan_json.h"

#include <QHostAddress>
#include <QSet>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <coroutine>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#ifndef ZENTU_CLOUD_BASE_URL
#define ZENTU_CLOUD_BASE_URL ""
#endif
#ifndef ZENTU_CLOUD_STANDIN_BY_DEFAULT
#define ZENTU_CLOUD_STANDIN_BY_DEFAULT 1
#endif

namespace zentu {

using Json = model_json::Json;

namespace {

const QString kLogTag = QStringLiteral("api");

// The address of the local stand-in service, used when the build names no cloud service.
const char* const kStandinBaseUrl = "http://127.0.0.1:8787";

// ---- JSON values

Json textJson(const QString& text) { return Json(text.toStdString()); }

Json textListJson(const QStringList& texts) {
  Json list = Json::array();
  for (const QString& text : texts) list.push_back(textJson(text));
  return list;
}

// ---- Paths

// One path segment or query value: everything but the unreserved characters percent-encoded, so
// an identifier issued by the service can never add segments, a query or a fragment. An empty
// identifier, "." or ".." would address another resource (the collection or a parent) and is
// refused.
QString encodeSegment(const QString& value, const char* name) {
  if (value.isEmpty() || value == QStringLiteral(".") || value == QStringLiteral("..")) {
    throw ApiArgumentError(QLatin1String(name), QStringLiteral("must be an identifier"), value);
  }
  return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// A query component in the form encoding: a blank as "+", other reserved characters
// percent-encoded ("+" itself becomes %2B, so the two never mix).
QString encodeFormComponent(const QString& value) {
  return QString::fromLatin1(QUrl::toPercentEncoding(value)).replace(QStringLiteral("%20"), QStringLiteral("+"));
}

QString methodName(ApiService::Method method) {
  switch (method) {
    case ApiService::Method::get:
      return QStringLiteral("GET");
    case ApiService::Method::post:
      return QStringLiteral("POST");
    case ApiService::Method::put:
      return QStringLiteral("PUT");
    case ApiService::Method::patch:
      return QStringLiteral("PATCH");
    case ApiService::Method::del:
      return QStringLiteral("DELETE");
  }
  return QStringLiteral("GET");
}

// ---- Reply bodies

// The body as UTF-8 text, converted from the charset the Content-Type names when it names one
// other than UTF-8 that Qt knows.
QByteArray utf8Body(const QByteArray& body, const QByteArray& contentType) {
  const qsizetype at = contentType.toLower().indexOf("charset=");
  if (at < 0) return body;
  QByteArray charset = contentType.mid(at + 8).trimmed();
  const qsizetype end = charset.indexOf(';');
  if (end >= 0) charset = charset.left(end).trimmed();
  if (charset.startsWith('"') && charset.endsWith('"') && charset.size() >= 2)
    charset = charset.mid(1, charset.size() - 2);
  const QByteArray lower = charset.toLower();
  if (lower.isEmpty() || lower == "utf-8" || lower == "utf8") return body;
  QStringDecoder decoder(charset.constData());
  if (!decoder.isValid()) return body;
  const QString text = decoder.decode(body);
  return text.toUtf8();
}

// Whole seconds, bounded before anything converts them: a negative number gives no wait, one
// beyond the bound (however many digits) the bound. An HTTP date, a fraction or anything else
// gives no delay.
std::optional<std::chrono::seconds> parseRetryAfter(const QByteArray& header) {
  QByteArray value = header.trimmed();
  const bool negative = value.startsWith('-');
  if (negative) value.remove(0, 1);
  if (value.isEmpty()) return std::nullopt;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  if (negative) return std::chrono::seconds(0);
  const qint64 longest = ApiRateLimitException::kLongestRetryAfter.count();
  // Past ten digits the number is beyond the bound whatever it says (and may not fit 64 bits).
  if (value.size() > 10) return ApiRateLimitException::kLongestRetryAfter;
  return std::chrono::seconds(std::min(value.toLongLong(), longest));
}

QString base64(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }

// ---- A time limit on a task

// The outcome of a task raced against a timer; shared by the waiting coroutine, the task's
// runner and the timer.
template <typename T>
struct Race {
  std::optional<T> value;
  std::exception_ptr error;
  bool finished = false;
  bool timedOut = false;
  std::coroutine_handle<> waiting;
  std::unique_ptr<Timer> timer;

  void wake() {
    if (auto handle = std::exchange(waiting, {})) handle.resume();
  }
};

template <typename T>
struct RaceAwaiter {
  std::shared_ptr<Race<T>> race;
  bool await_ready() const noexcept { return race->finished || race->timedOut; }
  void await_suspend(std::coroutine_handle<> handle) noexcept { race->waiting = handle; }
  void await_resume() const noexcept {}
};

template <typename T>
QCoro::Task<void> runIntoRace(QCoro::Task<T> task, std::shared_ptr<Race<T>> race) {
  try {
    T value = co_await std::move(task);
    race->value.emplace(std::move(value));
  } catch (...) {
    race->error = std::current_exception();
  }
  race->finished = true;
  if (!race->timedOut) race->wake();
}

// The task's result, or `onTimeout` thrown when the limit passes first. The task itself is
// not stopped: it runs to its end and its outcome is dropped.
template <typename T, typename OnTimeout>
QCoro::Task<T> withTimeLimit(QCoro::Task<T> task, TimerSource& timers, qint64 limitMs, OnTimeout onTimeout) {
  auto race = std::make_shared<Race<T>>();
  race->timer = timers.startSingleShot(limitMs, [weak = std::weak_ptr<Race<T>>(race)] {
    const auto shared = weak.lock();
    if (!shared || shared->finished) return;
    shared->timedOut = true;
    shared->wake();
  });
  {
    // Detached: the runner keeps the race alive until the task ends.
    auto runner = runIntoRace<T>(std::move(task), race);
  }
  co_await RaceAwaiter<T>{race};
  race->timer.reset();
  if (race->finished) {
    if (race->error) std::rethrow_exception(race->error);
    co_return std::move(*race->value);
  }
  onTimeout();
  throw std::logic_error("time limit handler returned");
}

// The decomposition call without its time limit. A free function with its arguments copied into
// its frame: it may outlive the call that started it when the limit passes first.
QCoro::Task<query::QueryPlan> decomposeUnbounded(ApiService* api, QString query, Json context) {
  Json body = Json::object();
  body["query"] = textJson(query);
  body["context"] = std::move(context);
  const ApiService::Response response = co_await api->_send(
      ApiService::Method::post, QStringLiteral("/api/v1/intelligence/decompose"), true, std::move(body));
  const Json reply = co_await ApiService::_decodeJsonAsync(response);
  co_return query::planFromJson(reply);
}

// ---- Delivery of a request

constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * kKiB;

// How much of a reply is taken, and whether the request must reach the service at most once.
struct Delivery {
  qint64 maxReplyBytes;
  // A request with an effect of its own (an account, a token, an e-mail, an upload, a paid
  // inference) must reach the service at most once. The transport sends every request on a
  // connection of its own and never sends one again, so nothing is done with the mark today; it
  // says which requests rely on that, should connections ever be kept or requests repeated.
  bool sentOnce;
};

// A reply the client reads whole into memory and then parses; the caps are a few times the
// largest reply the endpoint gives in real use, so a hostile or broken server cannot make the
// client hold gigabytes. Error replies of an endpoint share its cap.
// - 64 KiB: a token and a user, a status, a handful of counts, or an empty reply; leaves room
//   for a proxy's HTML error page.
// - 1 MiB: the device registry (a few devices), a batch upload's 50 results, up to 16
//   captions, a token list, a query plan: tens of KiB at most.
// - 4 MiB: lists of ids, hashes and folder paths the user keeps a handful of (open requests,
//   included folders, the last 20 assistant searches).
// - 16 MiB: 64 embeddings of up to ~16,000 numbers written as text; people with their sample
//   hashes and thumbnail URLs; the assistant's organization of the library.
// - 32 MiB: pulled captions and transcripts of the hashes asked for (an hour of speech is
//   ~60 KB of text).
// - 64 MiB: every media hash of the account (~70 bytes each): about 950,000 items.
constexpr qint64 kSmallReply = 64 * kKiB;
constexpr qint64 kDefaultReply = 1 * kMiB;

struct DeliveryRule {
  ApiService::Method method;
  const char* path;  // a trailing '/' matches every path below it
  Delivery delivery;
};

using M = ApiService::Method;
// The first rule that matches wins. PUT, DELETE and GET are idempotent by their meaning; POST
// and PATCH are sent once unless a rule says repeating them changes nothing.
const DeliveryRule kDeliveryRules[] = {
    {M::post, "/api/v1/auth/login", {kSmallReply, true}},
    {M::post, "/api/v1/auth/register", {kSmallReply, true}},
    {M::post, "/api/v1/auth/password-reset", {kSmallReply, true}},          // sends an e-mail
    {M::post, "/api/v1/auth/password-reset/confirm", {kSmallReply, true}},  // spends the code
    {M::get, "/api/v1/account/preferences", {kSmallReply, false}},
    {M::patch, "/api/v1/account/preferences", {kSmallReply, false}},  // sets a value
    {M::del, "/api/v1/account", {kSmallReply, false}},
    {M::get, "/api/v1/devices/open-requests", {4 * kMiB, false}},
    {M::post, "/api/v1/devices/open-requests", {kSmallReply, true}},
    {M::del, "/api/v1/devices/open-requests/", {kSmallReply, false}},
    {M::get, "/api/v1/devices", {kDefaultReply, false}},
    {M::post, "/api/v1/devices", {kDefaultReply, false}},  // registers the same device id again
    {M::del, "/api/v1/devices/", {kDefaultReply, false}},
    {M::get, "/api/v1/cloud/status", {kSmallReply, false}},
    {M::post, "/api/v1/cloud/enable", {kSmallReply, false}},   // sets the mode
    {M::post, "/api/v1/cloud/disable", {kSmallReply, false}},  // sets the mode
    {M::del, "/api/v1/cloud/data", {kSmallReply, false}},
    {M::put, "/api/v1/cloud/included-folders", {4 * kMiB, false}},
    {M::del, "/api/v1/cloud/included-folders/data", {kSmallReply, false}},
    {M::get, "/api/v1/cloud/media/hashes", {64 * kMiB, false}},
    {M::post, "/api/v1/cloud/media/batch", {kDefaultReply, true}},
    {M::del, "/api/v1/cloud/media/", {kSmallReply, false}},
    {M::patch, "/api/v1/cloud/media/", {kSmallReply, false}},  // sets a caption, identifier or place
    {M::put, "/api/v1/cloud/media/", {kSmallReply, false}},
    {M::post, "/api/v1/cloud/captions/pull", {32 * kMiB, false}},     // only reads
    {M::post, "/api/v1/cloud/transcripts/pull", {32 * kMiB, false}},  // only reads
    {M::post, "/api/v1/cloud/m12/snapshot", {kSmallReply, false}},    // replaces the snapshot
    {M::get, "/api/v1/cloud/people", {16 * kMiB, false}},
    {M::patch, "/api/v1/cloud/people/", {kSmallReply, true}},  // may merge two people
    {M::get, "/api/v1/cloud/organization", {16 * kMiB, false}},
    {M::get, "/api/v1/cloud/assistant-searches", {4 * kMiB, false}},
    {M::get, "/api/v1/cloud/mcp-tokens", {kDefaultReply, false}},
    {M::post, "/api/v1/cloud/mcp-tokens", {kSmallReply, true}},
    {M::del, "/api/v1/cloud/mcp-tokens/", {kSmallReply, false}},
    {M::post, "/api/v1/caption", {kDefaultReply, true}},
    {M::get, "/api/v1/captioning/progress", {kSmallReply, false}},
    {M::post, "/api/v1/embed", {16 * kMiB, true}},
    // Only reads; a connection of its own would cost a handshake of its 2 s.
    {M::post, "/api/v1/intelligence/decompose", {kDefaultReply, false}},
    {M::get, "/api/v1/health", {kSmallReply, false}},
};

Delivery deliveryFor(ApiService::Method method, const QString& target) {
  const QString path = target.section(u'?', 0, 0);
  for (const DeliveryRule& rule : kDeliveryRules) {
    if (rule.method != method) continue;
    const QLatin1String rulePath(rule.path);
    const bool matches = rulePath.endsWith(u'/') ? path.startsWith(rulePath) && path.size() > rulePath.size()
                                                 : path == rulePath;
    if (matches) return rule.delivery;
  }
  return {kDefaultReply, method == M::post || method == M::patch};
}

// ---- Waiting for an exchange

// Shared by a waiting request and the end of its exchange.
struct ExchangeWait {
  bool ended = false;
  std::coroutine_handle<> waiting;
};

struct ExchangeAwaiter {
  std::shared_ptr<ExchangeWait> wait;
  bool await_ready() const noexcept { return wait->ended; }
  void await_suspend(std::coroutine_handle<> handle) noexcept { wait->waiting = handle; }
  void await_resume() const noexcept {}
};

// What an exchange calls at its end. The request goes on from the event loop: never inside the
// exchange's own code, which runs on after the call, nor inside the destructor of the client
// that aborted it.
std::function<void()> resumeAtEnd(const std::shared_ptr<ExchangeWait>& wait) {
  return [wait] {
    wait->ended = true;
    if (auto handle = std::exchange(wait->waiting, {})) QTimer::singleShot(0, [handle] { handle.resume(); });
  };
}

// ---- Secrets of a request

// Members of a request body whose text values are secrets.
bool isSecretKey(const std::string& key) {
  return key == "password" || key == "new_password" || key == "code" || key == "token";
}

void collectSecrets(const Json& value, QStringList& secrets) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (member.is_string() && isSecretKey(key)) {
        const QString text = model_json::toQString(member);
        if (!text.isEmpty() && !secrets.contains(text)) secrets.append(text);
      } else if (member.is_structured()) {
        collectSecrets(member, secrets);
      }
    }
  } else if (value.is_array()) {
    for (const Json& element : value) collectSecrets(element, secrets);
  }
}

// The code unit of a "\uXXXX" escape at `at`, or -1.
int escapedUnit(const QByteArray& text, qsizetype at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (qsizetype i = at + 2; i < at + 6; ++i) {
    const int digit = hexDigitValue(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// One character of `text` at `at` as JSON text may spell it (a JSON escape, a surrogate pair of
// escapes, or a UTF-8 sequence as it stands); advances `at`. A byte that is neither gives
// U+FFFD, which no secret is matched against.
char32_t nextCharacter(const QByteArray& text, qsizetype& at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte == '\\' && at + 1 < text.size()) {
    const char kind = text[at + 1];
    const char* simple = "\"\"\\\\//b\bf\fn\nr\rt\t";
    for (const char* pair = simple; *pair; pair += 2) {
      if (kind == pair[0]) {
        at += 2;
        return static_cast<unsigned char>(pair[1]);
      }
    }
    const int unit = escapedUnit(text, at);
    if (unit >= 0) {
      at += 6;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const int low = escapedUnit(text, at);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          at += 6;
          return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        }
      }
      return static_cast<char32_t>(unit);
    }
  }
  int length = 1;
  char32_t value = byte;
  if (byte >= 0xF0 && byte <= 0xF4) {
    length = 4;
    value = byte & 0x07;
  } else if (byte >= 0xE0) {
    length = 3;
    value = byte & 0x0F;
  } else if (byte >= 0xC2 && byte <= 0xDF) {
    length = 2;
    value = byte & 0x1F;
  } else if (byte >= 0x80) {
    ++at;
    return 0xFFFD;
  }
  if (at + length > text.size()) {
    ++at;
    return 0xFFFD;
  }
  for (int i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) {
      ++at;
      return 0xFFFD;
    }
    value = (value << 6) | (next & 0x3F);
  }
  at += length;
  return value;
}

// `utf8` with each secret replaced by "***", whether it stands as it was sent or is spelled with
// JSON escapes (a service that echoes the request writes it as JSON text, escaped in its own
// way: "\u00e9", "\/", surrogate pairs). Done on the whole body before any text is cut from
// it, so no cut leaves part of a secret behind.
QByteArray maskSecrets(const QByteArray& utf8, const QStringList& secrets) {
  if (secrets.isEmpty() || utf8.isEmpty()) return utf8;
  std::vector<std::u32string> wanted;
  for (const QString& secret : secrets) {
    const QList<uint> units = secret.toUcs4();
    wanted.emplace_back(units.begin(), units.end());
  }
  QByteArray masked;
  masked.reserve(utf8.size());
  qsizetype at = 0;
  while (at < utf8.size()) {
    qsizetype matchedEnd = -1;
    for (const std::u32string& secret : wanted) {
      qsizetype cursor = at;
      size_t index = 0;
      while (index < secret.size() && cursor < utf8.size() && nextCharacter(utf8, cursor) == secret[index]) ++index;
      if (index == secret.size()) {
        matchedEnd = std::max(matchedEnd, cursor);
      }
    }
    if (matchedEnd > at) {
      masked.append("***");
      at = matchedEnd;
    } else {
      masked.append(utf8[at]);
      ++at;
    }
  }
  return masked;
}

// The text with each secret, as it stands, replaced by "***".
QString maskSecretsInText(QString text, const QStringList& secrets) {
  for (const QString& secret : secrets) text.replace(secret, QStringLiteral("***"));
  return text;
}

// ---- The service address

bool isLoopbackHost(const QString& host) {
  if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

}  // namespace

// Plain http carries the password and the session token readably; it is allowed only to this
// computer (the local stand-in service, tests).
std::optional<QString> cloudBaseUrlProblem(const QString& baseUrl) {
  const QUrl url(baseUrl, QUrl::StrictMode);
  const QString shown = url.isValid() ? url.toDisplayString(QUrl::RemoveUserInfo) : QStringLiteral("(not a URL)");
  if (!url.isValid() || url.host().isEmpty()) {
    return QStringLiteral("the cloud service address is not a URL with a host: ") + shown;
  }
  if (url.scheme() == QStringLiteral("https") || isLoopbackHost(url.host())) return std::nullopt;
  return QStringLiteral("the cloud service address must use https (anything else only to this computer): ") + shown;
}

namespace {

// An empty address is none: the client then sends nothing.
QString checkedBaseUrl(QString baseUrl) {
  baseUrl = baseUrl.trimmed();
  while (baseUrl.endsWith(u'/')) baseUrl.chop(1);
  if (baseUrl.isEmpty()) return baseUrl;
  if (const std::optional<QString> problem = cloudBaseUrlProblem(baseUrl)) throw ApiConfigurationError(*problem);
  return baseUrl;
}

}  // namespace

QString defaultCloudBaseUrl() {
  const QString configured = QStringLiteral(ZENTU_CLOUD_BASE_URL).trimmed();
  // A packaged build names no service and offers none: the user types the address at sign-in.
  const QString fallback = ZENTU_CLOUD_STANDIN_BY_DEFAULT ? QLatin1String(kStandinBaseUrl) : QString();
  QString base = configured.isEmpty() ? fallback : configured;
  while (base.endsWith(u'/')) base.chop(1);
  return base;
}

ApiService::ApiService(QString baseUrl, TokenProvider tokenProvider, TimerSource* timers, Timing timing,
                       QObject* parent)
    : QObject(parent),
      _baseUrl(checkedBaseUrl(std::move(baseUrl))),
      _tokenProvider(std::move(tokenProvider)),
      _ownTimers(timers ? nullptr : std::make_unique<QtTimerSource>()),
      _timers(timers ? timers : _ownTimers.get()),
      _timing(timing),
      _http(HttpSession::create()) {}

void ApiService::setBaseUrl(QString baseUrl) { _baseUrl = checkedBaseUrl(std::move(baseUrl)); }

ApiService::~ApiService() {
  _probeTimer.reset();
  _shuttingDown = true;
  // Requests still running end now, so that no coroutine waits forever on a reply that is gone.
  const auto inFlight = _inFlight;
  for (const std::weak_ptr<HttpExchange>& exchange : inFlight) {
    if (const auto running = exchange.lock()) running->abort();
  }
}

void ApiService::_setOnline(bool online) {
  if (_online == online || _shuttingDown) return;
  _online = online;
  _probeTimer.reset();
  if (online) {
    logInfo(kLogTag, QStringLiteral("cloud service reachable again"));
  } else {
    logInfo(kLogTag,
            QStringLiteral("cloud service unreachable; checking every %1 s").arg(_timing.probePeriodMs / 1000));
    _scheduleProbe();
  }
  Q_EMIT onlineChanged(online);
}

void ApiService::_scheduleProbe() {
  _probeTimer = _timers->startSingleShot(_timing.probePeriodMs, [this] {
    // Re-armed first: a tick comes every period, whether or not the last probe has ended.
    _scheduleProbe();
    auto probe = _probeOnline();
  });
}

QCoro::Task<void> ApiService::_probeOnline() {
  try {
    co_await health();
  } catch (...) {
    // A failed probe only means the service is still out of reach; _send has kept the flag.
  }
}

void ApiService::_signalAuthExpired() { Q_EMIT authExpired(); }

QCoro::Task<ApiService::Response> ApiService::_send(Method method, QString path, bool auth, std::optional<Json> body) {
  // Without an address the cloud features are off: nothing leaves this computer.
  if (_baseUrl.isEmpty()) throw ApiConfigurationError(QStringLiteral("no cloud service address; sign in to one first"));
  const Delivery delivery = deliveryFor(method, path);
  // The client may go while a request waits; nothing of it is touched after that.
  const OwnerLifetime::Watch self = _lifetime.watch();
  const QString shuttingDown = QStringLiteral("http client error: the client is shutting down");
  HttpRequest request;
  request.method = methodName(method).toLatin1();
  request.url = QUrl(_baseUrl + path, QUrl::StrictMode);
  request.headers.append(qMakePair(QByteArray("Accept"), QByteArray("application/json")));
  // A compressed reply of a few KiB can inflate to gigabytes before any cap sees it; the reply
  // comes as it is sent instead.
  request.headers.append(qMakePair(QByteArray("Accept-Encoding"), QByteArray("identity")));
  // What the service has always been sent by Qt's HTTP stack, kept for whatever stands in front
  // of it.
  request.headers.append(qMakePair(QByteArray("User-Agent"), QByteArray("Mozilla/5.0")));
  if (body) request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
  // The secrets this request carries, kept out of any failure text made from the reply.
  QStringList secrets;
  if (body) collectSecrets(*body, secrets);
  if (auth) {
    std::optional<QString> token;
    if (_tokenProvider) {
      auto provided = co_await _tokenProvider();
      token = std::move(provided);
    }
    if (!self) throw ApiNetworkException(shuttingDown);
    if (!token || token->isEmpty()) {
      _signalAuthExpired();
      throw ApiAuthException(QStringLiteral("no auth token available; sign in first"), std::nullopt);
    }
    request.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + token->toUtf8()));
    secrets.append(*token);
  }
  if (_shuttingDown) throw ApiNetworkException(shuttingDown);

  if (body) request.body = QByteArray::fromStdString(body->dump(-1, ' ', false, Json::error_handler_t::replace));
  request.sendsContentLength = body || method == Method::post || method == Method::put || method == Method::patch;
  const qint64 cap = delivery.maxReplyBytes;
  request.maxBodyBytes = cap;
  const auto exchange = std::make_shared<HttpExchange>(std::move(request), _http);
  _inFlight.push_back(exchange);
  const auto timedOut = std::make_shared<bool>(false);
  auto timer = _timers->startSingleShot(_timing.requestTimeoutMs,
                                        [timedOut, weak = std::weak_ptr<HttpExchange>(exchange)] {
                                          const auto running = weak.lock();
                                          if (!running || running->isFinished()) return;
                                          *timedOut = true;
                                          running->abort();
                                        });
  const auto wait = std::make_shared<ExchangeWait>();
  exchange->start(resumeAtEnd(wait));
  co_await ExchangeAwaiter{wait};
  timer.reset();
  if (!self) throw ApiNetworkException(shuttingDown);
  std::erase_if(_inFlight, [&exchange](const std::weak_ptr<HttpExchange>& entry) {
    const auto running = entry.lock();
    return !running || running == exchange;
  });
  if (_shuttingDown) throw ApiNetworkException(shuttingDown);

  using Failure = HttpExchange::Failure;
  switch (exchange->failure()) {
    case Failure::none:
      break;
    case Failure::bodyTooLarge:
      // The service answered, so it is reachable; the answer is refused, not the network.
      _setOnline(true);
      throw ApiNetworkException(QStringLiteral("reply too large: more than %1 bytes for %2 %3")
                                    .arg(cap)
                                    .arg(methodName(method), path));
    case Failure::headTooLarge:
      _setOnline(true);
      throw ApiNetworkException(
          QStringLiteral("reply too large: %1 for %2 %3").arg(exchange->errorText(), methodName(method), path));
    case Failure::aborted:
      if (*timedOut) {
        _setOnline(false);
        throw ApiNetworkException(QStringLiteral("request timed out after %1s: %2 %3")
                                      .arg(_timing.requestTimeoutMs / 1000)
                                      .arg(methodName(method), path));
      }
      throw ApiNetworkException(QStringLiteral("http client error: ") + exchange->errorText());
    case Failure::connection:
    case Failure::notHttp:
      // Also a reply that is not HTTP: whatever answers there is not the service.
      _setOnline(false);
      throw ApiNetworkException(QStringLiteral("network unreachable: ") + exchange->errorText());
    case Failure::tls:
      _setOnline(false);
      throw ApiNetworkException(QStringLiteral("tls handshake failed: ") + exchange->errorText());
    case Failure::unsupported:
      _setOnline(false);
      throw ApiNetworkException(QStringLiteral("http client error: ") + exchange->errorText());
  }

  _setOnline(true);
  Response response;
  response.status = exchange->status();
  response.headers = exchange->headers();
  response.body = std::move(exchange->body());
  response.contentType = exchange->header("Content-Type");
  if (response.status < 200 || response.status > 299) {
    _throwForStatus(response.status, response.body, response.contentType, exchange->header("Retry-After"), secrets);
  }
  co_return response;
}

void ApiService::_throwForStatus(int status, const QByteArray& rawBody, const QByteArray& rawContentType,
                                 const QByteArray& retryAfter, const QStringList& secrets) {
  // Secrets are masked in the whole body, as UTF-8, before any text is taken from it.
  const QByteArray body = maskSecrets(utf8Body(rawBody, rawContentType), secrets);
  const api_reply::ErrorBody said = api_reply::readErrorBody(status, body);
  const QString detail = maskSecretsInText(said.detail, secrets);
  if (status == 401) {
    _signalAuthExpired();
    throw ApiAuthException(detail, status);
  }
  if (status == 403) {
    if (said.cloudNotEnabled) throw ApiCloudNotEnabledException();
    throw ApiBadRequestException(detail, status);
  }
  if (status == 429) throw ApiRateLimitException(detail, parseRetryAfter(retryAfter));
  if (status >= 400 && status <= 499) throw ApiBadRequestException(detail, status);
  throw ApiServerException(detail, status);
}

Json ApiService::_decodeJson(const Response& response) {
  return api_reply::decodeObject(response.status, utf8Body(response.body, response.contentType), response.body.size());
}

QCoro::Task<Json> ApiService::_decodeJsonAsync(Response response) {
  if (response.body.size() < api_reply::kWorkerParseBytes) co_return _decodeJson(response);
  // The parse is linear, but megabytes of it would still hold up the window. The outcome comes
  // back as a value, since QtConcurrent would wrap a thrown error in an exception of its own.
  struct Outcome {
    Json document;
    std::exception_ptr error;
  };
  const std::shared_ptr<Outcome> outcome = co_await QtConcurrent::run(workerPool(), [response] {
    auto result = std::make_shared<Outcome>();
    try {
      result->document = _decodeJson(response);
    } catch (...) {
      result->error = std::current_exception();
    }
    return result;
  });
  if (outcome->error) std::rethrow_exception(outcome->error);
  co_return std::move(outcome->document);
}

// ---- Account and sign-in

QCoro::Task<AuthResponse> ApiService::login(QString email, QString password) {
  Json body = Json::object();
  body["email"] = textJson(email);
  body["password"] = textJson(password);
  const Response response = co_await _send(Method::post, QStringLiteral("/api/v1/auth/login"), false, std::move(body));
  const Json reply = co_await _decodeJsonAsync(response);
  co_return api_reply::readAuth(reply);
}

QCoro::Task<AuthResponse> ApiService::registerAccount(QString email, QString firstName, QString lastName,
                                                      bool marketingConsent, QString password,
                                                      std::optional<QString> referralSource,
                                                      std::optional<QString> referralSourceDetail) {
  Json body = Json::object();
  body["email"] = textJson(email);
  body["password"] = textJson(password);
  body["first_name"] = textJson(firstName);
  body["last_name"] = textJson(lastName);
  body["marketing_consent"] = marketingConsent;
  if (referralSource) body["referral_source"] = textJson(*referralSource);
  if (referralSourceDetail && !referralSourceDetail->isEmpty()) {
    body["referral_source_detail"] = textJson(*referralSourceDetail);
  }
  const Response response =
      co_await _send(Method::post, QStringLiteral("/api/v1/auth/register"), false, std::move(body));
  const Json reply = co_await _decodeJsonAsync(response);
  co_return api_reply::readAuth(reply);
}

QCoro::Task<void> ApiService::requestPasswordReset(QString email) {
  Json body = Json::object();
  body["email"] = textJson(email);
  co_await _send(Method::post, QStringLiteral("/api/v1/auth/password-reset"), false, std::move(body));
}

QCoro::Task<void> ApiService::confirmPasswordReset(QString code, QString email, QString newPassword) {
  Json body = Json::object();
  body["email"] = textJson(email);
  body["code"] = textJson(code);
  body["new_password"] = textJson(newPassword);
  co_await _send(Method::post, QStringLiteral("/api/v1/auth/password-reset/confirm"), false, std::move(body));
}

QCoro::Task<MarketingConsentState> ApiService::getMarketingConsent() {
  const Response response = co_await _send(Method::get, QStringLiteral("/api/v1/account/preferences"), true);
  const Json reply = co_await _decodeJsonAsync(response);
  co_return api_reply::readMarketingConsent(reply);
}

QCoro::Task<MarketingConsentState> ApiService::updateMarketingConsent(bool consent) {
  Json body = Json::object();
  body["marketing_consent"] = consent;
  const Response response =
      co_await _send(Method::patch, QStringLiteral("/api/v1/account/preferences"), true, std::move(body));
  const Json reply = co_await _decodeJsonAsync(response);
  co_return api_reply::readMarketingConsent(reply);
}

QCoro::Task<DeleteAccountResponse> ApiService::deleteAccount() {
  Json body = Json::object();
  body["confirmation"] = "DELETE";
  const Response response = co_await _send(Method::del, QStringLiteral("/api/v1/account"), true, std::move(body));
  const Json reply = co_await _decodeJsonAsync(response);
  api_reply::checkAccountDeleted(reply);
  co_return DeleteAccountResponse{};
}

// ---- Devices and cross-device open requests

QCoro::Task<DeviceRegistryResult> ApiService::registerDevice(QString deviceId, std::optional<QString> displayName,
                                                             QString platform) {
  Json body = Json::object();
  body["device_id"] = textJson(deviceId);
  body["platform"] = textJson(platform);
  body["display_name"] = displayName ? textJson(*displayName) : Json(nullptr);
  const Response response = co_await _send(Method::post, QStringLiteral("/api/v1/devices"), true, std::move(body));
  const Json reply = co_await _decodeJsonAsync(response);
  co_return api_reply::readDeviceRegistry(reply);
}

QCoro::Task<DeviceRegistryResult> ApiService::listDevices() {
  const Response response = co_await _send(Method::get, QStringLiteral("/api/v1/devices"), true);
  const Json reply = co_await _decodeJsonAsync(response);
  co_return api_reply::readDeviceRegistry(reply);
}

QCoro::Task<DeviceRegistryResult> ApiService::deregisterDevice(QString deviceId) {
  const Response response =
      co_await _send(Method::del, QStringLiteral("/api/v1/devices/") + encodeSegment(deviceId, "deviceId"), true);
  const Json reply = co_await _decodeJsonAsync(response);
  co_return api_reply::readDeviceRegistry(reply);
}

QCoro::Task<std::vector<CrossDeviceOpenRequest>> ApiService::fetchOpenRequests(QString deviceId) {
  const Response response = co_await _send(Method::get,
                                           QStringLiteral("/api/v1/devices/open-requests?device_id=") +
                                               QString::fromLatin1(QUrl::toPercentEncoding(deviceId)),
                                           true);
  const Json reply = co_await _decodeJsonAsync(response);
  co_return api_reply::readOpenRequests(reply);
}

QCoro::Task<OpenRequestCreateResult> ApiService::createOpenRequest(QStringList logicalPhotoIds, QString targetDeviceId,
                                                                   QStringList fileHashes) {
  Json body = Json::object();
  body["target_device_id"] = textJson(targetDeviceId);
  body["logical_photo_ids"] = textListJson(logicalPhotoIds);
  if (!fileHashes.isEmpty()) body["file_hashes"] = textListJson(fileHashes);
  const Response response =
      co_await _send(Method::post, QStringLiteral("/api/v1/devices/open-requests"), true, std::move(body));
  const Json reply = co_await _decodeJsonAsync(response);
  co_return api_reply::readOpenRequestCreated(reply);
}

QCoro::Task<void> ApiService::ackOpenRequest(QString requestId) {
  co_await _send(Method::del, QStringLiteral("/api/v1/devices/open-requests/") + encodeSegment(requestId, "requestId"),
                 true);
}

// ---- Cloud mode and included folders

QCoro::Task<CloudStatus> ApiService::getCloudStatus() {
  const Response response = co_await _send(Method::get, QStringLiteral("/api/v1/cloud/status"), true);
  const Json reply = co_await _decodeJsonAsync(response);
  co_return api_reply::readCloudStatus(reply);
}

QCoro::Task<CloudStatus> ApiService::enableCloud() {
  const Response response = co_await _send(Method::post, QStringLiteral("/api/v1/cloud/enable"), true);
  const Json reply = co_await _decodeJsonAsync(response);
  co_return api_reply::readCloudStatus(reply);
}

QCoro::Task<CloudStatus> ApiService::disableCloud(bool deleteImmediately) {
  Json body = Json::object();
  body["delete_immediately"] = deleteImmediately;
  const Response response =
      co_await _send(Method::post, QStringLiteral("/api/v1/cloud/disable"), true, std::move(body));
  const Json reply = co_await _decodeJsonAsync(response);
  co_return api_reply::readCloudStatus(reply);
}

QCoro::Task<PurgeCloudDataResponse> ApiService::deleteCloudData() {
  const Response response = co_await _send(Method::del, QStringLiteral("/api/v1/cloud/data"), true);
  const Json reply = co_await _decodeJsonAsync(response);
  api_reply::checkCloudDataDeleted(reply);
  co_return PurgeCloudDataResponse{};
}

QCoro::Task<QStringList> ApiService::setCloudIncludedFolders(QStringList folderPaths, QString deviceId,
                                                             QStringList knownFolderPaths) {
  Json body = Json::object();
  body["folder_paths"] = textListJson(folderPaths);
  body["device_id"] = textJson(deviceId);
  body["known_folder_paths"] = textListJson(knownFolderPaths);
  const Response response =
      co_await _send(Method::put, QStringLiteral("/api/v1/cloud/included-folders"), true, std::move(body));
  const Json reply = co_await _decodeJsonAsync(response);
  std::optional<QStringList> included = api_reply::readIncludedFolders(reply);
  co_return included ? std::move(*included) : folderPaths;
}

QCoro::Task<CloudFolderDataDeleted> ApiService::deleteCloudFolderData(QString folderPath) {
  const Response response = co_await _send(
      Method::del, QStringLiteral("/api/v1/cloud/included-folders/data?folder_path=") + encodeFormComponent(folderPath),
      true);
  const Json reply = co_await _decodeJsonAsync(response);
  co_return api_reply::readFolderDataDeleted(reply);
}

// ---- Cloud media rows

QCoro::Task<QSet<QString>> ApiService::fetchCloudMediaHashes() {
  const Response response = co_await _send(Method::get, QStringLiteral("/api/v1/cloud/media/hashes"), true);
  const Json reply = co_await _decodeJsonAsync(response);
  co_return api_reply::readMediaHashes(reply);
}

QCoro::Task<CloudSyncBatchResponse> ApiService::uploadCloudMediaBatch(std::vector<Json> rows) {
  if (rows.empty())
    throw ApiArgumentError(QStringLiteral("rows"), QStringLiteral("must contain at least one row"),
                           QStringLiteral("0"));
  if (rows.size() > 50) {
    throw ApiArgumentError(QStringLiteral("rows.length"), QStringLiteral("must be at most 50"),
                           QString::number(rows.size()));
  }
  Json body = Json::object();
  body["rows"] = Json::array();
  for (Json& row : rows) body["rows"].push_back(std::move(row));
  const Response response =
      co_await _send(Method::post, QStringLiteral("/api/v1/cloud/media/batch"), true, std::move(body));
  // A batch reply holds file hashes and statuses only, so one that cannot be read is quoted: a
  // proxy's or portal's page answering in the cloud's place then shows in the log for what it is.
  const auto quoting = [&response](const QString& what) {
    return what + QStringLiteral("; its text: ") + api_reply::replyExcerpt(response.body);
  };
  try {
    const Json reply = co_await _decodeJsonAsync(response);
    co_return api_reply::readBatchResults(reply);
  } catch (const JsonFormatError& error) {
    throw JsonFormatError(quoting(QString::fromUtf8(error.what())).toStdString());
  } catch (const JsonTypeError& error) {
    throw JsonTypeError(quoting(QString::fromUtf8(error.what())).toStdString());
  } catch (const ApiServerException& error) {
    // A 2xx body that is JSON but no object.
    throw ApiServerException(quoting(error.message()), error.statusCode().value_or(response.status));
  }
}

QCoro::Task<CloudMediaDeleteResult> ApiService::deleteCloudMedia(QString fileHash) {
  const Response response =
      co_await _send(Method::del, QStringLiteral("/api/v1/cloud/media/") + encodeSegment(fileHash, "fileHash"), true);
  const Json reply = co_await _decodeJsonAsync(response);
  co_return api_reply::readMediaDeleted(reply);
}

QCoro::Task<void> ApiService::patchCloudCaption(QString fileHash, QString caption) {
  Json body = Json::object();
  body["caption"] = textJson(caption);
  co_await _send(Method::patch,
                 QStringLiteral("/api/v1/cloud/media/%1/caption").arg(encodeSegment(fileHash, "fileHash")), true,
                 std::move(body));
}

QCoro::Task<void> ApiService::putCloudTranscript(QString fileHash, std::vector<TranscriptSegmentRecord> segments) {
  Json list = Json::array();
  for (const TranscriptSegmentRecord& segment : segments) {
    Json item = Json::object();
    item["start_ms"] = segment.startMs;
    item["end_ms"] = segment.endMs;
    item["text"] = textJson(segment.text);
    if (segment.language) item["language"] = textJson(*segment.language);
    list.push_back(std::move(item));
  }
  Json body = Json::object();
  body["segments"] = std::move(list);
  co_await _send(Method::put,
                 QStringLiteral("/api/v1/cloud/media/%1/transcript").arg(encodeSegment(fileHash, "fileHash")), true,
                 std::move(body));
}

QCoro::Task<void> ApiService::patchCloudIdentifier(QString fileHash, QString cloudIdentifier) {
  Json body = Json::object();
  body["cloud_identifier"] = textJson(cloudIdentifier);
  co_await _send(Method::patch,
                 QStringLiteral("/api/v1/cloud/media/%1/cloud-identifier").arg(encodeSegment(fileHash, "fileHash")),
                 true, std::move(body));
}

QCoro::Task<void> ApiService::patchCloudLocation(QString fileHash, std::optional<QString> country,
                                                 std::optional<QString> name) {
  Json body = Json::object();
  body["location_name"] = name ? textJson(*name) : Json(nullptr);
  body["location_country"] = country ? textJson(*country) : Json(nullptr);
  co_await _send(Method::patch,
                 QStringLiteral("/api/v1/cloud/media/%1/location").arg(encodeSegment(fileHash, "fileHash")), true,
                 std::move(body));
}

// ---- Pulls, snapshot and people

QCoro::Task<std::map<QString, PulledCaption>> ApiService::pullCaptions(QStringList fileHashes) {
  Json body = Json::object();
  body["file_hashes"] = textListJson(fileHashes);
  const Response response =
      co_await _send(Method::post, QStringLiteral("/api/v1/cloud/captions/pull"), true, std::move(body));
  const Json reply = co_await _decodeJsonAsync(response);
  co_return api_reply::readPulledCaptions(reply);
}

QCoro::Task<std::map<QString, std::vector<PulledTranscriptSegment>>> ApiService::pullTranscripts(
    QStringList fileHashes) {
  Json body = Json::object();
  body["file_hashes"] = textListJson(fileHashes);
  const Response response =
      co_await _send(Method::post, QStringLiteral("/api/v1/cloud/transcripts/pull"), true, std::move(body));
  const Json reply = co_await _decodeJsonAsync(response);
  co_return api_reply::readPulledTranscripts(reply);
}

QCoro::Task<M12SnapshotResult> ApiService::postM12Snapshot(Json snapshot) {
  const Response response =
      co_await _send(Method::post, QStringLiteral("/api/v1/cloud/m12/snapshot"), true, std::move(snapshot));
  const Json reply = co_await _decodeJsonAsync(response);
  co_return api_reply::readSnapshotResult(reply);
}

QCoro::Task<CloudPeopleResult> ApiService::getCloudPeople() {
  const Response response = co_await _send(Method::get, QStringLiteral("/api/v1/cloud/people"), true);
  const Json reply = co_await _decodeJsonAsync(response);
  co_return api_reply::readPeople(reply);
}

QCoro::Task<CloudPersonPatchResult> ApiService::patchCloudPerson(QString personId, QString deviceId,
                                                                 CloudPersonPatch patch) {
  Json body = Json::object();
  if (patch.clearName) {
    body["name"] = nullptr;
  } else if (patch.name) {
    body["name"] = textJson(*patch.name);
  }
  if (patch.hidden) body["hidden"] = *patch.hidden;
  if (patch.anchorFileHash) body["anchor_file_hash"] = textJson(*patch.anchorFileHash);
  if (patch.mergedIntoPersonId) body["merged_into_person_id"] = textJson(*patch.mergedIntoPersonId);
  body["updated_by_device"] = textJson(deviceId);
  const Response response =
      co_await _send(Method::patch, QStringLiteral("/api/v1/cloud/people/") + encodeSegment(personId, "personId"), true,
                     std::move(body));
  const Json reply = co_await _decodeJsonAsync(response);
  co_return api_reply::readPersonPatch(reply);
}

// ---- Assistants and MCP tokens

QCoro::Task<AssistantOrganization> ApiService::fetchCloudOrganization() {
  const Response response = co_await _send(Method::get, QStringLiteral("/api/v1/cloud/organization"), true);
  const Json reply = co_await _decodeJsonAsync(response);
  co_return AssistantOrganization::fromJson(reply);
}

QCoro::Task<std::vector<AssistantSearch>> ApiService::fetchAssistantSearches() {
  const Response response =
      co_await _send(Method::get, QStringLiteral("/api/v1/cloud/assistant-searches?limit=20"), true);
  const Json reply = co_await _decodeJsonAsync(response);
  co_return api_reply::readAssistantSearches(reply);
}

QCoro::Task<std::vector<McpTokenSummary>> ApiService::listMcpTokens() {
  const Response response = co_await _send(Method::get, QStringLiteral("/api/v1/cloud/mcp-tokens"), true);
  const Json reply = co_await _decodeJsonAsync(response);
  co_return api_reply::readMcpTokens(reply);
}

QCoro::Task<McpTokenCreated> ApiService::createMcpToken(std::optional<QString> label) {
  Json body = Json::object();
  if (label) body["label"] = textJson(*label);
  const Response response =
      co_await _send(Method::post, QStringLiteral("/api/v1/cloud/mcp-tokens"), true, std::move(body));
  const Json reply = co_await _decodeJsonAsync(response);
  co_return api_reply::readMcpTokenCreated(reply);
}

QCoro::Task<bool> ApiService::revokeMcpToken(QString tokenId) {
  try {
    co_await _send(Method::del, QStringLiteral("/api/v1/cloud/mcp-tokens/") + encodeSegment(tokenId, "tokenId"), true);
  } catch (const ApiBadRequestException& error) {
    if (error.statusCode() == 404) co_return false;
    throw;
  }
  co_return true;
}

// ---- Inference and health

QCoro::Task<CaptionResponse> ApiService::caption(std::vector<QByteArray> jpegBatch, QStringList fileHashes,
                                                 QStringList refreshHashes) {
  if (jpegBatch.empty()) {
    throw ApiArgumentError(QStringLiteral("jpegBatch"), QStringLiteral("must contain at least one image"),
                           QStringLiteral("0"));
  }
  if (jpegBatch.size() > 16) {
    throw ApiArgumentError(QStringLiteral("jpegBatch.length"), QStringLiteral("must be at most 16"),
                           QString::number(jpegBatch.size()));
  }
  if (static_cast<size_t>(fileHashes.size()) != jpegBatch.size()) {
    throw ApiArgumentError(QStringLiteral("fileHashes.length"),
                           QStringLiteral("must match jpegBatch.length (%1)").arg(jpegBatch.size()),
                           QString::number(fileHashes.size()));
  }
  Json images = Json::array();
  for (const QByteArray& jpeg : jpegBatch) images.push_back(textJson(base64(jpeg)));
  Json body = Json::object();
  body["images"] = std::move(images);
  body["file_hashes"] = textListJson(fileHashes);
  if (!refreshHashes.isEmpty()) body["refresh_hashes"] = textListJson(refreshHashes);
  const Response response = co_await _send(Method::post, QStringLiteral("/api/v1/caption"), true, std::move(body));
  const Json reply = co_await _decodeJsonAsync(response);
  co_return api_reply::readCaptions(reply);
}

QCoro::Task<CaptioningProgress> ApiService::getCaptioningProgress() {
  const Response response = co_await _send(Method::get, QStringLiteral("/api/v1/captioning/progress"), true);
  const Json reply = co_await _decodeJsonAsync(response);
  co_return api_reply::readCaptioningProgress(reply);
}

QCoro::Task<EmbedResponse> ApiService::embed(std::vector<QByteArray> jpegBatch,
                                             std::optional<std::vector<std::optional<QString>>> cloudIdentifiers) {
  if (jpegBatch.empty()) {
    throw ApiArgumentError(QStringLiteral("jpegBatch"), QStringLiteral("must contain at least one image"),
                           QStringLiteral("0"));
  }
  if (jpegBatch.size() > 64) {
    throw ApiArgumentError(QStringLiteral("jpegBatch.length"), QStringLiteral("must be at most 64"),
                           QString::number(jpegBatch.size()));
  }
  if (cloudIdentifiers && cloudIdentifiers->size() != jpegBatch.size()) {
    throw ApiArgumentError(QStringLiteral("cloudIdentifiers.length"), QStringLiteral("must match jpegBatch.length"),
                           QString::number(cloudIdentifiers->size()));
  }
  Json images = Json::array();
  for (const QByteArray& jpeg : jpegBatch) images.push_back(textJson(base64(jpeg)));
  Json body = Json::object();
  body["images"] = std::move(images);
  if (cloudIdentifiers && std::any_of(cloudIdentifiers->begin(), cloudIdentifiers->end(),
                                      [](const std::optional<QString>& id) { return id.has_value(); })) {
    Json identifiers = Json::array();
    for (const auto& id : *cloudIdentifiers) identifiers.push_back(id ? textJson(*id) : Json(nullptr));
    body["cloud_identifiers"] = std::move(identifiers);
  }
  const Response response = co_await _send(Method::post, QStringLiteral("/api/v1/embed"), true, std::move(body));
  const Json reply = co_await _decodeJsonAsync(response);
  co_return api_reply::readEmbeddings(reply);
}

QCoro::Task<query::QueryPlan> ApiService::decompose(QString query, Json context) {
  if (query.trimmed().isEmpty())
    throw ApiArgumentError(QStringLiteral("query"), QStringLiteral("must be non-empty"), query);
  query::QueryPlan plan = co_await withTimeLimit<query::QueryPlan>(
      decomposeUnbounded(this, std::move(query), std::move(context)), *_timers, _timing.decomposeTimeoutMs, [this] {
        throw ApiNetworkException(
            QStringLiteral("intelligence decompose timed out after %1s").arg(_timing.decomposeTimeoutMs / 1000));
      });
  co_return plan;
}

QCoro::Task<HealthResponse> ApiService::health() {
  const Response response = co_await _send(Method::get, QStringLiteral("/api/v1/health"), false);
  const Json reply = co_await _decodeJsonAsync(response);
  api_reply::checkHealth(reply);
  co_return HealthResponse{};
}

}  // namespace zentu
