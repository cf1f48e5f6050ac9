// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a captioning run reports, step by step: the records its listeners (cloud sync, entity
// extraction) read, apart from the service that makes them.

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <exception>
#include <variant>

namespace zentu {

struct CaptionFileSucceeded {
  qint64 mediaId = 0;
};
struct CaptionFileSkipped {
  qint64 mediaId = 0;
  QString reason;  // "no_row", "missing_thumbnail", "thumbnail_unreadable"
};
struct CaptionFileFailed {
  qint64 mediaId = 0;
  QString reason;
};
struct CaptionBatchRetrying {
  int attempt = 0;  // the attempt that failed (1 to 3)
  std::chrono::milliseconds delay{0};
};
struct CaptionCompleted {
  bool cancelled = false;
  std::exception_ptr error;  // the failure that ended the run, or none
};
using CaptionEvent =
    std::variant<CaptionFileSucceeded, CaptionFileSkipped, CaptionFileFailed, CaptionBatchRetrying, CaptionCompleted>;

}  // namespace zentu
