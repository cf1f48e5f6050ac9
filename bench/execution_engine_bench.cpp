// SPDX-License-Identifier: GPL-3.0-or-later
// A search plan of several stages over a library of 100,000 items, from the candidate query to
// the ranked list: the date range, camera make, media type, people, semantic terms (one required,
// one optional), caption words and transcript words of a typical query, scored against stored
// image vectors of 768 values by the real search service (the text encoder replaced by a fixed
// vector, so that its time is not counted). Printed next to the candidate query of the empty plan
// (every row in candidate order), the candidate reading alone and a plain SQL query of the same
// predicate (the ids of the matches, stepped through without keeping them), measured in the same
// run. A third plan finds few items spread over the whole library; the last three match a year of
// photos and every photo, ranked by one semantic term or by their rows alone: every match is
// ranked, or counted while only the first of the ranking are kept.
//
// The library: 100,000 media over ten years (a tenth videos, a third without a capture date),
// three camera makes, 60,000 faces in 200 named people, 50,000 place links, 100,000 entity links,
// 80,000 captions, 2,000 video transcripts and one vector per item. It lives in a temporary
// folder that is removed at the end, unless a folder is given as the argument (a library already
// there is reused). Each figure is the median of several runs after one warm-up run.

#include "app/utils/timer_source.h"
#include "app/services/library/database_service.h"
#include "app/services/query/candidate_query.h"
#include "app/services/query/intelligence_execution_engine.h"
#include "app/services/query/search_service.h"
#include "app/utils/clock.h"
#include "bench/support/bench_library.h"
#include "bench/support/bench_timing.h"
#include "support/await_task.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

using namespace zentu;
using namespace zentu::bench;

constexpr int kRows = 100'000;
constexpr int kDim = 768;
constexpr int kPeople = 200;
constexpr int kRowsPerTransaction = 2'000;
constexpr qint64 kBaseTime = 1'420'070'400;  // 2015-01-01
constexpr qint64 kSpan = 10LL * 365 * 86'400;

const char* const kWords[] = {"dog", "beach", "sunset", "mountain", "birthday", "cake", "car", "city", "snow", "lake"};

