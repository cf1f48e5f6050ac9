// SPDX-License-Identifier: GPL-3.0-or-later
// Timings of the library database at the size of a large photo library: bulk insert with and
// without transactions, the three media look-ups (the look-up by id beside SQLite alone doing the
// same, with its statement prepared for each look-up and prepared once), and the migration of an
// older file.
//
// Prints one line per figure; every library lives in a temporary folder that is removed at
// the end.

#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "bench/support/bench_library.h"
#include "bench/support/bench_timing.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace zentu;
using namespace zentu::bench;

// Measures how fast the library store inserts, finds and migrates rows, with plain SQLite as the
// yardstick for one look-up. Three benchmarks run one after another from the entry point, each on
// a database file of its own in one shared temporary folder. Their rows are computed from an index
// alone, so a later step can work out the path of row i again instead of remembering it. Timed
// work sits in a lambda whose duration is printed as a rate, and a check outside the lambda then
// confirms that the expected number of rows was really handled.
constexpr int kLibraryRows = 100'000;
constexpr int kRowsPerTransaction = 1'000;
constexpr int kUntransactedRows = 10'000;
// With 100,000 rows this gives 200 lists.
constexpr int kIdsPerList = 500;
// The column list in fillOldLibrary has to exist in a file of this version, so the two change
// together.
constexpr int kOldVersion = 29;
constexpr qint64 kBaseTime = 1'600'000'000;  // Unix seconds

// The rate is count over seconds: 100,000 rows in 2,000 ms print as 50,000 rows/s. A time of zero
// prints a rate of 0 instead of dividing by it. Flushing shows each figure as soon as it is known,
// even when the output goes to a pipe.
void report(const std::string& what, double ms, qint64 count, const char* unit) {
  const double perSecond = ms > 0 ? count / (ms / 1000.0) : 0;
  std::printf("%s: %.0f ms (%.0f %s/s)\n", what.c_str(), ms, perSecond, unit);
  std::fflush(stdout);
}

// The zero-padded index keeps every path distinct, while the folder cycles through nine years: 12
// gives 2018/IMG_000012.JPG. The look-up by path calls this again, so it must stay a pure function
// of the index.
QString pathOf(int i) {
  return QStringLiteral("/Users/bench/Pictures/%1/IMG_%2.JPG").arg(2015 + i % 9).arg(i, 6, 10, QChar(u'0'));
}

// Hashes the index's decimal text, not any file's content, which gives each row a distinct value
// of 64 hex digits.
QString hashOf(int i) {
  return QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256).toHex());
}

