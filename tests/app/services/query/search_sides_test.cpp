// SPDX-License-Identifier: GPL-3.0-or-later
// Every search road keeps to one side of the library: with private mode off nothing of a private
// folder comes back, with it on nothing outside one. A real library in a temporary folder holds
// the same words on both sides (vector, caption, transcript, person name), and each road runs in
// both modes, also when the mode changes while a search waits for its query vector.

#include "app/services/library/database_service.h"
#include "app/services/query/intelligence_execution_engine.h"
#include "app/services/query/search_service.h"
#include "app/utils/app_folders.h"
#include "app/utils/clock.h"
#include "support/await_task.h"
#include "support/manual_timer_source.h"
#include "search_library_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

namespace zentu {
namespace {

using testing::awaitTask;
using testing::RunningTask;
using Names = std::set<std::string>;

// Each case compares sets of readable names such as "open photo". SideLibrary fills a database
// with a matching photo and video in an open and a private folder, then puts a search service and
// a plan engine over it. A case calls enterSide first, because the library is shared and an
// earlier case may have left the other mode on. The table of roads then runs a search and checks
// the names it gives against the side and kinds expected. The last two cases hold a search at its
// encoding step with hand-driven timers, switch the mode, and let it go on.
constexpr qint64 kSidesCreated = 1'700'000'000;
// Virtual milliseconds: they pass only when a case advances the timers, so nothing really waits.
constexpr qint64 kEncodeMs = 40;

enum class Side { open, secret };

std::string sideName(Side side) { return side == Side::open ? "open" : "secret"; }

// Vectors are 4 wide; "beach" is the first axis, every other query the last, which no item has.
std::vector<float> axis(int k, float value = 1.0f) {
  // axis(0, 0.6f) gives {0.6, 0, 0, 0} and axis(3) gives {0, 0, 0, 1}. Their dot product is 0, so
  // a query other than "beach" has nothing in common with a stored vector, and its hits must come
  // from words or names.
  std::vector<float> v(4, 0.0f);
  v[static_cast<std::size_t>(k)] = value;
  return v;
}

// The library, its index and an engine over it, made once for all the cases: none of them writes
// to the library, and each sets the mode it needs.
class SideLibrary {
 public:
  SideLibrary() {
    EXPECT_TRUE(_dir.isValid());
    db = awaitTask(DatabaseService::open(AppFolders(_dir.path()), _clock));
    for (const Side side : {Side::open, Side::secret}) {
      ScanFolder folder;
      folder.path = folderOf(side);
      folder.addedAt = kSidesCreated;
      // This flag is the only thing that sets the sides apart. The items made below carry no mark
      // of their own, just a path under one of the two folders.
      folder.isPrivate = side == Side::secret;
      db->insertScanFolder(folder);
    }
    // The same person (named here and on another device), caption, spoken words and look on both
    // sides.
    std::vector<qint64> robin;
    for (const Side side : {Side::open, Side::secret}) {
      const qint64 photo = add(side, "photo", false);
      testing::storeSearchVector(*db, photo, axis(0, 0.6f), kSidesCreated);
      db->updateCaption(photo, QStringLiteral("A red kite over the bay"));
      robin.push_back(photo);
      const qint64 video = add(side, "video", true);
      testing::storeSearchVector(*db, video, axis(0, 0.55f), kSidesCreated, 2'000);
      db->insertTranscriptSegments(
          video, {TranscriptSegmentInput{1'000, 3'000, QStringLiteral("look at the kite over the bay"), std::nullopt,
                                         std::nullopt}});
      // The video gets its person only here, under a longer name, and is not in the list given to
      // namePerson. That is why a road can find the photo by person and not the video.
      db->rawSelect(QStringLiteral("INSERT INTO remote_person_media (name, media_id) VALUES (?, ?)"),
                    {QStringLiteral("Robin from the phone"), video});
    }
    // One call names the photos of both sides together, so a lookup by name that left out the side
    // would return both.
    testing::namePerson(*db, QStringLiteral("Robin"), robin, kSidesCreated);

    // The lambda keeps a pointer to this object, which must therefore stay at one address; the
    // fixture holds it by unique_ptr. The delay is read at each call, so a case can change
    // encodeMs long after the service was built.
    QueryEncoder encoder = [this](QString query) -> QCoro::Task<std::vector<float>> {
      co_await testing::VirtualDelay(timers, encodeMs);
      co_return query == u"beach" ? axis(0) : axis(3);
    };
    // Loaded after all the rows above are stored, so that the service starts on the finished
    // library.
    service = awaitTask(SearchService::load(*db, std::move(encoder), timers));
    engine = std::make_unique<IntelligenceExecutionEngine>(*db, *service);
  }

  static QString folderOf(Side side) {
    return side == Side::open ? QStringLiteral("/photos/open") : QStringLiteral("/photos/secret");
  }

  // Items have to be made through here: namesOf looks ids up in the map filled below, and an id
  // missing from it throws.
  qint64 add(Side side, const std::string& kind, bool video) {
    MediaItem item;
    item.filePath =
        folderOf(side) + u'/' + QString::fromStdString(kind) + (video ? QStringLiteral(".mov") : QStringLiteral(".jpg"));
    // The hash is the running number as 64 hex digits, so the first item gets 63 zeros and a 1. It
    // stays unique because names grows by one with each item.
    item.fileHash = QStringLiteral("%1").arg(names.size() + 1, 64, 16, QChar(u'0'));
    item.mediaType = video ? QStringLiteral("video") : QStringLiteral("image");
    item.indexedAt = kSidesCreated;
    // Each item is a minute older than the one before: 1'700'000'000, then 1'699'999'940, and so
    // on.
    item.metadata.dateTaken = kSidesCreated - static_cast<qint64>(names.size()) * 60;
    const qint64 id = db->insertMedia(item);
    names[id] = sideName(side) + " " + kind;
    ids[names[id]] = id;
    return id;
  }

  void enterSide(Side side) { awaitTask(service->setPrivateMode(side == Side::secret)); }

  template <typename Ids>
  Names namesOf(const Ids& found) const {
    Names out;
    // at() throws on an id the library did not make, so a stray result fails the case. The set
    // drops order and repeats, so ranking is not checked here.
    for (const qint64 id : found) out.insert(names.at(id));
    return out;
  }
  Names namesOf(const std::vector<SearchResult>& found) const {
    Names out;
    for (const SearchResult& hit : found) out.insert(names.at(hit.mediaId));
    return out;
  }
  Names namesOf(const IntelligenceResult& found) const {
    Names out;
    for (const RankedPhoto& photo : found.photos) out.insert(names.at(photo.mediaId));
    return out;
  }

  // The limit of 50 is far above the four items in the library, so it can never be what keeps an
  // item out of the answer.
  Names search(const QString& query) {
    return namesOf(awaitTask(service->search(query, QStringLiteral("all"), SearchSensitivity::looselyRelated, 50)));
  }
  // The task is awaited before this returns, so a plan passed as a temporary lives long enough.
  Names runPlan(const query::QueryPlan& plan) { return namesOf(awaitTask(engine->execute(plan))); }

  // Members are destroyed in reverse order: the engine goes before the service it uses, the
  // service before the timers and the database, and the folder goes last, after the database in
  // it.
  QTemporaryDir _dir;
  SystemClock _clock;
  std::unique_ptr<DatabaseService> db;
  testing::ManualTimerSource timers;
  qint64 encodeMs = 0;
  std::unique_ptr<SearchService> service;
  std::unique_ptr<IntelligenceExecutionEngine> engine;
  std::map<qint64, std::string> names;
  std::map<std::string, qint64> ids;
};

class SearchSidesFixture : public ::testing::Test {
 public:
  // GoogleTest calls this once per suite. The parameterised suite and the plain one both inherit
  // it, so each gets a freshly built library in the same static pointer.
  static void SetUpTestSuite() { library = std::make_unique<SideLibrary>(); }
  static void TearDownTestSuite() { library.reset(); }
  // A case that stops early at an ASSERT can leave a delay behind. The next case would then wait
  // on a timer that nobody advances.
  void SetUp() override { library->encodeMs = 0; }

