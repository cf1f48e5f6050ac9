// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The two folder-watcher channels between the application and the host, as the application
// sees them: the method channel "zentu.fs_watcher" ("start" with {"paths": [...]}, "stop") and
// the event channel "zentu.fs_watcher/events" (one map {"path", "kind"} per change; a change of
// a directory also carries "folder": true, and a directory renamed within a watched tree, on
// its "created", "from": its old path; besides "created", "modified" and "deleted", a folder
// may come as "unwatched", past the system's watch limit, or "rescan", its changes lost).
// Values are those of the standard method codec (strings, booleans, lists, string-keyed maps). Today the host side
// runs in the same process (LocalFsWatcherHost); a channel layer of the UI engine implements
// the same interface.

#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <stdexcept>

namespace zentu {

// How a method call failed on the other side.
class ChannelError : public std::runtime_error {
 public:
  enum class Kind {
    notImplemented,  // the handler does not know the method
    platformError,   // the handler answered with an error
    missingHandler,  // nothing serves the channel
  };
  ChannelError(Kind kind, const QString& message) : std::runtime_error(message.toStdString()), _kind(kind) {}
  Kind kind() const { return _kind; }

 private:
  Kind _kind;
};

class FsWatcherChannels {
 public:
  static inline const QString kMethodChannel = QStringLiteral("zentu.fs_watcher");
  static inline const QString kEventChannel = QStringLiteral("zentu.fs_watcher/events");

  virtual ~FsWatcherChannels() = default;
  // Calls a method on "zentu.fs_watcher"; completes with its answer or fails with ChannelError.
  virtual QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments) = 0;
  // Starts listening on "zentu.fs_watcher/events", replacing an earlier listener; each event is
  // handed to `sink` on the calling thread's event loop.
  virtual void listen(std::function<void(const QVariant&)> sink) = 0;
  // Stops listening.
  virtual void cancel() = 0;
};

}  // namespace zentu
