// SPDX-License-Identifier: GPL-3.0-or-later
// The one way a coroutine tells that its owner is still there after it was suspended.

#include "app/utils/owner_lifetime.h"

#include <gtest/gtest.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace zentu {
namespace {

// A suspension that ends when the test says so, as a worker's answer would.
struct LifetimeGate {
  // The coroutine suspended here, or null when none is. There is room for one: a second await
  // would overwrite the first handle.
  std::coroutine_handle<> waiter;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) { waiter = handle; }
  void await_resume() const noexcept {}
  // Needs a waiter, since resuming a null handle is undefined. The handle is cleared before
  // resuming because the coroutine runs inside this call and might await the gate again, storing a
  // new one.
  void open() { std::exchange(waiter, {}).resume(); }
};

// The gate is held by reference and must outlive the task. A failure is thrown only after the gate
// opens, so it reaches an awaiter that was already suspended.
QCoro::Task<int> answerAfter(LifetimeGate& gate, int value, bool fail) {
  co_await gate;
  if (fail) throw std::runtime_error("worker failed");
  co_return value;
}

// Keeps its defaults while the task is suspended; each way of ending sets one field.
struct LifetimeOutcome {
  std::optional<int> value;
  bool gone = false;
  bool failed = false;
};

QCoro::Task<void> recordOutcome(QCoro::Task<int> task, LifetimeOutcome& outcome) {
  try {
    const int value = co_await std::move(task);
    outcome.value = value;
  } catch (const OwnerGone&) {
    outcome.gone = true;
  } catch (const std::runtime_error&) {
    outcome.failed = true;
  }
}

TEST(OwnerLifetimeTest, AWatchSeesTheOwnerEndByEndOrByItsEnd) {
  auto owner = std::make_unique<OwnerLifetime>();
  const OwnerLifetime::Watch early = owner->watch();
  EXPECT_TRUE(early);
  owner->end();
  EXPECT_FALSE(early);
  // A watch taken after end() is false from the start, though the owner object still exists.
  EXPECT_FALSE(owner->watch());
  EXPECT_TRUE(owner->ended());

  auto other = std::make_unique<OwnerLifetime>();
  const OwnerLifetime::Watch watch = other->watch();
  other.reset();
  EXPECT_FALSE(watch);  // the watch outlives its owner and still answers
  EXPECT_FALSE(OwnerLifetime::Watch{});
}

TEST(OwnerLifetimeTest, WhileAliveGivesTheAnswerOnlyWhileTheOwnerLives) {
  struct Case {
    const char* name;
    bool endOwnerWhileWaiting;
    bool workerFails;
    std::optional<int> value;
    bool gone;
    bool failed;
  };
  // In the last case the worker throws as well, yet the awaiter gets OwnerGone: the owner's end
  // takes precedence over the worker's failure.
  for (const Case& c : {Case{"answer", false, false, 7, false, false},
                        Case{"failure passes", false, true, std::nullopt, false, true},
                        Case{"owner gone", true, false, std::nullopt, true, false},
                        Case{"owner gone before a failure", true, true, std::nullopt, true, false}}) {
    auto owner = std::make_unique<OwnerLifetime>();
    // Gate and outcome are declared before the task that refers to them, so they are destroyed
    // after it.
    LifetimeGate gate;
    LifetimeOutcome outcome;
    QCoro::Task<void> running = recordOutcome(owner->whileAlive(answerAfter(gate, 7, c.workerFails)), outcome);
    // The task has already run up to the gate by itself; without a waiter, open() would have
    // nothing to resume.
    ASSERT_TRUE(gate.waiter) << c.name;
    // The owner goes while whileAlive() is suspended, so what follows the gate must manage without
    // it.
    if (c.endOwnerWhileWaiting) owner.reset();
    gate.open();
    EXPECT_EQ(outcome.value, c.value) << c.name;
    EXPECT_EQ(outcome.gone, c.gone) << c.name;
    EXPECT_EQ(outcome.failed, c.failed) << c.name;
  }
}

TEST(OwnerLifetimeTest, CheckerThrowsOnceTheOwnerIsGone) {
  auto owner = std::make_unique<OwnerLifetime>();
  // The checker is kept apart from the owner and can still be called after the owner is destroyed.
  const auto check = owner->checker();
  EXPECT_NO_THROW(check());
  owner.reset();
  EXPECT_THROW(check(), OwnerGone);
}

}  // namespace
}  // namespace zentu
