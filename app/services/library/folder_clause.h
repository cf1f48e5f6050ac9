// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/models/library_part.h"

#include <QString>

namespace zentu {

// The SQL test "the file at fileColumn lies inside the folder at folderColumn": the file's path
// is the folder's path followed by a forward slash or a backslash and anything after it.
// The comparison is exact, as paths are on Linux: letter case counts, '_' and '%' are plain
// characters, and a trailing separator on the stored folder path is tolerated. A file whose
// path equals the folder's own path is not inside it.
inline QString folderClause(const QString& fileColumn, const QString& folderColumn) {
  const QString folder = QStringLiteral("rtrim(%1, '/\\')").arg(folderColumn);
  return QStringLiteral("substr(%1, 1, length(%2) + 1) IN (%2 || '/', %2 || '\\')").arg(fileColumn, folder);
}

// folderClause's test as two ranges of an index on fileColumn: the paths that start with F + "/"
// are those from F + "/" up to, not including, F + "0" in SQLite's binary text order, and
// likewise F + "\" up to F + "]".
inline QString folderRangeClause(const QString& fileColumn, const QString& folderColumn) {
  const QString trimmed = QStringLiteral("rtrim(%1, '/\\')").arg(folderColumn);
  return QStringLiteral("((%1 >= %2 || '/' AND %1 < %2 || '0') OR (%1 >= %2 || '\\' AND %1 < %2 || ']'))")
      .arg(fileColumn, trimmed);
}

// The SQL test "the file at fileColumn lies in this part of the library": inside some private
// scan folder for the private part, inside none for the public part (the test of the
// public_media view), always true for the whole library. The folders are read as `sf`.
inline QString libraryPartTest(const QString& fileColumn, LibraryPart part) {
  if (part == LibraryPart::wholeLibrary) return QStringLiteral("1");
  return QStringLiteral("%1EXISTS (SELECT 1 FROM scan_folders sf WHERE sf.is_private = 1 AND %2)")
      .arg(part == LibraryPart::privatePart ? QString() : QStringLiteral("NOT "),
           folderClause(fileColumn, QStringLiteral("sf.path")));
}

// The ids of the media inside some private scan folder, as a subquery: the rows in each private
// folder's ranges of the path index (folderRangeClause), found by a few seeks and gathered once,
// where libraryPartTest reads the folders again for every row it tests.
inline QString privateMediaIds() {
  return QStringLiteral("SELECT pm.id FROM scan_folders sf CROSS JOIN media pm WHERE sf.is_private = 1 AND %1")
      .arg(folderRangeClause(QStringLiteral("pm.file_path"), QStringLiteral("sf.path")));
}

// The SQL test "the item whose id is at idColumn lies in this part of the library", the same
// test as libraryPartTest's through privateMediaIds: for queries over many rows.
inline QString mediaIdInPart(const QString& idColumn, LibraryPart part) {
  if (part == LibraryPart::wholeLibrary) return QStringLiteral("1");
  return QStringLiteral("%1 %2IN (%3)")
      .arg(idColumn, part == LibraryPart::publicPart ? QStringLiteral("NOT ") : QString(), privateMediaIds());
}

// The rows of linkTable (a table of media_id and another key) whose item lies in this part of
// the library, read as `lk`, as a FROM and WHERE clause: what a side of the library counts of its
// countries and trips is taken from its items when it is read, so that a lock, an unlock, a
// removal or a move of a folder shows in it at once. For reads of every link: the private items
// are gathered once per statement. (The links go with their items, so every link has its item.)
inline QString linksInPart(const QString& linkTable, LibraryPart part) {
  return QStringLiteral("%1 lk WHERE %2").arg(linkTable, mediaIdInPart(QStringLiteral("lk.media_id"), part));
}

// The SQL test "the file at fileColumn may go to the cloud": it lies in the public part and
// inside some folder that the cloud mode includes. Every query whose rows are sent to the cloud
// for the cloud mode splices this test, so that nothing of a private or unshared folder is sent.
inline QString cloudSharedTest(const QString& fileColumn) {
  return QStringLiteral("(%1 AND EXISTS (SELECT 1 FROM scan_folders sf WHERE sf.cloud_included = 1 "
                        "AND sf.is_private = 0 AND %2))")
      .arg(libraryPartTest(fileColumn, LibraryPart::publicPart), folderClause(fileColumn, QStringLiteral("sf.path")));
}

}  // namespace zentu
