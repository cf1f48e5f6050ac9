// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The application's thin layer over the update component: it points the component at the
// appcast feed, sets the automatic check interval to one day, starts checks, and turns the
// component's report of an update into the process's one update-ready state, which every
// screen may follow. Every failure is written to the debug log and otherwise ignored: the
// application never depends on the updater working.

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace zentu {

// A newer version the component found: its version text and where it can be had. On this
// platform the program does not install updates itself; the user gets the new version there.
struct AvailableUpdate {
  QString version;
  QString location;
  bool operator==(const AvailableUpdate&) const = default;
};

// The process's one update-ready flag, shared by every UpdaterService: false at start, true
// once the component reported an update, never false again during the run.
class UpdateReadyState : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  bool ready() const { return _update.has_value(); }
  const std::optional<AvailableUpdate>& update() const { return _update; }
  void markReady(AvailableUpdate update);

 Q_SIGNALS:
  void changed();

 private:
  std::optional<AvailableUpdate> _update;
};

// How the update component is reached. The three operations that talk to it may fail (throw).
class UpdaterBackend {
 public:
  virtual ~UpdaterBackend() = default;
  virtual QCoro::Task<void> setFeedURL(QString url) = 0;
  virtual QCoro::Task<void> setScheduledCheckInterval(qint64 seconds) = 0;
  // One check now; `background` when the user did not ask for it.
  virtual QCoro::Task<void> checkForUpdates(bool background) = 0;
  // `callback` runs whenever the component has an update ready.
  virtual void onUpdateDownloaded(std::function<void(AvailableUpdate)> callback) = 0;
};

class UpdaterService {
 public:
  static constexpr qint64 kCheckIntervalSeconds = 86'400;
  using DebugLog = std::function<void(const QString&)>;

  // The backend and the state must outlive the service; `debugLog` empty: the application log.
  UpdaterService(UpdaterBackend& backend, QString feedUrl, UpdateReadyState& state, DebugLog debugLog = {});

  bool isEnabled() const { return !_feedUrl.isEmpty(); }
  const QString& feedUrl() const { return _feedUrl; }
  UpdateReadyState& updateReady() const { return _state; }

  // Feed, interval, then the report of an update; stops at the first failure.
  QCoro::Task<void> init();
  QCoro::Task<void> checkForUpdates(bool userInitiated = true);

 private:
  void _log(const QString& prefix, const std::exception_ptr& error) const;

  UpdaterBackend& _backend;
  QString _feedUrl;
  UpdateReadyState& _state;
  DebugLog _debugLog;
};

}  // namespace zentu
