// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An HTTP proxy on 127.0.0.1 for tests of the clients that honour proxies: it takes CONNECT
// (the tunnel an https request asks for) and absolute-form requests (how a plain http request
// goes through a proxy), records each target, and carries the bytes both ways with a bounded
// buffer on each side, so that a hostile server behind it is held back as it would be without
// it. With `refuse` set it answers every request with 403 instead. It runs on the test's event
// loop, which the clients under test never block.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace zentu::testing {

class TestProxy {
 public:
  // What each request asked for: "host:port" for a tunnel, the whole address otherwise.
  QList<QByteArray> targets;
  bool refuse = false;

  TestProxy() {
    if (!_server.listen(QHostAddress::LocalHost, 0)) ADD_FAILURE() << "cannot listen on 127.0.0.1";
    QObject::connect(&_server, &QTcpServer::newConnection, &_guard, [this] {
      while (QTcpSocket* client = _server.nextPendingConnection()) _accept(client);
    });
  }

  QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()); }

 private:
  static constexpr qint64 kBuffer = 256 * 1024;

  struct Link {
    QPointer<QTcpSocket> client;
    QPointer<QTcpSocket> upstream;
    QByteArray head;
    bool piping = false;
  };

  void _accept(QTcpSocket* client) {
    auto link = std::make_shared<Link>();
    link->client = client;
    client->setReadBufferSize(kBuffer);
    QObject::connect(client, &QTcpSocket::readyRead, &_guard, [this, link] { _readClient(link); });
    QObject::connect(client, &QTcpSocket::disconnected, &_guard, [link] {
      if (link->upstream) link->upstream->disconnectFromHost();
      link->client->deleteLater();
    });
  }

  void _readClient(const std::shared_ptr<Link>& link) {
    if (link->piping) {
      _carry(link->client, link->upstream);
      return;
    }
    link->head += link->client->readAll();
    const qsizetype end = link->head.indexOf("\r\n\r\n");
    if (end < 0) return;
    const QList<QByteArray> requestLine = link->head.left(link->head.indexOf("\r\n")).split(' ');
    const QByteArray method = requestLine.value(0);
    const QByteArray target = requestLine.value(1);
    targets.append(target);
    if (refuse) {
      link->client->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      link->client->disconnectFromHost();
      return;
    }
    QByteArray forward;  // what the server gets first
    QString host;
    quint16 port = 0;
    if (method == "CONNECT") {
      host = QString::fromLatin1(target.left(target.lastIndexOf(':')));
      port = static_cast<quint16>(target.mid(target.lastIndexOf(':') + 1).toUShort());
      forward = link->head.mid(end + 4);
    } else {
      const QUrl address = QUrl::fromEncoded(target);
      host = address.host();
      port = static_cast<quint16>(address.port(80));
      const QByteArray path = address.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded);
      forward = method + ' ' + (path.isEmpty() ? QByteArray("/") : path) + link->head.mid(link->head.indexOf(" HTTP/"));
    }
    link->head.clear();
    auto* upstream = new QTcpSocket;
    link->upstream = upstream;
    upstream->setReadBufferSize(kBuffer);
    const bool tunnel = method == "CONNECT";
    QObject::connect(upstream, &QTcpSocket::connected, &_guard, [link, forward, tunnel] {
      if (tunnel) link->client->write("HTTP/1.1 200 Connection established\r\n\r\n");
      link->upstream->write(forward);
      link->piping = true;
      _carry(link->client, link->upstream);
    });
    QObject::connect(upstream, &QTcpSocket::readyRead, &_guard, [link] { _carry(link->upstream, link->client); });
    // What one side has taken lets the other send more.
    QObject::connect(upstream, &QTcpSocket::bytesWritten, &_guard, [link] { _carry(link->client, link->upstream); });
    QObject::connect(link->client, &QTcpSocket::bytesWritten, &_guard,
                     [link] { _carry(link->upstream, link->client); });
    QObject::connect(upstream, &QTcpSocket::disconnected, &_guard, [link] {
      _carry(link->upstream, link->client);
      if (link->client) link->client->disconnectFromHost();
      link->upstream->deleteLater();
    });
    QObject::connect(upstream, &QTcpSocket::errorOccurred, &_guard, [link](QAbstractSocket::SocketError) {
      if (link->client && !link->piping) {
        link->client->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        link->client->disconnectFromHost();
      }
    });
    upstream->connectToHost(host, port);
  }

  // Moves what `from` holds to `to` while `to` has room for it.
  static void _carry(QTcpSocket* from, QTcpSocket* to) {
    if (!from || !to || to->state() != QAbstractSocket::ConnectedState) return;
    while (from->bytesAvailable() > 0 && to->bytesToWrite() < kBuffer) {
      to->write(from->read(kBuffer - to->bytesToWrite()));
    }
  }

  QTcpServer _server;
  // Context of every connection; destroyed first, so no slot runs while the proxy is torn down.
  QObject _guard;
};

// Sets an environment variable for a scope and puts back what was there.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const QByteArray& value)
      : _name(name), _had(qEnvironmentVariableIsSet(name)), _previous(qgetenv(name)) {
    qputenv(name, value);
  }
  ~ScopedEnvironment() {
    if (_had) {
      qputenv(_name, _previous);
    } else {
      qunsetenv(_name);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* _name;
  bool _had;
  QByteArray _previous;
};

}  // namespace zentu::testing