// A photo as the indexer records it: EXIF date, camera, size, and a place on every third one.
MediaItem photo(int i) {
  MediaItem item;
  item.filePath = pathOf(i);
  item.fileHash = hashOf(i);
  // Indexes divisible by 20 become videos, which makes 5,000 of the 100,000 rows.
  item.mediaType = i % 20 == 0 ? QStringLiteral("video") : QStringLiteral("image");
  if (item.mediaType == QStringLiteral("video")) item.durationMs = 15'000 + i % 60'000;
  item.thumbnailPath = QStringLiteral("/Users/bench/Library/thumbs/%1.jpg").arg(item.fileHash.left(16));
  // Five years of 365 days past the base keep indexing later than capture for every row: at index
  // 99,999 the photo's date is still 81,576 seconds earlier.
  item.indexedAt = kBaseTime + 86'400 * 365 * 5 + i;
  PhotoMetadata& m = item.metadata;
  m.dateTaken = kBaseTime + static_cast<qint64>(i) * 1'577;
  m.fileCreatedAt = *m.dateTaken + 3;
  m.fileModifiedAt = *m.dateTaken + 3;
  // Latitude and longitude are set together or not at all; fillOldLibrary tests only the latitude
  // before it reads both.
  if (i % 3 == 0) {
    m.latitude = 37.0 + (i % 1000) / 1000.0;
    m.longitude = -122.0 - (i % 700) / 1000.0;
    m.altitude = 12.5;
  }
  m.cameraMake = QStringLiteral("Apple");
  m.cameraModel = QStringLiteral("iPhone 13 Pro");
  m.lensModel = QStringLiteral("iPhone 13 Pro back triple camera 5.7mm f/1.5");
  m.focalLength = 5.7;
  m.aperture = 1.5;
  m.iso = 32 + i % 800;
  m.shutterSpeed = QStringLiteral("1/120");
  m.flashFired = i % 7 == 0;
  m.orientation = 1;
  m.originalWidth = 4032;
  m.originalHeight = 3024;
  m.fileSize = 2'000'000 + i % 3'000'000;
  m.fileExtension = item.mediaType == QStringLiteral("video") ? QStringLiteral("mov") : QStringLiteral("jpg");
  m.aspectRatio = 4032.0 / 3024.0;
  m.blurScore = (i % 500) / 5.0;
  m.dominantColors = QStringLiteral(R"(["#3a5f7d","#d9c8a9","#1f1f1f"])");
  // Copied from the item, so it has to come after the video branch above has set the duration; for
  // images both stay empty.
  m.durationMs = item.durationMs;
  return item;
}

// The reference of the look-ups: SQLite alone, on a connection of its own, fetching the same
// rows by id and reading every column, with the statement prepared for each look-up and with one
// statement prepared once. Their difference is what preparing costs a look-up in this run.
void benchPreparationReference(const QString& path, const std::vector<qint64>& ids) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, so it is closed on this path too.
    sqlite3_close_v2(db);
    throw std::runtime_error("cannot open the library for the reference");
  }
  const char* const sql = "SELECT * FROM media WHERE id = ?";
  qint64 bytes = 0;
  // Adding up the lengths of the text columns gives the look-up a result that is checked at the
  // end.
  const auto lookUp = [&](sqlite3_stmt* st, qint64 id) {
    sqlite3_bind_int64(st, 1, id);
    if (sqlite3_step(st) == SQLITE_ROW) {
      for (int column = 0; column < sqlite3_column_count(st); ++column) {
        if (sqlite3_column_type(st, column) == SQLITE_TEXT) bytes += sqlite3_column_bytes(st, column);
      }
    }
    // A statement that has been stepped must be reset before the next id can be bound to it.
    sqlite3_reset(st);
  };
  const auto prepared = [&] {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    return st;
  };
  try {
    report(QStringLiteral("  reference, SQLite alone: the same rows by id, prepared for each look-up").toStdString(),
           elapsedMs([&] {
             for (const qint64 id : ids) {
               sqlite3_stmt* st = prepared();
               lookUp(st, id);
               sqlite3_finalize(st);
             }
           }),
           static_cast<qint64>(ids.size()), "rows");
    // Prepared outside the timed lambda, so the second figure holds only binding, stepping and
    // resetting.
    sqlite3_stmt* st = prepared();
    report(QStringLiteral("  reference, SQLite alone: the same rows by id, prepared once").toStdString(),
           elapsedMs([&] {
             for (const qint64 id : ids) lookUp(st, id);
           }),
           static_cast<qint64>(ids.size()), "rows");
    sqlite3_finalize(st);
  } catch (...) {
    sqlite3_close_v2(db);
    throw;
  }
  sqlite3_close_v2(db);
  check(bytes > 0, "the reference read the rows");
}

// Each pass commits one batch, and the upper bound is clipped to the row count: 2,500 rows would
// go in as 1,000, 1,000 and 500.
void insertBatched(DatabaseService& db, int rows) {
  for (int start = 0; start < rows; start += kRowsPerTransaction) {
    db.runInTransaction([&] {
      for (int i = start; i < std::min(rows, start + kRowsPerTransaction); ++i) db.insertMedia(photo(i));
    });
  }
}

