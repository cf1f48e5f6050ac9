#pragma once

// The figures of the Home page that walk the whole library (every item, video or vector), read
// together through one store so that a worker can read them off the UI thread.

#include "app/models/library_insights.h"

#include <QSet>
#include <QString>

namespace zentu {

class DatabaseService;

namespace home {

struct LibraryFigures {
  // Items without an embedding of the active model: what an upload run would send.
  qint64 pendingCount = 0;
  LibraryInsights insights;
  QSet<qint64> videoIds;
  // Vectors of another model than the search model remain: the index needs rebuilding.
  bool staleIndex = false;
};

// With `dropOlderVectors`, the vectors of other models are deleted first when every item has one
// of the search model (the store must then be writable).
LibraryFigures readLibraryFigures(DatabaseService& store, const QString& activeModelId, bool dropOlderVectors);

}  // namespace home
}  // namespace zentu
