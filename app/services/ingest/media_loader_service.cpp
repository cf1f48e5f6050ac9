// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/media_loader_service.h"

#include "app/services/ingest/exif_transfer.h"
#include "app/services/ingest/image_ops.h"
#include "app/services/ingest/image_orientation.h"
#include "app/utils/log.h"
#include "app/utils/native_path.h"
#include "app/utils/worker_outcome.h"
#include "shared/image_geometry.h"

#include <algorithm>

namespace zentu {
namespace {

const QString kMediaLoaderTag = QStringLiteral("media loader");

}  // namespace

PlatformMediaLoaderService::PlatformMediaLoaderService(std::shared_ptr<const HeicDecoder> heicDecoder)
    : _heicDecoder(std::move(heicDecoder)) {}

// Every step that takes time runs on a worker, the file read and the HEIC decode included, so
// the viewer stays responsive; the token is checked between the steps on the calling thread.
QCoro::Task<std::optional<QByteArray>> PlatformMediaLoaderService::loadOriginal(QString path, CancelToken token) {
  if (token.isCancelled()) co_return std::nullopt;
  // None for anything the file system refuses (missing, denied, not a plain file: a FIFO would
  // block the worker for good).
  std::optional<QByteArray> bytes = co_await runOnWorkerRethrowing([path] { return readPlainFile(path); });
  if (!bytes || token.isCancelled()) co_return std::nullopt;
  if (isHeicBytes(*bytes)) {
    if (!_heicDecoder) co_return std::nullopt;
    std::optional<QByteArray> jpeg =
        co_await runOnWorkerRethrowing([decoder = _heicDecoder, heic = *bytes] { return decoder->decodeToJpeg(heic); });
    if (!jpeg) {
      logError(kMediaLoaderTag, QStringLiteral("%1: the HEIC picture cannot be decoded").arg(path));
      co_return std::nullopt;
    }
    bytes = std::move(jpeg);
  }
  if (token.isCancelled()) co_return std::nullopt;
  std::optional<QByteArray> shown =
      co_await runOnWorkerRethrowing([args = DecodeArgs{*bytes, kMaxLongSide}] { return _decodeAndResize(args); });
  if (token.isCancelled()) co_return std::nullopt;
  co_return shown;
}

std::optional<QByteArray> PlatformMediaLoaderService::_decodeAndResize(const DecodeArgs& args) {
  ImageDecodeResult decoded = decodeImage(args.bytes);
  if (!decoded) {
    logError(kMediaLoaderTag, decoded.error);
    return std::nullopt;
  }
  QImage image = ensureUprightOrientation(std::move(*decoded.image)).image;
  if (image.width() == 0 || image.height() == 0) return std::nullopt;
  // Only ever shrunk: the viewer scales a small picture up on screen.
  const auto [width, height] = sizeWithinLongSide(image.width(), image.height(), args.maxLongSide);
  if (width != image.width() || height != image.height()) {
    image = toQImage(bicubicResize(rgbaView(asRgba(std::move(image))), width, height));
  }
  const QByteArray jpeg = encodeJpeg(image, kJpegQuality);
  if (jpeg.isEmpty()) return std::nullopt;
  return withExifOf(jpeg, args.bytes);
}

}  // namespace zentu
