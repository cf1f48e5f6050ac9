// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A hostile HTTP/1.1 server on 127.0.0.1 for tests and benches of the cloud client: it answers
// every request by one plan, streaming large bodies without holding them (an announced body of
// gigabytes, an endless chunked body, an endless body with no length, a header section that never
// ends), dripping a body a byte at a time, or keeping a
// connection alive and then dropping the next request unanswered. It counts what it received
// and how many body bytes it managed to hand to the kernel. It runs on a thread of its own, as a
// server elsewhere would: the client's event loop does not pace it.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zentu::testing {

class StreamServer;

class StreamServerWorker {
 public:
  enum class Kind {
    fixed,              // Content-Length: announced; body bytes until sendLimit, then close
    chunked,            // chunks of 64 KiB until sendLimit, then close (no last chunk)
    drip,               // Content-Length of `body`, then one byte every dripIntervalMs
    keepAliveThenDrop,  // first request: `body` with keep-alive; every later one: closed unanswered
    whole,              // `body` at once, with its Content-Length
    unframed,           // neither Content-Length nor chunked: body bytes until sendLimit, then close
    endlessHeaderLines, // a status line, then header lines of 1 KiB until sendLimit (no blank line)
    endlessHeaderLine,  // a status line, then one header line of sendLimit bytes (no line end)
  };
  struct Plan {
    Kind kind = Kind::fixed;
    int status = 200;
    qint64 announced = 0;
    qint64 sendLimit = 0;
    QByteArray body;
    int dripIntervalMs = 5;
    // the streaming kinds: at most this many body bytes a millisecond (a link's speed); 0 for as
    // fast as the peer reads. The header kinds count their header bytes as body bytes.
    qint64 bytesPerMs = 0;
    // Served over TLS with this configuration (certificate and key) when given.
    std::optional<QSslConfiguration> tls;
  };

  Plan plan;
  std::mutex lock;
  QList<QByteArray> targets;
  std::atomic<qint64> bodyBytesSent = 0;
  std::atomic<int> closedConnections = 0;

  explicit StreamServerWorker(Plan thePlan) : plan(std::move(thePlan)) {
    if (plan.tls) {
      auto tlsServer = std::make_unique<QSslServer>();
      tlsServer->setSslConfiguration(*plan.tls);
      _server = std::move(tlsServer);
    } else {
      _server = std::make_unique<QTcpServer>();
    }
    _server->listen(QHostAddress::LocalHost, 0);
    // Over TLS a connection is pending once its handshake is done.
    QObject::connect(_server.get(), &QTcpServer::pendingConnectionAvailable, &_guard, [this] {
      while (QTcpSocket* socket = _server->nextPendingConnection()) {
        auto state = std::make_shared<Connection>();
        QObject::connect(socket, &QTcpSocket::readyRead, &_guard, [this, socket, state] { _read(socket, *state); });
        QObject::connect(socket, &QTcpSocket::bytesWritten, &_guard, [this, socket, state] { _pump(socket, *state); });
        if (auto* tlsSocket = qobject_cast<QSslSocket*>(socket)) {
          QObject::connect(tlsSocket, &QSslSocket::encryptedBytesWritten, &_guard,
                           [this, socket, state] { _pump(socket, *state); });
        }
        QObject::connect(socket, &QTcpSocket::disconnected, &_guard, [this, socket, state] {
          state->closed = true;
          ++closedConnections;
          socket->deleteLater();
        });
      }
    });
  }

  quint16 port() const { return _server->serverPort(); }

 private:
  struct Connection {
    QByteArray buffer;
    bool streaming = false;
    bool closed = false;
    int answered = 0;
    qint64 sent = 0;
    std::unique_ptr<QTimer> drip;
    std::unique_ptr<QTimer> pace;
    qint64 allowance = 0;
  };

  static constexpr qint64 kBlock = 64 * 1024;

  void _read(QTcpSocket* socket, Connection& state) {
    state.buffer += socket->readAll();
    for (;;) {
      const qsizetype headerEnd = state.buffer.indexOf("\r\n\r\n");
      if (headerEnd < 0) return;
      qint64 length = 0;
      for (const QByteArray& line : state.buffer.left(headerEnd).split('\n')) {
        if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
      }
      if (state.buffer.size() < headerEnd + 4 + length) return;
      const QByteArray requestLine = state.buffer.left(state.buffer.indexOf('\r'));
      {
        const std::lock_guard guard(lock);
        targets.append(requestLine.split(' ').value(1));
      }
      state.buffer.remove(0, headerEnd + 4 + length);
      _answer(socket, state);
      if (state.closed || state.streaming) return;
    }
  }

