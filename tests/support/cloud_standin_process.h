// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Runs the local cloud stand-in (tools/cloud_standin) for a test: started on 127.0.0.1 with a
// free port and a database in its own temporary folder, stopped when the object goes.
//
// A test target that uses it links the cloud_standin_process library, which names the program
// and builds it first.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <optional>

namespace zentu::testing {

class CloudStandinProcess {
 public:
  struct Options {
    // Few iterations keep sign-ins fast in tests; the program's default is far higher.
    int pbkdf2Iterations = 1000;
    // Seconds a session token lives; 0 issues tokens that are already expired.
    std::optional<qint64> tokenTtlSeconds;
    std::optional<int> deviceCap;
    // Lets the test register captions and inject faults (the requests below).
    bool testControls = false;
  };

  // Starts the program; throws std::runtime_error when it does not report its port in time.
  explicit CloudStandinProcess(Options options);
  CloudStandinProcess() : CloudStandinProcess(Options{}) {}
  ~CloudStandinProcess();
  CloudStandinProcess(const CloudStandinProcess&) = delete;
  CloudStandinProcess& operator=(const CloudStandinProcess&) = delete;

  // "http://127.0.0.1:<port>"
  QString baseUrl() const;
  quint16 port() const { return _port; }
  // The stand-in's SQLite file, kept across restart().
  QString databasePath() const;

  // Stops the program (SIGTERM, then SIGKILL if it lingers) and starts it again on the same
  // database; the port changes.
  void restart();

  // With testControls: arms a fault (the JSON of tools/cloud_standin/fault_plan.h), clears every
  // fault, or makes the caption service answer `caption` for these file hashes. Each is a
  // blocking request that fails the test when the stand-in refuses it.
  void injectFault(const QByteArray& faultJson);
  void clearFaults();
  void registerCaptions(const std::map<QString, QString>& captionsByFileHash);
  // The status of a plain GET of `path` (a file of the object store, say); -1 when no reply came.
  int getStatus(const QByteArray& path) { return _request("GET", path, {}); }

 private:
  void _start();
  void _stop();
  // Sends one request and returns the reply's status; -1 when no reply came.
  int _request(const QByteArray& method, const QByteArray& path, const QByteArray& body);

  Options _options;
  QTemporaryDir _folder;
  std::unique_ptr<QProcess> _process;
  quint16 _port = 0;
};

}  // namespace zentu::testing
