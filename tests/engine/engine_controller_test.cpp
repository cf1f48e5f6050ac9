// SPDX-License-Identifier: GPL-3.0-or-later
// The engine controller with a stand-in application library: loading and its failures, the
// entry's arguments, the first frame's order, the channels and the lifecycle.

#include "engine/engine_controller.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibrary>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>

#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

namespace zentu::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs the engine controller against a small application library and judges it by an ordered list
// of text lines. The fixture hands the library a recorder, and both the library and the tests' own
// callbacks write through it, so one list shows the order of events on both sides. Tests turn the
// event loop until an awaited line appears, or expect it at once where the controller must act
// without delay, and clear the list between phases. The list is global because the recorder is a
// plain function pointer and can carry no state.
std::vector<std::string> records;
// Copies the text, since the library's pointer is good only during the call.
void record(const char* line) { records.emplace_back(line); }

// These are data folders, not library files: the library is app.so inside them.
const QString kFakeApp = QStringLiteral(ZENTU_FAKE_APP_DATA);
const QString kWithoutEntry = QStringLiteral(ZENTU_FAKE_APP_WITHOUT_ENTRY_DATA);

// Runs queued work until `done` holds; no waiting on real time.
bool runUntil(const std::function<bool()>& done) {
  // The limit of 1000 turns makes a condition that never holds end in false and not in a hang. The
  // condition is checked before each turn, so nothing runs if it holds already.
  for (int turn = 0; turn < 1000 && !done(); ++turn) QCoreApplication::processEvents();
  return done();
}

bool contains(const std::string& line) { return std::find(records.begin(), records.end(), line) != records.end(); }

std::vector<std::string> recordsStartingWith(const std::string& prefix) {
  std::vector<std::string> matching;
  for (const std::string& line : records) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (line.rfind(prefix, 0) == 0) matching.push_back(line);
  }
  return matching;
}

class EngineControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list outlives each test, so lines from the previous one must go first.
    records.clear();
    // Resolving the symbol loads the library, and QLibrary's destructor does not unload it. The
    // recorder set here is therefore still in place when the controller opens the same file.
    QLibrary fake(kFakeApp + QStringLiteral("/app.so"));
    auto setRecorder = reinterpret_cast<void (*)(void (*)(const char*))>(fake.resolve("zentu_fake_app_set_recorder"));
    ASSERT_NE(setRecorder, nullptr) << fake.errorString().toStdString();
    setRecorder(&record);
  }

  std::unique_ptr<EngineController> create(const QStringList& arguments) {
    QString error;
    auto controller = EngineController::create(kFakeApp, arguments, &error);
    // This records a failure but does not end the test, so a null controller can still be returned
    // to the caller.
    EXPECT_TRUE(controller) << error.toStdString();
    return controller;
  }
};

struct FailureCase {
  const char* name;
  // Receives an empty temporary folder, which a case may fill, use as it is or ignore.
  std::function<QString(const QTemporaryDir&)> dataFolder;
  QStringList arguments;
  const char* reason;
};

// Each case gets one step further than the last: no file, a file that does not load, a library
// without the entry, and an entry that runs but answers other than 0.
const FailureCase kFailureCases[] = {
    {"no_library", [](const QTemporaryDir& dir) { return dir.path(); }, {}, "no application library at"},
    {"not_a_library",
     [](const QTemporaryDir& dir) {
       QFile file(dir.filePath(QStringLiteral("app.so")));
       if (file.open(QIODevice::WriteOnly)) file.write("not a shared object");
       return dir.path();
     },
     {},
     "cannot load the application library"},
    {"no_entry", [](const QTemporaryDir&) { return kWithoutEntry; }, {}, "has no entry zentu_app_main"},
    {"entry_fails", [](const QTemporaryDir&) { return kFakeApp; }, {QStringLiteral("answer=3")},
     "the application's entry answered 3"},
};

