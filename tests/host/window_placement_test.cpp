// SPDX-License-Identifier: GPL-3.0-or-later
// The window's place across restarts: the stored line, fitting it onto the screens there are
// now, the files it is kept in (the user's alone, with the library's folder when the
// configuration folder cannot be written), and the window put back where it was.

#include "host/host_window.h"
#include "host/window_placement.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zentu::host {
namespace {

// Gives the permission bits of a path, or -1 when it cannot be read, so a file that is missing
// fails a comparison with 0600 instead of matching by accident. The mask drops the file type bits
// of st_mode but keeps setuid, setgid and sticky, so an exact comparison notices those too.
int modeOf(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 07777);
}

TEST(WindowPlacementTextTest, ReadsBackWhatItWrites) {
  // The first placement has a negative x, which a screen standing left of the main one gives. The
  // two cases also cover both values of the maximised flag. The newline added before parsing shows
  // that a line read with its ending still on it is accepted.
  for (const WindowPlacement& placement : {WindowPlacement{QRect(-1800, 40, 1400, 900), true},
                                           WindowPlacement{QRect(10, 10, 1280, 720), false}}) {
    EXPECT_EQ(placementFromText(placementText(placement) + QLatin1Char('\n')), placement);
  }
}

TEST(WindowPlacementTextTest, RefusesWhatIsNotAPlacement) {
  // The accepted form is five fields parted by single spaces, such as "10 10 1280 720 0". In turn
  // these are empty, a field short, a field long, of zero width, of negative height, with a flag
  // that is neither 0 nor 1, with a letter for a number, and with a doubled space.
  for (const char* text : {"", "10 10 1280 720", "10 10 1280 720 1 1", "10 10 0 720 0", "10 10 1280 -5 0",
                           "10 10 1280 720 2", "a 10 1280 720 0", "10  10 1280 720 0"}) {
    EXPECT_EQ(placementFromText(QString::fromLatin1(text)), std::nullopt) << text;
  }
}

struct ScreenCase {
  const char* name;
  QRect stored;
  QList<QRect> screens;
  std::optional<QRect> expected;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show a failing parameter by
// its name instead of as raw bytes.
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

class PlacementOnScreensTest : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(PlacementOnScreensTest, RestoresOnlyOntoAScreenThatHoldsTheWindowsMiddle) {
  const ScreenCase& c = GetParam();
  // Stored as maximised in every case, so that the flag's survival can be checked whenever a
  // placement comes back.
  const std::optional<WindowPlacement> fitted = placementOnScreens({c.stored, true}, c.screens);
  // Has to be fatal: it is what makes the dereference of c.expected below valid, since past the
  // early return both values are known to be set.
  ASSERT_EQ(fitted.has_value(), c.expected.has_value());
  if (!fitted) return;
  EXPECT_EQ(fitted->geometry, *c.expected);
  EXPECT_TRUE(fitted->maximized);
}

// The screens touch: kLeft covers x from 0 to 1919 and kRight starts at 1920.
const QRect kLeft(0, 0, 1920, 1080);
const QRect kRight(1920, 0, 2560, 1440);

// The middle decides. Unplugged: 2200 + 700 = 2900 lies past 1919, so nothing is restored. Hanging
// over: the middle is (1640, 960), still on kLeft, but the edges reach 2280 and 1320, so the
// window moves left by 360 and up by 240 to (640, 360). Too large: the middle is (1100, 600), and
// the size is cut to the screen's 1920 by 1080 at its corner.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlacementOnScreensTest,
    ::testing::Values(
        ScreenCase{"OnItsScreen", QRect(100, 80, 1280, 720), {kLeft}, QRect(100, 80, 1280, 720)},
        ScreenCase{"OnTheSecondScreen", QRect(2200, 100, 1400, 900), {kLeft, kRight}, QRect(2200, 100, 1400, 900)},
        ScreenCase{"ItsScreenWasUnplugged", QRect(2200, 100, 1400, 900), {kLeft}, std::nullopt},
        ScreenCase{"NoScreens", QRect(100, 80, 1280, 720), {}, std::nullopt},
        ScreenCase{"HangingOverTheEdgeIsPulledIn", QRect(1000, 600, 1280, 720), {kLeft}, QRect(640, 360, 1280, 720)},
        ScreenCase{"LargerThanTheScreenIsShrunk", QRect(-100, -50, 2400, 1300), {kLeft}, QRect(0, 0, 1920, 1080)}),
    [](const ::testing::TestParamInfo<ScreenCase>& info) { return std::string(info.param.name); });

class WindowPlacementFilesTest : public ::testing::Test {
 protected:
  // A new folder for each test, removed with the fixture. Neither "config" nor "data" exists in it
  // at first, so saving has to make the folders it needs.
  QTemporaryDir home;
  QString config() const { return home.filePath(QStringLiteral("config")); }
  QString data() const { return home.filePath(QStringLiteral("data")); }
  // Makes a new object for each call, so a load after a save goes through a different object from
  // the one that saved.
  WindowPlacementFiles files() const { return WindowPlacementFiles::standard(config(), data()); }
};

