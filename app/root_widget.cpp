// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/root_widget.h"

#include "app/app_root.h"
#include "app/services/cloud/cloud_sync_service.h"
#include "app/platform/system_shell.h"
#include "app/platform/window_compositing.h"
#include "app/screens/assistant/assistant_screen.h"
#include "app/screens/home/detail_panel_host.h"
#include "app/screens/home/home_detail_link.h"
#include "app/screens/home/home_banners.h"
#include "app/screens/home/home_controller.h"
#include "app/screens/home/home_scan.h"
#include "app/screens/home/home_screen.h"
#include "app/platform/platform_launch_at_login_service.h"
#include "app/screens/people/people_pages.h"
#include "app/screens/shots/similar_shots_page.h"
#include "app/screens/settings/account_cloud_sections.h"
#include "app/screens/settings/ai_integration_section.h"
#include "app/screens/settings/legal_about_sections.h"
#include "app/screens/settings/mcp_config_snippets.h"
#include "app/screens/settings/preference_sections.h"
#include "app/screens/settings/preferences_controller.h"
#include "app/screens/settings/privacy_section.h"
#include "app/screens/settings/settings_screen.h"
#include "app/screens/settings/text_in_photos_section.h"
#include "app/screens/settings/video_transcription_section.h"
#include "app/screens/shell/auth_dialogs.h"
#include "app/screens/shell/help_screen.h"
#include "app/screens/shell/zentu_app.h"
#include "app/services/cloud/account_deletion.h"
#include "app/services/cloud/api_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/services/cloud/appcast_updater_backend.h"
#include "app/services/cloud/auth_service.h"
#include "app/services/cloud/upload_service.h"
#include "app/services/inference/face_clustering_service.h"
#include "app/services/inference/text_languages.h"
#include "app/services/ingest/bookmark_service.h"
#include "app/services/ingest/default_scan_folders.h"
#include "app/services/ingest/ffmpeg_runner.h"
#include "app/services/ingest/rotation_correction_service.h"
#include "app/services/ingest/watcher_event_relay.h"
#include "app/services/query/intelligence_coordinator.h"
#include "app/utils/event_channels.h"
#include "app/utils/one_shot_worker.h"
#include "app/utils/text_document_loader.h"
#include "app/utils/timer_source.h"
#include "app/utils/zentu_theme.h"
#include "app/widgets/app_password_dialog.h"
#include "app/widgets/dialog_runner.h"
#include "app/widgets/notice_bar.h"
#include "app/widgets/sideways_photo_section.h"
#include "app/widgets/system_folder_picker.h"

#include <QLocale>
#include <QApplication>
#include <qcoro/qcorotask.h>
#include <QDir>
#include <QVBoxLayout>

#include <chrono>
#include <exception>
#include <variant>

namespace zentu {
namespace {

// The settings' cloud sections turn the mode on and off and start runs through these; without a
// sync service (signed out at start) they do nothing.
CloudSyncHooks cloudSyncHooks(CloudSyncService* sync) {
  if (sync == nullptr) return {};
  // Each hook holds the bare service pointer, so the service has to outlive whoever keeps the
  // hooks. The functions are made anew at each call of cloudSyncHooks, but they all act on the one
  // service passed in.
  return CloudSyncHooks{
      .setCloudEnabled = [sync](bool enabled) { sync->setCloudEnabled(enabled); },
      // The run reports through the service's own signals; the section only starts it.
      .startSync = [sync] { QCoro::connect(sync->run(), sync, [](const CloudSyncRunResult&) {}); },
      .scheduleSnapshot = [sync](qint64 delayMs) { sync->scheduleM12Sync(std::chrono::milliseconds(delayMs)); },
  };
}

// What the screens are given that no service owns: made with the root widget, gone with it.
class RootCollaborators final : public QObject {
 public:
  explicit RootCollaborators(QObject* parent) : QObject(parent) {}

