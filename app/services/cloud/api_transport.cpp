// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/cloud/api_transport.h"

#include "app/services/cloud/http_session.h"
#include "shared/hex_digits.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace zentu {
namespace {

// A chunk-size line is a few hex digits and perhaps an extension; the line ending a chunk is
// empty. Anything longer is not a reply of this protocol.
constexpr qint64 kMaxChunkLineBytes = 4 * 1024;
// What libcurl reads from a connection at once.
constexpr long kReadBytes = 64 * 1024;

CURL* easyOf(void* handle) { return static_cast<CURL*>(handle); }

bool isTokenCharacter(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool isToken(const QByteArray& text) {
  return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenCharacter);
}

bool allDigits(const QByteArray& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The address as libcurl takes it: encoded, without a fragment or user info (a password in an
// address is not sent).
QByteArray curlAddress(const QUrl& url) {
  QUrl copy = url;
  if (copy.path().isEmpty()) copy.setPath(QStringLiteral("/"));
  return copy.toEncoded(QUrl::RemoveFragment | QUrl::RemoveUserInfo | QUrl::FullyEncoded);
}

// The CA certificates the process's default TLS configuration names, as PEM; empty when it
// names none, which leaves the system's store (as Qt's own sockets do).
QByteArray trustedCertificatesPem() {
  QByteArray pem;
  for (const QSslCertificate& certificate : QSslConfiguration::defaultConfiguration().caCertificates()) {
    pem += certificate.toPem();
  }
  return pem;
}

// libcurl refuses a few faults of a reply's head itself, before the line reaches _onHeader: its
// words for them, and the ones this exchange uses for the same faults when it finds them.
struct HeadFault {
  const char* curlWords;
  const char* text;
};
constexpr HeadFault kHeadFaults[] = {
    {"Invalid Content-Length", "the reply's length is not a number"},
    {"Header without colon", "the reply has a header line that is not a field"},
};

QString headFaultText(const QString& said) {
  for (const HeadFault& fault : kHeadFaults) {
    if (said.contains(QLatin1String(fault.curlWords))) return QLatin1String(fault.text);
  }
  return QStringLiteral("the reply breaks HTTP: ") + said;
}

bool isTlsFailure(CURLcode result) {
  switch (result) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

}  // namespace

HttpExchange::HttpExchange(HttpRequest request, std::shared_ptr<HttpSession> session)
    : _request(std::move(request)), _session(std::move(session)), _errorBuffer(CURL_ERROR_SIZE, '\0') {}

HttpExchange::~HttpExchange() {
  // Ending without a word: whoever destroys the exchange no longer waits for it.
  _onFinished = nullptr;
  if (!_finished) _fail(Failure::aborted, QStringLiteral("the exchange was dropped"));
  _release();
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
  if (!_session) _session = HttpSession::create();
  CURL* easy = curl_easy_init();
  if (!easy) {
    _fail(Failure::connection, QStringLiteral("the HTTP library could not start a request"));
    return;
  }
  _easy = easy;
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, _errorBuffer.data());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_URL, curlAddress(_request.url).constData());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are the caller's; none is followed here.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // HTTP/2 where the server offers it over TLS, else HTTP/1.1. A streaming receiver, whose
  // transfer is paused between turns (_onBody), stays on HTTP/1.1, where a paused transfer is
  // simply a socket left unread, and TCP holds the server back; a paused HTTP/2 stream shares
  // its connection and flow control with others.
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                   static_cast<long>(_request.bodySink ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_2TLS));
  // A request that may have an effect is never on a kept-alive connection: libcurl sends a
  // request again when such a connection turns out closed, and that must not happen to it.
  const bool mayRepeat = _request.method == "GET" || _request.method == "HEAD";
  if (!mayRepeat) {
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  }
  if (const std::optional<QByteArray> proxy = _session->proxy().proxyFor(_request.url)) {
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy->constData());
  }
  // A proxy's answer to CONNECT is not the reply.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (const QByteArray pem = trustedCertificatesPem(); !pem.isEmpty()) {
    curl_blob blob{const_cast<char*>(pem.constData()), static_cast<size_t>(pem.size()), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  }

  if (_request.method == "GET" && _request.body.isEmpty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (_request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, _request.method.constData());
  }
  if (_request.sendsContentLength || !_request.body.isEmpty()) {
    // Not copied: the request outlives the transfer.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(_request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, _request.body.constData());
  }
  curl_slist* headers = nullptr;
  bool hasAccept = false;
  bool hasContentType = false;
  for (const auto& [name, value] : _request.headers) {
    hasAccept = hasAccept || name.compare("accept", Qt::CaseInsensitive) == 0;
    hasContentType = hasContentType || name.compare("content-type", Qt::CaseInsensitive) == 0;
    headers = curl_slist_append(headers, (name + ": " + value).constData());
  }
  // Only what the caller gives is sent: libcurl's own Accept, its form Content-Type for a body
  // and its Expect for a large one are left out.
  if (!hasAccept) headers = curl_slist_append(headers, "Accept:");
  if (!hasContentType) headers = curl_slist_append(headers, "Content-Type:");
  headers = curl_slist_append(headers, "Expect:");
  _requestHeaders = headers;
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpExchange::_onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpExchange::_onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  // Reads of up to 64 KiB: a streaming receiver takes what one read brought each turn.
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReadBytes);
  // A chunked body comes as it was sent and is decoded here, so that a chunk announcing more
  // than the cap is refused at its size line, before any of it is read.
  curl_easy_setopt(easy, CURLOPT_HTTP_TRANSFER_DECODING, 0L);
  if (!_request.bodySink && _request.maxBodyBytes > 0) {
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(_request.maxBodyBytes));
  }

  if (!_session->add(easy, [this](CURLcode result) { _ended(result); })) {
    _fail(Failure::connection, QStringLiteral("the HTTP library could not start a request"));
  }
}

