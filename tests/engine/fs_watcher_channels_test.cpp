// SPDX-License-Identifier: GPL-3.0-or-later
// The folder watcher over the engine's channels on real folders: the host's server over inotify
// on one end, the application's client, transport and WatcherService on the other.

#include "engine/app_side/fs_watcher_channel_client.h"
#include "engine/channels/channel_pair.h"
#include "engine/channels/method_channel.h"
#include "engine/host_side/fs_watcher_channel_server.h"
#include "engine/qt_post.h"

#include "app/services/ingest/platform_fs_event_transport.h"
#include "app/services/ingest/watcher_service.h"

#include "support/await_task.h"
#include "support/manual_timer_source.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace zentu::engine {
namespace {

using zentu::testing::awaitTask;
using zentu::testing::pumpUntil;

// Appending creates the file when it is missing and keeps what an existing one holds. The failed
// open is a fatal assertion inside a void helper, so it ends only this helper and the calling test
// goes on. The file is closed when the local QFile goes out of scope, on return.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
  file.write(bytes);
}

// Drives both ends in one process: a change under root() is seen by the server's watcher, crosses
// the channel pair to the client, comes out of the transport as a raw event and reaches the
// service, which settles it. Each member is built from ones declared above it, so the declaration
// order has to stay: pair, then server and client, then transport, then service. Tests look at the
// host through server->watcher() and at the application through raw and settled.
class FsWatcherChannelsTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QObject context;
  // Delivery is queued on this object's event loop, so a test has to pump or await before it can
  // look at an answer or an event.
  ChannelPair pair{queuedOn(&context)};
  // Optional so that a test can take the host's side away, or build it again with other options,
  // while the application's side stays as it is.
  std::optional<FsWatcherChannelServer> server{std::in_place, pair.hostEnd()};
  FsWatcherChannelClient client{pair.appEnd()};
  PlatformFsEventTransport transport{client};
  // Time stands still until a test advances it, so settling never depends on how fast the machine
  // is.
  zentu::testing::ManualTimerSource timers;
  WatcherService service{transport, timers};
  std::vector<std::pair<QString, QString>> raw;  // path, kind
  std::vector<WatcherEvent> settled;

  // A folder inside the temporary one, not the temporary one itself, so that tests can watch its
  // parent or put a sibling next to it.
  QString root() const { return dir.filePath(QStringLiteral("root")); }
  QString at(const QString& relative) const { return root() + u'/' + relative; }

  void SetUp() override {
    ASSERT_TRUE(QDir().mkpath(root()));
    // Listens before the service has handled anything, so raw holds each event as the transport
    // reports it, unsettled and in order of arrival. The settled list below holds what the service
    // makes of them.
    QObject::connect(&transport, &FsEventTransport::rawEvent, [this](const QVariant& event) {
      const QVariantMap map = event.toMap();
      raw.emplace_back(map.value(QStringLiteral("path")).toString(), map.value(QStringLiteral("kind")).toString());
    });
    QObject::connect(&service, &WatcherService::settled, [this](const WatcherEvent& e) { settled.push_back(e); });
  }

  // Speaks to the channel directly, past the client and the service, so that a test can send
  // arguments of any shape and see the plain answer. The MethodChannel is a temporary that is gone
  // before the answer arrives; the callback fills the local result while the loop is pumped.
  MethodResult call(const std::string& method, const EncodableValue& arguments) {
    std::optional<MethodResult> result;
    MethodChannel(pair.appEnd(), "zentu.fs_watcher").invokeMethod(method, arguments, [&result](MethodResult r) {
      result = std::move(r);
    });
    EXPECT_TRUE(pumpUntil([&result] { return result.has_value(); }));
    // Without an answer the expectation above has already failed; this returns an error result, so
    // callers never read an empty optional.
    return result.value_or(MethodResult::failed({"no answer", std::nullopt, {}}));
  }

  bool sawRaw(const QString& path, const QString& kind) const {
    return std::find(raw.begin(), raw.end(), std::make_pair(path, kind)) != raw.end();
  }
};

