// SPDX-License-Identifier: GPL-3.0-or-later
// Scan folders: their rows and switches, which folder holds a file, the removal of media that
// no folder covers (with their cached thumbnails, also through symbolic links), first scans and
// the rebase of thumbnail paths.

#include "database_test_support.h"

#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <random>

namespace zentu::testing {
namespace {

// Builds a folder that has no id yet; insertScanFolder hands the id out. The value of addedAt
// decides the place in listScanFolders.
ScanFolder folderAt(const QString& path, qint64 addedAt = 1, bool isPrivate = false, bool cloudIncluded = false) {
  ScanFolder folder;
  folder.path = path;
  folder.addedAt = addedAt;
  folder.isPrivate = isPrivate;
  folder.cloudIncluded = cloudIncluded;
  return folder;
}

class FoldersStoreTest : public MemoryLibraryTest {
 protected:
  // rawSelect runs writing statements as well; the rows it returns are dropped here.
  void exec(const QString& sql, const std::vector<SqlValue>& parameters = {}) { db->rawSelect(sql, parameters); }

  // Counts addedAt up for each folder, so folders are listed in the order a test adds them. Public
  // folders are included in the cloud from the start, private ones are not.
  qint64 addFolder(const QString& path, bool isPrivate = false) {
    return db->insertScanFolder(folderAt(path, ++addedAt, isPrivate, !isPrivate));
  }

  // The default hash is the same for each row. That does no harm where paths are tested, but
  // cached files are named by the hash and shared between rows with the same one, so the thumbnail
  // tests pass hashes of their own.
  qint64 addMedia(const QString& path, const QString& hash = QStringLiteral("h"),
                  const std::optional<QString>& thumbnail = std::nullopt, const QString& type = QStringLiteral("image")) {
    MediaItem item = makeMedia(path, hash, type);
    item.thumbnailPath = thumbnail;
    return db->insertMedia(item);
  }

  // Reads the paths straight from the table, sorted, so that a test can compare what is left with
  // a sorted list.
  QStringList mediaPaths() {
    QStringList paths;
    for (const SqlRow& row : db->rawSelect(QStringLiteral("SELECT file_path FROM media ORDER BY file_path"))) {
      paths << *row.text(QStringLiteral("file_path"));
    }
    return paths;
  }

