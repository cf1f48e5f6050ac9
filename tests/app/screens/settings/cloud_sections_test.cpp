// SPDX-License-Identifier: GPL-3.0-or-later
// The Cloud AI Access and Folder access sections, driven headlessly against the cloud stand-in:
// the bodies for each cloud status with their texts, the questions before each action and what
// each answer sends, the token shown once, the captioning card, errors in the banner; and the
// folder switches, with what the cloud holds afterwards and the roll-back when it refuses. The
// texts that depend on the service's values are checked as tables.

#include "app/screens/settings/account_cloud_sections.h"
#include "app/screens/settings/cloud_access_texts.h"
#include "app/screens/settings/cloud_ai_access_section.h"
#include "app/screens/settings/cloud_folder_access_section.h"
#include "app/screens/settings/cloud_settings_controller.h"
#include "app/services/cloud/analytics_service.h"
#include "app/services/cloud/api_service.h"
#include "app/services/library/database_service.h"
#include "app/services/library/database_test_support.h"
#include "app/services/library/sqlite_work_counter.h"
#include "app/utils/clock.h"
#include "app/widgets/error_banner.h"
#include "app/widgets/toggle_switch.h"

#include "support/analytics_events.h"
#include "support/await_task.h"
#include "support/cloud_account_fixture.h"
#include "support/fake_app_host.h"
#include "support/qt_printers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zentu::testing {
namespace {

// Looks a child up by object name and by type, at any depth below the parent. A miss records a
// failure without stopping the test and returns null, so a caller that can't go on without the
// widget asserts on the result before using it.
template <typename T = QWidget>
T* part(QWidget* parent, const char* name) {
  auto* found = parent->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

// Runs the event loop until a dialog with this object name is on screen. The visibility test
// matters because the same question is opened more than once in some tests, and a closed dialog
// may still be a child of the window under the same name. If none appears, the failure is recorded
// and null comes back.
QDialog* openDialog(QWidget& window, const QString& name) {
  QDialog* found = nullptr;
  pumpUntil([&] {
    for (QDialog* dialog : window.findChildren<QDialog*>(name)) {
      if (dialog->isVisible()) found = dialog;
    }
    return found != nullptr;
  });
  EXPECT_NE(found, nullptr) << "no dialog " << name.toStdString();
  return found;
}

// Accepts null so that it can be wrapped around openDialog: a dialog that never opened has already
// been reported there, and the test goes on without a crash.
void press(QDialog* dialog, const char* button) {
  if (dialog) part<QPushButton>(dialog, button)->click();
}

// Unlike part(), a label that isn't there is no failure here: the result is an empty string.
// Comparing with QString() therefore also serves to check that a text is not shown.
QString textOf(QWidget* parent, const char* name) {
  auto* label = parent->findChild<QLabel*>(QString::fromLatin1(name));
  return label ? label->text() : QString();
}

// ---- texts

TEST(CloudAccessTextsTest, CompletionEstimates) {
  // A fixed instant stands for the present, so the expected lines don't depend on the clock of the
  // machine that runs the test.
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
  struct Case {
    qint64 aheadSeconds;
    const char* basis;
    const char* line;
  };
  // The rows sit on the edges between units. 60 seconds still reads "finishing up" and 61 is the
  // first minute. Hours round down: 23 h 59 min 59 s stays 23 hours. Weeks start at 14 days and
  // round to the nearest: 17 days is 2.4 weeks and reads 2, 18 days is 2.6 and reads 3. The row
  // with basis "x" shows that a basis other than the observed rate is worded as an initial
  // estimate.
  const Case cases[] = {
      {-300, "observed_24h_rate", "Estimated completion finishing up…."},
      {30, "observed_24h_rate", "Estimated completion finishing up…."},
      {60, "x", "Initial estimate completion finishing up…."},
      {61, "observed_24h_rate", "Estimated completion in about 1 minute."},
      {59 * 60, "observed_24h_rate", "Estimated completion in about 59 minutes."},
      {60 * 60, "observed_24h_rate", "Estimated completion in about 1 hour."},
      {23 * 3600 + 3599, "observed_24h_rate", "Estimated completion in about 23 hours."},
      {24 * 3600, "observed_24h_rate", "Estimated completion in about 1 day."},
      {13 * 86400, "observed_24h_rate", "Estimated completion in about 13 days."},
      {14 * 86400, "observed_24h_rate", "Estimated completion in about 2 weeks."},
      {17 * 86400, "observed_24h_rate", "Estimated completion in about 2 weeks."},
      {18 * 86400, "observed_24h_rate", "Estimated completion in about 3 weeks."},
  };
  for (const Case& c : cases) {
    CaptioningProgress progress{.phase = QStringLiteral("archive"), .captioned = 1, .total = 2,
                                .estimatedCompletion = now.addSecs(c.aheadSeconds),
                                .estimatedCompletionBasis = QString::fromUtf8(c.basis)};
    EXPECT_EQ(cloud_texts::etaLine(progress, now), QString::fromUtf8(c.line)) << c.aheadSeconds;
  }
  // Progress without an estimated time gives an empty line, not a sentence with a gap in it.
  EXPECT_EQ(cloud_texts::etaLine(CaptioningProgress{.phase = {}, .captioned = 0, .total = 1}, now), QString());
}

TEST(CloudAccessTextsTest, GraceAndTokenLines) {
  // The number of days may be unknown, and then the line says only that deletion is pending. One
  // day takes the singular.
  EXPECT_EQ(cloud_texts::graceLine(std::nullopt), QStringLiteral("Cloud data is pending deletion."));
  EXPECT_EQ(cloud_texts::graceLine(1), QStringLiteral("Cloud data will be deleted in 1 day."));
  EXPECT_EQ(cloud_texts::graceLine(14), QStringLiteral("Cloud data will be deleted in 14 days."));
  const std::optional<QString> none;
  const auto token = [](std::optional<QString> created, std::optional<QString> used) {
    return McpTokenSummary{.id = QStringLiteral("t"), .label = {}, .createdAt = created, .lastUsedAt = used};
  };
  // A timestamp is cut to its date, and a creation text that holds no date, such as "now", reads
  // "recently". "never used" appears only beside a creation text: with neither value the line is
  // empty, and with a last use alone it starts in lower case without the separator.
  const std::pair<McpTokenSummary, const char*> cases[] = {
      {token(QStringLiteral("2026-03-01T10:00:00Z"), QStringLiteral("2026-03-09T08:00:00Z")),
       "Created 2026-03-01 • last used 2026-03-09"},
      {token(QStringLiteral("2026-03-01T10:00:00Z"), none), "Created 2026-03-01 • never used"},
      {token(none, QStringLiteral("2026-03-09T08:00:00Z")), "last used 2026-03-09"},
      {token(QStringLiteral("now"), none), "Created recently • never used"},
      {token(none, none), ""},
  };
  for (const auto& [summary, line] : cases) EXPECT_EQ(cloud_texts::tokenDetailLine(summary), QString::fromUtf8(line));
}

TEST(CloudAccessTextsTest, ConnectorSnippetHasTheUrlFirstAndTheBearerToken) {
  // The text is compared character by character, so the order of the keys counts as well as the
  // indentation. QJsonObject keeps its keys sorted and would put "headers" before "url". The quote
  // inside the token checks that values are escaped, so the snippet stays valid JSON whatever the
  // token holds.
  EXPECT_EQ(cloud_texts::cloudMcpConfigJson(QStringLiteral("https://mcp.example.org/mcp"), QStringLiteral("t\"1")),
            QStringLiteral("{\n  \"mcpServers\": {\n    \"zentu-cloud\": {\n      \"url\": \"https://mcp.example.org/mcp\",\n"
                           "      \"headers\": {\n        \"Authorization\": \"Bearer t\\\"1\"\n      }\n    }\n  }\n}"));
}

// ---- the sections against the stand-in

class CloudSectionsTest : public CloudStandinTest {
 protected:
  // The order of the steps matters: the account has to be registered through the API before later
  // requests can carry a token, and the controller comes last because it is built over the
  // database, the API and the analytics made above it.
  CloudSectionsTest() {
    db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), dbClock);
    // The provider reads the member when it is called, not when the service is made. It gives an
    // empty token while the registration runs and the account's token from the assignment below
    // onwards, without a new service.
    api = std::make_unique<ApiService>(
        standin.baseUrl(), [this]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(token); },
        &timers);
    token = awaitTask(api->registerAccount(kAccountEmail, QStringLiteral("Ana"), QStringLiteral("Berg"), false,
                                           kAccountPassword))
                .token;
    AnalyticsEnvironment environment;
    environment.timers = &timers;
    environment.clock = &dbClock;
    analytics = std::make_unique<AnalyticsService>(QStringLiteral("key"), QStringLiteral("1.0+1"), *db, QString(),
                                                   environment);
    // The callbacks write into members of the fixture, so a test can check what the controller
    // told the rest of the application without the real sync, caption and notice code.
    controller = std::make_unique<CloudSettingsController>(CloudSettingsController::Inputs{
        .api = *api,
        .database = *db,
        .analytics = *analytics,
        .timers = timers,
        .sync = hooks(),
        .refreshCaptions = [this] { ++captionRefreshes; },
        .showNotice = [this](const QString& text, int) { notices.push_back(text); },
    });
    window.resize(900, 1400);
  }

  // Writes each hook call as a word into one list, so a test compares which hooks ran and in which
  // order with a single expectation. Sharing a folder, for example, leaves "sync", "snapshot
  // 3000". The folder controllers use the same hooks and so fill the same list.
  CloudSyncHooks hooks() {
    return CloudSyncHooks{
        .setCloudEnabled = [this](bool on) { calls << (on ? QStringLiteral("on") : QStringLiteral("off")); },
        .startSync = [this] { calls << QStringLiteral("sync"); },
        .scheduleSnapshot = [this](qint64 ms) { calls << QStringLiteral("snapshot %1").arg(ms); },
    };
  }

  // The window owns the section, so a test need not delete it. The window is shown because a child
  // widget counts as visible only when its parents are, and the search for the token in visible
  // labels relies on that. Copied text goes to the clipboard member instead of the system
  // clipboard.
  CloudAiAccessSection* section() {
    auto* made = new CloudAiAccessSection(*controller, clock, QStringLiteral("https://mcp.example.org/mcp"),
                                          [this](const QString& text) { clipboard = text; }, &window);
    window.show();
    return made;
  }
  void load() { awaitTask(controller->load()); }

  // Rows of the cloud library, the first `captioned` of them with a caption.
  void uploadRows(int count, int captioned) {
    std::vector<model_json::Json> rows;
    for (int i = 0; i < count; ++i) {
      // The hash is the row number padded on the left with the letter a to 64 characters: row 1 is
      // 63 times "a" and then "1". Rows of one call thus have different hashes and count as
      // separate photos. A second call starts from row 0 again and repeats the same hashes.
      model_json::Json row = {{"file_hash", QStringLiteral("%1").arg(i, 64, 10, QLatin1Char('a')).toStdString()},
                              {"embedding", {0.5}},
                              {"thumbnail_b64", "AAAA"},
                              {"folder_path", "/photos"}};
      if (i < captioned) row["caption"] = "a harbour";
      rows.push_back(row);
    }
    awaitTask(api->uploadCloudMediaBatch(rows));
  }

  // Members are destroyed from the last to the first. The window, with the sections in it, goes
  // before the controller they refer to, and the controller goes before the analytics, API and
  // database it was built over. Keep this order when adding a member.
  ManualClock dbClock;
  std::unique_ptr<DatabaseService> db;
  QString token;
  std::unique_ptr<ApiService> api;
  std::unique_ptr<AnalyticsService> analytics;
  std::unique_ptr<CloudSettingsController> controller;
  QWidget window;
  QStringList calls;
  int captionRefreshes = 0;
  std::vector<QString> notices;
  QString clipboard;
};

