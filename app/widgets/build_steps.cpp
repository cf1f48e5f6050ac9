// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/build_steps.h"

#include <utility>

namespace zentu {

// Runs queued steps one per event loop turn, or all at once through finish(). Adding a step asks
// for a turn, and each turn runs one step, then asks for another while steps remain.
void BuildSteps::add(std::function<void()> step) {
  _steps.push_back(std::move(step));
  _queueTurn();
}

void BuildSteps::finish() {
  while (!_steps.empty()) _runOne();
}

void BuildSteps::_runOne() {
  const std::function<void()> step = std::move(_steps.front());
  // Removed before it runs, so a step that adds or clears steps does not disturb the function
  // being executed.
  _steps.pop_front();
  step();
  if (_steps.empty()) emit done();
}

void BuildSteps::_runQueued() {
  _turnQueued = false;
  // finish() or clear() may have left nothing for this turn.
  if (_steps.empty()) return;
  _runOne();
  _queueTurn();
}

void BuildSteps::_queueTurn() {
  if (_turnQueued || _steps.empty()) return;
  _turnQueued = true;
  QMetaObject::invokeMethod(this, &BuildSteps::_runQueued, Qt::QueuedConnection);
}

}  // namespace zentu
