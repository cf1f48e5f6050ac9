// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/local_fs_watcher_host.h"

#include "app/utils/log.h"
#include "app/utils/one_shot_worker.h"

#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <QVariantList>
#include <QVariantMap>

namespace zentu {

LocalFsWatcherHost::LocalFsWatcherHost(InotifyFolderWatcher::Options options, QObject* parent) : QObject(parent) {
  if (!options.log) {
    options.log = [](const std::string& line) { logError(QStringLiteral("watcher"), QString::fromStdString(line)); };
  }
  // Called on a watcher thread: only a queued wake-up crosses to this object's thread. A wake-up
  // that arrives after this object is gone is dropped by Qt with its context.
  _watcher = std::make_unique<InotifyFolderWatcher>(
      [this] { QMetaObject::invokeMethod(this, &LocalFsWatcherHost::_emitChanges, Qt::QueuedConnection); },
      std::move(options));
  _walks.setMaxThreadCount(1);
}

LocalFsWatcherHost::~LocalFsWatcherHost() {
  _watcher->nextRequest();  // a walk in progress ends at its next folder
  _walks.waitForDone();
  _watcher->stopWatching();
}

QCoro::Task<QVariant> LocalFsWatcherHost::invokeMethod(QString method, QVariant arguments) {
  if (method == QLatin1String("start")) {
    // Not a map, or no list under "paths": an empty list, which stops every watch.
    std::vector<std::string> roots;
    if (arguments.typeId() == QMetaType::QVariantMap) {
      const QVariant paths = arguments.toMap().value(QStringLiteral("paths"));
      if (paths.typeId() == QMetaType::QVariantList || paths.typeId() == QMetaType::QStringList) {
        for (const QVariant& path : paths.toList()) {
          if (path.typeId() == QMetaType::QString) roots.push_back(path.toString().toStdString());
        }
      }
    }
    // The walk of large trees takes a while: it runs off this thread, and the answer comes when
    // every folder has its watches. The request is numbered here, so that a later start or stop
    // supersedes it even while it walks.
    InotifyFolderWatcher* watcher = _watcher.get();
    const std::uint64_t request = watcher->nextRequest();
    co_await runOnWorker([watcher, roots, request] { watcher->startWatching(roots, request); }, &_walks);
    co_return QVariant();
  }
  if (method == QLatin1String("stop")) {
    // Releasing many watches takes a while too; a walk in progress ends at once.
    InotifyFolderWatcher* watcher = _watcher.get();
    const std::uint64_t request = watcher->nextRequest();
    co_await runOnWorker([watcher, request] { watcher->stopWatching(request); }, &_walks);
    co_return QVariant();
  }
  throw ChannelError(ChannelError::Kind::notImplemented, QStringLiteral("not implemented: ") + method);
}

void LocalFsWatcherHost::listen(std::function<void(const QVariant&)> sink) { _sink = std::move(sink); }

void LocalFsWatcherHost::cancel() { _sink = nullptr; }

void LocalFsWatcherHost::_emitChanges() {
  const std::vector<FolderChange> changes = _watcher->takePending();
  if (!_sink) return;  // nobody listens: dropped
  const auto sink = _sink;
  for (const FolderChange& change : changes) {
    QVariantMap event;
    event.insert(QStringLiteral("path"), QString::fromStdString(change.path));
    event.insert(QStringLiteral("kind"), QString::fromStdString(change.kind));
    if (change.folder) event.insert(QStringLiteral("folder"), true);
    if (!change.from.empty()) event.insert(QStringLiteral("from"), QString::fromStdString(change.from));
    sink(event);
  }
}

}  // namespace zentu
