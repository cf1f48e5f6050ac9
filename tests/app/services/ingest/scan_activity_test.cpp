// The scan activity: overlapping scans counted together, its end with the last scan, the fresh
// start of the next activity, and scans that outlive it.

#include "app/services/ingest/scan_activity.h"

#include <gtest/gtest.h>

namespace zentu::testing {
namespace {

template <typename Event>
Event withTotals(qint64 processed, qint64 skipped, qint64 failed) {
  Event event;
  event.processed = processed;
  event.skipped = skipped;
  event.failed = failed;
  return event;
}

TEST(ScanActivityTest, OverlappingScansAddUpAndTheActivityEndsWithTheLast) {
  ScanActivity activity;
  int began = 0;
  int ended = 0;
  QObject::connect(&activity, &ScanActivity::began, [&] { ++began; });
  QObject::connect(&activity, &ScanActivity::ended, [&] { ++ended; });

  auto first = activity.begin();
  first->report(withTotals<PipelineFileSkipped>(0, 2, 0));
  auto second = activity.begin();
  second->report(withTotals<PipelineFileProcessed>(1, 0, 0));
  EXPECT_EQ(activity.totals(), (PipelineTotals{1, 2, 0}));

  PipelineCompleted cancelled = withTotals<PipelineCompleted>(1, 0, 0);
  cancelled.cancelled = true;
  second->report(cancelled);
  second.reset();
  EXPECT_TRUE(activity.running());
  EXPECT_EQ(ended, 1);
  first->report(withTotals<PipelineFileFailed>(0, 2, 1));
  EXPECT_EQ(activity.totals(), (PipelineTotals{1, 2, 1}));
  first.reset();
  EXPECT_FALSE(activity.running());
  EXPECT_EQ(ended, 2);
  EXPECT_EQ(began, 2);
  // What the ended activity counted stays for whoever sums it up.
  EXPECT_EQ(activity.totals(), (PipelineTotals{1, 2, 1}));
  EXPECT_TRUE(activity.completed());
  EXPECT_TRUE(activity.cancelled());

  auto next = activity.begin();
  EXPECT_EQ(activity.totals(), PipelineTotals{});
  EXPECT_FALSE(activity.completed());
  EXPECT_FALSE(activity.cancelled());
}

TEST(ScanActivityTest, AScanThatOutlivesTheActivityReportsAndEndsIntoNothing) {
  auto activity = std::make_unique<ScanActivity>();
  auto run = activity->begin();
  activity.reset();
  run->report(withTotals<PipelineFileProcessed>(1, 0, 0));
  run.reset();
}

}  // namespace
}  // namespace zentu::testing