void benchInsertsAndLookUps(const QTemporaryDir& dir, const Clock& clock) {
  auto db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("library.db")), clock);

  report(QStringLiteral("insert %1 media rows (transactions of %2)")
             .arg(kLibraryRows)
             .arg(kRowsPerTransaction)
             .toStdString(),
         elapsedMs([&] { insertBatched(*db, kLibraryRows); }), kLibraryRows, "rows");
  check(db->countMedia() == kLibraryRows, "row count after the insert");

  // The ids are read back from the table, outside any timing, so nothing here assumes how the
  // store numbers its rows.
  std::vector<qint64> ids;
  ids.reserve(kLibraryRows);
  for (const SqlRow& row : db->rawSelect(QStringLiteral("SELECT id FROM media ORDER BY id"))) {
    ids.push_back(*row.integer(QStringLiteral("id")));
  }

  qint64 found = 0;
  report(QStringLiteral("getMediaById x %1").arg(kLibraryRows).toStdString(), elapsedMs([&] {
           // A hit adds 1 and a miss 0, so the total equals the row count only if every look-up
           // succeeded.
           for (const qint64 id : ids) found += db->getMediaById(id).has_value();
         }),
         kLibraryRows, "rows");
  check(found == kLibraryRows, "every id found");

  benchPreparationReference(dir.filePath(QStringLiteral("library.db")), ids);

  found = 0;
  report(QStringLiteral("getMediaByPath x %1").arg(kLibraryRows).toStdString(), elapsedMs([&] {
           // Building the path string is part of the time measured here.
           for (int i = 0; i < kLibraryRows; ++i) found += db->getMediaByPath(pathOf(i)).has_value();
         }),
         kLibraryRows, "rows");
  check(found == kLibraryRows, "every path found");

  found = 0;
  report(QStringLiteral("getMediaByIds, %1 lists of %2 ids")
             .arg(kLibraryRows / kIdsPerList)
             .arg(kIdsPerList)
             .toStdString(),
         elapsedMs([&] {
           // Steps through the ids 500 at a time and clips the last list to the end. Copying each
           // list out of the vector counts towards the time.
           for (std::size_t start = 0; start < ids.size(); start += kIdsPerList) {
             const std::vector<qint64> list(
                 ids.begin() + static_cast<std::ptrdiff_t>(start),
                 ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), start + kIdsPerList)));
             found += static_cast<qint64>(db->getMediaByIds(list).size());
           }
         }),
         kLibraryRows, "rows");
  check(found == kLibraryRows, "every listed id found");
}

// Uses a fresh file, so the rows go into an empty library. It has a tenth of the rows of the
// batched run, and the two compare by their rows per second.
void benchUntransactedInserts(const QTemporaryDir& dir, const Clock& clock) {
  auto db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("untransacted.db")), clock);
  report(QStringLiteral("insert %1 media rows (one transaction each)").arg(kUntransactedRows).toStdString(),
         elapsedMs([&] {
           for (int i = 0; i < kUntransactedRows; ++i) db->insertMedia(photo(i));
         }),
         kUntransactedRows, "rows");
  check(db->countMedia() == kUntransactedRows, "row count after the untransacted insert");
}

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    // The message belongs to SQLite, so it is copied before being freed and thrown.
    const std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

