// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One HTTP/1.1 exchange of the cloud client: a request on a connection of its own (TLS for
// https), the reply read as it arrives, the connection closed at its end. Qt's HTTP stack reads
// the socket on a thread of its own into a buffer it does not bound (an endless chunked body
// sent at loopback speed reached gigabytes before an abort took effect); here the socket is read
// on the caller's thread, no faster than the reply is taken, into a buffer of kSocketBufferBytes,
// so a server that sends more than it may is held back by TCP itself. What the exchange holds at
// any time is bounded: the body to its cap, the status line and headers to kMaxHeadBytes, plus a
// few socket buffers.
//
// Nothing is sent twice: a connection lost before the whole reply ends the exchange. Redirects
// are answers like any other; following one is the caller's business. No proxy is consulted.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QTcpSocket;

namespace zentu {

struct HttpRequest {
  QByteArray method;
  QUrl url;
  // Sent as given, after Host; Content-Length and Connection are the exchange's own.
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  // A Content-Length is sent when there is a body or the method carries one (POST, PUT, PATCH).
  bool sendsContentLength = false;
  // The longest body taken; one that announces or brings more ends the exchange (bodyTooLarge).
  qint64 maxBodyBytes = 0;
  // Called once the status line and header fields of the final reply are in, before any of its
  // body; false ends the exchange (aborted). A caller that streams the body decides here whether
  // it wants it at all.
  std::function<bool()> headReceived;
  // When set, the body is not kept: each piece is handed here as it arrives and maxBodyBytes does
  // not apply, so a reply of any size passes through a few socket buffers. False ends the
  // exchange (aborted), for a receiver that cannot take more.
  std::function<bool(const char* data, qsizetype size)> bodySink;
};

class HttpExchange {
 public:
  enum class Failure {
    none,
    aborted,       // abort() was called
    unsupported,   // a scheme other than http and https
    connection,    // refused, unresolved, reset, or closed before the whole reply came
    tls,           // the TLS handshake failed (or the connection ended inside it)
    notHttp,       // the reply breaks HTTP/1.1
    bodyTooLarge,  // the body announced or brought more than maxBodyBytes
    headTooLarge,  // the status line and header fields took more than kMaxHeadBytes or kMaxHeaderFields
  };

  // Status line and header fields together (interim 1xx replies and trailers included).
  static constexpr qint64 kMaxHeadBytes = 64 * 1024;
  static constexpr int kMaxHeaderFields = 256;
  // What the socket reads ahead of the exchange.
  static constexpr qint64 kSocketBufferBytes = 64 * 1024;

  explicit HttpExchange(HttpRequest request);
  ~HttpExchange();
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  // Starts connecting. `finished` is called once, when the exchange ends however it ends; it may
  // be called from inside start() and abort(), so it must not destroy the exchange there.
  void start(std::function<void()> finished);
  // Ends the exchange now (Failure::aborted) unless it has ended.
  void abort();

  bool isFinished() const { return _finished; }
  Failure failure() const { return _failure; }
  // What went wrong, for every failure (for headTooLarge: what was too large).
  const QString& errorText() const { return _errorText; }

  int status() const { return _status; }
  // Header fields as they arrived.
  const QList<QPair<QByteArray, QByteArray>>& headers() const { return _headers; }
  // The field's value, matched regardless of case; repeated fields joined with ", ".
  QByteArray header(const QByteArray& name) const;
  QByteArray& body() { return _body; }

 private:
  enum class Stage { statusLine, headerLines, fixedBody, bodyToClose, chunkSize, chunkData, chunkEnd, trailers, done };

  void _sendRequest();
  void _read();
  void _consume(const QByteArray& data);
  // The next line of `data` from `at` (line end removed), or false while it is incomplete.
  bool _takeLine(const QByteArray& data, qsizetype& at, qint64 limit, bool countsAsHead, QByteArray& line);
  void _statusLine(const QByteArray& line);
  void _headerLine(const QByteArray& line);
  void _endOfHead();
  void _chunkSizeLine(const QByteArray& line);
  void _appendBody(const QByteArray& data, qsizetype at, qsizetype count);
  void _peerClosed();
  void _socketError();
  void _succeed();
  void _fail(Failure failure, QString text);
  void _finish();

  HttpRequest _request;
  bool _tls = false;
  QPointer<QTcpSocket> _socket;
  QObject _context;  // receiver of the socket's signals; disconnected when the exchange ends
  std::function<void()> _onFinished;
  bool _finished = false;
  bool _tcpConnected = false;
  bool _connected = false;  // and, over TLS, encrypted: the request is on its way
  bool _closedByPeer = false;
  Failure _failure = Failure::none;
  QString _errorText;

  Stage _stage = Stage::statusLine;
  QByteArray _line;
  qint64 _headBytes = 0;
  bool _replyStarted = false;
  int _status = 0;
  QList<QPair<QByteArray, QByteArray>> _headers;
  qint64 _remaining = 0;  // of the fixed body or of the current chunk
  QByteArray _body;
};

}  // namespace zentu
