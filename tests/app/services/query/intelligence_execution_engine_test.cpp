// SPDX-License-Identifier: GPL-3.0-or-later
// The engine over a real library in a temporary folder, with the real search service scoring
// stored vectors against fixed query vectors.

#include "app/services/query/intelligence_execution_engine.h"

#include "app/models/utf8_texts.h"
#include "app/services/library/database_service.h"
#include "app/services/library/library_reader.h"
#include "app/services/query/candidate_query.h"
#include "app/services/query/result_ranking.h"
#include "app/services/query/search_service.h"
#include "app/utils/app_folders.h"
#include "app/utils/clock.h"
#include "support/await_task.h"
#include "support/manual_timer_source.h"
#include "search_library_support.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

namespace zentu {
namespace {

using testing::awaitTask;
using testing::EncoderFailure;

constexpr qint64 kCreated = 1'700'000'000;
const QString kOpen = QStringLiteral("/photos/open");
const QString kSecret = QStringLiteral("/photos/secret");

// Vectors are 4 values wide; each query is a unit axis, so a row scores its value on that axis.
std::vector<float> axis(int k) {
  std::vector<float> v(4, 0.0f);
  v[static_cast<std::size_t>(k)] = 1.0f;
  return v;
}

class ExecutionEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_dir.isValid());
    const AppFolders folders(_dir.path());
    db = awaitTask(DatabaseService::open(folders, _clock));
    for (const auto& [path, isPrivate] : {std::pair{kOpen, false}, std::pair{kSecret, true}}) {
      ScanFolder folder;
      folder.path = path;
      folder.addedAt = kCreated;
      folder.isPrivate = isPrivate;
      db->insertScanFolder(folder);
    }
    queryAxes = {{QStringLiteral("beach"), 0}, {QStringLiteral("sunset"), 1}, {QStringLiteral("dog"), 2},
                 {QStringLiteral("party"), 3}};
  }

  struct Media {
    QString name;
    bool video = false;
    bool secret = false;
    std::optional<qint64> dateTaken;
    std::optional<qint64> fileCreatedAt;
    std::optional<double> latitude, longitude;
    std::optional<QString> colors;
    // Scores against the four query axes; absent for an item without a vector.
    std::optional<std::vector<float>> vector;
  };

  qint64 add(const Media& media) {
    MediaItem item;
    item.filePath = (media.secret ? kSecret : kOpen) + u'/' + media.name + (media.video ? QStringLiteral(".mov") : QStringLiteral(".jpg"));
    item.fileHash = QStringLiteral("%1").arg(++_hashes, 64, 16, QChar(u'0'));
    item.mediaType = media.video ? QStringLiteral("video") : QStringLiteral("image");
    item.indexedAt = kCreated;
    item.metadata.dateTaken = media.dateTaken ? media.dateTaken : std::optional<qint64>(kCreated - _hashes * 60);
    item.metadata.fileCreatedAt = media.fileCreatedAt;
    item.metadata.latitude = media.latitude;
    item.metadata.longitude = media.longitude;
    item.metadata.dominantColors = media.colors;
    const qint64 id = db->insertMedia(item);
    if (media.vector) testing::storeSearchVector(*db, id, *media.vector, kCreated);
    names[id] = media.name.toStdString();
    return id;
  }

  qint64 addScored(const QString& name, std::vector<float> vector, bool video = false) {
    return add(Media{.name = name, .video = video, .vector = std::move(vector)});
  }

  void namePerson(const QString& name, const std::vector<qint64>& mediaIds) {
    testing::namePerson(*db, name, mediaIds, kCreated);
  }

  IntelligenceExecutionEngine& engine() {
    if (!_engine) {
      QueryEncoder encoder = [this](QString query) -> QCoro::Task<std::vector<float>> {
        encoded.push_back(query.toStdString());
        if (beforeEncoded) beforeEncoded();
        const auto found = queryAxes.find(query);
        if (found == queryAxes.end()) throw EncoderFailure("no vector for " + query.toStdString());
        std::vector<float> vector = axis(found->second);
        co_return vector;
      };
      search = awaitTask(SearchService::load(*db, std::move(encoder), timers));
      // As on Home: the library is read through a reader of its own, off the calling thread.
      reader = std::make_unique<LibraryReader>(db->path(), _clock);
      _engine = std::make_unique<IntelligenceExecutionEngine>(*db, *search, reader.get());
    }
    return *_engine;
  }

  IntelligenceResult run(const query::QueryPlan& plan) { return awaitTask(engine().execute(plan)); }

  std::vector<std::string> namesOf(const IntelligenceResult& result) {
    std::vector<std::string> out;
    for (const RankedPhoto& photo : result.photos) out.push_back(names.at(photo.mediaId));
    return out;
  }
  std::map<std::string, double> scoresOf(const IntelligenceResult& result) {
    std::map<std::string, double> out;
    for (const RankedPhoto& photo : result.photos) out[names.at(photo.mediaId)] = photo.score;
    return out;
  }

  QTemporaryDir _dir;
  SystemClock _clock;
  std::unique_ptr<DatabaseService> db;
  testing::ManualTimerSource timers;
  std::unique_ptr<SearchService> search;
  std::unique_ptr<LibraryReader> reader;
  std::unique_ptr<IntelligenceExecutionEngine> _engine;
  std::map<QString, int> queryAxes;
  std::vector<std::string> encoded;
  std::function<void()> beforeEncoded;
  std::map<qint64, std::string> names;
  qint64 _hashes = 0;
};