// Fills a file of the older version through SQLite directly: the store's insert writes columns
// that later steps add. Half of the rows carry a caption, which the capture-kind step reads.
void fillOldLibrary(const QString& path, int rows) {
  sqlite3* db = nullptr;
  // Opened without the create flag: the file and its tables must already exist, which
  // benchMigration sees to first.
  if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    throw std::runtime_error("cannot open the old library");
  }
  sqlite3_stmt* st = nullptr;
  const char* sql =
      "INSERT INTO media (file_path, file_hash, media_type, duration_ms, thumbnail_path, date_taken, file_created_at, "
      "file_modified_at, indexed_at, latitude, longitude, camera_make, camera_model, iso, original_width, "
      "original_height, file_size, file_extension, aspect_ratio, caption_priority_score, caption) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  try {
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    // Setup, not measured: a page cache that holds the whole file and statement journals in
    // memory make the fill several times faster.
    exec(db, "PRAGMA cache_size = -262144");
    exec(db, "PRAGMA temp_store = MEMORY");
    // One transaction spans all rows; if a row fails, closing the connection without a commit
    // discards them all.
    exec(db, "BEGIN");
    for (int i = 0; i < rows; ++i) {
      const MediaItem item = photo(i);
      const PhotoMetadata& m = item.metadata;
      const QByteArray filePath = item.filePath.toUtf8();
      const QByteArray fileHash = item.fileHash.toUtf8();
      const QByteArray mediaType = item.mediaType.toUtf8();
      const QByteArray thumbnail = item.thumbnailPath->toUtf8();
      const QByteArray extension = m.fileExtension->toUtf8();
      const QByteArray caption =
          QStringLiteral("A sunny street with people walking past shop %1; a sign reads OPEN").arg(i).toUtf8();
      // SQLite numbers parameters from 1, hence the increment before each use. The binds must
      // follow the column order of the statement, and every branch has to advance the counter
      // equally often.
      int p = 0;
      sqlite3_bind_text(st, ++p, filePath.constData(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, ++p, fileHash.constData(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, ++p, mediaType.constData(), -1, SQLITE_TRANSIENT);
      if (item.durationMs) {
        sqlite3_bind_int64(st, ++p, *item.durationMs);
      } else {
        // Resetting a statement keeps its old bindings, so null is bound explicitly; otherwise an
        // image would inherit the duration of the video before it.
        sqlite3_bind_null(st, ++p);
      }
      sqlite3_bind_text(st, ++p, thumbnail.constData(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(st, ++p, *m.dateTaken);
      sqlite3_bind_int64(st, ++p, *m.fileCreatedAt);
      sqlite3_bind_int64(st, ++p, *m.fileModifiedAt);
      sqlite3_bind_int64(st, ++p, item.indexedAt);
      if (m.latitude) {
        sqlite3_bind_double(st, ++p, *m.latitude);
        sqlite3_bind_double(st, ++p, *m.longitude);
      } else {
        sqlite3_bind_null(st, ++p);
        sqlite3_bind_null(st, ++p);
      }
      sqlite3_bind_text(st, ++p, "Apple", -1, SQLITE_STATIC);
      sqlite3_bind_text(st, ++p, "iPhone 13 Pro", -1, SQLITE_STATIC);
      sqlite3_bind_int64(st, ++p, *m.iso);
      sqlite3_bind_int64(st, ++p, *m.originalWidth);
      sqlite3_bind_int64(st, ++p, *m.originalHeight);
      sqlite3_bind_int64(st, ++p, *m.fileSize);
      sqlite3_bind_text(st, ++p, extension.constData(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(st, ++p, *m.aspectRatio);
      // The capture date is bound a second time, here as the caption priority score.
      sqlite3_bind_int64(st, ++p, *m.dateTaken);
      if (i % 2 == 0) {
        sqlite3_bind_text(st, ++p, caption.constData(), -1, SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(st, ++p);
      }
      if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
      sqlite3_reset(st);
    }
    exec(db, "COMMIT");
  } catch (...) {
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    throw;
  }
  sqlite3_finalize(st);
  sqlite3_close_v2(db);
}

void benchMigration(const QTemporaryDir& dir, const Clock& clock) {
  const QString path = dir.filePath(QStringLiteral("old.db"));
  // The store returned here is a temporary that is destroyed at the end of the statement, so the
  // file is closed again before fillOldLibrary opens it.
  check(DatabaseService::_openAtSync(path, clock, kOldVersion)->userVersion() == kOldVersion, "old file version");
  fillOldLibrary(path, kLibraryRows);

  // Declared outside the lambda so that the migrated library stays open for the checks below. The
  // migration happens within the opening call, so the figure covers that whole call.
  std::unique_ptr<DatabaseService> db;
  report(QStringLiteral("migrate %1 media rows from version %2 to %3")
             .arg(kLibraryRows)
             .arg(kOldVersion)
             .arg(DatabaseService::kSchemaVersion)
             .toStdString(),
         elapsedMs([&] { db = DatabaseService::_openAtSync(path, clock); }), kLibraryRows, "rows");
  check(db->userVersion() == DatabaseService::kSchemaVersion, "migrated file version");
  check(db->countMedia() == kLibraryRows, "row count after the migration");
}

}  // namespace

int main() {
  return runReportingFailures([&] {
    // Outlives the three benchmarks, whose databases are closed when each returns, and removes the
    // folder with its files when it goes out of scope.
    QTemporaryDir dir;
    check(dir.isValid(), "temporary folder");
    const SystemClock clock;
    benchInsertsAndLookUps(dir, clock);
    benchUntransactedInserts(dir, clock);
    benchMigration(dir, clock);
  });
}
