// SPDX-License-Identifier: GPL-3.0-or-later
// The rows of a page of search results as the local MCP server answers with them: one statement
// over the page's ids, where a read per item cost milliseconds each on a page of hundreds.

#include "app/services/library/database_service.h"
#include "app/services/library/folder_clause.h"

#include <unordered_set>

namespace zentu {

std::vector<PublicResultRow> DatabaseService::getPublicResultRows(const std::vector<qint64>& mediaIds) {
  std::vector<qint64> once;
  std::unordered_set<qint64> seen;
  for (const qint64 id : mediaIds) {
    if (seen.insert(id).second) once.push_back(id);
  }
  if (once.empty()) return {};
  // Under a scan folder: the file is one of the folders' paths or lies inside one, as
  // resolveScanFolderPath tells it of a single path.
  Statement st(_db, QStringLiteral("SELECT m.*, EXISTS (SELECT 1 FROM scan_folders sf WHERE m.file_path = sf.path "
                                   "OR %1) AS under_scan_folder FROM json_each(?) j "
                                   "JOIN public_media m ON m.id = j.value ORDER BY j.key")
                        .arg(folderClause(QStringLiteral("m.file_path"), QStringLiteral("sf.path"))));
  st.bindAll(idListJson(once));
  std::vector<PublicResultRow> rows;
  rows.reserve(once.size());
  while (st.step()) {
    const SqlRow row = st.row();
    const bool underScanFolder = row.integer(QStringLiteral("under_scan_folder")).value_or(0) != 0;
    rows.push_back(PublicResultRow{_rowToMedia(row), underScanFolder});
  }
  return rows;
}

}  // namespace zentu
