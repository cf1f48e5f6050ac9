// SPDX-License-Identifier: GPL-3.0-or-later
// The cloud mode's state in the library: which items go up, what the cloud already holds, the
// resets, cloud identifiers and the backlogs of details for items already in the cloud.

#include "database_test_support.h"

#include <algorithm>

namespace zentu::testing {
namespace {

// Checks the cloud bookkeeping on media rows by building library states with small SQL helpers,
// calling the store methods on db, and reading the two flags, cloud_synced and
// cloud_caption_synced, back from the table. Upload selection wants unsynced items with an
// embedding under a public, included folder, while the two backlogs want items already synced
// under such a folder. Tests of those queries must therefore add a folder row first, whereas the
// marking, counting and reset tests mostly run without one. Paging tests pass the last media id of
// one page as the start of the next, so they depend on ascending ids.
class CloudSyncStoreTest : public MemoryLibraryTest {
 protected:
  // Statements that return no rows also go through rawSelect; its result is dropped, so a test
  // sees the effect only by querying afterwards.
  void exec(const QString& sql, const std::vector<SqlValue>& parameters = {}) { db->rawSelect(sql, parameters); }

  // The two flags sit side by side and are easily swapped: (true, false) is a private folder left
  // out of the cloud, (false, true) a public one that is included.
  void addFolder(const QString& path, bool isPrivate, bool included) {
    exec(QStringLiteral("INSERT INTO scan_folders (path, added_at, is_private, cloud_included) VALUES (?, 1, ?, ?)"),
         {path, isPrivate, included});
  }

  // Items share the hash "h" unless a test passes its own, so tests that tell items apart by hash
  // must name one. The embedding is a single zero byte: only the presence of the row matters here,
  // not its content.
  qint64 addMedia(const QString& path, const QString& hash = QStringLiteral("h"), bool embedded = true,
                  std::optional<qint64> taken = std::nullopt, qint64 indexedAt = 1) {
    MediaItem item = makeMedia(path, hash, QStringLiteral("image"), indexedAt);
    item.metadata.dateTaken = taken;
    const qint64 id = db->insertMedia(item);
    if (embedded) {
      exec(QStringLiteral("INSERT INTO embeddings (media_id, embedding, created_at) VALUES (?, x'00', 1)"), {id});
    }
    return id;
  }

  // Writes both columns directly instead of going through markCloudSynced, so tests can build
  // combinations such as a caption flag on an unsynced row.
  void setSynced(qint64 id, int synced, int captionSynced) {
    exec(QStringLiteral("UPDATE media SET cloud_synced = ?, cloud_caption_synced = ? WHERE id = ?"),
         {qint64{synced}, qint64{captionSynced}, id});
  }

  // The highest id is that of the row just inserted, because these tests only add places and never
  // delete them. A country of nullopt is how a test asks for a place without one.
  qint64 addPlace(const QString& name, std::optional<QString> country) {
    exec(QStringLiteral("INSERT INTO locations (name, latitude, longitude, country, created_at) VALUES (?, 0, 0, ?, 1)"),
         {name, toSqlValue(country)});
    return scalar(QStringLiteral("SELECT MAX(id) FROM locations"));
  }

  void link(qint64 mediaId, qint64 placeId) {
    exec(QStringLiteral("INSERT INTO media_locations (media_id, location_id) VALUES (?, ?)"), {mediaId, placeId});
  }

  // Keeps the order in which the store returned the items, so comparing against a vector checks
  // the ordering as well as the selection.
  std::vector<qint64> notSyncedIds(qint64 limit = 100) {
    std::vector<qint64> ids;
    for (const MediaItem& item : db->getMediaNotSyncedToCloud(limit)) ids.push_back(*item.id);
    return ids;
  }

