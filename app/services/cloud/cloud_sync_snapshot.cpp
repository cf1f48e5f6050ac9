// SPDX-License-Identifier: GPL-3.0-or-later
// The library snapshot (people, trips, entity clusters, relationships) pushed on a debounce,
// and after each push the people reconciled with the cloud both ways.

#include "app/services/cloud/cloud_sync_service.h"

#include "app/utils/api_exception.h"
#include "app/services/cloud/api_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/log.h"
#include "app/utils/timer_source.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace zentu {
namespace {

// Pushes the library snapshot and then exchanges people, one push at a time. A timer armed by
// scheduleM12Sync leads to runM12SyncNow, which can also be called directly; _snapshotRunning
// makes a second entry return at once and stays set until the people exchange ends. The service
// may be destroyed while a request is suspended, so members are touched after one only once the
// lifetime watch has been tested. A failed push skips the people exchange.
const QString kPushTag = QStringLiteral("cloud-sync");

// A key that is missing or holds something other than an array counts as empty; a single trip with
// the other three lists empty already gives false.
bool isEmptySnapshot(const model_json::Json& snapshot) {
  for (const char* key : {"face_clusters", "trips", "entity_clusters", "relationships"}) {
    const auto found = snapshot.find(key);
    if (found != snapshot.end() && found->is_array() && !found->empty()) return false;
  }
  return true;
}

// The source-level name of what was thrown ("zentu::JsonFormatError"), not the mangled one.
QString typeNameOf(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  // __cxa_demangle returns a malloc'ed buffer, hence std::free as the deleter, or null on failure,
  // when the mangled name is used.
  const std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                             &std::free);
  return QString::fromUtf8(status == 0 && readable ? readable.get() : mangled);
}

}  // namespace

void CloudSyncService::scheduleM12Sync(std::chrono::milliseconds debounce) {
  if (!_cloudEnabled) return;
  // Replacing the handle drops a timer still waiting, so the delay starts over: calls at 0 s and
  // 20 s with a 30 s debounce give one push at 50 s.
  _snapshotTimer = _timers.startSingleShot(debounce.count(), [this] {
    std::unique_ptr<Timer> fired = std::move(_snapshotTimer);
    if (_snapshotRunning) return;  // dropped: the running push already carries the change's era
    _detach(_snapshotFromTimer(), QStringLiteral("snapshot push"));
  });
}

void CloudSyncService::cancelPendingM12Sync() { _snapshotTimer.reset(); }

QCoro::Task<void> CloudSyncService::_snapshotFromTimer() { co_await runM12SyncNow(); }

QCoro::Task<void> CloudSyncService::runM12SyncNow() {
  if (!_cloudEnabled || _snapshotRunning) co_return;
  // Nothing suspends between the test above and this line, so two callers cannot both get past it.
  _snapshotRunning = true;
  const OwnerLifetime::Watch alive = _lifetime.watch();
  std::optional<M12SnapshotSyncFailed> failure;
  QString failureText;  // what went wrong, for the log; the event carries only its kind
  bool pushedOrSkipped = false;
  try {
    const model_json::Json snapshot = _database.buildM12Snapshot();
    // Without a callback the device counts as having authority.
    const bool authority = !_m12PushAuthority || _m12PushAuthority();
    const bool empty = isEmptySnapshot(snapshot);
    // An empty snapshot goes out only if a non-empty one was pushed before, so emptying a library
    // still reaches the cloud while a device that never had content cannot blank it.
    if (!authority || (empty && !_database.hasM12PushedNonEmpty())) {
      logInfo(kPushTag, QStringLiteral("m12 push skipped: %1 (wipe guard)")
                        .arg(!authority ? QStringLiteral("device lacks snapshot authority")
                                        : QStringLiteral("empty snapshot from a never-source device")));
      // A skipped push still lets the people exchange run.
      pushedOrSkipped = true;
    } else {
      const M12SnapshotResult result = co_await _api.postM12Snapshot(snapshot);
      (void)result;
      if (!alive) co_return;
      // Set only after the cloud has replied, so a push that throws leaves the guard as it was.
      if (!empty) _database.setM12PushedNonEmpty();
      Q_EMIT syncEvent(M12SnapshotSyncSucceeded{});
      pushedOrSkipped = true;
    }
  } catch (const ApiCloudNotEnabledException& error) {
    failure = M12SnapshotSyncFailed{{}, QStringLiteral("cloud_not_enabled"), true};
    failureText = error.toString();
  } catch (const ApiException& error) {
    failure = M12SnapshotSyncFailed{{}, QStringLiteral("api_error: ") + ApiException::kindName(error.kind()), false};
    failureText = error.toString();
  } catch (const std::exception& error) {
    failure = M12SnapshotSyncFailed{{}, QStringLiteral("unexpected: ") + typeNameOf(error), false};
    failureText = QString::fromUtf8(error.what());
  }
  // The handlers above fill only locals, which leaves this test ahead of any use of a member.
  if (!alive) co_return;
  if (failure) {
    // Comes before the event, so its listeners already find the cloud mode off.
    if (failure->cloudNotEnabled) setCloudEnabled(false);
    logError(kPushTag, QStringLiteral("m12 push failed: %1 (%2)").arg(failure->reason, failureText));
    Q_EMIT syncEvent(*failure);
  } else if (pushedOrSkipped) {
    co_await _syncPeople();
    if (!alive) co_return;
  }
  _snapshotRunning = false;
}

QCoro::Task<void> CloudSyncService::_syncPeople() {
  // Every failure ends the exchange quietly; what was told before it stays told, and dirty
  // marks and tombstones carry the rest to the next push.
  const OwnerLifetime::Watch alive = _lifetime.watch();
  try {
    const QString deviceId = _deviceId();
    // Merges and local edits are sent before the cloud's list is requested.
    for (const PersonTombstone& tombstone : _database.getPersonTombstones()) {
      CloudPersonPatch patch;
      patch.mergedIntoPersonId = tombstone.mergedInto;
      const CloudPersonPatchResult patched = co_await _api.patchCloudPerson(tombstone.personId, deviceId, patch);
      (void)patched;
      if (!alive) co_return;
      // If the second of three patches throws, the first tombstone is gone and two remain.
      _database.deletePersonTombstone(tombstone.personId);
    }
    for (const FaceCluster& cluster : _database.getDirtyPersonClusters()) {
      if (!cluster.personId || !cluster.id) continue;
      CloudPersonPatch patch;
      if (cluster.name && !cluster.name->isEmpty()) {
        patch.name = cluster.name;
      } else {
        // An absent name has to be cleared explicitly; the tombstone patches above set neither
        // field.
        patch.clearName = true;
      }
      patch.hidden = cluster.hidden;
      patch.anchorFileHash = _database.getFaceClusterAnchorFileHash(*cluster.id);
      const CloudPersonPatchResult patched = co_await _api.patchCloudPerson(*cluster.personId, deviceId, patch);
      (void)patched;
      if (!alive) co_return;
      // Receives the cluster as read before the request, the same values that were sent.
      _database.markPersonSynced(*cluster.personId, cluster);
    }
    const CloudPeopleResult people = co_await _api.getCloudPeople();
    if (!alive) co_return;
    std::vector<CloudPerson> persons;
    for (const CloudPersonEntry& entry : people.persons) {
      persons.push_back(CloudPerson{entry.personId, entry.name, entry.hidden});
    }
    _database.applyCloudPeople(persons);
  } catch (const std::exception& error) {
    if (alive) logInfo(kPushTag, QStringLiteral("people sync stopped: ") + QString::fromUtf8(error.what()));
  }
}

}  // namespace zentu
