// SPDX-License-Identifier: GPL-3.0-or-later
// Bringing older library files up to the current version.

#include "database_test_support.h"
#include "support/process_zone.h"

#include <QStringList>

#include <sqlite3.h>

namespace zentu::testing {
namespace {

// Everything that makes up the schema: every object's definition and every table's columns.
QStringList schemaOf(DatabaseService& db) {
  QStringList schema;
  for (const SqlRow& row : db.rawSelect(QStringLiteral(
           "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name"))) {
    const QString name = *row.text(QStringLiteral("name"));
    // The four values go through one arg call, which fills the markers in a single pass. Chained
    // calls would search the text already filled in, and a percent sign followed by a digit in a
    // name or definition would be taken for a marker.
    schema << QStringLiteral("%1 %2 on %3: %4")
                  .arg(*row.text(QStringLiteral("type")), name, *row.text(QStringLiteral("tbl_name")),
                       row.text(QStringLiteral("sql")).value_or(QString()));
    // Indexes, views and triggers are covered by their SQL text. Tables also get a line for each
    // column, so a difference in type, nullability, default or key is named in the failure.
    if (*row.text(QStringLiteral("type")) != QStringLiteral("table")) continue;
    for (const SqlRow& column : db.rawSelect(QStringLiteral("SELECT * FROM pragma_table_info(?)"), {name})) {
      schema << QStringLiteral("  column %1.%2 %3 notnull=%4 default=%5 pk=%6")
                    .arg(name, *column.text(QStringLiteral("name")), *column.text(QStringLiteral("type")))
                    .arg(*column.integer(QStringLiteral("notnull")))
                    .arg(column.text(QStringLiteral("dflt_value")).value_or(QStringLiteral("-")))
                    .arg(*column.integer(QStringLiteral("pk")));
    }
  }
  return schema;
}

// Runs a statement through rawSelect and drops its rows, since the tests need plain SQL that
// bypasses the service's own methods. Each call in these tests passes one statement; values for
// its question marks go in parameters, in order.
void exec(DatabaseService& db, const QString& sql, const std::vector<SqlValue>& parameters = {}) {
  db.rawSelect(sql, parameters);
}

// Reads the first column of the first row, whatever the query calls it, so callers need no alias.
// No row and a NULL both give -1, which keeps them apart from a real count of 0: a full-text
// search without a hit gives -1 and fails a check for row 1. Rows after the first are ignored.
qint64 scalarOf(DatabaseService& db, const QString& sql) {
  const auto rows = db.rawSelect(sql);
  return rows.empty() ? -1 : rows.front().integer(rows.front().columnNames().front()).value_or(-1);
}

// Rows that any version from 0 on can hold, added through plain SQL as an old build would.
void addOldRows(DatabaseService& db) {
  exec(db, QStringLiteral("INSERT INTO scan_folders (path, added_at) VALUES ('/photos', 100)"));
  // The two rows differ in what later steps look at: the first has a date and a camera, the second
  // has neither. Only columns that exist in version 0 may be named here, because the test for
  // every version runs this same insert. Neither row has a caption, yet both must be counted in
  // media_fts at the end.
  exec(db, QStringLiteral(
               "INSERT INTO media (file_path, file_hash, media_type, indexed_at, date_taken, original_width, "
               "original_height, file_extension, camera_make) VALUES "
               "('/photos/a.jpg', 'ha', 'image', 500, 400, 4032, 3024, 'jpg', 'Canon'), "
               "('/photos/b.png', 'hb', 'image', 600, NULL, 1170, 2532, 'png', NULL)"));
}

// The parameter is the version the file starts from. The fixture's openAt(n) brings the file to
// version n and openAt() to the current one; both work on the same file, so what one block stores
// is there when the next one opens it.
class MigrationFromEveryVersionTest : public FileLibraryTest, public ::testing::WithParamInterface<int> {};

// Takes the schema of a new in-memory library as the reference, then makes a file at the old
// version, fills it, closes it and opens it again without a version so that the remaining steps
// run. From version 29, for example, step 30 and all later ones run over the two old rows.
TEST_P(MigrationFromEveryVersionTest, EndsWithTheSameSchemaAsANewFile) {
  const int version = GetParam();
  QStringList fresh;
  {
    ManualClock otherClock;
    auto db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), otherClock);
    fresh = schemaOf(*db);
  }
  {
    // The block ends the old service before the file is opened again. The upgrade happens on
    // opening, so the rows must be stored and the first connection gone by then.
    auto old = openAt(version);
    EXPECT_EQ(old->userVersion(), version);
    addOldRows(*old);
  }
  auto db = openAt();
  EXPECT_EQ(db->userVersion(), DatabaseService::kSchemaVersion);
  EXPECT_EQ(schemaOf(*db), fresh);
  EXPECT_EQ(db->countMedia(), 2);
  // Every step's data fill reached the old rows.
  EXPECT_EQ(db->rawSelect(QStringLiteral("SELECT capture_kind FROM media ORDER BY id")).size(), 2u);
  // Step 43 derives every row's kind; a build from 43 on writes it with the row itself, which these
  // plain rows leave out.
  if (version < 43) EXPECT_EQ(scalarOf(*db, QStringLiteral("SELECT COUNT(*) FROM media WHERE capture_kind IS NULL")), 0);
  EXPECT_EQ(scalarOf(*db, QStringLiteral("SELECT COUNT(*) FROM media_fts")), 2);
}

// Range leaves out its upper end, so the starts run from 0 to the version just before the current
// one. Raising kSchemaVersion adds the new start by itself. The name generator turns a start of 29
// into the suffix from_29.
INSTANTIATE_TEST_SUITE_P(Versions, MigrationFromEveryVersionTest, ::testing::Range(0, DatabaseService::kSchemaVersion),
                         [](const auto& info) { return "from_" + std::to_string(info.param); });

using MigrationTest = FileLibraryTest;

