// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The figures of the Home page that walk the whole library (every item, video or vector), read
// together through one store so that a worker can read them off the UI thread. The counts and
// videos, and the insights' people, places, countries and trips, are of the part of the library
// on show (public, or private in private mode), so that the page never counts what it does not
// show; the pending count and the index's state are of the public part, the only one uploaded.

#include "app/models/library_insights.h"
#include "app/models/library_part.h"
#include "app/services/library/database_service.h"

#include <QSet>
#include <QString>

namespace zentu::home {

struct LibraryFigures {
  LibraryPart part = LibraryPart::publicPart;
  MediaCounts shown;
  // Items without an embedding of the active model: what an upload run would send.
  qint64 pendingCount = 0;
  LibraryInsights insights;
  QSet<qint64> videoIds;
  // Vectors of another model than the search model remain: the index needs rebuilding.
  bool staleIndex = false;
  // Some item is hidden from the recently added list: "Restore removed items" is offered.
  bool someHiddenFromRecents = false;
};

// With `dropOlderVectors`, the vectors of other models are deleted first when every item has one
// of the search model (the store must then be writable).
LibraryFigures readLibraryFigures(DatabaseService& store, LibraryPart part, const QString& activeModelId,
                                  bool dropOlderVectors);

}  // namespace zentu::home
