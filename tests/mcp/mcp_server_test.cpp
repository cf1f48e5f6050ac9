// SPDX-License-Identifier: GPL-3.0-or-later
// The MCP server's tools and protocol, driven through its session on a generated library that
// has a private folder: every tool's answer (with nothing of the private folder in any of them),
// the search equal to Home's road, the search log, the AI integration switch, and the protocol's
// bad inputs, negotiation and cancellation.

#include "app/screens/assistant/mcp_reference.h"
#include "app/services/cloud/api_service.h"
#include "app/services/library/database_service.h"
#include "app/services/query/intelligence_coordinator.h"
#include "app/services/query/search_service.h"
#include "app/utils/app_folders.h"
#include "app/utils/clock.h"
#include "mcp/handoff_link.h"
#include "mcp/library_access.h"
#include "mcp/library_stamp.h"
#include "mcp/library_tools.h"
#include "mcp/result_items.h"
#include "mcp/mcp_session.h"
#include "mcp/stdio_transport.h"
#include "mcp/tool_set.h"
#include "shared/handoff_code.h"
#include "support/await_task.h"
#include "support/manual_timer_source.h"
#include "support/sanitizer_allowance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <qcoro/qcorofuture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <sqlite3.h>
#include <map>
#include <set>

namespace zentu::mcp {
namespace {

using testing::awaitTask;
using testing::ManualTimerSource;

QString hashOf(const QString& name) { return QStringLiteral("%1").arg(qHash(name), 64, 16, QChar(u'0')); }

// Turns the event loop until `done` holds. The tools' searches run on worker threads, so a bound
// on turns alone ran out before a slow (sanitized, loaded) build answered, and the test went on
// while its search still ran.
template <typename Predicate>
bool spinUntil(Predicate done) {
  // Gives false when the bound runs out before the condition holds, so callers have to check the
  // result. The bound is stretched by the allowance for sanitized builds.
  return testing::pumpUntil(done, 20'000 * testing::kSanitizerAllowance);
}

// Holds one library reached by two roads: db plays the running program and writes to it, while
// access, tools and session are the server under test and open the same file by its path. Each of
// those three refers to the one declared before it, and members are destroyed in reverse order, so
// the session goes first and the database after all of them.
class McpLibraryTest : public ::testing::Test {
 public:
  QTemporaryDir dir;
  AppFolders folders{dir.path()};
  // Noon UTC on 15 March 2025, in milliseconds. A fixed time keeps queries that speak of dates
  // from changing with the day the tests run.
  ManualClock clock{1'742'040'000'000};
  // Delays pass only when a test calls advanceMs, so a test can look at the state before and after
  // one.
  ManualTimerSource timers;
  std::unique_ptr<DatabaseService> db = awaitTask(DatabaseService::open(folders, clock));
  // Stands in for the text model with two values: a query holding "forest" becomes (0, 1) and
  // whatever else is asked becomes (1, 0). Against (1, 0) the beach scores 1, the lake 0.6 and the
  // forest 0, so the expected order can be worked out by hand.
  QueryEncoder encoder = [](QString query) -> QCoro::Task<std::vector<float>> {
    co_return query.contains(QStringLiteral("forest")) ? std::vector<float>{0.0f, 1.0f} : std::vector<float>{1.0f, 0.0f};
  };
  std::unique_ptr<LibraryAccess> access;
  std::unique_ptr<LibraryTools> tools;
  std::vector<QString> openedLinks;
  std::unique_ptr<McpSession> session;
  std::vector<Json> sent;
  qint64 beach = 0, forest = 0, outside = 0, secret = 0;
  qint64 photosFolder = 0;
  // Starts well above the small ids that tests write into their own lines, so the two do not meet
  // in one session.
  int nextId = 100;

  // A call still running would resume into this fixture's library and clock once they are gone.
  ~McpLibraryTest() override {
    // The calls are waited for before the index load, since they use what the load fills. The
    // pointers are checked because a test may have reset them.
    if (session) spinUntil([&] { return session->inFlight() == 0; });
    // The index's load started at initialize holds the library until it ends.
    if (access) spinUntil([&] { return !access->searchPreparing(); });
  }

  // Builds four items: beach and forest under a public folder, lake under none, and one private
  // item. That one shares Alice, Lisbon and the Lisbon trip with beach, so a tool that counted it
  // would say 2 where 1 is right, and it alone has Mallory, Secret Cove and the Vault trip, names
  // that must not show up in an answer.
  McpLibraryTest() {
    photosFolder = db->insertScanFolder(ScanFolder{std::nullopt, QStringLiteral("/photos"), 1, std::nullopt, false, false});
    db->insertScanFolder(ScanFolder{std::nullopt, QStringLiteral("/vault"), 1, std::nullopt, true, false});
    beach = addItem(QStringLiteral("/photos/beach.jpg"), {1.0f, 0.0f}, 1'717'000'000);
    forest = addItem(QStringLiteral("/photos/forest.jpg"), {0.0f, 1.0f}, 1'600'000'000);
    // Under no scan folder, so it is public and can be found, but its path is withheld. Its vector
    // has length 1 (0.36 + 0.64) and lies between the other two.
    outside = addItem(QStringLiteral("/elsewhere/lake.jpg"), {0.6f, 0.8f}, 1'500'000'000);
    // The private item matches a beach search better than anything public.
    secret = addItem(QStringLiteral("/vault/secret-beach.jpg"), {1.0f, 0.0f}, 1'717'000'100);

    const qint64 alice = addPerson(QStringLiteral("Alice"));
    const qint64 hiddenOnly = addPerson(QStringLiteral("Mallory"));
    addFace(beach, alice);
    addFace(secret, alice);
    addFace(secret, hiddenOnly);

    const qint64 lisbon = addPlace(QStringLiteral("Lisbon"), QStringLiteral("Portugal"), QStringLiteral("PT"));
    const qint64 cove = addPlace(QStringLiteral("Secret Cove"), QStringLiteral("Iceland"), QStringLiteral("IS"));
    db->linkMediaLocation(beach, lisbon);
    db->linkMediaLocation(secret, lisbon);
    db->linkMediaLocation(secret, cove);
    const qint64 trip = db->insertTrip(QStringLiteral("Lisbon trip"), 1'716'900'000, 1'717'100'000, lisbon, 2, 1);
    db->linkMediaTrip(beach, trip);
    db->linkMediaTrip(secret, trip);
    const qint64 vaultTrip = db->insertTrip(QStringLiteral("Vault trip"), 1'800'000'000, 1'800'100'000, cove, 1, 1);
    db->linkMediaTrip(secret, vaultTrip);
    db->updateCaption(beach, QStringLiteral("Waves on a sandy beach"));
    db->updateCaption(secret, QStringLiteral("The hidden cove"));
    // The tools refuse to answer while this setting is off, so the fixture turns it on; the test
    // of the refusal turns it off again.
    db->setAiIntegrationEnabled(true);
    db->setIntelligenceCloudPathEnabled(false);

    // Given the path of the database and not db itself, so whatever a test writes through db
    // reaches the tools through the file.
    access = std::make_unique<LibraryAccess>(folders.databasePath(), folders.thumbnailsFolder(), clock, timers, encoder);
    // In place of starting the program, the link is kept for the test to read, and true reports
    // that it was opened.
    tools = std::make_unique<LibraryTools>(*access, [this](const QString& link) {
      openedLinks.push_back(link);
      return true;
    });
    // Parsing each line as it is sent means that output which is not one whole JSON text throws
    // right here.
    session = std::make_unique<McpSession>(*tools, [this](const std::string& line) { sent.push_back(Json::parse(line)); },
                                           "test");
  }

  // Writes the media row and its vector under the search model. Both are needed for a picture
  // search, because the index holds that model's vectors alone.
  qint64 addItem(const QString& path, std::vector<float> vector, qint64 taken) {
    MediaItem item;
    item.filePath = path;
    item.fileHash = hashOf(path);
    item.mediaType = QStringLiteral("image");
    item.indexedAt = 1;
    item.metadata.dateTaken = taken;
    const qint64 id = db->insertMedia(item);
    EmbeddingRecord record;
    record.mediaId = id;
    record.modelId = DatabaseService::kSearchModelId;
    record.vector = std::move(vector);
    record.createdAt = 1;
    db->upsertEmbedding(record);
    return id;
  }

  qint64 addPerson(const QString& name) {
    FaceCluster cluster;
    cluster.name = name;
    return db->insertFaceCluster(cluster);
  }

  void addFace(qint64 mediaId, qint64 clusterId) {
    FaceRecord face;
    face.mediaId = mediaId;
    face.bboxW = face.bboxH = 0.2;
    face.embedding = std::vector<float>(512, 0.1f);
    // The cluster is given outright, so the equal vectors do not decide whose face it is.
    face.clusterId = clusterId;
    db->insertFace(face);
  }

  qint64 addPlace(const QString& name, const QString& country, const QString& code) {
    LocationRecord place;
    place.name = name;
    place.country = country;
    place.countryCode = code;
    // The coordinates are the same for each place, so places are told apart by name and country.
    place.latitude = 38.7;
    place.longitude = -9.1;
    return db->insertLocation(place);
  }

  // Sends one message and turns the loop until its answer (by id) arrives.
  Json request(const std::string& method, Json params) {
    // A new id for each request, because sent keeps earlier answers and an old one must not be
    // taken for this one.
    const int id = nextId++;
    session->handleLine(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}}.dump());
    // A message without an id yields null here, which equals no number, so it is passed over.
    const auto answered = [&] { return std::any_of(sent.begin(), sent.end(), [&](const Json& m) { return m.value("id", Json()) == id; }); };
    EXPECT_TRUE(spinUntil(answered)) << method;
    for (const Json& message : sent) {
      if (message.value("id", Json()) == id) return message;
    }
    // Reached only after the wait has failed. A fatal check cannot be used in a function that
    // returns a value, so the failure is recorded and a null answer handed back.
    return {};
  }

  void initialize(const std::string& version = "2025-11-25") {
    const Json answer = request("initialize", {{"protocolVersion", version}, {"capabilities", Json::object()},
                                               {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
    // Ends this helper alone, not the test that called it: a test goes on after a failed
    // initialize, and its later checks fail as well.
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
  }

  Json callTool(const std::string& name, Json arguments) {
    return request("tools/call", {{"name", name}, {"arguments", std::move(arguments)}});
  }
};

TEST_F(McpLibraryTest, EveryToolAnswersFromThePublicPartOnly) {
  initialize();
  const std::string secretHash = hashOf(QStringLiteral("/vault/secret-beach.jpg")).toStdString();
  struct Case {
    std::string tool;
    Json arguments;
    std::vector<std::string> expected;  // texts the structured answer holds
  };
  // The texts are matched against the compact dump, which has no spaces, with "name" right before
  // "photo_count". Asking for photo_count 1 is the point: Alice, Lisbon and the trip each have a
  // second item, which is private.
  const std::vector<Case> cases{
      {"search_photos", {{"query", "beach"}}, {"beach.jpg", "/photos/beach.jpg"}},
      {"get_photo_details", {{"id", beach}}, {"Waves on a sandy beach", "Alice", "Lisbon"}},
      {"list_people", Json::object(), {"\"name\":\"Alice\",\"photo_count\":1"}},
      {"list_places", Json::object(), {"\"name\":\"Lisbon\",\"photo_count\":1"}},
      {"list_countries", Json::object(), {"{\"code\":\"PT\",\"name\":\"Portugal\",\"photo_count\":1}"}},
      {"list_trips", Json::object(), {"\"name\":\"Lisbon trip\",\"photo_count\":1"}},
      {"show_in_zentu", {{"ids", {beach, secret}}}, {"ZNTU1:"}},
  };
  for (const Case& c : cases) {
    const Json answer = callTool(c.tool, c.arguments);
    ASSERT_TRUE(answer.contains("result")) << c.tool << answer.dump();
    const Json& result = answer["result"];
    // Read with true as the default, so an answer that lacks the flag fails too.
    EXPECT_FALSE(result.value("isError", true)) << c.tool << result.dump();
    const std::string structured = result["structuredContent"].dump();
    // The text content carries the same answer for clients that read only text.
    EXPECT_EQ(Json::parse(result["content"][0]["text"].get<std::string>()), result["structuredContent"]) << c.tool;
    for (const std::string& text : c.expected) EXPECT_NE(structured.find(text), std::string::npos) << c.tool << structured;
    // Looks through the whole result, so the text content is covered as well as the structured
    // part.
    for (const char* privateText : {"secret", "vault", "Mallory", "Secret Cove", "Iceland", "hidden cove", "Vault trip"}) {
      EXPECT_EQ(result.dump().find(privateText), std::string::npos) << c.tool << " shows " << privateText;
    }
    EXPECT_EQ(result.dump().find(secretHash), std::string::npos) << c.tool;
  }
  // The private item, asked for by id, reads as missing.
  const Json privateDetails = callTool("get_photo_details", {{"id", secret}});
  EXPECT_TRUE(privateDetails["result"]["isError"].get<bool>());
  EXPECT_EQ(privateDetails.dump().find("hidden cove"), std::string::npos);
  // The handed-over set holds the public item alone, and reached the program as a link.
  ASSERT_EQ(openedLinks.size(), 1u);
  const std::vector<std::string> prefixes = decodeHandoffCode(openedLinks[0].toStdString());
  EXPECT_EQ(prefixes, std::vector<std::string>{hashOf(QStringLiteral("/photos/beach.jpg")).left(12).toStdString()});
}

TEST_F(McpLibraryTest, PathsAreGivenOnlyUnderAScanFolder) {
  initialize();
  const Json inside = callTool("get_photo_details", {{"id", beach}});
  EXPECT_EQ(inside["result"]["structuredContent"]["item"]["path"], "/photos/beach.jpg");
  const Json elsewhere = callTool("get_photo_details", {{"id", outside}});
  // The item itself is answered, being public. Its path is given as null, and the file name is
  // still there to tell the user which one it is.
  EXPECT_TRUE(elsewhere["result"]["structuredContent"]["item"]["path"].is_null()) << elsewhere.dump();
  EXPECT_EQ(elsewhere["result"]["structuredContent"]["item"]["file_name"], "lake.jpg");
}

TEST_F(McpLibraryTest, SearchEqualsHomesRoadAndIsLoggedForTheAssistantScreen) {
  initialize();
  // Needed to build Home's coordinator. The address is on the local machine, the token function
  // gives nothing, and the fixture has turned the cloud path off, so what is compared is the local
  // road.
  ApiService api(QStringLiteral("http://127.0.0.1:9"), []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
  // An index of its own, read from the same library with the same encoder. The coordinator gets
  // the same clock too, so a difference in the ids comes from the server's handling and not from
  // other data or another date.
  std::unique_ptr<SearchService> index = awaitTask(SearchService::load(*db, encoder, timers));
  std::unique_ptr<IntelligenceCoordinator> home = IntelligenceCoordinator::create(api, *db, nullptr, *index, clock);
  // One or more queries for each way of reading: picture words, a year, a person, a place, a
  // sentence with a month, and a misspelt place with a word that is excluded.
  const std::vector<const char*> queries{"beach",  "forest", "photos from 2024", "Alice", "Lisbon", "pictures of the sea in June",
                                         "lisbn without dogs"};
  for (const char* query : queries) {
    const IntelligenceCoordinatorResult expected = awaitTask(
        home->execute(QString::fromUtf8(query), QStringLiteral("all"), db->getSearchResultLimit(), db->getSearchSensitivity()));
    std::vector<qint64> homeIds;
    for (const RankedPhoto& photo : expected.result.photos) homeIds.push_back(photo.mediaId);
    const Json answer = callTool("search_photos", {{"query", query}});
    std::vector<qint64> ids;
    for (const Json& item : answer["result"]["structuredContent"]["results"]) ids.push_back(item["id"].get<qint64>());
    // Compares the order as well as the ids, since rank is part of the answer.
    EXPECT_EQ(ids, homeIds) << query;
    // The reading names what Home names under its results.
    const Json& reading = answer["result"]["structuredContent"]["reading"];
    EXPECT_EQ(reading["interpretation"], expected.result.interpretation.toStdString()) << query;
    std::vector<std::string> unread;
    for (const Json& word : reading["unread_words"]) unread.push_back(word["word"].get<std::string>());
    std::vector<std::string> homeUnread;
    for (const query::UnreadWord& word : expected.result.unreadWords) homeUnread.push_back(word.word);
    EXPECT_EQ(unread, homeUnread) << query;
    // Compares the number alone; the texts are checked for the misspelt query below.
    EXPECT_EQ(reading["corrections"].size(), expected.result.corrections.size()) << query;
  }
  const Json misspelt = callTool("search_photos", {{"query", "lisbn without dogs"}})["result"]["structuredContent"]["reading"];
  EXPECT_EQ(misspelt["corrections"], Json::parse(R"([{"typed":"lisbn","read_as":"Lisbon"}])"));
  EXPECT_EQ(misspelt["unread_words"], Json::parse(R"([{"word":"dogs"}])"));
  const std::vector<AssistantSearch> logged = db->getLocalAssistantSearches();
  // One record per call of the tool: seven queries and the misspelt one asked again make eight.
  // The searches made through Home leave no record in this list.
  ASSERT_EQ(logged.size(), queries.size() + 1);
  const auto beachSearch = std::find_if(logged.begin(), logged.end(), [](const AssistantSearch& s) { return s.queryText == QStringLiteral("beach"); });
  ASSERT_NE(beachSearch, logged.end());
  EXPECT_EQ(beachSearch->toolName, QStringLiteral("search_photos"));
  // First because its vector equals the query's. The private item has the same vector, so the
  // check after this one shows that the filter, not the score, keeps it out.
  EXPECT_EQ(beachSearch->fileHashes.front(), hashOf(QStringLiteral("/photos/beach.jpg")));
  EXPECT_EQ(std::count(beachSearch->fileHashes.begin(), beachSearch->fileHashes.end(), hashOf(QStringLiteral("/vault/secret-beach.jpg"))), 0);
  EXPECT_EQ(beachSearch->resultCount, static_cast<qint64>(beachSearch->fileHashes.size()));
}

// A text model whose start ends when the test says, counting its starts.
QCoro::Task<void> heldModelStart(QFuture<void> ready, int* starts) {
  // Counted before the wait, so a start shows even while it is still held.
  ++*starts;
  co_await ready;
}

// The index and the text model load from the client's initialize. A search that comes before
// they are ready waits for them a moment, then answers from what the rows alone select and says
// so, naming the words it left for the pictures; once they are ready the same searches are the
// full ones, with no note, and the model was started once.
TEST_F(McpLibraryTest, ASearchBeforeThePicturesAreReadyAnswersFromTheRowsAloneAndSaysSo) {
  // Holds the model back until finish() is called. Until then the server counts as preparing,
  // whether or not the index itself has been read.
  QPromise<void> modelReady;
  modelReady.start();
  int starts = 0;
  // Taken down from the outside in, because the session refers to the tools and the tools to the
  // access that is replaced next. The fixture's own session was not initialized, so no load or
  // call is running in it.
  session.reset();
  tools.reset();
  access = std::make_unique<LibraryAccess>(folders.databasePath(), folders.thumbnailsFolder(), clock, timers, encoder,
                                           [&] { return heldModelStart(modelReady.future(), &starts); });
  tools = std::make_unique<LibraryTools>(*access, [](const QString&) { return true; });
  session = std::make_unique<McpSession>(*tools, [this](const std::string& line) { sent.push_back(Json::parse(line)); },
                                         "test");
  initialize();
  EXPECT_EQ(starts, 1) << "the model starts at initialize, before any search";
  EXPECT_TRUE(access->searchPreparing());

  const auto idsOf = [](const Json& content) {
    std::vector<qint64> ids;
    for (const Json& item : content["results"]) ids.push_back(item["id"].get<qint64>());
    return ids;
  };
  struct Case {
    std::string query;
    std::vector<qint64> whileLoading;
    std::string leftForPictures;  // the word the note names, or none
  };
  // Before the pictures are ready, "beach" alone selects nothing. The year 2024 selects beach,
  // taken in May 2024; the private item is from that year as well and must stay out. "beach in
  // Lisbon" is answered from the place, and the note names "beach" as the word still to be looked
  // for.
  const std::vector<Case> cases{
      {"beach", {}, "\"beach\""},
      {"photos from 2024", {beach}, ""},
      {"beach in Lisbon", {beach}, "\"beach\""},
  };
  for (const Case& c : cases) {
    // Sent by hand instead of through request(), which would wait for an answer that cannot come
    // until this test moves the timers on.
    const int id = nextId++;
    session->handleLine(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                             {"params", {{"name", "search_photos"}, {"arguments", {{"query", c.query}}}}}}.dump());
    // Nothing answers before the wait's bound: it may still be the full answer.
    ASSERT_TRUE(spinUntil([&] { return timers.pendingWithDelay(OpenLibrary::kPictureSearchWaitMs); })) << c.query;
    EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [&](const Json& m) { return m.value("id", Json()) == id; }));
    // Moves on by exactly the bound, which has to be enough for the answer to come.
    timers.advanceMs(OpenLibrary::kPictureSearchWaitMs);
    const auto answered = [&] { return std::any_of(sent.begin(), sent.end(), [&](const Json& m) { return m.value("id", Json()) == id; }); };
    ASSERT_TRUE(spinUntil(answered)) << c.query;
    const Json answer = *std::find_if(sent.begin(), sent.end(), [&](const Json& m) { return m.value("id", Json()) == id; });
    const Json& content = answer["result"]["structuredContent"];
    EXPECT_FALSE(answer["result"]["isError"].get<bool>()) << answer.dump();
    EXPECT_EQ(idsOf(content), c.whileLoading) << c.query;
    const std::string note = content.value("note", "");
    EXPECT_NE(note.find("still loading"), std::string::npos) << c.query << ": " << content.dump();
    // With no word expected, this looks for the bare phrase, so naming any word at all would fail
    // the case. With one expected, the phrase has to be followed by it.
    const std::size_t named = note.find("Not yet searched in the pictures: " + c.leftForPictures);
    EXPECT_EQ(named == std::string::npos, c.leftForPictures.empty()) << c.query << ": " << note;
    // The note has to reach clients that read only text as well, so both forms are compared whole.
    EXPECT_EQ(Json::parse(answer["result"]["content"][0]["text"].get<std::string>()), content);
  }

  // Lets the model start end. Preparing also covers the index load, so the wait below lasts until
  // both are done.
  modelReady.finish();
  ASSERT_TRUE(spinUntil([&] { return !access->searchPreparing(); }));
  ApiService api(QStringLiteral("http://127.0.0.1:9"), []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
  std::unique_ptr<SearchService> index = awaitTask(SearchService::load(*db, encoder, timers));
  std::unique_ptr<IntelligenceCoordinator> home = IntelligenceCoordinator::create(api, *db, nullptr, *index, clock);
  for (const Case& c : cases) {
    const IntelligenceCoordinatorResult expected = awaitTask(home->execute(
        QString::fromStdString(c.query), QStringLiteral("all"), db->getSearchResultLimit(), db->getSearchSensitivity()));
    std::vector<qint64> homeIds;
    for (const RankedPhoto& photo : expected.result.photos) homeIds.push_back(photo.mediaId);
    const Json content = callTool("search_photos", {{"query", c.query}})["result"]["structuredContent"];
    EXPECT_EQ(idsOf(content), homeIds) << c.query;
    EXPECT_FALSE(content.contains("note")) << content.dump();
  }
  EXPECT_EQ(idsOf(callTool("search_photos", {{"query", "beach"}})["result"]["structuredContent"]).front(), beach);
  // Still one after six or more searches: those made while loading and those made afterwards share
  // the one start.
  EXPECT_EQ(starts, 1);
}

TEST_F(McpLibraryTest, ASearchSeesWhatTheRunningProgramAddedSinceTheLastOne) {
  initialize();
  const auto idsOf = [](const Json& answer) {
    std::vector<qint64> ids;
    for (const Json& item : answer["result"]["structuredContent"]["results"]) ids.push_back(item["id"].get<qint64>());
    return ids;
  };
  const std::vector<qint64> before = idsOf(callTool("search_photos", {{"query", "beach"}}));
  // The program's own connection: a setting alone leaves the index as it was read.
  db->setSearchResultLimit(db->getSearchResultLimit());
  EXPECT_EQ(idsOf(callTool("search_photos", {{"query", "beach"}})), before);
  // Its vector equals the query's, so it belongs in the answer as soon as the index has been read
  // again.
  const qint64 added = addItem(QStringLiteral("/photos/new-beach.jpg"), {1.0f, 0.0f}, 1'718'000'000);
  const std::vector<qint64> after = idsOf(callTool("search_photos", {{"query", "beach"}}));
  EXPECT_NE(std::find(after.begin(), after.end(), added), after.end());
}

// Every change of what the search index holds changes the library's stamp, however it keeps the
// number of items, their highest id or the number of private folders; the program's other
// commits leave it as it was, so that they never have the index read again.
TEST_F(McpLibraryTest, TheStampMovesWithWhatTheIndexHoldsOnly) {
  // Replaces the vector of an item already there. createdAt is 2 where addItem wrote 1.
  const auto vectorOf = [&](qint64 mediaId, std::vector<float> vector) {
    EmbeddingRecord record;
    record.mediaId = mediaId;
    record.modelId = DatabaseService::kSearchModelId;
    record.vector = std::move(vector);
    record.createdAt = 2;
    db->upsertEmbedding(record);
  };
  // Runs changes as well as reads, for those the test makes directly in the tables and not through
  // a method of the service.
  const auto sql = [&](const char* text, std::vector<SqlValue> values = {}) { db->rawSelect(QString::fromUtf8(text), values); };
  // Not const: the first case deletes this item and stores the id of the new one, which later
  // cases use through the reference.
  qint64 newest = addItem(QStringLiteral("/photos/newest.jpg"), {0.6f, 0.8f}, 1'400'000'000);
  struct Case {
    const char* change;
    std::function<void()> apply;
    bool moves;
  };
  // The cases run in order on one library and some build on earlier ones. The beach gets its new
  // vector before it moves into /vault, '/empty' must have been added before it is made public,
  // and the last case expects exactly the one vector that the case before it wrote for another
  // model.
  const std::vector<Case> cases{
      {"the newest item deleted and added again", [&] {
         // Deleted and added in a single transaction, so no state between the two can be seen and
         // the number of items is the same before and after.
         db->runInTransaction([&] {
           db->deleteMedia(newest);
           newest = addItem(QStringLiteral("/photos/newest.jpg"), {0.6f, 0.8f}, 1'400'000'000);
         });
       }, true},
      {"an older item deleted and another added", [&] {
         db->runInTransaction([&] {
           db->deleteMedia(forest);
           addItem(QStringLiteral("/photos/other.jpg"), {0.0f, 1.0f}, 1'600'000'000);
         });
       }, true},
      {"an item deleted", [&] { db->deleteMedia(outside); }, true},
      {"a vector replaced", [&] { vectorOf(beach, {0.0f, 1.0f}); }, true},
      {"the newest vector replaced by an equal one", [&] { vectorOf(newest, {0.6f, 0.8f}); }, true},
      {"an item moved into a private folder", [&] { sql("UPDATE media SET file_path = '/vault/moved.jpg' WHERE id = ?", {beach}); }, true},
      {"a folder made private", [&] { db->setScanFolderPrivate(photosFolder, true); }, true},
      {"an empty private folder added",
       [&] { sql("INSERT INTO scan_folders (path, added_at, is_private) VALUES ('/empty', 1, 1)"); }, true},
      {"one empty folder made public and another private", [&] {
         // One private folder fewer and one more leave their number as it was, so a stamp made
         // from that number alone would miss the change.
         db->runInTransaction([&] {
           sql("UPDATE scan_folders SET is_private = 0 WHERE path = '/empty'");
           sql("INSERT INTO scan_folders (path, added_at, is_private) VALUES ('/also-empty', 1, 1)");
         });
       }, true},
      {"a setting", [&] { db->setSearchResultLimit(db->getSearchResultLimit() + 1); }, false},
      {"a caption", [&] { db->updateCaption(beach, QStringLiteral("Sand and waves")); }, false},
      {"a face", [&] { addFace(secret, addPerson(QStringLiteral("Bob"))); }, false},
      // Read again for nothing (only the search model's vectors are in the index), but rare.
      {"a vector of another model", [&] {
         EmbeddingRecord record;
         record.mediaId = beach;
         record.modelId = QStringLiteral("an-older-model");
         record.vector = {1.0f, 0.0f};
         record.createdAt = 1;
         db->upsertEmbedding(record);
       }, true},
      {"the other models' vectors deleted", [&] { ASSERT_EQ(db->deleteEmbeddingsExcept(), 1); }, false},
  };
  for (const Case& c : cases) {
    // Read again for each case, so a case is judged by its own change and not by those before it.
    const QString before = readLibraryStamp(*db);
    // An empty stamp before and after would compare as equal and let the cases that expect no move
    // pass for nothing.
    ASSERT_FALSE(before.isEmpty());
    c.apply();
    EXPECT_EQ(readLibraryStamp(*db) != before, c.moves) << c.change << ": " << before.toStdString();
  }
}

// The search after such changes of the running program answers as Home does on an index read
// afresh.
TEST_F(McpLibraryTest, ASearchAfterTheProgramChangedTheLibraryAnswersFromItAsItIsNow) {
  initialize();
  ApiService api(QStringLiteral("http://127.0.0.1:9"), []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
  const auto idsOf = [](const Json& answer) {
    std::vector<qint64> ids;
    for (const Json& item : answer["result"]["structuredContent"]["results"]) ids.push_back(item["id"].get<qint64>());
    return ids;
  };
  // Reads a new index on each call, so what it gives cannot be out of date and serves as the
  // measure for the server, which keeps its index between searches.
  const auto homeIds = [&](const char* query) {
    std::unique_ptr<SearchService> index = awaitTask(SearchService::load(*db, encoder, timers));
    std::unique_ptr<IntelligenceCoordinator> home = IntelligenceCoordinator::create(api, *db, nullptr, *index, clock);
    const IntelligenceCoordinatorResult answer = awaitTask(
        home->execute(QString::fromUtf8(query), QStringLiteral("all"), db->getSearchResultLimit(), db->getSearchSensitivity()));
    std::vector<qint64> ids;
    for (const RankedPhoto& photo : answer.result.photos) ids.push_back(photo.mediaId);
    return ids;
  };
  ASSERT_EQ(idsOf(callTool("search_photos", {{"query", "beach"}})), homeIds("beach"));
  // Both keep the number of items, so counting rows would not show them. In the first, the beach
  // falls from a score of 1 to 0 for this query; in the second, the forest rises from 0 to 1.
  const std::vector<std::pair<const char*, std::function<void()>>> changes{
      {"the beach's vector replaced by the forest's", [&] {
         EmbeddingRecord record;
         record.mediaId = beach;
         record.modelId = DatabaseService::kSearchModelId;
         record.vector = {0.0f, 1.0f};
         record.createdAt = 2;
         db->upsertEmbedding(record);
       }},
      {"the forest deleted and added again", [&] {
         db->runInTransaction([&] {
           db->deleteMedia(forest);
           forest = addItem(QStringLiteral("/photos/forest.jpg"), {1.0f, 0.0f}, 1'600'000'000);
         });
       }},
  };
  for (const auto& [change, apply] : changes) {
    // Searched right before the change, so that the server holds an index of the older state when
    // the change comes.
    const std::vector<qint64> before = idsOf(callTool("search_photos", {{"query", "beach"}}));
    apply();
    const std::vector<qint64> now = idsOf(callTool("search_photos", {{"query", "beach"}}));
    // Equality with Home would prove little if the change did not alter the answer, so the
    // difference is required first.
    EXPECT_NE(now, before) << change;
    EXPECT_EQ(now, homeIds("beach")) << change;
  }
}

// Another writer holding the library (the program indexing) never holds up a search: it is
// answered at once and its record for the Assistant screen is written once the library is free,
// or dropped after a bounded number of tries.
TEST_F(McpLibraryTest, ASearchIsAnsweredWhileAnotherWriterHoldsTheLibrary) {
  initialize();
  ASSERT_TRUE(callTool("list_people", Json::object()).contains("result"));  // opens the library
  sqlite3* writer = nullptr;
  // A connection of its own, beside those of db and the server, because the write lock has to be
  // held by another than the one that tries to write the record.
  ASSERT_EQ(sqlite3_open_v2(folders.databasePath().toUtf8().constData(), &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  const auto exec = [&](const char* sql) { return sqlite3_exec(writer, sql, nullptr, nullptr, nullptr); };
  // In the first round the library is freed after one try has failed, and the record gets written.
  // In the second it stays held through all the tries, and the record is dropped.
  for (const bool freed : {true, false}) {
    // Takes the write lock at once, without waiting for a first write. Reading goes on beside it,
    // which is how the search below can still answer.
    ASSERT_EQ(exec("BEGIN IMMEDIATE"), SQLITE_OK);
    const std::size_t before = db->getLocalAssistantSearches().size();
    const Json answer = callTool("search_photos", {{"query", "beach"}});
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    EXPECT_FALSE(answer["result"]["isError"].get<bool>()) << answer.dump();
    EXPECT_GT(answer["result"]["structuredContent"]["count"], 0);
    // Nothing has been logged yet, although the answer is already out: the two do not wait for
    // each other.
    EXPECT_EQ(db->getLocalAssistantSearches().size(), before);
    timers.advanceMs(SearchLog::kRetryDelayMs);  // a try while the library is still held
    if (freed) ASSERT_EQ(exec("COMMIT"), SQLITE_OK);
    // Long enough for all the tries that may remain, so afterwards the record is either written or
    // given up.
    timers.advanceMs(SearchLog::kRetryDelayMs * SearchLog::kMaxTries);
    EXPECT_EQ(db->getLocalAssistantSearches().size(), before + (freed ? 1 : 0)) << freed;
    // No timer is left behind, which shows that the retries end in the round where the lock was
    // not released as well.
    EXPECT_EQ(timers.pendingCount(), 0u);
    // Releases the lock before the count is read by a later step or the connection is closed.
    if (!freed) ASSERT_EQ(exec("COMMIT"), SQLITE_OK);
  }
  sqlite3_close_v2(writer);
}

// The schema allows 200 results: a query matching more gives that many, the default being the
// library's own result limit, and its count says how many match. Among the plans, one ranked by
// its rows alone stops reading at its first matches and is counted from its whole answer; one
// with words to score counts every match itself.
TEST_F(McpLibraryTest, TheLimitIsHonouredUpToTheSchemasMaximumAndTheCountIsEveryMatch) {
  // The 250 items are dated from April 2022, a second apart, which keeps them within the one year
  // that the queries below ask for. A single transaction saves 250 commits.
  db->runInTransaction([&] {
    for (int i = 0; i < 250; ++i) {
      addItem(QStringLiteral("/photos/many/%1.jpg").arg(i), {0.8f, 0.6f}, 1'650'000'000 + i);
    }
  });
  initialize();
  struct Case {
    Json arguments;
    std::size_t results;
    qint64 count;
  };
  // The 250 added here with beach, forest and lake; the private item is not counted.
  const qint64 everyPublicItem = 253;
  // The count does not depend on the limit: 250 items match 2022 although 10 are returned. The
  // last case is the other way round: a limit of 10 is not filled, because beach is the one public
  // photo from 2024.
  for (const Case& c : std::vector<Case>{
           {{{"query", "photos"}, {"limit", 200}}, 200, everyPublicItem},
           {{{"query", "photos"}, {"limit", 150}}, 150, everyPublicItem},
           {{{"query", "photos"}}, static_cast<std::size_t>(db->getSearchResultLimit()), everyPublicItem},
           {{{"query", "photos from 2022"}, {"limit", 10}}, 10, 250},
           {{{"query", "sunset photos from 2022"}, {"limit", 10}}, 10, 250},
           {{{"query", "photos from 2024"}, {"limit", 10}}, 1, 1},
       }) {
    const Json answer = callTool("search_photos", c.arguments)["result"]["structuredContent"];
    // Checks how many came back, while the line after it checks how many match; mixing the two up
    // would fail the cases where they differ.
    EXPECT_EQ(answer["results"].size(), c.results) << c.arguments.dump();
    EXPECT_EQ(answer["count"].get<qint64>(), c.count) << c.arguments.dump();
  }
}

// A page's items read at once are written exactly as each item's own reads wrote them (those
// get_photo_details still makes): dated or not, photo or video, under a scan folder or not, each
// once, in rank order, and never a private one.
TEST_F(McpLibraryTest, APageReadAtOnceEqualsTheItemsReadOneByOne) {
  // Stored with a slash at its end, unlike /photos, to show that files under such a folder are
  // recognised too.
  db->insertScanFolder(ScanFolder{std::nullopt, QStringLiteral("/trail/"), 1, std::nullopt, false, false});
  // Indexes matter further down: these four take 0 to 3, so the clip is ids[4], the photo with
  // just a creation date is ids[5], and the private video, added last, is ids.back(). That makes
  // 15 in all.
  std::vector<qint64> ids{beach, forest, outside, secret};
  // Writes the row without a vector. The shape function runs after the defaults are set, so it can
  // clear or replace them. The default date moves a second on with each item.
  const auto add = [&](const QString& path, const std::function<void(MediaItem&)>& shape) {
    MediaItem item;
    item.filePath = path;
    item.fileHash = hashOf(path);
    item.mediaType = QStringLiteral("image");
    item.indexedAt = 1;
    item.metadata.dateTaken = 1'600'000'000 + static_cast<qint64>(ids.size());
    shape(item);
    ids.push_back(db->insertMedia(item));
  };
  const auto none = [](MediaItem&) {};
  add(QStringLiteral("/photos/clip.mp4"), [](MediaItem& item) { item.mediaType = QStringLiteral("video"); });
  add(QStringLiteral("/photos/created-only.jpg"), [](MediaItem& item) {
    item.metadata.dateTaken.reset();
    item.metadata.fileCreatedAt = 1'500'000'000;
  });
  add(QStringLiteral("/photos/undated.jpg"), [](MediaItem& item) { item.metadata.dateTaken.reset(); });
  add(QStringLiteral("/photos/camera.jpg"), [](MediaItem& item) {
    item.metadata.cameraMake = QStringLiteral("Canon");
    item.metadata.cameraModel = QStringLiteral("EOS R6");
  });
  // Four paths at the edge of /photos. The one with a backslash and the folder's own path count as
  // inside it, as the set of paths below shows. /photosbook begins with the same letters but is
  // another folder, and the relative path lies under none.
  add(QStringLiteral("/photos\\windows.jpg"), none);
  add(QStringLiteral("/photos"), none);
  add(QStringLiteral("/photosbook/next-door.jpg"), none);
  add(QStringLiteral("/trail/inside.jpg"), none);
  add(QStringLiteral("relative/file.jpg"), none);
  // Its path lies under /photos, yet it is missing from the expected paths below: an item with
  // this source is listed without one.
  add(QStringLiteral("/photos/from-the-phone.jpg"), [](MediaItem& item) { item.source = QStringLiteral("photokit"); });
  add(QStringLiteral("/vault/deep/secret.mp4"), [](MediaItem& item) { item.mediaType = QStringLiteral("video"); });
  db->linkMediaLocation(ids[4], addPlace(QStringLiteral("Porto"), QStringLiteral("Portugal"), QStringLiteral("PT")));
  addFace(ids[4], addPerson(QStringLiteral("Bob")));

  // Ranked with a private item first, an id listed twice and one that is not in the library.
  std::vector<RankedPhoto> ranked{{secret, 9.0}, {ids.back(), 8.5}};
  // Goes from the last id to the first, with scores falling from 7 to 0. The condition tests i
  // before lowering it, so the unsigned index does not wrap inside the body. The two private ids
  // come up here a second time.
  for (std::size_t i = ids.size(); i-- > 0;) ranked.push_back({ids[i], 0.5 * static_cast<double>(i)});
  // Puts ids[5] ahead of its own place. The first mention counts, so it keeps the score 0.25 and
  // the later one with 2.5 is dropped.
  ranked.insert(ranked.begin() + 3, RankedPhoto{ids[5], 0.25});
  ranked.push_back({999'999, 1.0});
  const ResultPage page = readResultPage(*db, ranked);

  Json expected = Json::array();
  std::set<qint64> listed;
  // Builds the page the slow way, with separate reads for each item, as the measure for the page
  // read at once. An id enters the set only when its item is public and there, and a second
  // mention is skipped.
  for (const RankedPhoto& photo : ranked) {
    const std::optional<MediaItem> item = db->getPublicMediaById(photo.mediaId);
    if (!item || !listed.insert(photo.mediaId).second) continue;
    Json summary = itemSummary(*item, db->resolveScanFolderPath(item->filePath).has_value());
    summary["score"] = photo.score;
    expected.push_back(std::move(summary));
  }
  // Fifteen ids less the two private ones. Being fatal, it also rules out that two pages agree
  // because both are empty.
  ASSERT_EQ(expected.size(), ids.size() - 2);  // the two private items are left out
  EXPECT_EQ(page.results, expected);
  ASSERT_EQ(page.items.size(), expected.size());
  for (std::size_t i = 0; i < page.items.size(); ++i) EXPECT_EQ(page.items[i].id, expected[i]["id"].get<qint64>());
  std::set<std::string> paths;
  for (const Json& item : page.results) {
    if (!item["path"].is_null()) paths.insert(item["path"].get<std::string>());
  }
  // The public items without a path are the lake, the one in /photosbook, the relative one and the
  // one from the phone.
  EXPECT_EQ(paths, (std::set<std::string>{"/photos/beach.jpg", "/photos/forest.jpg", "/photos/clip.mp4",
                                          "/photos/created-only.jpg", "/photos/undated.jpg", "/photos/camera.jpg",
                                          "/photos\\windows.jpg", "/photos", "/trail/inside.jpg"}));

  // Through the tool, every result is the item get_photo_details gives, with its score. Photos
  // are the still pictures: neither the private items nor the video clip.
  initialize();
  const Json answer = callTool("search_photos", {{"query", "photos"}, {"limit", 200}})["result"]["structuredContent"];
  // Thirteen public items less the clip make twelve. Those added in this test have no vector, so
  // they are found by their rows.
  ASSERT_EQ(answer["results"].size(), ids.size() - 3) << answer.dump();
  EXPECT_EQ(answer["count"], ids.size() - 3);
  // Taken by value, because the score is removed before comparing: get_photo_details gives an item
  // without one.
  for (Json item : answer["results"]) {
    EXPECT_EQ(item["media_type"], "image");
    ASSERT_TRUE(item.contains("score"));
    item.erase("score");
    EXPECT_EQ(item, callTool("get_photo_details", {{"id", item["id"]}})["result"]["structuredContent"]["item"]);
    EXPECT_NE(item["id"], secret);
    EXPECT_NE(item["id"], ids.back());
  }
}

TEST_F(McpLibraryTest, ThumbnailsComeOnlyFromTheLibrarysThumbnailFolder) {
  initialize();
  ASSERT_TRUE(QDir().mkpath(folders.thumbnailsFolder()));
  // True only when the file opened and all its bytes were taken, so a test does not go on with
  // half a file.
  const auto write = [](const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
  };
  const QString inside = folders.thumbnailsFolder() + QStringLiteral("/beach.jpg");
  const QString outsideFile = dir.path() + QStringLiteral("/not-a-thumbnail.txt");
  // The space after \xd8 ends the escape. Without it the letters "beac" are hex digits too and
  // would be read as part of it.
  ASSERT_TRUE(write(inside, QByteArray("\xff\xd8 beach thumbnail")));
  ASSERT_TRUE(write(outsideFile, QByteArray("a file of the user's that no thumbnail row may send")));
  // A row may name any path (a damaged or hostile library): only the thumbnails folder is read,
  // also through a "..".
  struct Case {
    QString stored;
    bool sent;
  };
  // The third path begins with the thumbnails folder's own path and then steps out of it, so
  // comparing the stored text by its beginning would let it through.
  for (const Case& c : std::vector<Case>{{inside, true},
                                          {outsideFile, false},
                                          {folders.thumbnailsFolder() + QStringLiteral("/../not-a-thumbnail.txt"), false}}) {
    db->setMediaThumbnailPath(beach, c.stored);
    const Json answer = callTool("get_photo_details", {{"id", beach}, {"include_thumbnail", true}});
    const Json& content = answer["result"]["content"];
    // The image comes as a second content block after the text. The size is tested first, so the
    // block is looked at only when it exists.
    const bool sent = content.size() == 2 && content[1]["type"] == "image";
    EXPECT_EQ(sent, c.sent) << c.stored.toStdString();
    if (sent) EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(content[1]["data"].get<std::string>())),
                        QByteArray("\xff\xd8 beach thumbnail"));
    EXPECT_EQ(answer.dump().find("no thumbnail row"), std::string::npos);
  }
}

TEST_F(McpLibraryTest, AWipedLibraryIsNeverAnsweredFrom) {
  initialize();
  // Both calls are made before the wipe on purpose: the server then has the old library open and
  // its index read, which is the state that could be answered from afterwards.
  ASSERT_EQ(callTool("list_people", Json::object())["result"]["structuredContent"]["people"].size(), 1u);
  ASSERT_GT(callTool("search_photos", {{"query", "beach"}})["result"]["structuredContent"]["count"], 0);
  // The program wipes the library: the files go and an empty library takes their place.
  awaitTask(db->deleteAndReopenEmpty());
  // The new library starts without the settings of the old one, so the switch has to be turned on
  // again; otherwise the calls below would be refused and would not show what the library holds.
  db->setAiIntegrationEnabled(true);
  EXPECT_TRUE(callTool("list_people", Json::object())["result"]["structuredContent"]["people"].empty());
  EXPECT_EQ(callTool("search_photos", {{"query", "beach"}})["result"]["structuredContent"]["count"], 0);
  // The id was valid before the wipe, so an answer here could come only from the old library.
  EXPECT_TRUE(callTool("get_photo_details", {{"id", beach}})["result"]["isError"].get<bool>());
}

TEST_F(McpLibraryTest, NothingIsAnsweredWhileAiIntegrationIsOff) {
  db->setAiIntegrationEnabled(false);
  initialize();
  for (const auto& [tool, arguments] : std::vector<std::pair<std::string, Json>>{
           {"search_photos", {{"query", "beach"}}}, {"get_photo_details", {{"id", beach}}}, {"list_people", Json::object()},
           {"list_places", Json::object()}, {"list_countries", Json::object()}, {"list_trips", Json::object()},
           {"show_in_zentu", {{"ids", {beach}}}}}) {
    const Json answer = callTool(tool, arguments);
    // Comes back as a tool result marked as an error, not as a JSON-RPC error, so the client can
    // show its text to the user.
    EXPECT_TRUE(answer["result"]["isError"].get<bool>()) << tool;
    EXPECT_NE(answer.dump().find("AI integration is turned off"), std::string::npos) << tool;
  }
  // Refused calls leave nothing behind: show_in_zentu opened no link and the search wrote no
  // record.
  EXPECT_TRUE(openedLinks.empty());
  EXPECT_TRUE(db->getLocalAssistantSearches().empty());
}

TEST_F(McpLibraryTest, BadInputGetsJsonRpcErrors) {
  struct Case {
    std::string line;
    int code;
  };
  // The last revision in which arguments that do not fit a tool are JSON-RPC errors.
  initialize("2025-06-18");
  // One character past the longest query allowed, so it fails on its length and nothing else.
  const std::string longQuery(LibraryTools::kMaxQueryLength + 1, 'a');
  // Goes from the outside in: text that is not JSON, a batch in a revision without them, a wrong
  // version, an id that is an object, an unknown method, and then calls whose parameters, tool
  // name or arguments do not fit.
  const std::vector<Case> cases{
      {"{not json", rpc_error::kParseError},
      {"[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}]", rpc_error::kInvalidRequest},
      {"{\"jsonrpc\":\"1.0\",\"id\":1,\"method\":\"ping\"}", rpc_error::kInvalidRequest},
      {"{\"jsonrpc\":\"2.0\",\"id\":{\"a\":1},\"method\":\"ping\"}", rpc_error::kInvalidRequest},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"resources/list\"}", rpc_error::kMethodNotFound},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":[1]}", rpc_error::kInvalidParams},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":7}}", rpc_error::kInvalidParams},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"format_disk\"}}", rpc_error::kInvalidParams},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"search_photos\",\"arguments\":{\"query\":5}}}", rpc_error::kInvalidParams},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"search_photos\",\"arguments\":{\"query\":\"" + longQuery + "\"}}}", rpc_error::kInvalidParams},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"search_photos\",\"arguments\":{\"query\":\"x\",\"limit\":0}}}", rpc_error::kInvalidParams},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"get_photo_details\",\"arguments\":{\"id\":\"1; DROP TABLE media\"}}}", rpc_error::kInvalidParams},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"show_in_zentu\",\"arguments\":{\"ids\":[]}}}", rpc_error::kInvalidParams},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"list_people\",\"arguments\":{\"colour\":1}}}", rpc_error::kInvalidParams},
  };
  for (const Case& c : cases) {
    // Emptied so that the next message is the answer to this line. Several of the lines have no
    // usable id, so request(), which waits for one, would not do.
    sent.clear();
    session->handleLine(c.line);
    ASSERT_TRUE(spinUntil([&] { return !sent.empty(); })) << c.line.substr(0, 120);
    ASSERT_TRUE(sent.back().contains("error")) << c.line.substr(0, 120) << sent.back().dump();
    EXPECT_EQ(sent.back()["error"]["code"], c.code) << c.line.substr(0, 120);
  }
  // The four items of the fixture are still there, so the SQL sent as an id was not run.
  EXPECT_EQ(db->countMedia(), 4);
}

// From 2025-11-25 arguments that do not fit a tool come back as a tool result marked as an error,
// saying what is wrong, so that the model can correct its call; a call no tool can take stays an
// "invalid params" error.
TEST_F(McpLibraryTest, ArgumentErrorsAreToolResultsUnderTheLatestRevision) {
  initialize("2025-11-25");
  struct Case {
    std::string tool;
    Json arguments;
    std::string says;  // empty: a JSON-RPC error
  };
  // The last two are the calls no tool can take: a name that is not offered, and arguments given
  // as a list instead of an object. The others reach a tool, and the message names the argument at
  // fault.
  for (const Case& c : std::vector<Case>{
           {"search_photos", {{"query", 5}}, "\"query\" must be a string"},
           {"search_photos", {{"query", "x"}, {"limit", 0}}, "\"limit\" must be between 1 and 200"},
           {"get_photo_details", {{"id", "one"}}, "\"id\" must be an integer"},
           {"show_in_zentu", {{"ids", Json::array()}}, "\"ids\" must be a list"},
           {"list_people", {{"colour", 1}}, "unknown argument \"colour\""},
           {"format_disk", Json::object(), ""},
           {"list_people", Json::array({1}), ""},
       }) {
    const Json answer = callTool(c.tool, c.arguments);
    if (c.says.empty()) {
      EXPECT_EQ(answer["error"]["code"], rpc_error::kInvalidParams) << answer.dump();
      continue;
    }
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    EXPECT_TRUE(answer["result"]["isError"].get<bool>());
    // The error is told in the text alone, so a client is not handed an object that lacks the
    // fields of the tool's output schema.
    EXPECT_FALSE(answer["result"].contains("structuredContent"));
    EXPECT_NE(answer["result"]["content"][0]["text"].get<std::string>().find(c.says), std::string::npos) << answer.dump();
  }
  // The call with an empty list of ids was turned down before a link was made.
  EXPECT_TRUE(openedLinks.empty());
}

TEST_F(McpLibraryTest, ToolsAreRefusedBeforeInitializeAndVersionsAreNegotiated) {
  // Must come first: the session of the fixture has not been initialized yet, and it is replaced
  // in the loop below.
  EXPECT_EQ(request("tools/list", Json::object())["error"]["code"], rpc_error::kInvalidRequest);
  struct Case {
    Json asked;
    std::string answered;
    bool structured;
  };
  // A revision that is known is answered with itself. One that is unknown, here a date in 2099, or
  // that is not a string at all, gets the newest. Structured answers and output schemas come with
  // 2025-06-18, so the two older revisions go without.
  for (const Case& c : std::vector<Case>{{"2025-11-25", "2025-11-25", true},
                                          {"2025-06-18", "2025-06-18", true},
                                          {"2025-03-26", "2025-03-26", false},
                                          {"2024-11-05", "2024-11-05", false},
                                          {"2099-01-01", "2025-11-25", true},
                                          {42, "2025-11-25", true}}) {
    // A new session for each case, since the agreed version belongs to the session; the tools are
    // shared between them.
    session = std::make_unique<McpSession>(*tools, [this](const std::string& line) { sent.push_back(Json::parse(line)); }, "t");
    const Json answer = request("initialize", {{"protocolVersion", c.asked}});
    EXPECT_EQ(answer["result"]["protocolVersion"], c.answered) << c.asked.dump();
    const Json listed = request("tools/list", Json::object());
    EXPECT_EQ(listed["result"]["tools"].size(), 7u);
    EXPECT_EQ(listed["result"]["tools"][0].contains("outputSchema"), c.structured) << c.asked.dump();
    const Json called = callTool("list_countries", Json::object());
    EXPECT_EQ(called["result"].contains("structuredContent"), c.structured) << c.asked.dump();
  }
}

// The Assistant page's reference lists what the server offers, in its part for those who set up a
// client by hand: exactly its tools, in its order.
TEST(McpToolListTest, TheReferenceDocumentNamesExactlyTheServersTools) {
  QTemporaryDir dir;
  ManualClock clock{1'742'040'000'000};
  ManualTimerSource timers;
  LibraryAccess access(dir.path() + QStringLiteral("/none.db"), dir.path(), clock, timers,
                       [](QString) -> QCoro::Task<std::vector<float>> { co_return std::vector<float>{}; });
  // The database path names a file that does not exist, and no function for opening links is
  // given: describing the tools needs neither.
  const LibraryTools tools(access, {});
  std::vector<std::string> offered;
  for (const Json& tool : tools.describe(false)) offered.push_back(tool.at("name").get<std::string>());

  QFile file(QStringLiteral(ZENTU_SOURCE_DIR "/assets/help/mcp-server.md"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const ParsedMcpDoc document = parseMcpDoc(QString::fromUtf8(file.readAll()));
  const auto exposes = std::find_if(document.sections.begin(), document.sections.end(), [](const McpDocSection& section) {
    return section.title.contains(QStringLiteral("tools by name"));
  });
  // Fatal, because the body of the section is read through this iterator further down.
  ASSERT_NE(exposes, document.sections.end());
  // Takes the name out of lines such as "- **list_people**: ...". The multiline option lets ^
  // match at each line's start and not just at the start of the section.
  static const QRegularExpression toolLine(QStringLiteral("^- \\*\\*([a-z_]+)\\*\\*:"), QRegularExpression::MultilineOption);
  std::vector<std::string> listed;
  for (auto match = toolLine.globalMatch(exposes->body); match.hasNext();) listed.push_back(match.next().captured(1).toStdString());
  // Compares whole lists, so a tool that is missing, left over or out of order in the document
  // fails.
  EXPECT_EQ(listed, offered);
}

TEST(McpLibraryAccessTest, AnUnusableLibraryIsAToolErrorAndIsLeftAsItWas) {
  QTemporaryDir dir;
  ManualClock clock{1'742'040'000'000};
  ManualTimerSource timers;
  const QString older = dir.path() + QStringLiteral("/older.db");
  // Makes a library that the server is to take for one of another version. Resetting the pointer
  // closes it at once, so its bytes stay still while the test compares them.
  DatabaseService::_openAtSync(older, clock, 20).reset();
  const QString notALibrary = dir.path() + QStringLiteral("/notes.db");
  {
    QFile file(notALibrary);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("shopping list: bread, milk\n");
  }
  struct Case {
    QString path;
    std::string says;
  };
  for (const Case& c : std::vector<Case>{{dir.path() + QStringLiteral("/missing.db"), "No Zentu library"},
                                          {older, "another version of Zentu"},
                                          {notALibrary, "could not be read"}}) {
    LibraryAccess access(c.path, dir.path(), clock, timers,
                         [](QString) -> QCoro::Task<std::vector<float>> { co_return std::vector<float>{1.0f}; });
    LibraryTools tools(access, {});
    // Reads the file before anything has touched it. One that is missing gives an empty array,
    // which the last check uses to tell that case apart.
    const QByteArray before = [&] {
      QFile file(c.path);
      return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    // A list and a search are both tried, because a search also needs the index and could fail in
    // a different way.
    for (const char* tool : {"list_people", "search_photos"}) {
      const Json arguments = std::string(tool) == "search_photos" ? Json{{"query", "beach"}} : Json::object();
      try {
        awaitTask(tools.call(tool, arguments, true));
        // Reached only when the call did not throw. An exception of another type is not caught
        // here and fails the test as well.
        ADD_FAILURE() << tool << " answered on " << c.path.toStdString();
      } catch (const ToolFailure& failure) {
        EXPECT_NE(std::string(failure.what()).find(c.says), std::string::npos) << failure.what();
      }
    }
    QFile after(c.path);
    EXPECT_EQ(after.open(QIODevice::ReadOnly) ? after.readAll() : QByteArray(), before) << c.path.toStdString();
    // The missing library must stay missing: opening it must not create an empty file. The other
    // two have content, so they must still exist.
    EXPECT_EQ(QFileInfo::exists(c.path), !before.isEmpty());
  }
}

TEST(AssistantSearchLogTest, KeepsTheNewestSearchesOnly) {
  ManualClock clock{1'742'040'000'000};
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
  for (qint64 i = 0; i < DatabaseService::kLocalSearchKeep + 5; ++i) {
    // A second between searches gives each its own time, so which ones are the newest is beyond
    // doubt.
    clock.advanceMs(1000);
    db->recordLocalAssistantSearch(QStringLiteral("search_photos"), QStringLiteral("query %1").arg(i),
                                   {QStringLiteral("%1").arg(i, 64, 10, QChar(u'0'))}, 1);
  }
  const std::vector<SqlRow> rows = db->rawSelect(QStringLiteral("SELECT COUNT(*) AS n FROM "
                                                                "local_assistant_searches"));
  EXPECT_EQ(rows.front().integer(QStringLiteral("n")), DatabaseService::kLocalSearchKeep);
  const std::vector<AssistantSearch> newest = db->getLocalAssistantSearches();
  ASSERT_FALSE(newest.empty());
  // The loop's last index is the bound plus 4, so the first record in the list is the last one
  // written and the five oldest are gone.
  EXPECT_EQ(newest.front().queryText, QStringLiteral("query %1").arg(DatabaseService::kLocalSearchKeep + 4));
  // The clock started at 12:00:00 and moved 505 times by a second, which makes 12:08:25 and shows
  // the bound to be 500.
  EXPECT_EQ(newest.front().createdAt, QStringLiteral("2025-03-15T12:08:25.000Z"));
  EXPECT_EQ(newest.front().fileHashes.size(), 1u);
}

// A tool that finishes only when the test says so.
class HeldTools final : public ToolSet {
 public:
  // One gate per call, in the order the calls were started; finishing a gate lets its call return.
  std::vector<QPromise<void>> gates;
  Json describe(bool) const override { return Json::array(); }
  QCoro::Task<Json> call(std::string, Json, bool) override {
    gates.emplace_back();
    gates.back().start();
    // The future is taken out before the wait because another call may grow the vector meanwhile
    // and move the promises, which would leave a reference to this one dangling.
    QFuture<void> gate = gates.back().future();
    co_await gate;
    co_return Json{{"content", Json::array()}};
  }
};

TEST(McpSessionTest, ACancelledCallIsNotAnsweredAndTheOthersAre) {
  HeldTools held;
  std::vector<Json> sent;
  McpSession session(held, [&](const std::string& line) { sent.push_back(Json::parse(line)); }, "t");
  int idle = 0;
  session.setOnIdle([&] { ++idle; });
  session.handleLine(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
  session.handleLine(R"({"jsonrpc":"2.0","id":"a","method":"tools/call","params":{"name":"x"}})");
  session.handleLine(R"({"jsonrpc":"2.0","id":"b","method":"tools/call","params":{"name":"x"}})");
  session.handleLine(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"a"}})");
  // No waiting is needed: a call has started by the time handleLine returns. Cancelling one does
  // not take its gate away.
  ASSERT_EQ(held.gates.size(), 2u);
  // The cancelled call is allowed to finish as well, so the test shows that its answer is held
  // back and not just that it did not end.
  for (QPromise<void>& gate : held.gates) gate.finish();
  ASSERT_TRUE(spinUntil([&] { return session.inFlight() == 0; }));
  // The answers to initialize and to "b". The one for "a" would be a third.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["id"], "b");
  // The program may end once nothing is under way, and only then.
  EXPECT_EQ(idle, 1);
}

Json toolCall(const Json& id) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", "x"}}}};
}

// Calls past those running wait for their turn (a cancelled one leaves the queue unanswered);
// only calls past the queue's bound are refused.
TEST(McpSessionTest, CallsPastTheRunningOnesWaitTheirTurn) {
  HeldTools held;
  std::vector<Json> sent;
  McpSession session(held, [&](const std::string& line) { sent.push_back(Json::parse(line)); }, "t");
  session.handleLine(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
  sent.clear();
  // One more than there are places to run and to wait, so exactly the last call, with the id total
  // - 1, is refused.
  const std::size_t total = McpSession::kMaxInFlight + McpSession::kMaxWaiting + 1;
  for (std::size_t i = 0; i < total; ++i) session.handleLine(toolCall(i).dump());
  // The ids from 0 up to the running bound are at work, so the first one waiting has the bound
  // itself as its id. That is the call cancelled below.
  EXPECT_EQ(session.inFlight(), McpSession::kMaxInFlight);
  EXPECT_EQ(session.waiting(), McpSession::kMaxWaiting);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["id"], total - 1);
  EXPECT_EQ(sent[0]["error"]["code"], rpc_error::kServerBusy);
  // The first waiting call is cancelled; an id already waiting is refused.
  session.handleLine(Json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"},
                          {"params", {{"requestId", McpSession::kMaxInFlight}}}}.dump());
  // The id of the call after the cancelled one, which is still in the queue. It is refused as a
  // repeat, not for lack of room, as the cancelled call has just freed a place.
  session.handleLine(toolCall(McpSession::kMaxInFlight + 1).dump());
  EXPECT_EQ(sent.back()["error"]["code"], rpc_error::kInvalidRequest);
  EXPECT_EQ(session.waiting(), McpSession::kMaxWaiting - 1);
  sent.clear();
  // Each finished call lets the next one run, until all have answered.
  for (std::size_t i = 0; i < held.gates.size(); ++i) {
    // Finishing a call starts a waiting one, which adds a gate, so the loop reads the size again
    // on each turn and goes by index; a range-for would break when the vector grows.
    held.gates[i].finish();
    ASSERT_TRUE(spinUntil([&] { return sent.size() == i + 1; })) << i;
  }
  ASSERT_TRUE(spinUntil([&] { return session.inFlight() == 0; }));
  // One call was refused as busy and one was cancelled while waiting, so neither of them reached
  // the tools.
  EXPECT_EQ(held.gates.size(), total - 2);
  EXPECT_EQ(sent.size(), total - 2);
  EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const Json& m) { return m["id"] == McpSession::kMaxInFlight; }));
  EXPECT_TRUE(std::all_of(sent.begin(), sent.end(), [](const Json& m) { return m.contains("result"); }));
}

// A line nested far deeper than any message is refused before anything is built from it, also
// as a notification and before any initialize.
TEST(McpSessionTest, ADeeplyNestedLineIsAParseError) {
  HeldTools held;
  std::vector<Json> sent;
  McpSession session(held, [&](const std::string& line) { sent.push_back(Json::parse(line)); }, "t");
  // The brackets are balanced, so the depth alone is what makes these lines fail.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // Only 65 levels deep, and placed in the id, to show that the bound is close to what messages
  // use and holds outside the parameters too.
  const std::string deepId = std::string(65, '[') + "1" + std::string(65, ']');
  for (const std::string& line :
       {R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{"x":)" + deep + "}}",
        R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":)" + deep + "}}", deep,
        R"({"jsonrpc":"2.0","id":)" + deepId + R"(,"method":"ping"})"}) {
    sent.clear();
    session.handleLine(line);
    // The answer is there when handleLine returns, and a notification gets one here as well, since
    // the line is refused before it is known to be one.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["error"]["code"], rpc_error::kParseError);
    // Null even for the line that carries the id 1, because nothing of the message has been taken
    // from it.
    EXPECT_EQ(sent[0]["id"], nullptr);
  }
  // Nesting that messages have stays accepted.
  sent.clear();
  // Seven levels of objects and lists, counting the message itself.
  session.handleLine(R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"_meta":{"a":[[{"b":[1]}]]}}})");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].contains("result"));
}