// The program runs on computers of every kind: the section and its questions say "this
// computer", never "this PC".
TEST_F(CloudSectionsTest, TheSectionAndItsQuestionSpeakOfThisComputer) {
  CloudAiAccessSection* shown = section();
  load();
  EXPECT_TRUE(textOf(shown, "cloudDescription").endsWith(QStringLiteral("Original photos and videos stay on this computer.")));
  part<QPushButton>(shown, "cloudEnable")->click();
  QDialog* question = openDialog(window, QStringLiteral("enableCloudDialog"));
  ASSERT_NE(question, nullptr);
  // The texts of the labels are joined before the search, so the test doesn't depend on which
  // label of the question holds the sentence.
  QStringList texts;
  for (const QLabel* label : question->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.join(u' ').contains(QStringLiteral("never leave this computer"))) << texts.join(u'|').toStdString();
  // The search is case sensitive and covers the whole question, so "PC" in capitals in any of its
  // labels fails the test.
  EXPECT_FALSE(texts.join(u' ').contains(QStringLiteral("PC")));
  // The question is answered before the test ends, so that it isn't still open and waiting when
  // the window is torn down.
  press(question, "questionCancel");
  QApplication::processEvents();
}

// The count passes over every item of the library: in a library in a file it is taken on a worker.
TEST_F(CloudSectionsTest, TheSyncCountOfALibraryInAFileIsTakenOffTheEventLoop) {
  // Made before the library is opened, so that the statements run from the opening onwards are
  // covered.
  const SqliteStatementRecorder recorder;
  QTemporaryDir dir;
  auto library = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("zentu.db")), dbClock);
  const qint64 first = library->insertMedia(makeMedia(QStringLiteral("/p/a.jpg"), QStringLiteral("a")));
  library->insertMedia(makeMedia(QStringLiteral("/p/b.jpg"), QStringLiteral("b")));
  library->markCloudSynced(first, true);
  // A controller of its own is needed, since the fixture's library is in memory. An SQLite memory
  // database belongs to the connection that opened it, whereas a file can be opened again from
  // another thread.
  CloudSettingsController onFile(CloudSettingsController::Inputs{
      .api = *api, .database = *library, .analytics = *analytics, .timers = timers, .sync = hooks()});
  EXPECT_FALSE(onFile.syncProgress().has_value());
  awaitTask(onFile.load());
  // The count may arrive after load() has finished, because it is taken on another thread. The
  // loop keeps running until it is there, and the assertion stops the test before the empty
  // optional is read.
  ASSERT_TRUE(pumpUntil([&] { return onFile.syncProgress().has_value(); }));
  EXPECT_EQ(*onFile.syncProgress(), (CloudSyncProgress{.synced = 1, .total = 2}));
  int counts = 0;
  // The recorder also holds the inserts and other statements, so the count is picked out by a
  // piece of its SQL. This thread runs the event loop, so a matching statement must carry another
  // thread's id.
  for (const auto& statement : recorder.all()) {
    if (statement.sql.find("SUM(cloud_synced)") == std::string::npos) continue;
    EXPECT_NE(statement.thread, std::this_thread::get_id());
    ++counts;
  }
  // Without this check the loop would pass when no statement matched, for example after the SQL of
  // the count had been reworded.
  EXPECT_GE(counts, 1);
}

