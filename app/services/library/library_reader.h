// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reads of the library that someone waits on (a search's candidates and text matches), done on a
// thread of their own through one read-only connection kept from read to read. The store of the
// UI thread must not run them: a broad search over a large library reads for tens to hundreds of
// milliseconds. A connection opened for each read (off_thread_library.h) would start with an
// empty page cache every time, and such a search then reads its pages from the file again: 10 to
// 25 ms more per search at a million items. Reads run one at a time, in the order asked.
//
// Each read sees the library as last committed, as any read of another connection does.

#include "app/services/library/database_service.h"
#include "app/utils/worker_outcome.h"

#include <QString>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace zentu {

class Clock;

class LibraryReader {
 public:
  // The library file at `path`, opened at the first read (again after a failed open, and once the
  // file was deleted and made anew). `clock` must outlive the reader.
  LibraryReader(QString path, const Clock& clock);
  // Waits for the read running; the reads queued behind it run first too.
  ~LibraryReader();
  LibraryReader(const LibraryReader&) = delete;
  LibraryReader& operator=(const LibraryReader&) = delete;

  // `work` done on the reader's connection; its result, or its exception (a failed open's too).
  template <typename Work>
  QCoro::Task<std::invoke_result_t<Work&, DatabaseService&>> read(Work work) {
    auto onThread = [this, work = std::move(work)]() mutable { return work(_connectionOnThread()); };
    if constexpr (std::is_void_v<std::invoke_result_t<Work&, DatabaseService&>>) {
      co_await runOnWorkerRethrowing(std::move(onThread), kPromptWorkPriority, &_thread);
    } else {
      auto result = co_await runOnWorkerRethrowing(std::move(onThread), kPromptWorkPriority, &_thread);
      co_return result;
    }
  }

 private:
  // The connection, opened when missing. Called by the reads alone, which run one at a time.
  DatabaseService& _connectionOnThread();

  const QString _path;
  const Clock& _clock;
  std::unique_ptr<DatabaseService> _connection;
  // One thread, so that the reads never overlap on the connection.
  QThreadPool _thread;
};

}  // namespace zentu
