// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace zentu {

// Which media rows a look-up may answer with: every row, or only the public part of the library
// (rows outside every private folder, the view public_media). Callers that show their results
// outside private mode ask for the public part.
enum class MediaScope { all, publicOnly };

}  // namespace zentu