  SystemFolderPicker folderPicker;
  PlatformBookmarkService bookmarks;
  DesktopSystemShell systemShell;
  QtTimerSource timers;
  WatcherIndexEventChannel watcherEvents;
  OnlineChannel online;
  // Brief notices at the bottom of the window, for every screen.
  TimedNoticeSink notices;
  // The update check: the component, and the one update-ready state every screen follows.
  UpdateReadyState updateState;
  // The order of these three fields matters. The updater is built over the backend, the address
  // and the state above, and members are destroyed in reverse, so it goes before what it was built
  // from. The backend in turn is given the timers, which are declared earlier still. Moving the
  // updater up would turn that round.
  std::unique_ptr<AppcastUpdaterBackend> updates;
  QString updateFeedUrl;
  std::unique_ptr<UpdaterService> updater;
};

// The feed of new versions for this platform, on the service the application talks to.
QString updateFeedUrl(const ApiService& api) { return api.baseUrl() + QStringLiteral("/appcast/linux.xml"); }

// After the first frame: the feed, the daily interval, then one background check.
void startUpdateChecks(AppServices& services, RootCollaborators& own) {
  // Has to run before the settings page builds its About section, which dereferences own.updates.
  // The sign-in state is given as a function over the session, so the backend gets the answer of
  // the moment it asks and not the one at start, when a session may still be restoring.
  own.updates = std::make_unique<AppcastUpdaterBackend>(services.versionText, own.timers,
                                                        [&session = services.session] { return session.isAuthenticated(); });
  own.updateFeedUrl = updateFeedUrl(services.api);
  own.updater = std::make_unique<UpdaterService>(*own.updates, own.updateFeedUrl, own.updateState);
  services.host.addFirstFrameCallback([updater = QPointer<RootCollaborators>(&own)] {
    // The callback is held by the host and may come after the window is gone. The QPointer is null
    // by then and nothing is started.
    if (!updater) return;
    [](QPointer<RootCollaborators> root) -> QCoro::Task<void> {
      // The root comes in as a parameter and not as a capture: the lambda is a temporary that ends
      // with this statement, and its captures would end with it, while parameters are kept in the
      // coroutine's own frame across each co_await.
      UpdaterService* service = root->updater.get();
      co_await service->init();
      // The window may have closed while init() was awaited, and the updater goes with the
      // collaborators, so the pointer is tested again before the updater is reached through it.
      if (!root) co_return;
      co_await root->updater->checkForUpdates(false);
    }(updater);
  });
}

// Settings' sections below the scan folders are built after the page first shows, a step a turn
// (see SettingsScreen::buildLater), the top of the page first.
void queuePreferenceSections(AppServices& services, RootCollaborators& own, SettingsScreen& page) {
  using Section = SettingsScreen::Section;
  // One controller serves the four sections below, so a preference has one owner however many
  // sections show it. It is parented to the page and ends with it. The page is captured by
  // reference, which holds because the page itself runs the step.
  page.buildLater([&services, &own, &page] {
    auto* preferences = new PreferencesController(
        services.store, services.indexer,
        std::make_unique<PlatformLaunchAtLoginService>(PlatformLaunchAtLoginService::defaultConfigHome(),
                                                       PlatformLaunchAtLoginService::defaultProgramPath()),
        own.notices, &page);
    page.installSection(Section::uploadPolicy, new UploadPolicySection(*preferences));
    page.installSection(Section::searchPreferences, new SearchPreferencesSection(*preferences));
    page.installSection(Section::appearance, new AppearancePreferencesSection(*preferences));
    page.installSection(Section::startup, new StartupPreferencesSection(*preferences));
    // Started last, so that the sections are in place before the answer comes. QCoro tasks start
    // running at once, so the pointer is used before the first suspension and is not touched after
    // it; the task itself is dropped and nobody waits for the result here.
    [](QPointer<PreferencesController> controller) -> QCoro::Task<void> {
      co_await controller->loadLaunchAtLogin();
    }(preferences);
  });
}

// A step of its own in the page's queue. The binary's path and its presence are given as
// functions, so they are worked out when the section asks for them and not fixed when the page is
// built.
void queueAiIntegrationSection(AppServices& services, RootCollaborators& own, SettingsScreen& page) {
  page.buildLater([&services, &own, &page] {
    page.installSection(SettingsScreen::Section::aiIntegration,
                        new AiIntegrationSection(AiIntegrationSection::Inputs{
                            .database = services.store,
                            .mcpBinaryPath = [] { return defaultMcpBinaryPath(); },
                            .mcpBinaryExists = [](const QString& path) { return defaultMcpBinaryExists(path); },
                            .clipboard = defaultClipboardWriter(),
                            .refreshCaptions = services.refreshCaptions,
                            .showNotice = own.notices,
                        }));
  });
}

void queuePrivacyLegalAboutSections(AppServices& services, RootCollaborators& own, SettingsScreen& page) {
  using Section = SettingsScreen::Section;
  // Three steps are queued here instead of one, so that the page gets a turn of the event loop
  // between the sections. This one takes only the services and the page, as the privacy section
  // shows no notices.
  page.buildLater([&services, &page] {
    page.installSection(Section::privacy,
                        new PrivacySection(PrivacySection::Inputs{
                            .analytics = services.analytics,
                            .database = services.store,
                            .fetchConsent = [&api = services.api] { return api.getMarketingConsent(); },
                            .updateConsent = [&api = services.api](bool consent) {
                              // Hands back the task of the API call itself, so the section learns
                              // from it how the change went. The API is captured by reference and
                              // belongs to the services, which must outlive the page.
                              return api.updateMarketingConsent(consent);
                            },
                            .signInInPlainFile = services.signInInPlainFile(),
                        }));
  });
  page.buildLater([&services, &page] {
    page.installSection(Section::legal, new LegalLinksSection(defaultTextDocumentLoader(services.host.assetsFolder()),
                                                              defaultLinkOpener()));
  });
  // Uses the same backend, feed address and update state as the background check that
  // startUpdateChecks sets up, so the section and that check work on one state and not on two. The
  // backend is dereferenced when the step runs, which is why the update checks are set up before
  // any page can be built.
  page.buildLater([&services, &own, &page] {
    page.installSection(Section::about,
                        new AboutSection(AboutSection::Inputs{
                            .packageInfo = packageInfoFromVersionText(QStringLiteral("Zentu"), services.versionText),
                            .backend = *own.updates,
                            .feedUrl = own.updateFeedUrl,
                            .updateState = own.updateState,
                            .foreground = own.updates.get(),
                            .showNotice = own.notices,
                        }));
  });
}

// Given only when the desktop's brightness changes under a window that is already there; the first
// apply, before any screen exists, has nothing to change from and leaves it out.
constexpr std::chrono::milliseconds kThemeChange(200);

// Before any screen is built: a widget polished under the style sheet before the theme's font
// was the application's keeps the font it had then (the fallback family, at the fallback size).
void applyDesktopBrightness(AppServices& services) {
  auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
  // Without a QApplication (none at all, or one without widgets) there is nothing to style.
  // followDesktopBrightness makes the same test, so in that case no observer is set either.
  if (application == nullptr) return;
  ZentuTheme::loadFonts(QDir(services.host.assetsFolder()).filePath(QStringLiteral("fonts")));
  // Answered once, before the first apply, so that the theme knows it from the start.
  // followDesktopBrightness does not ask again: a compositing manager that comes or goes later
  // does not change what was set here.
  ZentuTheme::setTranslucentWindows(*application, translucentWindowsShow());
  ZentuTheme::apply(*application, services.host.platformPrefersDark() ? Brightness::dark : Brightness::light);
}

void followDesktopBrightness(AppServices& services, QObject* lifetime) {
  auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (application == nullptr) return;
  // The host keeps the observer and may call it after the window has gone. The guard then reads
  // null and the call does nothing, so the observer need not be taken back when the frame is
  // deleted.
  QPointer<QObject> guard(lifetime);
  services.host.setPlatformBrightnessObserver([application, guard](bool prefersDark) {
    if (!guard) return;
    ZentuTheme::apply(*application, prefersDark ? Brightness::dark : Brightness::light, kThemeChange);
  });
}

// An upload run for Home's upload button, over the services the root built.
QCoro::Task<UploadRunSession> startHomeUpload(AppServices& services, TimerSource& timers) {
  // Every run gets an upload service of its own, passed as a shared pointer so that the run can
  // keep it for as long as it needs. The thumbnails, the store and the API are shared with the
  // rest of the application.
  co_return UploadRunSession::start(
      std::make_shared<UploadService>(services.api, services.store, services.thumbnails, timers, services.clock));
}

// A scan's events as they come; once it completes or fails, `ended` is told.
QCoro::AsyncGenerator<PipelineEvent> tellingItsEnd(QCoro::AsyncGenerator<PipelineEvent> events,
                                                   std::function<void()> ended) {
  // A failure is kept here and thrown again after the try block, so the reader of the stream gets
  // the very same exception, but only after `ended` has been called.
  std::exception_ptr failure;
  try {
    auto it = co_await events.begin();
    while (it != events.end()) {
      // Told before the event is passed on, so the root knows of the end even if the reader drops
      // the stream on receiving the completed event and never resumes this generator.
      if (std::holds_alternative<PipelineCompleted>(*it)) ended();
      co_yield *it;
      co_await ++it;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // A stream that runs out without a completed event and without an exception ends quietly here,
  // and `ended` is not called for it. The same holds when the reader abandons the stream halfway,
  // since the code after the yield then never runs.
  if (!failure) co_return;
  ended();
  std::rethrow_exception(failure);
}

// The cloud features outside Settings: whether an account is signed in, and the way to Settings →
// Account. The sign-in screen takes the window from the shell at every change of the session, so
// the answer holds for a page's life.
AccountGate accountGate(AppServices& services, ShellContext& shell) {
  // The session is asked at each call and not once at building, so one gate can be kept by a page.
  // It is captured by reference and belongs to the services, which must outlive the page.
  return AccountGate{.signedIn = [&session = services.session] { return session.isAuthenticated(); },
                     .openSignIn = shell.openSettingsAccount};
}

// Home's scans over the scan pipeline, each telling the root when it ended.
ScanStarter homeScanStarter(AppServices& services) {
  // The pipeline's starter is made once and reused for every scan; only the session it returns is
  // new each time.
  ScanStarter start = makePipelineScanStarter(services.store, services.folders.thumbnailsFolder(), services.clock);
  // This lambda is itself a coroutine and reads its captures after the co_await, so the function
  // object that holds it has to stay alive until the task it returned has completed.
  return [start = std::move(start), &services]() -> QCoro::Task<ScanSession> {
    ScanSession session = co_await start();
    // The session keeps everything else it came with; only its stream is replaced, by one that
    // reads the old stream and passes its events through. The scanEnded hook is looked up when the
    // scan ends and not now, so it may be set after the starter was made, or left empty.
    session.events = tellingItsEnd(std::move(session.events), [&services] {
      if (services.scanEnded) services.scanEnded();
    });
    co_return session;
  };
}

// Home: the library page inside the detail panel's host, which shows the open item beside it
// on a wide window and over it on a narrow one.
QWidget* buildHomePage(AppServices& services, RootCollaborators& own, ShellContext& shell) {
  // The host asks Home whether find similar can run and what the arrow keys step through; Home
  // is made after the host.
  auto home = std::make_shared<QPointer<HomeController>>();
  // The host is built first because the controller, the screen and the connections below are all
  // parented to it or end with it. The hooks reach Home through the shared pointer `home`, which
  // is still null at this moment.
  auto* host = new DetailPanelHost(services.store, services.mediaLoader, own.systemShell, own.timers,
                                   defaultClipboardWriter(), &services.rotationCorrection, &services.analytics,
                                   DetailPanelHooks{.isCloudEnabled = shell.isCloudEnabled,
                                                    .isAiIntegrationEnabled = shell.aiIntegrationEnabled,
                                                    .canFindSimilar = [home](const MediaItem& item) {
                                                      // Two cases are covered by testing the inner
                                                      // pointer: the time before the controller is made,
                                                      // and the time after it is deleted, when the
                                                      // QPointer turns null by itself. The hooks that
                                                      // follow make the same test and answer with an empty
                                                      // list or no value.
                                                      return *home && (*home)->canFindSimilar(item);
                                                    },
                                                    .showNotice = own.notices,
                                                    .navigableIds = [home] {
                                                      return *home ? (*home)->navigableIds() : QList<qint64>();
                                                    },
                                                    .stepFrom = [home](qint64 id, int delta) {
                                                      return *home ? (*home)->stepFrom(id, delta) : std::nullopt;
                                                    },
                                                    .knownRow = [home](qint64 id) {
                                                      return *home ? (*home)->knownRow(id) : std::nullopt;
                                                    },
                                                    .otherDevices = [home](qint64 id) {
                                                      return *home ? (*home)->resultRows().otherDevices(id)
                                                                   : std::nullopt;
                                                    },
                                                    // Out of a browse filter as its "Clear filters" does.
                                                    .navigateBack = [home] {
                                                      // True only when a browse filter was set and has
                                                      // just been cleared. With no filter, or no Home,
                                                      // nothing is changed and the answer is false, so the
                                                      // caller can tell whether anything was left.
                                                      if (!*home || !(*home)->browse().filter()) return false;
                                                      (*home)->clearAllFilters();
                                                      return true;
                                                    }});
  host->setObjectName(QStringLiteral("homePage"));
  auto* controller = new HomeController(
      HomeInputs{
          .database = services.store,
          .indexer = services.indexer,
          .privateMode = services.privateMode,
          .analytics = services.analytics,
          .timers = own.timers,
          .clock = services.clock,
          .thumbnailsFolder = services.folders.thumbnailsFolder(),
          .scanStarter = homeScanStarter(services),
          .watcherIndexEvents = &own.watcherEvents,
          .onlineChanges = &own.online,
          .initiallyOnline = services.initiallyOnline,
          .api = &services.api,
          .libraryChanged = shell.libraryChanged,
          .homeReset = shell.homeReset,
          .homeLeft = shell.homeLeft,
          .startUpload = [&services, &own] { return startHomeUpload(services, own.timers); },
          .isTextModelDownloaded = services.isTextModelDownloaded,
          .downloadTextModel = services.downloadTextModel,
          .createSearchService = services.createSearchService,
          // The query coordinator is wired here once it exists; until then the search service
          // answers typed queries alone.
          .createCoordinator =
              [&services](SearchService& index) -> std::unique_ptr<SearchCoordinator> {
                // Makes a coordinator at each call, over the search service that the caller hands
                // in, so typed queries and the coordinator work on the same index and not on two.
                return IntelligenceCoordinator::create(services.api, services.store, services.libraryReads, index,
                                                       services.clock);
              },
          .pendingFirstSearch = &services.pendingFirstSearch,
          .pendingHandoff = shell.pendingHandoff,
          .pendingItem = shell.pendingItem,
          .openAssistant = shell.openAssistant,
          .folderPicker = &own.folderPicker,
          .bookmarks = &own.bookmarks,
          .account = accountGate(services, shell),
          .checkingLibrary = services.checkingLibrary,
      },
      host);
  *home = controller;
  // By now the controller is stored in `home`, so the host's hooks have real answers before the
  // screen is built and can lead to any of them being called.
  auto* screen = new HomeScreen(*controller,
                                SearchResultHooks{.shell = &own.systemShell,
                                                  .clipboard = defaultClipboardWriter(),
                                                  .showNotice = own.notices,
                                                  .openRequest =
                                                      [&services](QStringList ids, QString device) {
                                                        return services.api.createOpenRequest(std::move(ids),
                                                                                              std::move(device));
                                                      },
                                                  .aiIntegrationEnabled = shell.aiIntegrationEnabled,
                                                  .cloudEnabled = shell.isCloudEnabled},
                                host);
  auto* banners = new HomeBanners(
      *controller, services.store, services.privateMode, services.appPassword,
      HomeBannerHooks{
          .onSignOut = shell.onSignOut,
          .openSettingsCloud = shell.openSettingsCloud,
          .promptPassword = [screen, &appPassword = services.appPassword](QString message) {
            // The dialog's host is looked up when the password is asked for. While the page is
            // being built it is not yet placed in the window, so an answer taken now would be the
            // wrong one to keep.
            return showAppPasswordPromptDialog(dialogHost(screen), std::move(message), appPassword);
          },
          .setupPassword = [screen, &appPassword = services.appPassword] {
            return showAppPasswordSetupDialog(dialogHost(screen), appPassword);
          },
      },
      screen);
  screen->installBanners(*banners);
  host->setMainColumn(screen);
  // Needs both sides finished: the controller made and the host with its main column set. It comes
  // after both for that reason.
  linkHomeToDetailPanel(*controller, *host);
  // The shell may give no reset notifier, and there is then nothing to connect. With one, a reset
  // of Home also closes the item open in the detail panel, which would otherwise stay beside a
  // library it was not opened from.
  if (shell.homeReset != nullptr) QObject::connect(shell.homeReset, &CounterNotifier::changed, host, &DetailPanelHost::close);
  if (shell.openSettingsAi) {
    // The function is captured by value, because the connection lives as long as the host while
    // `shell` is only a reference given for the building. Without such a function the signal is
    // left unconnected and a request for the AI settings does nothing.
    QObject::connect(&host->controller(), &DetailPanelController::openAiSettingsRequested, host, [open = shell.openSettingsAi] { open(); });
  }
  return host;
}

QWidget* buildSettingsPage(AppServices& services, RootCollaborators& own, ShellContext& shell) {
  // Both settingsCloud and settingsAi are dereferenced here, so the shell must have set them
  // before it asks for this page; settingsAccount is handed on as it is.
  auto* page = new SettingsScreen(SettingsScreen::Inputs{
      .database = services.store,
      .folderPicker = own.folderPicker,
      .bookmarks = own.bookmarks,
      .indexer = services.indexer,
      .clock = services.clock,
      .appPassword = services.appPassword,
      .privateMode = services.privateMode,
      .settingsCloud = *shell.settingsCloud,
      .settingsAi = *shell.settingsAi,
      .onLibraryChanged = shell.onLibraryChanged,
      .folderCandidates = {},
      .thumbnailsFolder = services.folders.thumbnailsFolder(),
      .showNotice = own.notices,
      .watcherEvents = &own.watcherEvents,
      .settingsAccount = shell.settingsAccount,
  });
  page->setObjectName(QStringLiteral("settingsPage"));
  // From here to the end of the function the sections are only queued. The queue is worked through
  // in order, so a new section's step belongs at the point where the section stands on the page,
  // or it will appear out of turn.
  queuePreferenceSections(services, own, *page);
  // Sideways photos are a matter of the library, found from the faces in them: offered while
  // face recognition is on, as the page is built.
  page->buildLater([&services, &own, page] {
    // Tested when the step runs and not when it is queued. If face recognition is off at that
    // moment, the section is not installed for the life of this page, even if it is turned on
    // later.
    if (!services.store.isFaceClusteringEnabled()) return;
    page->installSection(SettingsScreen::Section::sidewaysPhotos,
                         new SidewaysPhotoSection(SidewaysPhotoSection::Inputs{
                             .database = services.store,
                             .runRotationProbe = [&services]() -> QCoro::Task<RotationProbeCounts> {
                               // The probe's result is cut down to the two numbers the section
                               // takes: one that probed 40 photos and suspects 3 gives {40, 3}.
                               const RotationProbeResult result = co_await services.runRotationProbe();
                               co_return RotationProbeCounts{result.probed, result.suspects};
                             },
                             .rotationFix = [&services](qint64 mediaId, int turns) {
                               return services.rotationCorrection.apply(mediaId, turns);
                             },
                             .showNotice = own.notices,
                             .evictThumbnail = {},
                         }));
  });
  page->buildLater([&services, page] {
    // Offered only where videos can be decoded: without ffmpeg there is no audio to transcribe.
    if (FfmpegTools::standard().videoDecodeAvailable()) {
      // Parented to the page, so it lasts as long as the section that refers to it. Made inside
      // the test, so where videos can't be decoded neither the controller nor the section exists.
      auto* transcription = new VideoTranscriptionController(services.store, services.analytics, services.speechModels,
                                                             services.transcription, services.clock, page);
      page->installSection(SettingsScreen::Section::videoTranscription, new VideoTranscriptionSection(*transcription));
    }
  });
  page->buildLater([&services, &own, page] {
    // The languages are a listing of a folder: read on a worker, the section added once it is in.
    [](AppServices& services, RootCollaborators& own, QPointer<SettingsScreen> page) -> QCoro::Task<void> {
      // The environment variable is read inside the worker's function too, so nothing of the
      // lookup runs on the UI thread. The services, the collaborators and the page are parameters
      // of this coroutine, for they are needed again after the wait.
      const QStringList installed = co_await runOnWorker(
          [] { return installedTextLanguages(defaultTessdataDir(qEnvironmentVariable("TESSDATA_PREFIX"))); });
      // The page may have been closed while the folder was read. The test comes before the
      // collaborators are touched as well, since they go with the same window.
      if (!page) co_return;
      page->installSection(SettingsScreen::Section::textInPhotos,
                           new TextInPhotosSection(TextInPhotosSection::Inputs{
                               .database = services.store,
                               .setReading = services.setTextInPhotosEnabled,
                               .installedLanguages = installed,
                               .locale = QLocale::system(),
                               .showNotice = own.notices,
                           }));
    }(services, own, QPointer<SettingsScreen>(page));
  });
  queueAiIntegrationSection(services, own, *page);
  page->buildLater([&services, &own, page] {
    // With no sync service the hooks made here are empty, and the sections are installed all the
    // same. The connector's address is put together from the API's base address, so it follows the
    // service the application talks to.
    installAccountAndCloudSections(*page, AccountCloudInputs{
        .api = services.api,
        .auth = services.session,
        .database = services.store,
        .analytics = services.analytics,
        .timers = own.timers,
        .clock = services.clock,
        .sync = cloudSyncHooks(services.cloudSync),
        .refreshCaptions = services.refreshCaptions,
        .deleteAccount = [&services](LibraryOnThisComputer library) {
          return deleteAccountAndCleanup(services.api, services.session, services.store, services.folders, library);
        },
        .connectorUrl = services.api.baseUrl() + QStringLiteral("/mcp"),
        .clipboard = defaultClipboardWriter(),
        .showNotice = own.notices,
        .lifecycle = LifecycleRegistration{
            .add = [&host = services.host](std::function<void(engine::LifecycleState)> observer) {
              // Returns the id under which the host keeps the observer; the same id has to be
              // given to `remove`, or the host goes on calling an observer whose section is gone.
              return host.addLifecycleObserver(std::move(observer));
            },
            .remove = [&host = services.host](int id) { host.removeLifecycleObserver(id); },
        },
    });
  });
  // The shell's context is not captured by any of these steps: they run in later turns of the
  // event loop, so what they need of it is taken by value while the reference is known to hold.
  page->buildLater([&services, &own, page, onLibraryChanged = shell.onLibraryChanged] {
    page->installSection(SettingsScreen::Section::people,
                         new people::PeopleEntryTile(people::PeopleInputs{
                             .database = services.store,
                             .faceDataVersion = &services.faceDataVersion,
                             .ensureFaceModelsAndDrain = services.ensureFaceModelsAndDrain,
                             .onLibraryChanged = onLibraryChanged,
                             .faceModelLoad = services.faceModelLoad,
                             .regroup = [&store = services.store, &clock = services.clock] {
                               // The grouping runs in a coroutine that makes its own clustering
                               // service, so the people pages need to know only the counts it
                               // returns.
                               return regroupLibraryFaces(store, clock);
                             },
                             .systemShell = &own.systemShell,
                             .showNotice = own.notices,
                             .pushPage = [page](QWidget* pushed) { page->pushPage(pushed); },
                         }));
  });
  page->buildLater([&services, &own, page, onLibraryChanged = shell.onLibraryChanged] {
    page->installSection(SettingsScreen::Section::similarShots,
                         new shots::SimilarShotsEntryTile(
                             shots::SimilarShotsInputs{
                                 .database = services.store,
                                 .privateMode = services.privateMode,
                                 // The image features of a part, read off the UI thread.
                                 .readFeatures =
                                     [&store = services.store](LibraryPart part) {
                                       // Reads through `s`, the library handed to the function on
                                       // the other thread, and not through `store`, which is
                                       // captured only to say which library is meant. The part is
                                       // captured by value because the caller's argument is gone
                                       // by the time the read runs.
                                       return useLibraryOffThread(
                                           store, [part](DatabaseService& s) { return s.readVisualFeatures(part); },
                                           OffThreadLibrary{.priority = kPromptWorkPriority});
                                     },
                                 .thumbnailsFolder = services.folders.thumbnailsFolder(),
                                 .onLibraryChanged = onLibraryChanged,
                                 .showNotice = own.notices,
                             },
                             [page](QWidget* pushed) { page->pushPage(pushed); }));
  });
  queuePrivacyLegalAboutSections(services, own, *page);
  return page;
}

QWidget* buildAssistantPage(AppServices& services, const QString& assets, ShellContext& shell) {
  engine::AppHost& host = services.host;
  auto* controller = new AssistantController(AssistantInputs{
      .database = services.store,
      .cloud = AssistantCloud::over(services.api),
      .analytics = services.analytics,
      .clock = services.clock,
      .openHandoff = shell.onOpenHandoff,
      .openSettingsCloud = shell.openSettingsCloud,
      .loader = defaultTextDocumentLoader(assets),
      .lifecycle = LifecycleRegistration{
          .add = [&host](std::function<void(engine::LifecycleState)> observer) {
            return host.addLifecycleObserver(std::move(observer));
          },
          .remove = [&host](int id) { host.removeLifecycleObserver(id); },
      },
      .account = accountGate(services, shell),
  });
  auto* page = new AssistantScreen(controller);
  // The controller is the receiver, so the connection ends by itself when either side is deleted
  // and the page needs no clean-up of its own.
  QObject::connect(shell.assistantRefresh, &CounterNotifier::changed, controller, &AssistantController::refresh);
  return page;
}

}  // namespace

QCoro::Task<people::RegroupCounts> regroupLibraryFaces(DatabaseService& store, const Clock& clock) {
  // A local of the coroutine, so it stays alive in its frame across the wait and goes once the
  // counts are copied out. The store and the clock are only references, which the caller must keep
  // until the task has completed.
  FaceClusteringService clustering(store, clock);
  const FaceClusteringSummary summary = co_await clustering.runFullClustering();
  co_return people::RegroupCounts{
      .groups = summary.clusterCount, .faces = summary.faceCount, .namedKept = summary.namedKeptCount};
}

// The order of the steps counts. The theme is applied before any widget is made, the collaborators
// and the update checks exist before a page can ask for them, and the notice sink is filled before
// the shell is built. The frame returned has no parent: it belongs to the caller, and the services
// must outlive it.
QWidget* buildRootWidget(AppServices& services) {
  const QString assets = services.host.assetsFolder();
  applyDesktopBrightness(services);
  ShellPageFactories pages;
  // The collaborators are made before the gate and parented to its frame below; pages are built
  // later, by the shell, and reach them through this pointer.
  auto* own = new RootCollaborators(nullptr);
  relayWatcherEvents(services.watcherIndexUpdater, services.watcher, own->watcherEvents);
  startUpdateChecks(services, *own);
  // One signal set off by another, with nothing in between: the pages follow the channel and need
  // not know the API service as its source.
  QObject::connect(&services.api, &ApiService::onlineChanged, &own->online, &OnlineChannel::changed);

  // Only stored for now. Each factory runs when the shell wants its page, long after this function
  // has returned, so `own` is captured as a pointer by value; a reference to the local variable
  // would dangle.
  pages.home = [&services, own](ShellContext& shell) { return buildHomePage(services, *own, shell); };
  pages.settings = [&services, own](ShellContext& shell) { return buildSettingsPage(services, *own, shell); };
  pages.assistant = [&services, assets](ShellContext& shell) -> QWidget* {
    return buildAssistantPage(services, assets, shell);
  };
  pages.help = [assets, own](ShellContext&) -> QWidget* {
    TimedNoticeSink notices = own->notices;
    // The help screen gives only a text, so the wrapper adds the default duration that the sink
    // also wants. The sink is taken when the page is built, by which time it has been filled.
    return new HelpScreen(defaultTextDocumentLoader(assets), [notices](const QString& text) {
      if (notices) notices(text, NoticeBar::kDefaultDurationMs);
    });
  };

  // The window's content: the gate, with the notice bar over it.
  auto* frame = new QWidget();
  frame->setObjectName(QStringLiteral("rootFrame"));
  auto* frameLayout = new QVBoxLayout(frame);
  frameLayout->setContentsMargins(0, 0, 0, 0);
  own->setParent(frame);
  // A child of the frame but not part of its layout, so it takes no room from the page and lies
  // over it.
  auto* noticeBar = new NoticeBar(frame, &own->timers);
  // Has to come before the shell is made: the sign-in dialogs take this sink at once and the pages
  // take it when they are built. Until this line it is empty, and a notice sent through an empty
  // sink would be lost.
  own->notices = noticeBar->sink();
  // A kept session whose service did not answer at the start: the library opens as ever, and
  // the user learns why the cloud features do not answer yet.
  if (services.session.isAuthenticated() && !services.initiallyOnline) {
    noticeBar->showNotice(kCloudUnreachableNotice, kCloudUnreachableNoticeMs);
  } else if (services.session.isRestoring()) {
    // A session opened after the window (its key is in the keyring) learns it from the first
    // call that finds the service gone; the watch ends there, or with a restore that finds none.
    auto* watch = new QObject(noticeBar);
    // The watch object is the receiver of both connections, so deleting it ends both together. The
    // first report ends the watch whichever way it goes: with the service gone and a session open
    // the notice is shown, and with the service there it is not needed.
    QObject::connect(&services.api, &ApiService::onlineChanged, watch,
                     [watch, noticeBar, &session = services.session](bool online) {
                       if (!online && session.isAuthenticated()) {
                         noticeBar->showNotice(kCloudUnreachableNotice, kCloudUnreachableNoticeMs);
                       }
                       watch->deleteLater();
                     });
    QObject::connect(&services.session, &AuthService::changed, watch, [watch, &session = services.session] {
      // A change that leaves no session means that the restore found none, so there is nothing to
      // warn about. A change that opens one keeps the watch, which goes on waiting for the first
      // report from the API.
      if (!session.isAuthenticated()) watch->deleteLater();
    });
  }

  engine::AppHost& host = services.host;
  auto* root = new ZentuApp(ZentuAppInputs{
      .database = services.store,
      .auth = services.session,
      .api = services.api,
      .analytics = services.analytics,
      .terms = services.terms,
      .onboarding = services.onboarding,
      .privateMode = services.privateMode,
      .indexer = services.indexer,
      .folderPicker = own->folderPicker,
      .bookmarks = own->bookmarks,
      .pendingFirstSearch = services.pendingFirstSearch,
      .clock = services.clock,
      .documentLoader = defaultTextDocumentLoader(assets),
      .scanFolderCandidates = [] { return defaultScanFolderCandidates(); },
      .pages = std::move(pages),
      .lifecycle = LifecycleRegistration{
          .add = [&host](std::function<void(engine::LifecycleState)> observer) {
            return host.addLifecycleObserver(std::move(observer));
          },
          .remove = [&host](int id) { host.removeLifecycleObserver(id); },
      },
      .isCloudEnabled = services.cloudSync ? std::function<bool()>([sync = services.cloudSync] { return sync->isCloudEnabled(); })
                                           : std::function<bool()>(),
      .authDialogs = makeAuthDialogs(frame, services.api, own->notices),
      .timers = &own->timers,
      .assetsFolder = assets,
      .deepLinks = services.deepLinks,
      .setCloudEnabled = cloudSyncHooks(services.cloudSync).setCloudEnabled,
      .startSync = cloudSyncHooks(services.cloudSync).startSync,
      .refreshCaptions = services.refreshCaptions,
      .thumbnailsFolder = services.folders.thumbnailsFolder(),
      .indexOneFile =
          [&updater = services.watcherIndexUpdater](QString path) {
            // The file is presented as one that a watched folder has just reported as created, so
            // it goes through the same indexing as every other new file and needs no second path.
            return updater.apply(WatcherEvent{.path = std::move(path), .kind = WatcherEventKind::created});
          },
  }, frame);
  frameLayout->addWidget(root);
  // The shell was made after the notice bar, and a later sibling lies on top, so without this the
  // shell would cover the notices.
  noticeBar->raise();
  // Comes last and is tied to the frame, so a change of brightness reaches a window that is
  // complete, and none is applied on its behalf once it has been deleted.
  followDesktopBrightness(services, frame);
  return frame;
}

}  // namespace zentu
