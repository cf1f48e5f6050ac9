// SPDX-License-Identifier: GPL-3.0-or-later
// The detail panel and its host: opening, stepping and closing with the keyboard, where the
// panel sits and how wide it is, the actions through the desktop shell, and what the panel shows.

#include "app/platform/platform_photo_kit.h"
#include "app/screens/home/detail_panel_host.h"
#include "app/screens/home/media_detail_panel.h"
#include "app/widgets/elided_label.h"
#include "app/services/ingest/heic_decoder.h"
#include "app/services/ingest/rotation_correction_service.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "app/utils/worker_pool.h"
#include "app/utils/zentu_theme.h"
#include "support/await_task.h"
#include "support/checked_file_of.h"
#include "support/manual_timer_source.h"
#include "support/qt_printers.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QBuffer>
#include <QClipboard>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QToolButton>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace zentu::testing {
namespace {

// Records what the panel asked the desktop to do; opening succeeds unless `opens` is false (no
// application is set up for the file).
class RecordingShell final : public SystemShell {
 public:
  // Both kinds of call go into one list, each with its own prefix, so a single comparison checks
  // which actions ran, on which path and in what order.
  QStringList calls;
  bool opens = true;
  // The path is taken by value because a coroutine can outlive the caller's argument. There is no
  // wait inside, and a QCoro task starts running when it is called, so the entry is in `calls` by
  // the time the call returns.
  QCoro::Task<bool> openFile(QString path) override {
    calls << QStringLiteral("open ") + path;
    co_return opens;
  }
  void revealFile(const QString& path) override { calls << QStringLiteral("reveal ") + path; }
};

// A door that loads wait at until the test opens it.
class Gate : public QObject {
  Q_OBJECT
 public:
  // The signal is not remembered: it wakes the loads that wait at this moment. A load that starts
  // waiting afterwards, with `hold` still set, waits for the next call.
  void open() { emit opened(); }
 signals:
  void opened();
};

// Loads answer from a table of paths (none for a path not in it); while `hold` is set they wait
// for the gate.
class ScriptedLoader final : public MediaLoaderService {
 public:
  QHash<QString, QByteArray> files;
  // Paths in the order they were asked for, noted before any waiting, so a load that is cancelled
  // later still counts here.
  QStringList requested;
  bool hold = false;
  Gate gate;

  // The cancel token is looked at after the gate, not before. A load that was cancelled while it
  // waited therefore answers with nothing even though its path is in the table, and a caller sees
  // the same empty answer for a cancelled load as for an unknown path.
  QCoro::Task<std::optional<QByteArray>> loadOriginal(QString path, CancelToken token) override {
    requested << path;
    if (hold) co_await qCoro(&gate, &Gate::opened);
    if (token.isCancelled() || !files.contains(path)) co_return std::nullopt;
    co_return files.value(path);
  }
};

// A one-coloured JPEG made in memory. JPEG does not keep colours exactly, so the tests tell one
// loaded picture from another by its size.
QByteArray jpegOf(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(0x336699);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG");
  return bytes;
}

// The path also serves as the hash, so items at different paths have different hashes without any
// file being read. The fixed `indexedAt` is what gives the panel its "Indexed" row.
MediaItem mediaAt(const QString& path, const QString& type = QStringLiteral("image")) {
  MediaItem item;
  item.filePath = path;
  item.fileHash = path;
  item.mediaType = type;
  item.indexedAt = 1'700'000'000;
  return item;
}

// Gives each test three stored photos and records everything that leaves the panel: shell calls,
// copied text, notices. Controllers and hosts keep using these members, so tests make them as
// locals, which go before the fixture does.
class DetailPanelTest : public ::testing::Test {
 protected:
  ManualClock clock;
  // A database in memory, so each test starts from an empty library. `clock` is declared above it
  // because the database is opened with it, and members are destroyed in reverse order.
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
  RecordingShell shell;
  ManualTimerSource timers;
  ScriptedLoader loader;
  // Takes what the panel copies through the callback given at construction, so the tests that
  // check a copied path leave the desktop's clipboard alone.
  QStringList clipboard;
  QStringList notices;
  QList<qint64> ids;

  // Three items are the fewest that give a first, a middle and a last place in the list, which the
  // stepping and wrapping tests rely on.
  void SetUp() override {
    for (const char* name : {"/p/one.jpg", "/p/two.jpg", "/p/three.jpg"}) {
      ids << db->insertMedia(mediaAt(QString::fromLatin1(name)));
    }
  }

  // Leaves the other hooks empty. A test that needs one, such as `navigableIds` or `knownRow`,
  // sets it on the returned value before handing it to the controller or the host.
  DetailPanelHooks hooks() {
    DetailPanelHooks h;
    h.showNotice = [this](const QString& text, int ms) { notices << QStringLiteral("%1 (%2 ms)").arg(text).arg(ms); };
    return h;
  }

  // The first null pointer stands where `makeRotatingController` passes the rotation service, so
  // controllers made here offer no rotation.
  std::unique_ptr<DetailPanelController> makeController(DetailPanelHooks h) {
    return std::make_unique<DetailPanelController>(*db, shell, timers,
                                                   [this](const QString& text) { clipboard << text; }, nullptr,
                                                   nullptr, std::move(h));
  }
  std::unique_ptr<DetailPanelController> makeController() { return makeController(hooks()); }

  // A stored panel width must be in the database before this is called, as the tests that set 720
  // do. The host comes back hidden and without an open item.
  std::unique_ptr<DetailPanelHost> makeHost() {
    auto host = std::make_unique<DetailPanelHost>(*db, loader, shell, timers,
                                                  [this](const QString& text) { clipboard << text; }, nullptr,
                                                  nullptr, hooks());
    host->setMainColumn(new QWidget);
    return host;
  }

