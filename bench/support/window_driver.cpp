// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/support/window_driver.h"

#include "bench/support/screen_text.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

namespace zentu::bench {
namespace {

constexpr int kLookEveryMs = 20;
constexpr int kViewableLimitMs = 120'000;
constexpr int kFirstFrameLimitMs = 120'000;
constexpr int kSettleMs = 3'000;
constexpr int kBetweenInputsMs = 4'000;
constexpr int kXdotoolLimitMs = 5'000;
// How long a category menu may take to show its rows (read off the UI thread at a million items),
// and how often it is looked for meanwhile.
constexpr int kMenuLimitMs = 30'000;
constexpr int kMenuLookEveryMs = 500;
// How long "Clear filters" may take to show once a filter is chosen.
constexpr int kClearLimitMs = 10'000;

// Where the navigation rail's buttons are, in the window: the rail is 88 pixels wide, its
// destinations 64 high one under the other (Home, Settings, Assistant, Help) below the brand.
constexpr int kRailX = 44;
int railY(int destination) { return 126 + destination * 68; }

// Places on Home in the window (1280 x 720), as Home shows a signed-in library under one banner
// (the cloud data's update) with its suggestion chips: the search field and the first recent
// photo. Without the banner, or under another, both move up or down with the search field. The
// category chips (People, Locations, Trips), their menus (windows of their own, placed where there
// is room) and the menus' rows are found where the screen shows them instead.
struct Point {
  int x;
  int y;
};
constexpr Point kSearch{658, 211};
constexpr Point kFirstRecent{203, 612};

// Half a field's height: a menu's rows begin below its filter field's text by more than this.
constexpr int kFieldHalfHeight = 18;

}  // namespace

WindowDriver::WindowDriver(std::vector<std::string> environment, pid_t pid, Steady::time_point started,
                           bool driveInputs, std::string screenshots)
    : _environment(std::move(environment)),
      _pid(pid),
      _started(started),
      _driveInputs(driveInputs),
      _screenshots(std::move(screenshots)),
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

std::size_t WindowDriver::plannedInputs() const {
  std::lock_guard lock(_mutex);
  return _planned;
}

std::vector<std::string> WindowDriver::failures() const {
  std::lock_guard lock(_mutex);
  return _failures;
}

void WindowDriver::fail(const std::string& what) {
  std::fprintf(stderr, "the window driver FAILED: %s\n", what.c_str());
  std::lock_guard lock(_mutex);
  _failures.push_back(what);
}

std::string WindowDriver::scratch() const {
  return (std::filesystem::temp_directory_path() / ("zentu-screen-" + std::to_string(_pid))).string();
}

std::optional<std::string> WindowDriver::popupWindow() {
  // A menu is a window of its own (a popup the window manager does not frame), viewable beside
  // the main one.
  std::istringstream found(outputOf({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(_pid)},
                                    _environment, kXdotoolLimitMs));
  std::optional<std::string> popup;
  for (std::string line; std::getline(found, line);) {
    if (!line.empty() && line != _window) popup = line;
  }
  if (popup) return popup;
  // A popup need not carry the program's pid; the server is the run's own, so any other viewable
  // window with a class is the program's.
  std::istringstream classed(outputOf({"/usr/bin/xdotool", "search", "--onlyvisible", "--classname", "."},
                                      _environment, kXdotoolLimitMs));
  for (std::string line; std::getline(classed, line);) {
    if (!line.empty() && line != _window) popup = line;
  }
  return popup;
}

std::optional<ScreenPoint> WindowDriver::menuFirstRow(const std::string& menu, std::stop_token stop) {
  const auto began = Steady::now();
  std::string missing = "its window never showed";
  while (msSince(began) < kMenuLimitMs) {
    const std::optional<std::string> popup = popupWindow();
    const std::optional<ScreenBox> box = popup ? windowBox(*popup, _environment) : std::nullopt;
    if (box) {
      const std::vector<ScreenWord> words = wordsIn(*box, _environment, scratch());
      if (const std::optional<ScreenWord> filter = firstWordHolding(words, "Filter")) {
        // The row nearest under the field: the highest word below it.
        const ScreenWord* row = nullptr;
        for (const ScreenWord& word : words) {
          if (word.box.y > filter->centreY() + kFieldHalfHeight && (row == nullptr || word.box.y < row->box.y)) {
            row = &word;
          }
        }
        if (row != nullptr) {
          std::fprintf(stderr, "the window driver found the %s menu's filter field at (%d, %d) and chose \"%s\"\n",
                       menu.c_str(), filter->centreX(), filter->centreY(), row->text.c_str());
          return ScreenPoint{row->centreX(), row->centreY()};
        }
        missing = "its filter field showed, but no row under it";
      } else {
        missing = "its window showed, but no filter field (\"Filter…\") was read in it";
      }
    }
    if (!pause(stop, kMenuLookEveryMs)) return std::nullopt;
  }
  fail("did not find the " + menu + " menu's filter field within " + std::to_string(kMenuLimitMs / 1000) + " s: " +
       missing);
  return std::nullopt;
}

std::optional<int> WindowDriver::searchFieldY(std::stop_token stop) {
  const auto began = Steady::now();
  while (msSince(began) < kClearLimitMs) {
    if (std::optional<ScreenBox> box = windowBox(_window, _environment)) {
      // The field is in the window's upper half (under the banners, over the insights card).
      box->height /= 2;
      const std::vector<ScreenWord> words = wordsIn(*box, _environment, scratch());
      // The field's hint, with the picture model or without it.
      std::optional<ScreenWord> hint = firstPhrase(words, {"Describe", "a", "photo"});
      if (!hint) hint = firstPhrase(words, {"Search", "by", "date"});
      if (hint) return hint->centreY() - box->y;
    }
    if (!pause(stop, kMenuLookEveryMs)) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<ScreenPoint> WindowDriver::categoryChip(const std::string& label, std::stop_token stop) {
  const auto began = Steady::now();
  while (msSince(began) < kClearLimitMs) {
    if (std::optional<ScreenBox> box = windowBox(_window, _environment)) {
      // The chips are in the window's upper half, under the search field.
      box->height /= 2;
      const std::vector<ScreenWord> words = wordsIn(*box, _environment, scratch());
      if (const std::optional<ScreenWord> chip = firstWordStarting(words, label)) {
        return ScreenPoint{chip->centreX(), chip->centreY()};
      }
    }
    if (!pause(stop, kMenuLookEveryMs)) return std::nullopt;
  }
  fail("did not find Home's " + label + " chip within " + std::to_string(kClearLimitMs / 1000) + " s");
  return std::nullopt;
}

std::optional<ScreenPoint> WindowDriver::clearFilters(std::stop_token stop) {
  const auto began = Steady::now();
  while (msSince(began) < kClearLimitMs) {
    if (const std::optional<ScreenBox> box = windowBox(_window, _environment)) {
      const std::vector<ScreenWord> words = wordsIn(*box, _environment, scratch());
      if (const std::optional<ScreenWord> clear = firstPhrase(words, {"Clear", "filters"})) {
        return ScreenPoint{clear->centreX(), clear->centreY()};
      }
    }
    if (!pause(stop, kMenuLookEveryMs)) return std::nullopt;
  }
  fail("did not find \"Clear filters\" on Home within " + std::to_string(kClearLimitMs / 1000) + " s");
  return std::nullopt;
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

void WindowDriver::screenshot(int index, const std::string& name) {
  if (_screenshots.empty()) return;
  std::string file;
  for (const char c : name) file += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  char number[8];
  std::snprintf(number, sizeof number, "%02d-", index);
  outputOf({"/usr/bin/import", "-window", "root", _screenshots + "/" + number + file + ".png"}, _environment,
           kXdotoolLimitMs);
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
  // Home's places follow its search field, which a banner above it moves.
  const std::optional<int> field = searchFieldY(stop);
  if (!field) {
    fail("did not find Home's search field (its hint), which every place on Home is found from");
    return;
  }
  const int shift = *field - kSearch.y;
  const auto clickAt = [&](Point point) { return click(point.x, point.y + shift); };
  // Where a point found on the screen is clicked; when it was not found (the failure is noted),
  // Escape closes what is open instead of a click at a guess.
  const auto clickOnScreen = [](std::optional<ScreenPoint> point) {
    if (!point) return std::vector<std::string>{"key", "Escape"};
    return std::vector<std::string>{"mousemove", std::to_string(point->x), std::to_string(point->y), "click", "1"};
  };
  // A category menu's first row, found under its filter field once the menu shows.
  const auto firstRowOf = [&](const std::string& menu) {
    return [&, menu] { return clickOnScreen(menuFirstRow(menu, stop)); };
  };
  const auto clearFilter = [&] { return clickOnScreen(clearFilters(stop)); };
  const auto chipOf = [&](const std::string& label) {
    return [&, label] { return clickOnScreen(categoryChip(label, stop)); };
  };
  std::vector<std::string> search = clickAt(kSearch);
  search.insert(search.end(), {"type", "--delay", "30", "beach\n"});
  // Each step's input, made when it is given (a menu's rows are found once the menu shows).
  using Input = std::function<std::vector<std::string>()>;
  const auto given = [](std::vector<std::string> args) -> Input { return [args] { return args; }; };
  const std::vector<std::pair<std::string, Input>> steps{
      {"open Settings", given(click(kRailX, railY(1)))},
      {"open the Assistant", given(click(kRailX, railY(2)))},
      {"open Help", given(click(kRailX, railY(3)))},
      {"back to Home", given(click(kRailX, railY(0)))},
      {"open a photo's details", given(clickAt(kFirstRecent))},
      {"the next photo's details", given({"key", "Right"})},
      {"close the details", given({"key", "Escape"})},
      {"open the People menu", chipOf("People")},
      {"choose a person", firstRowOf("People")},
      {"clear the person", clearFilter},
      {"open the Locations menu", chipOf("Locations")},
      {"choose a place", firstRowOf("Locations")},
      {"clear the place", clearFilter},
      {"open the Trips menu", chipOf("Trips")},
      {"choose a trip", firstRowOf("Trips")},
      {"clear the trip", clearFilter},
      {"search \"beach\"", given(search)},
      {"search \"photos from 2017\"", given({"key", "ctrl+a", "type", "--delay", "30", "photos from 2017\n"})},
      {"open Settings again", given(click(kRailX, railY(1)))},
      {"back to Home again", given(click(kRailX, railY(0)))},
  };
  {
    std::lock_guard lock(_mutex);
    _planned = steps.size();
  }
  screenshot(0, "first frame");
  for (size_t i = 0; i < steps.size(); ++i) {
    input(steps[i].first, steps[i].second());
    if (!pause(stop, kBetweenInputsMs)) return;
    screenshot(static_cast<int>(i) + 1, steps[i].first);
  }
}

}  // namespace zentu::bench