// Opening without a version runs every step after 29, so the kinds checked here are those left
// after step 43 has derived them again. A change to the rules of either step can show up in this
// test.
TEST_F(MigrationTest, StepThirtyClassifiesEveryRowAndTestsEveryCaption) {
  {
    auto old = openAt(29);
    // The captions cover both sides of the text test: a quoted word of four letters counts as
    // text, while a quoted single letter, a missing caption and plain words do not. The first and
    // third rows share a camera and a date but not a size, and the fourth has no size at all.
    exec(*old, QStringLiteral(
                   "INSERT INTO media (file_path, file_hash, indexed_at, date_taken, original_width, original_height, "
                   "file_extension, camera_make, caption) VALUES "
                   "('/p/photo.jpg', 'h1', 1, 10, 4032, 3024, 'jpg', 'Canon', 'a sign reading \"OPEN\"'), "
                   "('/p/shot.png', 'h2', 1, NULL, 1170, 2532, 'png', '', 'a \"x\" mark'), "
                   "('/p/export.jpg', 'h3', 1, 10, 1600, 1200, 'jpg', 'Canon', NULL), "
                   "('/p/nosize.heic', 'h4', 1, 10, NULL, NULL, 'heic', NULL, 'plain words')"));
    exec(*old, QStringLiteral("INSERT INTO scan_folders (path, added_at) VALUES ('/p', 1), ('/q', 2)"));
  }
  auto db = openAt();
  const auto rows = db->rawSelect(QStringLiteral("SELECT capture_kind, caption_has_text FROM media ORDER BY id"));
  // This has to stop the test on a mismatch, because the loop below uses the row number as an
  // index into expected; a fifth row would read past its end.
  ASSERT_EQ(rows.size(), 4u);
  // In the order of the inserts, which the ids follow: the full-size Canon picture, the PNG with
  // an empty camera make, the 1600 by 1200 picture that still names its camera, and the file
  // without a size, which stays unknown rather than being guessed.
  const std::vector<std::pair<QString, qint64>> expected = {
      {"photograph", 1}, {"screenshot", 0}, {"export", 0}, {"unknown", 0}};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].text(QStringLiteral("capture_kind")), expected[i].first) << i;
    EXPECT_EQ(rows[i].integer(QStringLiteral("caption_has_text")), expected[i].second) << i;
  }
  // Step 32 leaves the repair flags alone on a library that holds media.
  EXPECT_EQ(scalarOf(*db, QStringLiteral("SELECT COUNT(*) FROM settings WHERE key IN ('heic_orientation_backfill_done', "
                                         "'thumb_exif_strip_sweep_done', 'heic_orientation_repair_windows_done')")),
            0);
  // Step 33 counts every folder that existed as fully scanned.
  EXPECT_EQ(scalarOf(*db, QStringLiteral("SELECT COUNT(*) FROM scan_folders WHERE initial_scan_complete = 1")), 2);
}

// Before step 43 any small PNG or JPEG without a camera was stored as a screenshot. The step
// derives every kind again from what the row holds: its name, format and size.
TEST_F(MigrationTest, StepFortyThreeTakesScreenshotsOnlyWithEvidence) {
  {
    auto old = openAt(42);
    // The stored kinds are wrong in both directions. The first four rows are called screenshots
    // and must lose that, the next four are called so and must keep it, the ninth is a screenshot
    // stored as a photograph, and the tenth is already right.
    exec(*old, QStringLiteral(
                   "INSERT INTO media (file_path, file_hash, indexed_at, date_taken, original_width, original_height, "
                   "file_extension, camera_make, capture_kind) VALUES "
                   "('/p/WhatsApp/IMG-20240312-WA0007.jpg', 'h1', 1, NULL, 1600, 1200, 'jpg', NULL, 'screenshot'), "
                   "('/p/Signal/signal-2024-03-12-142210.jpg', 'h2', 1, 10, 1280, 960, 'jpg', NULL, 'screenshot'), "
                   "('/p/Exports/diagram.png', 'h3', 1, 10, 1654, 2339, 'png', NULL, 'screenshot'), "
                   "('/p/Downloads/download.jpg', 'h4', 1, NULL, 800, 600, 'jpg', NULL, 'screenshot'), "
                   "('/p/Screenshots/Screenshot 2024-05-03 at 14.22.10.png', 'h5', 1, 10, 2880, 1800, 'png', NULL, "
                   "'screenshot'), "
                   "('/p/Screenshots/Screenshot_20240503-142210.png', 'h6', 1, 10, 1080, 2400, 'png', NULL, "
                   "'screenshot'), "
                   "('/p/Screenshots/IMG_4103.PNG', 'h7', 1, 10, 1179, 2556, 'png', NULL, 'screenshot'), "
                   "('/p/Screenshots/Screenshot 2024-05-03 142210.png', 'h8', 1, 10, 1920, 1080, 'png', NULL, "
                   "'screenshot'), "
                   "('/p/Bildschirmfoto 2024-05-03 um 14.22.10.png', 'h9', 1, 10, 3840, 2160, 'png', NULL, "
                   "'photograph'), "
                   "('/p/DSC_0001.jpg', 'h10', 1, 10, 6000, 4000, 'jpg', 'NIKON', 'photograph')"));
  }
  auto db = openAt();
  const auto rows = db->rawSelect(QStringLiteral("SELECT capture_kind, software, user_comment FROM media ORDER BY id"));
  // Of the four pictures that lose the screenshot kind, the two without a date, from WhatsApp and
  // Downloads, become unknown, and the two with one, from Signal and Exports, become exports. The
  // German file name in the ninth row is evidence enough without a Screenshots folder.
  const std::vector<QString> expected = {"unknown",    "export",     "export",     "unknown",    "screenshot",
                                         "screenshot", "screenshot", "screenshot", "screenshot", "photograph"};
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].text(QStringLiteral("capture_kind")), expected[i]) << i;
    // Files indexed before have no tags read: they are read again only when the file changes.
    EXPECT_EQ(rows[i].text(QStringLiteral("software")), std::nullopt) << i;
    EXPECT_EQ(rows[i].text(QStringLiteral("user_comment")), std::nullopt) << i;
  }
}

// Starts at version 5 so that steps 6, 7 and 17 all run over the same rows. The values are read
// only after the last step, so this also checks that no later step undoes what these filled in.
TEST_F(MigrationTest, EarlyDataStepsFillOldRows) {
  {
    auto old = openAt(5);
    exec(*old, QStringLiteral("INSERT INTO scan_folders (path, added_at, is_private) VALUES ('/a', 1, 0), ('/b', 2, 1)"));
    // Each row stops the fallback for the priority at a different place: the first has only its
    // indexing time, the second has file times but no date taken, and the third has every date and
    // a priority already set.
    exec(*old, QStringLiteral(
                   "INSERT INTO media (file_path, file_hash, indexed_at, date_taken, file_created_at, file_modified_at, "
                   "caption, caption_priority_score) VALUES "
                   "('/a/1.jpg', 'h', 100, NULL, NULL, NULL, 'a dog', NULL), "
                   "('/a/2.jpg', 'h', 100, NULL, 50, 60, NULL, NULL), "
                   "('/a/3.jpg', 'h', 100, 40, 50, 60, NULL, 7)"));
  }
  auto db = openAt();
  // Step 6: folders present then join the cloud mode.
  EXPECT_EQ(scalarOf(*db, QStringLiteral("SELECT COUNT(*) FROM scan_folders WHERE cloud_included = 1")), 2);
  // Step 7: the caption priority falls back through the dates; set values stay.
  const auto scores = db->rawSelect(QStringLiteral("SELECT caption_priority_score AS s FROM media ORDER BY id"));
  // The first row falls through to indexed_at, 100. The second gives 50, its creation time, and
  // neither its modification time of 60 nor its indexing time. The third keeps its 7 although its
  // date taken is 40.
  EXPECT_EQ(scores[0].integer(QStringLiteral("s")), 100);
  EXPECT_EQ(scores[1].integer(QStringLiteral("s")), 50);
  EXPECT_EQ(scores[2].integer(QStringLiteral("s")), 7);
  // Step 17: captions already stored are searchable.
  EXPECT_EQ(scalarOf(*db, QStringLiteral("SELECT rowid FROM media_fts WHERE media_fts MATCH 'dog'")), 1);
}

