// SPDX-License-Identifier: GPL-3.0-or-later
// The local cloud stand-in itself: how it keeps passwords and its signing key, which session
// tokens it accepts, and the password reset through its outbox.

#include "app/services/cloud/api_service.h"
#include "support/await_task.h"
#include "support/cloud_standin_process.h"
#include "support/qt_printers.h"

#include <QFile>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <gtest/gtest.h>

namespace zentu::testing {
namespace {

using Json = model_json::Json;

const QString kEmail = QStringLiteral("ana@example.org");
const QString kPassword = QStringLiteral("Correct-Horse-42");

// Reads the stand-in's database directly, as an operator would.
class StandinDatabase {
 public:
  explicit StandinDatabase(const QString& path) {
    if (sqlite3_open_v2(path.toUtf8().constData(), &_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path.toStdString();
    }
  }
  ~StandinDatabase() { sqlite3_close(_db); }

  // Every row of the query, each column as bytes (NULL as an empty value).
  std::vector<std::vector<QByteArray>> rows(const char* sql) {
    std::vector<std::vector<QByteArray>> result;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(_db, sql, -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(_db);
      return result;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<QByteArray> row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        // SQLite hands an integer over as its text here, so 1000 arrives as the four bytes "1000".
        // The blob is asked for before its size because that call may convert the value, and a
        // null pointer stands for NULL or an empty blob.
        const void* data = sqlite3_column_blob(statement, i);
        // Copies the bytes, since SQLite's pointer is no longer valid after the next step or
        // finalize.
        row.emplace_back(static_cast<const char*>(data), data ? sqlite3_column_bytes(statement, i) : 0);
      }
      result.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    return result;
  }

 private:
  sqlite3* _db = nullptr;
};

class CloudStandinTest : public ::testing::Test {
 protected:
  std::unique_ptr<CloudStandinProcess> standin = std::make_unique<CloudStandinProcess>();
  QString token;
  std::unique_ptr<ApiService> api = makeApi();

  std::unique_ptr<ApiService> makeApi() {
    return std::make_unique<ApiService>(standin->baseUrl(), [this]() -> QCoro::Task<std::optional<QString>> {
      co_return std::optional<QString>(token);  // a copy: co_return moves lvalues
    });
  }

  // Replaces the current token, so after two sign-ups the client acts for the second account. The
  // password is the same for each address, which the salt test relies on.
  AuthResponse signUp(const QString& email = kEmail) {
    AuthResponse response =
        awaitTask(api->registerAccount(email, QStringLiteral("Ana"), QStringLiteral("Berg"), false, kPassword));
    token = response.token;
    return response;
  }

  // Whether the stand-in accepts the current token.
  bool accepted() {
    try {
      awaitTask(api->getCloudStatus());
      return true;
    } catch (const ApiAuthException&) {
      // Only a refused session counts as false; another exception, such as one for a lost
      // connection, passes through and fails the test instead of looking like a refusal.
      return false;
    }
  }
};

TEST_F(CloudStandinTest, PasswordsAreKeptOnlyAsSaltedHashes) {
  signUp(QStringLiteral("ana@example.org"));
  signUp(QStringLiteral("bo@example.org"));

  StandinDatabase db(standin->databasePath());
  const auto accounts = db.rows("SELECT password_salt, password_hash, password_iterations FROM accounts");
  // Fatal, because the lines below index both rows.
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0][0].size(), 16);
  EXPECT_EQ(accounts[0][1].size(), 32);
  EXPECT_NE(accounts[0][0], accounts[1][0]);  // same password, different salts ...
  EXPECT_NE(accounts[0][1], accounts[1][1]);  // ... and different hashes
  EXPECT_EQ(accounts[0][2], "1000");

