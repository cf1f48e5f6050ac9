// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/cloud/api_transport.h"

#include "shared/hex_digits.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>
#include <cstring>
#include <utility>

namespace zentu {
namespace {

// A chunk-size line is a few hex digits and perhaps an extension; the line ending a chunk is
// empty. Anything longer is not a reply of this protocol.
constexpr qint64 kMaxChunkLineBytes = 4 * 1024;

bool isTokenCharacter(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool isToken(const QByteArray& text) {
  return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenCharacter);
}

// The request target as Qt's own HTTP stack writes it: path and query, percent-encoded, with
// dot segments resolved.
QByteArray requestTarget(const QUrl& url) {
  QUrl::FormattingOptions format(QUrl::RemoveFragment | QUrl::RemoveUserInfo | QUrl::FullyEncoded |
                                 QUrl::RemoveScheme | QUrl::RemoveAuthority);
  QUrl copy = url;
  if (copy.path().isEmpty()) {
    copy.setPath(QStringLiteral("/"));
  } else {
    format |= QUrl::NormalizePathSegments;
  }
  return copy.toEncoded(format);
}

// The Host field: the host in ASCII form (bracketed when an IPv6 address), and the port when the
// address names one.
QByteArray hostField(const QUrl& url) {
  const QString host = url.host(QUrl::FullyEncoded);
  QByteArray field;
  const QHostAddress address(host);
  if (!address.isNull() && address.protocol() == QAbstractSocket::IPv6Protocol) {
    field = '[' + host.toLatin1() + ']';
  } else {
    field = host.toLatin1();
  }
  if (url.port() != -1) field += ':' + QByteArray::number(url.port());
  return field;
}

}  // namespace

HttpExchange::HttpExchange(HttpRequest request) : _request(std::move(request)) {}

HttpExchange::~HttpExchange() {
  // Ending without a word: whoever destroys the exchange no longer waits for it.
  _onFinished = nullptr;
  if (!_finished) _fail(Failure::aborted, QStringLiteral("the exchange was dropped"));
}

QByteArray HttpExchange::header(const QByteArray& name) const {
  QByteArray joined;
  bool found = false;
  for (const auto& [field, value] : _headers) {
    if (field.compare(name, Qt::CaseInsensitive) != 0) continue;
    if (found) joined += ", ";
    joined += value;
    found = true;
  }
  return joined;
}

void HttpExchange::start(std::function<void()> finished) {
  _onFinished = std::move(finished);
  const QString scheme = _request.url.scheme().toLower();
  if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) {
    _fail(Failure::unsupported, QStringLiteral("the protocol \"%1\" is not supported").arg(scheme));
    return;
  }
  _tls = scheme == QStringLiteral("https");
  if (_tls && !QSslSocket::supportsSsl()) {
    _fail(Failure::tls, QStringLiteral("this system offers no TLS"));
    return;
  }
  QTcpSocket* socket = nullptr;
  if (_tls) {
    auto* tlsSocket = new QSslSocket;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
    tlsSocket->setSslConfiguration(configuration);
    QObject::connect(tlsSocket, &QSslSocket::encrypted, &_context, [this] { _sendRequest(); });
    socket = tlsSocket;
  } else {
    socket = new QTcpSocket;
    QObject::connect(socket, &QTcpSocket::connected, &_context, [this] { _sendRequest(); });
  }
  _socket = socket;
  QObject::connect(socket, &QTcpSocket::connected, &_context, [this] { _tcpConnected = true; });
  socket->setProxy(QNetworkProxy::NoProxy);
  // The whole point: the socket stops reading from the kernel when this much waits unread, so
  // the server's sending is held back by TCP instead of piling up here.
  socket->setReadBufferSize(kSocketBufferBytes);
  QObject::connect(socket, &QTcpSocket::readyRead, &_context, [this] { _read(); });
  QObject::connect(socket, &QTcpSocket::disconnected, &_context, [this] { _peerClosed(); });
  QObject::connect(socket, &QTcpSocket::errorOccurred, &_context, [this] { _socketError(); });
  const QString host = _request.url.host();
  const quint16 port = static_cast<quint16>(_request.url.port(_tls ? 443 : 80));
  if (_tls) {
    static_cast<QSslSocket*>(socket)->connectToHostEncrypted(host, port);
  } else {
    socket->connectToHost(host, port);
  }
}

