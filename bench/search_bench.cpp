// The semantic index at 100,000 stored image embeddings of 768 values (one private folder in
// the library, holding none of them):
//   (a) loading them into the search service, next to the record-by-record read the store
//       offered before (a vector allocated per row), and the store's read alone (several
//       connections at once) next to the one-connection read of the same rows;
//   (b) one query's scoring over all of them, next to a plain dot-product scan over the same
//       contiguous matrix in the same run: the straightforward double-accumulating loop, and
//       a float loop the compiler is allowed to vectorise, which runs at the speed of memory.
// Then a whole search (ranking, filter, lookups) with a fixed query vector, for scale.
//
// Each figure is the median of several runs, after one warm-up run. The library lives in a
// temporary folder that is removed at the end, unless a folder is given as the argument (a
// library already there is reused).

#include "app/utils/timer_source.h"
#include "app/services/library/database_service.h"
#include "app/services/query/search_service.h"
#include "app/utils/clock.h"
#include "bench/support/bench_library.h"
#include "bench/support/bench_timing.h"
#include "support/await_task.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace {

using namespace zentu;
using namespace zentu::bench;

constexpr int kRows = 100'000;
constexpr int kDim = 768;
constexpr int kRowsPerTransaction = 2'000;
constexpr qint64 kBaseTime = 1'500'000'000;

// A buffer source that hands out memory the process already holds, so that the store's read is
// timed without the cost of fresh memory.
float* heldValues = nullptr;
EmbeddingBuffer heldBuffer(std::size_t) { return EmbeddingBuffer(heldValues, [](float*) {}); }

void fillLibrary(DatabaseService& db) {
  insertOpenAndPrivateFolders(db, kBaseTime);
  for (int start = 0; start < kRows; start += kRowsPerTransaction) {
    db.runInTransaction([&] {
      for (int i = start; i < std::min(kRows, start + kRowsPerTransaction); ++i) {
        MediaItem item;
        item.filePath = QStringLiteral("/home/bench/Pictures/%1/IMG_%2.JPG").arg(2010 + i % 14).arg(i, 6, 10, QChar(u'0'));
        item.fileHash = QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256).toHex());
        item.mediaType = QStringLiteral("image");
        item.indexedAt = kBaseTime + i;
        EmbeddingRecord record;
        record.mediaId = db.insertMedia(item);
        record.modelId = DatabaseService::kSearchModelId;
        record.vector = unitVector(i, kDim);
        record.createdAt = kBaseTime;
        db.upsertEmbedding(record);
      }
    });
  }
}

// The straightforward scan: each row's products summed in double, one after the other.
__attribute__((noinline)) void plainDoubleScan(const float* matrix, std::size_t rows, std::size_t dim,
                                               const float* query, float* out) {
  for (std::size_t r = 0; r < rows; ++r) {
    const float* row = matrix + r * dim;
    double sum = 0;
    for (std::size_t k = 0; k < dim; ++k) sum += static_cast<double>(row[k]) * static_cast<double>(query[k]);
    out[r] = static_cast<float>(sum);
  }
}

// A float scan the compiler may reorder and vectorise: as fast as the matrix can be read.
__attribute__((noinline)) void vectorisedFloatScan(const float* matrix, std::size_t rows, std::size_t dim,
                                                   const float* query, float* out) {
  for (std::size_t r = 0; r < rows; ++r) {
    const float* row = matrix + r * dim;
    float sum = 0;
#pragma clang loop vectorize(enable) interleave(enable)
    for (std::size_t k = 0; k < dim; ++k) sum += row[k] * query[k];
    out[r] = sum;
  }
}

