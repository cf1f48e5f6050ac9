// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/host_side/fs_watcher_channel_server.h"

#include "app/platform/fs_watcher_channels.h"
#include "engine/channels/method_channel.h"

#include <QMetaObject>

#include <iostream>

namespace zentu::engine {
namespace {

std::string methodChannelName() { return FsWatcherChannels::kMethodChannel.toStdString(); }
std::string eventChannelName() { return FsWatcherChannels::kEventChannel.toStdString(); }

std::vector<std::string> rootsFrom(const EncodableValue& arguments) {
  std::vector<std::string> roots;
  const EncodableValue* paths = arguments.find("paths");
  const auto* list = paths != nullptr ? paths->getIf<EncodableList>() : nullptr;
  if (list == nullptr) return roots;
  for (const EncodableValue& path : *list) {
    if (const auto* text = path.asString()) roots.push_back(*text);
  }
  return roots;
}

}  // namespace

FsWatcherChannelServer::FsWatcherChannelServer(BinaryMessenger& messenger, InotifyFolderWatcher::Options options,
                                               QObject* parent)
    : QObject(parent), _messenger(messenger) {
  if (!options.log) options.log = [](const std::string& line) { std::cerr << "watcher: " << line << std::endl; };
  // Called on a watcher thread: only a queued wake-up crosses to this object's thread, and Qt
  // drops it should this object be gone by then.
  _watcher = std::make_unique<InotifyFolderWatcher>(
      [this] { QMetaObject::invokeMethod(this, &FsWatcherChannelServer::_emitChanges, Qt::QueuedConnection); },
      std::move(options));
  _walks.setMaxThreadCount(1);

  MethodChannel(_messenger, methodChannelName()).setMethodCallHandler([this](const MethodCall& call, MethodReply reply) {
    if (call.method == "start") {
      _start(rootsFrom(call.arguments), reply);
    } else if (call.method == "stop") {
      _stop(reply);
    } else {
      reply.notImplemented();
    }
  });
  EventChannel(_messenger, eventChannelName())
      .setStreamHandler({[this](const EncodableValue&, EventSink sink) -> std::optional<MethodError> {
                           _sink = sink;
                           return std::nullopt;
                         },
                         [this](const EncodableValue&) -> std::optional<MethodError> {
                           _sink.reset();
                           return std::nullopt;
                         }});
}

FsWatcherChannelServer::~FsWatcherChannelServer() {
  MethodChannel(_messenger, methodChannelName()).setMethodCallHandler(nullptr);
  EventChannel(_messenger, eventChannelName()).setStreamHandler({});
  stopWatching();
}

void FsWatcherChannelServer::stopWatching() {
  _watcher->nextRequest();  // a walk in progress ends at its next folder; those not begun, at once
  _walks.waitForDone();
  _watcher->stopWatching();
}

void FsWatcherChannelServer::_start(std::vector<std::string> roots, MethodReply reply) {
  // Numbered here, in the order asked: a later start or stop supersedes this one even while it
  // walks. The destructor waits for the walks, so `this` outlives every one of them.
  InotifyFolderWatcher* watcher = _watcher.get();
  const std::uint64_t request = watcher->nextRequest();
  _walks.start([this, watcher, request, roots = std::move(roots), reply]() mutable {
    watcher->startWatching(roots, request);
    _answer(std::move(reply));
  });
}

void FsWatcherChannelServer::_stop(MethodReply reply) {
  InotifyFolderWatcher* watcher = _watcher.get();
  const std::uint64_t request = watcher->nextRequest();
  _walks.start([this, watcher, request, reply]() mutable {
    watcher->stopWatching(request);
    _answer(std::move(reply));
  });
}

void FsWatcherChannelServer::_answer(MethodReply reply) {
  // The answer goes from this object's thread, as every use of the messenger does.
  QMetaObject::invokeMethod(
      this, [reply]() mutable { reply.success(); }, Qt::QueuedConnection);
}

void FsWatcherChannelServer::_emitChanges() {
  const std::vector<FolderChange> changes = _watcher->takePending();
  if (!_sink || !_sink->active()) return;  // nobody listens: dropped
  EventSink sink = *_sink;
  for (const FolderChange& change : changes) {
    EncodableMap event;
    event.emplace(EncodableValue("path"), EncodableValue(change.path));
    event.emplace(EncodableValue("kind"), EncodableValue(change.kind));
    if (change.folder) event.emplace(EncodableValue("folder"), EncodableValue(true));
    if (!change.from.empty()) event.emplace(EncodableValue("from"), EncodableValue(change.from));
    try {
      sink.success(EncodableValue(std::move(event)));
    } catch (const EncodeError&) {
      // A name that is not UTF-8 has no path the application could use.
    }
  }
}

}  // namespace zentu::engine
