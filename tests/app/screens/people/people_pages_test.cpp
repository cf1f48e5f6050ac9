// SPDX-License-Identifier: GPL-3.0-or-later
// The people pages over a real library in a temporary folder: the lists and their groups,
// renaming, hiding and restoring, merging and combining through the real dialogs, the person
// page, the entry tile, and the advanced grouping with its stops, warning and results.

#include "app/platform/system_shell.h"
#include "app/screens/people/people_pages.h"
#include "app/widgets/photo_grid_view.h"
#include "app/utils/worker_pool.h"
#include "app/widgets/back_navigation.h"
#include "app/screens/people/people_texts.h"
#include "app/screens/people/recycled_rows.h"
#include "app/screens/settings/settings_screen.h"
#include "app/services/inference/model_load_state.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "app/utils/counter_notifier.h"
#include "app/widgets/toggle_switch.h"
#include "app/services/library/sqlite_work_counter.h"
#include "support/developer_text.h"
#include "support/held_workers.h"
#include "support/qt_printers.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <thread>

namespace zentu::people {
namespace {

using zentu::testing::HeldWorkers;
using zentu::testing::pumpUntil;
using zentu::testing::SqliteStatementRecorder;

class RecordingShell final : public SystemShell {
 public:
  QCoro::Task<bool> openFile(QString path) override {
    opened << path;
    co_return true;
  }
  void revealFile(const QString&) override {}
  QStringList opened;
};

class PeopleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(900, 800);
    stack = new QWidget(&window);
    window.show();
    // Focus changes reach the name fields only in the active window.
    window.activateWindow();
    (void)QTest::qWaitForWindowActive(&window);
  }

  // A person with `photos` photos (one face each) under `folder`, listed by its stored count.
  qint64 person(const std::optional<QString>& name, int photos, bool hidden = false,
                const QString& folder = QStringLiteral("/lib")) {
    FaceCluster cluster;
    cluster.name = name;
    cluster.createdAt = 1;
    const qint64 id = db->insertFaceCluster(cluster);
    for (int i = 0; i < photos; ++i) {
      MediaItem item;
      item.filePath = QStringLiteral("%1/p%2-%3.jpg").arg(folder).arg(id).arg(i);
      item.fileHash = item.filePath;
      item.mediaType = QStringLiteral("image");
      item.indexedAt = 1;
      const qint64 media = db->insertMedia(item);
      FaceRecord face;
      face.mediaId = media;
      face.bboxW = face.bboxH = 0.2;
      face.clusterId = id;
      const qint64 faceId = db->insertFace(face);
      if (i == 0) db->setRepresentativeFace(id, faceId);
    }
    db->refreshFaceClusterCount(id);
    if (hidden) db->setFaceClusterHidden(id, true);
    return id;
  }

  std::optional<QString> nameOf(qint64 id) { return db->getFaceCluster(id).value_or(FaceCluster{}).name; }

  PeopleInputs inputs() {
    return PeopleInputs{
        .database = *db,
        .faceDataVersion = &faceData,
        .ensureFaceModelsAndDrain = [this] { ++drains; },
        .onLibraryChanged = [this] { ++libraryChanges; },
        .faceModelLoad = &faceModelLoad,
        .regroup = regroupFn,
        .systemShell = &shell,
        .showNotice = [this](const QString& text, int ms) { notices << QStringLiteral("%1/%2").arg(text).arg(ms); },
        .pushPage = [this](QWidget* shownPage) {
          shownPage->setParent(&window);
          shownPage->setGeometry(window.rect());
          shownPage->show();
          pushed.push_back(shownPage);
        },
    };
  }

  PeopleSettingsPage& openPage() {
    page = new PeopleSettingsPage(inputs(), &window);
    page->setGeometry(window.rect());
    page->show();
    settle();
    return *page;
  }
  // A person page of its own, writing on the fixture's line.
  PersonPage::Inputs pageInputs() {
    return PersonPage::Inputs{.database = *db, .writes = writes, .systemShell = &shell, .showNotice = inputs().showNotice};
  }
  // The people's lists are read and their changes written on workers: waits until the last
  // reading asked for has landed, and every change written.
  void settle() {
    if (page) EXPECT_TRUE(pumpUntil([&] { return !page || !page->section().controller().reading(); })) << "the lists never came";
    EXPECT_TRUE(pumpUntil([&] { return !writes.pending(); })) << "the changes were never written";
  }
  void TearDown() override { settle(); }

  static QDialog* dialog(const QString& name) {
    QCoreApplication::processEvents();
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* d = qobject_cast<QDialog*>(top);
      if (d != nullptr && d->isVisible() && d->objectName() == name) return d;
    }
    return nullptr;
  }
  static QString dialogText(QDialog* d, const char* label) {
    return d->findChild<QLabel*>(QString::fromLatin1(label))->text();
  }
  static void answer(QDialog* d, bool yes) {
    d->findChild<QPushButton*>(yes ? QStringLiteral("peopleConfirmAccept") : QStringLiteral("peopleConfirmCancel"))
        ->click();
    QCoreApplication::processEvents();
  }
  static void pick(QDialog* picker, int index) {
    auto entries = picker->findChildren<QFrame*>(QStringLiteral("mergePickerEntry"));
    QTest::mouseClick(entries.at(index), Qt::LeftButton);
    QCoreApplication::processEvents();
  }
  static QAction* menuAction(QWidget* host, const char* name) {
    return host->findChild<QAction*>(QString::fromLatin1(name));
  }

  ManualClock clock;
  QTemporaryDir dir;
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("zentu.db")), clock);
  OrderedLibraryWrites writes{*db};
  CounterNotifier faceData;
  ModelLoadState faceModelLoad;
  RecordingShell shell;
  RunRegroup regroupFn;
  int drains = 0;
  int libraryChanges = 0;
  QStringList notices;
  std::vector<QPointer<QWidget>> pushed;
  QWidget window;
  QWidget* stack = nullptr;
  QPointer<PeopleSettingsPage> page;
};

std::vector<qint64> ids(const std::vector<FaceCluster>& people) {
  std::vector<qint64> out;
  for (const FaceCluster& p : people) out.push_back(*p.id);
  return out;
}

// ---- the lists

TEST_F(PeopleTest, ListsGroupPeopleByCountNameAndHiddenFlag) {
  db->setFaceClusteringEnabled(true);
  const qint64 many = person(std::nullopt, 3);
  const qint64 namedOnce = person(QStringLiteral("Ana"), 1);
  const qint64 once = person(std::nullopt, 1);
  const qint64 emptyName = person(QStringLiteral(""), 1);
  const qint64 hidden = person(QStringLiteral("Bo"), 2, true);
  person(QStringLiteral("Nobody"), 0);

  PeopleSettingsPage& p = openPage();
  FaceClusteringController& c = p.section().controller();
  EXPECT_EQ(ids(c.mainList()), (std::vector<qint64>{many, namedOnce}));
  EXPECT_EQ(ids(c.seenOnceList()), (std::vector<qint64>{once, emptyName}));
  EXPECT_EQ(ids(c.hiddenList()), (std::vector<qint64>{hidden}));
  EXPECT_EQ(p.findChild<QLabel*>(QStringLiteral("peopleFoundLine"))->text(), QStringLiteral("Found 2 people in your library."));
  EXPECT_EQ(p.findChild<QLabel*>(QStringLiteral("peopleNamedHeading"))->text(), QStringLiteral("Named (1)"));
  EXPECT_EQ(p.findChild<QLabel*>(QStringLiteral("peopleUnnamedHeading"))->text(), QStringLiteral("Unnamed (1)"));
  EXPECT_EQ(p.findChild<QToolButton*>(QStringLiteral("peopleSeenOnceHeader"))->text(), QStringLiteral("Seen once (2)"));
  EXPECT_EQ(p.findChild<QToolButton*>(QStringLiteral("peopleHiddenHeader"))->text(), QStringLiteral("Hidden (1)"));
  // Groups start closed; opening one shows its rows.
  EXPECT_EQ(p.section().row(once), nullptr);
  p.findChild<QToolButton*>(QStringLiteral("peopleSeenOnceHeader"))->click();
  settle();
  ASSERT_NE(p.section().row(once), nullptr);
  EXPECT_TRUE(p.section().row(once)->isVisible());
}

