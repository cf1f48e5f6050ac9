// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSet>
#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zentu {

// Whether an id is among a set's, by one bit per id between the least and the greatest: a
// million look-ups in the set itself (one per row of the index) took tens of milliseconds. Ids
// spread far wider than the set is long (rowids are given out in order, so seldom) are looked up
// in it.
class IdMarks {
 public:
  explicit IdMarks(const QSet<qint64>& ids) : _ids(ids) {
    if (ids.isEmpty()) return;
    const auto [least, greatest] = std::minmax_element(ids.cbegin(), ids.cend());
    const auto span = static_cast<quint64>(*greatest) - static_cast<quint64>(*least);
    if (span > 64 * static_cast<quint64>(ids.size()) + (quint64{1} << 20)) return;
    _first = *least;
    _bits.assign(static_cast<std::size_t>(span) + 1, false);
    for (const qint64 id : ids) _bits[static_cast<std::size_t>(static_cast<quint64>(id) - static_cast<quint64>(_first))] = true;
  }

  bool contains(qint64 id) const {
    if (_bits.empty()) return _ids.contains(id);
    const quint64 offset = static_cast<quint64>(id) - static_cast<quint64>(_first);
    return offset < _bits.size() && _bits[static_cast<std::size_t>(offset)];
  }

 private:
  const QSet<qint64>& _ids;
  qint64 _first = 0;
  std::vector<bool> _bits;
};

}  // namespace zentu
