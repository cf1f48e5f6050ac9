// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/support/program_runs.h"

#include "app/services/cloud/api_service.h"
#include "app/services/cloud/auth_service.h"
#include "app/services/cloud/secure_storage.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <qcoro/qcorotask.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

// Starts child processes and follows them through pipes, log files and process ids. The functions
// that start the cloud server and Xvfb wait up to ten seconds for the child to report its port or
// display, then return its pid. The matching stop function has to get that value back, because it
// both ends the child and reaps it. The session functions work in sequence: a sign-up yields
// bytes, and writing them into a data folder has to happen before the program is started on it.
extern char** environ;

namespace zentu::bench {

double msSince(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

std::string loadAverage() {
  QFile file(QStringLiteral("/proc/loadavg"));
  if (!file.open(QIODevice::ReadOnly)) return "unknown";
  const QList<QByteArray> fields = file.readLine().trimmed().split(' ');
  if (fields.size() < 3) return "unknown";
  return (fields[0] + ' ' + fields[1] + ' ' + fields[2]).toStdString();
}

// Replaced names are dropped from the inherited entries and added at the end, so none appears
// twice. `removed` filters the inherited entries alone: a name in both arguments ends up set to
// its replacement.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& replaced,
                                         const std::set<std::string>& removed) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    if (replaced.count(name) == 0 && removed.count(name) == 0) result.push_back(text);
  }
  for (const auto& [name, value] : replaced) result.push_back(name + '=' + value);
  return result;
}

// The pointer arrays point into the caller's strings, which must stay unchanged until posix_spawn
// returns. `argv` needs at least one entry, and the first must be a path, since posix_spawn does
// not search PATH. The caller still owns both descriptors and has to reap the returned pid.
pid_t spawnProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int outputFd,
                   int extraFd) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (outputFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // The copy made by dup2 does not carry the close-on-exec flag, so the child keeps descriptor 3
  // while the original, opened with O_CLOEXEC, closes at exec.
  if (extraFd >= 0) posix_spawn_file_actions_adddup2(&actions, extraFd, 3);
  pid_t pid = -1;
  const int result = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself rather than setting errno.
  if (result != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(result));
  return pid;
}

std::string outputOf(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int limitMs) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = spawnProgram(argv, environment, ends[1]);
  // The parent's copy of the write end has to go, or the read below would not see the end of the
  // output while this process held it open.
  close(ends[1]);
  std::string output;
  readLines(ends[0], Steady::now(), limitMs, [&](const OutputLine& line) {
    output += line.text + '\n';
    return true;
  });
  close(ends[0]);
  // A child that has already exited stays a zombie until waitpid, so its pid is still its own and
  // the signal does nothing to it. One that ran into the limit is ended here.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return output;
}

// The time left is worked out anew on each pass, so steady output cannot stretch the limit: with a
// limit of 5000 and 1200 ms gone, poll waits 3800 at most. A read error other than EINTR counts as
// the end.
bool drainUntilEof(int fd, int limitMs) {
  const auto start = Steady::now();
  char buffer[4096];
  for (;;) {
    const int left = limitMs - static_cast<int>(msSince(start));
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0 && errno != EINTR) return true;
  }
}

// The result has the opposite sense to drainUntilEof: true means that the limit passed or `onLine`
// stopped the reading, false that the output ended or a read failed. `start` may lie before the
// call, and the limit counts from there.
bool readLines(int fd, Steady::time_point start, double limitMs, const std::function<bool(const OutputLine&)>& onLine) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const int left = static_cast<int>(limitMs - msSince(start));
    if (left <= 0) return true;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // Taken once per read, so all lines completed by the same read carry the same time.
    const double at = msSince(start);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      return false;
    }
    pending.append(buffer, static_cast<size_t>(got));
    // One read can bring several lines or part of one. After "ab\ncd\ne" the loop hands over "ab"
    // and "cd" and keeps "e" until its newline arrives.
    for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
      const OutputLine line{at, pending.substr(0, newline)};
      pending.erase(0, newline + 1);
      if (!onLine(line)) return true;
    }
  }
}

