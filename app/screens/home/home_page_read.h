// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the Home page reads of the library to show itself: the recently viewed items of the media
// type in force, the recent searches, the folders, and whether the part on show holds an item. Read
// together through one store so that a worker reads them off the UI thread while the page shows
// its placeholders; each read takes a few milliseconds at any size (what walks the library is
// read with the figures, home_library_figures.h). The answer carries the question it answers, so
// that the page can drop an answer to a question it no longer asks (another part of the library,
// mode or media type).

#include "app/models/library_part.h"
#include "app/models/media_item.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace zentu {
class DatabaseService;
}

namespace zentu::home {

struct PageQuestion {
  LibraryPart part = LibraryPart::publicPart;
  // "ingested", "viewed" or "searches".
  QString recentsMode;
  // "image" or "video"; none: both.
  std::optional<QString> mediaType;
  bool operator==(const PageQuestion&) const = default;
};

struct PageRead {
  PageQuestion asked;
  // The recently viewed of the part and media type asked, for "viewed" only: the items of
  // "ingested" are the whole library's, read a page at a time (LibraryTimelineModel).
  std::vector<MediaItem> recentItems;
  // For "searches" only.
  QStringList recentSearches;
  bool shownPartHasItems = false;
  bool hasPrivateFolders = false;
  qint64 folderCount = 0;
  qint64 foldersAwaitingFirstScan = 0;
  bool hasPhotoLibraryFolder = false;
  QStringList privateFolderPaths;
};

PageRead readHomePage(DatabaseService& store, const PageQuestion& asked);

}  // namespace zentu::home
