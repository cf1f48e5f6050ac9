// SPDX-License-Identifier: GPL-3.0-or-later
// Sealing of the session file: what opens again and what does not, and the key's life in the
// desktop keyring (a private keyring of the test's own).

#include "app/platform/secret_service_protector.h"
#include "private_keyring.h"
#include "support/await_task.h"
#include "support/qt_printers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace zentu::testing {
namespace {

// Checks sealing with fixed keys first, then with keys kept in a private keyring. The sealing
// tests build a protector straight from key and context, so they need no bus. The keyring tests
// open one by folder scope and learn which key they got by trying to unseal earlier data.
// Throughout, an empty optional means refused, while an engaged optional holding no bytes is a
// valid empty text.
const QByteArray kKey(32, '\x5a');
const QByteArray kEntropy("kw.dorsun.bin.seq.r4");
constexpr std::chrono::milliseconds kLimit = std::chrono::seconds(30);

struct TamperCase {
  const char* name;
  std::function<QByteArray(QByteArray)> change;
};

// Lets GoogleTest name the case in its messages, since a std::function has no readable form.
void PrintTo(const TamperCase& c, std::ostream* os) { *os << c.name; }

class SealingTamperTest : public ::testing::TestWithParam<TamperCase> {};

TEST_P(SealingTamperTest, AChangedBlobDoesNotOpen) {
  const auto protector = SecretServiceProtector::_withKey(kKey, kEntropy);
  const auto sealed = protector->protect(QByteArray("{\"auth_token\":\"secret\"}"));
  ASSERT_TRUE(sealed.has_value());
  // The change works on a copy, and a refusal must be an empty optional, not damaged or empty
  // bytes.
  EXPECT_EQ(protector->unprotect(GetParam().change(*sealed)), std::nullopt);
}

// A negative position counts from the end: -1 in a blob of 50 bytes is byte 49. Flipping one bit
// guarantees a different value, which overwriting with a constant would not.
QByteArray flipped(QByteArray bytes, qsizetype at) {
  bytes[at < 0 ? bytes.size() + at : at] ^= 0x01;
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SealingTamperTest,
    ::testing::Values(TamperCase{"Marker", [](QByteArray b) { return flipped(b, 0); }},
                      TamperCase{"Nonce", [](QByteArray b) { return flipped(b, 6); }},
                      TamperCase{"Ciphertext", [](QByteArray b) { return flipped(b, 20); }},
                      TamperCase{"Tag", [](QByteArray b) { return flipped(b, -1); }},
                      TamperCase{"TagCutOff", [](QByteArray b) { return b.left(b.size() - 16); }},
                      TamperCase{"Empty", [](QByteArray) { return QByteArray(); }},
                      TamperCase{"PlainJson", [](QByteArray) { return QByteArray("{\"auth_token\":\"x\"}"); }}),
    [](const ::testing::TestParamInfo<TamperCase>& info) { return std::string(info.param.name); });

TEST(SealingTest, OpensOnlyUnderTheSameKeyAndContext) {
  const auto protector = SecretServiceProtector::_withKey(kKey, kEntropy);
  const QByteArray plain("{\"auth_token\":\"header.payload.signature\"}");
  const auto first = protector->protect(plain);
  const auto second = protector->protect(plain);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->contains("auth_token"));
  EXPECT_NE(*first, *second) << "every sealing takes a fresh nonce";
  EXPECT_EQ(protector->unprotect(*first), plain);
  EXPECT_EQ(protector->unprotect(*second), plain);
  // An empty text is sealed like any other and comes back as an engaged optional, so callers can
  // tell it from a refusal.
  EXPECT_EQ(protector->unprotect(*protector->protect(QByteArray())), QByteArray());

  EXPECT_EQ(SecretServiceProtector::_withKey(kKey, "another context")->unprotect(*first), std::nullopt);
  EXPECT_EQ(SecretServiceProtector::_withKey(QByteArray(32, '\x5b'), kEntropy)->unprotect(*first), std::nullopt);
  // A key of 16 bytes gives no protector at all, where 32 bytes are accepted.
  EXPECT_EQ(SecretServiceProtector::_withKey(QByteArray(16, '\x5a'), kEntropy), nullptr);
}

TEST(SecretServiceTest, WithoutASessionBusNothingIsAskedAndNoProtectorComes) {
  // Must come before the first question about the bus and live until the end of the test.
  NoSessionBus noBus;
  EXPECT_FALSE(SecretServiceProtector::sessionBusConfigured());
  const SecretServiceProtector::Opened opened =
      awaitTask(SecretServiceProtector::open(QStringLiteral("/nowhere/zentu-app"), kEntropy,
                                            KeyringAccess::unlockedOnly, kLimit));
  EXPECT_EQ(opened.protector, nullptr);
  EXPECT_EQ(opened.problem, QStringLiteral("no session bus"));
}

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QString whyNot;
    // Skipping in SetUp also keeps the test body from running.
    if (!PrivateKeyring::instance(&whyNot)) GTEST_SKIP() << whyNot.toStdString();
  }
  // GoogleTest makes a new fixture for each test, so the scopes differ between tests although they
  // share one keyring for the whole process.
  QTemporaryDir folder;
  QString scope(const char* name) const { return folder.filePath(QString::fromLatin1(name)); }
  std::shared_ptr<SecretServiceProtector> open(const QString& forScope) {
    const SecretServiceProtector::Opened opened =
        awaitTask(SecretServiceProtector::open(forScope, kEntropy, KeyringAccess::unlockedOnly, kLimit));
    // A failed expectation does not stop the caller, so each test still asserts that the pointer
    // is not null.
    EXPECT_NE(opened.protector, nullptr) << opened.problem.toStdString();
    return opened.protector;
  }
};

TEST_F(KeyringTest, TheKeyIsMadeOnceAndFoundAgainPerFolder) {
  const auto first = open(scope("a"));
  ASSERT_NE(first, nullptr);
  const auto sealed = first->protect("session");
  ASSERT_TRUE(sealed.has_value());

  const auto again = open(scope("a"));  // as after a restart
  ASSERT_NE(again, nullptr);
  // Unsealing works only with the first protector's key, which shows that the second open found it
  // and did not make another.
  EXPECT_EQ(again->unprotect(*sealed), QByteArray("session"));

  const auto otherFolder = open(scope("b"));
  ASSERT_NE(otherFolder, nullptr);
  EXPECT_EQ(otherFolder->unprotect(*sealed), std::nullopt);
}

TEST_F(KeyringTest, AForgottenKeyIsReplacedAndOldFilesStayShut) {
  const auto first = open(scope("c"));
  ASSERT_NE(first, nullptr);
  const auto sealed = first->protect("session");
  ASSERT_TRUE(SecretServiceProtector::forgetKey(scope("c")));

  const auto replaced = open(scope("c"));
  ASSERT_NE(replaced, nullptr);
  // The scope is the same but the key is new, so data sealed before the key was forgotten stays
  // closed.
  EXPECT_EQ(replaced->unprotect(*sealed), std::nullopt);
  EXPECT_EQ(replaced->unprotect(*replaced->protect("new")), QByteArray("new"));
}

}  // namespace
}  // namespace zentu::testing
