// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentu {

// What kind of picture an item is, guessed from facts that indexing already has.
enum class CaptureKind { photograph, screenshot, export_, unknown };

// The stored name of a kind: "photograph", "screenshot", "export" or "unknown".
std::string_view captureKindName(CaptureKind kind);

// Maps a stored name back; anything else is absent.
std::optional<CaptureKind> captureKindFromName(std::string_view name);

// What indexing knows of a picture that tells its kind. Texts are UTF-8; empty means none.
struct CaptureFacts {
  std::optional<std::string_view> extension;  // the detected format without a dot ("jpg", "png"), or absent
  bool hasCameraMake = false;                 // the camera make is present and not empty (no trimming)
  bool hasDateTaken = false;
  std::optional<long long> width;
  std::optional<long long> height;
  std::string_view fileName;     // the file's own name, without its folder
  std::string_view software;     // the software tag: EXIF or XMP Software/CreatorTool, or PNG text "Software"
  std::string_view userComment;  // the EXIF or XMP user comment
};

// A screenshot needs evidence: a screenshot tool's file name or software tag, the "Screenshot"
// user comment that Apple's systems write, or a PNG without a camera whose pixel size is that of
// a screen. Anything else is a photograph (large and dated), an export (dated) or unknown.
CaptureKind classifyCaptureKind(const CaptureFacts& facts);

// Whether a picture of this size could be a whole screen, in either orientation: a phone's
// screen (a known panel width, and a shape from 16:9 to 2.4:1) or a monitor's (16:9 or 16:10,
// 720 lines or more). Screens of other shapes (tablets, 3:2 laptops) are not recognised by size.
bool isScreenSize(long long width, long long height);

}  // namespace zentu
