// SPDX-License-Identifier: GPL-3.0-or-later
// The real program asked to end by a signal (a logout, `systemctl --user stop`, Ctrl+C in a
// terminal) ends the way closing its window does: the application finishes its work, leaves its
// cleanup report, and the process ends with exit code 0, each step in its log.

#include "support/program_home.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <signal.h>

namespace zentu::host {
namespace {

struct SignalCase {
  const char* name;
  int number;
};

class TerminationSignalTest : public ::testing::TestWithParam<SignalCase> {
 protected:
  testing::ProgramHome home;
};

TEST_P(TerminationSignalTest, EndsTheWayClosingTheWindowDoes) {
  QProcess program;
  program.setProcessEnvironment(home.environment());
  // The log is on standard error; one channel, so that waiting for output waits for the log.
  program.setProcessChannelMode(QProcess::MergedChannels);
  program.start(QStringLiteral(ZENTU_HOST_PATH), {});
  ASSERT_TRUE(program.waitForStarted(20'000));
  QString errors;
  // Started: the application drew its first frame.
  while (!errors.contains(QStringLiteral("[boot] first frame"))) {
    ASSERT_TRUE(program.waitForReadyRead(60'000)) << errors.toStdString();
    errors += QString::fromUtf8(program.readAll());
  }
  ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), GetParam().number), 0);
  ASSERT_TRUE(program.waitForFinished(30'000)) << errors.toStdString();
  errors += QString::fromUtf8(program.readAll());

  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << errors.toStdString();
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_TRUE(errors.contains(QStringLiteral("[zentu] closing: %1").arg(QString::fromLatin1(GetParam().name))))
      << errors.toStdString();
  EXPECT_TRUE(errors.contains(QStringLiteral("[zentu] the application has finished its work: ending")))
      << errors.toStdString();
  EXPECT_TRUE(QFile::exists(QDir(home.appFolder()).filePath(QStringLiteral("teardown_cleanup_report.json"))));
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalTest,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGINT", SIGINT},
                                           SignalCase{"SIGHUP", SIGHUP}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentu::host