TEST_F(MigrationTest, StepTwelveAnchorsNamesOnlyOfNamedClusters) {
  {
    auto old = openAt(11);
    // An empty name must be treated like a missing one: only Ana's cluster gets its representative
    // face, 11, as the anchor. The other two have a representative as well, so what decides is the
    // name and not the lack of a face.
    exec(*old, QStringLiteral(
                   "INSERT INTO face_clusters (name, representative_face_id, created_at) VALUES "
                   "('Ana', 11, 1), ('', 12, 1), (NULL, 13, 1)"));
  }
  auto db = openAt();
  const auto rows = db->rawSelect(QStringLiteral("SELECT name_anchor_face_id AS a FROM face_clusters ORDER BY id"));
  EXPECT_EQ(rows[0].integer(QStringLiteral("a")), 11);
  EXPECT_EQ(rows[1].integer(QStringLiteral("a")), std::nullopt);
  EXPECT_EQ(rows[2].integer(QStringLiteral("a")), std::nullopt);
}

TEST_F(MigrationTest, StepThirtyFiveKeepsEveryPersonAndStartsWithNoMerge) {
  {
    auto old = openAt(34);
    exec(*old, QStringLiteral("INSERT INTO media (file_path, file_hash, indexed_at) VALUES ('/a/1.jpg', 'h', 1)"));
    exec(*old, QStringLiteral("INSERT INTO face_clusters (name, created_at) VALUES ('Ana', 1), (NULL, 1)"));
    // One face in the named cluster and one in the unnamed cluster, both on the same item, so the
    // checks below show that neither kind of cluster loses its face.
    exec(*old, QStringLiteral(
                   "INSERT INTO faces (media_id, bbox_x, bbox_y, bbox_w, bbox_h, face_embedding, cluster_id, created_at) "
                   "VALUES (1, 0, 0, 1, 1, x'', 1, 1), (1, 0, 0, 1, 1, x'', 2, 1)"));
  }
  auto db = openAt();
  EXPECT_EQ(scalarOf(*db, QStringLiteral("SELECT COUNT(*) FROM faces WHERE cluster_id IS NOT NULL")), 2);
  // The new column must start as NULL in both rows. Filling it with the present cluster would make
  // every old face look as if it had been merged.
  EXPECT_EQ(scalarOf(*db, QStringLiteral("SELECT COUNT(*) FROM faces WHERE merged_cluster_id IS NULL")), 2);
  EXPECT_EQ(db->getFaceCluster(1)->name, QStringLiteral("Ana"));
  // A merge made from now on is remembered.
  db->mergeFaceClusters(1, 2);
  // Both faces carry the number, the one that was in cluster 1 from the start as well as the one
  // that came from cluster 2.
  EXPECT_EQ(scalarOf(*db, QStringLiteral("SELECT COUNT(*) FROM faces WHERE merged_cluster_id = 1")), 2);
}

TEST_F(MigrationTest, StepThirtySixStartsEveryVideoWithNoFailedTranscription) {
  {
    auto old = openAt(35);
    exec(*old, QStringLiteral(
                   "INSERT INTO media (file_path, file_hash, media_type, indexed_at) VALUES ('/a/v.mp4', 'h', 'video', 1)"));
  }
  auto db = openAt();
  EXPECT_EQ(db->transcriptFailureCount(1), 0);
  // With no failure counted and no transcript stored, the video has to be on the list of work. A
  // counter that started above 0 or as NULL could keep it off.
  EXPECT_EQ(db->getMediaMissingTranscripts(), (std::vector<qint64>{1}));
}

TEST_F(MigrationTest, StepThirtySevenKeepsEveryPlaceAndLeavesItsOtherNamesToTheLocationJob) {
  {
    auto old = openAt(36);
    exec(*old, QStringLiteral("INSERT INTO media (file_path, file_hash, indexed_at) VALUES ('/a/1.jpg', 'h', 1)"));
    exec(*old, QStringLiteral("INSERT INTO locations (name, latitude, longitude, country_code, photo_count, "
                              "created_at) VALUES ('New York City', 40.71427, -74.00597, 'US', 1, 1)"));
    exec(*old, QStringLiteral("INSERT INTO media_locations (media_id, location_id) VALUES (1, 1)"));
  }
  auto db = openAt();
  const std::vector<LocationRecord> places = db->getAllLocations();
  ASSERT_EQ(places.size(), 1u);
  EXPECT_EQ(places[0].name, QStringLiteral("New York City"));
  // Exact comparison of a double is right here: the column holds the full value, nothing is
  // computed with it on the way, and the literal is the one that was inserted.
  EXPECT_EQ(places[0].latitude, 40.71427);
  EXPECT_EQ(db->getLocationsForMedia(1).size(), 1u);
  // The place counts as lacking its other names, so the list of open work equals the list of all
  // places. The step itself looks nothing up; it only leaves the row in a state the job will find.
  EXPECT_EQ(db->getLocationsWithoutOtherNames(), places);
}

TEST_F(MigrationTest, StepFortyFourLeavesTheRegionOfEveryPlaceReadBeforeToTheLocationJob) {
  {
    auto old = openAt(43);
    // This place already has its alternate names, unlike the one in the test for step 37. If it is
    // listed as unfinished after the upgrade, that can only be for its missing region.
    exec(*old, QStringLiteral("INSERT INTO locations (name, latitude, longitude, country_code, photo_count, "
                              "created_at, alternate_names) VALUES ('Edinburgh', 55.95206, -3.19648, 'GB', 1, 1, "
                              "'[\"Edimbourg\"]')"));
  }
  auto db = openAt();
  const std::vector<LocationRecord> places = db->getAllLocations();
  ASSERT_EQ(places.size(), 1u);
  EXPECT_EQ(db->getLocationsWithoutOtherNames(), places);
  // Setting the region is enough to take the place off the list, because its names were there
  // before. A place lacking either of the two stays on it.
  db->setLocationRegionCode(*places[0].id, QStringLiteral("SCT"));
  EXPECT_TRUE(db->getLocationsWithoutOtherNames().empty());
}