  // Nothing selected gives "(none)" instead of reading an empty optional, so a closed panel can be
  // compared like a path and a failure prints readably.
  static QString selectedPath(const DetailPanelController& controller) {
    return controller.selected() ? controller.selected()->filePath : QStringLiteral("(none)");
  }
};

// With three items, Right from index 2 wraps to 0, Left from 0 wraps to 2, and Left again gives 1.
TEST_F(DetailPanelTest, ArrowsWrapAtBothEndsAndEscapeCloses) {
  auto controller = makeController();
  int closedCount = 0;
  QObject::connect(controller.get(), &DetailPanelController::closed, [&] { ++closedCount; });

  controller->open(ids, 2);
  EXPECT_EQ(selectedPath(*controller), QStringLiteral("/p/three.jpg"));
  EXPECT_TRUE(controller->handleKey(QEvent::KeyPress, Qt::Key_Right, false));
  EXPECT_EQ(selectedPath(*controller), QStringLiteral("/p/one.jpg"));
  EXPECT_TRUE(controller->handleKey(QEvent::KeyPress, Qt::Key_Left, false));
  EXPECT_EQ(selectedPath(*controller), QStringLiteral("/p/three.jpg"));
  EXPECT_TRUE(controller->handleKey(QEvent::KeyPress, Qt::Key_Left, false));
  EXPECT_EQ(selectedPath(*controller), QStringLiteral("/p/two.jpg"));

  // A key the controller has no use for returns false and leaves the selection alone, which lets
  // the caller pass the key on.
  EXPECT_FALSE(controller->handleKey(QEvent::KeyPress, Qt::Key_Up, false));
  EXPECT_TRUE(controller->handleKey(QEvent::KeyPress, Qt::Key_Escape, false));
  EXPECT_FALSE(controller->selected().has_value());
  EXPECT_EQ(closedCount, 1);

  // Closed: the keys go on to other handlers, and closing again does nothing.
  EXPECT_FALSE(controller->handleKey(QEvent::KeyPress, Qt::Key_Escape, false));
  EXPECT_FALSE(controller->handleKey(QEvent::KeyPress, Qt::Key_Right, false));
  controller->close();
  // Still 1 after a second Escape and a direct `close()`: the signal reports a change from open to
  // closed, not a request to close.
  EXPECT_EQ(closedCount, 1);
}

// The list is opened at its first item, so a wrong step would show "/p/two.jpg" or "/p/three.jpg"
// and a wrong close "(none)". Checking the path after each case catches both, besides the returned
// value.
TEST_F(DetailPanelTest, OnlyFreshPressesCount) {
  auto controller = makeController();
  controller->open(ids, 0);
  struct KeyCase {
    QEvent::Type type;
    int key;
    bool autoRepeat;
    bool handled;
  };
  const std::vector<KeyCase> cases = {
      {QEvent::KeyPress, Qt::Key_Right, true, false},     // holding the key: auto-repeat
      {QEvent::KeyRelease, Qt::Key_Right, false, false},  // letting it go
      {QEvent::KeyRelease, Qt::Key_Escape, false, false},
      {QEvent::KeyPress, Qt::Key_Escape, true, false},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(controller->handleKey(c.type, c.key, c.autoRepeat), c.handled) << c.type << " " << c.key;
    EXPECT_EQ(selectedPath(*controller), QStringLiteral("/p/one.jpg"));
  }
}

// The events are those of an arrow held down: one press, two repeats, one release. If the repeats
// counted, three steps from index 0 would wrap round to "/p/one.jpg" instead of stopping at
// "/p/two.jpg".
TEST_F(DetailPanelTest, HoldingAnArrowOnTheHostStepsOnce) {
  auto host = makeHost();
  host->resize(1200, 800);
  host->open(ids, 0);
  auto send = [&](QEvent::Type type, int key, bool autoRepeat) {
    QKeyEvent event(type, key, Qt::NoModifier, QString(), autoRepeat);
    // `sendEvent` delivers before it returns and does not take the event over, so an event on the
    // stack will do and the checks can follow directly.
    QCoreApplication::sendEvent(host.get(), &event);
  };
  send(QEvent::KeyPress, Qt::Key_Right, false);
  send(QEvent::KeyPress, Qt::Key_Right, true);
  send(QEvent::KeyPress, Qt::Key_Right, true);
  send(QEvent::KeyRelease, Qt::Key_Right, false);
  EXPECT_EQ(selectedPath(host->controller()), QStringLiteral("/p/two.jpg"));

  int closedCount = 0;
  QObject::connect(host.get(), &DetailPanelHost::closed, [&] { ++closedCount; });
  send(QEvent::KeyPress, Qt::Key_Escape, false);
  EXPECT_EQ(host->panel(), nullptr);
  EXPECT_EQ(closedCount, 1);
}

// Alt+Left is the desktop's "back": it closes the panel like Escape instead of stepping, and
// with no item open the back inputs go on to Home's own step back.
TEST_F(DetailPanelTest, AltLeftGoesBackInsteadOfStepping) {
  int homeSteps = 0;
  DetailPanelHooks h = hooks();
  h.navigateBack = [&] {
    ++homeSteps;
    return true;
  };
  // Built by hand instead of with `makeHost`, because the hook that counts Home's steps has to be
  // in place at construction.
  DetailPanelHost host(*db, loader, shell, timers, [](const QString&) {}, nullptr, nullptr, std::move(h));
  host.setMainColumn(new QWidget);
  host.open(ids, 1);
  // Opened at index 1, where a plain Left would show "/p/one.jpg". Ending at "(none)" is what
  // tells going back from stepping.
  QKeyEvent altLeft(QEvent::KeyPress, Qt::Key_Left, Qt::AltModifier);
  QCoreApplication::sendEvent(&host, &altLeft);
  EXPECT_TRUE(altLeft.isAccepted());
  EXPECT_EQ(selectedPath(host.controller()), QStringLiteral("(none)"));

  // A new event, because the first one keeps its accepted flag. Key events start out accepted, so
  // finding this one not accepted means the host refused it.
  QKeyEvent again(QEvent::KeyPress, Qt::Key_Left, Qt::AltModifier);
  QCoreApplication::sendEvent(&host, &again);
  EXPECT_FALSE(again.isAccepted()) << "nothing open: left to the shell";
  EXPECT_EQ(homeSteps, 0);

  host.open(ids, 1);
  // Two calls in a row show the order of the back steps: the first closes the panel and leaves the
  // count at 0, the second finds nothing open and goes to the hook, which makes it 1.
  EXPECT_TRUE(host.navigateBack());
  EXPECT_EQ(selectedPath(host.controller()), QStringLiteral("(none)"));
  EXPECT_EQ(homeSteps, 0);
  EXPECT_TRUE(host.navigateBack());
  EXPECT_EQ(homeSteps, 1);
}

TEST_F(DetailPanelTest, AnItemNoLongerListedStepsToTheFirst) {
  QList<qint64> shown = ids;
  DetailPanelHooks h = hooks();
  // The hook reads `shown` by reference, so the assignment further down changes what the
  // controller gets at its next step. `shown` is declared before the controller and so outlives
  // it.
  h.navigableIds = [&shown] { return shown; };
  auto controller = makeController(std::move(h));
  controller->open(ids, 1, 42'000);
  // The open item, ids[1], is not in the new list. There is no position to step from, so the step
  // lands on the list's first entry, ids[2], although the direction is backwards.
  shown = {ids[2], ids[0]};
  controller->step(-1);
  EXPECT_EQ(selectedPath(*controller), QStringLiteral("/p/three.jpg"));
  EXPECT_EQ(controller->highlightStartMs(), 42'000);  // stepping keeps the highlight
  controller->close();
  EXPECT_EQ(controller->highlightStartMs(), std::nullopt);
}

// Fault: the arrows walked the list as it was when the panel opened, so after a search, or
// after new items came into the recents, they stepped through items no longer on screen.
TEST_F(DetailPanelTest, TheArrowsStepThroughTheListAsItIsShownNow) {
  // A fourth row that is not in `ids`, so stepping onto it proves that the controller follows the
  // hook's list and not the one given to `open`.
  const qint64 four = db->insertMedia(mediaAt(QStringLiteral("/p/four.jpg")));
  QList<qint64> shown = ids;
  DetailPanelHooks h = hooks();
  h.navigableIds = [&shown] { return shown; };
  auto controller = makeController(std::move(h));
  controller->open(ids, 0);
  shown = {four, ids[0], ids[2]};  // the results of a search typed meanwhile
  // The open item is at index 1 of the new list, so +1 gives index 2, "/p/three.jpg". The next +1
  // wraps to index 0, "/p/four.jpg". With ids[0] then deleted, the last step passes over index 1
  // and reaches index 2 again.
  controller->step(+1);
  EXPECT_EQ(selectedPath(*controller), QStringLiteral("/p/three.jpg"));
  controller->step(+1);
  EXPECT_EQ(selectedPath(*controller), QStringLiteral("/p/four.jpg"));
  db->deleteMedia(ids[0]);  // a row gone since is left out
  controller->step(+1);
  EXPECT_EQ(selectedPath(*controller), QStringLiteral("/p/three.jpg"));
}

// Fault: the panel read the rows of the whole list it steps through (a browse filter's can hold
// every item of the library) on the UI thread, at its opening and at every step. It takes the row
// it shows from Home when Home has read it, else reads that one row.
TEST_F(DetailPanelTest, OpeningAndSteppingTakeOnlyTheRowShownAndHomesRowFirst) {
  // Notes each id the controller asks Home for. The expected pair is one question for the opening
  // and one for the step; ids[0] is in the list too but must not be asked for.
  std::vector<qint64> asked;
  DetailPanelHooks h = hooks();
  h.navigableIds = [this] { return ids; };
  h.knownRow = [&](qint64 id) -> std::optional<MediaItem> {
    asked.push_back(id);
    if (id != ids[1]) return std::nullopt;
    MediaItem read = *db->getMediaById(id);
    // The path is changed on purpose so that Home's copy of the row differs from the stored one.
    // The same path in both would not show which of them the panel took.
    read.filePath = QStringLiteral("/as/home/read/it.jpg");
    return read;
  };
  auto controller = makeController(std::move(h));
  controller->open(ids, 1);
  EXPECT_EQ(selectedPath(*controller), QStringLiteral("/as/home/read/it.jpg"));
  controller->step(+1);
  EXPECT_EQ(selectedPath(*controller), QStringLiteral("/p/three.jpg"));
  EXPECT_EQ(asked, (std::vector<qint64>{ids[1], ids[2]}));
}

// A handed-over photo's devices, which its tile's caption once named, are in the panel's inputs
// while Home's results say them.
TEST_F(DetailPanelTest, ThePanelNamesTheOtherDevicesHomesResultsGive) {
  DetailPanelHooks h = hooks();
  h.otherDevices = [this](qint64 id) -> std::optional<QString> {
    if (id != ids[1]) return std::nullopt;
    return QStringLiteral("On this device and your iPhone");
  };
  auto controller = makeController(std::move(h));
  controller->open(ids, 1);
  EXPECT_EQ(controller->panelInputs().otherDevices, QStringLiteral("On this device and your iPhone"));
  // The second item is opened without closing the first. The line about devices must go with the
  // item it belonged to and not carry over.
  controller->open(ids, 0);
  EXPECT_EQ(controller->panelInputs().otherDevices, std::nullopt);
}

TEST_F(DetailPanelTest, OpeningMarksTheItemViewedAndDropsRowsThatAreGone) {
  auto controller = makeController();
  // The row is deleted but its id stays in the list, as happens when a list on screen is older
  // than the database.
  db->deleteMedia(ids[1]);
  controller->open(ids, 1);  // gone: nothing opens
  EXPECT_FALSE(controller->selected().has_value());
  // Index 7 is outside the list of three. It is treated like a row that is gone: nothing is
  // selected.
  controller->open(ids, 7);
  EXPECT_FALSE(controller->selected().has_value());

  controller->open(ids, 2);
  const auto viewed = db->getRecentlyViewedMedia(std::nullopt, false);
  ASSERT_EQ(viewed.size(), 1u);
  EXPECT_EQ(viewed.front().id, ids[2]);
  controller->step(-1);  // the gone row between is left out; stepping marks nothing
  // From index 2 the step backwards meets the deleted ids[1], passes over it and stops at ids[0].
  EXPECT_EQ(controller->selected()->id, ids[0]);
  EXPECT_EQ(db->getRecentlyViewedMedia(std::nullopt, false).size(), 1u);
}

// Fault: the viewed mark was written on the UI thread; while another connection held the write
// lock (a full face regroup), the click waited five seconds and then SQLite's busy error escaped
// the click's slot and ended the program.
TEST(DetailPanelLockTest, OpeningWhileAnotherConnectionWritesNeitherWaitsNorFailsAndTheMarkLandsAfter) {
  // A database file is needed here: a second connection has to open the same library, and a
  // ":memory:" database belongs to the connection that made it.
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("library.db"));
  ManualClock clock;
  auto db = DatabaseService::_openAtSync(path, clock);
  const QList<qint64> ids{db->insertMedia(mediaAt(QStringLiteral("/p/one.jpg")))};
  RecordingShell shell;
  ManualTimerSource timers;
  // Declared after the database, the shell and the timers it works with, so it is destroyed before
  // them. Its hooks are all empty, which `open` must cope with.
  DetailPanelController controller(*db, shell, timers, [](const QString&) {}, nullptr, nullptr, {});

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // BEGIN IMMEDIATE takes SQLite's write lock at once instead of at the first write. The update
  // sets values to themselves, so it changes no setting. Other connections can still read, which
  // is why the row can be shown while the viewed mark has to wait.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; UPDATE settings SET value = value;", nullptr, nullptr, nullptr), SQLITE_OK);
  QElapsedTimer click;
  click.start();
  EXPECT_NO_THROW(controller.open(ids, 0));
  EXPECT_LT(click.elapsed(), 1000) << "the click waited for the other connection's lock";
  ASSERT_TRUE(controller.selected().has_value());
  // Shows that the lock really held the mark back. Without this check, a write that had slipped
  // through before the lock would pass the test too.
  EXPECT_TRUE(db->getRecentlyViewedMedia(std::nullopt, false).empty());

  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close_v2(other);
  // Waiting for the workers and running the event loop take turns because one can give the other
  // more to do: a finished worker may post a result, and handling it may start new work. Five
  // rounds leave room for such a chain.
  for (int round = 0; round < 5; ++round) {
    workerPool()->waitForDone();
    QCoreApplication::processEvents();
  }
  const auto viewed = db->getRecentlyViewedMedia(std::nullopt, false);
  ASSERT_EQ(viewed.size(), 1u) << "the mark did not land once the lock was free";
  EXPECT_EQ(viewed.front().id, ids.front());
}

TEST_F(DetailPanelTest, LayoutBesideFromNineHundredEightyAndOverBelow) {
  auto host = makeHost();
  // Qt holds back a hidden widget's resize event until the widget is shown. Shown first, the host
  // can lay itself out at each resize below before its geometry is read.
  host->show();
  host->open(ids, 0);
  ASSERT_NE(host->panel(), nullptr);

  host->resize(979, 700);
  EXPECT_FALSE(host->scrim()->isHidden());
  EXPECT_TRUE(host->splitter()->isHidden());
  // No width is stored, so the panel takes 500 pixels at the right edge, here from x = 479. The
  // splitter is hidden because there is no column beside the panel to share the width with.
  EXPECT_EQ(host->panel()->geometry(), QRect(979 - 500, 0, 500, 700));

  host->resize(980, 700);
  EXPECT_TRUE(host->scrim()->isHidden());
  EXPECT_FALSE(host->splitter()->isHidden());
  // One pixel wider and the panel stands beside the results: 980 - 500 puts its left edge at 480,
  // and the 8-pixel splitter ends there, starting at 472.
  EXPECT_EQ(host->panel()->geometry(), QRect(480, 0, 500, 700));
  EXPECT_EQ(host->splitter()->geometry(), QRect(472, 0, 8, 700));
}

// Fault: the rule read the page's width, so a window of 980 to 1068 pixels, whose page is 88
// pixels narrower beside the navigation rail, got the panel over the results.
TEST_F(DetailPanelTest, TheLayoutFollowsTheWindowsWidthNotThePages) {
  // The widest width the panel accepts, which leaves the least room for the page and so makes a
  // wrong choice of layout most visible.
  db->setDetailPanelWidth(720);
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* rail = new QWidget(&window);
  rail->setFixedWidth(88);
  row->addWidget(rail);
  std::unique_ptr<DetailPanelHost> owned = makeHost();
  // `addWidget` makes the host a child of `window`, which will delete it. The unique pointer has
  // to let go first, or the host would be deleted twice.
  DetailPanelHost* host = owned.release();
  row->addWidget(host, 1);
  window.show();
  host->open(ids, 0);
  ASSERT_NE(host->panel(), nullptr);
  for (const int width : {980, 1068}) {
    window.resize(width, 700);
    // Lets waiting layout events run, so that the row has given the host its new width before it
    // is measured.
    QCoreApplication::processEvents();
    SCOPED_TRACE(width);
    // The page is 892 pixels wide for the first window and 980 for the second. The first is below
    // the limit of 980 and still must get the panel beside the results, because the window itself
    // is wide enough.
    ASSERT_EQ(host->width(), width - 88);
    EXPECT_TRUE(host->scrim()->isHidden());
    EXPECT_FALSE(host->splitter()->isHidden());
    EXPECT_EQ(host->panel()->geometry(), QRect(host->width() - 720, 0, 720, 700));
  }
  // Below 980 the panel is over the page, and never wider than the page.
  window.resize(979, 700);
  QCoreApplication::processEvents();
  EXPECT_FALSE(host->scrim()->isHidden());
  EXPECT_TRUE(host->splitter()->isHidden());
  // The page is 891 pixels wide and still holds the full 720, so the panel starts at x = 171, now
  // over the results.
  EXPECT_EQ(host->panel()->geometry(), QRect(979 - 88 - 720, 0, 720, 700));
  window.resize(700, 700);
  QCoreApplication::processEvents();
  // At 700 the page has 612 pixels, less than the chosen 720. The panel shrinks to the page and
  // starts at its left edge; without the limit its x would be negative.
  EXPECT_EQ(host->panel()->geometry(), QRect(0, 0, 700 - 88, 700));
}

TEST_F(DetailPanelTest, ANarrowWindowNeverGetsAWiderPanelThanItself) {
  db->setDetailPanelWidth(720);
  auto host = makeHost();
  host->show();
  host->resize(600, 500);
  host->open(ids, 0);
  EXPECT_EQ(host->panel()->geometry(), QRect(0, 0, 600, 500));
  // The limit applies to the geometry. The width the user chose stays 720 in the controller, so a
  // narrow window does not overwrite it.
  EXPECT_EQ(host->controller().panelWidth(), 720);
}

TEST_F(DetailPanelTest, TheScrimCloses) {
  auto host = makeHost();
  // Narrower than 980, so the panel lies over the page and the scrim is in use.
  host->resize(700, 500);
  host->open(ids, 0);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // Sent straight to the scrim, so the test does not depend on the host being shown or on which
  // widget lies under the point.
  QCoreApplication::sendEvent(host->scrim(), &press);
  EXPECT_FALSE(host->controller().selected().has_value());
  EXPECT_EQ(host->panel(), nullptr);
}

// The range is 380 to 720 with both ends included: 379 and 721 fall back to 500. So do 612.5,
// which is within the range but not a whole number, and text that is no number at all.
TEST_F(DetailPanelTest, StoredWidthsOutsideTheRangeGiveFiveHundred) {
  const std::vector<std::pair<QString, double>> cases = {
      {QStringLiteral("380"), 380}, {QStringLiteral("720"), 720}, {QStringLiteral("379"), 500},
      {QStringLiteral("721"), 500}, {QStringLiteral("612.5"), 500}, {QStringLiteral("wide"), 500},
  };
  for (const auto& [stored, width] : cases) {
    // The setting is written as raw text, so that values which are no usable width can be stored.
    // REPLACE lets each case overwrite the one before.
    db->rawSelect(QStringLiteral("INSERT OR REPLACE INTO settings (key, value) VALUES ('detail_panel_width', ?)"),
                  {SqlValue(stored)});
    // A new controller for each case, since the stored width is taken up when the controller is
    // made.
    EXPECT_EQ(makeController()->panelWidth(), width) << stored.toStdString();
  }
}

TEST_F(DetailPanelTest, DraggingClampsAndOnlyTheLastDragIsSaved) {
  db->setDetailPanelWidth(680);
  auto controller = makeController();
  // A negative distance moves the edge to the left and widens the panel: 680 + 100 would be 780
  // and is cut to 720. The next drag starts from that cut width: 720 - 400 would be 320 and is
  // raised to 380.
  controller->onSplitterDrag(-100);
  EXPECT_EQ(controller->panelWidth(), 720);  // not 780
  controller->onSplitterDrag(400);
  EXPECT_EQ(controller->panelWidth(), 380);
  // 380 + 20.4 gives 400.4. The end of this drag starts a 300 ms wait before saving, and the
  // second drag ends 200 ms into it.
  controller->onSplitterDrag(-20.4);
  controller->onSplitterDragEnd();
  timers.advanceMs(200);
  controller->onSplitterDrag(-10);
  controller->onSplitterDragEnd();
  timers.advanceMs(299);
  // By now 499 ms have passed since the first drag ended, well beyond its 300 ms. Finding 680
  // still stored shows that the second end replaced the first wait and did not add another.
  EXPECT_EQ(db->getDetailPanelWidth(500, 720, 380), 680);  // nothing written yet
  timers.advanceMs(1);
  EXPECT_EQ(db->getDetailPanelWidth(500, 720, 380), 410);  // 410.4 rounded
  // The replaced wait has left no timer behind that could write again later.
  EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST_F(DetailPanelTest, ADragThatEndsJustBeforeTheScreenGoesIsNotSaved) {
  db->setDetailPanelWidth(600);
  auto controller = makeController();
  controller->onSplitterDrag(-50);
  controller->onSplitterDragEnd();
  // Destroys the controller while a save is waiting. Advancing the clock afterwards fires whatever
  // is still registered; a timer left over would store 650 or call into the destroyed controller.
  controller.reset();
  timers.advanceMs(1000);
  EXPECT_EQ(db->getDetailPanelWidth(500, 720, 380), 600);
}

TEST_F(DetailPanelTest, SplitterDragsMoveThePanelEdge) {
  auto host = makeHost();
  host->show();
  host->resize(1200, 600);
  host->open(ids, 0);
  DetailPanelSplitter* splitter = host->splitter();
  // The local position stays at (4, 10), inside the 8-pixel splitter, and the global x alone
  // changes. The splitter moves along with the edge it drags, so a position measured from the
  // splitter would shift under the pointer.
  auto mouse = [&](QEvent::Type type, double globalX, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(4, 10), QPointF(globalX, 10), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(splitter, &event);
  };
  mouse(QEvent::MouseButtonPress, 700, Qt::LeftButton, Qt::LeftButton);
  // A move carries no button of its own; the held button is in the last argument, as Qt reports a
  // real drag.
  mouse(QEvent::MouseMove, 640, Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, 640, Qt::LeftButton, Qt::NoButton);
  // From 700 to 640 is 60 pixels to the left, which widens the panel from 500 to 560. In a host
  // 1200 wide its edge is then at 1200 - 560 = 640, right under the pointer.
  EXPECT_EQ(host->controller().panelWidth(), 560);
  EXPECT_EQ(host->panel()->geometry(), QRect(640, 0, 560, 600));
  timers.advanceMs(300);
  EXPECT_EQ(db->getDetailPanelWidth(500, 720, 380), 560);
}

// Nothing is opened first: these actions work on the item passed to them and need no selection.
TEST_F(DetailPanelTest, ActionsGoThroughTheShellAndTheClipboard) {
  auto controller = makeController();
  MediaItem file = mediaAt(QStringLiteral("/home/ana/Pictures/beach.jpg"));
  MediaItem library = mediaAt(QStringLiteral("photokit://asset/1"));
  library.source = QStringLiteral("photokit");

  controller->openInPreview(file);
  controller->revealInFinder(file);
  controller->openInPreview(library);  // no file on this platform: nothing happens
  controller->revealInFinder(library);
  EXPECT_EQ(shell.calls, (QStringList{QStringLiteral("open /home/ana/Pictures/beach.jpg"),
                                      QStringLiteral("reveal /home/ana/Pictures/beach.jpg")}));

  controller->copyPath(file);
  EXPECT_EQ(clipboard, QStringList{QStringLiteral("/home/ana/Pictures/beach.jpg")});
  EXPECT_EQ(notices, QStringList{QStringLiteral("Path copied (2000 ms)")});
}

TEST_F(DetailPanelTest, ThePanelsMenuReachesTheShell) {
  auto host = makeHost();
  host->resize(1200, 700);
  host->open(ids, 1);
  MediaDetailPanel* panel = host->panel();
  ASSERT_NE(panel, nullptr);
  // Calls the action directly instead of opening the menu, which would need a visible popup. The
  // selected item's path reaching the shell shows that the panel, the controller and the shell are
  // connected.
  panel->handleMenuAction(MediaDetailPanelAction::openInPreview);
  panel->handleMenuAction(MediaDetailPanelAction::revealInFinder);
  panel->handleMenuAction(MediaDetailPanelAction::findSimilar);  // not available: nothing
  panel->handleMenuAction(MediaDetailPanelAction::rotatePhoto);  // no rotation service: nothing
  EXPECT_EQ(shell.calls, (QStringList{QStringLiteral("open /p/two.jpg"), QStringLiteral("reveal /p/two.jpg")}));
}

// Play with no application for the video: the panel says so in plain words and offers the
// file's folder, until another item opens.
TEST_F(DetailPanelTest, PlayWithNoAppSaysSoAndOffersTheFolder) {
  const QString clip = QStringLiteral("/v/clip.mp4");
  // Added as the fourth item, index 3, after the three photos. The step backwards at the end of
  // the test therefore lands on a photo.
  ids << db->insertMedia(mediaAt(clip, QStringLiteral("video")));
  auto host = makeHost();
  host->resize(1200, 700);
  host->open(ids, 3);
  // Looks the box up afresh at each call, because a step may change what the panel contains.
  // `isVisibleTo` asks whether the box would be seen if the panel were; the host is not shown
  // here, so `isVisible` would be false in either case.
  const auto failureShown = [&] {
    auto* box = host->panel()->findChild<QWidget*>(QStringLiteral("detailOpenFailure"));
    return box != nullptr && box->isVisibleTo(host->panel());
  };
  // ASSERT_NE leaves the function it stands in, so it needs one that returns nothing. A missing
  // button ends this lambda and fails the test, but the lines after the call still run.
  const auto click = [&](const char* name) {
    auto* button = host->panel()->findChild<QPushButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    button->click();
  };
  EXPECT_FALSE(failureShown());

  shell.opens = false;
  click("detailPlayButton");
  ASSERT_TRUE(failureShown());
  auto* text = host->panel()->findChild<QLabel*>(QStringLiteral("detailOpenFailureText"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), QStringLiteral("No app is set up to play this video."));
  EXPECT_EQ(text->textFormat(), Qt::PlainText);
  click("detailShowInFolderButton");
  // The failed attempt is still recorded, and the folder button acts on the same video.
  EXPECT_EQ(shell.calls, (QStringList{QStringLiteral("open ") + clip, QStringLiteral("reveal ") + clip}));

  // A try that works takes the words back; one that fails again brings them back.
  shell.opens = true;
  click("detailPlayButton");
  EXPECT_FALSE(failureShown());
  shell.opens = false;
  click("detailPlayButton");
  EXPECT_TRUE(failureShown());

  // Another item opens without them, and a photo that cannot open is named as a photo.
  host->controller().step(-1);
  EXPECT_FALSE(failureShown());
  // `opens` is still false, so this attempt fails as well, now for a photo and from the menu
  // instead of the play button.
  host->panel()->handleMenuAction(MediaDetailPanelAction::openInPreview);
  ASSERT_TRUE(failureShown());
  EXPECT_EQ(host->panel()->findChild<QLabel*>(QStringLiteral("detailOpenFailureText"))->text(),
            QStringLiteral("No app is set up to open this photo."));
}

TEST_F(DetailPanelTest, OpenSettingsClosesThePanelFirst) {
  auto host = makeHost();
  host->open(ids, 0);
  // Both signals add to one list, so the list holds the order in which they were sent, which two
  // separate counters could not show.
  QStringList order;
  QObject::connect(&host->controller(), &DetailPanelController::closed, [&] { order << QStringLiteral("closed"); });
  QObject::connect(&host->controller(), &DetailPanelController::openAiSettingsRequested,
                   [&] { order << QStringLiteral("settings"); });
  auto* button = host->panel()->findChild<QPushButton*>(QStringLiteral("detailOpenSettingsButton"));
  ASSERT_NE(button, nullptr);
  // The click takes the panel away, and the button with it, so `button` must not be used after
  // this line.
  button->click();
  EXPECT_EQ(order, (QStringList{QStringLiteral("closed"), QStringLiteral("settings")}));
  EXPECT_EQ(host->panel(), nullptr);
}

// ---- The panel itself

class MediaDetailPanelTest : public DetailPanelTest {
 protected:
  // Inputs for a panel without a controller. Opening is recorded as a bare "open", while the shell
  // itself writes "open " and the path, so the two kinds of entry cannot be mistaken for each
  // other. Callbacks not set here stay empty, which the panel takes as not available.
  MediaDetailPanelInputs inputsFor(const MediaItem& item) {
    MediaDetailPanelInputs inputs;
    inputs.item = item;
    inputs.onOpenInPreview = [this] { shell.calls << QStringLiteral("open"); };
    inputs.showNotice = [this](const QString& text, int ms) { notices << QStringLiteral("%1 (%2 ms)").arg(text).arg(ms); };
    return inputs;
  }

  // Disabled entries get a suffix, so one comparison covers the wording, the order and what can be
  // used. The panel must have its menu button with a menu attached; neither is checked here.
  static QStringList menuEntries(const MediaDetailPanel& panel) {
    QStringList entries;
    auto* button = panel.findChild<QToolButton*>(QStringLiteral("detailMenuButton"));
    for (QAction* action : button->menu()->actions()) {
      entries << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
    }
    return entries;
  }

  // A missing label gives "(missing)", which keeps it apart from a label that exists but has no
  // text.
  static QString textOf(const QWidget& panel, const char* name) {
    auto* label = panel.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("(missing)");
  }

  // Whether the widget would be seen if the panel were, so it works for panels that are not shown.
  // A widget that does not exist also gives false, so a false answer does not tell absent from
  // hidden.
  static bool shown(const QWidget& panel, const char* name) {
    auto* widget = panel.findChild<QWidget*>(QString::fromLatin1(name));
    return widget && widget->isVisibleTo(&panel);
  }
};

TEST_F(MediaDetailPanelTest, APhotoLoadsItsOriginalAndAFailureShowsTheChip) {
  loader.files.insert(QStringLiteral("/p/good.jpg"), jpegOf(40, 20));
  {
    MediaDetailPanel panel(loader, inputsFor(mediaAt(QStringLiteral("/p/good.jpg"))));
    // The load may already be over when the constructor returns, so the event loop is run just
    // when there is something to wait for.
    if (panel.isLoading()) ASSERT_TRUE(pumpUntil([&] { return !panel.isLoading(); }));
    EXPECT_EQ(panel.original().size(), QSize(40, 20));
    EXPECT_FALSE(panel.loadFailed());
    EXPECT_FALSE(shown(panel, "detailLoadFailedChip"));
    EXPECT_FALSE(shown(panel, "detailLoadingRing"));
  }
  MediaDetailPanel panel(loader, inputsFor(mediaAt(QStringLiteral("/p/missing.jpg"))));
  if (panel.isLoading()) ASSERT_TRUE(pumpUntil([&] { return !panel.isLoading(); }));
  EXPECT_TRUE(panel.loadFailed());
  EXPECT_TRUE(shown(panel, "detailLoadFailedChip"));
  EXPECT_EQ(textOf(panel, "detailLoadFailedChip"), QStringLiteral("Couldn't load original. Use Open to view."));
}

TEST_F(MediaDetailPanelTest, ALoadThatEndsAfterTheItemChangedIsDropped) {
  loader.files.insert(QStringLiteral("/p/first.jpg"), jpegOf(10, 10));
  loader.files.insert(QStringLiteral("/p/second.jpg"), jpegOf(30, 10));
  // Both loads stop at the gate, so the item can be changed while the first is still under way,
  // without relying on timing.
  loader.hold = true;
  MediaDetailPanel panel(loader, inputsFor(mediaAt(QStringLiteral("/p/first.jpg"))));
  EXPECT_TRUE(panel.isLoading());
  EXPECT_TRUE(shown(panel, "detailLoadingRing"));
  panel.setInputs(inputsFor(mediaAt(QStringLiteral("/p/second.jpg"))));
  // The same path again reloads nothing.
  panel.setInputs(inputsFor(mediaAt(QStringLiteral("/p/second.jpg"))));
  // Three sets of inputs but two requests: what starts a load is a new path, not new inputs.
  EXPECT_EQ(loader.requested, (QStringList{QStringLiteral("/p/first.jpg"), QStringLiteral("/p/second.jpg")}));
  loader.gate.open();  // both answer; the first was cancelled
  ASSERT_TRUE(pumpUntil([&] { return !panel.isLoading(); }));
  // The second picture is 30 pixels wide and the first 10, so the size tells which load was kept.
  EXPECT_EQ(panel.original().size(), QSize(30, 10));
}

TEST_F(MediaDetailPanelTest, ALoadEndingAfterThePanelWentChangesNothing) {
  loader.files.insert(QStringLiteral("/p/first.jpg"), jpegOf(10, 10));
  loader.hold = true;
  auto panel = std::make_unique<MediaDetailPanel>(loader, inputsFor(mediaAt(QStringLiteral("/p/first.jpg"))));
  // The load is still waiting at the gate when its panel goes. The loader belongs to the fixture
  // and lives on, so opening the gate really does resume the load with no panel to report to.
  panel.reset();
  loader.gate.open();
  QCoreApplication::processEvents();
  // Getting here is the result. A late answer that touched the destroyed panel would show as a
  // crash or in a memory checker.
  SUCCEED();
}

TEST_F(MediaDetailPanelTest, AVideoOffersPlayAndLoadsNothing) {
  MediaDetailPanel panel(loader, inputsFor(mediaAt(QStringLiteral("/v/clip.mp4"), QStringLiteral("video"))));
  // Checked right after construction: the loader notes a request before it does anything else, so
  // an empty list means that it was not called.
  EXPECT_TRUE(loader.requested.isEmpty());
  EXPECT_FALSE(panel.isLoading());
  EXPECT_FALSE(shown(panel, "detailLoadingRing"));
  EXPECT_FALSE(shown(panel, "detailLoadFailedChip"));
  EXPECT_TRUE(shown(panel, "detailPlayButton"));
  EXPECT_FALSE(shown(panel, "detailPosterNote"));
  panel.findChild<QPushButton*>(QStringLiteral("detailPlayButton"))->click();
  EXPECT_EQ(shell.calls, QStringList{QStringLiteral("open")});
}

TEST_F(MediaDetailPanelTest, MenuEntriesBySourceAndAvailability) {
  MediaDetailPanel file(loader, inputsFor(mediaAt(QStringLiteral("/p/a.jpg"))));
  // "Find similar photos" is listed but disabled because no callback was given for it, while
  // "Rotate photo" is left out altogether without one. The two missing callbacks are treated
  // differently.
  EXPECT_EQ(menuEntries(file), (QStringList{QStringLiteral("Open"), QStringLiteral("Show in folder"),
                                            QStringLiteral("Copy file path"),
                                            QStringLiteral("Find similar photos (disabled)")}));
  EXPECT_FALSE(shown(file, "detailPlayButton"));

  MediaItem libraryPhoto = mediaAt(QStringLiteral("photokit://asset/9"));
  libraryPhoto.source = QStringLiteral("photokit");
  MediaDetailPanelInputs inputs = inputsFor(libraryPhoto);
  inputs.onFindSimilar = [] {};
  inputs.onRotate = [] {};
  MediaDetailPanel library(loader, inputs);
  // For a library item "Show in Photos" takes the place of the three entries that need a file
  // path, and the callbacks set above enable the similar search and add the rotation.
  EXPECT_EQ(menuEntries(library), (QStringList{QStringLiteral("Show in Photos"), QStringLiteral("Find similar photos"),
                                               QStringLiteral("Rotate photo")}));
  EXPECT_EQ(library.findChild<ElidedLabel*>(QStringLiteral("detailTitle"))->fullText(), QStringLiteral("Photo"));
  EXPECT_FALSE(shown(library, "detailFileName"));
  EXPECT_EQ(loader.requested, QStringList{QStringLiteral("/p/a.jpg")});  // the library item loads nothing

  // Rotation is for photos only.
  MediaDetailPanelInputs videoInputs = inputsFor(mediaAt(QStringLiteral("/v/a.mp4"), QStringLiteral("video")));
  // The callback is set, so it is the media type that keeps the rotation out of the menu.
  videoInputs.onRotate = [] {};
  MediaDetailPanel video(loader, videoInputs);
  EXPECT_FALSE(menuEntries(video).contains(QStringLiteral("Rotate photo")));
}

// The header's buttons and the play button draw the application's glyphs, whatever icon theme
// the desktop has: the header's in their buttons' text colour, the play mark in the palette's
// (here a green no desktop icon has); the menu button is its three dots alone, without the
// style's arrow beside them.
TEST_F(MediaDetailPanelTest, ItsButtonsDrawTheApplicationsGlyphsAndTheMenuButtonNoArrow) {
  ZentuTheme::light().apply(*qApp);
  QPalette palette = QApplication::palette();
  const QColor onFilled(0, 255, 0);
  palette.setColor(QPalette::HighlightedText, onFilled);
  QApplication::setPalette(palette);
  // Counts the pixels that are mostly opaque and close to the colour, the red, green and blue
  // differences adding up to less than 40. For pure green, (10, 240, 5) differs by 30 and counts;
  // (20, 235, 5) differs by 45 and does not. That allows for smoothed edges without accepting
  // another colour.
  auto pixelsOf = [](const QIcon& icon, const QColor& colour) {
    const QImage image = icon.pixmap(24, 24).toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.alpha() > 160 && std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                                       std::abs(c.blue() - colour.blue()) < 40) {
          ++count;
        }
      }
    }
    return count;
  };

