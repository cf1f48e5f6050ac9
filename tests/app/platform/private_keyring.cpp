#include "private_keyring.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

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
  ~KeyringProcess() { stop(); }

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
    QFile::setPermissions(_home.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // The session sees only the temporary home: no desktop, no other bus, no real keyring.
    const auto isReplaced = [](const std::string& entry) {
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
    std::vector<char*> envp;
    for (std::string& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);

    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
      *whyNot = QStringLiteral("no pipe");
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = "dbus-run-session";
    std::string separator = "--";
    std::string shell = "sh";
    std::string dashC = "-c";
    std::string script = kSessionScript;
    char* argv[] = {program.data(), separator.data(), shell.data(), dashC.data(), script.data(), nullptr};
    const int spawned = posix_spawnp(&_pid, "dbus-run-session", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    _input = toChild[1];
    if (spawned != 0) {
      close(fromChild[0]);
      _pid = -1;
      *whyNot = QStringLiteral("dbus-run-session did not start");
      return false;
    }

    // The address line; the watchdog only ends a start that went wrong.
    std::string output;
    for (;;) {
      pollfd ready{fromChild[0], POLLIN, 0};
      if (::poll(&ready, 1, 20'000) <= 0) break;
      char buffer[512];
      const ssize_t got = read(fromChild[0], buffer, sizeof buffer);
      if (got <= 0) break;
      output.append(buffer, static_cast<size_t>(got));
      if (output.find('\n') != std::string::npos) break;
    }
    close(fromChild[0]);
    const std::string prefix = "ADDRESS=";
    const auto line = output.substr(0, output.find('\n'));
    if (line.rfind(prefix, 0) != 0 || line.size() == prefix.size()) {
      *whyNot = QStringLiteral("the private keyring did not start");
      stop();
      return false;
    }
    address = QByteArray::fromStdString(line.substr(prefix.size()));
    return true;
  }

  void stop() {
    if (_input >= 0) close(_input);  // ends the session: its script waits for this
    _input = -1;
    if (_pid > 0) {
      int status = 0;
      waitpid(_pid, &status, 0);
    }
    _pid = -1;
  }

  QByteArray address;

 private:
  QTemporaryDir _home;
  pid_t _pid = -1;
  int _input = -1;
};

}  // namespace

PrivateKeyring* PrivateKeyring::instance(QString* whyNot) {
  static QString failure;
  static std::unique_ptr<KeyringProcess> process;
  static std::unique_ptr<PrivateKeyring> keyring;
  if (keyring) return keyring.get();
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

NoSessionBus::NoSessionBus()
    : _address(qgetenv("DBUS_SESSION_BUS_ADDRESS")),
      _runtimeDir(qgetenv("XDG_RUNTIME_DIR")),
      _hadAddress(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")),
      _hadRuntimeDir(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
  _emptyFolder = QDir::temp().filePath(QStringLiteral("zentu-no-bus-%1").arg(getpid()));
  QDir().mkpath(_emptyFolder);
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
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
  QDir(_emptyFolder).removeRecursively();
}

}  // namespace zentu::testing
