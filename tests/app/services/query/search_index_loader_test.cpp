#include "app/services/query/search_index_loader.h"

#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "search_library_support.h"
#include "shared/vector_blob.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

class SearchIndexLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_dir.isValid());
    open();
    for (int i = 0; i < 6; ++i) addPhoto(kPublicFolder, i);
    for (int i = 6; i < 9; ++i) addPhoto(kPrivateFolder, i);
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

  void expectEqualToFresh(const SearchIndexLoad& load, bool privatePart) {
    const CompactEmbeddings expected = fresh(privatePart);
    EXPECT_EQ(load.rows.mediaIds(), expected.mediaIds());
    EXPECT_EQ(load.rows.timestampsMs(), expected.timestampsMs());
    EXPECT_EQ(codesOf(load.rows), codesOf(expected));
  }

  SearchIndexLoad loadPart(LibraryPart part = LibraryPart::publicPart) {
    return loadSearchIndex(libraryPath(), kModel, part);
  }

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
  expectEqualToFresh(first, false);
  EXPECT_EQ(QFile::permissions(filePath()) & 0x0077, 0);

  const SearchIndexLoad second = loadPart();
  EXPECT_EQ(second.source, Source::file);
  expectEqualToFresh(second, false);
}

// A private vector is in the file (the file serves both parts) but never in the public part's
// rows, and the other way round; a folder made private after the file was written moves its rows
// to the private part without the file being written again.
TEST_F(SearchIndexLoaderTest, ThePartsStayApartThroughTheFile) {
  (void)loadPart();
  const SearchIndexLoad publicPart = loadPart(LibraryPart::publicPart);
  const SearchIndexLoad privatePart = loadPart(LibraryPart::privatePart);
  EXPECT_EQ(publicPart.source, Source::file);
  EXPECT_EQ(privatePart.source, Source::file);
  EXPECT_EQ(publicPart.rows.rows(), 6u);
  EXPECT_EQ(privatePart.rows.rows(), 3u);
  expectEqualToFresh(publicPart, false);
  expectEqualToFresh(privatePart, true);

  ASSERT_TRUE(db->setScanFolderPrivate(_folderIds[0], true));
  const SearchIndexLoad nowPublic = loadPart(LibraryPart::publicPart);
  const SearchIndexLoad nowPrivate = loadPart(LibraryPart::privatePart);
  EXPECT_EQ(nowPublic.source, Source::file);
  EXPECT_TRUE(nowPublic.rows.empty());
  EXPECT_EQ(nowPrivate.rows.rows(), 9u);
  expectEqualToFresh(nowPrivate, true);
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
      {"a row deleted", [&] { db->deleteMedia(idOf(2)); },
       Source::library},
      {"the last row replaced",
       [&] {
         const qint64 last = idOf(5);
         testing::storeSearchVector(*db, last, vectorOf(55), kCreated);
       },
       Source::library},
      {"a row deleted and another added",
       [&] {
         db->deleteMedia(idOf(1));
         addPhoto(kPublicFolder, ++seed);
       },
       Source::library},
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
    expectEqualToFresh(load, false);
    expectEqualToFresh(loadPart(LibraryPart::privatePart), true);
  }
}

// A reload against the index shown reads only the rows stored since, when nothing else changed
// and they fit the index's room; after any other change it reads the part whole. Either way the
// index it leaves is the part's rows coded afresh.
TEST_F(SearchIndexLoaderTest, AReloadReadsOnlyTheRowsAddedSinceTheIndexShown) {
  struct Case {
    const char* what;
    std::function<void(SearchIndexState& shown)> change;
    bool onlyNewRows;
    std::size_t newRows = 0;
  };
  int seed = 100;
  const std::vector<Case> cases{
      {"nothing", [](SearchIndexState&) {}, true},
      {"a public row added", [&](SearchIndexState&) { addPhoto(kPublicFolder, ++seed); }, true, 1},
      {"a private row added", [&](SearchIndexState&) { addPhoto(kPrivateFolder, ++seed); }, true, 0},
      {"more rows added than the index has room for",
       [&](SearchIndexState& shown) {
         shown.room = 1;
         addPhoto(kPublicFolder, ++seed);
         addPhoto(kPublicFolder, ++seed);
       },
       false},
      {"a row deleted", [&](SearchIndexState&) { db->deleteMedia(idOf(2)); }, false},
      {"the last row replaced",
       [&](SearchIndexState&) { testing::storeSearchVector(*db, idOf(5), vectorOf(55), kCreated); }, false},
      {"a folder made private", [&](SearchIndexState&) { ASSERT_TRUE(db->setScanFolderPrivate(_folderIds[0], true)); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    (void)loadPart();
    SearchIndexLoad shown = loadPart();
    ASSERT_EQ(shown.source, Source::file);
    ASSERT_GT(shown.state.room, 2u);
    c.change(shown.state);
    SearchIndexLoad reload = loadSearchIndex(libraryPath(), kModel, LibraryPart::publicPart, shown.state);
    EXPECT_EQ(reload.source == Source::newRowsOnly, c.onlyNewRows);
    if (reload.source == Source::newRowsOnly) {
      EXPECT_EQ(reload.rows.rows(), c.newRows);
      const std::int8_t* codesBefore = shown.rows.codes().data();
      shown.rows.appendRows(reload.rows);
      EXPECT_EQ(shown.rows.codes().data(), codesBefore) << "the shown rows were moved";
      reload.rows = std::move(shown.rows);
    }
    expectEqualToFresh(reload, false);
    // The next reload is against what this one left.
    EXPECT_EQ(loadSearchIndex(libraryPath(), kModel, LibraryPart::publicPart, reload.state).source,
              Source::newRowsOnly);
  }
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
      {"another version", [&] { rewrite([](QByteArray& bytes) { bytes[12] ^= 1; }); },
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
    expectEqualToFresh(load, false);
    EXPECT_EQ(loadPart().source, Source::file);
  }
}

}  // namespace
}  // namespace zentu
