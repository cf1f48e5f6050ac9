// SPDX-License-Identifier: GPL-3.0-or-later
// Base schema, the numbered steps that bring any older library up to the current version, and
// the views that hide private folders.

#include "app/services/library/folder_clause.h"
#include "app/services/library/database_service.h"
#include "app/services/library/directory_states.h"
#include "app/services/library/library_opening.h"
#include "app/services/library/part_counts.h"
#include "app/services/library/stored_capture_kind.h"
#include "app/utils/wall_clock.h"
#include "shared/caption_text.h"

#include <QSet>
#include <QTimeZone>

#include <sqlite3.h>

#include <limits>

namespace zentu {
namespace {

const char* const kBaseTables[] = {
    R"(CREATE TABLE IF NOT EXISTS media (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  file_path TEXT NOT NULL UNIQUE,
  file_hash TEXT NOT NULL,
  media_type TEXT NOT NULL DEFAULT 'image',
  duration_ms INTEGER,
  thumbnail_path TEXT,
  date_taken INTEGER,
  file_created_at INTEGER,
  file_modified_at INTEGER,
  indexed_at INTEGER NOT NULL,
  latitude REAL,
  longitude REAL,
  altitude REAL,
  camera_make TEXT,
  camera_model TEXT,
  lens_model TEXT,
  focal_length REAL,
  aperture REAL,
  iso INTEGER,
  shutter_speed TEXT,
  flash_fired INTEGER,
  orientation INTEGER,
  original_width INTEGER,
  original_height INTEGER,
  file_size INTEGER,
  file_extension TEXT,
  aspect_ratio REAL,
  blur_score REAL,
  dominant_colors TEXT,
  caption_priority_score INTEGER
))",
    R"(CREATE TABLE IF NOT EXISTS embeddings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  media_id INTEGER NOT NULL REFERENCES media(id) ON DELETE CASCADE,
  model_id TEXT NOT NULL DEFAULT 'siglip2-vit-b-16',
  timestamp_ms INTEGER NOT NULL DEFAULT 0,
  embedding BLOB NOT NULL,
  created_at INTEGER NOT NULL,
  UNIQUE(media_id, timestamp_ms, model_id)
))",
    R"(CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT
))",
    R"(CREATE TABLE IF NOT EXISTS scan_folders (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  path TEXT NOT NULL UNIQUE,
  added_at INTEGER NOT NULL
))",
};

const char* const kBaseIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_media_hash ON media(file_hash)",
    "CREATE INDEX IF NOT EXISTS idx_media_path ON media(file_path)",
    "CREATE INDEX IF NOT EXISTS idx_media_date_taken ON media(date_taken)",
    "CREATE INDEX IF NOT EXISTS idx_media_location ON media(latitude, longitude) WHERE latitude IS NOT NULL",
    "CREATE INDEX IF NOT EXISTS idx_media_camera ON media(camera_make, camera_model)",
    "CREATE INDEX IF NOT EXISTS idx_embeddings_media ON embeddings(media_id)",
    "CREATE INDEX IF NOT EXISTS idx_embeddings_model ON embeddings(model_id)",
    "CREATE INDEX IF NOT EXISTS idx_embeddings_media_model ON embeddings(media_id, model_id)",
};

// Adds columns to a table, each only when the table does not have it yet. One read of the
// column list serves every addition. Returns the names of the columns it added.
QSet<QString> addMissingColumns(Connection& db, const QString& table,
                                std::initializer_list<std::pair<const char*, const char*>> columns) {
  QSet<QString> existing;
  {
    Statement info(db, QStringLiteral("PRAGMA table_info(%1)").arg(table));
    while (info.step()) existing.insert(info.columnText(1));
  }
  QSet<QString> added;
  for (const auto& [name, definition] : columns) {
    const QString column = QString::fromLatin1(name);
    if (existing.contains(column)) continue;
    execSql(db.handle(), QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(table, column, QString::fromLatin1(definition)));
    existing.insert(column);
    added.insert(column);
  }
  return added;
}

void execAll(Connection& db, std::initializer_list<const char*> statements) {
  for (const char* sql : statements) execSql(db.handle(), QString::fromUtf8(sql));
}