void HttpExchange::abort() {
  if (!_finished) _fail(Failure::aborted, QStringLiteral("the request was aborted"));
}

void HttpExchange::_sendRequest() {
  if (_finished || !_socket) return;
  _connected = true;
  QByteArray head = _request.method + ' ' + requestTarget(_request.url) + " HTTP/1.1\r\n";
  head += "Host: " + hostField(_request.url) + "\r\n";
  for (const auto& [name, value] : _request.headers) head += name + ": " + value + "\r\n";
  if (_request.sendsContentLength || !_request.body.isEmpty()) {
    head += "Content-Length: " + QByteArray::number(_request.body.size()) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  _socket->write(head);
  if (!_request.body.isEmpty()) _socket->write(_request.body);
}

void HttpExchange::_read() {
  // One piece at a time: what is held is the socket's buffer, this piece and the body.
  while (!_finished && _socket && _socket->bytesAvailable() > 0) {
    const QByteArray piece = _socket->read(kSocketBufferBytes);
    if (piece.isEmpty()) break;
    _consume(piece);
  }
  if (!_finished && _closedByPeer) _peerClosed();
}

void HttpExchange::_consume(const QByteArray& data) {
  _replyStarted = true;
  qsizetype at = 0;
  QByteArray line;
  while (!_finished && at < data.size()) {
    switch (_stage) {
      case Stage::statusLine:
        // Anything that does not open like a status line is refused before a whole line of it
        // is waited for.
        if (_line.size() + (data.size() - at) >= 5 && !(_line + data.mid(at, 5)).startsWith("HTTP/")) {
          _fail(Failure::notHttp, QStringLiteral("the reply is not HTTP"));
          return;
        }
        if (!_takeLine(data, at, kMaxHeadBytes, true, line)) return;
        _statusLine(line);
        break;
      case Stage::headerLines:
        if (!_takeLine(data, at, kMaxHeadBytes, true, line)) return;
        _headerLine(line);
        break;
      case Stage::fixedBody: {
        const qsizetype count = static_cast<qsizetype>(std::min<qint64>(_remaining, data.size() - at));
        _appendBody(data, at, count);
        at += count;
        _remaining -= count;
        if (_remaining == 0) _succeed();
        break;
      }
      case Stage::bodyToClose:
        _appendBody(data, at, data.size() - at);
        at = data.size();
        break;
      case Stage::chunkSize:
        if (!_takeLine(data, at, kMaxChunkLineBytes, false, line)) return;
        _chunkSizeLine(line);
        break;
      case Stage::chunkData: {
        const qsizetype count = static_cast<qsizetype>(std::min<qint64>(_remaining, data.size() - at));
        _appendBody(data, at, count);
        at += count;
        _remaining -= count;
        if (_remaining == 0) _stage = Stage::chunkEnd;
        break;
      }
      case Stage::chunkEnd:
        if (!_takeLine(data, at, kMaxChunkLineBytes, false, line)) return;
        if (!line.isEmpty()) {
          _fail(Failure::notHttp, QStringLiteral("a chunk of the reply is longer than its size says"));
          return;
        }
        _stage = Stage::chunkSize;
        break;
      case Stage::trailers:
        if (!_takeLine(data, at, kMaxHeadBytes, true, line)) return;
        if (line.isEmpty()) _succeed();
        break;
      case Stage::done:
        // Bytes past the end of the reply on a connection about to close: not ours to read.
        return;
    }
  }
}

bool HttpExchange::_takeLine(const QByteArray& data, qsizetype& at, qint64 limit, bool countsAsHead,
                             QByteArray& line) {
  const qsizetype end = data.indexOf('\n', at);
  const qsizetype taken = (end < 0 ? data.size() : end + 1) - at;
  if (countsAsHead) _headBytes += taken;
  if ((countsAsHead ? _headBytes : _line.size() + taken) > limit) {
    if (countsAsHead) {
      _fail(Failure::headTooLarge, QStringLiteral("a header section of more than %1 bytes").arg(kMaxHeadBytes));
    } else {
      _fail(Failure::notHttp, QStringLiteral("a chunk-size line of the reply is too long"));
    }
    return false;
  }
  _line.append(data.constData() + at, taken);
  at += taken;
  if (end < 0) return false;
  line = std::exchange(_line, {});
  line.chop(1);
  if (line.endsWith('\r')) line.chop(1);
  return true;
}

void HttpExchange::_statusLine(const QByteArray& line) {
  // HTTP/1.x SP 3DIGIT [SP reason]
  const bool versionKnown = line.startsWith("HTTP/1.1 ") || line.startsWith("HTTP/1.0 ");
  const QByteArray code = line.mid(9, 3);
  const bool digits = code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!versionKnown || !digits || (line.size() > 12 && line[12] != ' ') || code[0] == '0') {
    _fail(Failure::notHttp, QStringLiteral("the reply's status line is not HTTP/1.1"));
    return;
  }
  _status = code.toInt();
  _headers.clear();
  _stage = Stage::headerLines;
}