void run(const QString& givenFolder) {
  QTemporaryDir dir;
  check(dir.isValid(), "temporary folder");
  const QString folder = givenFolder.isEmpty() ? dir.path() : givenFolder;
  const SystemClock clock;
  auto db = DatabaseService::_openAtSync(folder + QStringLiteral("/library.db"), clock);
  if (db->countEmbeddingsOfModel(DatabaseService::kSearchModelId) != kRows) {
    std::printf("setup: %d media with an embedding of %d values: %.0f ms\n", kRows, kDim,
                elapsedMs([&] { fillLibrary(*db); }));
  }

  const std::vector<float> query = unitVector(7'777, kDim);
  QtTimerSource timers;
  QueryEncoder encoder = [query](QString) -> QCoro::Task<std::vector<float>> { co_return query; };

  // (a) loading
  const double recordsMs = medianMs(3, [&] {
    const auto records = db->getEmbeddingsForModel(DatabaseService::kSearchModelId, false);
    check(records.size() == static_cast<std::size_t>(kRows), "record count");
  });
  std::unique_ptr<SearchService> service;
  const double loadMs = medianMs(7, [&] {
    service.reset();
    service = zentu::testing::awaitTask(SearchService::load(*db, encoder, timers));
    check(service->matrix().rows() == static_cast<std::size_t>(kRows), "row count");
  });
  // Where the load's time goes: the store's read alone, into a buffer whose pages the process
  // already holds, and the cost of obtaining and first writing that much fresh memory.
  const std::size_t valueCount = static_cast<std::size_t>(kRows) * kDim;
  const auto touched = std::make_unique<float[]>(valueCount);
  heldValues = touched.get();
  const double readMs = medianMs(7, [&] {
    const PackedEmbeddings packed =
        db->readEmbeddingMatrixForModel(DatabaseService::kSearchModelId, false, &heldBuffer);
    check(packed.matrix.rows() == static_cast<std::size_t>(kRows), "rows read");
  });
  const double oneConnectionMs = medianMs(7, [&] {
    std::size_t offset = 0;
    db->readEmbeddingBlobsForModel(DatabaseService::kSearchModelId, false,
                                   [&](qint64, qint64, std::span<const std::byte> blob) {
                                     std::memcpy(touched.get() + offset, blob.data(), blob.size());
                                     offset += blob.size() / sizeof(float);
                                   });
    check(offset == valueCount, "values read");
  });
  volatile float sink = 0;
  const double freshMs = medianMs(7, [&] {
    const auto fresh = std::make_unique_for_overwrite<float[]>(valueCount);
    for (std::size_t i = 0; i < valueCount; i += 1024) fresh[i] = static_cast<float>(i);
    float sum = 0;
    for (std::size_t i = 0; i < valueCount; i += 4096) sum += fresh[i];
    sink = sum;
  });
  (void)sink;
  std::printf("(a) load into the search service: %.1f ms (median of 7; goal under 300 ms)\n", loadMs);
  std::printf("    of which at most: the store's read into memory already held: %.1f ms;\n", readMs);
  std::printf("      the same rows read on one connection, as before: %.1f ms\n", oneConnectionMs);
  std::printf("    obtaining and first writing %.0f MB of fresh memory on this machine: %.1f ms\n",
              valueCount * sizeof(float) / 1e6, freshMs);
  std::printf("    the record-by-record read of the same rows: %.1f ms (median of 3)\n", recordsMs);

  // (b) scoring, all three over the service's own matrix in this run
  const EmbeddingMatrix& matrix = service->matrix();
  std::vector<float> scores(matrix.rows());
  std::vector<float> plainScores(matrix.rows());
  std::vector<float> floatScores(matrix.rows());
  const double scoreMs = medianMs(15, [&] { scoreAllRows(matrix, query, scores); });
  const double plainMs = medianMs(15, [&] {
    plainDoubleScan(matrix.values().data(), matrix.rows(), matrix.dim(), query.data(), plainScores.data());
  });
  const double floatMs = medianMs(15, [&] {
    vectorisedFloatScan(matrix.values().data(), matrix.rows(), matrix.dim(), query.data(), floatScores.data());
  });
  double largestDifference = 0;
  for (std::size_t r = 0; r < scores.size(); ++r) {
    largestDifference = std::max(largestDifference, std::abs(static_cast<double>(scores[r]) - plainScores[r]));
  }
  check(largestDifference < 1e-6, "the service's scores differ from the plain scan's");
  std::printf("(b) one query's scoring over %zu rows: %.1f ms (median of 15)\n", matrix.rows(), scoreMs);
  std::printf("    plain double-accumulating scan, same matrix: %.1f ms  -> service / plain = %.2f (goal <= 1.2)\n",
              plainMs, scoreMs / plainMs);
  std::printf("    vectorised float scan, same matrix:          %.1f ms  -> service / float = %.2f\n", floatMs,
              scoreMs / floatMs);
  std::printf("    largest difference from the plain scan's scores: %.2g\n", largestDifference);

  const double searchMs = medianMs(7, [&] {
    (void)zentu::testing::awaitTask(service->search(QStringLiteral("a dog on the beach"), QStringLiteral("all"),
                                             SearchSensitivity::looselyRelated, 100));
  });
  std::printf("whole search (scan, ranking, filter, person and transcript lookups): %.1f ms (median of 7)\n",
              searchMs);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return runReportingFailures([&] { run(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString()); });
}
