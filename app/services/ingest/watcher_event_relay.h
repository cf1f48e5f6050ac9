// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Feeds the shell's watcher channel from the watcher and its index updater: every outcome the
// updater announces, and the folders the watcher cannot watch, from what they are now on. The
// channel knows neither service; this is where the two meet.

#include "app/services/ingest/watcher_index_updater.h"
#include "app/services/ingest/watcher_service.h"
#include "app/utils/event_channels.h"

namespace zentu {

// For as long as the three live.
inline void relayWatcherEvents(WatcherIndexUpdater& updater, WatcherService& watcher,
                               WatcherIndexEventChannel& channel) {
  QObject::connect(&updater, &WatcherIndexUpdater::indexed, &channel, &WatcherIndexEventChannel::indexed);
  channel.setUnwatchedFolders(watcher.unwatchedFolders());
  QObject::connect(&watcher, &WatcherService::coverageChanged, &channel, &WatcherIndexEventChannel::setUnwatchedFolders);
}

}  // namespace zentu
