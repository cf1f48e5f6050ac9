// SPDX-License-Identifier: GPL-3.0-or-later
// The semantic index at 100,000 stored image embeddings of 768 values (one private folder in
// the library, holding none of them), or at as many as `--rows N` asks (a million takes some
// 4 GB of memory at its peak, for the reference lists, and several minutes to write; run it on
// its own):
//   (a) loading them into the search service from the vectors' file beside the library, next to
//       a plain read of the same file's bytes; the first load, which codes the library's rows
//       and writes the file; a reload while the index is shown; the process's peak memory; the
//       memory the index then holds next to that of the full-precision vectors;
//   (b) one query's coarse scan over the compact rows on one thread, next to a plain sum over
//       the same bytes in the same run (the floor that reading them sets), and next to the
//       exact scan of the full-precision vectors it replaces;
//   (c) whole searches (scan, re-rank, ranking, filter, lookups) for several queries, median
//       and worst, and the overlap of their lists with today's exact ranking of every row.
//
// Each figure is the median of several runs, after one warm-up run. The library lives in a
// temporary folder that is removed at the end, unless a folder is given as the argument (a
// library already there is reused). `--load-only` stops after (a): the reference lists of (b) and
// (c) hold the full-precision vectors, 3 GB at a million.

#include "app/utils/timer_source.h"
#include "app/services/library/database_service.h"
#include "app/services/library/sqlite.h"
#include "app/services/query/embedding_buffer.h"
#include "app/services/query/search_service.h"
#include "app/services/query/search_vector_file.h"
#include "shared/vector_blob.h"
#include "app/utils/clock.h"
#include "bench/support/bench_library.h"
#include "bench/support/bench_timing.h"
#include "bench/support/process_memory.h"
#include "support/await_task.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sqlite3.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace zentu;
using namespace zentu::bench;

constexpr int kDim = 768;
constexpr int kRowsPerTransaction = 20'000;
constexpr qint64 kBaseTime = 1'500'000'000;

// Rows go in through prepared statements of one connection, many to a transaction: through
// the store's calls a million take most of an hour, here a few minutes.
void fillLibrary(DatabaseService& db, const QString& path, int kRows) {
  insertOpenAndPrivateFolders(db, kBaseTime);
  sqlite3* writer = nullptr;
  check(sqlite3_open_v2(path.toUtf8().constData(), &writer, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK,
        "writer connection");
  sqlite3_busy_timeout(writer, 5000);
  {
    Statement media(writer, QStringLiteral("INSERT INTO media (file_path, file_hash, media_type, indexed_at) "
                                           "VALUES (?, ?, 'image', ?)"));
    Statement vector(writer, QStringLiteral("INSERT INTO embeddings (media_id, model_id, timestamp_ms, embedding, "
                                            "created_at) VALUES (?, ?, 0, ?, ?)"));
    QByteArray blob(kDim * 4, Qt::Uninitialized);
    for (int start = 0; start < kRows; start += kRowsPerTransaction) {
      execSql(writer, QStringLiteral("BEGIN"));
      for (int i = start; i < std::min(kRows, start + kRowsPerTransaction); ++i) {
        media.reset();
        const QString filePath =
            QStringLiteral("/home/bench/Pictures/%1/IMG_%2.JPG").arg(2010 + i % 14).arg(i, 6, 10, QChar(u'0'));
        const QByteArray hash = QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256).toHex();
        media.bindAll(filePath, QString::fromLatin1(hash), kBaseTime + i);
        media.run();
        const std::vector<float> values = unitVector(i, kDim);
        encodeVectorBlobInto(values,
                             std::as_writable_bytes(std::span<char>(blob.data(), static_cast<std::size_t>(blob.size()))));
        vector.reset();
        vector.bindAll(sqlite3_last_insert_rowid(writer), DatabaseService::kSearchModelId, blob, kBaseTime);
        vector.run();
      }
      execSql(writer, QStringLiteral("COMMIT"));
    }
  }
  sqlite3_close_v2(writer);
}

// A plain read of the whole file into a buffer of its own, the reference of a load from it: a
// buffer from the free store, or one made ready and aligned to huge pages (embedding_buffer.h;
// the index's own codes are no longer aligned, so that they can grow in place, and a read into
// them is slower: the reference stays the stricter one).
std::size_t plainRead(const QString& path, bool prepared) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  check(fd >= 0, "open the vectors' file");
  struct stat status = {};
  check(::fstat(fd, &status) == 0, "stat the vectors' file");
  const auto size = static_cast<std::size_t>(status.st_size);
  const EmbeddingBuffer buffer = prepared ? allocatePreparedEmbeddingBuffer(size / sizeof(float) + 1)
                                          : allocateEmbeddingBuffer(size / sizeof(float) + 1);
  auto* bytes = reinterpret_cast<char*>(buffer.get());
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, bytes + done, size - done);
    check(got > 0, "read the vectors' file");
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return done;
}

