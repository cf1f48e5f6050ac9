// SPDX-License-Identifier: GPL-3.0-or-later
// The session store: the sealed file and its take-over of the old plain-text file, what a
// damaged or foreign file gives, failures of a save, and the platform's choice between the
// sealed file (with a keyring) and the owner-only plain file (without one).

#include "app/platform/secret_service_protector.h"
#include "app/services/library/database_service.h"
#include "app/services/cloud/desktop_secure_storage.h"
#include "app/services/cloud/secure_storage.h"
#include "app/utils/app_folders.h"
#include "app/utils/clock.h"
#include "app/platform/private_keyring.h"
#include "support/await_task.h"
#include "support/file_size_limit.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace zentu::testing {
namespace {

// Drives the file-backed session store on real files in temporary folders and compares what it
// answers with what lies on disk. SealedFileTest seals with a fixed key, so no keyring is needed,
// and opening a second store on the same paths plays the restart. The parameterized suites build
// on it and put legacy or damaged files in place before the open, because the take-over happens
// there. DefaultStoreTest goes through the platform's own choice instead, with the session bus
// taken away or with a private keyring. A store answers from a cache, so a save is proved by
// unsealing the file or by reopening.
const QByteArray kStorageKey(32, '\x21');
// The last test expects a fresh database to report this same text, so the two have to change
// together.
const QByteArray kStorageEntropy("kw.dorsun.bin.seq.r4");

// A file that is missing or cannot be opened gives the same empty array as an empty file, so tests
// that care about the difference check for existence as well.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The ASSERT returns from this helper only, which is why it is void: a failed open marks the test
// as failed, but the caller runs on. The bytes are flushed when the QFile closes at the end of the
// scope.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// Fails on demand: the self-test, or only the sealings after it.
class FailingProtector final : public DataProtector {
 public:
  explicit FailingProtector(bool failSelfTest) : _failSelfTest(failSelfTest) {}
  std::optional<QByteArray> protect(const QByteArray& plain) override {
    // With failSelfTest false only a three-byte input is sealed. That lets the self-test at
    // opening through, while any session map, such as {"auth_token":"after"}, has another length
    // and is refused. If the self-test's probe changes its length, this number has to follow.
    if (_failSelfTest || plain.size() != 3) return std::nullopt;
    return _inner->protect(plain);
  }
  // Unsealing keeps working in both modes, so a store over this protector can still load an
  // existing file and only its saves fail.
  std::optional<QByteArray> unprotect(const QByteArray& sealed) override { return _inner->unprotect(sealed); }

 private:
  bool _failSelfTest;
  // Same key and context as the fixture's protector, so that files made by writeSealed open here
  // too.
  std::shared_ptr<SecretServiceProtector> _inner = SecretServiceProtector::_withKey(kStorageKey, kStorageEntropy);
};

class SealedFileTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString encPath() const { return dir.filePath(QStringLiteral("auth.enc")); }
  QString legacyPath() const { return dir.filePath(QStringLiteral("auth.json")); }
  std::shared_ptr<SecretServiceProtector> protector = SecretServiceProtector::_withKey(kStorageKey, kStorageEntropy);

  // Each call builds a new store over the same paths, with nothing cached from an earlier one. The
  // result is null when the protector fails its self-test, not when a file is damaged.
  std::unique_ptr<ProtectedFileSecureStorage> open() {
    return ProtectedFileSecureStorage::openAt(encPath(), legacyPath(), protector);
  }
  // The map the sealed file holds, none when it does not open.
  std::optional<SecureMap> sealedContent() {
    // Unseals the file without going through a store, so a value that is only cached cannot pass
    // for a saved one.
    const auto plain = protector->unprotect(readFile(encPath()));
    return plain ? decodeSecureMap(*plain) : std::nullopt;
  }
  // Takes the JSON text as it is, without checking it against SecureMap, so a test decides the
  // exact bytes the store has to parse.
  void writeSealed(const QByteArray& plainJson) {
    writeFile(encPath(), *protector->protect(plainJson));
  }
  std::optional<QString> read(SecureStorage& store, const char* key) {
    return awaitTask(store.read(QString::fromLatin1(key)));
  }
};

