// SPDX-License-Identifier: GPL-3.0-or-later
// Every screen of the real root widget over a library whose outside texts look like markup or
// carry "&": the folder, the files, their camera, captions and transcript, and the people. Home
// with its recents, the detail panel on each kind of item, Settings with its folders, and the
// People pages with the merge picker and the person page: wherever one of those names shows, in a
// label, a tooltip, a button, a menu entry or a row of a list, it shows as it stands.

#include "app/app_root.h"
#include "app/root_widget.h"
#include "app/screens/home/detail_panel_host.h"
#include "app/screens/people/people_pages.h"
#include "app/screens/settings/settings_screen.h"
#include "app/services/cloud/api_service.h"
#include "app/services/cloud/auth_service.h"
#include "app/services/cloud/onboarding_state.h"
#include "app/services/cloud/secure_storage.h"
#include "app/services/cloud/terms_acceptance_state.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"

#include "app/services/inference/download_test_server.h"
#include "support/await_task.h"
#include "support/cloud_standin_process.h"
#include "support/fake_app_host.h"
#include "support/manual_timer_source.h"
#include "support/outside_text.h"
#include "support/root_test_options.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zentu::testing {
namespace {

class OutsideTextTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(QDateTime::currentMSecsSinceEpoch());
  QTemporaryDir dataRoot;
  AppFolders folders{dataRoot.path()};
  FakeAppHost host;
  ManualTimerSource timers;
  std::unique_ptr<SecureStorage> storage = std::make_unique<MemorySecureStorage>();
  CloudStandinProcess standin;
  std::vector<QStringList> watcherStarts;
  int watcherStops = 0;
  QWidget* rootWidget = nullptr;
  // Answers 404 to everything: the start-up's GeoNames download ends at once.
  DownloadTestServer emptyModelStore;

  OutsideTextTest() { EXPECT_TRUE(folders.ensureAppFolder()); }

  std::unique_ptr<AppRoot> makeRoot() {
    const QString nowhere = QStringLiteral("http://127.0.0.1:9");
    AppRoot::Options options = rootTestOptions(folders, clock, timers, watcherStarts, watcherStops);
    options.cloudBaseUrl = standin.baseUrl();
    options.modelStoreUrl = emptyModelStore.baseUrl();
    options.modelHubUrl = nowhere;
    options.openSecureStorage = [this](AppFolders, DatabaseService&) -> QCoro::Task<std::unique_ptr<SecureStorage>> {
      std::unique_ptr<SecureStorage> opened = std::move(storage);
      if (!opened) opened = std::make_unique<MemorySecureStorage>();
      co_return opened;
    };
    options.logInfo = [](const QString&, const QString&) {};
    options.logError = [](const QString&, const QString&) {};
    options.rootWidget = [this](AppServices& services) { return rootWidget = buildRootWidget(services); };
    return std::make_unique<AppRoot>(host, std::move(options));
  }

