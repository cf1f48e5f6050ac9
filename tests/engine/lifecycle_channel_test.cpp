// SPDX-License-Identifier: GPL-3.0-or-later
// The application's end of "zentu/lifecycle", called from the host's end over the engine's
// channels on the event loop.

#include "engine/app_side/lifecycle_channel.h"

#include "engine/channels/channel_pair.h"
#include "engine/channels/method_channel.h"
#include "engine/qt_post.h"

#include "support/manual_timer_source.h"

#include <gtest/gtest.h>

#include <coroutine>
#include <optional>
#include <stdexcept>

namespace zentu::engine {
namespace {

using zentu::testing::pumpUntil;

// Holds a teardown until the test opens it.
class Gate {
 public:
  // A gate that is already open does not suspend at all, so work started after open() runs
  // straight through.
  bool await_ready() const { return _open; }
  // Room for one waiting coroutine only: a second one would replace the first, which would then
  // never be resumed. A test that makes several calls therefore opens the gate beforehand.
  void await_suspend(std::coroutine_handle<> waiting) { _waiting = waiting; }
  void await_resume() const {}
  void open() {
    // Set before resuming, because the coroutine runs on inside resume() and may await the gate
    // again. The handle is taken out first, so opening twice does not resume a coroutine twice.
    _open = true;
    if (auto waiting = std::exchange(_waiting, {})) waiting.resume();
  }

 private:
  bool _open = false;
  std::coroutine_handle<> _waiting;
};

// Calls go from the host's end of the pair to the LifecycleChannel on the application's end, which
// runs one of two callbacks: the teardown or the work before an exit. Each callback counts itself,
// then waits at its gate, so a test can see that the work has begun, check that no answer has come
// yet, and decide when and how it ends.
class LifecycleChannelTest : public ::testing::Test {
 protected:
  QObject context;
  ChannelPair pair{queuedOn(&context)};
  Gate gate;
  int teardowns = 0;
  bool throwing = false;
  Gate exitGate;
  int exitRequests = 0;
  bool exitThrows = false;
  // Optional so that a test can destroy the channel, even while a callback is waiting at its gate.
  std::optional<LifecycleChannel> channel{std::in_place, pair.appEnd(),
                                          [this]() -> QCoro::Task<void> {
                                            // Counted before the gate, so a count of 1 means begun
                                            // and not finished.
                                            ++teardowns;
                                            co_await gate;
                                            // The flag is read only after the gate has opened, so
                                            // the failure happens in a teardown already under way
                                            // and not at its start.
                                            if (throwing) throw std::runtime_error("encoder stuck");
                                          },
                                          [this]() -> QCoro::Task<void> {
                                            ++exitRequests;
                                            co_await exitGate;
                                            if (exitThrows) throw std::runtime_error("disk full");
                                          }};
  std::vector<MethodResult> results;