TEST_F(PeopleTest, OnlySeenOncePeopleReadFoundZeroAndNoPeopleTextWhenEmpty) {
  db->setFaceClusteringEnabled(true);
  PeopleSettingsPage& p = openPage();
  EXPECT_EQ(p.findChild<QLabel*>(QStringLiteral("peopleNone"))->text(), kNoPeopleText);
  person(std::nullopt, 1);
  faceData.bump();
  settle();
  EXPECT_EQ(p.findChild<QLabel*>(QStringLiteral("peopleFoundLine"))->text(),
            QStringLiteral("Found 0 people in your library."));
  EXPECT_EQ(p.findChild<QLabel*>(QStringLiteral("peopleNamedHeading")), nullptr);
}

// A face model that does not load is said where recognition was turned on, in place of the
// promise of a background scan, until a later load succeeds.
TEST_F(PeopleTest, AFaceModelThatDidNotLoadReplacesTheScanPromiseUntilALoadSucceeds) {
  db->setFaceClusteringEnabled(true);
  PeopleSettingsPage& p = openPage();
  PeopleEntryTile tile(inputs());
  faceModelLoad.failed(QStringLiteral("detector"));
  EXPECT_TRUE(p.section().controller().modelFailed());
  ASSERT_NE(p.findChild<QLabel*>(QStringLiteral("peopleModelFailed")), nullptr);
  EXPECT_EQ(p.findChild<QLabel*>(QStringLiteral("peopleModelFailed"))->text(), kModelFailedText);
  EXPECT_EQ(p.findChild<QLabel*>(QStringLiteral("peopleNone")), nullptr);
  EXPECT_EQ(tile.subtitle(), QStringLiteral("On. The face model could not be loaded"));

  faceModelLoad.loaded(QStringLiteral("detector"));
  EXPECT_EQ(p.findChild<QLabel*>(QStringLiteral("peopleModelFailed")), nullptr);
  EXPECT_EQ(p.findChild<QLabel*>(QStringLiteral("peopleNone"))->text(), kNoPeopleText);
  EXPECT_EQ(tile.subtitle(), QStringLiteral("On. Scanning your library…"));
}

// ---- long lists

// A library can hold tens of thousands of people: the lists make rows, and load faces, only for
// the people in view, and give the rows to other people as they scroll.
class LongListTest : public PeopleTest {
 protected:
  static constexpr int kPeople = 4000;
  // More rows than that is more than a view and its margins.
  static constexpr qsizetype kRowsAtMost = 40;

  void SetUp() override {
    PeopleTest::SetUp();
    db->setFaceClusteringEnabled(true);
    db->runInTransaction([this] {
      for (int i = 0; i < kPeople; ++i) person(std::nullopt, 2);
    });
  }
  // The faces whose crops were read.
  qsizetype faceReads() const {
    qsizetype reads = 0;
    for (const SqliteStatementRecorder::Statement& statement : recorder.all()) {
      if (statement.sql.find("JOIN public_media m ON m.id = f.media_id WHERE f.id") != std::string::npos) ++reads;
    }
    return reads;
  }
  static bool inView(QWidget* row, QScrollArea* scroll) {
    const QRect shown(row->mapTo(scroll->viewport(), QPoint(0, 0)), row->size());
    return row->isVisible() && scroll->viewport()->rect().intersects(shown);
  }

  SqliteStatementRecorder recorder;
};

TEST_F(LongListTest, ThePageMakesOnlyTheRowsInViewAndRenamesTheLastPerson) {
  PeopleSettingsPage& p = openPage();
  auto* scroll = p.findChild<QScrollArea*>(QStringLiteral("peopleScroll"));
  const std::vector<FaceCluster> people = p.section().controller().mainList();
  ASSERT_EQ(people.size(), static_cast<size_t>(kPeople));
  ASSERT_NE(p.section().row(*people.front().id), nullptr);
  EXPECT_TRUE(inView(p.section().row(*people.front().id), scroll));
  EXPECT_LE(p.findChildren<PersonRow*>().size(), kRowsAtMost);
  // The faces painted are read, and no others.
  ASSERT_TRUE(pumpUntil([&] { return faceReads() > 0; }));
  workerPool()->waitForDone();
  QCoreApplication::processEvents();
  EXPECT_LE(faceReads(), kRowsAtMost);

  const qint64 last = *people.back().id;
  PersonRow* row = p.section().reveal(last);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->person().id, last);
  EXPECT_TRUE(inView(row, scroll));
  EXPECT_EQ(p.section().row(*people.front().id), nullptr);
  EXPECT_LE(p.findChildren<PersonRow*>().size(), kRowsAtMost);
  QLineEdit* field = row->nameField();
  field->setFocus();
  QTest::keyClicks(field, QStringLiteral("Zoe"));
  QTest::keyClick(field, Qt::Key_Return);
  settle();
  EXPECT_EQ(nameOf(last), QStringLiteral("Zoe"));
  // Named now, at the top of the page far out of view: the row keeps its field and its focus.
  EXPECT_EQ(p.section().row(last), row);
  EXPECT_TRUE(field->hasFocus());
  field->clearFocus();
  QCoreApplication::processEvents();
  EXPECT_EQ(nameOf(last), QStringLiteral("Zoe"));

  // A name typed and not yet stored keeps its row while the page scrolls away, and is stored when
  // the page is left.
  const qint64 before = *people[people.size() - 2].id;
  PersonRow* typing = p.section().reveal(before);
  ASSERT_NE(typing, nullptr);
  typing->nameField()->setFocus();
  QTest::keyClicks(typing->nameField(), QStringLiteral("Yan"));
  scroll->verticalScrollBar()->setValue(0);
  QCoreApplication::processEvents();
  EXPECT_EQ(p.section().row(before), typing);
  EXPECT_EQ(typing->nameField()->text(), QStringLiteral("Yan"));
  EXPECT_LE(p.findChildren<PersonRow*>().size(), kRowsAtMost);
  p.hide();
  settle();
  EXPECT_EQ(nameOf(before), QStringLiteral("Yan"));
}

// Rows scrolled to are given widgets made for others, in no order: Tab still goes down the list,
// through each row's name and menu.
TEST_F(LongListTest, TabGoesDownTheRowsAfterScrolling) {
  PeopleSettingsPage& p = openPage();
  const std::vector<FaceCluster> people = p.section().controller().mainList();
  const size_t middle = kPeople / 2;
  ASSERT_NE(p.section().reveal(*people[middle].id), nullptr);
  const size_t from = middle - 8;
  ASSERT_NE(p.section().row(*people[from].id), nullptr);
  p.section().row(*people[from].id)->nameField()->setFocus();
  for (size_t i = from; i <= middle; ++i) {
    PersonRow* row = p.section().row(*people[i].id);
    ASSERT_NE(row, nullptr) << i;
    ASSERT_EQ(QApplication::focusWidget(), row->nameField()) << i;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), row->findChild<QToolButton*>(QStringLiteral("personMenu"))) << i;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
}