TEST_F(CloudSectionsTest, TurningOnShowsTheActiveBodyAndTellsTheSyncAndCaptionJobs) {
  CloudAiAccessSection* shown = section();
  // Nothing has been loaded yet, so the status is unknown, which is a different state from off.
  EXPECT_EQ(textOf(shown, "cloudChecking"), QStringLiteral("Checking cloud status…"));
  EXPECT_TRUE(shown->findChildren<QPushButton*>().isEmpty()) << "no action before the status is known";
  load();
  EXPECT_EQ(textOf(shown, "cloudOff"), QStringLiteral("Cloud AI Access is off."));

  // Cancelling asks nothing of the service.
  part<QPushButton>(shown, "cloudEnable")->click();
  press(openDialog(window, QStringLiteral("enableCloudDialog")), "questionCancel");
  QApplication::processEvents();
  EXPECT_FALSE(awaitTask(api->getCloudStatus()).cloudEnabled);

  // One synced and one unsynced item are in the library before the switch, which gives the "1 of
  // 2" line checked below.
  const qint64 first = db->insertMedia(makeMedia(QStringLiteral("/p/a.jpg"), QStringLiteral("a")));
  db->insertMedia(makeMedia(QStringLiteral("/p/b.jpg"), QStringLiteral("b")));
  db->markCloudSynced(first, true);
  part<QPushButton>(shown, "cloudEnable")->click();
  press(openDialog(window, QStringLiteral("enableCloudDialog")), "questionConfirm");
  // Both conditions are needed: the status can already say enabled while the action still has
  // steps to run, and the hooks, notice and event are checked right after this.
  pumpUntil([&] { return controller->status() && controller->status()->cloudEnabled && !controller->busy(); });
  // Asks the service itself, so the test doesn't rest on what the controller believes.
  EXPECT_TRUE(awaitTask(api->getCloudStatus()).cloudEnabled);
  // The order is part of the check: sync is told that the cloud is on before it is asked to start.
  // The cancelled attempt above has left no entry.
  EXPECT_EQ(calls, (QStringList{QStringLiteral("on"), QStringLiteral("sync")}));
  EXPECT_EQ(captionRefreshes, 1);
  EXPECT_EQ(eventNames(analytics->queue()).filter(QStringLiteral("cloud_ai")), QStringList{QStringLiteral("cloud_ai_enabled")});
  EXPECT_EQ(notices, std::vector<QString>{QStringLiteral("Cloud AI Access enabled")});
  EXPECT_EQ(textOf(shown, "cloudSyncLine"), QStringLiteral("1 of 2 photos synced"));
  EXPECT_EQ(textOf(shown, "connectorUrl"), QStringLiteral("https://mcp.example.org/mcp"));
  EXPECT_EQ(textOf(shown, "tokensEmpty"),
            QStringLiteral("No active tokens. Generate one and paste it into your AI app's settings to connect."));
  part<QPushButton>(shown, "connectorCopy")->click();
  EXPECT_EQ(clipboard, QStringLiteral("https://mcp.example.org/mcp"));

  // The captioning card follows the cloud's progress.
  uploadRows(3, 1);
  // The rows went straight to the service, past the controller, so the page learns of them only
  // through a new load.
  load();
  EXPECT_EQ(textOf(shown, "captioningPhase"), QStringLiteral("Indexing photos"));
  EXPECT_EQ(textOf(shown, "captioningCount"), QStringLiteral("1 of 3 photos described"));
  EXPECT_EQ(textOf(shown, "captioningEta"), QStringLiteral("Initial estimate completion finishing up…."));
}

