// SPDX-License-Identifier: GPL-3.0-or-later
// The library's tables, indexes, triggers and views as a new file has them, and the rules the
// database itself enforces.

#include "database_test_support.h"

#include <QStringList>

#include <sqlite3.h>

namespace zentu::testing {
namespace {

// Checks a new library database from two sides: what its schema lists, and what its constraints,
// triggers and views do when rows change. The fixture's helpers send plain SQL through rawSelect,
// so rows can be put in and read back beneath the typed calls. The first tests compare catalogue
// names and column order with fixed lists. The later ones build a few linked rows, delete or
// change one, then count what is left. They write literal ids such as 1 for the first row of a
// table, so the order of inserts inside a test matters. The privacy cases at the end run one test
// body over a table of folder and file paths.
class SchemaTest : public MemoryLibraryTest {
 protected:
  // Runs a statement for its effect and drops the rows. A broken constraint comes back as a
  // DatabaseException, which the uniqueness test relies on.
  void exec(const QString& sql, const std::vector<SqlValue>& parameters = {}) { db->rawSelect(sql, parameters); }
  // Lists the catalogue's objects of one type in name order, so callers can compare with a sorted
  // list. SQLite's own objects, such as the automatic indexes behind UNIQUE columns, are left out.
  // The second condition drops the helper tables that a full-text table brings along: media_fts
  // stays, media_fts_data goes. It holds for tables alone, because trigger names such as
  // media_fts_delete fit the same pattern and must stay.
  QStringList names(const QString& type) {
    QStringList list;
    for (const SqlRow& row : db->rawSelect(
             QStringLiteral("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' "
                            "AND NOT (type = 'table' AND name GLOB '*_fts_*') ORDER BY name"),
             {type})) {
      list << *row.text(QStringLiteral("name"));
    }
    return list;
  }
  QStringList columns(const QString& table) {
    QStringList list;
    for (const SqlRow& row : db->rawSelect(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table})) {
      list << *row.text(QStringLiteral("name"));
    }
    return list;
  }
  // Returns the new row's id, which the tests bind as media_id in the tables that hang on it. A
  // path that is already stored throws.
  qint64 insertMediaRow(const QString& path) { return db->insertMedia(makeMedia(path)); }
};

// Tables, triggers and views are compared as whole lists, so an added, dropped or renamed one
// fails here until the list is changed too. Indexes are checked more loosely, by their number and
// by chosen names.
TEST_F(SchemaTest, NewFileHasEveryTableIndexTriggerAndView) {
  EXPECT_EQ(names(QStringLiteral("table")),
            (QStringList{"assistant_collection_items", "assistant_collections", "assistant_favorites",
                         "directory_states", "embeddings", "entity_clusters", "entity_relationships",
                         "face_cluster_revision", "face_clusters", "faces",
                         "local_assistant_searches",
                         "locations", "media", "media_entities", "media_entity_clusters", "media_fts", "media_locations",
                         "media_part_counts", "media_trips", "person_tombstones", "recent_searches", "recognised_text",
                         "recognised_text_fts", "remote_people", "remote_person_media",
                         "scan_folders", "settings", "transcript_fts", "transcripts", "trips", "visual_features"}));
  const QStringList indexes = names(QStringLiteral("index"));
  // The count leaves out automatic indexes, which names() filters away. Swapping one index for
  // another keeps the total at 37, so an index whose name matters needs its own check below. On
  // failure the joined list shows what is there.
  EXPECT_EQ(indexes.size(), 37) << indexes.join(u',').toStdString();
  // The type's and the capture kind's indexes carry the capture order; the type's alone went.
  EXPECT_TRUE(indexes.contains(QStringLiteral("idx_media_type_scan")));
  EXPECT_TRUE(indexes.contains(QStringLiteral("idx_media_capture_kind")));
  EXPECT_FALSE(indexes.contains(QStringLiteral("idx_media_type")));
  // The kept counts' triggers find a count that reached zero through it.
  EXPECT_TRUE(indexes.contains(QStringLiteral("idx_media_part_counts_spent")));
  EXPECT_TRUE(indexes.contains(QStringLiteral("idx_media_recent_order")));
  EXPECT_TRUE(indexes.contains(QStringLiteral("idx_media_candidate_scan")));
  EXPECT_TRUE(indexes.contains(QStringLiteral("idx_media_entity_backlog")));
  EXPECT_TRUE(indexes.contains(QStringLiteral("idx_media_position_order")));
  EXPECT_TRUE(indexes.contains(QStringLiteral("idx_media_extension_path")));
  // These must stay absent; the count above would not tell them from other indexes.
  for (const char* name : {"idx_media_make_path", "idx_media_model_path", "idx_media_lens_path"}) {
    EXPECT_FALSE(indexes.contains(QString::fromLatin1(name))) << name;
  }
  // The list follows byte order, where a name comes before a longer one that starts with it:
  // media_part_counts_folder_delete stands ahead of media_part_counts_folder_delete_before. A new
  // trigger has to go in at its sorted place.
  EXPECT_EQ(names(QStringLiteral("trigger")),
            (QStringList{"directory_states_forget_on_folder_delete", "directory_states_forget_on_folder_insert",
                         "directory_states_forget_on_folder_update", "face_clusters_revise_delete",
                         "face_clusters_revise_insert",
                         "face_clusters_revise_representative", "faces_revise_representative_delete",
                         "faces_revise_representative_insert", "faces_revise_representative_update", "media_fts_delete",
                         "media_fts_insert", "media_fts_update",
                         "media_part_counts_entity_delete", "media_part_counts_entity_insert",
                         "media_part_counts_entity_update",
                         "media_part_counts_face_delete", "media_part_counts_face_insert", "media_part_counts_face_update",
                         "media_part_counts_folder_delete", "media_part_counts_folder_delete_before",
                         "media_part_counts_folder_insert", "media_part_counts_folder_insert_before",
                         "media_part_counts_folder_update", "media_part_counts_folder_update_before",
                         "media_part_counts_location_delete", "media_part_counts_location_update",
                         "media_part_counts_media_delete", "media_part_counts_media_insert", "media_part_counts_media_update",
                         "media_part_counts_place_delete", "media_part_counts_place_insert", "media_part_counts_place_update",
                         "media_part_counts_trip_delete", "media_part_counts_trip_insert", "media_part_counts_trip_update",
                         "recognised_text_fts_delete", "recognised_text_fts_insert", "recognised_text_fts_update",
                         "transcript_fts_delete", "transcript_fts_insert", "transcript_fts_update"}));
  EXPECT_EQ(names(QStringLiteral("view")), (QStringList{"public_embeddings", "public_media"}));

  // Partial and unique indexes keep their conditions.
  const auto assetIndex = db->rawSelect(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'idx_media_asset_local_id'"));
  // The catalogue keeps the CREATE statement as text, so both checks look for wording in it, with
  // letter case counting.
  EXPECT_TRUE(assetIndex.front().text(QStringLiteral("sql"))->contains(QStringLiteral("UNIQUE")));
  // With this condition, rows without an asset id stay out of the index altogether.
  EXPECT_TRUE(assetIndex.front().text(QStringLiteral("sql"))->contains(QStringLiteral("asset_local_id IS NOT NULL")));
}

// The comparison is by position, so a column added in the middle or moved fails even when the set
// of names is the same. ALTER TABLE ADD COLUMN puts a new column last, and so it belongs at the
// end of the list here.
TEST_F(SchemaTest, MediaColumnsComeInTheirDocumentedOrder) {
  EXPECT_EQ(columns(QStringLiteral("media")),
            (QStringList{"id", "file_path", "file_hash", "media_type", "duration_ms", "thumbnail_path", "date_taken",
                         "file_created_at", "file_modified_at", "indexed_at", "latitude", "longitude", "altitude",
                         "camera_make", "camera_model", "lens_model", "focal_length", "aperture", "iso", "shutter_speed",
                         "flash_fired", "orientation", "original_width", "original_height", "file_size",
                         "file_extension", "aspect_ratio", "blur_score", "dominant_colors", "caption_priority_score",
                         "caption", "cloud_synced", "cloud_caption_synced", "face_detected", "entities_extracted",
                         "transcript_extracted", "phash", "exif_key", "last_viewed_at", "source", "asset_local_id",
                         "cloud_identifier", "caption_source", "video_poster_only", "capture_kind", "caption_has_text",
                         "asset_modified_at", "rotation_correction", "rotation_probe_state", "caption_refresh_pending",
                         "transcript_synced", "hidden_from_recents", "transcript_failures", "transcript_retry_at", "software",
                         "user_comment", "date_taken_utc", "date_taken_zone_pending"}));
  EXPECT_EQ(columns(QStringLiteral("scan_folders")),
            (QStringList{"id", "path", "added_at", "bookmark_data", "is_private", "cloud_included",
                         "initial_scan_complete"}));
  EXPECT_EQ(columns(QStringLiteral("faces")),
            (QStringList{"id", "media_id", "bbox_x", "bbox_y", "bbox_w", "bbox_h", "face_embedding", "cluster_id",
                         "confidence", "created_at", "kps_blob", "timestamp_ms", "blur_score", "merged_cluster_id",
                         "embedding_failed"}));
  EXPECT_EQ(columns(QStringLiteral("face_clusters")),
            (QStringList{"id", "name", "photo_count", "representative_face_id", "created_at", "hidden",
                         "name_anchor_face_id", "person_id", "person_dirty"}));
}

// Gives one media row a dependant in each linked table, deletes it with a single call and counts
// what is left. The second media row is the control: its full-text row has to survive.
TEST_F(SchemaTest, DeletingAMediaRowRemovesEverythingThatHangsOnIt) {
  const qint64 id = insertMediaRow(QStringLiteral("/p/a.jpg"));
  const qint64 other = insertMediaRow(QStringLiteral("/p/b.jpg"));
  // Here x'00' is a one-byte blob. The x'' used for the face below is an empty blob, which SQLite
  // keeps distinct from NULL.
  exec(QStringLiteral("INSERT INTO embeddings (media_id, embedding, created_at) VALUES (?, x'00', 1)"), {id});
  exec(QStringLiteral("INSERT INTO faces (media_id, bbox_x, bbox_y, bbox_w, bbox_h, face_embedding, created_at) "
                      "VALUES (?, 0, 0, 1, 1, x'', 1)"),
       {id});
  exec(QStringLiteral("INSERT INTO locations (name, latitude, longitude, created_at) VALUES ('X', 1, 2, 1)"));
  // The 1 is the id of the location inserted just above, the first in its table. The trip and
  // entity cluster links below count on the same thing.
  exec(QStringLiteral("INSERT INTO media_locations VALUES (?, 1)"), {id});
  exec(QStringLiteral("INSERT INTO media_entities (media_id, entity_type, entity_text, created_at) VALUES (?, 'animal', 'dog', 1)"),
       {id});
  exec(QStringLiteral("INSERT INTO trips (start_date, end_date, created_at) VALUES (1, 2, 1)"));
  exec(QStringLiteral("INSERT INTO media_trips VALUES (?, 1)"), {id});
  // Refers to the media row without belonging to it, so it gets a different outcome: the cluster
  // stays and its reference becomes NULL.
  exec(QStringLiteral("INSERT INTO entity_clusters (entity_type, canonical_name, representative_media_id, created_at) "
                      "VALUES ('animal', 'dog', ?, 1)"),
       {id});
  exec(QStringLiteral("INSERT INTO media_entity_clusters VALUES (?, 1)"), {id});
  exec(QStringLiteral("INSERT INTO transcripts (media_id, segment_index, start_ms, end_ms, text, created_at) "
                      "VALUES (?, 0, 0, 1, 'hello there', 1)"),
       {id});
  // Goes in with no remote_people row for Ana, and is expected to outlive the media row.
  exec(QStringLiteral("INSERT INTO remote_person_media VALUES ('Ana', ?)"), {id});
  db->storeRecognisedText(id, QStringLiteral("eng"), {RecognisedWord{QStringLiteral("exit"), 90, QRectF(0, 0, 1, 1)}});
  // Parentheses make a vector of 512 elements, each 1; braces would ask for a list of two values.
  db->storeVisualFeatures(VisualFeatures{.mediaId = id, .vector = std::vector<std::int8_t>(512, 1)});

  db->deleteMedia(id);

  for (const char* table : {"embeddings", "faces", "media_locations", "media_entities", "media_trips",
                            "media_entity_clusters", "transcripts", "recognised_text", "visual_features"}) {
    // A table name cannot be bound as a parameter, so it is pasted into the text from the fixed
    // list above. Counting the whole table works because the test gave dependants to the deleted
    // row alone.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))), 0) << table;
  }
  // A media_fts row has the media id as its rowid, so the deleted row and the control can be
  // looked up directly.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media_fts WHERE rowid = ?"), {id}), 0);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media_fts WHERE rowid = ?"), {other}), 1);
  // MATCH asks the word index itself, so a word left behind after its source row went would show
  // up here.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM transcript_fts WHERE transcript_fts MATCH 'hello'")), 0);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM recognised_text_fts WHERE recognised_text_fts MATCH 'exit'")), 0);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM entity_clusters WHERE representative_media_id IS NULL")), 1);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM remote_person_media")), 1);
}

// Covers the two outcomes of deleting a parent: pure link rows vanish with it, while rows with a
// meaning of their own stay and lose the reference.
TEST_F(SchemaTest, DeletingPeoplePlacesTripsAndClustersFollowsTheirRules) {
  const qint64 id = insertMediaRow(QStringLiteral("/p/a.jpg"));
  exec(QStringLiteral("INSERT INTO face_clusters (name, created_at) VALUES ('Ana', 1)"));
  // Both cluster columns point at cluster 1, so one delete tests the rule of each.
  exec(QStringLiteral("INSERT INTO faces (media_id, bbox_x, bbox_y, bbox_w, bbox_h, face_embedding, cluster_id, "
                      "merged_cluster_id, created_at) VALUES (?, 0, 0, 1, 1, x'', 1, 1, 1)"),
       {id});
  exec(QStringLiteral("INSERT INTO locations (name, latitude, longitude, created_at) VALUES ('X', 1, 2, 1)"));
  exec(QStringLiteral("INSERT INTO media_locations VALUES (?, 1)"), {id});
  // Ties the trip to location 1, which sets up the check that a trip outlives its place.
  exec(QStringLiteral("INSERT INTO trips (start_date, end_date, location_id, created_at) VALUES (1, 2, 1, 1)"));
  exec(QStringLiteral("INSERT INTO media_trips VALUES (?, 1)"), {id});
  exec(QStringLiteral("INSERT INTO entity_clusters (entity_type, canonical_name, created_at) VALUES ('animal', 'dog', 1)"));
  exec(QStringLiteral("INSERT INTO media_entity_clusters VALUES (?, 1)"), {id});

  exec(QStringLiteral("DELETE FROM face_clusters"));
  // The count of 1 says two things: the face is still there, and both its references were cleared.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM faces WHERE cluster_id IS NULL AND merged_cluster_id IS NULL")), 1);
  // Must run before the trips are deleted. With the trips gone first, the check for a trip with a
  // NULL location would find 0 rows, not 1.
  exec(QStringLiteral("DELETE FROM locations"));
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media_locations")), 0);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM trips WHERE location_id IS NULL")), 1);
  exec(QStringLiteral("DELETE FROM trips"));
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media_trips")), 0);
  exec(QStringLiteral("DELETE FROM entity_clusters"));
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media_entity_clusters")), 0);
}

