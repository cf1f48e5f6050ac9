// SPDX-License-Identifier: GPL-3.0-or-later
#include "private_bus_daemon.h"

#include <QStandardPaths>

#include <optional>
#include <string>

namespace zentu::testing {

// Runs a private session bus through AddressChild and keeps the address it prints in a line; a
// missing program or a failed start gives false and leaves the address as it was.
bool BusDaemon::start(QString* whyNot) {
  if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
    *whyNot = QStringLiteral("dbus-daemon is not installed");
    return false;
  }
  const std::optional<std::string> line = _daemon.start({"dbus-daemon", "--session", "--print-address", "--nofork"},
                                                        {}, AddressChild::Ending::terminate, whyNot);
  if (!line) return false;
  address = QByteArray::fromStdString(*line);
  return true;
}

}  // namespace zentu::testing
