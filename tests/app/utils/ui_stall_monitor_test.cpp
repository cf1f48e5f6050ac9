/*
 * Plays made-up timer turns to the stall monitor and compares every line it logs with the expected
 * list. The turns are worked out beforehand as clock readings; the test then sets its own clock to
 * each reading and calls tick(), so no real time passes. The monitor reads that clock through a
 * callback and hands its lines to another, which makes the order fixed: start() at time 0, then
 * for each turn the clock first and the tick second.
 */
#include "app/utils/ui_stall_monitor.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zentu {
namespace {

// The clock at each turn of the timer until `untilMs`: steady turns of the timer's interval,
// except that the first turn at or after each stall's time comes that stall's length later.
std::vector<qint64> turns(qint64 untilMs, std::vector<std::pair<qint64, qint64>> stalls = {}) {
  std::vector<qint64> result;
  qint64 now = 0;
  while (now < untilMs) {
    qint64 gap = UiStallMonitor::kIntervalMs;
    // The pairs are taken by reference because a used stall has its length set to 0, so that it
    // happens once. With {400, 300} the turns run 10, 20 and so on to 400, then 700, then 710.
    for (auto& [at, length] : stalls) {
      if (length > 0 && now >= at) {
        gap = std::exchange(length, 0);
        break;
      }
    }
    now += gap;
    result.push_back(now);
  }
  return result;
}

const std::string kStarted = "watching the UI thread's event loop every 10 ms";

std::string line(int gapMs, int endingMs) {
  return "UI-thread gap of " + std::to_string(gapMs) + " ms ending " + std::to_string(endingMs) +
         " ms after the monitor started (the longest of its second)";
}

struct StallCase {
  const char* name;
  std::vector<qint64> tickMs;
  std::vector<std::string> expected;
};

// Late turns shift the ones after them: the 19 ms gap from 500 leads to 519, 529 and on to 1'409,
// the first turn at or after 1'400, so the 20 ms gap ends at 1'429. Each run goes on past the
// second that holds its last stall, because a second's line comes only once that second is over.
TEST(UiStallMonitorTest, LogsTheLongestNotableGapOfEachSecondWithItsEnd) {
  const StallCase cases[] = {
      {"steady turns log nothing but the start", turns(3'000), {kStarted}},
      {"a stall is logged when its second ends", turns(1'500, {{400, 300}}), {kStarted, line(300, 700)}},
      {"of two stalls in one second, the longer", turns(1'500, {{200, 120}, {700, 250}}), {kStarted, line(250, 950)}},
      {"each second reports its own longest, not the run's",
       turns(2'500, {{300, 400}, {1'500, 60}}), {kStarted, line(400, 700), line(60, 1'560)}},
      {"a gap just under the notable length is left out, one at it is logged",
       turns(2'500, {{500, 19}, {1'400, 20}}), {kStarted, line(20, 1'429)}},
      {"a stall longer than a second is logged at its end",
       turns(2'500, {{100, 1'500}}), {kStarted, line(1'500, 1'600)}},
  };
  for (const StallCase& c : cases) {
    SCOPED_TRACE(c.name);
    qint64 now = 0;
    std::vector<std::string> lines;
    UiStallMonitor monitor([&now] { return now; }, [&lines](const QString& text) { lines.push_back(text.toStdString()); });
    monitor.start();
    for (const qint64 at : c.tickMs) {
      now = at;
      monitor.tick();
    }
    EXPECT_EQ(lines, c.expected);
  }
}

}  // namespace
}  // namespace zentu
