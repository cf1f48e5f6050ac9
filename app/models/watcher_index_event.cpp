// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/models/watcher_index_event.h"

#include <iterator>

namespace zentu {

// Gives an event's type name and path whichever alternative the variant holds. The name is looked
// up by the alternative's position, so the table must follow the order of the variant's list.
QString typeName(const WatcherIndexEvent& event) {
  static const char* const kNames[] = {"WatcherIndexProgress", "WatcherIndexAdded",  "WatcherIndexUpdated",
                                       "WatcherIndexRemoved",  "WatcherIndexSkipped", "WatcherIndexFailed",
                                       "WatcherIndexMoved",    "WatcherIndexPrivateFolderMoved",
                                       "WatcherIndexPrivateFolderMissing"};
  // Stops a missing name at compile time, but not two swapped ones.
  static_assert(std::size(kNames) == std::variant_size_v<WatcherIndexEvent>);
  return QString::fromLatin1(kNames[event.index()]);
}

const QString& pathOf(const WatcherIndexEvent& event) {
  // The explicit return type keeps this a reference into the event instead of a copy.
  return std::visit([](const auto& e) -> const QString& { return e.path; }, event);
}

}  // namespace zentu