// Only names the folders and creates nothing. The five names must match the list in makeFolders.
// The map fits the `replaced` argument of environmentWith.
std::map<std::string, std::string> folderEnvironment(const QString& root) {
  const auto path = [&](const char* name) { return QDir(root).filePath(QString::fromLatin1(name)).toStdString(); };
  return {{"HOME", path("home")},
          {"XDG_DATA_HOME", path("data")},
          {"XDG_CONFIG_HOME", path("config")},
          {"XDG_CACHE_HOME", path("cache")},
          {"XDG_RUNTIME_DIR", path("run")}};
}

void makeFolders(const QString& root) {
  for (const char* name : {"home", "data", "config", "cache", "run"}) {
    QDir().mkpath(QDir(root).filePath(QString::fromLatin1(name)));
  }
  // The XDG base directory specification asks for a runtime folder that its owner alone can use,
  // which is mode 0700.
  QFile::setPermissions(QDir(root).filePath(QStringLiteral("run")),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

namespace {

// "listening on <host>:<port>", the stand-in's first line: the port, or 0 until it is there.
int reportedPort(const QByteArray& log) {
  const QByteArray prefix = "listening on 127.0.0.1:";
  const qsizetype at = log.indexOf(prefix);
  const qsizetype lineEnd = at < 0 ? -1 : log.indexOf('\n', at);
  // Without the newline the number may be half written: a log ending in ":43" could still become
  // ":43210". Returning 0 makes the caller look again.
  if (lineEnd < 0) return 0;
  bool ok = false;
  const int port = log.mid(at + prefix.size(), lineEnd - at - prefix.size()).trimmed().toInt(&ok);
  return ok && port > 0 && port <= 65535 ? port : 0;
}

}  // namespace

QString Standin::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

Standin startStandin(const std::string& program, const QString& folder) {
  const QString logPath = QDir(folder).filePath(QStringLiteral("standin.log"));
  const std::string log = logPath.toStdString();
  const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (logFd < 0) throw std::runtime_error("cannot write the stand-in's log " + log);
  const std::string db = QDir(folder).filePath(QStringLiteral("standin.db")).toStdString();
  // Port 0 asks for a free port, so the number has to be learned from the log.
  const pid_t pid = spawnProgram({program, "--host", "127.0.0.1", "--port", "0", "--db", db, "--pbkdf2-iterations",
                                  "1000"},
                                 environmentWith({}, {}), logFd);
  // The child writes through its own copies, and the log is read back by its path.
  close(logFd);
  const auto written = [&] {
    QFile file(logPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  const auto start = Steady::now();
  std::string ending = "did not report its port within 10 s";
  while (msSince(start) < 10'000) {
    if (const int port = reportedPort(written()); port > 0) return Standin{pid, port};
    int status = 0;
    // WNOHANG keeps this from blocking: it returns 0 while the child runs, and the child's pid
    // once it has ended, which saves waiting out the ten seconds.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ending = "ended before it reported its port";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
  throw std::runtime_error("the cloud stand-in " + program + " " + ending + "; its log (" + log + "):\n" +
                           written().right(2'000).toStdString());
}

void stopStandin(Standin& standin) {
  // Guards against pid -1, for which kill would signal every process this user may signal. Setting
  // the pid to -1 below makes a second call do nothing, instead of reaching a process that has
  // since been given the same number.
  if (standin.pid <= 0) return;
  kill(standin.pid, SIGTERM);
  waitpid(standin.pid, nullptr, 0);
  standin.pid = -1;
}

// The token and user are read back from the in-memory storage after the sign-up and encoded
// together. No session file is written here; the caller passes the result to writeSession.
// QCoro::waitFor runs an event loop until each coroutine ends, so the call blocks.
QByteArray signUp(const AppFolders& folders, const Standin& standin) {
  // The client's own limit on each request bounds the wait on a stand-in that does not answer.
  constexpr qint64 kRequestLimitMs = 20'000;
  const SystemClock clock;
  auto db = DatabaseService::_openAtSync(folders.databasePath(), clock);
  // There is no token before the sign-up, so the token callback yields none.
  ApiService api(standin.baseUrl(), []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                 nullptr, ApiTiming{.requestTimeoutMs = kRequestLimitMs});
  MemorySecureStorage storage;
  AuthService auth(api, *db, storage, []() -> QCoro::Task<void> { co_return; }, clock);
  try {
    QCoro::waitFor(auth.signUp(QStringLiteral("bench@example.test"), QStringLiteral("whole-program-bench"),
                               QStringLiteral("Bench"), QStringLiteral("User"), false));
  } catch (const std::exception& error) {
    throw std::runtime_error("the sign-up at the cloud stand-in " + standin.baseUrl().toStdString() + " failed (" +
                             std::to_string(kRequestLimitMs / 1000) + " s for each request): " + error.what());
  }
  const std::optional<QString> token = QCoro::waitFor(storage.read(AuthService::kTokenKey));
  const std::optional<QString> user = QCoro::waitFor(storage.read(AuthService::kUserKey));
  if (!token || !user) throw std::runtime_error("the sign-up left no session");
  return encodeSecureMap({{AuthService::kTokenKey, *token}, {AuthService::kUserKey, *user}});
}

void removeSession(const QString& dataFolder) {
  // The file handed over, and the files the program keeps a session in once it has taken it over
  // (the file is taken over only while none of those is there).
  const QDir folder(AppFolders(dataFolder).appFolder());
  for (const char* name : {"auth.json", "session.json", "auth.enc"}) {
    const QString path = folder.filePath(QString::fromLatin1(name));
    // An absent file is fine, so a repeated call succeeds. One that cannot be removed throws,
    // because the next start would still find a session.
    if (QFileInfo::exists(path) && !QFile::remove(path)) {
      throw std::runtime_error("cannot remove the session file " + path.toStdString());
    }
  }
}

void writeSession(const QString& dataFolder, const QByteArray& session) {
  // Has to come before the write: a session.json or auth.enc left from an earlier start would keep
  // the new auth.json from being used. The app folder must exist already, as opening a file
  // creates no folders.
  removeSession(dataFolder);
  QFile file(QDir(AppFolders(dataFolder).appFolder()).filePath(QStringLiteral("auth.json")));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(session) != session.size()) {
    throw std::runtime_error("cannot write the session file");
  }
}

// With -displayfd, Xvfb picks a free display itself and writes its number and a newline to
// descriptor 3 once it is ready, so the wait also covers its start. A missing program gives an
// empty result, while a failed pipe or spawn throws.
Xvfb startXvfb() {
  if (access("/usr/bin/Xvfb", X_OK) != 0) return {};
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid =
      spawnProgram({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
                   environmentWith({}, {}), -1, ends[1]);
  // With this copy closed, an Xvfb that dies early shows as end of file instead of using up the
  // ten seconds.
  close(ends[1]);
  std::string number;
  const auto start = Steady::now();
  char c = 0;
  while (msSince(start) < 10'000) {
    pollfd p{ends[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    // Reads one byte at a time up to the newline: "9", "9" and a newline become the display ":99".
    if (read(ends[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(ends[0]);
  if (number.empty()) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return {};
  }
  return Xvfb{pid, ':' + number};
}

// Does nothing for the pid of -1 that startXvfb returns when it has no server, so callers need no
// check of their own.
void stopXvfb(Xvfb& xvfb) {
  if (xvfb.pid <= 0) return;
  kill(xvfb.pid, SIGTERM);
  waitpid(xvfb.pid, nullptr, 0);
  xvfb.pid = -1;
}

}  // namespace zentu::bench
