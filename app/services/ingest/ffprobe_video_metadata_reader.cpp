// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/ffprobe_video_metadata_reader.h"

#include "app/services/ingest/checked_file.h"
#include "shared/ffprobe_metadata.h"

namespace zentu {

namespace {

// Reads a video's metadata by running `ffprobe` on the already checked file and turning its JSON
// into a VideoMetadataResult. The read finds the tool, hands it the open descriptor, waits for the
// run without blocking the event loop, then passes the collected output to the parsing step. A
// missing tool, a failed run and unusable output all end in the same empty result, so a caller
// cannot tell them apart.
std::optional<QString> optionalQString(const std::optional<std::string>& text) {
  // An absent tag stays absent instead of becoming an empty string.
  if (!text) return std::nullopt;
  return QString::fromStdString(*text);
}

}  // namespace

FfprobeVideoMetadataReader::FfprobeVideoMetadataReader(FfmpegTools tools, FfmpegRunner runner,
                                                       std::chrono::milliseconds timeLimit)
    : _tools(std::move(tools)), _runner(std::move(runner)), _timeLimit(timeLimit) {}

QCoro::Task<std::optional<VideoMetadataResult>> FfprobeVideoMetadataReader::read(std::shared_ptr<const CheckedFile> video) {
  const auto ffprobe = _tools.ffprobePath();
  if (!ffprobe) co_return std::nullopt;
  // `video` is taken by value and `input` is a local, so both live in the coroutine frame and
  // outlast the suspended run that uses the descriptor.
  const ToolInput input(*video);
  const QStringList arguments{QStringLiteral("-v"),           QStringLiteral("quiet"),
                              QStringLiteral("-print_format"), QStringLiteral("json"),
                              QStringLiteral("-show_format"),  QStringLiteral("-show_streams"),
                              input.argument()};
  try {
    const ToolResult result = co_await _runner.runTool(*ffprobe, arguments, _timeLimit, &input);
    // Also covers a run killed at the time limit, which reports -1, so JSON cut off midway is
    // never parsed.
    if (result.exitCode != 0) co_return std::nullopt;
    // Parsing stays inside the try, so a standard exception thrown there also gives an empty
    // result.
    co_return _fromProbeOutput(result.output);
  } catch (const std::exception&) {
    // The tool could not be started: the video is indexed with what the file system knows.
    co_return std::nullopt;
  }
}

std::optional<VideoMetadataResult> FfprobeVideoMetadataReader::_fromProbeOutput(const QByteArray& output) {
  // Decoding and re-encoding turns malformed UTF-8 (an odd tag from an old camera) into
  // replacement characters instead of making the whole document unreadable.
  const std::string text = QString::fromUtf8(output).toStdString();
  const auto probe = videoProbeFromJson(text);
  if (!probe) return std::nullopt;
  VideoMetadataResult result;
  result.durationMs = probe->durationMs;
  result.displayWidth = probe->displayWidth;
  result.displayHeight = probe->displayHeight;
  result.creationTime = probe->creationTime;
  result.localTime = probe->localCreationTime;
  result.latitude = probe->latitude;
  result.longitude = probe->longitude;
  result.altitude = probe->altitude;
  // Only these two need converting, from std::string to QString; the other fields are assigned
  // directly.
  result.make = optionalQString(probe->make);
  result.model = optionalQString(probe->model);
  return result;
}

std::unique_ptr<VideoMetadataReader> defaultVideoMetadataReader() {
  return std::make_unique<FfprobeVideoMetadataReader>();
}

}  // namespace zentu