TEST_F(CloudSectionsTest, AResumeLoadsTheCloudStateAgainOnceAndTheObserverGoesWithThePage) {
  FakeAppHost host;
  reloadCloudStateOnResume(*controller, LifecycleRegistration{
      .add = [&host](std::function<void(engine::LifecycleState)> observer) {
        return host.addLifecycleObserver(std::move(observer));
      },
      .remove = [&host](int id) { host.removeLifecycleObserver(id); },
  });
  CloudAiAccessSection* shown = section();
  load();
  EXPECT_EQ(textOf(shown, "cloudOff"), QStringLiteral("Cloud AI Access is off."));
  int loads = 0;
  // Connected after the first load, so the counter starts with the resumes. It counts change
  // signals, and one load is expected to give one.
  QObject::connect(controller.get(), &CloudSettingsController::changed, [&loads] { ++loads; });

  // Turned on from another device: other lifecycle changes leave the page as it was.
  awaitTask(api->enableCloud());
  for (const engine::LifecycleState state : {engine::LifecycleState::inactive, engine::LifecycleState::hidden,
                                             engine::LifecycleState::paused, engine::LifecycleState::detached}) {
    host.report(state);
  }
  // Checked at once and again after the pending events have run, so that neither an immediate nor
  // a queued load goes unnoticed. The service already says on, so a status that is still off shows
  // that nobody asked it.
  EXPECT_FALSE(controller->loading());
  QApplication::processEvents();
  EXPECT_FALSE(controller->status()->cloudEnabled);

  // Two resumes while the first load runs make one load; the off body shows until it answers.
  host.report(engine::LifecycleState::resumed);
  host.report(engine::LifecycleState::resumed);
  EXPECT_TRUE(controller->loading());
  // A reload keeps the last known body on screen and doesn't fall back to the text for an unknown
  // status.
  EXPECT_NE(shown->findChild<QLabel*>(QStringLiteral("cloudOff")), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return !controller->loading(); }));
  QApplication::processEvents();
  EXPECT_EQ(loads, 1);
  EXPECT_TRUE(controller->status()->cloudEnabled);
  EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("cloudOff")), nullptr);

  EXPECT_EQ(host.observerCount(), 1u);
  // The section refers to the controller, so it is deleted first. The controller is then reset
  // while the host is still alive, because removing the observer calls into the host, a local of
  // this test.
  delete shown;
  controller.reset();
  EXPECT_EQ(host.observerCount(), 0u);
}

