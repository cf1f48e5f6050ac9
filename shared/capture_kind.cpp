// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/capture_kind.h"

#include "shared/ascii_space.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace zentu {
namespace {

std::string lowerCasedAscii(std::string_view text) {
  std::string lower(trimAsciiSpace(text));
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower;
}

// The names screenshot tools give their files, in the system's language (lower case): phones,
// Windows and Linux desktops write "Screenshot...", macOS "Screen Shot..." before 2019 and its
// own word in each language after.
constexpr std::array<std::string_view, 11> kScreenshotNamePrefixes = {
    "screenshot",           // English; Android, Windows, GNOME, KDE, Xfce in every language
    "screen shot ",         // macOS before 10.14
    "bildschirmfoto",       // German
    "capture d\u2019\u00e9cran",  // French, as macOS writes it
    "capture d'\u00e9cran",       // French, typed
    "captura de pantalla",  // Spanish
    "captura de tela",      // Portuguese
    "schermata ",           // Italian
    "schermafbeelding",     // Dutch
    "\u30b9\u30af\u30ea\u30fc\u30f3\u30b7\u30e7\u30c3\u30c8",  // Japanese
    "\u622a\u5c4f",         // Chinese (macOS)
};

bool hasScreenshotName(std::string_view fileName) {
  const std::string name = lowerCasedAscii(fileName);
  return std::any_of(kScreenshotNamePrefixes.begin(), kScreenshotNamePrefixes.end(),
                     [&](std::string_view prefix) { return std::string_view(name).starts_with(prefix); });
}

// A software tag names a screenshot tool when one of its words does: gnome-screenshot and
// anything else with "screenshot" in a word, xfce4-screenshooter, Spectacle, Flameshot, ksnip
// or Shutter. Whole words, so that "Shutterstock" is not Shutter.
bool namesScreenshotTool(std::string_view software) {
  const std::string text = lowerCasedAscii(software);
  const auto wordCharacter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  for (std::size_t i = 0; i < text.size();) {
    if (!wordCharacter(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && wordCharacter(text[end])) ++end;
    const std::string_view word(text.data() + i, end - i);
    if (word.find("screenshot") != std::string_view::npos || word == "screenshooter" || word == "spectacle" ||
        word == "flameshot" || word == "ksnip" || word == "shutter") {
      return true;
    }
    i = end;
  }
  return false;
}

// iOS, iPadOS and macOS mark their screenshots with the user comment "Screenshot".
bool hasScreenshotMark(std::string_view userComment) { return lowerCasedAscii(userComment) == "screenshot"; }

// The widths of phone screens as their screenshots have them (portrait): 360, 375, 390, 393,
// 412, 414, 428, 430 and 440 points or dp at the usual densities.
constexpr std::array<long long, 16> kPhonePanelWidths = {640,  720,  750,  828,  1080, 1125, 1170, 1179,
                                                         1206, 1242, 1280, 1284, 1290, 1320, 1344, 1440};

// long:short within half a percent of num:den, so that 1366x768 counts as 16:9.
bool shapeNear(long long longSide, long long shortSide, long long num, long long den) {
  return std::llabs(longSide * den - shortSide * num) * 200 <= shortSide * num;
}

// long:short at least 16:9 (within half a percent) and at most 2.4:1 (ultra-wide).
bool phoneShape(long long longSide, long long shortSide) {
  return (longSide * 9 >= shortSide * 16 || shapeNear(longSide, shortSide, 16, 9)) && longSide * 5 <= shortSide * 12;
}

}  // namespace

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

bool isScreenSize(long long width, long long height) {
  if (width <= 0 || height <= 0) return false;
  const long long shortSide = std::min(width, height);
  const long long longSide = std::max(width, height);
  const bool phone = std::find(kPhonePanelWidths.begin(), kPhonePanelWidths.end(), shortSide) != kPhonePanelWidths.end() &&
                     phoneShape(longSide, shortSide);
  const bool monitor = shortSide >= 720 && (shapeNear(longSide, shortSide, 16, 9) || shapeNear(longSide, shortSide, 16, 10));
  return phone || monitor;
}

CaptureKind classifyCaptureKind(const CaptureFacts& facts) {
  if (hasScreenshotName(facts.fileName) || namesScreenshotTool(facts.software) || hasScreenshotMark(facts.userComment)) {
    return CaptureKind::screenshot;
  }
  if (!facts.width || !facts.height) return CaptureKind::unknown;
  if (*facts.width <= 0 || *facts.height <= 0) return CaptureKind::unknown;

  // By size alone only a lossless picture without a camera counts: screenshot tools write PNG,
  // while a JPEG of a screen's size is far more often a messenger's or a website's resized photo,
  // or a wallpaper.
  const bool png = lowerCasedAscii(facts.extension.value_or(std::string_view{})) == "png";
  if (png && !facts.hasCameraMake && isScreenSize(*facts.width, *facts.height)) return CaptureKind::screenshot;

  // Phones and cameras shoot at least 2000 pixels on the short side; exports rarely do.
  const bool small = std::min(*facts.width, *facts.height) < 2000;
  if (facts.hasDateTaken && !small) return CaptureKind::photograph;
  if (facts.hasDateTaken) return CaptureKind::export_;
  return CaptureKind::unknown;
}

}  // namespace zentu
