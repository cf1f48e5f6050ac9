// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/services/ingest/ffmpeg_runner.h"
#include "app/services/ingest/video_metadata_reader.h"

#include <QByteArray>

#include <chrono>
#include <memory>

namespace zentu {

// Reads a video's metadata with one `ffprobe` run that prints the container and its streams as
// JSON. The run is bounded like every other tool run: a probe that hangs on a damaged file is
// killed at the time limit, so one file can never hold up a scan or leave processes behind.
class FfprobeVideoMetadataReader final : public VideoMetadataReader {
 public:
  static constexpr std::chrono::milliseconds kTimeLimit{30'000};

  explicit FfprobeVideoMetadataReader(FfmpegTools tools = FfmpegTools::standard(), FfmpegRunner runner = FfmpegRunner(),
                                      std::chrono::milliseconds timeLimit = kTimeLimit);

  QCoro::Task<std::optional<VideoMetadataResult>> read(std::shared_ptr<const CheckedFile> video) override;

  // The probe's standard output (UTF-8; malformed sequences are replaced, not fatal) mapped to a
  // result; nothing when it is not a JSON object or describes no video stream.
  static std::optional<VideoMetadataResult> _fromProbeOutput(const QByteArray& output);

 private:
  FfmpegTools _tools;
  FfmpegRunner _runner;
  std::chrono::milliseconds _timeLimit;
};

std::unique_ptr<VideoMetadataReader> defaultVideoMetadataReader();

}  // namespace zentu
