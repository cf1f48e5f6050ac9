// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/query/search_index_loader.h"

#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "search_library_support.h"
#include "shared/vector_blob.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace zentu {
namespace {

constexpr qint64 kCreated = 1'700'000'000;
constexpr std::size_t kDim = 12;
const QString kPublicFolder = QStringLiteral("/library/open");
const QString kPrivateFolder = QStringLiteral("/library/secret");
const QString kModel = DatabaseService::kSearchModelId;
using Source = SearchIndexLoad::Source;

std::vector<float> vectorOf(int seed) {
  std::vector<float> values(kDim);
  for (std::size_t k = 0; k < kDim; ++k) {
    values[k] = static_cast<float>(std::cos(0.71 * seed + 1.3 * static_cast<double>(k)));
  }
  return values;
}

std::vector<std::int8_t> codesOf(const CompactEmbeddings& rows) { return {rows.codes().begin(), rows.codes().end()}; }

// The rows of an index marked with `side`, in their order, as rows of their own.
struct PartRows {
  std::vector<std::int64_t> mediaIds;
  std::vector<std::int64_t> timestampsMs;
  std::vector<std::int8_t> codes;
};

PartRows partOf(const CompactEmbeddings& rows, const std::vector<RowSide>& sides, RowSide side) {
  EXPECT_EQ(sides.size(), rows.rows());
  PartRows part;
  for (std::size_t r = 0; r < rows.rows() && r < sides.size(); ++r) {
    if (sides[r] != side) continue;
    part.mediaIds.push_back(rows.mediaIds()[r]);
    part.timestampsMs.push_back(rows.timestampsMs()[r]);
    const auto codes = rows.codes().subspan(r * rows.dim(), rows.dim());
    part.codes.insert(part.codes.end(), codes.begin(), codes.end());
  }
  return part;
}

class SearchIndexLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_dir.isValid());
    makeLibrary();
  }

  void makeLibrary() {
    open();
    for (int i = 0; i < 6; ++i) addPhoto(kPublicFolder, i);
    for (int i = 6; i < 9; ++i) addPhoto(kPrivateFolder, i);
  }

  // The library and its file gone, as if never made.
  void removeLibrary(bool withFile) {
    db.reset();
    _folderIds.clear();
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
      QFile::remove(libraryPath() + suffix);
    }
    if (withFile) QFile::remove(filePath());
  }

  QString libraryPath() const { return _dir.filePath(QStringLiteral("library.db")); }
  QString filePath() const { return searchVectorFilePath(libraryPath()); }

  void open() {
    db = DatabaseService::_openAtSync(libraryPath(), _clock);
    for (const auto& [path, isPrivate] : {std::pair{kPublicFolder, false}, std::pair{kPrivateFolder, true}}) {
      ScanFolder folder;
      folder.path = path;
      folder.addedAt = kCreated;
      folder.isPrivate = isPrivate;
      _folderIds.push_back(db->insertScanFolder(folder));
    }
  }

  qint64 addPhoto(const QString& folder, int seed, qint64 createdAt = kCreated, int vectorSeed = -1) {
    MediaItem item;
    item.filePath = folder + QStringLiteral("/%1.jpg").arg(seed);
    item.fileHash = QStringLiteral("%1").arg(seed, 64, 10, QChar(u'0'));
    item.mediaType = QStringLiteral("image");
    item.indexedAt = kCreated;
    const qint64 id = db->insertMedia(item);
    testing::storeSearchVector(*db, id, vectorOf(vectorSeed < 0 ? seed : vectorSeed), createdAt);
    return id;
  }

  qint64 idOf(int publicSeed) {
    return *db->getMediaByPath(kPublicFolder + QStringLiteral("/%1.jpg").arg(publicSeed))->id;
  }

  // The part coded afresh from the stored vectors: what every load must equal.
  CompactEmbeddings fresh(bool privatePart) {
    CompactEmbeddings rows;
    std::vector<float> values;
    db->readEmbeddingBlobsForModel(kModel, privatePart, [&](qint64 id, qint64 time, std::span<const std::byte> blob) {
      values.resize(blob.size() / 4);
      decodeVectorBlobInto(blob, values);
      rows.append(id, time, values);
    });
    return rows;
  }

  // Each part of the index, as its marks tell, is the part coded afresh.
  void expectEqualToFresh(const CompactEmbeddings& rows, const std::vector<RowSide>& sides) {
    for (const bool privatePart : {false, true}) {
      SCOPED_TRACE(privatePart ? "private part" : "public part");
      const CompactEmbeddings expected = fresh(privatePart);
      const PartRows part = partOf(rows, sides, privatePart ? RowSide::privatePart : RowSide::publicPart);
      EXPECT_EQ(part.mediaIds, expected.mediaIds());
      EXPECT_EQ(part.timestampsMs, expected.timestampsMs());
      EXPECT_EQ(part.codes, codesOf(expected));
    }
  }
  void expectEqualToFresh(const SearchIndexLoad& load) { expectEqualToFresh(load.rows, load.sides); }

  SearchIndexLoad loadPart() { return loadSearchIndex(libraryPath(), kModel); }

  QTemporaryDir _dir;
  ManualClock _clock;
  std::unique_ptr<DatabaseService> db;
  std::vector<qint64> _folderIds;
};

