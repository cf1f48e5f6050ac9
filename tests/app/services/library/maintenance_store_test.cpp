// SPDX-License-Identifier: GPL-3.0-or-later
// The repair and completion queries: sideways-photo probe and correction, fingerprints and their
// backfill, the one-time repair candidates and the reset of derived data.

#include "database_test_support.h"

#include <limits>

namespace zentu::testing {
namespace {

class MaintenanceStoreTest : public MemoryLibraryTest {
 protected:
  // Runs a statement through rawSelect() and drops any rows. The tests use it to write columns and
  // tables directly, without going through the store method for them.
  void exec(const QString& sql, const std::vector<SqlValue>& parameters = {}) { db->rawSelect(sql, parameters); }

  // A photo that the sideways probe should pick up: a public photograph with a thumbnail, seen
  // by face detection, with no face found and not probed yet.
  qint64 probeablePhoto(const QString& path) {
    MediaItem item = makeMedia(path);
    item.thumbnailPath = QStringLiteral("/thumbs/t.jpg");
    const qint64 id = db->insertMedia(item);
    // This has to follow the insert, because insertMedia() works out capture_kind from the
    // metadata itself and the value needed here must replace that result.
    exec(QStringLiteral("UPDATE media SET face_detected = 1, capture_kind = 'photograph' WHERE id = ?"), {id});
    return id;
  }

  // Keeps the order of the items, so the callers check sorting as well as membership. Each item
  // must carry an id, as rows read from the store do; the optional is dereferenced without a
  // check.
  static std::vector<qint64> ids(const std::vector<MediaItem>& items) {
    std::vector<qint64> out;
    for (const MediaItem& item : items) out.push_back(*item.id);
    return out;
  }
};

// ---- sideways photos

TEST_F(MaintenanceStoreTest, RotationCorrectionIsReducedToQuarterTurnsAndSettlesTheProbe) {
  const qint64 id = db->insertMedia(makeMedia(QStringLiteral("/p/a.jpg")));
  struct Case {
    int turns;
    qint64 stored;
  };
  // Turns are taken modulo 4 into the range 0 to 3: 5 becomes 1 and -1 becomes 3. The negative
  // cases matter because the C++ remainder of -1 by 4 is -1, which would be stored as it is
  // without a further step.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{3, 3}, Case{4, 0}, Case{5, 1}, Case{-1, 3}, Case{-2, 2}}) {
    // The state goes back to 3 in every round. Otherwise the 1 left by the round before would
    // satisfy the last check even if the correction did not touch the state.
    db->setRotationProbeState(id, 3);
    db->setRotationCorrection(id, c.turns);
    EXPECT_EQ(db->getMediaById(id)->rotationCorrection, c.stored) << c.turns;
    EXPECT_EQ(db->getRotationProbeState(id), 1) << c.turns;
  }
}

TEST_F(MaintenanceStoreTest, ProbeStateOfAMissingRowIsZeroAndUpdatesOfItChangeNothing) {
  const qint64 id = db->insertMedia(makeMedia(QStringLiteral("/p/a.jpg")));
  // A state other than zero is stored first, so the zero read after the deletion comes from the
  // missing row and not from a value that was zero all along.
  db->setRotationProbeState(id, 4);
  EXPECT_EQ(db->getRotationProbeState(id), 4);
  db->deleteMedia(id);
  EXPECT_EQ(db->getRotationProbeState(id), 0);
  // Both setters are given the id of the deleted row. They must neither throw nor bring the row
  // back, which the count of 0 confirms.
  db->setRotationCorrection(id, 1);
  db->setRotationProbeState(id, 2);
  EXPECT_EQ(db->countMedia(), 0);
}

// Each photo starts out eligible through probeablePhoto(), and a case then alters one condition at
// most. A case that fails therefore points at a single part of the filter.
struct ProbeCase {
  const char* name;
  const char* path;
  const char* change;  // SQL applied to the photo (its id bound), or empty
  bool addFace;
  bool candidate;
};
// GoogleTest finds this function by argument lookup and prints the case name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class ProbeCandidateTest : public MaintenanceStoreTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeCandidateTest, OnlyUnprobedPublicPhotographsWithoutFacesQualify) {
  const ProbeCase& c = GetParam();
  // The second folder is stored with a trailing separator and has an underscore in its name, which
  // SQL LIKE reads as any one character. Folder matching has to cope with the first and must not
  // treat the second as a pattern.
  exec(QStringLiteral("INSERT INTO scan_folders (path, added_at, is_private) VALUES ('/private', 1, 1), "
                      "('/my_secret/', 2, 1), ('/photos', 3, 0)"));
  const qint64 id = probeablePhoto(QString::fromUtf8(c.path));
  // Most cases have no SQL to apply, and an empty statement is not run. The photo's id is bound to
  // the single placeholder that each change contains.
  if (*c.change != '\0') exec(QString::fromUtf8(c.change), {id});
  // A face is a row in another table, so it cannot be expressed as an update of the photo. The
  // empty embedding is enough because the row's presence is what rules the photo out.
  if (c.addFace) {
    exec(QStringLiteral("INSERT INTO faces (media_id, bbox_x, bbox_y, bbox_w, bbox_h, face_embedding, created_at) "
                        "VALUES (?, 0, 0, 1, 1, x'', 1)"),
         {id});
  }
  // The batch and the backlog count must apply the same conditions. If they drifted apart, the
  // count could report work that no batch ever returns.
  EXPECT_EQ(ids(db->getRotationProbeCandidates()), c.candidate ? std::vector<qint64>{id} : std::vector<qint64>{});
  EXPECT_EQ(db->countRotationProbeBacklog(), c.candidate ? 1 : 0);
}

