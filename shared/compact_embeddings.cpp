// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/compact_embeddings.h"

#include "shared/scan_clones.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

// On x86-64 the scan and the coding are also built for AVX2, chosen at load time: the products
// of 8-bit codes and 16-bit query values are summed sixteen at a time instead of eight.

namespace zentu {
namespace {

// Keeps embedding rows as 8-bit codes, each row with its own float scale, and scores a query
// against them with integer arithmetic. Codes, scales, media ids and timestamps are parallel
// arrays indexed by row, so whatever adds or removes a row must change all four. Rows are coded
// from floats by encodeRows or taken over already coded, and _moveCodes changes the capacity of a
// buffer in use. To score, the query is coded once to wider integers and scanCodes multiplies each
// integer sum by both scales, which approximates the dot product of the original floats.
constexpr float kCodeMax = 127.0f;

// The largest query code for which no row's sum of products can leave an int32: dim x 127 x
// this stays below 2^31. 2^14 keeps the query's rounding far below the rows' at any usual dim.
std::int32_t queryCodeMax(std::size_t dim) {
  // For 512 dimensions the bound is 33026, cut to 16383; for 2048 it is 8256 and takes effect.
  // Counting a dimension of 0 as 1 avoids dividing by zero.
  const auto bound = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) /
                     (static_cast<std::int64_t>(kCodeMax) * static_cast<std::int64_t>(std::max<std::size_t>(dim, 1)));
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(bound, 1, 16383));
}

// The scale that maps the largest magnitude to `codeMax`; 0 for a row of zeros (or of
// non-finite values, which score 0 rather than poison the scan).
float scaleFor(const float* values, std::size_t count, float codeMax) {
  float largest = 0.0f;
  for (std::size_t k = 0; k < count; ++k) {
    if (std::isfinite(values[k])) largest = std::max(largest, std::fabs(values[k]));
  }
  // A row whose largest magnitude is 0.254 gets the scale 0.002, so its value 0.1 becomes code 50.
  return largest > 0.0f ? largest / codeMax : 0.0f;
}

// Rounds half away from zero by hand: a call to the library's rounding per value would cost
// more than all the rest of a million rows' coding, and this loop vectorises.
template <typename Code>
void encode(const float* values, std::size_t count, float scale, float codeMax, Code* out) {
  const float inverse = scale > 0.0f ? 1.0f / scale : 0.0f;
  for (std::size_t k = 0; k < count; ++k) {
    float x = values[k] * inverse;
    // Catches infinities and NaN in the input, and also those made by the inverse of an extremely
    // small scale; converting them to an integer would be undefined.
    x = std::isfinite(x) ? std::clamp(x, -codeMax, codeMax) : 0.0f;
    // The cast cuts toward zero, so 2.5 becomes 3 and -2.5 becomes -3. The clamped limit of 127
    // turns into 127.5 and still ends as 127, within the code type.
    out[k] = static_cast<Code>(x + (x >= 0.0f ? 0.5f : -0.5f));
  }
}

// A scale for each row lets a row of small values use the full code range too.
ZENTU_SCAN_CLONES
void encodeRows(const float* values, std::size_t rows, std::size_t dim, std::int8_t* codes, float* scales) {
  for (std::size_t r = 0; r < rows; ++r) {
    scales[r] = scaleFor(values + r * dim, dim, kCodeMax);
    encode(values + r * dim, dim, scales[r], kCodeMax, codes + r * dim);
  }
}

ZENTU_SCAN_CLONES
void scanCodes(const std::int8_t* codes, const float* scales, std::size_t rows, std::size_t dim,
               const std::int16_t* query, float queryScale, float* scores) {
  for (std::size_t r = 0; r < rows; ++r) {
    const std::int8_t* row = codes + r * dim;
    std::int32_t sum = 0;
    // The 32-bit sum relies on query codes bounded by queryCodeMax for this same dimension.
    for (std::size_t k = 0; k < dim; ++k) sum += static_cast<std::int32_t>(row[k]) * static_cast<std::int32_t>(query[k]);
    scores[r] = static_cast<float>(sum) * scales[r] * queryScale;
  }
}

}  // namespace

CodeBuffer allocateCodeBuffer(std::size_t bytes) {
  // malloc, because freeCodeBuffer frees the block and _moveCodes may realloc it. At least one
  // byte is asked for, since malloc(0) may return null, which would look like a failure here.
  void* codes = std::malloc(std::max<std::size_t>(bytes, 1));
  if (!codes) throw std::bad_alloc();
  return CodeBuffer(static_cast<std::int8_t*>(codes), &freeCodeBuffer);
}

// Its address also serves as a mark: _moveCodes takes a buffer with this deleter to be malloc
// memory that realloc can grow. Memory from elsewhere must carry another deleter.
void freeCodeBuffer(std::int8_t* codes) { std::free(codes); }

