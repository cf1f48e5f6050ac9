// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/home_page_read.h"

#include "app/services/library/database_service.h"

#include <algorithm>

namespace zentu::home {

PageRead readHomePage(DatabaseService& store, const PageQuestion& asked) {
  PageRead read;
  read.asked = asked;
  const bool privatePart = asked.part == LibraryPart::privatePart;
  if (asked.recentsMode == QStringLiteral("viewed")) {
    read.recentItems = store.getRecentlyViewedMedia(asked.mediaType, privatePart);
  } else if (asked.recentsMode == QStringLiteral("searches")) {
    read.recentSearches = store.listRecentSearches();
  }
  // From the counts kept per part: a test of the items' paths would walk every public item before
  // the first private one.
  read.shownPartHasItems = store.countMediaIn(asked.part).items > 0;
  const std::vector<ScanFolder> folders = store.listScanFolders();
  read.folderCount = static_cast<qint64>(folders.size());
  read.foldersAwaitingFirstScan = store.getFoldersNeedingInitialScan().size();
  read.hasPhotoLibraryFolder =
      std::any_of(folders.begin(), folders.end(), [](const ScanFolder& f) { return f.isPhotoKitLibrary(); });
  for (const ScanFolder& folder : folders) {
    if (folder.isPrivate) read.privateFolderPaths << folder.path;
  }
  read.hasPrivateFolders = !read.privateFolderPaths.isEmpty();
  return read;
}

}  // namespace zentu::home