TEST_F(SealedFileTest, FirstStartWritesNothingUntilTheFirstWriteAndTheFileSurvivesARestart) {
  auto store = open();
  ASSERT_NE(store, nullptr);
  // A read of an absent key must not create the file: the sealed file first appears with a write.
  EXPECT_EQ(read(*store, "auth_token"), std::nullopt);
  EXPECT_FALSE(QFile::exists(encPath()));

  awaitTask(store->write(QStringLiteral("auth_token"), QStringLiteral("header.payload.signature")));
  awaitTask(store->write(QStringLiteral("auth_user"), QStringLiteral("{\"id\":\"u1\",\"email\":\"ana@example.org\"}")));
  ASSERT_TRUE(QFile::exists(encPath()));
  const QByteArray onDisk = readFile(encPath());
  EXPECT_FALSE(onDisk.contains("payload")) << "the session lies on disk in the clear";
  EXPECT_FALSE(onDisk.contains("ana@example.org"));
  // Only the group and other bits are kept by the mask, and all of them must be clear.
  EXPECT_EQ(QFile::permissions(encPath()) & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                             QFileDevice::WriteGroup | QFileDevice::WriteOther),
            QFileDevice::Permissions());
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("auth.enc")}) << "no leftovers";

  // The first store goes before the second opens, so the values read next can only come from the
  // disk.
  store.reset();
  auto restarted = open();
  EXPECT_EQ(read(*restarted, "auth_token"), QStringLiteral("header.payload.signature"));
  awaitTask(restarted->deleteKey(QStringLiteral("auth_token")));
  EXPECT_EQ(read(*restarted, "auth_token"), std::nullopt);
  // Deleting one of two keys rewrites the file with the other one; the file itself goes only with
  // the last key.
  EXPECT_EQ(sealedContent(), (SecureMap{{QStringLiteral("auth_user"), QStringLiteral("{\"id\":\"u1\",\"email\":\"ana@example.org\"}")}}));
}