// States 1 and 3 both rule a photo out, so the probe takes only rows it has not judged yet. The
// last two cases guard against LIKE matching, where /my_secret/ would also cover /myXsecret/ and,
// ASCII case being ignored by default, /private would cover /Private.
INSTANTIATE_TEST_SUITE_P(
    Filter, ProbeCandidateTest,
    ::testing::Values(
        ProbeCase{"qualifies", "/photos/a.jpg", "", false, true},
        ProbeCase{"video", "/photos/a.mp4", "UPDATE media SET media_type = 'video' WHERE id = ?", false, false},
        ProbeCase{"already_settled", "/photos/a.jpg", "UPDATE media SET rotation_probe_state = 1 WHERE id = ?", false, false},
        ProbeCase{"suspect", "/photos/a.jpg", "UPDATE media SET rotation_probe_state = 3 WHERE id = ?", false, false},
        ProbeCase{"not_seen_by_face_detection", "/photos/a.jpg", "UPDATE media SET face_detected = 0 WHERE id = ?", false,
                  false},
        ProbeCase{"screenshot", "/photos/a.png", "UPDATE media SET capture_kind = 'screenshot' WHERE id = ?", false, false},
        ProbeCase{"no_thumbnail", "/photos/a.jpg", "UPDATE media SET thumbnail_path = NULL WHERE id = ?", false, false},
        ProbeCase{"has_a_face", "/photos/a.jpg", "", true, false},
        ProbeCase{"private_folder", "/private/a.jpg", "", false, false},
        ProbeCase{"private_folder_stored_with_separator", "/my_secret/a.jpg", "", false, false},
        ProbeCase{"underscore_is_no_wildcard", "/myXsecret/a.jpg", "", false, true},
        ProbeCase{"case_counts", "/Private/a.jpg", "", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// 501 rows are just enough to go one over the batch limit.
TEST_F(MaintenanceStoreTest, ProbeCandidatesComeByIdAtMostFiveHundredAtATime) {
  // Inserted in descending id order, so the batch order comes from the query.
  exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 501 UNION ALL SELECT i - 1 FROM n WHERE i > 1) "
                      "INSERT INTO media (id, file_path, file_hash, media_type, indexed_at, thumbnail_path, "
                      "face_detected, capture_kind) SELECT i, '/p/' || i || '.jpg', 'h', 'image', 1, '/t/t.jpg', 1, "
                      "'photograph' FROM n"));
  // The batch holds ids 1 to 500 and leaves 501 for a later one, while the backlog count is not
  // capped and reports all 501.
  std::vector<qint64> expected;
  for (qint64 id = 1; id <= 500; ++id) expected.push_back(id);
  EXPECT_EQ(ids(db->getRotationProbeCandidates()), expected);
  EXPECT_EQ(db->countRotationProbeBacklog(), 501);
}

