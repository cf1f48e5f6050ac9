// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The update component of this platform: it reads the appcast feed over HTTP (through the
// bounded exchange of the cloud client, with a size cap and a time limit), compares the newest
// release with the running version and reports a newer one with the page that offers it. It
// never downloads or installs anything: on this platform the user installs the new version
// from that page. Automatic checks run at the interval set, on the injected timers.
//
// A check the user asked for answers in the component's own way: userCheckFinished carries a
// line to show ("Zentu is up to date.", where the new version is, or why the check failed).

#include "app/services/cloud/appcast_feed.h"
#include "app/services/cloud/updater_service.h"
#include "app/utils/owner_lifetime.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace zentu {

class Timer;
class TimerSource;

class AppcastUpdaterBackend : public QObject, public UpdaterBackend {
  Q_OBJECT

 public:
  static constexpr qint64 kMaxFeedBytes = 512 * 1024;
  static constexpr qint64 kTimeoutMs = 30'000;
  static inline const QString kUpToDate = QStringLiteral("Zentu is up to date.");

  // `runningVersion`: "<version>+<build number>" of this program. The timers must outlive the
  // backend. `hasAccount`: whether the user has an account with the service the feed is on; the
  // program asks it nothing on its own without one (a check the user asks for still goes).
  // Empty: always.
  AppcastUpdaterBackend(QString runningVersion, TimerSource& timers, std::function<bool()> hasAccount = {},
                        QObject* parent = nullptr);
  ~AppcastUpdaterBackend() override;

  QCoro::Task<void> setFeedURL(QString url) override;
  QCoro::Task<void> setScheduledCheckInterval(qint64 seconds) override;
  // Throws when the feed cannot be fetched or read, or when no feed was set.
  QCoro::Task<void> checkForUpdates(bool background) override;
  void onUpdateDownloaded(std::function<void(AvailableUpdate)> callback) override;

  static QString availableLine(const AvailableUpdate& update);

 Q_SIGNALS:
  void userCheckFinished(const QString& line);

 private:
  QCoro::Task<QByteArray> _fetchFeed(QString url);
  void _armSchedule();

  QString _runningVersion;
  TimerSource& _timers;
  std::function<bool()> _hasAccount;
  QString _feedUrl;
  qint64 _intervalMs = 0;
  std::unique_ptr<Timer> _schedule;
  std::vector<std::function<void(AvailableUpdate)>> _callbacks;
  OwnerLifetime _lifetime;
};

}  // namespace zentu
