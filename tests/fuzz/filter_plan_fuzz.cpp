// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes as a query plan or its filters, as the decomposition reply carries them. The
// reader may refuse them with JsonFormatError or JsonTypeError; a plan it reads must be written
// out in a form that reads back to the same written form.

#include "fuzz_entries.h"

#include "app/models/json_reading.h"
#include "shared/query/query_plan_json.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace zentu::fuzz {
namespace {

using model_json::Json;

// Reads a document with `read`, writes what it read with `write`, and reads and writes that again.
template <typename Read, typename Write>
void readAndWriteBack(const Json& document, Read read, Write write) {
  Json written;
  try {
    written = write(read(document));
  } catch (const JsonFormatError&) {
    return;
  } catch (const JsonTypeError&) {
    return;
  }
  // What the plan writes is what it keeps; reading that back must keep it unchanged.
  if (written.is_null()) written = Json::object();
  Json rewritten;
  try {
    rewritten = write(read(written));
  } catch (const std::exception&) {
    brokenPromise("a written plan that does not read back");
  }
  if (rewritten.is_null()) rewritten = Json::object();
  if (rewritten != written) brokenPromise("a written plan that reads back to another");
}

}  // namespace

int filterPlans(const std::uint8_t* data, std::size_t size) {
  Json document;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (model_json::parseOutside(text, document) != model_json::ParseFailure::none) return 0;
  readAndWriteBack(document, query::planFromJson, query::planToJson);
  readAndWriteBack(document, query::filtersFromJson, query::filtersToJson);
  // The filters as the plan's member, too, where the decomposition reply carries them.
  readAndWriteBack(Json{{"structured_filters", document}}, query::planFromJson, query::planToJson);
  return 0;
}

}  // namespace zentu::fuzz

#ifdef ZENTU_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zentu::fuzz::filterPlans(data, size);
}
#endif
