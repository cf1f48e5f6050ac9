// SPDX-License-Identifier: GPL-3.0-or-later
#include "private_keyring.h"

#include "support/address_child.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Gives tests a private keyring and, apart from that, a way to hide the session bus. The first
// successful call of instance runs a child session in a temporary home, takes the bus address from
// the line it prints and puts it in this process's environment, where D-Bus clients look. Both
// parts work by changing that environment for the whole process, so their effect reaches beyond
// the calling test.
extern char** environ;

namespace zentu::testing {
namespace {

// The script run inside the private session: unlock a fresh login keyring with a throw-away
// password, report the bus address, then keep the session until standard input closes.
constexpr const char* kSessionScript =
    "printf 'zentu-test\\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 1; "
    "echo \"ADDRESS=$DBUS_SESSION_BUS_ADDRESS\"; exec cat >/dev/null";

class KeyringProcess {
 public:
  bool start(QString* whyNot) {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()) {
      *whyNot = QStringLiteral("dbus-run-session or gnome-keyring-daemon is not installed");
      return false;
    }
    if (!_home.isValid()) {
      *whyNot = QStringLiteral("no temporary folder");
      return false;
    }
    for (const char* sub : {"data", "config", "cache", "runtime"}) QDir(_home.path()).mkpath(QString::fromLatin1(sub));
    // The base directory rules want the runtime folder open to its owner alone, mode 0700.
    QFile::setPermissions(_home.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // The session sees only the temporary home: no desktop, no other bus, no real keyring.
    const auto isReplaced = [](const std::string& entry) {
      // A name ending in an equals sign matches one variable, while XDG_ drops the whole family:
      // HOMEPAGE=x stays, XDG_DATA_DIRS=x goes.
      for (const char* name : {"HOME=", "XDG_", "DBUS_SESSION_BUS_ADDRESS=", "DISPLAY=", "WAYLAND_DISPLAY="}) {
        if (entry.rfind(name, 0) == 0) return true;
      }
      return false;
    };
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
      if (!isReplaced(*entry)) environment.emplace_back(*entry);
    }
    const std::string home = _home.path().toStdString();
    environment.push_back("HOME=" + home);
    environment.push_back("XDG_DATA_HOME=" + home + "/data");
    environment.push_back("XDG_CONFIG_HOME=" + home + "/config");
    environment.push_back("XDG_CACHE_HOME=" + home + "/cache");
    environment.push_back("XDG_RUNTIME_DIR=" + home + "/runtime");

    // The script ends in cat, which exits at the end of its input, so closing that input ends the
    // session. The daemon's own output is discarded, leaving the address line as the first one
    // printed.
    const std::optional<std::string> line = _session.start({"dbus-run-session", "--", "sh", "-c", kSessionScript},
                                                           std::move(environment),
                                                           AddressChild::Ending::closeInput, whyNot);
    if (!line) return false;
    const std::string prefix = "ADDRESS=";
    // A bare prefix means the session had no bus address, which counts as a failure too.
    if (line->rfind(prefix, 0) != 0 || line->size() == prefix.size()) {
      *whyNot = QStringLiteral("the private keyring did not start");
      _session.stop();
      return false;
    }
    address = QByteArray::fromStdString(line->substr(prefix.size()));
    return true;
  }

  QByteArray address;

 private:
  // Declared before the session, so it is destroyed after it and the child's home outlasts the
  // child's owner.
  QTemporaryDir _home;
  AddressChild _session;
};

}  // namespace

PrivateKeyring* PrivateKeyring::instance(QString* whyNot) {
  static QString failure;
  static std::unique_ptr<KeyringProcess> process;
  static std::unique_ptr<PrivateKeyring> keyring;
  if (keyring) return keyring.get();
  // A failed start is remembered, so later calls give the same reason without trying again.
  if (!failure.isEmpty()) {
    *whyNot = failure;
    return nullptr;
  }
  process = std::make_unique<KeyringProcess>();
  if (!process->start(&failure)) {
    process.reset();
    *whyNot = failure;
    return nullptr;
  }
  keyring.reset(new PrivateKeyring);
  keyring->_busAddress = process->address;
  qputenv("DBUS_SESSION_BUS_ADDRESS", keyring->_busAddress);
  return keyring.get();
}

// The flags tell an unset variable from an empty one, so the destructor can restore either.
NoSessionBus::NoSessionBus()
    : _address(qgetenv("DBUS_SESSION_BUS_ADDRESS")),
      _runtimeDir(qgetenv("XDG_RUNTIME_DIR")),
      _hadAddress(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")),
      _hadRuntimeDir(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
  _emptyFolder = QDir::temp().filePath(QStringLiteral("zentu-no-bus-%1").arg(getpid()));
  QDir().mkpath(_emptyFolder);
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  // Clearing the address is not enough: clients may fall back to a socket named bus in the runtime
  // folder.
  qputenv("XDG_RUNTIME_DIR", _emptyFolder.toUtf8());
}

NoSessionBus::~NoSessionBus() {
  if (_hadAddress) {
    qputenv("DBUS_SESSION_BUS_ADDRESS", _address);
  } else {
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  if (_hadRuntimeDir) {
    qputenv("XDG_RUNTIME_DIR", _runtimeDir);
  } else {
    qunsetenv("XDG_RUNTIME_DIR");
  }
  // Removed last, once the environment no longer names it.
  QDir(_emptyFolder).removeRecursively();
}

}  // namespace zentu::testing
