// SPDX-License-Identifier: GPL-3.0-or-later
// Timing helpers of the benchmark programs. Header-only and standard C++ alone, so that the
// benches of shared/ code use them as well as those of the app; inline, so that a timed action
// is called exactly as it was when every bench carried its own copy.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentu::bench {

// The wall-clock time of one run of the action.
inline double elapsedMs(const std::function<void()>& action) {
  const auto start = std::chrono::steady_clock::now();
  action();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

enum class WarmUp { once, none };

// The median of `repeats` runs of the action, by default after one run that is not counted (it
// fills the caches the later runs find full). Actions that take seconds each skip it.
inline double medianMs(int repeats, const std::function<void()>& action, WarmUp warmUp = WarmUp::once) {
  if (warmUp == WarmUp::once) action();
  std::vector<double> times;
  for (int i = 0; i < repeats; ++i) times.push_back(elapsedMs(action));
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The mean of `repeats` runs of the action after one run that is not counted.
inline double meanMs(int repeats, const std::function<void()>& action) {
  action();
  return elapsedMs([&] {
           for (int i = 0; i < repeats; ++i) action();
         }) /
         repeats;
}

// A bench stops at the first wrong answer: a figure of a query that failed would mean nothing.
// Two overloads, so that a check inside a timed action builds no string.
inline void check(bool condition, const char* what) {
  if (!condition) throw std::runtime_error(what);
}
inline void check(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error(what);
}

}  // namespace zentu::bench