TEST_F(MaintenanceStoreTest, SuspectsArePublicRowsFoundOnlyWhenTurned) {
  exec(QStringLiteral("INSERT INTO scan_folders (path, added_at, is_private) VALUES ('/private', 1, 1)"));
  std::vector<qint64> expected;
  // The states are inserted out of order, so sorting by state and sorting by id give different
  // results. Suspects are the rows with state 2, 3 or 4, and they must come by id, here with
  // states 4, 2, 3.
  for (int state : {0, 1, 4, 2, 3}) {
    const qint64 id = db->insertMedia(makeMedia(QStringLiteral("/p/%1.jpg").arg(state)));
    db->setRotationProbeState(id, state);
    if (state >= 2) expected.push_back(id);
  }
  // This row has a suspect state but lies in a private folder, so it must not appear in the list.
  const qint64 hidden = db->insertMedia(makeMedia(QStringLiteral("/private/a.jpg")));
  db->setRotationProbeState(hidden, 2);
  EXPECT_EQ(ids(db->getRotationSuspects()), expected);
}

// ---- fingerprints

TEST_F(MaintenanceStoreTest, FingerprintsReadBackAsStoredAndAbsentWhenUnknown) {
  const qint64 id = db->insertMedia(makeMedia(QStringLiteral("/p/a.jpg")));
  // A row without a fingerprint and an id without a row give the same empty result, so a caller
  // cannot tell the two apart from this value.
  EXPECT_EQ(db->getMediaFingerprint(id), MediaFingerprint{});
  EXPECT_EQ(db->getMediaFingerprint(id + 100), MediaFingerprint{});

  // The smallest 64-bit number and -1 show that the hash keeps all its bits, sign included. The
  // order matters too: each entry is written over the one before it, so an absent half must clear
  // what was stored, and the last entry clears both.
  for (const MediaFingerprint& fingerprint :
       {MediaFingerprint{QStringLiteral("1600000000|canon eos r5"), std::numeric_limits<qint64>::min()},
        MediaFingerprint{std::nullopt, -1}, MediaFingerprint{QStringLiteral("k"), std::nullopt}, MediaFingerprint{}}) {
    db->setMediaFingerprint(id, fingerprint.exifKey, fingerprint.phash);
    EXPECT_EQ(db->getMediaFingerprint(id), fingerprint);
  }
}

TEST_F(MaintenanceStoreTest, BackfillTakesNewestFirstWithUndatedRowsLastAndLeavesOutExcludedIds) {
  // A row's place in the order is decided by the first of its three times that is known: taken,
  // then created, then modified.
  auto row = [&](const char* path, std::optional<qint64> taken, std::optional<qint64> created,
                 std::optional<qint64> modified) {
    MediaItem item = makeMedia(QString::fromLatin1(path));
    item.metadata.dateTaken = taken;
    item.metadata.fileCreatedAt = created;
    item.metadata.fileModifiedAt = modified;
    item.metadata.cameraMake = QStringLiteral("Canon");
    item.thumbnailPath = QStringLiteral("/t/x.jpg");
    return db->insertMedia(item);
  };
  const qint64 undatedOld = row("/p/u1.jpg", {}, {}, {});
  const qint64 taken = row("/p/taken.jpg", 300, 900, 900);
  const qint64 created = row("/p/created.jpg", {}, 500, 100);
  const qint64 modified = row("/p/modified.jpg", {}, {}, 400);
  const qint64 undatedNew = row("/p/u2.jpg", {}, {}, {});
  const qint64 done = row("/p/done.jpg", 1000, {}, {});
  // A hash alone, without an exif key, is enough to count as done. The row's date of 1000 would
  // otherwise put it first in the order.
  db->setMediaFingerprint(done, std::nullopt, 42);

  auto order = [&](const QSet<qint64>& excluded) {
    std::vector<qint64> out;
    for (const FingerprintBackfillRow& r : db->getMediaNeedingFingerprintBackfill(excluded)) out.push_back(r.id);
    return out;
  };
  // The deciding times are 500 for created, whose modified time of 100 is passed over, 400 for
  // modified, and 300 for taken, whose 900s do not count. The two undated rows follow, the later
  // insert first.
  EXPECT_EQ(order({}), (std::vector<qint64>{created, modified, taken, undatedNew, undatedOld}));
  // The id 9999 belongs to no row and must simply have no effect.
  EXPECT_EQ(order({created, undatedNew, 9999}), (std::vector<qint64>{modified, taken, undatedOld}));
  // The count takes no excluded set: it covers the five rows without a fingerprint, whether or not
  // they were tried before.
  EXPECT_EQ(db->countMediaNeedingFingerprintBackfill(), 5);

  // Excluding the other four leaves one row, so the fields handed to the backfill can be compared
  // exactly. Its time is the 300 of the date taken and not the 900 of the file.
  const auto rows = db->getMediaNeedingFingerprintBackfill({created, modified, undatedNew, undatedOld});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.front(), (FingerprintBackfillRow{taken, QStringLiteral("/t/x.jpg"), 300, QStringLiteral("Canon"), {}}));
}