  MediaDetailPanel panel(loader, inputsFor(mediaAt(QStringLiteral("/v/clip.mp4"), QStringLiteral("video"))));
  panel.resize(420, 600);
  panel.show();
  QCoreApplication::processEvents();
  auto* menu = panel.findChild<QToolButton*>(QStringLiteral("detailMenuButton"));
  auto* close = panel.findChild<QToolButton*>(QStringLiteral("detailCloseButton"));
  auto* play = panel.findChild<QPushButton*>(QStringLiteral("detailPlayButton"));
  ASSERT_TRUE(menu && close && play);
  // Read from the button's own palette and not from a fixed value, so the check follows the theme
  // and any style set on the button.
  const QColor ink = menu->palette().color(QPalette::ButtonText);
  EXPECT_EQ(ink, close->palette().color(QPalette::ButtonText));
  EXPECT_TRUE(menu->text().isEmpty());
  EXPECT_TRUE(close->text().isEmpty());
  EXPECT_GT(pixelsOf(menu->icon(), ink), 10) << "three dots";
  EXPECT_GT(pixelsOf(close->icon(), ink), 10) << "a cross";
  EXPECT_GT(pixelsOf(play->icon(), onFilled), 10) << "a play mark on the filled button";
  // Nothing is drawn beside the icon: no arrow below or to the right of it.
  const QImage shot = menu->grab().toImage();
  const QRect icon(QPoint(), menu->iconSize());
  // The area where the icon should be, centred in the button, with 2 pixels more on each side for
  // rounding and soft edges.
  const QRect iconArea = icon.translated(shot.rect().center() - icon.center()).adjusted(-2, -2, 2, 2);
  // The corner pixel stands for the button's background. Outside the icon's area a pixel of
  // another colour counts as something drawn there, so a border or a gradient would fail the test
  // as an arrow would.
  const QRgb background = shot.pixel(0, 0);
  int besideIcon = 0;
  for (int y = 0; y < shot.height(); ++y) {
    for (int x = 0; x < shot.width(); ++x) {
      if (!iconArea.contains(x, y) && shot.pixel(x, y) != background) ++besideIcon;
    }
  }
  EXPECT_EQ(besideIcon, 0) << "the menu button draws an arrow beside its dots";
}