TEST_F(CloudSectionsTest, ATokenIsShownOnceListedAndRevoked) {
  awaitTask(api->enableCloud());
  CloudAiAccessSection* shown = section();
  load();

  // Cancelling the name makes no token.
  part<QPushButton>(shown, "cloudGenerateToken")->click();
  press(openDialog(window, QStringLiteral("tokenLabelDialog")), "tokenLabelCancel");
  QApplication::processEvents();
  EXPECT_TRUE(awaitTask(api->listMcpTokens()).empty());

  part<QPushButton>(shown, "cloudGenerateToken")->click();
  QDialog* naming = openDialog(window, QStringLiteral("tokenLabelDialog"));
  auto* field = part<QLineEdit>(naming, "tokenLabelField");
  // QLineEdit cuts a text set from code at its maximum length, just as it does with typed text, so
  // setText is enough to test the limit.
  field->setText(QString(65, u'x'));
  EXPECT_EQ(field->text().size(), 64) << "a name of 65 characters cannot be typed";
  field->setText(QStringLiteral("  Claude web  "));
  press(naming, "tokenLabelGenerate");
  // The dialog appears only after the service has answered the request for a token, so openDialog
  // waits for that answer as well.
  QDialog* once = openDialog(window, QStringLiteral("tokenShownDialog"));
  ASSERT_NE(once, nullptr);
  // The token whole in a field of its own; the setup that holds it wraps instead of scrolling.
  const QString secret = part<QLineEdit>(once, "tokenShownField")->text();
  EXPECT_TRUE(secret.startsWith(QStringLiteral("zmcp_"))) << secret.toStdString();
  const QString snippet = part<QLabel>(once, "tokenShownSnippet")->text();
  EXPECT_EQ(snippet, cloud_texts::cloudMcpConfigJson(QStringLiteral("https://mcp.example.org/mcp"), secret));
  press(once, "tokenShownCopy");
  EXPECT_EQ(clipboard, secret);
  press(once, "tokenShownCopySetup");
  EXPECT_EQ(clipboard, snippet);
  press(once, "tokenShownDone");
  // The new token shows in the list only after it has been read again, so the wait is for the list
  // to hold one entry as well as for the action to end.
  pumpUntil([&] { return !controller->busy() && controller->tokens() && controller->tokens()->size() == 1; });

  EXPECT_EQ(textOf(shown, "tokenLabel"), QStringLiteral("Claude web")) << "the name is trimmed";
  EXPECT_TRUE(textOf(shown, "tokenDetail").endsWith(QStringLiteral(" • never used")));
  for (QLabel* label : window.findChildren<QLabel*>()) {
    // Hidden labels are skipped because the closed dialog, with the token in its snippet, may
    // still be a child of the window.
    if (label->isVisible()) EXPECT_FALSE(label->text().contains(secret)) << "the token is shown once only";
  }
  EXPECT_EQ(eventsNamed(analytics->queue(), QStringLiteral("mcp_token_created")).size(), 1u);

  // Revoked elsewhere first: revoking it here still succeeds and the list loses it.
  const QString id = controller->tokens()->front().id;
  // Revoked through the API directly, so the controller's list still holds the token and its row
  // still offers the button pressed next.
  awaitTask(api->revokeMcpToken(id));
  part<QPushButton>(shown, "tokenRevoke")->click();
  QDialog* revoke = openDialog(window, QStringLiteral("revokeTokenDialog"));
  EXPECT_EQ(textOf(revoke, "questionText"),
            QStringLiteral("The device using \"Claude web\" will lose cloud access until you generate a new token for it."));
  press(revoke, "questionConfirm");
  pumpUntil([&] { return !controller->busy() && controller->tokens() && controller->tokens()->empty(); });
  EXPECT_EQ(notices.back(), QStringLiteral("Token revoked"));
}

