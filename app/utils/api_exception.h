// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The failures of a cloud call. Every failure the service or the network causes reaches the
// caller as one of the ApiException kinds below; callers decide from the kind whether a retry
// makes sense (server, rate limit and network failures are worth one, the others are not).
//
// Texts never carry request bodies or headers, so passwords, tokens and reset codes cannot
// leak into logs through them; a service text that echoes what was sent has every secret of the
// request replaced by "***" before it becomes a text.

#include <QString>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace zentu {

class ApiException : public std::runtime_error {
 public:
  enum class Kind { network, server, badRequest, auth, rateLimit, cloudNotEnabled };

  const QString& message() const { return _message; }
  // The HTTP status; absent for network failures and for a call made without a session.
  std::optional<int> statusCode() const { return _statusCode; }
  Kind kind() const { return _kind; }

  // "ApiNetworkException" and so on.
  static QString kindName(Kind kind) {
    switch (kind) {
      case Kind::network:
        return QStringLiteral("ApiNetworkException");
      case Kind::server:
        return QStringLiteral("ApiServerException");
      case Kind::badRequest:
        return QStringLiteral("ApiBadRequestException");
      case Kind::auth:
        return QStringLiteral("ApiAuthException");
      case Kind::rateLimit:
        return QStringLiteral("ApiRateLimitException");
      case Kind::cloudNotEnabled:
        return QStringLiteral("ApiCloudNotEnabledException");
    }
    return QStringLiteral("ApiException");
  }

  // The form callers write into their log lines: "ApiServerException(500): detail", with
  // "null" in place of an absent status.
  QString toString() const { return QString::fromStdString(what()); }

  // True for the kinds a caller may retry: server, rate limit and network.
  bool isTransient() const { return _kind == Kind::server || _kind == Kind::rateLimit || _kind == Kind::network; }

 protected:
  ApiException(Kind kind, QString message, std::optional<int> statusCode)
      : std::runtime_error(textForm(kind, message, statusCode)),
        _kind(kind),
        _message(std::move(message)),
        _statusCode(statusCode) {}

 private:
  static std::string textForm(Kind kind, const QString& message, std::optional<int> statusCode) {
    const QString status = statusCode ? QString::number(*statusCode) : QStringLiteral("null");
    return (kindName(kind) + u'(' + status + QStringLiteral("): ") + message).toStdString();
  }

  Kind _kind;
  QString _message;
  std::optional<int> _statusCode;
};

// The request timed out, the connection failed, TLS failed, or the HTTP client gave up.
class ApiNetworkException final : public ApiException {
 public:
  explicit ApiNetworkException(QString message) : ApiException(Kind::network, std::move(message), std::nullopt) {}
};

// A 5xx (or any other status outside 2xx and 4xx), or a 2xx whose body is not a JSON object.
class ApiServerException final : public ApiException {
 public:
  ApiServerException(QString message, int statusCode) : ApiException(Kind::server, std::move(message), statusCode) {}
};

// A 4xx other than 401 and 429, and a 403 that is not the cloud-not-enabled refusal.
class ApiBadRequestException final : public ApiException {
 public:
  ApiBadRequestException(QString message, int statusCode)
      : ApiException(Kind::badRequest, std::move(message), statusCode) {}
};

// A 401, or a call that needs a session made while there is none (no status then).
class ApiAuthException final : public ApiException {
 public:
  ApiAuthException(QString message, std::optional<int> statusCode)
      : ApiException(Kind::auth, std::move(message), statusCode) {}
};

// A 429, with the delay the server asked for when it gave one in whole seconds, bounded to
// 0..kLongestRetryAfter.
class ApiRateLimitException final : public ApiException {
 public:
  // The longest delay a reply can ask for: two hours, the longest wait any caller of this client
  // honours (the caption controller bounds its own wait to 300..7,200 s). A longer or absurd
  // value is taken as this bound, so no caller converts a huge number into a duration.
  static constexpr std::chrono::seconds kLongestRetryAfter{7'200};

  ApiRateLimitException(QString message, std::optional<std::chrono::seconds> retryAfter)
      : ApiException(Kind::rateLimit, std::move(message), 429), _retryAfter(retryAfter) {}
  std::optional<std::chrono::seconds> retryAfter() const { return _retryAfter; }

 private:
  std::optional<std::chrono::seconds> _retryAfter;
};

// A 403 saying that the account's cloud mode is off.
class ApiCloudNotEnabledException final : public ApiException {
 public:
  ApiCloudNotEnabledException() : ApiException(Kind::cloudNotEnabled, QStringLiteral("cloud_not_enabled"), 403) {}
};

// A client configured with a service address it must not talk to (plain http to another
// computer, say); raised when the client is made, before anything is sent.
class ApiConfigurationError final : public std::invalid_argument {
 public:
  explicit ApiConfigurationError(const QString& message) : std::invalid_argument(message.toStdString()) {}
};

// An endpoint operation called with arguments the service would refuse; raised before the
// session is asked for and before anything is sent. Not an ApiException: it is a caller's bug.
class ApiArgumentError final : public std::invalid_argument {
 public:
  ApiArgumentError(QString name, QString message, QString value)
      : std::invalid_argument((QStringLiteral("Invalid argument (") + name + QStringLiteral("): ") + message +
                               QStringLiteral(": ") + value)
                                  .toStdString()),
        _name(std::move(name)),
        _message(std::move(message)),
        _value(std::move(value)) {}

  const QString& name() const { return _name; }
  const QString& message() const { return _message; }
  // The offending value in text form (for a count, the count).
  const QString& value() const { return _value; }

 private:
  QString _name;
  QString _message;
  QString _value;
};

}  // namespace zentu
