// SPDX-License-Identifier: GPL-3.0-or-later
// The Assistant page and Home's cards for photos on other devices against the local cloud
// stand-in over 127.0.0.1: searches and the organisation the cloud keeps (written into its store
// by hand, as its README allows), redeemed here, and an open request sent to the device that
// holds a photo this computer lacks.

#include "app/models/api_models.h"
#include "app/screens/assistant/assistant_screen.h"
#include "app/screens/home/remote_results_section.h"
#include "app/services/cloud/api_service.h"
#include "assistant_test_support.h"
#include "support/cloud_standin_process.h"

#include <QTest>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

namespace zentu::testing {
namespace {

// Writes one statement into the stand-in's store.
void standinSql(const QString& path, const std::string& sql, const std::vector<std::string>& texts) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  for (size_t i = 0; i < texts.size(); ++i) {
    // SQLite numbers its parameters from 1, so texts[0] fills the first question mark.
    // SQLITE_TRANSIENT makes SQLite take its own copy of the text.
    sqlite3_bind_text(statement, static_cast<int>(i + 1), texts[i].c_str(), -1, SQLITE_TRANSIENT);
  }
  // SQLITE_DONE is the result of a statement that yields no rows, so this helper suits inserts and
  // not queries.
  EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db);
  // The statement has to be finalized first, because sqlite3_close refuses a connection that still
  // has one.
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

class AssistantStandinTest : public AssistantLibraryTest {
 protected:
  // Must stay declared above api, whose initialiser reads the base URL. Members are destroyed in
  // reverse, so the process also outlives the service that talks to it.
  CloudStandinProcess standin;
  QString sessionToken;
  ApiService api{standin.baseUrl(),
                 [this]() -> QCoro::Task<std::optional<QString>> {
                   // The token is read whenever the service asks for it, so assigning sessionToken
                   // after registration is enough to sign in. Until then the empty string means no
                   // token.
                   if (sessionToken.isEmpty()) co_return std::nullopt;
                   co_return std::optional<QString>(sessionToken);
                 },
                 &timers};
};

TEST_F(AssistantStandinTest, CloudSearchesRedeemHereAndOpenOnTheDeviceThatHoldsThePhoto) {
  const AuthResponse account = awaitTask(api.registerAccount(QStringLiteral("ana@example.org"), QStringLiteral("Ana"),
                                                             QStringLiteral("Berg"), false, QStringLiteral("long enough 1")));
  sessionToken = account.token;
  awaitTask(api.enableCloud());
  // Gives this computer the same id as the "desk" device registered next, which lets availability
  // that lists "desk" be read as "this device".
  exec(QStringLiteral("INSERT OR REPLACE INTO settings (key, value) VALUES ('device_id', 'desk')"));
  awaitTask(api.registerDevice(QStringLiteral("desk"), QStringLiteral("Desk"), QStringLiteral("linux")));
  awaitTask(api.registerDevice(QStringLiteral("phone"), QStringLiteral("Ana's phone"), QStringLiteral("ios")));
  // Only hash 'a' is in the local library. Hash 'b' is left out on purpose, so it can be reached
  // only through the phone.
  const qint64 here = addMedia(QStringLiteral("/p/here.jpg"), hashOf('a'));

  const nlohmann::json desk = {{"device_id", "desk"}, {"platform", "linux"}, {"display_name", "Desk"}};
  const nlohmann::json phone = {{"device_id", "phone"}, {"platform", "ios"}, {"display_name", "Ana's phone"}};
  // Availability is keyed by file hash: 'a' is on both devices and 'b' on the phone alone, which
  // gives one local and one remote result.
  const nlohmann::json search = {
      {"tool_name", "search_photos"},
      {"query_text", "harbour at dusk"},
      {"result_count", 2},
      {"created_at", "2026-01-02T10:00:00.123456+00:00"},
      {"file_hashes", {hashOf('a').toStdString(), hashOf('b').toStdString()}},
      {"availability",
       {{hashOf('a').toStdString(), {{"logical_photo_id", "L-a"}, {"devices", {desk, phone}}}},
        {hashOf('b').toStdString(), {{"logical_photo_id", "L-b"}, {"devices", {phone}}}}}},
  };
  const std::string accountId = account.user.id.toStdString();
  standinSql(standin.databasePath(), "INSERT INTO assistant_searches (account_id, search_json) VALUES (?, ?)",
             {accountId, search.dump()});
  const nlohmann::json organization = {
      {"favorites", {{{"file_hash", hashOf('a').toStdString()}, {"created_at", "2026-01-01T00:00:00Z"}}}},
      {"collections", {{{"collection_id", 3}, {"name", "Harbours"}, {"items", {{{"file_hash", hashOf('b').toStdString()}}}}}}}};
  standinSql(standin.databasePath(), "INSERT INTO assistant_organization (account_id, organization_json) VALUES (?, ?)",
             {accountId, organization.dump()});

  AssistantInputs in = inputs();
  in.cloud = AssistantCloud::over(api);
  AssistantScreen screen(new AssistantController(std::move(in)));
  // Waiting runs the event loop, which the page's requests need to finish. Both conditions matter:
  // a result must have arrived and loading must have ended.
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen.controller().searches().has_value() && !screen.controller().isLoading(); }, 10'000));
  // Collections get a wait of their own, since the condition above covers only the searches.
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen.controller().collections().size() == 1; }, 10'000));
  ASSERT_EQ(screen.controller().searches()->size(), 1u);
  EXPECT_EQ(db->getAssistantFavorites().size(), 1u);  // the organisation is kept for offline use

  // Redeeming splits the two hashes: 'a' becomes the local media id with a badge naming both
  // places, and 'b' becomes a remote entry with logical id L-b.
  screen.controller().redeemSearch(screen.controller().searches()->front());
  ASSERT_EQ(opened.size(), 1u);
  // A reference into opened, as is entry below, so nothing may be added to opened while they are
  // in use.
  const HandoffBrowseFilter& filter = opened[0];
  EXPECT_EQ(filter.label, QStringLiteral("harbour at dusk"));
  EXPECT_EQ(filter.mediaIds, std::vector<qint64>{here});
  EXPECT_EQ(filter.badges.at(here), QStringLiteral("On this device and Ana's phone"));
  ASSERT_EQ(filter.remoteEntries.size(), 1u);
  EXPECT_EQ(filter.remoteEntries[0].logicalPhotoId, QStringLiteral("L-b"));

  std::vector<QString> notices;
  RemoteResultsSection remote(
      [this](QStringList ids, QString device) { return api.createOpenRequest(std::move(ids), std::move(device)); },
      [&notices](const QString& text, int) { notices.push_back(text); });
  const RemoteResultEntry& entry = filter.remoteEntries[0];
  awaitTask(remote.openOn(entry, *entry.primaryDevice()));
  EXPECT_EQ(notices, std::vector<QString>{QStringLiteral("Opening on Ana's phone…")});
  const std::vector<CrossDeviceOpenRequest> pending = awaitTask(api.fetchOpenRequests(QStringLiteral("phone")));
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].logicalPhotoIds, QStringList{QStringLiteral("L-b")});

  // The device gone from the account: the stand-in refuses, and the card says so.
  awaitTask(api.deregisterDevice(QStringLiteral("phone")));
  // The entry still names the phone from the earlier search, so the request goes out and is
  // refused. The failure comes back as a notice, not as an exception from the task.
  awaitTask(remote.openOn(entry, *entry.primaryDevice()));
  EXPECT_EQ(notices.back(), QStringLiteral("Couldn't reach Ana's phone right now."));
}

