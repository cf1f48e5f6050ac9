// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/utils/worker_pool.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace zentu {

QThreadPool* workerPool() {
  // Never deleted: a task still queued at the process's end must find its pool.
  static QThreadPool* const pool = [] {
    auto* made = new QThreadPool;
    made->setObjectName(QStringLiteral("zentu workers"));
    qAddPostRoutine([] { workerPool()->waitForDone(); });
    return made;
  }();
  return pool;
}

}  // namespace zentu
