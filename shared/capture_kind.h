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

// extension: the detected format without a dot ("jpg", "png", "heic", "mp4"), or absent.
// hasCameraMake: the camera make is present and not empty (no trimming).
CaptureKind classifyCaptureKind(std::optional<std::string_view> extension, bool hasCameraMake,
                                bool hasDateTaken, std::optional<long long> width,
                                std::optional<long long> height);

}  // namespace zentu
