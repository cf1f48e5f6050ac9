// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/cloud/desktop_secure_storage.h"

#include "app/services/library/database_service.h"
#include "app/utils/log.h"

#include <QDir>
#include <QFile>

namespace zentu {
namespace {

const QString kAuthTag = QStringLiteral("auth");

}  // namespace

DesktopSecureStorage::DesktopSecureStorage(QString folder, ProtectorOpener openProtector)
    : _sealedPath(QDir(folder).filePath(QStringLiteral("auth.enc"))),
      _plainPath(QDir(folder).filePath(QStringLiteral("session.json"))),
      _legacyPath(QDir(folder).filePath(QStringLiteral("auth.json"))),
      _openProtector(std::move(openProtector)) {}

std::unique_ptr<ProtectedFileSecureStorage> DesktopSecureStorage::_plain() const {
  return ProtectedFileSecureStorage::openPlainAt(_plainPath, _legacyPath);
}

QCoro::Task<std::unique_ptr<ProtectedFileSecureStorage>> DesktopSecureStorage::_sealed(KeyringAccess access) {
  SecretServiceProtector::Opened opened = co_await _openProtector(access);
  if (opened.protector) {
    // A session in the plain file is newer than the sealed one: it moves in, and the plain file goes.
    if (auto store = ProtectedFileSecureStorage::openAt(_sealedPath, _legacyPath, opened.protector, _plainPath)) {
      co_return store;
    }
    opened.problem = QStringLiteral("the protection self-test failed");
  }
  logError(kAuthTag, QStringLiteral("the desktop keyring (Secret Service) is unavailable (%1); the session is kept "
                                    "in a file only this user can read")
                         .arg(opened.problem));
  co_return std::unique_ptr<ProtectedFileSecureStorage>();
}

QCoro::Task<ProtectedFileSecureStorage*> DesktopSecureStorage::_forReading() {
  if (!_store) {
    // Only a sealed session needs the keyring; without one there is nothing to ask it for.
    std::unique_ptr<ProtectedFileSecureStorage> sealed;
    if (QFile::exists(_sealedPath)) sealed = co_await _sealed(KeyringAccess::unlockedOnly);
    // Checked again: another operation may have decided while the keyring was asked.
    if (!_store) _store = sealed ? std::move(sealed) : _plain();
  }
  co_return _store.get();
}

QCoro::Task<ProtectedFileSecureStorage*> DesktopSecureStorage::_forWriting() {
  ProtectedFileSecureStorage* current = co_await _forReading();
  if (!current->keptInPlainFile() || _unlockAsked) co_return current;
  // Once a run: the session's keys are written one after the other, and a prompt the user
  // dismissed is not shown again for the next one.
  _unlockAsked = true;
  std::unique_ptr<ProtectedFileSecureStorage> sealed = co_await _sealed(KeyringAccess::mayUnlock);
  if (sealed) _store = std::move(sealed);
  co_return _store.get();
}

QCoro::Task<std::optional<QString>> DesktopSecureStorage::read(QString key) {
  ProtectedFileSecureStorage* store = co_await _forReading();
  std::optional<QString> value = co_await store->read(std::move(key));
  co_return value;
}

QCoro::Task<void> DesktopSecureStorage::write(QString key, QString value) {
  ProtectedFileSecureStorage* store = co_await _forWriting();
  co_await store->write(std::move(key), std::move(value));
}

QCoro::Task<void> DesktopSecureStorage::deleteKey(QString key) {
  ProtectedFileSecureStorage* store = co_await _forReading();
  co_await store->deleteKey(std::move(key));
  // An emptied store left no file; the session is gone, so a copy the keyring could not open
  // this run goes with it.
  if (!QFile::exists(store->path())) {
    for (const QString& other : {_sealedPath, _plainPath}) {
      if (QFile::exists(other) && !QFile::remove(other)) {
        throw std::runtime_error("cannot remove the session file " + other.toStdString());
      }
    }
  }
}

bool DesktopSecureStorage::keptInPlainFile() const {
  return _store && _store->keptInPlainFile() && QFile::exists(_plainPath);
}

QCoro::Task<void> DesktopSecureStorage::moveIntoKeyring() {
  ProtectedFileSecureStorage* current = co_await _forReading();
  if (!keptInPlainFile()) co_return;
  std::unique_ptr<ProtectedFileSecureStorage> sealed = co_await _sealed(KeyringAccess::unlockedOnly);
  // The sealed store took the plain file's session over just now, with nothing in between.
  if (sealed && _store.get() == current) _store = std::move(sealed);
}

bool DesktopSecureStorage::readAsksKeyring() const { return !_store && QFile::exists(_sealedPath); }

QCoro::Task<std::unique_ptr<SecureStorage>> openDefaultSecureStorage(AppFolders folders, DatabaseService& database) {
  folders.ensureAppFolder();
  const QString folder = QDir(folders.appFolder()).absolutePath();
  // Read now, on the start-up's thread: the store may be asked long after, from a sign-in.
  const QByteArray entropy = database.getSecureStorageEntropy().toUtf8();
  auto opener = [folder, entropy](KeyringAccess access) {
    return SecretServiceProtector::open(folder, entropy, access,
                                        access == KeyringAccess::mayUnlock ? kKeyringPromptLimit : kKeyringLookupLimit);
  };
  co_return std::unique_ptr<SecureStorage>(std::make_unique<DesktopSecureStorage>(folder, std::move(opener)));
}

}  // namespace zentu
