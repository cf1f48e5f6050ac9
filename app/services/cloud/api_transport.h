// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One HTTP exchange of the cloud client on libcurl: a request and its reply, read as it arrives
// on the thread's event loop (HttpSession), through the proxy the desktop or the environment
// names. libcurl reads the socket a buffer at a time and hands each piece here at once; a body
// past its cap, or a header section past kMaxHeadBytes, ends the exchange at that piece, so what
// the exchange holds at any time is bounded: the body to its cap, the status line and headers
// to kMaxHeadBytes, plus libcurl's buffers.
//
// Nothing is sent twice: a request that may have an effect (anything but GET and HEAD) goes on a
// connection of its own, so that libcurl never sends it again after a kept-alive connection
// turns out closed; a connection lost before the whole reply ends the exchange. Redirects are
// answers like any other; following one is the caller's business. TLS peers are verified
// against the system's store, or the CA certificates of the process's default
// QSslConfiguration when it names some.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace zentu {

class HttpSession;

struct HttpRequest {
  QByteArray method;
  QUrl url;
  // Sent as given, after Host; Content-Length is the exchange's own.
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
  // not apply, so a reply of any size passes through a few buffers. False ends the exchange
  // (aborted), for a receiver that cannot take more.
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
    notHttp,       // the reply breaks HTTP
    bodyTooLarge,  // the body announced or brought more than maxBodyBytes
    headTooLarge,  // the status line and header fields took more than kMaxHeadBytes or kMaxHeaderFields
  };

  // Status line and header fields together (interim 1xx replies and trailers included).
  static constexpr qint64 kMaxHeadBytes = 64 * 1024;
  static constexpr int kMaxHeaderFields = 256;

  // On `session`, whose connections it may share, or on a session of its own.
  explicit HttpExchange(HttpRequest request, std::shared_ptr<HttpSession> session = {});
  ~HttpExchange();
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  // Starts the request. `finished` is called once, when the exchange ends however it ends; it may
  // be called from inside start() and abort(), so it must not destroy the exchange there.
  // headReceived and bodySink must not destroy or abort the exchange either; they refuse instead.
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
  // Where the reply is; the chunk stages decode a chunked body, which libcurl hands over as it
  // came (see start()).
  enum class Stage { statusLine, headerLines, body, chunkSize, chunkData, chunkEnd, trailers, done };

  static size_t _onHeader(char* data, size_t size, size_t count, void* self);
  static size_t _onBody(char* data, size_t size, size_t count, void* self);
  void _takeNextPieceNextTurn();
  bool _headerLine(QByteArray line);
  bool _statusLine(const QByteArray& line);
  bool _fieldLine(const QByteArray& line);
  bool _endOfHead();
  bool _bodyPiece(const char* data, qsizetype size);
  bool _chunkedPiece(const char* data, qsizetype size);
  bool _takeChunkLine(const char* data, qsizetype size, qsizetype& at, bool countsAsHead, QByteArray& line);
  bool _chunkSizeLine(const QByteArray& line);
  bool _appendBody(const char* data, qsizetype count);
  void _ended(int result);
  void _release();
  // In libcurl's callbacks: notes why the transfer is refused (the first reason counts) and
  // returns false, which the callback turns into libcurl's error; the end comes through _ended.
  bool _refuse(Failure failure, QString text);
  // Elsewhere: stops the transfer and ends the exchange now.
  void _fail(Failure failure, QString text);
  void _finish();

  HttpRequest _request;
  std::shared_ptr<HttpSession> _session;
  void* _easy = nullptr;          // CURL*
  void* _requestHeaders = nullptr;  // curl_slist*
  QByteArray _errorBuffer;
  QObject _context;  // receiver of the turn's timer; goes with the exchange
  qint64 _takenThisTurn = 0;  // by a streaming receiver
  bool _paused = false;
  bool _turnQueued = false;
  std::function<void()> _onFinished;
  bool _finished = false;
  Failure _failure = Failure::none;
  QString _errorText;

  Stage _stage = Stage::statusLine;
  bool _replyStarted = false;
  qint64 _headBytes = 0;
  int _status = 0;
  QList<QPair<QByteArray, QByteArray>> _headers;
  QByteArray _line;       // of a chunked body, a line not yet complete
  qint64 _remaining = 0;  // of the current chunk
  QByteArray _body;
};

}  // namespace zentu
