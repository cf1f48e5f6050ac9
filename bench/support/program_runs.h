// SPDX-License-Identifier: GPL-3.0-or-later
// Starting the real program (zentu) and its helpers as child processes for the whole-program
// benches: private XDG folders, the local cloud stand-in and a signed-in session, an Xvfb
// server. Failures throw std::runtime_error.
#pragma once

#include "app/utils/app_folders.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zentu::bench {

using Steady = std::chrono::steady_clock;

double msSince(Steady::time_point start);

// The first three fields of /proc/loadavg, or "unknown".
std::string loadAverage();

// The environment of this process with `replaced` set and `removed` gone.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& replaced,
                                         const std::set<std::string>& removed);

// Starts `argv` with `environment`; its standard output and error go to `outputFd`, or to
// /dev/null when negative; `extraFd`, when not negative, is handed on as descriptor 3.
pid_t spawnProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int outputFd,
                   int extraFd = -1);

// Runs `argv` to its end, or for `limitMs` at most and then ends it, and returns what it wrote.
std::string outputOf(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int limitMs);

// Reads what is there until EOF or `limitMs`; true at EOF.
bool drainUntilEof(int fd, int limitMs);

// A line of a program's output and when it arrived.
struct OutputLine {
  double ms;  // after the start handed to readLines
  std::string text;
};

// Hands each line of `fd` to `onLine` as it arrives, until `onLine` returns false, the output
// ends, or `limitMs` after `start` have passed. Returns whether the output is still open.
bool readLines(int fd, Steady::time_point start, double limitMs, const std::function<bool(const OutputLine&)>& onLine);

// A program's own home, data, config, cache and runtime folders under `root` (made by
// makeFolders), as the environment names them.
std::map<std::string, std::string> folderEnvironment(const QString& root);
void makeFolders(const QString& root);

// The local cloud stand-in (`program`) on a free port of 127.0.0.1 chosen by itself, so that
// benches run side by side each have their own, with its database and log in `folder`. Throws,
// with the end of its log, when it has not reported its port within ten seconds.
struct Standin {
  pid_t pid = -1;
  int port = 0;

  QString baseUrl() const;
};
Standin startStandin(const std::string& program, const QString& folder);
void stopStandin(Standin& standin);

// Signs up against `standin` through the application's own client and returns the session as
// the plain-text session file holds it (the program takes it over when no desktop keyring is
// reachable). Records the account's address and the stand-in's address in the library of
// `folders`, as a sign-in in the program does, so that the program started on it talks to this
// stand-in. Throws when the stand-in has not answered each request within twenty seconds.
QByteArray signUp(const AppFolders& folders, const Standin& standin);

// Writes `session` where the program of `dataFolder` (its XDG_DATA_HOME) takes it over at start,
// in place of any session it kept from an earlier start.
void writeSession(const QString& dataFolder, const QByteArray& session);
// Removes the session, handed over or kept, for a start signed out on a library that was
// started signed in.
void removeSession(const QString& dataFolder);

// An Xvfb server on a display of its own, or none (pid -1) when Xvfb is not installed or does
// not start.
struct Xvfb {
  pid_t pid = -1;
  std::string display;
};
Xvfb startXvfb();
void stopXvfb(Xvfb& xvfb);

}  // namespace zentu::bench
