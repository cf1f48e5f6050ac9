// SPDX-License-Identifier: GPL-3.0-or-later
// The plain sections of the Settings page, driven headlessly over a real library file: the
// preference sections (with launch at login over a temporary configuration folder), AI
// integration with its snippets, privacy with a scripted account service, legal and about.

#include "app/models/library_context.h"
#include "app/platform/platform_launch_at_login_service.h"
#include "app/screens/settings/ai_integration_section.h"
#include "app/screens/settings/legal_about_sections.h"
#include "app/screens/settings/mcp_config_snippets.h"
#include "app/screens/settings/preference_sections.h"
#include "app/screens/settings/preferences_controller.h"
#include "app/screens/settings/privacy_section.h"
#include "app/screens/settings/text_in_photos_section.h"
#include "app/services/cloud/analytics_service.h"
#include "app/services/cloud/appcast_updater_backend.h"
#include "app/services/ingest/background_indexer.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "app/utils/text_document_loader.h"
#include "app/utils/zentu_theme.h"
#include "app/widgets/code_snippet_view.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/toggle_switch.h"
#include "support/developer_text.h"
#include "support/await_task.h"
#include "support/manual_timer_source.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QGridLayout>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolButton>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

#include <atomic>

#include <sqlite3.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace zentu::testing {
namespace {

// A signal that a test fires by hand. The scripted consent update awaits opened(), so a save stays
// in flight until the test calls open(). A signal isn't remembered: an emission before the
// coroutine has reached its wait would be lost, and the wait would then last until the next one.
class Gate : public QObject {
  Q_OBJECT
 public:
  void open() { emit opened(); }
 signals:
  void opened();
};

// Finds a descendant at any depth by its object name. A missing widget is recorded as a failure
// with its name, but the null is still returned, because a fatal assertion can't be used in a
// function that returns a value. Most callers dereference at once, so the recorded name tells
// which lookup came before a crash.
template <typename T>
T* child(QWidget& parent, const char* name) {
  T* found = parent.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

// Gives an empty string when the label is missing. A check that the text is empty can't pass
// unnoticed that way, since child() has already recorded the failure.
QString text(QWidget& parent, const char* name) {
  auto* label = child<QLabel>(parent, name);
  return label ? label->text() : QString();
}

// Each test gets a library file of its own in a temporary folder. The order of the members
// matters: the database is opened from the folder and the clock declared before it, and
// destruction runs backwards, so the indexer goes before the database it refers to and the
// database before its folder is removed.
class SettingsSectionsTest : public ::testing::Test {
 protected:
  ManualClock clock{1'750'000'000'000};
  QTemporaryDir dir;
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("zentu.db")), clock);
  int uploads = 0;
  std::unique_ptr<BackgroundIndexer> indexer;
  QStringList notices;

  // Builds an indexer whose upload job does nothing but count its calls, so a test sees how often
  // uploads were started, not how many items were pending. It can be called again within a test:
  // that replaces the indexer and keeps the library with its rows.
  void SetUp() override {
    BackgroundIndexer::Callbacks jobs;
    jobs.upload = [this]() -> QCoro::Task<void> {
      ++uploads;
      co_return;
    };
    indexer = std::make_unique<BackgroundIndexer>(*db, jobs, clock);
  }

  // Joins the text and its duration into one line, such as "Copied to clipboard | 2000", so one
  // comparison checks both. The function returned holds a pointer to the fixture and must not be
  // called after it is gone.
  std::function<void(const QString&, int)> noticeSink() {
    return [this](const QString& line, int ms) { notices << line + QStringLiteral(" | ") + QString::number(ms); };
  }

  // Inserts images that have no embedding yet. A count of zero or less inserts nothing.
  void addPending(int count) {
    for (int i = 0; i < count; ++i) {
      MediaItem item;
      // The count is read again for each item, so the number grows from both sides: where each
      // insert raises the count by one, an empty library gets 0, 2, 4 and so on. After 49 items
      // the numbers used are the even ones up to 96, and the next call starts at 49, so no path is
      // used twice.
      item.filePath = QStringLiteral("/photos/%1.jpg").arg(db->countMediaMissingEmbedding(QString()) + i);
      // The path doubles as the hash, which keeps the hashes as distinct as the paths without any
      // real file to read.
      item.fileHash = item.filePath;
      item.mediaType = QStringLiteral("image");
      db->insertMedia(item);
    }
  }