  static inline std::unique_ptr<SideLibrary> library;
};

// ---- every road, in both modes

struct Road {
  const char* name;
  // What the road finds once the fixture is on a side, and the kinds it must find there.
  std::function<Names(SideLibrary&, Side)> run;
  // Kinds are without their side; an empty set means that the road must find nothing.
  std::set<std::string> kinds;
};

query::QueryPlan planOf(const std::function<void(query::QueryPlan&)>& fill) {
  query::QueryPlan plan;
  fill(plan);
  return plan;
}

// Twelve roads on two sides make 24 cases. The kinds follow from what was stored: only photos have
// captions, only videos have transcripts, and both have a vector near "beach".
const Road kRoads[] = {
    {"Semantic", [](SideLibrary& f, Side) { return f.search(QStringLiteral("beach")); }, {"photo", "video"}},
    {"Person", [](SideLibrary& f, Side) { return f.search(QStringLiteral("robin")); }, {"photo", "video"}},
    {"Transcript", [](SideLibrary& f, Side) { return f.search(QStringLiteral("kite bay")); }, {"video"}},
    {"Similar",
     [](SideLibrary& f, Side side) {
       // The photo asked about is not part of its own answer, which leaves the video.
       return f.namesOf(awaitTask(f.service->findSimilar(f.ids.at(sideName(side) + " photo"),
                                                         SearchSensitivity::looselyRelated, 10)));
     },
     {"video"}},
    {"SimilarOfTheOtherSide",
     [](SideLibrary& f, Side side) {
       // The id is a real one, but from the side not shown. Even the items of the side that is
       // shown must not come back for it.
       const std::string other = side == Side::open ? "secret photo" : "open photo";
       return f.namesOf(awaitTask(f.service->findSimilar(f.ids.at(other), SearchSensitivity::looselyRelated, 10)));
     },
     {}},
    // The store's lookups, with the part the search reads.
    {"StorePerson",
     [](SideLibrary& f, Side) {
       // The store is told the side with each call. The value is read from the service when the
       // road runs, after enterSide has set it.
       return f.namesOf(f.db->getMediaIdsForFaceClusterName(QStringLiteral("robin"), f.service->libraryPart()));
     },
     {"photo", "video"}},
    {"StoreCaption",
     [](SideLibrary& f, Side) {
       return f.namesOf(f.db->searchCaptionsByFts(QStringLiteral("\"kite\""), std::nullopt, f.service->libraryPart()));
     },
     {"photo"}},
    {"StoreTranscript",
     [](SideLibrary& f, Side) {
       // There is one entry per matching segment, so a video could appear more than once; namesOf
       // folds repeats together.
       std::vector<qint64> found;
       for (const TranscriptMatch& match :
            f.db->searchTranscriptsByFts(QStringLiteral("\"kite\""), 10, std::nullopt, f.service->libraryPart())) {
         found.push_back(match.mediaId);
       }
       return f.namesOf(found);
     },
     {"video"}},
    {"EngineSemantic",
     [](SideLibrary& f, Side) {
       return f.runPlan(planOf([](query::QueryPlan& p) {
         p.semanticQueries = {query::SemanticQuery{"beach", query::SemanticMode::required}};
       }));
     },
     {"photo", "video"}},
    {"EnginePerson",
     [](SideLibrary& f, Side) {
       // Only the photo is expected: the video's person is stored as "Robin from the phone", which
       // is not this cluster name.
       return f.runPlan(
           planOf([](query::QueryPlan& p) { p.structuredFilters.people.clusterNames = {{"Robin"}}; }));
     },
     {"photo"}},
    {"EngineCaption",
     [](SideLibrary& f, Side) {
       return f.runPlan(planOf([](query::QueryPlan& p) {
         // Only the photo's caption has "kite", yet the video is expected as well: next to an
         // optional query the term does not narrow the answer.
         p.semanticQueries = {query::SemanticQuery{"beach", query::SemanticMode::optional}};
         p.captionSearchTerms = {"kite"};
       }));
     },
     {"photo", "video"}},
    {"EngineTranscript",
     [](SideLibrary& f, Side) {
       return f.runPlan(planOf([](query::QueryPlan& p) {
         p.semanticQueries = {query::SemanticQuery{"beach", query::SemanticMode::optional}};
         // The same the other way round: only the video says "kite", and the photo still comes
         // back through "beach".
         p.structuredFilters.transcript.searchTerms = {"kite"};
       }));
     },
     {"photo", "video"}},
};

void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }
void PrintTo(Side side, std::ostream* out) { *out << sideName(side); }

class SearchSidesTest : public SearchSidesFixture, public ::testing::WithParamInterface<std::tuple<Road, Side>> {};

TEST_P(SearchSidesTest, FindsItsOwnSideAndNothingOfTheOther) {
  const auto& [road, side] = GetParam();
  library->enterSide(side);
  Names expected;
  for (const std::string& kind : road.kinds) expected.insert(sideName(side) + " " + kind);
  // Comparing whole sets catches both errors, an item of this side that is missing and one of the
  // other side that slipped in. For "Similar" on the secret side the set is just "secret video".
  EXPECT_EQ(road.run(*library, side), expected);
}

INSTANTIATE_TEST_SUITE_P(Roads, SearchSidesTest,
                         ::testing::Combine(::testing::ValuesIn(kRoads), ::testing::Values(Side::open, Side::secret)),
                         [](const ::testing::TestParamInfo<std::tuple<Road, Side>>& info) {
                           // GoogleTest accepts only letters, digits and underscores here, and
                           // each name must be unique, as in "Semantic_open".
                           return std::string(std::get<0>(info.param).name) + "_" + sideName(std::get<1>(info.param));
                         });

// ---- the mode changes while the query is encoded

QCoro::Task<void> collect(QCoro::Task<std::vector<SearchResult>> search, std::vector<SearchResult>& into) {
  // The result goes through a reference, so the caller's variable must outlive the running task.
  // The cases declare it first for that reason.
  into = co_await std::move(search);
}
QCoro::Task<void> collectPlan(QCoro::Task<IntelligenceResult> run, IntelligenceResult& into) {
  into = co_await std::move(run);
}

TEST_F(SearchSidesFixture, LeavingPrivateModeDuringAPersonSearchShowsOnlyThePublicPerson) {
  SideLibrary& f = *library;
  f.enterSide(Side::secret);
  f.encodeMs = kEncodeMs;
  std::vector<SearchResult> found;
  const RunningTask running(collect(f.service->search(QStringLiteral("robin"), QStringLiteral("all"),
                                                      SearchSensitivity::looselyRelated, 50),
                                    found));
  // Shows that the search is really held at the encoder; otherwise the switch below would come
  // after its end and prove nothing.
  ASSERT_FALSE(running.done());
  f.enterSide(Side::open);
  f.timers.advanceMs(kEncodeMs);
  // The people named by the query are read on a worker once it is encoded.
  ASSERT_TRUE(testing::pumpUntil([&] { return running.done(); }));
  EXPECT_EQ(f.namesOf(found), (Names{"open photo", "open video"}));
}

TEST_F(SearchSidesFixture, AModeChangeWhileThePlanIsScoredRunsItOnTheNewSide) {
  SideLibrary& f = *library;
  for (const auto& [from, to] : {std::pair{Side::secret, Side::open}, std::pair{Side::open, Side::secret}}) {
    SCOPED_TRACE(sideName(from) + " to " + sideName(to));
    f.enterSide(from);
    query::QueryPlan plan;
    plan.semanticQueries = {query::SemanticQuery{"beach", query::SemanticMode::optional}};
    IntelligenceResult found;
    f.encodeMs = kEncodeMs;
    const RunningTask running(collectPlan(f.engine->execute(plan), found));
    ASSERT_FALSE(running.done());
    // The timers stand still during the switch, so it completes while the plan is still waiting
    // for its vector.
    f.enterSide(to);
    // The first vector is taken by a side that is no longer shown; the plan starts again.
    f.timers.advanceMs(kEncodeMs);
    // The restarted plan encodes its query again, which takes another 40 ms. With a single advance
    // it would still be waiting.
    f.timers.advanceMs(kEncodeMs);
    ASSERT_TRUE(running.done());
    EXPECT_EQ(f.namesOf(found), (Names{sideName(to) + " photo", sideName(to) + " video"}));
    f.encodeMs = 0;
  }
}

}  // namespace
}  // namespace zentu
