// SPDX-License-Identifier: GPL-3.0-or-later
// One read at a time, and one more after it for whatever was asked while it ran.

#include "app/screens/home/read_in_turn.h"

#include <gtest/gtest.h>

#include <string>

namespace zentu::home {
namespace {

struct TurnCase {
  const char* name;
  // a: a read is asked; e: the read running ends; p: its answer is applied.
  const char* steps;
  int reads;
  bool pendingAtEnd;
};

class ReadInTurnTest : public ::testing::TestWithParam<TurnCase> {};

TEST_P(ReadInTurnTest, StartsOneReadAtATimeAndOneMoreForTheAsksMeanwhile) {
  const TurnCase& c = GetParam();
  int reads = 0;
  int running = 0;
  ReadInTurn turns([&] {
    ++reads;
    ++running;
    EXPECT_EQ(running, 1) << "two reads at once";
  });
  for (const char step : std::string(c.steps)) {
    switch (step) {
      case 'a': turns.ask(); break;
      case 'e':
        --running;
        turns.ended();
        break;
      case 'p': turns.applied(); break;
    }
  }
  EXPECT_EQ(reads, c.reads);
  EXPECT_EQ(turns.pending(), c.pendingAtEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadInTurnTest,
    ::testing::Values(TurnCase{"alone", "aep", 1, false}, TurnCase{"askedDuringARead", "aaep", 2, true},
                      TurnCase{"askedDuringAReadRunsOnceAfterIt", "aaepep", 2, false},
                      TurnCase{"severalDuringAReadGiveOneMore", "aaaaaepep", 2, false},
                      TurnCase{"askedAfterTheAnswerStartsAtOnce", "aepa", 2, true},
                      // Asked while the answer is applied (from its own signals): it starts then,
                      // and a read asked during the first still follows it.
                      TurnCase{"askedWhileApplying", "aaeap", 2, true},
                      TurnCase{"askedWhileApplyingThenEnds", "aaeapepep", 3, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentu::home
