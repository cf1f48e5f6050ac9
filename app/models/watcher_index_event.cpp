#include "app/models/watcher_index_event.h"

namespace zentu {

QString typeName(const WatcherIndexEvent& event) {
  static const char* const kNames[] = {"WatcherIndexProgress", "WatcherIndexAdded",  "WatcherIndexUpdated",
                                       "WatcherIndexRemoved",  "WatcherIndexSkipped", "WatcherIndexFailed",
                                       "WatcherIndexMoved"};
  return QString::fromLatin1(kNames[event.index()]);
}

const QString& pathOf(const WatcherIndexEvent& event) {
  return std::visit([](const auto& e) -> const QString& { return e.path; }, event);
}

}  // namespace zentu
