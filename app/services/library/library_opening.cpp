// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/library/library_opening.h"

#include "app/services/library/sqlite.h"

#include <QMetaObject>

#include <sqlite3.h>

namespace zentu {
namespace {

// Virtual machine steps between two looks at the flag: a look costs a load, and a count of a
// million rows takes billions of steps.
constexpr int kStepsBetweenLooks = 1000;

int stopWhenCancelled(void* opening) { return static_cast<const LibraryOpening*>(opening)->cancelled() ? 1 : 0; }

}  // namespace

void LibraryOpening::onUpdateStarted(QObject* context, std::function<void()> started) {
  const std::lock_guard hold(_lock);
  _context = context;
  _started = std::move(started);
  if (_updating) _post();
}

void LibraryOpening::forget() {
  const std::lock_guard hold(_lock);
  _context = nullptr;
  _started = nullptr;
}

void LibraryOpening::updateStarts(bool newLibrary) {
  const std::lock_guard hold(_lock);
  if (_updating) return;
  _updating = true;
  _newLibrary = newLibrary;
  _post();
}

// Under the lock: the context cannot go between the look and the post, and a post queued for
// a context that goes later is dropped with it.
void LibraryOpening::_post() {
  if (_context == nullptr || !_started) return;
  QMetaObject::invokeMethod(_context, _started, Qt::QueuedConnection);
}

void LibraryOpening::throwIfCancelled() const {
  if (_cancelled) throw DatabaseException(SQLITE_INTERRUPT, QStringLiteral("the open was stopped"));
}

void LibraryOpening::watchStatementsOf(sqlite3* db) {
  sqlite3_progress_handler(db, kStepsBetweenLooks, &stopWhenCancelled, this);
}

void LibraryOpening::stopWatching(sqlite3* db) { sqlite3_progress_handler(db, 0, nullptr, nullptr); }

}  // namespace zentu
