// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace zentu {

// Whose pictures the captioning job may send to the cloud: with only the cloud mode on, the items
// of the folders the user shares with the cloud; with the assistant integration on, the whole
// public part. The private part never goes.
enum class CaptionScope { cloudShared, publicPart };

}  // namespace zentu
