// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The host's end of the folder-watcher channels: serves "start" and "stop" on
// "zentu.fs_watcher" with an inotify watcher, and "listen" and "cancel" on
// "zentu.fs_watcher/events", where it sends each change as a map {"path", "kind"}.
//
// "start" takes {"paths": [text...]}; elements that are not text are skipped, and arguments
// that are not such a map stop every watch. The walk of the trees (and the release of the
// watches at "stop") runs on a thread of this object's own, in the order asked; a start that a
// later start or stop replaced is not walked at all, or no further once the later request
// came. Each is answered (success, no value) once done; folders that cannot be watched are left
// out without an error. Other methods are not implemented.
//
// Besides "path" and "kind", a change of a directory carries "folder": true, and a directory
// renamed within a watched tree (its "created") carries "from": its old path. Kinds beyond the
// three of files: "unwatched" (a folder past the watch limit, whose changes are not reported)
// and "rescan" (a folder whose changes were lost). A root that was not there and comes back is
// reported "created" alone, without what it holds.
//
// Changes are collected on the watcher's threads and sent from this object's thread, woken by
// one queued call per read. Changes made while nobody listens are dropped; so are those still
// pending when watching stops.

#include "app/platform/inotify_folder_watcher.h"
#include "engine/binary_messenger.h"
#include "engine/channels/event_channel.h"

#include <QObject>
#include <QThreadPool>

#include <memory>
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
  // hears of no further change. A walk in progress ends at its next folder.
  void stopWatching();

  InotifyFolderWatcher& watcher() { return *_watcher; }

 private:
  void _start(std::vector<std::string> roots, MethodReply reply);
  void _stop(MethodReply reply);
  void _answer(MethodReply reply);
  void _emitChanges();

  BinaryMessenger& _messenger;
  std::unique_ptr<InotifyFolderWatcher> _watcher;
  std::optional<EventSink> _sink;
  QThreadPool _walks;  // one thread, starts and stops in order; waited for before the watcher goes
};

}  // namespace zentu::engine
