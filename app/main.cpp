// The composition root: builds each service once, in start-up order, and hands collaborators
// through constructors.

#include "app/main.h"

#include "app/services/cloud/api_service.h"
#include "app/services/cloud/auth_service.h"
#include "app/services/library/database_service.h"
#include "app/services/cloud/secure_storage.h"
#include "app/services/ingest/background_indexer.h"
#include "app/services/ingest/ffmpeg_runner.h"
#include "app/services/ingest/heic_decoder.h"
#include "app/services/ingest/metadata_service.h"
#include "app/services/ingest/pipeline_service.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/utils/app_folders.h"
#include "app/utils/clock.h"
#include "app/utils/log.h"

#include <QCoreApplication>
#include <QTimer>

#include <qcoro/qcorotask.h>

namespace zentu {
namespace {

QCoro::Task<int> boot(const AppFolders& folders, const Clock& clock) {
  try {
    auto database = co_await DatabaseService::open(folders, clock);
    const QString deviceId = database->getOrCreateDeviceId();
    logInfo(QStringLiteral("boot"), QStringLiteral("library open at %1 (schema %2, %3 item(s), device %4)")
                                        .arg(database->path())
                                        .arg(database->userVersion())
                                        .arg(database->countMedia())
                                        .arg(deviceId));

    // The session: the client asks the auth service for the current token on every call.
    auto storage = co_await openDefaultSecureStorage(folders, *database);
    AuthService* authService = nullptr;
    ApiService api(defaultCloudBaseUrl(), [&authService]() -> QCoro::Task<std::optional<QString>> {
      std::optional<QString> token = authService != nullptr ? authService->token() : std::nullopt;
      co_return token;
    });
    AuthService auth(
        api, *database, *storage, [&]() { return wipeLibraryForAccountSwitch(*database, folders); }, clock);
    authService = &auth;
    co_await auth.init();
    if (auth.isAuthenticated() && auth.user()) {
      // The address is personal data and log files travel (support requests, bug reports).
      logInfo(QStringLiteral("auth"), QStringLiteral("signed in; cloud service at %1").arg(api.baseUrl()));
    } else {
      logInfo(QStringLiteral("auth"), QStringLiteral("signed out; cloud service at %1").arg(api.baseUrl()));
    }

    // The background indexer. Its scan job runs a fresh pipeline over one folder. The jobs of
    // later work are not there yet and stay the indexer's no-op until they land: the upload for
    // image embeddings, the transcription pass, the caption refresh, and the watcher refresh
    // (makeWatcherRefresh over the folder watcher's stop and start). No lifecycle state is
    // reported before the window exists.
    const ThumbnailService thumbnails(folders.thumbnailsFolder(), defaultHeicDecoder(), clock);
    const MetadataService metadata;
    FfmpegFrameExtractor frameExtractor(FfmpegTools::standard(), FfmpegRunner());
    BackgroundIndexer::Callbacks jobs;
    jobs.scanFolder = [&](QString path) -> QCoro::Task<void> {
      PipelineService pipeline(*database, thumbnails, metadata, frameExtractor, clock);
      co_await scanFolderWithPipeline(pipeline, path);
    };
    BackgroundIndexer indexer(*database, std::move(jobs), clock);
    // Interrupted first scans resume at every start, signed in or not. Without a window the
    // process ends after boot, so boot waits for them.
    co_await indexer.resumeIncompleteInitialScans();
    co_return 0;
  } catch (const DatabaseException& error) {
    logError(QStringLiteral("boot"), QStringLiteral("cannot open the library: %1").arg(QString::fromUtf8(error.what())));
    co_return 1;
  } catch (const ApiConfigurationError& error) {
    logError(QStringLiteral("boot"), QString::fromUtf8(error.what()));
    co_return 1;
  }
}

}  // namespace

int runApplication(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const AppFolders folders = AppFolders::standard();
  const SystemClock clock;
  int exitCode = 0;
  QTimer::singleShot(0, [&] {
    QCoro::connect(boot(folders, clock), &application, [&](int code) {
      exitCode = code;
      QCoreApplication::exit(code);
    });
  });
  application.exec();
  return exitCode;
}

}  // namespace zentu
