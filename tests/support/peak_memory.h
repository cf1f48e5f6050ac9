// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The process's peak resident size, for tests that bound what a job may hold at once.

#include <QByteArray>
#include <QFile>
#include <QtGlobal>

#include <optional>

namespace zentu::testing {

inline constexpr qint64 kMiB = 1024 * 1024;

// The peak resident size in KiB (VmHWM); none where /proc does not say.
inline std::optional<qint64> peakKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return std::nullopt;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
  }
  return std::nullopt;
}

// The same after resetting the peak to the current size; none where the kernel does not allow
// the reset.
inline std::optional<qint64> resetPeakKiB() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1) return std::nullopt;
  clear.close();
  return peakKiB();
}

}  // namespace zentu::testing