TEST_F(FsWatcherChannelsTest, AFileWrittenInAWatchedFolderSettlesInTheService) {
  awaitTask(service.start({root()}));
  writeFile(at(QStringLiteral("a.jpg")), "jpeg");
  // Time may only be advanced once the event is pending, because settling is counted from then.
  // Creating the file and writing to it concern one path, so they make one pending entry.
  ASSERT_TRUE(pumpUntil([this] { return service.pendingCount() == 1; }));
  timers.advanceMs(WatcherService::kSettleMs);
  ASSERT_TRUE(pumpUntil([this] { return !settled.empty(); }));
  EXPECT_EQ(settled[0].path, at(QStringLiteral("a.jpg")));
  // The kind is left open between the remaining ones, since creating and writing a file can be
  // reported as more than one change.
  EXPECT_NE(settled[0].kind, WatcherEventKind::deleted);
}

TEST_F(FsWatcherChannelsTest, ARenameIsDeletedThenCreatedInOrder) {
  // Written before the watch starts, so its creation is not reported and raw[0] belongs to the
  // rename.
  writeFile(at(QStringLiteral("old.jpg")), "jpeg");
  awaitTask(service.start({root() + u'/'}));  // a trailing separator gives no doubled one
  ASSERT_TRUE(QFile::rename(at(QStringLiteral("old.jpg")), at(QStringLiteral("new.jpg"))));
  ASSERT_TRUE(pumpUntil([this] { return raw.size() >= 2; }));
  // Read from the raw events, as the order within the pair is what counts here: the old path goes
  // before the new one appears.
  EXPECT_EQ(raw[0], std::make_pair(at(QStringLiteral("old.jpg")), QStringLiteral("deleted")));
  EXPECT_EQ(raw[1], std::make_pair(at(QStringLiteral("new.jpg")), QStringLiteral("created")));
}

TEST_F(FsWatcherChannelsTest, StopAndTheHostsShutdownEndEveryWatch) {
  QDir().mkpath(at(QStringLiteral("sub")));
  awaitTask(service.start({root()}));
  // One watch for root and one for "sub": each folder in the tree has its own.
  EXPECT_EQ(server->watcher().watchCount(), 2);
  awaitTask(service.stop());
  EXPECT_EQ(server->watcher().watchCount(), 0);

  awaitTask(service.start({root()}));
  EXPECT_EQ(server->watcher().watchCount(), 2);
  // Called on the host directly, without a request from the application. The count is read right
  // after it with no pumping, so the watches must be gone when the call returns.
  server->stopWatching();
  EXPECT_EQ(server->watcher().watchCount(), 0);
}

// The arguments are a function because the root path is known only once the fixture has made its
// temporary folder. The number is the count of watches expected after the start.
struct StartCase {
  const char* name;
  std::function<EncodableValue(const QString& root)> arguments;
  int watches;
};

// The cases fall in two groups. A list under "paths" is used as far as its elements allow;
// anything else, whether no map, no "paths" or "paths" that is no list, leaves zero watches and is
// still no error.
const StartCase kStartCases[] = {
    {"paths", [](const QString& r) { return EncodableValue(EncodableMap{{"paths", EncodableList{r.toStdString()}}}); }, 1},
    // Waited for by one watch on the folder above it.
    {"a_missing_folder_is_waited_for",
     [](const QString& r) {
       // The missing folder comes first, so it also shows that it does not keep the next path from
       // being watched: one waiting watch and one on root make 2.
       return EncodableValue(EncodableMap{{"paths", EncodableList{r.toStdString() + "/missing", r.toStdString()}}});
     },
     2},
    {"the_same_folder_twice",
     [](const QString& r) {
       // Repeated paths are not merged in the count: root has no subfolders here, yet listing it
       // twice gives 2.
       return EncodableValue(EncodableMap{{"paths", EncodableList{r.toStdString(), r.toStdString()}}});
     },
     2},
    {"elements_that_are_not_text_are_skipped",
     [](const QString& r) {
       // The number and the null are passed over and do not spoil the list, leaving root alone
       // with 1 watch.
       return EncodableValue(EncodableMap{{"paths", EncodableList{7, EncodableValue(), r.toStdString()}}});
     },
     1},
    {"not_a_map_stops_everything", [](const QString& r) { return EncodableValue(EncodableList{r.toStdString()}); }, 0},
    {"an_empty_map_stops_everything", [](const QString&) { return EncodableValue(EncodableMap{}); }, 0},
    {"paths_not_a_list", [](const QString& r) { return EncodableValue(EncodableMap{{"paths", r.toStdString()}}); }, 0},
};

