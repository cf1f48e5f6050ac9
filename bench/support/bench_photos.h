// SPDX-License-Identifier: GPL-3.0-or-later
// Real small photos for the benches that index them with the program's own scan: one small
// picture with some detail, encoded once as a JPEG, written many times, each copy with a comment
// segment of its own (so each has its own content hash) and its own modification time, a hundred
// to a folder in folders three levels deep (year/month/day).
#pragma once

#include <QString>

#include <cstdint>

namespace zentu::bench {

inline constexpr int kPhotosPerFolder = 100;
inline constexpr std::int64_t kFirstPhotoTime = 1'500'000'000;  // Unix seconds; ten minutes between photos

// Where photo `i` goes under `photos`.
QString smallPhotoPath(const QString& photos, int i);

// Writes `count` photos under `photos`, which is emptied first; throws std::runtime_error when a
// file cannot be written.
void writeSmallPhotos(const QString& photos, int count);

}  // namespace zentu::bench
