// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The thread pool the program's own work runs on, apart from Qt's global pool. Qt's image code
// (smooth scaling, format conversion) splits a large image over QThreadPool::globalInstance() and
// the calling thread waits for every part: while the program's long tasks (a catch-up walk, a read
// of a million rows) held every thread of that pool, a picture painted on the UI thread waited
// for them, for seconds on a large library.

class QThreadPool;

namespace zentu {

// As many threads as Qt's pool; made at first use and kept to the end of the process, as Qt's is.
// The application's end waits for its tasks, as it does for Qt's.
QThreadPool* workerPool();

}  // namespace zentu
