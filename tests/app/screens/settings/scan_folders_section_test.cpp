// SPDX-License-Identifier: GPL-3.0-or-later
// The scan folders section of the Settings page, over a real library file: adding (with its
// duplicate and store errors), cancelling, removing overlapping folders, the summary texts, the
// suggestions, a picker answer that arrives after the page went, and the page frame's places
// and scrolling.

#include "app/screens/settings/scan_folders_section.h"
#include "app/screens/settings/settings_screen.h"
#include "app/screens/settings/settings_section_parts.h"
#include "app/services/cloud/app_password_service.h"
#include "app/services/cloud/private_mode_state.h"
#include "app/services/ingest/background_indexer.h"
#include "app/services/ingest/bookmark_service.h"
#include "app/services/ingest/folder_picker.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "app/utils/counter_notifier.h"
#include "app/utils/event_channels.h"
#include "app/utils/secure_random.h"
#include "app/widgets/app_password_dialog.h"
#include "app/widgets/back_navigation.h"
#include "app/widgets/error_banner.h"
#include "app/widgets/notice_bar.h"
#include "app/utils/style_roles.h"
#include "app/utils/zentu_theme.h"
#include "support/developer_text.h"
#include "support/await_task.h"
#include "support/manual_timer_source.h"
#include "support/qt_printers.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QKeyEvent>
#include <QFontInfo>
#include <QLabel>
#include <QVBoxLayout>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <qcoro/qcorosignal.h>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <deque>
#include <tuple>
#include <vector>

namespace zentu::testing {
namespace {

// A coroutine that awaits `opened` stays suspended until open() emits it, which lets a test decide
// when an answer arrives. The signal is not remembered: an open() before anyone awaits it releases
// nobody, and a later waiter needs another open(). Q_OBJECT in a source file is why the .moc is
// included at the end.
class Gate : public QObject {
  Q_OBJECT
 public:
  void open() { emit opened(); }
 signals:
  void opened();
};

// Answers each pick with the next scripted answer (none: the user cancelled); while `hold` is
// set the answer waits for the gate.
class ScriptedPicker final : public FolderPicker {
 public:
  // Taken from the front, one for each pick. A queued nullopt and an empty queue both give the
  // cancelled answer.
  std::deque<std::optional<QString>> answers;
  QStringList asked;  // "title | start folder"
  // Read once, as a pick begins; clearing it later does not release a pick that already waits,
  // only the gate does.
  bool hold = false;
  Gate gate;

  // The request is noted before the wait, so a test can see a pick that is still open. The answer
  // is taken from the queue after the wait, so it may still be scripted while the pick is held. A
  // missing start folder is noted as "-".
  QCoro::Task<std::optional<QString>> pickDirectory(QString title, std::optional<QString> initialFolder) override {
    asked << title + QStringLiteral(" | ") + initialFolder.value_or(QStringLiteral("-"));
    if (hold) co_await qCoro(&gate, &Gate::opened);
    std::optional<QString> answer;
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    co_return answer;
  }
};

class ScanFoldersTest : public ::testing::Test {
 protected:
  // In milliseconds, while the folders store seconds: the test of adding expects addedAt to be
  // 1'750'000'000.
  ManualClock clock{1'750'000'000'000};
  QTemporaryDir dir;
  // Members are built in the order they are declared and destroyed in reverse. `dir` and `clock`
  // must stay above this line because the opening call uses them, and the database goes before the
  // temporary directory that holds its file is deleted.
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("zentu.db")), clock);
  SystemSecureRandom random;
  // Takes the open database and the random source, so both have to be declared above it.
  AppPasswordService appPassword{*db, random};
  PrivateModeState privateMode;
  QStringList notices;  // "text | milliseconds"
  // Where the notices also go, when a case shows them as the window does.
  QPointer<NoticeBar> noticeBar;
  ScriptedPicker picker;
  PlatformBookmarkService bookmarks;
  QStringList journal;  // what the indexer's jobs did
  // Built in SetUp, once the jobs it runs can be described. Controllers are made from the object
  // it points to at that time, so a test that wants other jobs replaces it before it calls
  // makeController().
  std::unique_ptr<BackgroundIndexer> indexer;
  // Counts the calls of the controller's library callback. Tests compare it exactly, so a removal
  // that tells twice fails as surely as one that tells nobody.
  int libraryChanges = 0;
  // The questions asked ("title | text | cancel / confirm") and over what, and the scripted
  // answers (none left, or none: dismissed); while `holdAnswers` is set the answer waits for
  // `answerGate`.
  QStringList questions;
  // Kept for comparing addresses; nothing is called through these pointers, so a widget that has
  // gone does no harm here.
  std::vector<QWidget*> questionCallers;
  // Taken from the front, one for each question. The tests use 0 for "Cancel" and kYesAnswer for
  // "Remove".
  std::deque<std::optional<int>> answers;
  bool holdAnswers = false;
  Gate answerGate;

  // Puts jobs that only write to the journal in place of real scanning. The folders the tests
  // name, such as /lib/a, therefore need not exist, and a scan adds no media: a test that needs
  // media inserts the rows itself.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    BackgroundIndexer::Callbacks jobs;
    // The event sink is left unnamed and unused, so scans run by this job report no progress. A
    // test that wants progress supplies its own job.
    jobs.scanFolder = [this](QString path, PipelineEventSink) -> QCoro::Task<void> {
      journal << QStringLiteral("scan ") + path;
      co_return;
    };
    jobs.watcherRefresh = [this]() -> QCoro::Task<void> {
      journal << QStringLiteral("watcher refresh");
      co_return;
    };
    indexer = std::make_unique<BackgroundIndexer>(*db, jobs, clock);
  }

  // The callbacks capture the fixture, so a controller must not outlive it. They turn what the
  // controller tells the rest of the application into values a test can compare: a counter, the
  // list of notices and the list of questions.
  std::unique_ptr<ScanFoldersController> makeController() {
    return std::make_unique<ScanFoldersController>(*db, picker, bookmarks, *indexer, clock, appPassword, privateMode,
                                                   QString(), [this] { ++libraryChanges; },
                                                   [this](const QString& text, int ms) {
                                                     // Noted whether or not a bar is set, so most cases
                                                     // can check notices without building any widget.
                                                     notices << text + QStringLiteral(" | ") + QString::number(ms);
                                                     if (noticeBar != nullptr) noticeBar->showNotice(text, ms);
                                                   },
                                                   [this](QWidget* caller, Question question) {
                                                     return answerQuestion(caller, std::move(question));
                                                   });
  }

  // Stands in for the question dialog. It follows the same steps as ScriptedPicker: note the
  // request, wait if told to, then take the next scripted answer.
  QCoro::Task<std::optional<int>> answerQuestion(QWidget* caller, Question question) {
    QStringList buttons;
    for (const QuestionButton& button : question.buttons) buttons << button.text;
    // Noted before the wait, so a test can pump until the question has been asked while its answer
    // is still held back.
    questions << question.title + QStringLiteral(" | ") + question.text + QStringLiteral(" | ") +
                     buttons.join(QStringLiteral(" / "));
    questionCallers.push_back(caller);
    if (holdAnswers) co_await qCoro(&answerGate, &Gate::opened);
    std::optional<int> answer;
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    co_return answer;
  }

  // Runs the whole add to its end, then one round of events for what it queued. The scan the add
  // starts may still not have run by then, which is why tests wait for its journal line with
  // pumpUntil. With `picker.hold` set this would wait on a gate that nobody opens; such a test
  // uses requestAddFolder() instead.
  void add(ScanFoldersController& controller, std::optional<QString> start = std::nullopt) {
    awaitTask(controller.addFolder(std::move(start)));
    QCoreApplication::processEvents();
  }

  // Reads the store itself, not the controller's list, so a test can tell what was saved from what
  // is shown.
  QStringList storedPaths() {
    QStringList paths;
    for (const ScanFolder& folder : db->listScanFolders()) paths << folder.path;
    return paths;
  }

  // Keeps the order of the list, so comparisons made with it check the order of the folders too.
  static QStringList paths(const std::vector<ScanFolder>& folders) {
    QStringList list;
    for (const ScanFolder& folder : folders) list << folder.path;
    return list;
  }

  // Inserts a media row without a file behind it and returns its id. The path doubles as the hash,
  // which gives different paths different hashes. No embedding is stored, so the item raises the
  // total of the summary line but not its searchable part.
  qint64 addMedia(const QString& path) {
    MediaItem item;
    item.filePath = path;
    item.fileHash = path;
    item.mediaType = QStringLiteral("image");
    return db->insertMedia(item);
  }
};

