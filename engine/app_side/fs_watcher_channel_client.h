// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The application's end of the folder-watcher channels over the engine's messenger: calls on
// "zentu.fs_watcher" and events from "zentu.fs_watcher/events". It implements the same
// interface as the in-process host, so PlatformFsEventTransport (and through it WatcherService)
// runs over it unchanged.
//
// Outcomes of a call: success gives its value; an error answer fails with
// ChannelError::Kind::platformError. An empty answer is what both an unserved channel and an
// unknown method give; for "start" and "stop" it can only mean a host without folder watching,
// so it fails with ChannelError::Kind::missingHandler, which the transport treats as no error.

#include "app/platform/fs_watcher_channels.h"
#include "engine/binary_messenger.h"

#include <functional>

namespace zentu::engine {

class FsWatcherChannelClient final : public FsWatcherChannels {
 public:
  // The messenger must outlive this object.
  explicit FsWatcherChannelClient(BinaryMessenger& messenger);
  ~FsWatcherChannelClient() override;

  // Arguments that cannot go on a channel throw ValueConversionError.
  QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments) override;
  // Events that are not maps of text are dropped; so are error events.
  void listen(std::function<void(const QVariant&)> sink) override;
  void cancel() override;

 private:
  BinaryMessenger& _messenger;
  bool _listening = false;
};

}  // namespace zentu::engine
