// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/app_teardown.h"

#include "app/utils/timer_source.h"
#include "app/utils/clock.h"
#include "app/utils/failure_text.h"
#include "app/utils/log.h"

#include <qcoro/qcorosignal.h>

#include <exception>

namespace zentu {

// Releases held resources at shutdown and bounds the wait for them. disposeCurrent takes the
// release out of the holder before awaiting it, so an overlapping call finds the holder empty.
// runGuardedReleases starts a guarded coroutine per release over one shared Teardown, which
// settles when the last of them ends or when the cap timer fires, whichever is first. Settling
// emits the latch's signal, which resumes the waiting caller.
QCoro::Task<void> EncoderHolder::disposeCurrent(bool recordDetail) {
  Release release = std::exchange(_release, Release());
  if (!release) {
    if (recordDetail) _detail = kHolderEmpty;
    co_return;
  }
  QString outcome = co_await release();
  if (recordDetail) _detail = QStringLiteral("disposed; ") + outcome;
}

namespace {

struct Teardown {
  CleanupReport report;
  size_t pending = 0;
  bool settled = false;
  detail::TeardownLatch latch;
  std::unique_ptr<Timer> cap;

  void settle() {
    if (settled) return;
    settled = true;
    cap.reset();
    emit latch.settled();
  }
};

// Started without waiting; holds the shared state so that a release that outlives the cap
// still has somewhere to report to (which nobody reads any more).
QCoro::Task<void> guarded(std::shared_ptr<Teardown> teardown, TeardownRelease release, const Clock& clock,
                          std::function<void(const QString&, const QString&)> logError) {
  const qint64 startedMs = clock.nowMs();
  std::exception_ptr failure;
  try {
    if (release.release) co_await release.release();
  } catch (...) {
    // Kept rather than passed on, so that a failed release still reaches the countdown below;
    // otherwise the caller would wait for the whole cap.
    failure = std::current_exception();
  }
  QString outcome = failure ? QStringLiteral("threw: ") + errorText(failure)
                            : QStringLiteral("ok %1ms").arg(clock.nowMs() - startedMs);
  // An unreported release has no entry to show its failure, so it is logged, even after the cap.
  if (!release.reported && failure) logError(QStringLiteral("teardown"), release.name + QStringLiteral(": ") + outcome);
  if (teardown->settled) co_return;
  if (release.reported) teardown->report.emplace_back(release.name, outcome);
  if (--teardown->pending == 0) teardown->settle();
}

}  // namespace

QCoro::Task<CleanupReport> runGuardedReleases(std::vector<TeardownRelease> releases, TimerSource& timers,
                                              const Clock& clock, qint64 capMs,
                                              std::function<void(const QString&, const QString&)> logError) {
  if (!logError) logError = [](const QString& tag, const QString& message) { zentu::logError(tag, message); };
  auto teardown = std::make_shared<Teardown>();
  // Counted in full before the first start: with three releases, one that ends at once takes this
  // from 3 to 2 and cannot settle early.
  teardown->pending = releases.size();
  if (releases.empty()) co_return CleanupReport{};
  // Armed before any release starts, so that releases ending at once cannot miss the wake-up
  // and a cap of 0 still lets the quick ones in.
  std::weak_ptr<Teardown> weak = teardown;
  teardown->cap = timers.startSingleShot(capMs, [weak, logError] {
    auto state = weak.lock();
    if (!state || state->settled) return;
    state->report.emplace_back(QStringLiteral("outer_timeout"), true);
    logError(QStringLiteral("#170"), QStringLiteral("exit cleanup timed out; proceeding to quit"));
    state->settle();
  });
  for (TeardownRelease& release : releases) {
    auto running = guarded(teardown, std::move(release), clock, logError);
    (void)running;
  }
  // Releases that all ended inside the loop have already emitted the signal; waiting for it now
  // would never end.
  if (!teardown->settled) {
    co_await qCoro(&teardown->latch, &detail::TeardownLatch::settled);
  }
  co_return teardown->report;
}

}  // namespace zentu
