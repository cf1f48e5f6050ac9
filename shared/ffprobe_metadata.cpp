#include "shared/ffprobe_metadata.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <regex>

namespace zentu {

namespace {

using Json = nlohmann::json;
using Tags = std::map<std::string, const Json*>;

std::string_view trimmed(std::string_view text) {
  const auto isBlank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The number text without a leading "+", which the standard parsers refuse; empty when a second
// sign follows it.
std::string_view withoutPlusSign(std::string_view text) {
  if (text.empty() || text.front() != '+') return text;
  text.remove_prefix(1);
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) return {};
  return text;
}

// A finite decimal number, surrounding blanks allowed ("12.5", "-90", "+1e3"); absent otherwise.
std::optional<double> parseDecimal(std::string_view text) {
  text = withoutPlusSign(trimmed(text));
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// A decimal integer, surrounding blanks and a sign allowed; "1920.0" is not one.
std::optional<std::int64_t> parseInteger(std::string_view text) {
  text = withoutPlusSign(trimmed(text));
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A JSON number as a double when it fits; absent for anything else.
std::optional<double> numberOf(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

std::optional<std::int64_t> _asInt(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) {
    const double number = value->get<double>();
    // Outside this range the truncation has no 64-bit value.
    if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(number));
  }
  if (value->is_string()) return parseInteger(value->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<std::string> _asTrimmedString(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view text = trimmed(value->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

const Json* member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::string lowerCased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Stream tags first, then container tags, so that the container's value wins for a name both
// carry; names are lower-cased because files spell them in any case.
Tags _mergedTags(const Json* format, const Json& stream) {
  Tags tags;
  const auto addAll = [&tags](const Json* holder) {
    if (holder == nullptr) return;
    const Json* inner = member(*holder, "tags");
    if (inner == nullptr || !inner->is_object()) return;
    for (auto it = inner->begin(); it != inner->end(); ++it) tags[lowerCased(it.key())] = &it.value();
  };
  addAll(&stream);
  addAll(format);
  return tags;
}

const Json* tag(const Tags& tags, const char* name) {
  const auto it = tags.find(name);
  return it == tags.end() ? nullptr : it->second;
}

// The first of the names that the file carries at all, whatever its value.
const Json* firstPresentTag(const Tags& tags, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (const Json* value = tag(tags, name)) return value;
  }
  return nullptr;
}

double _rotationOf(const Json& stream) {
  const Json* sideData = member(stream, "side_data_list");
  if (sideData != nullptr && sideData->is_array()) {
    for (const Json& entry : *sideData) {
      if (!entry.is_object()) continue;
      const Json* type = member(entry, "side_data_type");
      if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>() != "Display Matrix") continue;
      const Json* rotation = member(entry, "rotation");
      if (rotation == nullptr) continue;
      if (rotation->is_number()) return numberOf(*rotation).value_or(0);
      if (rotation->is_string()) return parseDecimal(rotation->get_ref<const std::string&>()).value_or(0);
    }
  }
  const Json* tags = member(stream, "tags");
  if (tags != nullptr && tags->is_object()) {
    const Json* rotate = member(*tags, "rotate");
    if (rotate != nullptr) {
      if (rotate->is_string()) return parseDecimal(rotate->get_ref<const std::string&>()).value_or(0);
      if (rotate->is_number()) return numberOf(*rotate).value_or(0);
    }
  }
  return 0;
}

// The duration text in seconds as milliseconds; "N/A", zero, negative and absurd values give none.
std::optional<std::int64_t> durationFrom(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto seconds = parseDecimal(value->get_ref<const std::string&>());
  if (!seconds || *seconds <= 0) return std::nullopt;
  const double ms = *seconds * 1000.0;
  if (ms >= 9.2e18) return std::nullopt;
  return std::llround(ms);
}

std::optional<VideoProbe> _fromProbeJson(const Json& probe) {
  if (!probe.is_object()) return std::nullopt;
  const Json* streams = member(probe, "streams");
  if (streams == nullptr || !streams->is_array()) return std::nullopt;
  const Json* video = nullptr;
  for (const Json& stream : *streams) {
    const Json* type = member(stream, "codec_type");
    if (type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "video") {
      video = &stream;
      break;
    }
  }
  if (video == nullptr) return std::nullopt;

  VideoProbe result;
  const auto width = _asInt(member(*video, "width"));
  const auto height = _asInt(member(*video, "height"));
  if (width && height) {
    const auto [shownWidth, shownHeight] = displayDimensions(*width, *height, _rotationOf(*video));
    result.displayWidth = shownWidth;
    result.displayHeight = shownHeight;
  }

  const Json* format = member(probe, "format");
  if (format != nullptr && !format->is_object()) format = nullptr;
  const Tags tags = _mergedTags(format, *video);

  const Json* formatDuration = format != nullptr ? member(*format, "duration") : nullptr;
  result.durationMs = durationFrom(formatDuration != nullptr ? formatDuration : member(*video, "duration"));

  if (const Json* created = tag(tags, "creation_time"); created != nullptr && created->is_string()) {
    result.creationTime = creationTimeFromTag(created->get_ref<const std::string&>());
  }

  const Json* location =
      firstPresentTag(tags, {"com.apple.quicktime.location.iso6709", "location", "location-eng"});
  if (location != nullptr && location->is_string()) {
    if (const auto position = parseIso6709(location->get_ref<const std::string&>())) {
      result.latitude = position->latitude;
      result.longitude = position->longitude;
      result.altitude = position->altitude;
    }
  }

  result.make = _asTrimmedString(firstPresentTag(tags, {"com.apple.quicktime.make", "make"}));
  result.model = _asTrimmedString(firstPresentTag(tags, {"com.apple.quicktime.model", "model"}));
  return result;
}

}  // namespace

std::optional<Iso6709Position> parseIso6709(std::string_view text) {
  static const std::regex pattern(
      R"(^([+-]\d+(?:\.\d+)?)([+-]\d+(?:\.\d+)?)([+-]\d+(?:\.\d+)?)?(?:CRS[^/]*)?/?$)");
  const std::string candidate(trimmed(text));
  std::smatch match;
  if (!std::regex_match(candidate, match, pattern)) return std::nullopt;
  const auto latitude = parseDecimal(match.str(1));
  const auto longitude = parseDecimal(match.str(2));
  if (!latitude || !longitude) return std::nullopt;
  if (std::fabs(*latitude) > 90 || std::fabs(*longitude) > 180) return std::nullopt;
  Iso6709Position position{*latitude, *longitude, std::nullopt};
  if (match[3].matched) position.altitude = parseDecimal(match.str(3));
  return position;
}

std::pair<std::int64_t, std::int64_t> displayDimensions(std::int64_t width, std::int64_t height, double rotation) {
  if (!std::isfinite(rotation)) return {width, height};
  // std::round rounds halves away from zero; the modulo is taken on the double so that no
  // rotation value can overflow an integer.
  double degrees = std::fmod(std::round(rotation), 360.0);
  if (degrees < 0) degrees += 360.0;
  if (degrees == 90.0 || degrees == 270.0) return {height, width};
  return {width, height};
}

std::optional<std::int64_t> creationTimeFromTag(std::string_view text) {
  // ISO 8601 as files write it: date, optional time with fraction, optional "Z" or offset.
  static const std::regex pattern(
      R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)");
  const std::string candidate(trimmed(text));
  std::smatch match;
  if (!std::regex_match(candidate, match, pattern)) return std::nullopt;

  const auto number = [&match](int group) -> int {
    return match[group].matched ? static_cast<int>(parseInteger(match.str(group)).value_or(0)) : 0;
  };
  const int yearValue = number(1);
  if (yearValue <= 1980) return std::nullopt;
  const int hour = number(4), minute = number(5), second = number(6);
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;

  using namespace std::chrono;
  const year_month_day date{year{yearValue}, month{static_cast<unsigned>(number(2))},
                            day{static_cast<unsigned>(number(3))}};
  if (!date.ok()) return std::nullopt;

  std::int64_t seconds = sys_days{date}.time_since_epoch().count() * 86'400LL + hour * 3600LL + minute * 60LL + second;
  if (match[9].matched) {
    const int offsetHours = number(10), offsetMinutes = number(11);
    if (offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
    const std::int64_t offset = offsetHours * 3600LL + offsetMinutes * 60LL;
    seconds += match.str(9) == "-" ? offset : -offset;
  }
  // The fraction is below one second and the year is past 1980, so truncating milliseconds to
  // whole seconds leaves the seconds as they are.
  return seconds;
}

std::optional<VideoProbe> videoProbeFromJson(std::string_view jsonText) {
  const Json probe = Json::parse(jsonText.begin(), jsonText.end(), nullptr, /*allow_exceptions=*/false);
  if (probe.is_discarded()) return std::nullopt;
  try {
    return _fromProbeJson(probe);
  } catch (const Json::exception&) {
    // A value of an unexpected kind that slipped past the checks: the probe says nothing usable.
    return std::nullopt;
  }
}

}  // namespace zentu
