// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The perceptual hash of a display thumbnail, from its file's bytes.

#include <QByteArray>
#include <QImage>

#include <optional>
#include <vector>

namespace zentu {

// The 32 x 32 grey grid of a picture (any format the decoder reads), turned upright first
// when it declares an EXIF orientation; absent when the bytes do not decode.
std::optional<std::vector<int>> grayscaleGridFromThumbnailJpeg(const QByteArray& bytes);

// perceptualHash of that grid; absent when the bytes do not decode.
std::optional<qint64> perceptualHashOfThumbnailJpeg(const QByteArray& bytes);

// The same of an upright picture already decoded; absent for an empty one.
std::optional<qint64> perceptualHashOfPicture(const QImage& upright);

}  // namespace zentu
