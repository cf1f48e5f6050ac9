// SPDX-License-Identifier: GPL-3.0-or-later
// A file the desktop asks Zentu to open, from its facts on disk and in a real library to what the
// user sees: an indexed photo opens at once; one in a library folder without a row is indexed
// first; one outside every folder opens only after its folder was added, which is asked; a
// private photo never opens on the public side; anything that cannot be opened is said, and
// touches nothing.

#include "app/screens/shell/opened_file_controller.h"

#include "app/models/sql_row.h"
#include "app/services/cloud/private_mode_state.h"
#include "app/services/library/database_service.h"

#include "../../services/library/database_test_support.h"
#include "support/await_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include <deque>
#include <optional>
#include <vector>

namespace zentu::testing {
namespace {

// Answers within the call, without a worker thread, so the facts come from the fixture's own
// library. The path is taken by value because the coroutine's frame must own it.
QCoro::Task<OpenedFileFacts> factsNow(DatabaseService* store, QString path) { co_return lookUpOpenedFile(*store, path); }

// Stands in for what surrounds the controller: the lookup runs against the in-memory library,
// while indexing, adding a folder and asking go to coroutines that record their calls. A test sets
// up files, rows and answers, calls open() and then reads the recordings.
class OpenedFileControllerTest : public MemoryLibraryTest {
 protected:
  QTemporaryDir root;
  PrivateModeState privateMode;
  std::vector<QString> indexed;
  std::vector<QString> added;
  std::vector<QString> asked;  // the question's object name, then its text
  // Answers are taken from the front, one for each dialog shown. An empty queue gives nullopt, the
  // same as a dialog closed without a choice, so notices need no entry.
  std::deque<std::optional<int>> answers;
  std::vector<qint64> openedIds;
  // Makes addNow() throw before it records the folder or inserts its row.
  bool refuseAdd = false;
  // Declared after the state its lambdas reach through `this`, so it is destroyed before that
  // state.
  OpenedFileController controller{OpenedFileInputs{
      .privateMode = privateMode,
      .lookUp = [this](QString path) { return factsNow(db.get(), std::move(path)); },
      .indexFile = [this](QString path) { return indexNow(std::move(path)); },
      .addFolder = [this](QString folder) { return addNow(std::move(folder)); },
      .asker = [this](QWidget*, Question question) { return answerNow(std::move(question)); },
      .dialogParent = {},
  }};

  QString library() const { return root.filePath(QStringLiteral("Library")); }
  // Lies inside library(), so a file here is under two scan folders at once and the private one
  // has to win.
  QString secret() const { return root.filePath(QStringLiteral("Library/Secret")); }
  QString elsewhere() const { return root.filePath(QStringLiteral("Elsewhere")); }

  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    // library() is missing from the list because mkpath() creates it as the parent of secret().
    for (const QString& folder : {secret(), elsewhere()}) ASSERT_TRUE(QDir().mkpath(folder));
    db->insertScanFolder(ScanFolder{std::nullopt, library(), 1, std::nullopt, false, true});
    db->insertScanFolder(ScanFolder{std::nullopt, secret(), 1, std::nullopt, true, false});
  }

  // Puts the same bytes into whatever path it gets, notes.txt included, so the tests tell media
  // from other files by name and not by content. The file is closed on return, before the
  // controller looks at it.
  static QString write(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\xFF\xD8\xFF\xE0 a photo");
    return path;
  }

  // The watcher's road, as far as the library sees it: the file gets its row.
  QCoro::Task<void> indexNow(QString path) {
    // Recorded before the insert, so an attempt that yields no row still counts as one.
    indexed.push_back(path);
    // A path ending in damaged.jpg completes without a row and without an error, which leaves the
    // missing row as the only sign of failure.
    if (!path.endsWith(QStringLiteral("damaged.jpg"))) db->insertMedia(makeMedia(path, path));
    co_return;
  }
  QCoro::Task<void> addNow(QString folder) {
    // Thrown inside the coroutine, so the exception reaches the controller when it awaits the
    // task.
    if (refuseAdd) throw DatabaseException(1, QStringLiteral("disk I/O error"));
    added.push_back(folder);
    db->insertScanFolder(ScanFolder{std::nullopt, folder, 2, std::nullopt, false, true});
    co_return;
  }
  // Questions and notices both come through here and leave two entries in `asked`. A size of 2
  // therefore means one dialog, and 4 means a question followed by a notice.
  QCoro::Task<std::optional<int>> answerNow(Question question) {
    asked.push_back(question.objectName);
    asked.push_back(question.text);
    if (answers.empty()) co_return std::nullopt;
    const std::optional<int> answer = answers.front();
    answers.pop_front();
    co_return answer;
  }

