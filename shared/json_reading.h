// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What readers of JSON from outside share without the UI toolkit: the two failures a reader
// reports and the tolerant conversions of single values. Documents are nlohmann::ordered_json:
// whole numbers stay exact 64-bit integers and objects keep the order their keys were written in.

#include "shared/json_depth.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zentu {

// A document that lacks something its reader cannot do without.
class JsonFormatError : public std::runtime_error {
 public:
  explicit JsonFormatError(const std::string& message) : std::runtime_error(message) {}
};

// A field whose value is of a kind its reader never accepts, such as a number where a text belongs.
class JsonTypeError : public std::runtime_error {
 public:
  explicit JsonTypeError(const std::string& message) : std::runtime_error(message) {}
};

namespace json_reading {

using Json = nlohmann::ordered_json;

// The member `key` of an object; null when the key is missing or `value` is not an object.
const Json& member(const Json& value, std::string_view key);

// A text or null read strictly: the text, absent for null or a missing key; any other kind
// throws JsonTypeError naming the key.
std::optional<std::string> strictText(const Json& object, std::string_view key);

// Whether the arrays and objects of `value` nest no deeper than `maxNesting` (a scalar: 0, [] and
// {"a":1}: 1). Walks the value without recursion.
bool nestsWithin(const Json& value, int maxNesting = kMaxJsonNesting);

// A value's text form: a text as it is, anything else as its compact JSON (5 gives "5",
// true gives "true"); absent for null. A value nested deeper than kMaxJsonNesting throws
// JsonFormatError instead of being written out.
std::optional<std::string> textForm(const Json& value);

// A number as a whole number, truncated toward zero. Absent for a value that is not a number
// and for a number outside the signed 64-bit range (converting such a value would be undefined).
std::optional<std::int64_t> truncatedInteger(const Json& value);

// A UTF-8 text parsed as a whole decimal number (white space around it and a sign allowed);
// absent when it is not one or does not fit in 64 bits.
std::optional<std::int64_t> parseInteger(std::string_view text);

// A UTF-8 text parsed as a finite real number in decimal notation (white space around it and a
// sign allowed); absent otherwise.
std::optional<double> parseReal(std::string_view text);

}  // namespace json_reading
}  // namespace zentu