void HttpExchange::_headerLine(const QByteArray& line) {
  if (line.isEmpty()) {
    _endOfHead();
    return;
  }
  if (line.startsWith(' ') || line.startsWith('\t')) {
    // A field folded onto a further line continues the field before it.
    if (_headers.isEmpty()) {
      _fail(Failure::notHttp, QStringLiteral("the reply's header section starts with a folded line"));
      return;
    }
    _headers.last().second += ' ' + line.trimmed();
    return;
  }
  const qsizetype colon = line.indexOf(':');
  const QByteArray name = colon < 0 ? QByteArray() : line.left(colon);
  if (!isToken(name)) {
    _fail(Failure::notHttp, QStringLiteral("the reply has a header line that is not a field"));
    return;
  }
  if (_headers.size() >= kMaxHeaderFields) {
    _fail(Failure::headTooLarge, QStringLiteral("more than %1 header fields").arg(kMaxHeaderFields));
    return;
  }
  _headers.append({name, line.mid(colon + 1).trimmed()});
}

void HttpExchange::_endOfHead() {
  if (_status >= 100 && _status < 200) {
    if (_status == 101) {
      _fail(Failure::notHttp, QStringLiteral("the reply switches protocols, which was not asked for"));
      return;
    }
    // An interim reply; the real one follows.
    _stage = Stage::statusLine;
    return;
  }
  if (_request.headReceived && !_request.headReceived()) {
    _fail(Failure::aborted, QStringLiteral("the reply was refused"));
    return;
  }
  if (_status == 204 || _status == 304) {
    _succeed();
    return;
  }
  bool hasTransferEncoding = false;
  bool hasLength = false;
  QByteArray length;
  for (const auto& [name, value] : _headers) {
    if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) hasTransferEncoding = true;
    if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
      // Repeated fields (or a list in one) must all say the same.
      for (const QByteArray& part : value.split(',')) {
        const QByteArray trimmed = part.trimmed();
        if (hasLength && trimmed != length) {
          _fail(Failure::notHttp, QStringLiteral("the reply states two lengths"));
          return;
        }
        hasLength = true;
        length = trimmed;
      }
    }
  }
  if (hasTransferEncoding) {
    // The request asked for the body as it is; chunked is the one transfer coding taken.
    const QByteArray coding = header("transfer-encoding").trimmed().toLower();
    if (coding != "chunked") {
      _fail(Failure::notHttp, QStringLiteral("the reply's transfer coding \"%1\" is not supported")
                                  .arg(QString::fromLatin1(coding.left(64))));
      return;
    }
    _stage = Stage::chunkSize;
    return;
  }
  if (hasLength) {
    const bool digits = !length.isEmpty() && length.size() <= 18 &&
                        std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) {
      _fail(Failure::notHttp, QStringLiteral("the reply's length is not a number"));
      return;
    }
    _remaining = length.toLongLong();
    if (!_request.bodySink && _remaining > _request.maxBodyBytes) {
      _fail(Failure::bodyTooLarge, QStringLiteral("the reply announces %1 bytes").arg(_remaining));
      return;
    }
    if (_remaining == 0) {
      _succeed();
      return;
    }
    if (!_request.bodySink) _body.reserve(static_cast<qsizetype>(_remaining));
    _stage = Stage::fixedBody;
    return;
  }
  // Neither: the body ends when the server closes the connection.
  _stage = Stage::bodyToClose;
}

