// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/utils/platform_dimensions.h"

#include <QRegularExpression>

namespace zentu::platform_dimensions {

namespace {
// A run too long for an int, such as 99999999999, gives none instead of a wrapped number.
std::optional<int> toInt(const QString& digits) {
  bool ok = false;
  const int value = digits.toInt(&ok);
  if (!ok) return std::nullopt;
  return value;
}
}  // namespace

// The match stops at the first non-digit, so "14.5.1" gives 14; digits inside a leading word would
// count too.
std::optional<int> firstMajor(const QString& text) {
  static const QRegularExpression digits(QStringLiteral("[0-9]+"));
  const QRegularExpressionMatch match = digits.match(text);
  if (!match.hasMatch()) return std::nullopt;
  return toInt(match.captured(0));
}

// The parentheses and the word Build must be there exactly, with at least one space before the
// digits; the capture leaves out everything but the number.
std::optional<int> buildNumber(const QString& text) {
  static const QRegularExpression build(QStringLiteral("\\(Build\\s+([0-9]+)\\)"));
  const QRegularExpressionMatch match = build.match(text);
  if (!match.hasMatch()) return std::nullopt;
  return toInt(match.captured(1));
}

namespace {

// Text without a usable number still lands in a bucket of its own platform, for example "iOS
// (unknown)".
QString withMajor(const QString& prefix, const QString& text) {
  const std::optional<int> major = firstMajor(text);
  return major ? prefix + QLatin1Char(' ') + QString::number(*major) : prefix + QStringLiteral(" (unknown)");
}

// The release pattern wants digits straight after "Windows", so "Windows Server 2022" would end up
// as unknown without the server pattern. The server's number is passed on as text and needs no
// range check.
QString windowsBucket(const QString& text) {
  static const QRegularExpression server(QStringLiteral("Windows\\s+Server\\s+([0-9]+)"));
  static const QRegularExpression release(QStringLiteral("Windows\\s+([0-9]+)"));
  if (const QRegularExpressionMatch match = server.match(text); match.hasMatch()) {
    return QStringLiteral("Windows Server ") + match.captured(1);
  }
  const QRegularExpressionMatch match = release.match(text);
  bool ok = false;
  // Without a match ok stays false, so missing digits and digits that overflow an int both take
  // the unknown branch below.
  const int number = match.hasMatch() ? match.captured(1).toInt(&ok) : 0;
  if (!ok) return QStringLiteral("Windows (unknown)");
  // Windows 11 still calls itself release 10; only its build number tells them apart.
  if (number == 10 && buildNumber(text).value_or(0) >= 22000) {
    // "Windows 10 (Build 22631)" becomes Windows 11, while build 19045 stays Windows 10. A text
    // with no readable build counts as 0 and so stays Windows 10 as well.
    return QStringLiteral("Windows 11");
  }
  return QStringLiteral("Windows ") + QString::number(number);
}

}  // namespace

// Platform names are compared case-sensitively, and one not listed gives "unknown". Blank text
// gives "unknown" before the platform is looked at, so even Linux, whose bucket ignores the text,
// needs some.
QString bucketOsVersion(const QString& platform, const QString& versionText) {
  const QString text = versionText.trimmed();
  if (text.isEmpty()) return QStringLiteral("unknown");
  if (platform == QLatin1String("windows")) return windowsBucket(text);
  if (platform == QLatin1String("macOS")) return withMajor(QStringLiteral("macOS"), text);
  if (platform == QLatin1String("iOS")) return withMajor(QStringLiteral("iOS"), text);
  if (platform == QLatin1String("android")) return withMajor(QStringLiteral("Android"), text);
  if (platform == QLatin1String("linux")) return QStringLiteral("Linux");
  return QStringLiteral("unknown");
}

}  // namespace zentu::platform_dimensions
