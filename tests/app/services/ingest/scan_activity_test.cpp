// SPDX-License-Identifier: GPL-3.0-or-later
// The scan activity: overlapping scans counted together, its end with the last scan, the fresh
// start of the next activity, each folder's own scan, and scans that outlive it.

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

// A scan begun for a folder is kept under that folder, running and after, while a scan of all
// folders is not; the folder's next scan replaces it, and an older one still going no longer
// speaks for the folder.
TEST(ScanActivityTest, AScanOfAFolderIsKeptUnderThatFolderUntilItsNextScan) {
  const QString folder = QStringLiteral("/photos");
  ScanActivity activity;
  auto whole = activity.begin();
  EXPECT_EQ(activity.folderScan(folder), std::nullopt);

  auto own = activity.begin({folder});
  EXPECT_EQ(activity.folderScan(folder), (ScanActivity::FolderScan{}));
  whole->report(withTotals<PipelineFileProcessed>(5, 0, 0));
  PipelineFileSkipped known = withTotals<PipelineFileSkipped>(1, 1, 0);
  known.alreadyIndexed = 1;
  own->report(known);
  EXPECT_EQ(activity.folderScan(folder), (ScanActivity::FolderScan{.totals = PipelineTotals{1, 1, 0, 1}}));
  EXPECT_EQ(activity.totals(), (PipelineTotals{6, 1, 0, 1}));

  PipelineCompleted done = withTotals<PipelineCompleted>(1, 1, 0);
  done.alreadyIndexed = 1;
  own->report(done);
  own.reset();
  EXPECT_EQ(activity.folderScan(folder), (ScanActivity::FolderScan{.totals = PipelineTotals{1, 1, 0, 1},
                                                                    .running = false,
                                                                    .completed = true}));
  whole.reset();
  // The activity's next start leaves the folder's last scan as it was.
  auto later = activity.begin();
  EXPECT_TRUE(activity.folderScan(folder)->completed);
  later.reset();

  // A scan that ends without its completion failed.
  auto older = activity.begin({folder});
  auto newer = activity.begin({folder});
  older->report(withTotals<PipelineFileProcessed>(7, 0, 0));
  older.reset();
  EXPECT_EQ(activity.folderScan(folder), (ScanActivity::FolderScan{}));
  newer.reset();
  EXPECT_EQ(activity.folderScan(folder), (ScanActivity::FolderScan{.running = false}));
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
