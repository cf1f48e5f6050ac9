#include "app/models/api_models.h"

#include <nlohmann/json.hpp>

namespace zentu {
namespace {

QString requiredUserText(const model_json::Json& value, const char* key) {
  if (!value.is_object()) throw JsonTypeError(QStringLiteral("user record must be a JSON object"));
  const auto found = value.find(key);
  if (found == value.end() || !found->is_string()) {
    throw JsonTypeError(QStringLiteral("user member \"%1\" must be a text").arg(QLatin1String(key)));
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

model_json::Json UserPublic::toJson() const {
  model_json::Json json = model_json::Json::object();
  json["id"] = id.toStdString();
  json["email"] = email.toStdString();
  return json;
}

}  // namespace zentu
