// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Virtual-time timers and event-loop helpers for the folder-watcher tests.

#include "support/manual_timer_source.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QEventLoop>

#include <functional>
#include <map>
#include <memory>

namespace zentu::testing {

inline void writeFileBytes(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (!file.open(mode)) throw std::runtime_error("cannot write " + path.toStdString());
  file.write(bytes);
}

}  // namespace zentu::testing
