// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reads the text of many items on a fixed number of threads, each with a Tesseract engine of its
// own (an engine is not safe to share). Each thread loads the next item's picture itself, reads
// it and lets it go before taking another, so at most one decoded picture per thread is held:
// memory stays bounded whatever the number of items. The call blocks: the queue makes it from a
// worker, never from the UI thread.

#include "app/models/recognised_text.h"

#include <QImage>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace zentu {

class TextRecognitionPool {
 public:
  // The picture of an item, decoded; a null image for one that cannot be read. Called on the
  // pool's threads, several at once.
  using LoadPicture = std::function<QImage(qint64 mediaId)>;
  // Asked between items; true ends the reading (the items not taken get no result).
  using StopRequested = std::function<bool()>;

  struct Result {
    qint64 mediaId = 0;
    // None when the item's picture could not be loaded or read; `error` then says why.
    std::optional<std::vector<RecognisedWord>> words;
    QString error;
  };

  // Throws TextRecognitionLoadError at once when the language data does not load.
  TextRecognitionPool(QString tessdataDir, QString language, int threads);

  // One result per item taken, in the order the items were given. One item that fails (its
  // picture missing or damaged, its loader throwing) fails alone.
  std::vector<Result> read(const std::vector<qint64>& mediaIds, const LoadPicture& load,
                           const StopRequested& stopRequested = {}) const;

  int threads() const { return _threads; }
  const QString& language() const { return _language; }

 private:
  QString _tessdataDir;
  QString _language;
  int _threads;
};

}  // namespace zentu
