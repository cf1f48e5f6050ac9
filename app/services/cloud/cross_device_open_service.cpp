// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/cloud/cross_device_open_service.h"

#include "app/services/cloud/api_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/log.h"

#include <QSet>

#include <algorithm>
#include <exception>

namespace zentu {
namespace {

// A timer drives a chain: _onTimer awaits poll, which fetches requests, passes each through _open
// and resolveCrossDeviceHashes to the callback, and acknowledges it; only then is the next timer
// armed, with the interval that poll left behind. resume enters the same poll from outside, and
// _polling keeps the two from overlapping. The object may be destroyed while a coroutine waits, so
// members are touched after an await only once the lifetime watch says it is alive.
const QString kCrossDeviceTag = QStringLiteral("cross-device");

}  // namespace

std::vector<qint64> resolveCrossDeviceHashes(DatabaseService& database, const CrossDeviceOpenRequest& request) {
  const std::vector<QString> hashes(request.fileHashes.begin(), request.fileHashes.end());
  const std::map<QString, std::vector<qint64>> byHash = database.getMediaIdsByHashes(hashes, MediaScope::publicOnly);

  std::vector<qint64> ids;
  QSet<qint64> seen;
  // Two hashes can lead to the same item, for instance one by an exact copy and another by
  // fingerprint.
  const auto add = [&](qint64 id) {
    if (seen.contains(id)) return;
    seen.insert(id);
    ids.push_back(id);
  };
  for (const QString& hash : request.fileHashes) {
    const auto local = byHash.find(hash);
    if (local != byHash.end() && !local->second.empty()) {
      for (const qint64 id : local->second) add(id);
      continue;
    }
    const auto fingerprint = request.fingerprints.find(hash);
    // Both halves of the fingerprint are required; with just one, the hash is passed over.
    if (fingerprint == request.fingerprints.end() || !fingerprint->second.phash || !fingerprint->second.exifKey) {
      continue;
    }
    // The test below relies on the closest match coming first. Distances 3 and 5 give the first
    // match, 4 and 4 give nothing, and a lone match is taken whatever its distance.
    const std::vector<FingerprintMatch> matches = database.getMediaIdsByFingerprint(
        fingerprint->second.phash, fingerprint->second.exifKey, MediaScope::publicOnly);
    // Only a match that stands out: two equally close photos could be either one.
    if (matches.size() == 1 || (matches.size() >= 2 && matches[0].distance < matches[1].distance)) add(matches[0].id);
  }
  return ids;
}

CrossDeviceOpenService::CrossDeviceOpenService(ApiService& api, DatabaseService& database, QString deviceId,
                                               ActivePredicate isActive, OpenCallback onOpen, TimerSource* timers)
    : _api(api),
      _database(database),
      _deviceId(std::move(deviceId)),
      _isActive(std::move(isActive)),
      _onOpen(std::move(onOpen)),
      _ownTimers(timers ? nullptr : std::make_unique<QtTimerSource>()),
      _timers(timers ? timers : _ownTimers.get()) {}

CrossDeviceOpenService::~CrossDeviceOpenService() {
  // A poll still waiting on the service finds this gone and touches nothing.
  _lifetime.end();
  _timer.reset();
}

void CrossDeviceOpenService::start() {
  if (_disposed || _timer) return;
  _schedule();
}

QCoro::Task<void> CrossDeviceOpenService::resume() {
  _intervalUs = kBaseIntervalUs;
  // While a timer's poll runs, _timer is empty and nothing is armed here; _onTimer schedules when
  // that poll ends.
  if (_timer && !_disposed) _schedule();
  co_await poll();
}

void CrossDeviceOpenService::dispose() {
  _disposed = true;
  _timer.reset();
}

void CrossDeviceOpenService::_schedule() {
  // Replacing the old timer keeps at most one armed.
  _timer.reset();
  _timer = _timers->startSingleShot(_intervalUs / 1000, [this] {
    _timer.reset();
    // A QCoro task starts at once and runs on after its Task object is gone, so dropping this one
    // does not cancel the poll.
    auto running = _onTimer();
  });
}

QCoro::Task<void> CrossDeviceOpenService::_onTimer() {
  const OwnerLifetime::Watch alive = _lifetime.watch();
  co_await poll();
  if (!alive || _disposed) co_return;
  _schedule();
}

// Multiplies before dividing, as 3 / 2 alone would be 1 in integers. From 20 s the waits run 30,
// 45, 67.5, 101.25 and 151.875 s, then stay at 180 s.
void CrossDeviceOpenService::_backOff() { _intervalUs = std::min(kMaxIntervalUs, _intervalUs * 3 / 2); }

void CrossDeviceOpenService::_open(const CrossDeviceOpenRequest& request) {
  std::vector<qint64> ids = resolveCrossDeviceHashes(_database, request);
  if (ids.empty()) return;
  HandoffBrowseFilter filter;
  filter.label = kFilterLabel;
  // Read before ids is moved from. It counts local items, so a hash with two copies adds 2.
  filter.foundCount = static_cast<qint64>(ids.size());
  filter.requestedCount = request.logicalPhotoIds.size();
  filter.mediaIds = std::move(ids);
  _onOpen(filter);
}

QCoro::Task<void> CrossDeviceOpenService::poll() {
  if (_polling || _disposed) co_return;
  bool active = false;
  try {
    // A missing or throwing predicate counts as inactive, and no request is sent.
    active = _isActive && _isActive();
  } catch (const std::exception&) {
    active = false;
  }
  if (!active) {
    _backOff();
    co_return;
  }

  // Set after the early exits, so only the paths below have to clear it.
  _polling = true;
  const OwnerLifetime::Watch alive = _lifetime.watch();
  std::vector<CrossDeviceOpenRequest> requests;
  try {
    std::vector<CrossDeviceOpenRequest> fetched = co_await _api.fetchOpenRequests(_deviceId);
    requests = std::move(fetched);
  } catch (const std::exception&) {
    // Offline, signed out or the cloud mode off on the service: only the wait grows.
    if (!alive) co_return;
    _backOff();
    _polling = false;
    co_return;
  }
  if (!alive) co_return;
  if (requests.empty()) {
    _backOff();
  } else {
    _intervalUs = kBaseIntervalUs;
  }

  for (const CrossDeviceOpenRequest& request : requests) {
    if (_disposed) break;
    bool opened = true;
    try {
      _open(request);
    } catch (const std::exception& error) {
      opened = false;
      logError(kCrossDeviceTag, QStringLiteral("could not open a request from another device: %1").arg(QString::fromUtf8(error.what())));
    }
    // Acknowledged also when it could not be opened: a request that fails every time would
    // otherwise come back at every poll and hold up every request behind it.
    try {
      co_await _api.ackOpenRequest(request.id);
    } catch (const std::exception&) {
      // It may come again and be opened again; nothing worse.
    }
    if (!alive) co_return;
    if (!opened) {
      // The interval was reset above, so the next wait is 30 s. Later requests of this batch are
      // left unacknowledged.
      _backOff();
      break;
    }
  }
  _polling = false;
}

}  // namespace zentu