TEST_F(MediaDetailPanelTest, TheDescriptionInItsThreeCases) {
  MediaDetailPanelInputs inputs = inputsFor(mediaAt(QStringLiteral("/p/a.jpg")));
  inputs.caption = QStringLiteral("A dog on a beach.");
  MediaDetailPanel captioned(loader, inputs);
  EXPECT_EQ(textOf(captioned, "detailNarrative"), QStringLiteral("A dog on a beach."));

  // A caption that is present but has no text is treated like no caption, so the panel shows one
  // of its two explanations instead of an empty space.
  inputs.caption = QString();
  // Stays false in both remaining cases, so the answer of `isAiIntegrationEnabled` alone decides
  // between the two texts and whether the settings button is there.
  inputs.isCloudEnabled = [] { return false; };
  inputs.isAiIntegrationEnabled = [] { return true; };
  MediaDetailPanel working(loader, inputs);
  EXPECT_EQ(textOf(working, "detailNarrative"), QStringLiteral("Still working on a description for this photo."));
  EXPECT_EQ(working.findChild<QPushButton*>(QStringLiteral("detailOpenSettingsButton")), nullptr);

  inputs.isAiIntegrationEnabled = [] { return false; };
  MediaDetailPanel off(loader, inputs);
  EXPECT_EQ(textOf(off, "detailNarrative"),
            QStringLiteral("Turn on photo descriptions in Settings → AI Integration to let Zentu describe your photos."));
  EXPECT_NE(off.findChild<QPushButton*>(QStringLiteral("detailOpenSettingsButton")), nullptr);
  EXPECT_EQ(textOf(off, "detailFooter"), QStringLiteral("Press Esc to close.  ← → to navigate."));
}