void upsertSetting(Connection& db, const char* key, const char* value) {
  Statement st(db, QStringLiteral(
                       "INSERT INTO settings (key, value) VALUES (?, ?) "
                       "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
  st.bindAll(key, value);
  st.run();
}

// Where a privacy view is made: in the file, or in the connection's TEMP schema, which lives
// only as long as the connection and is never written to the file.
enum class ViewHome { file, connection };

QString createView(ViewHome home) {
  return home == ViewHome::file ? QStringLiteral("CREATE VIEW") : QStringLiteral("CREATE TEMP VIEW");
}

// The privacy views as they are created. SQLite keeps this text in sqlite_master exactly as
// written (it would drop an "IF NOT EXISTS"), which is what _publicViewsAreCurrent compares.
QString publicMediaSql(ViewHome home = ViewHome::file) {
  return QStringLiteral(
             "%1 public_media AS SELECT m.* FROM media m WHERE NOT EXISTS ("
             "SELECT 1 FROM scan_folders sf WHERE sf.is_private = 1 AND %2)")
      .arg(createView(home), folderClause(QStringLiteral("m.file_path"), QStringLiteral("sf.path")));
}

QString publicEmbeddingsSql(ViewHome home = ViewHome::file) {
  return createView(home) +
         QStringLiteral(" public_embeddings AS SELECT * FROM embeddings WHERE media_id IN (SELECT id FROM public_media)");
}

const char* const kBaseTableNames[] = {"media", "embeddings", "settings", "scan_folders"};

std::optional<QString> storedViewSql(Connection& db, const char* name) {
  Statement st(db, QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'view' AND name = ?"));
  st.bindAll(name);
  if (!st.step()) return std::nullopt;
  return st.columnText(0);
}

bool tableExists(Connection& db, const char* name) {
  Statement st(db, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
  st.bindAll(name);
  return st.step();
}

}  // namespace

// Everything an open has to write (base tables, numbered steps, privacy views) runs in one
// transaction, so a failure anywhere leaves the file exactly as it was and the next open starts
// again from the version the file had. An open with nothing to do writes nothing at all: it then
// neither changes the schema nor needs the write lock that another connection may hold.
//
// An open that is stopped (LibraryOpening::cancel) fails the same way, leaving the file as it was.
//
// A file of a later build is left exactly as it is: its schema is that build's, which this one
// does not know, and a user who goes back to the later build must find it unchanged.
void DatabaseService::_migrate(int targetVersion, LibraryOpening* opening) {
  _refuseForeignDatabase();
  if (_madeByLaterBuild) return;
  if (!_migrationNeeded(targetVersion)) return;
  const int from = userVersion();
  try {
    // IMMEDIATE takes the write lock before the version is read, so a second process that
    // migrates at the same time waits and then finds nothing left to do.
    _runInTransaction(QStringLiteral("BEGIN IMMEDIATE"), [&] {
      if (opening != nullptr) {
        // A file of version 0 holds no tables yet: a new library, made rather than updated.
        opening->updateStarts(from == 0);
        if (opening->whileUpdating) opening->whileUpdating();
      }
      for (const char* sql : kBaseTables) execSql(_db.handle(), QString::fromUtf8(sql));
      for (const char* sql : kBaseIndexes) execSql(_db.handle(), QString::fromUtf8(sql));
      _runIncrementalMigrations(targetVersion, opening);
      // The views read scan_folders.is_private, which step 4 adds.
      if (userVersion() >= 4) _ensurePublicViews();
    });
  } catch (const DatabaseException& error) {
    if (error.primaryCode() == SQLITE_INTERRUPT) throw;
    // The reason the user's start-up ends with: what failed, and that nothing was lost.
    throw DatabaseException(
        error.code(),
        QStringLiteral("the update from version %1 failed and left the library as it was: %2").arg(from).arg(error.message()));
  }
}

// A library always has its media table, from its first open on. A file that holds tables but
// not that one belongs to another program: it is refused before anything is written to it.
void DatabaseService::_refuseForeignDatabase() {
  Statement st(_db, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'"));
  const bool hasObjects = st.step() && st.columnInt64(0) > 0;
  if (hasObjects && !tableExists(_db, "media")) {
    throw DatabaseException(SQLITE_NOTADB,
                            QStringLiteral("the file holds another program's database, not a photo library"));
  }
}

bool DatabaseService::_migrationNeeded(int targetVersion) {
  for (const char* table : kBaseTableNames) {
    if (!tableExists(_db, table)) return true;
  }
  const int version = userVersion();
  if (version < std::min(targetVersion, kSchemaVersion)) return true;
  return version >= 4 && !_publicViewsAreCurrent();
}

// The numbered steps below the target that the file has not run yet, each followed by its
// version bump. They run inside _migrate's transaction.
void DatabaseService::_runIncrementalMigrations(int targetVersion, const LibraryOpening* opening) {
  const int version = userVersion();
  for (int step = 1; step <= std::min(targetVersion, kSchemaVersion); ++step) {
    if (version >= step) continue;
    if (opening != nullptr) opening->throwIfCancelled();
    _runMigrationStep(step, opening);
    execSql(_db.handle(), QStringLiteral("PRAGMA user_version = %1").arg(step));
  }
}

void DatabaseService::_runMigrationStep(int step, const LibraryOpening* opening) {
  Connection& db = _db;
  const QString media = QStringLiteral("media");
  switch (step) {
    case 1:
      addMissingColumns(db, QStringLiteral("scan_folders"), {{"bookmark_data", "BLOB"}});
      break;
    case 2:
      addMissingColumns(db, media, {{"caption", "TEXT"}});
      break;
    case 3:
      addMissingColumns(db, media, {{"cloud_synced", "INTEGER NOT NULL DEFAULT 0"},
                                    {"cloud_caption_synced", "INTEGER NOT NULL DEFAULT 0"}});
      execAll(db, {"CREATE INDEX IF NOT EXISTS idx_media_cloud_pending ON media(cloud_synced) WHERE cloud_synced = 0"});
      break;
    case 4:
      addMissingColumns(db, QStringLiteral("scan_folders"), {{"is_private", "INTEGER NOT NULL DEFAULT 0"}});
      _ensurePublicViews();
      break;
    case 5:
      addMissingColumns(db, QStringLiteral("scan_folders"), {{"cloud_included", "INTEGER NOT NULL DEFAULT 0"}});
      break;
    case 6:
      execAll(db, {"UPDATE scan_folders SET cloud_included = 1 WHERE cloud_included = 0"});
      break;
    case 7:
      addMissingColumns(db, media, {{"caption_priority_score", "INTEGER"}});
      execAll(db, {
          "UPDATE media SET caption_priority_score = COALESCE(date_taken, file_created_at, file_modified_at, indexed_at) "
          "WHERE caption_priority_score IS NULL",
          "CREATE INDEX IF NOT EXISTS idx_media_caption_priority ON media(caption_priority_score DESC, id ASC) "
          "WHERE caption IS NULL",
      });
      break;
    case 8:
      execAll(db, {
          R"(CREATE TABLE IF NOT EXISTS locations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  display_name TEXT,
  latitude REAL NOT NULL,
  longitude REAL NOT NULL,
  radius_m REAL NOT NULL DEFAULT 500,
  country TEXT,
  country_code TEXT,
  photo_count INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
))",
          R"(CREATE TABLE IF NOT EXISTS media_locations (
  media_id INTEGER NOT NULL REFERENCES media(id) ON DELETE CASCADE,
  location_id INTEGER NOT NULL REFERENCES locations(id) ON DELETE CASCADE,
  PRIMARY KEY (media_id, location_id)
))",
          "CREATE INDEX IF NOT EXISTS idx_media_locations_loc ON media_locations(location_id)",
          "CREATE INDEX IF NOT EXISTS idx_locations_coords ON locations(latitude, longitude)",
          "CREATE INDEX IF NOT EXISTS idx_locations_country ON locations(country_code) WHERE country_code IS NOT NULL",
      });
      break;
    case 9:
      execAll(db, {
          R"(CREATE TABLE IF NOT EXISTS face_clusters (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT,
  photo_count INTEGER NOT NULL DEFAULT 0,
  representative_face_id INTEGER,
  created_at INTEGER NOT NULL
))",
          R"(CREATE TABLE IF NOT EXISTS faces (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  media_id INTEGER NOT NULL REFERENCES media(id) ON DELETE CASCADE,
  bbox_x REAL NOT NULL,
  bbox_y REAL NOT NULL,
  bbox_w REAL NOT NULL,
  bbox_h REAL NOT NULL,
  face_embedding BLOB NOT NULL,
  cluster_id INTEGER REFERENCES face_clusters(id) ON DELETE SET NULL,
  confidence REAL,
  created_at INTEGER NOT NULL
))",
          "CREATE INDEX IF NOT EXISTS idx_faces_media ON faces(media_id)",
          "CREATE INDEX IF NOT EXISTS idx_faces_cluster ON faces(cluster_id) WHERE cluster_id IS NOT NULL",
      });
      addMissingColumns(db, media, {{"face_detected", "INTEGER NOT NULL DEFAULT 0"}});
      break;
    case 10:
      addMissingColumns(db, QStringLiteral("faces"), {{"kps_blob", "BLOB"}});
      break;
    case 11:
      addMissingColumns(db, QStringLiteral("face_clusters"), {{"hidden", "INTEGER NOT NULL DEFAULT 0"}});
      break;
    case 12:
      if (!addMissingColumns(db, QStringLiteral("face_clusters"), {{"name_anchor_face_id", "INTEGER"}}).isEmpty()) {
        execAll(db, {"UPDATE face_clusters SET name_anchor_face_id = representative_face_id "
                     "WHERE name IS NOT NULL AND name != ''"});
      }
      break;
    case 13:
      execAll(db, {
          R"(CREATE TABLE IF NOT EXISTS media_entities (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  media_id INTEGER NOT NULL REFERENCES media(id) ON DELETE CASCADE,
  entity_type TEXT NOT NULL,
  entity_text TEXT NOT NULL,
  confidence REAL,
  created_at INTEGER NOT NULL
))",
          "CREATE INDEX IF NOT EXISTS idx_entities_type_text ON media_entities(entity_type, entity_text)",
          "CREATE INDEX IF NOT EXISTS idx_entities_media ON media_entities(media_id)",
      });
      addMissingColumns(db, media, {{"entities_extracted", "INTEGER NOT NULL DEFAULT 0"}});
      break;
    case 14:
      execAll(db, {
          R"(CREATE TABLE IF NOT EXISTS trips (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT,
  start_date INTEGER NOT NULL,
  end_date INTEGER NOT NULL,
  location_id INTEGER REFERENCES locations(id) ON DELETE SET NULL,
  photo_count INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
))",
          R"(CREATE TABLE IF NOT EXISTS media_trips (
  media_id INTEGER NOT NULL REFERENCES media(id) ON DELETE CASCADE,
  trip_id INTEGER NOT NULL REFERENCES trips(id) ON DELETE CASCADE,
  PRIMARY KEY (media_id, trip_id)
))",
          "CREATE INDEX IF NOT EXISTS idx_media_trips_trip ON media_trips(trip_id)",
      });
      break;
    case 15:
      execAll(db, {
          R"(CREATE TABLE IF NOT EXISTS entity_clusters (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  entity_type TEXT NOT NULL,
  canonical_name TEXT NOT NULL,
  display_name TEXT,
  photo_count INTEGER NOT NULL DEFAULT 0,
  representative_media_id INTEGER REFERENCES media(id) ON DELETE SET NULL,
  created_at INTEGER NOT NULL,
  UNIQUE(entity_type, canonical_name)
))",
          R"(CREATE TABLE IF NOT EXISTS media_entity_clusters (
  media_id INTEGER NOT NULL REFERENCES media(id) ON DELETE CASCADE,
  cluster_id INTEGER NOT NULL REFERENCES entity_clusters(id) ON DELETE CASCADE,
  PRIMARY KEY (media_id, cluster_id)
))",
          "CREATE INDEX IF NOT EXISTS idx_media_entity_clusters_cluster ON media_entity_clusters(cluster_id)",
      });
      break;
    case 16:
      execAll(db, {
          R"(CREATE TABLE IF NOT EXISTS entity_relationships (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_type TEXT NOT NULL,
  source_id INTEGER NOT NULL,
  target_type TEXT NOT NULL,
  target_id INTEGER NOT NULL,
  relationship TEXT NOT NULL,
  strength REAL,
  created_at INTEGER NOT NULL,
  UNIQUE(source_type, source_id, target_type, target_id, relationship)
))",
          "CREATE INDEX IF NOT EXISTS idx_rel_source ON entity_relationships(source_type, source_id)",
          "CREATE INDEX IF NOT EXISTS idx_rel_target ON entity_relationships(target_type, target_id)",
      });
      break;
    case 17:
      execAll(db, {
          "CREATE VIRTUAL TABLE IF NOT EXISTS media_fts USING fts5(caption)",
          "CREATE TRIGGER IF NOT EXISTS media_fts_insert AFTER INSERT ON media BEGIN "
          "INSERT INTO media_fts(rowid, caption) VALUES (new.id, new.caption); END",
          "CREATE TRIGGER IF NOT EXISTS media_fts_update AFTER UPDATE OF caption ON media BEGIN "
          "UPDATE media_fts SET caption = new.caption WHERE rowid = new.id; END",
          "CREATE TRIGGER IF NOT EXISTS media_fts_delete AFTER DELETE ON media BEGIN "
          "DELETE FROM media_fts WHERE rowid = old.id; END",
          "INSERT INTO media_fts(rowid, caption) SELECT id, caption FROM media "
          "WHERE id NOT IN (SELECT rowid FROM media_fts)",
      });
      break;
    case 18:
      addMissingColumns(db, QStringLiteral("faces"),
                        {{"timestamp_ms", "INTEGER NOT NULL DEFAULT 0"}, {"blur_score", "REAL"}});
      break;
    case 19:
      execAll(db, {
          R"(CREATE TABLE IF NOT EXISTS transcripts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  media_id INTEGER NOT NULL REFERENCES media(id) ON DELETE CASCADE,
  segment_index INTEGER NOT NULL,
  start_ms INTEGER NOT NULL,
  end_ms INTEGER NOT NULL,
  text TEXT NOT NULL,
  language TEXT,
  no_speech_prob REAL,
  created_at INTEGER NOT NULL,
  UNIQUE(media_id, segment_index)
))",
          "CREATE INDEX IF NOT EXISTS idx_transcripts_media ON transcripts(media_id)",
      });
      addMissingColumns(db, media, {{"transcript_extracted", "INTEGER NOT NULL DEFAULT 0"}});
      execAll(db, {
          "CREATE VIRTUAL TABLE IF NOT EXISTS transcript_fts USING fts5(text, content='transcripts', content_rowid='id')",
          "CREATE TRIGGER IF NOT EXISTS transcript_fts_insert AFTER INSERT ON transcripts BEGIN "
          "INSERT INTO transcript_fts(rowid, text) VALUES (new.id, new.text); END",
          "CREATE TRIGGER IF NOT EXISTS transcript_fts_delete AFTER DELETE ON transcripts BEGIN "
          "INSERT INTO transcript_fts(transcript_fts, rowid, text) VALUES ('delete', old.id, old.text); END",
          "CREATE TRIGGER IF NOT EXISTS transcript_fts_update AFTER UPDATE OF text ON transcripts BEGIN "
          "INSERT INTO transcript_fts(transcript_fts, rowid, text) VALUES ('delete', old.id, old.text); "
          "INSERT INTO transcript_fts(rowid, text) VALUES (new.id, new.text); END",
      });
      break;
    case 20:
      addMissingColumns(db, media, {{"phash", "INTEGER"}, {"exif_key", "TEXT"}});
      execAll(db, {"CREATE INDEX IF NOT EXISTS idx_media_exif ON media(exif_key)"});
      break;
    case 21:
      execAll(db, {
          R"(CREATE TABLE IF NOT EXISTS local_assistant_searches (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  tool_name TEXT NOT NULL,
  query_text TEXT,
  file_hashes TEXT NOT NULL,
  result_count INTEGER NOT NULL,
  created_at INTEGER NOT NULL
))",
          "CREATE INDEX IF NOT EXISTS idx_local_assistant_searches_created ON local_assistant_searches(created_at DESC)",
      });
      break;
    case 22:
      addMissingColumns(db, media, {{"last_viewed_at", "INTEGER"}});
      execAll(db, {
          "CREATE INDEX IF NOT EXISTS idx_media_last_viewed ON media(last_viewed_at DESC) "
          "WHERE last_viewed_at IS NOT NULL",
          R"(CREATE TABLE IF NOT EXISTS recent_searches (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  query TEXT NOT NULL UNIQUE,
  searched_at INTEGER NOT NULL
))",
      });
      break;
    case 23:
      addMissingColumns(db, media, {{"source", "TEXT NOT NULL DEFAULT 'file'"}, {"asset_local_id", "TEXT"}});
      execAll(db, {"CREATE UNIQUE INDEX IF NOT EXISTS idx_media_asset_local_id ON media(asset_local_id) "
                   "WHERE asset_local_id IS NOT NULL"});
      break;
    case 24:
      execAll(db, {
          "CREATE TABLE IF NOT EXISTS assistant_favorites (file_hash TEXT PRIMARY KEY, created_at TEXT)",
          "CREATE TABLE IF NOT EXISTS assistant_collections (cloud_id INTEGER PRIMARY KEY, name TEXT NOT NULL, "
          "created_at TEXT)",
          "CREATE TABLE IF NOT EXISTS assistant_collection_items (cloud_collection_id INTEGER NOT NULL, "
          "file_hash TEXT NOT NULL, added_at TEXT, PRIMARY KEY (cloud_collection_id, file_hash))",
      });
      break;
    case 25:
      addMissingColumns(db, media, {{"cloud_identifier", "TEXT"}});
      break;
    case 26:
      addMissingColumns(db, media, {{"cloud_identifier", "TEXT"}, {"caption_source", "TEXT"}});
      break;
    case 27:
      // Places are rebuilt from scratch; clearing them also clears every trip's place.
      execAll(db, {"DELETE FROM media_locations", "DELETE FROM locations"});
      upsertSetting(db, "er_location_backfill_done", "0");
      break;
    case 28:
      addMissingColumns(db, media, {{"video_poster_only", "INTEGER NOT NULL DEFAULT 0"}});
      break;
    case 29:
      addMissingColumns(db, QStringLiteral("face_clusters"),
                        {{"person_id", "TEXT"}, {"person_dirty", "INTEGER NOT NULL DEFAULT 0"}});
      execAll(db, {"CREATE TABLE IF NOT EXISTS person_tombstones (person_id TEXT PRIMARY KEY, "
                   "merged_into TEXT NOT NULL)"});
      break;
    case 30:
      // The kinds are filled by step 43, which every library passes after this one.
      addMissingColumns(db, media, {{"capture_kind", "TEXT"}, {"caption_has_text", "INTEGER NOT NULL DEFAULT 0"}});
      _backfillCaptionText();
      break;
    case 31:
      execAll(db, {
          "CREATE TABLE IF NOT EXISTS remote_people (name TEXT NOT NULL COLLATE NOCASE PRIMARY KEY, "
          "hidden INTEGER NOT NULL DEFAULT 0)",
          "CREATE TABLE IF NOT EXISTS remote_person_media (name TEXT NOT NULL COLLATE NOCASE, "
          "media_id INTEGER NOT NULL, PRIMARY KEY (name, media_id))",
      });
      break;
    case 32: {
      addMissingColumns(db, media,
                        {{"asset_modified_at", "INTEGER"},
                         {"rotation_correction", "INTEGER NOT NULL DEFAULT 0"},
                         {"rotation_probe_state", "INTEGER NOT NULL DEFAULT 0"},
                         {"caption_refresh_pending", "INTEGER NOT NULL DEFAULT 0"}});
      // An empty library has nothing for the one-time repairs to fix. Whether there is a row at
      // all, not how many: a count reads the whole library.
      Statement any(db, QStringLiteral("SELECT EXISTS (SELECT 1 FROM media)"));
      if (any.step() && any.columnInt64(0) == 0) {
        upsertSetting(db, "heic_orientation_backfill_done", "1");
        upsertSetting(db, "thumb_exif_strip_sweep_done", "1");
        upsertSetting(db, "heic_orientation_repair_windows_done", "1");
      }
      break;
    }
    case 33:
      addMissingColumns(db, media, {{"transcript_synced", "INTEGER NOT NULL DEFAULT 0"}});
      addMissingColumns(db, QStringLiteral("transcripts"), {{"source", "TEXT"}});
      if (!addMissingColumns(db, QStringLiteral("scan_folders"), {{"initial_scan_complete", "INTEGER NOT NULL DEFAULT 0"}})
               .isEmpty()) {
        // Folders that existed before first scans were tracked count as fully scanned.
        execAll(db, {"UPDATE scan_folders SET initial_scan_complete = 1"});
      }
      break;
    case 34:
      addMissingColumns(db, media, {{"hidden_from_recents", "INTEGER NOT NULL DEFAULT 0"}});
      break;
    case 35:
      // Merges made before this step were not recorded; their faces regroup as before. Faces that
      // failed to embed before it are tried once more.
      addMissingColumns(db, QStringLiteral("faces"),
                        {{"merged_cluster_id", "INTEGER REFERENCES face_clusters(id) ON DELETE SET NULL"},
                         {"embedding_failed", "INTEGER NOT NULL DEFAULT 0"}});
      execAll(db, {"CREATE INDEX IF NOT EXISTS idx_faces_merged ON faces(merged_cluster_id) "
                   "WHERE merged_cluster_id IS NOT NULL"});
      break;
    case 36:
      // Videos whose transcription keeps failing wait between tries, and are given up at last.
      addMissingColumns(db, media, {{"transcript_failures", "INTEGER NOT NULL DEFAULT 0"},
                                    {"transcript_retry_at", "INTEGER"}});
      break;
    case 37:
      // The other names people use for each place (a JSON list), read from the place table by
      // the location job; NULL until it has, so the job's next pass names the places stored before.
      addMissingColumns(db, QStringLiteral("locations"), {{"alternate_names", "TEXT"}});
      break;
    case 38:
      // The name the user gives a trip, kept apart from the one detection gives it and rewrites.
      addMissingColumns(db, QStringLiteral("trips"), {{"user_name", "TEXT"}});
      break;
    case 39:
      // A number that grows whenever a person comes or goes, or a person's representative face or
      // its vector changes, whichever connection writes it: what a face placement keeps in memory
      // is good while the number stands. Kept by triggers, so that no write can forget it.
      execAll(db, {
          "CREATE TABLE IF NOT EXISTS face_cluster_revision (revision INTEGER NOT NULL)",
          "INSERT INTO face_cluster_revision (revision) SELECT 0 "
          "WHERE NOT EXISTS (SELECT 1 FROM face_cluster_revision)",
          "CREATE INDEX IF NOT EXISTS idx_face_clusters_representative ON face_clusters(representative_face_id)",
          "CREATE TRIGGER IF NOT EXISTS face_clusters_revise_insert AFTER INSERT ON face_clusters "
          "BEGIN UPDATE face_cluster_revision SET revision = revision + 1; END",
          "CREATE TRIGGER IF NOT EXISTS face_clusters_revise_delete AFTER DELETE ON face_clusters "
          "BEGIN UPDATE face_cluster_revision SET revision = revision + 1; END",
          "CREATE TRIGGER IF NOT EXISTS face_clusters_revise_representative "
          "AFTER UPDATE OF representative_face_id ON face_clusters "
          "WHEN OLD.representative_face_id IS NOT NEW.representative_face_id "
          "BEGIN UPDATE face_cluster_revision SET revision = revision + 1; END",
          "CREATE TRIGGER IF NOT EXISTS faces_revise_representative_insert AFTER INSERT ON faces "
          "WHEN EXISTS (SELECT 1 FROM face_clusters WHERE representative_face_id = NEW.id) "
          "BEGIN UPDATE face_cluster_revision SET revision = revision + 1; END",
          "CREATE TRIGGER IF NOT EXISTS faces_revise_representative_update AFTER UPDATE OF id, face_embedding ON faces "
          "WHEN EXISTS (SELECT 1 FROM face_clusters WHERE representative_face_id IN (OLD.id, NEW.id)) "
          "BEGIN UPDATE face_cluster_revision SET revision = revision + 1; END",
          "CREATE TRIGGER IF NOT EXISTS faces_revise_representative_delete AFTER DELETE ON faces "
          "WHEN EXISTS (SELECT 1 FROM face_clusters WHERE representative_face_id = OLD.id) "
          "BEGIN UPDATE face_cluster_revision SET revision = revision + 1; END",
      });
      break;
    case 40:
      // Counts per part of the library, kept by triggers, from which the library context is read.
      installPartCounts(db);
      break;
    case 41:
      // The directories a walk found in step with their rows, so that the catch-up at start-up
      // lists only those whose entries changed since.
      installDirectoryStates(db);
      break;
    case 42:
      // The kept counts' triggers found a count that reached zero by passing over every count of
      // its part (one per capture time): their statements now use an index of such counts.
      reinstallPartCountTriggers(db);
      break;
    case 43:
      // The tags that name a screenshot tool or mark a screenshot, read from now on. A screenshot
      // now needs evidence, so every stored kind is derived again from what the row has: its file
      // name, format and pixel size (the new tags are unknown for files indexed before).
      addMissingColumns(db, media, {{"software", "TEXT"}, {"user_comment", "TEXT"}});
      _deriveCaptureKinds();
      break;
    case 44:
      // The first-level region of each place (the place table's admin1 code, '' where it gives
      // none), which names the place's state or province in a query; NULL until the location
      // job's pass over the table has read it, so that its next pass reads the places stored before.
      addMissingColumns(db, QStringLiteral("locations"), {{"admin1_code", "TEXT"}});
      break;
    case 45:
      // Capture times on one clock: a video's date_taken was its UTC instant while a photo's is
      // its wall-clock time. The instant moves to its own column and the video is dated on the
      // computer's clock; the location job then dates those with a position on their place's.
      if (!addMissingColumns(db, media, {{"date_taken_utc", "INTEGER"},
                                         {"date_taken_zone_pending", "INTEGER NOT NULL DEFAULT 0"}})
               .isEmpty()) {
        rewriteCaptureTimesCountingOnce(db, [&] { _redateVideosOnTheComputersClock(opening); });
      }
      execAll(db, {"CREATE INDEX IF NOT EXISTS idx_media_date_taken_zone_pending ON media(id) "
                   "WHERE date_taken_zone_pending = 1"});
      break;
    case 46:
      // The items of each entity cluster are counted per part of the library too, so that each
      // side lists and counts its own.
      installEntityLinkCounts(db);
      break;
    case 47:
      // The items of each person, country and trip are counted per part of the library too, so
      // that what an outside reader lists of them is read from the counts, not from every link.
      installPeopleCountryAndTripCounts(db);
      break;
    case 48:
      // Text in photos: the words read in each item with their boxes (JSON), their text joined
      // for the full-text index, kept in step by triggers as the transcripts' index is.
      execAll(db, {
          R"(CREATE TABLE IF NOT EXISTS recognised_text (
  media_id INTEGER PRIMARY KEY REFERENCES media(id) ON DELETE CASCADE,
  language TEXT NOT NULL,
  text TEXT NOT NULL,
  words TEXT NOT NULL,
  read_at INTEGER NOT NULL
))",
          "CREATE VIRTUAL TABLE IF NOT EXISTS recognised_text_fts USING fts5(text, content='recognised_text', "
          "content_rowid='media_id')",
          "CREATE TRIGGER IF NOT EXISTS recognised_text_fts_insert AFTER INSERT ON recognised_text BEGIN "
          "INSERT INTO recognised_text_fts(rowid, text) VALUES (new.media_id, new.text); END",
          "CREATE TRIGGER IF NOT EXISTS recognised_text_fts_delete AFTER DELETE ON recognised_text BEGIN "
          "INSERT INTO recognised_text_fts(recognised_text_fts, rowid, text) VALUES ('delete', old.media_id, old.text); "
          "END",
          "CREATE TRIGGER IF NOT EXISTS recognised_text_fts_update AFTER UPDATE OF text ON recognised_text BEGIN "
          "INSERT INTO recognised_text_fts(recognised_text_fts, rowid, text) VALUES ('delete', old.media_id, old.text); "
          "INSERT INTO recognised_text_fts(rowid, text) VALUES (new.media_id, new.text); END",
      });
      break;
    case 49:
      // The image featurizer's features of each item: 512 codes of 8 bits (an empty blob for an
      // item whose picture could not be read), with the shot's sharpness and exposure.
      execAll(db, {
          R"(CREATE TABLE IF NOT EXISTS visual_features (
  media_id INTEGER PRIMARY KEY REFERENCES media(id) ON DELETE CASCADE,
  vector BLOB NOT NULL,
  sharpness REAL NOT NULL,
  exposure REAL NOT NULL,
  made_at INTEGER NOT NULL
))",
      });
      break;
    default:
      break;
  }
}

