#include "app/models/json_reading.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zentu::model_json {
namespace {

// Builds the document from the parser's events. Members are appended to their object directly;
// a key already present is found through a hash index once the object has grown past a few
// members, so no member costs more than constant time. The nesting is counted as it opens, so
// a document that nests too deeply stops the parse at the first level too many.
class DocumentBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit DocumentBuilder(int maxNesting) : _maxNesting(maxNesting) {}

  bool null() { return _place(Json(nullptr)) != nullptr; }
  bool boolean(bool value) { return _place(Json(value)) != nullptr; }
  bool number_integer(number_integer_t value) { return _place(Json(value)) != nullptr; }
  bool number_unsigned(number_unsigned_t value) { return _place(Json(value)) != nullptr; }
  bool number_float(number_float_t value, const string_t&) { return _place(Json(value)) != nullptr; }
  bool string(string_t& value) { return _place(Json(std::move(value))) != nullptr; }
  bool binary(binary_t&) { return false; }  // JSON text has no binary values

  bool start_object(std::size_t) { return _open(Json::object()); }
  bool start_array(std::size_t) { return _open(Json::array()); }
  bool end_object() { return _close(); }
  bool end_array() { return _close(); }

  bool key(string_t& name) {
    Frame& frame = _frames.back();
    auto& members = frame.value->get_ref<Json::object_t&>();
    // The vector under the ordered map: appending to it skips the map's own linear search.
    auto& list = static_cast<Json::object_t::Container&>(members);
    std::size_t at = list.size();
    if (list.size() < kIndexFrom) {
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].first == name) {
          at = i;
          break;
        }
      }
    } else {
      if (frame.index.empty()) {
        for (std::size_t i = 0; i < list.size(); ++i) frame.index.emplace(list[i].first, i);
      }
      at = frame.index.try_emplace(name, list.size()).first->second;
    }
    if (at == list.size()) {
      list.emplace_back(std::move(name), Json());
    } else {
      list[at].second = Json();
    }
    frame.pending = &list[at].second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool tooDeep() const { return _tooDeep; }
  Json take() { return std::move(_root); }

 private:
  static constexpr std::size_t kIndexFrom = 16;

  struct Frame {
    Json* value = nullptr;
    Json* pending = nullptr;  // the member whose value comes next (objects only)
    std::unordered_map<std::string, std::size_t> index;
  };

  // Stores a value where the document expects the next one. Addresses kept in _frames stay
  // valid: a container only grows while it is the innermost open one.
  Json* _place(Json value) {
    if (_frames.empty()) {
      _root = std::move(value);
      return &_root;
    }
    Frame& frame = _frames.back();
    if (frame.value->is_array()) {
      auto& elements = frame.value->get_ref<Json::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    Json* slot = std::exchange(frame.pending, nullptr);
    if (!slot) return nullptr;
    *slot = std::move(value);
    return slot;
  }

  bool _open(Json container) {
    if (static_cast<int>(_frames.size()) >= _maxNesting) {
      _tooDeep = true;
      return false;
    }
    Json* placed = _place(std::move(container));
    if (!placed) return false;
    _frames.push_back(Frame{placed, nullptr, {}});
    return true;
  }

  bool _close() {
    if (_frames.empty()) return false;
    _frames.pop_back();
    return true;
  }

  int _maxNesting;
  bool _tooDeep = false;
  Json _root;
  std::vector<Frame> _frames;
};

}  // namespace

ParseFailure parseOutside(std::string_view utf8, Json& document, int maxNesting) {
  DocumentBuilder builder(maxNesting);
  const bool parsed = Json::sax_parse(utf8.begin(), utf8.end(), &builder, Json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  document = Json();
  if (builder.tooDeep()) return ParseFailure::tooDeep;
  if (!parsed) return ParseFailure::notJson;
  document = builder.take();
  return ParseFailure::none;
}

QString failureText(ParseFailure failure, int maxNesting) {
  switch (failure) {
    case ParseFailure::none:
      return QString();
    case ParseFailure::notJson:
      return QStringLiteral("not JSON");
    case ParseFailure::tooDeep:
      return QStringLiteral("nested deeper than %1 levels").arg(maxNesting);
  }
  return QString();
}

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

bool nestsWithin(const Json& value, int maxNesting) {
  // Iterative on purpose: this is the walk that guards the recursive ones.
  std::vector<std::pair<const Json*, int>> pending{{&value, 0}};
  while (!pending.empty()) {
    const auto [current, depth] = pending.back();
    pending.pop_back();
    if (!current->is_structured()) continue;
    if (depth >= maxNesting) return false;
    for (const Json& child : *current) {
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
  }
  return true;
}

std::optional<QString> textForm(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return toQString(value);
  // dump recurses once per level.
  if (!nestsWithin(value)) {
    throw JsonFormatError(QStringLiteral("a value is %1").arg(failureText(ParseFailure::tooDeep)));
  }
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

std::vector<QString> storedTextList(const QString& text) {
  std::vector<QString> texts;
  if (text.isEmpty()) return texts;
  const QByteArray utf8 = text.toUtf8();
  Json list;
  if (parseOutside(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), list) != ParseFailure::none ||
      !list.is_array()) {
    return texts;
  }
  for (const Json& element : list) {
    if (element.is_string()) texts.push_back(toQString(element));
  }
  return texts;
}

QString toQString(const Json& textValue) { return QString::fromStdString(textValue.get_ref<const std::string&>()); }

Json textValue(const QString& text) { return text.toStdString(); }

}  // namespace zentu::model_json
