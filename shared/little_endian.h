// SPDX-License-Identifier: GPL-3.0-or-later
// Unsigned integers stored little-endian in a byte string, as the binary formats we read keep them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zentu {

// The caller has checked that the bytes from `at` are there.
inline std::uint16_t littleEndianU16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

inline std::uint32_t littleEndianU32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return value;
}

}  // namespace zentu