void HttpExchange::_chunkSizeLine(const QByteArray& line) {
  const qsizetype extension = line.indexOf(';');
  const QByteArray digits = (extension < 0 ? line : line.left(extension)).trimmed();
  const bool hex = !digits.isEmpty() && digits.size() <= 15 &&
                   std::all_of(digits.begin(), digits.end(), [](char c) { return hexDigitValue(c) >= 0; });
  if (!hex) {
    _fail(Failure::notHttp, QStringLiteral("the reply's chunk size is not a number"));
    return;
  }
  _remaining = digits.toLongLong(nullptr, 16);
  if (_remaining == 0) {
    _stage = Stage::trailers;
    return;
  }
  if (!_request.bodySink && _remaining > _request.maxBodyBytes - _body.size()) {
    _fail(Failure::bodyTooLarge, QStringLiteral("a chunk of the reply takes it past its cap"));
    return;
  }
  _stage = Stage::chunkData;
}

void HttpExchange::_appendBody(const QByteArray& data, qsizetype at, qsizetype count) {
  if (_request.bodySink) {
    if (count > 0 && !_request.bodySink(data.constData() + at, count)) {
      _fail(Failure::aborted, QStringLiteral("the body was refused"));
    }
    return;
  }
  // Never a byte past the cap is held.
  if (count > _request.maxBodyBytes - _body.size()) {
    _fail(Failure::bodyTooLarge, QStringLiteral("the reply brings more than its cap"));
    return;
  }
  // Room for the whole cap at once, the first time the body grows: growing step by step would
  // copy the body into a larger block and hold both, twice the cap at the end. The block is
  // address space; only what the body fills becomes memory.
  if (_body.capacity() < _body.size() + count) _body.reserve(static_cast<qsizetype>(_request.maxBodyBytes));
  _body.append(data.constData() + at, count);
}

void HttpExchange::_peerClosed() {
  if (_finished) return;
  _closedByPeer = true;
  // What the socket still holds is read first; over TLS the socket may still be decrypting
  // bytes that came before the close, and brings them with a later readyRead.
  if (_socket && _socket->bytesAvailable() > 0) {
    _read();
    return;
  }
  if (_tls && _socket && static_cast<QSslSocket*>(_socket.data())->encryptedBytesAvailable() > 0) return;
  if (_stage == Stage::bodyToClose) {
    _succeed();
    return;
  }
  if (_tls && !_connected) {
    _fail(Failure::tls, _socket ? _socket->errorString() : QStringLiteral("the connection closed"));
    return;
  }
  QString text;
  if (!_replyStarted) {
    text = QStringLiteral("the connection closed before the reply");
  } else if (_stage == Stage::statusLine || _stage == Stage::headerLines) {
    text = QStringLiteral("the connection closed inside the reply's header section");
  } else {
    text = QStringLiteral("the connection closed inside the reply's body");
  }
  _fail(Failure::connection, text);
}

void HttpExchange::_socketError() {
  if (_finished || !_socket) return;
  const QAbstractSocket::SocketError error = _socket->error();
  if (error == QAbstractSocket::RemoteHostClosedError) {
    _peerClosed();
    return;
  }
  switch (error) {
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
      _fail(Failure::tls, _socket->errorString());
      return;
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::TemporaryError:
      _fail(Failure::connection, _socket->errorString());
      return;
    default:
      // Anything else while the TLS handshake runs is the handshake's failure.
      _fail(_tls && _tcpConnected && !_connected ? Failure::tls : Failure::connection, _socket->errorString());
      return;
  }
}

void HttpExchange::_succeed() {
  _stage = Stage::done;
  _body.squeeze();
  _finish();
}

void HttpExchange::_fail(Failure failure, QString text) {
  _failure = failure;
  _errorText = std::move(text);
  _finish();
}

void HttpExchange::_finish() {
  if (_finished) return;
  _finished = true;
  _line.clear();
  if (_failure != Failure::none) _body.clear();
  if (_socket) {
    // Disconnected first, so that closing it reports nothing back into this exchange.
    QObject::disconnect(_socket, nullptr, &_context, nullptr);
    _socket->abort();
    _socket->deleteLater();
    _socket = nullptr;
  }
  if (auto finished = std::exchange(_onFinished, nullptr)) finished();
}

}  // namespace zentu
