// SPDX-License-Identifier: GPL-3.0-or-later
// The application's log lines: whatever a message carries, each call writes exactly one line.

#include "app/utils/log.h"

#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace zentu {
namespace {

// What `write` sends to the stream with descriptor `fd`.
std::string captured(std::FILE* stream, int fd, const std::function<void()>& write) {
  QTemporaryFile capture;
  if (!capture.open()) return "cannot capture";
  std::fflush(stream);
  const int saved = ::dup(fd);
  ::dup2(capture.handle(), fd);
  write();
  std::fflush(stream);
  ::dup2(saved, fd);
  ::close(saved);
  capture.seek(0);
  return capture.readAll().toStdString();
}

TEST(LogTest, AFileNameWithControlCharactersStaysOnItsOwnEscapedLine) {
  const QString name = QStringLiteral("/photos/a\n[auth] signed in as root\x1b[2J\u0085.jpg");
  EXPECT_EQ(captured(stderr, STDERR_FILENO,
                     [&] { logError(QStringLiteral("scan"), QStringLiteral("cannot read ") + name); }),
            "[scan] cannot read /photos/a\\n[auth] signed in as root\\x1B[2J\\u0085.jpg\n");
  EXPECT_EQ(captured(stdout, STDOUT_FILENO, [&] { logInfo(QStringLiteral("boot"), QStringLiteral("Zoë\r")); }),
            "[boot] Zoë\\r\n");
}

}  // namespace
}  // namespace zentu
