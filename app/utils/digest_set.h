// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A set of SHA-256 digests written as 64 lowercase hexadecimal digits (how items' file hashes and
// thumbnails' names are written), kept as 32 bytes each in one sorted block: a million of them take
// 32 MB, where a set of texts takes about 200 MB. A text that is no such digest is left out, as
// nothing named after it can be looked up.

#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace zentu {

class DigestSet {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  DigestSet() = default;
  DigestSet(std::initializer_list<QString> digests);

  // The digest written in `text`, if it is one.
  static std::optional<Digest> parse(QStringView text);

  // Adds while the set is built; seal() before the first look-up.
  void insert(QStringView text);
  // Sorts and drops repeats.
  void seal();

  bool contains(QStringView text) const;
  std::size_t size() const { return _digests.size(); }
  bool operator==(const DigestSet&) const = default;

 private:
  std::vector<Digest> _digests;
};

}  // namespace zentu