// One starting state of the two files and the state expected once the store is open.
struct LegacyCase {
  const char* name;
  QByteArray legacy;                 // content of auth.json
  std::optional<QByteArray> sealed;  // plain JSON sealed into auth.enc beforehand
  SecureMap expected;                // what the store reads
  // False where the legacy content is dropped: with nothing to keep, no sealed file is made.
  bool sealedFileAfter;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name on a failure instead
// of the raw bytes of the struct.
void PrintTo(const LegacyCase& c, std::ostream* os) { *os << c.name; }

class LegacyTakeOverTest : public SealedFileTest, public ::testing::WithParamInterface<LegacyCase> {};

TEST_P(LegacyTakeOverTest, TheLegacyFileIsGoneAndTheStoreHoldsTheRightMap) {
  const LegacyCase& c = GetParam();
  writeFile(legacyPath(), c.legacy);
  // Both files have to be there before the open, which decides between them once.
  if (c.sealed) writeSealed(*c.sealed);

  auto store = open();
  ASSERT_NE(store, nullptr);
  EXPECT_FALSE(QFile::exists(legacyPath())) << "a plain-text session must not stay on disk";
  EXPECT_EQ(QFile::exists(encPath()), c.sealedFileAfter);
  for (const auto& [key, value] : c.expected) EXPECT_EQ(awaitTask(store->read(key)), value) << key.toStdString();
  // Compares the whole map, so a legacy key merged into an existing sealed session would fail
  // here.
  if (c.sealedFileAfter) EXPECT_EQ(sealedContent(), c.expected);
  // The loop above checks nothing for an empty map, so the dropped cases need a read of their own.
  if (c.expected.empty()) EXPECT_EQ(read(*store, "auth_token"), std::nullopt);
}

// The decoded form of the first case's JSON. The value of auth_user is the two-character text {},
// not a nested object, since the map holds text only.
const SecureMap kLegacyMap{{QStringLiteral("auth_token"), QStringLiteral("old.token.x")},
                           {QStringLiteral("auth_user"), QStringLiteral("{}")}};

// A legacy file counts as a whole or not at all: in NonTextMemberDropped the number under n also
// discards the well-formed auth_token beside it. A sealed file wins over a legacy one, which is
// removed in every case.
INSTANTIATE_TEST_SUITE_P(
    Files, LegacyTakeOverTest,
    ::testing::Values(
        LegacyCase{"TakenOverWhenNoSealedFile", "{\"auth_token\":\"old.token.x\",\"auth_user\":\"{}\"}", std::nullopt,
                   kLegacyMap, true},
        LegacyCase{"IgnoredBesideASealedFile", "{\"auth_token\":\"old.token.x\"}", "{\"auth_token\":\"sealed.token\"}",
                   {{QStringLiteral("auth_token"), QStringLiteral("sealed.token")}}, true},
        LegacyCase{"ArrayDropped", "[\"auth_token\"]", std::nullopt, {}, false},
        LegacyCase{"NonTextMemberDropped", "{\"auth_token\":\"old.token.x\",\"n\":5}", std::nullopt, {}, false},
        LegacyCase{"BrokenJsonDropped", "{\"auth_token\":", std::nullopt, {}, false},
        LegacyCase{"EmptyFileDropped", "", std::nullopt, {}, false}),
    [](const ::testing::TestParamInfo<LegacyCase>& info) { return std::string(info.param.name); });

struct DamagedCase {
  const char* name;
  // A function rather than the bytes, so that sealing and the building of large inputs happen when
  // the test runs and not while the cases are registered.
  std::function<QByteArray()> content;
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedFileTest : public SealedFileTest, public ::testing::WithParamInterface<DamagedCase> {};

// Damage is no reason to refuse a store: the open succeeds, the content counts as empty, and the
// next write starts from an empty map.
TEST_P(DamagedFileTest, ReadsAsEmptyAndTheNextWriteReplacesIt) {
  writeFile(encPath(), GetParam().content());
  auto store = open();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(read(*store, "auth_token"), std::nullopt);
  // The sealed cases with an object mostly carry a member of this name, so a partly accepted file
  // would show up here.
  EXPECT_EQ(read(*store, "other"), std::nullopt);

  awaitTask(store->write(QStringLiteral("auth_token"), QStringLiteral("t")));
  EXPECT_EQ(sealedContent(), (SecureMap{{QStringLiteral("auth_token"), QStringLiteral("t")}}));
}

// The first four cases fail at unsealing: no bytes, bytes that were never sealed, another key,
// another context. The others unseal properly and fail at decoding, because the plain text is not
// a flat JSON object of valid UTF-8 text values.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFileTest,
    ::testing::Values(
        DamagedCase{"ZeroBytes", [] { return QByteArray(); }},
        DamagedCase{"Garbage", [] { return QByteArray(100, '\x7f'); }},
        DamagedCase{"OtherKey",
                    [] { return *SecretServiceProtector::_withKey(QByteArray(32, '\x22'), kStorageEntropy)->protect("{\"other\":\"x\"}"); }},
        DamagedCase{"OtherContext",
                    [] { return *SecretServiceProtector::_withKey(kStorageKey, "other")->protect("{\"other\":\"x\"}"); }},
        DamagedCase{"SealedArray", [] { return *SecretServiceProtector::_withKey(kStorageKey, kStorageEntropy)->protect("[\"x\"]"); }},
        DamagedCase{"SealedNonTextMember",
                    [] { return *SecretServiceProtector::_withKey(kStorageKey, kStorageEntropy)->protect("{\"other\":1}"); }},
        DamagedCase{"SealedBadUtf8",
                    [] { return *SecretServiceProtector::_withKey(kStorageKey, kStorageEntropy)->protect("{\"other\":\"\xff\"}"); }},
        // Deeper than any reader accepts: read as damaged, never recursed into.
        DamagedCase{"SealedDeepNesting",
                    [] {
                      // The brackets are balanced, 100000 each way inside {"a":...}, 200006 bytes
                      // in all, so the depth is what the reader meets first and not a missing end.
                      const QByteArray deep = "{\"a\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
                      return *SecretServiceProtector::_withKey(kStorageKey, kStorageEntropy)->protect(deep);
                    }}),
    [](const ::testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.name); });

