// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A desktop keyring of the test's own: a private D-Bus session bus with an unlocked GNOME
// Keyring, whose home and data folders live in a temporary folder, so that no test ever sees
// or touches the user's real keyring. It is started on first use and kept until the test
// process ends (a bus that went away mid-run would leave the process's shared bus connection
// dead); the process's DBUS_SESSION_BUS_ADDRESS then names it.
//
// Tests skip when the tools (dbus-run-session, gnome-keyring-daemon) are missing.

#include <QByteArray>
#include <QString>

namespace zentu::testing {

class PrivateKeyring {
 public:
  // The running keyring, or null with the reason in `whyNot`.
  static PrivateKeyring* instance(QString* whyNot);

  const QByteArray& busAddress() const { return _busAddress; }

 private:
  PrivateKeyring() = default;
  QByteArray _busAddress;
};

// Hides every session bus from the process while it lives (no $DBUS_SESSION_BUS_ADDRESS, an
// empty $XDG_RUNTIME_DIR), as on a computer without a desktop session.
class NoSessionBus {
 public:
  NoSessionBus();
  ~NoSessionBus();
  NoSessionBus(const NoSessionBus&) = delete;
  NoSessionBus& operator=(const NoSessionBus&) = delete;

 private:
  QByteArray _address;
  QByteArray _runtimeDir;
  bool _hadAddress;
  bool _hadRuntimeDir;
  QString _emptyFolder;
};

}  // namespace zentu::testing
