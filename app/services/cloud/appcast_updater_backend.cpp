// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/cloud/appcast_updater_backend.h"

#include "app/services/cloud/api_transport.h"
#include "app/utils/failure_text.h"
#include "app/utils/log.h"
#include "app/utils/timer_source.h"

#include <QUrl>

#include <qcoro/qcorosignal.h>

#include <stdexcept>

namespace zentu {
namespace {

// Checks an appcast feed for a release newer than the running one, on a repeating timer or when
// the user asks. Both ways go through checkForUpdates, which fetches the feed, lets the parser
// pick the newest item and hands it to the registered callbacks. A user's check also ends in a
// line to show, while a scheduled one only logs its failure. The feed address must be set before a
// check, or the check fails.
const QString kUpdaterTag = QStringLiteral("updater");

// Fires once when an exchange has ended.
class ExchangeEnd : public QObject {
  Q_OBJECT
 public:
  void finish() { Q_EMIT ended(); }
 Q_SIGNALS:
  void ended();
};

}  // namespace

AppcastUpdaterBackend::AppcastUpdaterBackend(QString runningVersion, TimerSource& timers,
                                             std::function<bool()> hasAccount, QObject* parent)
    : QObject(parent), _runningVersion(std::move(runningVersion)), _timers(timers), _hasAccount(std::move(hasAccount)) {}

AppcastUpdaterBackend::~AppcastUpdaterBackend() = default;

QCoro::Task<void> AppcastUpdaterBackend::setFeedURL(QString url) {
  _feedUrl = std::move(url);
  co_return;
}

QCoro::Task<void> AppcastUpdaterBackend::setScheduledCheckInterval(qint64 seconds) {
  _intervalMs = seconds * 1000;
  _armSchedule();
  co_return;
}

void AppcastUpdaterBackend::_armSchedule() {
  // Dropping the old timer first lets a new interval replace the running one, and an interval of
  // zero or less switches the schedule off.
  _schedule.reset();
  if (_intervalMs <= 0) return;
  _schedule = _timers.startSingleShot(_intervalMs, [this] {
    // The timer is single-shot, so each firing arms the next; doing it before the check keeps the
    // schedule going even when the check fails.
    _armSchedule();
    // The backend is passed as a parameter, not captured: parameters are kept in the coroutine's
    // frame, while captures would go with the temporary lambda at the first suspension. Nobody
    // awaits this task, so failures are caught here.
    [](AppcastUpdaterBackend* self) -> QCoro::Task<void> {
      try {
        co_await self->checkForUpdates(true);
      } catch (...) {
        logInfo(kUpdaterTag, QStringLiteral("scheduled update check failed: ") + describeFailure(std::current_exception()));
      }
    }(this);
  });
}

void AppcastUpdaterBackend::onUpdateDownloaded(std::function<void(AvailableUpdate)> callback) {
  _callbacks.push_back(std::move(callback));
}

QString AppcastUpdaterBackend::availableLine(const AvailableUpdate& update) {
  return QStringLiteral("Zentu %1 is available at %2").arg(update.version, update.location);
}

QCoro::Task<void> AppcastUpdaterBackend::checkForUpdates(bool background) {
  // Without an account the feed is not the program's to ask on its own; nor is there anything
  // to say about it.
  if (background && _hasAccount && !_hasAccount()) co_return;
  const OwnerLifetime::Watch self = _lifetime.watch();
  std::optional<AvailableUpdate> found;
  try {
    if (_feedUrl.isEmpty()) throw std::runtime_error("no update feed is set");
    const auto running = ReleaseVersion::parse(_runningVersion);
    if (!running) throw std::runtime_error("the running version is unknown");
    const QByteArray document = co_await _fetchFeed(_feedUrl);
    // The backend may have been destroyed during the fetch; from here on members are touched only
    // while it lives.
    if (!self) co_return;
    const std::optional<AppcastItem> newest = newestUpdate(parseAppcast(document), *running);
    if (newest) found = AvailableUpdate{newest->versionText, newest->link};
  } catch (...) {
    const QString reason = describeFailure(std::current_exception());
    if (self && !background) {
      Q_EMIT userCheckFinished(QStringLiteral("Couldn't check for updates: ") + reason);
    }
    // Rethrown for background checks too, since the caller decides what to do with the failure.
    throw;
  }
  if (found) {
    // A copy: a callback may register another.
    const auto callbacks = _callbacks;
    for (const auto& callback : callbacks) callback(*found);
  }
  if (!background) Q_EMIT userCheckFinished(found ? availableLine(*found) : kUpToDate);
}

QCoro::Task<QByteArray> AppcastUpdaterBackend::_fetchFeed(QString url) {
  HttpRequest request;
  request.method = "GET";
  request.url = QUrl(url);
  request.headers.append(qMakePair(QByteArray("Accept"), QByteArray("application/rss+xml, application/xml")));
  request.maxBodyBytes = kMaxFeedBytes;
  HttpExchange exchange(std::move(request));
  ExchangeEnd end;
  bool timedOut = false;
  // Declared after the exchange and the flag it refers to, so it is destroyed before them.
  const std::unique_ptr<Timer> limit = _timers.startSingleShot(kTimeoutMs, [&exchange, &timedOut] {
    if (exchange.isFinished()) return;
    // Set before abort(), which may call the finished callback from inside.
    timedOut = true;
    exchange.abort();
  });
  exchange.start([&end] { end.finish(); });
  // start() may end the exchange at once; the signal has then already fired, and waiting for it
  // would never return.
  if (!exchange.isFinished()) co_await qCoro(&end, &ExchangeEnd::ended);
  // Checked before failure(), which would report a timeout merely as an aborted exchange.
  if (timedOut) throw std::runtime_error("the update feed did not answer in time");
  if (exchange.failure() != HttpExchange::Failure::none) {
    throw std::runtime_error("the update feed is unreachable: " + exchange.errorText().toStdString());
  }
  // Redirects are not followed, so a 301 or 302 counts as a failure as well.
  if (exchange.status() != 200) {
    throw std::runtime_error("the update feed answered HTTP " + std::to_string(exchange.status()));
  }
  co_return exchange.body();
}

}  // namespace zentu

#include "appcast_updater_backend.moc"
