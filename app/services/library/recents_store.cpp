// SPDX-License-Identifier: GPL-3.0-or-later
// The data behind the home screen's recent list: recent searches, when each item was last
// viewed, and the items hidden from the recently added list. Nothing here leaves the machine.

#include "app/services/library/folder_clause.h"
#include "app/services/library/database_service.h"
#include "app/services/library/statement_rows.h"
#include "app/utils/clock.h"

namespace zentu {
namespace {

constexpr qint64 kRecentSearchesKept = 20;
constexpr qint64 kRecentlyViewedShown = 50;
constexpr qsizetype kMinRecentSearchLength = 2;

// Selects either the private part of the library (items under a private folder) or the public
// part, by the same folder test as the public_media view.
QString privacyTest(bool privatePart) {
  return libraryPartTest(QStringLiteral("m.file_path"),
                         privatePart ? LibraryPart::privatePart : LibraryPart::publicPart);
}

}  // namespace

// ---- recent searches

void DatabaseService::recordRecentSearch(const QString& query) {
  const QString text = query.trimmed();
  // Counted in characters as people see them, so a lone emoji is one character.
  if (text.toUcs4().size() < kMinRecentSearchLength) return;
  // The upsert and the trim belong together: the table never holds more than the kept number.
  runInTransaction([&] {
    {
      Statement st(_db, QStringLiteral("INSERT INTO recent_searches (query, searched_at) VALUES (?, ?) "
                                       "ON CONFLICT(query) DO UPDATE SET searched_at = excluded.searched_at"));
      st.bindAll(text, _clock.nowSeconds());
      st.run();
    }
    Statement trim(_db, QStringLiteral("DELETE FROM recent_searches WHERE id NOT IN (SELECT id FROM recent_searches "
                                       "ORDER BY searched_at DESC, id DESC LIMIT ?)"));
    trim.bindAll(kRecentSearchesKept);
    trim.run();
  });
}

QStringList DatabaseService::listRecentSearches() {
  Statement st(_db, QStringLiteral("SELECT query FROM recent_searches ORDER BY searched_at DESC, id DESC LIMIT ?"));
  st.bindAll(kRecentSearchesKept);
  QStringList queries;
  while (st.step()) queries << st.columnText(0);
  return queries;
}

void DatabaseService::deleteRecentSearch(const QString& query) {
  Statement st(_db, QStringLiteral("DELETE FROM recent_searches WHERE query = ?"));
  st.bindAll(query.trimmed());
  st.run();
}

void DatabaseService::clearAllRecentSearches() {
  Statement st(_db, QStringLiteral("DELETE FROM recent_searches"));
  st.run();
}

// ---- viewing history

void DatabaseService::markMediaViewed(qint64 mediaId) {
  Statement st(_db, QStringLiteral("UPDATE media SET last_viewed_at = ? WHERE id = ?"));
  st.bindAll(_clock.nowSeconds(), mediaId);
  st.run();
}

void DatabaseService::clearMediaViewed(qint64 mediaId) {
  Statement st(_db, QStringLiteral("UPDATE media SET last_viewed_at = NULL WHERE id = ?"));
  st.bindAll(mediaId);
  st.run();
}

void DatabaseService::clearAllViewed() {
  Statement st(_db, QStringLiteral("UPDATE media SET last_viewed_at = NULL WHERE last_viewed_at IS NOT NULL"));
  st.run();
}

// The hidden flag belongs to the recently added list only; a viewed item is listed here anyway.
std::vector<MediaItem> DatabaseService::getRecentlyViewedMedia(const std::optional<QString>& mediaType,
                                                               bool privatePart) {
  QString sql = QStringLiteral("SELECT m.* FROM media m WHERE m.last_viewed_at IS NOT NULL AND ") + privacyTest(privatePart);
  if (mediaType) sql += QStringLiteral(" AND m.media_type = ?");
  sql += QStringLiteral(" ORDER BY m.last_viewed_at DESC, m.id DESC LIMIT ?");
  Statement st(_db, sql);
  int index = 0;
  if (mediaType) st.bind(++index, *mediaType);
  st.bind(++index, kRecentlyViewedShown);
  return mediaRows(st);
}

// ---- hiding from the recently added list

void DatabaseService::hideFromRecents(qint64 mediaId) {
  Statement st(_db, QStringLiteral("UPDATE media SET hidden_from_recents = 1 WHERE id = ?"));
  st.bindAll(mediaId);
  st.run();
}

void DatabaseService::hideAllFromRecents() {
  Statement st(_db, QStringLiteral("UPDATE media SET hidden_from_recents = 1"));
  st.run();
}

void DatabaseService::restoreHiddenFromRecents() {
  Statement st(_db, QStringLiteral("UPDATE media SET hidden_from_recents = 0 WHERE hidden_from_recents = 1"));
  st.run();
}

qint64 DatabaseService::countHiddenFromRecents() {
  Statement st(_db, QStringLiteral("SELECT COUNT(*) AS c FROM media WHERE hidden_from_recents = 1"));
  return st.step() ? st.columnInt64(0) : 0;
}

// Newest capture time first, falling back to the file's creation and modification times; an
// item with none of them sorts after all others (NULL is the smallest key), then by indexing
// time and id.
std::vector<MediaItem> DatabaseService::getRecentMediaByPrivacy(qint64 limit, const std::optional<QString>& mediaType,
                                                                bool privatePart) {
  QString sql = QStringLiteral("SELECT m.* FROM media m WHERE ") + privacyTest(privatePart);
  // The unary plus keeps the planner on the ordered recents index: the type index would make
  // it read and sort every item of the type to return 50.
  if (mediaType) sql += QStringLiteral(" AND +m.media_type = ?");
  sql += QStringLiteral(
      " AND m.hidden_from_recents = 0 ORDER BY COALESCE(m.date_taken, m.file_created_at, m.file_modified_at) DESC, "
      "m.indexed_at DESC, m.id DESC LIMIT ? OFFSET ?");
  Statement st(_db, sql);
  int index = 0;
  if (mediaType) st.bind(++index, *mediaType);
  st.bind(++index, limit);
  st.bind(++index, qint64{0});
  return mediaRows(st);
}

}  // namespace zentu