  // A signed-in user past the consent and the onboarding, as at any later start.
  void signUpAndOnboard() {
    auto db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), *clock);
    std::optional<QString> token;
    ApiService api(standin.baseUrl(), [&token]() -> QCoro::Task<std::optional<QString>> { co_return token; });
    AuthService auth(api, *db, *storage, []() -> QCoro::Task<void> { co_return; }, *clock);
    awaitTask(auth.init());
    awaitTask(auth.signUp(QStringLiteral("ana@example.org"), QStringLiteral("long enough 1"), QStringLiteral("Ana"),
                          QStringLiteral("Berg"), false));
    ASSERT_TRUE(auth.isAuthenticated());
    auto library = DatabaseService::_openAtSync(folders.databasePath(), *clock);
    TermsAcceptanceState(*library).accept();
    OnboardingState(*library).markOnboarded();
  }

  // A file of the library with a row that matches it, so that the start's catch-up leaves it.
  static MediaItem fileRow(const QString& path, const QString& type, int n) {
    if (type == QStringLiteral("image")) {
      QImage image(48, 32, QImage::Format_RGB32);
      image.fill(QColor(30 * n, 90, 160));
      EXPECT_TRUE(image.save(path, "JPEG")) << path.toStdString();
    } else {
      QFile file(path);
      EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
      file.write("not really a video");
    }
    const QFileInfo info(path);
    MediaItem item;
    item.filePath = path;
    item.fileHash = QStringLiteral("%1").arg(n, 64, 16, QLatin1Char('0'));
    item.mediaType = type;
    item.indexedAt = 1'700'000'000 + n;
    item.metadata.fileSize = info.size();
    item.metadata.fileModifiedAt = info.lastModified().toSecsSinceEpoch();
    item.metadata.fileExtension = info.suffix().toLower();
    return item;
  }

  struct Library {
    QString folder;
    std::vector<qint64> photos;  // one per outside name, newest last
    qint64 video = 0;
  };

  // A scan folder named like markup holding a photo named after each outside name, with that name
  // as its camera and its caption, and a video whose transcript says them.
  Library makeLibrary() {
    Library library;
    library.folder = QDir(dataRoot.path()).filePath(QStringLiteral("photos/") + kOutsideNames[0].text);
    EXPECT_TRUE(QDir().mkpath(library.folder));
    auto db = DatabaseService::_openAtSync(folders.databasePath(), *clock);
    db->insertScanFolder(ScanFolder{std::nullopt, library.folder, 1, std::nullopt, false, true});
    db->markInitialScanComplete(library.folder);
    int n = 0;
    for (const OutsideName& name : kOutsideNames) {
      MediaItem photo = fileRow(QDir(library.folder).filePath(name.text + QStringLiteral(".jpg")), QStringLiteral("image"), ++n);
      photo.metadata.cameraMake = name.text;
      photo.metadata.cameraModel = name.text;
      const qint64 id = db->insertMedia(photo);
      db->updateCaption(id, QStringLiteral("A caption: ") + name.text);
      library.photos.push_back(id);
    }
    MediaItem video = fileRow(QDir(library.folder).filePath(kOutsideNames[1].text + QStringLiteral(".mp4")),
                              QStringLiteral("video"), ++n);
    video.durationMs = 4000;
    library.video = db->insertMedia(video);
    std::vector<TranscriptSegmentInput> segments;
    qint64 at = 0;
    for (const OutsideName& name : kOutsideNames) {
      segments.push_back({at, at + 1000, QStringLiteral("Said: ") + name.text, QStringLiteral("en"), std::nullopt});
      at += 1000;
    }
    db->insertTranscriptSegments(library.video, segments);
    return library;
  }

  // A named person for each outside name, with a face on that name's photo.
  static void seedPeople(DatabaseService& store, const std::vector<qint64>& photos) {
    store.setFaceClusteringEnabled(true);
    store.setFaceClusteringAdvancedAcknowledged();
    for (size_t i = 0; i < kOutsideNames.size(); ++i) {
      FaceCluster cluster;
      cluster.name = kOutsideNames[i].text;
      cluster.createdAt = 1;
      const qint64 id = store.insertFaceCluster(cluster);
      FaceRecord face;
      face.mediaId = photos[i];
      face.bboxX = face.bboxY = 0.25;
      face.bboxW = face.bboxH = 0.5;
      face.clusterId = id;
      store.setRepresentativeFace(id, store.insertFace(face));
      store.refreshFaceClusterCount(id);
    }
  }

  // Scans the window and the dialogs over it; every name that shows must show as it stands.
  OutsideTextScan scanWindow(const char* stop) {
    QCoreApplication::processEvents();
    OutsideTextScan scan = scanOutsideText(*rootWidget);
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top == rootWidget || !top->isVisible()) continue;
      const OutsideTextScan dialog = scanOutsideText(*top);
      scan.literal << dialog.literal;
      scan.misshown << dialog.misshown;
    }
    EXPECT_TRUE(scan.misshown.isEmpty()) << stop << ":\n" << scan.misshown.join(u'\n').toStdString();
    return scan;
  }

  template <typename T = QWidget>
  T* shown(const QString& name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      for (T* widget : top->findChildren<T*>(name)) {
        if (widget->isVisible()) return widget;
      }
      if (auto* self = qobject_cast<T*>(top); self != nullptr && top->isVisible() && top->objectName() == name) {
        return self;
      }
    }
    return nullptr;
  }
};

