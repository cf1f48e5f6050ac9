// SPDX-License-Identifier: GPL-3.0-or-later
// The worker protocol on a scripted backend: ready and load-failure replies, requests answered in
// order each on its own port, a failed request that costs only itself, the shutdown handshake, a
// worker that does not answer killed after 5 s of virtual time, the kill switch, and the live
// counts.

#include "app/services/inference/inference_exceptions.h"
#include "app/services/inference/inference_worker.h"
#include "app/services/inference/worker_test_support.h"
#include "app/utils/worker_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QThreadPool>

#include <atomic>

#include <poll.h>
#include <pthread.h>
#include <signal.h>

namespace zentu {
namespace {

using ::testing::ElementsAre;
using zentu::testing::BackendScript;
using zentu::testing::pumpUntil;
using zentu::testing::ScriptedBackend;
using zentu::testing::ScriptedRequest;
using zentu::testing::watch;
using zentu::testing::WorkerEnvironmentTest;

struct DetectorTraits {
  using Request = ScriptedRequest;
  using Answer = int;
  using LoadException = FaceDetectionLoadException;
  using InferenceException = FaceDetectionInferenceException;
  static constexpr WorkerKind kind = WorkerKind::FaceDetection;
  static constexpr std::string_view serviceName = "FaceDetectionService";
};
using Worker = InferenceWorker<DetectorTraits>;

ScriptedRequest plain(int value) { return ScriptedRequest{value, "", false}; }
ScriptedRequest held(int value) { return ScriptedRequest{value, "", true}; }
ScriptedRequest failing(int value, std::string text) { return ScriptedRequest{value, std::move(text), false}; }

class InferenceWorkerTest : public WorkerEnvironmentTest {
 protected:
  Worker::BackendFactory factory() {
    return [script = script] { return std::make_unique<ScriptedBackend>(script); };
  }

  std::unique_ptr<Worker> spawnReady() {
    auto spawned = watch(Worker::spawn(factory(), environment()));
    EXPECT_TRUE(pumpUntil([&] { return spawned->done; }));
    EXPECT_EQ(spawned->error, "");
    return spawned->value ? std::move(*spawned->value) : nullptr;
  }

  // The worker thread holds the script until its backend is gone; wait for that so that no test
  // leaves a thread behind.
  void expectWorkerEnded() { EXPECT_TRUE(pumpUntil([&] { return script->hasStep("destroyed"); })); }