// Batches are answered under the one revision that has them, and refused under the others.
TEST(McpSessionTest, BatchesAreAnsweredUnderTheRevisionThatHasThem) {
  HeldTools held;
  std::vector<Json> sent;
  std::unique_ptr<McpSession> session;
  // Opens a new session that asks for the given revision, and drops the answer to initialize so
  // that the checks see the batch's answers alone.
  const auto start = [&](const std::string& version) {
    session = std::make_unique<McpSession>(held, [&](const std::string& line) { sent.push_back(Json::parse(line)); }, "t");
    session->handleLine(Json{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
                             {"params", {{"protocolVersion", version}}}}.dump());
    sent.clear();
  };
  start("2025-03-26");
  // Five entries for four answers: the notification gets none, while the bare 5 is not a message
  // and is answered with an error of its own.
  session->handleLine(R"([{"jsonrpc":"2.0","id":1,"method":"ping"},)"
                      R"({"jsonrpc":"2.0","method":"notifications/initialized"},)"
                      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"x"}},)"
                      R"(5,{"jsonrpc":"2.0","id":3,"method":"nothing/here"}])");
  // The batch waits for its tool call before answering as one.
  EXPECT_TRUE(sent.empty());
  ASSERT_EQ(held.gates.size(), 1u);
  held.gates[0].finish();
  ASSERT_TRUE(spinUntil([&] { return !sent.empty(); }));
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0].is_array()) << sent[0].dump();
  // Sorted by id so that the checks do not depend on the order of the replies. The reply to the
  // entry 5 has no id to carry and is found under "null".
  std::map<std::string, Json> byId;
  for (const Json& reply : sent[0]) byId[reply["id"].dump()] = reply;
  ASSERT_EQ(sent[0].size(), 4u) << sent[0].dump();
  EXPECT_TRUE(byId["1"].contains("result"));
  EXPECT_TRUE(byId["2"].contains("result"));
  EXPECT_EQ(byId["3"]["error"]["code"], rpc_error::kMethodNotFound);
  EXPECT_EQ(byId["null"]["error"]["code"], rpc_error::kInvalidRequest);
  // Notifications alone get no answer at all; an empty batch is an invalid request.
  sent.clear();
  session->handleLine(R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])");
  EXPECT_TRUE(sent.empty());
  session->handleLine("[]");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["error"]["code"], rpc_error::kInvalidRequest);
  for (const char* version : {"2024-11-05", "2025-06-18", "2025-11-25"}) {
    start(version);
    session->handleLine(R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])");
    // One error for the whole line, and not a list with an answer per entry.
    ASSERT_EQ(sent.size(), 1u) << version;
    EXPECT_EQ(sent[0]["error"]["code"], rpc_error::kInvalidRequest) << version;
  }
}

