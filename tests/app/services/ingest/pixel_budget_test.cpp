// SPDX-License-Identifier: GPL-3.0-or-later
// The bound on the pixels the thumbnail work holds at once: requests wait their turn in the
// order they came, and one larger than the whole budget goes alone.

#include "app/services/ingest/pixel_budget.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zentu::testing {
namespace {

void waitUntilWaiting(const PixelBudget& budget, int count) {
  while (budget.waiting() < count) std::this_thread::yield();
}

TEST(PixelBudgetTest, RequestsGoInTurnAndOneLargerThanTheBudgetGoesAlone) {
  PixelBudget budget(10);
  std::mutex mutex;
  std::vector<std::string> order;
  std::vector<qint64> heldWhenServed;
  const auto request = [&](const char* name, qint64 pixels) {
    const PixelBudget::Hold hold = budget.hold(pixels);
    const std::lock_guard lock(mutex);
    order.emplace_back(name);
    heldWhenServed.push_back(budget.held());
  };

  std::optional<PixelBudget::Hold> first = budget.hold(6);
  std::thread large(request, "large", 50);
  waitUntilWaiting(budget, 1);
  // Would fit beside the first, but came after the large one.
  std::thread small(request, "small", 2);
  waitUntilWaiting(budget, 2);
  EXPECT_EQ(budget.held(), 6);

  first.reset();
  large.join();
  small.join();
  EXPECT_EQ(order, (std::vector<std::string>{"large", "small"}));
  // The large one held the whole budget, alone; the small one came after it had gone.
  EXPECT_EQ(heldWhenServed, (std::vector<qint64>{10, 2}));
  EXPECT_EQ(budget.held(), 0);
  EXPECT_EQ(budget.waiting(), 0);
}

TEST(PixelBudgetTest, RequestsThatFitTogetherAreHeldTogetherAndAChangeWaitsAnew) {
  PixelBudget budget(10);
  PixelBudget::Hold a = budget.hold(4);
  PixelBudget::Hold b = budget.hold(5);
  EXPECT_EQ(budget.held(), 9);
  // Growing gives back first, so it never waits on itself.
  b.change(6);
  EXPECT_EQ(budget.held(), 10);
  EXPECT_EQ(b.pixels(), 6);
  PixelBudget::Hold moved = std::move(a);
  EXPECT_EQ(budget.held(), 10);
  moved = PixelBudget::Hold();
  EXPECT_EQ(budget.held(), 6);
}

}  // namespace
}  // namespace zentu::testing
