// SPDX-License-Identifier: GPL-3.0-or-later
// The Similar shots controller over a real library in a temporary folder: the groups of the part
// private mode shows and never of the other, and moving a group's others to the desktop's trash
// (XDG_DATA_HOME's, in the temporary folder) and out of the library, file by file.

#include "app/screens/shots/similar_shots_controller.h"
#include "app/screens/shots/similar_shots_texts.h"
#include "support/await_task.h"
#include "support/manual_timer_source.h"
#include "shots_library.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace zentu::shots {
namespace {

using zentu::testing::awaitTask;
using zentu::testing::pumpUntil;
using testing::ShotsLibrary;
using testing::sceneVector;

constexpr std::int64_t kMorning = 1'700'000'000;

std::vector<qint64> itemIds(const ShownShotGroup& group) {
  std::vector<qint64> ids;
  for (const MediaItem& item : group.items) ids.push_back(*item.id);
  return ids;
}

class SimilarShotsControllerTest : public ::testing::Test {
 protected:
  SimilarShotsController& open(SimilarShotsInputs inputs) {
    inputs.confirm = [this](QString title, QString text, QString confirmText) {
      return answer(std::move(title), std::move(text), std::move(confirmText));
    };
    controller = std::make_unique<SimilarShotsController>(std::move(inputs));
    controller->reload();
    settle();
    return *controller;
  }
  void settle() {
    EXPECT_TRUE(pumpUntil([this] { return !controller->loading() && !controller->moving(); })) << "never settled";
  }

  QCoro::Task<bool> answer(QString title, QString text, QString confirmText) {
    asked << title << text << confirmText;
    if (enterPrivateModeWhileAsked) library.privateMode.enter();
    co_return answerYes;
  }

  // Three shots of one scene a second apart, the second the sharpest, and one of another scene.
  void burst(bool isPrivate = false) {
    const QString prefix = isPrivate ? QStringLiteral("p") : QString();
    first = library.shot(prefix + QStringLiteral("a.jpg"), sceneVector(0), 40, kMorning, isPrivate);
    sharpest = library.shot(prefix + QStringLiteral("b.jpg"), sceneVector(0, 8), 90, kMorning + 1, isPrivate);
    third = library.shot(prefix + QStringLiteral("c.jpg"), sceneVector(0, 16), 60, kMorning + 2, isPrivate);
    library.shot(prefix + QStringLiteral("other.jpg"), sceneVector(3), 60, kMorning + 3, isPrivate);
  }

  bool inTrash(const QString& name) const { return QFileInfo::exists(library.trashFiles() + u'/' + name); }
  bool inPlace(const QString& name) const { return QFileInfo::exists(library.folder(false) + u'/' + name); }
  bool stored(qint64 id) const { return library.db->getMediaById(id).has_value(); }

