// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Frees a large value (a million rows of a list no longer shown) on a worker: freeing it takes the
// UI thread hundreds of milliseconds. The value must share nothing with the UI thread but
// implicitly shared Qt values, whose counts are atomic.

#include "app/utils/worker_pool.h"

#include <QThreadPool>

#include <memory>
#include <utility>

namespace zentu {

template <typename T>
void releaseOnWorker(T value) {
  auto held = std::make_shared<T>(std::move(value));
  workerPool()->start([held = std::move(held)]() mutable { held.reset(); });
}

}  // namespace zentu
