// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/home_scan.h"

#include "app/services/ingest/ffmpeg_runner.h"
#include "app/services/ingest/heic_decoder.h"
#include "app/services/ingest/metadata_service.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"

namespace zentu {
namespace {

// Everything one scan runs on, kept together so the session owns it for the length of the scan.
struct PipelineScan {
  // The extractor is dereferenced here, so it must not be null.
  PipelineScan(DatabaseService& database, const QString& thumbnailsFolder, const Clock& clock)
      : thumbnails(thumbnailsFolder, defaultHeicDecoder(), clock),
        frames(defaultFrameExtractor()),
        pipeline(database, thumbnails, metadata, *frames, clock) {}

  ThumbnailService thumbnails;
  MetadataService metadata;
  std::unique_ptr<FrameExtractor> frames;
  // Declared last: it is built after the three members it is given and destroyed before them.
  PipelineService pipeline;
};

}  // namespace

ScanStarter makePipelineScanStarter(DatabaseService& database, QString thumbnailsFolder, const Clock& clock) {
  // A QCoro task starts at once and nothing is awaited here, so the session is made within the
  // call. The folders are read at each start, so a later scan takes in changes to them.
  return [&database, thumbnailsFolder, &clock]() -> QCoro::Task<ScanSession> {
    QStringList roots;
    for (const ScanFolder& folder : database.listScanFolders()) {
      if (folder.path != DatabaseService::kPhotoKitLibraryFolder) roots << folder.path;
    }
    auto scan = std::make_shared<PipelineScan>(database, thumbnailsFolder, clock);
    // Both the session and its cancel action share the scan, so a copy of that action kept
    // elsewhere still has a live pipeline to cancel.
    ScanSession session{scan, scan->pipeline.run(roots), [scan] { scan->pipeline.cancel(); }};
    co_return session;
  };
}

}  // namespace zentu