void HttpExchange::abort() {
  if (!_finished) _fail(Failure::aborted, QStringLiteral("the request was aborted"));
}

size_t HttpExchange::_onHeader(char* data, size_t size, size_t count, void* self) {
  auto* exchange = static_cast<HttpExchange*>(self);
  const size_t bytes = size * count;
  exchange->_replyStarted = true;
  exchange->_headBytes += static_cast<qint64>(bytes);
  if (exchange->_headBytes > kMaxHeadBytes) {
    exchange->_refuse(Failure::headTooLarge, QStringLiteral("a header section of more than %1 bytes").arg(kMaxHeadBytes));
    return 0;
  }
  return exchange->_headerLine(QByteArray(data, static_cast<qsizetype>(bytes))) ? bytes : 0;
}

size_t HttpExchange::_onBody(char* data, size_t size, size_t count, void* self) {
  auto* exchange = static_cast<HttpExchange*>(self);
  const size_t bytes = size * count;
  // A streaming receiver takes about one read (kReadBytes) a turn of the event loop, as from a
  // socket, so that what waits on it (progress, a stall watch) sees the body come in pieces;
  // libcurl keeps a piece it was told to hold and hands it over again once resumed.
  if (exchange->_request.bodySink && exchange->_takenThisTurn >= kReadBytes) {
    exchange->_paused = true;
    exchange->_takeNextPieceNextTurn();
    return CURL_WRITEFUNC_PAUSE;
  }
  if (!exchange->_bodyPiece(data, static_cast<qsizetype>(bytes))) return 0;
  if (exchange->_request.bodySink) {
    exchange->_takenThisTurn += static_cast<qint64>(bytes);
    exchange->_takeNextPieceNextTurn();
  }
  return bytes;
}

void HttpExchange::_takeNextPieceNextTurn() {
  if (_turnQueued) return;
  _turnQueued = true;
  QTimer::singleShot(0, &_context, [this] {
    _turnQueued = false;
    _takenThisTurn = 0;
    if (!_paused || _finished || !_easy) return;
    _paused = false;
    // Resuming hands over the piece libcurl held. When that piece is refused, libcurl reports
    // it here and leaves the transfer as it was, paused in all but name: no socket watched, no
    // timer. It is ended here, or it would wait for good.
    const CURLcode resumed = curl_easy_pause(easyOf(_easy), CURLPAUSE_CONT);
    if (resumed == CURLE_OK || _finished) return;
    if (_failure != Failure::none) {
      _fail(_failure, _errorText);
    } else {
      _fail(Failure::connection, QString::fromLatin1(curl_easy_strerror(resumed)));
    }
  });
}