TEST_F(ScanFoldersTest, SummaryTexts) {
  using C = ScanFoldersController;
  // When both counts are equal the line gives one number, otherwise "x of y". The noun follows the
  // total: {0, 1} reads "0 of 1 photo" although nothing is searchable, and {0, 0} reads "0
  // photos".
  EXPECT_EQ(C::onDeviceLine(SearchReadiness{0, 0}), QStringLiteral("On this device: 0 photos searchable"));
  EXPECT_EQ(C::onDeviceLine(SearchReadiness{0, 1}), QStringLiteral("On this device: 0 of 1 photo searchable"));
  EXPECT_EQ(C::onDeviceLine(SearchReadiness{1, 1}), QStringLiteral("On this device: 1 photo searchable"));
  EXPECT_EQ(C::onDeviceLine(SearchReadiness{1233, 1234}), QStringLiteral("On this device: 1233 of 1234 photos searchable"));
  // Large counts are written without a thousands separator.
  EXPECT_EQ(C::onDeviceLine(SearchReadiness{12345, 12345}), QStringLiteral("On this device: 12345 photos searchable"));
  EXPECT_EQ(C::cloudLine(1), QStringLiteral("In your cloud library: 1 photo"));
  EXPECT_EQ(C::cloudLine(0), QStringLiteral("In your cloud library: 0 photos"));

  auto controller = makeController();
  // A controller that has not been reloaded yet counts nothing.
  EXPECT_EQ(controller->onDeviceLine(), QStringLiteral("On this device: 0 photos searchable"));
  addMedia(QStringLiteral("/lib/a/x.jpg"));
  // The count is read again, on a worker, at the next reload.
  controller->reload();
  ASSERT_TRUE(pumpUntil(
      [&] { return controller->onDeviceLine() == QStringLiteral("On this device: 0 of 1 photo searchable"); }));
  EXPECT_EQ(controller->cloudLine(), std::nullopt);  // cloud status unknown or off
  controller->setCloudPhotoCount(1);
  EXPECT_EQ(controller->cloudLine(), QStringLiteral("In your cloud library: 1 photo"));
}

// The searchable count is what a search outside private mode finds: a folder marked private
// leaves it at once, and a scan's new items join it when the scan ends, wherever it was started.
TEST_F(ScanFoldersTest, TheSearchableCountIsOfThePublicPartAndFollowsPrivacyAndScans) {
  // The numbers to follow: one embedded photo in each of two folders and one photo without an
  // embedding in /lib/a give 2 of 3. Hiding /lib/b takes its photo out of both numbers, giving 1
  // of 2.
  ScanFolder open;
  open.path = QStringLiteral("/lib/a");
  db->insertScanFolder(open);
  ScanFolder other;
  other.path = QStringLiteral("/lib/b");
  const qint64 otherId = db->insertScanFolder(other);
  for (const QString& path : {QStringLiteral("/lib/a/1.jpg"), QStringLiteral("/lib/b/1.jpg")}) {
    EmbeddingRecord record;
    record.mediaId = addMedia(path);
    // Stored under the model id that search uses, with a minimal vector; its presence is what
    // makes the item count as searchable.
    record.modelId = DatabaseService::kSearchModelId;
    record.vector = {1.0f, 0.0f};
    record.createdAt = 1;
    db->upsertEmbedding(record);
  }
  addMedia(QStringLiteral("/lib/a/2.jpg"));
  auto controller = makeController();
  // Pumps events until the line reads as given, because the count comes back from a worker. When
  // it does not, the failure message prints the line as it stands.
  auto lineBecomes = [&](const char* line) {
    return pumpUntil([&] { return controller->onDeviceLine() == QString::fromUtf8(line); });
  };
  controller->reload();
  ASSERT_TRUE(lineBecomes("On this device: 2 of 3 photos searchable")) << controller->onDeviceLine().toStdString();

  // Written straight to the store, past the password step that the lock button would go through;
  // the reload then picks it up.
  db->setScanFolderPrivate(otherId, true);
  controller->reload();
  EXPECT_TRUE(lineBecomes("On this device: 1 of 2 photos searchable")) << controller->onDeviceLine().toStdString();

  // Neither new photo has an embedding. The one in public /lib/a raises the total from 2 to 3, and
  // the one in private /lib/b must not show in either number.
  addMedia(QStringLiteral("/lib/a/3.jpg"));
  addMedia(QStringLiteral("/lib/b/2.jpg"));
  // No reload() follows on purpose: the controller has to notice the end of a scan that it did not
  // start itself.
  awaitTask(indexer->scanFolderAndApplyPolicy(QStringLiteral("/lib/a")));
  EXPECT_TRUE(lineBecomes("On this device: 1 of 3 photos searchable")) << controller->onDeviceLine().toStdString();
}

TEST_F(ScanFoldersTest, AddingStoresTheFolderAndStartsItsScan) {
  auto controller = makeController();
  // The answer must be queued before the add begins, since an empty queue counts as a cancelled
  // pick.
  picker.answers = {QStringLiteral("/lib/a")};
  add(*controller);
  EXPECT_EQ(picker.asked, QStringList{QStringLiteral("Choose a folder to index | -")});
  const std::vector<ScanFolder> stored = db->listScanFolders();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].path, QStringLiteral("/lib/a"));
  // The clock's 1'750'000'000'000 milliseconds, divided by 1000.
  EXPECT_EQ(stored[0].addedAt, 1'750'000'000);
  EXPECT_FALSE(stored[0].isPrivate);
  EXPECT_TRUE(stored[0].cloudIncluded);
  EXPECT_EQ(paths(controller->folders()), QStringList{QStringLiteral("/lib/a")});
  // The scan runs after the add has returned, so it is waited for and not simply expected.
  ASSERT_TRUE(pumpUntil([&] { return journal.contains(QStringLiteral("scan /lib/a")); }));
  EXPECT_EQ(controller->folderError(), std::nullopt);
}

TEST_F(ScanFoldersTest, AFolderAlreadyListedShowsTheErrorAndStartsNoScan) {
  auto controller = makeController();
  picker.answers = {QStringLiteral("/lib/a"), QStringLiteral("/lib/a")};
  add(*controller);
  ASSERT_TRUE(pumpUntil([&] { return journal.contains(QStringLiteral("scan /lib/a")); }));
  // Cleared only once the first scan has been seen. Cleared earlier, that scan's line could arrive
  // late and look like a scan started by the second add.
  journal.clear();
  add(*controller);
  // One more round of events gives a wrongly started scan the chance to write its line before the
  // journal is checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(controller->folderError(), QStringLiteral("That folder is already in the list."));
  EXPECT_EQ(paths(controller->folders()), QStringList{QStringLiteral("/lib/a")});
  EXPECT_TRUE(journal.isEmpty());

  // Cancelling the picker changes nothing, and the shown error stays.
  picker.answers = {std::nullopt};
  add(*controller);
  EXPECT_EQ(controller->folderError(), QStringLiteral("That folder is already in the list."));
  EXPECT_EQ(storedPaths(), QStringList{QStringLiteral("/lib/a")});

  // The next successful add clears it.
  picker.answers = {QStringLiteral("/lib/b")};
  add(*controller);
  EXPECT_EQ(controller->folderError(), std::nullopt);
}

