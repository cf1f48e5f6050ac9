// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/query/search_index_loader.h"

#include "app/models/sql_row.h"
#include "app/services/library/reader_connection.h"
#include "app/services/library/search_vector_rows.h"
#include "app/services/library/sqlite.h"
#include "app/services/query/embedding_buffer.h"
#include "app/utils/checked_file_writer.h"
#include "shared/vector_blob.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace zentu {
namespace {

// Rows read on top of the file (or dropped from it) make a start slower by their reading; once they
// are this share of the index the file is written again, which costs a few seconds of a worker at
// a million.
constexpr std::size_t kNewRowsShareToRewrite = 32;

// Gone rows stay in the shown index, marked, until they are this share of it: dropping them moves
// the rows after them down, a pass over the codes that a few deletions are not worth.
constexpr std::size_t kGoneRowsShareToDrop = 16;

// The mark of a row of `mediaId` by the media of private folders (`privateIds` ascending).
RowSide sideOf(std::int64_t mediaId, const std::vector<qint64>& privateIds) {
  return std::binary_search(privateIds.begin(), privateIds.end(), mediaId) ? RowSide::privatePart
                                                                           : RowSide::publicPart;
}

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

// The state of the library that rows read now reflect.
SearchIndexState stateOf(Connection& db, const QString& modelId, SearchVectorBasis basis) {
  SearchIndexState state{std::move(basis)};
  if (const std::optional<ModelRowStamp> first = readFirstModelRow(db, modelId)) {
    state.firstRowId = first->rowId;
    state.firstRowStamp = first->stamp;
  }
  return state;
}

// Marks `gone` the rows (keys `mediaIds`, `timestampsMs`) of an index read from the model's rows
// up to `lastRowId` that are no longer stored: those still stored are read by their keys, unique
// to a row, in row order, the order of the index's rows not already gone, among which each must be
// found. False when one is not: the library holds rows the index was not read from.
bool markGoneRows(Connection& db, const QString& modelId, qint64 lastRowId, const std::vector<std::int64_t>& mediaIds,
                  const std::vector<std::int64_t>& timestampsMs, std::vector<RowSide>& sides) {
  const std::size_t rows = mediaIds.size();
  std::size_t row = 0;
  for (const ModelVectorKey& key : readModelVectorKeysUpTo(db, modelId, lastRowId)) {
    while (row < rows &&
           (sides[row] == RowSide::gone || mediaIds[row] != key.mediaId || timestampsMs[row] != key.timestampMs)) {
      sides[row++] = RowSide::gone;
    }
    if (row == rows) return false;
    ++row;
  }
  std::fill(sides.begin() + static_cast<std::ptrdiff_t>(row), sides.end(), RowSide::gone);
  return true;
}

// The shown index brought to the library's state without a second copy of it: the marks of the
// shown rows no longer stored set to gone and the others' to their media's part, and the rows
// stored since read and coded. None when the library holds rows the shown index was not read
// from (another library made in the same place).
std::optional<SearchIndexLoad> changeInPlace(Connection& db, const QString& modelId, const ShownSearchIndex& shown,
                                             const SearchVectorBasis& basis, const std::vector<qint64>& privateIds) {
  const SearchIndexState& was = shown.state;
  if (was.basis.modelId != basis.modelId) return std::nullopt;
  const std::size_t shownRows = shown.mediaIds.size();
  if (shown.timestampsMs.size() != shownRows || shown.sides.size() != shownRows) return std::nullopt;
  // The first row the shown index was read from, when it is still stored, is the same row.
  if (was.firstRowId != 0) {
    const std::optional<std::uint64_t> first = readModelRowStamp(db, modelId, was.firstRowId);
    if (first && *first != was.firstRowStamp) return std::nullopt;
  }

  SearchIndexLoad load;
  load.source = SearchIndexLoad::Source::inPlace;
  load.sides = shown.sides;
  // Some shown rows may be no longer stored (a replaced vector is one deleted and one stored anew).
  if (readSearchVectorBasis(db, modelId, was.basis.lastRowId) != was.basis &&
      !markGoneRows(db, modelId, was.basis.lastRowId, shown.mediaIds, shown.timestampsMs, load.sides)) {
    return std::nullopt;
  }
  for (std::size_t r = 0; r < shownRows; ++r) {
    if (load.sides[r] != RowSide::gone) load.sides[r] = sideOf(shown.mediaIds[r], privateIds);
  }

  appendStoredRows(db, modelId, was.basis.lastRowId, 0, load.rows);
  if (!load.rows.empty() && shown.dim != 0 && load.rows.dim() != shown.dim) {
    throw EmbeddingDimensionError("embedding dim mismatch: rows of " + std::to_string(load.rows.dim()) +
                                  " stored after rows of " + std::to_string(shown.dim));
  }
  for (const std::int64_t mediaId : load.rows.mediaIds()) load.sides.push_back(sideOf(mediaId, privateIds));
  load.state = stateOf(db, modelId, basis);
  return load;
}

}  // namespace