// The index's bytes in RAM, page by page as the kernel says: its codes, scales, ids and times.
double residentIndexMiB(const CompactEmbeddings& index) {
  const auto bytes = [](const auto& span) {
    return residentBytesOf(span.data(), span.size() * sizeof(span[0]));
  };
  const std::span<const std::int64_t> ids(index.mediaIds());
  const std::span<const std::int64_t> times(index.timestampsMs());
  return static_cast<double>(bytes(index.codes()) + bytes(index.scales()) + bytes(ids) + bytes(times)) / (1024.0 * 1024.0);
}

// What holding the loaded index costs the process, measured: its resident set with the index,
// then again once the index is dropped (the allocator asked to hand back what it freed), in MiB.
struct IndexResidence {
  double withMiB = 0;
  double withoutMiB = 0;
  double pagesMiB = 0;  // the index's own pages in RAM (mincore)
  double computedMB = 0;  // what its sizes add up to
};

IndexResidence measureResidence(std::unique_ptr<SearchService>& service) {
  IndexResidence residence;
  residence.withMiB = residentMiB();
  residence.pagesMiB = residentIndexMiB(service->matrix());
  residence.computedMB = static_cast<double>(service->matrix().residentBytes()) / 1e6;
  service.reset();
  malloc_trim(0);
  residence.withoutMiB = residentMiB();
  return residence;
}

void printResidence(const IndexResidence& residence) {
  std::printf("    resident index, measured: %.0f MiB (the process's resident set %.0f MiB with it, %.0f MiB without); "
              "its pages in RAM by mincore %.0f MiB; its sizes add up to %.0f MB\n",
              residence.withMiB - residence.withoutMiB, residence.withMiB, residence.withoutMiB, residence.pagesMiB,
              residence.computedMB);
}

// The bandwidth floor of a scan: every byte of the compact rows read once and summed, in blocks
// of a row so that a 32-bit sum cannot overflow, built for AVX2 where the scan is too.
__attribute__((target_clones("avx2", "default"))) std::uint64_t plainSum(const std::uint8_t* bytes,
                                                                                   std::size_t rows,
                                                                                   std::size_t dim) {
  std::uint64_t total = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    std::uint32_t sum = 0;
    for (std::size_t k = 0; k < dim; ++k) sum += bytes[r * dim + k];
    total += sum;
  }
  return total;
}

// Today's list, row by row over the full-precision vectors (the library has no videos, no
// people and no transcripts): every row scored, those at or above the threshold sorted, the
// filter, the list's length.
std::vector<qint64> exactList(const EmbeddingMatrix& matrix, std::span<const float> query,
                              SearchSensitivity sensitivity, std::size_t limit) {
  std::vector<float> scores(matrix.rows());
  scoreAllRows(matrix, query, scores);
  const float best = *std::max_element(scores.begin(), scores.end());
  const SearchSensitivityParams params = searchSensitivityParams(sensitivity);
  const double threshold = std::max(static_cast<double>(best) * params.shareOfTop, params.minFloor);
  std::vector<std::size_t> rows;
  for (std::size_t r = 0; r < scores.size(); ++r) {
    if (static_cast<double>(scores[r]) >= threshold) rows.push_back(r);
  }
  std::sort(rows.begin(), rows.end(),
            [&](std::size_t a, std::size_t b) { return scores[a] != scores[b] ? scores[a] > scores[b] : a < b; });
  ScoredIds<qint64> pairs;
  for (const std::size_t r : rows) pairs.emplace_back(matrix.mediaIds()[r], static_cast<double>(scores[r]));
  pairs = applyScoreFilter(pairs, sensitivity);
  std::vector<qint64> ids;
  for (const auto& pair : pairs) {
    if (ids.size() == limit) break;
    ids.push_back(pair.first);
  }
  return ids;
}

std::vector<float> unit(std::vector<float> v) {
  double norm = 0;
  for (const float x : v) norm += static_cast<double>(x) * x;
  for (float& x : v) x = static_cast<float>(x / std::sqrt(norm));
  return v;
}

