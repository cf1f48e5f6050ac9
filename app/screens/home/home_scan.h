// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A full scan of the scan folders started from Home: its event sequence and its cancel action,
// and the built-in way of starting one over the scan pipeline.

#include "app/services/ingest/pipeline_service.h"

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace zentu {

class Clock;
class DatabaseService;

struct ScanSession {
  // Whatever the scan runs on (the pipeline and its collaborators). First, so that it is
  // released after the event sequence that refers to it.
  std::shared_ptr<void> resources;
  QCoro::AsyncGenerator<PipelineEvent> events;
  // Stops the scan before its next file; the last event is then a cancelled PipelineCompleted.
  std::function<void()> cancel;
};

using ScanStarter = std::function<QCoro::Task<ScanSession>()>;

// Scans every scan folder except the photo-library pseudo folder, oldest added first, with a
// new thumbnail service over `thumbnailsFolder` and a new pipeline for each scan. The store and
// the clock must outlive every session.
ScanStarter makePipelineScanStarter(DatabaseService& database, QString thumbnailsFolder, const Clock& clock);

}  // namespace zentu