TEST_F(LongListTest, TheMergePickerMakesOnlyTheEntriesInViewAndPicksTheLast) {
  PeopleSettingsPage& p = openPage();
  const std::vector<FaceCluster> people = p.section().controller().mainList();
  menuAction(p.section().row(*people.front().id), "personMergeAction")->trigger();
  QDialog* picker = dialog(QStringLiteral("mergePickerDialog"));
  ASSERT_NE(picker, nullptr);
  EXPECT_LE(picker->findChildren<QFrame*>(QStringLiteral("mergePickerEntry")).size(), kRowsAtMost);
  auto* scroll = picker->findChild<QScrollArea*>(QStringLiteral("mergePickerList"));
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  QCoreApplication::processEvents();
  EXPECT_LE(picker->findChildren<QFrame*>(QStringLiteral("mergePickerEntry")).size(), kRowsAtMost);
  // The lowest entry in view shows the last candidate.
  QFrame* lowest = nullptr;
  for (QFrame* entry : picker->findChildren<QFrame*>(QStringLiteral("mergePickerEntry"))) {
    if (inView(entry, scroll) && (lowest == nullptr || entry->y() > lowest->y())) lowest = entry;
  }
  ASSERT_NE(lowest, nullptr);
  QTest::mouseClick(lowest, Qt::LeftButton);
  QDialog* confirm = dialog(QStringLiteral("peopleMergeDialog"));
  ASSERT_NE(confirm, nullptr);
  answer(confirm, true);
  settle();
  EXPECT_EQ(db->getFaceCluster(*people.front().id), std::nullopt);
  EXPECT_EQ(db->getFaceCluster(*people.back().id)->photoCount, 4);
}

// ---- rename

TEST_F(PeopleTest, RowRenameTrimsOnSubmitAndLeavingUnchangedCallsNothing) {
  db->setFaceClusteringEnabled(true);
  const qint64 id = person(std::nullopt, 2);
  PeopleSettingsPage& p = openPage();
  QLineEdit* field = p.section().row(id)->nameField();
  // One word for a person without a name, as the heading, the merge picker and the person page say.
  EXPECT_EQ(field->placeholderText(), QStringLiteral("Unnamed"));

  field->setFocus();
  QTest::keyClicks(field, QStringLiteral("  Ana  "));
  QTest::keyClick(field, Qt::Key_Return);
  settle();
  EXPECT_EQ(nameOf(id), QStringLiteral("Ana"));
  EXPECT_EQ(libraryChanges, 1);
  // The same row, keyed by id, follows the store once the field lets go of the focus.
  EXPECT_EQ(p.section().row(id)->nameField(), field);
  field->clearFocus();
  QCoreApplication::processEvents();
  settle();
  EXPECT_EQ(libraryChanges, 2);  // "  Ana  " differs from "Ana": stored (trimmed) again
  EXPECT_EQ(field->text(), QStringLiteral("Ana"));
  field->setFocus();
  field->clearFocus();
  QCoreApplication::processEvents();
  settle();
  EXPECT_EQ(libraryChanges, 2);

  // Spaces only remove the name.
  field->setFocus();
  field->setText(QStringLiteral("   "));
  QTest::keyClick(field, Qt::Key_Return);
  settle();
  EXPECT_EQ(nameOf(id), std::nullopt);
}

TEST_F(PeopleTest, TwoPeopleMayBearTheSameName) {
  db->setFaceClusteringEnabled(true);
  const qint64 a = person(QStringLiteral("Ana"), 2);
  const qint64 b = person(std::nullopt, 2);
  PeopleSettingsPage& p = openPage();
  p.section().controller().rename(b, QStringLiteral("Ana"));
  settle();
  EXPECT_EQ(nameOf(a), QStringLiteral("Ana"));
  EXPECT_EQ(nameOf(b), QStringLiteral("Ana"));
}

// ---- hide and restore

TEST_F(PeopleTest, HideFromTheMenuAndRestoreFromTheHiddenGroup) {
  db->setFaceClusteringEnabled(true);
  const qint64 id = person(QStringLiteral("Ana"), 2);
  PeopleSettingsPage& p = openPage();
  PersonRow* row = p.section().row(id);
  EXPECT_TRUE(row->findChild<QToolButton*>(QStringLiteral("personMenu"))->isVisibleTo(row));
  EXPECT_FALSE(row->findChild<QToolButton*>(QStringLiteral("personRestore"))->isVisibleTo(row));
  EXPECT_EQ(menuAction(row, "personMergeAction")->text(), QStringLiteral("Merge into another person…"));
  menuAction(row, "personHideAction")->trigger();
  settle();
  EXPECT_TRUE(db->getFaceCluster(id)->hidden);
  EXPECT_EQ(libraryChanges, 1);

  p.findChild<QToolButton*>(QStringLiteral("peopleHiddenHeader"))->click();
  settle();
  PersonRow* hiddenRow = p.section().row(id);
  ASSERT_NE(hiddenRow, nullptr);
  EXPECT_FALSE(hiddenRow->findChild<QToolButton*>(QStringLiteral("personMenu"))->isVisibleTo(hiddenRow));
  auto* restore = hiddenRow->findChild<QToolButton*>(QStringLiteral("personRestore"));
  EXPECT_EQ(restore->toolTip(), QStringLiteral("Restore to People"));
  restore->click();
  settle();
  EXPECT_FALSE(db->getFaceCluster(id)->hidden);
  EXPECT_EQ(ids(p.section().controller().mainList()), (std::vector<qint64>{id}));
}

// ---- merge

TEST_F(PeopleTest, MergeFromARowThroughPickerAndConfirmation) {
  db->setFaceClusteringEnabled(true);
  const qint64 target = person(QStringLiteral("Ana"), 3);
  const qint64 source = person(std::nullopt, 2);
  PeopleSettingsPage& p = openPage();
  menuAction(p.section().row(source), "personMergeAction")->trigger();
  settle();

  QDialog* picker = dialog(QStringLiteral("mergePickerDialog"));
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(dialogText(picker, "mergePickerTitle"), QStringLiteral("Merge \"Unnamed\" into…"));
  auto names = picker->findChildren<QLabel*>(QStringLiteral("mergePickerName"));
  ASSERT_EQ(names.size(), 1);
  EXPECT_EQ(names[0]->text(), QStringLiteral("Ana"));
  EXPECT_EQ(picker->findChild<QLabel*>(QStringLiteral("mergePickerCount"))->text(), QStringLiteral("3 photos"));
  pick(picker, 0);
  settle();

  QDialog* confirm = dialog(QStringLiteral("peopleMergeDialog"));
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(dialogText(confirm, "peopleConfirmTitle"), QStringLiteral("Merge people?"));
  EXPECT_EQ(dialogText(confirm, "peopleConfirmText"),
            QStringLiteral("Combine 2 photos from \"Unnamed\" into \"Ana\" (3 photos). This cannot be undone."));
  answer(confirm, true);
  settle();
  EXPECT_EQ(db->getFaceCluster(source), std::nullopt);
  EXPECT_EQ(db->getFaceCluster(target)->photoCount, 5);
  EXPECT_EQ(ids(p.section().controller().mainList()), (std::vector<qint64>{target}));
}