TEST_F(MaintenanceStoreTest, BackfillBatchesAreCappedAndTheExcludedSetMayExceedTheParameterLimit) {
  exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
                      "INSERT INTO media (file_path, file_hash, media_type, indexed_at) "
                      "SELECT '/p/' || i || '.jpg', 'h', 'image', 1 FROM n"));
  // 200 of the 250 rows come back, which is the batch limit.
  EXPECT_EQ(db->getMediaNeedingFingerprintBackfill({}).size(), 200u);

  // Every id but the last five tried, plus more ids than SQLite takes bound parameters
  // (32,766 by default, 250,000 as Debian builds it).
  QSet<qint64> tried;
  // Room for the 245 ids of existing rows and the 260,000 ids of no row at all. Reserving it up
  // front avoids rehashing the set as it grows.
  tried.reserve(260'245);
  for (qint64 id = 1; id <= 245; ++id) tried.insert(id);
  for (qint64 id = 1'000'000; id < 1'260'000; ++id) tried.insert(id);
  std::vector<qint64> left;
  for (const FingerprintBackfillRow& r : db->getMediaNeedingFingerprintBackfill(tried)) left.push_back(r.id);
  // The rows have no dates, so the highest ids come first. This also shows that the exclusion is
  // applied before the batch limit: cutting to 200 rows first and then excluding would give the
  // same five only by the luck of the order.
  EXPECT_EQ(left, (std::vector<qint64>{250, 249, 248, 247, 246}));
}

// ---- one-time repairs

TEST_F(MaintenanceStoreTest, SweepCandidatesAreFileRowsWithThumbnailsPrivateOnesIncluded) {
  exec(QStringLiteral("INSERT INTO scan_folders (path, added_at, is_private) VALUES ('/private', 1, 1)"));
  // The hash is built from the path, so each returned candidate can be traced to its own row.
  auto row = [&](const char* path, const char* source, std::optional<QString> thumbnail) {
    MediaItem item = makeMedia(QString::fromLatin1(path), QStringLiteral("hash-") + QString::fromLatin1(path));
    item.source = QString::fromLatin1(source);
    item.thumbnailPath = thumbnail;
    return db->insertMedia(item);
  };
  const qint64 privateRow = row("/private/a.jpg", "file", QStringLiteral("/t/a.jpg"));
  // The next two rows must both be missing from the result: this one has no thumbnail, and the
  // other did not come from a file. Their ids are not needed.
  row("/p/none.jpg", "file", std::nullopt);
  row("/p/kit.jpg", "photokit", QStringLiteral("/t/kit.jpg"));
  const qint64 synced = row("/p/b.jpg", "file", QStringLiteral("/t/b.jpg"));
  exec(QStringLiteral("UPDATE media SET cloud_synced = 1 WHERE id = ?"), {synced});

  // The candidates come by id, and the last value is the row's cloud_synced flag. A synced row is
  // still a candidate, and the sweep learns from the flag that a copy was uploaded.
  EXPECT_EQ(db->getThumbnailExifSweepCandidates(),
            (std::vector<ThumbnailSweepCandidate>{
                {privateRow, QStringLiteral("hash-/private/a.jpg"), QStringLiteral("/t/a.jpg"), 0},
                {synced, QStringLiteral("hash-/p/b.jpg"), QStringLiteral("/t/b.jpg"), 1}}));

  // The flag was set to 1 by the update above, so the 0 read back is the effect of this call.
  db->markCloudUnsynced(synced);
  EXPECT_EQ(db->getMediaById(synced)->cloudSynced, 0);
}

