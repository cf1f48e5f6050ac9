// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/json_reading.h"

#include "shared/unicode_text.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace zentu::json_reading {
namespace {

// `text` without the Unicode white space at either end.
std::string_view trimmedWhiteSpace(std::string_view text) {
  // Starting crossed over, the two bounds stay so when nothing but white space is found, which
  // gives the empty result. For "  a " they end as 2 and 3.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = decodeUtf8(text, at);
    // A malformed byte counts as content, so it is kept and makes a number parse fail.
    if (!step.valid || !isUnicodeWhiteSpace(step.codePoint)) {
      begin = std::min(begin, at);
      end = at + step.length;
    }
    at += step.length;
  }
  return begin >= end ? std::string_view() : text.substr(begin, end - begin);
}

// A leading plus sign dropped, as from_chars takes only a minus; empty when a second sign follows.
std::string_view withoutPlus(std::string_view text) {
  if (text.empty() || text.front() != '+') return text;
  text.remove_prefix(1);
  // Without this, "+-5" would be read as -5.
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) return {};
  return text;
}

}  // namespace

const Json& member(const Json& value, std::string_view key) {
  // Static, so that the returned reference outlives the call. A found member belongs to `value`
  // and lives no longer than it does.
  static const Json kNull;
  if (!value.is_object()) return kNull;
  const auto found = value.find(std::string(key));
  return found == value.end() ? kNull : *found;
}

std::optional<std::string> strictText(const Json& object, std::string_view key) {
  const Json& value = member(object, key);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) {
    throw JsonTypeError("\"" + std::string(key) + "\" must be a text or null, not " + value.type_name());
  }
  return value.get<std::string>();
}

bool nestsWithin(const Json& value, int maxNesting) {
  // Iterative on purpose: this is the walk that guards the recursive ones.
  std::vector<std::pair<const Json*, int>> pending{{&value, 0}};
  while (!pending.empty()) {
    // Copied, not referenced, because pop_back destroys the entry.
    const auto [current, depth] = pending.back();
    pending.pop_back();
    if (!current->is_structured()) continue;
    // `depth` counts the containers around this one. With a limit of 1, the inner array of [[]]
    // has depth 1 and is refused.
    if (depth >= maxNesting) return false;
    for (const Json& child : *current) {
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
  }
  return true;
}

std::optional<std::string> textForm(const Json& value) {
  if (value.is_null()) return std::nullopt;
  // Returned directly, as dump would put quotes around it.
  if (value.is_string()) return value.get<std::string>();
  // dump recurses once per level.
  if (!nestsWithin(value)) {
    throw JsonFormatError("a value is nested deeper than " + std::to_string(kMaxJsonNesting) + " levels");
  }
  // Malformed UTF-8 in a nested text becomes U+FFFD, where the default handler would throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::int64_t> truncatedInteger(const Json& value) {
  // Tested first, because is_number_integer is true for unsigned values too and reading a large
  // one as signed would wrap.
  if (value.is_number_unsigned()) {
    const auto unsignedValue = value.get<std::uint64_t>();
    if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(unsignedValue);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (!value.is_number_float()) return std::nullopt;
  const double real = std::trunc(value.get<double>());
  // -2^63 is exact as a double; 2^63 is the first value that no longer fits.
  constexpr double kLowest = -9223372036854775808.0;
  constexpr double kBeyond = 9223372036854775808.0;
  // NaN passes both comparisons, so isfinite has to catch it.
  if (!std::isfinite(real) || real < kLowest || real >= kBeyond) return std::nullopt;
  return static_cast<std::int64_t>(real);
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
  const std::string_view digits = withoutPlus(trimmedWhiteSpace(text));
  // Covers blank text as well as the doubled sign that withoutPlus turns into an empty one.
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [last, error] = std::from_chars(digits.data(), end, value, 10);
  // from_chars stops at the first character it cannot use, so "12a" is only refused by comparing
  // `last` with the end. A number too large for 64 bits comes back as an error.
  if (error != std::errc() || last != end) return std::nullopt;
  return value;
}

std::optional<double> parseReal(std::string_view text) {
  const std::string_view number = withoutPlus(trimmedWhiteSpace(text));
  if (number.empty()) return std::nullopt;
  double value = 0;
  const char* end = number.data() + number.size();
  const auto [last, error] = std::from_chars(number.data(), end, value, std::chars_format::general);
  // from_chars also accepts "inf" and "nan", which isfinite turns away.
  if (error != std::errc() || last != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace zentu::json_reading