// The views are current when both are stored with this build's definitions.
bool DatabaseService::_publicViewsAreCurrent() {
  const std::optional<QString> media = storedViewSql(_db, "public_media");
  const std::optional<QString> embeddings = storedViewSql(_db, "public_embeddings");
  if (!media || !embeddings) return false;
  return *media == publicMediaSql() && *embeddings == publicEmbeddingsSql();
}

// Replaces the privacy views unless they are current, so an old folder test (forward slash
// only, or the pattern-matching form) is replaced once and a current view stays untouched.
void DatabaseService::_ensurePublicViews() {
  if (_publicViewsAreCurrent()) return;
  execSql(_db.handle(), QStringLiteral("DROP VIEW IF EXISTS public_embeddings"));
  execSql(_db.handle(), QStringLiteral("DROP VIEW IF EXISTS public_media"));
  execSql(_db.handle(), publicMediaSql());
  execSql(_db.handle(), publicEmbeddingsSql());
}

// A later build's file keeps the privacy views it holds, with that build's definitions, which
// know its schema better than these. One it lacks is made for this connection alone (TEMP), with
// this build's definition, so that every read through it works while the file stays unchanged.
// The indexes such a file lacks are not made up for: SQLite keeps no TEMP index of a table in
// the file, and without them queries are slower, never wrong.
void DatabaseService::_lendMissingPublicViews(Connection& db) {
  if (_userVersionOf(db) <= kSchemaVersion) return;
  if (!storedViewSql(db, "public_media")) execSql(db.handle(), publicMediaSql(ViewHome::connection));
  if (!storedViewSql(db, "public_embeddings")) execSql(db.handle(), publicEmbeddingsSql(ViewHome::connection));
}

