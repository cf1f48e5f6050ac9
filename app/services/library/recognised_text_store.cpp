// SPDX-License-Identifier: GPL-3.0-or-later
// Text in photos: the words read in each item, its work queue and the full-text search over them.
// A private item's words are kept like its caption: in the same library, and found only by a
// search of the whole library or of the private part.

#include "app/services/library/database_service.h"
#include "app/services/library/folder_clause.h"
#include "app/services/library/statement_rows.h"
#include "app/utils/clock.h"
#include "app/utils/log.h"

namespace zentu {
namespace {

const QString kRecognisedTextTag = QStringLiteral("text-in-photos");

}  // namespace

void DatabaseService::storeRecognisedText(qint64 mediaId, const QString& language,
                                          const std::vector<RecognisedWord>& words) {
  Statement st(_db, QStringLiteral(
                        "INSERT INTO recognised_text (media_id, language, text, words, read_at) "
                        "SELECT id, ?, ?, ?, ? FROM media WHERE id = ? "
                        "ON CONFLICT(media_id) DO UPDATE SET language = excluded.language, text = excluded.text, "
                        "words = excluded.words, read_at = excluded.read_at"));
  st.bindAll(language, recognisedPlainText(words), recognisedWordsJson(words), _clock.nowMs(), mediaId);
  st.run();
}

std::optional<RecognisedText> DatabaseService::getRecognisedText(qint64 mediaId) {
  Statement st(_db, QStringLiteral("SELECT language, words, read_at FROM recognised_text WHERE media_id = ?"));
  st.bindAll(mediaId);
  if (!st.step()) return std::nullopt;
  std::optional<std::vector<RecognisedWord>> words = recognisedWordsFromJson(st.columnText(1));
  if (!words) {
    logError(kRecognisedTextTag, QStringLiteral("the stored words of item %1 are not a list").arg(mediaId));
    words.emplace();
  }
  return RecognisedText{mediaId, st.columnText(0), std::move(*words), st.columnInt64(2)};
}

std::vector<qint64> DatabaseService::getMediaMissingRecognisedText(qint64 limit, qint64 afterId) {
  // Photos, and videos by the frame they are shown by, not read yet: by id, so that a queue
  // interrupted anywhere takes up where it was.
  Statement st(_db, QStringLiteral(
                        "SELECT m.id FROM media m WHERE m.id > ? AND m.media_type IN ('image', 'video') "
                        "AND NOT EXISTS (SELECT 1 FROM recognised_text r WHERE r.media_id = m.id) "
                        "ORDER BY m.id LIMIT ?"));
  st.bindAll(afterId, limit);
  return idColumn(st);
}

qint64 DatabaseService::countMediaMissingRecognisedText() {
  Statement st(_db, QStringLiteral(
                        "SELECT COUNT(*) FROM media m WHERE m.media_type IN ('image', 'video') "
                        "AND NOT EXISTS (SELECT 1 FROM recognised_text r WHERE r.media_id = m.id)"));
  return st.step() ? st.columnInt64(0) : 0;
}

std::vector<qint64> DatabaseService::searchRecognisedTextByFts(const QString& ftsQuery,
                                                               const std::optional<QSet<qint64>>& candidateIds,
                                                               LibraryPart part) {
  std::vector<qint64> ids;
  for (const RecognisedTextMatch& match : matchRecognisedTextByFts(ftsQuery, candidateIds, part)) {
    ids.push_back(match.mediaId);
  }
  return ids;
}

std::vector<RecognisedTextMatch> DatabaseService::matchRecognisedTextByFts(const QString& ftsQuery,
                                                                           const std::optional<QSet<qint64>>& candidateIds,
                                                                           LibraryPart part) {
  const QString expression = ftsQuery.trimmed();
  if (expression.isEmpty() || (candidateIds && candidateIds->isEmpty())) return {};
  try {
    const bool wholeLibrary = part == LibraryPart::wholeLibrary;
    QString sql = QStringLiteral("SELECT recognised_text_fts.rowid, rank FROM recognised_text_fts");
    if (!wholeLibrary) sql += QStringLiteral(" JOIN media m ON m.id = recognised_text_fts.rowid");
    sql += QStringLiteral(" WHERE recognised_text_fts MATCH ?");
    if (!wholeLibrary) sql += QStringLiteral(" AND ") + libraryPartTest(QStringLiteral("m.file_path"), part);
    // Best first: BM25 weighs a word seen twice above one seen once, and one among few words
    // above one among many. Its values are negative, the best the most.
    sql += QStringLiteral(" ORDER BY rank");
    Statement st(_db, sql);
    st.bind(1, expression);
    // As the caption search: the candidates filter here, not as a rowid list inside SQLite.
    std::vector<RecognisedTextMatch> matches;
    double best = 0;
    while (st.step()) {
      const qint64 id = st.columnInt64(0);
      if (candidateIds && !candidateIds->contains(id)) continue;
      const double rank = st.columnDouble(1);
      if (matches.empty()) best = rank;
      matches.push_back(RecognisedTextMatch{id, best < 0 && rank < 0 ? rank / best : 1.0});
    }
    return matches;
  } catch (const DatabaseException& error) {
    logError(kRecognisedTextTag, QStringLiteral("text in photos search failed: %1").arg(error.message()));
    return {};
  }
}

}  // namespace zentu
