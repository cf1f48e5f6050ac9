// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The releases at shutdown. The host asks the application to get ready to end ("prepareToTerminate")
// and ends the process when it has its answer, or after 15 s without one. The releases of workers
// that hold native resources run side by side, each guarded so that one failing or hanging release
// keeps neither the others nor the cleanup report from going ahead, and all of them together are
// capped at 12 s, which leaves the report written before the host's own limit.

#include "app/services/cloud/teardown_breadcrumb.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

namespace zentu {

class TimerSource;
class Clock;

// The query text encoder that the last search service spawned, so that it can be found and
// released: before the next one is spawned, at sign-out and at shutdown.
class EncoderHolder {
 public:
  // Releases the held encoder's worker and answers the encoder's last release outcome.
  using Release = std::function<QCoro::Task<QString>()>;

  static inline const QString kNeverCalled = QStringLiteral("never called");
  static inline const QString kHolderEmpty = QStringLiteral("no-op (holder empty)");

  void hold(Release release) { _release = std::move(release); }
  bool isEmpty() const { return !_release; }
  // Empties the holder first, so that an encoder is released once however the releases overlap,
  // then releases it. The detail says what happened, unless `recordDetail` is false (the
  // lifecycle observers release without touching it). A failing release reaches the caller.
  QCoro::Task<void> disposeCurrent(bool recordDetail = true);
  const QString& detail() const { return _detail; }

 private:
  Release _release;
  QString _detail = kNeverCalled;
};

struct TeardownRelease {
  QString name;
  std::function<QCoro::Task<void>()> release;
  // Unreported releases are waited for under the same cap but leave no entry in the report.
  bool reported = true;
};

// Runs every release at once, each guarded: the report gets name = "ok <ms>ms" or
// "threw: <error>" as each one ends, in the order they end. Completes when all have ended, or when
// `capMs` has passed first: then the report gets "outer_timeout" = true, the error line is
// logged (through `logError`, standard error when empty), and the releases still running go on
// unwatched. Never fails.
QCoro::Task<CleanupReport> runGuardedReleases(
    std::vector<TeardownRelease> releases, TimerSource& timers, const Clock& clock, qint64 capMs,
    std::function<void(const QString& tag, const QString& message)> logError = {});

namespace detail {

// Wakes the teardown when the last release ends or the cap is reached.
class TeardownLatch : public QObject {
  Q_OBJECT
 signals:
  void settled();
};

}  // namespace detail

}  // namespace zentu