// The description and the details are selectable from the first press on them, with the cursor
// of selectable text all along; no label makes its text document before it is pressed.
TEST_F(MediaDetailPanelTest, TheDescriptionAndDetailsSelectFromTheFirstPress) {
  MediaItem item = mediaAt(QStringLiteral("/p/a.jpg"));
  item.metadata.latitude = 38.72;
  item.metadata.longitude = -9.14;
  MediaDetailPanelInputs inputs = inputsFor(item);
  inputs.caption = QStringLiteral("A dog on a beach.");
  inputs.place = QStringLiteral("Lisbon");
  MediaDetailPanel panel(loader, inputs);
  panel.resize(500, 900);
  panel.show();
  QCoreApplication::processEvents();
  // `findChild` returns one of the labels that share the name "detailRowValue"; the place and the
  // coordinates make sure that there are details to find.
  for (const char* name : {"detailNarrative", "detailRowValue"}) {
    SCOPED_TRACE(name);
    auto* label = panel.findChild<QLabel*>(QString::fromLatin1(name));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->cursor().shape(), Qt::IBeamCursor);
    // Mouse selection is still off at this point although the cursor already suggests it. The
    // press below has to switch it on and begin the selection in one go.
    EXPECT_FALSE(label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    const auto send = [label](QEvent::Type type, int x, Qt::MouseButton button, Qt::MouseButtons held) {
      const QPointF at(x, label->height() / 2);
      QMouseEvent event(type, at, label->mapToGlobal(at), button, held, Qt::NoModifier);
      QApplication::sendEvent(label, &event);
    };
    send(QEvent::MouseButtonPress, 1, Qt::LeftButton, Qt::LeftButton);
    // The drag runs from one pixel inside the left edge to one pixel inside the right edge at half
    // height, so it covers the whole of a single line of text.
    send(QEvent::MouseMove, label->width() - 1, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, label->width() - 1, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(label->selectedText(), label->text());
    EXPECT_EQ(label->cursor().shape(), Qt::IBeamCursor);
  }
}

TEST_F(MediaDetailPanelTest, ThePlaceIsARowBeforeTheCoordinatesShownAsItStands) {
  MediaItem item = mediaAt(QStringLiteral("/p/a.jpg"));
  item.metadata.latitude = 38.72;
  item.metadata.longitude = -9.14;
  MediaDetailPanelInputs inputs = inputsFor(item);
  // Contains a tag and an ampersand, which a label reading rich text would turn into bold type.
  // The name must come out character for character.
  inputs.place = QStringLiteral("<b>Lisbon</b> & Co");
  MediaDetailPanel panel(loader, inputs);
  const auto labels = panel.findChildren<QLabel*>(QStringLiteral("detailRowLabel"));
  const auto values = panel.findChildren<QLabel*>(QStringLiteral("detailRowValue"));
  // Labels and values are two separate lists matched by position, so equal lengths are needed
  // before values[0] can be taken as the value of the "Place" row.
  ASSERT_EQ(labels.size(), values.size());
  QStringList order;
  for (QLabel* label : labels) order << label->text();
  EXPECT_EQ(order, (QStringList{QStringLiteral("Place"), QStringLiteral("Location"), QStringLiteral("Indexed")}));
  EXPECT_EQ(values[0]->text(), QStringLiteral("<b>Lisbon</b> & Co"));
  EXPECT_EQ(values[0]->textFormat(), Qt::PlainText);

  inputs.place.reset();
  MediaDetailPanel without(loader, inputs);
  // Without a place its row goes entirely instead of staying empty, leaving the location and the
  // indexing date.
  EXPECT_EQ(without.findChildren<QLabel*>(QStringLiteral("detailRowLabel")).size(), 2);
}

TEST_F(MediaDetailPanelTest, TheTextReadInThePhotoShowsAsPlainTextToSelectAndCopy) {
  MediaDetailPanelInputs inputs = inputsFor(mediaAt(QStringLiteral("/p/sign.jpg")));
  inputs.recognisedText = QStringLiteral("<b>OPEN</b> 9-5 & Sundays");
  MediaDetailPanel panel(loader, inputs);
  panel.resize(500, 900);
  panel.show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(shown(panel, "detailRecognisedText"));
  QStringList texts;
  // Gathers the labels inside the section, so the comparison covers the heading and the body in
  // order and would notice an extra label.
  for (QLabel* label : panel.findChild<QWidget*>(QStringLiteral("detailRecognisedText"))->findChildren<QLabel*>()) {
    texts << label->text();
  }
  EXPECT_EQ(texts, (QStringList{QStringLiteral("Text in this photo"), QStringLiteral("<b>OPEN</b> 9-5 & Sundays")}));
  auto* body = panel.findChild<QLabel*>(QStringLiteral("detailRecognisedTextBody"));
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->textFormat(), Qt::PlainText);
  // Selected from the first press across the text, then copied with the keyboard.
  const auto send = [body](QEvent::Type type, int x, Qt::MouseButton button, Qt::MouseButtons held) {
    const QPointF at(x, body->height() / 2);
    QMouseEvent event(type, at, body->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(body, &event);
  };
  send(QEvent::MouseButtonPress, 1, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, body->width() - 1, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, body->width() - 1, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(body->selectedText(), body->text());
  // This is the application's real clipboard, not the fixture's list, because the label does the
  // copying itself. Clearing it first keeps text from an earlier copy from passing the check.
  QApplication::clipboard()->clear();
  QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
  QApplication::sendEvent(body, &copy);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("<b>OPEN</b> 9-5 & Sundays"));

  // Both ways of having no text, an empty optional and a string without characters, must hide the
  // section. The inputs go to a panel that was showing text, so the old text has to disappear too.
  for (const std::optional<QString>& none : {std::optional<QString>(), std::optional<QString>(QString())}) {
    inputs.recognisedText = none;
    panel.setInputs(inputs);
    EXPECT_FALSE(shown(panel, "detailRecognisedText"));
  }
}

TEST_F(MediaDetailPanelTest, TheTranscriptCountsItsSegmentsAndOpensAtAHighlight) {
  MediaDetailPanelInputs inputs = inputsFor(mediaAt(QStringLiteral("/v/a.mp4"), QStringLiteral("video")));
  // Start and end in milliseconds, the text, and the language, which may be unknown.
  inputs.transcript = {{0, 4000, QStringLiteral("Hello there."), std::nullopt}};
  MediaDetailPanel one(loader, inputs);
  EXPECT_EQ(textOf(one, "detailTranscriptCount"), QStringLiteral("(1 segment)"));
  EXPECT_FALSE(one.isTranscriptExpanded());
  // The rows do not exist until the transcript is opened; the count in the heading comes from the
  // inputs and not from the rows.
  EXPECT_TRUE(one.findChildren<QWidget*>(QStringLiteral("detailTranscriptRow")).isEmpty());
  one.toggleTranscript();
  EXPECT_EQ(one.findChildren<QWidget*>(QStringLiteral("detailTranscriptRow")).size(), 1);

  inputs.transcript.push_back({125'000, 130'000, QStringLiteral("And here."), QStringLiteral("en")});
  // Equal to the start of the second segment, so that row is marked and the transcript opens by
  // itself, whereas the first panel's started closed.
  inputs.highlightStartMs = 125'000;
  MediaDetailPanel two(loader, inputs);
  EXPECT_EQ(textOf(two, "detailTranscriptCount"), QStringLiteral("(2 segments)"));
  EXPECT_TRUE(two.isTranscriptExpanded());
  const auto rows = two.findChildren<QWidget*>(QStringLiteral("detailTranscriptRow"));
  ASSERT_EQ(rows.size(), 2);
  EXPECT_FALSE(rows[0]->property("highlighted").toBool());
  EXPECT_TRUE(rows[1]->property("highlighted").toBool());
  two.toggleTranscript();  // a highlight keeps it open
  EXPECT_TRUE(two.isTranscriptExpanded());

  two.activateTranscriptRow(1);
  EXPECT_EQ(shell.calls, QStringList{QStringLiteral("open")});
  // 125,000 ms are 125 seconds, which is 2 minutes and 5 seconds. The row opens the video as a
  // whole and names the time in a notice.
  EXPECT_EQ(notices, QStringList{QStringLiteral("Spoken at 2:05 (3000 ms)")});

  MediaDetailPanel none(loader, inputsFor(mediaAt(QStringLiteral("/v/b.mp4"), QStringLiteral("video"))));
  EXPECT_FALSE(shown(none, "detailTranscript"));
}

TEST_F(DetailPanelTest, TheHostGivesTheStoredCaptionPlaceAndTranscript) {
  const qint64 video = db->insertMedia(mediaAt(QStringLiteral("/v/talk.mp4"), QStringLiteral("video")));
  db->insertTranscriptSegments(video, {{0, 1000, QStringLiteral("Hi."), QStringLiteral("en"), std::nullopt},
                                       {1000, 2500, QStringLiteral("Bye."), std::nullopt, std::nullopt}});
  db->updateCaption(ids[0], QStringLiteral("Three ducks."));
  // Two places: the one with more photos names the item.
  for (const auto& [name, country, photos] : {std::tuple{"Sintra", "Portugal", 1}, std::tuple{"Lisbon", "Portugal", 3}}) {
    LocationRecord place;
    place.name = QString::fromUtf8(name);
    place.country = QString::fromUtf8(country);
    place.latitude = 38.7;
    place.longitude = -9.1;
    const qint64 id = db->insertLocation(place);
    db->linkMediaLocation(ids[0], id);
    // The first photo is linked above, so this adds the rest: no further one for Sintra and two
    // for Lisbon, giving counts of 1 and 3. Sintra is stored first, so choosing by order of entry
    // would give the wrong place.
    for (int i = 1; i < photos; ++i) db->linkMediaLocation(ids[i], id);
    // The count is worked out again once the place's links are in; before that it would not
    // include them.
    db->refreshLocationCount(id);
  }
  auto controller = makeController();
  // The list given here has two entries of its own, so the step goes straight from the first photo
  // to the video.
  controller->open({ids[0], video}, 0);
  MediaDetailPanelInputs photo = controller->panelInputs();
  EXPECT_EQ(photo.caption, QStringLiteral("Three ducks."));
  EXPECT_EQ(photo.place, QStringLiteral("Lisbon, Portugal"));
  EXPECT_TRUE(photo.transcript.empty());
  EXPECT_FALSE(photo.onFindSimilar);
  EXPECT_FALSE(photo.onRotate);  // no rotation service in this build
  controller->step(1);
  MediaDetailPanelInputs talk = controller->panelInputs();
  EXPECT_EQ(talk.caption, std::nullopt);
  EXPECT_EQ(talk.place, std::nullopt);
  // A stored segment has a fifth field that the panel's line does not carry. The times, the text
  // and the language arrive unchanged, a missing language included.
  EXPECT_EQ(talk.transcript, (std::vector<TranscriptLine>{{0, 1000, QStringLiteral("Hi."), QStringLiteral("en")},
                                                           {1000, 2500, QStringLiteral("Bye."), std::nullopt}}));
}

TEST_F(DetailPanelTest, TheHostGivesTheWordsReadInThePhotoAndNothingForAPhotoWithout) {
  db->storeRecognisedText(ids[0], QStringLiteral("eng"),
                          {{QStringLiteral("Platform"), 91, QRectF(0.1, 0.1, 0.3, 0.1)},
                           {QStringLiteral("9"), 88, QRectF(0.5, 0.1, 0.1, 0.1)}});
  // An empty result is stored on purpose: this photo has been read and no words were found, which
  // is a different state from ids[2], for which nothing is stored. The panel gets no text in
  // either case.
  db->storeRecognisedText(ids[1], QStringLiteral("eng"), {});
  auto controller = makeController();
  controller->open({ids[0], ids[1], ids[2]}, 0);
  // The words are stored one by one with their boxes and joined by a space for the panel.
  EXPECT_EQ(controller->panelInputs().recognisedText, QStringLiteral("Platform 9"));
  controller->step(1);  // read, no words
  EXPECT_EQ(controller->panelInputs().recognisedText, std::nullopt);
  controller->step(1);  // not read yet
  EXPECT_EQ(controller->panelInputs().recognisedText, std::nullopt);
}

// ---- Rotation, through the real rotation service

class DetailPanelRotationTest : public DetailPanelTest {
 protected:
  // The order of these members matters: the folder comes first because the thumbnail service is
  // given a path in it, and the rotation service comes last because it is built from the others.
  // Destruction runs the other way, so the folder goes last.
  QTemporaryDir dir;
  ThumbnailService thumbnails{dir.filePath(QStringLiteral("thumbs")), defaultHeicDecoder(), clock};
  PlatformPhotoKit gateway;
  RotationCorrectionService rotation{*db, thumbnails, gateway, {}};

  // A photo on disk with its display thumbnail, as indexing leaves it.
  qint64 addPhoto(const QString& name, bool keepFile = true) {
    const QString file = dir.filePath(name);
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(0x808040);
    EXPECT_TRUE(image.save(file, "JPEG"));
    MediaItem item = mediaAt(file);
    // The hash is taken from the name and not from the picture, because the pictures made here
    // have the same content and would share a content hash.
    item.fileHash = QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex());
    item.metadata.originalHeight = 48;
    item.metadata.originalWidth = 64;
    // Has to run while the file is still there, which is why `keepFile` is acted on afterwards.
    // The checks here are EXPECT because ASSERT cannot be used in a function that returns a value,
    // so the result is tested again before it is read.
    const auto rendered = awaitTask(thumbnails.process(checkedFileOf(file), item.fileHash));
    EXPECT_TRUE(rendered.has_value());
    if (rendered) item.thumbnailPath = rendered->displayPath;
    if (!keepFile) {
      // Neither the original nor (the service's last resort) the display thumbnail is there.
      QFile::remove(file);
      if (item.thumbnailPath) QFile::remove(*item.thumbnailPath);
    }
    return db->insertMedia(item);
  }

  // Passing the rotation service is what makes the panel's inputs carry a rotate callback.
  std::unique_ptr<DetailPanelController> makeRotatingController() {
    return std::make_unique<DetailPanelController>(*db, shell, timers, [](const QString&) {}, &rotation, nullptr,
                                                   hooks());
  }

  // Listens before the rotation starts: a worker that ends before the rotation awaits it
  // (a missing original, a loaded machine) lets it finish inside the call itself.
  static void listen(DetailPanelController& controller, std::optional<bool>& outcome) {
    QObject::connect(&controller, &DetailPanelController::rotationFinished,
                     [&outcome](bool rotated) { outcome = rotated; });
  }
  // Returns at once when the outcome is already there, so it works for a rotation that ended
  // inside the call as well as for one still running.
  static bool finish(std::optional<bool>& outcome) {
    return pumpUntil([&] { return outcome.has_value(); });
  }
};

