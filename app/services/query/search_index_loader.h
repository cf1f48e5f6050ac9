// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Builds the semantic index of the library from the search vectors' file when the file matches
// the library, and from the library's stored vectors when it does not, then keeps the file up to
// date. Runs on a worker: it reads ~800 MB at a million rows.
//
// The index holds the coded rows of the whole library, private folders included, as the file
// does, each marked with the part of the library its media is in now (RowSide); every road of
// search keeps to the rows of its part by those marks. A change of a folder's privacy or of the
// part shown thus only changes marks, read from the private media at each load in the same
// snapshot of the library as everything else. Rows stored after the file was written are read and
// coded on top of it; anything else that differs (a deleted vector, another model, another library
// in the same place, a damaged file) has the index coded afresh from the library, a row at a time,
// and the file written again.
//
// A reload while an index is shown changes that index in place (applySearchIndexLoad): rows no
// longer stored are marked gone, rows stored since are added after the others, and marks follow
// the folders' privacy, so that a reload at a million rows never holds two indexes.

#include "app/models/library_part.h"
#include "app/services/query/search_vector_file.h"
#include "shared/compact_embeddings.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zentu {

// Where a row of the index belongs now: gone when its vector is no longer stored.
enum class RowSide : std::uint8_t { gone, publicPart, privatePart };

// The rows of `part` carry this mark (the whole library is never searched through the marks).
constexpr RowSide rowSideOf(LibraryPart part) {
  return part == LibraryPart::privatePart ? RowSide::privatePart : RowSide::publicPart;
}

// What an index was read from: the library's vectors it reflects, and the first of them whole, by
// which a reload tells a library that only lost rows from another one made in the same place.
struct SearchIndexState {
  SearchVectorBasis basis;
  qint64 firstRowId = 0;
  std::uint64_t firstRowStamp = 0;
};

// What a reload needs of the index shown now: what it was read from, and copies of its rows' keys
// and marks, taken as the reload begins (no worker reads the shown index, which searches use and
// the reload changes once it ends).
struct ShownSearchIndex {
  SearchIndexState state;
  std::size_t dim = 0;
  std::vector<std::int64_t> mediaIds;
  std::vector<std::int64_t> timestampsMs;
  std::vector<RowSide> sides;
};

struct SearchIndexLoad {
  // inPlace: a change of the shown index (applySearchIndexLoad). fileLessGoneRows: the file's
  // rows less those no longer stored, and the rows stored after them.
  enum class Source { file, fileAndNewRows, fileLessGoneRows, library, inPlace };

  // The whole library's rows, in the order of their row ids in the library; for inPlace, the rows
  // stored since the shown ones, to go after them.
  CompactEmbeddings rows;
  // The mark of every row of the index: for inPlace, the shown rows' and then the new rows'.
  std::vector<RowSide> sides;
  Source source = Source::library;
  // What the rows were read from.
  SearchIndexState state;
  // What the file was found to be (not looked at for inPlace), and why it was not written when it should have been.
  SearchVectorFileState fileState = SearchVectorFileState::missing;
  std::optional<QString> writeFailure;
  // Files that writes of ended processes left half-written beside the library (a close during a
  // rewrite leaves one as large as the vectors' file), removed by the first load.
  int sweptWrites = 0;
};

// Throws DatabaseException when the library cannot be read, EmbeddingDimensionError when the
// model's stored vectors differ in length. `shown`: the index shown now, when there is one.
SearchIndexLoad loadSearchIndex(const QString& libraryPath, const QString& modelId,
                                const ShownSearchIndex* shown = nullptr);

// Makes `index` and its marks what `load` says: for an inPlace load, the one it was read against,
// changed where it is (the new rows added after the others, the marks replaced, and once gone rows
// are a sixteenth of the index, the rest moved down over them); for any other, replaced whole.
void applySearchIndexLoad(CompactEmbeddings& index, std::vector<RowSide>& sides, SearchIndexLoad&& load);

}  // namespace zentu
