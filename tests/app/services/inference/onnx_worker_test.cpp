// SPDX-License-Identifier: GPL-3.0-or-later
// The worker frame on the real ONNX Runtime, over tiny models that
// tests/fixtures/make_onnx_models.py makes at test time: answers, a failed run followed by a good
// one, the shutdown, a killed worker's run that stops, and every way a load can fail (with a clear
// failure, never a crash).

#include "app/services/inference/inference_exceptions.h"
#include "app/services/inference/inference_worker.h"
#include "app/services/inference/onnx_model_backend.h"
#include "app/services/inference/onnx_session.h"
#include "app/services/inference/worker_test_support.h"
#include "support/tiny_model_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace zentu {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using zentu::testing::pumpUntil;
using zentu::testing::TinyModelFolder;
using zentu::testing::watch;
using zentu::testing::WorkerEnvironmentTest;

// Drives the generic inference worker end to end: a test spawns one, pumps until the watched task
// is done, then compares the answer or the error text. EncoderTraits binds the worker to raw ONNX
// inputs and outputs and to the text encoder's exception types, whose names start the expected
// error texts. The usual order is spawn, run, then disposeAcknowledged, with the live count
// checked around it. The kill test swaps in CountedBackend, whose RunCount is shared between the
// test and the worker threads. The last test leaves workers out and makes sessions directly on
// plain threads.
struct EncoderTraits {
  using Request = std::vector<OnnxInput>;
  using Answer = std::vector<OnnxOutput>;
  using LoadException = TextEncoderLoadException;
  using InferenceException = TextEncoderInferenceException;
  static constexpr WorkerKind kind = WorkerKind::TextEncoder;
  static constexpr std::string_view serviceName = "TextEncoderService";
};
using EncoderWorker = InferenceWorker<EncoderTraits>;

class OnnxWorkerTest : public WorkerEnvironmentTest {
 protected:
  static void SetUpTestSuite() { models.make(); }
  static void TearDownTestSuite() { models.remove(); }
  static std::string model(const char* name) { return models.model(name); }

