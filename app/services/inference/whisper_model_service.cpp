// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/inference/whisper_model_service.h"

#include "app/services/inference/face_model_service.h"

namespace zentu {

// Presents the two files of the speech model as a single download, with one cached check, one
// stream of events and a line of text for each event. Both downloaders are built over the same
// folder, store and options. downloadAll() runs them one after the other and translates their
// events into WhisperModelEvent; allCompleted closes the stream once both have ended without a
// failure event.
QString describeWhisperModelEvent(const WhisperModelEvent& event) {
  using Kind = WhisperModelEvent::Kind;
  switch (event.kind) {
    case Kind::started:
      return QStringLiteral("WhisperModelStarted %1").arg(event.totalBytes);
    case Kind::progress:
      return QStringLiteral("WhisperModelProgress %1/%2").arg(event.bytesOnDisk).arg(event.totalBytes);
    case Kind::retrying:
      return QStringLiteral("WhisperModelRetrying");
    case Kind::verifying:
      return QStringLiteral("WhisperModelVerifying");
    case Kind::failed:
      return QStringLiteral("WhisperModelFailed ") + (event.error ? event.error->text() : QString());
    case Kind::allCompleted:
      return QStringLiteral("WhisperModelAllCompleted");
  }
  return {};
}

WhisperModelService::WhisperModelService(QString modelsFolder, ModelStoreBase hub,
                                         ModelDownloadService::Options options)
    : _encoder(makeModelDownload(model_files::speechEncoder(), modelsFolder, hub, options)),
      _decoder(makeModelDownload(model_files::speechDecoder(), modelsFolder, hub, options)) {}

QCoro::Task<bool> WhisperModelService::areModelsCached() {
  const bool encoder = co_await _encoder->isDownloaded(false);
  // A missing encoder settles the answer, so the decoder is not looked at.
  if (!encoder) co_return false;
  const bool decoder = co_await _decoder->isDownloaded(false);
  co_return decoder;
}

QCoro::AsyncGenerator<WhisperModelEvent> WhisperModelService::downloadAll() {
  using Kind = WhisperModelEvent::Kind;
  // The decoder's download is not started until the encoder's events have run out.
  for (ModelDownloadService* downloader : {_encoder.get(), _decoder.get()}) {
    auto events = downloader->download();
    auto it = co_await events.begin();
    while (it != events.end()) {
      // A copy, so that the fields read below do not depend on the iterator while the generator is
      // suspended at a co_yield.
      const DownloadEvent event = *it;
      if (const auto* started = std::get_if<DownloadStarted>(&event)) {
        co_yield WhisperModelEvent{Kind::started, 0, started->totalBytes, std::nullopt};
      } else if (const auto* progress = std::get_if<DownloadProgress>(&event)) {
        co_yield WhisperModelEvent{Kind::progress, progress->bytesOnDisk, progress->totalBytes, std::nullopt};
      } else if (std::holds_alternative<DownloadRetrying>(event)) {
        co_yield WhisperModelEvent{Kind::retrying, 0, 0, std::nullopt};
      } else if (std::holds_alternative<DownloadVerifying>(event)) {
        co_yield WhisperModelEvent{Kind::verifying, 0, 0, std::nullopt};
      } else if (const auto* failed = std::get_if<DownloadFailed>(&event)) {
        co_yield WhisperModelEvent{Kind::failed, 0, 0, failed->error};
        // Ends the whole generator: after a failed encoder the decoder is not tried, and
        // allCompleted is not sent.
        co_return;
      }
      // An event of a kind not matched above yields nothing, and the loop moves on to the next.
      co_await ++it;
    }
  }
  co_yield WhisperModelEvent{Kind::allCompleted, 0, 0, std::nullopt};
}

}  // namespace zentu
