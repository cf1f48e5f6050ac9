// SPDX-License-Identifier: GPL-3.0-or-later
// The Similar shots page on screen over a real library: its title, each group's header, tiles
// and button, the "Best" badge over the best tile, the empty state, the question before the
// trash with its real dialog, and the entry in the Settings column that opens the page.

#include "app/screens/shots/shot_tiles.h"
#include "app/screens/shots/similar_shots_page.h"
#include "app/screens/shots/similar_shots_texts.h"
#include "support/manual_timer_source.h"
#include "shots_library.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace zentu::shots {
namespace {

using zentu::testing::pumpUntil;
using testing::ShotsLibrary;
using testing::sceneVector;

// Base for takenAt in this file. The tests add seconds to it, so + 1 is the next shot of a burst
// and + 3600 is one an hour later.
constexpr std::int64_t kEvening = 1'700'050'000;

// Fixture for the page tests. Member order matters: the window is destroyed before the library and
// deletes the page as its child, so the page goes while the database and callbacks its inputs
// refer to still exist.
class SimilarShotsPageTest : public ::testing::Test {
 protected:
  // Shots have to be in the library before this call, since nothing here reloads the page
  // afterwards. The inputs carry no confirm callback, unlike in the controller tests, so the
  // question comes up as a real dialog.
  SimilarShotsPage& openPage() {
    page = new SimilarShotsPage(library.inputs(), &window);
    page->setGeometry(window.rect());
    window.show();
    page->show();
    EXPECT_TRUE(pumpUntil([this] { return !page->controller().loading(); })) << "the groups never came";
    // Lets events still queued after loading, such as layout requests, run before a test looks at
    // visibility or geometry.
    QCoreApplication::processEvents();
    return *page;
  }
  // Null when no label has that name, and the tests dereference the result unchecked.
  QLabel* label(const char* name) const { return page->findChild<QLabel*>(QString::fromLatin1(name)); }
  // Finds an open dialog by object name, or null. Hidden ones are skipped, so a dialog that is
  // closed but not yet deleted already counts as gone, and the tests can poll for both its opening
  // and its closing.
  static QDialog* dialog(const QString& name) {
    QCoreApplication::processEvents();
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* d = qobject_cast<QDialog*>(top);
      if (d != nullptr && d->isVisible() && d->objectName() == name) return d;
    }
    return nullptr;
  }

  ShotsLibrary library;
  QWidget window;
  QPointer<SimilarShotsPage> page;
};

TEST_F(SimilarShotsPageTest, ShowsEachGroupWithItsBestShotBadged) {
  window.resize(900, 700);
  library.shot(QStringLiteral("1.jpg"), sceneVector(1), 30, kEvening);
  library.shot(QStringLiteral("2.jpg"), sceneVector(1, 6), 20, kEvening + 1);
  library.shot(QStringLiteral("3.jpg"), sceneVector(1, 12), 95, kEvening + 2);
  // The last two shots have the same vector and are an hour apart, yet they are expected to form
  // one group.
  library.shot(QStringLiteral("4.jpg"), sceneVector(4), 50, kEvening + 3600);
  library.shot(QStringLiteral("5.jpg"), sceneVector(4), 70, kEvening + 7200);
  openPage();

  EXPECT_EQ(label("similarShotsTitle")->text(), QStringLiteral("Similar shots"));
  EXPECT_TRUE(label("similarShotsTitle")->isVisible());
  EXPECT_EQ(label("similarShotsCount")->text(), QStringLiteral("2 groups of similar shots, 5 shots"));
  EXPECT_FALSE(label("similarShotsEmpty")->isVisible());

  const QList<ShotTiles*> groups = page->findChildren<ShotTiles*>(QStringLiteral("similarShotsTiles"));
  ASSERT_EQ(groups.size(), 2);
  const QList<QPushButton*> buttons = page->findChildren<QPushButton*>(QStringLiteral("similarShotsMoveOthers"));
  ASSERT_EQ(buttons.size(), 2);
  // The button counts the group without its best shot: 3 - 1 = 2 and 2 - 1 = 1, the latter with
  // the singular wording.
  EXPECT_EQ(buttons[0]->text(), QStringLiteral("Move 2 others to Trash…"));
  EXPECT_EQ(buttons[1]->text(), QStringLiteral("Move 1 other to Trash…"));
  // The badge sits on the sharpest shot: the third of the first group, the second of the other.
  const int bestOf[] = {2, 1};
  // The indexes count from 0: sharpness 30, 20, 95 puts the best at 2, and 50, 70 puts it at 1.
  for (int g = 0; g < 2; ++g) {
    QLabel* badge = groups[g]->bestBadge();
    EXPECT_TRUE(badge->isVisible()) << g;
    EXPECT_EQ(badge->text(), QStringLiteral("Best"));
    EXPECT_TRUE(groups[g]->tileRect(bestOf[g]).contains(badge->geometry())) << g;
    EXPECT_GT(groups[g]->height(), 0);
  }
}