TEST_F(PeopleTest, MergeCancelledOrWithNobodyToMergeIntoChangesNothing) {
  db->setFaceClusteringEnabled(true);
  const qint64 only = person(QStringLiteral("Ana"), 3);
  person(std::nullopt, 1);  // seen once: never a candidate
  PeopleSettingsPage& p = openPage();
  menuAction(p.section().row(only), "personMergeAction")->trigger();
  settle();
  QCoreApplication::processEvents();
  settle();
  EXPECT_EQ(dialog(QStringLiteral("mergePickerDialog")), nullptr);
  EXPECT_EQ(notices, QStringList{QStringLiteral("Nothing to merge into. Only one visible person./4000")});

  const qint64 other = person(QStringLiteral("Bo"), 2);
  faceData.bump();
  settle();
  menuAction(p.section().row(other), "personMergeAction")->trigger();
  settle();
  pick(dialog(QStringLiteral("mergePickerDialog")), 0);
  settle();
  answer(dialog(QStringLiteral("peopleMergeDialog")), false);
  settle();
  EXPECT_TRUE(db->getFaceCluster(other).has_value());
  EXPECT_EQ(libraryChanges, 0);
}

// ---- combine

TEST_F(PeopleTest, CombineMergesTheSelectedIntoTheLargestNamedPerson) {
  db->setFaceClusteringEnabled(true);
  const qint64 big = person(std::nullopt, 4);
  const qint64 named = person(QStringLiteral("Ana"), 2);
  const qint64 once = person(std::nullopt, 1);
  const qint64 left = person(std::nullopt, 3);
  PeopleSettingsPage& p = openPage();
  p.findChild<QPushButton*>(QStringLiteral("peopleSelect"))->click();
  settle();
  p.findChild<QToolButton*>(QStringLiteral("peopleSeenOnceHeader"))->click();
  settle();
  auto combineButton = [&] { return p.findChild<QPushButton*>(QStringLiteral("peopleCombine")); };
  EXPECT_EQ(combineButton()->text(), QStringLiteral("Combine (0)"));
  // The actions and the count stay in sight under the list, however far it is scrolled.
  auto* bar = p.section().selectionBar();
  EXPECT_TRUE(bar->isVisibleTo(&p));
  EXPECT_FALSE(p.findChild<QScrollArea*>(QStringLiteral("peopleScroll"))->isAncestorOf(bar));
  EXPECT_TRUE(bar->isAncestorOf(combineButton()));
  for (qint64 id : {big, named, once}) QTest::mouseClick(p.section().row(id), Qt::LeftButton);
  QTest::mouseClick(p.section().row(left), Qt::LeftButton);
  QTest::mouseClick(p.section().row(left), Qt::LeftButton);  // selected and unselected again
  EXPECT_EQ(combineButton()->text(), QStringLiteral("Combine (3)"));
  EXPECT_EQ(p.findChild<QLabel*>(QStringLiteral("peopleSelectedCount"))->text(), QStringLiteral("3 selected"));
  EXPECT_TRUE(combineButton()->isEnabled());
  EXPECT_TRUE(pushed.empty());  // a tap while selecting opens nobody

  combineButton()->click();
  settle();
  QDialog* confirm = dialog(QStringLiteral("peopleCombineDialog"));
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(dialogText(confirm, "peopleConfirmTitle"), QStringLiteral("Combine 3 people?"));
  EXPECT_EQ(dialogText(confirm, "peopleConfirmText"),
            QStringLiteral("All photos from the selected people will be combined into \"Ana\". This cannot be undone."));
  answer(confirm, true);
  settle();
  EXPECT_EQ(db->getFaceCluster(big), std::nullopt);
  EXPECT_EQ(db->getFaceCluster(once), std::nullopt);
  EXPECT_EQ(db->getFaceCluster(named)->photoCount, 7);
  EXPECT_FALSE(p.section().controller().selecting());
  EXPECT_TRUE(p.section().controller().selected().empty());
  EXPECT_FALSE(bar->isVisibleTo(&p));
}

TEST_F(PeopleTest, CombineTargetRule) {
  auto p = [](qint64 id, std::optional<QString> name, qint64 count) {
    FaceCluster c;
    c.id = id;
    c.name = std::move(name);
    c.photoCount = count;
    return c;
  };
  // Nobody named: the largest; equal counts keep the listed order.
  EXPECT_EQ(ids(FaceClusteringController::combineOrder({p(1, {}, 2), p(2, {}, 5), p(3, {}, 5)})),
            (std::vector<qint64>{2, 3, 1}));
  // Only the smaller one named: the larger goes into it.
  EXPECT_EQ(ids(FaceClusteringController::combineOrder({p(1, {}, 9), p(2, QStringLiteral("Ana"), 1)})).front(), 2);
  // An empty name is no name.
  EXPECT_EQ(ids(FaceClusteringController::combineOrder({p(1, QStringLiteral(""), 9), p(2, {}, 1)})).front(), 1);
}

// ---- the switch

TEST_F(PeopleTest, SwitchOnStartsTheFaceWorkAndOffAsksThenDeletesEveryPerson) {
  PeopleSettingsPage& p = openPage();
  auto* toggle = p.findChild<ToggleSwitch*>(QStringLiteral("peopleSwitch"));
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_FALSE(p.findChild<QWidget*>(QStringLiteral("advancedGrouping"))->isVisibleTo(&p));
  toggle->click();
  settle();
  EXPECT_TRUE(db->isFaceClusteringEnabled());
  EXPECT_EQ(drains, 1);
  EXPECT_EQ(libraryChanges, 0);
  const qint64 id = person(QStringLiteral("Ana"), 2);
  faceData.bump();
  settle();
  EXPECT_NE(p.section().row(id), nullptr);

  toggle->click();
  settle();
  QDialog* confirm = dialog(QStringLiteral("peopleTurnOffDialog"));
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(dialogText(confirm, "peopleConfirmTitle"), QStringLiteral("Turn off face recognition?"));
  EXPECT_EQ(confirm->findChild<QPushButton*>(QStringLiteral("peopleConfirmAccept"))->text(),
            QStringLiteral("Turn off + delete face data"));
  answer(confirm, false);
  settle();
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_TRUE(db->getFaceCluster(id).has_value());

  toggle->click();
  settle();
  answer(dialog(QStringLiteral("peopleTurnOffDialog")), true);
  settle();
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_FALSE(db->isFaceClusteringEnabled());
  EXPECT_EQ(db->getFaceCluster(id), std::nullopt);
  EXPECT_TRUE(p.section().controller().mainList().empty());

  toggle->click();
  settle();
  EXPECT_EQ(p.findChild<QLabel*>(QStringLiteral("peopleNone"))->text(), kNoPeopleText);
}

// ---- the entry tile and the navigation

