// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A page built a step a turn of the event loop. Widgets of wrapped rich text are laid out as they
// are made, and a whole page of them made in one turn holds the UI thread for longer than a user
// should wait on a click; made a step a turn, the page shows at once and fills in while the
// thread stays free for input and painting between the steps.

#include <QObject>

#include <deque>
#include <functional>

namespace zentu {

class BuildSteps final : public QObject {
  Q_OBJECT
 public:
  explicit BuildSteps(QObject* parent) : QObject(parent) {}

  // Queues a step: the first waiting step runs on the next turn, each later one a turn after the
  // one before it. A step may add steps of its own; they run after those already waiting.
  void add(std::function<void()> step);
  // Runs every waiting step now, in order, with those they add.
  void finish();
  // Drops the waiting steps, for when what they would fill has gone.
  void clear() { _steps.clear(); }
  bool empty() const { return _steps.empty(); }

 signals:
  // A step ran and none waits.
  void done();

 private:
  void _runOne();
  void _runQueued();
  void _queueTurn();

  std::deque<std::function<void()>> _steps;
  // A turn is already asked for: a step added meanwhile waits for it, not for a turn of its own.
  bool _turnQueued = false;
};

}  // namespace zentu
