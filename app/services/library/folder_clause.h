#pragma once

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

}  // namespace zentu
