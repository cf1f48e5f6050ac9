// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A scripted HTTP server on 127.0.0.1 for download tests: each request gets the reply the test's
// handler makes, including hostile ones (a wrong length, a cut connection, a range ignored, no
// answer at all, a body that stops halfway).

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace zentu::testing {

struct DownloadRequest {
  QByteArray target;
  // The Range field, empty when none was sent.
  QByteArray range;
};

struct DownloadReply {
  int status = 200;
  QByteArray body;
  // The Content-Length sent; the body's own size when none is given here.
  std::optional<qint64> announcedLength;
  // Without a Content-Length the body ends when the connection closes.
  bool announceLength = true;
  QList<QPair<QByteArray, QByteArray>> headers;
  // Only this many bytes of the body are sent; then the connection closes (a cut) or, with
  // holdOpen, stays open and silent (a stall).
  qint64 sendOnly = -1;
  bool holdOpen = false;
  // No reply at all; the connection stays open.
  bool silent = false;

  // The file, honouring a "bytes=N-" range with 206 unless told to ignore ranges.
  static DownloadReply file(const QByteArray& content, const DownloadRequest& request, bool honourRange = true) {
    DownloadReply reply;
    reply.body = content;
    if (honourRange && request.range.startsWith("bytes=") && request.range.endsWith('-')) {
      const qint64 from = request.range.mid(6, request.range.size() - 7).toLongLong();
      reply.status = 206;
      reply.body = content.mid(from);
      reply.headers.append(qMakePair(QByteArray("Content-Range"), "bytes " + QByteArray::number(from) + '-' +
                                                 QByteArray::number(content.size() - 1) + '/' +
                                                 QByteArray::number(content.size())));
    }
    return reply;
  }
  static DownloadReply withStatus(int code) {
    DownloadReply reply;
    reply.status = code;
    reply.body = "{}";
    return reply;
  }
};

class DownloadTestServer {
 public:
  std::function<DownloadReply(const DownloadRequest&)> handler = [](const DownloadRequest&) {
    return DownloadReply::withStatus(404);
  };
  std::vector<DownloadRequest> requests;

  DownloadTestServer() {
    if (!_server.listen(QHostAddress::LocalHost, 0)) ADD_FAILURE() << "cannot listen on 127.0.0.1";
    QObject::connect(&_server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = _server.nextPendingConnection()) {
        _open.append(socket);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { _read(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
          ++closedConnections;
          socket->deleteLater();
        });
      }
    });
  }
  ~DownloadTestServer() {
    for (const QPointer<QTcpSocket>& socket : _open) {
      if (socket) socket->abort();
    }
  }

  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()); }
  QUrl url(const QString& path = QStringLiteral("/models/test.onnx")) const { return QUrl(baseUrl() + path); }

  int closedConnections = 0;

 private:
  void _read(QTcpSocket* socket) {
    QByteArray& buffer = _buffers[socket];
    buffer += socket->readAll();
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) return;
    DownloadRequest request;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    request.target = lines.value(0).trimmed().split(' ').value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const qsizetype colon = lines[i].indexOf(':');
      if (colon > 0 && lines[i].left(colon).trimmed().toLower() == "range") request.range = lines[i].mid(colon + 1).trimmed();
    }
    buffer.clear();
    requests.push_back(request);
    const DownloadReply reply = handler(request);
    if (reply.silent) return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    if (reply.announceLength) {
      head += "Content-Length: " + QByteArray::number(reply.announcedLength.value_or(reply.body.size())) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    socket->write(reply.sendOnly >= 0 ? reply.body.left(reply.sendOnly) : reply.body);
    if (!reply.holdOpen) socket->disconnectFromHost();
  }

  QTcpServer _server;
  QList<QPointer<QTcpSocket>> _open;
  std::map<QTcpSocket*, QByteArray> _buffers;
};

}  // namespace zentu::testing
