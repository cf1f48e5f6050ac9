// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/cloud_standin_process.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#ifndef ZENTU_CLOUD_STANDIN_PATH
#error "ZENTU_CLOUD_STANDIN_PATH must name the zentu-cloud-standin program"
#endif

namespace zentu::testing {
namespace {

// How long the program may take to report its port; a bound on a wait for output, not a delay.
constexpr int kStartWatchdogMs = 20'000;
// Bounds each wait for the program to exit, so a stop that needs the kill can take 10 s.
// `_request` uses it too, for connecting and for each silence between pieces of a reply.
constexpr int kStopWatchdogMs = 5'000;

}  // namespace

// If `_start` throws, the destructor does not run, but the members are still destroyed, and
// QProcess kills a program that is still running.
CloudStandinProcess::CloudStandinProcess(Options options) : _options(options) {
  if (!_folder.isValid()) throw std::runtime_error("cannot make a temporary folder for the cloud stand-in");
  _start();
}

CloudStandinProcess::~CloudStandinProcess() { _stop(); }

QString CloudStandinProcess::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }

QString CloudStandinProcess::databasePath() const { return _folder.filePath(QStringLiteral("standin.db")); }

// The folder outlives the process, so the data carries over. A `baseUrl()` taken earlier is stale
// afterwards, as the port is read anew.
void CloudStandinProcess::restart() {
  _stop();
  _start();
}

void CloudStandinProcess::_start() {
  // Port 0 lets the system pick a free port, which is why the program's first line has to be read
  // below.
  QStringList arguments{QStringLiteral("--host"),
                        QStringLiteral("127.0.0.1"),
                        QStringLiteral("--port"),
                        QStringLiteral("0"),
                        QStringLiteral("--db"),
                        databasePath(),
                        QStringLiteral("--pbkdf2-iterations"),
                        QString::number(_options.pbkdf2Iterations)};
  // Tests whether a value is present, not whether it is nonzero, so a lifetime of 0 is passed on.
  if (_options.tokenTtlSeconds)
    arguments << QStringLiteral("--token-ttl") << QString::number(*_options.tokenTtlSeconds);
  if (_options.deviceCap) arguments << QStringLiteral("--device-cap") << QString::number(*_options.deviceCap);
  if (_options.testControls) arguments << QStringLiteral("--test-controls");

  _process = std::make_unique<QProcess>();
  // Errors go to the test's own error stream, while standard output stays readable for the port
  // line.
  _process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  _process->start(QStringLiteral(ZENTU_CLOUD_STANDIN_PATH), arguments);
  if (!_process->waitForStarted(kStartWatchdogMs)) {
    throw std::runtime_error("the cloud stand-in did not start: " + _process->errorString().toStdString());
  }
  // One deadline covers the whole loop, so output arriving in small pieces does not extend it. It
  // starts after the wait for the launch, which has its own bound.
  const QDeadlineTimer deadline(kStartWatchdogMs);
  QByteArray output;
  while (!output.contains('\n')) {
    if (deadline.hasExpired() || _process->state() != QProcess::Running) {
      throw std::runtime_error("the cloud stand-in did not report its port");
    }
    // The remaining time can reach 0 after the check above; the wait is then 1 ms, and the next
    // pass throws unless the newline has come.
    _process->waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    output += _process->readAllStandardOutput();
  }
  const QByteArray line = output.left(output.indexOf('\n')).trimmed();
  const QByteArray prefix = "listening on 127.0.0.1:";
  bool ok = false;
  const uint port = line.startsWith(prefix) ? line.mid(prefix.size()).toUInt(&ok) : 0;
  if (!ok || port == 0 || port > 65535)
    throw std::runtime_error("unexpected first line of the cloud stand-in: " + line.toStdString());
  _port = static_cast<quint16>(port);
}

// Does nothing without a process, so it can follow an earlier stop. The port returns to 0 until
// `_start` reads a new one.
void CloudStandinProcess::_stop() {
  if (!_process) return;
  if (_process->state() != QProcess::NotRunning) {
    _process->terminate();
    if (!_process->waitForFinished(kStopWatchdogMs)) {
      _process->kill();
      _process->waitForFinished(kStopWatchdogMs);
    }
  }
  _process.reset();
  _port = 0;
}

int CloudStandinProcess::_request(const QByteArray& method, const QByteArray& path, const QByteArray& body) {
  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), _port);
  if (!socket.waitForConnected(kStopWatchdogMs)) return -1;
  socket.write(method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
               "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
               body);
  QByteArray reply;
  while (socket.waitForReadyRead(kStopWatchdogMs)) reply += socket.readAll();
  // The request asks for the connection to close, which ends the loop above; this picks up bytes
  // still buffered by then.
  reply += socket.readAll();
  // "HTTP/1.1 200 OK"
  const QList<QByteArray> statusLine = reply.left(reply.indexOf('\r')).split(' ');
  // "HTTP/1.1 200 OK" splits into three parts, the second being 200. An empty reply splits into a
  // single empty part and gives -1.
  return statusLine.size() >= 2 ? statusLine[1].toInt() : -1;
}

void CloudStandinProcess::injectFault(const QByteArray& faultJson) {
  // A mismatch marks the test as failed but lets it run on, with the fault's JSON in the message.
  EXPECT_EQ(_request("POST", "/_test/faults", faultJson), 200) << faultJson.toStdString();
}

void CloudStandinProcess::clearFaults() { EXPECT_EQ(_request("DELETE", "/_test/faults", {}), 200); }

void CloudStandinProcess::registerCaptions(const std::map<QString, QString>& captionsByFileHash) {
  QJsonObject captions;
  for (const auto& [hash, caption] : captionsByFileHash) captions.insert(hash, caption);
  // One entry gives {"captions":{"ab12":"a red boat"}}; an empty map still sends an empty
  // "captions" object.
  const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("captions"), captions}}).toJson(QJsonDocument::Compact);
  EXPECT_EQ(_request("POST", "/_test/captions", body), 200);
}

}  // namespace zentu::testing