TEST_F(MaintenanceStoreTest, HeicCandidatesAreFileRowsOfHeicContentNotUpright) {
  exec(QStringLiteral("INSERT INTO scan_folders (path, added_at, is_private) VALUES ('/private', 1, 1)"));
  struct Case {
    const char* path;
    const char* extension;
    std::optional<qint64> orientation;
    const char* source;
    bool candidate;
  };
  // Orientations 3, 6 and 8 qualify, while 1 means upright and an absent value gives nothing to
  // correct. The extension is matched exactly, so HEIC in capitals is left out, and a private
  // folder makes no difference here.
  const Case cases[] = {
      {"/p/turned.heic", "heic", 6, "file", true},          {"/p/turned.heif", "heif", 8, "file", true},
      {"/private/turned.heic", "heic", 3, "file", true},    {"/p/upright.heic", "heic", 1, "file", false},
      {"/p/unknown.heic", "heic", std::nullopt, "file", false}, {"/p/turned.jpg", "jpg", 6, "file", false},
      {"/p/kit.heic", "heic", 6, "photokit", false},       {"/p/upper.heic", "HEIC", 6, "file", false},
  };
  std::vector<qint64> expected;
  for (const Case& c : cases) {
    MediaItem item = makeMedia(QString::fromLatin1(c.path));
    // The extension comes from the case and not from the path. The row /p/upper.heic depends on
    // that: its path ends in lower case, and the stored extension alone keeps it out.
    item.metadata.fileExtension = QString::fromLatin1(c.extension);
    item.metadata.orientation = c.orientation;
    item.source = QString::fromLatin1(c.source);
    const qint64 id = db->insertMedia(item);
    // Ids are collected as the rows are inserted, so the expected order is by ascending id.
    if (c.candidate) expected.push_back(id);
  }
  EXPECT_EQ(ids(db->getHeicOrientationBackfillCandidates()), expected);
}

// ---- reset of derived data

class ResetDerivedDataTest : public MaintenanceStoreTest {
 protected:
  qint64 target = 0;
  qint64 bystander = 0;

  // The bystander gets the same contents as the target. A statement that forgot to restrict itself
  // to one photo would empty the bystander's rows as well.
  void SetUp() override {
    target = richRow(QStringLiteral("/p/target.jpg"));
    bystander = richRow(QStringLiteral("/p/other.jpg"));
  }

  // A row with a caption and everything that hangs off a photo's pixels and its file.
  qint64 richRow(const QString& path) {
    const qint64 id = db->insertMedia(makeMedia(path));
    // Every value differs from what the reset should leave behind, so a column it skips is
    // noticed. The size of 10 by 20, for example, can be neither the new size nor an unset one.
    exec(QStringLiteral("UPDATE media SET caption = 'a dog on a beach', caption_source = 'cloud', caption_has_text = 1, "
                        "entities_extracted = 1, face_detected = 1, cloud_synced = 1, cloud_caption_synced = 1, "
                        "phash = 77, exif_key = 'k', last_viewed_at = 5, rotation_correction = 2, "
                        "rotation_probe_state = 1, original_width = 10, original_height = 20 WHERE id = ?"),
         {id});
    exec(QStringLiteral("INSERT INTO embeddings (media_id, embedding, created_at) VALUES (?, x'00', 1)"), {id});
    exec(QStringLiteral("INSERT INTO faces (media_id, bbox_x, bbox_y, bbox_w, bbox_h, face_embedding, created_at) "
                        "VALUES (?, 0, 0, 1, 1, x'', 1)"),
         {id});
    exec(QStringLiteral("INSERT INTO media_entities (media_id, entity_type, entity_text, created_at) "
                        "VALUES (?, 'animal', 'dog', 1)"),
         {id});
    // Both photos share cluster 1. The second call finds it already there, and OR IGNORE keeps the
    // repeated id from raising an error.
    exec(QStringLiteral("INSERT OR IGNORE INTO entity_clusters (id, entity_type, canonical_name, created_at) "
                        "VALUES (1, 'animal', 'dog', 1)"));
    exec(QStringLiteral("INSERT INTO media_entity_clusters (media_id, cluster_id) VALUES (?, 1)"), {id});
    exec(QStringLiteral("INSERT INTO transcripts (media_id, segment_index, start_ms, end_ms, text, created_at) "
                        "VALUES (?, 0, 0, 1, 'hello', 1)"),
         {id});
    return id;
  }

  // A table name cannot be bound as a parameter, so it is put into the text. Only tables with a
  // media_id column can be passed.
  qint64 countFor(const char* table, qint64 id) {
    return scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE media_id = ?").arg(QLatin1String(table)), {id});
  }
};

