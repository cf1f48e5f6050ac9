// SPDX-License-Identifier: GPL-3.0-or-later
// Launch at login through an autostart desktop entry in a temporary configuration folder: the
// statuses it reads, the entry it writes (checked with desktop-file-validate and by reading its
// Exec line back), and its failures.

#include "app/platform/platform_launch_at_login_service.h"
#include "support/await_task.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zentu::testing {
namespace {

class LaunchAtLoginTest : public ::testing::Test {
 protected:
  QTemporaryDir config;
  QString program = QStringLiteral("/opt/Zentu Apps/bin/zentu");

  PlatformLaunchAtLoginService service() { return PlatformLaunchAtLoginService(config.path(), program); }
  QString entryPath() { return config.filePath(QStringLiteral("autostart/zentu.desktop")); }
  void writeEntry(const QByteArray& text) {
    QDir().mkpath(config.filePath(QStringLiteral("autostart")));
    QFile file(entryPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }
};

// Undoes the two escape layers of an Exec value (the string escapes, then the quoting rule) for
// one quoted argument, as a desktop environment would before starting the program.
QString execArgument(const QString& entry) {
  QString value;
  for (const QString& line : entry.split(u'\n')) {
    if (line.startsWith(QStringLiteral("Exec="))) value = line.mid(5);
  }
  QString unescaped;
  for (qsizetype i = 0; i < value.size(); ++i) {
    if (value[i] == u'\\' && i + 1 < value.size() && value[i + 1] == u'\\') {
      unescaped += u'\\';
      ++i;
    } else {
      unescaped += value[i];
    }
  }
  unescaped.replace(QStringLiteral("%%"), QStringLiteral("%"));
  if (!unescaped.startsWith(u'"') || !unescaped.endsWith(u'"')) return QStringLiteral("<not quoted>");
  QString argument;
  for (qsizetype i = 1; i + 1 < unescaped.size(); ++i) {
    if (unescaped[i] == u'\\') ++i;
    argument += unescaped[i];
  }
  return argument;
}

TEST_F(LaunchAtLoginTest, EnablingWritesAValidEntryAndDisablingRemovesIt) {
  auto launch = service();
  EXPECT_EQ(awaitTask(launch.getStatus()), LaunchAtLoginStatus::disabled);
  // The autostart folder does not exist yet: it is made.
  EXPECT_EQ(awaitTask(launch.setEnabled(true)), LaunchAtLoginStatus::enabled);
  EXPECT_EQ(awaitTask(launch.getStatus()), LaunchAtLoginStatus::enabled);
  ASSERT_TRUE(QFile::exists(entryPath()));
  const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
  if (!validator.isEmpty()) {
    QProcess check;
    check.start(validator, {entryPath()});
    ASSERT_TRUE(check.waitForFinished(20'000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
  }
  EXPECT_EQ(awaitTask(launch.setEnabled(false)), LaunchAtLoginStatus::disabled);
  EXPECT_FALSE(QFile::exists(entryPath()));
  // Already absent: still a success.
  EXPECT_EQ(awaitTask(launch.setEnabled(false)), LaunchAtLoginStatus::disabled);
}

TEST_F(LaunchAtLoginTest, TheExecLineStartsExactlyTheProgramWhateverItsPathHolds) {
  const QStringList paths = {
      QStringLiteral("/usr/bin/zentu"),
      QStringLiteral("/home/ana/My Apps/zentu"),
      QStringLiteral("/home/ana/\"quoted\" $HOME `x` back\\slash 100%/zentu"),
      QStringLiteral("/home/zoë/Приложения/zentu"),
  };
  for (const QString& path : paths) {
    program = path;
    auto launch = service();
    ASSERT_EQ(awaitTask(launch.setEnabled(true)), LaunchAtLoginStatus::enabled) << path.toStdString();
    QFile file(entryPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(execArgument(QString::fromUtf8(file.readAll())), path);
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (!validator.isEmpty()) {
      QProcess check;
      check.start(validator, {entryPath()});
      ASSERT_TRUE(check.waitForFinished(20'000));
      EXPECT_EQ(check.exitCode(), 0) << path.toStdString() << ": " << check.readAllStandardOutput().toStdString();
    }
  }
}

TEST_F(LaunchAtLoginTest, StatusOfEntriesFoundThere) {
  struct Case {
    const char* name;
    QByteArray text;
    LaunchAtLoginStatus expected;
  };
  const std::vector<Case> cases = {
      // Written for the program at another path: still on.
      {"other path", "[Desktop Entry]\nType=Application\nName=Zentu\nExec=/elsewhere/zentu\n",
       LaunchAtLoginStatus::enabled},
      {"hidden", "[Desktop Entry]\nType=Application\nName=Zentu\nExec=zentu\nHidden=true\n",
       LaunchAtLoginStatus::disabled},
      {"not a desktop entry", "just some text\n", LaunchAtLoginStatus::unsupported},
      {"too large", "[Desktop Entry]\nExec=zentu\n" + QByteArray(5000, '#'), LaunchAtLoginStatus::unsupported},
  };
  for (const Case& c : cases) {
    writeEntry(c.text);
    auto launch = service();
    EXPECT_EQ(awaitTask(launch.getStatus()), c.expected) << c.name;
  }
}

TEST_F(LaunchAtLoginTest, FailuresRaiseAndReadingNeverDoes) {
  // A folder where the entry should be: reading says unsupported, removing fails.
  ASSERT_TRUE(QDir().mkpath(entryPath()));
  auto launch = service();
  EXPECT_EQ(awaitTask(launch.getStatus()), LaunchAtLoginStatus::unsupported);
  try {
    awaitTask(launch.setEnabled(false));
    ADD_FAILURE() << "removing a folder succeeded";
  } catch (const LaunchAtLoginException& error) {
    EXPECT_TRUE(error.message().startsWith(QStringLiteral("Autostart entry update failed: "))) << error.what();
    EXPECT_TRUE(error.toString().startsWith(QStringLiteral("LaunchAtLoginException: Autostart entry update failed: ")));
  }
  // An autostart folder that cannot be written to.
  QTemporaryDir locked;
  ASSERT_TRUE(QDir().mkpath(locked.filePath(QStringLiteral("autostart"))));
  ASSERT_EQ(::chmod(QFile::encodeName(locked.filePath(QStringLiteral("autostart"))).constData(), 0500), 0);
  PlatformLaunchAtLoginService lockedService(locked.path(), program);
  if (::geteuid() != 0) {
    EXPECT_THROW(awaitTask(lockedService.setEnabled(true)), LaunchAtLoginException);
    EXPECT_EQ(awaitTask(lockedService.getStatus()), LaunchAtLoginStatus::disabled);
  }
  ::chmod(QFile::encodeName(locked.filePath(QStringLiteral("autostart"))).constData(), 0700);
  // A path a desktop entry cannot carry.
  program = QStringLiteral("/tmp/bad\nname/zentu");
  auto bad = service();
  EXPECT_THROW(awaitTask(bad.setEnabled(true)), LaunchAtLoginException);
}

TEST(LaunchAtLoginDefaults, ConfigHomeFollowsTheEnvironment) {
  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", "/tmp/somewhere");
  EXPECT_EQ(PlatformLaunchAtLoginService::defaultConfigHome(), QStringLiteral("/tmp/somewhere"));
  // A relative value is ignored, as the base directory rule says.
  qputenv("XDG_CONFIG_HOME", "relative/config");
  EXPECT_EQ(PlatformLaunchAtLoginService::defaultConfigHome(), QDir::homePath() + QStringLiteral("/.config"));
  if (saved.isNull()) {
    qunsetenv("XDG_CONFIG_HOME");
  } else {
    qputenv("XDG_CONFIG_HOME", saved);
  }
}


// The package's layout in a temporary folder: the program in usr/lib/zentu, usr/bin/zentu a link
// to it, and other folders of the command path with another zentu or none.
TEST(LaunchAtLoginDefaults, TheEntryNamesTheProgramByItsPublicLink) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const auto at = [&root](const char* relative) { return root.filePath(QString::fromUtf8(relative)); };
  for (const char* folder : {"usr/lib/zentu", "usr/bin", "usr/local/bin", "opt/other"}) ASSERT_TRUE(QDir().mkpath(at(folder)));
  for (const char* file : {"usr/lib/zentu/zentu", "opt/other/zentu"}) {
    QFile program(at(file));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(QFile::link(QStringLiteral("../lib/zentu/zentu"), at("usr/bin/zentu")));
  const QString program = at("usr/lib/zentu/zentu");
  const QString started = at("usr/bin/zentu");  // as the menu starts it

  struct Case {
    const char* name;
    QString program;
    QStringList path;
    QString named;
  };
  const Case cases[] = {
      {"the link on the path", program, {at("usr/local/bin"), at("usr/bin")}, at("usr/bin/zentu")},
      {"started through the link", started, {at("usr/bin")}, at("usr/bin/zentu")},
      {"another zentu first on the path", program, {at("opt/other"), at("usr/bin")}, at("usr/bin/zentu")},
      {"no link on the path", program, {at("usr/local/bin"), at("opt/other")}, program},
      {"relative folders are not looked in", program, {QStringLiteral("usr/bin"), QStringLiteral("")}, program},
      {"no path at all, started through the link", started, {}, program},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlatformLaunchAtLoginService::programPathFor(c.program, c.path), c.named) << c.name;
  }
  // The entry written for it runs that name.
  EXPECT_TRUE(PlatformLaunchAtLoginService::entryText(at("usr/bin/zentu"))
                  .contains(("Exec=\"" + at("usr/bin/zentu") + "\"\n").toUtf8()));
}
}  // namespace
}  // namespace zentu::testing
