// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/models/media_item.h"

#include <QString>

namespace zentu {

// The capture kind stored for an item ("photograph", "screenshot", "export" or "unknown"): what
// classifyCaptureKind makes of its file name and the metadata indexing recorded.
QString storedCaptureKind(const MediaItem& item);

}  // namespace zentu