TEST_F(SearchIndexLoaderTest, TheFirstLoadWritesTheFileAndTheNextReadsItAlone) {
  const SearchIndexLoad first = loadPart();
  EXPECT_EQ(first.source, Source::library);
  EXPECT_EQ(first.fileState, SearchVectorFileState::missing);
  EXPECT_EQ(first.writeFailure, std::nullopt);
  expectEqualToFresh(first);
  EXPECT_EQ(QFile::permissions(filePath()) & 0x0077, 0);

  const SearchIndexLoad second = loadPart();
  EXPECT_EQ(second.source, Source::file);
  expectEqualToFresh(second);
}

// A private vector is in the file (the file serves both parts) marked private, never public, and
// the other way round; a folder made private after the file was written moves its rows to the
// private part without the file being written again.
TEST_F(SearchIndexLoaderTest, ThePartsStayApartThroughTheFile) {
  (void)loadPart();
  const SearchIndexLoad both = loadPart();
  EXPECT_EQ(both.source, Source::file);
  EXPECT_EQ(std::count(both.sides.begin(), both.sides.end(), RowSide::publicPart), 6);
  EXPECT_EQ(std::count(both.sides.begin(), both.sides.end(), RowSide::privatePart), 3);
  expectEqualToFresh(both);

  ASSERT_TRUE(db->setScanFolderPrivate(_folderIds[0], true));
  const SearchIndexLoad allPrivate = loadPart();
  EXPECT_EQ(allPrivate.source, Source::file);
  EXPECT_EQ(std::count(allPrivate.sides.begin(), allPrivate.sides.end(), RowSide::privatePart), 9);
  expectEqualToFresh(allPrivate);
}