  QFile file(standin->databasePath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QByteArray bytes = file.readAll();
  // In SQLite's write-ahead mode, recent commits may be only in this side file, so searching the
  // main file alone could miss the password. If there is no such file, the open fails and nothing
  // is added.
  QFile wal(standin->databasePath() + QStringLiteral("-wal"));
  if (wal.open(QIODevice::ReadOnly)) bytes += wal.readAll();
  EXPECT_FALSE(bytes.contains(kPassword.toUtf8()));
}

TEST_F(CloudStandinTest, SigningKeyIsMadeOnceAndSessionsSurviveARestart) {
  signUp();
  // The temporary database object closes at the end of this statement, before the restart; the
  // rows are copies and stay usable.
  const auto keyBefore =
      StandinDatabase(standin->databasePath()).rows("SELECT value FROM meta WHERE key = 'signing_key'");
  ASSERT_EQ(keyBefore.size(), 1u);
  EXPECT_EQ(keyBefore[0][0].size(), 32);

  standin->restart();
  api = makeApi();
  EXPECT_TRUE(accepted());
  EXPECT_EQ(StandinDatabase(standin->databasePath()).rows("SELECT value FROM meta WHERE key = 'signing_key'"),
            keyBefore);
}

TEST_F(CloudStandinTest, SessionTokenCarriesAnIntegerExpiry) {
  const AuthResponse session = signUp();
  const QList<QByteArray> parts = session.token.toLatin1().split('.');
  ASSERT_EQ(parts.size(), 3);
  const QByteArray payload =
      QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  // With exceptions turned off, bad JSON gives a discarded value that is not an object, so the
  // next check fails cleanly instead of the parse throwing.
  const Json claims = Json::parse(payload.toStdString(), nullptr, false);
  ASSERT_TRUE(claims.is_object());
  ASSERT_TRUE(claims["exp"].is_number_integer());
  ASSERT_TRUE(claims["iat"].is_number_integer());
  // Sessions last 30 days: 30 * 24 * 3600 = 2,592,000 seconds between issue and expiry.
  EXPECT_EQ(claims["exp"].get<qint64>() - claims["iat"].get<qint64>(), 30LL * 24 * 3600);
  EXPECT_EQ(claims["sub"].get<std::string>(), session.user.id.toStdString());
}

struct ForgedCase {
  const char* name;
  std::function<QString(const QList<QByteArray>&)> forge;  // from the parts of a real token
};

// GoogleTest finds this by argument type and prints the case's name instead of its raw bytes.
void PrintTo(const ForgedCase& c, std::ostream* os) { *os << c.name; }

// Token parts use the URL alphabet of base64 without padding, so a forged part has the form of a
// real one and is not refused for its encoding.
QByteArray b64url(const QByteArray& bytes) {
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Adds only the parameter interface, because CloudStandinTest already derives from ::testing::Test
// and TestWithParam would bring in a second copy.
class ForgedTokenTest : public CloudStandinTest, public ::testing::WithParamInterface<ForgedCase> {};

TEST_P(ForgedTokenTest, ForgedTokenIsRefused) {
  signUp();
  // Shows that the genuine token works first, so the refusal below can only come from the forging.
  ASSERT_TRUE(accepted());
  token = GetParam().forge(token.toLatin1().split('.'));
  EXPECT_FALSE(accepted());
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, ForgedTokenTest,
    ::testing::Values(
        ForgedCase{
            "OtherAccountInThePayload",
            [](const QList<QByteArray>& p) {
              Json claims = Json::parse(QByteArray::fromBase64(p[1], QByteArray::Base64UrlEncoding).toStdString());
              // The payload changes but the old signature p[2] is kept, so the two no longer
              // belong together.
              claims["sub"] = "someone-else";
              return QString::fromLatin1(p[0] + '.' + b64url(QByteArray::fromStdString(claims.dump())) + '.' + p[2]);
            }},
        ForgedCase{
            "LaterExpiryInThePayload",
            [](const QList<QByteArray>& p) {
              Json claims = Json::parse(QByteArray::fromBase64(p[1], QByteArray::Base64UrlEncoding).toStdString());
              // One second more keeps the expiry well in the future, so only the signature check
              // can refuse this token.
              claims["exp"] = claims["exp"].get<qint64>() + 1;
              return QString::fromLatin1(p[0] + '.' + b64url(QByteArray::fromStdString(claims.dump())) + '.' + p[2]);
            }},
        ForgedCase{"UnsignedAlgorithm",
                   [](const QList<QByteArray>& p) {
                     // The header claims that no signature is needed, and the part after the last
                     // dot is left empty.
                     return QString::fromLatin1(b64url(R"({"alg":"none","typ":"JWT"})") + '.' + p[1] + '.');
                   }},
        ForgedCase{"SignatureOfAnotherKey",
                   [](const QList<QByteArray>& p) {
                     return QString::fromLatin1(p[0] + '.' + p[1] + '.' + b64url(QByteArray(32, 'k')));
                   }},
        ForgedCase{"TwoParts", [](const QList<QByteArray>& p) { return QString::fromLatin1(p[0] + '.' + p[1]); }},
        ForgedCase{"NotAToken", [](const QList<QByteArray>&) { return QStringLiteral("hello"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CloudStandinExpiryTest, TokenPastItsExpiryIsRefused) {
  // With a lifetime of zero the token is due the moment it is issued, so the test needs no
  // waiting.
  CloudStandinProcess standin(CloudStandinProcess::Options{.tokenTtlSeconds = 0});
  QString token;
  ApiService api(standin.baseUrl(),
                 [&token]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(token); });
  token = awaitTask(api.registerAccount(kEmail, QStringLiteral("Ana"), QStringLiteral("Berg"), false, kPassword)).token;
  try {
    awaitTask(api.getCloudStatus());
    FAIL() << "an expired token was accepted";
  } catch (const ApiAuthException& error) {
    EXPECT_EQ(error.message(), QStringLiteral("invalid or expired token"));
  }
}

TEST_F(CloudStandinTest, PasswordResetGoesThroughTheOutboxAndEndsEarlierSessions) {
  signUp();
  const QString oldSession = token;
  awaitTask(api->requestPasswordReset(QStringLiteral("nobody@example.org")));  // same answer, no mail
  awaitTask(api->requestPasswordReset(kEmail));

  const auto mails = StandinDatabase(standin->databasePath()).rows("SELECT recipient, body FROM outbox");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0][0], kEmail.toUtf8());
  // Takes the fourth word of the mail and drops its last character: a body such as "a b c 123456.
  // d" gives "123456".
  const QString code = QString::fromUtf8(mails[0][1]).section(u' ', 3, 3).chopped(1);
  ASSERT_EQ(code.size(), 6);
  const auto stored = StandinDatabase(standin->databasePath()).rows("SELECT code_hash FROM password_resets");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_FALSE(stored[0][0].contains(code.toUtf8()));

  // Always differs from the real code: 000000 is tried unless that is the code itself, and then
  // 000001.
  const QString wrongCode = code == QStringLiteral("000000") ? QStringLiteral("000001") : QStringLiteral("000000");
  EXPECT_THROW(awaitTask(api->confirmPasswordReset(wrongCode, kEmail, QStringLiteral("Brand-New-Secret-1"))),
               ApiBadRequestException);
  // Succeeds after the wrong attempt above, so one bad guess does not use up the code. The second
  // use below must fail, and the login at the end shows that the first new password stayed in
  // force.
  awaitTask(api->confirmPasswordReset(code, kEmail, QStringLiteral("Brand-New-Secret-1")));
  EXPECT_THROW(awaitTask(api->confirmPasswordReset(code, kEmail, QStringLiteral("Another-Secret-2"))),
               ApiBadRequestException);

  token = oldSession;
  EXPECT_FALSE(accepted());
  EXPECT_THROW(awaitTask(api->login(kEmail, kPassword)), ApiAuthException);
  token = awaitTask(api->login(kEmail, QStringLiteral("Brand-New-Secret-1"))).token;
  EXPECT_TRUE(accepted());
}

TEST_F(CloudStandinTest, DeletedAccountLeavesNothingBehind) {
  signUp();
  awaitTask(api->enableCloud());
  awaitTask(api->registerDevice(QStringLiteral("desk"), std::nullopt, QStringLiteral("linux")));
  awaitTask(api->createMcpToken());
  awaitTask(api->deleteAccount());

  StandinDatabase db(standin->databasePath());
  // A table name cannot be bound as an SQL parameter, so it is joined into the text. A name that
  // does not exist makes rows() report a failure, so its empty result cannot pass unnoticed.
  for (const char* table : {"accounts", "devices", "mcp_tokens", "cloud_media", "people"}) {
    EXPECT_TRUE(db.rows((std::string("SELECT * FROM ") + table).c_str()).empty()) << table;
  }
}

}  // namespace
}  // namespace zentu::testing