TEST_F(WindowPlacementFilesTest, NothingStoredLoadsNothing) { EXPECT_EQ(files().load(), std::nullopt); }

TEST_F(WindowPlacementFilesTest, IsKeptInTheConfigurationFolderForTheUserAlone) {
  const WindowPlacement placement{QRect(200, 150, 1500, 950), true};
  ASSERT_TRUE(files().save(placement));
  EXPECT_EQ(files().load(), placement);
  const QString file = config() + QStringLiteral("/zentu/window-placement");
  // Modes are compared exactly: readable by the group would fail just as unreadable by the owner
  // would.
  EXPECT_EQ(modeOf(file), 0600);
  EXPECT_EQ(modeOf(config() + QStringLiteral("/zentu")), 0700);
  // Once the first place has taken the placement, no second copy is left beside the library.
  EXPECT_FALSE(QFile::exists(data() + QStringLiteral("/zentu-app/window-placement")));
}

TEST_F(WindowPlacementFilesTest, GoesBesideTheLibraryWhenTheConfigurationFolderCannotBeWritten) {
  // A file where the folder should be: nobody, root included, can write there.
  ASSERT_TRUE(QDir().mkpath(config()));
  QFile blocker(config() + QStringLiteral("/zentu"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const WindowPlacement placement{QRect(300, 200, 1600, 1000), true};
  // Saving reports success although the first place failed, because the second one took it.
  // Loading then has to get past a first path that runs through a plain file.
  EXPECT_TRUE(files().save(placement));
  EXPECT_EQ(modeOf(data() + QStringLiteral("/zentu-app/window-placement")), 0600);
  EXPECT_EQ(files().load(), placement);
}

// A placement kept beside the library while the configuration folder could not be written is
// newer than the one left in that folder before.
TEST_F(WindowPlacementFilesTest, TheNewestKeptPlacementIsLoaded) {
  const QString first = home.filePath(QStringLiteral("first/window-placement"));
  const QString second = home.filePath(QStringLiteral("second/window-placement"));
  const WindowPlacement older{QRect(10, 10, 1280, 720), false};
  const WindowPlacement newer{QRect(300, 200, 1600, 1000), true};
  // Saved through two lists of one file, so that both copies exist; a list holding both would stop
  // at the first that can be written.
  ASSERT_TRUE(WindowPlacementFiles({first}).save(older));
  ASSERT_TRUE(WindowPlacementFiles({second}).save(newer));
  QFile firstFile(first);
  ASSERT_TRUE(firstFile.open(QIODevice::ReadWrite));
  // Sets the first copy an hour back, so the two times differ clearly however fast the saves ran.
  ASSERT_TRUE(firstFile.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
  firstFile.close();
  // The older copy is listed first, so loading by order alone would return the wrong one.
  EXPECT_EQ(WindowPlacementFiles({first, second}).load(), newer);
}

TEST_F(WindowPlacementFilesTest, ACorruptFileLoadsNothing) {
  ASSERT_TRUE(QDir().mkpath(config() + QStringLiteral("/zentu")));
  // The same path that save writes to, so the file is found and it is its content that is turned
  // down.
  QFile file(config() + QStringLiteral("/zentu/window-placement"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("garbage");
  file.close();
  EXPECT_EQ(files().load(), std::nullopt);
}

TEST(HostWindowPlacementTest, TheWindowShowsWhereItWasLeftAndGivesBackItsNormalGeometry) {
  HostWindow window({}, {});
  const QRect normal(120, 90, 1100, 700);
  window.restorePlacement({normal, false});
  // Called by hand because no frame is drawn in the test; the geometry is checked after it, as the
  // window shows from here.
  window.firstFrameDrawn();
  EXPECT_EQ(window.geometry(), normal);
  EXPECT_EQ(window.placement(), (WindowPlacement{normal, false}));
}

TEST(HostWindowPlacementTest, AMaximisedWindowShowsMaximisedAndKeepsItsNormalGeometry) {
  HostWindow window({}, {});
  const QRect normal(120, 90, 1100, 700);
  window.restorePlacement({normal, true});
  window.firstFrameDrawn();
  EXPECT_TRUE(window.isMaximized());
  // While the window is maximised its placement still gives the normal rectangle, which is what it
  // goes back to when it is no longer maximised after a later start.
  EXPECT_EQ(window.placement(), (WindowPlacement{normal, true}));
  // A second start brings it forward as it is.
  window.showMinimized();
  // Must undo the minimising alone: showing the window as normal here would lose the maximised
  // state checked below.
  window.activateFromSecondInstance();
  EXPECT_FALSE(window.isMinimized());
  EXPECT_TRUE(window.isMaximized());
}

}  // namespace
}  // namespace zentu::host
