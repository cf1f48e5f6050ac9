#include "shared/capture_kind.h"

#include <algorithm>
#include <cctype>

namespace zentu {

std::string_view captureKindName(CaptureKind kind) {
  switch (kind) {
    case CaptureKind::photograph: return "photograph";
    case CaptureKind::screenshot: return "screenshot";
    case CaptureKind::export_: return "export";
    case CaptureKind::unknown: return "unknown";
  }
  return "unknown";
}

std::optional<CaptureKind> captureKindFromName(std::string_view name) {
  for (auto kind : {CaptureKind::photograph, CaptureKind::screenshot, CaptureKind::export_,
                    CaptureKind::unknown}) {
    if (captureKindName(kind) == name) return kind;
  }
  return std::nullopt;
}

CaptureKind classifyCaptureKind(std::optional<std::string_view> extension, bool hasCameraMake,
                                bool hasDateTaken, std::optional<long long> width,
                                std::optional<long long> height) {
  if (!width || !height) return CaptureKind::unknown;
  if (*width <= 0 || *height <= 0) return CaptureKind::unknown;

  // Phones and cameras shoot at least 2000 pixels on the short side; screens and exports rarely do.
  const bool small = std::min(*width, *height) < 2000;
  if (hasDateTaken && !small) return CaptureKind::photograph;

  std::string ext(extension.value_or(std::string_view{}));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const bool screenFormat = ext == "png" || ext == "jpg" || ext == "jpeg";
  if (small && screenFormat && !hasCameraMake) return CaptureKind::screenshot;
  if (hasDateTaken) return CaptureKind::export_;
  return CaptureKind::unknown;
}

}  // namespace zentu
