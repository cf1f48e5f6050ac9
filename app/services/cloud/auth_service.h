// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The single holder of the signed-in session: the bearer token every authenticated cloud call
// carries and the record of the user it belongs to. It restores the session from the secure
// store at start-up (dropping a token whose expiry has passed), signs in and creates accounts
// through the cloud API, stores a new session, signs out, and guards one rule: a library indexed
// for one account is not silently taken over by another. Signing in as another address than
// the last one used here, over a library that holds data, holds the new session back with
// DifferentAccountError until the user confirms; confirming wipes the library first.
//
// The library is the user's without any account: one may choose to use it without signing in,
// a choice kept in the library's settings until a session is stored or the user asks to sign in.
//
// Subscribers of changed() hear of every change of the session or of that choice. Passwords and tokens are never
// logged and never put into error texts.

#include "app/models/api_models.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stdexcept>

namespace zentu {

class ApiService;
class AppFolders;
class Clock;
class DatabaseService;
class SecureStorage;

// A sign-in to another account than the library's; the new session waits for the user's
// decision. Its text names both addresses: show it to the user, never log it.
class DifferentAccountError : public std::runtime_error {
 public:
  DifferentAccountError(QString newEmail, QString oldEmail);
  const QString& newEmail() const { return _newEmail; }
  const QString& oldEmail() const { return _oldEmail; }

 private:
  QString _newEmail;
  QString _oldEmail;
};

class AuthService : public QObject {
  Q_OBJECT

 public:
  // Deletes the library and its thumbnails; supplied by the composition root.
  using AccountSwitchWipe = std::function<QCoro::Task<void>()>;

  static inline const QString kTokenKey = QStringLiteral("auth_token");
  static inline const QString kUserKey = QStringLiteral("auth_user");

  // Nothing is read until init.
  AuthService(ApiService& api, DatabaseService& database, SecureStorage& storage, AccountSwitchWipe accountSwitchWipe,
              const Clock& clock, QObject* parent = nullptr);

  // Restores the session once (later calls return at once) and notifies. Never fails.
  QCoro::Task<void> init();
  // Before an init that comes later (the stored session's key is asked of the keyring only once
  // the window is up): reads the library's settings and counts the stored session as on its way,
  // so that the library may open meanwhile. Notifies nothing.
  void awaitStoredSession();
  bool isInitialized() const { return _initialized; }
  // A stored session is on its way (awaitStoredSession) and init has not ended.
  bool isRestoring() const { return _sessionOnItsWay && !_initialized; }
  // A token is held and it is not empty.
  bool isAuthenticated() const { return _token && !_token->isEmpty(); }
  // Signed out by the user's choice to use the library without an account (read at init).
  bool isWithoutAccount() const { return _withoutAccount && !isAuthenticated(); }
  // Whether the library may be opened: signed in, used without an account, or a stored session
  // is on its way.
  bool mayOpenLibrary() const { return isAuthenticated() || _withoutAccount || isRestoring(); }
  // The bearer token, none when signed out.
  std::optional<QString> token() const { return isAuthenticated() ? _token : std::nullopt; }
  // None when signed out or when the stored record of the user could not be read.
  const std::optional<UserPublic>& user() const { return _user; }
  // The address of the last session stored on this computer, kept across sign-outs (the
  // password never is); none before the first. Read from the library's settings.
  std::optional<QString> lastEmail() const;
  // The cloud service address the next sign-in goes to: the one the last session was made with
  // (restored at init), else the build's; empty when there is none.
  QString serviceAddress() const;
  // Sends the next sign-in or sign-up to this address, stored with the session it makes.
  // Throws ApiConfigurationError for an address the client refuses (cloudBaseUrlProblem).
  void useServiceAddress(const QString& address);
  // A sign-in to another account waits for confirmSwitchAccount or cancelSwitchAccount.
  bool hasPendingSwitch() const { return _pending.has_value(); }

  // True only when the token's "exp" (whole seconds since the epoch) is known and the clock is
  // at or past it; a token that cannot be read is not expired.
  static bool isJwtExpired(const QString& token, const Clock& clock);

  // Complete when the session is stored. Failures of the cloud call reach the caller unchanged;
  // DifferentAccountError when the account rule holds the session back.
  QCoro::Task<void> signIn(QString email, QString password);
  QCoro::Task<void> signUp(QString email, QString password, QString firstName, QString lastName,
                           bool marketingConsent, std::optional<QString> referralSource = std::nullopt,
                           std::optional<QString> referralSourceDetail = std::nullopt);
  // Wipes the library, then stores the waiting session. When the wipe fails the session keeps
  // waiting (the user may confirm again or cancel) and the failure reaches the caller. Does
  // nothing when no session waits.
  QCoro::Task<void> confirmSwitchAccount();
  // Drops the waiting session; the current one stays.
  void cancelSwitchAccount();
  // Clears the session and deletes it from the store; the last address used stays recorded.
  QCoro::Task<void> signOut();
  // Stores the choice to use the library without an account and notifies.
  void continueWithoutAccount();
  // Forgets that choice (the user wants to sign in) and notifies.
  void chooseToSignIn();

 Q_SIGNALS:
  void changed();

 private:
  QCoro::Task<void> _completeAuth(AuthResponse response);
  QCoro::Task<void> _persistSession(AuthResponse response);
  void _setWithoutAccount(bool withoutAccount);
  void _readSettings();

  ApiService& _api;
  DatabaseService& _database;
  SecureStorage& _storage;
  AccountSwitchWipe _accountSwitchWipe;
  const Clock& _clock;
  std::optional<QString> _token;
  std::optional<UserPublic> _user;
  std::optional<AuthResponse> _pending;
  // Moves on whenever the waiting session is replaced or dropped.
  quint64 _pendingGeneration = 0;
  bool _withoutAccount = false;
  bool _sessionOnItsWay = false;
  bool _initStarted = false;
  bool _initialized = false;
};

// Whether two e-mail addresses name the same account: equal once trimmed, ignoring letter case.
bool isSameAccountEmail(const QString& a, const QString& b);

// The wipe before another account takes the library over: the library database is deleted and
// reopened empty (its failure reaches the caller), then the thumbnails folder is deleted (its
// failure is only logged with "[account switch] thumbnail cache cleanup: ").
QCoro::Task<void> wipeLibraryForAccountSwitch(DatabaseService& database, AppFolders folders);

}  // namespace zentu
