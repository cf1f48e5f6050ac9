// SPDX-License-Identifier: GPL-3.0-or-later
// The session: reading a token's expiry, restoring at start-up, the rule that keeps another
// account from silently taking over an indexed library, switching and signing out; end to end
// against the local cloud stand-in, across restarts, with no secret in any log or error text.

#include "api_test_support.h"
#include "app/platform/private_keyring.h"
#include "app/platform/secret_service_protector.h"
#include "app/services/cloud/auth_service.h"
#include "app/services/cloud/desktop_secure_storage.h"
#include "app/services/cloud/secure_storage.h"
#include "app/utils/app_folders.h"
#include "app/services/library/database_test_support.h"
#include "support/cloud_standin_process.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <unistd.h>

#include <cstdio>

namespace zentu::testing {
namespace {

// The form token parts take: the URL alphabet without '=' padding.
QString base64Url(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// A token whose payload is the given text, unsigned.
QString tokenWithPayload(const QByteArray& payloadJson) {
  // The header and the third part are the same for every token, so the cases differ only in their
  // payload and no verdict can rest on a valid signature.
  return base64Url(R"({"alg":"HS256","typ":"JWT"})") + u'.' + base64Url(payloadJson) + QStringLiteral(".c2lnbmF0dXJl");
}

// The number is inserted as plain decimal digits, without fraction or exponent, which is the form
// the expiry cases show to be accepted.
QString tokenExpiringAt(qint64 unixSeconds) {
  return tokenWithPayload(QStringLiteral(R"({"sub":"u1","exp":%1})").arg(unixSeconds).toUtf8());
}

// Everything written to standard output and error while it lives.
class CapturedOutput {
 public:
  // Redirects descriptors 1 and 2 themselves, so output that bypasses the C streams is caught as
  // well. Flushing first sends text buffered earlier to its old target; the old descriptor is then
  // saved before dup2 replaces it.
  CapturedOutput() {
    for (int i = 0; i < 2; ++i) {
      _files[i].open();
      std::fflush(i == 0 ? stdout : stderr);
      _saved[i] = dup(i + 1);
      dup2(_files[i].handle(), i + 1);
    }
  }
  ~CapturedOutput() { restore(); }
  // Ends the capture before reading: the restore flushes what is still buffered into the files,
  // and anything written afterwards goes to the real output again.
  QByteArray text() {
    restore();
    QByteArray all;
    for (QTemporaryFile& file : _files) {
      // The duplicated descriptor shares its offset with the file, so writing left it at the end;
      // without going back to the start, the read would miss the text.
      file.seek(0);
      all += file.readAll();
    }
    return all;
  }

 private:
  // Runs from text() and again from the destructor; the saved descriptor is set to -1 after use,
  // so the second run does nothing. The flush must come before dup2, or captured text still in the
  // buffer would land on the real output.
  void restore() {
    for (int i = 0; i < 2; ++i) {
      if (_saved[i] < 0) continue;
      std::fflush(i == 0 ? stdout : stderr);
      dup2(_saved[i], i + 1);
      close(_saved[i]);
      _saved[i] = -1;
    }
  }
  QTemporaryFile _files[2];
  // -1 means there is nothing to put back, so a restore skips that stream.
  int _saved[2] = {-1, -1};
};

// ---- expiry

struct ExpiryCase {
  const char* name;
  QString token;
  bool expired;
};

void PrintTo(const ExpiryCase& c, std::ostream* os) { *os << c.name; }

class JwtExpiryTest : public ::testing::TestWithParam<ExpiryCase> {};

constexpr qint64 kNowSeconds = 1'700'000'000;  // ManualClock's start

TEST_P(JwtExpiryTest, OnlyAKnownPastExpiryCounts) {
  // The clock stands half a second into kNowSeconds. A token expiring at that second is 500 ms
  // past and counts as expired; one expiring a second later has 500 ms left and does not.
  ManualClock clock(kNowSeconds * 1000 + 500);
  EXPECT_EQ(AuthService::isJwtExpired(GetParam().token, clock), GetParam().expired);
}

// Only an expiry that can be read as a plain whole number makes a token expired. 1.5e9 and
// 1500000000.0 both lie before the clock's time, yet their notation makes them unknown, and
// unknown counts as not expired, as do a missing expiry, a malformed payload and a wrong number of
// parts.
INSTANTIATE_TEST_SUITE_P(
    Tokens, JwtExpiryTest,
    ::testing::Values(
        ExpiryCase{"ExpiredASecondAgo", tokenExpiringAt(kNowSeconds - 1), true},
        ExpiryCase{"ExpiresThisSecond", tokenExpiringAt(kNowSeconds), true},
        ExpiryCase{"ExpiresNextSecond", tokenExpiringAt(kNowSeconds + 1), false},
        ExpiryCase{"BeforeTheEpoch", tokenExpiringAt(-5), true},
        ExpiryCase{"NoExp", tokenWithPayload(R"({"sub":"u1"})"), false},
        ExpiryCase{"ExpWithExponent", tokenWithPayload(R"({"exp":1.5e9})"), false},
        ExpiryCase{"ExpWithFraction", tokenWithPayload(R"({"exp":1500000000.0})"), false},
        ExpiryCase{"ExpAsText", tokenWithPayload(R"({"exp":"1500000000"})"), false},
        ExpiryCase{"ExpBeyondAnyDate", tokenWithPayload(R"({"exp":18446744073709551615})"), false},
        ExpiryCase{"ExpFarBeforeAnyDate", tokenWithPayload(R"({"exp":-9000000000000000})"), false},
        ExpiryCase{"PayloadNotAnObject", tokenWithPayload(R"([1500000000])"), false},
        ExpiryCase{"PayloadNotJson", tokenWithPayload("exp=1"), false},
        ExpiryCase{"PayloadBadUtf8", tokenWithPayload("{\"exp\":1,\"n\":\"\xff\"}"), false},
        ExpiryCase{"TwoParts", QStringLiteral("eyJleHAiOjF9.c2ln"), false},
        ExpiryCase{"FourParts", tokenExpiringAt(1) + QStringLiteral(".x"), false},
        // A payload of 4n+1 characters is no Base64 at all, whatever the characters.
        ExpiryCase{"PayloadLengthOneOverFour", QStringLiteral("h.eyJleHAiOjF9A.s"), false},
        ExpiryCase{"PayloadWithStandardAlphabet", QStringLiteral("h.eyJleHAiOjF9+/.s"), false},
        ExpiryCase{"Empty", QString(), false}),
    [](const ::testing::TestParamInfo<ExpiryCase>& info) { return std::string(info.param.name); });

// ---- restoring and the account rule, against a scripted service

class AuthTest : public MemoryLibraryTest {
 protected:
  ScriptedServer server;
  ManualTimerSource timers;
  // Stays null until the constructor body runs, because AuthService needs api first. The token
  // callback below therefore looks at auth on each call and reports no token while it is null.
  std::unique_ptr<AuthService> auth;
  ApiService api{server.baseUrl(),
                 [this]() -> QCoro::Task<std::optional<QString>> { co_return auth ? auth->token() : std::nullopt; },
                 &timers};
  MemorySecureStorage storage;
  // Counts attempts, including those that wipeFails turns into errors.
  int wipes = 0;
  bool wipeFails = false;
  // Counts AuthService::changed signals. Tests compare exact totals, so a signal too many fails
  // them just like a missing one.
  int changes = 0;

  AuthTest() {
    // Sign-in answers with the address it was given and a token that lasts an hour.
    server.handler = [](const RecordedRequest& request) {
      const std::string email = request.json().value("email", "");
      return ScriptedReply::json(Json{{"token", tokenExpiringAt(kNowSeconds + 3600).toStdString()},
                                      {"user", {{"id", "id-" + email}, {"email", email}}}});
    };
    auth = std::make_unique<AuthService>(api, *db, storage, [this]() -> QCoro::Task<void> { return wipe(); }, clock);
    // auth is also the context object, so the connection ends with it.
    QObject::connect(auth.get(), &AuthService::changed, auth.get(), [this] { ++changes; });
  }

  // Stands in for the real library wipe. The exception leaves through the task, so it reaches
  // whoever awaits it, and the database is then still untouched.
  QCoro::Task<void> wipe() {
    ++wipes;
    if (wipeFails) throw std::runtime_error("disk full");
    co_await db->deleteAndReopenEmpty();
  }

  // Reads the store itself, not the session's memory, so tests can tell a saved session from one
  // only held by auth.
  std::optional<QString> stored(const QString& key) { return awaitTask(storage.read(key)); }
  void addScanFolder() {
    db->insertScanFolder(ScanFolder{std::nullopt, QStringLiteral("/photos"), 1'700'000'000, {}, false, false});
  }
};

// Token and user are optional so that a missing key and a key holding an empty text are separate
// cases.
struct RestoreCase {
  const char* name;
  std::optional<QString> token;
  std::optional<QString> user;
  bool authenticated;
  std::optional<UserPublic> expectedUser;
  // When false, the test makes no claim about what is left in the store.
  bool keysDeleted;
};

void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class RestoreTest : public AuthTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(RestoreTest, RestoresWhatTheStoreHolds) {
  const RestoreCase& c = GetParam();
  // The store must be filled before init, which is the step that reads it.
  if (c.token) awaitTask(storage.write(AuthService::kTokenKey, *c.token));
  if (c.user) awaitTask(storage.write(AuthService::kUserKey, *c.user));

  awaitTask(auth->init());
  EXPECT_TRUE(auth->isInitialized());
  EXPECT_EQ(auth->isAuthenticated(), c.authenticated);
  EXPECT_EQ(auth->user(), c.expectedUser);
  // The one signal comes even when no session was found, so listeners learn that restoring is
  // over.
  EXPECT_EQ(changes, 1);
  if (c.keysDeleted) {
    EXPECT_EQ(stored(AuthService::kTokenKey), std::nullopt);
    EXPECT_EQ(stored(AuthService::kUserKey), std::nullopt);
  }
  awaitTask(auth->init());
  EXPECT_EQ(changes, 1) << "init runs once";
}

// A session whose key the keyring gives only later: the library opens meanwhile, and an init
// that finds no session closes it again (the sign-in screen comes).
TEST_F(AuthTest, ASessionOnItsWayOpensTheLibraryUntilInitFindsNone) {
  // Only marks the session as expected: no signal is sent and nobody counts as signed in yet, but
  // mayOpenLibrary already says yes.
  auth->awaitStoredSession();
  EXPECT_TRUE(auth->isRestoring());
  EXPECT_TRUE(auth->mayOpenLibrary());
  EXPECT_FALSE(auth->isAuthenticated());
  EXPECT_EQ(changes, 0);
  awaitTask(auth->init());
  EXPECT_FALSE(auth->isRestoring());
  // The permission was provisional. With an empty store, init withdraws it, and its signal is what
  // tells listeners to look again.
  EXPECT_FALSE(auth->mayOpenLibrary());
  EXPECT_EQ(changes, 1);
}

// Carries a member that UserPublic has no place for; reading must ignore it and still give kUser.
const QString kUserJson = QStringLiteral(R"({"id":"u1","email":"ana@example.org","extra":1})");
const UserPublic kUser{QStringLiteral("u1"), QStringLiteral("ana@example.org")};

// The token alone decides whether there is a session. With an unreadable user record the session
// is restored without a user, while a user without a token restores nothing. An expired token
// takes both keys out of the store; its expiry equals the clock's second, the same boundary as in
// JwtExpiryTest.
INSTANTIATE_TEST_SUITE_P(
    Stored, RestoreTest,
    ::testing::Values(
        RestoreCase{"Nothing", std::nullopt, std::nullopt, false, std::nullopt, false},
        RestoreCase{"ValidTokenAndUser", tokenExpiringAt(kNowSeconds + 60), kUserJson, true, kUser, false},
        RestoreCase{"TokenWithoutExpiry", tokenWithPayload("{}"), kUserJson, true, kUser, false},
        RestoreCase{"UnreadableUser", tokenExpiringAt(kNowSeconds + 60), QStringLiteral("{}"), true, std::nullopt, false},
        RestoreCase{"UserNotJson", tokenExpiringAt(kNowSeconds + 60), QStringLiteral("ana"), true, std::nullopt, false},
        RestoreCase{"UserWithoutToken", std::nullopt, kUserJson, false, std::nullopt, false},
        RestoreCase{"EmptyToken", QString(), kUserJson, false, std::nullopt, false},
        RestoreCase{"ExpiredToken", tokenExpiringAt(kNowSeconds), kUserJson, false, std::nullopt, true}),
    [](const ::testing::TestParamInfo<RestoreCase>& info) { return std::string(info.param.name); });

struct AccountRuleCase {
  const char* name;
  // Absent when nobody has signed in over this library yet; the rule then has no account to
  // protect.
  std::optional<const char*> lastEmail;
  int media;
  int scanFolders;
  const char* signInAs;
  // True when the sign-in must throw DifferentAccountError and wait for confirmation instead of
  // taking effect.
  bool heldBack;
};

void PrintTo(const AccountRuleCase& c, std::ostream* os) { *os << c.name; }

class AccountRuleTest : public AuthTest, public ::testing::WithParamInterface<AccountRuleCase> {};

TEST_P(AccountRuleTest, AnotherAccountOverAnIndexedLibraryIsHeldBack) {
  const AccountRuleCase& c = GetParam();
  if (c.lastEmail) db->setLastAuthEmail(QString::fromUtf8(*c.lastEmail));
  for (int i = 0; i < c.media; ++i) db->insertMedia(makeMedia(QStringLiteral("/photos/%1.jpg").arg(i)));
  for (int i = 0; i < c.scanFolders; ++i) addScanFolder();
  // Takes the first of the changed signals counted below.
  awaitTask(auth->init());
  const QString email = QString::fromUtf8(c.signInAs);

  try {
    awaitTask(auth->signIn(email, QStringLiteral("pw")));
    // Reached only when signIn returns, so a case that should have been held back fails here and
    // not by silently skipping the catch block.
    EXPECT_FALSE(c.heldBack) << "no DifferentAccountError";
  } catch (const DifferentAccountError& error) {
    EXPECT_TRUE(c.heldBack);
    EXPECT_EQ(error.newEmail(), email);
    // Reading lastEmail unchecked works because both held-back rows have one.
    EXPECT_EQ(error.oldEmail(), QString::fromUtf8(*c.lastEmail));
    EXPECT_EQ(QString::fromUtf8(error.what()),
              QStringLiteral("DifferentAccountError(newEmail: %1, oldEmail: %2)").arg(email, error.oldEmail()));
  }
  EXPECT_EQ(auth->isAuthenticated(), !c.heldBack);
  EXPECT_EQ(auth->hasPendingSwitch(), c.heldBack);
  // A held-back session stays in memory only; a restart at this point would not find it in the
  // store.
  EXPECT_EQ(stored(AuthService::kTokenKey).has_value(), !c.heldBack);
  EXPECT_EQ(db->getLastAuthEmail(), c.heldBack ? QString::fromUtf8(*c.lastEmail) : email);
  // init gives one signal and an accepted sign-in a second; being held back gives none.
  EXPECT_EQ(changes, c.heldBack ? 1 : 2);
  if (!c.heldBack) {
    // Compared as exact text, so the order of members and the compact spacing are part of the
    // stored format.
    EXPECT_EQ(stored(AuthService::kUserKey),
              QStringLiteral(R"({"id":"id-%1","email":"%1"})").arg(email));
    EXPECT_EQ(auth->user(), (UserPublic{QStringLiteral("id-") + email, email}));
  }
}

// Three things must come together for a sign-in to be held back: a known last address, a new one
// that differs by more than letter case, and at least one media item or scan folder that a switch
// would lose.
INSTANTIATE_TEST_SUITE_P(
    SignIns, AccountRuleTest,
    ::testing::Values(
        AccountRuleCase{"FirstOnThisComputer", std::nullopt, 3, 1, "bo@example.org", false},
        AccountRuleCase{"SameAddress", "ana@example.org", 3, 1, "ana@example.org", false},
        // The same mailbox: asking would offer to wipe the user's own library.
        AccountRuleCase{"SameAddressOtherLetterCase", "Ana@Example.org", 3, 1, "ana@example.org", false},
        AccountRuleCase{"OtherAddressOverOneFolder", "ana@example.org", 0, 1, "bo@example.org", true},
        AccountRuleCase{"OtherAddressOverMedia", "ana@example.org", 2, 0, "bo@example.org", true},
        AccountRuleCase{"OtherAddressOverAnEmptyLibrary", "ana@example.org", 0, 0, "bo@example.org", false}),
    [](const ::testing::TestParamInfo<AccountRuleCase>& info) { return std::string(info.param.name); });

class SwitchAccountTest : public AuthTest {
 protected:
  // Leaves Bo's session waiting over Ana's library with one scan folder, nobody signed in, and
  // changes at 1 from init. EXPECT_THROW also consumes the error, so tests carry on from that
  // state.
  void holdBackASignIn() {
    db->setLastAuthEmail(QStringLiteral("ana@example.org"));
    addScanFolder();
    awaitTask(auth->init());
    EXPECT_THROW(awaitTask(auth->signIn(QStringLiteral("bo@example.org"), QStringLiteral("pw"))),
                 DifferentAccountError);
  }
};

TEST_F(SwitchAccountTest, ConfirmingWipesTheLibraryThenStoresTheSession) {
  holdBackASignIn();
  awaitTask(auth->confirmSwitchAccount());
  EXPECT_EQ(wipes, 1);
  EXPECT_EQ(db->countScanFolders(), 0);
  EXPECT_TRUE(auth->isAuthenticated());
  EXPECT_FALSE(auth->hasPendingSwitch());
  // The last address is kept in the library database, so the wipe has to come before it is
  // recorded; the other way round, the wipe could take the new address with it.
  EXPECT_EQ(db->getLastAuthEmail(), QStringLiteral("bo@example.org"));
  EXPECT_TRUE(stored(AuthService::kTokenKey).has_value());
  // One signal from init and one from the confirmed switch.
  EXPECT_EQ(changes, 2);

  awaitTask(auth->confirmSwitchAccount());
  // Cancelling late must not sign out the session that has already been taken over.
  auth->cancelSwitchAccount();
  EXPECT_EQ(wipes, 1) << "nothing waits any more";
  EXPECT_TRUE(auth->isAuthenticated());
}

TEST_F(SwitchAccountTest, CancellingKeepsEverythingAsItWas) {
  holdBackASignIn();
  auth->cancelSwitchAccount();
  // Confirming after the cancel shows that the waiting session was dropped and not just hidden: no
  // wipe runs and nobody is signed in.
  awaitTask(auth->confirmSwitchAccount());
  EXPECT_EQ(wipes, 0);
  EXPECT_FALSE(auth->isAuthenticated());
  EXPECT_EQ(db->countScanFolders(), 1);
  EXPECT_EQ(db->getLastAuthEmail(), QStringLiteral("ana@example.org"));
}

TEST_F(SwitchAccountTest, AFailedWipeReachesTheCallerAndTheSessionKeepsWaiting) {
  holdBackASignIn();
  wipeFails = true;
  // The wipe's own exception comes through unchanged, and nothing of the new session may be stored
  // before the wipe has succeeded, or Bo would be signed in over Ana's library.
  EXPECT_THROW(awaitTask(auth->confirmSwitchAccount()), std::runtime_error);
  EXPECT_FALSE(auth->isAuthenticated());
  EXPECT_TRUE(auth->hasPendingSwitch());
  EXPECT_EQ(stored(AuthService::kTokenKey), std::nullopt);
  EXPECT_EQ(db->getLastAuthEmail(), QStringLiteral("ana@example.org"));

  wipeFails = false;
  // The retry needs no password, since the session obtained earlier is still waiting.
  awaitTask(auth->confirmSwitchAccount());
  EXPECT_TRUE(auth->isAuthenticated());
  EXPECT_EQ(db->getLastAuthEmail(), QStringLiteral("bo@example.org"));
}

TEST_F(SwitchAccountTest, SigningOutClearsTheSessionAndKeepsTheLastAddress) {
  awaitTask(auth->init());
  awaitTask(auth->signIn(QStringLiteral("ana@example.org"), QStringLiteral("pw")));
  ASSERT_TRUE(auth->isAuthenticated());
  awaitTask(auth->signOut());
  EXPECT_FALSE(auth->isAuthenticated());
  EXPECT_EQ(auth->token(), std::nullopt);
  EXPECT_EQ(auth->user(), std::nullopt);
  EXPECT_EQ(stored(AuthService::kTokenKey), std::nullopt);
  EXPECT_EQ(stored(AuthService::kUserKey), std::nullopt);
  // Keeping the address lets the account rule recognise a different account at the next sign-in;
  // clearing it would make that look like the first one on this computer.
  EXPECT_EQ(db->getLastAuthEmail(), QStringLiteral("ana@example.org"));
  // init, sign-in and sign-out give one signal each.
  EXPECT_EQ(changes, 3);
}

TEST(AccountSwitchWipeTest, EmptiesTheLibraryAndDropsTheThumbnails) {
  QTemporaryDir root;
  const AppFolders folders(root.path());
  ASSERT_TRUE(folders.ensureAppFolder());
  ManualClock clock;
  auto db = DatabaseService::_openAtSync(folders.databasePath(), clock);
  db->insertMedia(makeMedia(QStringLiteral("/photos/a.jpg")));
  db->setLastAuthEmail(QStringLiteral("ana@example.org"));
  // A folder inside the thumbnails folder, so deleting only the files directly in it would not be
  // enough.
  ASSERT_TRUE(QDir().mkpath(folders.thumbnailsFolder() + QStringLiteral("/abc_frames")));
  QFile thumbnail(folders.thumbnailsFolder() + QStringLiteral("/abc.jpg"));
  ASSERT_TRUE(thumbnail.open(QIODevice::WriteOnly));
  thumbnail.close();

  awaitTask(wipeLibraryForAccountSwitch(*db, folders));
  EXPECT_EQ(db->countMedia(), 0);
  // Without a last address, the next sign-in counts as the first over this library and is not held
  // back.
  EXPECT_EQ(db->getLastAuthEmail(), std::nullopt);
  EXPECT_FALSE(QDir(folders.thumbnailsFolder()).exists());
  awaitTask(wipeLibraryForAccountSwitch(*db, folders));  // nothing left to delete is no failure
}

// ---- end to end against the cloud stand-in

class AuthStandinTest : public ::testing::Test {
 protected:
  // Declared first and so destroyed last: the service process outlives the database and whatever
  // else the fixture holds.
  CloudStandinProcess standin;
  ManualTimerSource timers;
  SystemClock clock;  // the stand-in's tokens expire by the real clock
  QTemporaryDir dir;
  ManualClock dbClock;
  // Needs dir and dbClock, so it is declared after them. Destruction runs the other way, which
  // closes the database before its temporary folder is removed.
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("zentu.db")), dbClock);
  // One protector with a fixed key serves every run of a test, so a file sealed by one run can be
  // opened by the next.
  std::shared_ptr<SecretServiceProtector> protector =
      SecretServiceProtector::_withKey(QByteArray(32, '\x42'), QByteArrayLiteral("kw.dorsun.bin.seq.r4"));

  // One run of the application: its store, client and session, started like the composition root.
  struct Run {
    // The parts are held by pointer because the session is built on references to the store and
    // the client; moving a Run then leaves those objects where they are.
    std::unique_ptr<SecureStorage> storage;
    std::unique_ptr<AuthService> auth;
    std::unique_ptr<ApiService> api;
  };

  // buildDefault: the address the build (or the root's options) names; the stand-in's by default.
  Run start(std::unique_ptr<SecureStorage> storage, std::optional<QString> buildDefault = std::nullopt) {
    Run run;
    run.storage = std::move(storage);
    // Client and session need each other: the client wants a token source when it is built, and
    // the session wants the client. The callback therefore reads this slot, which is null until
    // the session exists. Having its own place on the heap, it is unaffected when the Run is
    // moved.
    AuthService** session = new AuthService*(nullptr);
    run.api = std::make_unique<ApiService>(
        buildDefault.value_or(standin.baseUrl()),
        [session]() -> QCoro::Task<std::optional<QString>> { co_return *session ? (*session)->token() : std::nullopt; },
        &timers);
    run.auth = std::make_unique<AuthService>(
        *run.api, *db, *run.storage,
        [this]() { return wipeLibraryForAccountSwitch(*db, AppFolders(dir.filePath(QStringLiteral("data")))); }, clock);
    *session = run.auth.get();
    // The fixture owns the slot, so it lasts longer than the Run objects that tests hold as local
    // variables.
    _sessions.emplace_back(session);
    // A Run is handed out already restored, so tests can ask isAuthenticated at once.
    awaitTask(run.auth->init());
    return run;
  }
  // Uses the same two paths and the same protector each time, so a second call finds what the
  // first one saved. That is how these tests model a restart.
  Run startOnSealedFile(std::optional<QString> buildDefault = std::nullopt) {
    return start(ProtectedFileSecureStorage::openAt(dir.filePath(QStringLiteral("auth.enc")),
                                                    dir.filePath(QStringLiteral("auth.json")), protector),
                 std::move(buildDefault));
  }

 private:
  std::vector<std::unique_ptr<AuthService*>> _sessions;
};

TEST_F(AuthStandinTest, SignUpSignOutSignInAndRestoreAcrossARestart) {
  const QString password = QStringLiteral("a long enough passphrase");
  Run first = startOnSealedFile();
  EXPECT_FALSE(first.auth->isAuthenticated());

  // From here until text() is called, everything printed is kept and searched for secrets at the
  // end.
  CapturedOutput output;
  awaitTask(first.auth->signUp(QStringLiteral("ana@example.org"), password, QStringLiteral("Ana"),
                               QStringLiteral("Berg"), false));
  ASSERT_TRUE(first.auth->isAuthenticated());
  const QString token = *first.auth->token();
  const CloudStatus status = awaitTask(first.api->getCloudStatus());  // the token is accepted
  EXPECT_FALSE(status.cloudEnabled);

  awaitTask(first.auth->signOut());
  // After signing out, the client's callback has no token to give, so a call that worked above is
  // refused.
  EXPECT_THROW(awaitTask(first.api->getCloudStatus()), ApiAuthException);
  try {
    awaitTask(first.auth->signIn(QStringLiteral("ana@example.org"), QStringLiteral("wrong ") + password));
    FAIL() << "a wrong password signed in";
  } catch (const ApiAuthException& error) {
    // The password tried starts with "wrong ", so this part of it would give away an error text
    // that quotes what was typed.
    EXPECT_FALSE(QString::fromUtf8(error.what()).contains(QStringLiteral("wrong ")));
  }
  EXPECT_FALSE(first.auth->isAuthenticated());
  // The address differs from the registered one only in letter case and must reach the same
  // account; after the restart, the user record shows it in lower case.
  awaitTask(first.auth->signIn(QStringLiteral("ANA@example.org"), password));
  ASSERT_TRUE(first.auth->isAuthenticated());
  const QString secondToken = *first.auth->token();
  // Lets go of the first run's objects before the same file is opened again, as ending the
  // application would.
  first = Run{};

  Run restarted = startOnSealedFile();
  EXPECT_TRUE(restarted.auth->isAuthenticated());
  // The token equals the one from the last sign-in, so it came from the sealed file and not from a
  // new request to the service.
  EXPECT_EQ(restarted.auth->token(), secondToken);
  ASSERT_TRUE(restarted.auth->user().has_value());
  EXPECT_EQ(restarted.auth->user()->email, QStringLiteral("ana@example.org"));
  EXPECT_NO_THROW(awaitTask(restarted.api->getCloudStatus()));

  QFile sealed(dir.filePath(QStringLiteral("auth.enc")));
  ASSERT_TRUE(sealed.open(QIODevice::ReadOnly));
  // Calling text() also ends the capture, so failure messages from the checks below reach the real
  // output.
  const QByteArray written = output.text() + sealed.readAll();
  for (const QString& secret : {password, token, secondToken}) {
    EXPECT_FALSE(written.contains(secret.toUtf8())) << "a secret reached a log or the disk in the clear";
  }
}

// Without an address nothing is sent; a session made at the address the user gave keeps
// talking to it after a restart, whatever the build names.
TEST_F(AuthStandinTest, AKeptSessionTalksToTheServiceThatMadeItAfterARestart) {
  Run first = startOnSealedFile(QString());
  EXPECT_EQ(first.auth->serviceAddress(), QString());
  EXPECT_THROW(awaitTask(first.api->health()), ApiConfigurationError);
  // Refused with the same error as a missing address, and before anything is changed, so the
  // session can still be given a good address afterwards.
  EXPECT_THROW(first.auth->useServiceAddress(QStringLiteral("http://zentu.example.org")), ApiConfigurationError);
  EXPECT_EQ(first.auth->serviceAddress(), QString()) << "a refused address changes nothing";
  first.auth->useServiceAddress(standin.baseUrl());
  awaitTask(first.auth->signUp(QStringLiteral("ana@example.org"), QStringLiteral("passphrase one"),
                               QStringLiteral("Ana"), QStringLiteral("Berg"), false));
  ASSERT_TRUE(first.auth->isAuthenticated());
  first = Run{};

  // The address kept with the session wins both over a build that names none and over one that
  // names another service.
  for (const QString& buildDefault : {QString(), QStringLiteral("https://build.example.org")}) {
    Run restarted = startOnSealedFile(buildDefault);
    EXPECT_TRUE(restarted.auth->isAuthenticated());
    EXPECT_EQ(restarted.api->baseUrl(), standin.baseUrl()) << buildDefault.toStdString();
    EXPECT_NO_THROW(awaitTask(restarted.api->getCloudStatus()));
  }
}

TEST_F(AuthStandinTest, ASessionSignedInAsSomeoneElseOverThisLibraryWaitsForConfirmation) {
  Run run = startOnSealedFile();
  awaitTask(run.auth->signUp(QStringLiteral("ana@example.org"), QStringLiteral("passphrase one"),
                             QStringLiteral("Ana"), QStringLiteral("Berg"), false));
  // Signing up has recorded Ana as the last address; one media item now makes the library worth
  // protecting from another account.
  db->insertMedia(makeMedia(QStringLiteral("/photos/a.jpg")));
  awaitTask(run.auth->signOut());

  // Signing up is held to the same rule as signing in.
  EXPECT_THROW(awaitTask(run.auth->signUp(QStringLiteral("bo@example.org"), QStringLiteral("passphrase two"),
                                          QStringLiteral("Bo"), QStringLiteral("Li"), true)),
               DifferentAccountError);
  EXPECT_FALSE(run.auth->isAuthenticated());
  // Ana's own sign-in succeeds and also drops Bo's waiting session, so the confirmation below has
  // nothing to act on.
  awaitTask(run.auth->signIn(QStringLiteral("Ana@Example.org"), QStringLiteral("passphrase one")));
  EXPECT_TRUE(run.auth->isAuthenticated()) << "the library's own account";
  EXPECT_FALSE(run.auth->hasPendingSwitch());
  awaitTask(run.auth->confirmSwitchAccount());
  EXPECT_EQ(db->countMedia(), 1) << "a switch given up by signing in again must not wipe the library later";
  EXPECT_EQ(run.auth->user()->email, QStringLiteral("ana@example.org"));
}

TEST(AuthStandinExpiryTest, AnExpiredTokenIsDroppedAtStart) {
  // With a lifetime of zero, a token expires in the second it is issued, and a token expiring in
  // the current second already counts as expired. No waiting is needed.
  CloudStandinProcess standin(CloudStandinProcess::Options{.tokenTtlSeconds = 0});
  ManualTimerSource timers;
  SystemClock clock;
  ManualClock dbClock;
  auto db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), dbClock);
  MemorySecureStorage storage;
  ApiService api(standin.baseUrl(), []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }, &timers);
  {
    // The inner scope ends this session while storage lives on, which stands for a restart.
    AuthService auth(api, *db, storage, []() -> QCoro::Task<void> { co_return; }, clock);
    awaitTask(auth.init());
    awaitTask(auth.signUp(QStringLiteral("ana@example.org"), QStringLiteral("a long passphrase"),
                          QStringLiteral("Ana"), QStringLiteral("Berg"), false));
    // Signing up stores the token although it has already run out, so its absence later must be
    // the work of the second init.
    ASSERT_TRUE(awaitTask(storage.read(AuthService::kTokenKey)).has_value());
  }
  AuthService restarted(api, *db, storage, []() -> QCoro::Task<void> { co_return; }, clock);
  awaitTask(restarted.init());
  EXPECT_FALSE(restarted.isAuthenticated());
  EXPECT_EQ(awaitTask(storage.read(AuthService::kTokenKey)), std::nullopt);
  EXPECT_EQ(awaitTask(storage.read(AuthService::kUserKey)), std::nullopt);
}