TEST_F(ScanFoldersTest, AnyOtherStoreRefusalShowsTheStoresMessage) {
  // The trigger makes SQLite refuse the insert with a message of its own. That separates this case
  // from the duplicate folder, which has a fixed text, and lets the test check that the store's
  // words reach the user unchanged after "Could not add folder: ".
  db->rawSelect(QStringLiteral("CREATE TRIGGER refuse_folders BEFORE INSERT ON scan_folders "
                               "BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
  auto controller = makeController();
  picker.answers = {QStringLiteral("/lib/a")};
  add(*controller);
  EXPECT_EQ(controller->folderError(), QStringLiteral("Could not add folder: disk says no"));
  EXPECT_TRUE(controller->folders().empty());
  // A folder that was not stored must not be scanned either.
  EXPECT_TRUE(journal.isEmpty());
}

// A photo leaves the library when no remaining folder covers it. The nested folder goes first
// here, so /lib/a still covers b/y.jpg; removing the outer one afterwards leaves nothing to cover
// either photo.
TEST_F(ScanFoldersTest, RemovingAnOverlappingFolderKeepsWhatTheOtherCovers) {
  auto controller = makeController();
  picker.answers = {QStringLiteral("/lib/a"), QStringLiteral("/lib/a/b")};
  add(*controller);
  add(*controller);
  // Inserted by hand, since the fixture's scan job stores nothing.
  const qint64 outer = addMedia(QStringLiteral("/lib/a/x.jpg"));
  const qint64 inner = addMedia(QStringLiteral("/lib/a/b/y.jpg"));
  journal.clear();

  // The inner folder goes: the outer one still covers both photos.
  awaitTask(controller->removeFolder(controller->folders().at(1)));
  // Looked up by id, which shows that the rows themselves stayed and were not removed and added
  // again.
  EXPECT_TRUE(db->getMediaById(outer).has_value());
  EXPECT_TRUE(db->getMediaById(inner).has_value());
  EXPECT_EQ(libraryChanges, 1);

  // The outer one goes: its photos go with it.
  awaitTask(controller->removeFolder(controller->folders().at(0)));
  EXPECT_FALSE(db->getMediaById(outer).has_value());
  EXPECT_FALSE(db->getMediaById(inner).has_value());
  EXPECT_TRUE(controller->folders().empty());
  EXPECT_EQ(libraryChanges, 2);
  // Two removals, two refreshes. They run as background jobs after the removal has ended, so the
  // count is waited for.
  ASSERT_TRUE(pumpUntil([&] { return journal.count(QStringLiteral("watcher refresh")) == 2; }));
}

// The removal's store work is done on a worker: the UI thread never waits on the library file.
TEST_F(ScanFoldersTest, RemovingAFolderLeavesTheCallingThreadWhileAnotherConnectionHoldsTheFile) {
  auto controller = makeController();
  picker.answers = {QStringLiteral("/lib/a")};
  add(*controller);
  // Must be inserted before the other connection takes the write lock, or this very call would
  // have to wait for it.
  const qint64 photo = addMedia(QStringLiteral("/lib/a/x.jpg"));
  // Another connection writing: a store call on the calling thread would wait here for it.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(db->path().toUtf8().constData(), &writer), SQLITE_OK);
  // BEGIN IMMEDIATE takes SQLite's write lock at once, although nothing is written. Other
  // connections can still read but cannot write until the COMMIT.
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  // The task is started and kept, not awaited. It runs on this thread as far as its first
  // suspension, so control comes back here while the removal still waits for the lock. Awaiting it
  // at this point would wait for a COMMIT that comes further down.
  QCoro::Task<void> removing = controller->removeFolder(controller->folders().at(0));
  // A read, which the other connection's lock does not hold up. It shows the folder still stored.
  EXPECT_EQ(db->listScanFolders().size(), 1u) << "nothing is removed while the file is held";
  EXPECT_EQ(libraryChanges, 0);

  // Releases the lock, so that the worker's write can go through and the wait below can end.
  ASSERT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(writer);
  awaitTask(std::move(removing));
  EXPECT_TRUE(db->listScanFolders().empty());
  EXPECT_FALSE(db->getMediaById(photo).has_value());
  // The shown list has to follow the store once the worker is done, and the library callback comes
  // once, after the removal and not at its start.
  EXPECT_TRUE(controller->folders().empty());
  EXPECT_EQ(libraryChanges, 1);
}

// The reverse order of the earlier removal case: the outer folder goes while the nested one stays.
// Only x.jpg, which nothing else covers, may leave; y.jpg is still covered by /lib/a/b.
TEST_F(ScanFoldersTest, RemovingTheOuterFolderKeepsTheInnerFoldersPhotos) {
  auto controller = makeController();
  picker.answers = {QStringLiteral("/lib/a"), QStringLiteral("/lib/a/b")};
  add(*controller);
  add(*controller);
  const qint64 outer = addMedia(QStringLiteral("/lib/a/x.jpg"));
  const qint64 inner = addMedia(QStringLiteral("/lib/a/b/y.jpg"));
  awaitTask(controller->removeFolder(controller->folders().at(0)));
  EXPECT_FALSE(db->getMediaById(outer).has_value());
  EXPECT_TRUE(db->getMediaById(inner).has_value());
}

// A folder that was not read from the store has no id to remove by. The request ends without an
// error and without telling that the library changed.
TEST_F(ScanFoldersTest, AFolderWithoutIdIsIgnored) {
  auto controller = makeController();
  ScanFolder unsaved;
  unsaved.path = QStringLiteral("/lib/a");
  awaitTask(controller->removeFolder(unsaved));
  EXPECT_EQ(libraryChanges, 0);
}

TEST_F(ScanFoldersTest, APickerAnswerAfterThePageWentIsDropped) {
  auto controller = makeController();
  // Must be set before the request, since the picker looks at it when the pick begins.
  picker.hold = true;
  picker.answers = {QStringLiteral("/lib/late")};
  // Starts the pick without waiting for it. Awaiting addFolder() here would not end while the gate
  // is shut.
  controller->requestAddFolder();
  EXPECT_TRUE(controller->isPicking());
  controller->requestAddFolder();  // a second one while the picker is open is dropped
  EXPECT_EQ(picker.asked.size(), 1);
  // The controller goes while the pick is suspended. The picker belongs to the fixture and lives
  // on, so opening the gate still produces an answer, and that answer must touch neither the store
  // nor the indexer.
  controller.reset();
  picker.gate.open();
  QCoreApplication::processEvents();
  EXPECT_TRUE(storedPaths().isEmpty());
  EXPECT_TRUE(journal.isEmpty());
}

TEST_F(ScanFoldersTest, SuggestionsLeaveOnceTheirExactPathIsListed) {
  auto controller = makeController();
  controller->setSuggestions({QStringLiteral("/home/ana/Pictures"), QStringLiteral("/home/ana/Desktop")});
  picker.answers = {QStringLiteral("/home/ana/pictures")};  // differs in letter case only
  // The suggestion is only where the picker starts; what gets added is the folder the picker
  // returns. Here the two differ in case, so both suggestions stay. In the second round they are
  // equal and "Pictures" leaves the list.
  add(*controller, QStringLiteral("/home/ana/Pictures"));
  EXPECT_EQ(picker.asked, QStringList{QStringLiteral("Choose a folder to index | /home/ana/Pictures")});
  EXPECT_EQ(controller->pendingSuggestions(),
            (QStringList{QStringLiteral("/home/ana/Pictures"), QStringLiteral("/home/ana/Desktop")}));
  picker.answers = {QStringLiteral("/home/ana/Pictures")};
  add(*controller, QStringLiteral("/home/ana/Pictures"));
  EXPECT_EQ(controller->pendingSuggestions(), QStringList{QStringLiteral("/home/ana/Desktop")});
}

TEST_F(ScanFoldersTest, TheSectionShowsTheListTheErrorAndTheEmptyState) {
  auto controller = makeController();
  controller->setSuggestions({QStringLiteral("/home/ana/Pictures")});
  QStringList shownFolders;
  // The home folder given here is what shortens the shown path to "~/Pictures", and the callback
  // stands in for opening a folder on the desktop.
  ScanFoldersSection section(*controller, QStringLiteral("/home/ana"),
                             [&](const QString& folder) { shownFolders << folder; });
  // Looks the label up anew at each call, because the section replaces its widgets when the list
  // changes and a kept pointer could dangle. "(missing)" makes an absent label show up in the
  // failure text.
  auto text = [&](const char* name) {
    auto* label = section.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("(missing)");
  };
  EXPECT_EQ(text("emptyTitle"), QStringLiteral("No folders yet."));
  EXPECT_EQ(text("onDeviceLine"), QStringLiteral("On this device: 0 photos searchable"));
  // No line at all while the cloud count is unknown, not an empty label.
  EXPECT_EQ(section.findChild<QLabel*>(QStringLiteral("cloudLine")), nullptr);

  // A chip opens the picker at its folder.
  auto* chip = section.findChild<QPushButton*>(QStringLiteral("suggestionChip"));
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->text(), QStringLiteral("Pictures"));
  picker.answers = {QStringLiteral("/home/ana/Pictures")};
  chip->click();
  // The click only starts the add, so the test waits until the folder has arrived in the
  // controller's list.
  ASSERT_TRUE(pumpUntil([&] { return !controller->folders().empty(); }));
  EXPECT_EQ(picker.asked.last(), QStringLiteral("Choose a folder to index | /home/ana/Pictures"));
  EXPECT_EQ(section.findChild<QPushButton*>(QStringLiteral("suggestionChip")), nullptr);
  EXPECT_EQ(text("folderTitle"), QStringLiteral("Pictures"));
  // The path a user knows, from the home folder; the row opens the folder itself.
  EXPECT_EQ(text("folderPath"), QStringLiteral("~/Pictures"));
  EXPECT_EQ(developerTexts(section), QStringList());
  section.findChild<QToolButton*>(QStringLiteral("folderShowButton"))->click();
  // The button hands over the full stored path, not the shortened one shown in the row.
  EXPECT_EQ(shownFolders, QStringList{QStringLiteral("/home/ana/Pictures")});

  // The same folder a second time, now through the ordinary button, to bring up the duplicate
  // error.
  picker.answers = {QStringLiteral("/home/ana/Pictures")};
  section.findChild<QPushButton*>(QStringLiteral("addFolderButton"))->click();
  ASSERT_TRUE(pumpUntil([&] { return controller->folderError().has_value(); }));
  // In the application's one error banner.
  auto* banner = section.findChild<ErrorBanner*>(QStringLiteral("folderErrorBanner"));
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(banner->text(), QStringLiteral("That folder is already in the list."));

  // The row's buttons draw the application's glyphs: no desktop icon theme is needed, and no
  // emoji stand-in that the font may not have.
  auto* lock = section.findChild<QToolButton*>(QStringLiteral("folderPrivacyButton"));
  ASSERT_NE(lock, nullptr);
  for (QToolButton* button : {lock, section.findChild<QToolButton*>(QStringLiteral("removeFolderButton")),
                              section.findChild<QToolButton*>(QStringLiteral("folderShowButton"))}) {
    // Each of these buttons is drawn by its icon alone, so it needs a glyph and must have no text
    // beside it.
    EXPECT_FALSE(button->icon().isNull()) << button->objectName().toStdString();
    EXPECT_TRUE(button->text().isEmpty()) << button->objectName().toStdString();
  }

  // Removing the last folder, once agreed to, clears the error and shows the empty state again.
  auto* remove = section.findChild<QToolButton*>(QStringLiteral("removeFolderButton"));
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(remove->toolTip(), QStringLiteral("Remove folder"));
  // The question's answer has to be queued before the click. With an empty queue the question
  // counts as dismissed and the folder would stay.
  answers = {kYesAnswer};
  remove->click();
  ASSERT_TRUE(pumpUntil([&] { return controller->folders().empty(); }));
  EXPECT_EQ(text("emptyTitle"), QStringLiteral("No folders yet."));
  EXPECT_EQ(section.findChild<ErrorBanner*>(QStringLiteral("folderErrorBanner")), nullptr);
  EXPECT_NE(section.findChild<QPushButton*>(QStringLiteral("emptyAddFolderButton")), nullptr);
  QCoreApplication::processEvents();  // the rebuilt widgets are deleted
}

// Under the home folder a path is shown from "~"; anywhere else, or beside a folder whose name only
// begins like the home's, whole.
TEST_F(ScanFoldersTest, PathsUnderTheHomeFolderAreShownFromTilde) {
  // Each case is path, home folder, shown text. A slash at the end of the home folder makes no
  // difference; /home/anabel must not be taken for a folder inside /home/ana, so a plain prefix
  // comparison is not enough; a home of "/" or an empty one shortens nothing.
  const std::vector<std::tuple<const char*, const char*, const char*>> cases{
      {"/home/ana/Pictures", "/home/ana", "~/Pictures"},
      {"/home/ana/Pictures/2024", "/home/ana/", "~/Pictures/2024"},
      {"/home/ana", "/home/ana", "~"},
      {"/home/anabel/Pictures", "/home/ana", "/home/anabel/Pictures"},
      {"/media/disk/Photos", "/home/ana", "/media/disk/Photos"},
      {"/srv/Photos", "/", "/srv/Photos"},
      {"/srv/Photos", "", "/srv/Photos"},
  };
  for (const auto& [path, home, shown] : cases) {
    EXPECT_EQ(ScanFoldersController::displayPath(QString::fromUtf8(path), QString::fromUtf8(home)), QString::fromUtf8(shown))
        << path << " under " << home;
  }
}

// A folder added here shows its own scan under its row, from the scan activity's events (the
// ones Home follows): a bar and its counts while it runs, its result once, as a brief notice.
TEST_F(ScanFoldersTest, AFolderAddedHereShowsItsScanUnderItsRow) {
  // The scan job below hands its event sink to the test, which then plays the pipeline and sends
  // the events itself. The job stays suspended, and the scan counts as running, until scanEnd is
  // opened.
  PipelineEventSink report;
  Gate scanEnd;
  BackgroundIndexer::Callbacks jobs;
  jobs.scanFolder = [&](QString, PipelineEventSink sink) -> QCoro::Task<void> {
    report = std::move(sink);
    co_await qCoro(&scanEnd, &Gate::opened);
  };
  // Replaced before the controller is made, which is given the indexer that exists at that moment.
  indexer = std::make_unique<BackgroundIndexer>(*db, jobs, clock);
  auto controller = makeController();
  ScanFoldersSection section(*controller, QString());
  ManualTimerSource noticeTime;
  // The bar is a child of the section but lives on the stack. Declared after the section, it is
  // destroyed first and leaves its parent in time; the other way round the section would try to
  // delete it.
  NoticeBar bar(&section, &noticeTime);
  noticeBar = &bar;
  // The two helpers below test isVisible(), which is false for children of a window that has not
  // been shown.
  section.show();
  // Empty both when there is no label and when it is hidden, so callers need not tell the two
  // apart.
  auto scanLine = [&] {
    auto* label = section.findChild<QLabel*>(QStringLiteral("folderScanLine"));
    return label != nullptr && label->isVisible() ? label->text() : QString();
  };
  auto barShown = [&] {
    auto* bar = section.findChild<QWidget*>(QStringLiteral("folderScanBar"));
    return bar != nullptr && bar->isVisible();
  };

  picker.answers = {QStringLiteral("/lib/a")};
  section.findChild<QPushButton*>(QStringLiteral("emptyAddFolderButton"))->click();
  // The sink is set once the job has begun; sending an event before that would call an empty
  // function.
  ASSERT_TRUE(pumpUntil([&] { return static_cast<bool>(report); }));
  // The folder's row is rebuilt from a read of the folders on a worker, which a loaded machine
  // may end after the scan has begun: the line shows once the row is there.
  ASSERT_TRUE(pumpUntil([&] { return !scanLine().isEmpty(); }));
  EXPECT_EQ(scanLine(), QStringLiteral("Scanning: 0 checked \u00b7 0 added"));
  EXPECT_TRUE(barShown());

  // The events carry running totals, not steps. After the second one, processed 1 and skipped 1
  // make "2 checked" and processed 1 makes "1 added"; adding the events up would have counted the
  // first file twice.
  PipelineFileProcessed added;
  added.processed = 1;
  report(added);
  PipelineFileSkipped unreadable;
  unreadable.processed = 1;
  unreadable.skipped = 1;
  report(unreadable);
  EXPECT_EQ(scanLine(), QStringLiteral("Scanning: 2 checked \u00b7 1 added"));

  PipelineCompleted done;
  done.processed = 1;
  done.skipped = 1;
  // The result is reported before the gate lets the job return, so the controller already knows it
  // when the scan ends.
  report(done);
  scanEnd.open();
  ASSERT_TRUE(pumpUntil([&] { return !indexer->scans().running(); }));
  QCoreApplication::processEvents();
  // The result is told once, in the brief notice that goes by itself; the row keeps no line
  // about a finished action.
  EXPECT_EQ(scanLine(), QString());
  EXPECT_FALSE(barShown());
  EXPECT_EQ(notices, QStringList{QStringLiteral("Scan complete: 1 added \u00b7 1 could not be read | %1")
                                     .arg(ScanFoldersController::kScanResultNoticeMs)});
  // Another scan's end does not tell it again.
  emit indexer->scans().ended();
  EXPECT_EQ(notices.size(), 1);
  // The notice goes by itself, on the bar's own (here virtual) time.
  EXPECT_EQ(bar.text(), QStringLiteral("Scan complete: 1 added \u00b7 1 could not be read"));
  // Checks both sides of the limit: one millisecond before it the notice is still shown, and the
  // next one takes it away.
  noticeTime.advanceMs(ScanFoldersController::kScanResultNoticeMs - 1);
  EXPECT_FALSE(bar.text().isEmpty());
  noticeTime.advanceMs(1);
  EXPECT_TRUE(bar.text().isEmpty());
  noticeBar = nullptr;
  // A folder whose scan never ran here has no line.
  EXPECT_EQ(controller->folderScanLine(QStringLiteral("/elsewhere")), std::nullopt);
}

// ---- Removing a folder

// The question names the folder, counts what leaves the library with it (a nested folder listed
// on its own keeps its media; a private folder's own media count) and says the files stay; any
// answer but "Remove" changes nothing.
TEST_F(ScanFoldersTest, RemovingAFolderAsksWithWhatLeavesTheLibrary) {
  // Five items in three folders. Holiday covers four, but d.jpg lies in Beach, which is listed on
  // its own, so three leave with Holiday. Vault is private and its one item still counts.
  ScanFolder holiday;
  holiday.path = dir.filePath(QStringLiteral("Holiday"));
  holiday.addedAt = 1;
  db->insertScanFolder(holiday);
  ScanFolder beach;
  beach.path = holiday.path + QStringLiteral("/Beach");
  beach.addedAt = 2;
  db->insertScanFolder(beach);
  ScanFolder vault;
  vault.path = dir.filePath(QStringLiteral("Vault"));
  vault.addedAt = 3;
  vault.isPrivate = true;
  db->insertScanFolder(vault);
  for (const QString& name : {QStringLiteral("Holiday/a.jpg"), QStringLiteral("Holiday/b.mp4"),
                              QStringLiteral("Holiday/day 2/c.jpg"), QStringLiteral("Holiday/Beach/d.jpg"),
                              QStringLiteral("Vault/e.jpg")}) {
    addMedia(dir.filePath(name));
  }
  auto controller = makeController();
  controller->reload();
  // Takes the folder from the controller's list because that copy carries the stored id. If the
  // path is not listed the result has no id, and a removal would ignore it.
  const auto folderAt = [&](const QString& path) {
    for (const ScanFolder& folder : controller->folders()) {
      if (folder.path == path) return folder;
    }
    return ScanFolder{};
  };

  struct Case {
    QString path;
    QString question;
    qint64 leaving;
  };
  const QString kept = QStringLiteral(" | Cancel / Remove");
  for (const Case& c : {
           Case{holiday.path,
                QStringLiteral("Remove \u201cHoliday\u201d? | 3 photos and videos leave your library, with their captions, "
                               "faces and search data. The files stay on your disk.") + kept,
                3},
           Case{vault.path,
                QStringLiteral("Remove \u201cVault\u201d? | 1 photo or video leaves your library, with its caption, faces "
                               "and search data. The file stays on your disk.") + kept,
                1},
       }) {
    SCOPED_TRACE(c.path.toStdString());
    // 0 is the Cancel button and the empty optional a dismissed question; both must leave
    // everything as it was.
    for (const std::optional<int>& no : {std::optional<int>(0), std::optional<int>()}) {
      questions.clear();
      answers = {no};
      journal.clear();
      awaitTask(controller->removeFolderAfterAsking(folderAt(c.path), nullptr));
      EXPECT_EQ(questions, QStringList{c.question});
      // Nothing may have gone from the store, and isRemoving() must be false again: left set, it
      // would make the controller drop later requests.
      EXPECT_EQ(db->countMedia(), 5);
      EXPECT_EQ(db->listScanFolders().size(), 3u);
      EXPECT_EQ(libraryChanges, 0);
      EXPECT_FALSE(controller->isRemoving());
    }
  }

  answers = {kYesAnswer};
  awaitTask(controller->removeFolderAfterAsking(folderAt(holiday.path), nullptr));
  // 5 items less the 3 that the question announced. Beach's d.jpg and Vault's e.jpg remain.
  EXPECT_EQ(db->countMedia(), 2);
  EXPECT_EQ(paths(controller->folders()), (QStringList{beach.path, vault.path}));
  EXPECT_EQ(libraryChanges, 1);
}

// The count may be zero or unknown. Zero says that nothing leaves, while an empty optional gives a
// sentence without a number, so an unknown count is not passed off as none.
TEST_F(ScanFoldersTest, TheQuestionSaysWhenNothingOrAnUncountedNumberLeaves) {
  const QString tail = QStringLiteral(" The files stay on your disk.");
  EXPECT_EQ(ScanFoldersController::removalQuestion(QStringLiteral("/lib/empty/"), 0).text,
            QStringLiteral("No photos or videos leave your library.") + tail);
  const Question unknown = ScanFoldersController::removalQuestion(QStringLiteral("/lib/x"), std::nullopt);
  EXPECT_EQ(unknown.title, QStringLiteral("Remove \u201cx\u201d?"));
  EXPECT_EQ(unknown.text,
            QStringLiteral("Its photos and videos leave your library, with their captions, faces and search data.") + tail);
  // Asserted and not merely expected, because the next line reads the second button.
  ASSERT_EQ(unknown.buttons.size(), 2u);
  EXPECT_EQ(unknown.buttons[1].kind, QuestionButton::Kind::filledError);
}

// The remove button asks over the section and waits for the answer; meanwhile the remove
// buttons are disabled and a second request is dropped.
TEST_F(ScanFoldersTest, TheRemoveButtonAsksBeforeAnythingGoes) {
  ScanFolder folder;
  folder.path = dir.filePath(QStringLiteral("Holiday"));
  db->insertScanFolder(folder);
  const qint64 photo = addMedia(folder.path + QStringLiteral("/a.jpg"));
  auto controller = makeController();
  controller->reload();
  QWidget window;
  // Owned by the window. The window is declared after the controller and so destroyed before it,
  // which keeps the section from outliving the controller it refers to.
  auto* section = new ScanFoldersSection(*controller, QString(), {}, &window);
  window.show();
  // Looked up at each use, since the row may be rebuilt between two uses.
  const auto removeButton = [&] { return section->findChild<QToolButton*>(QStringLiteral("removeFolderButton")); };

  holdAnswers = true;
  // Cancel, but it is not taken from the queue until the gate opens, so the question stays open in
  // between.
  answers = {0};
  removeButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return !questions.isEmpty(); }));
  // The section passes itself as the widget the question is asked over.
  EXPECT_EQ(questionCallers, std::vector<QWidget*>{section});
  EXPECT_FALSE(removeButton()->isEnabled());
  // Goes straight to the controller, past the disabled button, to show that the controller itself
  // drops a second request and does not rely on the button's state.
  controller->requestRemoveFolder(controller->folders().front(), section);
  QCoreApplication::processEvents();
  EXPECT_EQ(questions.size(), 1);
  // Lets the Cancel through. Afterwards the button works again and both the folder and its photo
  // are still there.
  answerGate.open();
  ASSERT_TRUE(pumpUntil([&] { return !controller->isRemoving(); }));
  EXPECT_TRUE(removeButton()->isEnabled());
  EXPECT_TRUE(db->getMediaById(photo).has_value());
  EXPECT_EQ(paths(controller->folders()), QStringList{folder.path});

  holdAnswers = false;
  answers = {kYesAnswer};
  removeButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return controller->folders().empty(); }));
  EXPECT_FALSE(db->getMediaById(photo).has_value());
  EXPECT_EQ(libraryChanges, 1);
  QCoreApplication::processEvents();  // the rebuilt widgets are deleted
}

