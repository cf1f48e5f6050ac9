// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/ffprobe_metadata.h"

#include "shared/json_depth.h"

#include "shared/ascii_space.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>

namespace zentu {

namespace {

using Json = nlohmann::json;
using Tags = std::map<std::string, const Json*>;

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
  text = withoutPlusSign(trimAsciiSpace(text));
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// A decimal integer, surrounding blanks and a sign allowed; "1920.0" is not one.
std::optional<std::int64_t> parseInteger(std::string_view text) {
  text = withoutPlusSign(trimAsciiSpace(text));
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
  const std::string_view text = trimAsciiSpace(value->get_ref<const std::string&>());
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

// Square pixels unless the stream names another shape.
SampleAspectRatio _sampleAspectRatioOf(const Json& stream) {
  const Json* text = member(stream, "sample_aspect_ratio");
  if (text == nullptr || !text->is_string()) return {};
  return parseSampleAspectRatio(text->get_ref<const std::string&>()).value_or(SampleAspectRatio{});
}

// The duration text in seconds as milliseconds; "N/A", zero (also once rounded to milliseconds),
// negative and absurd values give none.
std::optional<std::int64_t> durationFrom(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto seconds = parseDecimal(value->get_ref<const std::string&>());
  if (!seconds || *seconds <= 0) return std::nullopt;
  const double ms = *seconds * 1000.0;
  if (ms >= 9.2e18) return std::nullopt;
  const std::int64_t rounded = std::llround(ms);
  if (rounded <= 0) return std::nullopt;
  return rounded;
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
    const auto [shownWidth, shownHeight] =
        displayDimensions(*width, *height, _rotationOf(*video), _sampleAspectRatioOf(*video));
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
  if (const Json* local = tag(tags, "com.apple.quicktime.creationdate"); local != nullptr && local->is_string()) {
    if (const auto time = localCreationTimeFromTag(local->get_ref<const std::string&>())) {
      result.localCreationTime = time->wallClock;
      // A file that lost its "creation_time" still says when it was recorded.
      if (!result.creationTime) result.creationTime = time->utc;
    }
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

constexpr std::size_t kNoMatch = std::string_view::npos;

// The last year and the last second (9999-12-31 23:59:59 UTC) a creation time may have.
constexpr int kLastYear = 9999;
constexpr std::int64_t kLastSecond = 253'402'300'799;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// How many digits follow from `at` on.
std::size_t digitRun(std::string_view text, std::size_t at) {
  std::size_t end = std::min(at, text.size());
  while (end < text.size() && isDigit(text[end])) ++end;
  return end - std::min(at, text.size());
}

// The end of "[+-]digits[.digits]" starting at `at`, or kNoMatch (also for `at` kNoMatch).
std::size_t signedDecimalEnd(std::string_view text, std::size_t at) {
  if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return kNoMatch;
  const std::size_t whole = digitRun(text, at + 1);
  if (whole == 0) return kNoMatch;
  std::size_t end = at + 1 + whole;
  if (end < text.size() && text[end] == '.') {
    const std::size_t fraction = digitRun(text, end + 1);
    if (fraction > 0) end += 1 + fraction;
  }
  return end;
}

// The pieces of an ISO 8601 date-time after its year; fields not written are 0.
struct IsoDateTime {
  std::size_t yearEnd = 0;
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int offsetSign = 0;  // +1 or -1 with an offset, 0 without one ("Z" included)
  int offsetHours = 0, offsetMinutes = 0;
};

// Reads "[-]MM[-]DD[(T| )hh[[:]mm[[:]ss[(.|,)fraction]]][ ?(Z|z|(+|-)hh[[:]mm])]]" from
// `at` to the end of the text; absent when the rest does not have that form.
std::optional<IsoDateTime> isoDateTimeAfterYear(std::string_view text, std::size_t at) {
  IsoDateTime result;
  result.yearEnd = at;
  const auto peek = [&](char c) { return at < text.size() && text[at] == c; };
  const auto twoDigits = [&](int& into) {
    if (digitRun(text, at) < 2) return false;
    into = (text[at] - '0') * 10 + (text[at + 1] - '0');
    at += 2;
    return true;
  };
  // An optional separator and two digits; true when the pair is absent or read, false when the
  // separator is written without its digits.
  const auto optionalPair = [&](int& into, char separator, bool& present) {
    present = false;
    if (peek(separator)) {
      ++at;
      present = true;
      return twoDigits(into);
    }
    if (digitRun(text, at) == 0) return true;
    present = true;
    return twoDigits(into);
  };

  if (peek('-')) ++at;
  if (!twoDigits(result.month)) return std::nullopt;
  if (peek('-')) ++at;
  if (!twoDigits(result.day)) return std::nullopt;
  if (at == text.size()) return result;
  if (!peek('T') && !peek(' ')) return std::nullopt;
  ++at;
  if (!twoDigits(result.hour)) return std::nullopt;
  bool hasMinute = false;
  if (!optionalPair(result.minute, ':', hasMinute)) return std::nullopt;
  if (hasMinute) {
    bool hasSecond = false;
    if (!optionalPair(result.second, ':', hasSecond)) return std::nullopt;
    if (hasSecond && (peek('.') || peek(','))) {
      const std::size_t fraction = digitRun(text, at + 1);
      if (fraction == 0) return std::nullopt;
      at += 1 + fraction;
    }
  }
  if (at == text.size()) return result;
  if (peek(' ')) ++at;
  if (peek('Z') || peek('z')) {
    ++at;
  } else if (peek('+') || peek('-')) {
    result.offsetSign = peek('-') ? -1 : 1;
    ++at;
    if (!twoDigits(result.offsetHours)) return std::nullopt;
    bool hasMinutes = false;
    if (!optionalPair(result.offsetMinutes, ':', hasMinutes)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  return result;
}

}  // namespace

std::optional<Iso6709Position> parseIso6709(std::string_view text) {
  // "<latitude><longitude>[<altitude>][CRS<anything but '/'>][/]": each number a sign, digits
  // and an optional fraction. Read by hand: a tag can be of any length.
  text = trimAsciiSpace(text);
  const std::size_t latitudeEnd = signedDecimalEnd(text, 0);
  const std::size_t longitudeEnd = signedDecimalEnd(text, latitudeEnd);
  if (longitudeEnd == kNoMatch) return std::nullopt;
  std::size_t at = longitudeEnd;
  std::optional<std::string_view> altitudeText;
  if (const std::size_t altitudeEnd = signedDecimalEnd(text, at); altitudeEnd != kNoMatch) {
    altitudeText = text.substr(at, altitudeEnd - at);
    at = altitudeEnd;
  }
  if (text.substr(at).starts_with("CRS")) at = std::min(text.find('/', at + 3), text.size());
  if (at < text.size() && text[at] == '/') ++at;
  if (at != text.size()) return std::nullopt;

  const auto latitude = parseDecimal(text.substr(0, latitudeEnd));
  const auto longitude = parseDecimal(text.substr(latitudeEnd, longitudeEnd - latitudeEnd));
  if (!latitude || !longitude) return std::nullopt;
  if (std::fabs(*latitude) > 90 || std::fabs(*longitude) > 180) return std::nullopt;
  Iso6709Position position{*latitude, *longitude, std::nullopt};
  if (altitudeText) position.altitude = parseDecimal(*altitudeText);
  return position;
}

std::optional<SampleAspectRatio> parseSampleAspectRatio(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto num = parseInteger(text.substr(0, colon));
  const auto den = parseInteger(text.substr(colon + 1));
  constexpr std::int64_t kLargest = std::numeric_limits<std::int32_t>::max();
  if (!num || !den || *num < 1 || *den < 1 || *num > kLargest || *den > kLargest) return std::nullopt;
  return SampleAspectRatio{*num, *den};
}

std::pair<std::int64_t, std::int64_t> displayDimensions(std::int64_t width, std::int64_t height, double rotation,
                                                        SampleAspectRatio pixel) {
  if (pixel.num > 0 && pixel.den > 0 && pixel.num != pixel.den) {
    const bool wide = pixel.num > pixel.den;
    std::int64_t& side = wide ? width : height;
    const double stretched =
        std::round(static_cast<double>(side) * static_cast<double>(wide ? pixel.num : pixel.den) /
                   static_cast<double>(wide ? pixel.den : pixel.num));
    if (std::fabs(stretched) < 9.2e18) side = static_cast<std::int64_t>(stretched);
  }
  if (!std::isfinite(rotation)) return {width, height};
  // std::round rounds halves away from zero; the modulo is taken on the double so that no
  // rotation value can overflow an integer.
  double degrees = std::fmod(std::round(rotation), 360.0);
  if (degrees < 0) degrees += 360.0;
  if (degrees == 90.0 || degrees == 270.0) return {height, width};
  return {width, height};
}

namespace {

// A tag's date-time as written: its reading in Unix seconds as if UTC, and its offset from UTC in
// seconds when it names one ("Z" names none).
struct TagTime {
  std::int64_t reading = 0;
  std::optional<std::int64_t> offset;
};

std::optional<TagTime> tagTimeFrom(std::string_view text) {
  text = trimAsciiSpace(text);
  // The year takes as many digits as leave a date and time that read, trying six first.
  const std::size_t signLength = !text.empty() && (text.front() == '+' || text.front() == '-') ? 1 : 0;
  std::optional<IsoDateTime> parsed;
  for (std::size_t yearLength = 6; yearLength >= 4 && !parsed; --yearLength) {
    if (digitRun(text, signLength) >= yearLength) parsed = isoDateTimeAfterYear(text, signLength + yearLength);
  }
  if (!parsed) return std::nullopt;
  const int yearValue = static_cast<int>(parseInteger(text.substr(0, parsed->yearEnd)).value_or(0));
  // Past 9999 the date leaves what calendars and the stored texts of dates hold (and the
  // calendar type below keeps only 16 bits of a year).
  if (yearValue <= 1980 || yearValue > kLastYear) return std::nullopt;
  if (parsed->hour > 23 || parsed->minute > 59 || parsed->second > 59) return std::nullopt;

  using namespace std::chrono;
  const year_month_day date{year{yearValue}, month{static_cast<unsigned>(parsed->month)},
                            day{static_cast<unsigned>(parsed->day)}};
  if (!date.ok()) return std::nullopt;

  // The fraction is below one second and the year is past 1980, so truncating milliseconds to
  // whole seconds leaves the seconds as they are.
  TagTime time;
  time.reading = sys_days{date}.time_since_epoch().count() * 86'400LL + parsed->hour * 3600LL +
                 parsed->minute * 60LL + parsed->second;
  if (parsed->offsetSign != 0) {
    if (parsed->offsetHours > 23 || parsed->offsetMinutes > 59) return std::nullopt;
    time.offset = parsed->offsetSign * (parsed->offsetHours * 3600LL + parsed->offsetMinutes * 60LL);
  }
  return time;
}

}  // namespace

std::optional<std::int64_t> creationTimeFromTag(std::string_view text) {
  const std::optional<TagTime> time = tagTimeFrom(text);
  if (!time) return std::nullopt;
  const std::int64_t seconds = time->reading - time->offset.value_or(0);
  if (seconds > kLastSecond) return std::nullopt;
  return seconds;
}

std::optional<LocalCreationTime> localCreationTimeFromTag(std::string_view text) {
  const std::optional<TagTime> time = tagTimeFrom(text);
  if (!time || !time->offset) return std::nullopt;
  const std::int64_t utc = time->reading - *time->offset;
  if (utc > kLastSecond) return std::nullopt;
  return LocalCreationTime{time->reading, utc};
}

std::optional<VideoProbe> videoProbeFromJson(std::string_view jsonText) {
  if (!jsonTextNestsWithin(jsonText)) return std::nullopt;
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
