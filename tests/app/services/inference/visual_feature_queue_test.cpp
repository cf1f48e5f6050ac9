// SPDX-License-Identifier: GPL-3.0-or-later
// The queue of the image featurizer on a fake library and a fake featurizer whose batches end
// when the test says: one batch in flight at most, every item without features featurized once,
// a bad picture stored as done and the queue going on, and a run stopped by disposal resumed by
// the next queue from what the library still lists.

#include "app/services/inference/visual_feature_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <coroutine>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zentu {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using FeatureResult = VisualFeatureQueue::Result;

class VisualFeatureQueueTest : public ::testing::Test {
 protected:
  // Each batch's featurizing waits here until the test ends it.
  struct HeldBatch {
    VisualFeatureQueueTest& test;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { test.held.push_back(handle); }
    void await_resume() const noexcept {}
  };

  VisualFeatureQueue::Ports ports() {
    VisualFeatureQueue::Ports p;
    p.unread = [this](qint64 afterId, qint64 limit) -> QCoro::Task<std::vector<qint64>> {
      std::vector<qint64> ids;
      for (qint64 id : library) {
        if (id > afterId && !stored.contains(id) && static_cast<qint64>(ids.size()) < limit) ids.push_back(id);
      }
      co_return ids;
    };
    p.read = [this](std::vector<qint64> ids, VisualFeatureQueue::StopFlag stop) -> QCoro::Task<std::vector<FeatureResult>> {
      ++inFlight;
      mostInFlight = std::max(mostInFlight, inFlight);
      batches.push_back(ids);
      co_await HeldBatch{*this};
      --inFlight;
      std::vector<FeatureResult> results;
      for (qint64 id : ids) {
        if (stop->load() && !results.empty()) break;
        FeatureResult result{id, std::nullopt, QString()};
        if (damaged.contains(id)) {
          result.error = QStringLiteral("the picture could not be read");
        } else {
          result.features = VisualFeatures{.mediaId = id, .vector = std::vector<std::int8_t>(512, 1)};
        }
        results.push_back(std::move(result));
      }
      co_return results;
    };
    p.store = [this](std::vector<FeatureResult> results) -> QCoro::Task<void> {
      for (const FeatureResult& result : results) {
        EXPECT_FALSE(stored.contains(result.mediaId)) << "item " << result.mediaId << " featurized twice";
        stored[result.mediaId] = result.features;
      }
      co_return;
    };
    p.start = [this](std::function<QCoro::Task<void>()> job) {
      [](std::function<QCoro::Task<void>()> work, std::vector<std::string>& reported) -> QCoro::Task<void> {
        try {
          co_await work();
        } catch (const std::exception& error) {
          reported.push_back(error.what());
        }
      }(std::move(job), failures);
    };
    p.logError = [this](const QString& line) { errors << line; };
    return p;
  }

  void endBatch() {
    ASSERT_EQ(held.size(), 1u) << "exactly one batch in flight";
    const std::coroutine_handle<> handle = held.front();
    held.clear();
    handle.resume();
  }
  void endAllBatches() {
    for (int guard = 0; !held.empty() && guard < 1000; ++guard) endBatch();
  }

  std::vector<qint64> library;
  std::set<qint64> damaged;
  std::map<qint64, std::optional<VisualFeatures>> stored;
  std::vector<std::coroutine_handle<>> held;
  std::vector<std::vector<qint64>> batches;
  std::vector<std::string> failures;
  QStringList errors;
  int inFlight = 0;
  int mostInFlight = 0;
};

TEST_F(VisualFeatureQueueTest, FeaturizesEveryItemWithoutFeaturesOnceInBatchesWithOneInFlight) {
  for (qint64 id = 1; id <= 10; ++id) library.push_back(id);
  stored[4] = std::nullopt;  // done at an earlier start
  VisualFeatureQueue queue(ports(), 3);
  queue.request();
  EXPECT_TRUE(queue.isRunning());
  endAllBatches();
  EXPECT_FALSE(queue.isRunning());
  EXPECT_EQ(mostInFlight, 1);
  EXPECT_THAT(batches, ElementsAre(ElementsAre(1, 2, 3), ElementsAre(5, 6, 7), ElementsAre(8, 9, 10)));
  EXPECT_EQ(stored.size(), 10u);
  ASSERT_TRUE(stored[7].has_value());
  EXPECT_EQ(stored[7]->mediaId, 7);
  EXPECT_THAT(failures, IsEmpty());
}

TEST_F(VisualFeatureQueueTest, ADamagedPictureIsStoredAsDoneAndTheQueueGoesOn) {
  library = {1, 2, 3, 4};
  damaged = {2};
  VisualFeatureQueue queue(ports(), 2);
  int failedSeen = 0;
  QObject::connect(&queue, &VisualFeatureQueue::batchStored, [&](int, int failed) { failedSeen += failed; });
  queue.request();
  endAllBatches();
  EXPECT_EQ(stored.size(), 4u);
  EXPECT_FALSE(stored[2].has_value());
  EXPECT_TRUE(stored[3].has_value());
  EXPECT_EQ(failedSeen, 1);
  ASSERT_EQ(errors.size(), 1);
  EXPECT_EQ(errors[0],
            QStringLiteral("1 of 2 items could not be featurized, the first item 2: the picture could not be read"));
  // A second run finds nothing to do: the damaged item is not tried again.
  queue.request();
  EXPECT_FALSE(queue.isRunning());
  EXPECT_EQ(batches.size(), 2u);
}

TEST_F(VisualFeatureQueueTest, ARunStoppedByDisposalIsResumedByTheNextQueueWhereItWas) {
  for (qint64 id = 1; id <= 6; ++id) library.push_back(id);
  {
    VisualFeatureQueue queue(ports(), 2);
    queue.request();
    endBatch();  // 1, 2 stored; 3, 4 now being featurized
    QCoro::Task<void> disposed = queue.dispose();
    endBatch();  // the stop: only the item under way is kept
    EXPECT_FALSE(queue.isRunning());
    queue.request();  // disposed: starts nothing
    EXPECT_FALSE(queue.isRunning());
  }
  EXPECT_EQ(stored.size(), 3u);
  VisualFeatureQueue next(ports(), 2);
  next.request();
  endAllBatches();
  EXPECT_EQ(stored.size(), 6u);
  EXPECT_THAT(batches, ElementsAre(ElementsAre(1, 2), ElementsAre(3, 4), ElementsAre(4, 5), ElementsAre(6)));
}

}  // namespace
}  // namespace zentu
