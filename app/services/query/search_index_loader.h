#pragma once

// Builds the semantic index of one part of the library from the search vectors' file when the
// file matches the library, and from the library's stored vectors when it does not, then keeps
// the file up to date. Runs on a worker: it reads ~800 MB at a million rows.
//
// The file holds the coded rows of the whole library (private folders included), so a change of
// a folder's privacy or of the part shown never makes it stale: the part's rows are chosen from
// the private media read at each load, in the same snapshot of the library as everything else.
// Rows stored after the file was written are read and coded on top of it; anything else that
// differs (a deleted vector, another model, another library in the same place, a damaged file)
// has the index coded afresh from the library, a row at a time, and the file written again.

#include "app/models/library_part.h"
#include "app/services/query/search_vector_file.h"
#include "shared/compact_embeddings.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace zentu {

// What an index shown now was read from: a reload reads only what was stored after it when
// nothing else changed (no row removed, no media with rows moved to the other side) and they fit
// the room the shown rows have, so that such a reload at a million rows never holds two indexes.
struct SearchIndexState {
  SearchVectorBasis basis;
  std::vector<qint64> privateIds;
  // The rows that can be added to the shown index without moving its codes.
  std::size_t room = 0;
};

struct SearchIndexLoad {
  // newRowsOnly: the rows stored after the shown state's, to be added to the shown index.
  enum class Source { file, fileAndNewRows, library, newRowsOnly };

  // The part's rows, in the order of their row ids in the library.
  CompactEmbeddings rows;
  Source source = Source::library;
  // What the rows were read from.
  SearchIndexState state;
  // What the file was found to be (not looked at for newRowsOnly), and why it was not written when it should have been.
  SearchVectorFileState fileState = SearchVectorFileState::missing;
  std::optional<QString> writeFailure;
};

// Throws DatabaseException when the library cannot be read, EmbeddingDimensionError when the
// model's stored vectors differ in length. `shown`: what the index of the part shown now holds.
SearchIndexLoad loadSearchIndex(const QString& libraryPath, const QString& modelId, LibraryPart part,
                                const std::optional<SearchIndexState>& shown = std::nullopt);

}  // namespace zentu