TEST_F(CloudSectionsTest, TurningOffKeepsOrDeletesTheCloudData) {
  awaitTask(api->enableCloud());
  uploadRows(2, 0);
  awaitTask(api->createMcpToken(QStringLiteral("phone")));
  // A local item marked as synced shows what becomes of the local flags: keeping the cloud data
  // must leave the mark, deleting the data must clear it.
  const qint64 item = db->insertMedia(makeMedia(QStringLiteral("/p/a.jpg"), QStringLiteral("a")));
  db->markCloudSynced(item, true);
  CloudAiAccessSection* shown = section();
  load();

  // Keep 14 days: the grace body, with "Delete now" since the cloud holds photos.
  part<QPushButton>(shown, "cloudTurnOff")->click();
  press(openDialog(window, QStringLiteral("turnOffCloudDialog")), "questionConfirm");
  press(openDialog(window, QStringLiteral("cloudDataChoiceDialog")), "choiceKeep");
  pumpUntil([&] { return controller->status() && !controller->status()->cloudEnabled && !controller->busy(); });
  EXPECT_EQ(textOf(shown, "cloudGrace"), QStringLiteral("Cloud data will be deleted in 14 days."));
  EXPECT_NE(shown->findChild<QPushButton*>(QStringLiteral("cloudGraceDelete")), nullptr);
  EXPECT_EQ(db->getCloudSyncProgress().synced, 1) << "kept data keeps the local flags";
  EXPECT_EQ(notices.back(), QStringLiteral("Cloud AI Access turned off (data kept 14 days)"));
  EXPECT_EQ(calls, QStringList{QStringLiteral("off")});

  // "Delete now" in the grace body, confirmed: the cloud and the local flags are cleared.
  part<QPushButton>(shown, "cloudGraceDelete")->click();
  press(openDialog(window, QStringLiteral("deleteCloudDataDialog")), "questionConfirm");
  // The token made at the start serves as the sign of completion: the list becomes empty once the
  // deletion has gone through and the tokens have been read again.
  pumpUntil([&] { return !controller->busy() && controller->tokens() && controller->tokens()->empty(); });
  EXPECT_EQ(textOf(shown, "cloudOff"), QStringLiteral("Cloud AI Access is off."));
  EXPECT_EQ(db->getCloudSyncProgress().synced, 0);
  EXPECT_EQ(standinColumn("SELECT COUNT(*) FROM cloud_media"), QStringList{QStringLiteral("0")});

  // On again, then off with "Delete now" and its second question.
  awaitTask(api->enableCloud());
  uploadRows(1, 0);
  // The cloud was turned on again and filled through the API, so the page must load before it
  // offers the button to turn it off.
  load();
  part<QPushButton>(shown, "cloudTurnOff")->click();
  press(openDialog(window, QStringLiteral("turnOffCloudDialog")), "questionConfirm");
  press(openDialog(window, QStringLiteral("cloudDataChoiceDialog")), "choiceDeleteNow");
  press(openDialog(window, QStringLiteral("deleteCloudDataDialog")), "questionCancel");
  QApplication::processEvents();
  EXPECT_TRUE(awaitTask(api->getCloudStatus()).cloudEnabled) << "cancelling the last question changes nothing";
  part<QPushButton>(shown, "cloudTurnOff")->click();
  press(openDialog(window, QStringLiteral("turnOffCloudDialog")), "questionConfirm");
  press(openDialog(window, QStringLiteral("cloudDataChoiceDialog")), "choiceDeleteNow");
  press(openDialog(window, QStringLiteral("deleteCloudDataDialog")), "questionConfirm");
  // This time the status turns to off as part of the same action, so it can serve as the sign that
  // the deletion is done.
  pumpUntil([&] { return !controller->busy() && controller->status() && !controller->status()->cloudEnabled; });
  EXPECT_EQ(textOf(shown, "cloudOff"), QStringLiteral("Cloud AI Access is off."));
  const auto disabled = eventsNamed(analytics->queue(), QStringLiteral("cloud_ai_disabled"));
  // Two events: one for turning off with the data kept, one for turning off with deletion. "Delete
  // now" in the grace body and the cancelled attempt add none. The assertion also guards the
  // back() below.
  ASSERT_EQ(disabled.size(), 2u);
  EXPECT_EQ(disabled.back().properties.value(QStringLiteral("delete_immediately")).toBool(), true);
}

TEST_F(CloudSectionsTest, AFailedActionShowsItsTextAndASecondActionWaits) {
  awaitTask(api->enableCloud());
  CloudAiAccessSection* shown = section();
  load();
  // The fault is set after the load and names one method and path, so the page is already in its
  // active state and just the request for a new token fails.
  standin.injectFault(R"({"method":"POST","path":"/api/v1/cloud/mcp-tokens","kind":"drop_before"})");
  part<QPushButton>(shown, "cloudGenerateToken")->click();
  // The name is left empty, which the dialog accepts.
  press(openDialog(window, QStringLiteral("tokenLabelDialog")), "tokenLabelGenerate");
  pumpUntil([&] { return controller->error().has_value(); });
  auto* banner = shown->findChild<ErrorBanner*>(QStringLiteral("cloudErrorBanner"));
  ASSERT_NE(banner, nullptr) << "in the application's one error banner";
  EXPECT_EQ(banner->text(), QStringLiteral("Offline. Try again when reconnected."));
  EXPECT_EQ(window.findChild<QDialog*>(QStringLiteral("tokenShownDialog")), nullptr);

  // Two actions at once: the second does not run.
  auto firstRun = controller->revokeToken(QStringLiteral("x"));
  // A QCoro task starts running when it is called, not when it is awaited, so the controller is
  // busy before the event loop has turned. The second action finds it so and returns false instead
  // of queueing.
  EXPECT_TRUE(controller->busy());
  EXPECT_FALSE(awaitTask(controller->enableCloud()));
  // The first action is still awaited, so that it doesn't run on while the fixture is being torn
  // down.
  awaitTask(std::move(firstRun));
}