// The Settings tile and the People page's found line count the same people: neither a person
// seen once without a name nor a hidden one is among them. Home's insights count the named ones
// among them, the people its People menu lists.
TEST_F(PeopleTest, TheTileThePageAndTheInsightsCountTheSamePeople) {
  PeopleEntryTile tile(inputs());
  EXPECT_EQ(tile.subtitle(), QStringLiteral("Off. Find photos by who is in them"));
  db->setFaceClusteringEnabled(true);
  faceData.bump();
  settle();
  EXPECT_EQ(tile.subtitle(), QStringLiteral("On. Scanning your library…"));
  person(std::nullopt, 1);
  faceData.bump();
  settle();
  workerPool()->waitForDone();
  QCoreApplication::processEvents();
  settle();
  EXPECT_EQ(tile.subtitle(), QStringLiteral("On. Scanning your library…"));
  person(QStringLiteral("Ana"), 3);
  person(std::nullopt, 2);
  person(QStringLiteral("Cy"), 1);
  person(QStringLiteral("Bo"), 3, true);
  faceData.bump();
  settle();
  PeopleSettingsPage& p = openPage();
  EXPECT_TRUE(pumpUntil([&] { return tile.subtitle() == QStringLiteral("3 people found"); })) << tile.subtitle().toStdString();
  EXPECT_EQ(p.findChild<QLabel*>(QStringLiteral("peopleFoundLine"))->text(), QStringLiteral("Found 3 people in your library."));
  EXPECT_EQ(p.section().controller().seenOnceList().size(), 1u);
  EXPECT_EQ(db->getLibraryInsights().people, 2);
  EXPECT_EQ(tile.findChild<QLabel*>(QStringLiteral("peopleEntryTitle"))->text(), QStringLiteral("People in your photos"));
}

// Fault: the page read its three lists on the UI thread at its opening and after every change,
// each reading every face of every person (65-118 ms at 4,000 people, half a second at 20,000).
// They are read on a worker: the page opens at once, says nothing of the people until they are
// read, and a change shows once its reading lands.
TEST_F(PeopleTest, TheListsAreReadOnAWorkerAndThePageSaysNothingOfThePeopleMeanwhile) {
  db->setFaceClusteringEnabled(true);
  const qint64 ana = person(QStringLiteral("Ana"), 3);
  HeldWorkers workers;
  ASSERT_TRUE(workers.hold());
  page = new PeopleSettingsPage(inputs(), &window);
  page->setGeometry(window.rect());
  page->show();
  FaceClusteringController& c = page->section().controller();
  EXPECT_TRUE(c.mainList().empty()) << "the lists were read on the UI thread";
  EXPECT_TRUE(c.reading());
  EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("peopleNone")), nullptr) << "no people said before they are read";
  workers.releaseAndDrain();
  settle();
  EXPECT_EQ(ids(c.mainList()), std::vector<qint64>{ana});
  ASSERT_NE(page->section().row(ana), nullptr);

  HeldWorkers again;
  ASSERT_TRUE(again.hold());
  c.hide(ana);
  EXPECT_EQ(ids(c.mainList()), std::vector<qint64>{ana}) << "the lists shown stay until the new ones are read";
  again.releaseAndDrain();
  settle();
  EXPECT_TRUE(c.mainList().empty());
  EXPECT_EQ(ids(c.hiddenList()), std::vector<qint64>{ana});
}

// The tile is made and shown at once: the people are counted on a worker (a walk of every group
// of faces), the last count showing meanwhile, and a count overtaken by a later one never shows.
// A merge moves every face of a person and turning recognition off clears every item's mark:
// the page's changes wait for a worker, land in the order asked, and a rename shows at once.
TEST_F(PeopleTest, ChangesAreWrittenOnAWorkerInTheOrderAsked) {
  db->setFaceClusteringEnabled(true);
  const qint64 ana = person(std::nullopt, 2);
  const qint64 bo = person(QStringLiteral("Bo"), 3);
  const qint64 cy = person(QStringLiteral("Cy"), 4);
  PeopleSettingsPage& p = openPage();
  FaceClusteringController& c = p.section().controller();
  HeldWorkers workers;
  ASSERT_TRUE(workers.hold());
  c.rename(ana, QStringLiteral(" Ana "));
  c.hide(ana);
  c.restore(ana);
  c.rename(bo, QStringLiteral("Bob"));
  QCoreApplication::processEvents();
  EXPECT_TRUE(c.reading());
  EXPECT_EQ(nameOf(ana), std::nullopt) << "written on the UI thread";
  EXPECT_EQ(p.section().row(ana)->nameField()->text(), QStringLiteral("Ana")) << "the name waits for the write";
  EXPECT_EQ(libraryChanges, 0);
  workers.releaseAndDrain();
  settle();
  EXPECT_EQ(nameOf(ana), QStringLiteral("Ana"));
  EXPECT_FALSE(db->getFaceCluster(ana)->hidden) << "the restore landed before the hiding";
  EXPECT_EQ(nameOf(bo), QStringLiteral("Bob"));
  EXPECT_EQ(ids(c.mainList()), (std::vector<qint64>{cy, bo, ana}));
  EXPECT_EQ(libraryChanges, 4);

  // Turning recognition off empties the page at once; the faces go on a worker.
  HeldWorkers again;
  ASSERT_TRUE(again.hold());
  p.findChild<ToggleSwitch*>(QStringLiteral("peopleSwitch"))->click();
  answer(dialog(QStringLiteral("peopleTurnOffDialog")), true);
  EXPECT_TRUE(c.mainList().empty());
  EXPECT_TRUE(db->getFaceCluster(cy).has_value()) << "deleted on the UI thread";
  again.releaseAndDrain();
  settle();
  EXPECT_EQ(db->getFaceCluster(cy), std::nullopt);
  EXPECT_FALSE(db->isFaceClusteringEnabled());
}

