// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/background_index_runner.h"

#include "app/services/cloud/upload_relay_service.h"
#include "app/utils/clock.h"

#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <algorithm>

namespace zentu {

// Runs an import and repeated upload passes side by side on one event loop until both end or the
// budget timer expires the chunk. run() starts the upload loop, drains the import's events itself,
// then sets _importDone and awaits the loop before building the result. Between passes the loop
// sleeps on the _woken signal, which the re-poll timer, the end of the import or expire() can
// raise. Timers come from an injected source as owned objects, so destroying one stops it.
ChunkTimerSource realChunkTimers() {
  return [](std::chrono::milliseconds delay, bool repeat, std::function<void()> fired) -> std::unique_ptr<QObject> {
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(!repeat);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [fired = std::move(fired)]() { fired(); });
    timer->start(delay);
    return timer;
  };
}

BackgroundIndexRunner::BackgroundIndexRunner(Jobs jobs, bool keepOnBattery, const Clock& clock, ChunkTimerSource timers)
    : _jobs(std::move(jobs)), _keepOnBattery(keepOnBattery), _clock(clock), _timers(std::move(timers)) {}

qint64 BackgroundIndexRunner::_readyCount() {
  try {
    return _jobs.readiness ? _jobs.readiness().ready : 0;
  } catch (...) {
    return 0;
  }
}

void BackgroundIndexRunner::_emitProgress(const QString& phase) {
  if (!_jobs.progress) return;
  _jobs.progress(BgProgress{{QStringLiteral("phase"), phase},
                            {QStringLiteral("imported"), _importedEvents},
                            {QStringLiteral("ready"), _readyCount()},
                            {QStringLiteral("uploadPasses"), _uploadPasses},
                            {QStringLiteral("uploadEvents"), _uploadEvents},
                            {QStringLiteral("lastUploadEvent"), _lastUploadEvent ? QVariant(*_lastUploadEvent) : QVariant()},
                            {QStringLiteral("expired"), _expired}});
}

void BackgroundIndexRunner::_wakeUploadLoop() {
  // Clearing the flag before emitting lets one wait be ended once, whichever source comes first.
  // With no wait under way nothing is emitted, and the loop instead sees _importDone or _expired
  // after its current pass.
  if (_waiting) {
    _waiting = false;
    emit _woken();
  }
}

void BackgroundIndexRunner::expire() {
  if (_expired) return;
  // Set before the cancels, so that whatever they set in motion already finds the chunk expired.
  // Each cancel has its own try block: a throwing import cancel must not keep the upload from
  // being cancelled or the loop from being woken.
  _expired = true;
  try {
    if (_jobs.importCancel) _jobs.importCancel();
  } catch (...) {
  }
  try {
    if (_currentCancel) _currentCancel();
  } catch (...) {
  }
  _wakeUploadLoop();
}

QCoro::Task<void> BackgroundIndexRunner::_uploadLoop() {
  while (!_expired) {
    if (!_jobs.uploadStart) break;
    UploadSession session = co_await _jobs.uploadStart();
    _currentCancel = session.cancel;
    // While uploadStart was pending there was no cancel for expire() to call, so an expiry in that
    // time is passed on to the new session here.
    if (_expired && session.cancel) session.cancel();
    if (session.events) {
      auto events = session.events();
      auto it = co_await events.begin();
      while (it != events.end()) {
        ++_uploadEvents;
        _lastUploadEvent = *it;
        co_await ++it;
      }
    }
    _currentCancel = {};
    ++_uploadPasses;
    _emitProgress(QStringLiteral("upload-pass"));
    if (_importDone || _expired) break;
    // Whichever comes first: the re-poll interval or the end of the import.
    _waiting = true;
    // Lives until the end of this iteration, so a wake from the import or from expiry also drops
    // the pending timer.
    const std::unique_ptr<QObject> repoll = _timers(kUploadRepoll, false, [this] { _wakeUploadLoop(); });
    co_await qCoro(this, &BackgroundIndexRunner::_woken);
  }
}

QCoro::Task<BgChunkResult> BackgroundIndexRunner::run() {
  const std::unique_ptr<QObject> budget = _timers(kBudget, false, [this] { expire(); });
  qint64 completionCount = 0;
  bool importCancelled = false;
  _importDone = false;
  const qint64 readyBefore = _readyCount();
  std::unique_ptr<QObject> ticker = _timers(kProgressEvery, true, [this] { _emitProgress(QStringLiteral("running")); });
  _emitProgress(QStringLiteral("start"));

  qint64 uploadMs = 0;
  qint64 importMs = 0;
  if (!_expired) {
    const qint64 chunkStart = _clock.nowMs();
    // The task starts at once and runs to its first suspension, so uploads are under way before
    // the import begins.
    QCoro::Task<void> uploads = _uploadLoop();
    bool failed = false;
    try {
      const qint64 importStart = _clock.nowMs();
      if (_jobs.importStart) {
        auto events = _jobs.importStart();
        auto it = co_await events.begin();
        while (it != events.end()) {
          if (std::holds_alternative<PhotoImportedOne>(*it)) ++_importedEvents;
          if (const auto* completed = std::get_if<PhotoImportCompleted>(&*it)) {
            // The result takes its total from the completion event; _importedEvents only feeds the
            // progress records.
            completionCount = completed->imported;
            importCancelled = completed->cancelled;
          }
          co_await ++it;
        }
      }
      importMs = _clock.nowMs() - importStart;
    } catch (...) {
      failed = true;
    }
    // The upload loop is always awaited: it refers to this runner.
    _importDone = true;
    _wakeUploadLoop();
    try {
      co_await std::move(uploads);
    } catch (...) {
      failed = true;
    }
    uploadMs = _clock.nowMs() - chunkStart;
    // A failure on either side clears both durations, but the counts below are still worked out.
    if (failed) {
      uploadMs = 0;
      importMs = 0;
    }
  }

  _importDone = true;
  // Stopped first, so that no "running" record can follow "done".
  ticker.reset();
  _emitProgress(QStringLiteral("done"));

  BgChunkResult result;
  result.imported = completionCount;
  // Ready items gained during the chunk: 120 before and 150 after give 30, while a drop to 90
  // gives 0.
  result.embedded = std::max<qint64>(0, _readyCount() - readyBefore);
  try {
    if (_jobs.readiness) {
      const SearchReadiness now = _jobs.readiness();
      result.pending = std::max<qint64>(0, now.total - now.ready);
    }
  } catch (...) {
    result.pending = 0;
  }
  result.uploadMs = uploadMs;
  result.importMs = importMs;
  result.expired = _expired;
  result.reschedule = result.pending > 0 || importCancelled || _expired;
  // With keepOnBattery off, 800 pending items ask for power and 799 do not.
  result.requiresPower = !_keepOnBattery && result.pending >= kPowerThreshold;
  co_return result;
}

QCoro::Task<BgChunkResult> runChunkWithRelay(BackgroundIndexRunner& runner, UploadRelayService& relay,
                                             std::function<void(const QString&)> log) {
  // The relay files the answers itself; their counts are for hosts that show them.
  const RelayIngestResult taken = co_await relay.ingestResponses();
  Q_UNUSED(taken);
  co_await relay.cancelAndClear();
  const BgChunkResult result = co_await runner.run();
  if (result.pending > 0) {
    const int spooled = co_await relay.spool();
    if (spooled > 0 && log) log(QStringLiteral("[bg-index] relay re-armed: %1 batch(es)").arg(spooled));
  }
  co_return result;
}

}  // namespace zentu
