// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/channels/encodable_value.h"

#include <bit>

namespace zentu::engine {
namespace {

// Three-way, so that a container's elements are each compared once: a less-than applied both ways
// per element doubles the work at every level of nesting, and a key nested 60 lists deep would
// take longer than the age of the universe.
int compare(const EncodableValue& a, const EncodableValue& b);

template <typename T>
int compareOrdered(const T& a, const T& b) {
  if (a < b) return -1;
  return b < a ? 1 : 0;
}

template <typename Range, typename ElementCompare>
int compareElements(const Range& a, const Range& b, ElementCompare elements) {
  auto left = a.begin();
  auto right = b.begin();
  for (; left != a.end() && right != b.end(); ++left, ++right) {
    if (const int order = elements(*left, *right); order != 0) return order;
  }
  if (left == a.end()) return right == b.end() ? 0 : -1;
  return 1;
}

struct KindCompare {
  // Same kind on both sides: only called from compare() below.
  template <typename T>
  int operator()(const T& a, const T& b) const {
    if constexpr (std::is_same_v<T, std::monostate>) {
      return 0;
    } else if constexpr (std::is_same_v<T, double>) {
      return compareOrdered(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(b));
    } else if constexpr (std::is_same_v<T, EncodableList>) {
      return compareElements(a, b, [](const EncodableValue& x, const EncodableValue& y) { return compare(x, y); });
    } else if constexpr (std::is_same_v<T, EncodableMap>) {
      return compareElements(a, b, [](const auto& x, const auto& y) {
        const int keys = compare(x.first, y.first);
        return keys != 0 ? keys : compare(x.second, y.second);
      });
    } else {
      return compareOrdered(a, b);
    }
  }
};

int compare(const EncodableValue& a, const EncodableValue& b) {
  if (a.index() != b.index()) return a.index() < b.index() ? -1 : 1;
  return std::visit(
      [&b](const auto& left) {
        using T = std::decay_t<decltype(left)>;
        return KindCompare{}(left, std::get<T>(b));
      },
      static_cast<const EncodableVariant&>(a));
}

}  // namespace

bool EncodableValueLess::operator()(const EncodableValue& a, const EncodableValue& b) const { return compare(a, b) < 0; }

std::optional<std::int64_t> EncodableValue::asInt64() const {
  if (const auto* small = getIf<std::int32_t>()) return *small;
  if (const auto* large = getIf<std::int64_t>()) return *large;
  return std::nullopt;
}

const EncodableValue* EncodableValue::find(const std::string& key) const {
  const auto* map = getIf<EncodableMap>();
  if (map == nullptr) return nullptr;
  const auto it = map->find(EncodableValue(key));
  return it == map->end() ? nullptr : &it->second;
}

}  // namespace zentu::engine