// Each change of the library after the file was written, and what the next load takes.
TEST_F(SearchIndexLoaderTest, EveryChangeOfTheLibraryIsSeen) {
  struct Case {
    const char* what;
    std::function<void()> change;
    Source expected;
  };
  int seed = 100;
  const std::vector<Case> cases{
      {"nothing", [] {}, Source::file},
      // First, while the library still holds exactly the rows of SetUp.
      {"the library made afresh with the same rows' count and last id",
       [&] {
         db.reset();
         ASSERT_TRUE(QFile::remove(libraryPath()));
         QFile::remove(libraryPath() + QStringLiteral("-wal"));
         QFile::remove(libraryPath() + QStringLiteral("-shm"));
         open();
         for (int i = 0; i < 9; ++i) addPhoto(i < 6 ? kPublicFolder : kPrivateFolder, i, kCreated + 1, 200 + i);
       },
       Source::library},
      {"a public row added", [&] { addPhoto(kPublicFolder, ++seed); }, Source::fileAndNewRows},
      {"a private row added", [&] { addPhoto(kPrivateFolder, ++seed); }, Source::fileAndNewRows},
      {"a row deleted", [&] { db->deleteMedia(idOf(2)); }, Source::fileLessGoneRows},
      {"the first row deleted", [&] { db->deleteMedia(idOf(0)); }, Source::library},
      {"a private row deleted", [&] { db->deleteMedia(*db->getMediaByPath(kPrivateFolder + QStringLiteral("/7.jpg"))->id); },
       Source::fileLessGoneRows},
      {"the last row replaced",
       [&] {
         const std::vector<SqlRow> last =
             db->rawSelect(QStringLiteral("SELECT media_id FROM embeddings ORDER BY id DESC LIMIT 1"));
         ASSERT_EQ(last.size(), 1u);
         testing::storeSearchVector(*db, *last[0].integer(QStringLiteral("media_id")), vectorOf(55), kCreated);
       },
       Source::library},
      {"a row deleted and another added",
       [&] {
         db->deleteMedia(idOf(4));
         addPhoto(kPublicFolder, ++seed);
       },
       Source::fileLessGoneRows},
      {"a middle row replaced",
       [&] { testing::storeSearchVector(*db, idOf(3), vectorOf(77), kCreated); },
       Source::fileLessGoneRows},
      {"a vector of another model added",
       [&] {
         EmbeddingRecord other;
         other.mediaId = idOf(3);
         other.modelId = QStringLiteral("another-model");
         other.vector = vectorOf(9);
         other.createdAt = kCreated;
         db->upsertEmbedding(other);
       },
       Source::file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    (void)loadPart();
    QFile::remove(filePath());
    ASSERT_EQ(loadPart().source, Source::library);
    c.change();
    const SearchIndexLoad load = loadPart();
    EXPECT_EQ(load.source, c.expected);
    expectEqualToFresh(load);
  }
}

// A reload against the index shown changes it in place after each change of the library: rows
// gone, rows replaced, folders made private or public, more rows added than its room holds. Each
// part of what it leaves is that part coded afresh, and the next reload goes on from it.
TEST_F(SearchIndexLoaderTest, AReloadChangesTheShownIndexInPlace) {
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  int seed = 100;
  const std::vector<Case> cases{
      {"nothing", [] {}},
      {"a public row added", [&] { addPhoto(kPublicFolder, ++seed); }},
      {"a private row added", [&] { addPhoto(kPrivateFolder, ++seed); }},
      {"more rows added than the index has room for",
       [&] {
         for (int i = 0; i < 200; ++i) addPhoto(i % 3 == 0 ? kPrivateFolder : kPublicFolder, ++seed);
       }},
      {"a row deleted", [&] { db->deleteMedia(idOf(2)); }},
      {"the first and the last row deleted",
       [&] {
         db->deleteMedia(idOf(0));
         db->deleteMedia(*db->getMediaByPath(kPrivateFolder + QStringLiteral("/8.jpg"))->id);
       }},
      {"a middle row replaced", [&] { testing::storeSearchVector(*db, idOf(3), vectorOf(55), kCreated); }},
      {"the last row replaced and a row deleted",
       [&] {
         testing::storeSearchVector(*db, *db->getMediaByPath(kPrivateFolder + QStringLiteral("/8.jpg"))->id,
                                    vectorOf(56), kCreated);
         db->deleteMedia(idOf(4));
       }},
      {"a folder made private", [&] { ASSERT_TRUE(db->setScanFolderPrivate(_folderIds[0], true)); }},
      {"a folder made public", [&] { ASSERT_TRUE(db->setScanFolderPrivate(_folderIds[1], false)); }},
      {"every row deleted",
       [&] {
         db->deleteMediaUnderFolder(kPublicFolder);
         db->deleteMediaUnderFolder(kPrivateFolder);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case begins from the library as SetUp leaves it, its index read from the file.
    removeLibrary(true);
    makeLibrary();
    (void)loadPart();
    SearchIndexLoad shown = loadPart();
    ASSERT_EQ(shown.source, Source::file);
    c.change();
    const ShownSearchIndex copy{shown.state, shown.rows.dim(), shown.rows.mediaIds(), shown.rows.timestampsMs(),
                                shown.sides};
    SearchIndexLoad reload = loadSearchIndex(libraryPath(), kModel, &copy);
    EXPECT_EQ(reload.source, Source::inPlace);
    const SearchIndexState state = reload.state;
    applySearchIndexLoad(shown.rows, shown.sides, std::move(reload));
    expectEqualToFresh(shown.rows, shown.sides);
    // The next reload goes on from what this one left.
    const ShownSearchIndex left{state, shown.rows.dim(), shown.rows.mediaIds(), shown.rows.timestampsMs(),
                                shown.sides};
    addPhoto(kPublicFolder, ++seed);
    SearchIndexLoad next = loadSearchIndex(libraryPath(), kModel, &left);
    EXPECT_EQ(next.source, Source::inPlace);
    applySearchIndexLoad(shown.rows, shown.sides, std::move(next));
    expectEqualToFresh(shown.rows, shown.sides);
  }
}

// A library made afresh in the same place, whose rows have the keys of the shown ones but not
// their vectors, is read whole again.
TEST_F(SearchIndexLoaderTest, AReloadOverAnotherLibraryInTheSamePlaceReadsItWhole) {
  (void)loadPart();
  SearchIndexLoad shown = loadPart();
  removeLibrary(false);
  open();
  for (int i = 0; i < 8; ++i) addPhoto(i < 6 ? kPublicFolder : kPrivateFolder, i, kCreated + 1, 300 + i);
  const ShownSearchIndex copy{shown.state, shown.rows.dim(), shown.rows.mediaIds(), shown.rows.timestampsMs(),
                              shown.sides};
  SearchIndexLoad reload = loadSearchIndex(libraryPath(), kModel, &copy);
  EXPECT_NE(reload.source, Source::inPlace);
  applySearchIndexLoad(shown.rows, shown.sides, std::move(reload));
  expectEqualToFresh(shown.rows, shown.sides);
}

// A damaged file, or one of another model, is never used: the rows are coded afresh and the
// file written again, whole.
TEST_F(SearchIndexLoaderTest, AFileThatCannotBeTrustedIsBuiltAgain) {
  struct Case {
    const char* what;
    std::function<void()> damage;
    SearchVectorFileState seen;
  };
  const auto rewrite = [this](const std::function<void(QByteArray&)>& edit) {
    QFile file(filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    edit(bytes);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  };
  const std::vector<Case> cases{
      {"cut short", [&] { rewrite([](QByteArray& bytes) { bytes.chop(9); }); }, SearchVectorFileState::cutShort},
      {"a code changed", [&] { rewrite([](QByteArray& bytes) { bytes[300] ^= 1; }); }, SearchVectorFileState::corrupt},
      {"an earlier version", [&] { rewrite([](QByteArray& bytes) { bytes[12] = 1; }); },
       SearchVectorFileState::otherVersion},
      {"another model's",
       [&] {
         ASSERT_EQ(writeSearchVectorFile(filePath(), {"another-model", 9, 9, 0}, fresh(false)), std::nullopt);
       },
       SearchVectorFileState::read},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    (void)loadPart();
    c.damage();
    const SearchIndexLoad load = loadPart();
    EXPECT_EQ(load.fileState, c.seen);
    EXPECT_EQ(load.source, Source::library);
    expectEqualToFresh(load);
    EXPECT_EQ(loadPart().source, Source::file);
  }
}

// A user who tried a later build and came back: the file that build wrote in its own format stays
// as it is for it, and the index is coded from the library at every load meanwhile.
TEST_F(SearchIndexLoaderTest, AFileInALaterBuildsFormatIsLeftAsItIs) {
  (void)loadPart();
  QByteArray later;
  {
    QFile file(filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    later = file.readAll();
    later[12] = static_cast<char>(kSearchVectorFormatVersion + 1);
    ASSERT_TRUE(file.seek(0));
    ASSERT_EQ(file.write(later), later.size());
  }
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    const SearchIndexLoad loaded = loadPart();
    EXPECT_EQ(loaded.fileState, SearchVectorFileState::laterVersion);
    EXPECT_EQ(loaded.source, Source::library);
    EXPECT_EQ(loaded.writeFailure, std::nullopt);
    expectEqualToFresh(loaded);
    QFile file(filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), later);
  }
}

// A close during a rewrite leaves a temporary file as large as the vectors' file (hundreds of
// megabytes at a million items): the first load removes what ended programs left, and a reload
// of the shown index does not look again.
TEST_F(SearchIndexLoaderTest, HalfWrittenFilesOfEndedProgramsAreSweptAtTheFirstLoad) {
  const QString leftover = filePath() + QStringLiteral(".tmp-4242-7");
  QFile file(leftover);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(4096, 'v'));
  file.close();
  const SearchIndexLoad load = loadPart();
  EXPECT_EQ(load.sweptWrites, 1);
  EXPECT_FALSE(QFile::exists(leftover));
  expectEqualToFresh(load);
}

}  // namespace
}  // namespace zentu