// Takes the parameter through WithParamInterface because the fixture already derives from
// ::testing::Test; TestWithParam would bring in a second such base.
class FsWatcherStartTest : public FsWatcherChannelsTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(FsWatcherStartTest, StartAnswersSuccessAndWatchesWhatItCan) {
  // Something watched before, which every start replaces.
  ASSERT_TRUE(call("start", EncodableMap{{"paths", EncodableList{dir.path().toStdString()}}}).isSuccess());
  ASSERT_EQ(server->watcher().watchCount(), 2);  // the temporary folder and root inside it
  // The count can be read as soon as the answer is here, so the answer must come after the walk
  // has ended.
  const MethodResult result = call("start", GetParam().arguments(root()));
  EXPECT_EQ(result.kind, MethodResult::Kind::success);
  EXPECT_TRUE(result.value.isNull());
  EXPECT_EQ(server->watcher().watchCount(), GetParam().watches);
}

// The name becomes part of the test's name, so it has to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Starts, FsWatcherStartTest, ::testing::ValuesIn(kStartCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FsWatcherChannelsTest, AnUnknownMethodIsNotImplemented) {
  EXPECT_EQ(call("pause", {}).kind, MethodResult::Kind::notImplemented);
  // Stopping needs neither arguments nor an earlier start.
  EXPECT_EQ(call("stop", {}).kind, MethodResult::Kind::success);
}

TEST_F(FsWatcherChannelsTest, StartsAreWalkedInTheOrderAsked) {
  QDir().mkpath(at(QStringLiteral("a/b/c")));
  const std::string other = dir.filePath(QStringLiteral("other")).toStdString();
  QDir().mkpath(QString::fromStdString(other));
  std::vector<MethodResult> results;
  MethodChannel calls(pair.appEnd(), "zentu.fs_watcher");
  // Both starts are sent without waiting in between, so the second is asked while the first may
  // still be unwalked. The folders of the first must not remain once both are answered.
  calls.invokeMethod("start", EncodableMap{{"paths", EncodableList{root().toStdString()}}},
                     [&results](MethodResult r) { results.push_back(r); });
  calls.invokeMethod("start", EncodableMap{{"paths", EncodableList{other}}},
                     [&results](MethodResult r) { results.push_back(r); });
  ASSERT_TRUE(pumpUntil([&results] { return results.size() == 2; }));
  EXPECT_EQ(server->watcher().watchCount(), 1);  // "other" alone, not root's four folders
  calls.invokeMethod("start", EncodableMap{{"paths", EncodableList{root().toStdString()}}},
                     [&results](MethodResult r) { results.push_back(r); });
  calls.invokeMethod("stop", {}, [&results](MethodResult r) { results.push_back(r); });
  // The results add up over the whole test, so 4 means that this start and stop have been answered
  // as well.
  ASSERT_TRUE(pumpUntil([&results] { return results.size() == 4; }));
  EXPECT_EQ(server->watcher().watchCount(), 0);
}

