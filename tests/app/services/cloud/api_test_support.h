// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Helpers for tests of the cloud client: virtual timers, a scripted HTTP server on 127.0.0.1
// that records what it receives and answers as told (or misbehaves), and a bounded event pump.

#include "app/services/cloud/api_service.h"
#include "app/utils/timer_source.h"
#include "support/manual_timer_source.h"
#include "support/await_task.h"
#include "support/qt_printers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace zentu::testing {

using Json = model_json::Json;


struct RecordedRequest {
  QByteArray method;
  QByteArray target;                     // path and query as sent
  QMap<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;

  Json json() const { return body.isEmpty() ? Json() : Json::parse(body.toStdString(), nullptr, false); }
};

struct ScriptedReply {
  enum class Behaviour {
    respond,   // a complete HTTP reply
    hang,      // read the request, answer nothing, keep the connection open
    drop,      // close the connection without a byte
    truncate,  // headers announcing more body than is sent, then close
    garbage,   // bytes that are not HTTP, then close
  };
  int status = 200;
  QByteArray body;
  QList<QPair<QByteArray, QByteArray>> headers;
  Behaviour behaviour = Behaviour::respond;
  QByteArray contentType = "application/json";

  static ScriptedReply json(const Json& value, int status = 200) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = QByteArray::fromStdString(value.dump());
    return reply;
  }
  static ScriptedReply raw(int status, QByteArray body, QByteArray contentType = "application/json") {
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.contentType = std::move(contentType);
    return reply;
  }
  static ScriptedReply misbehave(Behaviour behaviour) {
    ScriptedReply reply;
    reply.behaviour = behaviour;
    return reply;
  }
};

// An HTTP/1.1 server on 127.0.0.1 for one test, on the test's event loop. Each request is
// recorded and answered by `handler` (by default: 200 with {}); every connection is closed
// after its answer.
class ScriptedServer {
 public:
  std::function<ScriptedReply(const RecordedRequest&)> handler = [](const RecordedRequest&) {
    return ScriptedReply::json(Json::object());
  };
  std::vector<RecordedRequest> requests;

  ScriptedServer() {
    if (!_server.listen(QHostAddress::LocalHost, 0)) ADD_FAILURE() << "cannot listen on 127.0.0.1";
    QObject::connect(&_server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = _server.nextPendingConnection()) {
        _buffers[socket];
        QObject::connect(socket, &QTcpSocket::readyRead, &_guard, [this, socket] { _read(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, &_guard, [this, socket] {
          _buffers.remove(socket);
          socket->deleteLater();
        });
      }
    });
  }

  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()); }
  quint16 port() const { return _server.serverPort(); }

  // Every request gets this reply.
  void always(ScriptedReply reply) {
    handler = [reply](const RecordedRequest&) { return reply; };
  }

  // Answers the connections left hanging, late.
  void answerHanging(const ScriptedReply& reply) {
    const auto hanging = std::exchange(_hanging, {});
    for (const QPointer<QTcpSocket>& socket : hanging) {
      if (socket) _answer(socket, reply);
    }
  }

  size_t hangingCount() const { return _hanging.size(); }

  // Closes connections left hanging, so that the client sees them end.
  void closeHanging() {
    for (const QPointer<QTcpSocket>& socket : _hanging) {
      if (socket) socket->abort();
    }
    _hanging.clear();
  }

 private:
  void _read(QTcpSocket* socket) {
    QByteArray& buffer = _buffers[socket];
    buffer += socket->readAll();
    if (!buffer.isEmpty() && (buffer[0] < 'A' || buffer[0] > 'Z')) {
      // Not a request line (a TLS hello, say): answered as a plain HTTP server would.
      buffer.clear();
      socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      socket->disconnectFromHost();
      return;
    }
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) return;
    RecordedRequest request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const qsizetype colon = lines[i].indexOf(':');
      if (colon > 0)
        request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (buffer.size() < headerEnd + 4 + length) return;
    request.body = buffer.mid(headerEnd + 4, length);
    buffer.clear();
    requests.push_back(request);
    _answer(socket, handler(request));
  }

  void _answer(QTcpSocket* socket, const ScriptedReply& reply) {
    using Behaviour = ScriptedReply::Behaviour;
    switch (reply.behaviour) {
      case Behaviour::hang:
        _hanging.push_back(socket);
        return;
      case Behaviour::drop:
        socket->abort();
        return;
      case Behaviour::garbage:
        socket->write("this is not HTTP at all\r\n\r\n");
        socket->disconnectFromHost();
        return;
      case Behaviour::truncate:
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"partial\":");
        socket->flush();
        socket->abort();
        return;
      case Behaviour::respond:
        break;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
    if (!reply.contentType.isEmpty()) head += "Content-Type: " + reply.contentType + "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    socket->write(head + reply.body);
    socket->disconnectFromHost();
  }

  QTcpServer _server;
  QMap<QTcpSocket*, QByteArray> _buffers;
  std::vector<QPointer<QTcpSocket>> _hanging;
  // Context of the socket connections; it goes first, so no slot runs while the server and its
  // sockets are torn down.
  QObject _guard;
};

// What the client announced: each new value of the online flag, and the expired-session events.
class ApiSignals {
 public:
  explicit ApiSignals(ApiService& api) {
    QObject::connect(&api, &ApiService::onlineChanged, &_receiver,
                     [this](bool online) { onlineChanges.push_back(online); });
    QObject::connect(&api, &ApiService::authExpired, &_receiver, [this] { ++authExpired; });
  }

  std::vector<bool> onlineChanges;
  int authExpired = 0;

 private:
  QObject _receiver;
};

// A token provider that hands out a fixed token (none when empty) and counts its calls.
struct FixedToken {
  QString token = QStringLiteral("test-session-token");
  int calls = 0;

  ApiService::TokenProvider provider() {
    return [this]() -> QCoro::Task<std::optional<QString>> {
      ++calls;
      if (token.isEmpty()) co_return std::nullopt;
      // A copy: QCoro moves from an lvalue given to co_return.
      co_return std::optional<QString>(token);
    };
  }
};

// Awaits a task and drops its result, for a case that only looks at what was sent.
template <typename T>
QCoro::Task<void> discard(QCoro::Task<T> task) {
  co_await std::move(task);
}

// The kind of what a task threw, or "none" when it succeeded.
template <typename T>
QString failureKind(QCoro::Task<T> task) {
  try {
    awaitTask(std::move(task));
    return QStringLiteral("none");
  } catch (const ApiException& error) {
    return ApiException::kindName(error.kind());
  } catch (const ApiArgumentError&) {
    return QStringLiteral("ApiArgumentError");
  } catch (const JsonTypeError&) {
    return QStringLiteral("JsonTypeError");
  } catch (const JsonFormatError&) {
    return QStringLiteral("JsonFormatError");
  }
}

}  // namespace zentu::testing
