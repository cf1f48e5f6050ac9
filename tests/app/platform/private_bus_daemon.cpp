#include "private_bus_daemon.h"

#include <QStandardPaths>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace zentu::testing {

BusDaemon::~BusDaemon() {
  if (_pid <= 0) return;
  kill(_pid, SIGTERM);
  int status = 0;
  waitpid(_pid, &status, 0);
}

bool BusDaemon::start(QString* whyNot) {
  if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
    *whyNot = QStringLiteral("dbus-daemon is not installed");
    return false;
  }
  int fromChild[2];
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    *whyNot = QStringLiteral("no pipe");
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = "dbus-daemon";
  std::string session = "--session";
  std::string printAddress = "--print-address";
  std::string noFork = "--nofork";
  char* argv[] = {program.data(), session.data(), printAddress.data(), noFork.data(), nullptr};
  const int spawned = posix_spawnp(&_pid, "dbus-daemon", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fromChild[1]);
  if (spawned != 0) {
    close(fromChild[0]);
    _pid = -1;
    *whyNot = QStringLiteral("dbus-daemon did not start");
    return false;
  }
  // The address line; the bound only ends a start that went wrong.
  std::string output;
  while (output.find('\n') == std::string::npos) {
    pollfd ready{fromChild[0], POLLIN, 0};
    if (::poll(&ready, 1, 20'000) <= 0) break;
    char buffer[512];
    const ssize_t got = read(fromChild[0], buffer, sizeof buffer);
    if (got <= 0) break;
    output.append(buffer, static_cast<size_t>(got));
  }
  close(fromChild[0]);
  address = QByteArray::fromStdString(output.substr(0, output.find('\n')));
  if (address.isEmpty()) {
    *whyNot = QStringLiteral("dbus-daemon gave no address");
    return false;
  }
  return true;
}

}  // namespace zentu::testing