TEST_F(FsWatcherChannelsTest, AFolderRenamedReachesTheServiceAsAMove) {
  // The inner folder gives the renamed one a watched subtree, so more than a single watch is
  // affected by the move.
  QDir().mkpath(at(QStringLiteral("a/in")));
  awaitTask(service.start({root()}));
  ASSERT_TRUE(QDir().rename(at(QStringLiteral("a")), at(QStringLiteral("b"))));
  // The move is told at once, without settling.
  ASSERT_TRUE(pumpUntil([this] { return !settled.empty(); }));
  // A moved event carries the new path first and the old one last. The timers are never advanced
  // in this test.
  EXPECT_EQ(settled[0], (WatcherEvent{at(QStringLiteral("b")), WatcherEventKind::moved, at(QStringLiteral("a"))}));
}

TEST_F(FsWatcherChannelsTest, AStopAskedDuringAWalkIsAnsweredWithoutWaitingForIt) {
  for (int i = 0; i < 60; ++i) QDir().mkpath(at(QStringLiteral("%1").arg(i)));
  // The walk is held at its tenth folder until a later request is made.
  std::atomic<int> walked{0};
  // The hook is called after each watched folder and holds up the walk while this test goes on
  // pumping, which is why the counter they share is atomic.
  InotifyFolderWatcher::Options options;
  options.afterFolderWatched = [this, &walked] {
    // The first nine calls only count. The tenth finds 9 and goes on to the wait below; after that
    // the counter is past 9, so later calls count and return again.
    if (walked.load() != 9) {
      ++walked;
      return;
    }
    // The walk's number is read before the tenth folder is announced: a stop asked as soon as
    // the test sees it must count as the later request, not as the one being walked.
    const std::uint64_t walking = server->watcher().latestRequest();
    ++walked;
    // Ends the wait after ten seconds if no later request comes, so a failure shows up as a failed
    // expectation and not as a hang.
    const QDeadlineTimer limit(10'000);
    while (server->watcher().latestRequest() == walking && !limit.hasExpired()) std::this_thread::yield();
  };
  server.reset();
  // The options are taken when the server is built, so it has to be replaced; the old one is gone
  // before the new one takes over the same host end.
  server.emplace(pair.hostEnd(), options);
  std::vector<MethodResult> results;
  MethodChannel calls(pair.appEnd(), "zentu.fs_watcher");
  calls.invokeMethod("start", EncodableMap{{"paths", EncodableList{root().toStdString()}}},
                     [&results](MethodResult r) { results.push_back(r); });
  ASSERT_TRUE(pumpUntil([&walked] { return walked.load() >= 10; }));
  calls.invokeMethod("stop", {}, [&results](MethodResult r) { results.push_back(r); });
  ASSERT_TRUE(pumpUntil([&results] { return results.size() == 2; }));
  EXPECT_TRUE(results[1].isSuccess());
  // Ten folders were walked when the stop was asked. One more is allowed for a step already under
  // way when the wait ended; a walk that ran on would reach 61.
  EXPECT_LE(walked.load(), 11);  // of 61 folders
  EXPECT_EQ(server->watcher().watchCount(), 0);
}

TEST_F(FsWatcherChannelsTest, AHostWithoutTheWatcherLeavesTheServiceWithoutEventsAndWithoutError) {
  // With the server gone, nothing on the host's end handles the channel's calls.
  server.reset();
  EXPECT_NO_THROW(awaitTask(service.start({root()})));
  EXPECT_NO_THROW(awaitTask(service.stop()));
  try {
    // The same call made straight on the client does report the missing handler, so the quiet
    // start and stop above come from the layers over it.
    awaitTask(client.invokeMethod(QStringLiteral("start"), QVariant()));
    ADD_FAILURE() << "answered";
  } catch (const ChannelError& e) {
    EXPECT_EQ(e.kind(), ChannelError::Kind::missingHandler);
  }
}

}  // namespace
}  // namespace zentu::engine