TEST_F(MigrationTest, StepThirtyEightKeepsEveryTripAndLetsTheUserNameIt) {
  {
    auto old = openAt(37);
    exec(*old, QStringLiteral("INSERT INTO media (file_path, file_hash, indexed_at) VALUES ('/a/1.jpg', 'h1', 1), "
                              "('/a/2.jpg', 'h2', 1)"));
    exec(*old, QStringLiteral("INSERT INTO trips (name, start_date, end_date, photo_count, created_at) VALUES "
                              "('Lisbon (Jul 3\u20139, 2024)', 10, 20, 2, 1)"));
    exec(*old, QStringLiteral("INSERT INTO media_trips (media_id, trip_id) VALUES (1, 1), (2, 1)"));
  }
  auto db = openAt();
  const std::vector<TripRecord> trips = db->listAllTrips();
  ASSERT_EQ(trips.size(), 1u);
  EXPECT_EQ(trips[0].name, QStringLiteral("Lisbon (Jul 3\u20139, 2024)"));
  // The generated name must not be copied into the user's field. A trip with userName set would
  // count as named by hand.
  EXPECT_EQ(trips[0].userName, std::nullopt);
  EXPECT_EQ(trips[0].photoCount, 2);
  EXPECT_EQ(db->getTripMediaSets(), (MediaIdSets{{1, {1, 2}}}));
  // The rename fills the user's name, and shownName then prefers it to the generated one.
  EXPECT_TRUE(db->renameTrip(1, QStringLiteral("Our honeymoon")));
  EXPECT_EQ(db->listAllTrips().front().shownName(), QStringLiteral("Our honeymoon"));
}

TEST_F(MigrationTest, StepFortyCountsTheItemsAlreadyThereInTheirParts) {
  {
    auto old = openAt(39);
    exec(*old, QStringLiteral("INSERT INTO scan_folders (path, added_at, is_private) VALUES ('/open', 1, 0), "
                              "('/secret/', 1, 1)"));
    // The private part is reached in two awkward ways: its folder is stored with a trailing slash,
    // and the fourth path has a backslash after the folder, written doubled in the C++ text. Both
    // /secret items must still be counted as private, so that the public part holds items 1 and 2
    // alone.
    exec(*old, QStringLiteral(
                   "INSERT INTO media (file_path, file_hash, indexed_at, date_taken, camera_make, latitude, longitude) "
                   "VALUES ('/open/1.jpg', 'h1', 1, 300, 'Canon', NULL, NULL), "
                   "('/open/2.jpg', 'h2', 1, 200, 'Canon', NULL, NULL), "
                   "('/secret/3.jpg', 'h3', 1, 100, 'Nikon', 1.0, 2.0), ('/secret\\4.jpg', 'h4', 1, 50, NULL, NULL, NULL)"));
    exec(*old, QStringLiteral("INSERT INTO locations (name, country_code, latitude, longitude, created_at) VALUES "
                              "('Lisbon', 'PT', 1, 2, 1), ('Paris', 'FR', 3, 4, 1)"));
    // Items 1 and 2 are in Lisbon and the private item 3 in Paris. The faces inserted below follow
    // the same split, Ana on item 1 and Bo on item 3, so each private fact has a value that would
    // be seen if it leaked into the context.
    exec(*old, QStringLiteral("INSERT INTO media_locations (media_id, location_id) VALUES (1, 1), (2, 1), (3, 2)"));
    exec(*old, QStringLiteral("INSERT INTO face_clusters (name, photo_count, created_at) VALUES ('Ana', 1, 1), "
                              "('Bo', 1, 1)"));
    exec(*old, QStringLiteral("INSERT INTO faces (media_id, bbox_x, bbox_y, bbox_w, bbox_h, face_embedding, "
                              "cluster_id, created_at) VALUES (1, 0, 0, 1, 1, zeroblob(8), 1, 1), "
                              "(3, 0, 0, 1, 1, zeroblob(8), 2, 1)"));
  }
  auto db = openAt();
  const LibraryContext context = db->buildLibraryContext();
  // The context describes the public part alone. Without the split the total would be 4, Nikon,
  // Paris and Bo would be listed, the earliest date would be 50 instead of 200, and the position
  // of item 3 would set hasGpsData.
  EXPECT_EQ(context.totalPhotos, 2);
  EXPECT_EQ(context.cameraMakes, std::vector<QString>{QStringLiteral("Canon")});
  EXPECT_EQ(context.earliestDate, DatabaseService::_iso8601FromUnix(QStringLiteral("200")));
  EXPECT_EQ(context.latestDate, DatabaseService::_iso8601FromUnix(QStringLiteral("300")));
  EXPECT_FALSE(context.hasGpsData);
  EXPECT_EQ(context.resolvedCities, std::vector<QString>{QStringLiteral("Lisbon")});
  EXPECT_EQ(context.facePeopleNames, std::vector<QString>{QStringLiteral("Ana")});
  // The private part is counted apart.
  EXPECT_EQ(scalarOf(*db, QStringLiteral("SELECT n FROM media_part_counts WHERE part = 1 AND kind = 'all'")), 2);
}

TEST_F(MigrationTest, StepFortyOneKeepsDirectoryStatesThatAChangeOfTheFoldersForgets) {
  {
    auto old = openAt(40);
    exec(*old, QStringLiteral("INSERT INTO scan_folders (path, added_at, is_private) VALUES ('/open', 1, 0), "
                              "('/open/secret', 1, 1)"));
  }
  auto db = openAt();
  // The first stamp has all 64 bits set, which does not fit SQLite's signed integers as a positive
  // number and must still come back unchanged. In /open0 the character after the name is the one
  // that follows the slash in ASCII, so it is the first path past everything that begins with
  // /open/ and catches a range that includes its upper end.
  const std::vector<DirectoryState> states{
      {QStringLiteral("/open"), DirectoryStamp{~std::uint64_t{0}, 7, 100, 200}, 5},
      {QStringLiteral("/open/a"), DirectoryStamp{1, 8, 101, 201}, 5},
      {QStringLiteral("/open0"), DirectoryStamp{1, 9, 102, 202}, 5},
  };
  db->updateDirectoryStates(states, {});
  // The folder and what lies below it, not a sibling whose name only begins the same.
  EXPECT_EQ(db->getDirectoryStatesUnder(QStringLiteral("/open/")),
            (std::vector<DirectoryState>{states[0], states[1]}));
  // The mark of a folder changes the part of what lies below it: every state goes.
  const ScanFolder secret = db->listScanFolders().back();
  db->setScanFolderPrivate(*secret.id, false);
  EXPECT_EQ(scalarOf(*db, QStringLiteral("SELECT COUNT(*) FROM directory_states")), 0);
  // The states are stored again because the change of the mark has just emptied the table; without
  // this the check after the deletion would pass whatever deleteScanFolder does.
  db->updateDirectoryStates(states, {});
  db->deleteScanFolder(*secret.id);
  EXPECT_EQ(scalarOf(*db, QStringLiteral("SELECT COUNT(*) FROM directory_states")), 0);
}

