// SPDX-License-Identifier: GPL-3.0-or-later
#include "address_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Launches a helper program with its standard output on a pipe and hands back the first line it
// prints. `start` ends the previous child, spawns the new one and reads until a newline, the end
// of output or a quiet spell. `stop` then uses the stored process id, input pipe and ending to
// finish the child and reap it, so both methods can run repeatedly on one object.
extern char** environ;

namespace zentu::testing {

std::optional<std::string> AddressChild::start(std::vector<std::string> arguments,
                                               std::vector<std::string> environment, Ending ending,
                                               QString* whyNot) {
  // Must come before `_ending` changes, since the old child has to be ended in the way it was
  // started with.
  stop();
  _ending = ending;
  int toChild[2] = {-1, -1};
  int fromChild[2];
  // Close-on-exec keeps the pipe ends out of the child; only the copies made by dup2 survive. Were
  // the child to inherit `toChild[1]`, closing `_input` would never give it end of file.
  if ((ending == Ending::closeInput && pipe2(toChild, O_CLOEXEC) != 0) || pipe2(fromChild, O_CLOEXEC) != 0) {
    *whyNot = QStringLiteral("no pipe");
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (ending == Ending::closeInput) posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const int spawned = posix_spawnp(&_pid, argv[0], &actions, nullptr, argv.data(),
                                   environment.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end gone, `read` returns 0 once the child exits.
  close(fromChild[1]);
  if (ending == Ending::closeInput) {
    close(toChild[0]);
    _input = toChild[1];
  }
  if (spawned != 0) {
    close(fromChild[0]);
    if (_input >= 0) close(_input);
    _input = -1;
    _pid = -1;
    *whyNot = QStringLiteral("%1 did not start").arg(QString::fromStdString(arguments.front()));
    return std::nullopt;
  }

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
  const std::string line = output.substr(0, output.find('\n'));
  if (line.empty()) {
    *whyNot = QStringLiteral("%1 wrote no address").arg(QString::fromStdString(arguments.front()));
    stop();
    return std::nullopt;
  }
  return line;
}

void AddressChild::stop() {
  if (_pid > 0 && _ending == Ending::terminate) kill(_pid, SIGTERM);
  if (_input >= 0) close(_input);  // ends a child whose script waits for this
  _input = -1;
  // Waits only after the signal or the close, which are what make the child exit.
  if (_pid > 0) {
    int status = 0;
    waitpid(_pid, &status, 0);
  }
  _pid = -1;
}

}  // namespace zentu::testing