TEST_F(SimilarShotsPageTest, SaysSoWhenThereIsNoGroup) {
  library.shot(QStringLiteral("1.jpg"), sceneVector(1), 30, kEvening);
  // Taken only a second later, but with a vector at right angles to the first, so closeness in
  // time alone must not make a group.
  library.shot(QStringLiteral("2.jpg"), sceneVector(2), 30, kEvening + 1);
  openPage();
  EXPECT_TRUE(label("similarShotsEmpty")->isVisible());
  EXPECT_EQ(label("similarShotsEmpty")->text(), QStringLiteral("No similar shots found"));
  EXPECT_FALSE(label("similarShotsCount")->isVisible());
  EXPECT_TRUE(page->findChildren<ShotTiles*>().isEmpty());
  // Nothing more to show: no button without a text under the words.
  EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("similarShotsShowMore"))->isVisible());
}

TEST_F(SimilarShotsPageTest, ShowsTheFirstGroupsThenMoreOnAsking) {
  // 45 groups of two copies each, an hour apart, each of a scene of its own.
  for (int g = 0; g < 45; ++g) {
    // sceneVector() wraps after 8 scenes, so scene 8 would equal scene 0. With 64 values each of
    // the 45 groups gets a direction of its own.
    std::vector<std::int8_t> scene(64, 0);
    scene[static_cast<size_t>(g)] = 100;
    for (int copy = 0; copy < 2; ++copy) {
      library.shot(QStringLiteral("g%1-%2.jpg").arg(g).arg(copy), scene, 10, kEvening + g * 3600 + copy);
    }
  }
  openPage();
  const auto rows = [this] { return page->findChildren<ShotTiles*>(QStringLiteral("similarShotsTiles")).size(); };
  EXPECT_EQ(label("similarShotsCount")->text(), QStringLiteral("45 groups of similar shots, 90 shots"));
  EXPECT_EQ(rows(), SimilarShotsPage::kGroupsAtOnce);
  auto* more = page->findChild<QPushButton*>(QStringLiteral("similarShotsShowMore"));
  ASSERT_TRUE(more->isVisible());
  // 45 groups less the 40 shown at first leaves 5.
  EXPECT_EQ(more->text(), QStringLiteral("Show 5 more groups"));
  more->click();
  EXPECT_EQ(rows(), 45);
  EXPECT_FALSE(more->isVisible());
}

TEST_F(SimilarShotsPageTest, TheButtonAsksNamingTheCountAndCancelKeepsEveryFile) {
  library.shot(QStringLiteral("1.jpg"), sceneVector(1), 30, kEvening);
  library.shot(QStringLiteral("2.jpg"), sceneVector(1, 6), 90, kEvening + 1);
  library.shot(QStringLiteral("3.jpg"), sceneVector(1, 12), 20, kEvening + 2);
  openPage();
  // click() runs the button's handlers before it returns, so the dialog must open without
  // blocking; otherwise the test would never reach Cancel.
  page->findChild<QPushButton*>(QStringLiteral("similarShotsMoveOthers"))->click();
  QDialog* question = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (question = dialog(QStringLiteral("similarShotsMoveDialog"))) != nullptr; }));
  QStringList texts;
  for (QLabel* text : question->findChildren<QLabel*>()) texts << text->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("Move 2 shots to Trash?"))) << texts.join(u'|').toStdString();
  question->findChild<QPushButton*>(QStringLiteral("questionCancel"))->click();
  // The dialog may be deleted once it closes, so it is looked up again by name and the old pointer
  // is not used.
  ASSERT_TRUE(pumpUntil([] { return dialog(QStringLiteral("similarShotsMoveDialog")) == nullptr; }));
  for (const char* name : {"1.jpg", "2.jpg", "3.jpg"}) {
    EXPECT_TRUE(QFileInfo::exists(library.folder(false) + u'/' + QString::fromLatin1(name))) << name;
  }
  EXPECT_EQ(page->controller().groups().size(), 1u);
}

TEST_F(SimilarShotsPageTest, TheEntryOpensThePage) {
  QPointer<QWidget> pushed;
  // The callback gives the pushed page a parent, so the window deletes it if the test ends early.
  SimilarShotsEntryTile entry(library.inputs(), [&pushed, this](QWidget* shown) {
    shown->setParent(&window);
    pushed = shown;
  });
  entry.resize(600, 120);
  entry.show();
  QTest::mouseClick(&entry, Qt::LeftButton, {}, QPoint(100, 60));
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->objectName(), QStringLiteral("similarShotsPage"));
  ASSERT_TRUE(pumpUntil([&] { return !qobject_cast<SimilarShotsPage*>(pushed.data())->controller().loading(); }));
  // The back button closes it.
  pushed->findChild<QAbstractButton*>(QStringLiteral("similarShotsBackButton"))->click();
  // The back button leaves the deletion to a deferred event, which processEvents() would not
  // deliver here, so it is sent explicitly. The QPointer then turns null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(pushed.isNull());
}

}  // namespace
}  // namespace zentu::shots
