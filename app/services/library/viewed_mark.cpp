// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/library/viewed_mark.h"

#include "app/services/library/off_thread_library.h"
#include "app/utils/log.h"

namespace zentu {

// Starts a coroutine that marks the item viewed through a worker's own read-write library, and
// returns without waiting for it.
void markViewedOffThread(DatabaseService& store, qint64 mediaId) {
  // The values are parameters, not captures: captures would die with this temporary lambda while
  // the coroutine is still suspended.
  [](DatabaseService& library, qint64 id) -> QCoro::Task<void> {
    try {
      co_await useLibraryOffThread(
          library, [id](DatabaseService& own) { own.markMediaViewed(id); },
          OffThreadLibrary{.access = DatabaseService::Access::readWrite, .priority = kPromptWorkPriority});
    } catch (const std::exception& error) {
      logError(QStringLiteral("library"),
               QStringLiteral("item %1 was not marked viewed: %2").arg(id).arg(QString::fromUtf8(error.what())));
    }
  }(store, mediaId);
}

}  // namespace zentu