using Names = std::vector<std::string>;

TEST_F(ExecutionEngineTest, ImplicitClustersThatEmptyTheAnswerAreDropped) {
  const qint64 dogPhoto = add(Media{.name = "dog photo"});
  add(Media{.name = "video", .video = true});
  add(Media{.name = "photo"});
  const qint64 dog = db->insertEntityCluster(QStringLiteral("animal"), QStringLiteral("dog"), std::nullopt, 1,
                                             dogPhoto, kCreated);
  db->linkMediaEntityCluster(dogPhoto, dog);

  // "puppies" names the dog cluster: its members are the candidates, each with the full caption bonus.
  query::QueryPlan plan;
  plan.captionSearchTerms = {"puppies"};
  EXPECT_EQ(scoresOf(run(plan)), (std::map<std::string, double>{{"dog photo", 0.03}}));

  // Among the videos the cluster finds nothing: the plan runs as if the words named no cluster.
  plan.structuredFilters.file.mediaType = "video";
  EXPECT_EQ(scoresOf(run(plan)), (std::map<std::string, double>{{"video", 0.0}}));
}

TEST_F(ExecutionEngineTest, EveryNamedPersonMustBeOnTheItem) {
  const qint64 both = add(Media{.name = "both"});
  const qint64 anna = add(Media{.name = "anna"});
  const qint64 ben = add(Media{.name = "ben"});
  const qint64 remote = add(Media{.name = "ben here, anna named elsewhere"});
  namePerson(QStringLiteral("Anna"), {both, anna});
  namePerson(QStringLiteral("Ben"), {both, ben, remote});
  db->rawSelect(QStringLiteral("INSERT INTO remote_person_media (name, media_id) VALUES (?, ?)"),
                {QStringLiteral("ANNA"), remote});
  query::QueryPlan plan;
  plan.structuredFilters.people.clusterNames = std::vector<std::string>{"anna", "Ben"};
  EXPECT_EQ(namesOf(run(plan)), (Names{"both", "ben here, anna named elsewhere"}));
}

TEST_F(ExecutionEngineTest, CirclesFindWhatLiesInside) {
  // At 60 degrees a degree of longitude is half as long as at the equator.
  const double kmPerLonDegreeAt60 = 6371.0 * M_PI / 180.0 * 0.5;
  add(Media{.name = "9 km east", .latitude = 60.0, .longitude = 10.0 + 9.0 / kmPerLonDegreeAt60});
  add(Media{.name = "11 km east", .latitude = 60.0, .longitude = 10.0 + 11.0 / kmPerLonDegreeAt60});
  add(Media{.name = "no position"});
  // 996 km from (60, 10), north-east: beyond the box of arc / cos(latitude), inside the circle.
  add(Media{.name = "far north-east", .latitude = 61.25, .longitude = 28.15});
  add(Media{.name = "across the date line", .latitude = 0.0, .longitude = -179.99});

  query::QueryPlan plan;
  plan.structuredFilters.location.latitude = 60.0;
  plan.structuredFilters.location.longitude = 10.0;
  plan.structuredFilters.location.radiusKm = 10.0;
  EXPECT_EQ(namesOf(run(plan)), Names{"9 km east"});
  plan.structuredFilters.location.radiusKm = 1000.0;
  EXPECT_EQ(namesOf(run(plan)), (Names{"9 km east", "11 km east", "far north-east"}));

  plan.structuredFilters.location.latitude = 0.0;
  plan.structuredFilters.location.longitude = 179.99;
  plan.structuredFilters.location.radiusKm = 5.0;
  EXPECT_EQ(namesOf(run(plan)), Names{"across the date line"});
}

