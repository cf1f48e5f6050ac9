// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The session store of the Linux desktop. The keyring is asked only when a session is there to
// keep, open or move: a start without an account never touches it, and reading a session from
// the owner-only plain file does not either. Only an existing default collection of the keyring
// is used (none is ever created); a locked one is unlocked only when a sign-in stores a session,
// on a worker thread and within a time limit, and otherwise the session goes into the plain file.
//
// With a key from the keyring the session lives in the sealed file "auth.enc"; without one in
// "session.json", readable by the owner only inside the owner-only application folder. A session
// that moves into the sealed file leaves no plain copy, and a sign-out leaves neither file.

#include "app/platform/secret_service_protector.h"
#include "app/services/cloud/secure_storage.h"
#include "app/utils/app_folders.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace zentu {

class DatabaseService;

class DesktopSecureStorage final : public SecureStorage {
 public:
  // Gives the sealing of the session files under the keyring's key; none when the keyring
  // cannot give one with that access.
  using ProtectorOpener = std::function<QCoro::Task<SecretServiceProtector::Opened>(KeyringAccess access)>;

  // Touches neither the keyring nor the files: the first operation decides where the session is.
  DesktopSecureStorage(QString folder, ProtectorOpener openProtector);

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> deleteKey(QString key) override;
  // True while a session lies in the plain file.
  bool keptInPlainFile() const override;
  bool readAsksKeyring() const override;
  QCoro::Task<void> moveIntoKeyring() override;

 private:
  // The store that holds the session now, opening the sealed file only when there is one.
  QCoro::Task<ProtectedFileSecureStorage*> _forReading();
  // The store a session is written to: the sealed file whenever the keyring gives a key (once a
  // run may it unlock the keyring's collection), else the plain file.
  QCoro::Task<ProtectedFileSecureStorage*> _forWriting();
  QCoro::Task<std::unique_ptr<ProtectedFileSecureStorage>> _sealed(KeyringAccess access);
  std::unique_ptr<ProtectedFileSecureStorage> _plain() const;

  QString _sealedPath;
  QString _plainPath;
  QString _legacyPath;
  ProtectorOpener _openProtector;
  std::unique_ptr<ProtectedFileSecureStorage> _store;
  bool _unlockAsked = false;
};

// How long the keyring may take: a lookup that shows no prompt, and one that may wait for the
// user to answer the keyring's unlock prompt.
inline constexpr std::chrono::milliseconds kKeyringLookupLimit = std::chrono::seconds(5);
inline constexpr std::chrono::milliseconds kKeyringPromptLimit = std::chrono::minutes(2);

// The store of this platform in the application folder, under a key kept in the desktop's Secret
// Service and the context text of the library's settings. It touches nothing until used.
QCoro::Task<std::unique_ptr<SecureStorage>> openDefaultSecureStorage(AppFolders folders, DatabaseService& database);

}  // namespace zentu
