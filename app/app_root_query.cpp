// SPDX-License-Identifier: GPL-3.0-or-later
// The composition root's part in semantic search: the query text model, the text encoder the
// search service holds, and the diagnostic probes of that encoder.

#include "app/app_root.h"

#include "app/services/cloud/auth_service.h"
#include "app/services/inference/model_download_service.h"
#include "app/services/inference/query_tokenizer_asset.h"
#include "app/services/inference/text_encoder_service.h"
#include "app/services/query/search_service.h"
#include "app/services/query/visual_similarity.h"
#include "app/utils/log.h"
#include "app/utils/worker_outcome.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentu {
namespace {

const QString kReproTag = QStringLiteral("#177 repro");

// The leak probe's dispose: shorter than the handshake limit, since its worker is already dead.
constexpr qint64 kLeakProbeDisposeMs = 2'000;

// The holder's release of one encoder: its dispose, answered by what the dispose recorded.
QCoro::Task<QString> disposeEncoder(std::shared_ptr<TextEncoderService> encoder, const TextEncoderProcess* process) {
  co_await encoder->dispose();
  co_return QString::fromStdString(process->lastDisposeOutcome().value_or(std::string()));
}

QCoro::Task<std::vector<float>> encodeText(TextEncoderService& encoder, const SigLIP2Tokenizer& tokenizer,
                                           const char* text) {
  std::vector<float> vector = co_await encoder.encode(tokenizer.encode(text));
  co_return vector;
}

}  // namespace

void AppRoot::_releaseEncoderAtSignOut() {
  _wasSignedInForEncoder = _auth->isAuthenticated();
  // Signing out releases the text encoder; the next search service spawns a fresh one.
  connect(_auth.get(), &AuthService::changed, this, [this] {
    const bool signedIn = _auth->isAuthenticated();
    if (_wasSignedInForEncoder && !signedIn) {
      _startJob(QStringLiteral("encoder release at sign-out"), [this] { return _encoderHolder.disposeCurrent(); });
    }
    _wasSignedInForEncoder = signedIn;
  });
}

QCoro::Task<bool> AppRoot::isTextModelDownloaded() {
  const bool downloaded = co_await _textModel->isDownloaded(true);
  co_return downloaded;
}

QCoro::AsyncGenerator<DownloadEvent> AppRoot::downloadTextModel() { return _textModel->download(); }

QCoro::Task<std::unique_ptr<SearchService>> AppRoot::createSearchService() {
  QPointer<AppRoot> guard(this);
  if (!_queryTokenizer) {
    // Read and parsed on a worker: a real tokenizer's description is megabytes of JSON, and this
    // runs on the UI thread while Home is built.
    std::shared_ptr<const SigLIP2Tokenizer> loaded = co_await runOnWorkerRethrowing(
        [assets = _host.assetsFolder()] { return loadQueryTokenizer(assets); }, kPromptWorkPriority);
    if (!guard) throw std::runtime_error("the application is closing");
    _queryTokenizer = std::move(loaded);
  }

  // At most one held encoder is live: the earlier one is shut down before the next starts.
  co_await _encoderHolder.disposeCurrent();
  if (!guard) throw std::runtime_error("the application is closing");
  const QString modelPath = _textModel->targetPath();
  std::shared_ptr<TextEncoderService> encoder =
      co_await TextEncoderService::spawn(modelPath.toStdString(), *_textEncoders);
  if (!guard) throw std::runtime_error("the application is closing");
  const TextEncoderProcess* process = _textEncoders.get();
  _encoderHolder.hold([encoder, process] { return disposeEncoder(encoder, process); });

  if (_flag(QStringLiteral("ZENTU_REPRO_ENCODE"))) {
    co_await _reproEncode(*encoder);
    if (!guard) throw std::runtime_error("the application is closing");
  }
  if (_flag(QStringLiteral("ZENTU_REPRO_LEAK"))) {
    co_await _reproLeak(modelPath);
    if (!guard) throw std::runtime_error("the application is closing");
  }
  std::unique_ptr<SearchService> search =
      co_await SearchService::load(*_store, makeQueryEncoder(_queryTokenizer, encoder), *_timers, _libraryReads.get());
  if (!guard) throw std::runtime_error("the application is closing");
  if (_visualSimilarity) {
    search->useVisualSimilarity(_visualSimilarity);
    // A failed read leaves "Find similar" to the picture-search vectors until the next reload.
    const std::shared_ptr<VisualSimilarity> visual = _visualSimilarity;
    try {
      co_await visual->reload();
    } catch (const std::exception& error) {
      logError(QStringLiteral("similar photos"),
               QStringLiteral("reading the pictures' features failed: %1").arg(QString::fromUtf8(error.what())));
    }
  }
  co_return search;
}

QCoro::Task<void> AppRoot::_reproEncode(TextEncoderService& encoder) {
  QPointer<AppRoot> guard(this);
  const std::shared_ptr<const SigLIP2Tokenizer> tokenizer = _queryTokenizer;
  for (const char* phrase : {"sun", "sunset", "sunset over the water"}) {
    const std::vector<float> vector = co_await encodeText(encoder, *tokenizer, phrase);
    if (!guard) co_return;
    _info(kReproTag, QStringLiteral("encoded \"%1\" dim=%2").arg(QString::fromUtf8(phrase)).arg(vector.size()));
  }
}

QCoro::Task<void> AppRoot::_reproLeak(QString modelPath) {
  QPointer<AppRoot> guard(this);
  // A second encoder whose worker dies without releasing its session, as a crashed or stuck
  // worker would: its dispose must time out, kill it anyway and bring the live count back.
  std::unique_ptr<TextEncoderService> leaked =
      co_await TextEncoderService::spawn(modelPath.toStdString(), *_textEncoders);
  if (!guard) co_return;
  const std::vector<float> probe = co_await encodeText(*leaked, *_queryTokenizer, "leak probe");
  if (!guard) co_return;
  (void)probe;
  leaked->killWorkerForTest();
  co_await leaked->dispose(kLeakProbeDisposeMs);
  if (!guard) co_return;
  _info(kReproTag, QStringLiteral("leaked un-released ORT session (timeout-kill path simulated); live=%1")
                       .arg(_workerCounts.live(WorkerKind::TextEncoder)));
}

}  // namespace zentu
