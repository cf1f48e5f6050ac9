// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Rows for the caption, entity and place store tests: media in chosen folders with chosen
// times, folders with their switches, and one-line reads of single values.

#include "database_test_support.h"

#include <algorithm>

namespace zentu::testing {

// Builds library rows for tests by two routes. Media go through insertMedia, as a MediaItem filled
// from a MediaSpec, while folders, embeddings and single-column changes are raw SQL run through
// exec. The id that addMedia returns is what the column setters, column readers and addEmbedding
// take, so the media row comes first. All of them work on the one db of the base fixture.
struct MediaSpec {
  QString path;
  QString type = QStringLiteral("image");
  std::optional<qint64> dateTaken;
  std::optional<qint64> createdAt;
  std::optional<qint64> modifiedAt;
  qint64 indexedAt = 1'700'000'000;
  std::optional<double> latitude;
  std::optional<double> longitude;
  QString hash = QStringLiteral("h");
};

class LibraryRowsTest : public MemoryLibraryTest {
 protected:
  void exec(const QString& sql, const std::vector<SqlValue>& parameters = {}) { db->rawSelect(sql, parameters); }

  qint64 addMedia(const MediaSpec& spec) {
    MediaItem item = makeMedia(spec.path, spec.hash, spec.type, spec.indexedAt);
    item.metadata.dateTaken = spec.dateTaken;
    item.metadata.fileCreatedAt = spec.createdAt;
    item.metadata.fileModifiedAt = spec.modifiedAt;
    item.metadata.latitude = spec.latitude;
    item.metadata.longitude = spec.longitude;
    return db->insertMedia(item);
  }

  // Everything but path and type keeps its MediaSpec default, so media added this way share the
  // hash "h" and have no times or coordinates.
  qint64 addMedia(const QString& path, const QString& type = QStringLiteral("image")) {
    return addMedia(MediaSpec{.path = path, .type = type});
  }

  void addFolder(const QString& path, bool isPrivate, bool cloudIncluded) {
    exec(QStringLiteral("INSERT INTO scan_folders (path, added_at, is_private, cloud_included) VALUES (?, 1, ?, ?)"),
         {path, qint64{isPrivate}, qint64{cloudIncluded}});
  }

  void setColumn(qint64 mediaId, const char* column, const SqlValue& value) {
    // SQL can't bind a column name, so it is pasted into the text; the value and id stay bound.
    exec(QStringLiteral("UPDATE media SET %1 = ? WHERE id = ?").arg(QLatin1String(column)), {value, mediaId});
  }

  std::optional<qint64> intColumn(qint64 mediaId, const char* column) {
    const auto rows = db->rawSelect(QStringLiteral("SELECT %1 AS v FROM media WHERE id = ?").arg(QLatin1String(column)),
                                    {mediaId});
    // An id without a row gives nullopt rather than a failure.
    return rows.empty() ? std::nullopt : rows.front().integer(QStringLiteral("v"));
  }

  std::optional<QString> textColumn(qint64 mediaId, const char* column) {
    const auto rows = db->rawSelect(QStringLiteral("SELECT %1 AS v FROM media WHERE id = ?").arg(QLatin1String(column)),
                                    {mediaId});
    return rows.empty() ? std::nullopt : rows.front().text(QStringLiteral("v"));
  }

  void addEmbedding(qint64 mediaId, const QString& model = QStringLiteral("any-model")) {
    exec(QStringLiteral("INSERT INTO embeddings (media_id, model_id, embedding, created_at) VALUES (?, ?, x'', 1)"),
         {mediaId, model});
  }

  // Makes every later insert into `table` whose `column` equals `value` fail, so that a test
  // can break a multi-row write part-way.
  void failInsertsWhere(const char* table, const char* column, const QString& value) {
    // The trigger is temporary, so it ends with this connection. Its name comes from the table
    // alone, so a second call for the same table fails. ABORT undoes only the refused statement;
    // earlier ones in an open transaction stay until the caller rolls back.
    exec(QStringLiteral("CREATE TEMP TRIGGER fail_%1 BEFORE INSERT ON main.%1 WHEN new.%2 = '%3' "
                        "BEGIN SELECT RAISE(ABORT, 'refused by test'); END")
             .arg(QLatin1String(table), QLatin1String(column), value));
  }
};

template <typename T>
std::vector<T> sorted(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values;
}

// QSet has no fixed order, so ids are sorted before a test compares them: {3, 1, 2} gives 1, 2, 3.
inline std::vector<qint64> sortedIds(const QSet<qint64>& ids) {
  return sorted(std::vector<qint64>(ids.cbegin(), ids.cend()));
}

}  // namespace zentu::testing
