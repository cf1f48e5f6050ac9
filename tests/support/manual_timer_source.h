// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Virtual time for services that take their timers from a TimerSource, and a loop that
// processes events until a condition holds.

#include "app/utils/timer_source.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace zentu::testing {

// Timers that fire only when the test moves virtual time forward.
class ManualTimerSource final : public TimerSource {
 public:
  ManualTimerSource() = default;
  ~ManualTimerSource() override { *_alive = false; }

  std::unique_ptr<Timer> startSingleShot(qint64 delayMs, std::function<void()> fire) override {
    const quint64 id = _nextId++;
    _entries.emplace(id, Entry{_nowMs + delayMs, delayMs, std::move(fire)});
    return std::make_unique<Handle>(this, id, _alive);
  }

  // Fires, in order of their due times, every timer due within the next `ms`.
  void advanceMs(qint64 ms) {
    const qint64 target = _nowMs + ms;
    for (;;) {
      auto next = _entries.end();
      for (auto it = _entries.begin(); it != _entries.end(); ++it) {
        if (it->second.dueMs <= target && (next == _entries.end() || it->second.dueMs < next->second.dueMs)) next = it;
      }
      if (next == _entries.end()) break;
      _nowMs = next->second.dueMs;
      std::function<void()> fire = std::move(next->second.fire);
      _entries.erase(next);
      fire();
    }
    _nowMs = target;
  }

  qint64 nowMs() const { return _nowMs; }
  size_t pendingCount() const { return _entries.size(); }
  // Whether a timer started with this delay is waiting.
  bool pendingWithDelay(qint64 delayMs) const {
    return std::any_of(_entries.begin(), _entries.end(),
                       [delayMs](const auto& entry) { return entry.second.delayMs == delayMs; });
  }

 private:
  struct Entry {
    qint64 dueMs;
    qint64 delayMs;
    std::function<void()> fire;
  };
  class Handle final : public Timer {
   public:
    Handle(ManualTimerSource* source, quint64 id, std::shared_ptr<bool> alive)
        : _source(source), _id(id), _alive(std::move(alive)) {}
    ~Handle() override {
      if (*_alive) _source->_entries.erase(_id);
    }

   private:
    ManualTimerSource* _source;
    quint64 _id;
    std::shared_ptr<bool> _alive;
  };

  std::map<quint64, Entry> _entries;
  qint64 _nowMs = 0;
  quint64 _nextId = 0;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Virtual-time timers that also record every delay asked for, in order.
class RecordingTimerSource final : public TimerSource {
 public:
  std::unique_ptr<Timer> startSingleShot(qint64 delayMs, std::function<void()> fire) override {
    delays.push_back(delayMs);
    return manual.startSingleShot(delayMs, std::move(fire));
  }
  ManualTimerSource manual;
  std::vector<qint64> delays;
};

// Processes events until `done` holds. Replies and kernel reports come in real time; the
// watchdog only ends a test that went wrong.
inline bool pumpUntil(const std::function<bool()>& done, int watchdogMs = 10'000) {
  const QDeadlineTimer deadline(watchdogMs);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
  return done();
}

}  // namespace zentu::testing
