#include "engine/channels/encodable_value.h"

#include <algorithm>
#include <bit>

namespace zentu::engine {
namespace {

struct KindLess {
  // Same kind on both sides: only called from operator() below.
  template <typename T>
  bool operator()(const T& a, const T& b) const {
    if constexpr (std::is_same_v<T, std::monostate>) {
      return false;
    } else if constexpr (std::is_same_v<T, double>) {
      return std::bit_cast<std::uint64_t>(a) < std::bit_cast<std::uint64_t>(b);
    } else if constexpr (std::is_same_v<T, EncodableList>) {
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), EncodableValueLess{});
    } else if constexpr (std::is_same_v<T, EncodableMap>) {
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        const EncodableValueLess less;
        if (less(x.first, y.first)) return true;
        if (less(y.first, x.first)) return false;
        return less(x.second, y.second);
      });
    } else {
      return a < b;
    }
  }
};

}  // namespace

bool EncodableValueLess::operator()(const EncodableValue& a, const EncodableValue& b) const {
  if (a.index() != b.index()) return a.index() < b.index();
  return std::visit(
      [&b](const auto& left) {
        using T = std::decay_t<decltype(left)>;
        return KindLess{}(left, std::get<T>(b));
      },
      static_cast<const EncodableVariant&>(a));
}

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
