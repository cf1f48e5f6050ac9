// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/settings/cloud_settings_controller.h"

#include "app/services/cloud/analytics_service.h"
#include "app/utils/api_exception.h"
#include "app/services/cloud/api_service.h"
#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/timer_source.h"

#include <QJsonObject>
#include <QPointer>

namespace zentu {

// Holds the cloud state the settings page shows and runs the cloud actions that change it. load
// asks for status, tokens and progress together, the poll renews the progress alone, and the
// library count runs beside both. The actions go through _run, which turns an exception into the
// error text and emits changed() before and after. The controller can be destroyed during a wait,
// so members are touched afterwards only while a QPointer guard is still set. _choices reads the
// database out of _inputs, which therefore has to be declared before it.
CloudSettingsController::CloudSettingsController(Inputs inputs, QObject* parent)
    : QObject(parent), _inputs(std::move(inputs)), _choices(_inputs.database, {}) {}

// Defined here because the header only forward-declares Timer, and the unique_ptr in _poll needs
// the full type to delete it.
CloudSettingsController::~CloudSettingsController() = default;

void CloudSettingsController::_startCounting() {
  // Dropping the task does not cancel it: a QCoro coroutine runs on to its end without an owner.
  auto counting = _countSynced();
  (void)counting;
}

QCoro::Task<void> CloudSettingsController::_countSynced() {
  QPointer<CloudSettingsController> guard(this);
  std::optional<CloudSyncProgress> counted;
  try {
    CloudSyncProgress read = co_await useLibraryOffThread(
        _inputs.database, [](DatabaseService& library) { return library.getCloudSyncProgress(); },
        OffThreadLibrary{.priority = kPromptWorkPriority});
    counted = read;
  } catch (const DatabaseException&) {
    // The line keeps the last count until the next one.
  }
  // The same number as before emits nothing, so a poll that finds no new synced photos causes no
  // redraw on its account.
  if (!guard || !counted || counted == _syncProgress) co_return;
  _syncProgress = counted;
  Q_EMIT changed();
}

QString CloudSettingsController::humanizeError(const std::exception_ptr& failure) {
  // failure must hold an exception, as rethrowing a null pointer is undefined. Handlers are tried
  // from the top, so the sign-in and offline texts come before the service's own message.
  try {
    std::rethrow_exception(failure);
  } catch (const ApiAuthException&) {
    return QStringLiteral("Sign in to your cloud service again to manage Cloud AI Access.");
  } catch (const ApiNetworkException&) {
    return QStringLiteral("Offline. Try again when reconnected.");
  } catch (const ApiException& error) {
    return error.message();
  } catch (const std::exception& error) {
    return QStringLiteral("Something went wrong: ") + QString::fromUtf8(error.what());
  } catch (...) {
    return QStringLiteral("Something went wrong: unknown error");
  }
}

QCoro::Task<void> CloudSettingsController::load() {
  if (needsAccount()) co_return;
  QPointer<CloudSettingsController> guard(this);
  // A count rather than a flag, because load can also be called directly while another is under
  // way; loading() turns false when the last one ends.
  ++_loads;
  ApiService& api = _inputs.api;
  // Started together, awaited in turn: the three requests are in flight at once.
  auto statusTask = api.getCloudStatus();
  auto tokensTask = api.listMcpTokens();
  auto progressTask = api.getCaptioningProgress();
  // The count of a large library takes seconds: it lands on its own, the status does not wait for it.
  _startCounting();
  // Each task is awaited even after an earlier one failed. The first failure in the order status,
  // tokens, progress is the one shown.
  std::exception_ptr failure;
  std::optional<CloudStatus> status;
  std::optional<std::vector<McpTokenSummary>> tokens;
  std::optional<CaptioningProgress> progress;
  try {
    CloudStatus loadedStatus = co_await std::move(statusTask);
    status = std::move(loadedStatus);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    std::vector<McpTokenSummary> loadedTokens = co_await std::move(tokensTask);
    tokens = std::move(loadedTokens);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  try {
    CaptioningProgress loadedProgress = co_await std::move(progressTask);
    progress = std::move(loadedProgress);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (!guard) co_return;
  --_loads;
  // All or nothing: if status and tokens arrive but progress fails, the two new values are
  // dropped, the three old ones stay and the error text appears beside them.
  if (failure) {
    _error = humanizeError(failure);
  } else {
    _status = std::move(status);
    _tokens = std::move(tokens);
    _progress = std::move(progress);
    _error.reset();
  }
  Q_EMIT changed();
}

void CloudSettingsController::reload() {
  if (loading()) return;
  [](CloudSettingsController* self) -> QCoro::Task<void> { co_await self->load(); }(this);
}

void CloudSettingsController::startPolling() {
  // Asked again at each re-arm, so a second call while the timer is armed does nothing, and
  // neither does one after the poll has stopped for good.
  if (_poll || _pollStopped || needsAccount()) return;
  _poll = _inputs.timers.startSingleShot(kPollMs, [this] { _pollOnce(); });
}

void CloudSettingsController::_pollOnce() {
  // Cleared first, since startPolling does nothing while _poll is set and could not arm the next
  // tick below.
  _poll.reset();
  [](CloudSettingsController* self) -> QCoro::Task<void> {
    QPointer<CloudSettingsController> guard(self);
    std::optional<CaptioningProgress> progress;
    try {
      CaptioningProgress answer = co_await self->_inputs.api.getCaptioningProgress();
      progress = std::move(answer);
    } catch (...) {
      // Silent: the next tick tries again.
    }
    if (!guard) co_return;
    guard->_startCounting();
    if (progress) {
      guard->_progress = progress;
      Q_EMIT guard->changed();
      // The last answer is stored and shown before the poll ends, so the page does not keep an
      // outdated progress.
      if (!progress->isVisible()) {
        guard->_pollStopped = true;
        co_return;
      }
    }
    // Armed only after the answer or failure is in, so ticks do not pile up behind a slow service:
    // a request that takes 4 s puts the next one about 14 s after it.
    guard->startPolling();
  }(this);
}

QCoro::Task<void> CloudSettingsController::refreshTokens() {
  QPointer<CloudSettingsController> guard(this);
  try {
    // A failure is swallowed here, so an action that ends with this refresh still counts as done
    // when only the list could not be read.
    std::vector<McpTokenSummary> tokens = co_await _inputs.api.listMcpTokens();
    if (!guard) co_return;
    guard->_tokens = std::move(tokens);
    Q_EMIT guard->changed();
  } catch (...) {
    // The list stays as it was.
  }
}

QCoro::Task<bool> CloudSettingsController::_run(Action action, QString successMessage) {
  // Returns before anything changes: the running action keeps its busy flag, and its error and
  // notice stay its own.
  if (_busy) co_return false;
  QPointer<CloudSettingsController> guard(this);
  _busy = true;
  _error.reset();
  Q_EMIT changed();
  std::exception_ptr failure;
  try {
    // action is a by-value parameter and so lives in this coroutine's frame. The lambdas passed in
    // are coroutines that read their captures from it after each wait.
    co_await action();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!guard) co_return false;
  if (failure) {
    _error = humanizeError(failure);
  } else if (!successMessage.isEmpty() && _inputs.showNotice) {
    // Skipped for a caller that passes no text, as createToken does.
    _inputs.showNotice(successMessage, 4'000);
  }
  // What the action changed (a sync started, the cloud's rows deleted) shows in the count once
  // counted; the action has ended already.
  _startCounting();
  _busy = false;
  Q_EMIT changed();
  co_return !failure;
}

QCoro::Task<bool> CloudSettingsController::enableCloud() {
  QPointer<CloudSettingsController> guard(this);
  bool enabled = false;
  const bool done = co_await _run(
      [this, guard, &enabled]() -> QCoro::Task<void> {
        const CloudStatus status = co_await _inputs.api.enableCloud();
        if (!guard) co_return;
        // The flag goes first, because each sync step consults it and a run started earlier could
        // still find the cloud mode off.
        if (_inputs.sync.setCloudEnabled) _inputs.sync.setCloudEnabled(status.cloudEnabled);
        if (status.cloudEnabled && _inputs.sync.startSync) _inputs.sync.startSync();
        if (_inputs.refreshCaptions) _inputs.refreshCaptions();
        _choices.save([](DatabaseService& library) { library.setCloudOptInBannerDismissed(); });
        _inputs.analytics.track(QStringLiteral("cloud_ai_enabled"));
        if (!guard) co_return;
        _status = status;
        enabled = true;
        Q_EMIT changed();
        co_await refreshTokens();
      },
      QStringLiteral("Cloud AI Access enabled"));
  // Both are needed: the action can return early without a throw, which leaves enabled false.
  co_return done && enabled;
}

QCoro::Task<bool> CloudSettingsController::disableCloud(bool deleteImmediately) {
  QPointer<CloudSettingsController> guard(this);
  const bool done = co_await _run(
      [this, guard, deleteImmediately]() -> QCoro::Task<void> {
        const CloudStatus status = co_await _inputs.api.disableCloud(deleteImmediately);
        if (!guard) co_return;
        if (_inputs.sync.setCloudEnabled) _inputs.sync.setCloudEnabled(false);
        // Deleted cloud data: a later cloud mode uploads everything anew.
        if (deleteImmediately) _inputs.database.resetCloudSyncStatus();
        if (_inputs.refreshCaptions) _inputs.refreshCaptions();
        _inputs.analytics.track(QStringLiteral("cloud_ai_disabled"),
                                QJsonObject{{QStringLiteral("delete_immediately"), deleteImmediately}});
        if (!guard) co_return;
        _status = status;
        // After a deletion the list is emptied here without asking the service; with the data
        // kept, the tokens are read anew below.
        if (deleteImmediately) _tokens = std::vector<McpTokenSummary>{};
        Q_EMIT changed();
        if (!deleteImmediately) co_await refreshTokens();
      },
      deleteImmediately ? QStringLiteral("Cloud data deleted")
                        : QStringLiteral("Cloud AI Access turned off (data kept 14 days)"));
  co_return done;
}

QCoro::Task<bool> CloudSettingsController::deleteDataDuringGrace() {
  QPointer<CloudSettingsController> guard(this);
  const bool done = co_await _run(
      [this, guard]() -> QCoro::Task<void> {
        DatabaseService& database = _inputs.database;
        ApiService& api = _inputs.api;
        const PurgeCloudDataResponse purged = co_await api.deleteCloudData();
        Q_UNUSED(purged);
        // Only after the purge has succeeded: if it throws, the local sync marks stay in step with
        // the data still in the cloud. The local references let this run even when the controller
        // is gone.
        database.resetCloudSyncStatus();
        const CloudStatus status = co_await api.getCloudStatus();
        if (!guard) co_return;
        _status = status;
        _tokens = std::vector<McpTokenSummary>{};
        Q_EMIT changed();
      },
      QStringLiteral("Cloud data deleted"));
  co_return done;
}

QCoro::Task<std::optional<McpTokenCreated>> CloudSettingsController::createToken(std::optional<QString> label) {
  QPointer<CloudSettingsController> guard(this);
  std::optional<McpTokenCreated> created;
  // An empty name is sent as no name at all.
  if (label && label->isEmpty()) label.reset();
  co_await _run(
      [this, guard, label, &created]() -> QCoro::Task<void> {
        McpTokenCreated made = co_await _inputs.api.createMcpToken(label);
        // Handed out before the guard is checked and the list refreshed, so the caller gets the
        // token even if the controller goes away meanwhile. It stays empty when _run was busy or
        // the request failed.
        created = std::move(made);
        if (!guard) co_return;
        co_await refreshTokens();
        if (!guard) co_return;
        _inputs.analytics.track(QStringLiteral("mcp_token_created"));
      },
      QString());
  co_return created;
}

QCoro::Task<bool> CloudSettingsController::revokeToken(QString tokenId) {
  const bool done = co_await _run(
      [this, tokenId]() -> QCoro::Task<void> {
        // A token the service no longer knows counts as revoked.
        QPointer<CloudSettingsController> guard(this);
        const bool revoked = co_await _inputs.api.revokeMcpToken(tokenId);
        Q_UNUSED(revoked);
        if (guard) co_await refreshTokens();
      },
      QStringLiteral("Token revoked"));
  co_return done;
}

}  // namespace zentu
