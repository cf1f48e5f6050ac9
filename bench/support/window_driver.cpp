#include "bench/support/window_driver.h"

#include <sstream>

namespace zentu::bench {
namespace {

constexpr int kLookEveryMs = 20;
constexpr int kViewableLimitMs = 120'000;
constexpr int kFirstFrameLimitMs = 120'000;
constexpr int kSettleMs = 3'000;
constexpr int kBetweenInputsMs = 4'000;
constexpr int kXdotoolLimitMs = 5'000;

// Where the navigation rail's buttons are, in the window: the rail is 88 pixels wide, its
// destinations 64 high one under the other (Home, Settings, Assistant, Help) below the brand.
constexpr int kRailX = 44;
int railY(int destination) { return 126 + destination * 68; }
// Home's search field, under the title and the two banners of a library whose search engine is
// still loading (as on a machine without the model files).
constexpr int kSearchX = 566;
constexpr int kSearchY = 253;

}  // namespace

WindowDriver::WindowDriver(std::vector<std::string> environment, pid_t pid, Steady::time_point started,
                           bool driveInputs)
    : _environment(std::move(environment)),
      _pid(pid),
      _started(started),
      _driveInputs(driveInputs),
      _thread([this](std::stop_token stop) { run(stop); }) {}

WindowDriver::~WindowDriver() {
  _thread.request_stop();
  _changed.notify_all();
}

void WindowDriver::firstFrameSeen() {
  std::lock_guard lock(_mutex);
  _firstFrame = true;
  _changed.notify_all();
}

std::optional<double> WindowDriver::viewableMs() const {
  std::lock_guard lock(_mutex);
  return _viewableMs;
}

std::vector<DriverInput> WindowDriver::inputs() const {
  std::lock_guard lock(_mutex);
  return _inputs;
}

bool WindowDriver::pause(std::stop_token stop, int ms) {
  std::unique_lock lock(_mutex);
  _changed.wait_for(lock, stop, std::chrono::milliseconds(ms), [] { return false; });
  return !stop.stop_requested();
}

void WindowDriver::input(const std::string& name, const std::vector<std::string>& xdotoolArgs) {
  {
    std::lock_guard lock(_mutex);
    _inputs.push_back(DriverInput{name, msSince(_started)});
  }
  std::vector<std::string> argv{"/usr/bin/xdotool"};
  argv.insert(argv.end(), xdotoolArgs.begin(), xdotoolArgs.end());
  outputOf(argv, _environment, kXdotoolLimitMs);
}

void WindowDriver::run(std::stop_token stop) {
  // Viewable on the server: mapped, with every ancestor mapped.
  while (msSince(_started) < kViewableLimitMs) {
    std::istringstream found(outputOf({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(_pid)},
                                      _environment, kXdotoolLimitMs));
    if (std::getline(found, _window) && !_window.empty()) {
      std::lock_guard lock(_mutex);
      _viewableMs = msSince(_started);
      break;
    }
    if (!pause(stop, kLookEveryMs)) return;
  }
  if (!_driveInputs || _window.empty()) return;
  {
    std::unique_lock lock(_mutex);
    if (!_changed.wait_for(lock, stop, std::chrono::milliseconds(kFirstFrameLimitMs), [&] { return _firstFrame; })) {
      return;
    }
  }
  if (!pause(stop, kSettleMs)) return;
  const auto click = [&](int x, int y) {
    return std::vector<std::string>{"mousemove", "--window", _window, std::to_string(x), std::to_string(y), "click", "1"};
  };
  const std::vector<std::pair<std::string, std::vector<std::string>>> steps{
      {"open Settings", click(kRailX, railY(1))},
      {"open the Assistant", click(kRailX, railY(2))},
      {"open Help", click(kRailX, railY(3))},
      {"back to Home", click(kRailX, railY(0))},
      {"search \"beach\"", {"mousemove", "--window", _window, std::to_string(kSearchX), std::to_string(kSearchY), "click",
                            "1", "type", "--delay", "30", "beach\n"}},
      {"search \"photos from 2017\"", {"key", "ctrl+a", "type", "--delay", "30", "photos from 2017\n"}},
      {"open Settings again", click(kRailX, railY(1))},
      {"back to Home again", click(kRailX, railY(0))},
  };
  for (const auto& [name, args] : steps) {
    input(name, args);
    if (!pause(stop, kBetweenInputsMs)) return;
  }
}

}  // namespace zentu::bench
