// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reloads after changes that come in bursts, spaced in time: the first change of a calm reloads at
// once, and the changes after it make one reload once the pause after the last has passed, and so
// on while they keep coming. A scan reports every file it indexes, many a second, and a reload of
// the whole library's outline walks every item; so a scan costs a reload a pause, and a lone change
// (a delete, a file the watcher saw) shows at once.
//
// The pause starts when a reload has landed, and lasts the period or a multiple of what that
// reload took, whichever is longer: at a million items an outline takes most of a second on a
// worker, and a fixed period would keep a core reading outlines for the whole of a scan.

#include <QtGlobal>

#include <functional>
#include <memory>

namespace zentu {

class Clock;
class Timer;
class TimerSource;

namespace home {

class SpacedReloads {
 public:
  // The pause after a reload is at least this many times as long as the reload took.
  static constexpr qint64 kPauseToCost = 3;

  // `reload` starts a reload and says whether it did; one that started is followed by `landed()`.
  // `timers` and `clock` must outlive this.
  SpacedReloads(TimerSource& timers, const Clock& clock, qint64 periodMs, std::function<bool()> reload);
  ~SpacedReloads();

  // The library changed.
  void changed();
  // The reload started last has landed (applied, or failed).
  void landed();
  // A reload waits for the one running or for the pause's end.
  bool waiting() const { return _again; }

 private:
  void _reloadNow();
  void _pause(qint64 ms);

  TimerSource& _timers;
  const Clock& _clock;
  qint64 _periodMs;
  std::function<bool()> _reload;
  // Runs from a reload's landing to the end of the pause after it.
  std::unique_ptr<Timer> _pauseTimer;
  bool _running = false;
  qint64 _startedMs = 0;
  bool _again = false;
};

}  // namespace home
}  // namespace zentu
