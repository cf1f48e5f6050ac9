// SPDX-License-Identifier: GPL-3.0-or-later
// The reconciliation of a folder with its rows where links lead from one part of the library
// into the other: a row stored through such a link goes, and none is made for what such a link
// leads to, while the rest of the folder is reconciled as ever.

#include "app/services/ingest/folder_reconciliation.h"

#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "app/utils/worker_pool.h"

#include "support/await_task.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace zentu {
inline void PrintTo(const WatcherEvent& event, std::ostream* os) { *os << event.toString().toStdString(); }

namespace testing {
namespace {

class ReconcileAcrossPartsTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  ManualClock clock{1'700'000'000'000};
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);

  QString at(const QString& relative) const { return dir.filePath(relative); }

  void file(const QString& relative) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(at(relative)).absolutePath()));
    QFile out(at(relative));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(relative.toUtf8());
  }
  void link(const QString& target, const QString& relative) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(at(relative)).absolutePath()));
    ASSERT_TRUE(QFile::link(at(target), at(relative)));
  }
  void folder(const QString& relative, bool isPrivate) {
    ScanFolder folder;
    folder.path = at(relative);
    folder.isPrivate = isPrivate;
    db->insertScanFolder(folder);
  }
  // A row as indexing the file would leave it: nothing for the reconciliation to update.
  void row(const QString& relative) {
    const QFileInfo info(at(relative));
    MediaItem item;
    item.filePath = at(relative);
    item.fileHash = QString(64, u'0');
    item.mediaType = QStringLiteral("image");
    item.metadata.fileSize = info.size();
    item.metadata.fileModifiedAt = info.lastModified().toSecsSinceEpoch();
    db->insertMedia(item);
  }

  std::vector<WatcherEvent> reconcile(const QString& relative, SortedPhotoWalk::UnchangedTest unchanged = {}) {
    std::vector<WatcherEvent> events;
    awaitTask(reconcileFolder(
        *db, at(relative),
        [&events](WatcherEvent event) -> QCoro::Task<void> {
          events.push_back(std::move(event));
          co_return;
        },
        workerPool(), 2, std::move(unchanged)));
    return events;
  }
};

TEST_F(ReconcileAcrossPartsTest, ARowStoredThroughALinkIntoTheOtherPartGoes) {
  folder(QStringLiteral("data/Public"), false);
  folder(QStringLiteral("data/vault"), true);
  file(QStringLiteral("data/Public/own.jpg"));
  file(QStringLiteral("data/Public/new.jpg"));
  file(QStringLiteral("data/vault/a.jpg"));
  file(QStringLiteral("data/vault/b.jpg"));
  // Each folder links to a photo of the other, with a row stored through the link and without.
  link(QStringLiteral("data/vault/a.jpg"), QStringLiteral("data/Public/z_link.jpg"));
  link(QStringLiteral("data/vault/b.jpg"), QStringLiteral("data/Public/y_link.jpg"));
  link(QStringLiteral("data/Public/own.jpg"), QStringLiteral("data/vault/z_link.jpg"));
  link(QStringLiteral("data/Public/new.jpg"), QStringLiteral("data/vault/y_link.jpg"));
  // A public folder picked through a link, over a tree that holds a private folder.
  folder(QStringLiteral("home/Pics"), false);
  folder(QStringLiteral("other/pics/secret"), true);
  file(QStringLiteral("other/pics/p.jpg"));
  file(QStringLiteral("other/pics/secret/s.jpg"));
  link(QStringLiteral("other/pics"), QStringLiteral("home/Pics"));
  for (const char* path : {"data/Public/own.jpg", "data/Public/z_link.jpg", "data/vault/a.jpg",
                           "data/vault/z_link.jpg", "home/Pics/p.jpg", "home/Pics/secret/s.jpg"}) {
    row(QString::fromLatin1(path));
  }

  const auto event = [this](const char* path, WatcherEventKind kind) {
    return WatcherEvent{at(QString::fromLatin1(path)), kind};
  };
  using K = WatcherEventKind;
  const struct {
    const char* folder;
    std::vector<WatcherEvent> expected;
  } cases[] = {
      {"data/Public", {event("data/Public/new.jpg", K::modified), event("data/Public/z_link.jpg", K::deleted)}},
      {"data/vault", {event("data/vault/b.jpg", K::modified), event("data/vault/z_link.jpg", K::deleted)}},
      {"home/Pics", {event("home/Pics/secret/s.jpg", K::deleted)}},
  };
  for (const auto& c : cases) EXPECT_EQ(reconcile(QString::fromLatin1(c.folder)), c.expected) << c.folder;
  // What a link leads to is not told by its directory's stamp: a directory holding links has its
  // files read, however unchanged it stands.
  const auto everyDirectoryUnchanged = [](const QString&, const DirectoryStamp&) { return true; };
  for (const auto& c : cases) {
    if (QString::fromLatin1(c.folder).startsWith(QStringLiteral("data/"))) {
      EXPECT_EQ(reconcile(QString::fromLatin1(c.folder), everyDirectoryUnchanged), c.expected) << c.folder;
    }
  }
}