TEST_F(AuthStandinTest, TheDesktopKeyringKeepsTheSessionAcrossARestart) {
  QString whyNot;
  // Needs a keyring that can be started on the machine; where it cannot, the test is skipped with
  // the reason instead of failing.
  if (!PrivateKeyring::instance(&whyNot)) GTEST_SKIP() << whyNot.toStdString();
  const AppFolders folders(dir.filePath(QStringLiteral("data")));
  {
    // Opens the store as the application does by default, not with the fixture's fixed-key
    // protector. The scope ends this run before the next one opens the same folder.
    Run run = start(awaitTask(openDefaultSecureStorage(folders, *db)));
    awaitTask(run.auth->signUp(QStringLiteral("ana@example.org"), QStringLiteral("a long passphrase"),
                               QStringLiteral("Ana"), QStringLiteral("Berg"), false));
  }
  // Shows that the session was saved to the sealed file in the app folder, so the restart below
  // has something on disk to read.
  ASSERT_TRUE(QFile::exists(QDir(folders.appFolder()).filePath(QStringLiteral("auth.enc"))));
  Run restarted = start(awaitTask(openDefaultSecureStorage(folders, *db)));
  EXPECT_TRUE(restarted.auth->isAuthenticated());
  EXPECT_EQ(restarted.auth->user()->email, QStringLiteral("ana@example.org"));
}

}  // namespace
}  // namespace zentu::testing
