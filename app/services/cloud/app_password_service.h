// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The app password: a second, local password that guards private folders. Only a salted
// PBKDF2-HMAC-SHA-256 hash of it is kept, in the settings key "app_password_hash", as
// "pbkdf2_sha256$<iterations>$<Base64 salt>$<Base64 key>". A forgotten password cannot be
// recovered; it can only be replaced by setting a new one.

#include <QByteArray>
#include <QString>

namespace zentu {

class DatabaseService;
class SecureRandom;

class AppPasswordService {
 public:
  static constexpr int kIterations = 100'000;
  static constexpr int kSaltBytes = 16;
  static constexpr int kKeyBytes = 32;
  // Stored hashes asking for more work than this, or for a longer key, are refused rather than
  // computed: a damaged or edited value must not freeze the window for minutes.
  static constexpr qint64 kMaxIterations = 10'000'000;
  static constexpr qsizetype kMaxKeyBytes = 64;

  AppPasswordService(DatabaseService& database, SecureRandom& random);

  // True when any hash is stored, also a malformed one.
  bool isConfigured();
  // Derives and stores a new hash with a fresh salt, replacing any earlier one. Length rules and
  // the confirmation belong to the dialog. Storage errors reach the caller.
  void setPassword(const QString& password);
  // True only when the password matches the stored hash; false without one, for a malformed
  // one and on any failure. The key comparison takes the same time wherever keys differ.
  bool verify(const QString& password);

  // PBKDF2 with HMAC-SHA-256 over the password's UTF-8 bytes; empty on failure.
  static QByteArray deriveKey(const QString& password, const QByteArray& salt, int iterations, int keyBytes);

 private:
  DatabaseService& _database;
  SecureRandom& _random;
};

}  // namespace zentu
