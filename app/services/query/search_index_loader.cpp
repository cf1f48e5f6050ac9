#include "app/services/query/search_index_loader.h"

#include "app/models/sql_row.h"
#include "app/services/library/reader_connection.h"
#include "app/services/library/search_vector_rows.h"
#include "app/services/library/sqlite.h"
#include "app/services/query/embedding_buffer.h"
#include "shared/vector_blob.h"

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <system_error>
#include <thread>
#include <limits>
#include <vector>

namespace zentu {
namespace {

// Rows read on top of the file make a start slower by their reading; once they are this share
// of the index the file is written again, which costs a few seconds of a worker at a million.
constexpr std::size_t kNewRowsShareToRewrite = 32;

// Keeps the rows of the part's media (`privateIds` ascending).
void keepRowsOfPart(CompactEmbeddings& rows, const std::vector<qint64>& privateIds, LibraryPart part) {
  // Without private media the public part is every row: none is looked up.
  const bool everyRow =
      part == LibraryPart::wholeLibrary || (part == LibraryPart::publicPart && privateIds.empty());
  if (everyRow) return;
  const bool wantPrivate = part == LibraryPart::privatePart;
  rows.keepRowsOfMedia([&](std::int64_t mediaId) {
    return std::binary_search(privateIds.begin(), privateIds.end(), mediaId) == wantPrivate;
  });
}

// Media that changed side since the shown index was read, looked up one by one up to this many;
// beyond it the part is read whole (a folder made private or public).
constexpr std::size_t kSideChangesToLookUp = 1024;

// Codes the model's stored vectors after row `afterRowId` onto `rows`, one at a time: the
// full-precision vectors are never held together. Returns how many.
std::size_t appendStoredRows(Connection& db, const QString& modelId, qint64 afterRowId, std::size_t expectedRows,
                             CompactEmbeddings& rows) {
  std::vector<float> values;
  std::size_t added = 0;
  const auto codeRow = [&](qint64 mediaId, qint64 timestampMs, std::span<const std::byte> blob) {
    values.resize(vectorBlobValueCount(blob.size()));
    decodeVectorBlobInto(blob, values);
    if (rows.empty()) rows.reserve(expectedRows, values.size());
    rows.append(mediaId, timestampMs, values);
    ++added;
  };
  readModelVectorsAfter(db, modelId, afterRowId, codeRow);
  return added;
}

// The rows stored after the shown index's, when they are all that changed and fit its room.
std::optional<CompactEmbeddings> rowsAfterShown(Connection& db, const QString& modelId, const SearchIndexState& shown,
                                               const SearchVectorBasis& basis,
                                               const std::vector<qint64>& privateIds, LibraryPart part) {
  const SearchVectorBasis& was = shown.basis;
  const bool onlyAdded = was.modelId == basis.modelId && was.lastRowId <= basis.lastRowId &&
                         basis.storedRows >= was.storedRows &&
                         static_cast<std::uint64_t>(basis.storedRows - was.storedRows) <= shown.room &&
                         (basis == was || readSearchVectorBasis(db, modelId, was.lastRowId) == was);
  if (!onlyAdded) return std::nullopt;
  // Media new to a private folder (most often new media) change nothing shown unless one of them
  // has a row in the shown rows' range, which its change of side would have moved.
  std::vector<qint64> changedSide;
  std::set_symmetric_difference(privateIds.begin(), privateIds.end(), shown.privateIds.begin(),
                                shown.privateIds.end(), std::back_inserter(changedSide));
  if (changedSide.size() > kSideChangesToLookUp) return std::nullopt;
  for (const qint64 mediaId : changedSide) {
    if (hasModelVectorOfMedia(db, modelId, mediaId, was.lastRowId)) return std::nullopt;
  }
  CompactEmbeddings rows;
  appendStoredRows(db, modelId, was.lastRowId, 0, rows);
  keepRowsOfPart(rows, privateIds, part);
  return rows;
}

}  // namespace

SearchIndexLoad loadSearchIndex(const QString& libraryPath, const QString& modelId, LibraryPart part,
                                const std::optional<SearchIndexState>& shown) {
  const QString filePath = searchVectorFilePath(libraryPath);

  // The library's state is read on a connection of its own while the file is read beside it:
  // counting a million rows of the model's index takes about as long as reading the file.
  std::optional<ReaderConnection> reader;
  SearchVectorBasis basis;
  std::vector<qint64> privateIds;
  std::exception_ptr readError;
  const auto readLibrary = [&]() noexcept {
    try {
      std::optional<ReaderConnection> opened = openReader(libraryPath);
      if (!opened) {
        throw DatabaseException(SQLITE_CANTOPEN, QStringLiteral("cannot open the library to read its vectors"));
      }
      reader.emplace(std::move(*opened));
      // One snapshot for every read of the library here (closing the connection ends it).
      execSql(reader->get().handle(), QStringLiteral("BEGIN"));
      basis = readSearchVectorBasis(reader->get(), modelId);
      privateIds = readPrivateMediaIds(reader->get());
    } catch (...) {
      readError = std::current_exception();
    }
  };
  SearchIndexLoad load;
  SearchVectorFileRead file;
  if (shown) {
    // A reload looks at the library first: most often it only has rows added to the shown ones.
    readLibrary();
    if (readError) std::rethrow_exception(readError);
    std::optional<CompactEmbeddings> added = rowsAfterShown(reader->get(), modelId, *shown, basis, privateIds, part);
    if (added) {
      load.rows = std::move(*added);
      load.source = SearchIndexLoad::Source::newRowsOnly;
      load.state = {std::move(basis), std::move(privateIds), shown->room - std::min(shown->room, load.rows.rows())};
      return load;
    }
    file = readSearchVectorFile(filePath);
  } else {
    std::jthread libraryReader;
    try {
      libraryReader = std::jthread(readLibrary);
    } catch (const std::system_error&) {
      readLibrary();
    }
    file = readSearchVectorFile(filePath);
  }  // joined here
  if (readError) std::rethrow_exception(readError);
  Connection& db = reader->get();

  load.fileState = file.state;
  std::size_t newRows = 0;
  const SearchVectorBasis& built = file.basis;
  if (file.state == SearchVectorFileState::read && built.modelId == basis.modelId) {
    if (built == basis) {
      load.rows = std::move(file.rows);
      load.source = SearchIndexLoad::Source::file;
    } else if (built.lastRowId <= basis.lastRowId && readSearchVectorBasis(db, modelId, built.lastRowId) == built) {
      // Every row the file was built from is still stored as it was; the rest came after.
      load.rows = std::move(file.rows);
      newRows = appendStoredRows(db, modelId, built.lastRowId, 0, load.rows);
      load.source = SearchIndexLoad::Source::fileAndNewRows;
    }
  }
  if (load.source == SearchIndexLoad::Source::library) {
    // A stale file's rows go before the new ones are coded: never both at once.
    file.rows = CompactEmbeddings();
    load.rows = CompactEmbeddings(&allocatePreparedCodeBuffer);
    appendStoredRows(db, modelId, std::numeric_limits<qint64>::min(),
                     rowsWithRoom(static_cast<std::size_t>(basis.storedRows)), load.rows);
  }
  reader.reset();

  const bool rewrite = load.source == SearchIndexLoad::Source::library ||
                       (newRows > 0 && newRows * kNewRowsShareToRewrite >= load.rows.rows());
  if (rewrite) load.writeFailure = writeSearchVectorFile(filePath, basis, load.rows);

  keepRowsOfPart(load.rows, privateIds, part);
  load.state = {std::move(basis), std::move(privateIds), load.rows.capacityRows() - load.rows.rows()};
  return load;
}

}  // namespace zentu
