// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// For the tests that check a C++ implementation against a plain second one in Python: reading a
// file whole, and running python3 on a script with text in and text out.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>

namespace zentu::testing {

// The file's bytes; empty when it cannot be opened, which the caller's comparison then shows.
inline std::string readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

// Runs python3 with `arguments`, writes `input` to it and keeps what it prints in `output`. A
// script that fails, or runs past two minutes, fails the test with what it wrote to stderr.
inline bool runPython(const QStringList& arguments, const QByteArray& input, QByteArray& output) {
  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"), arguments);
  if (!python.waitForStarted()) return false;
  python.write(input);
  python.closeWriteChannel();
  if (!python.waitForFinished(120'000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
    ADD_FAILURE() << python.readAllStandardError().toStdString();
    return false;
  }
  output = python.readAllStandardOutput();
  return true;
}

}  // namespace zentu::testing