TEST_F(ResetDerivedDataTest, DropsWhatCameFromTheOldPixelsAndKeepsTheRest) {
  // The values after the id are the new width, height, aspect ratio, blur score and dominant
  // colours, as the checks below read them back.
  db->resetDerivedDataForMedia(target, 400, 300, 4.0 / 3.0, 12.5, QStringLiteral(R"(["#112233"])"));

  const auto row = db->rawSelect(QStringLiteral("SELECT * FROM media WHERE id = ?"), {target}).front();
  auto integer = [&](const char* column) { return row.integer(QString::fromLatin1(column)); };
  EXPECT_EQ(integer("original_width"), 400);
  EXPECT_EQ(integer("original_height"), 300);
  EXPECT_DOUBLE_EQ(*row.real(QStringLiteral("aspect_ratio")), 4.0 / 3.0);
  EXPECT_DOUBLE_EQ(*row.real(QStringLiteral("blur_score")), 12.5);
  EXPECT_EQ(row.text(QStringLiteral("dominant_colors")), QStringLiteral(R"(["#112233"])"));
  EXPECT_EQ(row.text(QStringLiteral("caption")), std::nullopt);
  EXPECT_EQ(row.text(QStringLiteral("caption_source")), std::nullopt);
  // richRow() set each of these flags to 1, so a 0 here was written by the reset. With them
  // cleared, the photo counts again as not yet captioned, scanned for faces or uploaded.
  for (const char* cleared :
       {"caption_has_text", "entities_extracted", "face_detected", "cloud_synced", "cloud_caption_synced"}) {
    EXPECT_EQ(integer(cleared), 0) << cleared;
  }
  // The caption is gone, and this mark is what records that a new one is wanted.
  EXPECT_EQ(integer("caption_refresh_pending"), 1);
  // Untouched: the fingerprint, the viewing history and the rotation.
  EXPECT_EQ(integer("phash"), 77);
  EXPECT_EQ(integer("last_viewed_at"), 5);
  EXPECT_EQ(integer("rotation_correction"), 2);
  EXPECT_EQ(integer("rotation_probe_state"), 1);

  // Each table held one row for each photo before the reset. The target's rows must go and the
  // bystander's must stay.
  for (const char* table : {"embeddings", "faces", "media_entities", "media_entity_clusters"}) {
    EXPECT_EQ(countFor(table, target), 0) << table;
    EXPECT_EQ(countFor(table, bystander), 1) << table;
  }
  // The transcript does not depend on the pixels, so it outlives the reset.
  EXPECT_EQ(countFor("transcripts", target), 1);
  // Both photos were captioned "a dog on a beach". One match left means the full-text index
  // dropped the target's words along with its caption.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media_fts WHERE media_fts MATCH 'dog'")), 1);
}

TEST_F(ResetDerivedDataTest, AFailureLeavesTheRowAsItWasAndNoTransactionOpen) {
  // The trigger makes one delete within the reset fail. RAISE(ABORT) undoes only the statement
  // that hit it, so whatever the reset wrote before that is undone only by rolling back its own
  // transaction.
  exec(QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON media_entity_clusters BEGIN "
                      "SELECT RAISE(ABORT, 'refused'); END"));
  EXPECT_THROW(db->resetDerivedDataForMedia(target, 1, 1, 1.0, 0.0, std::nullopt), DatabaseException);

  // 10 is the width from richRow(); a reset that was partly kept would show the 1 passed above.
  EXPECT_EQ(scalar(QStringLiteral("SELECT original_width FROM media WHERE id = ?"), {target}), 10);
  EXPECT_EQ(scalar(QStringLiteral("SELECT caption_refresh_pending FROM media WHERE id = ?"), {target}), 0);
  for (const char* table : {"embeddings", "faces", "media_entities", "media_entity_clusters"}) {
    EXPECT_EQ(countFor(table, target), 1) << table;
  }
  // SQLite refuses a BEGIN while a transaction is open, so one left behind by the failure would
  // make this empty transaction throw.
  EXPECT_NO_THROW(db->runInTransaction([] {}));
}

TEST_F(ResetDerivedDataTest, AMissingRowChangesNothing) {
  // An unknown id is not an error. The two checks below confirm that no other photo lost its rows
  // or was marked for a new caption.
  EXPECT_NO_THROW(db->resetDerivedDataForMedia(9999, 1, 1, 1.0, 0.0, std::nullopt));
  EXPECT_EQ(countFor("embeddings", target), 1);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media WHERE caption_refresh_pending = 1")), 0);
}

}  // namespace
}  // namespace zentu::testing
