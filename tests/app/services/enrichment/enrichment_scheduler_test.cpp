// SPDX-License-Identifier: GPL-3.0-or-later
// When the enrichment runs: never two at once, one more after a run however many requests came
// meanwhile, one run after a burst of changes on virtual time, and a failed run that neither
// stops the next nor goes unreported.

#include "app/services/enrichment/enrichment_scheduler.h"
#include "support/manual_timer_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <coroutine>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zentu::testing {
namespace {

class EnrichmentSchedulerTest : public ::testing::Test {
 protected:
  // Each run waits here until the test ends it.
  struct Wait {
    EnrichmentSchedulerTest& test;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { test.waiting.push_back(handle); }
    void await_resume() const noexcept {}
  };

  QCoro::Task<void> run() {
    ++runs;
    ++active;
    mostAtOnce = std::max(mostAtOnce, active);
    co_await Wait{*this};
    --active;
    if (std::exchange(failNext, false)) throw std::runtime_error("the store failed");
  }

  // The root's way of starting a job: without waiting, its failure recorded.
  void start(std::function<QCoro::Task<void>()> job) {
    ++jobs;
    [](std::function<QCoro::Task<void>()> work, std::vector<std::string>& reported) -> QCoro::Task<void> {
      try {
        co_await work();
      } catch (const std::exception& error) {
        reported.push_back(error.what());
      }
    }(std::move(job), failures);
  }

  void endRun() {
    ASSERT_EQ(waiting.size(), 1u);
    const std::coroutine_handle<> handle = waiting.front();
    waiting.clear();
    handle.resume();
  }

  ManualTimerSource timers;
  std::vector<std::coroutine_handle<>> waiting;
  int runs = 0;
  int active = 0;
  int mostAtOnce = 0;
  int jobs = 0;
  bool failNext = false;
  std::vector<std::string> failures;
  EnrichmentScheduler scheduler{[this] { return run(); },
                                [this](std::function<QCoro::Task<void>()> job) { start(std::move(job)); }, timers};
};

TEST_F(EnrichmentSchedulerTest, RequestsDuringARunGiveExactlyOneMoreRunAfterIt) {
  scheduler.requestNow();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(scheduler.isRunning());
  for (int i = 0; i < 3; ++i) scheduler.requestNow();
  EXPECT_EQ(runs, 1);
  endRun();
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(scheduler.isRunning());
  endRun();
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(scheduler.isRunning());
  EXPECT_EQ(mostAtOnce, 1);
  EXPECT_EQ(jobs, 1);  // the run asked for meanwhile went on in the same job

  scheduler.requestNow();
  EXPECT_EQ(runs, 3);
  endRun();
  EXPECT_EQ(jobs, 2);
  EXPECT_TRUE(failures.empty());
}

TEST_F(EnrichmentSchedulerTest, ABurstOfChangesGivesOneRunAfterItsLastChange) {
  for (int i = 0; i < 5; ++i) {
    scheduler.requestAfterQuiet();
    timers.advanceMs(EnrichmentScheduler::kQuietMs - 1);
  }
  EXPECT_EQ(runs, 0);
  timers.advanceMs(1);
  EXPECT_EQ(runs, 1);

  // Changes while it runs: one more run after it, not beside it.
  scheduler.requestAfterQuiet();
  timers.advanceMs(EnrichmentScheduler::kQuietMs);
  EXPECT_EQ(runs, 1);
  endRun();
  EXPECT_EQ(runs, 2);
  endRun();

  // A scan's end does not wait for the quiet, and its run covers the changes that waited.
  scheduler.requestAfterQuiet();
  scheduler.requestNow();
  EXPECT_EQ(runs, 3);
  EXPECT_FALSE(scheduler.isWaitingForQuiet());
  endRun();
  timers.advanceMs(EnrichmentScheduler::kQuietMs);
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(mostAtOnce, 1);
}

TEST_F(EnrichmentSchedulerTest, AFailedRunLeavesTheNextToRunAndIsReportedOnce) {
  failNext = true;
  scheduler.requestNow();
  scheduler.requestNow();
  endRun();
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(failures.empty());
  endRun();
  EXPECT_EQ(failures, std::vector<std::string>{"the store failed"});
  EXPECT_FALSE(scheduler.isRunning());

  scheduler.requestNow();
  EXPECT_EQ(runs, 3);
  endRun();
  EXPECT_EQ(failures.size(), 1u);
}

}  // namespace
}  // namespace zentu::testing