// In pages of ids, so that memory stays bounded whatever the library's size and no update runs
// under an open cursor on the table it reads.
void DatabaseService::_redateVideosOnTheComputersClock(const LibraryOpening* opening) {
  constexpr qint64 kPage = 10'000;
  struct Row {
    qint64 id;
    qint64 utc;
    bool positioned;
    std::optional<QString> exifKey;
  };
  const QTimeZone computerZone = QTimeZone::systemTimeZone();
  Statement select(_db, QStringLiteral(
                            "SELECT id, date_taken, latitude IS NOT NULL AND longitude IS NOT NULL, exif_key FROM media "
                            "WHERE id > ? AND media_type = 'video' AND date_taken IS NOT NULL ORDER BY id LIMIT ?"));
  Statement update(_db, QStringLiteral("UPDATE media SET date_taken = ?, date_taken_utc = ?, "
                                       "date_taken_zone_pending = ?, exif_key = ? WHERE id = ?"));
  // Every index over the rewritten columns is made anew afterwards: building one costs far less
  // than keeping it up to date through a million scattered updates.
  std::vector<QString> indexes;
  {
    Statement list(_db, QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'media' "
                                       "AND sql IS NOT NULL AND (instr(sql, 'date_taken') > 0 OR instr(sql, 'exif_key') > 0)"));
    std::vector<QString> names;
    while (list.step()) {
      names.push_back(list.columnText(0));
      indexes.push_back(list.columnText(1));
    }
    list.reset();
    for (const QString& name : names) execSql(_db.handle(), QStringLiteral("DROP INDEX \"%1\"").arg(name));
  }
  std::vector<Row> rows;
  rows.reserve(kPage);
  qint64 after = std::numeric_limits<qint64>::min();
  for (;;) {
    if (opening != nullptr) opening->throwIfCancelled();
    rows.clear();
    select.reset();
    select.bindAll(after, kPage);
    while (select.step()) {
      rows.push_back(Row{select.columnInt64(0), select.columnInt64(1), select.columnInt64(2) != 0,
                         select.isNull(3) ? std::nullopt : std::optional<QString>(select.columnText(3))});
    }
    select.reset();
    if (rows.empty()) break;
    for (const Row& row : rows) {
      const qint64 wallClock = wallClockSeconds(row.utc, computerZone);
      // The duplicate key starts with the capture time ("<seconds>|<make model>"): it follows it.
      std::optional<QString> exifKey = row.exifKey;
      if (exifKey && exifKey->startsWith(QString::number(row.utc) + u'|')) {
        exifKey = QString::number(wallClock) + exifKey->mid(exifKey->indexOf(u'|'));
      }
      update.reset();
      update.bindAll(wallClock, row.utc, row.positioned ? 1 : 0, exifKey, row.id);
      update.run();
    }
    after = rows.back().id;
  }
  for (const QString& sql : indexes) execSql(_db.handle(), sql);
}

