// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A photo of an assistant search that exists only on the user's other devices, shown on the
// home screen as a remote result card.

#include "app/models/assistant_search.h"

#include <QString>

#include <optional>
#include <vector>

namespace zentu {

struct RemoteResultEntry {
  QString logicalPhotoId;
  std::vector<AvailabilityDevice> devices;  // the devices that hold it, this device excluded

  // The first device of the list, or none when the list is empty.
  std::optional<AvailabilityDevice> primaryDevice() const {
    if (devices.empty()) return std::nullopt;
    return devices.front();
  }

  bool operator==(const RemoteResultEntry&) const = default;
};

}  // namespace zentu
