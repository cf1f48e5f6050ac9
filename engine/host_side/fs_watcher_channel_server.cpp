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
      stopWatching();
      reply.success();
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
  ++_generation;  // walks not begun yet are not begun at all
  _walks.waitForDone();
  _watcher->stopWatching();
}

void FsWatcherChannelServer::stopWatching() {
  const std::lock_guard lock(_orderMutex);
  ++_generation;
  _watcher->stopWatching();
}

void FsWatcherChannelServer::_start(std::vector<std::string> roots, MethodReply reply) {
  const unsigned long long generation = ++_generation;
  // The destructor waits for the walks, so `this` outlives every one of them.
  InotifyFolderWatcher* watcher = _watcher.get();
  _walks.start([this, watcher, generation, roots = std::move(roots), reply]() mutable {
    {
      // Checked and walked under one lock: a stop cannot slip in between and be undone.
      const std::lock_guard lock(_orderMutex);
      if (_generation.load() == generation) watcher->startWatching(roots);
    }
    // The answer goes from this object's thread, as every use of the messenger does.
    QMetaObject::invokeMethod(
        this, [reply]() mutable { reply.success(); }, Qt::QueuedConnection);
  });
}

void FsWatcherChannelServer::_emitChanges() {
  const std::vector<FolderChange> changes = _watcher->takePending();
  if (!_sink || !_sink->active()) return;  // nobody listens: dropped
  EventSink sink = *_sink;
  for (const FolderChange& change : changes) {
    EncodableMap event;
    event.emplace(EncodableValue("path"), EncodableValue(change.path));
    event.emplace(EncodableValue("kind"), EncodableValue(change.kind));
    try {
      sink.success(EncodableValue(std::move(event)));
    } catch (const EncodeError&) {
      // A name that is not UTF-8 has no path the application could use.
    }
  }
}

}  // namespace zentu::engine
