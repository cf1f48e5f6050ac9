// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/cloud/appcast_feed.h"

#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>

namespace zentu {

// Reads release versions and the feed that lists them, and picks the release to offer.
// parseAppcast walks the XML once, gathers each item's version and link, and checks both when the
// item closes; one bad item fails the whole feed. ReleaseVersion::parse splits at the plus and
// then at the dots, so "0.1.0+637.aad8d2b" gives the numbers 0, 1, 0 and build 637. newestUpdate
// relies on the ordering defined here.
std::optional<ReleaseVersion> ReleaseVersion::parse(const QString& text) {
  const QString trimmed = text.trimmed();
  const qsizetype plus = trimmed.indexOf(QLatin1Char('+'));
  const QString dotted = plus < 0 ? trimmed : trimmed.left(plus);
  ReleaseVersion version;
  if (plus >= 0) {
    // The build number may be followed by ".<commit>" (a build of the repository names it).
    const QString build = trimmed.mid(plus + 1).section(QLatin1Char('.'), 0, 0);
    // Nothing after the plus makes the version unreadable, and so does a build number too large
    // for toLongLong.
    bool ok = !build.isEmpty() && std::all_of(build.begin(), build.end(), [](QChar c) { return c.isDigit(); });
    if (ok) version.build = build.toLongLong(&ok);
    if (!ok || version.build < 0) return std::nullopt;
  }
  if (dotted.isEmpty()) return std::nullopt;
  for (const QString& part : dotted.split(QLatin1Char('.'))) {
    bool ok = false;
    const qint64 number = part.toLongLong(&ok);
    // Digits only: toLongLong would take "+1" or " 1".
    if (!ok || number < 0 || part.isEmpty() || !std::all_of(part.begin(), part.end(), [](QChar c) { return c.isDigit(); })) {
      return std::nullopt;
    }
    version.numbers.push_back(number);
  }
  return version;
}

// The build decides only when the dotted numbers tie: "1.2+90" is above "1.2.0+85", but "1.2.1+1"
// is above both.
std::strong_ordering ReleaseVersion::operator<=>(const ReleaseVersion& other) const {
  const std::size_t count = std::max(numbers.size(), other.numbers.size());
  for (std::size_t i = 0; i < count; ++i) {
    const qint64 mine = i < numbers.size() ? numbers[i] : 0;
    const qint64 theirs = i < other.numbers.size() ? other.numbers[i] : 0;
    if (mine != theirs) return mine <=> theirs;
  }
  return build <=> other.build;
}

std::vector<AppcastItem> parseAppcast(const QByteArray& document) {
  QXmlStreamReader xml(document);
  std::vector<AppcastItem> items;
  bool sawRss = false;
  bool sawChannel = false;
  std::optional<AppcastItem> item;
  QString versionText;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      // This is a view into the reader, so it must not be used once readElementText() has moved
      // on.
      const auto name = xml.name();
      if (name == QLatin1String("rss")) {
        sawRss = true;
      } else if (name == QLatin1String("channel") && sawRss) {
        sawChannel = true;
      } else if (name == QLatin1String("item") && sawChannel) {
        item.emplace();
        // Without this, an item lacking a version would take over the one of the item before it.
        versionText.clear();
      } else if (item && name == QLatin1String("version")) {
        versionText = xml.readElementText();
      } else if (item && name == QLatin1String("link")) {
        item->link = xml.readElementText().trimmed();
      }
    } else if (xml.isEndElement() && xml.name() == QLatin1String("item") && item) {
      const auto version = ReleaseVersion::parse(versionText);
      if (!version) throw AppcastError("an appcast item has no readable version");
      const QUrl link(item->link, QUrl::StrictMode);
      if (!link.isValid() || (link.scheme() != QLatin1String("https") && link.scheme() != QLatin1String("http")) ||
          link.host().isEmpty()) {
        throw AppcastError("an appcast item has no web link");
      }
      item->versionText = versionText.trimmed();
      item->version = *version;
      items.push_back(std::move(*item));
      // With no open item, a version or link outside items, such as the channel's own link, is
      // ignored.
      item.reset();
    }
  }
  // An XML error also ends the loop through atEnd(), so it is checked before the result counts;
  // items read up to then are dropped.
  if (xml.hasError()) throw AppcastError("the appcast is not well-formed XML: " + xml.errorString().toStdString());
  if (!sawChannel) throw AppcastError("the document is not an appcast (no rss channel)");
  return items;
}

std::optional<AppcastItem> newestUpdate(const std::vector<AppcastItem>& items, const ReleaseVersion& running) {
  std::optional<AppcastItem> newest;
  for (const AppcastItem& item : items) {
    // Strictly greater on both sides: the running version itself is never offered, and of two
    // equal items the first in the feed stays.
    if (item.version > running && (!newest || item.version > newest->version)) newest = item;
  }
  return newest;
}

}  // namespace zentu
