// SPDX-License-Identifier: GPL-3.0-or-later
// A scan in a process of its own, for tests that kill it part-way: scans one folder into the
// library file and the thumbnails folder it is given, and prints one line per event as it
// comes ("P" indexed, "S" skipped, "X" failed, "F" video frame), then "C" with the totals.
//
//   zentu-scan-helper <library file> <thumbnails folder> <folder to scan>

#include "app/services/library/database_service.h"
#include "app/services/ingest/ffmpeg_runner.h"
#include "app/services/ingest/heic_decoder.h"
#include "app/services/ingest/metadata_service.h"
#include "app/services/ingest/pipeline_service.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/utils/clock.h"
#include "support/await_task.h"
#include "support/helper_lines.h"
#include "support/no_frames.h"

#include <QCoreApplication>

#include <cstdio>

using zentu::testing::NoFrames;
using zentu::testing::printLine;

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() != 4) {
    std::fprintf(stderr, "usage: zentu-scan-helper <library file> <thumbnails folder> <folder to scan>\n");
    return 2;
  }
  zentu::SystemClock clock;
  auto library = zentu::DatabaseService::_openAtSync(args[1], clock);
  const zentu::ThumbnailService thumbnails(args[2], zentu::defaultHeicDecoder(), clock);
  const zentu::MetadataService metadata;
  NoFrames frames;
  // A small window and small batches, so that the first files are stored soon after the start
  // and the kills come between and inside the batches' writes.
  zentu::PipelineService::Options options;
  options.filesInFlight = 2;
  options.batchRows = 2;
  zentu::PipelineService pipeline(*library, thumbnails, metadata, frames, clock, options);

  auto scan = [&]() -> QCoro::Task<void> {
    auto events = pipeline.run({args[3]});
    auto it = co_await events.begin();
    while (it != events.end()) {
      const zentu::PipelineEvent& event = *it;
      if (const auto* completed = std::get_if<zentu::PipelineCompleted>(&event)) {
        printLine("C " + QByteArray::number(completed->processed) + ' ' + QByteArray::number(completed->skipped) + ' ' +
                  QByteArray::number(completed->failed));
      } else {
        printLine(QByteArray(1, "PSXF"[event.index()]));
      }
      co_await ++it;
    }
  };
  zentu::testing::awaitTask(scan());
  return 0;
}
