// SPDX-License-Identifier: GPL-3.0-or-later
// The transcription queue on virtual time: the 30 s wait restarted by every new id, the batch of
// eight released at once, and the order and sizes of the batches.

#include "app/services/inference/transcription_queue.h"
#include "support/manual_timer_source.h"

#include <QCoreApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace zentu {
namespace {

using ::testing::ElementsAre;
using zentu::testing::ManualTimerSource;

class TranscriptionQueueTest : public ::testing::Test {
 protected:
  TranscriptionQueueTest() : queue(timers, [this](const QString& line) { lines << line; }) {}

  void listen() {
    QObject::connect(&queue, &TranscriptionQueue::batch, &queue, [this](const QList<qint64>& ids) {
      batches.push_back(ids);
      batchTimesMs.push_back(timers.nowMs());
    });
  }
  // Lets the work queued on the event loop run, as the loop does once the current work ends.
  static void settle() { QCoreApplication::processEvents(); }

  ManualTimerSource timers;
  QStringList lines;
  TranscriptionQueue queue;
  std::vector<QList<qint64>> batches;
  std::vector<qint64> batchTimesMs;
};

TEST_F(TranscriptionQueueTest, IdsArrivingWithinTheWaitGoTogetherThirtySecondsAfterTheLast) {
  listen();
  queue.enqueue(1);
  timers.advanceMs(10'000);
  queue.enqueue(2);
  timers.advanceMs(10'000);
  queue.enqueue(3);
  timers.advanceMs(29'999);
  settle();
  EXPECT_TRUE(batches.empty());
  timers.advanceMs(1);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_THAT(batches[0], ElementsAre(1, 2, 3));
  EXPECT_EQ(batchTimesMs[0], 50'000);
  EXPECT_THAT(lines, ElementsAre(QStringLiteral("[transcription queue] batch firing: 3 videos (0 remaining)")));
  EXPECT_EQ(queue.pendingCount(), 0);
}

TEST_F(TranscriptionQueueTest, AnIdAlreadyPendingDoesNotRestartTheWait) {
  listen();
  queue.enqueue(7);
  timers.advanceMs(20'000);
  queue.enqueue(7);
  timers.advanceMs(10'000);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_THAT(batches[0], ElementsAre(7));
  EXPECT_EQ(batchTimesMs[0], 30'000);
}

TEST_F(TranscriptionQueueTest, TheEighthDistinctIdReleasesTheBatchWithoutWaiting) {
  listen();
  for (qint64 id = 1; id <= 7; ++id) queue.enqueue(id);
  queue.enqueue(3);  // already pending: still seven
  settle();
  EXPECT_TRUE(batches.empty());
  queue.enqueue(8);
  // Not inside enqueue: the caller's own work ends first.
  EXPECT_TRUE(batches.empty());
  settle();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_THAT(batches[0], ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
  EXPECT_EQ(batchTimesMs[0], 0);
  // Nothing is left behind for the cancelled wait to fire.
  timers.advanceMs(60'000);
  EXPECT_EQ(batches.size(), 1u);
}

TEST_F(TranscriptionQueueTest, TwentyIdsInOneRunGoAsEightEightAndFourOnceTheRunEnds) {
  listen();
  for (qint64 id = 101; id <= 120; ++id) queue.enqueue(id);
  settle();
  ASSERT_EQ(batches.size(), 3u);
  std::vector<qint64> all;
  for (const QList<qint64>& ids : batches) all.insert(all.end(), ids.begin(), ids.end());
  std::vector<qint64> expected(20);
  std::iota(expected.begin(), expected.end(), 101);
  EXPECT_EQ(all, expected);
  EXPECT_EQ(batches[0].size(), 8);
  EXPECT_EQ(batches[1].size(), 8);
  EXPECT_EQ(batches[2].size(), 4);
  EXPECT_THAT(lines, ElementsAre(QStringLiteral("[transcription queue] batch firing: 8 videos (12 remaining)"),
                                 QStringLiteral("[transcription queue] batch firing: 8 videos (4 remaining)"),
                                 QStringLiteral("[transcription queue] batch firing: 4 videos (0 remaining)")));
  EXPECT_EQ(batchTimesMs.back(), 0);
  timers.advanceMs(60'000);
  settle();
  EXPECT_EQ(batches.size(), 3u);
}

TEST_F(TranscriptionQueueTest, IdsAfterAFullBatchWaitAgainAndASteadyTrickleHoldsThemBack) {
  listen();
  for (qint64 id = 1; id <= 8; ++id) queue.enqueue(id);
  settle();
  ASSERT_EQ(batches.size(), 1u);
  queue.enqueue(9);
  queue.enqueue(10);
  settle();
  EXPECT_EQ(batches.size(), 1u);
  // One new id every 20 s keeps restarting the wait until eight are pending again.
  for (qint64 id = 11; id <= 16; ++id) {
    timers.advanceMs(20'000);
    queue.enqueue(id);
    settle();
  }
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_THAT(batches[1], ElementsAre(9, 10, 11, 12, 13, 14, 15, 16));
  EXPECT_EQ(batchTimesMs[1], 120'000);
}

TEST_F(TranscriptionQueueTest, EveryFullSchedulingQueuesItsOwnFiringSoTenIdsGoAsEightAndTwoAtOnce) {
  listen();
  for (qint64 id = 1; id <= 10; ++id) queue.enqueue(id);
  settle();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_THAT(batches[1], ElementsAre(9, 10));
  EXPECT_EQ(batchTimesMs[1], 0);
}

TEST_F(TranscriptionQueueTest, WithoutAListenerTheBatchIsDroppedButTheIdsLeaveAndTheLineIsWritten) {
  queue.enqueue(5);
  queue.enqueue(6);
  timers.advanceMs(30'000);
  EXPECT_EQ(queue.pendingCount(), 0);
  EXPECT_THAT(lines, ElementsAre(QStringLiteral("[transcription queue] batch firing: 2 videos (0 remaining)")));
  // A listener connected afterwards does not receive the earlier batch.
  listen();
  settle();
  EXPECT_TRUE(batches.empty());
  queue.enqueue(5);
  timers.advanceMs(30'000);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_THAT(batches[0], ElementsAre(5));
}

}  // namespace
}  // namespace zentu