// A change the library refuses is said, and the list then shows what is stored.
TEST_F(PeopleTest, ARefusedChangeIsSaidAndTheListShowsTheStoredName) {
  db->setFaceClusteringEnabled(true);
  const qint64 ana = person(QStringLiteral("Ana"), 2);
  db->rawSelect(QStringLiteral("CREATE TRIGGER refuse_names BEFORE UPDATE OF name ON face_clusters "
                               "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
  PeopleSettingsPage& p = openPage();
  p.section().controller().rename(ana, QStringLiteral("Anna"));
  settle();
  EXPECT_EQ(nameOf(ana), QStringLiteral("Ana"));
  EXPECT_EQ(notices, QStringList{QStringLiteral("%1/%2").arg(kNotSavedText).arg(kNoticeMs)});
  EXPECT_EQ(p.section().controller().mainList().front().name, QStringLiteral("Ana"));
  EXPECT_EQ(p.section().row(ana)->nameField()->text(), QStringLiteral("Ana"));

  // The person page stays open, and says so too.
  QPointer<PersonPage> personPage = new PersonPage(pageInputs(), *db->getFaceCluster(ana), {}, &window);
  db->rawSelect(QStringLiteral("CREATE TRIGGER refuse_hiding BEFORE UPDATE OF hidden ON face_clusters "
                               "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
  personPage->controller().hide();
  settle();
  EXPECT_FALSE(personPage.isNull());
  EXPECT_EQ(notices.size(), 2);
  delete personPage;
}

TEST_F(PeopleTest, TheTileCountsPeopleOnAWorkerAndKeepsItsLastFigureMeanwhile) {
  db->setFaceClusteringEnabled(true);
  person(QStringLiteral("Ana"), 3);
  const SqliteStatementRecorder recorder;
  HeldWorkers workers;
  ASSERT_TRUE(workers.hold());
  PeopleEntryTile tile(inputs());
  EXPECT_EQ(tile.subtitle(), QStringLiteral("On. Scanning your library…"));
  workers.releaseAndDrain();
  EXPECT_EQ(tile.subtitle(), QStringLiteral("1 person found"));
  bool countedOnAWorker = false;
  for (const SqliteStatementRecorder::Statement& statement : recorder.all()) {
    if (statement.sql.find("COUNT(*)") == std::string::npos || statement.sql.find("face_clusters") == std::string::npos) {
      continue;
    }
    EXPECT_NE(statement.thread, std::this_thread::get_id()) << statement.sql;
    countedOnAWorker = true;
  }
  EXPECT_TRUE(countedOnAWorker);

  HeldWorkers again;
  ASSERT_TRUE(again.hold());
  person(QStringLiteral("Bo"), 2);
  faceData.bump();
  settle();
  EXPECT_EQ(tile.subtitle(), QStringLiteral("1 person found"));  // the last figure until the new one is in
  db->setFaceClusteringEnabled(false);
  faceData.bump();
  settle();
  again.releaseAndDrain();
  EXPECT_EQ(tile.subtitle(), QStringLiteral("Off. Find photos by who is in them"));
  EXPECT_EQ(tile.peopleCount(), 1);  // the count started while on was overtaken
}

// ---- the person page

TEST_F(PeopleTest, PersonPageShowsPublicPhotosAndOpensOne) {
  ScanFolder secretFolder;
  secretFolder.path = QStringLiteral("/secret");
  secretFolder.isPrivate = true;
  db->insertScanFolder(secretFolder);
  const qint64 id = person(QStringLiteral("Ana"), 2);
  const qint64 hiddenAway = person(QStringLiteral("Cy"), 1, false, QStringLiteral("/secret"));
  PersonPage page(pageInputs(), *db->getFaceCluster(id), {}, &window);
  ASSERT_TRUE(pumpUntil([&] { return page.controller().photosLoaded(); }));
  EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("personPhotoCount"))->text(), QStringLiteral("2 photos"));
  PhotoGridView& grid = page.photoGrid();
  ASSERT_EQ(grid.model()->rowCount(), 2);
  page.resize(800, 600);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(grid.model()->index(1, 0)).center());
  EXPECT_EQ(shell.opened, QStringList{QStringLiteral("/lib/p%1-1.jpg").arg(id)});
  // Without a second person the menu offers only hiding.
  EXPECT_EQ(menuAction(&page, "personPageMergeAction"), nullptr);
  EXPECT_EQ(menuAction(&page, "personPageHideAction")->text(), QStringLiteral("Hide from People"));

  PersonPage secret(pageInputs(), *db->getFaceCluster(hiddenAway), {}, &window);
  ASSERT_TRUE(pumpUntil([&] { return secret.controller().photosLoaded(); }));
  EXPECT_EQ(secret.findChild<QLabel*>(QStringLiteral("personNoPhotos"))->text(), QStringLiteral("No photos in this cluster."));
}

// A person can be in most of the library: the page shows at once, reads the photos on a worker
// and shows them all in the turn they come in (its grid paints only the tiles in view, each
// thumbnail decoded on a worker).
TEST_F(PeopleTest, PersonPageReadsItsPhotosOnAWorkerAndShowsThemAtOnce) {
  const int many = 40;
  const qint64 id = person(QStringLiteral("Ana"), many);
  const SqliteStatementRecorder recorder;
  HeldWorkers workers;
  ASSERT_TRUE(workers.hold());
  PersonPage page(pageInputs(), *db->getFaceCluster(id), {}, &window);
  EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("personNoPhotos"))->text(), QStringLiteral("Loading photos…"));
  // What the turn that took the photos in shows (the page's own handler runs first).
  int firstTurn = -1;
  QObject::connect(&page.controller(), &PersonPageController::photosChanged, &page,
                   [&] { firstTurn = page.photoGrid().model()->rowCount(); });
  workers.release();
  ASSERT_TRUE(pumpUntil([&] { return page.controller().photosLoaded(); }));
  EXPECT_EQ(firstTurn, many);
  bool readOnAWorker = false;
  for (const SqliteStatementRecorder::Statement& statement : recorder.all()) {
    if (statement.sql.find("faces") == std::string::npos) continue;
    EXPECT_NE(statement.thread, std::this_thread::get_id()) << statement.sql;
    readOnAWorker = true;
  }
  EXPECT_TRUE(readOnAWorker);
}

TEST_F(PeopleTest, PersonPageSavesOnlyAChangedTrimmedName) {
  const qint64 id = person(QStringLiteral("Ana"), 2);
  PersonPage page(pageInputs(), *db->getFaceCluster(id), {}, &window);
  const auto personId = db->getFaceCluster(id)->personId;
  // A stored name marks the person for the cloud: nothing marked means nothing stored.
  page.controller().saveName(QStringLiteral("Ana"));
  page.controller().saveName(QStringLiteral("  Ana "));
  EXPECT_EQ(db->rawSelect(QStringLiteral("SELECT person_dirty FROM face_clusters WHERE id = ?"), {id})
                .front()
                .integer(QStringLiteral("person_dirty")),
            0);
  page.nameField()->setFocus();
  page.nameField()->setText(QString());
  page.nameField()->clearFocus();
  QCoreApplication::processEvents();
  settle();
  EXPECT_EQ(nameOf(id), std::nullopt);
  EXPECT_EQ(page.nameField()->placeholderText(), QStringLiteral("Unnamed"));
  EXPECT_EQ(db->getFaceCluster(id)->personId, personId);
}

TEST_F(PeopleTest, OpeningAPersonThenHidingOffersUndoAndMergingSaysMerged) {
  db->setFaceClusteringEnabled(true);
  const qint64 ana = person(QStringLiteral("Ana"), 3);
  const qint64 bo = person(std::nullopt, 2);
  PeopleSettingsPage& p = openPage();

  QTest::mouseClick(p.section().row(bo), Qt::LeftButton);
  ASSERT_EQ(pushed.size(), 1u);
  auto* personPage = qobject_cast<PersonPage*>(pushed[0].data());
  ASSERT_NE(personPage, nullptr);
  // A rename on the page shows in the merge confirmation.
  personPage->nameField()->setText(QStringLiteral("Bo"));
  QTest::keyClick(personPage->nameField(), Qt::Key_Return);
  settle();
  menuAction(personPage, "personPageMergeAction")->trigger();
  settle();
  pick(dialog(QStringLiteral("mergePickerDialog")), 0);
  settle();
  QDialog* confirm = dialog(QStringLiteral("peopleMergeDialog"));
  EXPECT_EQ(dialogText(confirm, "peopleConfirmText"),
            QStringLiteral("Combine 2 photos from \"Bo\" into \"Ana\" (3 photos). This cannot be undone."));
  answer(confirm, true);
  settle();
  QCoreApplication::processEvents();
  settle();
  EXPECT_TRUE(pushed[0].isNull() || !pushed[0]->isVisible());
  EXPECT_EQ(db->getFaceCluster(bo), std::nullopt);
  EXPECT_EQ(notices.back(), QStringLiteral("Merged./4000"));

  QTest::mouseClick(p.section().row(ana), Qt::LeftButton);
  auto* second = qobject_cast<PersonPage*>(pushed.back().data());
  menuAction(second, "personPageHideAction")->trigger();
  settle();
  QCoreApplication::processEvents();
  settle();
  EXPECT_TRUE(db->getFaceCluster(ana)->hidden);
  EXPECT_EQ(p.actionNotice().text(), QStringLiteral("Hidden."));
  p.actionNotice().findChild<QPushButton*>(QStringLiteral("peopleActionNoticeAction"))->click();
  settle();
  EXPECT_FALSE(db->getFaceCluster(ana)->hidden);
  EXPECT_EQ(p.actionNotice().text(), QString());

  // Going back gives no result and no notice, but the lists are read again.
  const int before = libraryChanges;
  const qsizetype noticesBefore = notices.size();
  QTest::mouseClick(p.section().row(ana), Qt::LeftButton);
  qobject_cast<PersonPage*>(pushed.back().data())->goBack();
  QCoreApplication::processEvents();
  settle();
  EXPECT_EQ(libraryChanges, before + 1);
  EXPECT_EQ(notices.size(), noticesBefore);
}

