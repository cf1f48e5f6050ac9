// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes as JSON kept as text and read back: the file hashes of a stored assistant
// search and the signed-in user of the session store. Their readers never fail; what they read
// must survive being written and read again.

#include "fuzz_entries.h"

#include "app/models/api_models.h"
#include "app/models/json_reading.h"

#include <nlohmann/json.hpp>

namespace zentu::fuzz {

int storedJson(const std::uint8_t* data, std::size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  const std::vector<QString> texts = model_json::storedTextList(text);
  model_json::Json list = model_json::Json::array();
  for (const QString& element : texts) list.push_back(model_json::textValue(element));
  if (model_json::storedTextList(QString::fromStdString(list.dump())) != texts) {
    brokenPromise("a stored text list that reads back to another");
  }

  if (const std::optional<UserPublic> user = UserPublic::fromStored(text)) {
    if (UserPublic::fromStored(QString::fromStdString(user->toJson().dump())) != user) {
      brokenPromise("a stored user that reads back to another");
    }
  }
  return 0;
}

}  // namespace zentu::fuzz

#ifdef ZENTU_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zentu::fuzz::storedJson(data, size);
}
#endif
