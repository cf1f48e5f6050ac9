// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The detail panel's picture: a photo's source file decoded (HEIC through the HEIC decoder),
// turned upright, limited to a long side of 2,400 pixels and handed back as JPEG. A load can be
// abandoned through its CancelToken when the user moves on to another item.

#include "app/services/ingest/heic_decoder.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <memory>
#include <optional>

namespace zentu {

// A flag shared by the copies of one token: false when made, true for good once cancelled.
// Cancelling does not stop work under way; the load only gives none at its next check.
class CancelToken {
 public:
  CancelToken() : _cancelled(std::make_shared<std::atomic<bool>>(false)) {}
  void cancel() { _cancelled->store(true); }
  bool isCancelled() const { return _cancelled->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> _cancelled;
};

class MediaLoaderService {
 public:
  virtual ~MediaLoaderService() = default;
  // JPEG bytes of the picture at `path`, or none when the token is cancelled, the file cannot be
  // read, or its picture cannot be decoded. Only unexpected failures (not of the file system or
  // of the picture) reach the caller.
  virtual QCoro::Task<std::optional<QByteArray>> loadOriginal(QString path, CancelToken token) = 0;
};

class PlatformMediaLoaderService final : public MediaLoaderService {
 public:
  static constexpr int kMaxLongSide = 2400;
  static constexpr int kJpegQuality = 90;

  // What the worker step gets: the picture's bytes and the longest side it may keep.
  struct DecodeArgs {
    QByteArray bytes;
    int maxLongSide = kMaxLongSide;
  };

  explicit PlatformMediaLoaderService(std::shared_ptr<const HeicDecoder> heicDecoder);

  QCoro::Task<std::optional<QByteArray>> loadOriginal(QString path, CancelToken token) override;

  // Decodes by content, turns upright, shrinks (never enlarges) to the long side bicubically and
  // encodes JPEG quality 90 that keeps the source's other EXIF data but not its orientation.
  // None when the bytes do not decode. Synchronous: runs on a worker.
  static std::optional<QByteArray> _decodeAndResize(const DecodeArgs& args);

 private:
  std::shared_ptr<const HeicDecoder> _heicDecoder;
};

}  // namespace zentu