// ---- advanced grouping

struct StopCase {
  double threshold;
  int stop;
};

TEST(PeopleStops, NearestStopWithTheLowerOneOnTies) {
  const StopCase cases[] = {{0.44, 0}, {0.48, 1}, {0.56, 4}, {0.2, 0}, {0.8, 4}, {0.45, 1}, {0.5, 2}, {0.52, 2},
                            {std::numeric_limits<double>::quiet_NaN(), 2}};
  for (const StopCase& c : cases) EXPECT_EQ(stopForThreshold(c.threshold), c.stop) << c.threshold;
  const std::pair<double, int> slider[] = {{-3, 0}, {0.49, 0}, {0.5, 1}, {2.6, 3}, {9, 4}};
  for (const auto& [value, stop] : slider) EXPECT_EQ(stopForSliderValue(value), stop) << value;
  EXPECT_EQ(thresholdText(2), QStringLiteral("Threshold 0.50"));
  EXPECT_EQ(regroupStatus(0, 0, 0), QStringLiteral("Re-grouped: 0 groups from 0 faces."));
  EXPECT_EQ(regroupStatus(1, 1, 1), QStringLiteral("Re-grouped: 1 group from 1 face (kept 1 named person)."));
  EXPECT_EQ(regroupStatus(3, 9, 2), QStringLiteral("Re-grouped: 3 groups from 9 faces (kept 2 named people)."));
  EXPECT_EQ(clearStatus(0), QStringLiteral("No names to clear."));
  EXPECT_EQ(clearStatus(1), QStringLiteral("Cleared 1 name."));
}

TEST_F(PeopleTest, AdvancedAsksOnceThenStoresTheSlidersStop) {
  db->setFaceClusteringEnabled(true);
  PeopleSettingsPage& p = openPage();
  AdvancedGroupingController& a = p.section().advanced();
  auto* header = p.findChild<QToolButton*>(QStringLiteral("advancedHeader"));
  EXPECT_EQ(header->text(), QStringLiteral("Advanced"));
  header->click();
  settle();
  QDialog* warning = dialog(QStringLiteral("peopleGroupingWarning"));
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(dialogText(warning, "peopleConfirmTitle"), QStringLiteral("Adjust grouping sensitivity?"));
  EXPECT_TRUE(dialogText(warning, "peopleConfirmText").startsWith(QStringLiteral("Zentu groups photos")));
  answer(warning, false);
  settle();
  EXPECT_FALSE(a.expanded());
  EXPECT_FALSE(db->getFaceClusteringAdvancedAcknowledged());

  header->click();
  settle();
  answer(dialog(QStringLiteral("peopleGroupingWarning")), true);
  settle();
  EXPECT_TRUE(a.expanded());
  EXPECT_TRUE(db->getFaceClusteringAdvancedAcknowledged());
  EXPECT_EQ(a.stop(), 1);  // nothing stored: 0.45 reads as "Group more"
  EXPECT_EQ(p.findChild<QLabel*>(QStringLiteral("advancedStopLabel"))->text(), QStringLiteral("Group more"));
  // The page speaks in words, the slider's ends included; the number is for a screen reader only.
  EXPECT_EQ(testing::developerTexts(p), QStringList());
  const QStringList texts = testing::visibleTexts(p);
  EXPECT_EQ(texts.filter(QStringLiteral("Fewer, larger groups")).size(), 1);
  EXPECT_EQ(texts.filter(QStringLiteral("More, smaller groups")).size(), 1);
  EXPECT_EQ(p.findChild<QSlider*>(QStringLiteral("advancedSlider"))->accessibleDescription(),
            QStringLiteral("Group more, Threshold 0.46"));

  p.findChild<QSlider*>(QStringLiteral("advancedSlider"))->setValue(4);
  settle();
  EXPECT_DOUBLE_EQ(db->getFaceClusteringThreshold(), 0.58);
  EXPECT_EQ(p.findChild<QLabel*>(QStringLiteral("advancedStopLabel"))->text(), QStringLiteral("Split most"));

  // Collapsing and opening again reads the store; no second warning.
  header->click();
  settle();
  db->setFaceClusteringThreshold(0.44);
  header->click();
  settle();
  EXPECT_EQ(dialog(QStringLiteral("peopleGroupingWarning")), nullptr);
  EXPECT_EQ(a.stop(), 0);
}

TEST_F(PeopleTest, RegroupReportsItsCountsOrItsFailure) {
  db->setFaceClusteringEnabled(true);
  bool fail = false;
  regroupFn = [&fail]() -> QCoro::Task<RegroupCounts> {
    if (fail) throw std::runtime_error("worker gone");
    co_return RegroupCounts{.groups = 3, .faces = 10, .namedKept = 1};
  };
  PeopleSettingsPage& p = openPage();
  db->setFaceClusteringAdvancedAcknowledged();
  AdvancedGroupingController& a = p.section().advanced();
  auto* button = p.findChild<QPushButton*>(QStringLiteral("advancedRegroup"));
  EXPECT_EQ(button->text(), QStringLiteral("Re-group photos now"));
  button->click();
  settle();
  QCoreApplication::processEvents();
  settle();
  EXPECT_EQ(a.status(), QStringLiteral("Re-grouped: 3 groups from 10 faces (kept 1 named person)."));
  EXPECT_EQ(libraryChanges, 1);
  EXPECT_FALSE(a.regrouping());
  fail = true;
  button->click();
  settle();
  QCoreApplication::processEvents();
  settle();
  EXPECT_EQ(a.status(), QStringLiteral("Re-grouping failed. Try again in a moment."));
}

TEST_F(PeopleTest, ClearNamesAsksThenReportsHowManyHadOne) {
  db->setFaceClusteringEnabled(true);
  const qint64 ana = person(QStringLiteral("Ana"), 2);
  person(std::nullopt, 2);
  PeopleSettingsPage& p = openPage();
  AdvancedGroupingController& a = p.section().advanced();
  p.findChild<QPushButton*>(QStringLiteral("advancedClearNames"))->click();
  settle();
  QDialog* confirm = dialog(QStringLiteral("peopleClearNamesDialog"));
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(dialogText(confirm, "peopleConfirmTitle"), QStringLiteral("Clear all names?"));
  answer(confirm, true);
  settle();
  EXPECT_EQ(a.status(), QStringLiteral("Cleared 1 name."));
  EXPECT_EQ(nameOf(ana), std::nullopt);
  EXPECT_EQ(p.findChild<QLabel*>(QStringLiteral("peopleNamedHeading")), nullptr);
  p.findChild<QPushButton*>(QStringLiteral("advancedClearNames"))->click();
  settle();
  answer(dialog(QStringLiteral("peopleClearNamesDialog")), true);
  settle();
  EXPECT_EQ(a.status(), QStringLiteral("No names to clear."));
}

