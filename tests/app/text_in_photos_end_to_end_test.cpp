// SPDX-License-Identifier: GPL-3.0-or-later
// Text in photos from the user's side, through the whole program: a Pictures folder and a private
// folder of pictures that hold words (tests/fixtures/make_text_photos.sh: a receipt, a returns
// note, invoices, a screenshot, a sign; and two renders of make_ocr_images.sh), scanned by the
// real application root without an account, their words read by the real Tesseract, then
// searched from Home's search road (with the application's own root widget) and from the real
// zentu_mcp program over its standard input and output, as an AI assistant asks it.

#include "app/app_root.h"
#include "app/root_widget.h"
#include "app/screens/home/home_controller.h"
#include "app/screens/home/search_road_controller.h"
#include "app/services/cloud/private_mode_state.h"
#include "app/services/cloud/terms_acceptance_state.h"
#include "app/services/ingest/background_indexer.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"

#include "app/services/inference/download_test_server.h"
#include "support/await_task.h"
#include "support/fake_app_host.h"
#include "support/manual_timer_source.h"
#include "support/ocr_images.h"
#include "support/qt_printers.h"
#include "support/root_test_options.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace zentu::testing {
namespace {

using Json = nlohmann::json;

// The file names, in the order given.
using Names = QStringList;

// The real MCP program on the library of the data root, spoken to line by line.
class McpProgram {
 public:
  explicit McpProgram(const QString& dataRoot) {
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataRoot);
    environment.insert(QStringLiteral("HOME"), dataRoot);
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    _process.setProcessEnvironment(environment);
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process.start(QStringLiteral(ZENTU_MCP_PATH), QStringList());
  }
  ~McpProgram() {
    _process.closeWriteChannel();
    if (!_process.waitForFinished(10'000)) _process.kill();
    _process.waitForFinished(5'000);
  }

  // The answer to the request, or null when none came within a minute.
  Json call(const std::string& method, Json params) {
    const int id = ++_lastId;
    write(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
    while (_process.state() != QProcess::NotRunning || _process.canReadLine()) {
      if (!_process.canReadLine() && !_process.waitForReadyRead(60'000)) break;
      while (_process.canReadLine()) {
        const Json message = Json::parse(_process.readLine().toStdString(), nullptr, false);
        if (message.is_object() && message.value("id", Json()) == id) return message;
      }
    }
    return Json();
  }

  void notify(const std::string& method) { write(Json{{"jsonrpc", "2.0"}, {"method", method}}); }

  // The file names search_photos answers with, best first.
  Names search(const std::string& query) {
    const Json answer = call("tools/call", Json{{"name", "search_photos"}, {"arguments", Json{{"query", query}}}});
    Names names;
    const Json results = answer.value("result", Json::object()).value("structuredContent", Json::object()).value("results", Json());
    if (!results.is_array()) {
      ADD_FAILURE() << query << ": " << answer.dump();
      return names;
    }
    for (const Json& item : results) names << QString::fromStdString(item.value("file_name", std::string()));
    return names;
  }

 private:
  void write(const Json& message) {
    _process.write(QByteArray::fromStdString(message.dump() + "\n"));
    _process.waitForBytesWritten(10'000);
  }

  QProcess _process;
  int _lastId = 0;
};

class TextInPhotosEndToEndTest : public ::testing::Test {
 protected:
  TextInPhotosEndToEndTest() {
    EXPECT_TRUE(dataRoot.isValid());
    EXPECT_TRUE(folders.ensureAppFolder());
  }

  ~TextInPhotosEndToEndTest() override {
    if (root) {
      EXPECT_TRUE(pumpUntil([&] { return root->runningJobs() == 0; }, 60'000));
      awaitTask(root->prepareToTerminate());
    }
    host.dropShown();
  }

  // The user's two folders filled with the fixture's pictures.
  void makeFolders() {
    const QString made = QDir(dataRoot.path()).filePath(QStringLiteral("made"));
    QProcess script;
    script.start(QStringLiteral("/bin/bash"), {QStringLiteral(ZENTU_TESTS_SOURCE_DIR "/fixtures/make_text_photos.sh"), made});
    ASSERT_TRUE(script.waitForFinished(300'000));
    ASSERT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
    ASSERT_TRUE(QDir().mkpath(pictures));
    ASSERT_TRUE(QDir().mkpath(vault));
    for (const QFileInfo& file : QDir(made).entryInfoList(QDir::Files)) copyInto(file.filePath(), pictures);
    copyInto(made + QStringLiteral("/private/private_receipt_2023.jpg"), vault);
    // Two of the recognition fixture's pictures: a clean render and words over a photo.
    const QString ocr = ocrFixtureFolder();
    for (const char* name : {"clean_001.png", "photo_05.jpg"}) copyInto(ocr + u'/' + QLatin1String(name), pictures);
  }

  static void copyInto(const QString& file, const QString& folder) {
    ASSERT_TRUE(QFile::copy(file, QDir(folder).filePath(QFileInfo(file).fileName()))) << file.toStdString();
  }

  // A start without an account on a library that has the two folders, with the application's
  // own root widget (Home among it) and the AI integration on, as the user would have set it.
  void start() {
    {
      auto db = DatabaseService::_openAtSync(folders.databasePath(), *clock);
      db->setUsedWithoutAccount(true);
      db->recordTermsAcceptance(TermsAcceptanceState::kCurrentTermsVersion);
      db->setOnboarded();
      db->insertScanFolder(ScanFolder{std::nullopt, pictures, 1, std::nullopt, false, false});
      db->insertScanFolder(ScanFolder{std::nullopt, vault, 1, std::nullopt, true, false});
      db->setAiIntegrationEnabled(true);
    }
    AppRoot::Options options = rootTestOptions(folders, clock, timers, watcherStarts, watcherStops);
    // Nothing listens there: no account.
    options.cloudBaseUrl = QStringLiteral("http://127.0.0.1:9");
    // The place table's download ends at once (404), where a dead address would wait for its
    // retries on the virtual timers and hold the enrichment run after which the words are read.
    options.modelStoreUrl = emptyModelStore.baseUrl();
    options.modelHubUrl = emptyModelStore.baseUrl();
    options.logInfo = [](const QString&, const QString&) {};
    options.logError = [this](const QString& tag, const QString& message) {
      errorLines << QStringLiteral("[%1] %2").arg(tag, message);
    };
    options.rootWidget = [this](AppServices& services) -> QWidget* {
      rootWidget = buildRootWidget(services);
      return rootWidget;
    };
    root = std::make_unique<AppRoot>(host, std::move(options));
    awaitTask(root->start());
    ASSERT_NE(root->services(), nullptr);
    rootWidget->resize(1280, 720);
    rootWidget->show();
  }

  DatabaseService& store() { return root->services()->store; }

  // Home's search, typed into its field: the file names it shows, best first.
  Names homeSearch(const QString& query) {
    Names names;
    HomeController* home = rootWidget->findChild<HomeController*>();
    if (home == nullptr) {
      ADD_FAILURE() << "no Home";
      return names;
    }
    home->searchRoad().onSearchChanged(query);
    EXPECT_TRUE(pumpUntil(
        [&] { return home->searchRoad().queryText() == query && !home->searchRoad().isSearching(); }, 60'000))
        << query.toStdString();
    for (const SearchResult& result : home->searchRoad().displayResults()) {
      const std::optional<MediaItem> item = store().getMediaById(result.mediaId);
      names << (item ? QFileInfo(item->filePath).fileName() : QStringLiteral("gone"));
    }
    return names;
  }

  std::shared_ptr<ManualClock> clock =
      std::make_shared<ManualClock>(QDateTime::currentMSecsSinceEpoch() + 2 * 60 * 60 * 1000);
  QTemporaryDir dataRoot;
  AppFolders folders{dataRoot.path()};
  QString pictures = QDir(dataRoot.path()).filePath(QStringLiteral("Pictures"));
  QString vault = QDir(dataRoot.path()).filePath(QStringLiteral("Vault"));
  FakeAppHost host;
  ManualTimerSource timers;
  DownloadTestServer emptyModelStore;
  std::vector<QStringList> watcherStarts;
  int watcherStops = 0;
  QStringList errorLines;
  QWidget* rootWidget = nullptr;
  std::unique_ptr<AppRoot> root;
};

// Where a name stands in the answer; the answer's size when it is not in it.
qsizetype placeOf(const Names& names, const char* name) {
  const qsizetype at = names.indexOf(QLatin1String(name));
  return at < 0 ? names.size() : at;
}

Names sorted(Names names) {
  names.sort();
  return names;
}

TEST_F(TextInPhotosEndToEndTest, WordsInPhotosAreFoundFromHomeAndFromTheAssistantAfterTheFirstScan) {
  makeFolders();
  // The start takes up the folders' first scan, which ends in an enrichment run, after which
  // every picture is read.
  start();
  ASSERT_TRUE(pumpUntil(
      [&] { return root->runningJobs() == 0 && store().countMedia() == 10 && store().countMediaMissingRecognisedText() == 0; },
      600'000))
      << store().countMedia() << " indexed, " << store().countMediaMissingRecognisedText() << " not read; "
      << root->journal().join(u',').toStdString();
  EXPECT_TRUE(errorLines.filter(QStringLiteral("text in photos")).isEmpty()) << errorLines.join(u'\n').toStdString();

  // ---- Home, the public part: without an account there is no picture search, and the words
  // read in the photos answer alone.
  const Names receipt = homeSearch(QStringLiteral("receipt"));
  EXPECT_EQ(sorted(receipt), (Names{QStringLiteral("clean_001.png"), QStringLiteral("receipt_2023.jpg"),
                                    QStringLiteral("returns_note_2023.jpg")}));
  // The receipt, with the word twice and in large print, above the note that mentions it once.
  EXPECT_LT(placeOf(receipt, "receipt_2023.jpg"), placeOf(receipt, "returns_note_2023.jpg"));
  // With a filter, the words rank inside what it selects and never empty it ("sunset in Rome":
  // Rome's photos, sunsets first): the year's photos, those that say the word first.
  const Names receipt2023 = homeSearch(QStringLiteral("receipt from 2023"));
  EXPECT_EQ(receipt2023.mid(0, 2), (Names{QStringLiteral("receipt_2023.jpg"), QStringLiteral("returns_note_2023.jpg")}));
  EXPECT_TRUE(receipt2023.contains(QStringLiteral("sky_2023.jpg")));
  EXPECT_FALSE(receipt2023.contains(QStringLiteral("clean_001.png"))) << "not of 2023";
  // The screenshot has no capture date; the other invoice is of 2022.
  const Names invoice2023 = homeSearch(QStringLiteral("invoice 2023"));
  ASSERT_FALSE(invoice2023.isEmpty());
  EXPECT_EQ(invoice2023.front(), QStringLiteral("invoice_2023.jpg"));
  EXPECT_FALSE(invoice2023.contains(QStringLiteral("invoice_2022.jpg")));
  EXPECT_EQ(homeSearch(QStringLiteral("screenshots with invoice")),
            (Names{QStringLiteral("Screenshot from 2023-11-20 14-03-11.png")}));
  EXPECT_EQ(homeSearch(QStringLiteral("ferry")), (Names{QStringLiteral("ferry_sign_2021.jpg")}));
  EXPECT_TRUE(homeSearch(QStringLiteral("jeweller")).isEmpty()) << "a private folder's words in the public part";

  // ---- Home in private mode: the private folder's receipt, and only it.
  root->services()->privateMode.enter();
  EXPECT_EQ(homeSearch(QStringLiteral("jeweller")), (Names{QStringLiteral("private_receipt_2023.jpg")}));
  EXPECT_EQ(homeSearch(QStringLiteral("receipt")), (Names{QStringLiteral("private_receipt_2023.jpg")}));
  root->services()->privateMode.exit();

  // ---- The assistant's program, on the same library: the public part alone, always.
  McpProgram mcp(dataRoot.path());
  const Json initialized = mcp.call("initialize", Json{{"protocolVersion", "2025-06-18"},
                                                       {"capabilities", Json::object()},
                                                       {"clientInfo", Json{{"name", "test"}, {"version", "1"}}}});
  ASSERT_TRUE(initialized.contains("result")) << initialized.dump();
  mcp.notify("notifications/initialized");
  const Names assistantReceipt = mcp.search("receipt");
  EXPECT_EQ(sorted(assistantReceipt), sorted(receipt));
  EXPECT_LT(placeOf(assistantReceipt, "receipt_2023.jpg"), placeOf(assistantReceipt, "returns_note_2023.jpg"));
  EXPECT_EQ(mcp.search("receipt from 2023"), receipt2023);
  EXPECT_EQ(mcp.search("invoice 2023"), invoice2023);
  EXPECT_EQ(mcp.search("screenshots with invoice"), (Names{QStringLiteral("Screenshot from 2023-11-20 14-03-11.png")}));
  EXPECT_EQ(mcp.search("ferry"), (Names{QStringLiteral("ferry_sign_2021.jpg")}));
  EXPECT_TRUE(mcp.search("jeweller").isEmpty()) << "a private folder's words reached the assistant";
}

}  // namespace
}  // namespace zentu::testing