// ---- The privacy lock

class FolderPrivacyTest : public ScanFoldersTest {
 protected:
  static inline const QString kPassword = QStringLiteral("open sesame");

  // Declared before the window so that it is destroyed after it. The section inside the window
  // holds a reference to the controller and must go first.
  std::unique_ptr<ScanFoldersController> controller;
  QWidget window;  // destroyed before the controller, with the section in it
  // Becomes null when the section is deleted, which one case does on purpose and then checks
  // before it builds a new one.
  QPointer<ScanFoldersSection> section;
  qint64 folderId = 0;

  // The base SetUp has to run first because makeController() needs its indexer. The folder starts
  // public and included in the cloud, so a test can see both flags change.
  void SetUp() override {
    ScanFoldersTest::SetUp();
    ScanFolder folder;
    folder.path = QStringLiteral("/lib/a");
    folder.cloudIncluded = true;
    folderId = db->insertScanFolder(folder);
    controller = makeController();
    controller->reload();
    section = new ScanFoldersSection(*controller, QString(), {}, &window);
    window.show();
  }

  // Sets the starting state directly in the store, without the password step, and reloads so that
  // the lock button shows it.
  void setPrivate(bool isPrivate) {
    db->setScanFolderPrivate(folderId, isPrivate);
    controller->reload();
  }

