// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/cloud/auth_service.h"

#include "app/services/cloud/api_service.h"
#include "app/services/library/database_service.h"
#include "app/services/cloud/secure_storage.h"
#include "app/utils/app_folders.h"
#include "app/utils/clock.h"
#include "app/utils/log.h"

#include <QDir>

#include <nlohmann/json.hpp>

#include <cstdint>

namespace zentu {
namespace {

const QString kAuthServiceTag = QStringLiteral("auth");

// Expiry times beyond this many seconds from the epoch (either way) are not dates.
constexpr qint64 kLargestExpirySeconds = 8'640'000'000'000;

}  // namespace

DifferentAccountError::DifferentAccountError(QString newEmail, QString oldEmail)
    : std::runtime_error(
          (QStringLiteral("DifferentAccountError(newEmail: ") + newEmail + QStringLiteral(", oldEmail: ") + oldEmail + u')')
              .toStdString()),
      _newEmail(std::move(newEmail)),
      _oldEmail(std::move(oldEmail)) {}

bool isSameAccountEmail(const QString& a, const QString& b) {
  return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

AuthService::AuthService(ApiService& api, DatabaseService& database, SecureStorage& storage,
                         AccountSwitchWipe accountSwitchWipe, const Clock& clock, QObject* parent)
    : QObject(parent),
      _api(api),
      _database(database),
      _storage(storage),
      _accountSwitchWipe(std::move(accountSwitchWipe)),
      _clock(clock) {}

bool AuthService::isJwtExpired(const QString& token, const Clock& clock) {
  const QStringList parts = token.split(u'.');
  if (parts.size() != 3) return false;
  QByteArray payload = parts[1].toUtf8();
  switch (payload.size() % 4) {
    case 1:
      return false;  // no Base64 text has this length
    case 2:
      payload += "==";
      break;
    case 3:
      payload += "=";
      break;
    default:
      break;
  }
  const auto decoded = QByteArray::fromBase64Encoding(
      payload, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return false;
  // The lexical kind of "exp" counts (1.5e9 is not an integer), so the payload is read with a
  // parser that keeps it; invalid UTF-8 fails the parse.
  model_json::Json claims;
  if (model_json::parseOutside(std::string_view(decoded.decoded.constData(), static_cast<size_t>(decoded.decoded.size())),
                               claims) != model_json::ParseFailure::none ||
      !claims.is_object()) {
    return false;
  }
  const auto exp = claims.find("exp");
  if (exp == claims.end()) return false;
  qint64 expirySeconds = 0;
  if (exp->is_number_unsigned()) {
    const auto value = exp->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(kLargestExpirySeconds)) return false;
    expirySeconds = static_cast<qint64>(value);
  } else if (exp->is_number_integer()) {
    expirySeconds = exp->get<std::int64_t>();
  } else {
    return false;
  }
  if (expirySeconds > kLargestExpirySeconds || expirySeconds < -kLargestExpirySeconds) return false;
  return clock.nowMs() >= expirySeconds * 1000;
}

QCoro::Task<void> AuthService::init() {
  if (_initStarted) co_return;
  _initStarted = true;
  const std::optional<QString> storedToken = co_await _storage.read(kTokenKey);
  const std::optional<QString> storedUser = co_await _storage.read(kUserKey);
  if (storedToken && !storedToken->isEmpty()) {
    if (isJwtExpired(*storedToken, _clock)) {
      logInfo(kAuthServiceTag, QStringLiteral("the stored session has expired; signed out"));
      try {
        co_await _storage.deleteKey(kTokenKey);
        co_await _storage.deleteKey(kUserKey);
      } catch (const std::exception& error) {
        logError(kAuthServiceTag, QStringLiteral("could not remove the expired session: %1").arg(QString::fromUtf8(error.what())));
      }
    } else {
      _token = storedToken;
      // A stored user that cannot be read stays unknown; the session still counts.
      if (storedUser && !storedUser->isEmpty()) _user = UserPublic::fromStored(*storedUser);
    }
  }
  _readSettings();
  _initialized = true;
  Q_EMIT changed();
}

void AuthService::awaitStoredSession() {
  _sessionOnItsWay = true;
  _readSettings();
}

void AuthService::_readSettings() {
  try {
    // A kept session talks to the service that made it.
    if (const std::optional<QString> stored = _database.getCloudBaseUrl(); stored && !stored->isEmpty()) {
      _api.setBaseUrl(*stored);
    }
  } catch (const std::exception& error) {
    logError(kAuthServiceTag, QStringLiteral("cannot restore the cloud service address: %1").arg(QString::fromUtf8(error.what())));
  }
  try {
    _withoutAccount = _database.isUsedWithoutAccount();
  } catch (const std::exception& error) {
    logError(kAuthServiceTag, QStringLiteral("cannot read the choice to go without an account: %1").arg(QString::fromUtf8(error.what())));
  }
}

std::optional<QString> AuthService::lastEmail() const { return _database.getLastAuthEmail(); }

QString AuthService::serviceAddress() const { return _api.baseUrl(); }

void AuthService::useServiceAddress(const QString& address) { _api.setBaseUrl(address); }

QCoro::Task<void> AuthService::signIn(QString email, QString password) {
  AuthResponse response = co_await _api.login(std::move(email), std::move(password));
  co_await _completeAuth(std::move(response));
}

QCoro::Task<void> AuthService::signUp(QString email, QString password, QString firstName, QString lastName,
                                      bool marketingConsent, std::optional<QString> referralSource,
                                      std::optional<QString> referralSourceDetail) {
  AuthResponse response =
      co_await _api.registerAccount(std::move(email), std::move(firstName), std::move(lastName), marketingConsent,
                                    std::move(password), std::move(referralSource), std::move(referralSourceDetail));
  co_await _completeAuth(std::move(response));
}

QCoro::Task<void> AuthService::_completeAuth(AuthResponse response) {
  const std::optional<QString> lastEmail = _database.getLastAuthEmail();
  // The same address in another letter case is the same account: telling the user otherwise
  // would offer to wipe their own library.
  if (lastEmail && !isSameAccountEmail(*lastEmail, response.user.email) && _database.hasIndexedData()) {
    const QString newEmail = response.user.email;
    _pending = std::move(response);
    ++_pendingGeneration;
    throw DifferentAccountError(newEmail, *lastEmail);
  }
  co_await _persistSession(std::move(response));
}

QCoro::Task<void> AuthService::_persistSession(AuthResponse response) {
  // Once a session is stored nothing waits any more: a stale switch confirmed later would wipe
  // the library of the account now signed in.
  _pending.reset();
  ++_pendingGeneration;
  _token = response.token;
  _user = response.user;
  co_await _storage.write(kTokenKey, response.token);
  co_await _storage.write(kUserKey, QString::fromStdString(response.user.toJson().dump()));
  _database.setLastAuthEmail(response.user.email);
  _database.setCloudBaseUrl(_api.baseUrl());
  // Signed in now: a later sign-out comes back to the sign-in screen, where the choice is offered again.
  if (_withoutAccount) {
    _withoutAccount = false;
    _database.setUsedWithoutAccount(false);
  }
  Q_EMIT changed();
}

QCoro::Task<void> AuthService::confirmSwitchAccount() {
  if (!_pending) co_return;
  AuthResponse response = std::move(*_pending);
  _pending.reset();
  const quint64 generation = _pendingGeneration;
  try {
    co_await _accountSwitchWipe();
  } catch (...) {
    // The library may still hold the old account's data: the new session keeps waiting, unless
    // a newer sign-in or a sign-out replaced it meanwhile.
    if (generation == _pendingGeneration) _pending = std::move(response);
    throw;
  }
  co_await _persistSession(std::move(response));
}

void AuthService::cancelSwitchAccount() {
  _pending.reset();
  ++_pendingGeneration;
}

QCoro::Task<void> AuthService::signOut() {
  _token.reset();
  _user.reset();
  _pending.reset();
  ++_pendingGeneration;
  co_await _storage.deleteKey(kTokenKey);
  co_await _storage.deleteKey(kUserKey);
  Q_EMIT changed();
}

void AuthService::continueWithoutAccount() { _setWithoutAccount(true); }

void AuthService::chooseToSignIn() { _setWithoutAccount(false); }

void AuthService::_setWithoutAccount(bool withoutAccount) {
  _database.setUsedWithoutAccount(withoutAccount);
  _withoutAccount = withoutAccount;
  Q_EMIT changed();
}

QCoro::Task<void> wipeLibraryForAccountSwitch(DatabaseService& database, AppFolders folders) {
  co_await database.deleteAndReopenEmpty();
  QDir thumbnails(folders.thumbnailsFolder());
  if (thumbnails.exists() && !thumbnails.removeRecursively()) {
    logError(QStringLiteral("account switch"),
             QStringLiteral("thumbnail cache cleanup: could not delete %1").arg(thumbnails.path()));
  }
}

}  // namespace zentu