  std::shared_ptr<BackendScript> script = std::make_shared<BackendScript>();
};

TEST_F(InferenceWorkerTest, ReadyOrLoadFailureIsTheFirstReply) {
  struct Case {
    std::optional<std::string> loadFailure;
    std::string expectedError;
    int expectedLive;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "", 1},
      {"Bad state: expected 12 yunet outputs; got 9 — model is not yunet-compatible",
       "FaceDetectionLoadException: Bad state: expected 12 yunet outputs; got 9 — model is not yunet-compatible", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expectedError);
    script = std::make_shared<BackendScript>();
    script->loadFailure = c.loadFailure;
    LiveWorkerCounts fresh;
    counts = fresh;
    auto spawned = watch(Worker::spawn(factory(), environment()));
    ASSERT_TRUE(pumpUntil([&] { return spawned->done; }));
    EXPECT_EQ(spawned->error, c.expectedError);
    EXPECT_EQ(counts.live(WorkerKind::FaceDetection), c.expectedLive);
    EXPECT_EQ(counts.live(WorkerKind::TextEncoder), 0);
    if (spawned->value) {
      auto disposed = watch((*spawned->value)->dispose());
      ASSERT_TRUE(pumpUntil([&] { return disposed->done; }));
    }
    // A worker whose load failed has ended by itself after reporting.
    expectWorkerEnded();
  }
}

TEST_F(InferenceWorkerTest, RequestsAreAnsweredInOrderEachOnItsOwnPort) {
  auto worker = spawnReady();
  ASSERT_TRUE(worker);
  // The first holds the worker, so the other two are queued behind it before anything is served.
  auto first = watch(worker->request(held(1)));
  auto second = watch(worker->request(plain(2)));
  auto third = watch(worker->request(plain(3)));
  ASSERT_TRUE(pumpUntil([&] { return script->hasStep("serve 1"); }));
  EXPECT_FALSE(second->done);
  script->openGate();
  ASSERT_TRUE(pumpUntil([&] { return first->done && second->done && third->done; }));
  EXPECT_EQ(first->value, 10);
  EXPECT_EQ(second->value, 20);
  EXPECT_EQ(third->value, 30);
  EXPECT_THAT(script->steps(), ElementsAre("load", "serve 1", "serve 2", "serve 3"));
  auto disposed = watch(worker->dispose());
  ASSERT_TRUE(pumpUntil([&] { return disposed->done; }));
  expectWorkerEnded();
}

TEST_F(InferenceWorkerTest, AFailedRequestDoesNotAffectTheNext) {
  auto worker = spawnReady();
  ASSERT_TRUE(worker);
  auto failed = watch(worker->request(failing(1, "code=2, message=bad input shape")));
  auto next = watch(worker->request(plain(2)));
  ASSERT_TRUE(pumpUntil([&] { return failed->done && next->done; }));
  EXPECT_EQ(failed->error, "FaceDetectionInferenceException: code=2, message=bad input shape");
  EXPECT_FALSE(failed->value);
  EXPECT_EQ(next->value, 20);
  EXPECT_EQ(next->error, "");
  auto disposed = watch(worker->dispose());
  ASSERT_TRUE(pumpUntil([&] { return disposed->done; }));
  expectWorkerEnded();
}

TEST_F(InferenceWorkerTest, ShutdownIsAcknowledgedAndOnlyTheFirstDisposeCounts) {
  auto worker = spawnReady();
  ASSERT_TRUE(worker);
  EXPECT_EQ(counts.live(WorkerKind::FaceDetection), 1);
  auto disposed = watch(worker->dispose());
  ASSERT_TRUE(pumpUntil([&] { return disposed->done; }));
  ASSERT_TRUE(disposed->value);
  EXPECT_EQ(disposed->value->kind, WorkerDisposeOutcome::Kind::Acknowledged);
  EXPECT_EQ(disposed->value->ackText, "released");
  EXPECT_EQ(counts.live(WorkerKind::FaceDetection), 0);
  EXPECT_TRUE(errorLines.empty());
  EXPECT_EQ(timers.pendingCount(), 0u);

  auto again = watch(worker->dispose());
  ASSERT_TRUE(pumpUntil([&] { return again->done; }));
  EXPECT_EQ(again->value->kind, WorkerDisposeOutcome::Kind::AlreadyDisposed);
  EXPECT_EQ(counts.live(WorkerKind::FaceDetection), 0);

  auto late = watch(worker->request(plain(5)));
  ASSERT_TRUE(pumpUntil([&] { return late->done; }));
  EXPECT_EQ(late->error, "FaceDetectionInferenceException: the worker has been disposed");
  expectWorkerEnded();
  EXPECT_THAT(script->steps(), ElementsAre("load", "release", "destroyed"));
}

TEST_F(InferenceWorkerTest, AWorkerThatDoesNotAnswerIsKilledAfterFiveSeconds) {
  auto worker = spawnReady();
  ASSERT_TRUE(worker);
  auto busy = watch(worker->request(held(1)));
  auto queued = watch(worker->request(plain(2)));
  ASSERT_TRUE(pumpUntil([&] { return script->hasStep("serve 1"); }));
  auto disposed = watch(worker->dispose());

  timers.advanceMs(4'999);
  QCoreApplication::processEvents();
  EXPECT_FALSE(disposed->done);
  EXPECT_EQ(counts.live(WorkerKind::FaceDetection), 1);
  timers.advanceMs(1);
  ASSERT_TRUE(pumpUntil([&] { return disposed->done; }));
  EXPECT_EQ(disposed->value->kind, WorkerDisposeOutcome::Kind::TimedOut);
  EXPECT_THAT(errorLines, ElementsAre("FaceDetectionService dispose timed out after 0:00:05.000000; proceeding anyway. "
                                      "ORT cleanup may be incomplete."));
  EXPECT_EQ(counts.live(WorkerKind::FaceDetection), 0);

  // The request queued behind the long one will never be served: it fails instead of hanging.
  ASSERT_TRUE(pumpUntil([&] { return queued->done; }));
  EXPECT_EQ(queued->error, "FaceDetectionInferenceException: the worker ended before it answered");

  // A backend that does not watch the kill switch runs its request to the end; then the worker
  // takes no other message.
  script->openGate();
  ASSERT_TRUE(pumpUntil([&] { return busy->done; }));
  EXPECT_EQ(busy->value, 10);
  expectWorkerEnded();
  EXPECT_THAT(script->steps(), ElementsAre("load", "serve 1", "destroyed"));
  EXPECT_EQ(errorLines.size(), 1u);
}

TEST_F(InferenceWorkerTest, AKilledWorkerIsDisposedAtTheEndOfTheLimit) {
  auto worker = spawnReady();
  ASSERT_TRUE(worker);
  worker->killForTest();
  EXPECT_EQ(counts.live(WorkerKind::FaceDetection), 1);
  expectWorkerEnded();
  auto disposed = watch(worker->dispose(2'000));
  // Nobody can acknowledge any more, but the wait still runs to its limit.
  QCoreApplication::processEvents();
  timers.advanceMs(1'999);
  QCoreApplication::processEvents();
  EXPECT_FALSE(disposed->done);
  timers.advanceMs(1);
  ASSERT_TRUE(pumpUntil([&] { return disposed->done; }));
  EXPECT_EQ(disposed->value->kind, WorkerDisposeOutcome::Kind::TimedOut);
  EXPECT_THAT(errorLines, ElementsAre("FaceDetectionService dispose timed out after 0:00:02.000000; proceeding anyway. "
                                      "ORT cleanup may be incomplete."));
  EXPECT_EQ(counts.live(WorkerKind::FaceDetection), 0);
}

// The worker's thread is made by a thread of the shared pool, never by the caller (the UI thread,
// which must not wait while the kernel makes a thread). A thread starts with a copy of its maker's
// signal mask, so a signal blocked on the caller alone tells which thread made the worker's.
TEST_F(InferenceWorkerTest, TheWorkerThreadIsMadeByThePoolNotByTheCaller) {
  // A pool thread made now, before the caller blocks the signal, is idle and waiting for the spawn
  // (waitForDone would end it).
  std::atomic<bool> ran = false;
  workerPool()->start([&ran] { ran = true; });
  ASSERT_TRUE(pumpUntil([&] { return ran && workerPool()->activeThreadCount() == 0; }));
  sigset_t marker;
  sigemptyset(&marker);
  sigaddset(&marker, SIGUSR2);
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &marker, &before), 0);

  std::atomic<int> madeWithTheCallersMask{-1};
  Worker::BackendFactory checked = [script = script, &madeWithTheCallersMask] {
    sigset_t mine;
    pthread_sigmask(SIG_BLOCK, nullptr, &mine);
    madeWithTheCallersMask = sigismember(&mine, SIGUSR2);
    return std::make_unique<ScriptedBackend>(script);
  };
  auto spawned = watch(Worker::spawn(std::move(checked), environment()));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return spawned->done; }));
  ASSERT_TRUE(spawned->value);
  EXPECT_EQ(madeWithTheCallersMask, 0);