void run(const QString& givenFolder, int kRows, bool loadOnly) {
  QTemporaryDir dir;
  check(dir.isValid(), "temporary folder");
  const QString folder = givenFolder.isEmpty() ? dir.path() : givenFolder;
  const SystemClock clock;
  const QString libraryPath = folder + QStringLiteral("/library.db");
  auto db = DatabaseService::_openAtSync(libraryPath, clock);
  if (db->countEmbeddingsOfModel(DatabaseService::kSearchModelId) != kRows) {
    std::printf("setup: %d media with an embedding of %d values: %.0f ms\n", kRows, kDim,
                elapsedMs([&] { fillLibrary(*db, libraryPath, kRows); }));
  }
  const std::size_t rows = static_cast<std::size_t>(kRows);

  // Queries: half of them random directions, half near a stored row, as a text query lies near
  // the pictures it describes. The encoder answers each by its number.
  std::vector<std::vector<float>> queries;
  for (int q = 0; q < 10; ++q) queries.push_back(unitVector(7'777 + q, kDim));
  for (int q = 0; q < 10; ++q) {
    const std::vector<float> near = unitVector((q * 48'271) % kRows, kDim);
    const std::vector<float> noise = unitVector(900'000'000 + q, kDim);
    std::vector<float> query(kDim);
    for (int k = 0; k < kDim; ++k) query[k] = near[k] + 0.8f * noise[k];
    queries.push_back(unit(query));
  }
  QtTimerSource timers;
  QueryEncoder encoder = [&queries](QString text) -> QCoro::Task<std::vector<float>> {
    // A copy: the task's result is moved out of what co_return names.
    std::vector<float> query = queries[static_cast<std::size_t>(text.toInt())];
    co_return query;
  };

  // (a) loading: once from the library alone (the file is then written), then from the file
  std::unique_ptr<SearchService> service;
  const QString vectorFile = searchVectorFilePath(libraryPath);
  QFile::remove(vectorFile);
  const double peakBefore = peakResidentMiB();
  const double rebuildMs = elapsedMs([&] {
    service = zentu::testing::awaitTask(SearchService::load(*db, encoder, timers));
    check(service->matrix().rows() == rows, "row count");
  });
  const double rebuildPeak = peakResidentMiB();
  service.reset();
  const int loads = rows > 200'000 ? 5 : 9;
  const double loadMs = medianMs(loads, [&] {
    service.reset();
    service = zentu::testing::awaitTask(SearchService::load(*db, encoder, timers));
    check(service->matrix().rows() == rows, "row count");
  });
  const double loadedPeak = peakResidentMiB();
  // A reload while the index is shown (the library unchanged: it reads what was stored since).
  const double reloadMs = elapsedMs([&] {
    zentu::testing::awaitTask(service->reload());
    check(service->matrix().rows() == rows, "row count after a reload");
  });
  const double reloadedPeak = peakResidentMiB();
  // A reload after a vector was replaced (the old row deleted, a new one stored): the count of
  // rows stays, so that the library serves the next run as it is.
  EmbeddingRecord replaced;
  replaced.mediaId = service->matrix().mediaIds()[rows / 2];
  replaced.modelId = DatabaseService::kSearchModelId;
  replaced.vector = unitVector(kRows + 17, kDim);
  replaced.createdAt = kBaseTime;
  db->upsertEmbedding(replaced);
  const double replacedReloadMs = elapsedMs([&] { zentu::testing::awaitTask(service->reload()); });
  const double replacedPeak = peakResidentMiB();
  // A start after that change: the file, written before it, less the replaced row, and the row
  // stored since (before, any deletion had every row coded again, as without the file).
  const double afterDeletionMs = medianMs(loads, [&] {
    service.reset();
    service = zentu::testing::awaitTask(SearchService::load(*db, encoder, timers));
    check(service->matrix().rows() == rows, "row count after a deletion");
  });
  std::size_t fileBytes = 0;
  const double plainReadMs = medianMs(loads, [&] { fileBytes = plainRead(vectorFile, false); });
  const double preparedReadMs = medianMs(loads, [&] { fileBytes = plainRead(vectorFile, true); });
  std::printf("(a) load into the search service, %zu rows, from the vectors' file (%.0f MB): %.1f ms (median of %d)\n",
              rows, static_cast<double>(fileBytes) / 1e6, loadMs, loads);
  std::printf("    a plain read of the same file's bytes, same run: %.1f ms -> load / read = %.2f (goal <= 1.5)\n",
              plainReadMs, loadMs / plainReadMs);
  std::printf("    the same read into a buffer made ready and aligned to huge pages: %.1f ms -> load / read = %.2f\n",
              preparedReadMs, loadMs / preparedReadMs);
  std::printf("    without the file (coded from the library's rows, then the file written): %.0f ms\n", rebuildMs);
  std::printf("    peak resident memory of the process: %.0f MiB before, %.0f MiB after that first load, %.0f MiB after "
              "the loads from the file\n",
              peakBefore, rebuildPeak, loadedPeak);
  std::printf("    a reload of the unchanged library while the index is shown: %.1f ms, peak resident memory then "
              "%.0f MiB\n",
              reloadMs, reloadedPeak);
  std::printf("    a reload after a vector was replaced: %.1f ms, peak resident memory then %.0f MiB\n",
              replacedReloadMs, replacedPeak);
  std::printf("    a start after that (the file less the replaced row, the new row read): %.1f ms (median of %d)\n",
              afterDeletionMs, loads);
  printResidence(measureResidence(service));
  if (loadOnly) {
    std::fflush(stdout);
    return;
  }
  service = zentu::testing::awaitTask(SearchService::load(*db, encoder, timers));
  const CompactEmbeddings& compact = service->matrix();
  // The full-precision rows, for the reference figures and lists below.
  EmbeddingMatrix full = db->readEmbeddingMatrixForModel(DatabaseService::kSearchModelId, false).matrix;
  check(full.rows() == rows, "rows read");
  std::printf("    the full-precision vectors would hold %.0f MB\n", full.values().size_bytes() / 1e6);

  // (b) one scan, each over the rows of this run
  std::vector<float> scores(rows);
  const std::vector<float>& query = queries.front();
  const int scans = 15;
  const double scanMs = medianMs(scans, [&] { compact.scoreRows(query, 0, scores); });
  volatile std::uint64_t sink = 0;
  const double sumMs = medianMs(scans, [&] {
    sink = plainSum(reinterpret_cast<const std::uint8_t*>(compact.codes().data()), rows, compact.dim());
  });
  (void)sink;
  std::vector<float> exactScores(rows);
  const double exactMs = medianMs(scans, [&] { scoreAllRows(full, query, exactScores); });
  std::printf("(b) one query's coarse scan over %.0f MB on one thread: %.1f ms (median of %d)\n",
              compact.codes().size_bytes() / 1e6, scanMs, scans);
  std::printf("    plain sum over the same bytes: %.1f ms -> scan / sum = %.2f (goal <= 1.2)\n", sumMs, scanMs / sumMs);
  std::printf("    the exact scan over the full-precision vectors: %.1f ms\n", exactMs);

  // (c) whole searches
  struct Kind {
    SearchSensitivity sensitivity;
    std::size_t limit;
  };
  for (const Kind kind : {Kind{SearchSensitivity::looselyRelated, 200}, Kind{SearchSensitivity::balanced, 100}}) {
    std::vector<double> times;
    double worstOverlap = 1.0, overlapSum = 0;
    std::size_t identical = 0;
    for (std::size_t q = 0; q < queries.size(); ++q) {
      const QString text = QString::number(q);
      const auto searchOnce = [&] {
        return zentu::testing::awaitTask(service->search(text, QStringLiteral("all"), kind.sensitivity,
                                                         static_cast<qint64>(kind.limit)));
      };
      (void)searchOnce();
      std::vector<SearchResult> found;
      times.push_back(elapsedMs([&] { found = searchOnce(); }));
      const std::vector<qint64> expected = exactList(full, queries[q], kind.sensitivity, kind.limit);
      std::vector<qint64> ids;
      for (const SearchResult& result : found) ids.push_back(result.mediaId);
      identical += ids == expected ? 1 : 0;
      const std::set<qint64> wanted(expected.begin(), expected.end());
      std::size_t shared = 0;
      for (const qint64 id : ids) shared += wanted.count(id);
      const double overlap =
          expected.empty() ? (ids.empty() ? 1.0 : 0.0) : static_cast<double>(shared) / static_cast<double>(expected.size());
      worstOverlap = std::min(worstOverlap, overlap);
      overlapSum += overlap;
    }
    std::sort(times.begin(), times.end());
    std::printf("(c) whole search, %s, at most %zu: median %.1f ms, worst %.1f ms over %zu queries "
                "(goal median < 50, worst < 150)\n",
                std::string(searchSensitivityName(kind.sensitivity)).c_str(), kind.limit, times[times.size() / 2],
                times.back(), times.size());
    std::printf("    overlap with today's exact list: worst %.3f, mean %.3f; identical lists %zu of %zu (goal >= 0.99)\n",
                worstOverlap, overlapSum / static_cast<double>(queries.size()), identical, queries.size());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int rows = 100'000;
  QString folder;
  bool loadOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
      rows = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--load-only") == 0) {
      loadOnly = true;
    } else {
      folder = QString::fromLocal8Bit(argv[i]);
    }
  }
  return runReportingFailures([&] { run(folder, rows, loadOnly); });
}