  // A column name cannot be bound as an SQL parameter, so it is spliced into the text and must be
  // a literal column of media; the id is bound as usual.
  qint64 flag(const char* column, qint64 id) {
    return scalar(QStringLiteral("SELECT %1 FROM media WHERE id = ?").arg(QLatin1String(column)), {id});
  }
};

// ---- what goes up

struct EligibilityCase {
  // Becomes the suffix of the generated test name, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  const char* path;
  // False leaves out the embeddings row, which alone is enough to keep the item from going up.
  bool embedded;
  int synced;
  bool eligible;
};

// One row of the table is one test with its own item, run against the same set of folders, so a
// case can only differ by path, embedding and sync flag.
class CloudEligibilityTest : public CloudSyncStoreTest, public ::testing::WithParamInterface<EligibilityCase> {
 protected:
  void SetUp() override {
    addFolder(QStringLiteral("/photos"), false, true);
    addFolder(QStringLiteral("/photos/diary"), true, false);   // private, inside an included folder
    addFolder(QStringLiteral("/excluded"), false, false);
    addFolder(QStringLiteral("/forced"), true, false);
    // A private folder that claims to be included still sends nothing.
    exec(QStringLiteral("UPDATE scan_folders SET cloud_included = 1 WHERE path = '/forced'"));
    // Stored with its separator, so a match that blindly appends "/" would look for "/trailing//"
    // and miss "/trailing/a.jpg".
    addFolder(QStringLiteral("/trailing/"), false, true);
  }
};

// The item under test is the only one in the library, so the expected batch is either exactly its
// id or empty.
TEST_P(CloudEligibilityTest, OnlyPublicEmbeddedUnsyncedItemsOfIncludedFoldersGoUp) {
  const EligibilityCase& c = GetParam();
  const qint64 id = addMedia(QString::fromUtf8(c.path), QStringLiteral("h"), c.embedded);
  setSynced(id, c.synced, 0);
  EXPECT_EQ(notSyncedIds(), c.eligible ? std::vector<qint64>{id} : std::vector<qint64>{});
}

// The path cases pin down what counts as being inside a folder. "/photosX/a.jpg" begins with the
// text "/photos", so a prefix test without the separator would wrongly take it. "/Photos/a.jpg"
// would pass an SQLite LIKE, which ignores ASCII case by default. "/photos/diary/a.jpg" lies under
// both an included and a private folder, and the private one wins.
INSTANTIATE_TEST_SUITE_P(
    Items, CloudEligibilityTest,
    ::testing::Values(EligibilityCase{"included", "/photos/a.jpg", true, 0, true},
                      EligibilityCase{"included_subfolder", "/photos/2021/a.jpg", true, 0, true},
                      EligibilityCase{"trailing_separator_on_folder", "/trailing/a.jpg", true, 0, true},
                      EligibilityCase{"without_embedding", "/photos/a.jpg", false, 0, false},
                      EligibilityCase{"already_synced", "/photos/a.jpg", true, 1, false},
                      EligibilityCase{"private_inside_included", "/photos/diary/a.jpg", true, 0, false},
                      EligibilityCase{"private_marked_included", "/forced/a.jpg", true, 0, false},
                      EligibilityCase{"excluded_folder", "/excluded/a.jpg", true, 0, false},
                      EligibilityCase{"sibling_with_longer_name", "/photosX/a.jpg", true, 0, false},
                      EligibilityCase{"like_wildcard_in_name", "/photo_/a.jpg", true, 0, false},
                      EligibilityCase{"other_letter_case", "/Photos/a.jpg", true, 0, false},
                      EligibilityCase{"outside_every_folder", "/elsewhere/a.jpg", true, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloudSyncStoreTest, BatchesComeNewestCaptureFirstWithinTheLimit) {
  addFolder(QStringLiteral("/p"), false, true);
  // Built by hand because addMedia has no parameter for the file creation time. That is also why
  // its embedding is inserted separately below; without it the item would not be eligible at all.
  MediaItem created = makeMedia(QStringLiteral("/p/created.jpg"), QStringLiteral("c"), QStringLiteral("image"), 5);
  created.metadata.fileCreatedAt = 300;
  const qint64 byCreation = db->insertMedia(created);
  exec(QStringLiteral("INSERT INTO embeddings (media_id, embedding, created_at) VALUES (?, x'00', 1)"), {byCreation});
  const qint64 taken100 = addMedia(QStringLiteral("/p/100.jpg"), QStringLiteral("a"), true, 100, 9);
  // Has the lowest index time, 1, yet must come first, which shows that the capture date outranks
  // the time of indexing.
  const qint64 taken400 = addMedia(QStringLiteral("/p/400.jpg"), QStringLiteral("b"), true, 400, 1);
  const qint64 undatedOld = addMedia(QStringLiteral("/p/u1.jpg"), QStringLiteral("d"), true, std::nullopt, 10);
  const qint64 undatedNew = addMedia(QStringLiteral("/p/u2.jpg"), QStringLiteral("e"), true, std::nullopt, 20);
  // Several frame vectors of one item still give it once.
  exec(QStringLiteral("INSERT INTO embeddings (media_id, timestamp_ms, embedding, created_at) VALUES (?, 500, x'00', 1)"),
       {taken100});

  // The dates give 400, 300 (file creation, as no capture date was set) and 100; the two items
  // with neither follow by index time, 20 before 10. The item with two vectors appears once.
  EXPECT_EQ(notSyncedIds(), (std::vector<qint64>{taken400, byCreation, taken100, undatedNew, undatedOld}));
  // The limit applies after sorting, so a short batch is the head of the same order.
  EXPECT_EQ(notSyncedIds(2), (std::vector<qint64>{taken400, byCreation}));

  const auto items = db->getMediaNotSyncedToCloud(1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].filePath, QStringLiteral("/p/400.jpg"));
  EXPECT_EQ(items[0].metadata.dateTaken, 400);
}

TEST_F(CloudSyncStoreTest, MarkingSyncedSetsTheCaptionFlagOnlyWhenACaptionWent) {
  // Both items carry the default hash "h", so the different caption flags at the end also prove
  // that marking goes by row id and not by content.
  const qint64 withCaption = addMedia(QStringLiteral("/p/a.jpg"));
  const qint64 without = addMedia(QStringLiteral("/p/b.jpg"));
  db->markCloudSynced(withCaption, true);
  db->markCloudSynced(without, false);
  db->markCloudSynced(999, true);  // a missing row is not an error

  EXPECT_EQ(flag("cloud_synced", withCaption), 1);
  EXPECT_EQ(flag("cloud_caption_synced", withCaption), 1);
  EXPECT_EQ(flag("cloud_synced", without), 1);
  EXPECT_EQ(flag("cloud_caption_synced", without), 0);
  EXPECT_EQ(db->getMediaById(withCaption)->cloudSynced, 1);
}

TEST_F(CloudSyncStoreTest, CountsAndProgressCoverEveryRow) {
  EXPECT_EQ(db->getCloudSyncProgress(), (CloudSyncProgress{0, 0}));
  EXPECT_EQ(db->countCloudSyncedMedia(), 0);
  EXPECT_FALSE(db->hasCloudSyncedMedia());

  // Neither this folder nor the absence of one for "/p" affects the figures: progress and count
  // look at media rows alone, unlike the upload query.
  addFolder(QStringLiteral("/private"), true, false);
  setSynced(addMedia(QStringLiteral("/private/a.jpg")), 1, 0);  // synced before the folder became private
  setSynced(addMedia(QStringLiteral("/p/b.jpg")), 1, 1);
  addMedia(QStringLiteral("/p/c.jpg"));
  // Synced rows come first and the total second: two of three.
  EXPECT_EQ(db->getCloudSyncProgress(), (CloudSyncProgress{2, 3}));
  EXPECT_EQ(db->countCloudSyncedMedia(), 2);
  EXPECT_TRUE(db->hasCloudSyncedMedia());
}

// ---- resets

TEST_F(CloudSyncStoreTest, ResetForHashesNotInTheCloudTouchesOnlySyncedRowsTheCloudLacks) {
  const qint64 kept = addMedia(QStringLiteral("/p/kept.jpg"), QStringLiteral("kept"));
  const qint64 lost = addMedia(QStringLiteral("/p/lost.jpg"), QStringLiteral("lost"));
  // Shares its hash with the row above, so one missing hash must reset two rows; the return value
  // counts rows, not hashes.
  const qint64 lostTwin = addMedia(QStringLiteral("/p/lost2.jpg"), QStringLiteral("lost"));
  const qint64 unsynced = addMedia(QStringLiteral("/p/new.jpg"), QStringLiteral("new"));
  setSynced(kept, 1, 1);
  setSynced(lost, 1, 1);
  setSynced(lostTwin, 1, 0);
  // A caption flag without a sync flag makes it visible if the reset touches an unsynced row whose
  // hash the cloud lacks.
  setSynced(unsynced, 0, 1);

  // "other" has no local row and must not influence the count.
  EXPECT_EQ(db->resetCloudSyncedForHashesNotIn({QStringLiteral("kept"), QStringLiteral("other")}), 2);
  EXPECT_EQ(flag("cloud_synced", kept), 1);
  EXPECT_EQ(flag("cloud_caption_synced", kept), 1);
  for (const qint64 id : {lost, lostTwin}) {
    EXPECT_EQ(flag("cloud_synced", id), 0);
    EXPECT_EQ(flag("cloud_caption_synced", id), 0);
  }
  EXPECT_EQ(flag("cloud_caption_synced", unsynced), 1);  // not synced: left as it was

  // Everything local is in the cloud: nothing to reset.
  setSynced(lost, 1, 1);
  setSynced(lostTwin, 1, 1);
  EXPECT_EQ(db->resetCloudSyncedForHashesNotIn({QStringLiteral("kept"), QStringLiteral("lost"), QStringLiteral("new")}), 0);
}

TEST_F(CloudSyncStoreTest, ResetWithAnEmptyCloudResetsEverySyncedRowOfALargeLibrary) {
  // A single transaction avoids a commit for each of the 1,250 inserts.
  db->runInTransaction([&] {
    for (int i = 0; i < 1'250; ++i) {
      MediaItem item = makeMedia(QStringLiteral("/p/%1.jpg").arg(i), QStringLiteral("h%1").arg(i));
      db->insertMedia(item);
    }
  });
  // In a fresh library the ids run from 1 to 1,250, so leaving out the multiples of 5 skips 250
  // rows and marks 1,000, the count expected next.
  exec(QStringLiteral("UPDATE media SET cloud_synced = 1, cloud_caption_synced = 1 WHERE id % 5 != 0"));
  // An empty set means the cloud holds nothing, so it must reset all synced rows rather than be
  // taken as "nothing to do".
  EXPECT_EQ(db->resetCloudSyncedForHashesNotIn({}), 1'000);
  EXPECT_EQ(db->countCloudSyncedMedia(), 0);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media WHERE cloud_caption_synced = 1")), 0);

  // A cloud list longer than SQLite's parameter limit.
  exec(QStringLiteral("UPDATE media SET cloud_synced = 1"));
  QSet<QString> cloud;
  // The set covers all local hashes, h0 to h1249, and many unknown ones. Removing h7 leaves
  // exactly one local row without a match, hence the result of 1.
  for (int i = 0; i < 33'000; ++i) cloud.insert(QStringLiteral("h%1").arg(i));
  cloud.remove(QStringLiteral("h7"));
  EXPECT_EQ(db->resetCloudSyncedForHashesNotIn(cloud), 1);
}

TEST_F(CloudSyncStoreTest, ResyncAndFullResetClearBothFlags) {
  EXPECT_EQ(db->markAllForCloudResync(), 0);

  const qint64 synced = addMedia(QStringLiteral("/p/a.jpg"));
  const qint64 captionOnly = addMedia(QStringLiteral("/p/b.jpg"));
  setSynced(synced, 1, 1);
  setSynced(captionOnly, 0, 1);
  // Counts the rows that were synced, so the row with only a caption flag is not included.
  EXPECT_EQ(db->markAllForCloudResync(), 1);
  EXPECT_EQ(flag("cloud_synced", synced), 0);
  EXPECT_EQ(flag("cloud_caption_synced", synced), 0);
  EXPECT_EQ(flag("cloud_caption_synced", captionOnly), 1);  // only synced rows change

  // Goes further than the resync: it also clears the caption flag of a row that was never marked
  // as synced.
  db->resetCloudSyncStatus();
  EXPECT_EQ(flag("cloud_caption_synced", captionOnly), 0);
  EXPECT_EQ(db->getCloudSyncProgress(), (CloudSyncProgress{0, 2}));
}

// ---- cloud identifiers

TEST_F(CloudSyncStoreTest, CloudIdentifiersAreSetByAssetId) {
  MediaItem first = makeMedia(QStringLiteral("/lib/1.heic"), QStringLiteral("a"));
  first.source = QStringLiteral("photokit");
  first.assetLocalId = QStringLiteral("asset-1");
  // The copy keeps the hash "a", so only the asset id can decide which of the two rows gets the
  // identifier.
  MediaItem second = first;
  second.filePath = QStringLiteral("/lib/2.heic");
  second.assetLocalId = QStringLiteral("asset-2");
  const qint64 one = db->insertMedia(first);
  const qint64 two = db->insertMedia(second);

  // An empty list is valid input and changes nothing; the final count of one confirms it.
  db->setMediaCloudIdentifiers({});
  db->setMediaCloudIdentifiers({{QStringLiteral("asset-2"), QStringLiteral("cloud/2")},
                                {QStringLiteral("no-such-asset"), QStringLiteral("cloud/x")}});
  EXPECT_EQ(db->getMediaCloudIdentifier(one), std::nullopt);
  EXPECT_EQ(db->getMediaCloudIdentifier(two), QStringLiteral("cloud/2"));
  // A missing row and a row without an identifier both give nullopt, so a caller cannot tell them
  // apart by this result.
  EXPECT_EQ(db->getMediaCloudIdentifier(12345), std::nullopt);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media WHERE cloud_identifier IS NOT NULL")), 1);
}

TEST_F(CloudSyncStoreTest, AssetsMissingACloudIdentifierComeByIdWithinTheLimit) {
  // A null assetId leaves the field as makeMedia set it, which gives an item from the photo
  // library without an asset id.
  auto asset = [&](const char* path, const char* assetId, const char* source) {
    MediaItem item = makeMedia(QString::fromLatin1(path));
    item.source = QString::fromLatin1(source);
    if (assetId != nullptr) item.assetLocalId = QString::fromLatin1(assetId);
    return db->insertMedia(item);
  };
  asset("/lib/a", "A", "photokit");
  asset("/lib/b", "B", "photokit");
  asset("/lib/c", "C", "photokit");
  asset("/lib/d", nullptr, "photokit");
  asset("/files/e", "E", "file");
  db->setMediaCloudIdentifiers({{QStringLiteral("B"), QStringLiteral("cloud-b")}});

  // B already has an identifier, d has no asset id and E comes from another source, which leaves A
  // and C.
  EXPECT_EQ(db->getPhotoKitAssetIdsMissingCloudIdentifier(10), (std::vector<QString>{"A", "C"}));
  EXPECT_EQ(db->getPhotoKitAssetIdsMissingCloudIdentifier(1), (std::vector<QString>{"A"}));
}

TEST_F(CloudSyncStoreTest, CloudIdentifierBacklogPagesThroughEligibleSyncedItems) {
  addFolder(QStringLiteral("/lib"), false, true);
  addFolder(QStringLiteral("/lib/hidden"), true, false);
  std::vector<qint64> expected;
  db->runInTransaction([&] {
    for (int i = 0; i < 450; ++i) {
      const bool hidden = i % 50 == 7;
      // The last argument leaves out the embedding, yet these items are still expected: the
      // backlog does not apply that upload condition.
      const qint64 id = addMedia(QStringLiteral("/lib/%1%2.heic").arg(QLatin1String(hidden ? "hidden/" : "")).arg(i),
                                 QStringLiteral("h%1").arg(i), false);
      const bool synced = i % 10 != 3;
      const bool identified = i % 9 != 4;
      setSynced(id, synced ? 1 : 0, 0);
      if (identified) {
        exec(QStringLiteral("UPDATE media SET cloud_identifier = ? WHERE id = ?"), {QStringLiteral("c%1").arg(i), id});
      }
      // The three conditions overlap: 9 hidden, 45 unsynced and 50 unidentified items come to 98
      // distinct ones, so 352 of the 450 remain. Inserting in loop order keeps the list ascending
      // by id, as the pages must be.
      if (synced && identified && !hidden) expected.push_back(id);
    }
  });

  std::vector<qint64> seen;
  // The start id is exclusive and row ids begin at 1, so 0 means from the beginning.
  qint64 after = 0;
  std::vector<size_t> pageSizes;
  while (true) {
    const auto page = db->getCloudSyncedMediaCloudIdentifierBacklog(after);
    pageSizes.push_back(page.size());
    for (const auto& entry : page) {
      seen.push_back(entry.mediaId);
      EXPECT_EQ(entry.fileHash, db->getMediaById(entry.mediaId)->fileHash);
      EXPECT_EQ(entry.cloudIdentifier, db->getMediaCloudIdentifier(entry.mediaId));
    }
    // A short page ends the run: 352 items give 200 and then 152. Leaving here also keeps
    // page.back() from being called on an empty page.
    if (page.size() < static_cast<size_t>(DatabaseService::kCloudIdentifierBacklogPage)) break;
    after = page.back().mediaId;
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(pageSizes.front(), 200u);
}

// ---- places

TEST_F(CloudSyncStoreTest, LocationBacklogGivesOneEntryPerLink) {
  addFolder(QStringLiteral("/p"), false, true);
  const qint64 paris = addPlace(QStringLiteral("Paris"), QStringLiteral("France"));
  const qint64 sea = addPlace(QStringLiteral("North Sea"), std::nullopt);
  const qint64 both = addMedia(QStringLiteral("/p/both.jpg"), QStringLiteral("b"));
  const qint64 unsynced = addMedia(QStringLiteral("/p/unsynced.jpg"), QStringLiteral("u"));
  const qint64 noPlace = addMedia(QStringLiteral("/p/none.jpg"), QStringLiteral("n"));
  setSynced(both, 1, 0);
  setSynced(noPlace, 1, 0);
  link(both, paris);
  link(both, sea);
  link(unsynced, paris);

  // The fields are country, hash, media id and place name. The item with two places yields two
  // entries, and a place without a country gives nullopt instead of dropping out. The unsynced
  // item and the one without a link yield none.
  EXPECT_EQ(db->getCloudSyncedMediaLocationBacklog(0, 200),
            (std::vector<CloudLocationBacklogEntry>{{QStringLiteral("France"), QStringLiteral("b"), both, QStringLiteral("Paris")},
                                                    {std::nullopt, QStringLiteral("b"), both, QStringLiteral("North Sea")}}));
  EXPECT_TRUE(db->getCloudSyncedMediaLocationBacklog(both, 200).empty());
  // The other two items have higher ids, so this is the highest id within the backlog, not in the
  // table.
  EXPECT_EQ(db->getMaxMediaIdInBacklog(), both);
}

TEST_F(CloudSyncStoreTest, LocationBacklogPagesNeverSplitAnItemsPlaces) {
  addFolder(QStringLiteral("/p"), false, true);
  const qint64 a = addPlace(QStringLiteral("A"), QStringLiteral("X"));
  const qint64 b = addPlace(QStringLiteral("B"), QStringLiteral("Y"));
  const qint64 c = addPlace(QStringLiteral("C"), QStringLiteral("Z"));
  std::vector<std::pair<qint64, QString>> expected;
  for (int i = 0; i < 7; ++i) {
    const qint64 id = addMedia(QStringLiteral("/p/%1.jpg").arg(i), QStringLiteral("h%1").arg(i));
    setSynced(id, 1, 0);
    // Items alternate between one, two and three places.
    const std::vector<std::pair<qint64, QString>> places = {{a, "A"}, {b, "B"}, {c, "C"}};
    // Seven items get 1, 2, 3, 1, 2, 3 and 1 places, 13 entries in all.
    for (int p = 0; p <= i % 3; ++p) {
      link(id, places[static_cast<size_t>(p)].first);
      expected.emplace_back(id, places[static_cast<size_t>(p)].second);
    }
  }

  // Paged as the place backfill pages: after the last media id, while a page is full.
  constexpr qint64 kLimit = 2;
  std::vector<std::pair<qint64, QString>> seen;
  qint64 after = 0;
  // Bounds the loop, so a cursor that fails to advance ends in a failed comparison rather than a
  // hang.
  for (int guard = 0; guard < 20; ++guard) {
    const auto page = db->getCloudSyncedMediaLocationBacklog(after, kLimit);
    for (const auto& entry : page) seen.emplace_back(entry.mediaId, entry.name);
    // A page can hold more than kLimit entries, since an item with three places stays whole; only
    // a smaller size signals the end.
    if (page.size() < static_cast<size_t>(kLimit)) break;
    // This step is why an item must not be split: if a page stopped after the first of its three
    // places, the next call would start beyond that item and lose the other two.
    after = page.back().mediaId;
  }
  EXPECT_EQ(seen, expected);
}

TEST_F(CloudSyncStoreTest, LocationBacklogLeavesOutItemsNoLongerEligible) {
  addFolder(QStringLiteral("/open"), false, true);
  addFolder(QStringLiteral("/private"), true, false);
  addFolder(QStringLiteral("/excluded"), false, false);
  const qint64 place = addPlace(QStringLiteral("Home"), QStringLiteral("Norway"));
  const qint64 open = addMedia(QStringLiteral("/open/a.jpg"), QStringLiteral("o"));
  // The braced list is evaluated left to right, so the open item gets the lowest id. The maximum
  // checked below can then equal it only if the two later items are filtered out.
  for (const qint64 id : {open, addMedia(QStringLiteral("/private/a.jpg"), QStringLiteral("p")),
                          addMedia(QStringLiteral("/excluded/a.jpg"), QStringLiteral("e"))}) {
    setSynced(id, 1, 0);
    link(id, place);
  }
  const auto backlog = db->getCloudSyncedMediaLocationBacklog(0, 200);
  ASSERT_EQ(backlog.size(), 1u);
  EXPECT_EQ(backlog[0].mediaId, open);
  EXPECT_EQ(db->getMaxMediaIdInBacklog(), open);

  // The item keeps its sync flag and its link, so the empty results show that eligibility is
  // judged against the folders at query time. With no backlog the maximum is 0, the same value
  // from which paging starts.
  exec(QStringLiteral("UPDATE scan_folders SET cloud_included = 0 WHERE path = '/open'"));
  EXPECT_EQ(db->getMaxMediaIdInBacklog(), 0);
  EXPECT_TRUE(db->getCloudSyncedMediaLocationBacklog(0, 200).empty());
}

}  // namespace
}  // namespace zentu::testing
