// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the screens see of the photo-library import: its phase, the count of the run in
// progress, the last completion and whether the device is being kept awake. It asks for access,
// runs the import, keeps the device awake while a run goes on (on power, or on battery when the
// user allows it) and tells the background indexer every 500 imported assets and at the end.

#include "app/platform/photo_kit_gateway.h"
#include "app/services/ingest/photo_import_service.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace zentu {

class DatabaseService;

enum class PhotoImportPhase { idle, requestingAuth, running, authDenied };

class PhotoImportController : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kBatchCallbackEvery = 500;
  static constexpr qint64 kNetworkKeepAwakeEvery = 50;

  // `keepProcessingOnBattery`: the composition root passes the store's setting.
  // `batchImported`: re-applies the background indexer's policy. Both may be empty.
  PhotoImportController(DatabaseService& database, PhotoKitGateway& gateway, PhotoImportService& importService,
                        std::function<bool()> keepProcessingOnBattery, std::function<void()> batchImported,
                        QObject* parent = nullptr);

  // Starts a run unless one is running or waiting for access; then it waits for that one.
  QCoro::Task<void> connectAndImport();
  bool isConnected();
  qint64 importedRowCount();

  PhotoImportPhase phase() const { return _phase; }
  qint64 importedCount() const { return _imported; }
  const std::optional<PhotoImportCompleted>& lastResult() const { return _last; }
  bool isKeepingAwake() const { return _keepingAwake; }

 signals:
  // Any phase change or progress step.
  void changed();
  void runFinished();

 private:
  QCoro::Task<void> _run();
  QCoro::Task<void> _updateKeepAwake();
  QCoro::Task<void> _releaseKeepAwake();
  void _setPhase(PhotoImportPhase phase);

  DatabaseService& _database;
  PhotoKitGateway& _gateway;
  PhotoImportService& _import;
  std::function<bool()> _keepProcessingOnBattery;
  std::function<void()> _batchImported;
  PhotoImportPhase _phase = PhotoImportPhase::idle;
  qint64 _imported = 0;
  std::optional<PhotoImportCompleted> _last;
  bool _keepingAwake = false;
  bool _inProgress = false;
};

}  // namespace zentu