  // Reads the folder from the store at each call, so the checks see what was written and not what
  // the page shows.
  ScanFolder stored() {
    for (const ScanFolder& folder : db->listScanFolders()) {
      if (folder.id == folderId) return folder;
    }
    ADD_FAILURE() << "the folder is gone";
    return {};
  }

  // Finds the button anew each time, as a reload may rebuild the row.
  QToolButton* lock() {
    auto* button = section->findChild<QToolButton*>(QStringLiteral("folderPrivacyButton"));
    EXPECT_NE(button, nullptr);
    return button;
  }

  template <typename Dialog>
  static Dialog* openDialog() {
    // Null when no modal window is open and also when the open one is of another type, so a
    // non-null result also proves which dialog came up.
    return qobject_cast<Dialog*>(QApplication::activeModalWidget());
  }

  // Lets the dialogs and the screen catch up; a confirmed change is written on a worker, so it
  // also waits (on the controller's own signal, with a deadline) until that write has ended.
  void settle() {
    // Plain event processing may leave deleteLater() requests pending, so they are delivered by
    // hand. It takes several rounds because handling one event can post the next: an answer closes
    // a dialog, which then asks to be deleted.
    const auto turn = [] {
      for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      }
    };
    turn();
    // Returns at once when there is no controller, when no change is under way, or when a dialog
    // is still open. In the last case the change waits for the user, and waiting here would only
    // run into the deadline.
    if (!controller || !controller->isChangingPrivacy() || QApplication::activeModalWidget() != nullptr) return;
    QEventLoop loop;
    // The loop is the context object, so the connection ends with it and the lambda cannot run
    // later on variables that have gone.
    QObject::connect(controller.get(), &ScanFoldersController::changed, &loop, [&] {
      if (!controller->isChangingPrivacy()) loop.quit();
    });
    QTimer::singleShot(30'000, &loop, &QEventLoop::quit);
    loop.exec();
    turn();
  }

