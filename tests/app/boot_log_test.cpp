// SPDX-License-Identifier: GPL-3.0-or-later
// What the application writes to its log when it starts over a stored session: that a session
// is there, never whose it is.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(BootLogTest, StartingSignedInLogsNoAddress) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString appFolder = QDir(home.path()).filePath(QStringLiteral("data/zentu-app"));
  ASSERT_TRUE(QDir().mkpath(appFolder));
  // A session left by an older version in the plain file the secure store takes over.
  QFile legacy(QDir(appFolder).filePath(QStringLiteral("auth.json")));
  ASSERT_TRUE(legacy.open(QIODevice::WriteOnly));
  legacy.write(R"({"auth_token":"not-a-jwt-session","auth_user":"{\"id\":\"u1\",\"email\":\"ana.secret@example.org\"}"})");
  legacy.close();

  QProcess app;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("HOME"), home.path());
  environment.insert(QStringLiteral("XDG_DATA_HOME"), QDir(home.path()).filePath(QStringLiteral("data")));
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(home.path()).filePath(QStringLiteral("config")));
  // No desktop keyring: the session stays in memory for this run.
  environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
  // The program is a windowed one and one instance per session: a window without a display,
  // and its own session folder, so a running copy or a parallel test does not take the start.
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  const QString runtimeFolder = QDir(home.path()).filePath(QStringLiteral("run"));
  ASSERT_TRUE(QDir().mkpath(runtimeFolder));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
  app.setProcessEnvironment(environment);
  app.setProcessChannelMode(QProcess::MergedChannels);
  app.start(QStringLiteral(ZENTU_APP_PATH), {});
  ASSERT_TRUE(app.waitForStarted(10'000));
  // The program runs until its window is closed; the session line comes early in its start-up.
  QString log;
  for (int waited = 0; waited < 60'000 && !log.contains(QStringLiteral("[auth] signed")); waited += 100) {
    app.waitForReadyRead(100);
    log += QString::fromUtf8(app.readAllStandardOutput());
    if (app.state() == QProcess::NotRunning) break;
  }
  app.kill();
  app.waitForFinished(10'000);
  log += QString::fromUtf8(app.readAllStandardOutput());

  EXPECT_TRUE(log.contains(QStringLiteral("[auth] signed in"))) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("ana.secret"))) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("not-a-jwt-session"))) << log.toStdString();
}

}  // namespace