TEST_F(MigrationTest, StepFortyTwoKeepsTheCountsAndTheirTriggersKeepThem) {
  {
    auto old = openAt(41);
    exec(*old, QStringLiteral("INSERT INTO media (file_path, file_hash, indexed_at, date_taken, camera_make) VALUES "
                              "('/a/1.jpg', 'h1', 1, 300, 'Canon'), ('/a/2.jpg', 'h2', 1, 200, 'Canon')"));
  }
  auto db = openAt();
  EXPECT_EQ(scalarOf(*db, QStringLiteral("SELECT n FROM media_part_counts WHERE kind = 'make' AND value = 'Canon'")), 2);
  // Deleting one of the two Canon items must lower the make's count from 2 to 1. The dates differ,
  // 300 and 200, so each had a count of 1, and the row for 300 has to disappear instead of staying
  // at 0.
  db->deleteMedia(*db->getMediaByPath(QStringLiteral("/a/1.jpg"))->id);
  EXPECT_EQ(scalarOf(*db, QStringLiteral("SELECT n FROM media_part_counts WHERE kind = 'make' AND value = 'Canon'")), 1);
  // The count that reached zero went with its item.
  EXPECT_EQ(scalarOf(*db, QStringLiteral("SELECT COUNT(*) FROM media_part_counts WHERE kind = 'date'")), 1);
  EXPECT_EQ(scalarOf(*db, QStringLiteral("SELECT COUNT(*) FROM media_part_counts WHERE n <= 0")), 0);
}

// Videos were dated by their UTC instant; they are dated on the computer's clock, which the
// location job then replaces with their place's for those with a position.
TEST_F(MigrationTest, StepFortyThreeDatesOldVideosOnTheComputersClock) {
  // 2024-03-04 15:30 and 2024-07-01 03:30 UTC: 10:30 and 23:30 (the day before) in New York.
  constexpr qint64 kWinter = 1'709'566'200, kSummer = 1'719'804'600;
  constexpr qint64 kWinterInNewYork = kWinter - 5 * 3600, kSummerInNewYork = kSummer - 4 * 3600;
  {
    auto old = openAt(42);
    // The rows differ in what decides the outcome: a video with a position, one without, one with
    // a position but no date, and a photo. The key of the first and last begins with the date
    // itself, so it has to be rewritten whenever the date is. The bound values follow the question
    // marks in order: date and key, date, date and key.
    exec(*old, QStringLiteral(
                   "INSERT INTO media (file_path, file_hash, media_type, indexed_at, date_taken, latitude, longitude, "
                   "exif_key) VALUES "
                   "('/v/tokyo.mov', 'h1', 'video', 1, ?, 35.68, 139.7, ?), "
                   "('/v/nowhere.mp4', 'h2', 'video', 1, ?, NULL, NULL, NULL), "
                   "('/v/undated.mp4', 'h3', 'video', 1, NULL, 35.68, 139.7, NULL), "
                   "('/p/photo.jpg', 'h4', 'image', 1, ?, 35.68, 139.7, ?)"),
         {kWinter, QStringLiteral("%1|apple iphone").arg(kWinter), kSummer, kWinter,
          QStringLiteral("%1|canon").arg(kWinter)});
    // Past one page of the step, so that every page is seen to.
    exec(*old, QStringLiteral(
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10050) "
                   "INSERT INTO media (file_path, file_hash, media_type, indexed_at, date_taken) "
                   "SELECT '/v/many/' || i || '.mp4', 'h', 'video', 1, ? FROM n"),
         {kSummer});
  }
  // The zone must be in force before the file is opened, since the step reads the computer's clock
  // while opening. It is declared before db and therefore outlives it.
  const ProcessZone zone("America/New_York");
  auto db = openAt();
  // Looks a row up by its path, as the ids do not matter here. The call to at throws when no row
  // is found, so a missing row fails the test instead of reading outside the list.
  const auto rowOf = [&](const char* path) {
    return db->rawSelect(QStringLiteral("SELECT date_taken, date_taken_utc, date_taken_zone_pending AS pending, exif_key "
                                        "FROM media WHERE file_path = ?"),
                         {QString::fromLatin1(path)})
        .at(0);
  };
  const SqlRow tokyo = rowOf("/v/tokyo.mov");
  // The position in Japan does not affect the date yet: it is on the New York clock for now, the
  // UTC instant is kept beside it, and the pending mark leaves the final shift to the location
  // job. The key carries the shifted date, so key and date still agree.
  EXPECT_EQ(tokyo.integer(QStringLiteral("date_taken")), kWinterInNewYork);
  EXPECT_EQ(tokyo.integer(QStringLiteral("date_taken_utc")), kWinter);
  EXPECT_EQ(tokyo.integer(QStringLiteral("pending")), 1);
  EXPECT_EQ(tokyo.text(QStringLiteral("exif_key")), QStringLiteral("%1|apple iphone").arg(kWinterInNewYork));
  const SqlRow nowhere = rowOf("/v/nowhere.mp4");
  EXPECT_EQ(nowhere.integer(QStringLiteral("date_taken")), kSummerInNewYork);
  EXPECT_EQ(nowhere.integer(QStringLiteral("date_taken_utc")), kSummer);
  // Without a position there is no place to wait for, so the computer's clock is the final answer
  // and nothing is pending.
  EXPECT_EQ(nowhere.integer(QStringLiteral("pending")), 0);
  const SqlRow undated = rowOf("/v/undated.mp4");
  EXPECT_EQ(undated.integer(QStringLiteral("date_taken")), std::nullopt);
  // A position alone is not enough for the mark: with no date there is nothing to shift later.
  EXPECT_EQ(undated.integer(QStringLiteral("pending")), 0);
  // A photo's date was its wall clock already.
  const SqlRow photo = rowOf("/p/photo.jpg");
  // The photo has the same date and position as the first video and differs from it in its media
  // type, which is what keeps its date, its key and its empty UTC column as they were.
  EXPECT_EQ(photo.integer(QStringLiteral("date_taken")), kWinter);
  EXPECT_EQ(photo.integer(QStringLiteral("date_taken_utc")), std::nullopt);
  EXPECT_EQ(photo.text(QStringLiteral("exif_key")), QStringLiteral("%1|canon").arg(kWinter));
  EXPECT_EQ(scalarOf(*db, QStringLiteral("SELECT COUNT(*) FROM media WHERE file_path LIKE '/v/many/%' "
                                         "AND date_taken = %1 AND date_taken_utc = %2")
                              .arg(kSummerInNewYork)
                              .arg(kSummer)),
            10050);
  // The kept counts follow the dates.
  EXPECT_EQ(scalarOf(*db, QStringLiteral("SELECT n FROM media_part_counts WHERE kind = 'date' AND value = %1")
                              .arg(kSummerInNewYork)),
            10051);
  // The 10050 generated videos and nowhere.mp4 make 10051 under the new date. All of them have
  // left the old one, whose row must be gone and not remain with a count of 0.
  EXPECT_EQ(scalarOf(*db, QStringLiteral("SELECT COUNT(*) FROM media_part_counts WHERE kind = 'date' AND value = %1")
                              .arg(kSummer)),
            0);
}