// A damaged file reads as empty, and a delete that leaves the map empty leaves no file.
TEST_F(SealedFileTest, DeletingAMissingKeyFromADamagedFileLeavesNoFile) {
  // The zero-byte file holds no key at all. A delete that returned early because the key is absent
  // would leave this file behind.
  writeFile(encPath(), QByteArray());
  auto store = open();
  awaitTask(store->deleteKey(QStringLiteral("never_written")));
  EXPECT_FALSE(QFile::exists(encPath()));
}

// A sign-out deletes the session's keys: nothing of it stays on disk, sealed or plain.
TEST_F(SealedFileTest, ASignOutLeavesNoSessionFile) {
  const QString plainPath = dir.filePath(QStringLiteral("session.json"));
  // Keeps each store with the path of its file, so the sealed and the plain variant go through
  // exactly the same steps.
  std::vector<std::pair<std::unique_ptr<ProtectedFileSecureStorage>, QString>> stores;
  stores.emplace_back(open(), encPath());
  stores.emplace_back(ProtectedFileSecureStorage::openPlainAt(plainPath, legacyPath()), plainPath);
  for (auto& [store, path] : stores) {
    awaitTask(store->write(QStringLiteral("auth_token"), QStringLiteral("t")));
    awaitTask(store->write(QStringLiteral("refresh_token"), QStringLiteral("r")));
    ASSERT_TRUE(QFile::exists(path));
    awaitTask(store->deleteKey(QStringLiteral("auth_token")));
    EXPECT_TRUE(QFile::exists(path)) << "one key is left";
    awaitTask(store->deleteKey(QStringLiteral("refresh_token")));
    EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
  }
}

// A run without a keyring kept the session in the plain file; when a keyring is there at the
// next start the session moves into the sealed file, replacing the older sealed one, and the
// plain copy (a token the service still accepts) is gone.
TEST_F(SealedFileTest, ASessionKeptWithoutAKeyringMovesIntoTheSealedFileWhenOneAppears) {
  const QString plainPath = dir.filePath(QStringLiteral("session.json"));
  // Unlike the legacy auth.json, which loses to a sealed file, the plain session file wins over
  // it: the sealed "older" has to give way to "newer".
  writeSealed("{\"auth_token\":\"older\"}");
  writeFile(plainPath, "{\"auth_token\":\"newer\"}");
  auto store = ProtectedFileSecureStorage::openAt(encPath(), legacyPath(), protector, plainPath);
  ASSERT_NE(store, nullptr);
  EXPECT_FALSE(QFile::exists(plainPath));
  EXPECT_EQ(read(*store, "auth_token"), QStringLiteral("newer"));
  // The move is complete on disk right after the open, without a write by the caller.
  EXPECT_EQ(sealedContent(), SecureMap({{QStringLiteral("auth_token"), QStringLiteral("newer")}}));
}

// The self-test comes before any take-over. Were auth.json removed first, a protector that cannot
// seal would cost the user the only copy of the session.
TEST_F(SealedFileTest, AProtectorFailingItsSelfTestGivesNoStore) {
  writeFile(legacyPath(), "{\"auth_token\":\"old\"}");
  EXPECT_EQ(ProtectedFileSecureStorage::openAt(encPath(), legacyPath(), std::make_shared<FailingProtector>(true)),
            nullptr);
  EXPECT_TRUE(QFile::exists(legacyPath())) << "left for the memory store to take over";
}

TEST_F(SealedFileTest, AFailedSaveFailsTheOperationKeepsTheCacheAndTheOldFile) {
  writeSealed("{\"auth_token\":\"before\"}");
  const QByteArray before = readFile(encPath());
  auto store = ProtectedFileSecureStorage::openAt(encPath(), legacyPath(), std::make_shared<FailingProtector>(false));
  ASSERT_NE(store, nullptr);
  // A try block instead of EXPECT_THROW, because the message is checked as well as the type.
  try {
    awaitTask(store->write(QStringLiteral("auth_token"), QStringLiteral("after")));
    FAIL() << "the write reported success";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(QString::fromUtf8(error.what()), kSessionSealFailedMessage);
  }
  // The new value stays in the cache although the save failed, so the running program goes on with
  // "after" while the disk, and with it the next start, still has "before".
  EXPECT_EQ(read(*store, "auth_token"), QStringLiteral("after"));
  EXPECT_EQ(readFile(encPath()), before);
}