bool HttpExchange::_headerLine(QByteArray line) {
  if (line.endsWith('\n')) line.chop(1);
  if (line.endsWith('\r')) line.chop(1);
  if (_stage == Stage::statusLine) return _statusLine(line);
  if (line.isEmpty()) return _endOfHead();
  return _fieldLine(line);
}

bool HttpExchange::_statusLine(const QByteArray& line) {
  // HTTP/1.x SP 3DIGIT [SP reason], or HTTP/2 SP 3DIGIT on a connection that speaks it.
  // libcurl asks for HTTP/2 only over TLS, so a plain connection that says it speaks it lies.
  long version = CURL_HTTP_VERSION_NONE;
  curl_easy_getinfo(easyOf(_easy), CURLINFO_HTTP_VERSION, &version);
  const bool http2 = version == CURL_HTTP_VERSION_2_0 && _request.url.scheme().toLower() == QStringLiteral("https") &&
                     line.startsWith("HTTP/2 ");
  const qsizetype codeAt = http2 ? 7 : 9;
  const bool versionKnown = http2 || line.startsWith("HTTP/1.1 ") || line.startsWith("HTTP/1.0 ");
  const QByteArray code = line.mid(codeAt, 3);
  if (!versionKnown || code.size() != 3 || !allDigits(code) || (line.size() > codeAt + 3 && line[codeAt + 3] != ' ') ||
      code[0] == '0') {
    return _refuse(Failure::notHttp, QStringLiteral("the reply's status line is not HTTP/1.1"));
  }
  _status = code.toInt();
  if (_status == 101) {
    return _refuse(Failure::notHttp, QStringLiteral("the reply switches protocols, which was not asked for"));
  }
  _headers.clear();
  _stage = Stage::headerLines;
  return true;
}

bool HttpExchange::_fieldLine(const QByteArray& line) {
  if (line.startsWith(' ') || line.startsWith('\t')) {
    // A field folded onto a further line continues the field before it.
    if (_headers.isEmpty()) {
      return _refuse(Failure::notHttp, QStringLiteral("the reply's header section starts with a folded line"));
    }
    _headers.last().second += ' ' + line.trimmed();
    return true;
  }
  const qsizetype colon = line.indexOf(':');
  const QByteArray name = colon < 0 ? QByteArray() : line.left(colon);
  if (!isToken(name)) return _refuse(Failure::notHttp, QStringLiteral("the reply has a header line that is not a field"));
  if (_headers.size() >= kMaxHeaderFields) {
    return _refuse(Failure::headTooLarge, QStringLiteral("more than %1 header fields").arg(kMaxHeaderFields));
  }
  _headers.append({name, line.mid(colon + 1).trimmed()});
  return true;
}

bool HttpExchange::_endOfHead() {
  if (_status >= 100 && _status < 200) {
    // An interim reply; the real one follows.
    _stage = Stage::statusLine;
    return true;
  }
  if (_request.headReceived && !_request.headReceived()) {
    return _refuse(Failure::aborted, QStringLiteral("the reply was refused"));
  }
  _stage = Stage::body;
  bool hasTransferEncoding = false;
  bool hasLength = false;
  QByteArray length;
  for (const auto& [name, value] : _headers) {
    if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) hasTransferEncoding = true;
    if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
      // Repeated fields (or a list in one) must all say the same.
      for (const QByteArray& part : value.split(',')) {
        const QByteArray trimmed = part.trimmed();
        if (hasLength && trimmed != length) return _refuse(Failure::notHttp, QStringLiteral("the reply states two lengths"));
        hasLength = true;
        length = trimmed;
      }
    }
  }
  if (_status == 204 || _status == 304 || _request.method == "HEAD") return true;
  if (hasTransferEncoding) {
    // The request asked for the body as it is; chunked is the one transfer coding taken.
    const QByteArray coding = header("transfer-encoding").trimmed().toLower();
    if (coding != "chunked") {
      return _refuse(Failure::notHttp, QStringLiteral("the reply's transfer coding \"%1\" is not supported")
                                         .arg(QString::fromLatin1(coding.left(64))));
    }
    _stage = Stage::chunkSize;
    return true;
  }
  if (hasLength) {
    if (length.isEmpty() || length.size() > 18 || !allDigits(length)) {
      return _refuse(Failure::notHttp, QStringLiteral("the reply's length is not a number"));
    }
    const qint64 announced = length.toLongLong();
    if (!_request.bodySink && announced > _request.maxBodyBytes) {
      return _refuse(Failure::bodyTooLarge, QStringLiteral("the reply announces %1 bytes").arg(announced));
    }
    // Room for the whole body at once, instead of growing (and copying) it step by step.
    if (!_request.bodySink) _body.reserve(static_cast<qsizetype>(announced));
  }
  return true;
}

