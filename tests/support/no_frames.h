// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A frame extractor that finds no frame: for runs that index photos only, or that need no
// video's frames.

#include "app/services/ingest/ffmpeg_runner.h"

namespace zentu::testing {

class NoFrames final : public FrameExtractor {
 public:
  QCoro::AsyncGenerator<FrameResult> extractFrames(std::shared_ptr<const CheckedFile>, qint64) override { co_return; }
};

}  // namespace zentu::testing