  auto disposed = watch((*spawned->value)->dispose());
  ASSERT_TRUE(pumpUntil([&] { return disposed->done; }));
  expectWorkerEnded();
}

TEST(WorkerKillSwitchTest, RunsEachStopOnceAndWakesWaitsForGood) {
  WorkerKillSwitch killSwitch;
  std::vector<std::string> ran;
  const auto readable = [&] {
    pollfd wait{killSwitch.wakeFd(), POLLIN, 0};
    return ::poll(&wait, 1, 0) == 1;
  };
  killSwitch.add([&] { ran.push_back("before"); });
  const std::uint64_t removed = killSwitch.add([&] { ran.push_back("removed"); });
  killSwitch.remove(removed);
  EXPECT_FALSE(killSwitch.pulled());
  EXPECT_FALSE(readable());

  killSwitch.pull();
  killSwitch.pull();
  EXPECT_TRUE(killSwitch.pulled());
  // A stop added afterwards (a session made while the worker was being killed) runs at once.
  killSwitch.add([&] { ran.push_back("after"); });
  EXPECT_THAT(ran, ElementsAre("before", "after"));
  EXPECT_TRUE(readable());
  EXPECT_TRUE(readable());
}

TEST(WorkerDurationTest, WritesHoursMinutesAndSecondsWithSixDecimals) {
  const std::vector<std::pair<qint64, std::string>> cases = {
      {5'000, "0:00:05.000000"},    {2'000, "0:00:02.000000"},       {180'000, "0:03:00.000000"},
      {1'234, "0:00:01.234000"},    {3'600'000 + 61'001, "1:01:01.001000"}, {0, "0:00:00.000000"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(formatWorkerDuration(ms), text) << ms;
}

TEST(LiveWorkerCountsTest, EachKindCountsApartUnderItsProbeName) {
  LiveWorkerCounts counts;
  counts.started(WorkerKind::TextEncoder);
  counts.started(WorkerKind::TextEncoder);
  counts.started(WorkerKind::Whisper);
  counts.ended(WorkerKind::TextEncoder);
  EXPECT_EQ(counts.live(WorkerKind::TextEncoder), 1);
  EXPECT_EQ(counts.live(WorkerKind::Whisper), 1);
  EXPECT_EQ(counts.live(WorkerKind::FaceDetection), 0);
  EXPECT_EQ(counts.live(WorkerKind::FaceEmbedding), 0);
  EXPECT_STREQ(LiveWorkerCounts::probeName(WorkerKind::FaceDetection), "face_detect_live");
  EXPECT_STREQ(LiveWorkerCounts::probeName(WorkerKind::FaceEmbedding), "face_embed_live");
  EXPECT_STREQ(LiveWorkerCounts::probeName(WorkerKind::TextEncoder), "text_encoder_live");
  EXPECT_STREQ(LiveWorkerCounts::probeName(WorkerKind::Whisper), "whisper_live");
}

}  // namespace
}  // namespace zentu