// A walk of more directories than a batch: every directory it entered comes back once, in the
// order entered, and the rows of a directory it passed over stand, however its files changed.
TEST_F(ReconcileAcrossPartsTest, EveryDirectoryComesBackAndThePassedOverKeepTheirRows) {
  QStringList expected{at(QStringLiteral("tree"))};
  for (int i = 0; i < 9; ++i) {
    const QString name = QStringLiteral("tree/d%1/p.jpg").arg(i);
    file(name);
    row(name);
    expected << at(QStringLiteral("tree/d%1").arg(i));
  }
  // Gone from a directory passed over as unchanged, and from one whose files are read.
  QFile::remove(at(QStringLiteral("tree/d3/p.jpg")));
  QFile::remove(at(QStringLiteral("tree/d6/p.jpg")));
  const auto passOverD3 = [this](const QString& path, const DirectoryStamp&) {
    return path == at(QStringLiteral("tree/d3"));
  };
  std::vector<WatcherEvent> events;
  const FolderReconciliation outcome = awaitTask(reconcileFolder(
      *db, at(QStringLiteral("tree")),
      [&events](WatcherEvent event) -> QCoro::Task<void> {
        events.push_back(std::move(event));
        co_return;
      },
      workerPool(), 2, passOverD3));
  QStringList entered;
  for (const SortedPhotoWalk::Directory& directory : outcome.directories) entered << directory.path;
  EXPECT_EQ(entered, expected);
  EXPECT_EQ(events, (std::vector<WatcherEvent>{{at(QStringLiteral("tree/d6/p.jpg")), WatcherEventKind::deleted}}));
}

// The rows of a private folder that is not there wait for it, whichever walk meets them; once
// it is back, those whose file it no longer holds go as any other.
TEST_F(ReconcileAcrossPartsTest, TheRowsOfAPrivateFolderNotThereWaitForIt) {
  folder(QStringLiteral("data/Public"), false);
  folder(QStringLiteral("data/Public/vault"), true);
  file(QStringLiteral("data/Public/own.jpg"));
  for (const char* name : {"data/Public/own.jpg", "data/Public/gone.jpg", "data/Public/vault/a.jpg",
                           "data/Public/vault/in/b.jpg", "data/Public/vault/in/c.jpg"}) {
    row(QString::fromUtf8(name));
  }
  const WatcherEvent publicGone{at(QStringLiteral("data/Public/gone.jpg")), WatcherEventKind::deleted};
  for (const char* walked : {"data/Public", "data/Public/vault", "data/Public/vault/in"}) {
    std::vector<WatcherEvent> expected;
    if (QString::fromUtf8(walked) == QStringLiteral("data/Public")) expected.push_back(publicGone);
    EXPECT_EQ(reconcile(QString::fromUtf8(walked)), expected) << walked;
  }

  ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("data/Public/vault"))));
  std::vector<WatcherEvent> expected{publicGone};
  for (const char* name : {"data/Public/vault/a.jpg", "data/Public/vault/in/b.jpg", "data/Public/vault/in/c.jpg"}) {
    expected.push_back(WatcherEvent{at(QString::fromUtf8(name)), WatcherEventKind::deleted});
  }
  EXPECT_EQ(reconcile(QStringLiteral("data/Public")), expected);
}

}  // namespace
}  // namespace testing
}  // namespace zentu