TEST_F(SchemaTest, UniquenessRules) {
  insertMediaRow(QStringLiteral("/p/a.jpg"));
  EXPECT_NO_THROW(db->insertMedia(makeMedia(QStringLiteral("/p/b.jpg"), QStringLiteral("h"))));  // same hash
  // Paths are unique while hashes are not: b.jpg went in above, but a second a.jpg is refused.
  EXPECT_THROW(insertMediaRow(QStringLiteral("/p/a.jpg")), DatabaseException);

  MediaItem asset = makeMedia(QStringLiteral("/p/c.jpg"));
  asset.assetLocalId = QStringLiteral("asset-1");
  db->insertMedia(asset);
  // The path changes so that the asset id is the one value left to clash.
  asset.filePath = QStringLiteral("/p/d.jpg");
  EXPECT_THROW(db->insertMedia(asset), DatabaseException);
  // The two rows are a.jpg and b.jpg: missing asset ids do not collide with each other.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media WHERE asset_local_id IS NULL")), 2);

  exec(QStringLiteral("INSERT INTO embeddings (media_id, timestamp_ms, model_id, embedding, created_at) VALUES (1, 0, 'm', x'', 1)"));
  // Repeats the media id, timestamp and model but changes the blob and created_at, so the clash
  // can come only from the first three.
  EXPECT_THROW(exec(QStringLiteral("INSERT INTO embeddings (media_id, timestamp_ms, model_id, embedding, created_at) "
                                   "VALUES (1, 0, 'm', x'01', 2)")),
               DatabaseException);
  // The same values pass with OR REPLACE, because SQLite deletes the clashing row before it
  // inserts the new one.
  EXPECT_NO_THROW(exec(QStringLiteral("INSERT OR REPLACE INTO embeddings (media_id, timestamp_ms, model_id, embedding, "
                                      "created_at) VALUES (1, 0, 'm', x'01', 2)")));

  exec(QStringLiteral("INSERT INTO remote_people (name) VALUES ('Ana')"));
  // The names differ in letter case alone, and that counts as the same person.
  EXPECT_THROW(exec(QStringLiteral("INSERT INTO remote_people (name) VALUES ('ANA')")), DatabaseException);
}