SearchIndexLoad loadSearchIndex(const QString& libraryPath, const QString& modelId, const ShownSearchIndex* shown) {
  const QString filePath = searchVectorFilePath(libraryPath);

  // The library's state is read on a connection of its own while the file is read beside it.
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
  if (!shown) load.sweptWrites = removeUnfinishedWrites(QFileInfo(filePath).absolutePath());
  if (shown) {
    // A reload looks at the library first: most often the shown index only needs changing.
    readLibrary();
    if (readError) std::rethrow_exception(readError);
    if (std::optional<SearchIndexLoad> changed = changeInPlace(reader->get(), modelId, *shown, basis, privateIds)) {
      return std::move(*changed);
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
  std::size_t goneRows = 0;
  const SearchVectorBasis& built = file.basis;
  if (file.state == SearchVectorFileState::read && built.modelId == basis.modelId) {
    if (built == basis) {
      load.rows = std::move(file.rows);
      load.source = SearchIndexLoad::Source::file;
    } else if (built.lastRowId <= basis.lastRowId) {
      const SearchVectorBasis stillStored = readSearchVectorBasis(db, modelId, built.lastRowId);
      if (stillStored == built) {
        // Every row the file was built from is still stored as it was; the rest came after.
        load.rows = std::move(file.rows);
        newRows = appendStoredRows(db, modelId, built.lastRowId, 0, load.rows);
        load.source = SearchIndexLoad::Source::fileAndNewRows;
      } else if (stillStored.lastRowId == built.lastRowId && stillStored.edgeStamp == built.edgeStamp &&
                 stillStored.storedRows < built.storedRows) {
        // Rows were deleted since, but the file's first and last rows are still stored whole (a
        // library made afresh in the same place differs in them): the rows still stored are
        // found among the file's by their keys, and the others dropped, instead of coding every
        // row again (seconds at a million, after any deletion).
        std::vector<RowSide> kept(file.rows.rows(), RowSide::publicPart);
        if (markGoneRows(db, modelId, built.lastRowId, file.rows.mediaIds(), file.rows.timestampsMs(), kept)) {
          goneRows = static_cast<std::size_t>(std::count(kept.begin(), kept.end(), RowSide::gone));
          load.rows = std::move(file.rows);
          load.rows.keepRows([&](std::size_t row) { return kept[row] != RowSide::gone; });
          newRows = appendStoredRows(db, modelId, built.lastRowId, 0, load.rows);
          load.source = SearchIndexLoad::Source::fileLessGoneRows;
        }
      }
    }
  }
  if (load.source == SearchIndexLoad::Source::library) {
    // A stale file's rows go before the new ones are coded: never both at once.
    file.rows = CompactEmbeddings();
    load.rows = CompactEmbeddings(&allocatePreparedCodeBuffer);
    appendStoredRows(db, modelId, std::numeric_limits<qint64>::min(),
                     rowsWithRoom(static_cast<std::size_t>(basis.storedRows)), load.rows);
  }
  load.state = stateOf(db, modelId, basis);
  reader.reset();

  // Gone rows count as new ones do: each start drops them again until the file is written.
  const std::size_t changedRows = newRows + goneRows;
  // A file in a later build's format is that build's (its library is left as that build made it
  // too): the index is coded from the library at each load instead, and the file kept for it.
  const bool rewrite = file.state != SearchVectorFileState::laterVersion &&
                       (load.source == SearchIndexLoad::Source::library ||
                        (changedRows > 0 && changedRows * kNewRowsShareToRewrite >= load.rows.rows()));
  if (rewrite) load.writeFailure = writeSearchVectorFile(filePath, load.state.basis, load.rows);

  load.sides.reserve(load.rows.rows());
  for (const std::int64_t mediaId : load.rows.mediaIds()) load.sides.push_back(sideOf(mediaId, privateIds));
  return load;
}

void applySearchIndexLoad(CompactEmbeddings& index, std::vector<RowSide>& sides, SearchIndexLoad&& load) {
  if (load.source != SearchIndexLoad::Source::inPlace) {
    index = std::move(load.rows);
    sides = std::move(load.sides);
    return;
  }
  index.appendRows(load.rows);
  sides = std::move(load.sides);
  const auto gone = static_cast<std::size_t>(std::count(sides.begin(), sides.end(), RowSide::gone));
  if (gone == 0 || gone * kGoneRowsShareToDrop < sides.size()) return;
  index.keepRows([&](std::size_t row) { return sides[row] != RowSide::gone; });
  std::erase(sides, RowSide::gone);
}

}  // namespace zentu
