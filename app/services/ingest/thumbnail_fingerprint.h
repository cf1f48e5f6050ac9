// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The perceptual hash of a display thumbnail, from its file's bytes.

#include <QByteArray>

#include <optional>
#include <vector>

namespace zentu {

// The 32 x 32 grey grid of a picture (any format the decoder reads), turned upright first
// when it declares an EXIF orientation; absent when the bytes do not decode.
std::optional<std::vector<int>> grayscaleGridFromThumbnailJpeg(const QByteArray& bytes);

// perceptualHash of that grid; absent when the bytes do not decode.
std::optional<qint64> perceptualHashOfThumbnailJpeg(const QByteArray& bytes);

}  // namespace zentu
