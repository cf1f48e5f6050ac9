// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The two files of the speech model (encoder and decoder): whether both are on disk, fetching
// both in order as one stream of steps with byte counts, and where they lie. Loading them is
// the speech worker's business; it takes the paths from here.

#include "app/services/inference/model_download_service.h"
#include "app/services/inference/model_files.h"

#include <memory>
#include <optional>

namespace zentu {

enum class WhisperModelKind { encoder, decoder };

struct WhisperModelEvent {
  enum class Kind { started, progress, retrying, verifying, failed, allCompleted };
  Kind kind;
  // started: the file's expected size; progress: bytes on disk and total.
  qint64 bytesOnDisk = 0;
  qint64 totalBytes = 0;
  // failed: why.
  std::optional<DownloadError> error;
};

// "WhisperModelStarted 41332", "WhisperModelProgress 10/41332", "WhisperModelFailed <error>", ...
QString describeWhisperModelEvent(const WhisperModelEvent& event);

class WhisperModelService {
 public:
  // Builds the two downloaders over the models folder; touches nothing else.
  explicit WhisperModelService(QString modelsFolder, ModelStoreBase hub = fixedModelStore(defaultModelHubUrl()),
                               ModelDownloadService::Options options = {});

  // Both files there with their expected sizes (not hashed).
  QCoro::Task<bool> areModelsCached();
  // Encoder, then decoder; the stream ends at the first failed file.
  QCoro::AsyncGenerator<WhisperModelEvent> downloadAll();

  QString encoderModelPath() const { return _encoder->targetPath(); }
  QString decoderModelPath() const { return _decoder->targetPath(); }
  ModelDownloadService& downloader(WhisperModelKind kind) {
    return kind == WhisperModelKind::encoder ? *_encoder : *_decoder;
  }

 private:
  std::unique_ptr<ModelDownloadService> _encoder;
  std::unique_ptr<ModelDownloadService> _decoder;
};

}  // namespace zentu
