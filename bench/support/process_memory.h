// SPDX-License-Identifier: GPL-3.0-or-later
// A child process's memory as the kernel counts it.
#pragma once

#include <QFile>

#include <sys/types.h>

namespace zentu::bench {

// The largest resident set (VmHWM) of the running process `pid` in MiB, or -1 when unknown.
inline double peakResidentMiB(pid_t pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
  }
  return -1;
}

}  // namespace zentu::bench
