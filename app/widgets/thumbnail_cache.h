// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Thumbnails for the recents grid and list, decoded on worker threads and kept in a bounded
// cache. Painting only ever asks the cache: a thumbnail that is not there yet is drawn as a
// placeholder and decoded in the background, and the cache says when it is ready. So scrolling
// through thousands of items never waits for a file.

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <deque>

namespace zentu {

// Reads the image at `path` scaled so that it covers `size`, then crops it to exactly `size`
// around its centre (cropped to fill), with its corners rounded by `cornerRadius` pixels
// (transparent outside). A null image when the file cannot be read. Rounding here, on the
// worker, spares the UI thread a clip path per tile per frame.
QImage decodeThumbnail(const QString& path, QSize size, int cornerRadius = 0);

class ThumbnailCache : public QObject {
  Q_OBJECT
 public:
  static constexpr int kDefaultWorkers = 2;
  static constexpr int kDefaultCacheKb = 64 * 1024;
  // Requests beyond this many waiting ones drop the oldest: those tiles have long left the screen.
  static constexpr size_t kMaxWaiting = 128;

  explicit ThumbnailCache(int workers = kDefaultWorkers, int cacheKb = kDefaultCacheKb, QObject* parent = nullptr);
  // Waits for the decodes in progress; their results are dropped.
  ~ThumbnailCache() override;

  // The thumbnail of `path` at `size` when it is cached; else a null pixmap, and the decode is
  // queued (newest request first). Never reads a file.
  QPixmap pixmap(const QString& path, QSize size, int cornerRadius = 0);
  // Forgets every size of `path`, e.g. after the file was rendered anew.
  void evict(const QString& path);

  // The file could not be read (missing or not an image): draw the broken-image mark.
  bool isUnreadable(const QString& path) const { return _failed.contains(path); }
  int decodesStarted() const { return _decodesStarted; }

 Q_SIGNALS:
  // A thumbnail of `path` is ready (or could not be read) and may be asked for again.
  void ready(const QString& path);

 private:
  struct Request {
    QString path;
    QSize size;
    int cornerRadius = 0;
  };
  static QString _key(const QString& path, QSize size, int cornerRadius);
  void _pump();
  void _finished(const QString& key, const QString& path, const QImage& image);

  QThreadPool _pool;
  QCache<QString, QPixmap> _cache;
  QSet<QString> _failed;  // files that could not be read, not asked for again
  std::deque<Request> _waiting;
  QSet<QString> _waitingKeys;
  QSet<QString> _inFlight;
  int _decodesStarted = 0;
};

}  // namespace zentu