void fillLibrary(DatabaseService& db) {
  insertOpenAndPrivateFolders(db, kBaseTime);

  std::vector<qint64> people;
  std::vector<qint64> places;
  std::vector<qint64> clusters;
  db.runInTransaction([&] {
    for (int p = 0; p < kPeople; ++p) {
      FaceCluster cluster;
      cluster.name = p == 0 ? QStringLiteral("Anna") : QStringLiteral("Person %1").arg(p);
      cluster.createdAt = kBaseTime;
      people.push_back(db.insertFaceCluster(cluster));
    }
    for (int p = 0; p < 300; ++p) {
      LocationRecord location;
      location.name = QStringLiteral("Place %1").arg(p);
      location.countryCode = p % 2 ? QStringLiteral("FR") : QStringLiteral("JP");
      location.latitude = 40.0 + p * 0.01;
      location.longitude = 2.0 + p * 0.01;
      location.createdAt = kBaseTime;
      places.push_back(db.insertLocation(location));
    }
    for (int c = 0; c < 50; ++c) {
      clusters.push_back(db.insertEntityCluster(QStringLiteral("object"), QStringLiteral("thing %1").arg(c),
                                                std::nullopt, 2000, std::nullopt, kBaseTime));
    }
  });

  const char* const makes[] = {"Canon", "SONY", "Apple"};
  std::vector<qint64> spoken;
  for (int start = 0; start < kRows; start += kRowsPerTransaction) {
    db.runInTransaction([&] {
      for (int i = start; i < std::min(kRows, start + kRowsPerTransaction); ++i) {
        const bool video = i % 10 == 0;
        MediaItem item;
        item.filePath = QStringLiteral("/home/bench/Pictures/%1/IMG_%2.%3")
                            .arg(2015 + i % 10)
                            .arg(i, 6, 10, QChar(u'0'))
                            .arg(video ? QStringLiteral("MOV") : QStringLiteral("JPG"));
        item.fileHash = QString::fromLatin1(
            QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256).toHex());
        item.mediaType = video ? QStringLiteral("video") : QStringLiteral("image");
        item.indexedAt = kBaseTime + kSpan;
        PhotoMetadata& m = item.metadata;
        const qint64 time = kBaseTime + (static_cast<qint64>(i) * 7919 % kRows) * (kSpan / kRows);
        if (i % 3 != 1) m.dateTaken = time;
        m.fileCreatedAt = time;
        m.cameraMake = QString::fromLatin1(makes[i % 3]);
        m.cameraModel = QStringLiteral("Model %1").arg(i % 7);
        m.fileExtension = video ? QStringLiteral("mov") : QStringLiteral("jpg");
        m.originalWidth = 4032;
        m.originalHeight = 3024;
        m.aspectRatio = 4032.0 / 3024.0;
        m.fileSize = 2'000'000 + i;
        m.blurScore = (i % 1000) / 10.0;
        m.iso = 100 << (i % 5);
        m.dominantColors = QStringLiteral(R"(["#%1","#808080"])").arg((i * 2654435761u) & 0xffffff, 6, 16, QChar(u'0'));
        if (i % 2 == 0) {
          m.latitude = 40.0 + (i % 300) * 0.01;
          m.longitude = 2.0 + (i % 300) * 0.01;
        }
        const qint64 id = db.insertMedia(item);

        EmbeddingRecord record;
        record.mediaId = id;
        record.modelId = DatabaseService::kSearchModelId;
        record.vector = unitVector(i, kDim);
        record.createdAt = kBaseTime;
        db.upsertEmbedding(record);

        if (i % 5 < 3) {  // 60,000 faces
          FaceRecord face;
          face.mediaId = id;
          face.bboxW = face.bboxH = 0.2;
          face.createdAt = kBaseTime;
          db.assignFaceToCluster(db.insertFace(face), people[static_cast<std::size_t>(i / 7 % kPeople)]);
        }
        if (i % 2 == 0) db.linkMediaLocation(id, places[static_cast<std::size_t>(i % 300)]);
        db.linkMediaEntityCluster(id, clusters[static_cast<std::size_t>(i % 50)]);
        if (i % 5 != 4) {
          db.updateCaption(id, QStringLiteral("A photo of a %1 near the %2 with a %3")
                                   .arg(QString::fromLatin1(kWords[i % 10]), QString::fromLatin1(kWords[(i / 10) % 10]),
                                        QString::fromLatin1(kWords[(i / 100) % 10])));
        }
        if (video && i % 50 == 0) spoken.push_back(id);
      }
    });
  }
  // Each transcript is a transaction of its own.
  for (const qint64 id : spoken) {
    db.insertTranscriptSegments(
        id, {TranscriptSegmentInput{0, 3000, QStringLiteral("happy birthday to you"), std::nullopt, std::nullopt}});
  }
}

