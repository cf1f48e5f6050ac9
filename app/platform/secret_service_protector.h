// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Sealing of the session file on the Linux desktop: AES-256-GCM under a random 256-bit key that
// lives in the desktop's keyring through the Secret Service (GNOME Keyring, KWallet), so the
// key is guarded by the user's login like every other secret of the session. The context text
// given at opening is bound into every sealing (as additional authenticated data): a file
// sealed under another text, another key or changed in any byte does not open.
//
// A sealed blob: "ZSS1", the 12-byte nonce, the ciphertext, the 16-byte tag.

#include "app/platform/data_protector.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace zentu {

// Whether opening the keyring may unlock a locked collection, which shows the keyring's prompt.
enum class KeyringAccess { unlockedOnly, mayUnlock };

class SecretServiceProtector final : public DataProtector {
 public:
  struct Opened {
    std::shared_ptr<SecretServiceProtector> protector;  // null when unavailable
    QString problem;                                    // why, when unavailable
  };

  // Fetches the key of `scope` (the application folder's path) from the keyring's default
  // collection, creating and storing a new one when it holds none. Only a collection that exists
  // is used: none is ever created, so the keyring never asks the user to choose a password for a
  // new one. A locked collection is unavailable unless `access` allows unlocking it (the keyring
  // may then show its unlock prompt). The keyring is asked on a worker thread, and a keyring that
  // does not answer within `limit` (a prompt nobody answers) counts as unavailable. Unavailable
  // also without a configured session bus: none is ever started.
  static QCoro::Task<Opened> open(QString scope, QByteArray entropy, KeyringAccess access,
                                  std::chrono::milliseconds limit);

  // True when the environment names a session bus ($DBUS_SESSION_BUS_ADDRESS, or the bus
  // socket in $XDG_RUNTIME_DIR).
  static bool sessionBusConfigured();

  // Removes the key of `scope` from the keyring (files sealed under it can no longer be
  // opened); true when the keyring answered. Blocks the calling thread.
  static bool forgetKey(const QString& scope);

  // A protector over a given 32-byte key, without the keyring.
  static std::shared_ptr<SecretServiceProtector> _withKey(QByteArray key, QByteArray entropy);

  ~SecretServiceProtector() override;
  SecretServiceProtector(const SecretServiceProtector&) = delete;
  SecretServiceProtector& operator=(const SecretServiceProtector&) = delete;

  std::optional<QByteArray> protect(const QByteArray& plain) override;
  std::optional<QByteArray> unprotect(const QByteArray& sealed) override;

 private:
  SecretServiceProtector(QByteArray key, QByteArray entropy);

  QByteArray _key;
  QByteArray _entropy;
};

}  // namespace zentu