TEST_F(MigrationTest, StepTwentySevenClearsPlacesAndTripPlaces) {
  {
    auto old = openAt(26);
    exec(*old, QStringLiteral("INSERT INTO media (file_path, file_hash, indexed_at) VALUES ('/a/1.jpg', 'h', 1)"));
    exec(*old, QStringLiteral(
                   "INSERT INTO locations (name, latitude, longitude, created_at) VALUES ('Paris', 48.8, 2.3, 1)"));
    exec(*old, QStringLiteral("INSERT INTO media_locations (media_id, location_id) VALUES (1, 1)"));
    exec(*old, QStringLiteral(
                   "INSERT INTO trips (name, start_date, end_date, location_id, created_at) VALUES ('T', 1, 2, 1, 1)"));
  }
  auto db = openAt();
  EXPECT_EQ(scalarOf(*db, QStringLiteral("SELECT COUNT(*) FROM locations")), 0);
  EXPECT_EQ(scalarOf(*db, QStringLiteral("SELECT COUNT(*) FROM media_locations")), 0);
  // Counts the trips that have lost their place, so the result of 1 also shows that the trip
  // itself was kept: only its reference to the deleted location is cleared.
  EXPECT_EQ(scalarOf(*db, QStringLiteral("SELECT COUNT(*) FROM trips WHERE location_id IS NULL")), 1);
  // With the places gone, the location job must not believe that it has finished, or the library
  // would stay without any.
  EXPECT_FALSE(db->isLocationBackfillDone());
}

TEST_F(MigrationTest, AnInterruptedStepLeavesNothingHalfDoneAndRunsWholeNextTime) {
  {
    auto old = openAt(32);
    // The folder is needed for the failure below: an SQLite trigger fires once for each row
    // updated, so on an empty table the update would pass and the step would succeed.
    exec(*old, QStringLiteral("INSERT INTO scan_folders (path, added_at) VALUES ('/a', 1)"));
    // Makes the data update of step 33 fail after its column was added.
    exec(*old, QStringLiteral(
                   "CREATE TRIGGER block_folder_update BEFORE UPDATE ON scan_folders "
                   "BEGIN SELECT RAISE(ABORT, 'simulated crash'); END"));
  }
  try {
    // Must throw out of the step. The message is checked in the handler to make sure that the
    // trigger stopped it and not some other database error.
    openAt();
    FAIL() << "the failing step must stop the open";
  } catch (const DatabaseException& error) {
    EXPECT_TRUE(error.message().contains(QStringLiteral("simulated crash")));
  }
  {
    // Opens at 32 on purpose. Opening at the current version would run step 33 again with the
    // trigger still in place and fail the same way.
    auto db = openAt(32);
    EXPECT_EQ(db->userVersion(), 32);
    // The column was added before the update failed. SQLite undoes schema changes with the rest of
    // a transaction, so its absence, together with the version of 32, shows that both parts
    // belonged to one. A column left behind would make the next attempt fail on adding it twice.
    EXPECT_TRUE(db->rawSelect(QStringLiteral("SELECT * FROM pragma_table_info('scan_folders') "
                                             "WHERE name = 'initial_scan_complete'"))
                    .empty());
    exec(*db, QStringLiteral("DROP TRIGGER block_folder_update"));
  }
  auto db = openAt();
  EXPECT_EQ(db->userVersion(), DatabaseService::kSchemaVersion);
  EXPECT_EQ(scalarOf(*db, QStringLiteral("SELECT initial_scan_complete FROM scan_folders")), 1);
}

