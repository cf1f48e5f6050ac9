// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What stages derive from the library's names (folded names, the words of each name, the
// vocabulary a slip of the pen is matched against), built once per parser instead of once per
// query. A parser keeps one context for many queries, and folding thousands of city, people and
// trip names for each query cost milliseconds on the UI thread where the lookups cost
// microseconds.
//
// Each kind of index is built at the first query that needs it, from the context it is asked
// with, and kept: the parser that owns the store never changes its context. A context with no
// store (a stage run on its own in a test) builds the index for the one call.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace zentu::query {

struct ParserContext;

class DerivedIndexes {
 public:
  // The index of type `Index`, made as `Index(context)` the first time. Safe from several threads.
  template <typename Index>
  std::shared_ptr<const Index> get(const ParserContext& context) {
    const std::lock_guard lock(mutex_);
    std::shared_ptr<const void>& slot = indexes_[std::type_index(typeid(Index))];
    if (!slot) slot = std::make_shared<const Index>(context);
    return std::static_pointer_cast<const Index>(slot);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<const void>> indexes_;
};

// The context's index of type `Index`: kept in the context's store when it has one. Hold the
// pointer while the index is used: without a store it is the only owner.
template <typename Index, typename Context>
std::shared_ptr<const Index> derivedIndex(const Context& context) {
  if (!context.derived) return std::make_shared<const Index>(context);
  return context.derived->template get<Index>(context);
}

}  // namespace zentu::query
