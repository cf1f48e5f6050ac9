// SPDX-License-Identifier: GPL-3.0-or-later
// The app password: the key derivation against published vectors, the stored format, checking
// typed passwords, and stored hashes that must never verify.

#include "app/services/cloud/app_password_service.h"
#include "app/utils/secure_random.h"
#include "app/services/library/database_test_support.h"

#include <QStringList>

namespace zentu::testing {
namespace {

// Counts up from a seed, so that successive salts differ but runs repeat.
class CountingRandom final : public SecureRandom {
 public:
  // The counter runs on across calls, so a first request for 16 bytes gives 7 to 22 and the next
  // begins at 23. It is an unsigned char, so it wraps from 255 to 0 instead of overflowing.
  QByteArray bytes(qsizetype count) override {
    QByteArray result;
    for (qsizetype i = 0; i < count; ++i) result.append(static_cast<char>(_next++));
    return result;
  }

 private:
  unsigned char _next = 7;
};

TEST(AppPasswordDerivationTest, MatchesPublishedPbkdf2HmacSha256Vectors) {
  const struct {
    const char* password;
    const char* salt;
    int iterations;
    int length;
    const char* hex;
  } vectors[] = {
      {"password", "salt", 1, 32, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
      {"password", "salt", 4096, 32, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
  };
  for (const auto& v : vectors) {
    // toHex() writes lower-case digits, so the expected text must be lower case too. The 40-byte
    // vector is longer than one 32-byte SHA-256 output, so it also covers joining a second block
    // and cutting it short.
    EXPECT_EQ(AppPasswordService::deriveKey(QString::fromLatin1(v.password), v.salt, v.iterations, v.length).toHex(),
              QByteArray(v.hex))
        << v.password << " / " << v.iterations;
  }
}

class AppPasswordTest : public MemoryLibraryTest {
 protected:
  CountingRandom random;
  // Members are initialised in the order they are declared, so random has to stand above the
  // service that is built from it.
  AppPasswordService service{*db, random};
};

TEST_F(AppPasswordTest, SetThenVerify) {
  EXPECT_FALSE(service.isConfigured());
  // With nothing stored, even an empty password must fail; a missing hash does not mean an open
  // door.
  EXPECT_FALSE(service.verify(QString()));
  EXPECT_FALSE(service.verify(QStringLiteral("anything")));

  service.setPassword(QStringLiteral("correct horse"));
  EXPECT_TRUE(service.isConfigured());
  // Base64 has no '$' in its alphabet, so splitting there cannot cut a salt or key in two.
  const QStringList fields = db->getAppPasswordHash()->split(u'$');
  ASSERT_EQ(fields.size(), 4);
  EXPECT_EQ(fields[0], QStringLiteral("pbkdf2_sha256"));
  EXPECT_EQ(fields[1], QStringLiteral("100000"));
  // Base64 turns every started group of 3 bytes into 4 characters: 16 bytes make 6 groups, hence
  // 24.
  EXPECT_EQ(fields[2].size(), 24);
  EXPECT_EQ(QByteArray::fromBase64(fields[2].toLatin1()).size(), 16);
  // A 32-byte key makes 11 groups, hence 44 characters, padding included.
  EXPECT_EQ(fields[3].size(), 44);

  EXPECT_TRUE(service.verify(QStringLiteral("correct horse")));
  // The near misses differ by one letter, by case and by a trailing space, so trimming or case
  // folding inside verify would show up here.
  EXPECT_FALSE(service.verify(QStringLiteral("correct house")));
  EXPECT_FALSE(service.verify(QStringLiteral("Correct horse")));
  EXPECT_FALSE(service.verify(QStringLiteral("correct horse ")));
  EXPECT_FALSE(service.verify(QString()));
}

TEST_F(AppPasswordTest, EachSettingTakesAFreshSaltAndReplacesTheOldPassword) {
  service.setPassword(QStringLiteral("same"));
  const QString first = *db->getAppPasswordHash();
  service.setPassword(QStringLiteral("same"));
  // CountingRandom has moved on since the first call, so only the salt can make two hashes of the
  // same password differ.
  EXPECT_NE(*db->getAppPasswordHash(), first);
  EXPECT_TRUE(service.verify(QStringLiteral("same")));

  service.setPassword(QString());  // length rules belong to the dialog
  // Once set, the empty password verifies like any other, unlike the unconfigured case in
  // SetThenVerify.
  EXPECT_TRUE(service.verify(QString()));
  EXPECT_FALSE(service.verify(QStringLiteral("same")));
}

TEST_F(AppPasswordTest, HashesWithOtherCountsAndKeyLengthsStillVerify) {
  // Made outside this code base with the same rule: 1,000 iterations, a 16-byte key.
  db->setAppPasswordHash(QStringLiteral("pbkdf2_sha256$1000$AAECAwQFBgcICQoLDA0ODw==$L1aYbGjzdoPwxPhGrTdCzA=="));
  // verify has to take the count and key length from the stored text: with the 100,000 iterations
  // that setPassword writes, the derived key would not match. The umlauts also pin down how the
  // password is turned into bytes.
  EXPECT_TRUE(service.verify(QStringLiteral("pässwörd")));
  EXPECT_FALSE(service.verify(QStringLiteral("passwörd")));
}

struct MalformedCase {
  // Becomes the last part of the test's name, so it must be unique within the table and hold only
  // letters, digits or underscores.
  const char* name;
  const char* stored;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name on failure instead
// of the struct's raw bytes.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class MalformedHashTest : public AppPasswordTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedHashTest, NeverVerifiesButCountsAsConfigured) {
  // Written straight to the database, because setPassword could not produce these texts.
  db->setAppPasswordHash(QString::fromUtf8(GetParam().stored));
  // A stored value counts by being there, not by being valid; even the empty text does. Damage to
  // the hash therefore does not make the app look as if no password were set.
  EXPECT_TRUE(service.isConfigured());
  // This password fits the unbroken hash, so a parser that overlooked, say, the fifth field would
  // let it in here.
  EXPECT_FALSE(service.verify(QStringLiteral("pässwörd")));
}

// Each row breaks one field of the valid hash above (whose password is "pässwörd").
INSTANTIATE_TEST_SUITE_P(
    Stored, MalformedHashTest,
    ::testing::Values(
        MalformedCase{"ThreeFields", "pbkdf2_sha256$1000$AAECAwQFBgcICQoLDA0ODw=="},
        MalformedCase{"FiveFields", "pbkdf2_sha256$1000$AAECAwQFBgcICQoLDA0ODw==$L1aYbGjzdoPwxPhGrTdCzA==$"},
        MalformedCase{"OtherAlgorithm", "pbkdf2_sha512$1000$AAECAwQFBgcICQoLDA0ODw==$L1aYbGjzdoPwxPhGrTdCzA=="},
        MalformedCase{"ZeroIterations", "pbkdf2_sha256$0$AAECAwQFBgcICQoLDA0ODw==$L1aYbGjzdoPwxPhGrTdCzA=="},
        MalformedCase{"NegativeIterations", "pbkdf2_sha256$-1000$AAECAwQFBgcICQoLDA0ODw==$L1aYbGjzdoPwxPhGrTdCzA=="},
        MalformedCase{"WordForIterations", "pbkdf2_sha256$abc$AAECAwQFBgcICQoLDA0ODw==$L1aYbGjzdoPwxPhGrTdCzA=="},
        // Refused without being computed: this many iterations would hold the window for minutes.
        MalformedCase{"AbsurdIterations",
                      "pbkdf2_sha256$2147483647$AAECAwQFBgcICQoLDA0ODw==$L1aYbGjzdoPwxPhGrTdCzA=="},
        MalformedCase{"SaltNotBase64", "pbkdf2_sha256$1000$AAEC*wQFBgcICQoLDA0ODw==$L1aYbGjzdoPwxPhGrTdCzA=="},
        MalformedCase{"KeyNotBase64", "pbkdf2_sha256$1000$AAECAwQFBgcICQoLDA0ODw==$L1aY!GjzdoPwxPhGrTdCzA=="},
        MalformedCase{"EmptyKey", "pbkdf2_sha256$1000$AAECAwQFBgcICQoLDA0ODw==$"},
        MalformedCase{"HugeKey",
                      "pbkdf2_sha256$1000$AAECAwQFBgcICQoLDA0ODw==$"
                      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
        MalformedCase{"Empty", ""}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentu::testing
