// SPDX-License-Identifier: GPL-3.0-or-later
// The first folders suggested for indexing: the desktop's own pictures, desktop and downloads
// folders, wherever and in whatever language the user keeps them.

#include "app/services/ingest/default_scan_folders.h"

#include "support/await_task.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace zentu {
namespace {

using Kind = QStandardPaths::StandardLocation;

// One desktop set-up and the list it must yield. The order of `expected` is pictures, desktop,
// downloads; the sort order of the map has no part in it.
struct PathsCase {
  const char* name;
  // One case ends this in a slash, to show that the home folder is recognised however it is
  // spelled.
  QString home;
  std::map<Kind, QString> named;  // what the desktop names; a kind left out it does not name
  QStringList expected;
};

class DefaultScanFolderPathsTest : public ::testing::TestWithParam<PathsCase> {};

TEST_P(DefaultScanFolderPathsTest, AreTheDesktopsOwnFoldersButNeverTheHomeFolder) {
  const PathsCase& c = GetParam();
  DefaultScanFolderOptions options;
  options.home = c.home;
  // Replaces the lookup in Qt. QStandardPaths gives an empty string for a location it cannot
  // determine, so a kind left out of the map is answered the same way.
  options.location = [&](Kind kind) {
    const auto found = c.named.find(kind);
    return found == c.named.end() ? QString() : found->second;
  };
  // Compared as lists, so order and number count. Paths are cleaned first: /mnt/photos/ loses its
  // slash, and /home/ann/stuff/ and /home/ann/./stuff fall together with /home/ann/stuff.
  EXPECT_EQ(defaultScanFolderPaths(options), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, DefaultScanFolderPathsTest,
    ::testing::Values(
        PathsCase{"English",
                  "/home/ann",
                  {{Kind::PicturesLocation, "/home/ann/Pictures"},
                   {Kind::DesktopLocation, "/home/ann/Desktop"},
                   {Kind::DownloadLocation, "/home/ann/Downloads"}},
                  {"/home/ann/Pictures", "/home/ann/Desktop", "/home/ann/Downloads"}},
        PathsCase{"German",
                  "/home/jan",
                  {{Kind::PicturesLocation, "/home/jan/Bilder"},
                   {Kind::DesktopLocation, "/home/jan/Schreibtisch"},
                   {Kind::DownloadLocation, "/home/jan/Downloads"}},
                  {"/home/jan/Bilder", "/home/jan/Schreibtisch", "/home/jan/Downloads"}},
        PathsCase{"PicturesOnAnotherDisk",
                  "/home/ann",
                  {{Kind::PicturesLocation, "/mnt/photos/"}, {Kind::DownloadLocation, "/home/ann/Downloads"}},
                  {"/mnt/photos", "/home/ann/Downloads"}},
        PathsCase{"DesktopTurnedOffAsTheHomeFolder",
                  "/home/ann/",
                  {{Kind::PicturesLocation, "/home/ann/Pictures"},
                   {Kind::DesktopLocation, "/home/ann/"},
                   {Kind::DownloadLocation, "/home/ann"}},
                  {"/home/ann/Pictures"}},
        PathsCase{"OneFolderForAll",
                  "/home/ann",
                  {{Kind::PicturesLocation, "/home/ann/stuff"},
                   {Kind::DesktopLocation, "/home/ann/stuff/"},
                   {Kind::DownloadLocation, "/home/ann/./stuff"}},
                  {"/home/ann/stuff"}},
        PathsCase{"NoneNamed", "/home/ann", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The desktop's own road: the user-dirs.dirs file a desktop writes, read through Qt.
TEST(DefaultScanFolderPathsTest, FollowTheUserDirectoriesFile) {
  QTemporaryDir dir;
  const QString home = dir.path() + QStringLiteral("/home");
  const QString config = dir.path() + QStringLiteral("/config");
  ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(config));
  QFile dirs(config + QStringLiteral("/user-dirs.dirs"));
  ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
  // The desktop entry names the home folder itself, which is how a folder is turned off, so only
  // the other two may come back.
  dirs.write("XDG_DESKTOP_DIR=\"$HOME/\"\n"
             "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
             "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  dirs.close();
  // The environment belongs to the whole process, so the old values are kept for the tests that
  // run later.
  const QByteArray homeBefore = qgetenv("HOME");
  const QByteArray configBefore = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", home.toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
  // Called without options, so that the real lookup and the real home folder are used. The check
  // waits until the environment is restored.
  const QStringList paths = defaultScanFolderPaths();
  qputenv("HOME", homeBefore);
  // qgetenv returns a null array for a variable that was not set. Writing that back would leave
  // the variable set but empty, so it is removed instead.
  if (configBefore.isNull()) {
    qunsetenv("XDG_CONFIG_HOME");
  } else {
    qputenv("XDG_CONFIG_HOME", configBefore);
  }
  // Neither folder was created, so this also shows that the function only names paths and does not
  // ask whether they exist.
  EXPECT_EQ(paths, (QStringList{home + QStringLiteral("/Bilder"), home + QStringLiteral("/Downloads")}));
}

TEST(DefaultScanFolderCandidatesTest, KeepExistingFoldersWithLinksResolved) {
  QTemporaryDir dir;
  const QString home = dir.path() + QStringLiteral("/home");
  ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Downloads")));
  ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/disk/Pictures")));
  // The target comes first and the link's name second: Pictures in the home folder leads to the
  // folder under disk.
  ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/disk/Pictures"), home + QStringLiteral("/Pictures")));
  // Desktop is missing.

  DefaultScanFolderOptions options;
  options.home = home;
  options.location = [&](Kind kind) {
    switch (kind) {
      case Kind::PicturesLocation: return home + QStringLiteral("/Pictures");
      // Named by the desktop but not on disk, so it has to drop out of the result.
      case Kind::DesktopLocation: return home + QStringLiteral("/Desktop");
      default: return home + QStringLiteral("/Downloads");
    }
  };
  const QStringList found = testing::awaitTask(defaultScanFolderCandidates(options));
  // The temporary directory may itself lie behind a link, so the expected side is made canonical
  // too.
  EXPECT_EQ(found, (QStringList{QDir(dir.path()).canonicalPath() + QStringLiteral("/disk/Pictures"),
                                QDir(home).canonicalPath() + QStringLiteral("/Downloads")}));
}

TEST(DefaultScanFolderCandidatesTest, UseTheGivenChecksAndKeepDuplicates) {
  DefaultScanFolderOptions options;
  options.home = QStringLiteral("/home/ann");
  options.location = [](Kind kind) {
    switch (kind) {
      case Kind::PicturesLocation: return QStringLiteral("/home/ann/Pictures");
      case Kind::DesktopLocation: return QStringLiteral("/home/ann/Desktop");
      default: return QStringLiteral("/home/ann/Downloads");
    }
  };
  // The desktop folder is a link to the pictures.
  const auto exists = [](const QString&) { return true; };
  // Pictures and desktop differ as named but lead to one target, which sets up the duplicate.
  const auto resolve = [](const QString& path) -> std::optional<QString> {
    if (path.contains(QLatin1String("Downloads"))) return std::nullopt;  // resolving fails
    return QStringLiteral("/mnt/Pictures");
  };
  // With both checks passed in, none of these paths has to exist on disk.
  const QStringList found = testing::awaitTask(defaultScanFolderCandidates(options, exists, resolve));
  // Both paths with the shared target stay, and where resolving fails the path is kept as the
  // desktop named it instead of being dropped.
  EXPECT_EQ(found, (QStringList{"/mnt/Pictures", "/mnt/Pictures", "/home/ann/Downloads"}));
}

}  // namespace
}  // namespace zentu