  // Returns the watch for a failed load as well, so a caller must look at error or value before it
  // takes the worker out. Running out of the 30 seconds is a non-fatal failure, since a fatal
  // assertion needs a function that returns void.
  std::shared_ptr<zentu::testing::Watched<std::unique_ptr<EncoderWorker>>> spawn(std::string library, std::string modelPath) {
    // The factory owns copies of both strings, so it does not depend on this call's parameters
    // when the worker comes to use it.
    auto spawned = watch(EncoderWorker::spawn(
        [library, modelPath] { return std::make_unique<OnnxModelBackend>(library, modelPath); }, environment()));
    EXPECT_TRUE(pumpUntil([&] { return spawned->done; }, 30'000));
    return spawned;
  }

  // Waits for one answer at a time; a failed request comes back with its text in error and is not
  // itself a test failure.
  std::shared_ptr<zentu::testing::Watched<std::vector<OnnxOutput>>> run(EncoderWorker& worker, std::vector<OnnxInput> inputs) {
    auto answered = watch(worker.request(std::move(inputs)));
    EXPECT_TRUE(pumpUntil([&] { return answered->done; }, 30'000));
    return answered;
  }

  // The fatal assertion keeps value from being read before the task is done, but it leaves this
  // helper only: the calling test goes on.
  void disposeAcknowledged(EncoderWorker& worker) {
    auto disposed = watch(worker.dispose());
    ASSERT_TRUE(pumpUntil([&] { return disposed->done; }, 30'000));
    EXPECT_EQ(disposed->value->kind, WorkerDisposeOutcome::Kind::Acknowledged);
  }

  // One folder for the whole suite, made before its first test and removed after its last, so
  // tests must leave the files in it unchanged.
  static inline TinyModelFolder models;
};

// The input is named "x" for each model fed through here. The shape's product has to agree with
// the number of values: {1, 3} goes with three, {1, 64} with 64.
OnnxInput floats(std::vector<int64_t> shape, std::vector<float> values) { return {"x", std::move(shape), std::move(values)}; }

TEST_F(OnnxWorkerTest, ServesNamedOutputsAndGoesOnAfterAFailedRun) {
  auto spawned = spawn(defaultOnnxRuntimeLibraryPath(), model("matmul.onnx"));
  ASSERT_EQ(spawned->error, "");
  EncoderWorker& worker = **spawned->value;
  EXPECT_EQ(counts.live(WorkerKind::TextEncoder), 1);

  // A wrong shape fails in the runtime; the session serves the next request as before.
  auto wrong = run(worker, {floats({1, 4}, {1, 2, 3, 4})});
  // Compares the start alone, because what follows "message=" is the runtime's own wording.
  EXPECT_THAT(wrong->error, StartsWith("TextEncoderInferenceException: code=2, message="));
  auto good = run(worker, {floats({1, 3}, {1, 2, 3})});
  ASSERT_EQ(good->error, "");
  const std::vector<OnnxOutput>& outputs = *good->value;
  // Fatal, so that the indexing below cannot run past a shorter list.
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].name, "y");
  EXPECT_THAT(outputs[0].shape, ElementsAre(1, 2));
  EXPECT_THAT(outputs[0].values, ElementsAre(22.0f, 28.0f));
  EXPECT_EQ(outputs[1].name, "x_copy");
  EXPECT_THAT(outputs[1].values, ElementsAre(1.0f, 2.0f, 3.0f));

  disposeAcknowledged(worker);
  EXPECT_EQ(counts.live(WorkerKind::TextEncoder), 0);
  EXPECT_TRUE(errorLines.empty());
}

TEST_F(OnnxWorkerTest, RequestsInFlightTogetherAreAnsweredEachOnItsOwnPort) {
  auto spawned = spawn(defaultOnnxRuntimeLibraryPath(), model("text_ids.onnx"));
  ASSERT_EQ(spawned->error, "");
  EncoderWorker& worker = **spawned->value;
  std::vector<std::shared_ptr<zentu::testing::Watched<std::vector<OnnxOutput>>>> answers;
  for (int32_t i = 0; i < 8; ++i) {
    // Sent without waiting in between. The values differ from request to request, so a swapped
    // answer shows: i = 3 sends {3, 4, -3} and must get 3.0, 4.0, -3.0 back.
    answers.push_back(watch(worker.request({{"text", {1, 3}, std::vector<int32_t>{i, i + 1, -i}}})));
  }
  ASSERT_TRUE(pumpUntil([&] { return std::all_of(answers.begin(), answers.end(), [](auto& a) { return a->done; }); }));
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(answers[i]->value) << answers[i]->error;
    EXPECT_THAT((*answers[i]->value)[0].values, ElementsAre(float(i), float(i + 1), float(-i))) << i;
  }
  disposeAcknowledged(worker);
}

TEST_F(OnnxWorkerTest, AnOutputThatIsNotATensorFailsOnlyThatRequest) {
  auto spawned = spawn(defaultOnnxRuntimeLibraryPath(), model("sequence.onnx"));
  ASSERT_EQ(spawned->error, "");
  EncoderWorker& worker = **spawned->value;
  auto answered = run(worker, {floats({1, 3}, {1, 2, 3})});
  EXPECT_EQ(answered->error, "TextEncoderInferenceException: Bad state: unexpected ORT output shape: sequence");
  // An acknowledged dispose after the failure shows that the worker itself outlived it.
  disposeAcknowledged(worker);
}

// How many runs are inside the runtime at once, across workers, and which workers have ended.
struct RunCount {
  std::atomic<int> live{0};
  // A high-water mark: it rises to the greatest live count seen and does not come down.
  std::atomic<int> most{0};
  std::atomic<int> ended{0};
};

// The model backend with its runs counted; its end is counted when its thread lets it go.
class CountedBackend final : public WorkerBackend<std::vector<OnnxInput>, std::vector<OnnxOutput>> {
 public:
  // Shares ownership of the counters, so a killed worker's thread can still count safely if it
  // outlasts the test's own pointer.
  CountedBackend(std::string modelPath, std::shared_ptr<RunCount> count)
      : _modelPath(std::move(modelPath)), _count(std::move(count)) {}
  // A destructor's body runs before the members go, so ended rises just before _session is
  // destroyed.
  ~CountedBackend() override { ++_count->ended; }

  // Passes the backend's kill switch to the session; without it a kill would have no way into a
  // run that is already inside the runtime.
  void load() override { _session = std::make_unique<OnnxSession>(defaultOnnxRuntimeLibraryPath(), _modelPath, killSwitch()); }
  std::vector<OnnxOutput> serve(std::vector<OnnxInput>& inputs) override {
    const int live = ++_count->live;
    int most = _count->most;
    // Raises most to live unless another run has already stored as much. A failed exchange reloads
    // most: with live 2 and most 1, a rival that stores 2 first makes the condition false and the
    // loop ends.
    while (live > most && !_count->most.compare_exchange_weak(most, live)) {
    }
    // Lowers live on a normal return and on an exception alike, so a run that is stopped by a
    // throw is not counted as live for ever.
    struct Leave {
      RunCount& count;
      ~Leave() { --count.live; }
    } leave{*_count};
    return _session->run(inputs);
  }
  std::string release() override {
    _session->releaseAll();
    return {};
  }

 private:
  std::string _modelPath;
  std::shared_ptr<RunCount> _count;
  std::unique_ptr<OnnxSession> _session;
};

TEST_F(OnnxWorkerTest, AKilledWorkerStopsItsRunAndItsThreadBeforeTheNextWorkerRuns) {
  auto count = std::make_shared<RunCount>();
  // Gives nullptr when the spawn failed, so callers assert the pointer first. The path is worked
  // out here, when the factory is made, and the factory holds its own share of the counters.
  const auto spawnCounted = [&] {
    auto spawned = watch(EncoderWorker::spawn(
        [count, path = model("slow.onnx")] { return std::make_unique<CountedBackend>(path, count); }, environment()));
    EXPECT_TRUE(pumpUntil([&] { return spawned->done; }, 30'000));
    return spawned->value ? std::move(*spawned->value) : nullptr;
  };
  const auto turns = [](std::int64_t iterations) {
    // The empty shape makes "iterations" a scalar, which still carries one value.
    return std::vector<OnnxInput>{floats({1, 64}, std::vector<float>(64, 0.5f)), {"iterations", {}, std::vector<std::int64_t>{iterations}}};
  };

  std::unique_ptr<EncoderWorker> first = spawnCounted();
  ASSERT_TRUE(first);
  // Hours of turns: only a stop inside the runtime ends this run.
  auto endless = watch(first->request(turns(1'000'000'000)));
  // Waits until the run has entered serve; a dispose sent earlier might meet an idle worker and
  // prove nothing about stopping a run.
  ASSERT_TRUE(pumpUntil([&] { return count->live == 1; }, 10'000));
  auto disposed = watch(first->dispose());
  // Moves the test's timers on by the whole shutdown limit, so the timeout comes without a real
  // wait.
  timers.advanceMs(kWorkerShutdownLimitMs);
  ASSERT_TRUE(pumpUntil([&] { return disposed->done; }, 10'000));
  EXPECT_EQ(disposed->value->kind, WorkerDisposeOutcome::Kind::TimedOut);

  // The run stops and the thread ends soon after the kill, not hours later; the request hears
  // that its worker ended.
  EXPECT_TRUE(pumpUntil([&] { return endless->done && count->ended == 1; }, 10'000));
  EXPECT_EQ(endless->error, "TextEncoderInferenceException: the worker ended before it answered");
  EXPECT_EQ(count->live, 0);

  std::unique_ptr<EncoderWorker> second = spawnCounted();
  ASSERT_TRUE(second);
  auto answered = run(*second, turns(10));
  ASSERT_EQ(answered->error, "");
  // Over both workers no two runs overlapped: the first had left serve before the second entered.
  EXPECT_EQ(count->most, 1);
  disposeAcknowledged(*second);
  // The backend's end is waited for separately, as the acknowledgement need not mean that its
  // thread has let it go.
  EXPECT_TRUE(pumpUntil([&] { return count->ended == 2; }, 10'000));
}

TEST_F(OnnxWorkerTest, LoadFailuresAreClearAndLeaveTheCountAlone) {
  struct Case {
    const char* what;
    std::string library;
    std::string model;
    std::string expectedStart;
    std::string expectedPart;
  };
  const std::string missing = models.path().toStdString() + "/missing.onnx";
  // Each row breaks one thing: the first three pair a bad library with a good model, the last two
  // a good library with a bad model, so the error can have one cause only.
  const std::vector<Case> cases = {
      {"no library", "/nonexistent/libonnxruntime.so", model("matmul.onnx"),
       "TextEncoderLoadException: Bad state: cannot load the ONNX Runtime library /nonexistent/libonnxruntime.so: ",
       "No such file"},
      {"a file that is no library", model("not_a_model.onnx"), model("matmul.onnx"),
       "TextEncoderLoadException: Bad state: cannot load the ONNX Runtime library ", "not_a_model.onnx"},
      {"a library that is not the runtime", "libz.so.1", model("matmul.onnx"),
       "TextEncoderLoadException: Bad state: the library libz.so.1 is not ONNX Runtime", ""},
      {"no model file", defaultOnnxRuntimeLibraryPath(), missing,
       "TextEncoderLoadException: Cannot open file, path = '" + missing + "' (OS Error: No such file or directory, errno = 2)",
       ""},
      {"bytes that are no model", defaultOnnxRuntimeLibraryPath(), model("not_a_model.onnx"),
       "TextEncoderLoadException: code=", "message="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto spawned = spawn(c.library, c.model);
    EXPECT_FALSE(spawned->value);
    EXPECT_THAT(spawned->error, StartsWith(c.expectedStart));
    EXPECT_THAT(spawned->error, HasSubstr(c.expectedPart));
    EXPECT_EQ(counts.live(WorkerKind::TextEncoder), 0);
  }
}

// The runtime keeps one environment for the whole process and frees the last one outside its own
// lock, so a session made on one worker while another worker's last session goes away found the
// old environment half torn down and failed to load. Workers start and end on their own threads,
// so this must hold under any interleaving.
TEST_F(OnnxWorkerTest, SessionsMadeAndFreedOnManyThreadsAtOnceAllLoad) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 100;
  std::atomic<int> failures = 0;
  std::string firstFailure;
  std::mutex failureMutex;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Capturing by reference holds because the threads are joined before these locals go out of
    // scope.
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        try {
          // The session dies at the end of each round, so the 4 x 100 loads overlap with frees on
          // the other threads. An exception must be caught here, since one that leaves a thread's
          // function ends the process.
          OnnxSession session(defaultOnnxRuntimeLibraryPath(), model("matmul.onnx"), nullptr);
        } catch (const std::exception& e) {
          std::lock_guard lock(failureMutex);
          // The old value is 0 for the first failure only, so later ones are counted without
          // overwriting its text.
          if (failures++ == 0) firstFailure = e.what();
        }
      }
    });
  }
  // Joining first is what lets firstFailure be read below without the mutex.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0) << firstFailure;
}

}  // namespace
}  // namespace zentu
