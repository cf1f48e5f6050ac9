// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The audio of one transcription request, read from the WAV file or stream at a path one 30 s
// window at a time, so that the speech worker holds at most a window of samples (1.9 MB) and a
// read buffer whatever the audio's length. A stream (the named pipe the audio extractor fills
// while ffmpeg decodes) is read as it comes; every wait for it also watches the worker's kill
// switch, so a killed worker never stays blocked on a pipe. Worker thread only.

#include "shared/wav_stream_decoder.h"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace zentu {

class WorkerKillSwitch;

class SpeechAudioReader {
 public:
  // Opens the path and reads up to the first samples. A pipe is read until it is empty and has no
  // writer; one that has had no writer yet is therefore at its end, so whoever fills it holds it
  // open for writing before handing out its path (as the audio extractor does). Throws
  // std::runtime_error: the file system's text ("Cannot open file, path = '<path>' (OS Error:
  // <text>, errno = <n>)"), the decoder's "unsupported WAV format: ...", or "the worker was
  // killed" once the switch is pulled.
  SpeechAudioReader(const std::string& path, const WorkerKillSwitch* killSwitch);
  ~SpeechAudioReader();
  SpeechAudioReader(const SpeechAudioReader&) = delete;
  SpeechAudioReader& operator=(const SpeechAudioReader&) = delete;

  // The number of windows of a file, known from its size and header; 0 for a stream, whose
  // length is known only at its end.
  std::size_t windowCount() const { return _windowCount; }

  // The next window (480,000 samples, fewer only in the last), valid until the next call; empty
  // at the end of the audio. Throws as the constructor does.
  std::span<const float> next();

 private:
  // Reads what the source has next into the samples; false at its end.
  bool readMore();
  std::size_t read(char* into, std::size_t size);

  std::string _path;
  const WorkerKillSwitch* _killSwitch;
  int _fd = -1;
  WavStreamDecoder _decoder;
  std::vector<float> _samples;  // the window handed out last, then what has come since
  std::size_t _handedOut = 0;
  bool _ended = false;
  std::size_t _windowCount = 0;
  std::vector<char> _buffer;
};

}  // namespace zentu
