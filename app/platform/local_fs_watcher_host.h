// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The host side of the folder-watcher channels in the application's own process: serves
// "start" and "stop" with an inotify watcher and sends its changes on the event channel.
// Starts and stops run in the order asked on a thread of this object's own (walking a large
// tree and releasing its watches take a while); a later request ends a walk in progress. Change
// records are collected on the watcher's threads and sent from the thread this object lives on,
// woken by a queued call once per read.

#include "app/platform/fs_watcher_channels.h"
#include "app/platform/inotify_folder_watcher.h"

#include <QObject>
#include <QThreadPool>

#include <memory>

namespace zentu {

class LocalFsWatcherHost final : public QObject, public FsWatcherChannels {
  Q_OBJECT

 public:
  explicit LocalFsWatcherHost(InotifyFolderWatcher::Options options = {}, QObject* parent = nullptr);
  ~LocalFsWatcherHost() override;

  QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments) override;
  void listen(std::function<void(const QVariant&)> sink) override;
  void cancel() override;

  InotifyFolderWatcher& watcher() { return *_watcher; }

 private:
  void _emitChanges();

  std::unique_ptr<InotifyFolderWatcher> _watcher;
  std::function<void(const QVariant&)> _sink;
  QThreadPool _walks;  // one thread: starts and stops in order
};

}  // namespace zentu