void run(const QString& givenFolder) {
  QTemporaryDir dir;
  check(dir.isValid(), "temporary folder");
  const QString folder = givenFolder.isEmpty() ? dir.path() : givenFolder;
  const SystemClock clock;
  auto db = DatabaseService::_openAtSync(folder + QStringLiteral("/library.db"), clock);
  if (db->countMedia() != kRows) {
    std::printf("setup: %d media with metadata, faces, places, entities, captions and vectors: %.0f ms\n", kRows,
                elapsedMs([&] { fillLibrary(*db); }));
  }

  const std::vector<float> query = unitVector(7'777, kDim);
  QtTimerSource timers;
  QueryEncoder encoder = [query](QString) -> QCoro::Task<std::vector<float>> { co_return query; };
  const auto search = zentu::testing::awaitTask(SearchService::load(*db, encoder, timers));
  IntelligenceExecutionEngine engine(*db, *search);

  query::QueryPlan plan;
  plan.structuredFilters.dateRange.after = "2016-01-01T00:00:00";
  plan.structuredFilters.dateRange.before = "2024-12-31T23:59:59";
  plan.structuredFilters.camera.make = "canon";
  plan.structuredFilters.file.mediaType = "image";
  plan.semanticQueries = {query::SemanticQuery{"dog on the beach", query::SemanticMode::required},
                          query::SemanticQuery{"sunset", query::SemanticMode::optional}};
  plan.captionSearchTerms = {"dog", "beach"};
  plan.structuredFilters.transcript.searchTerms = {"birthday"};
  plan.limit = 100;

  query::QueryPlan people = plan;
  people.structuredFilters.people.clusterNames = std::vector<std::string>{"Anna"};
  people.structuredFilters.location.latitude = 41.0;
  people.structuredFilters.location.longitude = 3.0;
  people.structuredFilters.location.radiusKm = 150.0;
  people.structuredFilters.camera.make.reset();

  // Few matches spread over the whole library (videos of one camera model, one item in 70): the
  // query reads every row in the candidate order to find them, its worst case.
  query::QueryPlan rare;
  rare.structuredFilters.file.mediaType = "video";
  rare.structuredFilters.camera.model = "model 3";
  rare.limit = 100;

  // "photos from 2019", at the default number of results.
  query::QueryPlan year;
  year.structuredFilters.dateRange.after = "2019-01-01T00:00:00";
  year.structuredFilters.dateRange.before = "2019-12-31T23:59:59";
  year.structuredFilters.file.mediaType = "image";

  // "photos of sunsets": every photo scored against one term.
  query::QueryPlan everyPhoto;
  everyPhoto.structuredFilters.file.mediaType = "image";
  everyPhoto.semanticQueries = {query::SemanticQuery{"sunset", query::SemanticMode::optional}};

  // "photos": a broad structured filter without terms, ranked by its rows alone.
  query::QueryPlan photos;
  photos.structuredFilters.file.mediaType = "image";

  // Once with the library's private folder, once with it made an ordinary folder: without any
  // private folder the query leaves out the per-row folder test.
  const qint64 privateFolder = *db->listScanFolders().back().id;
  for (const bool withPrivate : {true, false}) {
    db->setScanFolderPrivate(privateFolder, withPrivate);
    std::printf("%s\n", withPrivate ? "with one private folder:" : "without a private folder:");
    std::size_t newest = 0;
    const double newestMs = medianMs(9, [&] {
      newest = IntelligenceExecutionEngine::_runStep1Sql(*db, query::QueryPlan{}, {}, withPrivate ? LibraryPart::publicPart : LibraryPart::wholeLibrary).size();
    });
    std::printf("  reference: the candidate query of the empty plan (every row, in candidate order, %zu): %.1f ms\n", newest,
                newestMs);
    for (const auto& [name, p] : {std::pair{"A (dates, make, media type, 2 semantic terms, 2 caption words, 1 transcript word)", &plan},
                                  std::pair{"B (as A without the make, with a person and a 150 km circle)", &people},
                                  std::pair{"C (videos of one camera model: few matches, spread thin)", &rare},
                                  std::pair{"D (photos from 2019, 20 shown)", &year},
                                  std::pair{"E (every photo, 1 semantic term, 20 shown)", &everyPhoto},
                                  std::pair{"F (every photo, no term, 20 shown)", &photos}}) {
      const LibraryPart part = withPrivate ? LibraryPart::publicPart : LibraryPart::wholeLibrary;
      std::size_t candidates = 0;
      const double candidateMs = medianMs(9, [&] { candidates = IntelligenceExecutionEngine::_runStep1Sql(*db, *p, {}, part).size(); });
      // The same predicate asked for the ids alone.
      const CandidateQuery candidateQuery = buildCandidateQuery(*p, {}, part);
      const QString plainSql =
          QStringLiteral("SELECT m.id") + candidateQuery.sql.mid(candidateQuery.sql.indexOf(QStringLiteral(" FROM media m")));
      std::size_t plainRows = 0;
      const double plainMs = medianMs(9, [&] {
        plainRows = 0;
        db->visitRows(plainSql, candidateQuery.parameters, [&](const Statement&) { ++plainRows; });
      });
      std::size_t ranked = 0;
      qint64 total = 0;
      const auto runEngine = [&] {
        const IntelligenceResult result = zentu::testing::awaitTask(engine.execute(*p));
        ranked = result.photos.size();
        total = result.totalMatches.value_or(0);
      };
      runEngine();  // warm-up
      std::vector<double> runs;
      for (int i = 0; i < 9; ++i) runs.push_back(elapsedMs(runEngine));
      std::sort(runs.begin(), runs.end());
      const double engineMs = runs[runs.size() / 2];
      const double worstMs = runs.back();
      std::printf("  plan %s:\n", name);
      std::printf("    plain SQL of the same predicate: %.1f ms, %zu rows\n", plainMs, plainRows);
      std::printf("    candidate reading alone: %.1f ms, %zu candidates\n", candidateMs, candidates);
      std::printf("    candidate query to ranked list: %.1f ms (worst %.1f ms), %zu shown of %lld matches (goal: "
                  "median under 50 ms, worst under 150 ms)\n",
                  engineMs, worstMs, ranked, static_cast<long long>(total));
    }
  }
  db->setScanFolderPrivate(privateFolder, true);
  std::printf("(each figure the median of 9 runs)\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return runReportingFailures([&] { run(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString()); });
}
