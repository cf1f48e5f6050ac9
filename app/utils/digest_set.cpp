// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/utils/digest_set.h"

#include "shared/hex_digits.h"

#include <algorithm>

namespace zentu {
namespace {

// Digests are written in lower case only: an upper-case spelling names no thumbnail, so it is no
// digest.
int lowerHexValue(char16_t c) { return c >= u'A' && c <= u'F' ? -1 : hexDigitValue(c); }

}  // namespace

// Seals at once, so a set built from a list is ready for contains().
DigestSet::DigestSet(std::initializer_list<QString> digests) {
  for (const QString& digest : digests) insert(digest);
  seal();
}

std::optional<DigestSet::Digest> DigestSet::parse(QStringView text) {
  Digest digest{};
  // Exactly 64 characters, which also keeps the index 2 * i + 1 below within the text.
  if (text.size() != 2 * static_cast<qsizetype>(digest.size())) return std::nullopt;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = lowerHexValue(text[2 * i].unicode());
    const int low = lowerHexValue(text[2 * i + 1].unicode());
    if (high < 0 || low < 0) return std::nullopt;
    // The first digit of a pair is the high half: "a3" gives 10 * 16 + 3 = 163.
    digest[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return digest;
}

void DigestSet::insert(QStringView text) {
  if (const std::optional<Digest> digest = parse(text)) _digests.push_back(*digest);
}

void DigestSet::seal() {
  std::sort(_digests.begin(), _digests.end());
  // std::unique drops only neighbouring repeats, hence the sort first.
  _digests.erase(std::unique(_digests.begin(), _digests.end()), _digests.end());
  _digests.shrink_to_fit();
}

bool DigestSet::contains(QStringView text) const {
  const std::optional<Digest> digest = parse(text);
  // The binary search relies on the order seal() leaves; an insert() after it appends at the end
  // and calls for another seal().
  return digest && std::binary_search(_digests.begin(), _digests.end(), *digest);
}

}  // namespace zentu
