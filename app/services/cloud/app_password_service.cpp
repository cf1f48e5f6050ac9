// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/cloud/app_password_service.h"

#include "app/services/library/database_service.h"
#include "app/utils/secure_random.h"

#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace zentu {
namespace {

// Turns the app password into a salted hash and later checks a typed password against it. Setting
// a password derives a key from a fresh salt and hands the database one text holding algorithm,
// iteration count, salt and key. Verification reads that text back, repeats the derivation with
// the stored count and salt, and compares the two keys. Both paths go through deriveKey, so
// changing what it computes would make hashes already stored stop matching.
const QString kAlgorithmTag = QStringLiteral("pbkdf2_sha256");
const QChar kSeparator = u'$';

std::optional<QByteArray> strictBase64(const QString& text) {
  auto decoded = QByteArray::fromBase64Encoding(text.toUtf8(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return std::move(decoded.decoded);
}

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory about to be freed.
// data() detaches a shared array, so the caller must hold the only reference, or just a copy is
// wiped.
void cleanse(QByteArray& bytes) {
  if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
}

}  // namespace

AppPasswordService::AppPasswordService(DatabaseService& database, SecureRandom& random)
    : _database(database), _random(random) {}

bool AppPasswordService::isConfigured() { return _database.getAppPasswordHash().has_value(); }

QByteArray AppPasswordService::deriveKey(const QString& password, const QByteArray& salt, int iterations,
                                         int keyBytes) {
  QByteArray secret = password.toUtf8();
  QByteArray key(keyBytes, Qt::Uninitialized);
  const int ok = PKCS5_PBKDF2_HMAC(secret.constData(), static_cast<int>(secret.size()),
                                   reinterpret_cast<const unsigned char*>(salt.constData()),
                                   static_cast<int>(salt.size()), iterations, EVP_sha256(), keyBytes,
                                   reinterpret_cast<unsigned char*>(key.data()));
  cleanse(secret);
  if (ok != 1) return {};
  return key;
}

void AppPasswordService::setPassword(const QString& password) {
  QByteArray salt;
  for (int i = 0; i < kSaltBytes; ++i) salt += _random.bytes(1);
  QByteArray key = deriveKey(password, salt, kIterations, kKeyBytes);
  if (key.isEmpty()) throw std::runtime_error("the app password could not be derived");
  // The Base64 alphabet has no '$', so verify() can split the text back into exactly four fields.
  const QString stored = kAlgorithmTag + kSeparator + QString::number(kIterations) + kSeparator +
                         QString::fromLatin1(salt.toBase64()) + kSeparator + QString::fromLatin1(key.toBase64());
  cleanse(key);
  _database.setAppPasswordHash(stored);
}

bool AppPasswordService::verify(const QString& password) {
  try {
    const auto stored = _database.getAppPasswordHash();
    if (!stored) return false;
    const QStringList fields = stored->split(kSeparator);
    if (fields.size() != 4 || fields[0] != kAlgorithmTag) return false;
    bool numeric = false;
    const qint64 iterations = fields[1].toLongLong(&numeric);
    // The upper bound also keeps the later cast to int lossless.
    if (!numeric || iterations <= 0 || iterations > kMaxIterations) return false;
    const auto salt = strictBase64(fields[2]);
    auto expected = strictBase64(fields[3]);
    // An empty key must be refused: comparing zero bytes succeeds, so any password would match.
    if (!salt || !expected || expected->isEmpty() || expected->size() > kMaxKeyBytes) return false;

    // Count and key length come from the stored text, so a hash made with other values than
    // kIterations and kKeyBytes still verifies.
    QByteArray derived =
        deriveKey(password, *salt, static_cast<int>(iterations), static_cast<int>(expected->size()));
    const bool same = derived.size() == expected->size() &&
                      CRYPTO_memcmp(derived.constData(), expected->constData(), static_cast<size_t>(derived.size())) == 0;
    cleanse(derived);
    cleanse(*expected);
    return same;
  } catch (...) {
    return false;
  }
}

}  // namespace zentu
