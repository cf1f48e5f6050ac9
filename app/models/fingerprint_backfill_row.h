// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

namespace zentu {

// One media row that still lacks a perceptual hash, with what computing its fingerprint needs.
struct FingerprintBackfillRow {
  qint64 id = 0;
  std::optional<QString> thumbnailPath;
  std::optional<qint64> dateTaken;  // Unix seconds
  std::optional<QString> cameraMake;
  std::optional<QString> cameraModel;

  bool operator==(const FingerprintBackfillRow&) const = default;
};

}  // namespace zentu