  qint64 addedAt = 0;
};

// ---- folder rows

struct InsertCase {
  const char* name;
  bool isPrivate, cloudIncluded;
  // The values expected in the columns after the two flags above were asked for, as integers
  // because the test reads them raw.
  qint64 storedPrivate, storedCloud;
};
// GoogleTest finds this overload by the type of its argument and prints the case's name in
// messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const InsertCase& c, std::ostream* os) { *os << c.name; }

class InsertScanFolderTest : public FoldersStoreTest, public ::testing::WithParamInterface<InsertCase> {};

TEST_P(InsertScanFolderTest, APrivateFolderIsNeverStoredAsCloudIncluded) {
  const InsertCase& c = GetParam();
  ScanFolder folder = folderAt(QStringLiteral("/home/u/Pictures"), 1'700'000'123, c.isPrivate, c.cloudIncluded);
  // The length is given because the data starts with a zero byte, at which a plain C string would
  // end. The bookmark has to come back as binary data in the comparison at the end.
  folder.bookmarkData = QByteArray("\x00\x01bookmark", 10);
  const qint64 id = db->insertScanFolder(folder);

  const auto row = db->rawSelect(QStringLiteral("SELECT is_private, cloud_included, initial_scan_complete "
                                                "FROM scan_folders WHERE id = ?"),
                                 {id});
  EXPECT_EQ(row.front().integer(QStringLiteral("is_private")), c.storedPrivate);
  EXPECT_EQ(row.front().integer(QStringLiteral("cloud_included")), c.storedCloud);
  EXPECT_EQ(row.front().integer(QStringLiteral("initial_scan_complete")), 0);

  // Turns the folder that was asked for into the one that should be listed: it has its id now, and
  // the cloud flag is the stored one, which differs when a private folder asked for the cloud.
  folder.id = id;
  folder.cloudIncluded = c.storedCloud == 1;
  EXPECT_EQ(db->listScanFolders(), std::vector<ScanFolder>{folder});
}

// In the first three cases the row holds what was asked for. In the last one both flags are asked
// for and privacy wins: 1 for private, 0 for the cloud.
INSTANTIATE_TEST_SUITE_P(Flags, InsertScanFolderTest,
                         ::testing::Values(InsertCase{"public", false, false, 0, 0},
                                           InsertCase{"public_cloud", false, true, 0, 1},
                                           InsertCase{"private", true, false, 1, 0},
                                           InsertCase{"private_asking_for_cloud", true, true, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The second insert asks for a private folder where the first was public. That the library has no
// private folder afterwards shows that the refused insert did not change the row already there.
TEST_F(FoldersStoreTest, ADuplicatePathIsRefusedWithTheUniqueConstraintError) {
  addFolder(QStringLiteral("/p"));
  try {
    db->insertScanFolder(folderAt(QStringLiteral("/p"), 5, true));
    FAIL() << "the duplicate was stored";
  } catch (const DatabaseException& error) {
    // This is the extended result code and not the general SQLITE_CONSTRAINT, so callers can tell
    // a path that is already listed from other violated constraints.
    EXPECT_EQ(error.code(), SQLITE_CONSTRAINT_UNIQUE);
  }
  EXPECT_EQ(db->countScanFolders(), 1);
  EXPECT_FALSE(db->hasAnyPrivateFolders());
}

// The folders go in with the times 300, 100 and 300. The one with 100 comes first, and the two
// equal ones keep the order of their insertion.
TEST_F(FoldersStoreTest, FoldersListOldestFirstWithTiesInInsertOrder) {
  const qint64 late = db->insertScanFolder(folderAt(QStringLiteral("/late"), 300));
  const qint64 early = db->insertScanFolder(folderAt(QStringLiteral("/early"), 100));
  const qint64 tie = db->insertScanFolder(folderAt(QStringLiteral("/tie"), 300, true));
  // Written by SQL because the insert stores 0 or 1, while the reader is meant to cope with other
  // numbers too.
  exec(QStringLiteral("UPDATE scan_folders SET cloud_included = 2 WHERE id = ?"), {late});

  const auto folders = db->listScanFolders();
  std::vector<qint64> order;
  for (const ScanFolder& f : folders) order.push_back(*f.id);
  EXPECT_EQ(order, (std::vector<qint64>{early, late, tie}));
  EXPECT_TRUE(folders[1].cloudIncluded);  // any value but 0 reads as set
  EXPECT_EQ(folders[0].bookmarkData, std::nullopt);
  EXPECT_EQ(db->countScanFolders(), 3);
  EXPECT_TRUE(db->hasAnyPrivateFolders());
  // This was the single private folder, so the answer has to turn back to false once it is public.
  ASSERT_TRUE(db->setScanFolderPrivate(tie, false));
  EXPECT_FALSE(db->hasAnyPrivateFolders());
}

// Deleting a folder row and removing its media are two steps: the photo is still there after the
// first, and deleteMediaUnderFolder or pruneOrphanMedia has to follow. The second delete finds no
// row and says so by returning false.
TEST_F(FoldersStoreTest, DeletingAFolderKeepsItsMediaAndReportsWhetherARowWent) {
  const qint64 id = addFolder(QStringLiteral("/p"));
  addMedia(QStringLiteral("/p/a.jpg"));
  EXPECT_TRUE(db->deleteScanFolder(id));
  EXPECT_FALSE(db->deleteScanFolder(id));
  EXPECT_EQ(db->countScanFolders(), 0);
  EXPECT_EQ(db->countMedia(), 1);
}

// Making a folder private takes it out of the cloud, and making it public again does not put it
// back: the user has to ask for that anew. Restoring the old setting silently would upload what
// was private a moment ago.
TEST_F(FoldersStoreTest, PrivateAndCloudSwitchesKeepPrivateFoldersOutOfTheCloud) {
  const qint64 id = addFolder(QStringLiteral("/p"));
  // Lists the folders afresh at each call, so the checks see what is stored and not a copy from
  // before the change. The pair holds the private flag, then the cloud flag.
  auto flags = [&] {
    const ScanFolder f = db->listScanFolders().front();
    return std::pair{f.isPrivate, f.cloudIncluded};
  };
  ASSERT_EQ(flags(), std::pair(false, true));

  EXPECT_TRUE(db->setScanFolderPrivate(id, true));
  EXPECT_EQ(flags(), std::pair(true, false));
  // A refusal is reported by false and leaves both flags as they were.
  EXPECT_FALSE(db->setScanFolderCloudIncluded(id, true));
  EXPECT_EQ(flags(), std::pair(true, false));
  EXPECT_TRUE(db->setScanFolderCloudIncluded(id, false));  // excluding is always allowed

  EXPECT_TRUE(db->setScanFolderPrivate(id, false));
  EXPECT_EQ(flags(), std::pair(false, false));
  EXPECT_TRUE(db->setScanFolderCloudIncluded(id, true));
  EXPECT_EQ(flags(), std::pair(false, true));

  // An id without a row. Each switch returns false for it, also excluding from the cloud, which is
  // allowed for a private folder that exists.
  const qint64 missing = id + 10;
  EXPECT_FALSE(db->setScanFolderPrivate(missing, true));
  EXPECT_FALSE(db->setScanFolderPrivate(missing, false));
  EXPECT_FALSE(db->setScanFolderCloudIncluded(missing, true));
  EXPECT_FALSE(db->setScanFolderCloudIncluded(missing, false));
}

// ---- which folder holds a file

struct ResolveCase {
  const char* name;
  QString file;
  // The folder as it is spelled in its row, trailing separator included, or nothing if no folder
  // holds the file.
  std::optional<QString> folder;
};
void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.name; }

class ResolveScanFolderPathTest : public FoldersStoreTest, public ::testing::WithParamInterface<ResolveCase> {
 protected:
  // The six paths are chosen to trip up a loose match: one nested in another, one with a trailing
  // slash, one with a capital letter, and two with an underscore and a percent sign, which are
  // wildcards in SQL's LIKE.
  void SetUp() override {
    for (const char* path : {"/photos", "/photos/trips", "/data/", "/snap_shots", "/Mixed", "/100%"}) {
      addFolder(QString::fromLatin1(path), true);
    }
  }
};

// The privacy views use the SQL folder test; for a file inside a folder both must agree: the
// file lies in the private part (every folder here is private) exactly when a folder holds it.
TEST_P(ResolveScanFolderPathTest, NamesTheDeepestFolderByTheSameExactTestAsTheViews) {
  const ResolveCase& c = GetParam();
  EXPECT_EQ(db->resolveScanFolderPath(c.file), c.folder);

  // A folder's own path names that folder but is no file inside it.
  if (c.file.isEmpty() || c.file == c.folder) return;
  // The row is needed for the view alone; the path was resolved above before any media existed,
  // from the folder rows and the text of the path.
  const qint64 id = addMedia(c.file);
  const bool isPublic = scalar(QStringLiteral("SELECT COUNT(*) FROM public_media WHERE id = ?"), {id}) == 1;
  EXPECT_EQ(isPublic, !c.folder.has_value());
}

// A prefix counts only if a separator follows it, so /photosX is outside /photos, and
// /photos/tripsX falls back to the outer folder. With LIKE, /snapXshots would match /snap_shots,
// /1000 would match /100%, and /mixed would match /Mixed. A backslash separates as well as a
// slash.
INSTANTIATE_TEST_SUITE_P(
    Paths, ResolveScanFolderPathTest,
    ::testing::Values(ResolveCase{"outer", "/photos/a.jpg", "/photos"},
                      ResolveCase{"nested_is_deepest", "/photos/trips/a.jpg", "/photos/trips"},
                      ResolveCase{"sibling_prefix", "/photosX/a.jpg", std::nullopt},
                      ResolveCase{"nested_sibling_prefix", "/photos/tripsX/a.jpg", "/photos"},
                      ResolveCase{"trailing_separator_kept", "/data/a.jpg", "/data/"},
                      ResolveCase{"underscore_is_plain", "/snapXshots/a.jpg", std::nullopt},
                      ResolveCase{"underscore_itself", "/snap_shots/a.jpg", "/snap_shots"},
                      ResolveCase{"percent_is_plain", "/1000/a.jpg", std::nullopt},
                      ResolveCase{"case_counts", "/mixed/a.jpg", std::nullopt},
                      ResolveCase{"backslash_separator", "/photos\\a.jpg", "/photos"},
                      ResolveCase{"folder_itself", "/photos", "/photos"},
                      ResolveCase{"outside", "/elsewhere/a.jpg", std::nullopt},
                      ResolveCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Both /q and /q/ hold the file and the longer spelling is chosen. The two spellings of /r have
// the same length, so the one added first decides.
TEST_F(FoldersStoreTest, OfTwoSpellingsOfOneFolderTheLongerWinsThenTheEarlier) {
  addFolder(QStringLiteral("/q"));
  addFolder(QStringLiteral("/q/"));
  addFolder(QStringLiteral("/r\\"));
  addFolder(QStringLiteral("/r/"));
  EXPECT_EQ(db->resolveScanFolderPath(QStringLiteral("/q/a.jpg")), QStringLiteral("/q/"));
  EXPECT_EQ(db->resolveScanFolderPath(QStringLiteral("/r/a.jpg")), QStringLiteral("/r\\"));
}

// ---- removing media that no folder covers

TEST_F(FoldersStoreTest, WithoutAnyFolderNothingIsPruned) {
  addMedia(QStringLiteral("/p/a.jpg"));
  addMedia(QStringLiteral("/q/b.jpg"));
  // Without folder rows there is nothing to judge by, so the prune leaves the media alone instead
  // of taking each of them for an orphan. Media of the last folder therefore have to go through
  // deleteMediaUnderFolder.
  EXPECT_EQ(db->pruneOrphanMedia(), 0);
  EXPECT_EQ(db->countMedia(), 2);
}

struct PruneCase {
  const char* name;
  const char* folder;
  // The paths that must survive. The test sorts them, so their order here is free.
  QStringList kept;
};
void PrintTo(const PruneCase& c, std::ostream* os) { *os << c.name; }

class PruneOrphanMediaTest : public FoldersStoreTest, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(PruneOrphanMediaTest, KeepsExactlyTheMediaInsideAFolder) {
  const PruneCase& c = GetParam();
  // Nine paths that differ from /keep by little: the folder's own path, a backslash as separator,
  // a longer name, other case, and an underscore in two places.
  const QStringList all{"/keep",          "/keep/a.jpg",  "/keep/sub/b.jpg", "/keep\\c.jpg", "/keepX/d.jpg",
                        "/KEEP/e.jpg",    "/keep_x/f.jpg", "/ke_p/g.jpg",    "/gone/h.jpg"};
  for (const QString& path : all) addMedia(path);
  // An embedding is attached to a row that no folder but the root covers, to see whether rows that
  // refer to a pruned media row are removed along with it.
  const qint64 cascaded = db->getMediaByPath(QStringLiteral("/gone/h.jpg"))->id.value();
  exec(QStringLiteral("INSERT INTO embeddings (media_id, embedding, created_at) VALUES (?, x'00', 1)"), {cascaded});
  addFolder(QString::fromLatin1(c.folder));

  // Counts media rows alone: with /keep three of nine stay and the result is 6, although an
  // embedding row is deleted too.
  EXPECT_EQ(db->pruneOrphanMedia(), all.size() - c.kept.size());
  QStringList expected = c.kept;
  expected.sort();
  EXPECT_EQ(mediaPaths(), expected);
  // Whatever hangs off a pruned row goes with it.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM embeddings")), c.kept.contains(QStringLiteral("/gone/h.jpg")) ? 1 : 0);
}

// With /keep the row whose path is exactly /keep goes, since a file has to lie inside the folder
// and not be it. A trailing slash changes nothing. /ke_p keeps its own file and not those of
// /keep, which an underscore read as a wildcard would match.
INSTANTIATE_TEST_SUITE_P(
    Folders, PruneOrphanMediaTest,
    ::testing::Values(PruneCase{"plain", "/keep", {"/keep/a.jpg", "/keep/sub/b.jpg", "/keep\\c.jpg"}},
                      PruneCase{"trailing_separator", "/keep/", {"/keep/a.jpg", "/keep/sub/b.jpg", "/keep\\c.jpg"}},
                      PruneCase{"underscore_folder", "/ke_p", {"/ke_p/g.jpg"}},
                      PruneCase{"root", "/",
                                {"/keep", "/keep/a.jpg", "/keep/sub/b.jpg", "/keep\\c.jpg", "/keepX/d.jpg",
                                 "/KEEP/e.jpg", "/keep_x/f.jpg", "/ke_p/g.jpg", "/gone/h.jpg"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The prune seeks the gaps between the folders' ranges of paths. Over random folders (nested,
// overlapping, the root, trailing separators of both kinds) and paths, in UTF-8 and beyond the
// 16-bit range, it keeps exactly the paths that lie inside a folder.
TEST_F(FoldersStoreTest, PruneKeepsExactlyWhatLiesInsideRandomFolders) {
  // Paths of non-empty names joined by "/" (an empty name, "." or ".." would be resolved, and a
  // path that reaches a folder once resolved is spared): names of characters that sort around
  // the separators and their range ends ('0', ']'), the backslash among them.
  const QStringList pieces{QStringLiteral("\\"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("0"),
                           QStringLiteral("]"), QStringLiteral("-"), QStringLiteral("_"), QStringLiteral("\u00e9"),
                           QStringLiteral("\U0001D11E"), QStringLiteral("\u007f")};
  // A fixed seed, so that a failure comes back when the test is run again and can be looked into.
  std::mt19937 random(20261217);
  const auto draw = [&](int least, int most) { return std::uniform_int_distribution<int>(least, most)(random); };
  // Builds a path of the given number of names, each one or two pieces long. With no names it is
  // "/", and with an ending "//" or "/\", further spellings of the root that the prune has to
  // understand.
  const auto pathOf = [&](int names, const QString& ending) {
    QString path;
    for (int n = 0; n < names; ++n) {
      path += u'/';
      const int length = draw(1, 2);
      for (int i = 0; i < length; ++i) path += pieces[draw(0, static_cast<int>(pieces.size()) - 1)];
    }
    return (path.isEmpty() ? QStringLiteral("/") : path) + ending;
  };
  // The rule to compare with, written as plain string code apart from the SQL. Trailing separators
  // of the folder are dropped, then the file must start with the rest and go on with a separator:
  // for "/a/" the stem is "/a", so "/a/b" is inside and "/a0" is not. The root has an empty stem,
  // which leaves the separator test alone.
  const auto inside = [](const QString& file, const QString& folder) {
    qsizetype end = folder.size();
    while (end > 0 && (folder.at(end - 1) == u'/' || folder.at(end - 1) == u'\\')) --end;
    const QString stem = folder.left(end);
    // The length is compared first, because at() must not be asked for a position past the end
    // when the file equals the stem.
    return file.size() > stem.size() && file.startsWith(stem) && (file.at(stem.size()) == u'/' || file.at(stem.size()) == u'\\');
  };
  int pruned = 0, kept = 0;
  for (int round = 0; round < 60; ++round) {
    // The rounds share one database, so the tables are emptied first; rows left over would be
    // pruned or kept by the wrong folders.
    exec(QStringLiteral("DELETE FROM media"));
    exec(QStringLiteral("DELETE FROM scan_folders"));
    QStringList folders;
    const int count = draw(1, 4);
    for (int i = 0; i < count; ++i) {
      const QString folder = pathOf(draw(0, 2), QStringList{QString(), QStringLiteral("/"), QStringLiteral("\\")}[draw(0, 2)]);
      // The same spelling twice would break the unique constraint on the path and end the test.
      // Two spellings of one folder, such as "/a" and "/a/", are let through on purpose.
      if (!folders.contains(folder)) {
        folders << folder;
        addFolder(folder);
      }
    }
    QStringList expected;
    for (int i = 0; i < 60; ++i) {
      const QString path = pathOf(draw(1, 3), QString());
      // With so few pieces the same path is drawn again now and then. It is skipped, so that the
      // expected list holds a path once, like the table.
      if (db->getMediaByPath(path)) continue;
      addMedia(path);
      if (std::any_of(folders.cbegin(), folders.cend(), [&](const QString& f) { return inside(path, f); })) expected << path;
    }
    // Read from the table and not taken as 60, because repeated paths were skipped above.
    const qint64 before = db->countMedia();
    const qint64 gone = db->pruneOrphanMedia();
    QStringList actual = mediaPaths();
    // Both lists are sorted by QString's order, although mediaPaths already comes sorted: SQLite
    // can order characters beyond the 16-bit range differently, and the lists would then differ by
    // order alone.
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    // Ends the test at the first round that goes wrong and names its folders, which is what one
    // needs to replay the case by hand.
    ASSERT_EQ(actual, expected) << "folders: " << folders.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(gone, before - expected.size());
    pruned += static_cast<int>(gone);
    kept += static_cast<int>(expected.size());
  }
  // The draw must reach both kinds, or the comparison proves little.
  EXPECT_GT(pruned, 500);
  // At most 60 * 60 = 3600 paths are drawn, so more than 500 of either kind is a fair share and
  // not a few lucky hits.
  EXPECT_GT(kept, 500);
}

// When the outer folder goes, a.jpg and tripsX/c.jpg lose their cover. The photo in trips is held
// by the inner folder, and the one in photosX shares just the beginning of the name.
TEST_F(FoldersStoreTest, RemovingAnOuterFolderKeepsTheMediaOfAnInnerOne) {
  const qint64 outer = addFolder(QStringLiteral("/photos"));
  addFolder(QStringLiteral("/photos/trips"));
  addFolder(QStringLiteral("/photosX"));
  for (const char* path : {"/photos/a.jpg", "/photos/trips/b.jpg", "/photos/tripsX/c.jpg", "/photosX/d.jpg"}) {
    addMedia(QString::fromLatin1(path));
  }

  // While its row exists every file is still covered.
  EXPECT_EQ(db->deleteMediaUnderFolder(QStringLiteral("/photos")), 0);
  // The folder's row has to go before its media: as long as it exists, deleteMediaUnderFolder
  // finds the files covered and removes nothing, as the call above shows.
  ASSERT_TRUE(db->deleteScanFolder(outer));
  EXPECT_EQ(db->deleteMediaUnderFolder(QStringLiteral("")), 0);
  EXPECT_EQ(db->deleteMediaUnderFolder(QStringLiteral("/photos")), 2);
  EXPECT_EQ(mediaPaths(), (QStringList{"/photos/trips/b.jpg", "/photosX/d.jpg"}));
  // The prune comes to the same answer as the targeted removal: the two media left are covered.
  EXPECT_EQ(db->pruneOrphanMedia(), 0);
}

TEST_F(FoldersStoreTest, ManyOrphansGoInOnePass) {
  addFolder(QStringLiteral("/other"));
  // One recursive statement makes the 2000 rows, much quicker than as many calls of insertMedia.
  // It fills just four columns and leaves the rest to the table's defaults.
  exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                      "INSERT INTO media (file_path, file_hash, media_type, indexed_at) "
                      "SELECT '/gone/' || i || '.jpg', 'h' || i, 'image', 1 FROM n"));
  addMedia(QStringLiteral("/other/kept.jpg"));
  // One call has to remove the whole lot and report the full number; a caller does not repeat it
  // until nothing is left.
  EXPECT_EQ(db->pruneOrphanMedia(), 2000);
  EXPECT_EQ(mediaPaths(), QStringList{"/other/kept.jpg"});
}

// ---- cached thumbnails of removed media

class ThumbnailCleanupTest : public FoldersStoreTest {
 protected:
  // Removes itself with its contents when the fixture is destroyed, so each test starts with an
  // empty cache.
  QTemporaryDir temp;
  QString thumbs;

  void SetUp() override {
    ASSERT_TRUE(temp.isValid());
    thumbs = temp.filePath(QStringLiteral("thumbnails"));
    ASSERT_TRUE(QDir().mkpath(thumbs));
    // The tests put doomed media under /gone and the others under /kept. A folder has to exist for
    // this, since without any the prune does nothing.
    addFolder(QStringLiteral("/kept"));
  }

  QString thumb(const QString& name) const { return thumbs + u'/' + name; }

  // Returns void because ASSERT_TRUE leaves the function with a plain return. A failure is
  // recorded and ends this helper, not the test that called it.
  static void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
  }

  // The display thumbnail, the upload JPEG and, for a video, a frame folder with two frames.
  void writeCache(const QString& hash, bool video) {
    // The names come from the hash alone. For the hash v these are v.jpg, v_upload.jpg and the
    // folder v_frames with 0.jpg and 1000.jpg.
    touch(thumb(hash + QStringLiteral(".jpg")));
    touch(thumb(hash + QStringLiteral("_upload.jpg")));
    if (video) {
      ASSERT_TRUE(QDir().mkpath(thumb(hash + QStringLiteral("_frames"))));
      touch(thumb(hash + QStringLiteral("_frames/0.jpg")));
      touch(thumb(hash + QStringLiteral("_frames/1000.jpg")));
    }
  }

  // True as soon as one of the three is there. A false answer thus proves that all of them are
  // gone, while a true one says just that something is left; tests that need more look at the
  // files one by one.
  bool cached(const QString& hash) const {
    return QFileInfo::exists(thumb(hash + QStringLiteral(".jpg"))) ||
           QFileInfo::exists(thumb(hash + QStringLiteral("_upload.jpg"))) ||
           QFileInfo::exists(thumb(hash + QStringLiteral("_frames")));
  }
};

// The three rows under /gone are removed, the third without having had a file. The frame folder is
// not empty, so removing it means deleting its contents too.
TEST_F(ThumbnailCleanupTest, APrunedVideoTakesItsThumbnailUploadAndFramesAlong) {
  writeCache(QStringLiteral("v"), true);
  writeCache(QStringLiteral("p"), false);
  writeCache(QStringLiteral("k"), false);
  addMedia(QStringLiteral("/gone/clip.mp4"), QStringLiteral("v"), thumb(QStringLiteral("v.jpg")), QStringLiteral("video"));
  addMedia(QStringLiteral("/gone/photo.jpg"), QStringLiteral("p"), thumb(QStringLiteral("p.jpg")));
  addMedia(QStringLiteral("/kept/photo.jpg"), QStringLiteral("k"), thumb(QStringLiteral("k.jpg")));
  // Already gone from disk: no error.
  addMedia(QStringLiteral("/gone/missing.jpg"), QStringLiteral("m"), thumb(QStringLiteral("m.jpg")));

  EXPECT_EQ(db->pruneOrphanMedia(), 3);
  EXPECT_FALSE(cached(QStringLiteral("v")));
  EXPECT_FALSE(cached(QStringLiteral("p")));
  EXPECT_TRUE(cached(QStringLiteral("k")));
}

// Cached files belong to the content and not to a row: two rows with the same hash point to the
// same files. Deleting them with the first row would leave the second without its thumbnail.
TEST_F(ThumbnailCleanupTest, FilesSharedByAnotherRowOfTheSameContentStay) {
  writeCache(QStringLiteral("twin"), true);
  addMedia(QStringLiteral("/gone/a.mp4"), QStringLiteral("twin"), thumb(QStringLiteral("twin.jpg")), QStringLiteral("video"));
  addMedia(QStringLiteral("/kept/b.mp4"), QStringLiteral("twin"), thumb(QStringLiteral("twin.jpg")), QStringLiteral("video"));

  EXPECT_EQ(db->pruneOrphanMedia(), 1);
  EXPECT_TRUE(QFileInfo::exists(thumb(QStringLiteral("twin.jpg"))));
  EXPECT_TRUE(QFileInfo::exists(thumb(QStringLiteral("twin_upload.jpg"))));
  EXPECT_TRUE(QFileInfo::exists(thumb(QStringLiteral("twin_frames/0.jpg"))));

  // Once the last row with that content goes, so do its files.
  ASSERT_TRUE(db->deleteScanFolder(db->listScanFolders().front().id.value()));
  // The last folder row is gone by now, and pruneOrphanMedia would do nothing without folders, so
  // the removal names the folder instead.
  EXPECT_EQ(db->deleteMediaUnderFolder(QStringLiteral("/kept")), 1);
  EXPECT_FALSE(cached(QStringLiteral("twin")));
}

// A photo shown turned has renderings of its own, <hash>_r<n>.jpg and <hash>_r<n>_upload.jpg;
// they belong to the hash like its other files.
TEST_F(ThumbnailCleanupTest, TurnedRenderingsGoWithTheOtherFilesOfTheHash) {
  // Leaves gaps on purpose: the first turn has both files, the second just the display one and the
  // third just the upload. The cleanup must not expect pairs, nor stop at the first missing file.
  const QStringList turned = {QStringLiteral("_r1.jpg"), QStringLiteral("_r1_upload.jpg"), QStringLiteral("_r2.jpg"),
                              QStringLiteral("_r3_upload.jpg")};
  for (const QString& hash : {QStringLiteral("t"), QStringLiteral("w")}) {
    writeCache(hash, false);
    for (const QString& suffix : turned) touch(thumb(hash + suffix));
  }
  // The stored path names the turned rendering; it still tells where the cache is.
  addMedia(QStringLiteral("/gone/t.jpg"), QStringLiteral("t"), thumb(QStringLiteral("t_r1.jpg")));
  // Content that a remaining row still shows keeps every rendering.
  addMedia(QStringLiteral("/gone/w.jpg"), QStringLiteral("w"), thumb(QStringLiteral("w_r1.jpg")));
  // This row stores w.jpg while the one being removed stores w_r1.jpg. The files must stay even
  // so, since sharing is decided by the hash and not by equal paths.
  addMedia(QStringLiteral("/kept/w.jpg"), QStringLiteral("w"), thumb(QStringLiteral("w.jpg")));

  EXPECT_EQ(db->pruneOrphanMedia(), 2);
  EXPECT_FALSE(cached(QStringLiteral("t")));
  for (const QString& suffix : turned) {
    EXPECT_FALSE(QFileInfo::exists(thumb(QStringLiteral("t") + suffix))) << suffix.toStdString();
    EXPECT_TRUE(QFileInfo::exists(thumb(QStringLiteral("w") + suffix))) << suffix.toStdString();
  }
  EXPECT_TRUE(cached(QStringLiteral("w")));
}

// Three rows whose stored values could lead the cleanup to files that are not its own. The rows
// themselves are removed in each case; what is tested is which files on disk stay.
TEST_F(ThumbnailCleanupTest, OnlyCacheFilesNamedByTheHashAreDeleted) {
  // A stored path that is not the row's cache file (a user's photo) is never deleted.
  const QString userPhoto = temp.filePath(QStringLiteral("holiday.jpg"));
  touch(userPhoto);
  // The hash is abc but the stored path ends in holiday.jpg. As the name does not come from the
  // hash, the file is not taken for a cache file.
  addMedia(QStringLiteral("/gone/a.jpg"), QStringLiteral("abc"), userPhoto);
  // A frame folder that is a link: the link goes, what it points to stays.
  const QString userFolder = temp.filePath(QStringLiteral("videos"));
  ASSERT_TRUE(QDir().mkpath(userFolder));
  touch(userFolder + QStringLiteral("/keep.mp4"));
  // Deleting the frame folder with its contents would follow the link into the user's videos, so a
  // link has to be recognised and removed as a link.
  ASSERT_TRUE(QFile::link(userFolder, thumb(QStringLiteral("lnk_frames"))));
  addMedia(QStringLiteral("/gone/b.mp4"), QStringLiteral("lnk"), thumb(QStringLiteral("lnk.jpg")), QStringLiteral("video"));
  // A hash that would reach out of the folder is not used to name files.
  touch(temp.filePath(QStringLiteral("x.jpg")));
  // With this hash the name would lead from the thumbnails folder up to x.jpg in its parent, the
  // file touched just above.
  addMedia(QStringLiteral("/gone/c.jpg"), QStringLiteral("../x"), thumb(QStringLiteral("../x.jpg")));

  EXPECT_EQ(db->pruneOrphanMedia(thumbs), 3);
  EXPECT_TRUE(QFileInfo::exists(userPhoto));
  // Asks about the link itself. QFileInfo::exists follows a link, so with the target still there
  // it would not tell on its own what became of the link.
  EXPECT_FALSE(QFileInfo(thumb(QStringLiteral("lnk_frames"))).isSymLink());
  EXPECT_TRUE(QFileInfo::exists(userFolder + QStringLiteral("/keep.mp4")));
  EXPECT_TRUE(QFileInfo::exists(temp.filePath(QStringLiteral("x.jpg"))));
}

// One row stores a path in a folder that is not in use any more, the other none at all. In both
// cases the files can be found only through the folder passed to the prune, joined with names made
// from the hash.
TEST_F(ThumbnailCleanupTest, TheCurrentThumbnailsFolderIsCleanedEvenWhenTheStoredPathIsStale) {
  writeCache(QStringLiteral("s"), true);
  writeCache(QStringLiteral("n"), false);
  addMedia(QStringLiteral("/gone/a.mp4"), QStringLiteral("s"), QStringLiteral("/old/place/thumbnails/s.jpg"),
           QStringLiteral("video"));
  addMedia(QStringLiteral("/gone/b.jpg"), QStringLiteral("n"), std::nullopt);

  // Passed with a trailing slash, which has to make no difference.
  EXPECT_EQ(db->pruneOrphanMedia(thumbs + u'/'), 2);
  EXPECT_FALSE(cached(QStringLiteral("s")));
  EXPECT_FALSE(cached(QStringLiteral("n")));
}

// ---- folders reached through symbolic links

// The folder as the user picked it may be a link, or lie behind one; media may be stored under
// that spelling (the picked path joined with relative names) or under the resolved one. Either
// way they belong to the folder, also while the link's target is unreachable (an unmounted disk).
struct LinkCase {
  const char* name;
  // The three switches say whether the folder row names the link or the real place, the same for
  // the media rows, and whether the real place is still there when the prune runs.
  bool folderThroughLink;
  bool fileThroughLink;
  bool targetReachable;
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class SymlinkedFolderTest : public FoldersStoreTest, public ::testing::WithParamInterface<LinkCase> {
 protected:
  QTemporaryDir temp;
};

// The real pictures lie in disk/Pictures, and home/Pictures is a link to it. Folder and media are
// stored under spellings that may share no beginning, so comparing the texts alone would take the
// user's photos for orphans.
TEST_P(SymlinkedFolderTest, MediaSurvivePruneAcrossARestart) {
  const LinkCase& c = GetParam();
  ASSERT_TRUE(temp.isValid());
  const QString real = temp.filePath(QStringLiteral("disk/Pictures"));
  const QString link = temp.filePath(QStringLiteral("home/Pictures"));
  ASSERT_TRUE(QDir().mkpath(real));
  ASSERT_TRUE(QDir().mkpath(temp.filePath(QStringLiteral("home"))));
  ASSERT_TRUE(QFile::link(real, link));
  QFile photo(real + QStringLiteral("/a.jpg"));
  ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
  photo.close();

  addFolder(c.folderThroughLink ? link : real);
  addMedia((c.fileThroughLink ? link : real) + QStringLiteral("/a.jpg"));
  // The folder sub is never created, so this path cannot be resolved as a whole; it has to be
  // recognised through the part above it that does exist.
  addMedia((c.fileThroughLink ? link : real) + QStringLiteral("/sub/b.jpg"));  // gone from disk meanwhile
  addMedia(temp.filePath(QStringLiteral("disk/Other/c.jpg")));                 // truly outside
  // Renaming the parent leaves the link pointing nowhere, like a disk that was unplugged. It
  // happens after the rows were added, so the link could still be followed then but not during the
  // prune.
  if (!c.targetReachable) ASSERT_TRUE(QDir().rename(temp.filePath(QStringLiteral("disk")), temp.filePath(QStringLiteral("unplugged"))));

  // Just disk/Other/c.jpg is removed. Leaving it in place would mean that the handling of links
  // covers too much.
  EXPECT_EQ(db->pruneOrphanMedia(), 1);
  EXPECT_EQ(db->countMedia(), 2);
}

// The two unplugged cases are those where folder and file are spelled differently. There the text
// gives no answer and the link can no longer be followed, which makes them the hardest.
INSTANTIATE_TEST_SUITE_P(Spellings, SymlinkedFolderTest,
                         ::testing::Values(LinkCase{"picked_link_stored_link", true, true, true},
                                           LinkCase{"picked_link_stored_target", true, false, true},
                                           LinkCase{"picked_target_stored_link", false, true, true},
                                           LinkCase{"picked_link_stored_target_unplugged", true, false, false},
                                           LinkCase{"picked_target_stored_link_unplugged", false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The inner folder is listed by its real path while its photo is stored through the link, so
// link/trips/b.jpg has to be recognised as real/trips/b.jpg to be spared.
TEST_F(FoldersStoreTest, RemovingALinkedFolderKeepsWhatAnotherFolderCoversThroughTheLink) {
  QTemporaryDir temp;
  const QString real = temp.filePath(QStringLiteral("real"));
  const QString link = temp.filePath(QStringLiteral("link"));
  ASSERT_TRUE(QDir().mkpath(real + QStringLiteral("/trips")));
  ASSERT_TRUE(QFile::link(real, link));

  const qint64 linked = addFolder(link);
  addFolder(real + QStringLiteral("/trips"));
  addMedia(link + QStringLiteral("/a.jpg"));
  addMedia(link + QStringLiteral("/trips/b.jpg"));
  addMedia(real + QStringLiteral("/c.jpg"));

  ASSERT_TRUE(db->deleteScanFolder(linked));
  // The call names the link, yet real/c.jpg goes as well as link/a.jpg: both spellings lie in the
  // folder that was removed.
  EXPECT_EQ(db->deleteMediaUnderFolder(link), 2);
  EXPECT_EQ(mediaPaths(), QStringList{link + QStringLiteral("/trips/b.jpg")});
  EXPECT_EQ(db->pruneOrphanMedia(), 0);
}

// ---- what a removal would delete, counted before it

struct RemovalCountCase {
  const char* name;
  std::vector<std::pair<const char*, bool>> folders;  // path, private
  std::vector<const char*> media;
  const char* removed;  // none: a folder id that is not stored
  // The number of media rows that go with the folder, including strays that the prune after a
  // removal takes along.
  qint64 leaving;
};
void PrintTo(const RemovalCountCase& c, std::ostream* os) { *os << c.name; }

// Uses a library in a file, because the count is a static call that opens the database by its
// path, which would not reach one that lives in memory.
class RemovalCountTest : public FileLibraryTest, public ::testing::WithParamInterface<RemovalCountCase> {};

// The count read beforehand on a connection of its own is the number the removal then deletes.
TEST_P(RemovalCountTest, CountsExactlyWhatTheRemovalDeletes) {
  const RemovalCountCase& c = GetParam();
  ASSERT_TRUE(dir.isValid());
  auto db = openAt();
  std::optional<qint64> removedId;
  qint64 addedAt = 0;
  for (const auto& [path, isPrivate] : c.folders) {
    const qint64 id = db->insertScanFolder(folderAt(QString::fromUtf8(path), ++addedAt, isPrivate));
    // A null pointer marks the case of a folder that is not stored and must be ruled out before it
    // is turned into a string. removedId then stays empty.
    if (c.removed && QString::fromUtf8(path) == QString::fromUtf8(c.removed)) removedId = id;
  }
  for (const char* path : c.media) db->insertMedia(makeMedia(QString::fromUtf8(path)));

  // Asked while the folder's row and media are still there, as one would before letting the user
  // confirm. The cases add three folders at most, so 999 is an id without a row.
  const qint64 counted = DatabaseService::countMediaLeavingWithFolderAt(path(), removedId.value_or(999));
  EXPECT_EQ(counted, c.leaving);
  // For an unknown folder the expected count of 0 is all there is to check.
  if (!removedId) return;
  const qint64 before = db->countMedia();
  // The row goes first, because media under a listed folder are spared. The prune at the end takes
  // what no folder covers, and the count read beforehand has to include both steps.
  ASSERT_TRUE(db->deleteScanFolder(*removedId));
  db->deleteMediaUnderFolder(QString::fromUtf8(c.removed));
  db->pruneOrphanMedia();
  EXPECT_EQ(before - db->countMedia(), counted);
}

// In the first case a.jpg, b.mp4 and tripsX/d.jpg leave, which makes 3. A folder nested in a
// listed one takes nothing with it. The stray row counts when another folder remains, giving 2 for
// /b, but not with the last folder, since the prune then does nothing and /else/c.jpg stays.
INSTANTIATE_TEST_SUITE_P(
    Folders, RemovalCountTest,
    ::testing::Values(
        RemovalCountCase{"outer_keeps_a_nested_entrys_media",
                         {{"/photos", false}, {"/photos/trips", false}, {"/photosX", false}},
                         {"/photos/a.jpg", "/photos/b.mp4", "/photos/trips/c.jpg", "/photos/tripsX/d.jpg", "/photosX/e.jpg"},
                         "/photos",
                         3},
        RemovalCountCase{"nested_entry_inside_a_listed_one",
                         {{"/photos", false}, {"/photos/trips", false}},
                         {"/photos/a.jpg", "/photos/trips/b.jpg"},
                         "/photos/trips",
                         0},
        RemovalCountCase{"private_folder_counts_its_own",
                         {{"/photos", false}, {"/vault", true}},
                         {"/photos/a.jpg", "/vault/b.jpg", "/vault/deep/c.jpg"},
                         "/vault",
                         2},
        RemovalCountCase{"public_outer_leaves_a_nested_private_entry",
                         {{"/photos", false}, {"/photos/vault", true}},
                         {"/photos/a.jpg", "/photos/vault/b.jpg"},
                         "/photos",
                         1},
        RemovalCountCase{"last_folder", {{"/photos", false}}, {"/photos/a.jpg", "/photos/b.jpg", "/else/c.jpg"}, "/photos", 2},
        RemovalCountCase{"with_others_left_a_stray_row_goes_too",
                         {{"/a", false}, {"/b", false}},
                         {"/a/x.jpg", "/b/y.jpg", "/stray/z.jpg"},
                         "/b",
                         2},
        RemovalCountCase{"unknown_folder", {{"/photos", false}}, {"/photos/a.jpg"}, nullptr, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- first scans

TEST_F(FoldersStoreTest, FoldersAwaitTheirFirstFullScanUntilMarked) {
  // Added as b, photokit, a, c with the times 200, 50, 100 and 300, so the list has to come sorted
  // by time. The photokit entry is the oldest and is left out: it is no path of a directory that a
  // scan could walk.
  db->insertScanFolder(folderAt(QStringLiteral("/b"), 200));
  db->insertScanFolder(folderAt(QStringLiteral("photokit://library"), 50));
  db->insertScanFolder(folderAt(QStringLiteral("/a"), 100));
  db->insertScanFolder(folderAt(QStringLiteral("/c"), 300));
  EXPECT_EQ(db->getFoldersNeedingInitialScan(), (QStringList{"/a", "/b", "/c"}));

  db->markInitialScanComplete(QStringLiteral("/b"));
  // The path has to match exactly. /C is not /c, so that folder goes on waiting, and a path
  // without a row is passed over without an error.
  db->markInitialScanComplete(QStringLiteral("/C"));
  db->markInitialScanComplete(QStringLiteral("/missing"));
  EXPECT_EQ(db->getFoldersNeedingInitialScan(), (QStringList{"/a", "/c"}));
}

// The start's passes over the rows run only after what they depend on changed: a stale stamp
// would leave an orphan or a stale thumbnail path for good. The rebase, a pass over every row,
// waits for a change of the thumbnails folder alone.
TEST_F(FoldersStoreTest, TheStartsRowRepairsAreDueAgainAfterEachChangeTheyDependOn) {
  using Due = std::pair<bool, bool>;  // the prune, the rebase
  // Asks what is due for a given thumbnails folder, as a pair of prune and rebase, so that both
  // answers are checked together in one comparison.
  const auto due = [&](const QString& thumbs) {
    const DatabaseService::StartRowRepairs repairs = db->startRowRepairsDue(thumbs);
    return Due{repairs.prune, repairs.rebase};
  };
  const QString thumbs = QStringLiteral("/data/thumbnails");
  EXPECT_EQ(due(thumbs), Due(true, true)) << "a library never repaired";
  const qint64 photos = addFolder(QStringLiteral("/photos"));
  // Records the state that was repaired. What is due later is judged against this record, which is
  // why it has to be written again after each change below.
  db->markStartRowRepairsDone(thumbs);
  EXPECT_EQ(due(thumbs), Due(false, false));
  addMedia(QStringLiteral("/photos/a.jpg"));
  EXPECT_EQ(due(thumbs), Due(false, false)) << "new rows under a folder need no repair";

  // The steps build on each other and run in this order: the folder renamed in the second is the
  // one removed in the third.
  const std::vector<std::pair<const char*, std::function<void()>>> changes{
      {"a folder added", [&] { addFolder(QStringLiteral("/more")); }},
      {"a folder renamed", [&] { db->setScanFolderPath(photos, QStringLiteral("/pictures")); }},
      {"a folder removed", [&] { db->deleteScanFolder(photos); }},
  };
  for (const auto& [name, change] : changes) {
    change();
    EXPECT_EQ(due(thumbs), Due(true, false)) << name;
    // Without this the prune would stay due from the first change on, and the later ones would
    // pass without having any effect of their own.
    db->markStartRowRepairsDone(thumbs);
    EXPECT_EQ(due(thumbs), Due(false, false)) << name;
  }
  // The folder rows are unchanged since the last mark, yet the prune is due as well as the rebase:
  // the record holds for the thumbnails folder it was written with.
  EXPECT_EQ(due(QStringLiteral("/moved/thumbnails")), Due(true, true)) << "another thumbnails folder";

  // A library an earlier build repaired holds the folder stamp alone: its rebase is due only if
  // that stamp is stale.
  exec(QStringLiteral("DELETE FROM settings WHERE key = 'thumbnail_rebase_done_for'"));
  // The folder stamp is still fresh, so the missing rebase stamp is taken as done. Otherwise such
  // a library would pay for a pass over all its rows without need.
  EXPECT_EQ(due(thumbs), Due(false, false));
  addFolder(QStringLiteral("/later"));
  // The same change made just the prune due in the loop above. Here the rebase is due too, because
  // without a stamp of its own it follows the folder stamp.
  EXPECT_EQ(due(thumbs), Due(true, true));
}

// ---- thumbnail paths

class HealThumbnailPathsTest : public FoldersStoreTest {
 protected:
  qint64 withThumbnail(const QString& path, std::optional<QString> thumbnail) {
    return addMedia(path, QStringLiteral("h"), thumbnail);
  }
  // Reads the row anew, so the tests see the stored path. The id has to exist, as the result is
  // dereferenced unchecked.
  std::optional<QString> thumbnailOf(qint64 id) { return db->getMediaById(id)->thumbnailPath; }
};

TEST_F(HealThumbnailPathsTest, RebasesStalePathsOntoTheCurrentFolderKeepingFileNames) {
  struct Case {
    // The path before the rebase and the one expected after it; the two are equal where the row
    // must not be touched.
    std::optional<QString> stored;
    std::optional<QString> healed;
  };
  const QString current = QStringLiteral("/home/u/.local/share/zentu-app/thumbnails");
  // Whatever stood before the file name is replaced by the current folder, with slash and
  // backslash both ending a directory. Six rows change: a, c, d, e, g and h, among them one from a
  // subfolder and one from a folder whose name merely starts the same. b.jpg is in place already,
  // and a path ending in a slash has no file name to carry over.
  const std::vector<Case> cases = {
      {QStringLiteral("/old/zentu-app/thumbnails/a.jpg"), current + QStringLiteral("/a.jpg")},
      {current + QStringLiteral("/b.jpg"), current + QStringLiteral("/b.jpg")},
      {current + QStringLiteral("/nested/c.jpg"), current + QStringLiteral("/c.jpg")},
      {QStringLiteral("D:\\old\\thumbnails\\d.jpg"), current + QStringLiteral("/d.jpg")},
      {QStringLiteral("e.jpg"), current + QStringLiteral("/e.jpg")},
      {current + QStringLiteral("/f\\g.jpg"), current + QStringLiteral("/g.jpg")},
      {current + QStringLiteral("-old/h.jpg"), current + QStringLiteral("/h.jpg")},
      {current + QStringLiteral("/"), current + QStringLiteral("/")},
      {QStringLiteral(""), QStringLiteral("")},
      {std::nullopt, std::nullopt},
  };
  std::vector<qint64> ids;
  for (size_t i = 0; i < cases.size(); ++i) {
    ids.push_back(withThumbnail(QStringLiteral("/p/%1.jpg").arg(i), cases[i].stored));
  }

  // Runs twice, first with a trailing slash and then without. The first pass changes 6 rows and
  // the second 0, so neither the spelling nor a repeated start makes it rewrite healed paths.
  for (const QString& given : {current + u'/', current}) {
    EXPECT_EQ(db->healThumbnailPathPrefixes(given), given == current ? 0 : 6) << given.toStdString();
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(thumbnailOf(ids[i]), cases[i].healed) << i;
  }
}

// The file names right inside the folder stay, however the folder is spelled: at the root, with
// letters beyond ASCII, or beyond the basic plane.
TEST_F(HealThumbnailPathsTest, KeepsFileNamesRightInsideFoldersOfAnySpelling) {
  for (const QString& folder : {QStringLiteral("/"), QStringLiteral("/home/\u00fc/thumbnails"),
                                QStringLiteral("/home/\U0001D11E/thumbnails")}) {
    // The root ends in a slash already; adding another would give "//p.jpg" and make the expected
    // paths wrong.
    const QString inside = folder.endsWith(u'/') ? folder : folder + u'/';
    const qint64 kept = withThumbnail(inside + QStringLiteral("p.jpg"), inside + QStringLiteral("\u00e9.jpg"));
    const qint64 nested = withThumbnail(inside + QStringLiteral("q.jpg"), inside + QStringLiteral("n/q.jpg"));
    // One row changes, the one in the subfolder n. The character beyond the basic plane is two
    // units in a QString but a single character to SQLite, so a length counted on one side and
    // used on the other would cut the name in the wrong place and change the first row too.
    EXPECT_EQ(db->healThumbnailPathPrefixes(folder), 1) << folder.toStdString();
    EXPECT_EQ(thumbnailOf(kept), inside + QStringLiteral("\u00e9.jpg"));
    EXPECT_EQ(thumbnailOf(nested), inside + QStringLiteral("q.jpg"));
    // These rows would be stale for the next folder and would raise its count above 1.
    exec(QStringLiteral("DELETE FROM media"));
  }
}

// The rebase reads every row before it writes, and other connections go on writing meanwhile (it
// runs after the window is up): a thumbnail written after the read (here by a trigger, as soon as
// the rebase writes its first row) is newer than the path it read, and stays.
TEST_F(HealThumbnailPathsTest, AThumbnailWrittenAfterTheReadIsNotPutBack) {
  // The order matters: the trigger hangs on the first row and changes the second, which the rebase
  // has read but not yet written at that moment.
  const qint64 first = withThumbnail(QStringLiteral("/p/1.jpg"), QStringLiteral("/old/1.jpg"));
  const qint64 second = withThumbnail(QStringLiteral("/p/2.jpg"), QStringLiteral("/old/2.jpg"));
  // The ids are put into the text because SQLite does not take bound parameters inside a trigger.
  // The condition on the first id also keeps the trigger from firing on its own update.
  exec(QStringLiteral("CREATE TRIGGER meanwhile AFTER UPDATE OF thumbnail_path ON media WHEN new.id = %1 BEGIN "
                      "UPDATE media SET thumbnail_path = '/new/fresh.jpg' WHERE id = %2; END")
           .arg(first)
           .arg(second));
  // Just the first row counts. The second no longer holds the path that was read, so the rebase
  // leaves it alone and does not report it as changed.
  EXPECT_EQ(db->healThumbnailPathPrefixes(QStringLiteral("/new")), 1);
  EXPECT_EQ(thumbnailOf(first), QStringLiteral("/new/1.jpg"));
  EXPECT_EQ(thumbnailOf(second), QStringLiteral("/new/fresh.jpg"));
}

// The second row refuses its update after the first could already be written. Both must keep their
// old paths, so that a later start finds the whole job still to do and not half of it.
TEST_F(HealThumbnailPathsTest, AFailureRollsTheWholeRewriteBack) {
  const qint64 first = withThumbnail(QStringLiteral("/p/1.jpg"), QStringLiteral("/old/1.jpg"));
  const qint64 second = withThumbnail(QStringLiteral("/p/2.jpg"), QStringLiteral("/old/2.jpg"));
  exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE OF thumbnail_path ON media WHEN new.id = %1 BEGIN "
                      "SELECT RAISE(ABORT, 'refused'); END")
           .arg(second));
  EXPECT_THROW(db->healThumbnailPathPrefixes(QStringLiteral("/new")), DatabaseException);
  EXPECT_EQ(thumbnailOf(first), QStringLiteral("/old/1.jpg"));
  EXPECT_EQ(thumbnailOf(second), QStringLiteral("/old/2.jpg"));
  // An empty transaction has to open and commit, which shows that the failed rewrite left none
  // open behind it on this connection.
  EXPECT_NO_THROW(db->runInTransaction([] {}));
}

}  // namespace
}  // namespace zentu::testing
