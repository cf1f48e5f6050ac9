// SPDX-License-Identifier: GPL-3.0-or-later
// Adding a folder to the library: the store's work is done on a worker, so the thread that asks
// (the UI thread) never waits on the library file.
#include "app/services/ingest/scan_folder_addition.h"

#include "app/services/ingest/background_indexer.h"
#include "app/services/ingest/bookmark_service.h"
#include "app/services/library/database_test_support.h"
#include "support/await_task.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace zentu::testing {
namespace {

class ScanFolderAdditionTest : public FileLibraryTest {
 protected:
  std::unique_ptr<DatabaseService> db = openAt();
  PlatformBookmarkService bookmarks;
  QStringList scanned;

  BackgroundIndexer::Callbacks callbacks() {
    BackgroundIndexer::Callbacks jobs;
    jobs.scanFolder = [this](QString path, PipelineEventSink) -> QCoro::Task<void> {
      scanned << path;
      co_return;
    };
    return jobs;
  }
};

TEST_F(ScanFolderAdditionTest, TheFolderIsStoredOffTheCallingThreadWhileAnotherConnectionHoldsTheFile) {
  db->insertMedia(makeMedia(QStringLiteral("/gone/a.jpg"), QStringLiteral("a")));
  BackgroundIndexer indexer(*db, callbacks(), clock);
  // Another connection writing: a store call on the calling thread would wait here for it.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path().toUtf8().constData(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  QCoro::Task<void> adding =
      addScanFolder(ScanFolderAddition{*db, bookmarks, indexer, clock, {}}, QStringLiteral("/photos"));
  EXPECT_TRUE(db->listScanFolders().empty()) << "nothing is stored while the file is held";

  ASSERT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(writer);
  awaitTask(std::move(adding));
  const std::vector<ScanFolder> folders = db->listScanFolders();
  ASSERT_EQ(folders.size(), 1);
  EXPECT_EQ(folders.front().path, QStringLiteral("/photos"));
  EXPECT_EQ(db->countMedia(), 0) << "the media no folder covers are pruned";
}

}  // namespace
}  // namespace zentu::testing
