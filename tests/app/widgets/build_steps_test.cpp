// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/build_steps.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zentu {
namespace {

// The steps' runs and the `done` signals, in the order they came.
struct Record {
  std::vector<std::string> events;
  explicit Record(BuildSteps& steps) {
    // The handler, like the callables from step(), holds this record's address. The record must
    // therefore stay where it is and outlive every step and signal that can still reach it.
    QObject::connect(&steps, &BuildSteps::done, &steps, [this] { events.push_back("done"); });
  }
  std::function<void()> step(std::string name) {
    return [this, name = std::move(name)] { events.push_back(name); };
  }
};

using Events = std::vector<std::string>;

TEST(BuildStepsTest, OneStepATurnInOrderThenDone) {
  QObject owner;
  auto* steps = new BuildSteps(&owner);
  Record record(*steps);
  steps->add(record.step("a"));
  steps->add([&] {
    record.events.push_back("b");
    steps->add(record.step("b's own"));  // after the steps already waiting
  });
  steps->add(record.step("c"));
  EXPECT_TRUE(record.events.empty());  // nothing in the turn that added them

  // Each row is the whole log after one more turn. The step added by "b" goes behind "c", and
  // `done` comes in the same turn as the last step, not one later.
  const std::vector<Events> turns = {{"a"}, {"a", "b"}, {"a", "b", "c"}, {"a", "b", "c", "b's own", "done"}};
  for (const Events& expected : turns) {
    EXPECT_FALSE(steps->empty());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(record.events, expected);
  }
  EXPECT_TRUE(steps->empty());
  QCoreApplication::sendPostedEvents();
  // An extra turn adds nothing, so `done` is not sent again for an empty queue.
  EXPECT_EQ(record.events.size(), 5u);
}

TEST(BuildStepsTest, FinishRunsEveryWaitingStepNowAndTheTurnsLeftRunNothingTwice) {
  QObject owner;
  auto* steps = new BuildSteps(&owner);
  Record record(*steps);
  steps->add(record.step("a"));
  steps->add([&] {
    record.events.push_back("b");
    steps->add(record.step("b's own"));
  });
  QCoreApplication::sendPostedEvents();
  // After "a" has had its turn, this runs "b", the step "b" adds meanwhile, and `done`, all before
  // it returns.
  steps->finish();
  EXPECT_EQ(record.events, (Events{"a", "b", "b's own", "done"}));
  EXPECT_TRUE(steps->empty());
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents();
  // The turn requested before finish() still comes but finds no step, so the count stays at four.
  EXPECT_EQ(record.events.size(), 4u);
}

TEST(BuildStepsTest, ClearedStepsNeverRunAndLaterOnesKeepTheirPace) {
  QObject owner;
  auto* steps = new BuildSteps(&owner);
  Record record(*steps);
  steps->add(record.step("old"));
  steps->add(record.step("old too"));
  // Dropping the steps does not send `done`: the log below starts with "new".
  steps->clear();
  EXPECT_TRUE(steps->empty());
  steps->add(record.step("new"));
  steps->add(record.step("new too"));
  // The turn asked for the cleared steps serves the new ones, one a turn still.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(record.events, (Events{"new"}));
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(record.events, (Events{"new", "new too", "done"}));
}

TEST(BuildStepsTest, NoStepRunsOnceItsOwnerIsGone) {
  bool ran = false;
  {
    QObject owner;
    auto* steps = new BuildSteps(&owner);
    steps->add([&] { ran = true; });
  }
  // The steps object was deleted with its owner, so the turn it had asked for has nothing left to
  // run. The flag lives outside the block so that it can still be read.
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace zentu
