// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The three actions with which a screen starts semantic search, made by the composition root and
// handed to the screen through its constructor: whether the text model is on disk and proven,
// fetching it, and building a search service over the library with a fresh text encoder.

#include "app/services/inference/model_download_service.h"
#include "app/services/query/search_service.h"

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace zentu {

// Yes when the text model's file is there with its size and digest (a stamp or a hash proves it).
using IsTextModelDownloaded = std::function<QCoro::Task<bool>()>;
// The download of the text model as its events; dropping the stream stops it.
using DownloadTextModel = std::function<QCoro::AsyncGenerator<DownloadEvent>()>;
// Releases the previous text encoder, starts a new one on the downloaded model and loads the
// search index with it. Fails with TextEncoderLoadException when the model cannot be loaded.
using CreateSearchService = std::function<QCoro::Task<std::unique_ptr<SearchService>>()>;

}  // namespace zentu
