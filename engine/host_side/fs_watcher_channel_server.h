#pragma once

// The host's end of the folder-watcher channels: serves "start" and "stop" on
// "zentu.fs_watcher" with an inotify watcher, and "listen" and "cancel" on
// "zentu.fs_watcher/events", where it sends each change as a map {"path", "kind"}.
//
// "start" takes {"paths": [text...]}; elements that are not text are skipped, and arguments
// that are not such a map stop every watch. The walk of the trees runs on a thread of this
// object's own, one start at a time in the order asked; a start that a later start or stop has
// replaced before it began is not walked at all. "start" is answered (success, no value) once
// its walk is done; folders that cannot be watched are left out without an error. Other methods
// are not implemented.
//
// Changes are collected on the watcher's threads and sent from this object's thread, woken by
// one queued call per read. Changes made while nobody listens are dropped; so are those still
// pending when watching stops.

#include "app/platform/inotify_folder_watcher.h"
#include "engine/binary_messenger.h"
#include "engine/channels/event_channel.h"

#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace zentu::engine {

class FsWatcherChannelServer final : public QObject {
 public:
  // Serves the channels on `messenger` (the host's end) until destruction; the messenger must
  // outlive this object.
  explicit FsWatcherChannelServer(BinaryMessenger& messenger, InotifyFolderWatcher::Options options = {},
                                  QObject* parent = nullptr);
  ~FsWatcherChannelServer() override;

  // Stops every watch now, as "stop" does; for the host's shutdown, after which the application
  // hears of no further change. Waits for a walk in progress to end.
  void stopWatching();

  InotifyFolderWatcher& watcher() { return *_watcher; }

 private:
  void _start(std::vector<std::string> roots, MethodReply reply);
  void _emitChanges();

  BinaryMessenger& _messenger;
  std::unique_ptr<InotifyFolderWatcher> _watcher;
  std::optional<EventSink> _sink;
  // Start and stop requests in order: a request takes the next generation; a walk goes ahead
  // only while its generation is still the latest.
  std::mutex _orderMutex;
  std::atomic<unsigned long long> _generation{0};
  QThreadPool _walks;  // last member: waited for before the watcher goes
};

}  // namespace zentu::engine