// A full disk: the save fails with its reason, and the sealed file keeps the session it had
// instead of a cut one that would open as no session at all.
TEST_F(SealedFileTest, ASaveThatMeetsAFullDiskFailsAndKeepsTheOldFile) {
  writeSealed("{\"auth_token\":\"before\"}");
  const QByteArray before = readFile(encPath());
  auto store = open();
  ASSERT_NE(store, nullptr);
  // Declared outside the block so that the outcome is examined only after the size limit has been
  // lifted.
  std::optional<QString> failure;
  {
    // The limit is the old file's size plus 1000 bytes. The old session fits, while the new one,
    // with a value of 5000 characters, runs past it. The limit ends with this block, before the
    // folder is checked and the store is reopened.
    const FileSizeLimit fullDisk(static_cast<rlim_t>(before.size()) + 1000);
    try {
      // Small enough to sit in a write buffer until the file is closed.
      awaitTask(store->write(QStringLiteral("auth_user"), QString(5000, u'u')));
    } catch (const std::runtime_error& error) {
      failure = QString::fromUtf8(error.what());
    }
  }
  ASSERT_TRUE(failure.has_value()) << "the save was reported whole; " << QFileInfo(encPath()).size() << " bytes on disk";
  // The reason is the system's text for a file over its size limit, which is how the test imitates
  // a full disk.
  EXPECT_EQ(*failure, QStringLiteral("cannot write %1: File too large").arg(encPath()));
  EXPECT_EQ(readFile(encPath()), before);
  // Hidden files are included, so a half-written temporary file under a dot name would be found
  // too.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("auth.enc")});
  auto restarted = open();
  ASSERT_NE(restarted, nullptr);
  EXPECT_EQ(read(*restarted, "auth_token"), QStringLiteral("before"));
}

TEST_F(SealedFileTest, AnUnwritableFolderFailsTheWriteWithTheReason) {
  // A regular file stands where the folder should be. Permission bits would not stop a test run as
  // root, but nobody can create a file below this path.
  writeFile(dir.filePath(QStringLiteral("not-a-folder")), "x");
  const QString path = dir.filePath(QStringLiteral("not-a-folder/auth.enc"));
  auto store = ProtectedFileSecureStorage::openAt(path, legacyPath(), protector);
  // Opening needs no writable place; the trouble shows only at the first save.
  ASSERT_NE(store, nullptr);
  EXPECT_THROW(awaitTask(store->write(QStringLiteral("auth_token"), QStringLiteral("t"))), std::runtime_error);
  EXPECT_EQ(read(*store, "auth_token"), QStringLiteral("t"));
}

// ---- the platform's store

class DefaultStoreTest : public ::testing::Test {
 protected:
  // The declaration order matters: folders is built from root and db from clock, so root and clock
  // have to come first, and they are destroyed last.
  QTemporaryDir root;
  AppFolders folders{root.path()};
  ManualClock clock;
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
  QString inApp(const char* name) const { return QDir(folders.appFolder()).filePath(QString::fromLatin1(name)); }
  // Each call is a new start over the same folder and database, so a context text set in db
  // carries over to the later stores of a test.
  std::unique_ptr<SecureStorage> openDefault() { return awaitTask(openDefaultSecureStorage(folders, *db)); }
};

