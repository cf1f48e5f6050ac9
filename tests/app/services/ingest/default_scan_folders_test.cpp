// SPDX-License-Identifier: GPL-3.0-or-later
// The first folders suggested for indexing.

#include "app/services/ingest/default_scan_folders.h"

#include "support/await_task.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zentu {
namespace {

struct PathsCase {
  const char* name;
  std::optional<QString> home;
  bool macOS, windows, linuxOs;
  QStringList expected;
};

class DefaultScanFolderPathsTest : public ::testing::TestWithParam<PathsCase> {};

TEST_P(DefaultScanFolderPathsTest, DependOnThePlatform) {
  const PathsCase& c = GetParam();
  DefaultScanFolderOptions options;
  options.home = c.home;
  options.isMacOS = c.macOS;
  options.isWindows = c.windows;
  options.isLinux = c.linuxOs;
  EXPECT_EQ(defaultScanFolderPaths(options), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Platforms, DefaultScanFolderPathsTest,
    ::testing::Values(
        PathsCase{"mac", QStringLiteral("/Users/ann"), true, false, false,
                  {"/Users/ann/Pictures", "/Users/ann/Desktop", "/Users/ann/Downloads"}},
        PathsCase{"windows", QStringLiteral("C:\\Users\\user"), false, true, false,
                  {"C:\\Users\\user/Pictures", "C:\\Users\\user/OneDrive/Pictures", "C:\\Users\\user/Desktop",
                   "C:\\Users\\user/Downloads"}},
        PathsCase{"mac_wins_over_windows", QStringLiteral("/h"), true, true, false, {"/h/Pictures", "/h/Desktop", "/h/Downloads"}},
        PathsCase{"linux", QStringLiteral("/home/ann/"), false, false, true,
                  {"/home/ann/Pictures", "/home/ann/Desktop", "/home/ann/Downloads"}},
        PathsCase{"other_platform", QStringLiteral("/home/ann"), false, false, false, {}},
        PathsCase{"empty_home", QString(), true, false, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HomeDirectoryTest, FallsBackFromAnEmptyHomeToTheUserProfile) {
  struct Case {
    const char* home;
    const char* profile;
    std::optional<QString> expected;
  };
  const Case cases[] = {
      {"/home/ann", "C:\\Users\\ann", QStringLiteral("/home/ann")},
      {"", "C:\\Users\\user", QStringLiteral("C:\\Users\\user")},
      {nullptr, "C:\\Users\\user", QStringLiteral("C:\\Users\\user")},
      {"", "", std::nullopt},
      {nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    QProcessEnvironment environment;
    if (c.home) environment.insert(QStringLiteral("HOME"), QString::fromLatin1(c.home));
    if (c.profile) environment.insert(QStringLiteral("USERPROFILE"), QString::fromLatin1(c.profile));
    EXPECT_EQ(homeDirectory(environment), c.expected) << (c.home ? c.home : "(unset)");
  }
}

TEST(DefaultScanFolderCandidatesTest, KeepExistingFoldersWithLinksResolved) {
  QTemporaryDir dir;
  const QString home = dir.path() + QStringLiteral("/home");
  ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Downloads")));
  ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/disk/Pictures")));
  ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/disk/Pictures"), home + QStringLiteral("/Pictures")));
  // Desktop is missing.

  DefaultScanFolderOptions onLinux;
  onLinux.home = home;
  onLinux.isMacOS = false;
  onLinux.isWindows = false;
  onLinux.isLinux = true;
  const QStringList found = testing::awaitTask(defaultScanFolderCandidates(onLinux));
  EXPECT_EQ(found, (QStringList{QDir(dir.path()).canonicalPath() + QStringLiteral("/disk/Pictures"),
                                QDir(home).canonicalPath() + QStringLiteral("/Downloads")}));
}

TEST(DefaultScanFolderCandidatesTest, UseTheGivenChecksAndKeepDuplicates) {
  DefaultScanFolderOptions windows;
  windows.home = QStringLiteral("C:\\Users\\user");
  windows.isMacOS = false;
  windows.isWindows = true;
  const auto exists = [](const QString& path) { return !path.endsWith(QLatin1String("Desktop")); };
  const auto resolve = [](const QString& path) -> std::optional<QString> {
    if (path.contains(QLatin1String("Downloads"))) return std::nullopt;  // resolving fails
    return QStringLiteral("D:/Pictures");
  };
  const QStringList found = testing::awaitTask(defaultScanFolderCandidates(windows, exists, resolve));
  EXPECT_EQ(found, (QStringList{"D:/Pictures", "D:/Pictures", "C:\\Users\\user/Downloads"}));
}

}  // namespace
}  // namespace zentu
