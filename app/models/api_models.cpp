// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/models/api_models.h"

#include <nlohmann/json.hpp>

namespace zentu {
namespace {

// Turns the signed-in user's record into JSON and back. Both readers rely on requiredUserText,
// which throws JsonTypeError for a missing or non-text member but accepts an empty text. fromJson
// lets that error through, while fromStored answers nothing for it, as it does for text that fails
// to parse.
QString requiredUserText(const model_json::Json& value, const char* key) {
  if (!value.is_object()) throw JsonTypeError("user record must be a JSON object");
  const auto found = value.find(key);
  if (found == value.end() || !found->is_string()) {
    throw JsonTypeError(QStringLiteral("user member \"%1\" must be a text").arg(QLatin1String(key)).toStdString());
  }
  return QString::fromStdString(found->get<std::string>());
}

}  // namespace

UserPublic UserPublic::fromJson(const model_json::Json& value) {
  UserPublic user;
  user.id = requiredUserText(value, "id");
  user.email = requiredUserText(value, "email");
  return user;
}

std::optional<UserPublic> UserPublic::fromStored(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  model_json::Json json;
  // The view borrows the bytes of utf8, which therefore has to be a named local that lives through
  // the parse.
  if (model_json::parseOutside(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), json) !=
          model_json::ParseFailure::none ||
      !json.is_object()) {
    return std::nullopt;
  }
  try {
    return fromJson(json);
  } catch (const JsonTypeError&) {
    return std::nullopt;
  }
}

model_json::Json UserPublic::toJson() const {
  model_json::Json json = model_json::Json::object();
  json["id"] = id.toStdString();
  json["email"] = email.toStdString();
  return json;
}

}  // namespace zentu