TEST_F(MigrationTest, AnOldPrivacyViewIsReplacedOnceAndThenLeftAlone) {
  QString current;
  {
    auto db = openAt();
    // The expected text is taken from a file this build has just made and not written out here, so
    // a change to the view needs no change to the test.
    current = *db->rawSelect(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'public_media'"))
                   .front()
                   .text(QStringLiteral("sql"));
    exec(*db, QStringLiteral("DROP VIEW public_embeddings"));
    exec(*db, QStringLiteral("DROP VIEW public_media"));
    exec(*db, QStringLiteral(
                  "CREATE VIEW public_media AS SELECT m.* FROM media m WHERE NOT EXISTS (SELECT 1 FROM scan_folders sf "
                  "WHERE sf.is_private = 1 AND m.file_path LIKE sf.path || '/%')"));
    // The column named stale serves as a marker: the view is known to have been replaced when the
    // column is gone, whatever the right definition looks like.
    exec(*db, QStringLiteral("CREATE VIEW public_embeddings AS SELECT 1 AS stale"));
  }
  qint64 schemaVersion = 0;
  {
    auto db = openAt();
    EXPECT_EQ(db->rawSelect(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'public_media'"))
                  .front()
                  .text(QStringLiteral("sql")),
              current);
    EXPECT_TRUE(db->rawSelect(QStringLiteral("SELECT * FROM pragma_table_info('public_embeddings') WHERE name = 'stale'"))
                    .empty());
    // SQLite raises schema_version with each change to the schema. Read after the replacement and
    // compared after one more opening, it shows a drop and a new creation that the view's text
    // alone would hide.
    schemaVersion = scalarOf(*db, QStringLiteral("PRAGMA schema_version"));
  }
  auto db = openAt();
  EXPECT_EQ(db->rawSelect(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'public_media'"))
                .front()
                .text(QStringLiteral("sql")),
            current);
  // Left alone: not even dropped and created again with the same text.
  EXPECT_EQ(scalarOf(*db, QStringLiteral("PRAGMA schema_version")), schemaVersion);
}

// ---- A file of a later build

// Every row of sqlite_master as stored, in its order, with the file's own versions.
QStringList storedSchema(DatabaseService& db) {
  // Stricter than schemaOf: the stored order, the root pages and schema_version reveal an object
  // that was dropped and created again with the same text. schemaOf is added at the end for the
  // columns of the tables.
  QStringList rows;
  for (const SqlRow& row : db.rawSelect(QStringLiteral("SELECT type, name, tbl_name, rootpage, sql FROM sqlite_master "
                                                       "ORDER BY rowid"))) {
    rows << QStringLiteral("%1 %2 on %3 at %4: %5")
                .arg(*row.text(QStringLiteral("type")), *row.text(QStringLiteral("name")),
                     *row.text(QStringLiteral("tbl_name")))
                .arg(*row.integer(QStringLiteral("rootpage")))
                .arg(row.text(QStringLiteral("sql")).value_or(QString()));
  }
  rows << QStringLiteral("user_version %1").arg(scalarOf(db, QStringLiteral("PRAGMA user_version")));
  rows << QStringLiteral("schema_version %1").arg(scalarOf(db, QStringLiteral("PRAGMA schema_version")));
  return rows + schemaOf(db);
}

// Counts the entities by the path of the file and not through an open service, so that this way of
// reading is held to the privacy rule too.
qint64 publicEntitiesAt(const QString& path) {
  qint64 count = 0;
  DatabaseService::forEachPublicMediaEntityAt(path, [&](qint64, std::string_view, std::string_view) { ++count; });
  return count;
}

// A user who tried a later build and came back: this build opens the file, reads and writes its
// rows, and leaves its schema exactly as the later build made it, whatever that build changed.
TEST_F(MigrationTest, AFileOfALaterBuildKeepsItsSchemaWhileItsRowsAreReadAndWritten) {
  struct Case {
    const char* name;
    std::vector<const char*> laterChanges;
  };
  // The same rule as this build's, worded differently. For the folder /private the first 9
  // characters of the file's path are compared with /private/, so /private/b.jpg is hidden and
  // /photos/a.jpg, which gives /photos/a, is not.
  const char* const kLaterPublicMedia =
      "CREATE VIEW public_media AS SELECT m.* FROM media m WHERE NOT EXISTS (SELECT 1 FROM scan_folders sf "
      "WHERE sf.is_private = 1 AND substr(m.file_path, 1, length(sf.path) + 1) = sf.path || '/')";
  const Case cases[] = {
      {"an index of its own in place of one of this build's",
       {"CREATE INDEX idx_media_type ON media(media_type, id)", "DROP INDEX idx_media_candidate_scan"}},
      {"no embeddings view and no hash index", {"DROP VIEW public_embeddings", "DROP INDEX idx_media_hash"}},
      {"no privacy view at all", {"DROP VIEW public_embeddings", "DROP VIEW public_media"}},
      {"privacy views of its own",
       {"DROP VIEW public_embeddings", "DROP VIEW public_media", kLaterPublicMedia,
        "CREATE VIEW public_embeddings AS SELECT * FROM embeddings WHERE media_id IN (SELECT id FROM public_media)"}},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a file of its own, because the changes of one would otherwise carry over into
    // the next.
    const QString file = dir.filePath(QStringLiteral("later-%1.db").arg(++made));
    QStringList before;
    {
      auto db = DatabaseService::_openAtSync(file, clock);
      exec(*db, QStringLiteral("INSERT INTO scan_folders (path, added_at, is_private) VALUES ('/private', 1, 1)"));
      // One public and one private item, each with an embedding and an entity. Every public count
      // below must therefore be 1: a 2 means that the private item shows, a 0 that the rule hides
      // too much.
      for (const char* path : {"/photos/a.jpg", "/private/b.jpg"}) {
        const qint64 id = db->insertMedia(makeMedia(QString::fromLatin1(path)));
        exec(*db, QStringLiteral("INSERT INTO embeddings (media_id, embedding, created_at) VALUES (?, x'00', 1)"), {id});
        exec(*db, QStringLiteral("INSERT INTO media_entities (media_id, entity_type, entity_text, created_at) "
                                 "VALUES (?, 'object', 'dog', 1)"),
             {id});
      }
      // Marks the file as three versions ahead while this connection is still open. The rows go in
      // first, the later build's changes come after, and the snapshot is taken last, so that it
      // describes the file exactly as it is left on closing.
      exec(*db, QStringLiteral("PRAGMA user_version = %1").arg(DatabaseService::kSchemaVersion + 3));
      for (const char* sql : c.laterChanges) exec(*db, QString::fromLatin1(sql));
      before = storedSchema(*db);
    }

    auto db = DatabaseService::_openAtSync(file, clock);
    EXPECT_TRUE(db->madeByLaterBuild());
    EXPECT_EQ(storedSchema(*db), before);
    // The privacy rule holds on every connection: through the file's views, or this build's
    // made for the connection alone.
    EXPECT_EQ(scalarOf(*db, QStringLiteral("SELECT COUNT(*) FROM public_media")), 1);
    EXPECT_EQ(scalarOf(*db, QStringLiteral("SELECT COUNT(*) FROM public_embeddings")), 1);
    // Opened while db is still open and without the right to write. Views made for db's connection
    // alone cannot be seen from here, so this connection must come to its own.
    auto second = DatabaseService::openExistingAtSync(file, clock, DatabaseService::Access::readOnly);
    EXPECT_EQ(scalarOf(*second, QStringLiteral("SELECT COUNT(*) FROM public_embeddings")), 1);
    EXPECT_EQ(publicEntitiesAt(file), 1);
    // Rows are written as ever.
    db->insertMedia(makeMedia(QStringLiteral("/photos/c.jpg")));
    // All items count here, the private one included: a, b and the new c.
    EXPECT_EQ(db->countMedia(), 3);
    EXPECT_EQ(storedSchema(*db), before);
  }
}

TEST_F(MigrationTest, StepFortySixCountsTheEntityClustersItemsInTheirPartsAndKeepsThem) {
  {
    auto old = openAt(45);
    exec(*old, QStringLiteral("INSERT INTO scan_folders (path, added_at, is_private) VALUES ('/open', 1, 0), "
                              "('/secret', 1, 1)"));
    exec(*old, QStringLiteral("INSERT INTO media (file_path, file_hash, indexed_at) VALUES ('/open/1.jpg', 'h1', 1), "
                              "('/open/2.jpg', 'h2', 1), ('/secret/3.jpg', 'h3', 1)"));
    // The stored photo_count of 3 for dog covers both parts together. The expected lists below
    // need it split into 2 and 1, which can only come from the links and the paths.
    exec(*old, QStringLiteral("INSERT INTO entity_clusters (entity_type, canonical_name, photo_count, created_at) "
                              "VALUES ('animal', 'dog', 3, 1), ('food', 'cake', 1, 1)"));
    exec(*old, QStringLiteral("INSERT INTO media_entity_clusters (media_id, cluster_id) VALUES (1, 1), (2, 1), "
                              "(3, 1), (3, 2)"));
  }
  auto db = openAt();
  auto listed = [&](LibraryPart part) {
    std::vector<QString> names;
    for (const EntityCluster& c : db->listEntityClusters(part)) names.push_back(c.canonicalName + u' ' + QString::number(c.photoCount));
    return names;
  };
  // Dog is on items 1 and 2 in the public part. Cake is only on the private item 3, so it must be
  // missing from this list and not appear with a 0.
  EXPECT_EQ(listed(LibraryPart::publicPart), std::vector<QString>{QStringLiteral("dog 2")});
  EXPECT_EQ(listed(LibraryPart::privatePart), (std::vector<QString>{QStringLiteral("cake 1"), QStringLiteral("dog 1")}));
  db->deleteMedia(1);
  db->linkMediaEntityCluster(2, 2);
  // Deleting item 1 takes dog from 2 to 1, and linking item 2 to cluster 2 brings cake into the
  // public part with 1. Both changes are made after the upgrade, so the counts have to be kept as
  // rows come and go.
  EXPECT_EQ(listed(LibraryPart::publicPart), (std::vector<QString>{QStringLiteral("cake 1"), QStringLiteral("dog 1")}));
}

TEST_F(MigrationTest, StepFortySevenCountsTheItemsOfEachPersonCountryAndTripInTheirPartsAndKeepsThem) {
  {
    auto old = openAt(46);
    exec(*old, QStringLiteral("INSERT INTO scan_folders (path, added_at, is_private) VALUES ('/open', 1, 0), "
                              "('/secret', 1, 1)"));
    exec(*old, QStringLiteral("INSERT INTO media (file_path, file_hash, indexed_at) VALUES ('/open/1.jpg', 'h1', 1), "
                              "('/open/2.jpg', 'h2', 1), ('/secret/3.jpg', 'h3', 1)"));
    exec(*old, QStringLiteral("INSERT INTO locations (name, latitude, longitude, country, country_code, created_at) "
                              "VALUES ('Lisbon', 0, 0, 'Portugal', 'PT', 1), ('Porto', 0, 0, 'Portugal', 'PT', 1), "
                              "('Reykjavik', 0, 0, 'Iceland', 'IS', 1)"));
    // Item 1 is in two places of one country, and item 3 in two countries. The first must add one
    // to Portugal, the second one each to Portugal and Iceland.
    exec(*old, QStringLiteral("INSERT INTO media_locations (media_id, location_id) VALUES (1, 1), (1, 2), (2, 2), "
                              "(3, 1), (3, 3)"));
    exec(*old, QStringLiteral("INSERT INTO face_clusters (name, created_at) VALUES ('Ana', 1), ('Bo', 1)"));
    exec(*old, QStringLiteral("INSERT INTO faces (media_id, bbox_x, bbox_y, bbox_w, bbox_h, face_embedding, "
                              "cluster_id, created_at) VALUES (1, 0, 0, 1, 1, zeroblob(8), 1, 1), "
                              "(1, 0, 0, 1, 1, zeroblob(8), 1, 1), (2, 0, 0, 1, 1, zeroblob(8), 2, 1), "
                              "(3, 0, 0, 1, 1, zeroblob(8), 2, 1)"));
    exec(*old, QStringLiteral("INSERT INTO trips (name, start_date, end_date, created_at) VALUES ('Away', 10, 20, 1), "
                              "('Hidden', 30, 40, 1)"));
    exec(*old, QStringLiteral("INSERT INTO media_trips (media_id, trip_id) VALUES (1, 1), (2, 1), (3, 1), (3, 2)"));
  }
  auto db = openAt();
  // Gives one line for each kept count as part, kind, value and number, where the value is a
  // country code or the id of a person or trip. It queries anew at each call, so the same lambda
  // serves before and after the deletion.
  auto kept = [&] {
    QStringList rows;
    for (const SqlRow& row : db->rawSelect(QStringLiteral(
             "SELECT part || ' ' || kind || ' ' || value || ' ' || n AS r FROM media_part_counts "
             "WHERE kind IN ('person', 'country', 'trip') ORDER BY kind, part, value"))) {
      rows << *row.text(QStringLiteral("r"));
    }
    return rows;
  };
  // The two faces of one person on an item and its two places of one country count it once.
  EXPECT_EQ(kept(), (QStringList{"0 country PT 2", "1 country IS 1", "1 country PT 1", "0 person 1 1", "0 person 2 1",
                                 "1 person 2 1", "0 trip 1 2", "1 trip 1 1", "1 trip 2 1"}));
  // The catalogue shows the public part only: Portugal with items 1 and 2, and no Iceland, which
  // is known from the private item alone.
  EXPECT_EQ(db->listCatalogCountries(),
            (std::vector<CatalogCountry>{{QStringLiteral("PT"), QStringLiteral("Portugal"), 2}}));
  // The triggers keep them from now on.
  db->deleteMedia(1);
  // Item 1 was the only one with Ana, so her line goes altogether. Portugal and the first trip
  // each fall from 2 to 1 in the public part, and the private lines stay as they were.
  EXPECT_EQ(kept(), (QStringList{"0 country PT 1", "1 country IS 1", "1 country PT 1", "0 person 2 1", "1 person 2 1",
                                 "0 trip 1 1", "1 trip 1 1", "1 trip 2 1"}));
}

TEST_F(MigrationTest, AnEmptyOldLibraryGetsTheRepairFlags) {
  // The returned service is not kept, so it is gone at the end of this statement, and the file
  // left behind is at version 29 with no media.
  openAt(29);
  auto db = openAt();
  // The counterpart of the check in the step 30 test, where a library with media gets none of
  // these flags: with nothing indexed there is nothing to repair. The fingerprint backfill is not
  // one of them and stays open.
  EXPECT_TRUE(db->isThumbnailExifSweepDone());
  EXPECT_TRUE(db->isHeicOrientationRepairWindowsDone());
  EXPECT_FALSE(db->isFingerprintBackfillDone());
}

}  // namespace
}  // namespace zentu::testing