// tools/list is the same answer every time: the descriptions are made once per kind.
TEST(McpSessionTest, TheToolListIsMadeOnce) {
  struct CountingTools final : public ToolSet {
    // Mutable because describe is const and still has to count.
    mutable int described = 0;
    Json describe(bool structured) const override {
      ++described;
      return Json::array({Json{{"name", "x"}, {"structured", structured}}});
    }
    QCoro::Task<Json> call(std::string, Json, bool) override { co_return Json::object(); }
  } tools;
  std::vector<Json> sent;
  McpSession session(tools, [&](const std::string& line) { sent.push_back(Json::parse(line)); }, "t");
  session.handleLine(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
  // The same id may come again once the earlier request has been answered.
  for (int i = 0; i < 3; ++i) session.handleLine(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
  EXPECT_EQ(tools.described, 1);
  ASSERT_EQ(sent.size(), 4u);
  // The list kept is the structured kind, as the revision agreed on in initialize asks for. The
  // three lists and the answer to initialize make the four messages above.
  EXPECT_EQ(sent[3]["result"]["tools"][0]["structured"], true);
}

TEST(StdioReaderTest, AnOversizedLineIsDroppedAndTheNextOneIsRead) {
  // Ten mebibytes without a line break, which is past what the reader accepts for one line.
  std::string input(10 * 1024 * 1024, 'x');
  input += "\n{\"after\":1}\n";
  QTemporaryFile file;
  ASSERT_TRUE(file.open());
  ASSERT_EQ(file.write(input.data(), static_cast<qint64>(input.size())), static_cast<qint64>(input.size()));
  // The reader works on the bare file descriptor. It sees neither what QFile still holds in its
  // buffer nor a start other than the descriptor's position, so the data is flushed and the
  // position set back to the beginning.
  ASSERT_TRUE(file.flush() && file.seek(0));
  QObject context;
  std::vector<std::string> lines;
  int oversized = 0;
  bool ended = false;
  {
    // The three functions are for a whole line, an oversized one and the end of the input. The
    // inner scope ends the reader before the results are checked and before the file it reads from
    // is gone.
    StdioReader reader(&context, static_cast<int>(file.handle()), {[&](const std::string& line) { lines.push_back(line); }, [&] { ++oversized; },
                                        [&] { ended = true; }});
    // Each handed line is an event, and the end is always handed, so this wait ends.
    while (!ended) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  // Reported once for the whole line, however many reads it took to get past it, and the line
  // after it arrives complete.
  EXPECT_EQ(oversized, 1);
  EXPECT_EQ(lines, std::vector<std::string>{"{\"after\":1}"});
}

TEST(HandoffLinkTest, CodesReadBackAsTheHashPrefixes) {
  // A hash is cut to its first twelve characters. "short" has fewer than that and is left out, so
  // three hashes give two prefixes.
  const std::vector<std::string> hashes{std::string(64, 'a'), "0123456789abcdef" + std::string(48, '0'), "short"};
  const std::string code = encodeHandoffCode(hashes);
  EXPECT_EQ(decodeHandoffCode(code), (std::vector<std::string>{"aaaaaaaaaaaa", "0123456789ab"}));
  // rfind with the position 0 looks at the beginning alone, so this asks whether the link starts
  // with the scheme.
  EXPECT_EQ(handoffLink(code).rfind("zentu://", 0), 0u);
}

}  // namespace
}  // namespace zentu::mcp
