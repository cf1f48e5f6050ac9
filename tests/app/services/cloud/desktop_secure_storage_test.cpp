// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop's session store against a Secret Service of the test's own: which starts ask the
// keyring nothing, that no collection is ever made, when a prompt may come, and where the
// session lives for each state of the keyring's default collection.

#include "app/services/cloud/auth_service.h"
#include "app/services/cloud/desktop_secure_storage.h"
#include "app/services/library/database_service.h"
#include "app/utils/app_folders.h"
#include "app/utils/clock.h"
#include "app/platform/fake_secret_service.h"
#include "support/await_task.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zentu::testing {
namespace {

using Collection = FakeSecretService::Collection;
using PromptAnswer = FakeSecretService::PromptAnswer;

const QString kToken = QStringLiteral("header.payload.signature");

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class DesktopStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QString whyNot;
    keyring = FakeSecretService::instance(&whyNot);
    if (!keyring) GTEST_SKIP() << whyNot.toStdString();
  }

  QString inApp(const char* name) const { return QDir(folders.appFolder()).filePath(QString::fromLatin1(name)); }
  std::unique_ptr<SecureStorage> start() { return awaitTask(openDefaultSecureStorage(folders, *db)); }
  // What the start-up reads of the session (AuthService::init), the token last.
  std::optional<QString> restore(SecureStorage& store) {
    (void)awaitTask(store.read(AuthService::kUserKey));
    return awaitTask(store.read(AuthService::kTokenKey));
  }
  // What a sign-in stores, one key after the other.
  void signIn(SecureStorage& store, const QString& token = kToken) {
    awaitTask(store.write(AuthService::kTokenKey, token));
    awaitTask(store.write(AuthService::kUserKey, QStringLiteral("{\"email\":\"ana@example.org\"}")));
  }
  void signOut(SecureStorage& store) {
    awaitTask(store.deleteKey(AuthService::kTokenKey));
    awaitTask(store.deleteKey(AuthService::kUserKey));
  }

  FakeSecretService* keyring = nullptr;
  QTemporaryDir root;
  AppFolders folders{root.path()};
  ManualClock clock;
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
};

class NoAccountStartTest : public DesktopStoreTest, public ::testing::WithParamInterface<Collection> {};

TEST_P(NoAccountStartTest, AsksTheKeyringNothing) {
  keyring->reset(GetParam());
  auto store = start();
  EXPECT_EQ(restore(*store), std::nullopt);
  EXPECT_FALSE(store->keptInPlainFile()) << "no sign-in is kept anywhere";
  EXPECT_EQ(keyring->calls(), QStringList());
}

