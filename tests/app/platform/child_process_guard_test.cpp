// SPDX-License-Identifier: GPL-3.0-or-later
// The guard that keeps tool processes from outliving the application.

#include "app/platform/child_process_guard.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <unistd.h>

namespace zentu {
namespace {

// The child reports, from inside, the signal it gets when its parent dies and whether it leads
// its own process group.
TEST(ChildProcessGuardTest, TheChildDiesWithItsParentAndLeadsItsOwnGroup) {
  const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
  if (python.isEmpty()) GTEST_SKIP() << "python3 is not installed";
  const QString report = QStringLiteral(
      "import ctypes, os\n"
      "signal = ctypes.c_int(0)\n"
      "ctypes.CDLL(None).prctl(2, ctypes.byref(signal), 0, 0, 0)\n"  // PR_GET_PDEATHSIG
      "print(signal.value, os.getpgrp() == os.getpid(), os.getppid())\n");

  QProcess guarded;
  ChildProcessGuard::apply(guarded);
  guarded.start(python, {QStringLiteral("-c"), report});
  ASSERT_TRUE(guarded.waitForFinished(30'000));
  EXPECT_EQ(QString::fromUtf8(guarded.readAllStandardOutput()).trimmed(),
            QStringLiteral("9 True %1").arg(::getpid()));

  // Without the guard neither holds: the test above is not passing by accident.
  QProcess plain;
  plain.start(python, {QStringLiteral("-c"), report});
  ASSERT_TRUE(plain.waitForFinished(30'000));
  EXPECT_EQ(QString::fromUtf8(plain.readAllStandardOutput()).trimmed(), QStringLiteral("0 False %1").arg(::getpid()));
}

}  // namespace
}  // namespace zentu