// Changes text with plain UPDATE statements, so the full-text tables can follow only through the
// triggers.
TEST_F(SchemaTest, CaptionChangesKeepTheFullTextRowInStep) {
  const qint64 id = insertMediaRow(QStringLiteral("/p/a.jpg"));
  exec(QStringLiteral("UPDATE media SET caption = 'a red kite' WHERE id = ?"), {id});
  // Selecting the rowid checks the link as well as the word: the hit must carry the media row's
  // own id.
  EXPECT_EQ(scalar(QStringLiteral("SELECT rowid FROM media_fts WHERE media_fts MATCH 'kite'")), id);
  exec(QStringLiteral("UPDATE media SET caption = NULL WHERE id = ?"), {id});
  // Clearing a caption keeps the full-text row and empties its caption. The next check makes sure
  // the old word went too.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media_fts WHERE rowid = ? AND caption IS NULL"), {id}), 1);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media_fts WHERE media_fts MATCH 'kite'")), 0);

  exec(QStringLiteral("INSERT INTO transcripts (media_id, segment_index, start_ms, end_ms, text, created_at) "
                      "VALUES (?, 0, 0, 1, 'good morning', 1)"),
       {id});
  exec(QStringLiteral("UPDATE transcripts SET text = 'good evening'"));
  // The old and new text share the word good, so only morning and evening can show that the old
  // entry was removed and the new one added.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM transcript_fts WHERE transcript_fts MATCH 'morning'")), 0);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM transcript_fts WHERE transcript_fts MATCH 'evening'")), 1);
}

