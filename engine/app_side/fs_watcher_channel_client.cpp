// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/app_side/fs_watcher_channel_client.h"

#include "engine/app_side/awaitable_call.h"
#include "engine/app_side/variant_values.h"
#include "engine/channels/event_channel.h"
#include "engine/channels/method_channel.h"

namespace zentu::engine {
namespace {

// Carries folder-watching calls and events over the messenger, turning QVariant into channel
// values on the way out and back on the way in. A call suspends its coroutine until the answer
// arrives, while events go straight to the sink given to listen. A flag ties that subscription to
// the object's life.
std::string methodChannelName() { return FsWatcherChannels::kMethodChannel.toStdString(); }
std::string eventChannelName() { return FsWatcherChannels::kEventChannel.toStdString(); }

}  // namespace

FsWatcherChannelClient::FsWatcherChannelClient(BinaryMessenger& messenger) : _messenger(messenger) {}

FsWatcherChannelClient::~FsWatcherChannelClient() {
  if (_listening) cancel();
}

QCoro::Task<QVariant> FsWatcherChannelClient::invokeMethod(QString method, QVariant arguments) {
  // Conversion comes before the call, so arguments that cannot be converted fail the task with
  // nothing sent.
  const EncodableValue encoded = toEncodable(arguments);
  const MethodChannel channel(_messenger, methodChannelName());
  MethodResult result = co_await callMethod(channel, method.toStdString(), encoded);
  switch (result.kind) {
    case MethodResult::Kind::success:
      try {
        co_return toVariant(result.value);
      } catch (const ValueConversionError& e) {
        throw ChannelError(ChannelError::Kind::platformError,
                           QStringLiteral("an answer to %1 that cannot be read: %2").arg(method, QString::fromUtf8(e.what())));
      }
    case MethodResult::Kind::error:
      throw ChannelError(ChannelError::Kind::platformError,
                         QString::fromStdString(result.error.code) + QStringLiteral(": ") +
                             QString::fromStdString(result.error.message.value_or(std::string())));
    case MethodResult::Kind::notImplemented:
      break;
  }
  throw ChannelError(ChannelError::Kind::missingHandler,
                     QStringLiteral("nothing answers %1 on %2").arg(method, FsWatcherChannels::kMethodChannel));
}

void FsWatcherChannelClient::listen(std::function<void(const QVariant&)> sink) {
  _listening = true;
  EventListener listener;
  listener.onEvent = [sink = std::move(sink)](const EncodableValue& event) {
    if (!sink || event.getIf<EncodableMap>() == nullptr) return;
    // Lives outside the try so the sink runs after it: an exception thrown by the sink itself is
    // not swallowed here.
    QVariant converted;
    try {
      converted = toVariant(event);
    } catch (const ValueConversionError&) {
      // Reached by a map that passed the check above but cannot be converted, for example one with
      // a number as a key.
      return;
    }
    sink(converted);
  };
  EventChannel(_messenger, eventChannelName()).listen(std::move(listener));
}

void FsWatcherChannelClient::cancel() {
  _listening = false;
  EventChannel(_messenger, eventChannelName()).cancel();
}

}  // namespace zentu::engine