TEST_F(ExecutionEngineTest, ColoursFilterWithoutTermsAndScoreWithThem) {
  add(Media{.name = "red", .colors = QStringLiteral(R"(["#ff0000","#808080"])"), .vector = std::vector<float>{0.5f, 0, 0, 0}});
  add(Media{.name = "blue", .colors = QStringLiteral(R"(["#0000ff"])"), .vector = std::vector<float>{0.5f, 0, 0, 0}});
  add(Media{.name = "no colours", .vector = std::vector<float>{0.5f, 0, 0, 0}});
  query::QueryPlan plan;
  plan.structuredFilters.color.colors = {"red"};
  EXPECT_EQ(namesOf(run(plan)), Names{"red"});

  plan.semanticQueries = {query::SemanticQuery{"beach", query::SemanticMode::optional}};
  const auto scores = scoresOf(run(plan));
  ASSERT_EQ(scores.size(), 3u);
  EXPECT_NEAR(scores.at("red"), 0.7 * 0.5 + 0.04, 1e-6);
  EXPECT_NEAR(scores.at("blue"), 0.7 * 0.5, 1e-6);
  EXPECT_NEAR(scores.at("no colours"), 0.7 * 0.5, 1e-6);
}

TEST_F(ExecutionEngineTest, DateBoundsReadAsStoredCaptureTimes) {
  constexpr qint64 kMarch10Utc = 1'710'028'800;  // 2024-03-10T00:00:00 read as UTC
  add(Media{.name = "midnight", .dateTaken = kMarch10Utc});
  add(Media{.name = "a second after", .dateTaken = kMarch10Utc + 1});
  add(Media{.name = "evening before", .dateTaken = kMarch10Utc - 3600});
  add(Media{.name = "undated", .dateTaken = std::nullopt, .fileCreatedAt = kMarch10Utc - 10});
  db->rawSelect(QStringLiteral("UPDATE media SET date_taken = NULL WHERE file_path LIKE '%undated%'"));
  query::QueryPlan plan;
  plan.structuredFilters.dateRange.before = "2024-03-10";
  EXPECT_EQ(namesOf(run(plan)), (Names{"midnight", "evening before"}));
  plan.structuredFilters.dateRange.before.reset();
  plan.structuredFilters.dateRange.after = "2024-03-10T00:00:00";
  EXPECT_EQ(namesOf(run(plan)), (Names{"a second after", "midnight"}));
}

TEST_F(ExecutionEngineTest, EveryMatchIsACandidateNewestFirstAndCanBeReached) {
  db->runInTransaction([&] {
    for (int i = 0; i < 2100; ++i) {
      // Every third item has no capture date and is placed by its file time.
      const bool dated = i % 3 != 0;
      add(Media{.name = QStringLiteral("item %1").arg(i),
                .dateTaken = dated ? std::optional<qint64>(kCreated + i) : std::nullopt,
                .fileCreatedAt = kCreated + i});
    }
  });
  db->rawSelect(QStringLiteral("UPDATE media SET date_taken = NULL WHERE id % 3 = 1"));
  const std::vector<Candidate> candidates = IntelligenceExecutionEngine::_runStep1Sql(*db, query::QueryPlan{}, {}, LibraryPart::publicPart);
  ASSERT_EQ(candidates.size(), 2100u);
  EXPECT_EQ(names.at(candidates.front().id), "item 2099");
  EXPECT_EQ(names.at(candidates.back().id), "item 0");

  // The answer holds as many as the plan asks for and counts them all when it reads them all;
  // when it stops at its first, the count says that more exist.
  query::QueryPlan plan;
  plan.limit = 5000;
  const IntelligenceResult all = run(plan);
  EXPECT_EQ(all.photos.size(), 2100u);
  EXPECT_EQ(all.totalMatches, 2100);
  EXPECT_EQ(names.at(all.photos.back().mediaId), "item 0");
  plan.limit = 300;
  const IntelligenceResult first = run(plan);
  EXPECT_EQ(first.photos.size(), 300u);
  EXPECT_EQ(first.totalMatches, 301);
  plan.limit = 2100;
  EXPECT_EQ(run(plan).totalMatches, 2100) << "nothing beyond the last";
}

// A plan without semantic, caption or transcript terms keeps only the first of its ranking while
// it reads its matches. Over a table of such plans (every sort both ways, limits below, at and
// above the number of matches, each kind of filter), its answer is the one of the plain road
// that reads every match in candidate order and ranks them all: the same ids, in the same order,
// with the same scores and the same count.
TEST_F(ExecutionEngineTest, PlansRankedByTheirRowsAnswerAsWhenEveryMatchIsRanked) {
  const qint64 cluster = db->insertEntityCluster(QStringLiteral("object"), QStringLiteral("kite"), std::nullopt, 1,
                                                 std::nullopt, kCreated);
  std::vector<qint64> people;
  db->runInTransaction([&] {
    for (int i = 0; i < 60; ++i) {
      // Few distinct capture times, sizes and sharpness values, so that ties are many.
      const qint64 id = add(Media{.name = QStringLiteral("item %1").arg(i),
                                  .video = i % 4 == 0,
                                  .secret = i % 13 == 5,
                                  .dateTaken = i % 5 == 2 ? std::nullopt : std::optional<qint64>(kCreated - (i % 9) * 86'400),
                                  .fileCreatedAt = kCreated - (i % 7) * 86'400,
                                  .latitude = i % 3 == 0 ? std::optional(60.0 + (i % 4) * 0.01) : std::nullopt,
                                  .longitude = i % 3 == 0 ? std::optional(10.0) : std::nullopt,
                                  .colors = i % 2 ? std::optional(QStringLiteral(R"(["#ff0000"])")) : std::nullopt});
      db->rawSelect(QStringLiteral("UPDATE media SET file_size = ?, blur_score = ?, capture_kind = ? WHERE id = ?"),
                    {static_cast<qint64>(1000 * (i % 6)), i % 8 == 3 ? SqlValue{} : SqlValue{(i % 5) * 10.0},
                     i % 6 == 1 ? SqlValue{QStringLiteral("screenshot")} : SqlValue{QStringLiteral("photo")}, id});
      if (i % 3 == 1) people.push_back(id);
      if (i % 2 == 0) db->linkMediaEntityCluster(id, cluster);
    }
  });
  db->rawSelect(QStringLiteral("UPDATE media SET date_taken = NULL WHERE file_path LIKE '% 2.jpg' OR file_path LIKE '% 7.jpg'"));
  // Texts as capture times: SQLite orders them by their text, candidate order by their ids.
  db->rawSelect(QStringLiteral("UPDATE media SET date_taken = 'soon' WHERE file_path LIKE '%item 17.jpg'"));
  db->rawSelect(QStringLiteral("UPDATE media SET date_taken = 'later' WHERE file_path LIKE '%item 23.jpg'"));
  namePerson(QStringLiteral("Anna"), people);

  std::vector<std::pair<std::string, query::QueryPlan>> filters{{"every item", query::QueryPlan{}}};
  const auto filtered = [&](const char* name, const std::function<void(query::StructuredFilters&)>& set) {
    query::QueryPlan plan;
    set(plan.structuredFilters);
    filters.emplace_back(name, plan);
  };
  filtered("videos", [](query::StructuredFilters& f) { f.file.mediaType = "video"; });
  filtered("a week", [](query::StructuredFilters& f) {
    f.dateRange.after = "2023-11-07";
    f.dateRange.before = "2023-11-12";
  });
  filtered("a person", [](query::StructuredFilters& f) { f.people.clusterNames = std::vector<std::string>{"Anna"}; });
  filtered("a named cluster", [&](query::StructuredFilters& f) { f.entityClusters.clusterIds = std::vector<std::int64_t>{cluster}; });
  filtered("a circle", [](query::StructuredFilters& f) {
    f.location.latitude = 60.0;
    f.location.longitude = 10.0;
    f.location.radiusKm = 1.5;
  });
  filtered("a colour", [](query::StructuredFilters& f) { f.color.colors = {"red"}; });
  filtered("nothing matches", [](query::StructuredFilters& f) { f.camera.make = "none"; });

  int compared = 0;
  for (const auto& [filter, base] : filters) {
    for (const query::SortBy by : {query::SortBy::relevance, query::SortBy::date, query::SortBy::fileSize, query::SortBy::blurScore}) {
      for (const query::SortOrder order : {query::SortOrder::desc, query::SortOrder::asc}) {
        for (const qint64 limit : {0, 1, 7, 200}) {
          query::QueryPlan plan = base;
          plan.sort.by = by;
          plan.sort.order = order;
          plan.limit = limit;
          ASSERT_TRUE(ranksByRowAlone(plan));
          // The plain road: every match, in candidate order, ranked.
          const std::vector<Candidate> all = IntelligenceExecutionEngine::_runStep1Sql(*db, plan, {}, LibraryPart::publicPart);
          std::vector<qint64> allIds;
          for (const Candidate& candidate : all) allIds.push_back(candidate.id);
          const RankedCandidates expected = mergeAndRank(
              all, IntelligenceExecutionEngine::_runStep3CaptionBonus(*db, plan, allIds, {}, LibraryPart::publicPart), {}, plan, {}, {});

          const IntelligenceResult answer = run(plan);
          const std::string what = filter + ", sort " + std::to_string(static_cast<int>(by)) + " " +
                                   std::to_string(static_cast<int>(order)) + ", limit " + std::to_string(limit);
          ASSERT_EQ(answer.photos.size(), expected.photos.size()) << what;
          for (std::size_t i = 0; i < expected.photos.size(); ++i) {
            EXPECT_EQ(answer.photos[i].mediaId, expected.photos[i].mediaId) << what << ", place " << i;
            EXPECT_EQ(answer.photos[i].score, expected.photos[i].score) << what << ", place " << i;
          }
          // The count is every match's, or, when the read stopped at the first, more than
          // were shown: either way more exist exactly while it exceeds what was shown.
          const auto shown = static_cast<qint64>(answer.photos.size());
          ASSERT_TRUE(answer.totalMatches) << what;
          EXPECT_EQ(*answer.totalMatches > shown, expected.total > shown) << what;
          EXPECT_LE(*answer.totalMatches, expected.total) << what;
          EXPECT_TRUE(*answer.totalMatches == expected.total || *answer.totalMatches > shown)
              << what << ": " << *answer.totalMatches << " of " << expected.total;
          ++compared;
        }
      }
    }
  }
  EXPECT_EQ(compared, 8 * 4 * 2 * 4);
}

// Each candidate keeps only what ranking reads of its row, as SQLite holds the row's values,
// whatever their kind; the candidate order is SQLite's for the capture time, newest first.
TEST_F(ExecutionEngineTest, CandidatesKeepWhatRankingReadsOfValuesOfAnyKind) {
  const qint64 older = add(Media{.name = "older", .dateTaken = kCreated});
  const qint64 newer = add(Media{.name = "newer", .dateTaken = kCreated + 1});
  const qint64 textTime = add(Media{.name = "text time"});
  const qint64 bytesTime = add(Media{.name = "bytes time"});
  const qint64 noTime = add(Media{.name = "no time"});
  const auto set = [&](const char* assignments, qint64 id) {
    db->rawSelect(QStringLiteral("UPDATE media SET %1 WHERE id = ?").arg(QString::fromUtf8(assignments)), {id});
  };
  set("date_taken = 150.9, file_size = 'big', blur_score = 3, media_type = 'video', capture_kind = 'screenshot'", older);
  set("file_size = 2.5, blur_score = 'sharp', media_type = CAST('video' AS BLOB), capture_kind = 'photo'", newer);
  set("date_taken = 'in 2024', blur_score = NULL", textTime);
  set("date_taken = CAST('in 2024' AS BLOB)", bytesTime);
  set("date_taken = NULL, file_created_at = NULL, file_size = 7", noTime);

  const std::vector<Candidate> candidates = IntelligenceExecutionEngine::_runStep1Sql(*db, query::QueryPlan{}, {}, LibraryPart::publicPart);
  std::vector<qint64> order;
  for (const Candidate& candidate : candidates) order.push_back(candidate.id);
  EXPECT_EQ(order, (std::vector<qint64>{bytesTime, textTime, newer, older, noTime}));

  const auto of = [&](qint64 id) {
    return *std::find_if(candidates.begin(), candidates.end(), [id](const Candidate& c) { return c.id == id; });
  };
  const Candidate a = of(older);
  EXPECT_EQ(a.dateTaken, 150);
  EXPECT_EQ(a.fileSize, 0);
  EXPECT_EQ(a.blurScore, 3.0);
  EXPECT_TRUE(a.video);
  EXPECT_TRUE(a.screenshot);
  const Candidate b = of(newer);
  EXPECT_EQ(b.dateTaken, kCreated + 1);
  EXPECT_EQ(b.fileSize, 2);
  EXPECT_TRUE(std::isinf(b.blurScore));
  EXPECT_FALSE(b.video) << "bytes are no text";
  EXPECT_FALSE(b.screenshot);
  EXPECT_EQ(of(textTime).dateTaken, 0);
  EXPECT_TRUE(std::isinf(of(textTime).blurScore));
  EXPECT_EQ(of(noTime).dateTaken, 0);
  EXPECT_EQ(of(noTime).fileSize, 7);
}

// A plan that matches most of a large library reads every match: the folders that decide the
// part of the library are read once for the whole query, never once per row.
TEST_F(ExecutionEngineTest, ThePartOfTheLibraryIsDecidedOncePerQuery) {
  query::QueryPlan plan;
  plan.structuredFilters.dateRange.after = "2016-01-01T00:00:00";
  plan.structuredFilters.file.mediaType = "image";
  for (const LibraryPart part : {LibraryPart::publicPart, LibraryPart::privatePart}) {
    const CandidateQuery query = buildCandidateQuery(plan, {}, part);
    QStringList steps;
    for (const SqlRow& row : db->rawSelect(QStringLiteral("EXPLAIN QUERY PLAN ") + query.sql, query.parameters)) {
      steps << *row.text(QStringLiteral("detail"));
    }
    SCOPED_TRACE(steps.join(QStringLiteral(" | ")).toStdString());
    EXPECT_FALSE(steps.join(u' ').contains(QStringLiteral("CORRELATED")));
    EXPECT_TRUE(steps.join(u' ').contains(QStringLiteral("idx_media_path")));
  }
}

// A plan that matches a large share of the library reads its candidates, the capture time with
// them, from a capture-order index alone: no match is sought in the wide table (at a million
// items that read was most of such a search). The count of a plan's matches reads the same.
TEST_F(ExecutionEngineTest, BroadPlansReadTheirCandidatesFromAnIndexAlone) {
  struct Case {
    const char* name;
    std::function<void(query::QueryPlan&)> shape;
    FilterShares shares;
  };
  const Case cases[] = {
      {"words alone", [](query::QueryPlan&) {}, {}},
      {"a common type", [](query::QueryPlan& p) { p.structuredFilters.file.mediaType = "image"; }, {}},
      {"a rare type", [](query::QueryPlan& p) { p.structuredFilters.file.mediaType = "video"; },
       FilterShares{.rareMediaType = true}},
      {"a month", [](query::QueryPlan& p) { p.structuredFilters.dateRange.months = {7}; }, {}},
      {"a year", [](query::QueryPlan& p) {
         p.structuredFilters.dateRange.after = "2019-01-01T00:00:00";
         p.structuredFilters.dateRange.before = "2019-12-31T23:59:59";
       }, {}},
  };
  for (const Case& c : cases) {
    query::QueryPlan plan;
    c.shape(plan);
    for (const LibraryPart part : {LibraryPart::wholeLibrary, LibraryPart::publicPart}) {
      const CandidateQuery query = buildCandidateQuery(plan, {}, part, c.shares);
      for (const QString& sql : {query.sql, query.sql + QStringLiteral(" ORDER BY capture_time DESC, m.id DESC"),
                                 QStringLiteral("SELECT COUNT(*)") + query.from}) {
        QStringList steps;
        for (const SqlRow& row : db->rawSelect(QStringLiteral("EXPLAIN QUERY PLAN ") + sql, query.parameters)) {
          steps << *row.text(QStringLiteral("detail"));
        }
        SCOPED_TRACE(std::string(c.name) + ": " + sql.toStdString());
        const QStringList ofMedia = steps.filter(QRegularExpression(QStringLiteral("^(SCAN|SEARCH) (m|media)\\b")));
        ASSERT_EQ(ofMedia.size(), 1) << steps.join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(ofMedia.front().contains(QStringLiteral(" USING COVERING INDEX idx_media_")))
            << ofMedia.front().toStdString();
      }
    }
  }
}

TEST_F(ExecutionEngineTest, RequiredAndOptionalTerms) {
  addScored(QStringLiteral("strong"), {0.05f, 0.30f, 0, 0});
  addScored(QStringLiteral("weak required"), {0.03f, 0.30f, 0, 0});
  add(Media{.name = "no vector"});
  query::QueryPlan plan;
  plan.semanticQueries = {query::SemanticQuery{"beach", query::SemanticMode::required},
                          query::SemanticQuery{"sunset", query::SemanticMode::optional}};
  auto scores = scoresOf(run(plan));
  ASSERT_EQ(scores.size(), 1u);
  EXPECT_NEAR(scores.at("strong"), 0.7 * 0.30, 1e-6);
  EXPECT_EQ(encoded, (std::vector<std::string>{"beach", "sunset"}));

  // Only optional terms: the item without a vector stays, ranked by its bonuses (none here).
  plan.semanticQueries[0].mode = query::SemanticMode::optional;
  scores = scoresOf(run(plan));
  ASSERT_EQ(scores.size(), 3u);
  EXPECT_EQ(scores.at("no vector"), 0.0);
}

TEST_F(ExecutionEngineTest, CaptionBonusTakesEachTermAsOnePhrase) {
  const qint64 cream = addScored(QStringLiteral("ice cream"), {0.2f, 0, 0, 0});
  const qint64 run_ = addScored(QStringLiteral("run together"), {0.2f, 0, 0, 0});
  const qint64 cafe = addScored(QStringLiteral("café"), {0.2f, 0, 0, 0});
  const qint64 quoted = addScored(QStringLiteral("quoted"), {0.2f, 0, 0, 0});
  db->updateCaption(cream, QStringLiteral("Two kids eating ice cream at the beach"));
  db->updateCaption(run_, QStringLiteral("An icecream van and ice on the road, cream walls"));
  db->updateCaption(cafe, QStringLiteral("A small café by the sea"));
  db->updateCaption(quoted, QStringLiteral("A sign that says \"ice\" OR cream"));
  query::QueryPlan plan;
  plan.semanticQueries = {query::SemanticQuery{"beach", query::SemanticMode::optional}};
  plan.captionSearchTerms = {"ice cream"};
  auto scores = scoresOf(run(plan));
  EXPECT_NEAR(scores.at("ice cream"), 0.7 * 0.2 + 0.7 * 0.03, 1e-6);
  EXPECT_NEAR(scores.at("run together"), 0.7 * 0.2, 1e-6);
  EXPECT_NEAR(scores.at("quoted"), 0.7 * 0.2, 1e-6);

  plan.captionSearchTerms = {"Café"};
  scores = scoresOf(run(plan));
  EXPECT_NEAR(scores.at("café"), 0.7 * 0.2 + 0.7 * 0.03, 1e-6);
  EXPECT_NEAR(scores.at("ice cream"), 0.7 * 0.2, 1e-6);

  // Words that could steer a full-text expression stay words of the phrase.
  plan.captionSearchTerms = {"\"ice\" OR cream", "NOT"};
  scores = scoresOf(run(plan));
  for (const auto& [name, score] : scores) EXPECT_NEAR(score, 0.7 * 0.2, 1e-6) << name;
}

TEST_F(ExecutionEngineTest, WordsReadInThePictureLiftItAsItsCaptionWould) {
  const qint64 receipt = addScored(QStringLiteral("receipt"), {0.2f, 0, 0, 0});
  const qint64 sign = addScored(QStringLiteral("sign"), {0.2f, 0, 0, 0});
  addScored(QStringLiteral("plain"), {0.2f, 0, 0, 0});
  const auto words = [](std::initializer_list<const char*> texts) {
    std::vector<RecognisedWord> list;
    for (const char* text : texts) list.push_back(RecognisedWord{QString::fromUtf8(text), 90, QRectF(0, 0, 0.1, 0.1)});
    return list;
  };
  db->storeRecognisedText(receipt, QStringLiteral("eng"), words({"INVOICE", "2023", "Total"}));
  db->storeRecognisedText(sign, QStringLiteral("eng"), words({"Harbour", "Bakery"}));
  query::QueryPlan plan;
  plan.semanticQueries = {query::SemanticQuery{"beach", query::SemanticMode::optional}};
  plan.captionSearchTerms = {"invoice", "2023"};
  auto scores = scoresOf(run(plan));
  EXPECT_NEAR(scores.at("receipt"), 0.7 * 0.2 + 0.7 * 0.03, 1e-6);
  EXPECT_NEAR(scores.at("sign"), 0.7 * 0.2, 1e-6);
  EXPECT_NEAR(scores.at("plain"), 0.7 * 0.2, 1e-6);

  // Every term must be among the words, as with a caption.
  plan.captionSearchTerms = {"invoice", "bakery"};
  scores = scoresOf(run(plan));
  for (const auto& [name, score] : scores) EXPECT_NEAR(score, 0.7 * 0.2, 1e-6) << name;
}

// A word written in the photo is found even where the picture model sees nothing of it, and the
// photo that holds the word more often ranks first; the private part's words stay private.
TEST_F(ExecutionEngineTest, WordsReadInThePictureSelectWhatARequiredTermMissesBestMatchFirst) {
  const auto words = [](const QString& text) {
    std::vector<RecognisedWord> list;
    for (const QString& word : text.split(u' ')) list.push_back(RecognisedWord{word, 90, QRectF(0, 0, 0.1, 0.1)});
    return list;
  };
  // The query scores each picture's first value; the floor of a required term is 0.04. The model
  // takes "looks like one" for a receipt, and sees nothing of the others.
  const qint64 twice = addScored(QStringLiteral("receipt twice"), {0.01f, 0, 0, 0});
  const qint64 once = addScored(QStringLiteral("receipt once"), {0.01f, 0, 0, 0});
  const qint64 noVector = add(Media{.name = QStringLiteral("receipt, no vector")});
  const qint64 secret = add(Media{.name = QStringLiteral("secret receipt"), .secret = true});
  addScored(QStringLiteral("looks like one"), {0.30f, 0, 0, 0});
  addScored(QStringLiteral("nothing"), {0.01f, 0, 0, 0});
  db->storeRecognisedText(twice, QStringLiteral("eng"), words(QStringLiteral("RECEIPT Coffee RECEIPT Total")));
  db->storeRecognisedText(once, QStringLiteral("eng"), words(QStringLiteral("Coffee receipt printed Total")));
  db->storeRecognisedText(noVector, QStringLiteral("eng"), words(QStringLiteral("Bakery receipt Harbour Total")));
  db->storeRecognisedText(secret, QStringLiteral("eng"), words(QStringLiteral("receipt")));
  queryAxes[QStringLiteral("receipt")] = 0;

  query::QueryPlan plan;
  plan.semanticQueries = {query::SemanticQuery{"receipt", query::SemanticMode::required}};
  plan.captionSearchTerms = {"receipt"};
  const IntelligenceResult result = run(plan);
  const Names found = namesOf(result);
  // The required term alone kept only "looks like one", the one picture above the floor.
  ASSERT_EQ(found.size(), 4u) << ::testing::PrintToString(found);
  EXPECT_EQ(found[0], "looks like one");
  EXPECT_EQ(found[1], "receipt twice");
  EXPECT_EQ(std::set<std::string>(found.begin() + 2, found.end()),
            (std::set<std::string>{"receipt once", "receipt, no vector"}));
  const auto scores = scoresOf(result);
  EXPECT_GT(scores.at("receipt twice"), scores.at("receipt once"));
  EXPECT_GT(scores.at("receipt once"), 0.0);
}

TEST_F(ExecutionEngineTest, SpokenWordsLiftVideos) {
  const qint64 video = addScored(QStringLiteral("video"), {0, 0, 0, 0.30f}, true);
  const qint64 silent = addScored(QStringLiteral("silent video"), {0, 0, 0, 0.30f}, true);
  addScored(QStringLiteral("photo"), {0, 0, 0, 0.30f});
  db->insertTranscriptSegments(video, {TranscriptSegmentInput{0, 2000, QStringLiteral("happy birthday to you"),
                                                              std::nullopt, std::nullopt}});
  db->insertTranscriptSegments(silent, {TranscriptSegmentInput{0, 2000, QStringLiteral("see you tomorrow"),
                                                               std::nullopt, std::nullopt}});
  query::QueryPlan plan;
  plan.semanticQueries = {query::SemanticQuery{"party", query::SemanticMode::optional}};
  plan.structuredFilters.transcript.searchTerms = {"birthday"};
  const auto result = run(plan);
  EXPECT_EQ(namesOf(result), (Names{"video", "silent video", "photo"}));
  const auto scores = scoresOf(result);
  EXPECT_NEAR(scores.at("video"), 0.38, 1e-6);
  EXPECT_NEAR(scores.at("silent video"), 0.21, 1e-6);
  EXPECT_NEAR(scores.at("photo"), 0.21, 1e-6);
}

TEST_F(ExecutionEngineTest, PrivateModeSearchesThePrivateFolders) {
  addScored(QStringLiteral("open beach"), {0.5f, 0, 0, 0});
  add(Media{.name = "secret beach", .secret = true, .vector = std::vector<float>{0.6f, 0, 0, 0}});
  add(Media{.name = "secret, no vector", .secret = true});
  query::QueryPlan plan;
  plan.semanticQueries = {query::SemanticQuery{"beach", query::SemanticMode::required}};
  EXPECT_EQ(namesOf(run(plan)), Names{"open beach"});

  awaitTask(search->setPrivateMode(true));
  EXPECT_EQ(namesOf(run(plan)), Names{"secret beach"});
  EXPECT_EQ(namesOf(run(query::QueryPlan{})), (Names{"secret beach", "secret, no vector"}));

  awaitTask(search->setPrivateMode(false));
  EXPECT_EQ(namesOf(run(query::QueryPlan{})), Names{"open beach"});

  // Once no folder is private, everything is public.
  for (const ScanFolder& folder : db->listScanFolders()) {
    if (folder.isPrivate) db->setScanFolderPrivate(*folder.id, false);
  }
  EXPECT_EQ(namesOf(run(query::QueryPlan{})), (Names{"open beach", "secret beach", "secret, no vector"}));
}

TEST_F(ExecutionEngineTest, LimitTiesAndWhatThePlanSaysOfItself) {
  db->runInTransaction([&] {
    for (int i = 0; i < 120; ++i) add(Media{.name = QStringLiteral("p%1").arg(i), .dateTaken = kCreated});
  });
  query::QueryPlan plan;
  plan.limit = 500;
  plan.interpretation = "Photos of everything";
  plan.unavailableDimensions = {"unnamed_person"};
  const auto result = run(plan);
  ASSERT_EQ(result.photos.size(), 120u);
  EXPECT_EQ(result.totalMatches, 120);
  // Equal scores and equal times: the newest rows by id first.
  EXPECT_EQ(result.photos.front().mediaId, 120);
  EXPECT_EQ(result.photos.back().mediaId, 1);
  EXPECT_EQ(result.interpretation, QString::fromStdString(plan.interpretation));
  EXPECT_EQ(result.unavailableDimensions, qtTexts(plan.unavailableDimensions));

  plan.limit = 0;
  const auto one = run(plan);
  EXPECT_EQ(one.photos.size(), 1u);
  EXPECT_EQ(one.totalMatches, 120);
}

// A capture kind few items hold is read through its own index, one most items hold in capture
// order; the kind's rarity is counted as the plan is read. Either way the plan finds its items,
// newest first.
TEST_F(ExecutionEngineTest, ACaptureKindFindsItsItemsWhetherRareOrCommon) {
  std::vector<qint64> ids;
  db->runInTransaction([&] {
    for (int i = 0; i < 40; ++i) ids.push_back(add(Media{.name = QStringLiteral("item %1").arg(i), .dateTaken = kCreated + i}));
  });
  for (std::size_t i = 0; i < ids.size(); ++i) {
    db->rawSelect(QStringLiteral("UPDATE media SET capture_kind = ? WHERE id = ?"),
                  {i == 3 || i == 17 ? QStringLiteral("screenshot") : QStringLiteral("photograph"), ids[i]});
  }
  query::QueryPlan plan;
  plan.limit = 10;
  plan.structuredFilters.file.captureKind = "screenshot";
  const IntelligenceResult rare = run(plan);
  EXPECT_EQ(namesOf(rare), (Names{"item 17", "item 3"}));
  EXPECT_EQ(rare.totalMatches, 2);

  plan.limit = 3;
  plan.structuredFilters.file.captureKind = "photograph";
  const IntelligenceResult common = run(plan);
  EXPECT_EQ(namesOf(common), (Names{"item 39", "item 38", "item 37"}));
  EXPECT_GT(common.totalMatches, 3);
}

// The plan's reads go through the reader's connection: an item the calling thread's store has
// added but not committed is not found, on either road (ranked by rows alone, or scored).
TEST_F(ExecutionEngineTest, ThePlanReadsTheLibraryThroughTheReader) {
  addScored(QStringLiteral("committed"), {0.5f, 0, 0, 0});
  query::QueryPlan scored;
  scored.semanticQueries = {query::SemanticQuery{"beach", query::SemanticMode::optional}};
  engine();
  db->runInTransaction([&] {
    add(Media{.name = "uncommitted"});
    ASSERT_EQ(db->countMediaIn(LibraryPart::wholeLibrary).items, 2);
    EXPECT_EQ(namesOf(run(query::QueryPlan{})), Names{"committed"});
    EXPECT_EQ(namesOf(run(scored)), Names{"committed"});
  });
}

// While the reader reads the candidates the part of the library shown may change: the plan
// starts again on the part shown now, never answering with the other part's items.
TEST_F(ExecutionEngineTest, APartSwitchedWhileTheLibraryIsReadStartsThePlanAgain) {
  addScored(QStringLiteral("open beach"), {0.5f, 0, 0, 0});
  add(Media{.name = "secret beach", .secret = true, .vector = std::vector<float>{0.6f, 0, 0, 0}});
  for (const bool scoredPlan : {false, true}) {
    SCOPED_TRACE(scoredPlan ? "scored" : "ranked by rows");
    query::QueryPlan plan;
    if (scoredPlan) plan.semanticQueries = {query::SemanticQuery{"beach", query::SemanticMode::required}};
    engine();
    awaitTask(search->setPrivateMode(false));
    // A read ahead in the reader's queue holds the plan's first read until the part has changed.
    std::promise<void> release;
    QCoro::Task<void> ahead = reader->read([held = release.get_future().share()](DatabaseService&) { held.wait(); });
    QCoro::Task<IntelligenceResult> answer = engine().execute(plan);
    awaitTask(search->setPrivateMode(true));
    release.set_value();
    awaitTask(std::move(ahead));
    EXPECT_EQ(namesOf(awaitTask(std::move(answer))), Names{"secret beach"});
  }
}

TEST_F(ExecutionEngineTest, EncoderFailuresPassOut) {
  addScored(QStringLiteral("photo"), {0.5f, 0, 0, 0});
  query::QueryPlan plan;
  plan.semanticQueries = {query::SemanticQuery{"unknown words", query::SemanticMode::required}};
  EXPECT_THROW(run(plan), EncoderFailure);
  // Without candidates nothing is encoded at all.
  plan.structuredFilters.trip.tripId = 12345;
  EXPECT_TRUE(run(plan).photos.empty());
}

TEST_F(ExecutionEngineTest, AnEngineGoneWhileScoringAnswersEmpty) {
  addScored(QStringLiteral("photo"), {0.5f, 0, 0, 0});
  query::QueryPlan plan;
  plan.semanticQueries = {query::SemanticQuery{"beach", query::SemanticMode::required},
                          query::SemanticQuery{"sunset", query::SemanticMode::optional}};
  plan.interpretation = "beach";
  IntelligenceExecutionEngine& doomed = engine();
  beforeEncoded = [this] { _engine.reset(); };
  const IntelligenceResult result = awaitTask(doomed.execute(plan));
  EXPECT_TRUE(result.photos.empty());
  EXPECT_EQ(result.interpretation, QStringLiteral("beach"));
  // The second term was never asked for.
  EXPECT_EQ(encoded, std::vector<std::string>{"beach"});
}

}  // namespace
}  // namespace zentu