  void call(const std::string& method) {
    // The MethodChannel lives only for this statement; the answer is stored later, when the loop
    // is pumped. Results stand in the order in which the answers arrive.
    MethodChannel(pair.hostEnd(), LifecycleChannel::kChannel).invokeMethod(method, {}, [this](MethodResult r) {
      results.push_back(std::move(r));
    });
  }
  void settle() {
    // Runs the loop several rounds, as one queued step may post another. An answer sent too early
    // thus has time to show up before a test claims that there is none.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  }
};

TEST_F(LifecycleChannelTest, PrepareToTerminateIsAnsweredWhenTheTeardownHasFinished) {
  call(LifecycleChannel::kPrepareToTerminate);
  ASSERT_TRUE(pumpUntil([this] { return teardowns == 1; }));
  settle();
  // The teardown has begun but is held at the gate, so an answer here would mean the host is told
  // before the work is done.
  EXPECT_TRUE(results.empty());
  gate.open();
  ASSERT_TRUE(pumpUntil([this] { return !results.empty(); }));
  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(results[0].kind, MethodResult::Kind::success);
  EXPECT_TRUE(results[0].value.isNull());
}

TEST_F(LifecycleChannelTest, OtherMethodsAreAnsweredWithSuccessAtOnce) {
  // An unknown name and an empty one are treated alike. The gate stays closed throughout, so these
  // answers cannot depend on a teardown.
  for (const char* method : {"didChangeAppLifecycleState", "prepare", ""}) call(method);
  ASSERT_TRUE(pumpUntil([this] { return results.size() == 3; }));
  for (const MethodResult& result : results) {
    EXPECT_EQ(result.kind, MethodResult::Kind::success);
    EXPECT_TRUE(result.value.isNull());
  }
  EXPECT_EQ(teardowns, 0);
}

TEST_F(LifecycleChannelTest, ATeardownThatThrowsIsAnsweredWithAnError) {
  throwing = true;
  call(LifecycleChannel::kPrepareToTerminate);
  ASSERT_TRUE(pumpUntil([this] { return teardowns == 1; }));
  gate.open();
  ASSERT_TRUE(pumpUntil([this] { return !results.empty(); }));
  EXPECT_EQ(results[0].kind, MethodResult::Kind::error);
  EXPECT_EQ(results[0].error.code, LifecycleChannel::kTeardownFailedCode);
  // The message is the text of the exception, passed on unchanged.
  EXPECT_EQ(results[0].error.message, "encoder stuck");
}

TEST_F(LifecycleChannelTest, ASecondCallRunsTheTeardownAgain) {
  // Opened first because the gate holds only one waiting coroutine and two teardowns are about to
  // run.
  gate.open();
  call(LifecycleChannel::kPrepareToTerminate);
  call(LifecycleChannel::kPrepareToTerminate);
  ASSERT_TRUE(pumpUntil([this] { return results.size() == 2; }));
  EXPECT_EQ(teardowns, 2);
}

TEST_F(LifecycleChannelTest, ATeardownUnderWayStillAnswersWhenTheChannelIsGone) {
  call(LifecycleChannel::kPrepareToTerminate);
  ASSERT_TRUE(pumpUntil([this] { return teardowns == 1; }));
  // The teardown is suspended at the gate when its channel is destroyed. It must still be able to
  // finish and answer, so the answer cannot depend on the channel object.
  channel.reset();
  gate.open();
  ASSERT_TRUE(pumpUntil([this] { return !results.empty(); }));
  EXPECT_EQ(results[0].kind, MethodResult::Kind::success);
}

// The exit request is answered "exit" once the work before the exit has ended, and even when
// that work failed; it never starts the teardown.
TEST_F(LifecycleChannelTest, AnExitRequestIsAnsweredExitOnceTheWorkBeforeTheExitHasEnded) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing" : "succeeding");
    // Both rounds share the fixture, so the results and the count go back to empty and zero;
    // otherwise the waits below would be satisfied by the first round.
    results.clear();
    exitRequests = 0;
    // An opened gate stays open, so each round needs a fresh one to hold the work again.
    exitGate = Gate();
    exitThrows = fails;
    call(LifecycleChannel::kRequestAppExit);
    ASSERT_TRUE(pumpUntil([this] { return exitRequests == 1; }));
    settle();
    EXPECT_TRUE(results.empty());
    exitGate.open();
    ASSERT_TRUE(pumpUntil([this] { return !results.empty(); }));
    EXPECT_EQ(results[0].kind, MethodResult::Kind::success);
    // The same answer in both rounds: a failure such as "disk full" is not passed to the host,
    // which would otherwise not hear that it may exit.
    EXPECT_EQ(results[0].value, EncodableValue(EncodableMap{{EncodableValue("response"), EncodableValue("exit")}}));
    EXPECT_EQ(teardowns, 0);
  }
}

TEST_F(LifecycleChannelTest, WithoutTheChannelTheHostHearsNotImplementedAtOnce) {
  channel.reset();
  call(LifecycleChannel::kPrepareToTerminate);
  ASSERT_TRUE(pumpUntil([this] { return !results.empty(); }));
  // With no handler on the application's end the call is still answered. This differs from an
  // unknown method on a living channel, which is answered with success.
  EXPECT_EQ(results[0].kind, MethodResult::Kind::notImplemented);
  EXPECT_EQ(teardowns, 0);
}

}  // namespace
}  // namespace zentu::engine
