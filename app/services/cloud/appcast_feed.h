// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The appcast feed that announces new versions: an RSS 2.0 document whose channel holds one
// item per release, each with the release's version text ("1.2.0+85": dotted numbers, then
// the build number after a plus) in a <version> element and the page that offers it in <link>.
//
//   <rss version="2.0"><channel><title>Zentu</title>
//     <item><title>Zentu 1.2.0</title><version>1.2.0+85</version>
//           <link>https://example.org/zentu/1.2.0</link></item>
//   </channel></rss>

#include <QByteArray>
#include <QString>

#include <compare>
#include <optional>
#include <stdexcept>
#include <vector>

namespace zentu {

class AppcastError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "1.2.0+85": the dotted numbers, then the build number (0 when absent), which may be followed
// by ".<commit>" ("0.1.0+637.aad8d2b"). Missing trailing numbers count as 0, so "1.2" equals "1.2.0".
struct ReleaseVersion {
  std::vector<qint64> numbers;
  qint64 build = 0;

  static std::optional<ReleaseVersion> parse(const QString& text);
  std::strong_ordering operator<=>(const ReleaseVersion& other) const;
  bool operator==(const ReleaseVersion& other) const { return (*this <=> other) == 0; }
};

struct AppcastItem {
  QString versionText;
  ReleaseVersion version;
  QString link;
};

// The feed's items in document order. Throws AppcastError when the document is not such a feed
// (not XML, no rss/channel, an item without a readable version or without an http(s) link).
std::vector<AppcastItem> parseAppcast(const QByteArray& document);

// The newest item newer than `running`, none when there is none.
std::optional<AppcastItem> newestUpdate(const std::vector<AppcastItem>& items, const ReleaseVersion& running);

}  // namespace zentu