TEST_F(OutsideTextTest, EveryScreenShowsOutsideNamesAsTheyStand) {
  signUpAndOnboard();
  const Library library = makeLibrary();
  auto root = makeRoot();
  awaitTask(root->start());
  ASSERT_TRUE(pumpUntil([&] { return root->runningJobs() == 0; }, 60'000)) << root->journal().join(u',').toStdString();
  ASSERT_NE(rootWidget, nullptr);
  rootWidget->resize(1600, 1000);
  rootWidget->show();
  ASSERT_TRUE(pumpUntil([&] { return shown(QStringLiteral("homeRecentGrid")) != nullptr; }));

  const OutsideTextScan home = scanWindow("Home");
  EXPECT_TRUE(home.showsLiterally(QStringLiteral("homeRecentGrid row 0 tooltip"))) << home.literal.join(u'\n').toStdString();

  // The detail panel on each photo (file name, camera, caption) and on the video with its
  // transcript open.
  auto* panelHost = rootWidget->findChild<DetailPanelHost*>(QStringLiteral("homePage"));
  ASSERT_NE(panelHost, nullptr);
  QList<qint64> ids(library.photos.begin(), library.photos.end());
  ids << library.video;
  for (int i = 0; i < ids.size(); ++i) {
    panelHost->open(ids, i, i == ids.size() - 1 ? std::optional<qint64>(0) : std::nullopt);
    ASSERT_NE(panelHost->panel(), nullptr);
    const OutsideTextScan panel = scanWindow("the detail panel");
    for (const char* where : {"detailFileName", "detailFileName tooltip", "detailNarrative", "detailRowValue"}) {
      if (i < ids.size() - 1) EXPECT_TRUE(panel.showsLiterally(QString::fromLatin1(where))) << where << " of item " << i;
    }
    if (i == ids.size() - 1) EXPECT_TRUE(panel.showsLiterally(QStringLiteral("detailTranscriptRow")));
  }
  panelHost->close();

  // Settings: the folder's name and path.
  auto* settingsButton = rootWidget->findChild<QAbstractButton*>(QStringLiteral("railSettings"));
  ASSERT_NE(settingsButton, nullptr);
  settingsButton->click();
  ASSERT_TRUE(pumpUntil([&] { return shown(QStringLiteral("folderRow")) != nullptr; }));
  const OutsideTextScan settings = scanWindow("Settings");
  EXPECT_TRUE(settings.showsLiterally(QStringLiteral("folderTitle")));
  EXPECT_TRUE(settings.showsLiterally(QStringLiteral("folderPath")));

  // People: the list, the merge picker and the person page.
  auto* settingsPage = rootWidget->findChild<SettingsScreen*>(QStringLiteral("settingsPage"));
  ASSERT_NE(settingsPage, nullptr);
  settingsPage->finishBuilding();
  seedPeople(root->services()->store, library.photos);
  auto* tile = rootWidget->findChild<people::PeopleEntryTile*>(QStringLiteral("peopleEntryTile"));
  ASSERT_NE(tile, nullptr);
  tile->refresh();
  tile->open();
  ASSERT_TRUE(pumpUntil([&] { return shown(QStringLiteral("peopleSettingsPage")) != nullptr; }));
  auto* page = shown<people::PeopleSettingsPage>(QStringLiteral("peopleSettingsPage"));
  people::FaceClusteringController& section = page->section().controller();
  ASSERT_TRUE(pumpUntil([&] { return section.namedPeople().size() == kOutsideNames.size(); }));
  scanWindow("People");

  section.requestMerge(section.namedPeople().front());
  ASSERT_TRUE(pumpUntil([&] { return shown(QStringLiteral("mergePickerDialog")) != nullptr; }));
  const OutsideTextScan picker = scanWindow("the merge picker");
  EXPECT_TRUE(picker.showsLiterally(QStringLiteral("mergePickerName")));
  EXPECT_TRUE(picker.showsLiterally(QStringLiteral("mergePickerTitle")));
  auto* cancel = shown<QAbstractButton>(QStringLiteral("mergePickerCancel"));
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  ASSERT_TRUE(pumpUntil([&] { return shown(QStringLiteral("mergePickerDialog")) == nullptr; }));

  section.requestOpen(section.namedPeople().front());
  ASSERT_TRUE(pumpUntil([&] { return shown(QStringLiteral("personPage")) != nullptr; }));
  scanWindow("the person page");
  shown<people::PersonPage>(QStringLiteral("personPage"))->goBack();

  rootWidget->hide();
  host.dropShown();
}

}  // namespace
}  // namespace zentu::testing
