// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/opened_argument.h"

#include "shared/percent_decoding.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

namespace zentu {
namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// "scheme:" as RFC 3986 spells it, followed by "//": an address, not a file name. A file name may
// hold a ':' ("IMG 10:30.jpg"), so the "//" is asked for too.
bool isAddress(std::string_view argument) {
  const std::size_t colon = argument.find(':');
  if (colon == 0 || colon == std::string_view::npos || !argument.substr(colon + 1).starts_with("//")) return false;
  if (!std::isalpha(static_cast<unsigned char>(argument[0]))) return false;
  return std::all_of(argument.begin(), argument.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// The path of a "file:" address on this computer; none for another host or a bad escape.
std::optional<std::string> filePathOf(std::string_view address) {
  std::string_view rest = address.substr(5);  // after "file:"
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    const bool local = host.empty() || (host.size() == 9 && startsWithNoCase(host, "localhost"));
    if (!local) return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  // A query or fragment is not part of a file's name (a '?' or '#' in a name comes escaped).
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::optional<std::string> path = percentDecoded(rest, PlusSign::literal);
  if (!path || path->find('\0') != std::string::npos) return std::nullopt;
  return path;
}

std::string cleanAbsolute(const std::string& path) {
  std::string clean = std::filesystem::path(path).lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

}  // namespace

std::string openedArgument(std::string_view argument, std::string_view workingFolder) {
  if (argument.empty() || argument.starts_with("zentu://")) return std::string(argument);
  if (startsWithNoCase(argument, "file:")) {
    const std::optional<std::string> path = filePathOf(argument);
    return path ? cleanAbsolute(*path) : std::string(argument);
  }
  if (isAddress(argument)) return std::string(argument);
  if (argument.starts_with('/')) return cleanAbsolute(std::string(argument));
  // The folder it was typed in is unknown (gone meanwhile): the name cannot be placed.
  if (workingFolder.empty()) return std::string(argument);
  return cleanAbsolute(std::string(workingFolder) + "/" + std::string(argument));
}

}  // namespace zentu
