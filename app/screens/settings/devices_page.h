// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The "Devices" page: the devices registered to the account as the cloud service lists them,
// this computer marked, and a device removed on request. The controller holds the state; the
// page shows it. The reload button in the title bar, and "Retry" after a failed load, load it again.

#include "app/models/api_models.h"

#include <QObject>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zentu {

class ApiService;
class DatabaseService;

class DevicesController : public QObject {
  Q_OBJECT

 public:
  static inline const QString kLoadFailed = QStringLiteral("Could not load your devices.");
  // Said when the service's list leaves out this computer, which is signed in all the same.
  static inline const QString kThisDeviceUnlisted =
      QStringLiteral("This computer is signed in but isn't registered as one of your devices.");
  static inline const QString kRemoveFailed = QStringLiteral("Could not remove the device.");
  static constexpr int kNoticeMs = 4'000;

  DevicesController(ApiService& api, DatabaseService& database, QObject* parent = nullptr);

  bool loading() const { return _loading; }
  const std::optional<QString>& error() const { return _error; }
  const std::optional<DeviceRegistryResult>& result() const { return _result; }
  // This computer's device id, read once.
  const QString& thisDeviceId();

  QCoro::Task<void> load();
  // Removes without asking; false when the service refused or could not be reached, and the
  // list then stays as it was. On success the service's answer replaces the list.
  QCoro::Task<bool> remove(QString deviceId);

  // "<listed> of <cap> devices"
  QString header() const;
  // A device's title (its name, else what the device is: "Mac", "iPhone", ...) and subtitle
  // ("This device", else its system's proper name: "macOS", "iOS", ...).
  static QString title(const DeviceInfo& device);
  QString subtitle(const DeviceInfo& device);
  // Whether a loaded list leaves out this computer.
  bool thisDeviceUnlisted();

 Q_SIGNALS:
  void changed();

 private:
  ApiService& _api;
  DatabaseService& _database;
  bool _loading = true;
  std::optional<QString> _error;
  std::optional<DeviceRegistryResult> _result;
  std::optional<QString> _thisDeviceId;
};

class DevicesPage final : public QWidget {
  Q_OBJECT

 public:
  // showNotice: a brief notice (text, milliseconds). The page closes by deleting itself.
  DevicesPage(ApiService& api, DatabaseService& database, std::function<void(const QString&, int)> showNotice,
              QWidget* parent = nullptr);

  DevicesController& controller() { return *_controller; }
  void render();

 private:
  QCoro::Task<void> _confirmRemoval(DeviceInfo device);

  DevicesController* _controller;
  std::function<void(const QString&, int)> _showNotice;
  QWidget* _body;
  QVBoxLayout* _list;
};

}  // namespace zentu
