// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QtGlobal>

namespace zentu {

// The wall clock, injected so that tests run on virtual time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual qint64 nowMs() const = 0;

  qint64 nowSeconds() const { return nowMs() / 1000; }
  QDateTime nowUtc() const { return QDateTime::fromMSecsSinceEpoch(nowMs(), Qt::UTC); }
};

class SystemClock final : public Clock {
 public:
  qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
};

// A clock that stands still until a test moves it.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(qint64 startMs = 1'700'000'000'000) : _nowMs(startMs) {}
  qint64 nowMs() const override { return _nowMs; }
  void setMs(qint64 ms) { _nowMs = ms; }
  void advanceMs(qint64 ms) { _nowMs += ms; }

 private:
  qint64 _nowMs;
};

}  // namespace zentu