class EngineControllerFailureTest : public EngineControllerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(EngineControllerFailureTest, CreateAnswersNullWithTheReason) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QString error;
  const auto controller = EngineController::create(GetParam().dataFolder(dir), GetParam().arguments, &error);
  EXPECT_EQ(controller, nullptr);
  EXPECT_THAT(error.toStdString(), HasSubstr(GetParam().reason));
}

INSTANTIATE_TEST_SUITE_P(Failures, EngineControllerFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineControllerTest, TheEntryGetsTheArgumentsAndTheAssetsFolder) {
  const auto controller = create({QStringLiteral("one"), QStringLiteral("zw\u00f6lf")});
  ASSERT_TRUE(controller);
  // The arguments reach the entry as UTF-8: U+00F6 in the QString arrives as the bytes C3 B6.
  EXPECT_TRUE(contains("entry one zw\xc3\xb6lf"));
  EXPECT_TRUE(contains("assets " + (kFakeApp + QStringLiteral("/assets")).toStdString()));
}

TEST_F(EngineControllerTest, TheFirstFrameIsPaintedThenTheHostThenTheApplicationHearOfIt) {
  const auto controller = create({QStringLiteral("run-app")});
  ASSERT_TRUE(controller);
  // Set after create() returns and still in time for the first frame, because the entry only
  // queued the making of its root.
  controller->setNextFrameCallback([] { record("host next frame"); });
  EXPECT_FALSE(contains("run app"));  // the entry returned before the root was made
  // This is the last line expected, so the earlier ones are already in the list.
  ASSERT_TRUE(runUntil([] { return contains("app first frame 2"); }));
  std::vector<std::string> frames;
  for (const std::string& line : records) {
    // Entry, assets and observer lines are left out, so that the exact match covers only the order
    // around the first frame.
    if (line.rfind("observer", 0) != 0 && line.rfind("entry", 0) != 0 && line.rfind("assets", 0) != 0) {
      frames.push_back(line);
    }
  }
  EXPECT_THAT(frames,
              ElementsAre("run app", "root painted", "host next frame", "app first frame 1", "app first frame 2"));
  // The root sits in the view.
  auto* root = controller->view()->findChild<QWidget*>(QStringLiteral("fakeRoot"));
  ASSERT_NE(root, nullptr);
  // Each callback ran once.
  records.clear();
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(recordsStartingWith("app first frame").empty());
  EXPECT_FALSE(contains("host next frame"));
}

TEST_F(EngineControllerTest, ACallbackSetAfterTheFirstFrameStillHearsOfAFrame) {
  const auto controller = create({QStringLiteral("run-app")});
  ASSERT_TRUE(runUntil([] { return contains("app first frame 2"); }));
  bool heard = false;
  controller->setNextFrameCallback([&heard] { heard = true; });
  // The callback is not run inside the setter, even though a frame has already been shown.
  EXPECT_FALSE(heard);
  // Nothing in the test changes the view, so the controller has to see to it that another frame
  // comes.
  EXPECT_TRUE(runUntil([&heard] { return heard; }));
}

TEST_F(EngineControllerTest, TheHostsMessagesReachTheApplicationAndBack) {
  const auto controller = create({QStringLiteral("echo")});
  ASSERT_TRUE(controller);
  std::optional<Bytes> answer;
  controller->messenger().send("fake/echo", Bytes{1, 2, 3}, [&answer](const Bytes& a) { answer = a; });
  EXPECT_FALSE(answer);  // queued, never inside send
  ASSERT_TRUE(runUntil([&answer] { return answer.has_value(); }));
  EXPECT_EQ(*answer, (Bytes{1, 2, 3}));
  // A channel nobody serves answers empty.
  std::optional<Bytes> unserved;
  controller->messenger().send("zentu/launch", Bytes{9}, [&unserved](const Bytes& a) { unserved = a; });
  ASSERT_TRUE(runUntil([&unserved] { return unserved.has_value(); }));
  EXPECT_TRUE(unserved->empty());
}

