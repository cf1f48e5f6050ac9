// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The executor of the channels on a Qt event loop: each task runs as a queued call on the
// context object's thread, in the order posted. Tasks still queued when the context object is
// destroyed are dropped.

#include "engine/channels/channel_pair.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

namespace zentu::engine {

inline PostFunction queuedOn(QObject* context) {
  return [context = QPointer<QObject>(context)](Task task) {
    if (!context) return;
    QMetaObject::invokeMethod(context.data(), std::move(task), Qt::QueuedConnection);
  };
}

}  // namespace zentu::engine
