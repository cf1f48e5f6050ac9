// SPDX-License-Identifier: GPL-3.0-or-later
// A test program with one case that passes and one that skips, run by test_results_test.py so
// that the skip counter reads the report GoogleTest itself writes, not a hand-made copy.
#include <gtest/gtest.h>

TEST(SkipReportProbe, Passes) { EXPECT_EQ(1 + 1, 2); }

TEST(SkipReportProbe, SkipsForWantOfATool) { GTEST_SKIP() << "the probe's tool is missing"; }

TEST(SkipReportProbe, DISABLED_NeverRuns) { FAIL(); }
