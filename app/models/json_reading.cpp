// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/models/json_reading.h"

#include <nlohmann/json.hpp>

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

std::optional<QString> strictText(const Json& object, std::string_view key) {
  std::optional<std::string> text = json_reading::strictText(object, key);
  if (!text) return std::nullopt;
  return QString::fromStdString(*text);
}

std::optional<QString> textForm(const Json& value) {
  std::optional<std::string> text = json_reading::textForm(value);
  if (!text) return std::nullopt;
  return QString::fromStdString(*text);
}

std::optional<qint64> truncatedInteger(const Json& value) { return json_reading::truncatedInteger(value); }

std::optional<qint64> parseInteger(const QString& text) { return json_reading::parseInteger(text.toStdString()); }

std::optional<double> parseReal(const QString& text) { return json_reading::parseReal(text.toStdString()); }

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