TEST_F(DetailPanelRotationTest, TheOpenPhotoShowsItsNewTurn) {
  const QList<qint64> photos{addPhoto(QStringLiteral("a.jpg")), addPhoto(QStringLiteral("b.jpg"))};
  auto controller = makeRotatingController();
  controller->open(photos, 0);
  MediaDetailPanelInputs inputs = controller->panelInputs();
  ASSERT_TRUE(inputs.onRotate);
  std::optional<bool> outcome;
  listen(*controller, outcome);
  // Goes through the callback that the panel's menu entry would use, so the link from the inputs
  // to the controller is tested along with the rotation.
  inputs.onRotate();
  ASSERT_TRUE(finish(outcome));
  EXPECT_TRUE(*outcome);
  // The selected item is the controller's own copy of the row, so it has to be brought up to date
  // after the rotation, from 0 to 1, or the open panel would keep the old turn.
  EXPECT_EQ(controller->selected()->rotationCorrection, 1);
  EXPECT_TRUE(notices.isEmpty());
}

TEST_F(DetailPanelRotationTest, ARotationFinishingAfterTheUserMovedOnChangesNothingVisible) {
  const QList<qint64> photos{addPhoto(QStringLiteral("a.jpg")), addPhoto(QStringLiteral("b.jpg"))};
  auto controller = makeRotatingController();
  controller->open(photos, 0);
  std::optional<bool> outcome;
  listen(*controller, outcome);
  controller->rotate(*controller->selected());
  // The event loop is not run between the two calls, so a result that arrives through it finds the
  // second photo open.
  controller->step(1);
  ASSERT_TRUE(finish(outcome));
  EXPECT_TRUE(*outcome);
  EXPECT_EQ(controller->selected()->id, photos[1]);
  // The result belongs to the first photo. Put on whatever is selected when it arrives, it would
  // turn the second one.
  EXPECT_EQ(controller->selected()->rotationCorrection, 0);
  EXPECT_EQ(db->getMediaById(photos[0])->rotationCorrection, 1);  // stored all the same
}

TEST_F(DetailPanelRotationTest, AnUnreachableOriginalIsSaidSo) {
  const QList<qint64> photos{addPhoto(QStringLiteral("gone.jpg"), false)};
  auto controller = makeRotatingController();
  controller->open(photos, 0);
  std::optional<bool> outcome;
  listen(*controller, outcome);
  controller->rotate(*controller->selected());
  ASSERT_TRUE(finish(outcome));
  EXPECT_FALSE(*outcome);
  EXPECT_EQ(notices, QStringList{QStringLiteral("Couldn't rotate this photo right now. Its original isn't reachable "
                                                "— try again once the photo is available. (4000 ms)")});
  // A failed rotation leaves the correction as it was, so the panel does not show a turn that was
  // not stored.
  EXPECT_EQ(controller->selected()->rotationCorrection, 0);
}

}  // namespace
}  // namespace zentu::testing

#include "detail_panel_test.moc"
