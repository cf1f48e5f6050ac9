// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/query/search_service.h"

#include "app/services/library/library_reader.h"

#include "app/services/library/database_service.h"
#include "app/services/library/sqlite_work_counter.h"
#include "app/services/query/visual_similarity.h"
#include "app/utils/clock.h"
#include "app/utils/worker_pool.h"
#include "support/await_task.h"
#include "support/manual_timer_source.h"
#include "search_library_support.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zentu {
namespace {

using testing::awaitTask;
using testing::EncoderFailure;

// Folders, items, vectors and people all get this one time, so no expected order in these tests
// can come from rows having been written at different times.
constexpr qint64 kCreated = 1'700'000'000;
// What makes a folder private is the flag set in SetUp, not its path. The paths still matter: an
// item belongs to a folder by how its file path begins, which the private mode test checks with a
// path that merely starts with the same letters.
const QString kPublicFolder = QStringLiteral("/library/open");
const QString kPrivateFolder = QStringLiteral("/library/secret");

// Rows are 4 values wide. The queries are unit axis vectors, so a row built by `scoring(s)`
// scores exactly s against the query "axis0", whatever else is in it.
std::vector<float> scoring(float score, float rest = 0.0f) { return {score, rest, 0.0f, 0.0f}; }
const std::vector<float> kAxis0{1.0f, 0.0f, 0.0f, 0.0f};

// Each test gets an empty library in a temporary folder and fills it through the add helpers
// before it calls load(), because a service sees rows stored later only after a reload. Time and
// query vectors are under the test's control: timers move by hand, and the encoder looks its
// answers up in `queryVectors`.
class SearchServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here ends SetUp, and the test body is then not run, so no test goes on with
    // a null `db`.
    ASSERT_TRUE(_dir.isValid());
    db = DatabaseService::_openAtSync(_dir.path() + QStringLiteral("/library.db"), _clock);
    ScanFolder open;
    open.path = kPublicFolder;
    open.addedAt = kCreated;
    db->insertScanFolder(open);
    ScanFolder secret;
    secret.path = kPrivateFolder;
    secret.addedAt = kCreated;
    secret.isPrivate = true;
    db->insertScanFolder(secret);
    queryVectors[QStringLiteral("axis0")] = kAxis0;
  }

  // The item has no vector yet. Tests use it alone for an item that the index must not hold, and
  // together with addRow for one that it must.
  qint64 addMedia(const QString& name, bool video = false, const QString& folder = kPublicFolder) {
    MediaItem item;
    item.filePath = folder + QLatin1Char('/') + name + (video ? QStringLiteral(".mov") : QStringLiteral(".jpg"));
    // The counter is written in hexadecimal and padded with zeros to 64 digits, so the first
    // item's hash is 63 zeros and a 1. Each item gets a hash of its own, and two items are not
    // taken for the same file.
    item.fileHash = QStringLiteral("%1").arg(++_hashes, 64, 16, QChar(u'0'));
    item.mediaType = video ? QStringLiteral("video") : QStringLiteral("image");
    item.indexedAt = kCreated;
    const qint64 id = db->insertMedia(item);
    // Expectations are written with names rather than ids, so each id is remembered here for
    // namesOf.
    names[id] = name.toStdString();
    return id;
  }

  // Several calls with different timestamps give one video several frames. The reload cases call
  // it a second time for a photo at timestamp 0 to replace its vector.
  void addRow(qint64 mediaId, const std::vector<float>& vector, qint64 timestampMs = 0) {
    testing::storeSearchVector(*db, mediaId, vector, kCreated, timestampMs);
  }

  qint64 addPhoto(const QString& name, float score, const QString& folder = kPublicFolder) {
    const qint64 id = addMedia(name, false, folder);
    addRow(id, scoring(score));
    return id;
  }

  // The member hides the shared helper of the same name, which is why the call inside is
  // qualified. The items need no vector: some tests name a person on an item without one on
  // purpose.
  void namePerson(const QString& name, const std::vector<qint64>& mediaIds) {
    testing::namePerson(*db, name, mediaIds, kCreated);
  }

  // Stores one segment of two seconds: a start of 12'000 gives 12'000 to 14'000 ms. The two
  // optional fields stay unset.
  void addTranscript(qint64 mediaId, qint64 startMs, const QString& text) {
    db->insertTranscriptSegments(mediaId, {TranscriptSegmentInput{startMs, startMs + 2'000, text, std::nullopt,
                                                                  std::nullopt}});
  }

  // Builds a new service from what the library holds at this moment. It may be called more than
  // once in a test, for instance to compare a long-lived service with a fresh one. The services
  // share the encoder's counter and hook, the timers and the reader.
  std::unique_ptr<SearchService> load() {
    // `this` is captured, so query vectors and the hook may still be set after the service is
    // loaded. The query is taken by value, which puts a copy into the coroutine's own frame.
    QueryEncoder encoder = [this](QString query) -> QCoro::Task<std::vector<float>> {
      // Counted before the lookup, so a query that fails to encode counts as well. Tests that
      // expect 0 thereby show that the encoder was not even asked.
      ++encodeCount;
      // Runs at the point where a search has begun but has no query vector yet, which lets a test
      // change the service in between.
      if (beforeEncoded) beforeEncoded();
      const auto found = queryVectors.find(query);
      if (found == queryVectors.end()) throw EncoderFailure("no vector for " + query.toStdString());
      // Copied first: co_return of a map element would move it out of the map.
      std::vector<float> vector = found->second;
      co_return vector;
    };
    // awaitTask turns the task into a plain value and passes on what it throws, so a library that
    // cannot be loaded makes this helper throw too.
    return awaitTask(SearchService::load(*db, std::move(encoder), timers, &reader()));
  }

  // As in the program: searches read the index and the library on the reader's thread.
  LibraryReader& reader() {
    // Made on first use, because the database has a path only once SetUp has opened it. All
    // services of a test share this one reader, so a read that a test puts in its queue also holds
    // back their searches.
    if (!_reader) _reader = std::make_unique<LibraryReader>(db->path(), _clock);
    return *_reader;
  }

  std::vector<std::string> namesOf(const std::vector<SearchResult>& results) {
    std::vector<std::string> out;
    // `at` throws for an id that addMedia did not hand out, where the index operator would quietly
    // add an empty name.
    for (const SearchResult& r : results) out.push_back(names.at(r.mediaId));
    return out;
  }

  // The defaults cut as little as possible: both kinds of media, the loosest sensitivity and a
  // limit above the item count of most small libraries here. Tests about cuts pass their own
  // values.
  std::vector<SearchResult> search(SearchService& service, const QString& query,
                                   const QString& scope = QStringLiteral("all"),
                                   SearchSensitivity sensitivity = SearchSensitivity::looselyRelated,
                                   qint64 limit = 50) {
    return awaitTask(service.search(query, scope, sensitivity, limit));
  }

  // Members are destroyed in reverse order, so the reader goes first, then the database, and the
  // folder that holds the file goes last. Moving this declaration below `db` would remove the
  // folder under an open database.
  QTemporaryDir _dir;
  ManualClock _clock;
  std::unique_ptr<DatabaseService> db;
  // Stands still until a test advances it, so a scheduled reload fires at an exact millisecond and
  // not by real waiting.
  testing::ManualTimerSource timers;
  std::map<QString, std::vector<float>> queryVectors;
  std::map<qint64, std::string> names;
  int encodeCount = 0;
  // Empty unless a test sets it. While set, it runs on each encoding and not just on the first.
  std::function<void()> beforeEncoded;

 private:
  int _hashes = 0;
  std::unique_ptr<LibraryReader> _reader;
};

