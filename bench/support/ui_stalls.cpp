// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/support/ui_stalls.h"

#include <cmath>
#include <regex>

namespace zentu::bench {
namespace {

// Turns watchdog output into stall records, then picks and words them for a report. uiStallsOf
// pairs the line printed while a slice runs with the one printed when it ends, matching them by
// start time. Its result feeds longestStall, whose optional answer stallText accepts even when
// empty; topFrames shortens a record's stack. No state is kept between calls.
const char* const kWatching = "[watchdog] watching the UI thread";

}  // namespace

bool watchdogWatched(const std::vector<OutputLine>& lines) {
  for (const OutputLine& line : lines) {
    if (line.text.rfind(kWatching, 0) == 0) return true;
  }
  return false;
}

std::vector<UiStall> uiStallsOf(const std::vector<OutputLine>& lines, double endMs) {
  static const std::regex running(
      R"(\[watchdog\] UI-thread slice began (\d+) ms after the start, running for \d+ ms; its stack: (.*))");
  static const std::regex ended(R"(\[watchdog\] UI-thread slice began (\d+) ms after the start, ended after (?:at most )?(\d+) ms)");
  std::vector<UiStall> stalls;
  std::optional<double> startedMs;
  for (const OutputLine& line : lines) {
    std::smatch match;
    if (line.text.rfind(kWatching, 0) == 0) {
      // The watchdog counts from the line that says it started; it comes at once.
      startedMs = line.ms;
    } else if (startedMs && std::regex_search(line.text, match, running)) {
      // Slice lines count from the latest watching line: one seen at 200 ms and a slice begun 1000
      // ms later give 1200. Slice lines before any watching line are skipped.
      const double began = *startedMs + std::stod(match[1]);
      // The length is provisional, up to endMs, until an ended line replaces it.
      stalls.push_back(UiStall{began, endMs - began, false, match[2]});
    } else if (startedMs && std::regex_search(line.text, match, ended)) {
      const double began = *startedMs + std::stod(match[1]);
      for (UiStall& stall : stalls) {
        // Both lines give whole milliseconds, so half a millisecond absorbs rounding yet keeps
        // neighbouring slices apart. An ended line without a match adds no stall.
        if (!stall.ended && std::abs(stall.beganMs - began) < 0.5) {
          stall.ended = true;
          stall.lengthMs = std::stod(match[2]);
        }
      }
    }
  }
  return stalls;
}

std::optional<UiStall> longestStall(const std::vector<UiStall>& stalls, double fromMs, double untilMs) {
  std::optional<UiStall> longest;
  for (const UiStall& stall : stalls) {
    if (stall.beganMs < fromMs || stall.beganMs >= untilMs) continue;
    // On a tie the earlier stall stays.
    if (!longest || stall.lengthMs > longest->lengthMs) longest = stall;
  }
  return longest;
}

std::string stallText(const std::optional<UiStall>& stall) {
  if (!stall) return "none over 50 ms";
  const std::string length = std::to_string(std::llround(stall->lengthMs)) + " ms";
  return stall->ended ? length : "HUNG (still running after " + length + ")";
}

std::string topFrames(const std::string& stack, int frames, int ownFrames) {
  std::vector<std::string> all;
  for (size_t at = 0; at <= stack.size();) {
    const size_t next = stack.find(" <- ", at);
    all.push_back(stack.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + 4;
  }
  std::string result;
  int own = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const bool ownCode = all[i].find("zentu::") != std::string::npos || all[i].rfind("app.so+", 0) == 0;
    if (static_cast<int>(i) < frames) {
      result += (i > 0 ? " <- " : "") + all[i];
    } else if (ownCode && own < ownFrames) {
      result += " <- ... " + all[i];
      ++own;
    }
  }
  return result;
}

}  // namespace zentu::bench
