// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Content fingerprints that survive re-encoding and resizing: a 64-bit perceptual hash of a
// picture's grey grid and an EXIF natural key. Other devices compute the same values and
// compare them with ours (keys equal, hashes at most 10 bits apart), so every step here is
// fixed bit for bit.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zentu {

// Two copies of one photo match when their hashes differ in at most this many bits.
inline constexpr int kPerceptualHashTolerance = 10;

// The perceptual hash of a 32 x 32 grey grid (index y * 32 + x, values 0 to 255): the raw sums
// of an unnormalised 2-D DCT-II, only its 8 x 8 lowest frequencies, compared with the median of
// the 63 non-DC coefficients. Bit 63 - i is set when coefficient i (= v * 8 + u) is above it,
// so the DC term decides the sign bit. A grid of another length throws std::invalid_argument
// with the message "grayscale length <n> != size*size 1024".
std::int64_t perceptualHash(std::span<const int> grid);

// The number of bits in which two hashes differ.
int hammingDistance(std::int64_t a, std::int64_t b);

// Lower-cased, trimmed, inner runs of white space made single blanks; the make replaced by its
// alias ("iphone", "ipad" -> "apple", "fuji" -> "fujifilm", "pixel" -> "google"); then the model
// alone when it already starts with the make (or equals it), else "make model". Absent when both
// are empty. The text is UTF-8: letters are lower-cased by full Unicode case folding ("É" to
// "é", "ß" to "ss"), white space is every White_Space character (no-break and ideographic
// spaces too), and bytes that are not UTF-8 are kept unchanged.
std::optional<std::string> normalizeCameraMakeModel(const std::optional<std::string>& make,
                                                    const std::optional<std::string>& model);

// "<date taken in decimal Unix seconds>|<normalised make and model>", or absent without a date
// or without a make and model.
std::optional<std::string> exifNaturalKey(const std::optional<std::string>& make, const std::optional<std::string>& model,
                                          std::optional<std::int64_t> dateTaken);

}  // namespace zentu
