// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The semantic index in a quarter of the memory: every row of an EmbeddingMatrix held as signed
// 8-bit codes with one float scale per row (value ~ scale x code), all codes in one contiguous
// block, and the scan that scores a query against them. A million 768-value rows take 0.77 GB
// instead of 3 GB, and a scan reads a quarter of the bytes.
//
// The scores are close to the exact ones but not equal: rows whose scores differ by less than
// the codes' rounding may swap. Callers rank the best few hundred rows by the scan and then
// score those again from the full-precision vectors (selectTopRows below picks them).

#include "shared/embedding_matrix.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace zentu {

// A vector allocator that leaves new elements of a trivial type uninitialised: a buffer of
// several hundred megabytes about to be filled by a read is not written with zeros first.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

template <typename T>
using UninitialisedVector = std::vector<T, UninitialisedAllocator<T>>;

// Where the codes live: `bytes` uninitialised bytes, freed by the deleter that comes with them.
// The default source takes them from the free store; the application hands one whose large
// blocks have their memory ready before the first byte is written (a read of several hundred
// megabytes would otherwise fault in every page of them, one at a time).
using CodeBuffer = std::unique_ptr<std::int8_t[], void (*)(std::int8_t*)>;
using CodeBufferSource = CodeBuffer (*)(std::size_t bytes);
CodeBuffer allocateCodeBuffer(std::size_t bytes);
// The deleter of a buffer from the C allocator, as both sources' are. Such a buffer grows where it
// is: a large block's pages are moved, not copied, so that an index of a million rows taking in
// more rows than its room holds never holds two copies of its codes.
void freeCodeBuffer(std::int8_t* codes);

// The rows to make room for when `rows` are read or kept: a thirty-second more, so that rows
// stored later (added on top of them) seldom move them.
constexpr std::size_t rowsWithRoom(std::size_t rows) { return rows + rows / 32 + 64; }

class CompactEmbeddings {
 public:
  explicit CompactEmbeddings(CodeBufferSource bufferSource = &allocateCodeBuffer);
  CompactEmbeddings(CompactEmbeddings&&) noexcept = default;
  CompactEmbeddings& operator=(CompactEmbeddings&&) noexcept = default;

  // The matrix's rows coded one by one; ids and frame times are copied.
  static CompactEmbeddings fromMatrix(const EmbeddingMatrix& matrix);
  // Rows already coded (as read back from where codes() and scales() were kept): `codes` holds
  // dim values for each of mediaIds.size() rows, and room for `capacityRows` rows in all (more
  // rows are appended there), from `bufferSource`, which any growth comes from too. Throws
  // std::invalid_argument when the lengths disagree.
  static CompactEmbeddings fromCodes(std::size_t dim, CodeBuffer codes, std::size_t capacityRows,
                                     UninitialisedVector<float> scales, std::vector<std::int64_t> mediaIds,
                                     std::vector<std::int64_t> timestampsMs,
                                     CodeBufferSource bufferSource = &allocateCodeBuffer);

  // Codes one more row at the end, as fromMatrix codes each of its rows. The first row of an
  // empty index fixes dim(); a row of another length throws EmbeddingDimensionError.
  void append(std::int64_t mediaId, std::int64_t timestampMs, std::span<const float> values);
  // Adds the rows of `more` after these, in their order, into the room reserved when there is
  // enough. Throws EmbeddingDimensionError, changing nothing, when their length is another.
  void appendRows(const CompactEmbeddings& more);
  // Room for `rows` rows of `dim` values, so that appending them never moves the codes.
  void reserve(std::size_t rows, std::size_t dim);
  // Keeps the rows `keep(row)` accepts, in their order, moving them down in place; when far fewer
  // are kept, the codes move to a buffer of rowsWithRoom(kept).
  void keepRows(const std::function<bool(std::size_t row)>& keep);

  std::size_t rows() const { return _mediaIds.size(); }
  // The rows the codes' buffer holds before it must move.
  std::size_t capacityRows() const { return _capacityRows; }
  // The length of every row; 0 when there are no rows.
  std::size_t dim() const { return empty() ? 0 : _dim; }
  bool empty() const { return _mediaIds.empty(); }
  const std::vector<std::int64_t>& mediaIds() const { return _mediaIds; }
  const std::vector<std::int64_t>& timestampsMs() const { return _timestampsMs; }
  // All codes, row after row, and each row's scale.
  std::span<const std::int8_t> codes() const { return {_codes.get(), rows() * _dim}; }
  std::span<const float> scales() const { return _scales; }
  // The bytes the rows hold in memory.
  std::size_t residentBytes() const;

  // The approximate score of rows [first, first + scores.size()) against the query, one per
  // row. Lets a caller cut one scan into slices for several threads. Throws
  // EmbeddingDimensionError when the query's length is not dim(), std::out_of_range when the
  // slice passes the last row.
  void scoreRows(std::span<const float> query, std::size_t first, std::span<float> scores) const;
  // The approximate score of each of `rows`, as scoreRows gives it, in their order: a plan's few
  // candidates are scored without passing over the whole index. Rows that follow each other are
  // scanned as one run. Throws EmbeddingDimensionError when the query's length is not dim(),
  // std::out_of_range when a row passes the last one or the lengths differ.
  void scoreListedRows(std::span<const float> query, std::span<const std::size_t> rows, std::span<float> scores) const;

 private:
  // A query coded for the scan: 16-bit codes and their scale.
  struct QueryCodes {
    std::vector<std::int16_t> codes;
    float scale = 0;
  };
  // Throws EmbeddingDimensionError when the query's length is not dim().
  QueryCodes _queryCodes(std::span<const float> query) const;
  // Moves the codes to a buffer of `capacityRows` rows.
  void _moveCodes(std::size_t capacityRows);

  CodeBufferSource _bufferSource;
  std::size_t _dim = 0;
  CodeBuffer _codes{nullptr, [](std::int8_t*) {}};
  std::size_t _capacityRows = 0;
  UninitialisedVector<float> _scales;
  std::vector<std::int64_t> _mediaIds;
  std::vector<std::int64_t> _timestampsMs;
};

// The rows, best first, of the at most `count` highest scores among the rows `keep(row)`
// accepts; rows of equal score keep their row order. One pass with a heap of `count` rows: the
// rows outside it are never sorted. A NaN score is never selected.
template <typename Keep>
std::vector<std::size_t> selectTopRows(std::span<const float> scores, std::size_t count, Keep keep) {
  // The heap's front is its worst row: the lower score, or of equal scores the later row.
  const auto better = [&](std::size_t a, std::size_t b) { return scores[a] != scores[b] ? scores[a] > scores[b] : a < b; };
  std::vector<std::size_t> heap;
  if (count == 0) return heap;
  heap.reserve(count);
  for (std::size_t r = 0; r < scores.size(); ++r) {
    if (scores[r] != scores[r] || !keep(r)) continue;
    if (heap.size() < count) {
      heap.push_back(r);
      std::push_heap(heap.begin(), heap.end(), better);
    } else if (better(r, heap.front())) {
      std::pop_heap(heap.begin(), heap.end(), better);
      heap.back() = r;
      std::push_heap(heap.begin(), heap.end(), better);
    }
  }
  std::sort_heap(heap.begin(), heap.end(), better);
  return heap;
}

}  // namespace zentu