  ShotsLibrary library;
  std::unique_ptr<SimilarShotsController> controller;
  QStringList asked;
  bool answerYes = true;
  bool enterPrivateModeWhileAsked = false;
  qint64 first = 0;
  qint64 sharpest = 0;
  qint64 third = 0;
};

TEST_F(SimilarShotsControllerTest, ShowsTheGroupsOfThePartWithTheSharpestMarkedBest) {
  burst();
  SimilarShotsController& shots = open(library.inputs());
  ASSERT_EQ(shots.groups().size(), 1u);
  EXPECT_EQ(itemIds(shots.groups()[0]), (std::vector<qint64>{first, sharpest, third}));
  EXPECT_EQ(shots.groups()[0].bestId, sharpest);
  EXPECT_EQ(shots.shotCount(), 3);
  EXPECT_EQ(library.partsRead, (std::vector<LibraryPart>{LibraryPart::publicPart}));
  EXPECT_FALSE(shots.readFailed());
}

TEST_F(SimilarShotsControllerTest, PrivateModeShowsThePrivateGroupsOnlyAndDropsThePublicAtOnce) {
  burst();
  const qint64 privateFirst = library.shot(QStringLiteral("p1.jpg"), sceneVector(5), 10, kMorning, true);
  const qint64 privateSecond = library.shot(QStringLiteral("p2.jpg"), sceneVector(5, 4), 20, kMorning + 5, true);
  SimilarShotsController& shots = open(library.inputs());
  ASSERT_EQ(shots.groups().size(), 1u);

  library.privateMode.enter();
  // Before the private part is read, nothing of the public one is left on the page.
  EXPECT_TRUE(shots.groups().empty());
  settle();
  ASSERT_EQ(shots.groups().size(), 1u);
  EXPECT_EQ(itemIds(shots.groups()[0]), (std::vector<qint64>{privateFirst, privateSecond}));
  EXPECT_EQ(shots.groups()[0].bestId, privateSecond);

  library.privateMode.exit();
  EXPECT_TRUE(shots.groups().empty());
  settle();
  ASSERT_EQ(shots.groups().size(), 1u);
  EXPECT_EQ(shots.groups()[0].bestId, sharpest);
  EXPECT_EQ(library.partsRead, (std::vector<LibraryPart>{LibraryPart::publicPart, LibraryPart::privatePart,
                                                         LibraryPart::publicPart}));
}

TEST_F(SimilarShotsControllerTest, AnItemOfTheOtherPartHandedOverIsNeverShown) {
  // The public features name a private file of the same scene, the sharpest of all: it is left
  // out, and the best is picked again among the public shots.
  burst();
  const qint64 privateTwin = library.shot(QStringLiteral("twin.jpg"), sceneVector(0, 4), 500, kMorning + 1, true);
  library.features[LibraryPart::publicPart].push_back(library.features[LibraryPart::privatePart].back());
  SimilarShotsController& shots = open(library.inputs());
  ASSERT_EQ(shots.groups().size(), 1u);
  EXPECT_EQ(itemIds(shots.groups()[0]), (std::vector<qint64>{first, sharpest, third}));
  EXPECT_EQ(shots.groups()[0].bestId, sharpest);
  EXPECT_NE(shots.groups()[0].bestId, privateTwin);
}

TEST_F(SimilarShotsControllerTest, TheOthersGoToTheTrashAndLeaveTheLibraryOnceConfirmed) {
  burst();
  SimilarShotsController& shots = open(library.inputs());
  awaitTask(shots.moveOthersToTrash(0));
  settle();
  EXPECT_EQ(asked, (QStringList{moveTitle(2), moveQuestion(2), kMoveButton}));
  EXPECT_EQ(asked[0], QStringLiteral("Move 2 shots to Trash?"));
  for (const char* name : {"a.jpg", "c.jpg"}) {
    EXPECT_TRUE(inTrash(QString::fromLatin1(name))) << name;
    // The desktop's trash knows where it came from, so that it can be put back.
    EXPECT_TRUE(QFileInfo::exists(library.trashFiles() + QStringLiteral("/../info/") + QString::fromLatin1(name) +
                                  QStringLiteral(".trashinfo")))
        << name;
    EXPECT_FALSE(inPlace(QString::fromLatin1(name))) << name;
  }
  EXPECT_TRUE(inPlace(QStringLiteral("b.jpg")));
  EXPECT_FALSE(inTrash(QStringLiteral("b.jpg")));
  EXPECT_FALSE(stored(first));
  EXPECT_FALSE(stored(third));
  EXPECT_TRUE(stored(sharpest));
  EXPECT_EQ(library.notices, QStringList{QStringLiteral("Moved 2 shots to Trash.")});
  EXPECT_EQ(library.libraryChanges, 1);
  EXPECT_TRUE(shots.notMoved().isEmpty());
  EXPECT_TRUE(shots.groups().empty()) << "read again: one shot of the scene is left";
}

TEST_F(SimilarShotsControllerTest, NothingMovesWhenDeclinedOrWhenPrivateModeChangedMeanwhile) {
  burst();
  SimilarShotsController& shots = open(library.inputs());
  answerYes = false;
  awaitTask(shots.moveOthersToTrash(0));
  enterPrivateModeWhileAsked = true;
  answerYes = true;
  awaitTask(shots.moveOthersToTrash(0));
  settle();
  EXPECT_EQ(asked.size(), 6);
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) EXPECT_TRUE(inPlace(QString::fromLatin1(name))) << name;
  EXPECT_FALSE(QFileInfo::exists(library.trashFiles()));
  EXPECT_TRUE(stored(first) && stored(sharpest) && stored(third));
  EXPECT_EQ(library.libraryChanges, 0);
}

TEST_F(SimilarShotsControllerTest, AFileThatCannotBeTrashedStaysWithItsRowAndIsNamed) {
  burst();
  SimilarShotsInputs inputs = library.inputs();
  // The desktop's trash, which refuses the first shot (as it would a file on a volume without
  // a trash of its own that it may write).
  inputs.moveToTrash = [refused = library.folder(false) + QStringLiteral("/a.jpg")](const QString& path) {
    return path != refused && moveToDesktopTrash(path);
  };
  SimilarShotsController& shots = open(std::move(inputs));
  // A file gone from the disk behind the library's back cannot be moved either.
  library.shot(QStringLiteral("d.jpg"), sceneVector(0, 20), 10, kMorning + 4);
  const qint64 gone = library.features[LibraryPart::publicPart].back().mediaId;
  shots.reload();
  settle();
  ASSERT_TRUE(QFile::remove(library.folder(false) + QStringLiteral("/d.jpg")));

  awaitTask(shots.moveOthersToTrash(0));
  settle();
  EXPECT_EQ(asked[0], QStringLiteral("Move 3 shots to Trash?"));
  EXPECT_TRUE(inTrash(QStringLiteral("c.jpg")));
  EXPECT_FALSE(stored(third));
  EXPECT_TRUE(inPlace(QStringLiteral("a.jpg")));
  EXPECT_TRUE(stored(first));
  EXPECT_TRUE(stored(gone));
  EXPECT_EQ(shots.notMoved(), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("d.jpg")}));
  EXPECT_EQ(library.notices, QStringList{QStringLiteral("Moved 1 shot to Trash.")});
  // What stayed is still a group with its best.
  ASSERT_EQ(shots.groups().size(), 1u);
  EXPECT_EQ(itemIds(shots.groups()[0]), (std::vector<qint64>{first, sharpest, gone}));
}

}  // namespace
}  // namespace zentu::shots