// ---- a typed name survives leaving the page

// The ways out of a page whose name field still holds the focus and a name not yet stored.
// goingBack is what the mouse's back button, Alt+Left and Escape do (through the settings screen).
enum class WayOut { back, goingBack, rail, closeWindow };

struct LeaveCase {
  const char* name;
  WayOut way;
};

void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.name; }

class LeavingTest : public PeopleTest, public ::testing::WithParamInterface<LeaveCase> {
 protected:
  void SetUp() override {
    PeopleTest::SetUp();
    // As the shell holds its screens: the settings screen (where the pages live) beside another
    // screen, reached by a button of the rail.
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    rail = new QPushButton(QStringLiteral("Home"), &window);
    layout->addWidget(rail);
    screens = new QStackedWidget(&window);
    settings = new QWidget(screens);
    settingsLayout = new QVBoxLayout(settings);
    home = new QWidget(screens);
    screens->addWidget(settings);
    screens->addWidget(home);
    layout->addWidget(screens, 1);
    QObject::connect(rail, &QPushButton::clicked, screens, [this] { screens->setCurrentWidget(home); });
  }
  // Shows a page in the settings screen.
  template <typename Page>
  Page* show(Page* page) {
    settingsLayout->addWidget(page);
    page->show();
    QCoreApplication::processEvents();
    return page;
  }
  void type(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
    ASSERT_TRUE(field->hasFocus());
  }
  void leave(QWidget* page) {
    switch (GetParam().way) {
      case WayOut::back:
        QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("peopleBackButton")), Qt::LeftButton);
        break;
      case WayOut::goingBack:
        ASSERT_NE(backButtonOf(*page), nullptr);
        backButtonOf(*page)->click();
        break;
      case WayOut::rail:
        QTest::mouseClick(rail, Qt::LeftButton);
        break;
      case WayOut::closeWindow:
        // What the window's close does before the program ends: it hides the window.
        window.hide();
        break;
    }
    QCoreApplication::processEvents();
  }

  QPushButton* rail = nullptr;
  QStackedWidget* screens = nullptr;
  QWidget* settings = nullptr;
  QVBoxLayout* settingsLayout = nullptr;
  QWidget* home = nullptr;
};

TEST_P(LeavingTest, ANameTypedIntoAPersonRowIsStored) {
  db->setFaceClusteringEnabled(true);
  const qint64 id = person(std::nullopt, 2);
  const qint64 other = person(QStringLiteral("Bo"), 2);
  PeopleSettingsPage* p = show(new PeopleSettingsPage(inputs(), settings));
  page = p;
  settle();
  type(p->section().row(id)->nameField(), QStringLiteral("Ana"));

  leave(p);
  settle();
  EXPECT_EQ(nameOf(id), QStringLiteral("Ana"));
  EXPECT_EQ(nameOf(other), QStringLiteral("Bo"));
  EXPECT_GE(libraryChanges, 1);
}

TEST_P(LeavingTest, ANameTypedIntoThePersonPageIsStored) {
  const qint64 id = person(QStringLiteral("Ana"), 2);
  PersonPage* page = show(new PersonPage(pageInputs(), *db->getFaceCluster(id), {}, settings));
  std::optional<std::optional<PeopleClusterResult>> result;
  // Heard only in this test's scope: a page left open closes with the window after it.
  QObject scope;
  QObject::connect(page, &PersonPage::closed, &scope, [&](std::optional<PeopleClusterResult> r) { result = r; });
  type(page->nameField(), QStringLiteral("Anna"));

  leave(page);
  settle();
  EXPECT_EQ(nameOf(id), QStringLiteral("Anna"));
  // Going back closes the page without a result; the other ways leave it open where it was.
  const bool wentBack = GetParam().way == WayOut::back || GetParam().way == WayOut::goingBack;
  EXPECT_EQ(result.has_value(), wentBack);
  if (result) EXPECT_EQ(*result, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Ways, LeavingTest,
                         ::testing::Values(LeaveCase{"Back", WayOut::back}, LeaveCase{"GoingBack", WayOut::goingBack},
                                                           LeaveCase{"Rail", WayOut::rail},
                                           LeaveCase{"CloseWindow", WayOut::closeWindow}),
                         [](const auto& info) { return std::string(info.param.name); });

// The page's own menu closes it too: a typed name is stored before the person is hidden, and
// before a merge, which hands it to an unnamed target.
TEST_F(PeopleTest, ThePersonPagesMenuStoresATypedNameFirst) {
  const qint64 hidden = person(std::nullopt, 2);
  // Each page closes itself once its change has landed.
  QPointer<PersonPage> hidePage = new PersonPage(pageInputs(), *db->getFaceCluster(hidden), {}, &window);
  hidePage->show();
  hidePage->nameField()->setFocus();
  QTest::keyClicks(hidePage->nameField(), QStringLiteral("Cy"));
  menuAction(hidePage, "personPageHideAction")->trigger();
  settle();
  EXPECT_EQ(nameOf(hidden), QStringLiteral("Cy"));
  EXPECT_TRUE(db->getFaceCluster(hidden)->hidden);
  EXPECT_TRUE(pumpUntil([&] { return hidePage.isNull(); }));

  const qint64 source = person(std::nullopt, 2);
  const qint64 target = person(std::nullopt, 3);
  QPointer<PersonPage> mergePage = new PersonPage(pageInputs(), *db->getFaceCluster(source), {*db->getFaceCluster(target)}, &window);
  mergePage->show();
  mergePage->nameField()->setFocus();
  QTest::keyClicks(mergePage->nameField(), QStringLiteral("Di"));
  menuAction(mergePage, "personPageMergeAction")->trigger();
  settle();
  pick(dialog(QStringLiteral("mergePickerDialog")), 0);
  settle();
  answer(dialog(QStringLiteral("peopleMergeDialog")), true);
  settle();
  EXPECT_EQ(db->getFaceCluster(source), std::nullopt);
  EXPECT_EQ(nameOf(target), QStringLiteral("Di"));
  EXPECT_TRUE(pumpUntil([&] { return mergePage.isNull(); }));
}

// Fault: the lines between the people's rows were drawn in the text's colour, a black rule in the
// light theme and a white one in the dark, where every other divider of the pages is the theme's
// faint one (the palette's Mid).
TEST(RecycledRowsTest, TheLinesBetweenRowsAreTheThemesDividers) {
  QWidget host;
  QPalette colours = host.palette();
  colours.setColor(QPalette::Window, Qt::white);
  colours.setColor(QPalette::WindowText, Qt::black);
  colours.setColor(QPalette::Mid, QColor(0xd0, 0xc8, 0xc0));
  host.setPalette(colours);
  auto* rows = new RecycledRows(
      RecycledRows::Rows{
          .acquire = [&host](int index) -> QWidget* { return new QPushButton(QString::number(index), &host); },
          .release = [](QWidget* row) { row->hide(); },
          .keep = [](QWidget*) { return false; },
      },
      3, &host);
  rows->resize(200, rows->height());
  const QImage image = rows->grab().toImage();
  for (const int index : {1, 2}) {
    SCOPED_TRACE(index);
    const int line = index * (rows->rowHeight() + 1) - 1;
    EXPECT_EQ(image.pixelColor(100, line).rgb(), colours.color(QPalette::Mid).rgb());
  }
}

}  // namespace
}  // namespace zentu::people