// ---- ranking and the cut per sensitivity

struct RankingCase {
  // Becomes the last part of the test's name, so it must be unique within the suite and made of
  // letters, digits and underscores.
  const char* name;
  std::vector<float> scores;  // one photo each, named p0, p1, ... in insertion order
  SearchSensitivity sensitivity;
  QString scope;
  qint64 limit;
  // Names in the order the search must return them, best first. The comparison covers order and
  // length, so one result too many fails as well.
  std::vector<std::string> expected;
};

// The plain fixture has no parameter, so the interface is mixed in here and the tests without
// cases can go on using the fixture alone.
class SearchRankingTest : public SearchServiceTest, public ::testing::WithParamInterface<RankingCase> {};

TEST_P(SearchRankingTest, RanksAndCuts) {
  const RankingCase& c = GetParam();
  for (std::size_t i = 0; i < c.scores.size(); ++i) addPhoto(QStringLiteral("p%1").arg(i), c.scores[i]);
  auto service = load();
  const std::vector<SearchResult> results = search(*service, QStringLiteral("axis0"), c.scope, c.sensitivity, c.limit);
  EXPECT_EQ(namesOf(results), c.expected);
  for (const SearchResult& r : results) {
    // A photo's row is stored with timestamp 0, yet its result must carry no frame time at all,
    // not a time of 0.
    EXPECT_FALSE(r.frameTimestampMs) << names[r.mediaId];
    EXPECT_FALSE(r.transcriptSnippet);
  }
}

