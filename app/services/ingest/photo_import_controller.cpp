// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/photo_import_controller.h"

#include "app/services/library/database_service.h"

#include <qcoro/qcorosignal.h>

#include <exception>

namespace zentu {

// Runs one photo import at a time and keeps the device awake while it lasts, if power allows. A
// run checks the access status, then takes the import service's events one by one, updating the
// count, emitting `changed` and calling the batch callback at intervals. The keep-awake state is
// worked out anew at the start and at points along the way, and is released before a failure is
// passed on.
PhotoImportController::PhotoImportController(DatabaseService& database, PhotoKitGateway& gateway,
                                             PhotoImportService& importService,
                                             std::function<bool()> keepProcessingOnBattery,
                                             std::function<void()> batchImported, QObject* parent)
    : QObject(parent),
      _database(database),
      _gateway(gateway),
      _import(importService),
      _keepProcessingOnBattery(std::move(keepProcessingOnBattery)),
      _batchImported(std::move(batchImported)) {}

bool PhotoImportController::isConnected() {
  for (const ScanFolder& folder : _database.listScanFolders()) {
    if (folder.isPhotoKitLibrary()) return true;
  }
  return false;
}

qint64 PhotoImportController::importedRowCount() { return _database.getExistingAssetLocalIds().size(); }

void PhotoImportController::_setPhase(PhotoImportPhase phase) {
  _phase = phase;
  emit changed();
}

QCoro::Task<void> PhotoImportController::connectAndImport() {
  // A call during a run starts nothing: it waits for that run's end and returns normally even if
  // the run failed, as only the first caller gets the exception.
  if (_inProgress) {
    co_await qCoro(this, &PhotoImportController::runFinished);
    co_return;
  }
  _inProgress = true;
  std::exception_ptr failure;
  try {
    co_await _run();
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleared before the signal, so that a slot or a resumed waiter calling in again starts a new
  // run instead of waiting for a signal already sent.
  _inProgress = false;
  emit runFinished();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> PhotoImportController::_run() {
  _setPhase(PhotoImportPhase::requestingAuth);
  PhotoKitAuthStatus status = co_await _gateway.authStatus();
  if (status == PhotoKitAuthStatus::notDetermined) status = co_await _gateway.authStatus();
  if (!canRead(status)) {
    _setPhase(PhotoImportPhase::authDenied);
    co_return;
  }

  _imported = 0;
  _setPhase(PhotoImportPhase::running);
  // Kept for later because `co_await` is not allowed inside a catch handler, and the keep-awake
  // release below must be awaited on failure too.
  std::exception_ptr failure;
  try {
    co_await _updateKeepAwake();
    auto events = _import.run();
    auto it = co_await events.begin();
    while (it != events.end()) {
      // A local copy, so the pointers `get_if` takes into it stay valid across the awaits below.
      const PhotoImportEvent event = *it;
      if (const auto* one = std::get_if<PhotoImportedOne>(&event)) {
        _imported = one->imported;
        if (_imported % kBatchCallbackEvery == 0) {
          if (_batchImported) _batchImported();
          co_await _updateKeepAwake();
        }
        emit changed();
      } else if (std::holds_alternative<PhotoImportNetworkPassStarted>(event)) {
        co_await _updateKeepAwake();
        emit changed();
      } else if (const auto* progress = std::get_if<PhotoImportNetworkProgress>(&event)) {
        if (progress->position % kNetworkKeepAwakeEvery == 0) co_await _updateKeepAwake();
        emit changed();
      } else if (const auto* completed = std::get_if<PhotoImportCompleted>(&event)) {
        _last = *completed;
      }
      co_await ++it;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  _phase = PhotoImportPhase::idle;
  co_await _releaseKeepAwake();
  emit changed();
  if (failure) std::rethrow_exception(failure);
  // Covers the photos imported since the last full batch; a failed run has left by the exception
  // above.
  if (_last && _last->imported > 0 && _batchImported) _batchImported();
}

QCoro::Task<void> PhotoImportController::_updateKeepAwake() {
  // If the battery query throws, this value stays and counts as not on power, so only the user's
  // battery setting can keep the device awake.
  QString battery = QStringLiteral("unknown");
  try {
    battery = co_await _gateway.batteryState();
  } catch (...) {
  }
  const bool onBatteryAllowed = _keepProcessingOnBattery && _keepProcessingOnBattery();
  const bool onPower = battery == QStringLiteral("charging") || battery == QStringLiteral("full");
  const bool keep = _phase == PhotoImportPhase::running && (onPower || onBatteryAllowed);
  // The gateway is called only when the wanted state changes, however often the events lead here.
  if (keep == _keepingAwake) co_return;
  _keepingAwake = keep;
  try {
    co_await _gateway.setIdleTimerDisabled(keep);
  } catch (...) {
    // After a failed switch-on the state reads as off, so the next update tries again.
    _keepingAwake = false;
  }
}

QCoro::Task<void> PhotoImportController::_releaseKeepAwake() {
  if (!_keepingAwake) co_return;
  _keepingAwake = false;
  try {
    co_await _gateway.setIdleTimerDisabled(false);
  } catch (...) {
  }
}

}  // namespace zentu
