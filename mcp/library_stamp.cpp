// SPDX-License-Identifier: GPL-3.0-or-later
#include "mcp/library_stamp.h"

#include "app/services/library/database_service.h"

#include <QStringList>

namespace zentu::mcp {

QString readLibraryStamp(DatabaseService& database) {
  // The items per part come from the counts the library keeps (part_counts.h): two rows, sought
  // by their whole key (the table holds a row per capture time too), where counting the items or
  // the vectors passed over a million rows (60-130 ms) at each commit of the running program.
  const std::vector<SqlRow> rows = database.rawSelect(QStringLiteral(
      "SELECT (SELECT seq FROM sqlite_sequence WHERE name = 'media') AS media_sequence, "
      "(SELECT seq FROM sqlite_sequence WHERE name = 'embeddings') AS vector_sequence, "
      "(SELECT group_concat(part || ':' || n) FROM (SELECT part, n FROM media_part_counts "
      "WHERE part IN (0, 1) AND kind = 'all' AND value = '' ORDER BY part)) AS items, "
      "(SELECT group_concat(path, char(10)) FROM (SELECT path FROM scan_folders WHERE is_private = 1 "
      "ORDER BY path)) AS private_folders"));
  if (rows.empty()) return {};
  const SqlRow& row = rows.front();
  QStringList parts;
  for (const char* column : {"media_sequence", "vector_sequence"}) {
    parts << QString::number(row.integer(QString::fromLatin1(column)).value_or(-1));
  }
  for (const char* column : {"items", "private_folders"}) {
    parts << row.text(QString::fromLatin1(column)).value_or(QString());
  }
  // The folders' paths last and apart: no path can make two stamps alike.
  return parts.join(QLatin1Char(';'));
}

}  // namespace zentu::mcp