  // Waits for the controller's task to finish, so a test can check the recordings straight after
  // the call.
  OpenedFileController::Outcome open(const QString& path) {
    return awaitTask(controller.open(path, [this](qint64 id) { openedIds.push_back(id); }));
  }
  qint64 folderCount() { return static_cast<qint64>(db->listScanFolders().size()); }
};

using Outcome = OpenedFileController::Outcome;

TEST_F(OpenedFileControllerTest, AnIndexedPhotoOpensAtOnce) {
  const QString photo = write(library() + QStringLiteral("/beach.jpg"));
  const qint64 id = db->insertMedia(makeMedia(photo, QStringLiteral("beach")));
  EXPECT_EQ(open(photo), Outcome::opened);
  EXPECT_EQ(openedIds, std::vector<qint64>{id});
  // The row was there before the open, so going through the indexer would be needless work.
  EXPECT_TRUE(indexed.empty());
  EXPECT_TRUE(asked.empty());
}

TEST_F(OpenedFileControllerTest, APhotoOfALibraryFolderWithoutARowIsIndexedThenOpened) {
  // The subfolder has no scan folder row of its own: being anywhere below library() must be
  // enough.
  QDir().mkpath(library() + QStringLiteral("/2024"));
  const QString photo = write(library() + QStringLiteral("/2024/new.jpg"));
  EXPECT_EQ(open(photo), Outcome::indexedAndOpened);
  EXPECT_EQ(indexed, std::vector<QString>{photo});
  const std::optional<MediaItem> row = db->getMediaByPath(photo);
  // Stops the test here, since the next line dereferences both optionals.
  ASSERT_TRUE(row && row->id);
  EXPECT_EQ(openedIds, std::vector<qint64>{*row->id});
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(added.empty());
}

TEST_F(OpenedFileControllerTest, AFileThatGivesNoRowIsSaidNotOpened) {
  const QString photo = write(library() + QStringLiteral("/damaged.jpg"));
  EXPECT_EQ(open(photo), Outcome::notIndexed);
  EXPECT_TRUE(openedIds.empty());
  // One dialog, and it is the notice: the folder already belongs to the library, so there is
  // nothing to ask.
  ASSERT_EQ(asked.size(), 2U);
  EXPECT_EQ(asked[0], OpenedFileController::kNoticeName);
}

TEST_F(OpenedFileControllerTest, APhotoOutsideTheLibraryAsksAndOnAddJoinsWithItsFolder) {
  const QString photo = write(elsewhere() + QStringLiteral("/dive.jpg"));
  answers = {kYesAnswer};
  EXPECT_EQ(open(photo), Outcome::addedAndOpened);
  // One dialog in total: after a successful add no notice follows the question.
  ASSERT_EQ(asked.size(), 2U);
  EXPECT_EQ(asked[0], OpenedFileController::kAddFolderQuestionName);
  EXPECT_TRUE(asked[1].contains(elsewhere())) << asked[1].toStdString();
  EXPECT_EQ(added, std::vector<QString>{elsewhere()});
  // Adding the folder does not give the photo its row here, so the controller has to ask for the
  // indexing itself.
  EXPECT_EQ(indexed, std::vector<QString>{photo});
  const std::optional<MediaItem> row = db->getMediaByPath(photo);
  ASSERT_TRUE(row && row->id);
  EXPECT_EQ(openedIds, std::vector<qint64>{*row->id});
}

TEST_F(OpenedFileControllerTest, APhotoOutsideTheLibraryLeavesItAsItWasUnlessAdded) {
  const QString photo = write(elsewhere() + QStringLiteral("/dive.jpg"));
  struct Case {
    const char* name;
    std::optional<int> answer;
    bool refuse;
    Outcome outcome;
  };
  // The answer 0 is a choice made in the dialog, while nullopt is a dialog closed without one.
  // Both must leave the folder out.
  const std::vector<Case> cases{
      {"cancelled", 0, false, Outcome::notAdded},
      {"closed", std::nullopt, false, Outcome::notAdded},
      {"refused by the library", kYesAnswer, true, Outcome::addRefused},
  };
  // The cases share one library and one photo, so a case that left a folder or a row behind would
  // spoil the next. That is why the state is checked inside the loop.
  for (const Case& c : cases) {
    asked.clear();
    // Queues exactly one entry, even for nullopt. The question takes it, and the notice after it
    // finds the queue empty.
    answers = {c.answer};
    refuseAdd = c.refuse;
    EXPECT_EQ(open(photo), c.outcome) << c.name;
    // The two folders are library() and secret() from SetUp().
    EXPECT_EQ(folderCount(), 2) << c.name;
    EXPECT_FALSE(db->getMediaByPath(photo).has_value()) << c.name;
    EXPECT_TRUE(indexed.empty()) << c.name;
    EXPECT_TRUE(openedIds.empty()) << c.name;
    // The question, then what became of it.
    ASSERT_EQ(asked.size(), 4U) << c.name;
    EXPECT_EQ(asked[2], OpenedFileController::kNoticeName) << c.name;
  }
}

TEST_F(OpenedFileControllerTest, APrivatePhotoNeverOpensOnThePublicSideByAnyRoad) {
  const QString indexedPhoto = write(secret() + QStringLiteral("/indexed.jpg"));
  const qint64 id = db->insertMedia(makeMedia(indexedPhoto, QStringLiteral("secret")));
  const QString unindexed = write(secret() + QStringLiteral("/unindexed.jpg"));
  // A link in the public folder to the private photo: the road around the folder's name.
  const QString link = library() + QStringLiteral("/innocent.jpg");
  // Judged by its own path the link is a public file, so the outcome depends on following it to
  // its target.
  ASSERT_EQ(::symlink(indexedPhoto.toUtf8().constData(), link.toUtf8().constData()), 0);
  for (const QString& path : {indexedPhoto, unindexed, link}) {
    asked.clear();
    EXPECT_EQ(open(path), Outcome::privateHidden) << path.toStdString();
    ASSERT_EQ(asked.size(), 2U);
    EXPECT_EQ(asked[0], OpenedFileController::kNoticeName);
    EXPECT_TRUE(asked[1].contains(QStringLiteral("private mode"))) << asked[1].toStdString();
  }
  // These recordings are not cleared in the loop, so one check covers the three paths. The
  // unindexed photo must not even reach the indexer.
  EXPECT_TRUE(openedIds.empty());
  EXPECT_TRUE(indexed.empty());
  EXPECT_FALSE(db->getMediaByPath(link).has_value());

  // In private mode it opens; a public photo then waits for the public side.
  privateMode.enter();
  // The same controller now gives another outcome, so the mode has to be read at the time of each
  // open.
  EXPECT_EQ(open(indexedPhoto), Outcome::opened);
  EXPECT_EQ(openedIds, std::vector<qint64>{id});
  const QString publicPhoto = write(library() + QStringLiteral("/public.jpg"));
  db->insertMedia(makeMedia(publicPhoto, QStringLiteral("public")));
  EXPECT_EQ(open(publicPhoto), Outcome::publicHidden);
  EXPECT_EQ(openedIds.size(), 1U);
}

TEST_F(OpenedFileControllerTest, WhatCannotBeOpenedIsSaidAndChangesNothing) {
  const QString notes = library() + QStringLiteral("/notes.txt");
  write(notes);
  const QString locked = write(library() + QStringLiteral("/locked.jpg"));
  // Without any permission bits even the owner cannot read the file.
  ASSERT_EQ(::chmod(locked.toUtf8().constData(), 0), 0);
  struct Case {
    QString path;
    Outcome outcome;
  };
  std::vector<Case> cases{
      {library() + QStringLiteral("/gone.jpg"), Outcome::missing},
      {notes, Outcome::notMedia},
      {QStringLiteral("smb://nas/photos/beach.jpg"), Outcome::notLocal},
      {QStringLiteral("file://nas/photos/beach.jpg"), Outcome::notLocal},
  };
  // The superuser reads every file.
  if (::geteuid() != 0) cases.push_back({locked, Outcome::unreadable});
  for (const Case& c : cases) {
    asked.clear();
    EXPECT_EQ(open(c.path), c.outcome) << c.path.toStdString();
    ASSERT_EQ(asked.size(), 2U) << c.path.toStdString();
    EXPECT_EQ(asked[0], OpenedFileController::kNoticeName);
    EXPECT_FALSE(asked[1].isEmpty());
  }
  EXPECT_TRUE(openedIds.empty());
  EXPECT_TRUE(indexed.empty());
  EXPECT_TRUE(added.empty());
  // Still the two folders from SetUp().
  EXPECT_EQ(folderCount(), 2);
}

// Passes a folder instead of a file: adding it ends the job, with no item to open.
TEST_F(OpenedFileControllerTest, ACameraFolderIsOfferedForTheLibrary) {
  const QString card = root.filePath(QStringLiteral("CARD/DCIM"));
  ASSERT_TRUE(QDir().mkpath(card));
  answers = {kYesAnswer};
  EXPECT_EQ(open(card), Outcome::folderAdded);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0], OpenedFileController::kAddFolderQuestionName);
  EXPECT_EQ(added, std::vector<QString>{card});

  asked.clear();
  // The second folder is declined, so `added` must still hold just the first one.
  answers = {0};
  const QString other = root.filePath(QStringLiteral("OTHER/DCIM"));
  ASSERT_TRUE(QDir().mkpath(other));
  EXPECT_EQ(open(other), Outcome::notAdded);
  EXPECT_EQ(added.size(), 1U);

  asked.clear();
  // This folder already has its row, so the user gets a notice and no question.
  EXPECT_EQ(open(library()), Outcome::folderInLibrary);
  ASSERT_EQ(asked.size(), 2U);
  EXPECT_EQ(asked[0], OpenedFileController::kNoticeName);
  EXPECT_TRUE(openedIds.empty());
}

}  // namespace
}  // namespace zentu::testing
