// SPDX-License-Identifier: GPL-3.0-or-later
// Media records: how items are stored, read back and counted.

#include "database_test_support.h"
#include "sqlite_work_counter.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>

namespace zentu::testing {
namespace {

using MediaStoreTest = MemoryLibraryTest;

// The values are chosen to differ from each other and from the defaults, so a column that is
// swapped or dropped breaks the comparison. The file times, for example, lie 100 seconds apart.
MediaItem fullItem() {
  MediaItem item = makeMedia(QStringLiteral("/photos/2021/IMG_0001.JPG"), QStringLiteral("ab12"));
  item.durationMs = 1234;
  item.thumbnailPath = QStringLiteral("/thumbs/ab12.jpg");
  item.indexedAt = 1'650'000'000;
  item.source = QStringLiteral("file");
  item.assetLocalId = QStringLiteral("asset-9");
  item.videoPosterOnly = 1;
  item.assetModifiedAt = 1'640'000'000;
  PhotoMetadata& m = item.metadata;
  m.dateTaken = 1'625'423'400;
  m.fileCreatedAt = 1'625'423'500;
  m.fileModifiedAt = 1'625'423'600;
  // South of the equator and, two lines down, below sea level, so the signs have to survive the
  // round trip.
  m.latitude = -52.5;
  m.longitude = 13.4;
  m.altitude = -12.25;
  m.cameraMake = QStringLiteral("Canon");
  m.cameraModel = QStringLiteral("EOS R5");
  m.lensModel = QStringLiteral("RF 50mm");
  m.focalLength = 50.0;
  m.aperture = 2.8;
  m.iso = 200;
  m.shutterSpeed = QStringLiteral("1/100");
  // False and not absent: the store must keep "did not fire" apart from "not known".
  m.flashFired = false;
  m.orientation = 6;
  m.originalWidth = 8192;
  m.originalHeight = 5464;
  m.fileSize = 12'345'678;
  m.fileExtension = QStringLiteral("jpg");
  m.aspectRatio = 1.4993;
  m.blurScore = 321.5;
  m.dominantColors = QStringLiteral(R"([{"hex":"#aabbcc","ratio":0.5}])");
  // Equal to the length set on the item above, because the whole item is compared after reading
  // and both fields take part.
  m.durationMs = 1234;
  m.software = QStringLiteral("Firmware Version 1.8.1");
  m.userComment = QStringLiteral("by the lake");
  return item;
}

TEST_F(MediaStoreTest, AnInsertedItemReadsBackFieldForField) {
  MediaItem item = fullItem();
  const qint64 id = db->insertMedia(item);

  const auto byId = db->getMediaById(id);
  ASSERT_TRUE(byId.has_value());
  // The store gives out the id, so it is copied into the original before the two are compared as
  // whole items.
  item.id = id;
  EXPECT_EQ(*byId, item);
  EXPECT_EQ(db->getMediaByPath(item.filePath), item);
}

TEST_F(MediaStoreTest, InsertIgnoresStateTheStoreOwns) {
  MediaItem item = makeMedia(QStringLiteral("/p/a.jpg"));
  // The caller's id, sync flag and rotation are set to values the row must not take over. A new
  // row gets its own id and starts unsynced and unrotated.
  item.id = 999;
  item.cloudSynced = 1;
  item.rotationCorrection = 2;
  const qint64 id = db->insertMedia(item);
  EXPECT_NE(id, 999);
  const auto stored = db->getMediaById(id);
  EXPECT_EQ(stored->cloudSynced, 0);
  EXPECT_EQ(stored->rotationCorrection, 0);
  EXPECT_EQ(scalar(QStringLiteral("SELECT rotation_probe_state FROM media WHERE id = ?"), {id}), 0);
}

// The expected score is itself a time, taken from one of the item's dates or from the time it was
// indexed.
struct PriorityCase {
  const char* name;
  std::optional<qint64> dateTaken, created, modified;
  qint64 expected;
};

class CaptionPriorityTest : public MemoryLibraryTest, public ::testing::WithParamInterface<PriorityCase> {};

TEST_P(CaptionPriorityTest, IsTheFirstKnownTime) {
  const PriorityCase& c = GetParam();
  // The last argument is the index time, 1000, which is the fallback when no other time is known.
  MediaItem item = makeMedia(QStringLiteral("/p/a.jpg"), QStringLiteral("h"), QStringLiteral("image"), 1000);
  item.metadata.dateTaken = c.dateTaken;
  item.metadata.fileCreatedAt = c.created;
  item.metadata.fileModifiedAt = c.modified;
  const qint64 id = db->insertMedia(item);
  EXPECT_EQ(scalar(QStringLiteral("SELECT caption_priority_score FROM media WHERE id = ?"), {id}), c.expected);
}

// The times are tried in the order taken, created, modified, indexed. With created 20 and modified
// 30 the score is 20; adding a date taken of 10 makes it 10.
INSTANTIATE_TEST_SUITE_P(Times, CaptionPriorityTest,
                         ::testing::Values(PriorityCase{"no_dates", {}, {}, {}, 1000},
                                           PriorityCase{"modified_only", {}, {}, 30, 30},
                                           PriorityCase{"created_and_modified", {}, 20, 30, 20},
                                           PriorityCase{"date_taken_first", 10, 20, 30, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

// The last three members have defaults, so cases decided by type, size, make and date can leave
// them out.
struct KindCase {
  const char* name;
  const char* extension;
  std::optional<QString> make;
  bool dated;
  qint64 width, height;
  const char* expected;
  const char* path = "/p/a";
  const char* software = nullptr;
  const char* comment = nullptr;
};

class StoredCaptureKindTest : public MemoryLibraryTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(StoredCaptureKindTest, IsClassifiedFromTheMetadata) {
  const KindCase& c = GetParam();
  MediaItem item = makeMedia(QString::fromUtf8(c.path));
  // A null pointer leaves the tag unset, which differs from storing an empty one.
  if (c.software) item.metadata.software = QString::fromUtf8(c.software);
  if (c.comment) item.metadata.userComment = QString::fromUtf8(c.comment);
  item.metadata.fileExtension = QString::fromLatin1(c.extension);
  item.metadata.cameraMake = c.make;
  // Only the presence of a date matters to these cases, so any value will do.
  if (c.dated) item.metadata.dateTaken = 1;
  item.metadata.originalWidth = c.width;
  item.metadata.originalHeight = c.height;
  const qint64 id = db->insertMedia(item);
  const auto rows = db->rawSelect(QStringLiteral("SELECT capture_kind FROM media WHERE id = ?"), {id});
  EXPECT_EQ(rows.front().text(QStringLiteral("capture_kind")), QString::fromLatin1(c.expected));
}

// The first two cases differ only in the make. A null string counts as no make, so the undated
// 1170 by 2532 PNG is a screenshot, while a single space counts as a make and gives "unknown". The
// next two differ only in size: 4000 by 3000 is a photograph, 1600 by 1200 an export. In the last
// two, a software tag or a user comment decides although the file name says nothing.
INSTANTIATE_TEST_SUITE_P(
    Kinds, StoredCaptureKindTest,
    ::testing::Values(KindCase{"empty_make_is_no_make", "png", QString(), false, 1170, 2532, "screenshot"},
                      KindCase{"blank_make_is_a_make", "png", QStringLiteral(" "), false, 1170, 2532, "unknown"},
                      KindCase{"camera_photo", "jpg", QStringLiteral("Canon"), true, 4000, 3000, "photograph"},
                      KindCase{"export", "jpg", QStringLiteral("Canon"), true, 1600, 1200, "export"},
                      // The name is the file's own, not its folder's.
                      KindCase{"android_screenshot", "png", std::nullopt, true, 1080, 2400, "screenshot",
                               "/p/Pictures/Screenshot_20240503-142210.png"},
                      KindCase{"whatsapp_in_a_screenshots_folder", "jpg", std::nullopt, false, 1600, 1200, "unknown",
                               "/p/Screenshots/IMG-20240312-WA0007.jpg"},
                      KindCase{"signal", "jpg", std::nullopt, true, 1280, 960, "export",
                               "/p/signal-2024-03-12-142210.jpg"},
                      KindCase{"diagram", "png", std::nullopt, true, 1654, 2339, "export", "/p/diagram.png"},
                      KindCase{"download", "jpg", std::nullopt, false, 800, 600, "unknown", "/p/download.jpg"},
                      KindCase{"tool_tag", "png", std::nullopt, false, 943, 611, "screenshot", "/p/Selection_001.png",
                               "gnome-screenshot"},
                      KindCase{"ipad_mark", "png", std::nullopt, true, 2048, 2732, "screenshot", "/p/IMG_0042.PNG",
                               nullptr, "Screenshot"}),
    [](const auto& info) { return std::string(info.param.name); });

// The path is compared byte for byte: another case does not match, and a percent sign is not a
// wildcard as it would be in LIKE.
TEST_F(MediaStoreTest, LookUpsAreExact) {
  db->insertMedia(makeMedia(QStringLiteral("/p/Photo.jpg")));
  EXPECT_EQ(db->getMediaById(12345), std::nullopt);
  EXPECT_EQ(db->getMediaByPath(QStringLiteral("/p/photo.jpg")), std::nullopt);
  EXPECT_EQ(db->getMediaByPath(QStringLiteral("/p/Photo.jpg%")), std::nullopt);
  EXPECT_TRUE(db->getMediaByPath(QStringLiteral("/p/Photo.jpg")).has_value());
}

TEST_F(MediaStoreTest, ByIdsReturnsEachExistingItemOnce) {
  const qint64 a = db->insertMedia(makeMedia(QStringLiteral("/p/a.jpg")));
  const qint64 b = db->insertMedia(makeMedia(QStringLiteral("/p/b.jpg")));
  EXPECT_TRUE(db->getMediaByIds({}).empty());

  // b is asked for twice and must come back once, and 777 has no row and is skipped without an
  // error.
  auto items = db->getMediaByIds({b, 777, a, b});
  std::vector<qint64> ids;
  for (const auto& item : items) ids.push_back(*item.id);
  // The test relies on no particular order, so the ids are sorted before they are compared.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<qint64>{a, b}));
}

TEST_F(MediaStoreTest, ByIdsTakesListsLongerThanTheParameterLimit) {
  // One transaction around the inserts replaces 300 separate commits.
  db->runInTransaction([&] {
    for (int i = 0; i < 300; ++i) db->insertMedia(makeMedia(QStringLiteral("/p/%1.jpg").arg(i)));
  });
  std::vector<qint64> ids;
  // 40,000 ids are more than the 32,766 parameters SQLite binds by default. Only ids 1 to 300 have
  // rows, so the result also shows that none is lost or repeated if the list is worked through in
  // pieces.
  for (qint64 i = 1; i <= 40'000; ++i) ids.push_back(i);
  EXPECT_EQ(db->getMediaByIds(ids).size(), 300u);
}

using MediaHashesReaderTest = FileLibraryTest;

// The hashes read through a connection of their own (a worker's): what is committed, without
// waiting for a transaction the service holds open, and never a library made where none was.
TEST_F(MediaHashesReaderTest, ReadsTheCommittedHashesThroughItsOwnConnection) {
  const QString same(64, u'5');
  const QString video(64, u'e');
  const QString open(64, u'0');
  // The library has to be a file here: a second connection to a plain :memory: database would see
  // a database of its own.
  auto db = openAt();
  db->insertMedia(makeMedia(QStringLiteral("/p/a.jpg"), same));
  db->insertMedia(makeMedia(QStringLiteral("/p/b.jpg"), same));
  db->insertMedia(makeMedia(QStringLiteral("/p/c.mp4"), video, QStringLiteral("video")));
  // Two photos share one hash and the result is a set, so three items give two entries.
  EXPECT_EQ(DatabaseService::readAllMediaFileDigests(path()), (DigestSet{same, video}));

  // The insert is not committed while the lambda runs, so the second connection must return the
  // old two hashes. It must also return at all: waiting for this transaction would block the
  // thread that has to finish it.
  db->runInTransaction([&] {
    db->insertMedia(makeMedia(QStringLiteral("/p/d.jpg"), open));
    EXPECT_EQ(DatabaseService::readAllMediaFileDigests(path()), (DigestSet{same, video}));
  });
  // The transaction has been committed by now, so the third hash appears.
  EXPECT_EQ(DatabaseService::readAllMediaFileDigests(path()), (DigestSet{same, video, open}));
}

TEST_F(MediaHashesReaderTest, AMissingLibraryIsAnErrorAndStaysMissing) {
  // This test opens no library first, so nothing exists at path(). SQLite by default creates a
  // missing file when it opens one, which is why the file is looked for again afterwards.
  EXPECT_THROW(DatabaseService::readAllMediaFileDigests(path()), DatabaseException);
  EXPECT_FALSE(QFileInfo::exists(path()));
}

TEST_F(MediaStoreTest, CountsHashesAndLibraryState) {
  EXPECT_FALSE(db->hasIndexedData());
  EXPECT_EQ(db->searchReadiness(), (SearchReadiness{0, 0}));

  // A registered folder is enough to count as indexed data, even before any item has been stored.
  db->rawSelect(QStringLiteral("INSERT INTO scan_folders (path, added_at) VALUES ('/p', 1)"));
  EXPECT_TRUE(db->hasIndexedData());

  // Two items may share a hash as long as their paths differ, and both are counted.
  const qint64 photo = db->insertMedia(makeMedia(QStringLiteral("/p/a.jpg"), QStringLiteral("same")));
  db->insertMedia(makeMedia(QStringLiteral("/p/b.jpg"), QStringLiteral("same")));
  const qint64 video = db->insertMedia(makeMedia(QStringLiteral("/p/c.mp4"), QStringLiteral("v"), QStringLiteral("video")));
  EXPECT_EQ(db->countMedia(), 3);
  EXPECT_EQ(db->countMediaOfType(QStringLiteral("image")), 2);
  EXPECT_EQ(db->countMediaOfType(QStringLiteral("video")), 1);
  EXPECT_EQ(db->countMediaOfType(QStringLiteral("audio")), 0);

  // A video with several frame vectors counts once; another model's vector does not count.
  for (int ms : {0, 1000, 2000}) {
    // Three vectors at different times belong to one video and must add 1, not 3, to the number of
    // searchable items.
    db->rawSelect(QStringLiteral("INSERT INTO embeddings (media_id, model_id, timestamp_ms, embedding, created_at) "
                                 "VALUES (?, 'siglip2-vit-b-16', ?, x'', 1)"),
                  {video, qint64{ms}});
  }
  // This vector belongs to a different model, so the photo stays unsearchable.
  db->rawSelect(QStringLiteral("INSERT INTO embeddings (media_id, model_id, embedding, created_at) VALUES (?, 'other', x'', 1)"),
                {photo});
  // The first number is the items with a usable vector, here the video alone, and the second is
  // all items.
  EXPECT_EQ(db->searchReadiness(), (SearchReadiness{1, 3}));

  db->deleteMedia(video);
  EXPECT_EQ(db->countMedia(), 2);
  EXPECT_EQ(db->getMediaById(video), std::nullopt);
}

// The counts of a part follow the folders' private flags as they are now: a folder marked private
// takes its items out of the public part at once.
TEST_F(MediaStoreTest, PartCountsAndReadinessFollowThePrivateFlags) {
  ScanFolder open;
  open.path = QStringLiteral("/p");
  db->insertScanFolder(open);
  ScanFolder secret;
  secret.path = QStringLiteral("/s");
  const qint64 secretId = db->insertScanFolder(secret);
  const qint64 photo = db->insertMedia(makeMedia(QStringLiteral("/p/a.jpg"), QStringLiteral("a")));
  const qint64 video = db->insertMedia(makeMedia(QStringLiteral("/p/v.mp4"), QStringLiteral("v"), QStringLiteral("video")));
  const qint64 hidden = db->insertMedia(makeMedia(QStringLiteral("/s/b.mp4"), QStringLiteral("b"), QStringLiteral("video")));
  // The public video gets no vector, so the two numbers of the readiness differ: 2 of 3 for the
  // whole library.
  for (const qint64 id : {photo, hidden}) {
    db->rawSelect(QStringLiteral("INSERT INTO embeddings (media_id, model_id, embedding, created_at) "
                                 "VALUES (?, 'siglip2-vit-b-16', x'', 1)"),
                  {id});
  }
  // The counts hold all items and then the videos among them; the readiness holds the items with a
  // vector and then all items.
  struct Expected {
    LibraryPart part;
    MediaCounts counts;
    SearchReadiness readiness;
    std::vector<qint64> videos;
  };
  auto check = [&](const std::vector<Expected>& table) {
    for (const Expected& e : table) {
      // Adds the part's number to any failure below, since the same three checks run for each row
      // of the table.
      SCOPED_TRACE(static_cast<int>(e.part));
      EXPECT_EQ(db->countMediaIn(e.part), e.counts);
      EXPECT_EQ(db->searchReadiness(e.part), e.readiness);
      EXPECT_EQ(db->getVideoMediaIds(e.part), e.videos);
    }
  };
  // Neither folder is private yet, so the public part equals the whole library and the private
  // part is empty.
  check({{LibraryPart::publicPart, {3, 2}, {2, 3}, {video, hidden}},
         {LibraryPart::privatePart, {0, 0}, {0, 0}, {}},
         {LibraryPart::wholeLibrary, {3, 2}, {2, 3}, {video, hidden}}});
  // Only the folder's flag is written; no item is touched or counted again. The public part must
  // still drop to two items, one video and one searchable item, while the whole library stays the
  // same.
  db->setScanFolderPrivate(secretId, true);
  check({{LibraryPart::publicPart, {2, 1}, {1, 2}, {video}},
         {LibraryPart::privatePart, {1, 1}, {1, 1}, {hidden}},
         {LibraryPart::wholeLibrary, {3, 2}, {2, 3}, {video, hidden}}});
}

TEST_F(MediaStoreTest, VideosComeNewestFirstWithUndatedOnesLast) {
  // The index time is passed in because it decides the order of videos that have no date at all.
  auto video = [&](const char* name, std::optional<qint64> taken, std::optional<qint64> created, qint64 indexed) {
    MediaItem item = makeMedia(QString::fromLatin1(name), QStringLiteral("h"), QStringLiteral("video"), indexed);
    item.metadata.dateTaken = taken;
    item.metadata.fileCreatedAt = created;
    return db->insertMedia(item);
  };
  const qint64 undatedOld = video("/v/undated-old.mp4", {}, {}, 100);
  const qint64 taken2020 = video("/v/2020.mp4", 1'580'000'000, {}, 1);
  const qint64 undatedNew = video("/v/undated-new.mp4", {}, {}, 200);
  const qint64 created = video("/v/created.mp4", {}, 1'600'000'000, 1);
  const qint64 taken2021 = video("/v/2021.mp4", 1'610'000'000, {}, 1);
  // A photo among the videos, which the listing must leave out.
  db->insertMedia(makeMedia(QStringLiteral("/v/photo.jpg")));

  std::vector<qint64> order;
  for (const auto& item : db->getVideos()) order.push_back(*item.id);
  // A date taken outranks a file date even when it is older: taken2020 at 1,580,000,000 comes
  // before created at 1,600,000,000. The videos without a date taken follow, with undatedNew ahead
  // of undatedOld because it was indexed at 200 and not at 100.
  EXPECT_EQ(order, (std::vector<qint64>{taken2021, taken2020, created, undatedNew, undatedOld}));
  // The argument limits the number of videos returned; without it all five came back.
  EXPECT_EQ(db->getVideos(2).size(), 2u);
}

TEST_F(MediaStoreTest, ADuplicatePathIsRefusedWithTheDatabasesError) {
  db->insertMedia(makeMedia(QStringLiteral("/p/a.jpg"), QStringLiteral("first")));
  try {
    db->insertMedia(makeMedia(QStringLiteral("/p/a.jpg"), QStringLiteral("second")));
    // Reached only if the second insert was accepted.
    FAIL();
  } catch (const DatabaseException& error) {
    // This is SQLite's extended code. The plain SQLITE_CONSTRAINT would not tell a duplicate from,
    // say, a missing required value.
    EXPECT_EQ(error.code(), SQLITE_CONSTRAINT_UNIQUE);
  }
  // The refused insert must not have replaced the first row's hash.
  EXPECT_EQ(db->getMediaByPath(QStringLiteral("/p/a.jpg"))->fileHash, QStringLiteral("first"));
  EXPECT_EQ(db->countMedia(), 1);
}

TEST_F(MediaStoreTest, RowMappingReadsFlashAndRejectsMistypedValues) {
  const qint64 id = db->insertMedia(makeMedia(QStringLiteral("/p/a.jpg")));
  // Only a stored 1 reads as fired. Another number such as 2 reads as not fired, and NULL stays
  // unknown.
  for (const auto& [stored, expected] : std::vector<std::pair<SqlValue, std::optional<bool>>>{
           {qint64{1}, true}, {qint64{0}, false}, {qint64{2}, false}, {SqlValue{}, std::nullopt}}) {
    db->rawSelect(QStringLiteral("UPDATE media SET flash_fired = ? WHERE id = ?"), {stored, id});
    EXPECT_EQ(db->getMediaById(id)->metadata.flashFired, expected);
  }
  // SQLite keeps text that is no number as text even in a numeric column, so the update succeeds
  // and the mismatch is found when the row is read.
  db->rawSelect(QStringLiteral("UPDATE media SET iso = 'fast' WHERE id = ?"), {id});
  try {
    db->getMediaById(id);
    FAIL();
  } catch (const DatabaseException& error) {
    // The message has to name the column, so that a damaged row can be traced to the value at
    // fault.
    EXPECT_TRUE(error.message().contains(QStringLiteral("iso")));
  }
}

// Neighbours of /p/a that a pattern or a loose prefix would take for its contents: letters that
// are wildcards elsewhere, and names that sort just before and after "a/".
const char* const kNeighbours[] = {"/p/a b/1.jpg", "/p/a_/2.jpg", "/p/a%/3.jpg", "/p/a.jpg", "/p/a0/4.jpg",
                                   "/p/ab/5.jpg",  "/p/A/6.jpg",  "/p/a",        "/q/a/7.jpg"};

TEST_F(MediaStoreTest, AFolderIsReadPageByPageInByteOrderAndNothingBesideIt) {
  // The names are chosen so that sort orders disagree. In UTF-8 bytes U+FF21 (EF BC A1) sorts
  // before U+1F600 (F0 9F 98 80), but in UTF-16 units, as QString compares, the surrogate D83D
  // comes before FF21. Likewise B.jpg sorts before b/c.jpg by bytes.
  const QStringList inside = {QStringLiteral("/p/a/z.jpg"), QStringLiteral("/p/a/\u00e9t\u00e9.jpg"),
                              QStringLiteral("/p/a/b/c.jpg"), QStringLiteral("/p/a/B.jpg"),
                              QStringLiteral("/p/a/\U0001F600.jpg"), QStringLiteral("/p/a/\uFF21.jpg")};
  for (const QString& path : inside) {
    MediaItem item = makeMedia(path);
    // The size is set to the length of the path, so each row that is read back can be checked
    // against itself and a mix-up between rows is noticed.
    item.metadata.fileSize = path.size();
    item.metadata.fileModifiedAt = 1'600'000'000;
    db->insertMedia(item);
  }
  for (const char* path : kNeighbours) db->insertMedia(makeMedia(QString::fromUtf8(path)));

  std::vector<QByteArray> expected;
  for (const QString& path : inside) expected.push_back(path.toUtf8());
  // Sorting is done on UTF-8 bytes and not on QString, to match the byte order in which the store
  // is expected to return the paths.
  std::sort(expected.begin(), expected.end());
  // The folder may be given with or without a trailing slash, and both must read the same rows.
  for (const QString& folder : {QStringLiteral("/p/a"), QStringLiteral("/p/a/")}) {
    std::vector<QByteArray> read;
    QString after;
    // Six rows at four to a page take two pages. The limit of 10 ends the loop if the cursor fails
    // to advance, and the repeated rows then make the comparison fail.
    for (int pages = 0; pages < 10; ++pages) {
      const std::vector<MediaFileState> page = db->getMediaFileStatesUnder(folder, after, 4);
      for (const MediaFileState& state : page) {
        read.push_back(state.filePath.toUtf8());
        EXPECT_EQ(state.fileSize, state.filePath.size());
        EXPECT_EQ(state.fileModifiedAt, 1'600'000'000);
      }
      // A page that is not full is the last one. A folder whose size is an exact multiple of four
      // would need one more, empty page.
      if (page.size() < 4) break;
      // The cursor is the last path read, and the next page starts strictly after it. Were it
      // included, that path would be read twice.
      after = page.back().filePath;
    }
    EXPECT_EQ(read, expected) << folder.toStdString();
  }
}

// The start-up catch-up reads a folder of 100,000 rows page by page on the UI thread: a page
// deep in the folder must cost what the first one costs, not a walk over the rows before it.
TEST(MediaStorePagingTest, APageDeepInALargeFolderCostsWhatTheFirstPageCosts) {
  // Created before the library is opened, because it is the opening that gives it the connection
  // the step counter needs.
  const SqliteConnectionCatcher catcher;
  ManualClock clock;
  auto db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
  ASSERT_NE(catcher.connection(), nullptr);
  constexpr int kRows = 20'000;
  constexpr int kPage = 128;
  // The numbers are padded to six digits so that byte order equals numeric order. Without padding,
  // 10.jpg would come before 2.jpg and the row after a cursor could not be worked out from its
  // number.
  db->rawSelect(QStringLiteral("INSERT INTO media (file_path, file_hash, media_type, indexed_at) "
                               "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 - 1) "
                               "SELECT printf('/p/a/%06d.jpg', i), 'h' || i, 'image', 1 FROM n"),
                {qint64{kRows}});
  for (const char* path : kNeighbours) db->insertMedia(makeMedia(QString::fromUtf8(path)));

  // Reads one page and returns the database steps it took. Row -1 stands for the start of the
  // folder and gives an empty cursor.
  const auto pageAfter = [&](int row) {
    const QString after = row < 0 ? QString() : QString::asprintf("/p/a/%06d.jpg", row);
    // Created just before the query and read before it goes out of scope, so only the steps of
    // this one page are counted.
    const SqliteStepCounter counter(catcher.connection());
    const std::vector<MediaFileState> page = db->getMediaFileStatesUnder(QStringLiteral("/p/a"), after, kPage);
    EXPECT_EQ(page.size(), size_t{kPage});
    // The page must begin with the row right after the cursor; otherwise a wrong page could pass
    // for a cheap one.
    if (!page.empty()) EXPECT_EQ(page.front().filePath, QString::asprintf("/p/a/%06d.jpg", row + 1));
    return counter.steps();
  };
  const std::int64_t first = pageAfter(-1);
  // The cursor is row 20,000 - 128 - 1 = 19,871, so this page holds rows 19,872 to 19,999, the
  // last full page of the folder.
  const std::int64_t deep = pageAfter(kRows - kPage - 1);
  // A count of zero would mean that no steps were recorded, and the comparison below would then
  // say nothing.
  EXPECT_GT(first, 0);
  // The limit leaves room for small differences between the two pages. Walking past the 19,872
  // earlier rows would mean about 155 times the 128 rows of a page, far beyond twice the first
  // page's cost.
  EXPECT_LT(deep, 2 * first + 100) << "first page " << first << " steps, a page near the end " << deep;
}

TEST_F(MediaStoreTest, AFolderMovedTakesItsRowsWithTheirIdsAndLeavesItsNeighbours) {
  const qint64 first = db->insertMedia(makeMedia(QStringLiteral("/p/a/1.jpg")));
  const qint64 deep = db->insertMedia(makeMedia(QStringLiteral("/p/a/in/2.jpg")));
  for (const char* path : kNeighbours) db->insertMedia(makeMedia(QString::fromUtf8(path)));

  // The result is the number of rows moved. Only the leading folder part is exchanged, so
  // /p/a/in/2.jpg keeps its in/2.jpg, and rows are found again by the ids they had before.
  EXPECT_EQ(db->moveMediaUnderFolder(QStringLiteral("/p/a"), QStringLiteral("/p/moved \u00e9")), 2);
  EXPECT_EQ(db->getMediaById(first)->filePath, QStringLiteral("/p/moved \u00e9/1.jpg"));
  EXPECT_EQ(db->getMediaById(deep)->filePath, QStringLiteral("/p/moved \u00e9/in/2.jpg"));
  // The neighbours include the path /p/a itself, which is not inside the folder and must keep its
  // name, as must /p/a0/4.jpg and /p/a b/1.jpg.
  for (const char* path : kNeighbours) EXPECT_TRUE(db->getMediaByPath(QString::fromUtf8(path))) << path;
  // Two moved rows and nine neighbours make 11, so the move neither dropped a row nor left a copy
  // at the old path.
  EXPECT_EQ(db->countMedia(), 2 + static_cast<qint64>(std::size(kNeighbours)));
}

}  // namespace
}  // namespace zentu::testing
