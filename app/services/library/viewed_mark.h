// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The viewed mark of an item the user opened, written on a worker's connection: another
// connection may hold the write lock for seconds (a full face regroup), and the UI thread never
// waits for it. The mark lands once the lock is free; it is history only, so its failure is
// logged and never shown.

#include <QtGlobal>

namespace zentu {

class DatabaseService;

// Returns at once; `store` is used only before it does.
void markViewedOffThread(DatabaseService& store, qint64 mediaId);

}  // namespace zentu