  void _answer(QTcpSocket* socket, Connection& state) {
    const QByteArray status = "HTTP/1.1 " + QByteArray::number(plan.status) + " Hostile\r\n";
    switch (plan.kind) {
      case Kind::keepAliveThenDrop:
        if (state.answered++ == 0 && _answeredAny++ == 0) {
          socket->write(status + "Content-Type: application/json\r\nContent-Length: " +
                        QByteArray::number(plan.body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + plan.body);
        } else {
          state.closed = true;
          socket->abort();
        }
        return;
      case Kind::whole:
        socket->write(status + "Content-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(plan.body.size()) + "\r\nConnection: close\r\n\r\n" + plan.body);
        bodyBytesSent += plan.body.size();
        socket->disconnectFromHost();
        return;
      case Kind::fixed:
        socket->write(status + "Content-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(plan.announced) + "\r\nConnection: close\r\n\r\n");
        _startStreaming(socket, state);
        return;
      case Kind::chunked:
        socket->write(status + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
        _startStreaming(socket, state);
        return;
      case Kind::unframed:
        socket->write(status + "Content-Type: application/json\r\nConnection: close\r\n\r\n");
        _startStreaming(socket, state);
        return;
      case Kind::endlessHeaderLines:
        socket->write(status);
        _startStreaming(socket, state);
        return;
      case Kind::endlessHeaderLine:
        socket->write(status + "X-Filler: ");
        _startStreaming(socket, state);
        return;
      case Kind::drip: {
        socket->write(status + "Content-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(plan.body.size()) + "\r\nConnection: close\r\n\r\n");
        state.streaming = true;
        state.drip = std::make_unique<QTimer>();
        const QPointer<QTcpSocket> guarded(socket);
        QObject::connect(state.drip.get(), &QTimer::timeout, &_guard, [this, guarded, &state] {
          if (!guarded || state.closed || state.sent >= plan.body.size()) {
            state.drip->stop();
            return;
          }
          guarded->write(plan.body.mid(state.sent, 1));
          ++state.sent;
          ++bodyBytesSent;
        });
        state.drip->start(plan.dripIntervalMs);
        return;
      }
    }
  }

  void _startStreaming(QTcpSocket* socket, Connection& state) {
    state.streaming = true;
    if (plan.bytesPerMs > 0) {
      state.pace = std::make_unique<QTimer>();
      state.pace->setTimerType(Qt::PreciseTimer);
      const QPointer<QTcpSocket> guarded(socket);
      QObject::connect(state.pace.get(), &QTimer::timeout, &_guard, [this, guarded, &state] {
        if (!guarded || state.closed) {
          state.pace->stop();
          return;
        }
        state.allowance = std::min(state.allowance + plan.bytesPerMs, 4 * kBlock);
        _pump(guarded, state);
      });
      state.pace->start(1);
      return;
    }
    _pump(socket, state);
  }

  // Keeps about 1 MiB queued in the socket until the limit; the peer's reading (and the pace,
  // when there is one) paces it.
  void _pump(QTcpSocket* socket, Connection& state) {
    if (!state.streaming || state.closed || plan.kind == Kind::drip) return;
    const bool paced = plan.bytesPerMs > 0;
    static const QByteArray block(kBlock, ' ');
    static const QByteArray chunk = QByteArray::number(kBlock, 16) + "\r\n" + block + "\r\n";
    static const QByteArray headerLines = ("X-Filler: " + QByteArray(1012, 'a') + "\r\n").repeated(kBlock / 1024);
    static const QByteArray headerLine(kBlock, 'a');
    // Over TLS what waits encrypted counts too: the plain socket beneath holds it.
    const auto* tlsSocket = qobject_cast<QSslSocket*>(socket);
    const auto queued = [&] { return socket->bytesToWrite() + (tlsSocket ? tlsSocket->encryptedBytesToWrite() : 0); };
    while (queued() < 16 * kBlock && (!paced || state.allowance >= kBlock)) {
      if (paced) state.allowance -= kBlock;
      if (state.sent >= plan.sendLimit) {
        state.closed = true;
        socket->disconnectFromHost();
        return;
      }
      if (plan.kind == Kind::chunked) {
        socket->write(chunk);
        state.sent += kBlock;
        bodyBytesSent += kBlock;
      } else {
        const QByteArray& bytes = plan.kind == Kind::endlessHeaderLines ? headerLines
                                  : plan.kind == Kind::endlessHeaderLine ? headerLine
                                                                         : block;
        const qint64 count = std::min(kBlock, plan.sendLimit - state.sent);
        socket->write(bytes.constData(), count);
        state.sent += count;
        bodyBytesSent += count;
      }
    }
  }

  std::unique_ptr<QTcpServer> _server;
  int _answeredAny = 0;
  // Context of every connection; destroyed first, so no slot runs while the server is torn down.
  QObject _guard;
};

// The worker on a thread of its own; the plan is fixed when the server starts.
class StreamServer {
 public:
  using Kind = StreamServerWorker::Kind;
  using Plan = StreamServerWorker::Plan;

  explicit StreamServer(Plan plan) {
    _thread.start();
    _context.moveToThread(&_thread);
    QMetaObject::invokeMethod(
        &_context, [this, &plan] { _worker = std::make_unique<StreamServerWorker>(std::move(plan)); },
        Qt::BlockingQueuedConnection);
    _port = _worker->port();
  }
  ~StreamServer() {
    QMetaObject::invokeMethod(&_context, [this] { _worker.reset(); }, Qt::BlockingQueuedConnection);
    _thread.quit();
    _thread.wait();
  }
  StreamServer(const StreamServer&) = delete;
  StreamServer& operator=(const StreamServer&) = delete;

  QString baseUrl() const {
    return (_worker->plan.tls ? QStringLiteral("https://127.0.0.1:%1") : QStringLiteral("http://127.0.0.1:%1"))
        .arg(_port);
  }
  const Plan& plan() const { return _worker->plan; }
  // Body bytes written to sockets so far (accepted by the socket, not necessarily read).
  qint64 bodyBytesSent() const { return _worker->bodyBytesSent; }
  // Connections the peer (or the plan) has closed.
  int closedConnections() const { return _worker->closedConnections; }
  // How many requests for `path` (the query aside) arrived.
  int countOf(const QByteArray& path) const {
    const std::lock_guard guard(_worker->lock);
    return static_cast<int>(std::count_if(_worker->targets.begin(), _worker->targets.end(),
                                          [&](const QByteArray& target) { return target.split('?').value(0) == path; }));
  }

 private:
  QThread _thread;
  QObject _context;  // lives on the thread; destroyed after it has ended
  std::unique_ptr<StreamServerWorker> _worker;
  quint16 _port = 0;
};

}  // namespace zentu::testing
