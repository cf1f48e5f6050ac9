// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The values that travel on the channels between the host program and the application: null,
// booleans, 32- and 64-bit integers, doubles, UTF-8 text, byte strings, lists and maps whose
// keys are values themselves (the channels use text keys).

#include "engine/binary_messenger.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zentu::engine {

class EncodableValue;

// A total order over values, so that any decoded key (a NaN among them) can sit in a map: values
// of different kinds order by kind, doubles by their bits, containers element by element.
struct EncodableValueLess {
  bool operator()(const EncodableValue& a, const EncodableValue& b) const;
};

using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue, EncodableValueLess>;

using EncodableVariant = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string, Bytes,
                                      EncodableList, EncodableMap>;

class EncodableValue : public EncodableVariant {
 public:
  using EncodableVariant::EncodableVariant;
  EncodableValue() = default;
  // Text, not a boolean.
  EncodableValue(const char* text) : EncodableVariant(std::string(text)) {}  // NOLINT(google-explicit-constructor)

  bool isNull() const { return std::holds_alternative<std::monostate>(*this); }

  template <typename T>
  const T* getIf() const {
    return std::get_if<T>(this);
  }
  // Either integer kind, widened.
  std::optional<std::int64_t> asInt64() const;
  // The text, when the value is text.
  const std::string* asString() const { return getIf<std::string>(); }
  // The entry under a text key, when the value is a map holding it.
  const EncodableValue* find(const std::string& key) const;
};

// Equal kinds and equal contents; doubles compare as numbers (so NaN is not equal to itself).
inline bool operator==(const EncodableValue& a, const EncodableValue& b) {
  return static_cast<const EncodableVariant&>(a) == static_cast<const EncodableVariant&>(b);
}

}  // namespace zentu::engine