// An account whose Cloud AI Access is off: the service refuses the searches with its 403, and the
// page says where to turn it on rather than asking for a retry.
TEST_F(AssistantStandinTest, AnAccountWithoutCloudAccessIsToldWhereToTurnItOn) {
  const AuthResponse account = awaitTask(api.registerAccount(QStringLiteral("bo@example.org"), QStringLiteral("Bo"),
                                                             QStringLiteral("Lund"), false, QStringLiteral("long enough 2")));
  // Unlike the test above, enableCloud is not called, so the account is signed in but has no cloud
  // access.
  sessionToken = account.token;
  AssistantInputs in = inputs();
  in.cloud = AssistantCloud::over(api);
  AssistantScreen screen(new AssistantController(std::move(in)));
  // The refused load must still leave searches with a value, or this wait would time out.
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen.controller().searches().has_value() && !screen.controller().isLoading(); }, 10'000));
  EXPECT_TRUE(screen.controller().cloudAccessOff());
  // The refusal is held apart from load errors, and the two widget checks below confirm that the
  // page shows the one state without the other.
  EXPECT_EQ(screen.controller().loadError(), std::nullopt);
  EXPECT_NE(screen.findChild<QWidget*>(QStringLiteral("assistantCloudOff")), nullptr);
  EXPECT_EQ(screen.findChild<QWidget*>(QStringLiteral("assistantSearchesError")), nullptr);
}

}  // namespace
}  // namespace zentu::testing
