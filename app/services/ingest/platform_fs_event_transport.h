// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The folder watcher's transport over the host's two channels: "start" and "stop" on
// "zentu.fs_watcher", reports from "zentu.fs_watcher/events". A host that does not serve the
// channels, or answers with an error, leaves the watcher without events and is not an error.

#include "app/platform/fs_watcher_channels.h"
#include "app/services/ingest/watcher_service.h"

namespace zentu {

class PlatformFsEventTransport final : public FsEventTransport {
  Q_OBJECT

 public:
  // The channels must outlive the transport.
  explicit PlatformFsEventTransport(FsWatcherChannels& channels, QObject* parent = nullptr);
  ~PlatformFsEventTransport() override;

  QCoro::Task<void> start(QStringList paths) override;
  QCoro::Task<void> stop() override;

 private:
  QCoro::Task<void> _invoke(QString method, QVariant arguments);

  FsWatcherChannels& _channels;
};

}  // namespace zentu