// Without a keyring an offline computer must still find its session at the next start: it is
// kept as plain text, in a file only the owner can read inside the owner-only application folder.
TEST_F(DefaultStoreTest, WithoutAKeyringTheSessionSurvivesARestartInAnOwnerOnlyFile) {
  // Stays in force to the end of the test, so the restarts find no keyring either.
  NoSessionBus noBus;
  // writeFile creates no folders, so the application folder has to exist before the legacy file is
  // put into it.
  folders.ensureAppFolder();
  writeFile(inApp("auth.json"), "{\"auth_token\":\"old\"}");
  auto store = openDefault();
  // The store decides where the session lies at its first use.
  EXPECT_EQ(awaitTask(store->read(QStringLiteral("auth_token"))), QStringLiteral("old"));
  EXPECT_TRUE(store->keptInPlainFile());
  EXPECT_FALSE(QFile::exists(inApp("auth.json")));
  awaitTask(store->write(QStringLiteral("auth_token"), QStringLiteral("new")));
  store.reset();

  EXPECT_FALSE(QFile::exists(inApp("auth.enc")));
  // Qt reports the owner's rights under both the Owner and the User flags, so both pairs are
  // masked out. Anything left, an execute bit included, fails the check.
  EXPECT_EQ(QFileInfo(inApp("session.json")).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
            QFileDevice::Permissions());
  EXPECT_EQ(QFileInfo(folders.appFolder()).permissions() & (QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther),
            QFileDevice::Permissions());
  auto restarted = openDefault();
  EXPECT_EQ(awaitTask(restarted->read(QStringLiteral("auth_token"))), QStringLiteral("new"));
  awaitTask(restarted->deleteKey(QStringLiteral("auth_token")));
  restarted.reset();
  // Deleting the only key has to last beyond the store that did it: a third start finds no token,
  // neither the "new" one nor the legacy "old" one.
  EXPECT_EQ(awaitTask(openDefault()->read(QStringLiteral("auth_token"))), std::nullopt);
}

// The legacy take-over of the plain file follows the sealed file's rules.
TEST_F(SealedFileTest, ThePlainFileTakesTheLegacyFileOverOnlyWhenItHasNoneOfItsOwn) {
  const QString plainPath = dir.filePath(QStringLiteral("session.json"));
  writeFile(legacyPath(), "{\"auth_token\":\"legacy\"}");
  writeFile(plainPath, "{\"auth_token\":\"kept\"}");
  auto store = ProtectedFileSecureStorage::openPlainAt(plainPath, legacyPath());
  EXPECT_FALSE(QFile::exists(legacyPath()));
  EXPECT_EQ(read(*store, "auth_token"), QStringLiteral("kept"));

  // With the plain file gone the legacy content is the only session left, so this time it has to
  // be taken over instead of dropped.
  QFile::remove(plainPath);
  writeFile(legacyPath(), "{\"auth_token\":\"legacy\"}");
  store = ProtectedFileSecureStorage::openPlainAt(plainPath, legacyPath());
  EXPECT_FALSE(QFile::exists(legacyPath()));
  // The plain file is decoded straight from its bytes, with no unsealing, and already holds the
  // legacy token without any write through the store.
  EXPECT_EQ(decodeSecureMap(readFile(plainPath)), SecureMap({{QStringLiteral("auth_token"), QStringLiteral("legacy")}}));
}

TEST_F(DefaultStoreTest, WithAKeyringTheSessionSurvivesARestartUnderItsContextText) {
  QString whyNot;
  // Skips rather than fails where a private keyring cannot be had, as that says nothing about the
  // store.
  if (!PrivateKeyring::instance(&whyNot)) GTEST_SKIP() << whyNot.toStdString();
  EXPECT_EQ(db->getSecureStorageEntropy(), QString::fromLatin1(kStorageEntropy));

  auto store = openDefault();
  awaitTask(store->write(QStringLiteral("auth_token"), QStringLiteral("kept.across.restart")));
  ASSERT_TRUE(QFile::exists(inApp("auth.enc")));
  EXPECT_FALSE(readFile(inApp("auth.enc")).contains("kept.across.restart"));
  store.reset();

  auto restarted = openDefault();
  EXPECT_EQ(awaitTask(restarted->read(QStringLiteral("auth_token"))), QStringLiteral("kept.across.restart"));
  restarted.reset();

  // The keyring and the file stay as they were and only the context text changes. That alone keeps
  // the sealed file from opening, and the session reads as empty, not as an error.
  db->setSecureStorageEntropy(QStringLiteral("another context"));
  auto otherContext = openDefault();
  EXPECT_EQ(awaitTask(otherContext->read(QStringLiteral("auth_token"))), std::nullopt);
}

}  // namespace
}  // namespace zentu::testing
