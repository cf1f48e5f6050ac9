// The real program asked to end by a signal (a logout, `systemctl --user stop`, Ctrl+C in a
// terminal) ends the way closing its window does: the application finishes its work, leaves its
// cleanup report, and the process ends with exit code 0, each step in its log.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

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
  QTemporaryDir home;
  QString path(const QString& relative) const { return QDir(home.path()).filePath(relative); }

  QProcessEnvironment environment() const {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const char* folder : {"home", "data", "config", "cache", "run"}) QDir().mkpath(path(QString::fromLatin1(folder)));
    QFile::setPermissions(path(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    e.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
    e.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
    e.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    e.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
    e.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("run")));
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) e.remove(QString::fromLatin1(name));
    return e;
  }
};

TEST_P(TerminationSignalTest, EndsTheWayClosingTheWindowDoes) {
  QProcess program;
  program.setProcessEnvironment(environment());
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
  EXPECT_TRUE(QFile::exists(path(QStringLiteral("data/zentu-app/teardown_cleanup_report.json"))));
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalTest,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGINT", SIGINT},
                                           SignalCase{"SIGHUP", SIGHUP}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentu::host