  // The choices stored on the library's write line, and their answers back on this thread.
  void writesLanded() {
    // A fatal assertion leaves only this helper, not the test that called it: after a timeout the
    // test goes on and its own checks may fail as well.
    ASSERT_TRUE(db->writesUnderWay()->waitUntilNone(std::chrono::seconds(30)));
    // The wait above covers the writes themselves. Their answers reach this thread as events, and
    // handling one may post another, so the loop is turned several times.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  // The choices stored, the events, then the end of any policy pass a choice started: it counts
  // the pending items on a worker.
  void settle() {
    // The order matters. A policy pass starts only after its choice is stored and the answer has
    // been handled here, so asking the indexer first could find it idle before the pass had begun.
    writesLanded();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    ASSERT_TRUE(pumpUntil([this] { return !indexer->isRunning(); })) << "the policy pass never ended";
  }
};

// ---- Preferences

// Reads the status it is told; a set fails when told to.
class ScriptedLaunchAtLogin final : public LaunchAtLoginService {
 public:
  // Tests change this directly to play a state that came about outside the application; the next
  // getStatus() reports it.
  LaunchAtLoginStatus status = LaunchAtLoginStatus::disabled;
  bool failSet = false;
  QCoro::Task<LaunchAtLoginStatus> getStatus() override { co_return status; }
  QCoro::Task<LaunchAtLoginStatus> setEnabled(bool enabled) override {
    // Thrown before the status is touched, so a failed set leaves the old state in place. As this
    // is a coroutine, the exception reaches the caller when it awaits the task.
    if (failSet) throw LaunchAtLoginException(QStringLiteral("Autostart entry update failed: disk full"));
    status = enabled ? LaunchAtLoginStatus::enabled : LaunchAtLoginStatus::disabled;
    co_return status;
  }
};

TEST_F(SettingsSectionsTest, UploadPolicyChoicesStoreAndApplyAtOnce) {
  // Stored before the controller is built, so the section has to pick up a stored choice rather
  // than one made through it.
  db->setUploadPolicy(UploadPolicy::never);
  addPending(3);
  PreferencesController preferences(*db, *indexer, std::make_unique<ScriptedLaunchAtLogin>(), noticeSink());
  UploadPolicySection section(preferences);
  EXPECT_EQ(text(section, "uploadPolicySectionTitle"), QStringLiteral("Indexing and uploads"));
  EXPECT_EQ(text(section, "uploadPolicyNeverSubtitle"),
            QStringLiteral("Previews are sent only when you click the Upload button on Home."));
  EXPECT_EQ(text(section, "uploadPolicyAlwaysWarning"),
            QStringLiteral("Watch your bandwidth. Adding a large folder can transfer a lot of data."));
  // Looked up directly, because child() would record a failure for a widget that is meant to be
  // absent.
  EXPECT_EQ(section.findChild<QLabel*>(QStringLiteral("uploadPolicyAutoWarning")), nullptr);
  EXPECT_TRUE(child<QRadioButton>(section, "uploadPolicyNever")->isChecked());

  // The current choice again: nothing stored, no pass.
  child<QRadioButton>(section, "uploadPolicyNever")->click();
  settle();
  // With three items pending, a pass under another policy could have started uploads, so the zero
  // says that choosing the same policy again has no effect.
  EXPECT_EQ(uploads, 0);

  child<QRadioButton>(section, "uploadPolicyAlways")->click();
  settle();
  EXPECT_EQ(db->getUploadPolicy(), UploadPolicy::always);
  EXPECT_TRUE(child<QRadioButton>(section, "uploadPolicyAlways")->isChecked());
  // One call for three pending items: the job is started once for the whole queue, not once per
  // item.
  EXPECT_EQ(uploads, 1);
}

// Checks both sides of the limit for automatic uploads: 49 pending items start them, 50 do not.
TEST_F(SettingsSectionsTest, AutomaticStartsUploadsOnlyUnderFifty) {
  struct Case {
    int pending;
    int uploads;
  };
  // Both cases run on the same library, so their order counts: the pending items can only be added
  // to, and the smaller number has to come first.
  for (const Case c : {Case{49, 1}, Case{50, 0}}) {
    // Gives each case an indexer with no earlier pass behind it. The controller of the case before
    // was local to the loop body and is already gone, so nothing still refers to the indexer
    // replaced here.
    SetUp();
    uploads = 0;
    db->setUploadPolicy(UploadPolicy::never);
    const qint64 have = db->countMediaMissingEmbedding(BackgroundIndexer::kEmbeddingModelId);
    // Tops up to the wanted number: the first case adds 49 - 0 = 49 items, the second 50 - 49 = 1.
    addPending(c.pending - static_cast<int>(have));
    PreferencesController preferences(*db, *indexer, std::make_unique<ScriptedLaunchAtLogin>(), noticeSink());
    preferences.chooseUploadPolicy(UploadPolicy::auto_);
    settle();
    // The pass starts once the policy is stored; under fifty it starts the uploads.
    if (c.uploads > 0) ASSERT_TRUE(pumpUntil([&] { return uploads == c.uploads; })) << c.pending << " pending";
    // Gives a start that should not happen time to show itself. For 50 items nothing was waited
    // for above, and for 49 a second start would make the count wrong.
    settle();
    EXPECT_EQ(uploads, c.uploads) << c.pending << " pending";
  }
}

TEST_F(SettingsSectionsTest, SearchPreferencesShowStoredValuesAndExplainTheSensitivity) {
  // An unknown stored limit reads as 20.
  db->setSearchResultLimit(30);
  // Built after the odd limit was stored, so the section meets 30 as it would at a normal start.
  PreferencesController preferences(*db, *indexer, std::make_unique<ScriptedLaunchAtLogin>(), noticeSink());
  SearchPreferencesSection section(preferences);
  auto* limit = child<QComboBox>(section, "searchResultLimit");
  auto* sensitivity = child<QComboBox>(section, "searchSensitivity");
  EXPECT_EQ(limit->currentText(), QStringLiteral("20"));
  EXPECT_EQ(db->getSearchResultLimit(), 20);
  QStringList items;
  for (int i = 0; i < sensitivity->count(); ++i) items << sensitivity->itemText(i);
  EXPECT_EQ(items, QStringList({QStringLiteral("Strong matches"), QStringLiteral("Balanced results"),
                                QStringLiteral("Loosely related")}));
  // The order makes every step a real change: it leaves the balanced default for 0, goes on to 2
  // and ends at 1. The last one is what the library must hold after the loop.
  const std::vector<std::pair<int, QString>> explanations = {
      {0, QStringLiteral("Only show highly confident results")},
      {2, QStringLiteral("Cast a wider net, show more results")},
      {1, QStringLiteral("Good mix of relevance and coverage")},
  };
  for (const auto& [index, line] : explanations) {
    // activated is the signal a user's pick sends; setting the index from code doesn't send it.
    // Emitting it by hand does not move the box either, so the index checked below was set by the
    // section in answer to the choice.
    emit sensitivity->activated(index);
    EXPECT_EQ(text(section, "searchSensitivityExplanation"), line);
    EXPECT_EQ(sensitivity->currentIndex(), index);
  }
  // Three choices were made in quick succession without waiting. Once their writes are done, the
  // last one must be the one that stays.
  writesLanded();
  EXPECT_EQ(db->getSearchSensitivity(), SearchSensitivity::balanced);
  // The row is looked up by its text, so the check doesn't depend on where 100 stands in the list.
  emit limit->activated(limit->findText(QStringLiteral("100")));
  writesLanded();
  EXPECT_EQ(db->getSearchResultLimit(), 100);
}

TEST_F(SettingsSectionsTest, AppearanceStoresTheDefaultView) {
  PreferencesController preferences(*db, *indexer, std::make_unique<ScriptedLaunchAtLogin>(), noticeSink());
  AppearancePreferencesSection section(preferences);
  // Nothing has been stored yet, so this is the default.
  EXPECT_TRUE(child<QRadioButton>(section, "viewModeGrid")->isChecked());
  child<QRadioButton>(section, "viewModeLastSelected")->click();
  writesLanded();
  EXPECT_EQ(db->getRecentViewDefaultMode(), QStringLiteral("last_selected"));
  EXPECT_EQ(text(section, "viewModeListSubtitle"), QStringLiteral("Filename + date in a compact row."));
}

// Another connection holds the library's write lock (the indexer's long write, another
// program): a choice is shown at once, the window goes on, the library being busy is said, and
// the choice is stored once the lock is let go.
TEST_F(SettingsSectionsTest, AChoiceWhileTheLibraryIsBusyIsShownSaidAndStoredLater) {
  PreferencesController preferences(*db, *indexer, std::make_unique<ScriptedLaunchAtLogin>(), noticeSink());
  SearchPreferencesSection section(preferences);
  sqlite3* other = nullptr;
  // A second connection to the same file. SQLite's locks hold between connections, even within one
  // process, so this one can keep the library's own writer out. The path is passed as UTF-8, which
  // is what sqlite3_open takes.
  ASSERT_EQ(sqlite3_open(dir.filePath(QStringLiteral("zentu.db")).toUtf8().constData(), &other), SQLITE_OK);
  // IMMEDIATE takes the write lock at once. A plain BEGIN would wait for the first write to take
  // it, and as none follows here, nothing would be blocked. Reading stays possible, which the
  // check of the stored value below needs.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  auto* sensitivity = child<QComboBox>(section, "searchSensitivity");
  emit sensitivity->activated(0);
  // No event has been handled since the pick, so the new value can't have come from an answer of
  // the library.
  EXPECT_EQ(preferences.sensitivity(), SearchSensitivity::strongMatch) << "shown at once";
  EXPECT_EQ(text(section, "searchSensitivityExplanation"), QStringLiteral("Only show highly confident results"));
  // The first try waits out the busy timeout on its worker and is refused: the notice says so.
  ASSERT_TRUE(pumpUntil([&] { return !notices.isEmpty(); }, 60'000));
  EXPECT_EQ(notices.front(), ChoiceWrites::kSavedLaterNotice + QStringLiteral(" | 4000"));
  // Still the old value while the lock is held: the page is ahead of the library, not the other
  // way round.
  EXPECT_EQ(db->getSearchSensitivity(), SearchSensitivity::balanced);

  // The transaction wrote nothing; ending it only lets go of the lock, so the next try can store
  // the choice.
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  ASSERT_TRUE(pumpUntil([&] { return db->getSearchSensitivity() == SearchSensitivity::strongMatch; }, 60'000));
  // The later success adds no notice of its own, and the tries in between have not repeated the
  // first one.
  EXPECT_EQ(notices.size(), 1) << notices.join(u'\n').toStdString();
}

// A choice the library refuses for another reason than being busy is not waited for: it is
// said not saved at once, once, and nothing else is tried.
TEST_F(SettingsSectionsTest, AChoiceRefusedOtherwiseIsSaidNotSaved) {
  // Used directly, without a section, because the write itself has to fail in a chosen way.
  ChoiceWrites choices(*db, noticeSink());
  std::atomic<int> tries = 0;  // the write runs on the library's worker
  bool saved = false;
  choices.save(
      [&tries](DatabaseService&) {
        // Counted before the throw, so each try shows, including those that fail. A repeated try
        // would make this 2.
        ++tries;
        throw std::runtime_error("disk I/O error");
      },
      [&saved] { saved = true; });
  ASSERT_TRUE(pumpUntil([&] { return !notices.isEmpty(); }, 60'000));
  EXPECT_EQ(notices, QStringList{ChoiceWrites::kNotSavedNotice + QStringLiteral(" | 4000")});
  EXPECT_EQ(tries, 1);
  // The second function given to save() is for success only: after a refusal it must not run, or
  // the page would take the choice as stored.
  EXPECT_FALSE(saved);
}

// ---- Text in photos

TEST_F(SettingsSectionsTest, TextInPhotosSwitchIsOnByDefaultAndTellsTheQueueAndTheLibrary) {
  // Collects what the reading queue is told, in order. Building the section must add nothing: the
  // list compared at the end holds just the two clicks.
  std::vector<bool> told;
  TextInPhotosSection section(TextInPhotosSection::Inputs{
      .database = *db,
      .setReading = [&told](bool on) { told.push_back(on); },
      .installedLanguages = {QStringLiteral("deu"), QStringLiteral("eng")},
      .locale = QLocale(QLocale::French, QLocale::France),
      .showNotice = noticeSink(),
  });
  auto* toggle = child<ToggleSwitch>(section, "textInPhotosSwitch");
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_EQ(text(section, "textInPhotosLanguages"),
            QStringLiteral("Reads text in German and English. Install tesseract-ocr-fra for French."));
  toggle->click();
  writesLanded();
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_FALSE(db->isTextInPhotosEnabled());
  toggle->click();
  writesLanded();
  EXPECT_TRUE(db->isTextInPhotosEnabled());
  // One entry per click, with the new value each time. An extra entry would mean that the queue
  // was also told when the section was built or when a write was answered.
  EXPECT_EQ(told, (std::vector<bool>{false, true}));
  EXPECT_TRUE(notices.isEmpty());
}

TEST_F(SettingsSectionsTest, TextInPhotosSwitchShowsTheStoredChoice) {
  db->setTextInPhotosEnabled(false);
  // Nothing is clicked in this test, so the reading callback is left empty and no notice function
  // is given. A click added here would need both.
  TextInPhotosSection section(TextInPhotosSection::Inputs{.database = *db, .setReading = {}, .installedLanguages = {},
                                                          .locale = QLocale(QLocale::English, QLocale::UnitedKingdom)});
  EXPECT_FALSE(child<ToggleSwitch>(section, "textInPhotosSwitch")->isChecked());
}

// languageLine() is called without an object, from the installed languages and the locale alone,
// so these cases need neither a library nor a widget.
TEST(TextInPhotosLanguageLine, NamesTheLanguagesAndThePackageMissingForTheUsersOwn) {
  struct Case {
    QStringList installed;
    QLocale locale;
    const char* line;
  };
  // The cases cover a locale whose language is installed, two installed languages joined by "and",
  // a locale where the script decides the package (Traditional Han gives chi-tra), no language at
  // all, and the C locale, which counts as English.
  const Case cases[] = {
      {{QStringLiteral("eng")}, QLocale(QLocale::English, QLocale::UnitedStates), "Reads text in English."},
      {{QStringLiteral("deu"), QStringLiteral("eng")}, QLocale(QLocale::German, QLocale::Germany),
       "Reads text in German and English."},
      {{QStringLiteral("eng")}, QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan),
       "Reads text in English. Install tesseract-ocr-chi-tra for Chinese."},
      {{}, QLocale(QLocale::English, QLocale::UnitedStates),
       "No language for reading text is installed. Install tesseract-ocr-eng for English."},
      {{}, QLocale::c(), "No language for reading text is installed. Install tesseract-ocr-eng for English."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextInPhotosSection::languageLine(c.installed, c.locale), QString::fromUtf8(c.line)) << c.line;
  }
}

TEST_F(SettingsSectionsTest, StartupSwitchFollowsTheAutostartEntry) {
  QTemporaryDir config;
  // The controller takes ownership on the next line. The real service is used here, but over a
  // temporary folder, so the autostart entry of the person running the tests is not touched.
  auto* service = new PlatformLaunchAtLoginService(config.path(), QStringLiteral("/usr/bin/zentu"));
  PreferencesController preferences(*db, *indexer, std::unique_ptr<LaunchAtLoginService>(service), noticeSink());
  StartupPreferencesSection section(preferences);
  auto* toggle = child<ToggleSwitch>(section, "launchAtLoginSwitch");
  // Not read yet: off, disabled, no subtitle.
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_FALSE(toggle->isEnabled());
  EXPECT_TRUE(text(section, "launchAtLoginSwitchSubtitle").isEmpty());
  // The state is unknown until this read is done. That is why the switch was disabled before it: a
  // click then would have changed a state nobody had read.
  awaitTask(preferences.loadLaunchAtLogin());
  EXPECT_TRUE(toggle->isEnabled());
  toggle->click();
  settle();
  EXPECT_TRUE(toggle->isChecked());
  // The entry is a desktop file in the autostart folder under the configuration folder. Its
  // presence is what makes the desktop start the program at login, so the test looks at the file
  // and not only at the switch.
  EXPECT_TRUE(QFile::exists(config.filePath(QStringLiteral("autostart/zentu.desktop"))));
  toggle->click();
  settle();
  EXPECT_FALSE(toggle->isChecked());
  // Turning the switch off removes the entry.
  EXPECT_FALSE(QFile::exists(config.filePath(QStringLiteral("autostart/zentu.desktop"))));
  EXPECT_TRUE(notices.isEmpty());
}

TEST_F(SettingsSectionsTest, StartupFailuresShowTheRealStateAndTell) {
  // The raw pointer is kept so that the test can change the script later. The controller owns the
  // object from the next line on, so the pointer is good only as long as the controller lives.
  auto* scripted = new ScriptedLaunchAtLogin;
  PreferencesController preferences(*db, *indexer, std::unique_ptr<LaunchAtLoginService>(scripted), noticeSink());
  StartupPreferencesSection section(preferences);
  auto* toggle = child<ToggleSwitch>(section, "launchAtLoginSwitch");
  awaitTask(preferences.loadLaunchAtLogin());
  // Set after the first read, so the switch is enabled and the click really reaches the service.
  scripted->failSet = true;
  toggle->click();
  settle();
  // The service threw before it changed its status, so the state is still off and the switch must
  // go back to it instead of keeping the position of the click.
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_EQ(notices, QStringList({QStringLiteral("Couldn't change launch-at-login: Autostart entry update failed: disk "
                                                 "full | 4000")}));
  // Unreadable: disabled with its subtitle.
  scripted->status = LaunchAtLoginStatus::unsupported;
  // The state is read again on request; the changed script alone would not be noticed by the
  // section.
  awaitTask(preferences.loadLaunchAtLogin());
  EXPECT_FALSE(toggle->isEnabled());
  EXPECT_EQ(text(section, "launchAtLoginSwitchSubtitle"), QStringLiteral("Not available on this device."));
}

// ---- AI integration

const QString kAwkwardPath = QStringLiteral("/home/zoë/\"my\" apps\\x/Ünïcödé/mcp/bin/zentu_mcp");

// Pins the exact text, since users paste it into another program's file: two spaces of indent,
// "command" before "args" (a writer that sorts its keys would turn them round) and no newline at
// the end. In the UTF-8 literal the string is broken before "c" and "d", because a hex escape
// takes in every hex digit that follows it.
TEST(McpSnippetsTest, LocalSnippetByteForByte) {
  EXPECT_EQ(buildLocalMcpConfigJson(QStringLiteral("/opt/zentu/mcp/bin/zentu_mcp")),
            QStringLiteral("{\n"
                           "  \"mcpServers\": {\n"
                           "    \"zentu\": {\n"
                           "      \"command\": \"/opt/zentu/mcp/bin/zentu_mcp\",\n"
                           "      \"args\": []\n"
                           "    }\n"
                           "  }\n"
                           "}"));
  // Quotes and backslashes escaped (each backslash doubled), letters beyond ASCII as they are.
  EXPECT_EQ(buildLocalMcpConfigJson(kAwkwardPath).toUtf8(),
            QByteArray("{\n"
                       "  \"mcpServers\": {\n"
                       "    \"zentu\": {\n"
                       "      \"command\": \"/home/zo\xc3\xab/\\\"my\\\" apps\\\\x/\xc3\x9cn\xc3\xaf" "c\xc3\xb6"
                       "d\xc3\xa9/mcp/bin/zentu_mcp\",\n"
                       "      \"args\": []\n"
                       "    }\n"
                       "  }\n"
                       "}"));
  EXPECT_EQ(buildLocalMcpConfigJson(QStringLiteral("a\tb\x01")),
            QStringLiteral("{\n  \"mcpServers\": {\n    \"zentu\": {\n      \"command\": \"a\\tb\\u0001\",\n"
                           "      \"args\": []\n    }\n  }\n}"));
}

TEST(McpSnippetsTest, TheLocalProgramIsLookedForBesideThisOne) {
  // Only the end is compared, because the folder in front of it depends on where the test program
  // lies.
  EXPECT_TRUE(defaultMcpBinaryPath().endsWith(QStringLiteral("/mcp/bin/zentu_mcp")));
}

// Adds a folder that stands for the program's own. It starts empty, so the assistant's local
// program counts as not installed until a test calls placeProgram().
class AiIntegrationTest : public SettingsSectionsTest {
 protected:
  QTemporaryDir programFolder;
  QString copied;
  int captionRefreshes = 0;

  QString programPath() const { return programFolder.filePath(QStringLiteral("mcp/bin/zentu_mcp")); }
  // Creates an empty file. That is enough here because the sections only look for the program and
  // never run it.
  void placeProgram() {
    // Opening a file for writing does not create its folders, so they have to exist first.
    QDir().mkpath(QFileInfo(programPath()).absolutePath());
    QFile file(programPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }

  // The path and the check for the program are passed as functions, so a section can ask again at
  // each render and notice a program that appears later. The clipboard is replaced by a string,
  // which leaves the system's clipboard alone. The functions hold the fixture, so it must outlive
  // the section.
  AiIntegrationSection::Inputs inputs() {
    return AiIntegrationSection::Inputs{
        .database = *db,
        .mcpBinaryPath = [this] { return programPath(); },
        .mcpBinaryExists = [](const QString& path) { return defaultMcpBinaryExists(path); },
        .clipboard = [this](const QString& value) { copied = value; },
        .refreshCaptions = [this] { ++captionRefreshes; },
        .showNotice = noticeSink(),
    };
  }
};

TEST_F(AiIntegrationTest, WithoutTheProgramOnlyTheNoteShowsEvenWithTheFlagOn) {
  db->setAiIntegrationEnabled(true);
  AiIntegrationSection section(inputs());
  // A child of a window that was never shown counts as not visible. Without this call the checks
  // for hidden widgets would pass whatever the section did.
  section.show();
  EXPECT_EQ(text(section, "aiIntegrationSectionTitle"), QStringLiteral("AI Integration"));
  EXPECT_EQ(text(section, "aiIntegrationInfo"),
            QStringLiteral("Connecting a desktop AI assistant directly to this computer isn't available in this "
                           "edition of Zentu. With an account on your cloud service, use Cloud AI Access below to "
                           "connect assistants like Claude and ChatGPT on any device."));
  auto* icon = dynamic_cast<GlyphLabel*>(child<QWidget>(section, "aiIntegrationInfoIcon"));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->glyph(), Glyph::info);
  EXPECT_FALSE(child<ToggleSwitch>(section, "aiIntegrationSwitch")->isVisible());
  EXPECT_FALSE(child<CodeSnippetView>(section, "aiIntegrationSnippet")->isVisible());
  // The stored flag is untouched.
  EXPECT_TRUE(db->isAiIntegrationEnabled());

  // Put into place while the application runs: offered at the next render.
  placeProgram();
  // The program's appearance is not watched for: the section looks again when it renders. The flag
  // stored before then takes effect, so the switch appears already on.
  section.render();
  EXPECT_TRUE(child<ToggleSwitch>(section, "aiIntegrationSwitch")->isVisible());
  EXPECT_TRUE(child<ToggleSwitch>(section, "aiIntegrationSwitch")->isChecked());
  EXPECT_EQ(text(section, "aiIntegrationInfo"),
            QStringLiteral("Zentu answers the assistant from this computer without using the network, and never "
                           "with anything from a private folder. What the assistant does with the answers, such as "
                           "sending previews to its provider, is up to the assistant. Review your assistant's privacy "
                           "policy."));
}

TEST_F(AiIntegrationTest, TurningItOnOffersTheSetupToCopyWithTheSnippetUnderAdvanced) {
  placeProgram();
  AiIntegrationSection section(inputs());
  section.show();
  auto* toggle = child<ToggleSwitch>(section, "aiIntegrationSwitch");
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_FALSE(child<CodeSnippetView>(section, "aiIntegrationSnippet")->isVisible());
  toggle->click();
  writesLanded();
  EXPECT_TRUE(db->isAiIntegrationEnabled());
  // The switch also refreshes the captions, once per real change; the checks further down count on
  // from here.
  EXPECT_EQ(captionRefreshes, 1);
  auto* snippet = child<CodeSnippetView>(section, "aiIntegrationSnippet");
  // The raw setup, with the program's path, is not on the page until asked for.
  EXPECT_FALSE(snippet->isVisible());
  // Looks over the whole section for technical text, so the setup must not show up in some other
  // widget either.
  EXPECT_EQ(developerTexts(section), QStringList());
  child<QToolButton>(section, "aiIntegrationAdvanced")->click();
  EXPECT_TRUE(snippet->isVisible());
  // Compared with the builder's result for this path; the exact form of that text is pinned by the
  // snippet tests above.
  EXPECT_EQ(snippet->snippet(), buildLocalMcpConfigJson(programPath()));
  auto* copy = child<QPushButton>(section, "aiIntegrationCopy");
  EXPECT_FALSE(copy->icon().isNull());
  EXPECT_EQ(copy->iconSize(), QSize(16, 16));
  copy->click();
  EXPECT_EQ(copied, snippet->snippet());
  EXPECT_EQ(notices, QStringList({QStringLiteral("Copied to clipboard | 2000")}));
  // The note names the client's configuration file where this system keeps it.
  EXPECT_EQ(text(section, "aiIntegrationPasteNote"),
            QStringLiteral("For Claude Desktop, paste it into ") + desktopClientConfigLocation() +
                QStringLiteral(" and restart Claude Desktop. Other AI apps take the same setup."));
#if defined(Q_OS_LINUX)
  EXPECT_EQ(desktopClientConfigLocation(), QStringLiteral("~/.config/Claude/claude_desktop_config.json"));
#endif
  // The same value again changes nothing.
  section.setIntegrationEnabled(true);
  // Setting the value it already has stops early, so the captions are not refreshed a second time.
  EXPECT_EQ(captionRefreshes, 1);
  toggle->click();
  // Checked before the write has landed: the setup disappears with the click and doesn't wait for
  // the library.
  EXPECT_FALSE(snippet->isVisible());
  writesLanded();
  EXPECT_FALSE(db->isAiIntegrationEnabled());
  EXPECT_EQ(captionRefreshes, 2);
}

// ---- Privacy

class PrivacyTest : public SettingsSectionsTest {
 protected:
  // Declared before the analytics service, which is given its address, so it is destroyed after
  // it.
  ManualTimerSource timers;
  std::unique_ptr<AnalyticsService> analytics;
  Gate gate;
  // The scripted update reads this flag when it starts, but failUpdate only after the wait. A test
  // can therefore hold a save first and decide on its failure while it is in flight.
  bool holdUpdate = false;
  bool failFetch = false;
  bool failUpdate = false;
  // The values asked for, noted before any wait, so a held save is already listed here.
  std::vector<bool> updates;

  void SetUp() override {
    // Must run as well: it creates the indexer, and settle() would otherwise ask a null pointer
    // whether it is running.
    SettingsSectionsTest::SetUp();
    AnalyticsEnvironment environment;
    environment.timers = &timers;
    environment.clock = &clock;
    environment.osVersion = QStringLiteral("debian 12");
    // The address is on this computer's loopback, so no event can reach a real service from here.
    analytics = std::make_unique<AnalyticsService>(QStringLiteral("key"), QStringLiteral("1.0.0+1"), *db,
                                                   QStringLiteral("http://127.0.0.1:9"), environment);
  }

  // The scripted account service answers from the flags above. It reads them on each call, not
  // when the inputs are made, so a test can change them after the section is built.
  PrivacySection::Inputs inputs() {
    return PrivacySection::Inputs{
        .analytics = *analytics,
        .database = *db,
        .fetchConsent = [this]() -> QCoro::Task<MarketingConsentState> {
          // Thrown inside the coroutine, so the section meets it where it awaits the answer, as it
          // would a failed request.
          if (failFetch) throw std::runtime_error("network unreachable");
          co_return MarketingConsentState{.marketingConsent = true};
        },
        .updateConsent = [this](bool consent) -> QCoro::Task<MarketingConsentState> {
          updates.push_back(consent);
          if (holdUpdate) co_await qCoro(&gate, &Gate::opened);
          if (failUpdate) throw std::runtime_error("server error");
          co_return MarketingConsentState{.marketingConsent = consent};
        },
    };
  }
};

TEST_F(PrivacyTest, LocalSwitchesWriteThrough) {
  PrivacySection section(inputs());
  // Missing setting: on.
  auto* cloud = child<ToggleSwitch>(section, "cloudQuerySwitch");
  EXPECT_TRUE(cloud->isChecked());
  cloud->click();
  writesLanded();
  EXPECT_FALSE(db->getIntelligenceCloudPathEnabled());

  analytics->setEnabled(true);
  // A second section, built after analytics was turned on, so that its switch starts from that
  // state.
  PrivacySection again(inputs());
  for (int i = 0; i < 3; ++i) analytics->track(QStringLiteral("event"));
  // The events wait in the queue, so there is something to drop when the switch goes off.
  EXPECT_EQ(analytics->queue().size(), 3u);
  auto* usage = child<ToggleSwitch>(again, "analyticsSwitch");
  EXPECT_TRUE(usage->isChecked());
  // Turning usage data off has to act on the past as well as the future: what was queued under the
  // earlier consent goes too.
  usage->click();
  // Turned off: the queued events are dropped and none is sent later.
  EXPECT_FALSE(analytics->isEnabled());
  EXPECT_TRUE(analytics->queue().empty());
  analytics->track(QStringLiteral("event"));
  EXPECT_TRUE(analytics->queue().empty());
}

// The cloud search switch says what goes with the typed words: every member of the library
// summary a cloud search sends is named in its text.
TEST_F(PrivacyTest, TheCloudSearchSwitchNamesEverythingItSends) {
  PrivacySection section(inputs());
  const QString said = child<QLabel>(section, "cloudQuerySwitchSubtitle")->text();
  // Every list and date gets a value, so a member that might be left out of the summary when it
  // has none is still among those checked.
  LibraryContext full;
  full.cameraMakes = {QStringLiteral("Make")};
  full.cameraModels = {QStringLiteral("Model")};
  full.lensModels = {QStringLiteral("Lens")};
  full.fileExtensions = {QStringLiteral("jpg")};
  full.earliestDate = QStringLiteral("2019-05-04T12:34:56.000Z");
  full.latestDate = QStringLiteral("2024-05-04T12:34:56.000Z");
  full.facePeopleNames = {QStringLiteral("Ana")};
  full.trips = {TripSummary{1, QStringLiteral("Lisbon"), 1, 2}};
  full.topEntityClusters = {EntityClusterRef{1, QStringLiteral("dogs"), 3}};
  full.resolvedCountryCodes = {QStringLiteral("PT")};
  full.resolvedCountryNames = {QStringLiteral("Portugal")};
  full.resolvedCities = {QStringLiteral("Lisbon")};
  // Maps each member's key to the phrase that tells the user about it. Several keys may share a
  // phrase: makes and models are both covered by "cameras".
  const std::map<std::string, QString> namedAs = {
      {"has_gps_data", QStringLiteral("whether they carry locations")},
      {"total_photos", QStringLiteral("how many photos")},
      {"camera_makes", QStringLiteral("cameras")},
      {"camera_models", QStringLiteral("cameras")},
      {"lens_models", QStringLiteral("lenses")},
      {"file_extensions", QStringLiteral("file types")},
      {"earliest_date", QStringLiteral("the dates they span")},
      {"latest_date", QStringLiteral("the dates they span")},
      {"face_people_names", QStringLiteral("the people you have named")},
      {"trips", QStringLiteral("trips")},
      {"top_entity_clusters", QStringLiteral("common topics")},
      {"resolved_country_codes", QStringLiteral("places")},
      {"resolved_country_names", QStringLiteral("places")},
      {"resolved_cities", QStringLiteral("places")},
  };
  // Kept in a variable because items() only refers to the object: looping over the items of a
  // temporary would use it after its end.
  const auto sent = full.toJson();
  // The loop goes over what is sent, not over the table. A member added to the summary therefore
  // fails here until both the switch's text and the table account for it.
  for (const auto& [key, value] : sent.items()) {
    SCOPED_TRACE(key);
    const auto named = namedAs.find(key);
    ASSERT_NE(named, namedAs.end()) << "a member the switch's text does not account for";
    EXPECT_TRUE(said.contains(named->second)) << said.toStdString();
  }
  EXPECT_TRUE(said.contains(QStringLiteral("the words you typed")));
  EXPECT_FALSE(said.contains(QStringLiteral("only the words")));
}

TEST_F(PrivacyTest, EverySwitchSitsAtTheTrailingEdgeOfItsRowNamedByItsTitle) {
  PrivacySection section(inputs());
  section.resize(560, 600);
  section.show();
  // The consent switch appears only after its answer has come, and the layout has to be done
  // before positions mean anything.
  settle();
  const QList<ToggleSwitch*> switches = section.findChildren<ToggleSwitch*>();
  // Cloud search, usage data and marketing consent. A fixed number keeps the loop below from
  // passing on an empty or shortened list.
  ASSERT_EQ(switches.size(), 3);
  for (ToggleSwitch* toggle : switches) {
    // The title is found by a naming rule: the switch's name plus "Title", as in
    // cloudQuerySwitchTitle. A new switch row has to keep to it.
    auto* title = child<QLabel>(section, (toggle->objectName() + QStringLiteral("Title")).toLatin1().constData());
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(toggle->accessibleName(), title->text());
    // Both widgets may sit in containers of their own, so positions are converted to the section's
    // coordinates before they are compared.
    const QRect at(toggle->mapTo(&section, QPoint(0, 0)), toggle->size());
    // QRect::right() is the last pixel inside, left + width - 1. In a section 560 wide, a switch
    // flush with the edge therefore ends at 559.
    EXPECT_EQ(at.right(), section.width() - 1) << toggle->objectName().toStdString();
    EXPECT_LT(title->mapTo(&section, QPoint(title->width(), 0)).x(), at.left()) << toggle->objectName().toStdString();
  }
}

TEST_F(PrivacyTest, SaysWhereTheSignInIsKeptOnlyWhenNoKeyringSealsIt) {
  PrivacySection sealed(inputs());
  // The note must not exist at all here, so it is looked up without child(), which would report
  // its absence as a failure.
  EXPECT_EQ(sealed.findChild<QLabel*>(QStringLiteral("signInStorageNote")), nullptr);
  PrivacySection::Inputs plain = inputs();
  plain.signInInPlainFile = true;
  PrivacySection section(std::move(plain));
  EXPECT_EQ(text(section, "signInStorageNote"),
            QStringLiteral("No keyring is available on this computer, so your sign-in is kept in a file only you can read."));
}

TEST_F(PrivacyTest, ConsentSwitchIsAbsentWithoutAnAnswer) {
  // Set before the section is built, so that no successful answer can come first.
  failFetch = true;
  PrivacySection section(inputs());
  section.show();
  settle();
  EXPECT_FALSE(section.marketingConsent());
  // Hidden rather than shown as off: an off switch would claim an answer that the account service
  // never gave.
  EXPECT_FALSE(child<ToggleSwitch>(section, "marketingSwitch")->isVisible());
}

TEST_F(PrivacyTest, ConsentChangesOnlyWhenConfirmed) {
  PrivacySection section(inputs());
  section.show();
  settle();
  auto* consent = child<ToggleSwitch>(section, "marketingSwitch");
  ASSERT_TRUE(consent->isVisible());
  EXPECT_TRUE(consent->isChecked());
  EXPECT_EQ(text(section, "marketingSwitchSubtitle"), PrivacySection::kConsentSubtitle);

  // While saving, the switch is disabled and a second change is not possible.
  holdUpdate = true;
  consent->click();
  // Lets the click's update run up to the gate. Opening the gate before it is waiting there would
  // leave the save hanging.
  settle();
  EXPECT_TRUE(section.saving());
  EXPECT_FALSE(consent->isEnabled());
  // The switch goes on showing the last confirmed value while the new one is being saved.
  EXPECT_TRUE(consent->isChecked());
  // Called directly, since a disabled switch can't be clicked. The list of updates stays at the
  // one held call, so the section itself refuses a second change and doesn't rely on the switch
  // being disabled.
  RunningTask second(section.changeMarketingConsent(true));
  EXPECT_EQ(updates, std::vector<bool>({false}));
  // The held update reads this flag once the gate opens, so the save already under way is the one
  // that fails.
  failUpdate = true;
  gate.open();
  settle();
  // Failed: the old value and the error line.
  EXPECT_FALSE(section.saving());
  EXPECT_TRUE(consent->isEnabled());
  EXPECT_TRUE(consent->isChecked());
  EXPECT_EQ(text(section, "marketingSwitchSubtitle"), QStringLiteral("Could not update. Try again in a moment."));

  holdUpdate = false;
  failUpdate = false;
  // Tries the same change again, now without hold or failure. The success must also replace the
  // error line with the usual text.
  consent->click();
  settle();
  EXPECT_FALSE(consent->isChecked());
  EXPECT_EQ(text(section, "marketingSwitchSubtitle"), PrivacySection::kConsentSubtitle);
}

// ---- Legal and about

// Links of a document or of the acknowledgements, as the opener was asked to open them.
struct OpenedLinks {
  std::vector<QUrl> urls;
  // The function returned writes into this object's list, so the object has to stay in place for
  // as long as a link can be opened.
  LinkOpener opener() {
    return [this](const QUrl& url) -> QCoro::Task<void> {
      urls.push_back(url);
      co_return;
    };
  }
};

TEST_F(SettingsSectionsTest, LegalDocumentsAreRenderedAndTheirLinksOpenOnlyWhenClicked) {
  QTemporaryDir assets;
  QDir().mkpath(assets.filePath(QStringLiteral("legal")));
  const QString markdown = QStringLiteral(
      "# Terms\n\nSome **bold** words, [a link](https://example.org/terms) and <b>a tag</b>.\n\n"
      "![a picture](https://example.org/picture.png)\n\n## Next\n\n- one\n- two\n");
  QFile terms(assets.filePath(QStringLiteral("legal/terms-of-service.md")));
  ASSERT_TRUE(terms.open(QIODevice::WriteOnly));
  terms.write(markdown.toUtf8());
  // Closed before the section reads the file, so that buffered text is on disk.
  terms.close();
  QWidget window;
  OpenedLinks opened;
  // The window owns the section and is also where the dialog is looked for below.
  auto* section = new LegalLinksSection(defaultTextDocumentLoader(assets.path()), opened.opener(), &window);
  window.resize(1280, 800);
  window.show();
  // This gives the source text unchanged; rendering happens in the dialog. Only the terms were
  // written to the folder, so the privacy policy shows what a file that can't be read turns into.
  EXPECT_EQ(section->documentText(LegalLinksSection::kTerms), markdown);
  EXPECT_EQ(section->documentText(LegalLinksSection::kPrivacyPolicy),
            QStringLiteral("Could not load Privacy Policy. Please reinstall the app."));

  child<QPushButton>(*section, "legalTerms")->click();
  settle();
  // A guarded pointer, because closing may delete the dialog: it then becomes null instead of
  // dangling, and the last check accepts either a deleted or a hidden dialog.
  QPointer<QDialog> dialog = window.findChild<QDialog*>(QStringLiteral("legalDocumentDialog"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->size(), QSize(720, 600));
  EXPECT_EQ(child<QLabel>(*dialog, "legalDocumentTitle")->text(), QStringLiteral("Terms of Service"));
  auto* body = child<QTextBrowser>(*dialog, "legalDocumentText");
  // It opens on its button: the text shows no caret nor a field's focus outline.
  EXPECT_EQ(dialog->focusWidget(), child<QPushButton>(*dialog, "legalDocumentClose"));
  // The plain text as laid out. Markdown marks must be gone from it, while the HTML tag must stand
  // there letter by letter: HTML in a document is shown, not interpreted.
  const QString shown = body->toPlainText();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("Terms\nSome bold words, a link and <b>a tag</b>."))) << shown.toStdString();
  EXPECT_FALSE(shown.contains(u'#') || shown.contains(QStringLiteral("**")) || shown.contains(QStringLiteral("](")))
      << shown.toStdString();
  int headings = 0;
  for (QTextBlock block = body->document()->begin(); block.isValid(); block = block.next()) {
    if (block.blockFormat().headingLevel() > 0) {
      ++headings;
    } else {
      // The wider line height goes on every block that is not a heading, list items included.
      EXPECT_EQ(block.blockFormat().lineHeight(), 140) << block.text().toStdString();
    }
  }
  // "# Terms" and "## Next".
  EXPECT_EQ(headings, 2);
  EXPECT_TRUE(body->textInteractionFlags() & Qt::TextSelectableByMouse);
  // The picture has an address on the web. Its resource must stay empty, so that opening a
  // document does not fetch anything.
  EXPECT_TRUE(body->document()
                  ->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("https://example.org/picture.png")))
                  .isNull());
  EXPECT_TRUE(opened.urls.empty()) << "nothing opens before a click";

  emit body->anchorClicked(QUrl(QStringLiteral("https://example.org/terms")));
  // A document can hold any kind of address. This one points to a local file and must not reach
  // the opener; the list below holds the web link alone.
  emit body->anchorClicked(QUrl(QStringLiteral("file:///etc/passwd")));
  settle();
  EXPECT_EQ(opened.urls, std::vector<QUrl>{QUrl(QStringLiteral("https://example.org/terms"))});
  child<QPushButton>(*dialog, "legalDocumentClose")->click();
  settle();
  EXPECT_TRUE(!dialog || !dialog->isVisible());
}

// The documents installed with the program read as finished documents: rendered with their
// sections, no markup left over, no draft notice and no stand-in address.
TEST_F(SettingsSectionsTest, TheInstalledLegalDocumentsRenderAsFinishedDocuments) {
  QWidget window;
  OpenedLinks opened;
  auto& section =
      *new LegalLinksSection(defaultTextDocumentLoader(QStringLiteral(ZENTU_SOURCE_ASSETS_DIR)), opened.opener(), &window);
  window.show();
  // A document longer than the dialog opens at its top.
  child<QPushButton>(section, "legalPrivacyPolicy")->click();
  settle();
  QPointer<QDialog> dialog = window.findChild<QDialog*>(QStringLiteral("legalDocumentDialog"));
  ASSERT_NE(dialog, nullptr);
  const QScrollBar* scroll = child<QTextBrowser>(*dialog, "legalDocumentText")->verticalScrollBar();
  // Shows that the document really is longer than its view. Otherwise the position would be 0 in
  // any case and the next check would say nothing.
  EXPECT_GT(scroll->maximum(), 0);
  EXPECT_EQ(scroll->value(), 0);
  dialog->reject();
  settle();

  for (const LegalLinksSection::Document& document : {LegalLinksSection::kPrivacyPolicy, LegalLinksSection::kTerms}) {
    SCOPED_TRACE(document.title.toStdString());
    const QString text = section.documentText(document);
    // Fatal, because the checks that follow would otherwise judge the error line instead of the
    // document.
    ASSERT_FALSE(text.startsWith(QStringLiteral("Could not load")));
    EXPECT_FALSE(text.contains(QStringLiteral("Placeholder"), Qt::CaseInsensitive));
    EXPECT_FALSE(text.contains(QStringLiteral(".example")));
    QTextDocument rendered;
    // GitHub's dialect with HTML turned off, so a tag in the source would stay visible as text.
    rendered.setMarkdown(text, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub) |
                                   QTextDocument::MarkdownNoHTML);
    int headings = 0;
    for (QTextBlock block = rendered.begin(); block.isValid(); block = block.next()) {
      if (block.blockFormat().headingLevel() > 0) ++headings;
      // Marks that the parser did not take as markup remain in the block's text: a heading without
      // a blank line or space where it needs one, or an unpaired pair of asterisks, shows up here.
      for (const QString& markup : {QStringLiteral("**"), QStringLiteral("`"), QStringLiteral("# ")}) {
        EXPECT_FALSE(block.text().contains(markup)) << block.text().toStdString();
      }
    }
    EXPECT_GE(headings, 5);
  }
}

TEST(ThirdPartyComponentsTest, ShownAddresses) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://www.qt.io/", "qt.io"},
      {"https://github.com/qcoro/qcoro", "github.com/qcoro/qcoro"},
      {"https://sqlite.org/", "sqlite.org"},
      {"https://gitlab.gnome.org/GNOME/libsecret", "gitlab.gnome.org/GNOME/libsecret"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(shownAddress(QString::fromLatin1(url)), QString::fromLatin1(shown)) << url;
}

TEST(ThirdPartyComponentsTest, TheListNamesEveryComponentWithItsLicence) {
  QStringList names;
  for (const ThirdPartyComponent& component : thirdPartyComponents()) {
    names << component.name;
    EXPECT_FALSE(component.licence.isEmpty()) << component.name.toStdString();
    EXPECT_TRUE(component.homepage.startsWith(QStringLiteral("https://"))) << component.name.toStdString();
  }
  // Only a few names are required, so adding a component needs no change here.
  for (const char* expected : {"Qt 6", "SQLite", "ONNX Runtime", "GeoNames"}) {
    EXPECT_TRUE(names.contains(QString::fromLatin1(expected))) << expected;
  }
}

class ScriptedUpdates final : public UpdaterBackend {
 public:
  int checks = 0;
  // Starts as true, so a false after a click can only come from a check that was really asked for
  // in the foreground.
  bool lastBackground = true;
  QCoro::Task<void> setFeedURL(QString) override { co_return; }
  QCoro::Task<void> setScheduledCheckInterval(qint64) override { co_return; }
  QCoro::Task<void> checkForUpdates(bool background) override {
    ++checks;
    lastBackground = background;
    co_return;
  }
  // The callback is dropped: in these tests a ready update is reported through UpdateReadyState
  // instead.
  void onUpdateDownloaded(std::function<void(AvailableUpdate)>) override {}
};

TEST(AboutSectionTest, VersionUpdateLineAndAcknowledgements) {
  ScriptedUpdates backend;
  UpdateReadyState state;
  AboutSection section(AboutSection::Inputs{
      .packageInfo = packageInfoFromVersionText(QStringLiteral("Zentu"), QStringLiteral("1.0.1+73")),
      .backend = backend,
      .feedUrl = QStringLiteral("http://127.0.0.1:9/appcast/linux.xml"),
      .updateState = state,
  });
  section.show();
  // The version text comes from a task, so the labels are filled only after the events have run.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(text(section, "aboutAppName"), QStringLiteral("Zentu"));
  EXPECT_EQ(text(section, "aboutVersion"), QStringLiteral("Version 1.0.1 (build 73)"));
  EXPECT_FALSE(child<QWidget>(section, "aboutUpdateReady")->isVisible());
  // Reported while the section is shown.
  state.markReady(AvailableUpdate{QStringLiteral("1.2.0+80"), QStringLiteral("https://example.org/zentu")});
  // No events are handled in between: the section hears of the new state within markReady()
  // itself.
  EXPECT_TRUE(child<QWidget>(section, "aboutUpdateReady")->isVisible());
  EXPECT_EQ(text(section, "aboutUpdateReadyText"),
            QStringLiteral("Zentu 1.2.0+80 is available at https://example.org/zentu"));
  // A user-initiated check, without any earlier set-up.
  child<QPushButton>(section, "aboutCheckForUpdates")->click();
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(backend.checks, 1);
  EXPECT_FALSE(backend.lastBackground);
  EXPECT_EQ(child<QPushButton>(section, "aboutCheckForUpdates")->text(), QStringLiteral("Check for updates\u2026"));
}

// A check the user asked for that finds nothing newer is a finished step: it is said in the
// window's brief notice, not left in the section; a failed check stays there to be read.
TEST(AboutSectionTest, UpToDateIsABriefNoticeAndAFailureStays) {
  ScriptedUpdates backend;
  UpdateReadyState state;
  ManualTimerSource timers;
  // Never asked to check anything here. The test sends its finished signal by hand, which gives
  // exact control over the result.
  AppcastUpdaterBackend foreground(QStringLiteral("1.0.1+73"), timers);
  QStringList notices;
  AboutSection section(AboutSection::Inputs{
      .packageInfo = packageInfoFromVersionText(QStringLiteral("Zentu"), QStringLiteral("1.0.1+73")),
      .backend = backend,
      .feedUrl = QStringLiteral("http://127.0.0.1:9/appcast/linux.xml"),
      .updateState = state,
      .foreground = &foreground,
      .showNotice = [&notices](const QString& text, int durationMs) {
        EXPECT_GT(durationMs, 0);
        notices << text;
      },
  });
  section.show();
  QCoreApplication::processEvents();
  emit foreground.userCheckFinished(AppcastUpdaterBackend::kUpToDate);
  // The result is recognised by its text: this one goes to the notice, and the label in the
  // section stays hidden.
  EXPECT_EQ(notices, QStringList{AppcastUpdaterBackend::kUpToDate});
  EXPECT_FALSE(child<QLabel>(section, "aboutCheckResult")->isVisible());
  const QString failure = QStringLiteral("Couldn't check for updates: the service did not answer");
  emit foreground.userCheckFinished(failure);
  // Still the one notice from before, so the failure was not said in both places.
  EXPECT_EQ(notices.size(), 1);
  EXPECT_TRUE(child<QLabel>(section, "aboutCheckResult")->isVisible());
  EXPECT_EQ(text(section, "aboutCheckResult"), failure);
}

// The home pages' links take the link colour of the theme in force, also after it changes: the
// light variant's amber is under 3:1 on the dark page.
TEST(AboutSectionTest, AcknowledgementLinksFollowAChangeOfTheme) {
  ScriptedUpdates backend;
  UpdateReadyState state;
  OpenedLinks opened;
  // Set before the section is built, so the links start with the light colour. Only links
  // rewritten after the change to dark can pass.
  ZentuTheme::apply(*qApp, Brightness::light);
  AboutSection section(AboutSection::Inputs{
      .packageInfo = packageInfoFromVersionText(QStringLiteral("Zentu"), QStringLiteral("1.0.1+73")),
      .backend = backend,
      .feedUrl = QString(),
      .updateState = state,
      .openLink = opened.opener(),
  });
  section.show();
  QCoreApplication::processEvents();
  ZentuTheme::apply(*qApp, Brightness::dark);
  QCoreApplication::processEvents();
  const auto links = child<QWidget>(section, "aboutAcknowledgments")->findChildren<QLabel*>(QStringLiteral("acknowledgmentLink"));
  // Without any link the loop would check nothing and the test would pass.
  ASSERT_FALSE(links.isEmpty());
  for (const QLabel* link : links) {
    // The colour is written into the label's text, so a new palette alone doesn't change it: the
    // text has to be made again when the theme changes.
    EXPECT_TRUE(link->text().contains(ZentuTheme::dark().link().name())) << link->text().toStdString();
  }
}

// Each component on a row of its own: its name, its licence, and its home page as a link that
// opens in the browser when clicked.
TEST(AboutSectionTest, AcknowledgementsListEachComponentWithItsLicenceAndLink) {
  ScriptedUpdates backend;
  UpdateReadyState state;
  OpenedLinks opened;
  AboutSection section(AboutSection::Inputs{
      .packageInfo = packageInfoFromVersionText(QStringLiteral("Zentu"), QStringLiteral("1.0.1+73")),
      .backend = backend,
      .feedUrl = QString(),
      .updateState = state,
      .openLink = opened.opener(),
  });
  section.show();
  QCoreApplication::processEvents();
  auto* list = child<QWidget>(section, "aboutAcknowledgments");
  const auto names = list->findChildren<QLabel*>(QStringLiteral("acknowledgmentName"));
  const auto licences = list->findChildren<QLabel*>(QStringLiteral("acknowledgmentLicence"));
  const auto links = list->findChildren<QLabel*>(QStringLiteral("acknowledgmentLink"));
  const std::vector<ThirdPartyComponent>& components = thirdPartyComponents();
  // Fatal, because the rows below are matched to the components by index.
  ASSERT_EQ(names.size(), static_cast<qsizetype>(components.size()));
  ASSERT_EQ(licences.size(), names.size());
  ASSERT_EQ(links.size(), names.size());
  auto* grid = qobject_cast<QGridLayout*>(list->layout());
  ASSERT_NE(grid, nullptr);
  for (std::size_t i = 0; i < components.size(); ++i) {
    const ThirdPartyComponent& component = components[i];
    SCOPED_TRACE(component.name.toStdString());
    // The components start at row 1 of the grid: component 0 is in row 1, component 1 in row 2.
    const int row = static_cast<int>(i) + 1;
    // The name's cell is a container with the label inside, unlike the licence and the link, which
    // are the cells themselves.
    EXPECT_EQ(grid->itemAtPosition(row, 0)->widget()->findChild<QLabel*>(QStringLiteral("acknowledgmentName"))->text(),
              component.name);
    auto* licence = qobject_cast<QLabel*>(grid->itemAtPosition(row, 1)->widget());
    ASSERT_NE(licence, nullptr);
    EXPECT_EQ(licence->text(), component.licence);
    auto* link = qobject_cast<QLabel*>(grid->itemAtPosition(row, 2)->widget());
    ASSERT_NE(link, nullptr);
    // The closing quote is part of the comparison, so a longer address that merely begins with the
    // home page does not pass.
    EXPECT_TRUE(link->text().contains(QStringLiteral("href=\"") + component.homepage + u'"')) << link->text().toStdString();
    EXPECT_TRUE(link->text().contains(u'>' + shownAddress(component.homepage) + QStringLiteral("</a>")));
    // With this on, the label would open the address itself. Off, a click arrives as linkActivated
    // and goes through the opener that the section was given.
    EXPECT_FALSE(link->openExternalLinks());
  }
  EXPECT_TRUE(opened.urls.empty());
  emit links.back()->linkActivated(components.back().homepage);
  QCoreApplication::processEvents();
  EXPECT_EQ(opened.urls, std::vector<QUrl>{QUrl(components.back().homepage)});
}

// The build's one version text, "<version>+<build>", where the build names its commits.
TEST(AboutSectionTest, TheVersionTextSplitsAtItsPlus) {
  // The split is at the plus alone: the dots in "637.77fa630.dirty" stay in the build. A text
  // without a plus is all version, and its build becomes "0".
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"1.0.1+73", "1.0.1", "73"},
      {"0.1.0+637.77fa630", "0.1.0", "637.77fa630"},
      {"0.1.0+637.77fa630.dirty", "0.1.0", "637.77fa630.dirty"},
      {"2.0.0", "2.0.0", "0"},
  };
  for (const auto& [text, version, build] : cases) {
    // packageInfoFromVersionText() returns a function, not the result. The second pair of brackets
    // calls it, and the task it gives is then awaited.
    const std::optional<PackageInfo> info = awaitTask(packageInfoFromVersionText(QStringLiteral("Zentu"), QString::fromLatin1(text))());
    ASSERT_TRUE(info.has_value()) << text;
    EXPECT_EQ(info->version, QString::fromLatin1(version)) << text;
    EXPECT_EQ(info->buildNumber, QString::fromLatin1(build)) << text;
  }
}

TEST(AboutSectionTest, VersionUnavailable) {
  ScriptedUpdates backend;
  UpdateReadyState state;
  AboutSection section(AboutSection::Inputs{
      .packageInfo = packageInfoFromVersionText(QStringLiteral("Zentu"), QString()),
      .backend = backend,
      .feedUrl = QString(),
      .updateState = state,
  });
  section.show();
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(text(section, "aboutVersion"), QStringLiteral("Version unavailable"));
  // The name is hidden along with the version, so the line about the missing version stands
  // without it.
  EXPECT_FALSE(child<QLabel>(section, "aboutAppName")->isVisible());
  // No feed: the check does nothing.
  child<QPushButton>(section, "aboutCheckForUpdates")->click();
  EXPECT_EQ(backend.checks, 0);
}

}  // namespace
}  // namespace zentu::testing

#include "settings_sections_test.moc"
