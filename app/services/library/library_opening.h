// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An open of the library on a worker, as the thread that waits for it sees it. After an upgrade
// the open may have to bring the library up to date (a numbered step that rewrites or counts
// rows, or a new index over them): seconds on a large library, which the waiting side hears of
// so that it can tell the user. The waiting side may also stop the open, say when the user
// closes the window: the update then rolls back whole, and the next open runs it again.

#include <QObject>

#include <atomic>
#include <functional>
#include <mutex>

struct sqlite3;

namespace zentu {

class LibraryOpening {
 public:
  // `started` runs once on `context`'s thread when the update starts (queued at once when it
  // already has). The context calls forget() before it goes.
  void onUpdateStarted(QObject* context, std::function<void()> started);
  // Nothing is posted to the context any more; the open goes on.
  void forget();
  // Asks the open to stop at its next step: what it wrote is rolled back and it fails with
  // SQLITE_INTERRUPT. Safe on any thread.
  void cancel() { _cancelled = true; }
  bool cancelled() const { return _cancelled; }

  // ---- The open's side, on its worker

  // The open starts to update the library (`newLibrary`: to make its tables in a new file): tells
  // the waiting side, the first time.
  void updateStarts(bool newLibrary = false);
  // Whether the update under way makes a new library; read after the waiting side was told.
  bool makesNewLibrary() const { return _newLibrary; }
  // Throws SQLITE_INTERRUPT once cancel() was asked.
  void throwIfCancelled() const;
  // While the open runs, SQLite stops any statement of `db` soon after cancel() (a long count
  // has no step boundary to wait for); off again with nullptr.
  void watchStatementsOf(sqlite3* db);
  static void stopWatching(sqlite3* db);
  // Run on the worker inside the update's transaction, before its numbered steps: tests hold
  // the update there, or make it fail.
  std::function<void()> whileUpdating;

 private:
  void _post();

  std::mutex _lock;
  QObject* _context = nullptr;
  std::function<void()> _started;
  bool _updating = false;
  std::atomic<bool> _newLibrary = false;
  std::atomic<bool> _cancelled = false;
};

}  // namespace zentu