CompactEmbeddings::CompactEmbeddings(CodeBufferSource bufferSource)
    : _bufferSource(bufferSource ? bufferSource : &allocateCodeBuffer) {}

CompactEmbeddings CompactEmbeddings::fromMatrix(const EmbeddingMatrix& matrix) {
  CompactEmbeddings compact;
  if (matrix.empty()) return compact;
  compact._dim = matrix.dim();
  compact._codes = allocateCodeBuffer(matrix.rows() * matrix.dim());
  compact._capacityRows = matrix.rows();
  compact._scales.resize(matrix.rows());
  encodeRows(matrix.values().data(), matrix.rows(), matrix.dim(), compact._codes.get(), compact._scales.data());
  compact._mediaIds = matrix.mediaIds();
  compact._timestampsMs = matrix.timestampsMs();
  return compact;
}

// Takes over rows that are already coded. The buffer must really hold capacityRows * dim bytes, as
// later appends write into that room with no further check. Without rows, the buffer passed in is
// dropped and the result starts with no room.
CompactEmbeddings CompactEmbeddings::fromCodes(std::size_t dim, CodeBuffer codes, std::size_t capacityRows,
                                                UninitialisedVector<float> scales, std::vector<std::int64_t> mediaIds,
                                                std::vector<std::int64_t> timestampsMs, CodeBufferSource bufferSource) {
  const std::size_t rows = mediaIds.size();
  if (timestampsMs.size() != rows || scales.size() != rows || capacityRows < rows ||
      (rows > 0 && (dim == 0 || !codes))) {
    throw std::invalid_argument("coded rows of different lengths");
  }
  CompactEmbeddings compact(bufferSource);
  if (rows == 0) return compact;
  compact._dim = dim;
  compact._codes = std::move(codes);
  compact._capacityRows = capacityRows;
  compact._scales = std::move(scales);
  compact._mediaIds = std::move(mediaIds);
  compact._timestampsMs = std::move(timestampsMs);
  return compact;
}

void CompactEmbeddings::append(std::int64_t mediaId, std::int64_t timestampMs, std::span<const float> values) {
  if (empty() && values.size() != _dim) {
    // Room reserved for rows of another length holds none of these.
    _dim = values.size();
    _capacityRows = 0;
  } else if (values.size() != _dim) {
    throw EmbeddingDimensionError("embedding dim mismatch: row " + std::to_string(rows()) + " (media_id=" +
                                  std::to_string(mediaId) + ") has " + std::to_string(values.size()) + ", expected " +
                                  std::to_string(_dim));
  }
  const std::size_t row = rows();
  // Doubling keeps the number of moves small over many appends: from nothing the capacity goes 64,
  // 128, 256.
  if (row == _capacityRows) _moveCodes(std::max<std::size_t>(64, 2 * _capacityRows));
  // The scale's slot has to exist before encodeRows writes into it.
  _scales.resize(row + 1);
  encodeRows(values.data(), 1, _dim, _codes.get() + row * _dim, _scales.data() + row);
  _mediaIds.push_back(mediaId);
  _timestampsMs.push_back(timestampMs);
}

void CompactEmbeddings::appendRows(const CompactEmbeddings& more) {
  if (more.empty()) return;
  if (empty() && more._dim != _dim) {
    _dim = more._dim;
    _capacityRows = 0;
  } else if (more._dim != _dim) {
    throw EmbeddingDimensionError("embedding dim mismatch: rows of " + std::to_string(more._dim) + " added to rows of " +
                                  std::to_string(_dim));
  }
  const std::size_t total = rows() + more.rows();
  if (total > _capacityRows) _moveCodes(rowsWithRoom(total));
  // Codes are copied as they are, with their scales, so nothing is rounded twice. This comes
  // before the arrays below grow, while rows() still gives the old count and so the place to
  // write.
  std::memcpy(_codes.get() + rows() * _dim, more._codes.get(), more.rows() * _dim);
  _scales.insert(_scales.end(), more._scales.begin(), more._scales.end());
  _mediaIds.insert(_mediaIds.end(), more._mediaIds.begin(), more._mediaIds.end());
  _timestampsMs.insert(_timestampsMs.end(), more._timestampsMs.begin(), more._timestampsMs.end());
}

