// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/cloud/analytics_service.h"

#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "app/utils/log.h"
#include "app/utils/secure_random.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>

#include <qcoro/qcoronetworkreply.h>

#include <exception>

#ifndef ZENTU_ANALYTICS_ENDPOINT
// Queues usage events in memory and posts them as JSON batches while analytics is enabled. `track`
// filters and stamps an event; `flush` takes the whole queue, sends it through the transport and
// puts it back if no answer came. A repeating timer and a queue length threshold both start a
// flush, and only one runs at a time. Switching analytics off empties the queue and advances a
// generation number, which keeps a flush in flight from restoring its events.
#define ZENTU_ANALYTICS_ENDPOINT ""
#endif
#ifndef ZENTU_ANALYTICS_PROJECT_KEY
#define ZENTU_ANALYTICS_PROJECT_KEY ""
#endif

namespace zentu {
namespace {

const QString kAnalyticsTag = QStringLiteral("analytics");

// Property names that always carry personal data, compared in lower case.
const QSet<QString>& deniedNames() {
  // Entries must be in lower case, because `isPersonalProperty` lowers the name it looks up:
  // "Email" is found as "email", but an entry with a capital would never match.
  static const QSet<QString> names = {
      QStringLiteral("email"),        QStringLiteral("user_email"),   QStringLiteral("password"),
      QStringLiteral("file_path"),    QStringLiteral("filepath"),     QStringLiteral("query"),
      QStringLiteral("search_query"), QStringLiteral("caption"),      QStringLiteral("token"),
      QStringLiteral("access_token"), QStringLiteral("mcp_token"),    QStringLiteral("address"),
      QStringLiteral("ip"),           QStringLiteral("ip_address")};
  return names;
}

// A text that looks like an e-mail address, a Unix path or a Windows drive path.
bool looksPersonal(const QJsonValue& value) {
  if (!value.isString()) return false;
  const QString text = value.toString();
  if (text.contains(u'@') && text.contains(u'.')) return true;
  if (text.startsWith(u'/')) return true;
  // The length is tested first because `at` needs a valid index. "C:\Photos" matches through its
  // second and third characters.
  return text.size() >= 3 && text.at(1) == u':' && text.at(2) == u'\\';
}

}  // namespace

// QStringLiteral needs a quoted literal, so a build that defines these macros must include the
// quotes.
QString defaultAnalyticsEndpoint() { return QStringLiteral(ZENTU_ANALYTICS_ENDPOINT); }
QString defaultAnalyticsProjectKey() { return QStringLiteral(ZENTU_ANALYTICS_PROJECT_KEY); }

// Reduces Windows and Linux versions to a product and its main number. Other platforms get their
// trimmed text back, and a blank text becomes "unknown".
QString bucketOsVersion(const QString& platform, const QString& osVersion) {
  const QString text = osVersion.trimmed();
  if (text.isEmpty()) return QStringLiteral("unknown");
  if (platform == QStringLiteral("windows")) {
    // Server comes first: otherwise the digits in "Windows Server 2022" would be read below as
    // "Windows 2022".
    static const QRegularExpression server(QStringLiteral("Server\\s*(\\d+)?"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch serverMatch = server.match(text);
    if (serverMatch.hasMatch()) {
      const QString year = serverMatch.captured(1);
      return year.isEmpty() ? QStringLiteral("Windows Server") : QStringLiteral("Windows Server ") + year;
    }
    static const QRegularExpression major(QStringLiteral("(\\d+)"));
    const QRegularExpressionMatch majorMatch = major.match(text);
    if (!majorMatch.hasMatch()) return QStringLiteral("Windows (unknown)");
    static const QRegularExpression build(QStringLiteral("Build\\s*(\\d+)"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch buildMatch = build.match(text);
    // Windows 11 still calls itself version 10 and differs by build number: "Windows 10 Build
    // 22631" becomes "Windows 11", while build 19045, or no build at all, stays "Windows 10".
    if (majorMatch.captured(1) == QStringLiteral("10") && buildMatch.hasMatch() &&
        buildMatch.captured(1).toLongLong() >= 22000) {
      return QStringLiteral("Windows 11");
    }
    return QStringLiteral("Windows ") + majorMatch.captured(1);
  }
  if (platform == QStringLiteral("linux")) {
    // The first word is the distribution and the first number after it the version: "ubuntu 24.04"
    // becomes "ubuntu 24", and a name without a number stands alone.
    const QString distribution = text.section(u' ', 0, 0, QString::SectionSkipEmpty);
    static const QRegularExpression major(QStringLiteral("^\\D*(\\d+)"));
    const QRegularExpressionMatch majorMatch = major.match(text.section(u' ', 1, -1, QString::SectionSkipEmpty));
    return majorMatch.hasMatch() ? distribution + u' ' + majorMatch.captured(1) : distribution;
  }
  return text;
}

QString currentLinuxOsVersion() { return QSysInfo::productType() + u' ' + QSysInfo::productVersion(); }

// ---- HttpAnalyticsTransport

HttpAnalyticsTransport::HttpAnalyticsTransport(TimerSource* timers, qint64 timeoutMs)
    : _ownTimers(timers ? nullptr : std::make_unique<QtTimerSource>()),
      _timers(timers ? timers : _ownTimers.get()),
      _timeoutMs(timeoutMs),
      _network(std::make_unique<QNetworkAccessManager>()) {
  // A redirect comes back as its own status instead of carrying the batch on to another address.
  _network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  _network->setProxy(QNetworkProxy::NoProxy);
}

HttpAnalyticsTransport::~HttpAnalyticsTransport() { abortAll(); }

void HttpAnalyticsTransport::abortAll() {
  // Loops over a copy: `abort` finishes the reply at once, which can resume `post`, and that
  // removes entries from `_inFlight`.
  const auto inFlight = _inFlight;
  for (const QPointer<QNetworkReply>& reply : inFlight) {
    if (reply) reply->abort();
  }
}

QCoro::Task<AnalyticsTransport::Reply> HttpAnalyticsTransport::post(QUrl url, QByteArray jsonBody) {
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  QNetworkReply* sent = _network->post(request, jsonBody);
  const QPointer<QNetworkReply> reply(sent);
  _inFlight.append(reply);
  bool timedOut = false;
  // The callback refers to a local of this coroutine, so the timer must be reset as soon as the
  // wait ends.
  auto timer = _timers->startSingleShot(_timeoutMs, [&timedOut, reply] {
    timedOut = true;
    if (reply) reply->abort();
  });
  co_await sent;
  timer.reset();
  _inFlight.removeAll(reply);
  if (!reply) co_return Reply{std::nullopt, QStringLiteral("the request was dropped")};
  reply->deleteLater();
  // Tested before the status, because a reply cut off by the timeout may already have received
  // one.
  if (timedOut) co_return Reply{std::nullopt, QStringLiteral("no reply within %1 s").arg(_timeoutMs / 1000)};
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // Any HTTP status counts as an answer, 404 and 500 included, although Qt reports those as errors
  // too. Only a reply without a status returns error text.
  if (status.isValid()) co_return Reply{status.toInt(), QString()};
  co_return Reply{std::nullopt, reply->errorString()};
}

// ---- AnalyticsService

AnalyticsService::AnalyticsService(QString projectKey, QString appVersion, DatabaseService& database,
                                   QString endpoint, Environment environment)
    : _projectKey(std::move(projectKey)),
      _appVersion(std::move(appVersion)),
      _database(database),
      _endpoint(std::move(endpoint)),
      _ownTimers(environment.timers ? nullptr : std::make_unique<QtTimerSource>()),
      _timers(environment.timers ? environment.timers : _ownTimers.get()),
      _ownClock(environment.clock ? nullptr : std::make_unique<SystemClock>()),
      _clock(environment.clock ? environment.clock : _ownClock.get()),
      _ownRandom(environment.random ? nullptr : std::make_unique<SystemSecureRandom>()),
      _random(environment.random ? environment.random : _ownRandom.get()),
      _platform(std::move(environment.platform)) {
  // Made after `_timers` is set, since the transport shares it: a timer source passed in also
  // drives the request timeout.
  _ownTransport = environment.transport ? nullptr : std::make_unique<HttpAnalyticsTransport>(_timers);
  _transport = environment.transport ? environment.transport : _ownTransport.get();
  _osVersion = bucketOsVersion(_platform, environment.osVersion.value_or(currentLinuxOsVersion()));
  while (_endpoint.endsWith(u'/')) _endpoint.chop(1);
  try {
    _enabled = _database.isAnalyticsEnabled();
  } catch (const std::exception& error) {
    // Without the setting nothing is known about consent: record nothing this run.
    _enabled = false;
    logError(kAnalyticsTag, QStringLiteral("cannot read the analytics setting: %1").arg(QString::fromUtf8(error.what())));
  }
  _armTimer();
}

AnalyticsService::~AnalyticsService() {
  // A flush in flight finds the service gone when its post ends here, and touches nothing.
  _lifetime.end();
  _flushTimer.reset();
  if (_transport) _transport->abortAll();
}

void AnalyticsService::_armTimer() {
  _flushTimer = _timers->startSingleShot(kFlushPeriodMs, [this] {
    // The task object is dropped at once, but the coroutine runs on without it. Arming the
    // single-shot timer again afterwards is what makes it periodic.
    auto running = flush();
    _armTimer();
  });
}

// Either test is enough: a property "Email" goes by its name, and a value such as "/home/me/a.jpg"
// goes under any name.
bool AnalyticsService::isPersonalProperty(const QString& name, const QJsonValue& value) {
  return deniedNames().contains(name.toLower()) || looksPersonal(value);
}

void AnalyticsService::track(const QString& eventName, const QJsonObject& properties) {
  try {
    if (!_enabled) return;
    QJsonObject merged;
    merged.insert(QStringLiteral("app_version"), _appVersion);
    merged.insert(QStringLiteral("platform"), _platform);
    merged.insert(QStringLiteral("os_version"), _osVersion);
    merged.insert(QStringLiteral("distribution"), _distribution);
    merged.insert(QStringLiteral("$set"), QJsonObject{{QStringLiteral("platform"), _platform},
                                                       {QStringLiteral("os_version"), _osVersion},
                                                       {QStringLiteral("distribution"), _distribution},
                                                       {QStringLiteral("app_version"), _appVersion}});
    for (auto it = properties.begin(); it != properties.end(); ++it) {
      // Only the property is left out; the event is still recorded. A remaining property with the
      // same name as one set above replaces it.
      if (isPersonalProperty(it.key(), it.value())) continue;
      merged.insert(it.key(), it.value());
    }
    // Stamped now, so an event sent much later keeps the time it happened. Beyond `kMaxQueued` the
    // oldest events are dropped.
    _queue.push_back(AnalyticsEvent{eventName, merged, _clock->nowUtc()});
    while (_queue.size() > kMaxQueued) _queue.pop_front();
    if (_queue.size() >= kFlushThreshold) auto running = flush();
  } catch (...) {
    // Recording an event never fails its caller.
  }
}

QCoro::Task<void> AnalyticsService::flush() {
  // A call during a running flush returns at once; newer events wait in the queue for a later one.
  if (_flushing || !_enabled || _endpoint.isEmpty() || _queue.empty()) co_return;
  _flushing = true;
  const OwnerLifetime::Watch alive = _lifetime.watch();
  // `_enabled` alone is not enough: switched off and on again during the post, it reads true, but
  // the generation has moved on.
  const quint64 generation = _optOutGeneration;
  std::deque<AnalyticsEvent> taken;
  // Leaves an empty queue for events recorded while the post is under way.
  taken.swap(_queue);
  QString failure;
  try {
    // Inside the try, so that a failing store counts as a failed flush and the events are kept.
    const QString distinct = distinctId();
    QJsonArray batch;
    for (const AnalyticsEvent& event : taken) {
      batch.append(QJsonObject{{QStringLiteral("event"), event.name},
                               {QStringLiteral("distinct_id"), distinct},
                               {QStringLiteral("properties"), event.properties},
                               {QStringLiteral("timestamp"), event.time.toUTC().toString(Qt::ISODateWithMs)}});
    }
    const QJsonObject body{{QStringLiteral("api_key"), _projectKey}, {QStringLiteral("batch"), batch}};
    const QUrl url(_endpoint + QStringLiteral("/batch/"));
    AnalyticsTransport::Reply reply =
        co_await _transport->post(url, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // After the wait the service may be gone, so this comes before any member is touched.
    if (!alive) co_return;
    if (reply.status) {
      // A rejected batch is logged and not queued again; only a missing status leads to another
      // attempt.
      if (*reply.status >= 400) logError(kAnalyticsTag, QStringLiteral("backend rejected batch: %1").arg(*reply.status));
    } else {
      failure = reply.error;
    }
  } catch (const std::exception& error) {
    if (!alive) co_return;
    failure = QString::fromUtf8(error.what());
  }
  if (!failure.isNull()) {
    // Kept for the next flush, unless the user switched analytics off meanwhile: those events
    // were recorded under a consent that has been withdrawn.
    if (_enabled && generation == _optOutGeneration) {
      // Put back in front to keep the order: e1 and e2 taken, e3 recorded meanwhile, gives e1, e2,
      // e3. If that is too many, the newest are dropped here, unlike in `track`.
      _queue.insert(_queue.begin(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
      while (_queue.size() > kMaxQueued) _queue.pop_back();
    }
    logError(kAnalyticsTag, QStringLiteral("flush failed: %1").arg(failure));
  }
  _flushing = false;
}

void AnalyticsService::setEnabled(bool enabled) {
  _enabled = enabled;
  if (!enabled) {
    _queue.clear();
    // Advanced before the abort below, which can resume the waiting flush at once; that flush must
    // already see the new generation.
    ++_optOutGeneration;
    _transport->abortAll();
  }
  // Stored last, so the choice already holds for this run even if the store throws.
  _database.setAnalyticsEnabled(enabled);
}

QString AnalyticsService::distinctId() {
  // An empty stored id counts as none. The first call without one creates and stores it, and later
  // calls return the same id.
  const auto stored = _database.getAnalyticsDistinctId();
  if (stored && !stored->isEmpty()) return *stored;
  const QString id = _randomUuidV4();
  _database.setAnalyticsDistinctId(id);
  return id;
}

QString AnalyticsService::_randomUuidV4() {
  QByteArray bytes = _random->bytes(16);
  // Sets the version digit to 4 and keeps the low four bits: 0xAB becomes 0x4B. The unsigned cast
  // avoids sign extension where char is signed.
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0F) | 0x40);
  // Sets the top two bits to 10, the UUID variant: 0xFF becomes 0xBF, so this group starts with 8,
  // 9, a or b.
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3F) | 0x80);
  const QString hex = QString::fromLatin1(bytes.toHex());
  return hex.mid(0, 8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) + u'-' + hex.mid(20, 12);
}

}  // namespace zentu
