// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The cloud state of the Settings page: the cloud status, the MCP access tokens and the cloud's
// captioning progress, loaded together, the progress polled every 10 s while there is some to
// show; and the cloud actions of the Cloud AI Access section, run one at a time, each failure
// turned into the text the section shows. The questions before each action are the section's;
// this controller only runs the confirmed steps.

#include "app/models/api_models.h"
#include "app/models/cloud_sync_state.h"
#include "app/services/library/choice_writes.h"
#include "app/widgets/needs_account_note.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zentu {

class AnalyticsService;
class ApiService;
class DatabaseService;
class Timer;
class TimerSource;

// The cloud sync service's part in the cloud mode: the local cloud flag that every sync step
// consults, a sync run started without waiting, and the armed push of the library snapshot.
// Empty members do nothing, for a build without cloud sync.
struct CloudSyncHooks {
  std::function<void(bool enabled)> setCloudEnabled;
  std::function<void()> startSync;
  std::function<void(qint64 delayMs)> scheduleSnapshot;
};

class CloudSettingsController : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kPollMs = 10'000;

  struct Inputs {
    ApiService& api;
    DatabaseService& database;
    AnalyticsService& analytics;
    TimerSource& timers;
    CloudSyncHooks sync;
    // Brings the captioning job in line with the switches (it runs while the cloud mode is on).
    std::function<void()> refreshCaptions;
    // A brief notice (text, milliseconds).
    std::function<void(const QString&, int)> showNotice;
    // Without an account nothing is asked of the service; the section says where to sign in.
    AccountGate account;
  };

  explicit CloudSettingsController(Inputs inputs, QObject* parent = nullptr);
  ~CloudSettingsController() override;

  const std::optional<CloudStatus>& status() const { return _status; }
  const std::optional<std::vector<McpTokenSummary>>& tokens() const { return _tokens; }
  const std::optional<CaptioningProgress>& captioningProgress() const { return _progress; }
  const std::optional<QString>& error() const { return _error; }
  bool busy() const { return _busy; }
  bool polling() const { return _poll != nullptr; }
  // How many of the library's photos are synced, counted on a worker (a pass over every item) at
  // each load, after each action and at each poll; none until first counted.
  const std::optional<CloudSyncProgress>& syncProgress() const { return _syncProgress; }
  const Inputs& inputs() const { return _inputs; }
  bool needsAccount() const { return _inputs.account.needsAccount(); }

  // Status, tokens and progress at once; a failure keeps the last good values and shows its text.
  // Without an account, nothing.
  QCoro::Task<void> load();
  // Starts a load unless one is under way; the state shown stays until its answers are in.
  void reload();
  bool loading() const { return _loads > 0; }
  // Starts the 10 s progress poll, once: after a poll finds nothing to show it stops for good.
  // Without an account there is none.
  void startPolling();
  QCoro::Task<void> refreshTokens();

  // The confirmed actions; each runs only when no other runs (false: it did not run or failed).
  QCoro::Task<bool> enableCloud();
  QCoro::Task<bool> disableCloud(bool deleteImmediately);
  QCoro::Task<bool> deleteDataDuringGrace();
  // The new token, shown once by the caller and never kept here.
  QCoro::Task<std::optional<McpTokenCreated>> createToken(std::optional<QString> label);
  QCoro::Task<bool> revokeToken(QString tokenId);

  // The texts a failure shows.
  static QString humanizeError(const std::exception_ptr& failure);

 Q_SIGNALS:
  void changed();

 private:
  using Action = std::function<QCoro::Task<void>()>;
  QCoro::Task<bool> _run(Action action, QString successMessage);
  void _pollOnce();
  // Counts on a worker without being waited for; the count emits changed() when it differs.
  void _startCounting();
  QCoro::Task<void> _countSynced();

  Inputs _inputs;
  ChoiceWrites _choices;
  std::optional<CloudStatus> _status;
  std::optional<std::vector<McpTokenSummary>> _tokens;
  std::optional<CaptioningProgress> _progress;
  std::optional<CloudSyncProgress> _syncProgress;
  std::optional<QString> _error;
  bool _busy = false;
  bool _pollStopped = false;
  int _loads = 0;  // loads under way
  std::unique_ptr<Timer> _poll;
};

}  // namespace zentu