// One row of the path table: a private folder, a file, and whether the file has to disappear from
// the public views.
struct PrivacyCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  const char* folder;
  const char* file;
  // True expects 0 rows in both views, false expects 1.
  bool hidden;
};

// Adds the parameter to the existing fixture, so the cases can use its helpers and its database.
class PrivacyViewTest : public SchemaTest, public ::testing::WithParamInterface<PrivacyCase> {};

TEST_P(PrivacyViewTest, PublicMediaLeavesOutExactlyTheFilesOfPrivateFolders) {
  const PrivacyCase& c = GetParam();
  exec(QStringLiteral("INSERT INTO scan_folders (path, added_at, is_private) VALUES (?, 1, 1)"),
       {QString::fromUtf8(c.folder)});
  // A folder that is not private, and none of the files lies in it. The visible cases thus also
  // show that a file outside every scan folder counts as public.
  exec(QStringLiteral("INSERT INTO scan_folders (path, added_at, is_private) VALUES ('/public', 1, 0)"));
  const qint64 id = insertMediaRow(QString::fromUtf8(c.file));
  // The embedding has no privacy mark of its own; it must share the fate of its media row.
  exec(QStringLiteral("INSERT INTO embeddings (media_id, embedding, created_at) VALUES (?, x'', 1)"), {id});

  // There is a single media row, so each count can only be 0 or 1.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM public_media")), c.hidden ? 0 : 1);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM public_embeddings")), c.hidden ? 0 : 1);
}

