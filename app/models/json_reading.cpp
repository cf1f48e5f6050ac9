#include "app/models/json_reading.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace zentu::model_json {

const Json& member(const Json& value, std::string_view key) {
  static const Json kNull;
  if (!value.is_object()) return kNull;
  const auto found = value.find(std::string(key));
  return found == value.end() ? kNull : *found;
}

std::optional<QString> strictText(const Json& object, std::string_view key) {
  const Json& value = member(object, key);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) {
    throw JsonTypeError(QStringLiteral("\"%1\" must be a text or null, not %2")
                            .arg(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())),
                                 QString::fromUtf8(value.type_name())));
  }
  return toQString(value);
}

std::optional<QString> textForm(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return toQString(value);
  return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<qint64> truncatedInteger(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto unsignedValue = value.get<std::uint64_t>();
    if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
    return static_cast<qint64>(unsignedValue);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (!value.is_number_float()) return std::nullopt;
  const double real = std::trunc(value.get<double>());
  // -2^63 is exact as a double; 2^63 is the first value that no longer fits.
  constexpr double kLowest = -9223372036854775808.0;
  constexpr double kBeyond = 9223372036854775808.0;
  if (!std::isfinite(real) || real < kLowest || real >= kBeyond) return std::nullopt;
  return static_cast<qint64>(real);
}

std::optional<qint64> parseInteger(const QString& text) {
  std::string digits = text.trimmed().toStdString();
  // from_chars takes a minus sign but no plus sign.
  if (!digits.empty() && digits.front() == '+') {
    digits.erase(0, 1);
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) return std::nullopt;
  }
  if (digits.empty()) return std::nullopt;
  qint64 value = 0;
  const char* end = digits.data() + digits.size();
  const auto [last, error] = std::from_chars(digits.data(), end, value, 10);
  if (error != std::errc() || last != end) return std::nullopt;
  return value;
}

std::optional<double> parseReal(const QString& text) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

QString toQString(const Json& textValue) { return QString::fromStdString(textValue.get_ref<const std::string&>()); }

Json textValue(const QString& text) { return text.toStdString(); }

}  // namespace zentu::model_json
