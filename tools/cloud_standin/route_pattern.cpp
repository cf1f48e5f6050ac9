// SPDX-License-Identifier: GPL-3.0-or-later
#include "route_pattern.h"

#include <algorithm>
#include <stdexcept>

namespace zentu::standin {
namespace {

constexpr std::string_view kCapture = "([^/]+)";

// The text between the slashes; a path of n slashes has n + 1 segments, empty ones included.
std::vector<std::string_view> segmentsOf(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      segments.push_back(path.substr(start));
      return segments;
    }
    segments.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

}  // namespace

RoutePattern::RoutePattern(std::string_view pattern) {
  // The capture holds a slash of its own, so segments are cut after recognising it.
  std::size_t start = 0;
  while (true) {
    std::size_t end = 0;
    if (pattern.substr(start).starts_with(kCapture)) {
      end = start + kCapture.size();
      _segments.emplace_back(std::nullopt);
    } else {
      end = std::min(pattern.find('/', start), pattern.size());
      const std::string_view segment = pattern.substr(start, end - start);
      if (segment.find_first_of("()[]{}*+?.\\^$|") != std::string_view::npos) {
        throw std::invalid_argument("route pattern segment is neither literal nor a capture: " + std::string(segment));
      }
      _segments.emplace_back(std::string(segment));
    }
    if (end == pattern.size()) return;
    if (pattern[end] != '/') {
      throw std::invalid_argument("route pattern capture is followed by more text: " + std::string(pattern));
    }
    start = end + 1;
  }
}

std::optional<std::vector<std::string>> RoutePattern::match(std::string_view path) const {
  // Counting the slashes first keeps a long path from being split when it cannot match.
  std::size_t slashes = 0;
  for (const char c : path) slashes += c == '/' ? 1 : 0;
  if (slashes + 1 != _segments.size()) return std::nullopt;
  const std::vector<std::string_view> segments = segmentsOf(path);
  std::vector<std::string> captures;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (_segments[i]) {
      if (segments[i] != *_segments[i]) return std::nullopt;
    } else {
      if (segments[i].empty()) return std::nullopt;
      captures.emplace_back(segments[i]);
    }
  }
  return captures;
}

}  // namespace zentu::standin
