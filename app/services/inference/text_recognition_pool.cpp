// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/inference/text_recognition_pool.h"

#include "app/services/inference/text_recognizer.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

namespace zentu {

// A thread count of zero or less becomes one, so read() has at least one worker to start.
TextRecognitionPool::TextRecognitionPool(QString tessdataDir, QString language, int threads)
    : _tessdataDir(std::move(tessdataDir)), _language(std::move(language)), _threads(std::max(1, threads)) {
  // Loaded once here so that data that does not load is told before any item is taken.
  TextRecognizer probe(_tessdataDir, _language);
}

std::vector<TextRecognitionPool::Result> TextRecognitionPool::read(const std::vector<qint64>& mediaIds,
                                                                   const LoadPicture& load,
                                                                   const StopRequested& stopRequested) const {
  // One slot per id, sized before the threads start: each worker writes only the slots it claimed,
  // so no lock is needed and the input order is kept.
  std::vector<std::optional<Result>> answers(mediaIds.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    std::unique_ptr<TextRecognizer> recognizer;
    // The atomic counter gives each index to one thread. With 3 ids and 2 threads, indexes 0 to 2
    // are read, and 3 and 4 fail the bound and end the workers.
    for (std::size_t at = next++; at < mediaIds.size(); at = next++) {
      if (stopRequested && stopRequested()) return;
      Result result{mediaIds[at], std::nullopt, QString()};
      // An exception that left a thread's function would end the process, so each becomes the
      // item's error.
      try {
        // Made inside the try: a failed load is told on this item, and the next item tries again.
        if (!recognizer) recognizer = std::make_unique<TextRecognizer>(_tessdataDir, _language);
        const QImage picture = load(mediaIds[at]);
        if (picture.isNull()) {
          result.error = QStringLiteral("the picture could not be read");
        } else {
          result.words = recognizer->read(picture);
        }
      } catch (const std::exception& error) {
        result.error = QString::fromUtf8(error.what());
      } catch (...) {
        result.error = QStringLiteral("unknown failure");
      }
      answers[at] = std::move(result);
    }
  };
  // An empty list still starts one thread, which finds nothing to do; 8 threads for 3 ids become
  // 3.
  const int count = std::min<int>(_threads, static_cast<int>(std::max<std::size_t>(mediaIds.size(), 1)));
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) threads.emplace_back(work);
  // The workers use this call's locals by reference, so they must all have ended before the
  // answers are gathered.
  for (std::thread& thread : threads) thread.join();

  std::vector<Result> results;
  for (std::optional<Result>& slot : answers) {
    // An empty slot is an item the stop left unread; it is dropped, not reported as failed.
    if (slot) results.push_back(std::move(*slot));
  }
  return results;
}

}  // namespace zentu
