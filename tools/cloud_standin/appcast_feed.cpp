// SPDX-License-Identifier: GPL-3.0-or-later
#include "appcast_feed.h"

#include <stdexcept>

namespace zentu::standin {
namespace {

// Builds the update feed as RSS text from the releases set by configure(), escaping their text so
// that it cannot break the XML. One mutex guards the list and the malformed flag, so document()
// sees both from the same configuration.
std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string AppcastFeed::document() const {
  const std::lock_guard lock(_mutex);
  if (_malformed) return "<rss version=\"2.0\"><channel><item><version>1.0";
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\">\n<channel>\n<title>Zentu</title>\n";
  for (const Release& release : _releases) {
    xml += "<item><title>Zentu " + xmlEscaped(release.version) + "</title><version>" + xmlEscaped(release.version) +
           "</version><link>" + xmlEscaped(release.link) + "</link></item>\n";
  }
  return xml + "</channel>\n</rss>\n";
}

void AppcastFeed::configure(const nlohmann::json& body) {
  if (!body.is_object()) throw std::invalid_argument("expected an object");
  // Everything is read into locals first, so a wrong type or missing key throws before the feed
  // changes. A key left out means its default: {"malformed": true} also clears the releases.
  std::vector<Release> releases;
  bool malformed = false;
  if (body.contains("malformed")) malformed = body.at("malformed").get<bool>();
  if (body.contains("releases")) {
    for (const auto& entry : body.at("releases")) {
      releases.push_back({entry.at("version").get<std::string>(), entry.at("link").get<std::string>()});
    }
  }
  const std::lock_guard lock(_mutex);
  _releases = std::move(releases);
  _malformed = malformed;
}

void AppcastFeed::reset() {
  const std::lock_guard lock(_mutex);
  _releases.clear();
  _malformed = false;
}

}  // namespace zentu::standin
