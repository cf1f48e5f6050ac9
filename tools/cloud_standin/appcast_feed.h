// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The update feed the stand-in serves at /appcast/linux.xml: an RSS appcast with one item per
// release offered. By default it offers none (every program is up to date); with test controls,
// POST /_test/appcast sets what it offers: {"releases": [{"version": "1.2.0+85", "link":
// "https://..."}]}, or {"malformed": true} for a document that is not an appcast. DELETE
// returns to the default.

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace zentu::standin {

class AppcastFeed {
 public:
  static constexpr const char* kPath = "/appcast/linux.xml";

  // The document served now.
  std::string document() const;
  // Throws std::invalid_argument for a request body of another shape.
  void configure(const nlohmann::json& body);
  void reset();

 private:
  struct Release {
    std::string version;
    std::string link;
  };
  mutable std::mutex _mutex;
  std::vector<Release> _releases;
  bool _malformed = false;
};

}  // namespace zentu::standin
