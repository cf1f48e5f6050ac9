// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How a helper process that a test kills part-way tells what it did: one line at a time on
// standard output, flushed at once, so that every line read was done before the kill.

#include <QByteArray>

#include <cstdio>

namespace zentu::testing {

inline void printLine(const QByteArray& line) {
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace zentu::testing