  // Types the password and presses the unlock button, like a user. The caller runs settle()
  // afterwards, since the result takes effect in later events.
  static void answerPrompt(QDialog* dialog, const QString& password) {
    dialog->findChild<QLineEdit*>(QStringLiteral("passwordField"))->setText(password);
    dialog->findChild<QPushButton*>(QStringLiteral("unlockButton"))->click();
  }
};

TEST_F(FolderPrivacyTest, TheFirstMarkCreatesThePasswordAndMarksWithoutASecondPrompt) {
  EXPECT_FALSE(lock()->property("folderPrivate").toBool());
  EXPECT_EQ(lock()->toolTip(), QStringLiteral("Mark folder as private"));
  // A public folder's lock has no tone property at all, rather than an empty one.
  EXPECT_FALSE(lock()->property(style::kTone).isValid());

  lock()->click();
  auto* setup = openDialog<AppPasswordSetupDialog>();
  ASSERT_NE(setup, nullptr);
  // Parented to the window and not to the section, so the dialog does not vanish when the section
  // is deleted.
  EXPECT_EQ(setup->parentWidget(), &window);
  EXPECT_FALSE(lock()->isEnabled());
  // One change at a time: a second request while the dialog is open is dropped.
  controller->requestToggleFolderPrivacy(controller->folders().front(), section);
  EXPECT_EQ(window.findChildren<AppPasswordSetupDialog*>().size(), 1);
  setup->findChild<QLineEdit*>(QStringLiteral("newPasswordField"))->setText(kPassword);
  setup->findChild<QLineEdit*>(QStringLiteral("confirmPasswordField"))->setText(kPassword);
  setup->findChild<QPushButton*>(QStringLiteral("setPasswordButton"))->click();
  settle();

  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(appPassword.verify(kPassword));
  // Marking a folder private also takes it out of the cloud. Both come from one confirmed change,
  // so the library callback counts 1.
  EXPECT_TRUE(stored().isPrivate);
  EXPECT_FALSE(stored().cloudIncluded);
  EXPECT_EQ(libraryChanges, 1);
  EXPECT_TRUE(lock()->isEnabled());
  EXPECT_TRUE(lock()->property("folderPrivate").toBool());
  EXPECT_EQ(lock()->toolTip(), QStringLiteral("Mark folder as not private"));
  EXPECT_EQ(lock()->property(style::kTone).toString(), QString::fromLatin1(style::kTonePrimary));
}

TEST_F(FolderPrivacyTest, LaterChangesAskForThePasswordWithTheirMessage) {
  // With a password already set, the click opens the prompt instead of the dialog that creates
  // one.
  appPassword.setPassword(kPassword);
  struct Case {
    bool startsPrivate;
    QString message;
  };
  for (const Case& c : {Case{false, ScanFoldersController::kMarkPrivateMessage},
                        Case{true, ScanFoldersController::kUnmarkPrivateMessage}}) {
    SCOPED_TRACE(c.startsPrivate);
    // Each round sets its own starting state. The counter is reset after it, so the checks below
    // count just the change made through the dialog.
    setPrivate(c.startsPrivate);
    libraryChanges = 0;
    lock()->click();
    auto* prompt = openDialog<AppPasswordPromptDialog>();
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->findChild<QLabel*>(QStringLiteral("appPasswordMessage"))->text(), c.message);

    // The right password with one character too many. The prompt must stay open with its error and
    // leave the flag alone, so the same dialog can then be answered correctly.
    answerPrompt(prompt, QStringLiteral("open sesame!"));
    settle();
    EXPECT_EQ(prompt->errorText(), AppPasswordPromptDialog::kWrongPasswordText);
    EXPECT_EQ(QApplication::activeModalWidget(), prompt);
    EXPECT_EQ(stored().isPrivate, c.startsPrivate);

    answerPrompt(prompt, kPassword);
    settle();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(stored().isPrivate, !c.startsPrivate);
    EXPECT_EQ(libraryChanges, 1);
    EXPECT_EQ(lock()->property("folderPrivate").toBool(), !c.startsPrivate);
  }
}

TEST_F(FolderPrivacyTest, ANoFromEitherDialogLeavesTheFlag) {
  enum class Way { cancel, escape };
  // Without a password first, then with one: once set, the password stays for the rest of the
  // test, so the setup dialog can only be seen in the first round.
  for (const bool configured : {false, true}) {
    if (configured) appPassword.setPassword(kPassword);
    for (const Way way : {Way::cancel, Way::escape}) {
      SCOPED_TRACE(QStringLiteral("configured %1, way %2").arg(configured).arg(static_cast<int>(way)).toStdString());
      lock()->click();
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->objectName(),
                configured ? QStringLiteral("appPasswordPromptDialog") : QStringLiteral("appPasswordSetupDialog"));
      // What was typed would be accepted; only the ending decides.
      for (QLineEdit* field : dialog->findChildren<QLineEdit*>()) field->setText(kPassword);
      if (way == Way::cancel) {
        dialog->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
      } else {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // Sent to the widget that has the focus, as a real key press would be, so it reaches the
        // dialog the way it does for a user.
        QApplication::sendEvent(dialog->focusWidget() ? dialog->focusWidget() : dialog, &escape);
      }
      settle();
      EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
      EXPECT_FALSE(stored().isPrivate);
      EXPECT_TRUE(stored().cloudIncluded);
      // Leaving the setup dialog must not create the password that was typed into it.
      EXPECT_EQ(appPassword.isConfigured(), configured);
      EXPECT_EQ(libraryChanges, 0);
      EXPECT_TRUE(lock()->isEnabled());
    }
  }
}