TEST_F(EngineControllerTest, ObserversHearTheViewShownAndHiddenAndTheEndInRegistrationOrder) {
  auto controller = create({});
  ASSERT_TRUE(controller);
  QWidget window;
  controller->view()->setParent(&window);
  window.show();
  // Observer 2 was registered last, so once it has been told, observer 1 has been too.
  ASSERT_TRUE(runUntil([] { return recordsStartingWith("observer 2").size() >= 1; }));
  const std::vector<std::string> shown = recordsStartingWith("observer");
  ASSERT_EQ(shown.size(), 2U);
  EXPECT_NE(shown[0], "observer 1 hidden");
  // The state begins at position 11, after "observer 1 ", so "observer 1 resumed" gives "resumed".
  // Which visible state comes can depend on the window getting focus, so the test asks only that
  // it is not hidden and is the same for both.
  EXPECT_EQ(shown[0].substr(11), shown[1].substr(11));
  EXPECT_EQ(shown[0].substr(0, 10), "observer 1");

  records.clear();
  window.hide();
  // Checked without turning the loop: the observers are told inside hide().
  EXPECT_THAT(recordsStartingWith("observer"), ElementsAre("observer 1 hidden", "observer 2 hidden"));

  records.clear();
  controller.reset();
  EXPECT_THAT(recordsStartingWith("observer"), ElementsAre("observer 1 detached", "observer 2 detached"));
}

// A minimised window keeps its widgets visible to Qt, but for the application it is out of sight
// until it is restored.
TEST_F(EngineControllerTest, MinimisingTheWindowHidesTheViewAndRestoringItShowsItAgain) {
  auto controller = create({});
  ASSERT_TRUE(controller);
  QWidget window;
  controller->view()->setParent(&window);
  window.show();
  ASSERT_TRUE(runUntil([] { return recordsStartingWith("observer 2").size() >= 1; }));
  // Remembered, not spelled out, so that the restored state can be compared with whatever this
  // platform gave at first.
  const std::string shownState = recordsStartingWith("observer 1").back().substr(11);
  ASSERT_NE(shownState, "hidden");

  records.clear();
  window.setWindowState(Qt::WindowMinimized);
  EXPECT_THAT(recordsStartingWith("observer"), ElementsAre("observer 1 hidden", "observer 2 hidden"));

  records.clear();
  window.setWindowState(Qt::WindowNoState);
  EXPECT_THAT(recordsStartingWith("observer"),
              ElementsAre("observer 1 " + shownState, "observer 2 " + shownState));
}

// The application's own object uses the host as it goes, so it goes while the host still works:
// after "detached", before the channels.
TEST_F(EngineControllerTest, TheApplicationsOwnObjectGoesWithTheControllerAfterDetached) {
  auto controller = create({QStringLiteral("adopt")});
  ASSERT_TRUE(controller);
  // Drops the entry's lines, so that the match below covers the whole teardown and nothing else.
  records.clear();
  controller.reset();
  EXPECT_THAT(records, ElementsAre("observer 1 detached", "observer 2 detached", "held object released"));
}

TEST_F(EngineControllerTest, TheViewGoesWithTheControllerUnlessItsWindowTookIt) {
  auto controller = create({});
  // QPointer turns null when the widget is deleted, which shows that the controller deletes a view
  // nobody else has taken.
  QPointer<QWidget> view = controller->view();
  controller.reset();
  EXPECT_TRUE(view.isNull());

  controller = create({});
  auto window = std::make_unique<QWidget>();
  controller->view()->setParent(window.get());
  // A QWidget deletes its children, so the view goes here while the controller is still alive, and
  // the controller must not delete it again.
  window.reset();
  controller.reset();  // the view went with its window; nothing is deleted twice
}

}  // namespace
}  // namespace zentu::engine
