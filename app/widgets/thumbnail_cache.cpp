// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/thumbnail_cache.h"

#include <QImageReader>
#include <QMetaObject>
#include <QPainter>
#include <QRunnable>

#include <cmath>

namespace zentu {

// Decodes thumbnails on a thread pool and serves them to painting code from a cache bounded by
// cost. A request that misses joins the front of a waiting queue; _pump hands it to a worker, and
// _finished, back on the object's own thread, stores the pixmap, emits ready and pumps again. Sets
// of waiting and running keys keep repeated paints from queueing the same decode twice. The queue,
// sets and cache have no lock, so pixmap and evict must be called on the object's thread.
QImage decodeThumbnail(const QString& path, QSize size, int cornerRadius) {
  if (size.isEmpty()) return {};
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QSize full = reader.size();
  if (full.isValid() && !full.isEmpty()) {
    // Decoding at the shown size (JPEG scales while decoding) is what keeps this cheap.
    const double scale = std::max(static_cast<double>(size.width()) / full.width(),
                                  static_cast<double>(size.height()) / full.height());
    // Only shrinks: for a 4096x2048 image and a 128x128 target the scale is max(1/32, 1/16), so it
    // decodes at 256x128. Smaller images are enlarged after the read.
    if (scale < 1.0) {
      reader.setScaledSize(QSize(std::max(1, static_cast<int>(std::ceil(full.width() * scale))),
                                 std::max(1, static_cast<int>(std::ceil(full.height() * scale)))));
    }
  }
  QImage image = reader.read();
  if (image.isNull()) return {};
  if (image.size() != size) {
    image = image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // Cuts the overhang equally from both sides: 256x128 for a 128x128 target starts at x = 64.
    image = image.copy((image.width() - size.width()) / 2, (image.height() - size.height()) / 2, size.width(),
                       size.height());
  }
  image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (cornerRadius > 0) {
    QImage rounded(image.size(), QImage::Format_ARGB32_Premultiplied);
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(image));
    painter.drawRoundedRect(QRectF(rounded.rect()), cornerRadius, cornerRadius);
    painter.end();
    return rounded;
  }
  return image;
}

ThumbnailCache::ThumbnailCache(int workers, int cacheKb, QObject* parent) : QObject(parent) {
  _pool.setMaxThreadCount(std::max(1, workers));
  _cache.setMaxCost(cacheKb);
}

ThumbnailCache::~ThumbnailCache() {
  // Workers post their results to this object, so none may still be running when its members go.
  _pool.clear();
  _pool.waitForDone();
}

QString ThumbnailCache::_key(const QString& path, QSize size, int cornerRadius) {
  return path + QStringLiteral("@%1x%2r%3").arg(size.width()).arg(size.height()).arg(cornerRadius);
}

QPixmap ThumbnailCache::pixmap(const QString& path, QSize size, int cornerRadius) {
  // Failure is kept by path alone, so one failed decode stops requests for every size until evict.
  if (path.isEmpty() || size.isEmpty() || _failed.contains(path)) return {};
  const QString key = _key(path, size, cornerRadius);
  if (const QPixmap* cached = _cache.object(key)) return *cached;
  if (_inFlight.contains(key)) return {};
  if (_waitingKeys.contains(key)) return {};
  _waiting.push_front({path, size, cornerRadius});
  _waitingKeys.insert(key);
  while (_waiting.size() > kMaxWaiting) {
    // The key must go with its request, or this thumbnail would count as waiting for ever and
    // never be queued again.
    _waitingKeys.remove(_key(_waiting.back().path, _waiting.back().size, _waiting.back().cornerRadius));
    _waiting.pop_back();
  }
  _pump();
  return {};
}

void ThumbnailCache::evict(const QString& path) {
  const QString prefix = path + u'@';
  const QList<QString> keys = _cache.keys();
  for (const QString& key : keys) {
    if (key.startsWith(prefix)) _cache.remove(key);
  }
  _failed.remove(path);
}

// Starts decodes while workers are free, newest requests first.
void ThumbnailCache::_pump() {
  // A key stays in flight until _finished, so the surplus waits in _waiting, where newest-first
  // order and dropping still apply.
  while (!_waiting.empty() && _inFlight.size() < _pool.maxThreadCount()) {
    const Request request = _waiting.front();
    _waiting.pop_front();
    const QString key = _key(request.path, request.size, request.cornerRadius);
    _waitingKeys.remove(key);
    _inFlight.insert(key);
    ++_decodesStarted;
    _pool.start([this, request, key] {
      const QImage image = decodeThumbnail(request.path, request.size, request.cornerRadius);
      // Queued to this object's thread; dropped with the object (its destructor waits for us).
      QMetaObject::invokeMethod(
          this, [this, key, path = request.path, image] { _finished(key, path, image); }, Qt::QueuedConnection);
    });
  }
}

// The pixmap is made here, on the UI thread, from the decoded image: a copy, not a decode.
void ThumbnailCache::_finished(const QString& key, const QString& path, const QImage& image) {
  _inFlight.remove(key);
  if (image.isNull()) {
    _failed.insert(path);
  } else {
    // Cost is in KB, at least 1: 128x128 at 4 bytes a pixel costs 64, so the default cache holds
    // 1024 of them.
    const int costKb = std::max<qsizetype>(1, image.sizeInBytes() / 1024);
    _cache.insert(key, new QPixmap(QPixmap::fromImage(image)), costKb);
  }
  emit ready(path);
  _pump();
}

}  // namespace zentu