TEST_F(FolderPrivacyTest, UnmarkingDuringPrivateModeOnlyShowsANotice) {
  // The password is set and the folder marked before private mode begins, so a plain unmarking
  // would open the prompt here. That no dialog appears is then due to private mode alone.
  appPassword.setPassword(kPassword);
  setPrivate(true);
  privateMode.enter();
  lock()->click();
  settle();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(notices, QStringList{QStringLiteral("Exit private mode before un-marking this folder. | 4000")});
  EXPECT_TRUE(stored().isPrivate);
  EXPECT_EQ(libraryChanges, 0);
}

TEST_F(FolderPrivacyTest, AnAnswerAfterTheSectionWentIsDropped) {
  appPassword.setPassword(kPassword);
  for (const bool controllerToo : {false, true}) {
    SCOPED_TRACE(controllerToo);
    // The first round has deleted the section, so the second needs a new one. The controller is
    // still the same, as it goes only in the second round.
    if (!section) section = new ScanFoldersSection(*controller, QString(), {}, &window);
    lock()->click();
    QPointer<AppPasswordPromptDialog> prompt = openDialog<AppPasswordPromptDialog>();
    ASSERT_NE(prompt, nullptr);
    // Deleted while the prompt is open. In the second round the controller goes as well, and must
    // go after the section that refers to it.
    delete section.data();
    if (controllerToo) controller.reset();
    // The dialog belongs to the window and outlives the section; the user still answers it.
    ASSERT_FALSE(prompt.isNull());
    answerPrompt(prompt, kPassword);
    settle();
    EXPECT_TRUE(prompt.isNull());
    // The password was correct, so it is the section's absence and not a refusal that keeps the
    // folder public.
    EXPECT_FALSE(stored().isPrivate);
    EXPECT_EQ(libraryChanges, 0);
    // With the section gone the change must still be closed off, or the controller would drop each
    // later request as a second one.
    if (!controllerToo) EXPECT_FALSE(controller->isChangingPrivacy());
  }
}

// ---- The page frame

class SettingsScreenTest : public ScanFoldersTest {
 protected:
  // The shell's two requests to the page: bumping one asks it to scroll to the cloud section, the
  // other to the AI section.
  CounterNotifier settingsCloud;
  CounterNotifier settingsAi;

  // The inputs are given by position, so their order must match the struct's fields. The
  // suggestions come from a coroutine that ends at once, and the watcher channel stays null unless
  // a test wants to send events through it.
  std::unique_ptr<SettingsScreen> makeScreen(QStringList suggestions = {}, WatcherIndexEventChannel* watcherEvents = nullptr) {
    SettingsScreen::Inputs inputs{*db,
                                  picker,
                                  bookmarks,
                                  *indexer,
                                  clock,
                                  appPassword,
                                  privateMode,
                                  settingsCloud,
                                  settingsAi,
                                  [this] { ++libraryChanges; },
                                  [suggestions]() -> QCoro::Task<QStringList> { co_return suggestions; },
                                  QString(),
                                  {},
                                  watcherEvents,
                                  nullptr,
                                  {},
                                  {}};
    return std::make_unique<SettingsScreen>(std::move(inputs));
  }
};

// The watcher tells of a private folder moved or gone on disk: the list shows it as it is now,
// and a private folder not found says so (a public one missing is no secret to keep).
TEST_F(SettingsScreenTest, APrivateFolderMovedOrGoneOnDiskShowsAsItIsNow) {
  // Neither folder is created on disk, so both are missing; the difference in their rows comes
  // from the private flag alone.
  const QString gone = dir.filePath(QStringLiteral("Private"));
  ScanFolder vault;
  vault.path = gone;
  vault.isPrivate = true;
  const qint64 vaultId = db->insertScanFolder(vault);
  ScanFolder open;
  open.path = dir.filePath(QStringLiteral("public, also missing"));
  db->insertScanFolder(open);
  WatcherIndexEventChannel channel;
  auto screen = makeScreen({}, &channel);
  // Collects the stored path of each row that carries the missing label, so one comparison shows
  // both that the private row has it and that the public one does not.
  const auto missingLines = [&] {
    QStringList rows;
    for (QWidget* row : screen->findChildren<QWidget*>(QStringLiteral("folderRow"))) {
      if (row->findChild<QLabel*>(QStringLiteral("folderMissing"))) rows << row->property("folderPath").toString();
    }
    return rows;
  };
  // The private folder was inserted first and is expected at the front of the list. Whether it is
  // missing becomes known only after a while, hence the wait.
  ASSERT_TRUE(pumpUntil([&] { return screen->scanFolders().isMissingPrivateFolder(screen->scanFolders().folders().front()); }));
  EXPECT_EQ(missingLines(), QStringList{gone});
  EXPECT_EQ(screen->findChild<QLabel*>(QStringLiteral("folderMissing"))->text(),
            ScanFoldersController::kMissingPrivateFolderText);

  const QString renamed = dir.filePath(QStringLiteral("Private stuff"));
  // The order matters: the new folder exists on disk and its path is stored before the event is
  // sent, so whatever the page reads in answer is already up to date.
  ASSERT_TRUE(QDir().mkpath(renamed));
  db->setScanFolderPath(vaultId, renamed);
  Q_EMIT channel.indexed(WatcherIndexPrivateFolderMoved{renamed, gone});
  ASSERT_TRUE(pumpUntil([&] { return !screen->scanFolders().isMissingPrivateFolder(screen->scanFolders().folders().front()); }));
  EXPECT_EQ(paths(screen->scanFolders().folders()), (QStringList{renamed, open.path}));
  QCoreApplication::processEvents();  // the rebuilt widgets are deleted
  EXPECT_EQ(missingLines(), QStringList{});
}

TEST_F(SettingsScreenTest, StartsWithTheStoredFoldersAndTheSuggestions) {
  ScanFolder folder;
  folder.path = QStringLiteral("/lib/a");
  db->insertScanFolder(folder);
  ScanFolder library;
  // A stored row that is no ordinary folder: it must not appear in the section's list.
  library.path = DatabaseService::kPhotoKitLibraryFolder;
  db->insertScanFolder(library);
  auto screen = makeScreen({QStringLiteral("/lib/a"), QStringLiteral("/lib/b")});
  QCoreApplication::processEvents();
  EXPECT_EQ(paths(screen->scanFolders().folders()), QStringList{QStringLiteral("/lib/a")});
  // /lib/a is already listed, so only /lib/b is left to suggest.
  EXPECT_EQ(screen->scanFolders().pendingSuggestions(), QStringList{QStringLiteral("/lib/b")});
  EXPECT_EQ(screen->findChild<QLabel*>(QStringLiteral("settingsTitle"))->text(), QStringLiteral("Settings"));
}

// In both themes the page reads in one type scale, each level smaller than the one above: the
// page's title, a section's heading, a row's label, the help under it.
TEST_F(SettingsScreenTest, ThePageTitleSectionHeadingsRowsAndHelpStepDownInSize) {
  ScanFolder folder;
  folder.path = QStringLiteral("/lib/Pictures");
  db->insertScanFolder(folder);
  // The theme is applied to the whole application, so the old sheet and palette are kept and put
  // back at the end; otherwise later tests would run in the dark theme.
  const QString oldSheet = qApp->styleSheet();
  const QPalette oldPalette = QApplication::palette();
  for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
    SCOPED_TRACE(brightness == Brightness::light ? "light" : "dark");
    ZentuTheme::apply(*qApp, brightness);
    auto screen = makeScreen();
    auto* privacy = new QWidget;
    // The names looked up below are built from the ones given here: "privacySection" gives
    // privacySectionTitle, and "usageSwitch" gives usageSwitchTitle and usageSwitchSubtitle.
    QVBoxLayout* column = settings::sectionColumn(privacy, QStringLiteral("privacySection"), QStringLiteral("Privacy"));
    settings::addSwitchRow(column, privacy, QStringLiteral("usageSwitch"), QStringLiteral("Share usage data"),
                           QStringLiteral("Anonymous events only."));
    screen->installSection(SettingsScreen::Section::privacy, privacy);
    screen->resize(1000, 700);
    screen->show();
    QCoreApplication::processEvents();
    // Measures the font actually in use, after the style sheet has been applied, which is why the
    // page is shown and events are processed first. A label that is not found reports a failure
    // and counts as 0.
    const auto size = [&](const char* name) {
      auto* label = screen->findChild<QLabel*>(QString::fromLatin1(name));
      EXPECT_NE(label, nullptr) << name;
      return label ? QFontInfo(label->font()).pixelSize() : 0;
    };
    const int title = size("settingsTitle");
    const int heading = size("privacySectionTitle");
    const int row = size("usageSwitchTitle");
    const int help = size("usageSwitchSubtitle");
    EXPECT_GT(title, heading);
    EXPECT_GT(heading, row);
    EXPECT_GT(row, help);
    // The folder list keeps the same steps: its name as a row, its path as help.
    EXPECT_EQ(size("folderTitle"), row);
    EXPECT_EQ(size("folderPath"), help);
  }
  qApp->setStyleSheet(oldSheet);
  QApplication::setPalette(oldPalette);
}