bool HttpExchange::_bodyPiece(const char* data, qsizetype size) {
  if (_failure != Failure::none) return false;
  if (_stage == Stage::body) return _appendBody(data, size);
  return _chunkedPiece(data, size);
}

bool HttpExchange::_chunkedPiece(const char* data, qsizetype size) {
  qsizetype at = 0;
  QByteArray line;
  while (at < size) {
    switch (_stage) {
      case Stage::chunkSize:
        if (!_takeChunkLine(data, size, at, false, line)) return _failure == Failure::none;
        if (!_chunkSizeLine(line)) return false;
        break;
      case Stage::chunkData: {
        const qsizetype count = static_cast<qsizetype>(std::min<qint64>(_remaining, size - at));
        if (!_appendBody(data + at, count)) return false;
        at += count;
        _remaining -= count;
        if (_remaining == 0) _stage = Stage::chunkEnd;
        break;
      }
      case Stage::chunkEnd:
        if (!_takeChunkLine(data, size, at, false, line)) return _failure == Failure::none;
        if (!line.isEmpty()) {
          return _refuse(Failure::notHttp, QStringLiteral("a chunk of the reply is longer than its size says"));
        }
        _stage = Stage::chunkSize;
        break;
      case Stage::trailers:
        if (!_takeChunkLine(data, size, at, true, line)) return _failure == Failure::none;
        if (line.isEmpty()) _stage = Stage::done;
        break;
      default:
        // Bytes past the end of the reply: not ours to read.
        return true;
    }
  }
  return true;
}

bool HttpExchange::_takeChunkLine(const char* data, qsizetype size, qsizetype& at, bool countsAsHead,
                                  QByteArray& line) {
  const char* found = static_cast<const char*>(std::memchr(data + at, '\n', static_cast<size_t>(size - at)));
  const qsizetype end = found ? found - data : -1;
  const qsizetype taken = (end < 0 ? size : end + 1) - at;
  if (countsAsHead) _headBytes += taken;
  if ((countsAsHead ? _headBytes : _line.size() + taken) > (countsAsHead ? kMaxHeadBytes : kMaxChunkLineBytes)) {
    if (countsAsHead) {
      _refuse(Failure::headTooLarge, QStringLiteral("a header section of more than %1 bytes").arg(kMaxHeadBytes));
    } else {
      _refuse(Failure::notHttp, QStringLiteral("a chunk-size line of the reply is too long"));
    }
    return false;
  }
  _line.append(data + at, taken);
  at += taken;
  if (end < 0) return false;
  line = std::exchange(_line, {});
  line.chop(1);
  if (line.endsWith('\r')) line.chop(1);
  return true;
}

bool HttpExchange::_chunkSizeLine(const QByteArray& line) {
  const qsizetype extension = line.indexOf(';');
  const QByteArray digits = (extension < 0 ? line : line.left(extension)).trimmed();
  const bool hex = !digits.isEmpty() && digits.size() <= 15 &&
                   std::all_of(digits.begin(), digits.end(), [](char c) { return hexDigitValue(c) >= 0; });
  if (!hex) return _refuse(Failure::notHttp, QStringLiteral("the reply's chunk size is not a number"));
  _remaining = digits.toLongLong(nullptr, 16);
  if (_remaining == 0) {
    _stage = Stage::trailers;
    return true;
  }
  if (!_request.bodySink && _remaining > _request.maxBodyBytes - _body.size()) {
    return _refuse(Failure::bodyTooLarge, QStringLiteral("a chunk of the reply takes it past its cap"));
  }
  _stage = Stage::chunkData;
  return true;
}

