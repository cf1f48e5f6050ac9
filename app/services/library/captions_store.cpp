// SPDX-License-Identifier: GPL-3.0-or-later
// Captions and transcripts: their work queues, their two-way cloud state, and the full-text
// searches over both.

#include "app/services/library/folder_clause.h"
#include "app/services/library/row_values.h"
#include "app/services/library/database_service.h"
#include "app/services/library/statement_rows.h"
#include "app/utils/clock.h"
#include "app/utils/log.h"
#include "shared/caption_text.h"

#include <sqlite3.h>

namespace zentu {
namespace {

// Reads and updates the media, transcript and full-text tables, with flags in the media row
// deciding which work list an item appears in. A caption or transcript written locally clears its
// synced flag, so a cloud work list can offer it until the matching mark method sets the flag. One
// pulled from the cloud is stored as already synced and is not sent back. Storing a transcript
// also resets the failure count and retry time that the transcription queue reads. The searches
// take an expression that ftsAllOf or ftsAnyOf can build, and a database error in them is logged
// and gives no matches.
const QString kFtsTag = QStringLiteral("fts");

// Matched terms are marked with two private-use characters first and turned into tags only
// after the rest of the text has been escaped, so text inside a transcript can never pose as
// markup.
constexpr char16_t kMarkOpen = u'\uE000';
constexpr char16_t kMarkClose = u'\uE001';

// The view passed on points into the local UTF-8 buffer, so that buffer has to stay alive for the
// whole call.
bool captionHasQuotedText(const QString& caption) {
  const QByteArray utf8 = caption.toUtf8();
  return captionHasText(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

// The rows of a cloud work list: synced, visible, under a folder the cloud mode includes.
QString cloudWorkListSql(const QString& columns, const QString& condition) {
  // The condition is put in without parentheses, so one with an OR at its top level must bring its
  // own. Callers bind only the limit; a placeholder inside the condition would come before it and
  // shift the numbering. Both the condition and the columns must use the alias m.
  return QStringLiteral(
             "SELECT %1 FROM public_media m WHERE m.cloud_synced = 1 AND %2 AND %3 "
             "ORDER BY COALESCE(m.date_taken, m.file_created_at) DESC, m.indexed_at DESC LIMIT ?")
      .arg(columns, condition, cloudSharedTest(QStringLiteral("m.file_path")));
}

// Reads by position: the query must select the file hash first and the media id second.
std::vector<MediaHashRef> hashRefs(Statement& st) {
  std::vector<MediaHashRef> refs;
  while (st.step()) refs.push_back(MediaHashRef{st.columnText(0), st.columnInt64(1)});
  return refs;
}

// Escapes the snippet's text and turns the match marks into "<b>" and "</b>". A mark out of
// turn (which only text that itself holds these characters can cause) is dropped, and an open
// mark is always closed, so the fragment stays well formed.
QString snippetMarkup(const QString& marked) {
  QString html;
  html.reserve(marked.size() + 16);
  // Tracks whether a bold tag is open, so that two opening marks in a row give one tag and a
  // closing mark without an opening one gives none.
  bool open = false;
  for (const QChar c : marked) {
    if (c == kMarkOpen) {
      if (!open) html += QStringLiteral("<b>");
      open = true;
    } else if (c == kMarkClose) {
      if (open) html += QStringLiteral("</b>");
      open = false;
    } else if (c == u'<') {
      html += QStringLiteral("&lt;");
    } else if (c == u'>') {
      html += QStringLiteral("&gt;");
    } else if (c == u'&') {
      html += QStringLiteral("&amp;");
    } else if (c == u'"') {
      html += QStringLiteral("&quot;");
    } else {
      html += c;
    }
  }
  if (open) html += QStringLiteral("</b>");
  return html;
}

// Builds a full-text expression from user terms, each quoted as a phrase. With " AND ", the terms
// cat, -- and dog become "cat" AND "dog". If no term is left the result is empty, which both
// searches answer with no matches.
QString joinPhrases(const QStringList& terms, const QString& op) {
  QStringList phrases;
  for (const QString& term : terms) {
    // A term of punctuation alone holds no word to look for, so it is left out together with its
    // operator.
    if (std::any_of(term.cbegin(), term.cend(), [](QChar c) { return c.isLetterOrNumber(); })) {
      phrases << DatabaseService::ftsPhrase(term);
    }
  }
  return phrases.join(op);
}

}  // namespace

// ---- captions

std::optional<QString> DatabaseService::getCaption(qint64 mediaId) {
  Statement st(_db, QStringLiteral("SELECT caption FROM media WHERE id = ?"));
  st.bindAll(mediaId);
  // An unknown id and a missing caption look the same to the caller, while an empty stored caption
  // still comes back as a value.
  if (!st.step() || st.isNull(0)) return std::nullopt;
  return st.columnText(0);
}

// Counts over the whole media table, not just the public part.
qint64 DatabaseService::countCaptionedMedia() {
  Statement st(_db, QStringLiteral("SELECT COUNT(*) FROM media WHERE caption IS NOT NULL"));
  return st.step() ? st.columnInt64(0) : 0;
}

// Items qualify only once they have an embedding, and those with the highest priority score come
// first. The id settles equal scores, so the order stays the same between calls.
std::vector<qint64> DatabaseService::getMediaMissingCaptionsPrioritized(qint64 limit, CaptionScope scope) {
  // Any scope other than cloudShared falls back to the public part of the library.
  const QString inScope = scope == CaptionScope::cloudShared
                              ? cloudSharedTest(QStringLiteral("m.file_path"))
                              : libraryPartTest(QStringLiteral("m.file_path"), LibraryPart::publicPart);
  Statement st(_db, QStringLiteral(
                        "SELECT m.id FROM media m WHERE m.caption IS NULL "
                        "AND EXISTS (SELECT 1 FROM embeddings e WHERE e.media_id = m.id) AND %1 "
                        "ORDER BY m.caption_priority_score DESC, m.id ASC LIMIT ?")
                        .arg(inScope));
  st.bindAll(limit);
  return idColumn(st);
}

bool DatabaseService::isCaptionRefreshPending(qint64 mediaId) {
  Statement st(_db, QStringLiteral("SELECT caption_refresh_pending FROM media WHERE id = ?"));
  st.bindAll(mediaId);
  // An unknown id or a null flag counts as not pending.
  return st.step() && !st.isNull(0) && st.columnInt64(0) == 1;
}

// Overwrites whatever caption is there and settles a pending refresh. Clearing
// cloud_caption_synced puts the item on the list of getCaptionsNotSyncedToCloud, if it is shared
// with the cloud. caption_has_text is derived from the caption, so the two must be written
// together.
void DatabaseService::updateCaption(qint64 mediaId, const QString& caption) {
  Statement st(_db, QStringLiteral(
                        "UPDATE media SET caption = ?, caption_has_text = ?, caption_refresh_pending = 0, "
                        "cloud_caption_synced = 0 WHERE id = ?"));
  st.bindAll(caption, captionHasQuotedText(caption), mediaId);
  st.run();
}

// Stores a cloud caption only where there is still none and no refresh is pending. The test sits
// in the UPDATE itself, so a caption made locally after the pull list was read is kept. The synced
// flag is set because the cloud already holds this text.
bool DatabaseService::applyPulledCaption(qint64 mediaId, const QString& caption, const QString& captionSource) {
  Statement st(_db, QStringLiteral(
                        "UPDATE media SET caption = ?, caption_has_text = ?, caption_source = ?, "
                        "cloud_caption_synced = 1 WHERE id = ? AND caption IS NULL AND caption_refresh_pending = 0"));
  st.bindAll(caption, captionHasQuotedText(caption), captionSource, mediaId);
  st.run();
  // The count belongs to the connection's latest write, so it must be read before another
  // statement changes rows. Zero means that the guard, or an unknown id, kept the caption out.
  return sqlite3_changes(_db.handle()) > 0;
}

// Uses the same two conditions that guard applyPulledCaption, so an item is not asked for when its
// answer would be turned down. Keep the two in step.
std::vector<MediaHashRef> DatabaseService::getMediaNeedingCaptionPull(qint64 limit) {
  Statement st(_db, cloudWorkListSql(QStringLiteral("m.file_hash, m.id"),
                                     QStringLiteral("m.caption IS NULL AND m.caption_refresh_pending = 0")));
  st.bindAll(limit);
  return hashRefs(st);
}

// Selects whole rows, unlike the other cloud lists, because _rowToMedia builds a full item from
// each.
std::vector<MediaItem> DatabaseService::getCaptionsNotSyncedToCloud(qint64 limit) {
  Statement st(_db, cloudWorkListSql(QStringLiteral("m.*"),
                                     QStringLiteral("m.cloud_caption_synced = 0 AND m.caption IS NOT NULL")));
  st.bindAll(limit);
  std::vector<MediaItem> items;
  while (st.step()) items.push_back(_rowToMedia(st.row()));
  return items;
}

// Takes the item off the list of getCaptionsNotSyncedToCloud; the next updateCaption puts it back.
void DatabaseService::markCloudCaptionSynced(qint64 mediaId) {
  Statement st(_db, QStringLiteral("UPDATE media SET cloud_caption_synced = 1 WHERE id = ?"));
  st.bindAll(mediaId);
  st.run();
}

// ---- transcripts

namespace {

// One segment as the transcripts table stores it.
struct TranscriptRow {
  qint64 startMs;
  qint64 endMs;
  QString text;
  std::optional<QString> language;
  // Absent for a pulled transcript, whose segments are stored without this value.
  std::optional<double> noSpeechProb;
};

// Replaces the video's transcript with the given segments and sets its flags; the caller holds
// the transaction. source is absent for a transcript made on this computer.
void replaceTranscript(Connection& db, qint64 mediaId, const std::vector<TranscriptRow>& rows,
                       const std::optional<QString>& source, bool synced, qint64 nowMs) {
  // The old segments go first, so a shorter new transcript leaves none of them behind. With no new
  // segments the video ends up with an empty transcript that still counts as extracted, which
  // keeps a video without speech from being queued again.
  Statement clear(db, QStringLiteral("DELETE FROM transcripts WHERE media_id = ?"));
  clear.bindAll(mediaId);
  clear.run();
  Statement insert(db, QStringLiteral(
                           "INSERT INTO transcripts (media_id, segment_index, start_ms, end_ms, text, language, "
                           "no_speech_prob, created_at, source) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
  for (size_t i = 0; i < rows.size(); ++i) {
    // The segment index is the position in the list, so the caller's order is the order in which
    // getTranscriptForMedia returns the segments.
    const TranscriptRow& r = rows[i];
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    insert.reset();
    insert.bindAll(mediaId, static_cast<qint64>(i), r.startMs, r.endMs, r.text, r.language, r.noSpeechProb, nowMs,
                   source);
    insert.run();
  }
  // Success wipes the failure history too, so an earlier failed attempt leaves no count or retry
  // time behind.
  Statement mark(db, QStringLiteral("UPDATE media SET transcript_extracted = 1, transcript_synced = ?, "
                                    "transcript_failures = 0, transcript_retry_at = NULL WHERE id = ?"));
  mark.bindAll(synced, mediaId);
  mark.run();
}

}  // namespace

// Stores a transcript made on this computer: it has no source and is marked unsynced, so
// getTranscriptsNotSyncedToCloud can offer it for sending.
void DatabaseService::insertTranscriptSegments(qint64 mediaId, const std::vector<TranscriptSegmentInput>& segments) {
  std::vector<TranscriptRow> rows;
  rows.reserve(segments.size());
  for (const TranscriptSegmentInput& s : segments) rows.push_back({s.startMs, s.endMs, s.text, s.language, s.noSpeechProb});
  // Read once, so all segments of a transcript share one creation time.
  const qint64 now = _clock.nowMs();
  runInTransaction([&] { replaceTranscript(_db, mediaId, rows, std::nullopt, false, now); });
}

bool DatabaseService::applyPulledTranscript(qint64 mediaId, const std::vector<PulledTranscriptSegment>& segments) {
  {
    // The video may have left the library while its transcript was being fetched; without this
    // test, segments would be written for a media row that does not exist. The block ends the
    // reading statement before the transaction starts.
    Statement exists(_db, QStringLiteral("SELECT 1 FROM media WHERE id = ?"));
    exists.bindAll(mediaId);
    if (!exists.step()) return false;
  }
  std::vector<TranscriptRow> rows;
  rows.reserve(segments.size());
  for (const PulledTranscriptSegment& s : segments) rows.push_back({s.startMs, s.endMs, s.text, s.language, std::nullopt});
  const qint64 now = _clock.nowMs();
  // Replaces a transcript that is already there, unlike applyPulledCaption, which leaves an
  // existing caption alone.
  runInTransaction([&] { replaceTranscript(_db, mediaId, rows, QStringLiteral("cloud"), true, now); });
  return true;
}

std::vector<TranscriptSegmentRecord> DatabaseService::getTranscriptForMedia(qint64 mediaId) {
  Statement st(_db, QStringLiteral(
                        "SELECT id, media_id, segment_index, start_ms, end_ms, text, language, no_speech_prob "
                        "FROM transcripts WHERE media_id = ? ORDER BY segment_index"));
  st.bindAll(mediaId);
  std::vector<TranscriptSegmentRecord> segments;
  while (st.step()) {
    const SqlRow row = st.row();
    TranscriptSegmentRecord s;
    s.id = requiredIntegerColumn(row, QStringLiteral("id"));
    s.mediaId = requiredIntegerColumn(row, QStringLiteral("media_id"));
    s.segmentIndex = requiredIntegerColumn(row, QStringLiteral("segment_index"));
    s.startMs = requiredIntegerColumn(row, QStringLiteral("start_ms"));
    s.endMs = requiredIntegerColumn(row, QStringLiteral("end_ms"));
    s.text = requiredTextColumn(row, QStringLiteral("text"));
    // Language and speech probability may be null in the table and then stay absent in the record.
    s.language = row.text(QStringLiteral("language"));
    s.noSpeechProb = row.real(QStringLiteral("no_speech_prob"));
    segments.push_back(std::move(s));
  }
  return segments;
}

// True also for a transcript without segments, so it does not promise that getTranscriptForMedia
// returns anything.
bool DatabaseService::isTranscriptExtracted(qint64 mediaId) {
  Statement st(_db, QStringLiteral("SELECT transcript_extracted FROM media WHERE id = ?"));
  st.bindAll(mediaId);
  return st.step() && !st.isNull(0) && st.columnInt64(0) == 1;
}

namespace {

// Videos still to transcribe; a failed one waits for its retry time, and one without any was
// given up.
const char* const kTranscriptPending =
    "media_type = 'video' AND transcript_extracted = 0 AND video_poster_only = 0 "
    "AND (transcript_failures = 0 OR transcript_retry_at IS NOT NULL)";
// Takes the current time in milliseconds as its one parameter. With two failures and a retry time
// of 5000, a video is pending but not due at 4000, and due from 5000 on. A null retry time never
// passes the comparison.
const char* const kTranscriptDue = "(transcript_failures = 0 OR transcript_retry_at <= ?)";

}  // namespace

// Hands out the newest due videos, at most eight per call. The date falls back from the date taken
// to the file's creation and then its modification time.
std::vector<qint64> DatabaseService::getMediaMissingTranscripts() {
  Statement st(_db, QStringLiteral("SELECT id FROM media WHERE %1 AND %2 "
                                   "ORDER BY COALESCE(date_taken, file_created_at, file_modified_at) DESC, id DESC "
                                   "LIMIT ?")
                        .arg(QLatin1String(kTranscriptPending), QLatin1String(kTranscriptDue)));
  // The time belongs to the placeholder in kTranscriptDue, which comes before the limit in the
  // text.
  st.bindAll(_clock.nowMs(), qint64{8});
  return idColumn(st);
}

// Includes failed videos still waiting for their retry time, so it can be above zero while
// getMediaMissingTranscripts returns nothing.
qint64 DatabaseService::countMediaMissingTranscripts() {
  Statement st(_db, QStringLiteral("SELECT COUNT(*) FROM media WHERE %1").arg(QLatin1String(kTranscriptPending)));
  return st.step() ? st.columnInt64(0) : 0;
}

// Counts what could be transcribed right now; the difference from countMediaMissingTranscripts is
// the videos waiting for a retry.
qint64 DatabaseService::countMediaDueForTranscription() {
  Statement st(_db, QStringLiteral("SELECT COUNT(*) FROM media WHERE %1 AND %2")
                        .arg(QLatin1String(kTranscriptPending), QLatin1String(kTranscriptDue)));
  st.bindAll(_clock.nowMs());
  return st.step() ? st.columnInt64(0) : 0;
}

int DatabaseService::transcriptFailureCount(qint64 mediaId) {
  Statement st(_db, QStringLiteral("SELECT transcript_failures FROM media WHERE id = ?"));
  st.bindAll(mediaId);
  return st.step() ? static_cast<int>(st.columnInt64(0)) : 0;
}

// Passing no retry time gives the video up: with a failure counted and a null time it no longer
// matches kTranscriptPending. Storing a transcript later resets both values.
void DatabaseService::recordTranscriptFailure(qint64 mediaId, std::optional<qint64> retryAtMs) {
  Statement st(_db, QStringLiteral("UPDATE media SET transcript_failures = transcript_failures + 1, "
                                   "transcript_retry_at = ? WHERE id = ?"));
  st.bindAll(retryAtMs, mediaId);
  st.run();
}

TranscriptProgress DatabaseService::getTranscriptProgress() {
  // Each comparison yields 0 or 1, so the sums count rows. Two ordinary videos, one of them
  // transcribed, and one poster-only video give 1, 2 and 1. SUM over no rows is null, which
  // COALESCE turns into 0.
  Statement st(_db, QStringLiteral(
                        "SELECT COALESCE(SUM(transcript_extracted = 1 AND video_poster_only = 0), 0), "
                        "COALESCE(SUM(video_poster_only = 0), 0), COALESCE(SUM(video_poster_only = 1), 0) "
                        "FROM public_media WHERE media_type = 'video'"));
  if (!st.step()) return {};
  return TranscriptProgress{st.columnInt64(0), st.columnInt64(1), st.columnInt64(2)};
}

// Ignores the failure count and retry time, so a video given up locally can still get its
// transcript from the cloud.
std::vector<MediaHashRef> DatabaseService::getMediaNeedingTranscriptPull(qint64 limit) {
  Statement st(_db, cloudWorkListSql(QStringLiteral("m.file_hash, m.id"),
                                     QStringLiteral("m.media_type = 'video' AND m.transcript_extracted = 0")));
  st.bindAll(limit);
  return hashRefs(st);
}

std::vector<MediaHashRef> DatabaseService::getTranscriptsNotSyncedToCloud(qint64 limit) {
  Statement st(_db, cloudWorkListSql(QStringLiteral("m.file_hash, m.id"),
                                     QStringLiteral("m.media_type = 'video' AND m.transcript_extracted = 1 "
                                                    "AND m.transcript_synced = 0")));
  st.bindAll(limit);
  return hashRefs(st);
}

void DatabaseService::markTranscriptSynced(qint64 mediaId) {
  Statement st(_db, QStringLiteral("UPDATE media SET transcript_synced = 1 WHERE id = ?"));
  st.bindAll(mediaId);
  st.run();
}

// ---- full-text search

QString DatabaseService::ftsPhrase(const QString& term) {
  // Doubling the inner quotes keeps them part of the phrase: say "hi" becomes "say ""hi""". Inside
  // the quotes, words such as AND or signs such as * lose their meaning as query syntax.
  QString quoted = term;
  quoted.replace(u'"', QStringLiteral("\"\""));
  return u'"' + quoted + u'"';
}

QString DatabaseService::ftsAllOf(const QStringList& terms) { return joinPhrases(terms, QStringLiteral(" AND ")); }

QString DatabaseService::ftsAnyOf(const QStringList& terms) { return joinPhrases(terms, QStringLiteral(" OR ")); }

// Returns the ids of matching media without any ranking. Absent candidates mean no restriction,
// while an empty set means that nothing may match.
QSet<qint64> DatabaseService::searchCaptionsByFts(const QString& ftsQuery,
                                                  const std::optional<QSet<qint64>>& candidateIds, LibraryPart part) {
  const QString expression = ftsQuery.trimmed();
  if (expression.isEmpty() || (candidateIds && candidateIds->isEmpty())) return {};
  try {
    const bool wholeLibrary = part == LibraryPart::wholeLibrary;
    QString sql = QStringLiteral("SELECT media_fts.rowid FROM media_fts");
    // The media table is joined only when its path is needed to test the library part.
    if (!wholeLibrary) sql += QStringLiteral(" JOIN media m ON m.id = media_fts.rowid");
    sql += QStringLiteral(" WHERE media_fts MATCH ?");
    if (!wholeLibrary) sql += QStringLiteral(" AND ") + libraryPartTest(QStringLiteral("m.file_path"), part);
    Statement st(_db, sql);
    st.bind(1, expression);
    // The candidates filter the matches here rather than in SQLite: a list of tens of thousands
    // of ids made into SQLite's temporary index cost five times the match itself (50 against
    // 10 ms at a million items), and as a rowid constraint it would run the match once per id.
    QSet<qint64> ids;
    while (st.step()) {
      const qint64 id = st.columnInt64(0);
      if (!candidateIds || candidateIds->contains(id)) ids.insert(id);
    }
    return ids;
  } catch (const DatabaseException& error) {
    // A malformed expression also ends here, so the caller sees an empty result rather than an
    // exception.
    logError(kFtsTag, QStringLiteral("caption search failed: %1").arg(error.message()));
    return {};
  }
}

// Each match is one segment, so a video can appear several times and the limit counts segments,
// not videos.
std::vector<TranscriptMatch> DatabaseService::searchTranscriptsByFts(
    const QString& ftsQuery, qint64 limit, const std::optional<std::vector<qint64>>& candidateMediaIds,
    LibraryPart part) {
  const QString expression = ftsQuery.trimmed();
  if (expression.isEmpty() || (candidateMediaIds && candidateMediaIds->empty())) return {};
  try {
    const bool wholeLibrary = part == LibraryPart::wholeLibrary;
    // The numbers 57344 and 57345 are the code points E000 and E001 in decimal, the same as
    // kMarkOpen and kMarkClose. Change them together, or snippetMarkup will no longer find the
    // marks. The snippet holds at most 15 tokens.
    QString sql = QStringLiteral(
        "SELECT t.media_id, t.start_ms, t.end_ms, "
        "snippet(transcript_fts, 0, char(57344), char(57345), '\u2026', 15) AS snip "
        "FROM transcript_fts JOIN transcripts t ON transcript_fts.rowid = t.id");
    if (!wholeLibrary) sql += QStringLiteral(" JOIN media m ON m.id = t.media_id");
    sql += QStringLiteral(" WHERE transcript_fts MATCH ?");
    // The candidates must be filtered inside the query here, because of the limit: filtering
    // afterwards could lose matches to better-ranked segments of other videos. Passed as one JSON
    // list, they take a single parameter however many there are.
    if (candidateMediaIds) sql += QStringLiteral(" AND t.media_id IN (SELECT value FROM json_each(?))");
    if (!wholeLibrary) sql += QStringLiteral(" AND ") + libraryPartTest(QStringLiteral("m.file_path"), part);
    // Rank is lower for a better match, so ascending order puts the best first.
    sql += QStringLiteral(" ORDER BY rank LIMIT ?");
    Statement st(_db, sql);
    // The candidate list is optional, so the parameters are numbered as they are bound, in the
    // order their placeholders were added above. The limit is number 3 with candidates and number
    // 2 without.
    int index = 0;
    st.bind(++index, expression);
    if (candidateMediaIds) st.bind(++index, idListJson(*candidateMediaIds));
    st.bind(++index, limit);
    std::vector<TranscriptMatch> matches;
    while (st.step()) {
      matches.push_back(TranscriptMatch{st.columnInt64(0), st.columnInt64(1), st.columnInt64(2),
                                        snippetMarkup(st.columnText(3))});
    }
    return matches;
  } catch (const DatabaseException& error) {
    logError(kFtsTag, QStringLiteral("transcript search failed: %1").arg(error.message()));
    return {};
  }
}

}  // namespace zentu
