// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/utils/one_shot_worker.h"

#include "support/await_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace zentu {
namespace {

// Counts the copies made of it: a worker's result reaches its awaiter on the event loop's
// thread, where copying a large one (a set of a million digests) stalls the window.
struct CountedResult {
  static inline std::atomic<int> copies = 0;
  std::vector<int> values;
  CountedResult() = default;
  CountedResult(const CountedResult& other) : values(other.values) { ++copies; }
  CountedResult(CountedResult&&) noexcept = default;
  CountedResult& operator=(const CountedResult&) = delete;
  CountedResult& operator=(CountedResult&&) noexcept = default;
};

QCoro::Task<CountedResult> resultOfWorker() {
  CountedResult result = co_await runOnWorker([] {
    CountedResult made;
    made.values.assign(1000, 7);
    return made;
  });
  co_return result;
}

QCoro::Task<CountedResult> resultOfShared(QFuture<CountedResult> future) {
  CountedResult result = co_await WorkerResultAwaiter<CountedResult>(future);
  co_return result;
}

TEST(OneShotWorkerTest, TheResultIsMovedToItsAwaiterNotCopied) {
  CountedResult::copies = 0;
  const CountedResult result = testing::awaitTask(resultOfWorker());
  EXPECT_EQ(result.values.size(), 1000u);
  EXPECT_EQ(CountedResult::copies, 0);
}

// A load several callers await together hands each its own copy: the first one back must not
// empty it for the others.
TEST(OneShotWorkerTest, AFutureSharedByAwaitersGivesEachTheResult) {
  const QFuture<CountedResult> shared = QtConcurrent::run([] {
    CountedResult made;
    made.values.assign(10, 3);
    return made;
  });
  QCoro::Task<CountedResult> first = resultOfShared(shared);
  QCoro::Task<CountedResult> second = resultOfShared(shared);
  EXPECT_EQ(testing::awaitTask(std::move(first)).values.size(), 10u);
  EXPECT_EQ(testing::awaitTask(std::move(second)).values.size(), 10u);
}

}  // namespace
}  // namespace zentu