std::string collectionName(const ::testing::TestParamInfo<Collection>& info) {
  static const char* const kNames[] = {"NoCollection", "Locked", "Unlocked"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Keyrings, NoAccountStartTest,
                         ::testing::Values(Collection::missing, Collection::locked, Collection::unlocked),
                         collectionName);

TEST_F(DesktopStoreTest, WithoutACollectionNoneIsMadeAndTheSessionLivesInTheOwnerOnlyFile) {
  keyring->reset(Collection::missing);
  auto store = start();
  signIn(*store);
  EXPECT_FALSE(keyring->calls().contains(QStringLiteral("CreateCollection")))
      << keyring->calls().join(u' ').toStdString();
  EXPECT_FALSE(QFile::exists(inApp("auth.enc")));
  ASSERT_TRUE(QFile::exists(inApp("session.json")));
  EXPECT_EQ(QFile::permissions(inApp("session.json")) & ~(QFile::ReadUser | QFile::WriteUser),
            QFile::ReadOwner | QFile::WriteOwner);
  EXPECT_TRUE(store->keptInPlainFile());
  store.reset();

  // The next start finds the session in the file without asking the keyring.
  const QStringList before = keyring->calls();
  auto restarted = start();
  EXPECT_EQ(restore(*restarted), kToken);
  EXPECT_EQ(keyring->calls(), before);
}

TEST_F(DesktopStoreTest, WithAnUnlockedCollectionTheSessionIsSealedAndThePlainFileGoes) {
  keyring->reset(Collection::unlocked);
  folders.ensureAppFolder();
  {
    // A run without a keyring kept an older session in the plain file.
    QFile plain(inApp("session.json"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("{\"auth_token\":\"older\"}");
  }
  auto store = start();
  EXPECT_EQ(restore(*store), QStringLiteral("older"));
  signIn(*store);
  EXPECT_FALSE(QFile::exists(inApp("session.json")));
  ASSERT_TRUE(QFile::exists(inApp("auth.enc")));
  EXPECT_FALSE(readFile(inApp("auth.enc")).contains(kToken.toUtf8()));
  EXPECT_EQ(keyring->itemCount(), 1);
  EXPECT_FALSE(store->keptInPlainFile());
  for (const char* never : {"CreateCollection", "Unlock", "Prompt"}) {
    EXPECT_FALSE(keyring->calls().contains(QString::fromLatin1(never))) << never;
  }
  store.reset();

  auto restarted = start();
  EXPECT_EQ(restore(*restarted), kToken);
  signOut(*restarted);
  EXPECT_FALSE(QFile::exists(inApp("auth.enc")));
  EXPECT_FALSE(QFile::exists(inApp("session.json")));
}

struct MoveCase {
  const char* name;
  Collection collection;
  bool moved;
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class MoveIntoKeyringTest : public DesktopStoreTest, public ::testing::WithParamInterface<MoveCase> {};

// A session kept without a keyring moves under its seal when a collection is there and unlocked,
// without a prompt; otherwise it stays in the plain file and no collection is made.
TEST_P(MoveIntoKeyringTest, APlainSessionMovesOnlyIntoAnUnlockedCollection) {
  keyring->reset(Collection::missing);
  auto store = start();
  signIn(*store);
  ASSERT_TRUE(QFile::exists(inApp("session.json")));
  store.reset();

  keyring->reset(GetParam().collection);
  auto restarted = start();
  EXPECT_EQ(restore(*restarted), kToken);
  EXPECT_EQ(keyring->calls(), QStringList()) << "the plain file is read without the keyring";
  awaitTask(restarted->moveIntoKeyring());
  EXPECT_EQ(QFile::exists(inApp("auth.enc")), GetParam().moved);
  EXPECT_EQ(QFile::exists(inApp("session.json")), !GetParam().moved);
  EXPECT_EQ(restarted->keptInPlainFile(), !GetParam().moved);
  for (const char* never : {"CreateCollection", "Unlock", "Prompt"}) {
    EXPECT_FALSE(keyring->calls().contains(QString::fromLatin1(never))) << never;
  }
  restarted.reset();
  EXPECT_EQ(restore(*start()), kToken);
}

INSTANTIATE_TEST_SUITE_P(Keyrings, MoveIntoKeyringTest,
                         ::testing::Values(MoveCase{"NoCollection", Collection::missing, false},
                                           MoveCase{"Locked", Collection::locked, false},
                                           MoveCase{"Unlocked", Collection::unlocked, true}),
                         [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

struct LockedCase {
  const char* name;
  PromptAnswer answer;
  bool sealed;  // where the session ends: the sealed file, else the plain one
};

void PrintTo(const LockedCase& c, std::ostream* os) { *os << c.name; }

class LockedCollectionTest : public DesktopStoreTest, public ::testing::WithParamInterface<LockedCase> {};

// Only the sign-in may ask the user to unlock the keyring, once for the whole session.
TEST_P(LockedCollectionTest, TheSignInAsksOnceAndTheSessionLandsByTheAnswer) {
  keyring->reset(Collection::locked, GetParam().answer);
  auto store = start();
  EXPECT_EQ(restore(*store), std::nullopt);
  EXPECT_EQ(keyring->calls(), QStringList());
  signIn(*store);
  EXPECT_EQ(keyring->calls().count(QStringLiteral("Prompt")), 1) << keyring->calls().join(u' ').toStdString();
  EXPECT_FALSE(keyring->calls().contains(QStringLiteral("CreateCollection")));
  EXPECT_EQ(QFile::exists(inApp("auth.enc")), GetParam().sealed);
  EXPECT_EQ(QFile::exists(inApp("session.json")), !GetParam().sealed);
  EXPECT_EQ(store->keptInPlainFile(), !GetParam().sealed);
  store.reset();
  EXPECT_EQ(restore(*start()), kToken);
}

INSTANTIATE_TEST_SUITE_P(Answers, LockedCollectionTest,
                         ::testing::Values(LockedCase{"Unlocked", PromptAnswer::unlock, true},
                                           LockedCase{"Dismissed", PromptAnswer::dismiss, false}),
                         [](const ::testing::TestParamInfo<LockedCase>& info) { return std::string(info.param.name); });

// A sealed session whose collection is locked at the next start stays shut without a prompt, and
// a sign-out still leaves no session file.
TEST_F(DesktopStoreTest, AStartWithALockedCollectionShowsNoPromptAndASignOutLeavesNoFile) {
  keyring->reset(Collection::unlocked);
  auto store = start();
  signIn(*store);
  ASSERT_TRUE(QFile::exists(inApp("auth.enc")));
  store.reset();

  keyring->lock();
  const qsizetype before = keyring->calls().size();
  auto restarted = start();
  EXPECT_EQ(restore(*restarted), std::nullopt);
  const QStringList atStart = keyring->calls().mid(before);
  EXPECT_FALSE(atStart.contains(QStringLiteral("Unlock"))) << atStart.join(u' ').toStdString();
  EXPECT_FALSE(atStart.contains(QStringLiteral("Prompt")));
  signOut(*restarted);
  EXPECT_FALSE(QFile::exists(inApp("auth.enc")));
  EXPECT_FALSE(QFile::exists(inApp("session.json")));
}

}  // namespace
}  // namespace zentu::testing
