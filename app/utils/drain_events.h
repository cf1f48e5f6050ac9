// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Runs an event stream to its end for the work it does, where no one reads its events (a
// download, or a run started without a screen). A failure of the stream reaches the caller.

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

namespace zentu {

template <typename Event>
QCoro::Task<void> drainEvents(QCoro::AsyncGenerator<Event> events) {
  auto it = co_await events.begin();
  while (it != events.end()) co_await ++it;
}

}  // namespace zentu