bool HttpExchange::_appendBody(const char* data, qsizetype count) {
  if (count == 0) return true;
  if (_request.bodySink) {
    if (!_request.bodySink(data, count)) return _refuse(Failure::aborted, QStringLiteral("the body was refused"));
    return true;
  }
  // Never a byte past the cap is held.
  if (count > _request.maxBodyBytes - _body.size()) {
    return _refuse(Failure::bodyTooLarge, QStringLiteral("the reply brings more than its cap"));
  }
  // Room for the whole cap at once, the first time the body grows: growing step by step would
  // copy the body into a larger block and hold both, twice the cap at the end. The block is
  // address space; only what the body fills becomes memory.
  if (_body.capacity() < _body.size() + count) _body.reserve(static_cast<qsizetype>(_request.maxBodyBytes));
  _body.append(data, count);
  return true;
}

void HttpExchange::_ended(int code) {
  if (_finished) return;
  const auto result = static_cast<CURLcode>(code);
  // A transfer refused here ends with libcurl's write error; the refusal says why.
  if (_failure != Failure::none) {
    _finish();
    return;
  }
  const auto closedText = [this] {
    if (!_replyStarted) return QStringLiteral("the connection closed before the reply");
    if (_stage == Stage::statusLine || _stage == Stage::headerLines) {
      return QStringLiteral("the connection closed inside the reply's header section");
    }
    return QStringLiteral("the connection closed inside the reply's body");
  };
  if (result == CURLE_OK) {
    // libcurl takes a connection closed inside the head, or a chunked body closed before its
    // last chunk (which only this exchange decodes), as the end of the reply.
    if (_stage == Stage::body || _stage == Stage::done) {
      _finish();
    } else {
      _fail(Failure::connection, closedText());
    }
    return;
  }
  QString said = QString::fromLatin1(_errorBuffer.constData());
  if (said.isEmpty()) said = QString::fromLatin1(curl_easy_strerror(result));
  if (isTlsFailure(result)) {
    _fail(Failure::tls, said);
    return;
  }
  switch (result) {
    case CURLE_FILESIZE_EXCEEDED:
      _fail(Failure::bodyTooLarge, QStringLiteral("the reply announces more than %1 bytes").arg(_request.maxBodyBytes));
      return;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
      _fail(Failure::notHttp,
            _status == 0 ? QStringLiteral("the reply's status line is not HTTP/1.1: ") + said : headFaultText(said));
      return;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      _fail(Failure::connection, closedText());
      return;
    case CURLE_RECV_ERROR:
    case CURLE_OUT_OF_MEMORY:
      // libcurl holds a header line of at most about 100 KiB and refuses a longer one before it
      // ends (as out of memory); the section has passed kMaxHeadBytes by then.
      if (_replyStarted && (_stage == Stage::statusLine || _stage == Stage::headerLines) &&
          (result == CURLE_OUT_OF_MEMORY || said.contains(QStringLiteral("header"), Qt::CaseInsensitive))) {
        _fail(Failure::headTooLarge, QStringLiteral("a header section of more than %1 bytes").arg(kMaxHeadBytes));
        return;
      }
      _fail(Failure::connection, _replyStarted ? closedText() + QStringLiteral(" (") + said + u')' : said);
      return;
    default:
      _fail(Failure::connection, said);
      return;
  }
}

void HttpExchange::_release() {
  if (_easy) {
    if (_session) _session->remove(easyOf(_easy));
    curl_easy_cleanup(easyOf(_easy));
    _easy = nullptr;
  }
  if (_requestHeaders) {
    curl_slist_free_all(static_cast<curl_slist*>(_requestHeaders));
    _requestHeaders = nullptr;
  }
}

bool HttpExchange::_refuse(Failure failure, QString text) {
  if (_failure == Failure::none) {
    _failure = failure;
    _errorText = std::move(text);
  }
  return false;
}

void HttpExchange::_fail(Failure failure, QString text) {
  if (_finished) return;
  // Stopped first, so that nothing more of it arrives.
  if (_easy && _session) _session->remove(easyOf(_easy));
  _failure = failure;
  _errorText = std::move(text);
  _finish();
}

void HttpExchange::_finish() {
  if (_finished) return;
  _finished = true;
  _stage = Stage::done;
  _line.clear();
  if (_failure != Failure::none) {
    _body.clear();
  } else {
    _body.squeeze();
  }
  if (auto finished = std::exchange(_onFinished, nullptr)) finished();
}

}  // namespace zentu
