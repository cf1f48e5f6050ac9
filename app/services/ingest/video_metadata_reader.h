// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What indexing learns about a video from the video itself, and the interface of whatever reads it.

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace zentu {

class CheckedFile;

// Every field may be absent.
struct VideoMetadataResult {
  std::optional<qint64> durationMs;
  std::optional<qint64> displayWidth;   // as the video is shown: a quarter turn swaps the coded sides
  std::optional<qint64> displayHeight;
  std::optional<qint64> creationTime;   // recording time, Unix seconds (UTC)
  std::optional<qint64> localTime;      // its wall clock where the file says it, Unix seconds read as if UTC
  std::optional<double> latitude;       // degrees, north positive
  std::optional<double> longitude;      // degrees, east positive
  std::optional<double> altitude;       // metres as written in the position text
  std::optional<QString> make;          // trimmed
  std::optional<QString> model;         // trimmed

  bool operator==(const VideoMetadataResult&) const = default;
};

class VideoMetadataReader {
 public:
  virtual ~VideoMetadataReader() = default;
  // The metadata of the checked video, read through its open descriptor, or nothing whenever
  // anything goes wrong: a missing tool or a broken file never stops indexing. Never fails.
  virtual QCoro::Task<std::optional<VideoMetadataResult>> read(std::shared_ptr<const CheckedFile> video) = 0;
};

}  // namespace zentu
