#pragma once

// What the record types share for reading the JSON that the cloud service sends: the two
// failures a reader reports and the small conversions between JSON values and Qt text.
//
// Documents are held as nlohmann::ordered_json: whole numbers are kept as exact 64-bit integers
// (never through a double, so perceptual hashes keep every bit) and objects keep the order in
// which their keys were written.

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <stdexcept>
#include <string_view>

namespace zentu {

// A document that lacks something its reader cannot do without.
class JsonFormatError : public std::runtime_error {
 public:
  explicit JsonFormatError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// A field whose value is of a kind its reader never accepts, such as a number where a text belongs.
class JsonTypeError : public std::runtime_error {
 public:
  explicit JsonTypeError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

namespace model_json {

using Json = nlohmann::ordered_json;

// The member `key` of an object; null when the key is missing or `value` is not an object.
const Json& member(const Json& value, std::string_view key);

// A text or null read strictly: the text, absent for null or a missing key; any other kind
// throws JsonTypeError naming the key.
std::optional<QString> strictText(const Json& object, std::string_view key);

// A value's text form: a text as it is, anything else as its compact JSON (5 gives "5",
// true gives "true"); absent for null.
std::optional<QString> textForm(const Json& value);

// A number as a whole number, truncated toward zero. Absent for a value that is not a number
// and for a number outside the signed 64-bit range (converting such a value would be undefined).
std::optional<qint64> truncatedInteger(const Json& value);

// A text parsed as a whole decimal number (surrounding white space and a sign allowed);
// absent when it is not one or does not fit in 64 bits.
std::optional<qint64> parseInteger(const QString& text);

// A text parsed as a finite real number; absent otherwise.
std::optional<double> parseReal(const QString& text);

QString toQString(const Json& textValue);
Json textValue(const QString& text);

}  // namespace model_json
}  // namespace zentu
