// SPDX-License-Identifier: GPL-3.0-or-later
// Drives a running program's window on an X server the way a user would, through xdotool: notes
// when its window became viewable on the server, then, once the program says its first frame is
// drawn, clicks each page of the navigation rail open, opens a photo's details, narrows Home to a
// person, a place and a trip, and runs searches, a few seconds apart, noting when each input went
// in (and, when asked, keeping a picture of the screen after each). Home's search field (from its
// hint), its category chips, a category menu's filter field and first row and "Clear filters" are found where the
// screen shows them, read with Tesseract: one not found is a failure of the drive (it then clicks
// nothing there), never a click at a guess.
// Works on its own thread; never waits on the program without a limit, so a program that hangs
// only makes its inputs go unanswered.
#pragma once

#include "bench/support/program_runs.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace zentu::bench {

struct ScreenPoint {
  int x;
  int y;
};

struct DriverInput {
  std::string name;
  double ms;  // after `started`
};

class WindowDriver {
 public:
  // `environment` reaches the X server (DISPLAY); times count from `started`; `screenshots`, when
  // not empty, is the folder that receives a PNG of the screen before the next input.
  WindowDriver(std::vector<std::string> environment, pid_t pid, Steady::time_point started, bool driveInputs,
               std::string screenshots = {});
  ~WindowDriver();

  // Tells the driver the program's first frame is drawn.
  void firstFrameSeen();

  std::optional<double> viewableMs() const;
  std::vector<DriverInput> inputs() const;
  // How many inputs the drive gives in all, once it has begun (0 before).
  std::size_t plannedInputs() const;
  // What the driver could not find on the screen (it then clicks nothing there): each a sentence.
  std::vector<std::string> failures() const;

 private:
  void run(std::stop_token stop);
  bool pause(std::stop_token stop, int ms);
  void input(const std::string& name, const std::vector<std::string>& xdotoolArgs);
  void screenshot(int index, const std::string& name);
  void fail(const std::string& what);
  // A path prefix for this driver's pictures of the screen.
  std::string scratch() const;
  // A viewable window of the program other than its main one: a menu that shows.
  std::optional<std::string> popupWindow();
  // On the screen, the first row of the category menu `menu` ("People"), read under its filter
  // field once the menu shows; none, the failure noted, when it does not show in time.
  std::optional<ScreenPoint> menuFirstRow(const std::string& menu, std::stop_token stop);
  // The middle of Home's search field, read from its hint, in the window; none when it does not show.
  std::optional<int> searchFieldY(std::stop_token stop);
  // On the screen, Home's category chip named `label` ("People"); none, the failure noted, when it
  // does not show in time.
  std::optional<ScreenPoint> categoryChip(const std::string& label, std::stop_token stop);
  // On the screen, Home's "Clear filters"; none, the failure noted, when it does not show in time.
  std::optional<ScreenPoint> clearFilters(std::stop_token stop);

  const std::vector<std::string> _environment;
  const pid_t _pid;
  const Steady::time_point _started;
  const bool _driveInputs;
  const std::string _screenshots;
  std::string _window;
  mutable std::mutex _mutex;
  std::condition_variable_any _changed;
  bool _firstFrame = false;
  std::optional<double> _viewableMs;
  std::vector<DriverInput> _inputs;
  std::size_t _planned = 0;
  std::vector<std::string> _failures;
  std::jthread _thread;
};

}  // namespace zentu::bench
