// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/platform_fs_event_transport.h"

#include <QPointer>
#include <QVariantMap>

namespace zentu {

PlatformFsEventTransport::PlatformFsEventTransport(FsWatcherChannels& channels, QObject* parent)
    : FsEventTransport(parent), _channels(channels) {
  // Listening starts at once and lasts as long as the transport: reports sent before anyone
  // listens are dropped by the host.
  _channels.listen([self = QPointer<PlatformFsEventTransport>(this)](const QVariant& event) {
    if (self) Q_EMIT self->rawEvent(event);
  });
}

PlatformFsEventTransport::~PlatformFsEventTransport() { _channels.cancel(); }

QCoro::Task<void> PlatformFsEventTransport::_invoke(QString method, QVariant arguments) {
  try {
    QVariant answer = co_await _channels.invokeMethod(method, std::move(arguments));
    (void)answer;
  } catch (const ChannelError& error) {
    // A host without folder watching, or one that refused: the watcher simply gets no events.
    if (error.kind() == ChannelError::Kind::notImplemented) throw;
  }
}

QCoro::Task<void> PlatformFsEventTransport::start(QStringList paths) {
  QVariantMap arguments;
  arguments.insert(QStringLiteral("paths"), QVariant(paths));
  co_await _invoke(QStringLiteral("start"), arguments);
}

QCoro::Task<void> PlatformFsEventTransport::stop() { co_await _invoke(QStringLiteral("stop"), QVariant()); }

}  // namespace zentu
