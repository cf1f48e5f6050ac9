// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Why the picture model, which reads what is in a photo, is not loaded: what Home tells a search
// that needed it. Dates, places, cameras, kinds and people's names need no picture model.

#include <QString>

namespace zentu {

struct PictureModelAbsence {
  enum class Why {
    downloading,
    loading,
    // `reason` says what went wrong.
    downloadFailed,
    // No service is named to fetch it from, or its address is refused.
    noSource,
    // `reason` says what went wrong.
    failedToStart,
    // Nothing fetches or loads it on this computer.
    unavailable,
  };
  Why why = Why::unavailable;
  QString reason;
  bool operator==(const PictureModelAbsence&) const = default;
};

}  // namespace zentu