// ---- without an account

// Without an account the cloud sections ask the service nothing and offer no control that would:
// each says that it needs one, and its "Sign in" goes to the sign-in.
TEST_F(CloudSectionsTest, WithoutAnAccountEachSectionSaysItNeedsOneAndAsksNothing) {
  int signIns = 0;
  const AccountGate signedOut{.signedIn = [] { return false; }, .openSignIn = [&signIns] { ++signIns; }};
  // A second controller is made because the fixture's has no account gate. The API behind it still
  // carries a valid token, so a request that slipped past the gate would succeed and leave a
  // status, which the checks below would notice.
  CloudSettingsController cloud(CloudSettingsController::Inputs{
      .api = *api,
      .database = *db,
      .analytics = *analytics,
      .timers = timers,
      .sync = hooks(),
      .refreshCaptions = {},
      .showNotice = {},
      .account = signedOut,
  });
  awaitTask(cloud.load());
  // Polling is asked for and must not start: it would send requests on a timer for as long as the
  // page lives.
  cloud.startPolling();
  EXPECT_EQ(cloud.status(), std::nullopt);
  EXPECT_EQ(cloud.error(), std::nullopt);
  EXPECT_FALSE(cloud.polling());

  ScanFolder trips;
  trips.path = QStringLiteral("/photos/trips");
  db->insertScanFolder(trips);
  CloudFolderAccessController folders(*db, *api, hooks(), signedOut);
  folders.setFolders(db->listScanFolders());
  // The switch is turned through the controller, as a click would do. It must stop before the
  // store is written, so the folder stays excluded and neither hook is called.
  awaitTask(folders.toggle(folders.folders().front(), true));
  EXPECT_FALSE(db->listScanFolders().front().cloudIncluded);
  EXPECT_TRUE(calls.isEmpty());

  // The page says "Needs an account" once: in Cloud AI Access, with its way to sign in. Folder
  // access, just under it, shows nothing while it waits for the account with it.
  auto* cloudSection = new CloudAiAccessSection(cloud, clock, QStringLiteral("https://mcp.example.org/mcp"), {}, &window);
  auto* folderSection = new CloudFolderAccessSection(folders, &window);
  EXPECT_EQ(textOf(cloudSection, "needsAccountText"), QStringLiteral("Needs an account. Sign in from Settings → Account."));
  EXPECT_EQ(folderSection->findChildren<QLabel*>().size(), 0);
  auto* signIn = part<QPushButton>(cloudSection, "needsAccountButton");
  ASSERT_NE(signIn, nullptr);
  EXPECT_EQ(signIn->text(), QStringLiteral("Sign in"));
  signIn->click();
  EXPECT_EQ(signIns, 1);
  for (QWidget* section : {static_cast<QWidget*>(cloudSection), static_cast<QWidget*>(folderSection)}) {
    QStringList controls;
    for (QAbstractButton* control : section->findChildren<QAbstractButton*>()) {
      // Collects the names of the controls other than "Sign in", so that a failure prints which
      // ones were found and not just how many.
      if (control != signIn) controls << control->objectName();
    }
    EXPECT_EQ(controls, QStringList()) << "no control that would ask the service";
    EXPECT_EQ(textOf(section, "cloudChecking"), QString());
  }
}

// ---- folder access

class FolderAccessTest : public CloudSectionsTest {
 protected:
  // Gives the tests one folder that isn't shared, one that is and one that is private. They
  // address the switches by position: 0 is trips, 1 is family, 2 is secret. The two shareable
  // folders with one included make the starting line "Sharing 1 of 2 folders."
  void SetUp() override {
    awaitTask(api->enableCloud());
    for (const auto& [path, included, isPrivate] :
         {std::tuple{"/photos/trips", false, false}, std::tuple{"/photos/family", true, false},
          std::tuple{"/photos/secret", false, true}}) {
      ScanFolder folder;
      folder.path = QString::fromUtf8(path);
      folder.cloudIncluded = included;
      folder.isPrivate = isPrivate;
      db->insertScanFolder(folder);
    }
    folders = std::make_unique<CloudFolderAccessController>(*db, *api, hooks());
    // The folders are read back from the store, so the controller works with the rows as the
    // database returns them.
    folders->setFolders(db->listScanFolders());
    shown = new CloudFolderAccessSection(*folders, &window);
    window.show();
  }
  // Searched anew on each call, so a test holds no pointer to a switch from before a change of the
  // rows.
  QList<ToggleSwitch*> switches() { return shown->findChildren<ToggleSwitch*>(QStringLiteral("folderAccessSwitch")); }
  QStringList cloudFolders() {
    return standinColumn("SELECT folder_path FROM included_folders ORDER BY folder_path");
  }

  std::unique_ptr<CloudFolderAccessController> folders;
  CloudFolderAccessSection* shown = nullptr;
};