// Each case pins one way a path comparison can go wrong. A bare prefix test would hide
// /home/u/PrivateOld/a.jpg, so a separator must follow the folder, yet a folder stored with a
// trailing one must still match. Under LIKE, the underscore in my_pics would match the X in
// myXpics, the percent sign in 100% would match 100abc, and Private would equal private. The
// folder's own path is not a file inside it and stays visible. Backslash paths follow the same
// rules.
INSTANTIATE_TEST_SUITE_P(
    Folders, PrivacyViewTest,
    ::testing::Values(PrivacyCase{"file_in_folder", "/home/u/Private", "/home/u/Private/a.jpg", true},
                      PrivacyCase{"file_in_subfolder", "/home/u/Private", "/home/u/Private/2020/a.jpg", true},
                      PrivacyCase{"sibling_with_same_prefix", "/home/u/Private", "/home/u/PrivateOld/a.jpg", false},
                      PrivacyCase{"other_letter_case", "/home/u/Private", "/home/u/private/a.jpg", false},
                      PrivacyCase{"folder_path_itself", "/home/u/Private", "/home/u/Private", false},
                      PrivacyCase{"trailing_separator", "/home/u/Private/", "/home/u/Private/a.jpg", true},
                      PrivacyCase{"underscore_is_plain", "/home/u/my_pics", "/home/u/myXpics/a.jpg", false},
                      PrivacyCase{"underscore_matches_itself", "/home/u/my_pics", "/home/u/my_pics/a.jpg", true},
                      PrivacyCase{"percent_is_plain", "/home/u/100%", "/home/u/100abc/a.jpg", false},
                      PrivacyCase{"backslash_folder", "C:\\Photos\\Private", "C:\\Photos\\Private\\a.jpg", true},
                      PrivacyCase{"backslash_sibling", "C:\\Photos\\Private", "C:\\Photos\\PrivateOld\\a.jpg", false},
                      PrivacyCase{"unicode_folder", "/home/u/Fotos privées", "/home/u/Fotos privées/é.jpg", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentu::testing
