// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Open requests from the account's other devices: another device (a phone, another computer)
// asks the cloud to show particular photos here. The service polls for such requests while the
// cloud mode is on, finds the local media a request means (by file hash, else by perceptual
// fingerprint), hands them to the screen as a browse filter and acknowledges the request so
// that it is not delivered again. It polls every 20 s while requests keep coming and backs off
// by half again after each empty or failed poll, up to every 180 s.

#include "app/models/api_models.h"
#include "app/models/browse_filter.h"
#include "app/utils/owner_lifetime.h"
#include "app/utils/timer_source.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

namespace zentu {

class ApiService;
class DatabaseService;

// The local media a request names, each id once, in the order first found: every local copy of
// each file hash; for a hash without a copy, the single closest fingerprint match (nothing when
// the two closest are equally close). Only the public part of the library answers: a request
// from outside never brings private folders into view.
std::vector<qint64> resolveCrossDeviceHashes(DatabaseService& database, const CrossDeviceOpenRequest& request);

class CrossDeviceOpenService {
 public:
  using ActivePredicate = std::function<bool()>;
  using OpenCallback = std::function<void(const HandoffBrowseFilter&)>;

  static constexpr qint64 kBaseIntervalUs = 20'000'000;
  static constexpr qint64 kMaxIntervalUs = 180'000'000;
  static inline const QString kFilterLabel = QStringLiteral("Opened from another device");

  // Makes no request and starts no timer. timers: null means real Qt timers.
  CrossDeviceOpenService(ApiService& api, DatabaseService& database, QString deviceId, ActivePredicate isActive,
                         OpenCallback onOpen, TimerSource* timers = nullptr);
  ~CrossDeviceOpenService();
  CrossDeviceOpenService(const CrossDeviceOpenService&) = delete;
  CrossDeviceOpenService& operator=(const CrossDeviceOpenService&) = delete;

  // Schedules the first poll after the current interval, unless disposed or already scheduled.
  void start();
  // Back to the base interval (restarting the timer when scheduled), then one poll at once;
  // completes when that poll is over.
  QCoro::Task<void> resume();
  // One poll; never fails. Returns at once while another poll runs or once disposed.
  QCoro::Task<void> poll();
  // Stops for good: the timer goes and no poll schedules another.
  void dispose();

  qint64 currentIntervalUs() const { return _intervalUs; }
  // A timer is armed (not while the poll it started runs).
  bool isScheduled() const { return _timer != nullptr; }
  bool isPolling() const { return _polling; }
  bool isDisposed() const { return _disposed; }

 private:
  void _schedule();
  void _backOff();
  QCoro::Task<void> _onTimer();
  // Hands the request to the open callback as a browse filter when it matched local media.
  void _open(const CrossDeviceOpenRequest& request);

  ApiService& _api;
  DatabaseService& _database;
  QString _deviceId;
  ActivePredicate _isActive;
  OpenCallback _onOpen;
  std::unique_ptr<TimerSource> _ownTimers;
  TimerSource* _timers;
  qint64 _intervalUs = kBaseIntervalUs;
  std::unique_ptr<Timer> _timer;
  bool _polling = false;
  bool _disposed = false;
  OwnerLifetime _lifetime;
};

}  // namespace zentu