TEST_F(SettingsScreenTest, SectionsTakeTheirPlacesInPageOrder) {
  auto screen = makeScreen();
  auto* about = new QWidget;
  auto* ai = new QWidget;
  auto* privacy = new QWidget;
  // Installed in another order than the page's. The places checked below must come from the
  // Section value, not from the order of the calls.
  screen->installSection(SettingsScreen::Section::about, about);
  screen->installSection(SettingsScreen::Section::aiIntegration, ai);
  screen->installSection(SettingsScreen::Section::privacy, privacy);
  auto* column = screen->scrollArea()->widget()->layout();
  EXPECT_EQ(column->indexOf(screen->sectionWidget(SettingsScreen::Section::scanFolders)), 0);
  EXPECT_EQ(column->indexOf(ai), 1);
  EXPECT_EQ(column->indexOf(privacy), 2);
  EXPECT_EQ(column->indexOf(about), 3);
}

TEST_F(SettingsScreenTest, PushedPagesCoverTheColumnUntilTheyGo) {
  auto screen = makeScreen();
  screen->show();
  // Remembered to check that this same widget comes back once the pushed pages are gone.
  QWidget* column = screen->currentPage();
  QPointer<QWidget> first = new QWidget;
  QPointer<QWidget> second = new QWidget;
  screen->pushPage(first);
  screen->pushPage(second);
  EXPECT_EQ(screen->currentPage(), second);
  // A page closes itself with deleteLater.
  second->deleteLater();
  // Delivers the deletion now, without running an event loop. The page below must come to the
  // front as a result of the deletion alone, as nothing else tells the screen.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(screen->currentPage(), first);
  EXPECT_TRUE(first->isVisible());
  // A direct delete has to have the same effect as deleteLater().
  delete first.data();
  EXPECT_EQ(screen->currentPage(), column);
  EXPECT_TRUE(column->isVisible());
  // A page still shown when the screen goes goes with it.
  screen->pushPage(new QWidget);
  screen.reset();
}

// The back inputs leave the page pushed last the way its back button does, down to the column.
TEST_F(SettingsScreenTest, GoingBackLeavesThePushedPagesThroughTheirBackButtons) {
  auto screen = makeScreen();
  screen->show();
  QWidget* column = screen->currentPage();
  // False means there was nothing to leave, so the caller can treat the back input in some other
  // way.
  EXPECT_FALSE(screen->navigateBack());
  QPointer<QWidget> withButton = new QWidget;
  auto* back = new QToolButton(withButton);
  // Marks the button that navigateBack() is to click. The page then leaves through its own
  // handler, which here counts the click and deletes the page.
  markBackButton(back);
  int clicks = 0;
  QObject::connect(back, &QToolButton::clicked, withButton, [&] {
    ++clicks;
    withButton->deleteLater();
  });
  QPointer<QWidget> withoutButton = new QWidget;
  screen->pushPage(withButton);
  screen->pushPage(withoutButton);

  // The page pushed last has no back button to click, so the screen deletes it itself.
  EXPECT_TRUE(screen->navigateBack());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(withoutButton.isNull());
  EXPECT_EQ(screen->currentPage(), withButton);
  EXPECT_TRUE(screen->navigateBack());
  // One click in all: the first navigateBack() dealt with the page on top and did not reach this
  // button.
  EXPECT_EQ(clicks, 1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(screen->currentPage(), column);
  EXPECT_FALSE(screen->navigateBack());
}

TEST_F(SettingsScreenTest, TheShellsRequestsScrollToTheirSections) {
  auto screen = makeScreen();
  // Much lower than the 900-pixel sections added below, so that there is something to scroll.
  screen->resize(800, 400);
  screen->show();
  // No AI Integration section on the page yet: nothing to scroll to.
  settingsAi.bump();
  QCoreApplication::processEvents();
  EXPECT_EQ(screen->scrollAnimation(), nullptr);

  auto* ai = new QWidget;
  ai->setFixedHeight(900);
  auto* cloud = new QWidget;
  cloud->setFixedHeight(900);
  screen->installSection(SettingsScreen::Section::aiIntegration, ai);
  screen->installSection(SettingsScreen::Section::cloudAiAccess, cloud);
  QCoreApplication::processEvents();

  settingsCloud.bump();
  QCoreApplication::processEvents();
  QPropertyAnimation* animation = screen->scrollAnimation();
  ASSERT_NE(animation, nullptr);
  EXPECT_EQ(animation->duration(), 300);
  // The target is the top edge of the section in the coordinates of the scrolled content, so the
  // expected value follows the layout and is not a fixed number.
  EXPECT_EQ(animation->endValue().toInt(), cloud->mapTo(screen->scrollArea()->widget(), QPoint()).y());
  EXPECT_EQ(animation->easingCurve().type(), QEasingCurve::OutCubic);
}

// Sections built later come a step a turn, never in the turn that made the page; a scroll asked
// for meanwhile waits for the last step, when every section has its place.
TEST_F(SettingsScreenTest, SectionsBuiltLaterComeAStepATurnAndAScrollWaitsForTheLast) {
  auto screen = makeScreen();
  screen->resize(800, 400);
  screen->show();
  using Section = SettingsScreen::Section;
  std::vector<Section> steps;
  int builtSignals = 0;
  QObject::connect(screen.get(), &SettingsScreen::built, [&] { ++builtSignals; });
  for (const Section section : {Section::uploadPolicy, Section::aiIntegration, Section::cloudAiAccess}) {
    // The section is captured by value because the step runs after the loop has moved on; the rest
    // is captured by reference and outlives the steps.
    screen->buildLater([&, section] {
      steps.push_back(section);
      auto* widget = new QWidget;
      widget->setFixedHeight(900);
      screen->installSection(section, widget);
    });
  }
  // Asked for before any section exists. The request has to be remembered, unlike on a finished
  // page without that section, where it is dropped.
  settingsAi.bump();
  EXPECT_TRUE(steps.empty());
  EXPECT_FALSE(screen->isBuilt());

  // One turn, one step. The AI section is not there yet, so no scroll may have begun.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(steps, std::vector<Section>{Section::uploadPolicy});
  EXPECT_EQ(screen->scrollAnimation(), nullptr);

  // Runs the two steps that are left right away, in the order they were added, and then tells once
  // that the page is built.
  screen->finishBuilding();
  EXPECT_EQ(steps, (std::vector<Section>{Section::uploadPolicy, Section::aiIntegration, Section::cloudAiAccess}));
  EXPECT_TRUE(screen->isBuilt());
  EXPECT_EQ(builtSignals, 1);
  QCoreApplication::processEvents();
  QPropertyAnimation* animation = screen->scrollAnimation();
  ASSERT_NE(animation, nullptr);
  // Compared with the section's place now that all three are installed. A scroll begun earlier
  // could have aimed at a place that a later section then moved.
  EXPECT_EQ(animation->endValue().toInt(),
            screen->sectionWidget(Section::aiIntegration)->mapTo(screen->scrollArea()->widget(), QPoint()).y());
  EXPECT_EQ(steps.size(), 3u);  // the queued turn left after finishBuilding runs nothing twice
}

TEST_F(SettingsScreenTest, AScrollRequestAfterThePageWentDoesNothing) {
  auto screen = makeScreen();
  // May leave a scroll request queued when the screen is destroyed; the second bump comes when the
  // screen is gone. Neither may reach the deleted page.
  settingsAi.bump();
  screen.reset();
  settingsAi.bump();
  QCoreApplication::processEvents();
  // There is nothing left to inspect: getting here without a crash is the result.
  SUCCEED();
}

}  // namespace
}  // namespace zentu::testing

#include "scan_folders_section_test.moc"
