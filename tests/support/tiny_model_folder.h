// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The tiny models that a fixture script of tests/fixtures (make_onnx_models.py,
// make_whisper_models.py) makes at test time, in one temporary folder that a test suite shares:
// made in SetUpTestSuite, removed in TearDownTestSuite. Making them takes a python3 start and a
// few ONNX builds, too slow to repeat for every case.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zentu::testing {

class TinyModelFolder {
 public:
  // Runs tests/fixtures/<script> with python3 on the folder (made on the first call), followed by
  // `arguments`; a fatal failure of the test when the script fails or takes over a minute.
  void make(const char* script = "make_onnx_models.py", const QStringList& arguments = {}) {
    if (!_dir) _dir = std::make_unique<QTemporaryDir>();
    QProcess make;
    make.start(QStringLiteral("/usr/bin/python3"),
               QStringList{QStringLiteral(ZENTU_TESTS_SOURCE_DIR "/fixtures/") + QLatin1String(script), _dir->path()} +
                   arguments);
    ASSERT_TRUE(make.waitForFinished(60'000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();
  }

  // Removes the folder and everything made in it.
  void remove() { _dir.reset(); }

  QString path() const { return _dir->path(); }
  std::string model(const char* name) const { return (_dir->path() + '/' + QLatin1String(name)).toStdString(); }

 private:
  std::unique_ptr<QTemporaryDir> _dir;
};

}  // namespace zentu::testing
