// SPDX-License-Identifier: GPL-3.0-or-later
// The query text encoder on the real ONNX Runtime, over a tiny model of the text tower's shape that
// tests/fixtures/make_onnx_models.py makes at test time (input "text" int32 [1, n], first output
// the [1, d] embedding): unit-length answers, a failed run that costs only its own request, the
// load failures, the clean and the timed-out dispose with what they record, the live count, and the
// query encoder that the search service is given.

#include "app/services/inference/inference_exceptions.h"
#include "app/services/inference/text_encoder_service.h"
#include "app/services/inference/worker_test_support.h"
#include "support/await_task.h"
#include "support/tiny_model_folder.h"
#include "support/tiny_text_encoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace zentu {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::MatchesRegex;
using ::testing::Pointwise;
using ::testing::StartsWith;
using zentu::testing::expectedEmbedding;
using zentu::testing::pumpUntil;
using zentu::testing::RunningTask;
using zentu::testing::TinyModelFolder;
using zentu::testing::watch;
using zentu::testing::Watched;
using zentu::testing::WorkerEnvironmentTest;

// Drives the text encoder service from spawn to dispose and compares its vectors, error texts,
// live count and dispose records. The fixture's helpers start a task and pump until it is done,
// while tests about overlapping calls start theirs directly. One TextEncoderProcess per test links
// the encoders spawned in it, which share its live count and last dispose outcome. tokens puts the
// given ids at the front of a default TokenizerOutput, so a list must fit the id array and the
// places after it keep their defaults. Two tests check the output row and the normalizing without
// a worker, and the last one starts from a query text.
TokenizerOutput tokens(std::vector<std::int32_t> ids) {
  TokenizerOutput out;
  std::copy(ids.begin(), ids.end(), out.ids.begin());
  return out;
}

class TextEncoderServiceTest : public WorkerEnvironmentTest {
 protected:
  static void SetUpTestSuite() { models.make(); }
  static void TearDownTestSuite() { models.remove(); }
  static std::string model(const char* name) { return models.model(name); }

