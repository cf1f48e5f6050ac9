// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Anonymous product-usage events ("app_launched", "search_executed", ...) sent in batches to a
// product-analytics capture service. Nothing personal is sent: properties whose names or
// values look personal are dropped, the installation is known only by a random id, and nothing
// at all is recorded or sent while the user has analytics switched off. Switching off takes
// effect at once: queued events are dropped, a batch on the wire is abandoned, and a batch that
// failed is not kept for later. Losing events is acceptable; blocking or failing a caller is not.
//
// The filter is best effort: callers must not pass paths, queries, names or captions at all.

#include "app/utils/owner_lifetime.h"
#include "app/utils/timer_source.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <deque>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace zentu {

class Clock;
class DatabaseService;
class SecureRandom;

// The capture service's base URL this build sends to (the build setting
// ZENTU_ANALYTICS_ENDPOINT); empty, and so sending off, unless the build names one.
QString defaultAnalyticsEndpoint();
// The capture service's project key (the build setting ZENTU_ANALYTICS_PROJECT_KEY); empty unless named.
QString defaultAnalyticsProjectKey();

// A coarse operating-system label: for "windows" "Windows Server <n>", "Windows 11" (Windows 10
// with a build of 22000 or more), "Windows <major>" or "Windows (unknown)"; for "linux", given
// the distribution id and its version ("debian 12.5"), the id with the major version
// ("debian 12"), or the id alone without a version; "unknown" for an empty text.
QString bucketOsVersion(const QString& platform, const QString& osVersion);

// This computer's operating-system text for bucketOsVersion("linux", ...).
QString currentLinuxOsVersion();

struct AnalyticsEvent {
  QString name;
  QJsonObject properties;
  QDateTime time;  // UTC, when recorded
};

// Posts one batch. Only the reply's status is read.
class AnalyticsTransport {
 public:
  struct Reply {
    std::optional<int> status;  // absent when no reply came
    QString error;              // why no reply came
  };
  virtual ~AnalyticsTransport() = default;
  virtual QCoro::Task<Reply> post(QUrl url, QByteArray jsonBody) = 0;
  // Ends every post in flight at once (each then gives a reply without status).
  virtual void abortAll() = 0;
};

// HTTP with its own client: "Content-Type: application/json" and nothing else, no redirects, no
// proxy, and a post that gets no reply within the limit is given up.
class HttpAnalyticsTransport final : public AnalyticsTransport {
 public:
  // timers: null means real Qt timers.
  explicit HttpAnalyticsTransport(TimerSource* timers = nullptr, qint64 timeoutMs = 30'000);
  ~HttpAnalyticsTransport() override;

  QCoro::Task<Reply> post(QUrl url, QByteArray jsonBody) override;
  void abortAll() override;

 private:
  std::unique_ptr<TimerSource> _ownTimers;
  TimerSource* _timers;
  qint64 _timeoutMs;
  std::unique_ptr<QNetworkAccessManager> _network;
  QList<QPointer<QNetworkReply>> _inFlight;
};

// What the analytics service runs on; each null member means the real one.
struct AnalyticsEnvironment {
  AnalyticsTransport* transport = nullptr;
  TimerSource* timers = nullptr;
  const Clock* clock = nullptr;
  SecureRandom* random = nullptr;
  QString platform = QStringLiteral("linux");
  std::optional<QString> osVersion;  // bucketOsVersion(platform, this computer's text) when absent
};

class AnalyticsService {
 public:
  static constexpr size_t kMaxQueued = 200;
  static constexpr size_t kFlushThreshold = 20;
  static constexpr qint64 kFlushPeriodMs = 30'000;

  using Environment = AnalyticsEnvironment;

  // appVersion: "<version>+<build number>", or empty. An empty endpoint turns sending off.
  // Reads the on/off setting and starts the 30 s flush timer.
  AnalyticsService(QString projectKey, QString appVersion, DatabaseService& database, QString endpoint,
                   Environment environment = {});
  ~AnalyticsService();
  AnalyticsService(const AnalyticsService&) = delete;
  AnalyticsService& operator=(const AnalyticsService&) = delete;

  // Records one event; never fails and never blocks. Starts a flush at 20 queued events.
  void track(const QString& eventName, const QJsonObject& properties = {});
  // Sends what is queued as one batch; never fails.
  QCoro::Task<void> flush();
  // Stores the choice and applies it; switching off drops the queue and abandons a batch in flight.
  void setEnabled(bool enabled);
  bool isEnabled() const { return _enabled; }
  // The installation's anonymous id, made and stored on first use.
  QString distinctId();

  const std::deque<AnalyticsEvent>& queue() const { return _queue; }
  bool isFlushing() const { return _flushing; }

  // True when a property of that name and value would be dropped.
  static bool isPersonalProperty(const QString& name, const QJsonValue& value);

 private:
  void _armTimer();
  QString _randomUuidV4();

  QString _projectKey;
  QString _appVersion;
  DatabaseService& _database;
  QString _endpoint;
  std::unique_ptr<AnalyticsTransport> _ownTransport;
  AnalyticsTransport* _transport;
  std::unique_ptr<TimerSource> _ownTimers;
  TimerSource* _timers;
  std::unique_ptr<Clock> _ownClock;
  const Clock* _clock;
  std::unique_ptr<SecureRandom> _ownRandom;
  SecureRandom* _random;
  QString _platform;
  QString _osVersion;
  QString _distribution = QStringLiteral("direct");
  bool _enabled = true;
  bool _flushing = false;
  // Counts switch-offs, so that a batch in flight can tell that the user switched off meanwhile.
  quint64 _optOutGeneration = 0;
  std::deque<AnalyticsEvent> _queue;
  std::unique_ptr<Timer> _flushTimer;
  OwnerLifetime _lifetime;
};

}  // namespace zentu