TEST_F(FolderAccessTest, ASwitchSharesOrUnsharesAFolderAndPrivateFoldersNeverTakePart) {
  // The private folder counts neither as shared nor as shareable, so three rows give "of 2".
  EXPECT_EQ(textOf(shown, "folderAccessCount"), QStringLiteral("Sharing 1 of 2 folders."));
  ASSERT_EQ(switches().size(), 3);
  EXPECT_FALSE(switches().at(2)->isEnabled());
  const QStringList subtitles = [&] {
    QStringList all;
    for (QLabel* label : shown->findChildren<QLabel*>(QStringLiteral("folderAccessPath"))) all << label->text();
    return all;
  }();
  EXPECT_EQ(subtitles.last(), QStringLiteral("Not eligible (private folder)"));

  switches().at(0)->click();
  pumpUntil([&] { return !folders->busy(); });
  EXPECT_EQ(textOf(shown, "folderAccessCount"), QStringLiteral("Sharing both folders."));
  // The cloud ends up with both folders although the test switched only trips: the folder that was
  // already included is part of what the cloud holds after the change.
  EXPECT_EQ(cloudFolders(), (QStringList{QStringLiteral("/photos/family"), QStringLiteral("/photos/trips")}));
  EXPECT_EQ(calls, (QStringList{QStringLiteral("sync"), QStringLiteral("snapshot 3000")}));

  // Switching off asks the cloud to delete the folder's data; its failure shows nothing.
  standin.injectFault(R"({"method":"DELETE","path":"/api/v1/cloud/included-folders/data","kind":"status","status":503})");
  // Emptied so that the next comparison sees only what switching off calls: a snapshot but no
  // sync, since there is nothing new to upload.
  calls.clear();
  switches().at(1)->click();
  pumpUntil([&] { return !folders->busy(); });
  // One more turn of the event loop gives the failed deletion a chance to surface before the test
  // checks that no error is shown.
  QApplication::processEvents();
  EXPECT_EQ(cloudFolders(), QStringList{QStringLiteral("/photos/trips")});
  EXPECT_EQ(calls, QStringList{QStringLiteral("snapshot 3000")});
  EXPECT_FALSE(folders->error().has_value());
  EXPECT_EQ(textOf(shown, "folderAccessCount"), QStringLiteral("Sharing 1 of 2 folders."));
}

TEST_F(FolderAccessTest, TheCountSaysFolderForTheOnlyFolder) {
  ScanFolder only;
  only.id = 1;
  only.path = QStringLiteral("/photos/only");
  for (const bool included : {true, false}) {
    only.cloudIncluded = included;
    // The list goes to the controller without passing through the store. One included folder gives
    // 1 of 1, the same folder excluded gives 0 of 1.
    folders->setFolders({only});
    EXPECT_EQ(folders->countLine(),
              included ? QStringLiteral("Sharing 1 folder.") : QStringLiteral("Not sharing your folder."));
  }
}

// The count in plain words, singular or plural as the numbers go.
TEST(FolderSharingLineTest, SaysTheCountNaturally) {
  struct Case {
    qint64 sharing;
    qint64 shareable;
    QString line;
  };
  // The wording depends on both numbers: nothing to share comes first, a single folder avoids
  // "all" and "any", a full pair reads "both", and from three on the full count reads "all 3".
  const Case cases[] = {
      {0, 0, QStringLiteral("No folders to share.")},
      {0, 1, QStringLiteral("Not sharing your folder.")},
      {1, 1, QStringLiteral("Sharing 1 folder.")},
      {2, 2, QStringLiteral("Sharing both folders.")},
      {0, 3, QStringLiteral("Not sharing any of your 3 folders.")},
      {1, 3, QStringLiteral("Sharing 1 of 3 folders.")},
      {2, 3, QStringLiteral("Sharing 2 of 3 folders.")},
      {3, 3, QStringLiteral("Sharing all 3 folders.")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cloud_texts::folderSharingLine(c.sharing, c.shareable), c.line) << c.sharing << " of " << c.shareable;
  }
}

TEST_F(FolderAccessTest, ARefusedChangeGoesBackInTheStoreAndOnScreen) {
  // A refusal of the changed folder list, unlike the failed deletion of data above, has to be
  // undone and shown.
  standin.injectFault(R"({"method":"PUT","path":"/api/v1/cloud/included-folders","kind":"status","status":503})");
  switches().at(0)->click();
  // Checked right after the click, before the event loop has run, while the request is still under
  // way. The other switch is locked so that a second change can't mix with one that may yet be
  // rolled back.
  EXPECT_FALSE(switches().at(1)->isEnabled()) << "one change at a time";
  pumpUntil([&] { return !folders->busy(); });
  EXPECT_EQ(textOf(shown, "folderAccessError"), CloudFolderAccessController::kFailed);
  EXPECT_EQ(textOf(shown, "folderAccessCount"), QStringLiteral("Sharing 1 of 2 folders."));
  EXPECT_FALSE(switches().at(0)->isChecked());
  // The store is read again, because a screen that looks right could hide a folder still marked as
  // included there.
  EXPECT_FALSE(db->listScanFolders().at(0).cloudIncluded);
  // Neither hook runs for a refused change, so no sync or snapshot follows from a state that was
  // taken back.
  EXPECT_TRUE(calls.isEmpty());
}

}  // namespace
}  // namespace zentu::testing