void DatabaseService::_backfillCaptionText() {
  struct Row {
    qint64 id;
    std::optional<std::string> caption;
  };
  // All rows are read first, so the updates never run under an open cursor on the same table.
  std::vector<Row> rows;
  {
    Statement select(_db, QStringLiteral("SELECT id, caption FROM media"));
    while (select.step()) {
      const std::optional<QString> caption = select.columnOptionalText(1);
      rows.push_back(Row{select.columnInt64(0), caption ? std::optional(caption->toStdString()) : std::nullopt});
    }
  }
  Statement update(_db, QStringLiteral("UPDATE media SET caption_has_text = ? WHERE id = ?"));
  for (const Row& row : rows) {
    update.reset();
    update.bindAll(captionHasText(row.caption), row.id);
    update.run();
  }
}

// Every row's kind from its stored facts, a batch of rows at a time so that a large library is
// never held in memory whole; only the rows whose kind changes are written.
void DatabaseService::_deriveCaptureKinds() {
  constexpr qint64 kBatchRows = 5000;
  struct Change {
    qint64 id;
    QString kind;
  };
  Statement select(_db, QStringLiteral(
                            "SELECT id, file_path, file_extension, camera_make, date_taken, original_width, "
                            "original_height, software, user_comment, capture_kind FROM media WHERE id > ? "
                            "ORDER BY id LIMIT ?"));
  Statement update(_db, QStringLiteral("UPDATE media SET capture_kind = ? WHERE id = ?"));
  auto optionalInt = [&](int column) {
    return select.isNull(column) ? std::nullopt : std::optional<qint64>(select.columnInt64(column));
  };
  qint64 after = 0;
  for (bool more = true; more;) {
    std::vector<Change> changes;
    qint64 read = 0;
    select.reset();
    select.bindAll(after, kBatchRows);
    while (select.step()) {
      ++read;
      MediaItem item;
      item.filePath = select.columnText(1);
      item.metadata.fileExtension = select.columnOptionalText(2);
      item.metadata.cameraMake = select.columnOptionalText(3);
      item.metadata.dateTaken = optionalInt(4);
      item.metadata.originalWidth = optionalInt(5);
      item.metadata.originalHeight = optionalInt(6);
      item.metadata.software = select.columnOptionalText(7);
      item.metadata.userComment = select.columnOptionalText(8);
      after = select.columnInt64(0);
      QString kind = storedCaptureKind(item);
      if (select.columnOptionalText(9) != kind) changes.push_back(Change{after, std::move(kind)});
    }
    more = read == kBatchRows;
    // The cursor is finished before its table is written.
    select.reset();
    for (const Change& change : changes) {
      update.reset();
      update.bindAll(change.kind, change.id);
      update.run();
    }
  }
}

}  // namespace zentu
