// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/missing_private_folders.h"

#include "app/services/ingest/folder_paths.h"
#include "app/services/ingest/folders_not_found.h"
#include "app/services/ingest/scanner_service.h"

#include <algorithm>

namespace zentu {

// Finds the private folders a change at some path can reach, and which of them are absent from the
// disk. Folders are compared by clean absolute paths but handed back as stored.
QStringList MissingPrivateFolders::concerning(const QString& path, const std::vector<ScanFolder>& folders) {
  const QString clean = ScannerService::_absoluteCleanPath(path);
  QStringList found;
  for (const ScanFolder& folder : folders) {
    if (!folder.isPrivate) continue;
    const QString privateFolder = ScannerService::_absoluteCleanPath(folder.path);
    // Either direction counts: with a private folder /a/b, a change at /a reaches it from above
    // and one at /a/b/c from within.
    if (isUnderOrAt(clean, privateFolder) || isUnderOrAt(privateFolder, clean)) found << folder.path;
  }
  return found;
}

MissingPrivateFolders MissingPrivateFolders::lookUp(const QStringList& privateFolders) {
  MissingPrivateFolders missing;
  if (privateFolders.isEmpty()) return missing;
  missing._paths = foldersNotFound(privateFolders);
  for (const QString& path : missing._paths) missing._cleanPaths << ScannerService::_absoluteCleanPath(path);
  return missing;
}

// `path` is compared as given, so the caller must clean it first.
bool MissingPrivateFolders::hold(const QString& path) const {
  return std::any_of(_cleanPaths.cbegin(), _cleanPaths.cend(),
                     [&path](const QString& folder) { return isUnderOrAt(path, folder); });
}

}  // namespace zentu
