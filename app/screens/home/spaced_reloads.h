#pragma once

// Reloads after changes that come in bursts, spaced in time: the first change of a calm reloads at
// once, and the changes after it within the period make one reload at its end, and so on while
// they keep coming. A scan reports every file it indexes, many a second, and a reload of the
// whole library's outline walks every item; so a scan costs a reload a period, and a lone change
// (a delete, a file the watcher saw) shows at once.

#include <QtGlobal>

#include <functional>
#include <memory>

namespace zentu {

class Timer;
class TimerSource;

namespace home {

class SpacedReloads {
 public:
  // `timers` must outlive this.
  SpacedReloads(TimerSource& timers, qint64 periodMs, std::function<void()> reload);
  ~SpacedReloads();

  // The library changed.
  void changed();
  // A reload waits for the period's end.
  bool waiting() const { return _again; }

 private:
  void _reloadNow();

  TimerSource& _timers;
  qint64 _periodMs;
  std::function<void()> _reload;
  // Runs from a reload to the end of its period.
  std::unique_ptr<Timer> _period;
  bool _again = false;
};

}  // namespace home
}  // namespace zentu
