// SPDX-License-Identifier: GPL-3.0-or-later
// The queue of text in photos on a fake library and a fake reader whose batches end when the
// test says: one batch in flight at most, every unread item read once, a bad picture stored
// without words and the queue going on, the switch stopping a run and the next run resuming
// from what the library still lists.

#include "app/services/inference/text_recognition_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <coroutine>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zentu {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Result = TextRecognitionQueue::Result;

class TextRecognitionQueueTest : public ::testing::Test {
 protected:
  // Each read waits here until the test ends it.
  struct HeldRead {
    TextRecognitionQueueTest& test;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { test.heldReads.push_back(handle); }
    void await_resume() const noexcept {}
  };

  TextRecognitionQueue::Ports ports() {
    TextRecognitionQueue::Ports p;
    p.unread = [this](qint64 afterId, qint64 limit) -> QCoro::Task<std::vector<qint64>> {
      std::vector<qint64> ids;
      for (qint64 id : library) {
        if (id > afterId && !stored.contains(id) && static_cast<qint64>(ids.size()) < limit) ids.push_back(id);
      }
      co_return ids;
    };
    p.read = [this](std::vector<qint64> ids, TextRecognitionQueue::StopFlag stop) -> QCoro::Task<std::vector<Result>> {
      ++inFlight;
      mostInFlight = std::max(mostInFlight, inFlight);
      batches.push_back(ids);
      co_await HeldRead{*this};
      --inFlight;
      std::vector<Result> results;
      for (qint64 id : ids) {
        // As the pool: an item not taken once the stop is set gets no result.
        if (stop->load() && !results.empty()) break;
        Result result{id, std::nullopt, QString()};
        if (damaged.contains(id)) {
          result.error = QStringLiteral("not a picture");
        } else {
          result.words = std::vector<RecognisedWord>{{QStringLiteral("w%1").arg(id), 90, QRectF(0, 0, 1, 1)}};
        }
        results.push_back(std::move(result));
      }
      co_return results;
    };
    p.store = [this](std::vector<Result> results) -> QCoro::Task<void> {
      for (const Result& result : results) {
        EXPECT_TRUE(result.words.has_value());
        EXPECT_FALSE(stored.contains(result.mediaId)) << "item " << result.mediaId << " read twice";
        stored[result.mediaId] = result.words.value_or(std::vector<RecognisedWord>{});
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

  void endRead() {
    ASSERT_EQ(heldReads.size(), 1u) << "exactly one batch in flight";
    const std::coroutine_handle<> handle = heldReads.front();
    heldReads.clear();
    handle.resume();
  }
  void endAllReads() {
    for (int guard = 0; !heldReads.empty() && guard < 1000; ++guard) endRead();
  }

  std::vector<qint64> library;
  std::set<qint64> damaged;
  std::map<qint64, std::vector<RecognisedWord>> stored;
  std::vector<std::coroutine_handle<>> heldReads;
  std::vector<std::vector<qint64>> batches;
  std::vector<std::string> failures;
  QStringList errors;
  int inFlight = 0;
  int mostInFlight = 0;
};

TEST_F(TextRecognitionQueueTest, ReadsEveryUnreadItemOnceInBatchesWithOneInFlight) {
  for (qint64 id = 1; id <= 10; ++id) library.push_back(id);
  stored[4] = {};  // read at an earlier start
  TextRecognitionQueue queue(ports(), 3);
  queue.request();
  EXPECT_TRUE(queue.isRunning());
  endAllReads();
  EXPECT_FALSE(queue.isRunning());
  EXPECT_EQ(mostInFlight, 1);
  EXPECT_THAT(batches, ElementsAre(ElementsAre(1, 2, 3), ElementsAre(5, 6, 7), ElementsAre(8, 9, 10)));
  EXPECT_EQ(stored.size(), 10u);
  EXPECT_EQ(stored[7].front().text, QStringLiteral("w7"));
  EXPECT_THAT(failures, IsEmpty());
}

TEST_F(TextRecognitionQueueTest, ADamagedPictureIsStoredWithoutWordsAndTheQueueGoesOn) {
  library = {1, 2, 3, 4};
  damaged = {2};
  TextRecognitionQueue queue(ports(), 2);
  int failedSeen = 0;
  QObject::connect(&queue, &TextRecognitionQueue::batchStored, [&](int, int failed) { failedSeen += failed; });
  queue.request();
  endAllReads();
  EXPECT_EQ(stored.size(), 4u);
  EXPECT_THAT(stored[2], IsEmpty());
  EXPECT_EQ(stored[3].size(), 1u);
  EXPECT_EQ(failedSeen, 1);
  ASSERT_EQ(errors.size(), 1);
  EXPECT_EQ(errors[0], QStringLiteral("1 of 2 items could not be read, the first item 2: not a picture"));
  // A second run finds nothing to read: the damaged item is not tried again.
  queue.request();
  EXPECT_FALSE(queue.isRunning());
  EXPECT_EQ(batches.size(), 2u);
}

TEST_F(TextRecognitionQueueTest, SwitchedOffItStopsAndSwitchedOnItResumesWhereItWas) {
  for (qint64 id = 1; id <= 6; ++id) library.push_back(id);
  TextRecognitionQueue queue(ports(), 2);
  queue.request();
  endRead();  // 1, 2 stored; 3, 4 now being read
  queue.setEnabled(false);
  endRead();  // the stop: only the item being read is kept
  EXPECT_FALSE(queue.isRunning());
  EXPECT_EQ(stored.size(), 3u);
  queue.request();  // a scan settling while off starts nothing
  EXPECT_FALSE(queue.isRunning());
  queue.setEnabled(true);
  EXPECT_TRUE(queue.isRunning());
  endAllReads();
  EXPECT_EQ(stored.size(), 6u);
  EXPECT_THAT(batches.back(), ElementsAre(6));
  EXPECT_THAT(batches[2], ElementsAre(4, 5));
}

TEST_F(TextRecognitionQueueTest, ItemsAddedDuringARunAreReadByOneMorePass) {
  library = {5, 6};
  TextRecognitionQueue queue(ports(), 2);
  queue.request();
  library.insert(library.begin(), 1);  // an item with a lower id, behind the run's position
  queue.request();
  queue.request();
  endAllReads();
  EXPECT_EQ(stored.size(), 3u);
  EXPECT_THAT(batches, ElementsAre(ElementsAre(5, 6), ElementsAre(1)));
}

TEST_F(TextRecognitionQueueTest, AFailingStoreEndsTheRunReportedAndTheNextRunStartsAgain) {
  library = {1, 2};
  TextRecognitionQueue::Ports p = ports();
  bool failStore = true;
  auto realStore = p.store;
  p.store = [&failStore, realStore](std::vector<Result> results) -> QCoro::Task<void> {
    if (std::exchange(failStore, false)) throw std::runtime_error("disk full");
    co_await realStore(std::move(results));
  };
  TextRecognitionQueue queue(std::move(p), 2);
  queue.request();
  endRead();
  EXPECT_FALSE(queue.isRunning());
  EXPECT_THAT(failures, ElementsAre("disk full"));
  queue.request();
  endAllReads();
  EXPECT_EQ(stored.size(), 2u);
}

}  // namespace
}  // namespace zentu