const std::vector<float> kLadder{0.20f, 0.30f, 0.12f, 0.29f, 0.26f};  // p1 p3 p4 p0 p2 by score

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchRankingTest,
    ::testing::Values(
        RankingCase{"highest_first_loosely_related", kLadder, SearchSensitivity::looselyRelated, "all", 50,
                    {"p1", "p3", "p4", "p0"}},
        RankingCase{"balanced_keeps_three_quarters_of_the_top", kLadder, SearchSensitivity::balanced, "all", 50,
                    {"p1", "p3", "p4"}},
        RankingCase{"strong_match_ends_at_the_first_drop_of_002", kLadder, SearchSensitivity::strongMatch, "all", 50,
                    {"p1", "p3"}},
        RankingCase{"limit_cuts_the_embedding_hits", kLadder, SearchSensitivity::looselyRelated, "all", 2,
                    {"p1", "p3"}},
        RankingCase{"scores_all_below_the_floor_give_nothing", {0.035f, 0.03f, 0.01f}, SearchSensitivity::balanced,
                    "all", 50, {}},
        RankingCase{"equal_scores_keep_row_order", {0.2f, 0.2f, 0.2f}, SearchSensitivity::balanced, "all", 50,
                    {"p0", "p1", "p2"}},
        RankingCase{"photos_scope_with_photos_only", {0.2f, 0.22f}, SearchSensitivity::balanced, "photos", 50,
                    {"p1", "p0"}},
        RankingCase{"videos_scope_without_videos", {0.2f, 0.22f}, SearchSensitivity::balanced, "videos", 50, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SearchServiceTest, ScoresAreTheDotProductsAsFloat32) {
  const qint64 id = addMedia(QStringLiteral("p"));
  addRow(id, {0.1f, 0.2f, 0.3f, 0.4f});
  queryVectors[QStringLiteral("q")] = {0.5f, 0.5f, 0.5f, 0.5f};
  auto service = load();
  const auto results = search(*service, QStringLiteral("q"));
  ASSERT_EQ(results.size(), 1u);
  // The float values are widened and summed as doubles, then rounded once to float, which comes to
  // about 0.5. The comparison is exact, so a score that gathers rounding errors on the way can
  // fail here although it looks right when printed.
  const double expected = 0.5 * (double{0.1f} + double{0.2f} + double{0.3f} + double{0.4f});
  EXPECT_EQ(results[0].score, static_cast<double>(static_cast<float>(expected)));
}

// ---- videos scored by their frames

TEST_F(SearchServiceTest, AVideoIsFoundOnceByItsBestFrame) {
  const qint64 video = addMedia(QStringLiteral("v"), true);
  // Frame 6 scores 0.31 and the other nine lie between 0.25 and 0.259. The best frame is neither
  // first nor last, so taking either end of the video would give a wrong time.
  for (int frame = 0; frame < 10; ++frame) {
    addRow(video, scoring(frame == 6 ? 0.31f : 0.25f + 0.001f * static_cast<float>(frame)), frame * 1'000);
  }
  // At 0.28 the photo beats nine of the ten frames and loses to the best one. The video comes
  // first only if its best frame stands for it, and a search that did not merge frames would list
  // it several times.
  addPhoto(QStringLiteral("p"), 0.28f);
  auto service = load();

  const auto all = search(*service, QStringLiteral("axis0"));
  ASSERT_EQ(namesOf(all), (std::vector<std::string>{"v", "p"}));
  EXPECT_EQ(all[0].frameTimestampMs, 6'000);
  EXPECT_FLOAT_EQ(static_cast<float>(all[0].score), 0.31f);
  EXPECT_FALSE(all[1].frameTimestampMs);

  EXPECT_EQ(namesOf(search(*service, QStringLiteral("axis0"), QStringLiteral("videos"))),
            std::vector<std::string>{"v"});
  EXPECT_EQ(namesOf(search(*service, QStringLiteral("axis0"), QStringLiteral("photos"))),
            std::vector<std::string>{"p"});
}

TEST_F(SearchServiceTest, TheVideosScopeRanksAgainstTheBestVideoNotTheBestPhoto) {
  // The threshold follows the best score in scope: a strong photo must not hide the videos.
  addPhoto(QStringLiteral("p"), 0.9f);
  // If the photo counted, the drop from 0.9 to 0.2 would end a strong match before it reached the
  // video.
  const qint64 video = addMedia(QStringLiteral("v"), true);
  addRow(video, scoring(0.2f), 0);
  auto service = load();
  EXPECT_EQ(namesOf(search(*service, QStringLiteral("axis0"), QStringLiteral("videos"), SearchSensitivity::strongMatch)),
            std::vector<std::string>{"v"});
}

// ---- people and transcripts ahead of the embedding hits

TEST_F(SearchServiceTest, PeopleThenTranscriptsThenEmbeddingHitsEachOnce) {
  const qint64 alicePhoto = addPhoto(QStringLiteral("alice-photo"), 0.30f);
  // With 0.05 against a best score of 0.30 this video would not survive the cut by score. Its
  // place in the results comes from the person alone.
  const qint64 aliceVideo = addMedia(QStringLiteral("alice-video"), true);
  addRow(aliceVideo, scoring(0.05f), 500);
  // The person is on this item too, but it has no vector and so no row in the index. It must be
  // missing from the results: a name match does not bring in items that the index does not hold.
  const qint64 withoutRow = addMedia(QStringLiteral("alice-unindexed"));
  namePerson(QStringLiteral("Alice Smith"), {alicePhoto, aliceVideo, withoutRow});
  const qint64 bob = addPhoto(QStringLiteral("bob"), 0.02f);
  // Links the photo to a person by the second source of names, with no face cluster involved. The
  // query is one word of the longer name, and the photo's own score of 0.02 is too low to bring it
  // in.
  db->rawSelect(QStringLiteral("INSERT INTO remote_person_media (name, media_id) VALUES (?, ?)"),
                {QStringLiteral("Alice from the cloud"), bob});
  // Both frames score too low to be found by picture, so the transcript is what brings the video
  // in. The result then carries two times: 4'000 for the better frame (0.02 against 0.01) and
  // 12'000 for the start of the spoken segment.
  const qint64 talk = addMedia(QStringLiteral("talk"), true);
  addRow(talk, scoring(0.01f), 0);
  addRow(talk, scoring(0.02f), 4'000);
  addTranscript(talk, 12'000, QStringLiteral("Alice walked to the harbour"));
  addPhoto(QStringLiteral("other"), 0.29f);
  queryVectors[QStringLiteral("alice")] = kAxis0;
  auto service = load();

  const auto results = search(*service, QStringLiteral("alice"));
  // alice-photo is also the best hit by score, yet it appears once, in its place among the people.
  // The photo linked by the remote name follows the two from the face cluster, then comes the
  // transcript, then the remaining hit by score.
  EXPECT_EQ(namesOf(results), (std::vector<std::string>{"alice-photo", "alice-video", "bob", "talk", "other"}));
  ASSERT_EQ(results.size(), 5u);
  // Hits by name or transcript report a fixed 1.0 in place of their dot product. The photo with
  // 0.30 and the one with 0.02 look the same here.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(results[i].score, 1.0) << i;
  EXPECT_FALSE(results[1].frameTimestampMs);  // a person hit carries no frame
  EXPECT_EQ(results[3].frameTimestampMs, 4'000);
  EXPECT_EQ(results[3].transcriptStartMs, 12'000);
  ASSERT_TRUE(results[3].transcriptSnippet);
  EXPECT_TRUE(results[3].transcriptSnippet->contains(QStringLiteral("<b>Alice</b>")));
  EXPECT_FLOAT_EQ(static_cast<float>(results[4].score), 0.29f);

  // Photos only: neither transcripts nor videos, people included.
  EXPECT_EQ(namesOf(search(*service, QStringLiteral("alice"), QStringLiteral("photos"))),
            (std::vector<std::string>{"alice-photo", "bob", "other"}));
}

TEST_F(SearchServiceTest, PersonHitsAloneAreCutToTheLimit) {
  std::vector<qint64> ids;
  for (int i = 0; i < 30; ++i) ids.push_back(addPhoto(QStringLiteral("m%1").arg(i), 0.3f));
  namePerson(QStringLiteral("Rosa"), ids);
  queryVectors[QStringLiteral("rosa")] = kAxis0;
  auto service = load();
  // The expected order is read from the database, so the test asks that the search keep that order
  // and does not fix what it is. All 30 photos have equal scores, and the lower-case query must
  // find the capitalised name.
  const std::vector<qint64> order = db->getMediaIdsForFaceClusterName(QStringLiteral("rosa"));
  const auto results = search(*service, QStringLiteral("rosa"), QStringLiteral("all"), SearchSensitivity::balanced, 20);
  ASSERT_EQ(results.size(), 20u);
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].mediaId, order[i]);
    EXPECT_EQ(results[i].score, 1.0);
  }
}

// The people named by a query are read on a worker's connection: over a large library's faces the
// read is longer than the UI thread may wait.
TEST_F(SearchServiceTest, ThePeopleOfAQueryAreReadOnAWorkersConnection) {
  namePerson(QStringLiteral("Alice"), {addPhoto(QStringLiteral("alice"), 0.3f)});
  addPhoto(QStringLiteral("other"), 0.29f);
  queryVectors[QStringLiteral("alice")] = kAxis0;
  auto service = load();
  const testing::SqliteStatementRecorder recorder;  // it sees the worker's connections, opened after it
  EXPECT_EQ(namesOf(search(*service, QStringLiteral("alice"))), (std::vector<std::string>{"alice", "other"}));
  std::vector<std::thread::id> readers;
  for (const testing::SqliteStatementRecorder::Statement& statement : recorder.all()) {
    // Statements on other tables are passed over. Exactly one is expected, so a search that read
    // the people twice would fail as well as one that read them on the calling thread.
    if (statement.sql.find("face_clusters") != std::string::npos) readers.push_back(statement.thread);
  }
  ASSERT_EQ(readers.size(), 1u);
  EXPECT_NE(readers.front(), std::this_thread::get_id());
}

TEST_F(SearchServiceTest, AnEmptyIndexFindsNoPeopleEither) {
  // The item has no vector, so the index has no rows although the person exists and matches. The
  // search gives up before it asks the encoder, which the count of 0 shows.
  namePerson(QStringLiteral("Alice"), {addMedia(QStringLiteral("a"))});
  queryVectors[QStringLiteral("Alice")] = kAxis0;
  auto service = load();
  EXPECT_TRUE(search(*service, QStringLiteral("Alice")).empty());
  EXPECT_EQ(encodeCount, 0);
}

TEST_F(SearchServiceTest, TranscriptHitsNeedEveryWordAndKeepOneMatchPerVideo) {
  const qint64 both = addMedia(QStringLiteral("both"), true);
  addTranscript(both, 1'000, QStringLiteral("the red kite flew"));
  const qint64 oneWord = addMedia(QStringLiteral("one-word"), true);
  addTranscript(oneWord, 1'000, QStringLiteral("a red car"));
  // Without this row the index would be empty and the search would return before it looked at
  // transcripts. Its score of 0 keeps the photo itself out of the results.
  addPhoto(QStringLiteral("photo"), 0.0f);  // an index to search in
  queryVectors[QStringLiteral("Red, KITE!")] = kAxis0;
  // Every word of this query is dropped when the transcript expression is built, as the expression
  // test shows for the same words. With nothing left to look for, no transcript may match.
  queryVectors[QStringLiteral("the video of a clip...")] = kAxis0;
  auto service = load();

  const auto hits = search(*service, QStringLiteral("Red, KITE!"));
  EXPECT_EQ(namesOf(hits), std::vector<std::string>{"both"});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_FALSE(hits[0].frameTimestampMs);  // a video without a row has no frame
  EXPECT_TRUE(search(*service, QStringLiteral("the video of a clip...")).empty());
}

// The expression goes to a full-text search with a syntax of its own. Quoting each word makes what
// the user typed plain text, so a typed quote, star or NEAR cannot act as an operator or break the
// query.
TEST(TranscriptExpressionTest, WordsOfLettersAndDigitsQuotedAndAllRequired) {
  struct Case {
    const char* query;
    const char* expression;
  };
  // An apostrophe splits a word, so "dog's" becomes "dog" and "s". Letters outside ASCII split it
  // too: "crème" becomes "cr" and "me". Small words such as "my", "the" and "or" are left out,
  // while "near" stays as a quoted word. A query with no word left gives an empty expression.
  for (const Case& c : {
           Case{"Beach, Sunset!", R"("beach" AND "sunset")"},
           Case{"the video of a clip", ""},
           Case{"  ?!  ", ""},
           Case{"my dog's 2nd birthday", R"("dog" AND "s" AND "2nd" AND "birthday")"},
           Case{R"(x" OR y* NEAR(z))", R"("x" AND "y" AND "near" AND "z")"},
           Case{"Café crème", R"("caf" AND "cr" AND "me")"},
           Case{"", ""},
       }) {
    EXPECT_EQ(SearchIndexRead::transcriptFtsExpression(QString::fromUtf8(c.query)), QString::fromUtf8(c.expression))
        << c.query;
  }
}

// ---- similar photos

struct SimilarCase {
  const char* name;
  SearchSensitivity sensitivity;
  // The most items to return, with a video counting as one however many frames it has.
  qint64 count;
  std::vector<std::string> expected;
};

class FindSimilarTest : public SearchServiceTest, public ::testing::WithParamInterface<SimilarCase> {};

// Against the reference, which is the first axis, the rows score by their first value: 0.9, 0.07,
// 0.069, then 0.5 and 0.6 for the video's frames, and 0 for the row on the second axis. The item
// at 0.07 stays and the one at 0.069 goes, so the floor includes its own value.
TEST_P(FindSimilarTest, RanksOtherItemsAboveTheFloorEachOnce) {
  const SimilarCase& c = GetParam();
  const qint64 reference = addMedia(QStringLiteral("ref"));
  addRow(reference, kAxis0);
  addRow(addMedia(QStringLiteral("close")), scoring(0.9f, 0.1f));
  addRow(addMedia(QStringLiteral("floor")), scoring(0.07f));
  addRow(addMedia(QStringLiteral("below")), scoring(0.069f));
  const qint64 video = addMedia(QStringLiteral("video"), true);
  addRow(video, scoring(0.5f), 0);
  addRow(video, scoring(0.6f), 2'000);
  addRow(addMedia(QStringLiteral("far")), {0.0f, 1.0f, 0.0f, 0.0f});
  auto service = load();
  const auto results = awaitTask(service->findSimilar(reference, c.sensitivity, c.count));
  EXPECT_EQ(namesOf(results), c.expected);
  // Unlike a search, this gives no frame time even for the video, although one of its frames
  // decided its rank.
  for (const SearchResult& r : results) EXPECT_FALSE(r.frameTimestampMs);
}

// The first three cases expect the same list because sensitivity does not move the cut here. By
// rows the order is 0.9, 0.6, 0.5, 0.07, so a count of 3 taken over rows would end at the video's
// second frame and lose "floor".
INSTANTIATE_TEST_SUITE_P(
    Cases, FindSimilarTest,
    ::testing::Values(SimilarCase{"loosely_related", SearchSensitivity::looselyRelated, 10, {"close", "video", "floor"}},
                      SimilarCase{"balanced", SearchSensitivity::balanced, 10, {"close", "video", "floor"}},
                      SimilarCase{"strong_match", SearchSensitivity::strongMatch, 10, {"close", "video", "floor"}},
                      // The count is of items: the video's second frame takes no place.
                      SimilarCase{"count_counts_items", SearchSensitivity::balanced, 3, {"close", "video", "floor"}},
                      SimilarCase{"count_cuts", SearchSensitivity::balanced, 2, {"close", "video"}},
                      SimilarCase{"count_zero", SearchSensitivity::balanced, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SearchServiceTest, FindSimilarOfAnUnindexedItemOrAnEmptyIndexIsEmpty) {
  const qint64 unindexed = addMedia(QStringLiteral("u"));
  auto empty = load();
  EXPECT_TRUE(awaitTask(empty->findSimilar(unindexed, SearchSensitivity::balanced, 5)).empty());
  addPhoto(QStringLiteral("p"), 0.5f);
  // Loaded again because the first service still has an empty index. This time there are rows to
  // compare with, but none for the item asked about, and that must give an empty answer and not an
  // error.
  auto service = load();
  EXPECT_TRUE(awaitTask(service->findSimilar(unindexed, SearchSensitivity::balanced, 5)).empty());
}

// Codes pointing at `angle` degrees in the plane of the first two of 512 values.
VisualFeatures visualAt(qint64 mediaId, double angle) {
  // A cosine is scaled to the int8 range by 127: at 10 degrees the two codes are 125 and 22, at 0
  // degrees 127 and 0. Rounding shifts the angle between two such vectors a little, which is why
  // the test compares the score with a tolerance of 0.01.
  std::vector<std::int8_t> codes(512, 0);
  codes[0] = static_cast<std::int8_t>(std::lround(127 * std::cos(angle * M_PI / 180)));
  codes[1] = static_cast<std::int8_t>(std::lround(127 * std::sin(angle * M_PI / 180)));
  return VisualFeatures{.mediaId = mediaId, .vector = codes};
}

TEST_F(SearchServiceTest, FindSimilarComparesThePicturesFeaturesWhereGivenThemEachPartItsOwn) {
  const qint64 reference = addPhoto(QStringLiteral("ref"), 1.0f);
  // The two kinds of vectors disagree on purpose. By search vector "far" (0.2) beats "near" (0.1),
  // while by features 10 degrees beats 80. The expected order near, far can therefore come only
  // from the features.
  const qint64 near = addPhoto(QStringLiteral("near"), 0.1f);
  const qint64 far = addPhoto(QStringLiteral("far"), 0.2f);
  // Nearest by the picture-search vectors, but without features.
  const qint64 unfeatured = addPhoto(QStringLiteral("unfeatured"), 0.9f);
  // Has the same features as the reference but lies in the private folder. If the parts were
  // mixed, it would lead the public results. It gets no search vector, so its features alone make
  // the service hold it.
  const qint64 twin = addMedia(QStringLiteral("twin"), false, kPrivateFolder);
  db->storeVisualFeatures(visualAt(reference, 0));
  db->storeVisualFeatures(visualAt(near, 10));
  db->storeVisualFeatures(visualAt(far, 80));
  db->storeVisualFeatures(visualAt(twin, 0));
  auto service = load();
  service->useVisualSimilarity(std::make_shared<VisualSimilarity>(*db, timers));
  awaitTask(service->reload());

  const auto similar = awaitTask(service->findSimilar(reference, SearchSensitivity::strongMatch, 5));
  EXPECT_EQ(namesOf(similar), (std::vector<std::string>{"near", "far"}));
  ASSERT_EQ(similar.size(), 2u);
  EXPECT_NEAR(similar[0].score, std::cos(10 * M_PI / 180), 0.01);
  // An item without features is still compared by its picture-search vector.
  EXPECT_TRUE(service->holdsMedia(unfeatured));
  EXPECT_EQ(namesOf(awaitTask(service->findSimilar(unfeatured, SearchSensitivity::balanced, 1))),
            (std::vector<std::string>{"ref"}));
  // The private item is of the private part alone, and found like nothing there.
  EXPECT_FALSE(service->holdsMedia(twin));
  awaitTask(service->setPrivateMode(true));
  EXPECT_TRUE(service->holdsMedia(twin));
  // The twin is the only item of the private part, and an item is not similar to itself, so
  // nothing remains. The reference with equal features is public and must not show up.
  EXPECT_TRUE(awaitTask(service->findSimilar(twin, SearchSensitivity::balanced, 5)).empty());
  EXPECT_FALSE(service->holdsMedia(near));
}

TEST_F(SearchServiceTest, FindSimilarNeverGivesTheItemItStartedFrom) {
  const qint64 video = addMedia(QStringLiteral("v"), true);
  addRow(video, kAxis0, 0);
  // This second frame is closer to the first than the photo is, 0.8 against 0.5. The item has to
  // be left out as a whole, not just the row the comparison starts from.
  addRow(video, scoring(0.8f), 1'000);
  const qint64 photo = addPhoto(QStringLiteral("p"), 0.5f);
  auto service = load();
  const auto results = awaitTask(service->findSimilar(video, SearchSensitivity::balanced, 5));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].mediaId, photo);
  // The photo scores 1.0 * 0.5 = 0.5 against the frame at 0. Against the frame at 1'000 it would
  // be 0.8 * 0.5 = 0.4, so the value also tells which frame was compared.
  EXPECT_NEAR(results[0].score, 0.5, 1e-7);
}

// ---- candidate scores

TEST_F(SearchServiceTest, CandidateScoresTakeTheLastRowOfAVideo) {
  const qint64 photo = addPhoto(QStringLiteral("p"), 0.4f);
  const qint64 video = addMedia(QStringLiteral("v"), true);
  addRow(video, scoring(0.9f), 0);
  // The later frame is the worse one, 0.1 against 0.9. A search would rank this video by 0.9, but
  // candidate scores report 0.1, so the two must not be expected to agree for videos.
  addRow(video, scoring(0.1f), 1'000);
  const qint64 other = addPhoto(QStringLiteral("o"), 0.7f);
  const qint64 unindexed = addMedia(QStringLiteral("u"));
  auto service = load();
  // Ids near each other, and with ids far outside the library's beside them.
  for (const QSet<qint64>& candidates :
       {QSet<qint64>{photo, video, unindexed},
        QSet<qint64>{photo, video, unindexed, -5, qint64{1} << 40, std::numeric_limits<qint64>::max()}}) {
    // An item without a row is missing from the answer and does not get a score of 0. The second
    // set adds a negative id, 2 to the power of 40 and the largest possible id, which must change
    // nothing and must not upset a lookup that works by id range.
    const QHash<qint64, double> scores = awaitTask(service->scoreCandidates(QStringLiteral("axis0"), candidates));
    EXPECT_EQ(scores.size(), 2);
    EXPECT_NEAR(scores.value(photo), 0.4, 1e-7);
    EXPECT_NEAR(scores.value(video), 0.1, 1e-7);
    EXPECT_FALSE(scores.contains(other));
    EXPECT_FALSE(scores.contains(unindexed));
  }
}

TEST_F(SearchServiceTest, NoCandidatesOrAnEmptyIndexEncodeNothing) {
  auto empty = load();
  EXPECT_TRUE(awaitTask(empty->scoreCandidates(QStringLiteral("axis0"), QSet<qint64>{1})).isEmpty());
  const qint64 photo = addPhoto(QStringLiteral("p"), 0.4f);
  auto service = load();
  EXPECT_TRUE(awaitTask(service->scoreCandidates(QStringLiteral("axis0"), {})).isEmpty());
  EXPECT_EQ(encodeCount, 0);
  EXPECT_EQ(awaitTask(service->scoreCandidates(QStringLiteral("axis0"), QSet<qint64>{photo})).size(), 1);
  // The same counter that stayed at 0 now moves, which shows that the earlier zeros mean the
  // encoder was skipped and not that the count is broken.
  EXPECT_EQ(encodeCount, 1);
}

// ---- dimensions and failures

TEST_F(SearchServiceTest, AQueryOfTheWrongLengthFailsWithTheDimensionMessage) {
  addPhoto(QStringLiteral("p"), 0.4f);
  // Two values against rows of four. The photo above is needed because an empty index returns
  // before the query is encoded, and the candidate set below holds an id for the same reason.
  queryVectors[QStringLiteral("short")] = {1.0f, 0.0f};
  auto service = load();
  for (const bool candidates : {false, true}) {
    try {
      if (candidates) {
        (void)awaitTask(service->scoreCandidates(QStringLiteral("short"), QSet<qint64>{1}));
      } else {
        (void)search(*service, QStringLiteral("short"));
      }
      ADD_FAILURE() << "a short query was scored";
    } catch (const EmbeddingDimensionError& error) {
      // The message is part of what is checked, so the test catches the error itself. It names the
      // query's length first and the index's second.
      EXPECT_STREQ(error.what(), "query vector dim 2 does not match index dim 4");
    }
  }
}

TEST_F(SearchServiceTest, EncoderFailuresPassThroughUnchanged) {
  // Gives the index a row, without which neither call would reach the encoder and nothing would be
  // thrown.
  addPhoto(QStringLiteral("p"), 0.4f);
  auto service = load();
  EXPECT_THROW((void)search(*service, QStringLiteral("unknown")), EncoderFailure);
  EXPECT_THROW((void)awaitTask(service->scoreCandidates(QStringLiteral("unknown"), QSet<qint64>{1})), EncoderFailure);
}

TEST_F(SearchServiceTest, AStoredRowOfAnotherLengthFailsTheLoadAndAReloadKeepsTheOldIndex) {
  const qint64 first = addPhoto(QStringLiteral("p"), 0.4f);
  auto service = load();
  const qint64 odd = addMedia(QStringLiteral("odd"));
  // Three values where the first row has four. The first row read sets the expected length, and
  // rows are numbered from 0 in the message, so this one is reported as row 1.
  addRow(odd, {1.0f, 2.0f, 3.0f});
  try {
    (void)load();
    ADD_FAILURE() << "a mixed index loaded";
  } catch (const EmbeddingDimensionError& error) {
    EXPECT_EQ(std::string(error.what()),
              "embedding dim mismatch: row 1 (media_id=" + std::to_string(odd) + ") has 3, expected 4");
  }
  // The service loaded before the odd row came in. A reload that fails must leave that index as it
  // was, so the search still answers and the matrix still holds the first photo alone.
  EXPECT_THROW(awaitTask(service->reload()), EmbeddingDimensionError);
  EXPECT_EQ(namesOf(search(*service, QStringLiteral("axis0"))), std::vector<std::string>{"p"});
  EXPECT_EQ(service->matrix().mediaIds(), std::vector<std::int64_t>{first});
}

TEST_F(SearchServiceTest, AnIndexEmptiedWhileTheQueryIsEncodedGivesNothing) {
  addPhoto(QStringLiteral("p"), 0.4f);
  auto service = load();
  // The index has rows when the search starts and none when the query vector arrives, so the
  // service has to look again after the wait. The later scoreCandidates call finds the index empty
  // from the start and does not encode.
  beforeEncoded = [&] { service->dispose(); };
  EXPECT_TRUE(search(*service, QStringLiteral("axis0")).empty());
  EXPECT_TRUE(awaitTask(service->scoreCandidates(QStringLiteral("axis0"), QSet<qint64>{1})).isEmpty());
}

// ---- reloads, private mode and disposal

// Rows stored since the index was read are added to it where it is: a reload of a large library
// never holds a second index beside the one searches use meanwhile.
TEST_F(SearchServiceTest, AReloadAddsTheNewRowsToTheIndexInPlace) {
  addPhoto(QStringLiteral("a"), 0.4f);
  auto service = load();
  // The address of the stored codes is kept to compare after the reload. An equal address means
  // the rows were added to the same buffer; an index built anew beside the old one would have
  // another.
  const std::int8_t* codes = service->matrix().codes().data();
  addPhoto(QStringLiteral("b"), 0.45f);
  // With 0.5 it would rank first if the reload took in rows of the private part.
  addPhoto(QStringLiteral("secret"), 0.5f, kPrivateFolder);
  awaitTask(service->reload());
  EXPECT_EQ(service->matrix().codes().data(), codes);
  EXPECT_EQ(namesOf(search(*service, QStringLiteral("axis0"))), (std::vector<std::string>{"b", "a"}));
}

// The searches read the index on the reader's thread. A reload that changes the rows in place
// waits until no search reads them; emptying the index leaves a search running its rows.
TEST_F(SearchServiceTest, TheRowsChangeOnlyWhenNoSearchReadsThem) {
  addPhoto(QStringLiteral("a"), 0.4f);
  auto service = load();
  // Until the pool's work (the people of a query, the reload's read) has ended and its answer has
  // reached the loop.
  const auto settle = [] {
    // Waiting for the pool is not enough: the coroutines go on only when this thread's event loop
    // handles the answers, so both steps are needed, in this order.
    workerPool()->waitForDone();
    QCoreApplication::processEvents();
  };
  // A read ahead in the reader's queue holds the search there.
  std::promise<void> release;
  // The lambda keeps a shared future, which can be copied along with it, and blocks the reader's
  // thread until the promise is set. Everything queued after it has to wait.
  QCoro::Task<void> ahead = reader().read([held = release.get_future().share()](DatabaseService&) { held.wait(); });
  QCoro::Task<std::vector<SearchResult>> searching =
      service->search(QStringLiteral("axis0"), QStringLiteral("all"), SearchSensitivity::looselyRelated, 50);
  settle();
  addPhoto(QStringLiteral("b"), 0.45f);
  QCoro::Task<void> reloading = service->reload();
  settle();
  // The row of "b" may already have been read from the library, but it must not enter the index
  // while the search is still queued. The matrix therefore keeps its one row until the release.
  EXPECT_FALSE(reloading.isReady());
  EXPECT_EQ(service->matrix().rows(), 1u);
  release.set_value();
  awaitTask(std::move(ahead));
  // Asked before "b" was stored, the search answers from the rows it started with. The next
  // search, after the reload, finds both.
  EXPECT_EQ(namesOf(awaitTask(std::move(searching))), std::vector<std::string>{"a"});
  awaitTask(std::move(reloading));
  EXPECT_EQ(namesOf(search(*service, QStringLiteral("axis0"))), (std::vector<std::string>{"b", "a"}));

  std::promise<void> releaseAgain;
  ahead = reader().read([held = releaseAgain.get_future().share()](DatabaseService&) { held.wait(); });
  searching = service->search(QStringLiteral("axis0"), QStringLiteral("all"), SearchSensitivity::looselyRelated, 50);
  settle();
  // Emptying does not wait for the search in the queue. The service holds no rows at once, and the
  // search, which ends later, must give an empty answer and not the rows of an index that was
  // disposed of.
  service->dispose();
  EXPECT_FALSE(service->holdsRows());
  releaseAgain.set_value();
  awaitTask(std::move(ahead));
  EXPECT_TRUE(awaitTask(std::move(searching)).empty());
}

// A reload's change of the rows in place runs on the reader's thread, in turn with the searches'
// reads: meanwhile the UI thread sees no row of any item, and a search asked for then reads the
// changed rows.
TEST_F(SearchServiceTest, TheRowsChangeOnTheReadersThreadInTurnWithTheSearches) {
  const qint64 a = addPhoto(QStringLiteral("a"), 0.4f);
  auto service = load();
  const std::int8_t* codes = service->matrix().codes().data();
  const qint64 b = addPhoto(QStringLiteral("b"), 0.45f);
  // A read ahead in the reader's queue holds the change there.
  std::promise<void> release;
  QCoro::Task<void> ahead = reader().read([held = release.get_future().share()](DatabaseService&) { held.wait(); });
  QCoro::Task<void> reloading = service->reload();
  // That the item is no longer held is the sign that the change is in the reader's queue; asking
  // for searches earlier would not test their order. If this assertion ends the test, destroying
  // the promise makes its future ready, so the blocked read does not wait forever.
  ASSERT_TRUE(testing::pumpUntil([&] { return !service->holdsMedia(a); })) << "the change was asked for";
  // No single item is held for the moment, but the index must not count as empty. Otherwise the
  // two requests below would return nothing at once and not wait for the changed rows.
  EXPECT_TRUE(service->holdsRows());
  // Within this test the variable hides the helper function scoring(), so rows have to be built
  // before this line.
  QCoro::Task<QHash<qint64, double>> scoring = service->scoreCandidates(QStringLiteral("axis0"), {a, b});
  QCoro::Task<std::vector<SearchResult>> searching =
      service->search(QStringLiteral("axis0"), QStringLiteral("all"), SearchSensitivity::looselyRelated, 50);
  workerPool()->waitForDone();
  QCoreApplication::processEvents();
  EXPECT_FALSE(reloading.isReady());
  EXPECT_FALSE(scoring.isReady());
  release.set_value();
  awaitTask(std::move(ahead));
  awaitTask(std::move(reloading));
  // Two scores mean that the request, queued after the change, also saw the row of "b".
  EXPECT_EQ(awaitTask(std::move(scoring)).keys().size(), 2);
  EXPECT_EQ(namesOf(awaitTask(std::move(searching))), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(service->holdsMedia(a));
  EXPECT_EQ(service->matrix().codes().data(), codes);
}

// A search whose part of the library stops being shown while it reads the index answers nothing.
TEST_F(SearchServiceTest, ASearchOfThePartNoLongerShownAnswersNothing) {
  addPhoto(QStringLiteral("open"), 0.4f);
  addPhoto(QStringLiteral("secret"), 0.5f, kPrivateFolder);
  auto service = load();
  for (const bool similar : {false, true}) {
    // The round before ends in private mode, so each round first goes back to the public part. In
    // the first round this changes nothing.
    awaitTask(service->setPrivateMode(false));
    std::promise<void> release;
    QCoro::Task<void> ahead = reader().read([held = release.get_future().share()](DatabaseService&) { held.wait(); });
    QCoro::Task<std::vector<SearchResult>> searching =
        similar ? service->findSimilar(*db->getMediaByPath(kPublicFolder + QStringLiteral("/open.jpg"))->id,
                                       SearchSensitivity::looselyRelated, 10)
                : service->search(QStringLiteral("axis0"), QStringLiteral("all"), SearchSensitivity::looselyRelated, 50);
    // Lets the search get through its work on the pool and into the reader's queue, so that the
    // switch below meets a search already under way.
    workerPool()->waitForDone();
    QCoreApplication::processEvents();
    // The switch's reload waits for the search to end its read.
    QCoro::Task<void> switching = service->setPrivateMode(true);
    release.set_value();
    awaitTask(std::move(ahead));
    EXPECT_TRUE(awaitTask(std::move(searching)).empty()) << (similar ? "similar" : "search");
    // Finished before the round ends, so the next one does not start with a switch still pending.
    awaitTask(std::move(switching));
  }
}

// After each kind of change of the library a reload changes the shown index in place, and every
// search then answers as a service loaded afresh does, in either part; no item of one part ever
// answers in the other. The cases run one after another on the same library, each reloading the
// index that the one before left.
TEST_F(SearchServiceTest, AReloadAfterAnyChangeAnswersAsAFreshLoad) {
  const QString movingFolder = QStringLiteral("/library/moving");
  ScanFolder moving;
  moving.path = movingFolder;
  moving.addedAt = kCreated;
  const qint64 movingId = db->insertScanFolder(moving);
  // Together with `folderPrivate` this is the test's own account of the library, against which
  // every answer is checked. Each change to the database must be made here too, or the checks
  // compare with a library that no longer exists.
  std::map<qint64, QString> folderOf;
  std::map<QString, bool> folderPrivate{{kPublicFolder, false}, {kPrivateFolder, true}, {movingFolder, false}};
  int made = 0;
  // Scores repeat, so that rows of equal score, kept in row order, show an order gone wrong.
  const auto add = [&](const QString& folder) {
    ++made;
    // Scores run from 0.20 to 0.50 in seven steps and then repeat. The tenth item, ids[9], gets
    // 0.2 + 0.05 * 3 = 0.35, and the case that replaces a vector by one of the same score relies
    // on that sum.
    const qint64 id = addPhoto(QStringLiteral("p%1").arg(made), 0.2f + 0.05f * static_cast<float>(made % 7), folder);
    folderOf[id] = folder;
    return id;
  };
  std::vector<qint64> ids;
  // The folders take turns, so ids[3], ids[6] and ids[9] are public and ids[4] is private. The
  // cases pick their items by these positions.
  for (int i = 0; i < 30; ++i) ids.push_back(add(i % 3 == 0 ? kPublicFolder : i % 3 == 1 ? kPrivateFolder : movingFolder));
  const auto remove = [&](qint64 id) {
    db->deleteMedia(id);
    folderOf.erase(id);
  };

  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Case> cases{
      {"a public item deleted", [&] { remove(ids[3]); }},
      {"a private item deleted", [&] { remove(ids[4]); }},
      {"a vector replaced by one of another score", [&] { addRow(ids[6], scoring(0.6f)); }},
      {"a vector replaced by one of the same score", [&] { addRow(ids[9], scoring(0.2f + 0.05f * 3)); }},
      {"a folder made private",
       [&] {
         // The assertion returns from the lambda and not from the test. The account of the folder
         // is then left unchanged, as the database is.
         ASSERT_TRUE(db->setScanFolderPrivate(movingId, true));
         folderPrivate[movingFolder] = true;
       }},
      {"the folder made public again",
       [&] {
         ASSERT_TRUE(db->setScanFolderPrivate(movingId, false));
         folderPrivate[movingFolder] = false;
       }},
      {"more items added than the index has room for",
       [&] {
         // By now 28 of the first 30 items are left, so this brings the library to 148, spread
         // evenly over both parts.
         for (int i = 0; i < 120; ++i) add(i % 2 == 0 ? kPublicFolder : kPrivateFolder);
       }},
      {"most items deleted, an item added",
       [&] {
         // The ids are copied first, because remove() erases from the map, which must not happen
         // while a loop walks over it.
         std::vector<qint64> present;
         for (const auto& [id, folder] : folderOf) present.push_back(id);
         // Of each four items the first three go and the fourth stays: 148 items leave 37, and the
         // one added after makes 38. The gaps lie all through the rows, not just at the end.
         for (std::size_t i = 0; i < present.size(); i += 4) {
           for (std::size_t k = i; k < std::min(i + 3, present.size()); ++k) remove(present[k]);
         }
         add(kPrivateFolder);
       }},
  };
  auto service = load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    // Each case ends in private mode, so from the second case on this reload runs there, and the
    // switch to the public part comes after it. The long-lived index thus goes through both
    // reloads and switches before it is compared.
    awaitTask(service->reload());
    auto fresh = load();
    QSet<qint64> everyItem;
    for (const auto& [id, folder] : folderOf) everyItem.insert(id);
    for (const bool privateMode : {false, true}) {
      SCOPED_TRACE(privateMode ? "private mode" : "public mode");
      awaitTask(service->setPrivateMode(privateMode));
      awaitTask(fresh->setPrivateMode(privateMode));
      // The limit of 1000 is above the largest library of this test, so it cuts nothing and a
      // difference far down the list still shows.
      const std::vector<SearchResult> found = search(*service, QStringLiteral("axis0"), QStringLiteral("all"),
                                                     SearchSensitivity::looselyRelated, 1000);
      EXPECT_EQ(found, search(*fresh, QStringLiteral("axis0"), QStringLiteral("all"),
                              SearchSensitivity::looselyRelated, 1000));
      // Two empty answers would be equal too, so the comparison above proves something only if
      // results were found.
      EXPECT_FALSE(found.empty());
      for (const SearchResult& result : found) {
        ASSERT_TRUE(folderOf.contains(result.mediaId)) << "a deleted item answered: " << names[result.mediaId];
        EXPECT_EQ(folderPrivate[folderOf[result.mediaId]], privateMode) << names[result.mediaId];
      }
      // Candidate scores have no cut by sensitivity, so this also covers rows too weak to appear
      // in the search.
      const QHash<qint64, double> scores = awaitTask(service->scoreCandidates(QStringLiteral("axis0"), everyItem));
      EXPECT_EQ(scores, awaitTask(fresh->scoreCandidates(QStringLiteral("axis0"), everyItem)));
      for (auto it = scores.cbegin(); it != scores.cend(); ++it) {
        EXPECT_EQ(folderPrivate[folderOf[it.key()]], privateMode) << names[it.key()];
      }
      for (const auto& [id, folder] : folderOf) {
        // Checked in both directions: an item of the shown part must be held, and one of the other
        // part must not be.
        EXPECT_EQ(service->holdsMedia(id), folderPrivate[folder] == privateMode) << names[id];
        EXPECT_EQ(awaitTask(service->findSimilar(id, SearchSensitivity::looselyRelated, 1000)),
                  awaitTask(fresh->findSimilar(id, SearchSensitivity::looselyRelated, 1000)))
            << names[id];
      }
    }
  }
}

// The first call would fire at 750 ms. The second comes at 500 ms and starts the wait anew, so the
// reload is due at 1250 ms: nothing has happened at 1249, and one more millisecond starts it.
TEST_F(SearchServiceTest, ScheduledReloadsRunOnce750MsAfterTheLastCall) {
  addPhoto(QStringLiteral("a"), 0.3f);
  auto service = load();
  addPhoto(QStringLiteral("b"), 0.3f);
  service->scheduleReload();
  timers.advanceMs(500);
  service->scheduleReload();
  // One timer, not two: the second call replaces the first one's timer and does not add a reload
  // of its own.
  EXPECT_EQ(timers.pendingCount(), 1u);
  timers.advanceMs(749);  // 1249 ms: the first call's time has long passed
  EXPECT_EQ(service->matrix().rows(), 1u);
  timers.advanceMs(1);
  // The rows are read on a worker.
  EXPECT_TRUE(testing::pumpUntil([&] { return service->matrix().rows() == 2u; }));
  EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST_F(SearchServiceTest, AFailedScheduledReloadIsLoggedAndKeepsTheIndex) {
  addPhoto(QStringLiteral("a"), 0.3f);
  auto service = load();
  addRow(addMedia(QStringLiteral("odd")), {1.0f});
  service->scheduleReload();
  timers.advanceMs(SearchService::kReloadDebounceMs);
  // The rows are read on a worker: the index is looked at once the read has failed (and not
  // left to run on after the test, on a library whose folder is going).
  for (int round = 0; round < 5; ++round) {
    workerPool()->waitForDone();
    QCoreApplication::processEvents();
  }
  // Nobody awaits a scheduled reload, so its error cannot reach the test as an exception. What can
  // be seen is that the old row is still there.
  EXPECT_EQ(service->matrix().rows(), 1u);
}

TEST_F(SearchServiceTest, PrivateModeShowsOnlyThePrivateFoldersAndOtherwiseHidesThem) {
  addPhoto(QStringLiteral("open"), 0.3f);
  addPhoto(QStringLiteral("secret"), 0.3f, kPrivateFolder);
  // A folder whose name merely begins like the private one is not inside it.
  addPhoto(QStringLiteral("lookalike"), 0.3f, kPrivateFolder + QStringLiteral("-not"));
  auto service = load();
  EXPECT_FALSE(service->privateMode());
  // The scores are equal, so the results come in row order, which here is the order the photos
  // were added in.
  EXPECT_EQ(namesOf(search(*service, QStringLiteral("axis0"))), (std::vector<std::string>{"open", "lookalike"}));

  awaitTask(service->setPrivateMode(true));
  EXPECT_EQ(namesOf(search(*service, QStringLiteral("axis0"))), std::vector<std::string>{"secret"});
  // Scheduled reloads keep to the mode.
  service->scheduleReload();
  timers.advanceMs(SearchService::kReloadDebounceMs);
  EXPECT_EQ(namesOf(search(*service, QStringLiteral("axis0"))), std::vector<std::string>{"secret"});

  awaitTask(service->setPrivateMode(false));
  EXPECT_EQ(namesOf(search(*service, QStringLiteral("axis0"))), (std::vector<std::string>{"open", "lookalike"}));
}

TEST_F(SearchServiceTest, SettingTheCurrentModeReadsNothing) {
  addPhoto(QStringLiteral("a"), 0.3f);
  auto service = load();
  addPhoto(QStringLiteral("b"), 0.3f);
  awaitTask(service->setPrivateMode(false));
  // The new photo would make this 2 if setting the same mode had caused a reload.
  EXPECT_EQ(service->matrix().rows(), 1u);
}

TEST_F(SearchServiceTest, LeavingPrivateModeWhenTheReloadFailsDoesNotLeaveThePrivateItemsSearchable) {
  addPhoto(QStringLiteral("open"), 0.3f);
  addPhoto(QStringLiteral("secret"), 0.3f, kPrivateFolder);
  auto service = load();
  awaitTask(service->setPrivateMode(true));
  ASSERT_EQ(namesOf(search(*service, QStringLiteral("axis0"))), std::vector<std::string>{"secret"});

  // Added to the public folder, so the private part still loads and only the way back fails.
  addRow(addMedia(QStringLiteral("odd")), {1.0f});  // the public rows no longer pack
  EXPECT_THROW(awaitTask(service->setPrivateMode(false)), EmbeddingDimensionError);
  // The mode changes even though the switch throws. A plain reload that fails keeps its old rows,
  // but here those are the private ones, so the index has to end up empty instead.
  EXPECT_FALSE(service->privateMode());
  EXPECT_TRUE(search(*service, QStringLiteral("axis0")).empty());
  EXPECT_TRUE(awaitTask(service->scoreCandidates(QStringLiteral("axis0"), QSet<qint64>{1, 2, 3})).isEmpty());
}

TEST_F(SearchServiceTest, DisposeEmptiesTheIndexAndStopsTheTimer) {
  const qint64 photo = addPhoto(QStringLiteral("a"), 0.3f);
  addPhoto(QStringLiteral("b"), 0.3f);
  auto service = load();
  // Leaves a timer pending, so that the count of 0 after dispose shows it was cancelled.
  service->scheduleReload();
  service->dispose();
  EXPECT_EQ(timers.pendingCount(), 0u);
  EXPECT_EQ(service->matrix().rows(), 0u);
  // The row length is reset along with the rows. Calls made after this point must answer with
  // nothing and not fail.
  EXPECT_EQ(service->matrix().dim(), 0u);
  EXPECT_TRUE(service->videoMediaIds().isEmpty());
  EXPECT_TRUE(search(*service, QStringLiteral("axis0")).empty());
  EXPECT_TRUE(awaitTask(service->findSimilar(photo, SearchSensitivity::balanced, 5)).empty());
  EXPECT_TRUE(awaitTask(service->scoreCandidates(QStringLiteral("axis0"), QSet<qint64>{photo})).isEmpty());
}

TEST_F(SearchServiceTest, LoadUsesTheActiveModel) {
  const qint64 id = addMedia(QStringLiteral("p"));
  EmbeddingRecord other;
  other.mediaId = id;
  other.modelId = QStringLiteral("another-model");
  // Two values where the search model's row has four. If rows of both models were read, the load
  // would fail on the length, so one row of length 4 shows that the other model was left out.
  other.vector = {1.0f, 0.0f};
  other.createdAt = kCreated;
  db->upsertEmbedding(other);
  addRow(id, kAxis0);
  auto service = load();
  EXPECT_EQ(service->modelId(), DatabaseService::kSearchModelId);
  EXPECT_EQ(service->matrix().rows(), 1u);
  EXPECT_EQ(service->matrix().dim(), 4u);
}

}  // namespace
}  // namespace zentu
