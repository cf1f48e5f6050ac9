// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The search vectors' own file beside the library (search_vector_format.h): written whole or not
// at all, the user's alone (0600), and read back in one pass, checked end to end before a row of
// it is used.

#include "shared/compact_embeddings.h"
#include "shared/search_vector_format.h"

#include <QString>

#include <cstddef>
#include <optional>

namespace zentu {

// Where the vectors of the library at `libraryPath` are kept.
QString searchVectorFilePath(const QString& libraryPath);

enum class SearchVectorFileState {
  read,          // whole and as written
  missing,       // no file, or one that cannot be opened
  notOurs,       // not this format at all
  otherVersion,  // this format, an earlier version (or another byte order) of it
  laterVersion,  // this format, a version a later build wrote: that build's, never written over
  damaged,       // a header that cannot be right
  cutShort,      // fewer (or more) bytes than its header says
  corrupt,       // the checksum does not match
};

struct SearchVectorFileRead {
  SearchVectorFileState state = SearchVectorFileState::missing;
  // Set when read.
  SearchVectorBasis basis;
  CompactEmbeddings rows;
};

// What was wrong with a file found damaged ("cut short", "corrupt"...), none for a state that is no
// damage (read, missing, or written by another version).
std::optional<QString> searchVectorFileDamage(SearchVectorFileState state);

// The rows come with room for more (rowsWithRoom).
SearchVectorFileRead readSearchVectorFile(const QString& path);

// None on success, else why not (the file then stays as it was).
[[nodiscard]] std::optional<QString> writeSearchVectorFile(const QString& path, const SearchVectorBasis& basis,
                                                           const CompactEmbeddings& rows);

}  // namespace zentu