// Closes the gaps in place and keeps the order: dropping row 1 of 4 moves row 2 to 1 and row 3 to
// 2. `keep` is asked once for each row, in ascending order and by its old index; rows from that
// index on have not been overwritten yet.
void CompactEmbeddings::keepRows(const std::function<bool(std::size_t row)>& keep) {
  std::size_t kept = 0;
  for (std::size_t r = 0; r < rows(); ++r) {
    if (!keep(r)) continue;
    if (kept != r) {
      std::memcpy(_codes.get() + kept * _dim, _codes.get() + r * _dim, _dim);
      _scales[kept] = _scales[r];
      _mediaIds[kept] = _mediaIds[r];
      _timestampsMs[kept] = _timestampsMs[r];
    }
    ++kept;
  }
  if (kept == rows()) return;
  _scales.resize(kept);
  _mediaIds.resize(kept);
  _timestampsMs.resize(kept);
  // A side of the library much smaller than the whole (the private folders) gives the rest back.
  if (rowsWithRoom(kept) < _capacityRows / 2) {
    // Runs after the arrays were cut, so that rows() is the kept count and just those codes are
    // copied, and before _dim may be cleared below, since the sizes depend on it.
    _moveCodes(rowsWithRoom(kept));
    _scales.shrink_to_fit();
    _mediaIds.shrink_to_fit();
    _timestampsMs.shrink_to_fit();
  }
  if (kept == 0) _dim = 0;
}

void CompactEmbeddings::_moveCodes(std::size_t capacityRows) {
  // Growing malloc memory goes through realloc, which may extend the block without a copy. If it
  // fails, the old block is intact and still owned, so the throw leaves the rows as they were.
  if (capacityRows > _capacityRows && _codes && _codes.get_deleter() == &freeCodeBuffer) {
    void* grown = std::realloc(_codes.get(), std::max<std::size_t>(capacityRows * _dim, 1));
    if (!grown) throw std::bad_alloc();
    (void)_codes.release();
    // The old pointer was released first because realloc has already disposed of that block; reset
    // would otherwise free it again.
    _codes.reset(static_cast<std::int8_t*>(grown));
    _capacityRows = capacityRows;
    return;
  }
  // Shrinking, a first buffer and buffers with another deleter come here. The new capacity must
  // cover rows(), as that many rows are copied.
  CodeBuffer moved = _bufferSource(capacityRows * _dim);
  if (!empty()) std::memcpy(moved.get(), _codes.get(), rows() * _dim);
  _codes = std::move(moved);
  _capacityRows = capacityRows;
}

void CompactEmbeddings::reserve(std::size_t rows, std::size_t dim) {
  if (empty() && _dim != dim) {
    _dim = dim;
    _capacityRows = 0;
  }
  // Rows already held in another dimension keep their buffer; then just the arrays below get room.
  if (rows > _capacityRows && _dim == dim) _moveCodes(rows);
  _scales.reserve(rows);
  _mediaIds.reserve(rows);
  _timestampsMs.reserve(rows);
}

std::size_t CompactEmbeddings::residentBytes() const {
  // Counts the rows in use, not the spare capacity.
  return rows() * _dim * sizeof(std::int8_t) + _scales.size() * sizeof(float) +
         (_mediaIds.size() + _timestampsMs.size()) * sizeof(std::int64_t);
}

CompactEmbeddings::QueryCodes CompactEmbeddings::_queryCodes(std::span<const float> query) const {
  // Checked before coding, because scanCodes reads _dim query codes for each row without a bound
  // of its own.
  checkQueryDim(query.size(), _dim);
  QueryCodes coded;
  const auto codeMax = static_cast<float>(queryCodeMax(_dim));
  coded.scale = scaleFor(query.data(), query.size(), codeMax);
  coded.codes.resize(_dim);
  encode(query.data(), query.size(), coded.scale, codeMax, coded.codes.data());
  return coded;
}

void CompactEmbeddings::scoreRows(std::span<const float> query, std::size_t first, std::span<float> scores) const {
  const QueryCodes coded = _queryCodes(query);
  // `first` is tested before the subtraction, which would wrap below zero. With 10 rows, 3 scores
  // from row 8 are refused, as 2 rows remain.
  if (first > rows() || scores.size() > rows() - first) throw std::out_of_range("rows past the last one");
  if (scores.empty()) return;
  scanCodes(_codes.get() + first * _dim, _scales.data() + first, scores.size(), _dim, coded.codes.data(), coded.scale,
            scores.data());
}

void CompactEmbeddings::scoreListedRows(std::span<const float> query, std::span<const std::size_t> rows,
                                        std::span<float> scores) const {
  const QueryCodes coded = _queryCodes(query);
  if (scores.size() != rows.size()) throw std::out_of_range("a score for each row");
  // Neighbouring row numbers are scanned as one run: rows 4, 5, 6, 9 take a scan of three and a
  // scan of one. Rows may come in any order or repeat; a repeated row starts a new run.
  for (std::size_t i = 0; i < rows.size();) {
    const std::size_t first = rows[i];
    // Tested run by run, so scores of earlier runs are already written when a bad row throws. A
    // run stops at the last row, which leaves a number past it to be caught here.
    if (first >= this->rows()) throw std::out_of_range("rows past the last one");
    std::size_t run = 1;
    while (i + run < rows.size() && rows[i + run] == first + run && first + run < this->rows()) ++run;
    scanCodes(_codes.get() + first * _dim, _scales.data() + first, run, _dim, coded.codes.data(), coded.scale,
              scores.data() + i);
    i += run;
  }
}

}  // namespace zentu
