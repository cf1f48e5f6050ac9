// SPDX-License-Identifier: GPL-3.0-or-later
// The UI-thread stalls a run of the program showed, read from its watchdog's lines ("[watchdog]",
// in builds made with it): each slice of the UI thread's loop over 50 ms, from a thread of its
// own, so that a slice that never ends is seen all the same.
#pragma once

#include "bench/support/program_runs.h"

#include <optional>
#include <string>
#include <vector>

namespace zentu::bench {

struct UiStall {
  double beganMs;   // on the clock of the lines (OutputLine::ms)
  double lengthMs;  // for a stall that had not ended: how long it had run by the end of the lines
  bool ended;
  std::string stack;  // innermost frame first, as the watchdog read it past 50 ms
};

// The stalls of `lines`, in the order they began; a stall not ended by `endMs` counts as running
// until then. None when the program did not say it watched (a build without the watchdog).
std::vector<UiStall> uiStallsOf(const std::vector<OutputLine>& lines, double endMs);

// Whether `lines` show the watchdog at work.
bool watchdogWatched(const std::vector<OutputLine>& lines);

// The longest of `stalls` that began in [fromMs, untilMs).
std::optional<UiStall> longestStall(const std::vector<UiStall>& stalls, double fromMs, double untilMs);

// "123 ms", "none over 50 ms", or for a stall that never ended "HUNG (still running after 10,000 ms)".
std::string stallText(const std::optional<UiStall>& stall);

// The first `frames` frames of a stall's stack, then the first `ownFrames` of the program's
// own code further out (which name where the stall comes from), for a line of a report.
std::string topFrames(const std::string& stack, int frames, int ownFrames = 6);

}  // namespace zentu::bench