  // Hands back failed loads too, which the load failure test needs; tests that expect success go
  // through spawnGood.
  std::shared_ptr<Watched<std::unique_ptr<TextEncoderService>>> spawn(const std::string& modelPath) {
    auto spawned = watch(TextEncoderService::spawn(modelPath, process));
    EXPECT_TRUE(pumpUntil([&] { return spawned->done; }, 30'000));
    return spawned;
  }

  // Moves the encoder out of the watch, so the caller owns it. A failed spawn is recorded and
  // gives nullptr, which is why the callers assert the pointer before using it.
  std::unique_ptr<TextEncoderService> spawnGood() {
    auto spawned = spawn(model("text_encoder.onnx"));
    EXPECT_EQ(spawned->error, "");
    return spawned->value ? std::move(*spawned->value) : nullptr;
  }

  std::shared_ptr<Watched<std::vector<float>>> encode(TextEncoderService& encoder, TokenizerOutput input) {
    auto answered = watch(encoder.encode(input));
    EXPECT_TRUE(pumpUntil([&] { return answered->done; }, 30'000));
    return answered;
  }

  // The assertion is fatal to this helper only, so a dispose that never ends fails the test
  // without stopping it here.
  void dispose(TextEncoderService& encoder) {
    const RunningTask disposing(encoder.dispose());
    ASSERT_TRUE(pumpUntil([&] { return disposing.done(); }, 30'000));
  }

  static inline TinyModelFolder models;
  // GoogleTest builds a fresh fixture for each test, so the count starts at 0 and no dispose
  // outcome is recorded yet. The base class is built first, so environment() is ready for this
  // initializer.
  TextEncoderProcess process{environment()};
};

TEST_F(TextEncoderServiceTest, AnswersUnitVectorsFromTheFirstOutputAndGoesOnAfterAFailedRun) {
  auto encoder = spawnGood();
  ASSERT_TRUE(encoder);
  EXPECT_EQ(process.liveCount(), 1);

  const std::vector<std::int32_t> ids = {5, 6, 1};
  auto good = encode(*encoder, tokens(ids));
  ASSERT_EQ(good->error, "");
  // Pointwise also demands equal lengths, so a longer or shorter embedding fails as well as a
  // wrong value.
  EXPECT_THAT(*good->value, Pointwise(FloatNear(1e-6f), expectedEmbedding(ids)));

  // An id the model's table lacks fails that run in the runtime; the worker serves the next.
  auto bad = encode(*encoder, tokens({5, 999, 1}));
  EXPECT_THAT(bad->error, StartsWith("TextEncoderInferenceException: code="));
  auto again = encode(*encoder, tokens({7, 1}));
  ASSERT_EQ(again->error, "");
  EXPECT_THAT(*again->value, Pointwise(FloatNear(1e-6f), expectedEmbedding({7, 1})));

  // A zero vector (nothing but fillers) comes back unchanged rather than divided by zero.
  auto zeros = encode(*encoder, tokens({}));
  ASSERT_EQ(zeros->error, "");
  // The four zeros also pin the length: the tiny model's embedding has four values.
  EXPECT_THAT(*zeros->value, ElementsAre(0.0f, 0.0f, 0.0f, 0.0f));

  dispose(*encoder);
  EXPECT_EQ(process.liveCount(), 0);
  // Failed runs go back to their caller alone; neither they nor a clean dispose writes an error
  // line.
  EXPECT_TRUE(errorLines.empty());
}

TEST_F(TextEncoderServiceTest, RequestsInFlightTogetherAreAnsweredEachOnItsOwnPort) {
  auto encoder = spawnGood();
  ASSERT_TRUE(encoder);
  std::vector<std::shared_ptr<Watched<std::vector<float>>>> answers;
  // Request 4 carries the id 700 and must fail; its neighbours 3 and 5 send {3, 4, 1} and {5, 6,
  // 1} and must still succeed. Nothing is pumped between the sends, so all eight are pending
  // together.
  for (std::int32_t i = 1; i < 9; ++i) answers.push_back(watch(encoder->encode(tokens({i, i == 4 ? 700 : i + 1, 1}))));
  ASSERT_TRUE(pumpUntil([&] { return std::all_of(answers.begin(), answers.end(), [](auto& a) { return a->done; }); }));
  for (std::int32_t i = 1; i < 9; ++i) {
    SCOPED_TRACE(i);
    // Requests count from 1 and the list from 0, so request 4 is answers[3].
    const auto& answer = answers[static_cast<std::size_t>(i - 1)];
    if (i == 4) {
      EXPECT_THAT(answer->error, StartsWith("TextEncoderInferenceException: "));
    } else {
      ASSERT_TRUE(answer->value) << answer->error;
      EXPECT_THAT(*answer->value, Pointwise(FloatNear(1e-6f), expectedEmbedding({i, i + 1, 1})));
    }
  }
  dispose(*encoder);
}

TEST_F(TextEncoderServiceTest, LoadFailuresThrowTheLoadExceptionAndLeaveNoWorker) {
  // The folder exists and only the file is absent, so the expected error is about the file itself.
  const std::string missing = models.path().toStdString() + "/textual_model.onnx";
  struct Case {
    const char* what;
    std::string model;
    std::string expectedStart;
  };
  const std::vector<Case> cases = {
      {"no model file", missing,
       "TextEncoderLoadException: Cannot open file, path = '" + missing + "' (OS Error: No such file or directory, errno = 2)"},
      {"bytes that are no model", model("not_a_model.onnx"), "TextEncoderLoadException: code="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto spawned = spawn(c.model);
    EXPECT_FALSE(spawned->value);
    EXPECT_THAT(spawned->error, StartsWith(c.expectedStart));
    // Checked after each row, so a failed load that stayed in the count would be pinned to its
    // case.
    EXPECT_EQ(process.liveCount(), 0);
  }
  // A load that fails is not a dispose and must not leave an outcome behind.
  EXPECT_FALSE(process.lastDisposeOutcome());
}

TEST_F(TextEncoderServiceTest, ACleanDisposeRecordsTheFourReleaseTimingsInOrder) {
  auto encoder = spawnGood();
  ASSERT_TRUE(encoder);
  EXPECT_FALSE(process.lastDisposeOutcome());
  dispose(*encoder);
  ASSERT_TRUE(process.lastDisposeOutcome());
  // MatchesRegex has to match the whole text, so a missing, extra or reordered timing fails, while
  // the durations themselves may be any whole number of microseconds.
  EXPECT_THAT(*process.lastDisposeOutcome(),
              MatchesRegex("runOpts:[0-9]+us options:[0-9]+us session:[0-9]+us env:[0-9]+us"));
  EXPECT_EQ(process.liveCount(), 0);
  // A disposed encoder answers no more queries.
  auto after = encode(*encoder, tokens({5, 1}));
  EXPECT_EQ(after->error, "TextEncoderInferenceException: the text encoder has been disposed");
  // Going away after its dispose counts nothing twice.
  encoder.reset();
  EXPECT_EQ(process.liveCount(), 0);
}

TEST_F(TextEncoderServiceTest, ASecondDisposeWhileTheFirstRunsRecordsReentryAndCountsOnce) {
  auto encoder = spawnGood();
  ASSERT_TRUE(encoder);
  // A worker that cannot acknowledge keeps the first dispose waiting for its whole limit.
  encoder->killWorkerForTest();
  const RunningTask first(encoder->dispose());
  // Gives the first dispose a turn of the event loop, to show that it is waiting on its timer and
  // not merely on events that are already queued.
  QCoreApplication::processEvents();
  EXPECT_FALSE(first.done());
  const RunningTask second(encoder->dispose());
  // Returns at once, without sending anything or waiting.
  EXPECT_TRUE(second.done());
  // The outcome holds the latest record only: the second call writes this text now, and the first
  // call's timeout replaces it below.
  EXPECT_EQ(process.lastDisposeOutcome(), std::optional<std::string>("reentry (already disposing)"));
  // The second call leaves the count alone. The first still owns the step from 1 to 0 and takes it
  // when it times out.
  EXPECT_EQ(process.liveCount(), 1);
  timers.advanceMs(kWorkerShutdownLimitMs);
  ASSERT_TRUE(pumpUntil([&] { return first.done(); }));
  EXPECT_EQ(process.lastDisposeOutcome(), std::optional<std::string>("timeout after 0:00:05.000000"));
  // One line for both calls together.
  EXPECT_EQ(errorLines.size(), 1u);
  EXPECT_EQ(process.liveCount(), 0);
}

TEST_F(TextEncoderServiceTest, AKilledWorkerTimesOutItsDisposeAndTheCountReturnsToWhereItWas) {
  auto kept = spawnGood();
  ASSERT_TRUE(kept);
  auto encoder = spawnGood();
  ASSERT_TRUE(encoder);
  EXPECT_EQ(process.liveCount(), 2);
  // Shows that the worker was serving before the kill, so the timeout below comes from the kill
  // and not from a worker that never worked.
  auto probe = encode(*encoder, tokens({3, 1}));
  ASSERT_EQ(probe->error, "");

  encoder->killWorkerForTest();
  // Killing the worker does not touch the count; it falls when the dispose ends, even one that
  // ends by timeout.
  EXPECT_EQ(process.liveCount(), 2);
  const RunningTask disposing(encoder->dispose(2'000));
  QCoreApplication::processEvents();
  // Tests the edge of the limit: at 1,999 of 2,000 ms the dispose must still wait, and the one
  // millisecond added below must end it.
  timers.advanceMs(1'999);
  QCoreApplication::processEvents();
  EXPECT_FALSE(disposing.done());
  timers.advanceMs(1);
  ASSERT_TRUE(pumpUntil([&] { return disposing.done(); }));

  // The text shows the limit passed to this call, 2,000 ms as 0:00:02.000000, and not the default
  // one.
  EXPECT_EQ(process.lastDisposeOutcome(), std::optional<std::string>("timeout after 0:00:02.000000"));
  EXPECT_THAT(errorLines, ElementsAre("TextEncoderService dispose timed out after 0:00:02.000000; proceeding anyway. "
                                      "ORT cleanup may be incomplete."));
  // Down from 2 to 1: the timed-out encoder is off the count and the kept one is untouched, so its
  // own dispose brings 0.
  EXPECT_EQ(process.liveCount(), 1);
  dispose(*kept);
  EXPECT_EQ(process.liveCount(), 0);
}

TEST_F(TextEncoderServiceTest, AnEncoderDroppedWithoutADisposeEndsItsWorkerButStillCountsAsLive) {
  auto encoder = spawnGood();
  ASSERT_TRUE(encoder);
  // A query in flight learns that no answer can come rather than waiting for ever.
  auto pending = watch(encoder->encode(tokens({5, 1})));
  encoder.reset();
  ASSERT_TRUE(pumpUntil([&] { return pending->done; }, 30'000));
  // Two endings are allowed, since the worker may answer before the encoder goes away. Only when
  // there is no value must the error be this one.
  if (!pending->value) EXPECT_EQ(pending->error, "TextEncoderInferenceException: the worker ended before it answered");
  // Nothing released its session: the count shows it.
  EXPECT_EQ(process.liveCount(), 1);
}

TEST(TextEncoderOutputTest, TheEmbeddingIsTheFirstRowOrTheVectorAsItIs) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> shape;
    std::vector<float> values;
    std::vector<float> expected;
    std::string error;
  };
  // With two dimensions the answer is the first shape[1] values: {2, 2} over 1, 2, 3, 4 gives 1,
  // 2, and {0, 3} has no row to give. One dimension comes back whole; none or three are refused.
  const std::vector<Case> cases = {
      {"one row", {1, 3}, {1, 2, 3}, {1, 2, 3}, ""},
      {"the first of two rows", {2, 2}, {1, 2, 3, 4}, {1, 2}, ""},
      {"a vector", {3}, {4, 5, 6}, {4, 5, 6}, ""},
      {"no rows", {0, 3}, {}, {}, ""},
      {"a scalar", {}, {7}, {}, "Bad state: unexpected ORT output shape: scalar"},
      {"a table of rows", {1, 2, 2}, {1, 2, 3, 4}, {}, "Bad state: unexpected ORT output shape: tensor of rank 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const OnnxOutput output{"text_embeds", c.shape, c.values};
    // A row with an error text expects a throw; the others compare values.
    if (c.error.empty()) {
      EXPECT_EQ(TextEncoderBackend::embeddingRow(output), c.expected);
    } else {
      try {
        TextEncoderBackend::embeddingRow(output);
        // Reached only when nothing was thrown; without it, a call that wrongly succeeds would
        // pass unnoticed.
        ADD_FAILURE() << "no failure";
      } catch (const std::exception& e) {
        // Called directly, the text has no exception name in front; the
        // "TextEncoderInferenceException: " seen in the worker tests is not part of it.
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    }
  }
}

TEST(TextEncoderNormalizeTest, DividesByTheNormAndLeavesAZeroVector) {
  // The norm is sqrt(9 + 16) = 5, so 3 and 4 become 0.6 and 0.8. A zero norm must not be divided
  // by, or the values would turn into NaN.
  EXPECT_THAT(TextEncoderService::_l2Normalize({3, 4}), ElementsAre(0.6f, 0.8f));
  EXPECT_THAT(TextEncoderService::_l2Normalize({0, 0, 0}), ElementsAre(0.0f, 0.0f, 0.0f));
  EXPECT_TRUE(TextEncoderService::_l2Normalize({}).empty());
  // Squares beyond float's range still give a unit vector.
  EXPECT_THAT(TextEncoderService::_l2Normalize({3e30f, 4e30f}), ElementsAre(FloatNear(0.6f, 1e-6f), FloatNear(0.8f, 1e-6f)));
}

// The search service's query encoder: the text through the tokenizer, then the encoder.
TEST_F(TextEncoderServiceTest, TheQueryEncoderTokenizesThenEncodesAndFailsOnceItsEncoderIsReleased) {
  const auto tokenizer = std::make_shared<const SigLIP2Tokenizer>(SigLIP2Tokenizer::fromJsonString(R"({
    "model": {"type": "BPE", "byte_fallback": true,
              "vocab": {"<pad>": 0, "</s>": 1, "<unk>": 3, "s": 5, "u": 6, "n": 7, "su": 8, "\u2581": 9},
              "merges": [["s", "u"]]}})"));
  std::shared_ptr<TextEncoderService> encoder = spawnGood();
  ASSERT_TRUE(encoder);
  QueryEncoder queryEncoder = makeQueryEncoder(tokenizer, encoder);

  // "sun sun": su, n, ▁, su, n, then the end id.
  auto answered = watch(queryEncoder(QStringLiteral("sun sun")));
  ASSERT_TRUE(pumpUntil([&] { return answered->done; }, 30'000));
  ASSERT_EQ(answered->error, "");
  EXPECT_THAT(*answered->value, Pointwise(FloatNear(1e-6f), expectedEmbedding({8, 7, 9, 8, 7, 1})));

  dispose(*encoder);
  // Drops the test's own pointer. The query encoder was made from it but does not keep the encoder
  // alive, so the next query finds it gone and fails with "released", a different text from the
  // "disposed" of an encoder that still exists.
  encoder.reset();
  auto released = watch(queryEncoder(QStringLiteral("sun")));
  ASSERT_TRUE(pumpUntil([&] { return released->done; }));
  EXPECT_EQ(released->error, "TextEncoderInferenceException: the text encoder has been released");
}

}  // namespace
}  // namespace zentu
