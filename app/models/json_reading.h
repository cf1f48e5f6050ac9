// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the record types share for reading the JSON that the cloud service sends: the two
// failures a reader reports (shared/json_reading.h) and the small conversions between JSON
// values and Qt text, over the shared readers.
//
// Documents are held as nlohmann::ordered_json: whole numbers are kept as exact 64-bit integers
// (never through a double, so perceptual hashes keep every bit) and objects keep the order in
// which their keys were written.
//
// Every JSON text that comes from outside the process (a reply of the cloud service, a value
// read back from the database or the keyring, a token's claims, a message of another device)
// is read with parseOutside, never with Json::parse: see there.

#include "shared/json_reading.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace zentu {

namespace model_json {

using Json = nlohmann::ordered_json;

// How deeply arrays and objects may nest in JSON from outside: the bound of every reader.
inline constexpr int kMaxNesting = kMaxJsonNesting;

enum class ParseFailure {
  none,
  notJson,  // not one complete JSON value (also invalid UTF-8, a number beyond a double)
  tooDeep,  // arrays and objects nested deeper than allowed
};

// Parses JSON text from outside in time linear in its length, refusing a document nested
// deeper than `maxNesting` before any of it is walked. On success `document` holds the value;
// on failure it is null. Objects keep their members in the order written; a key written twice
// keeps its first place and its last value. (Json::parse itself looks up every member of an
// ordered object among those before it, which makes a reply with many members take seconds.)
ParseFailure parseOutside(std::string_view utf8, Json& document, int maxNesting = kMaxNesting);

// The failure's text, "not JSON" or "nested deeper than 64 levels", for messages.
QString failureText(ParseFailure failure, int maxNesting = kMaxNesting);

// The member `key` of an object; null when the key is missing or `value` is not an object.
using json_reading::member;

// A text or null read strictly: the text, absent for null or a missing key; any other kind
// throws JsonTypeError naming the key.
std::optional<QString> strictText(const Json& object, std::string_view key);

// Whether the arrays and objects of `value` nest no deeper than `maxNesting` (a scalar: 0, [] and
// {"a":1}: 1). Walks the value without recursion.
using json_reading::nestsWithin;

// A value's text form: a text as it is, anything else as its compact JSON (5 gives "5",
// true gives "true"); absent for null. A value nested deeper than kMaxNesting throws
// JsonFormatError instead of being written out.
std::optional<QString> textForm(const Json& value);

// A number as a whole number, truncated toward zero. Absent for a value that is not a number
// and for a number outside the signed 64-bit range (converting such a value would be undefined).
std::optional<qint64> truncatedInteger(const Json& value);

// A text parsed as a whole decimal number (surrounding white space and a sign allowed);
// absent when it is not one or does not fit in 64 bits.
std::optional<qint64> parseInteger(const QString& text);

// A text parsed as a finite real number; absent otherwise.
std::optional<double> parseReal(const QString& text);

// The text elements of a JSON list kept as text (a column of the database, say); other
// elements are skipped, and anything but a list, also text that is not JSON, gives none.
std::vector<QString> storedTextList(const QString& text);

QString toQString(const Json& textValue);
Json textValue(const QString& text);

}  // namespace model_json
}  // namespace zentu
