// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/inference/speech_audio_reader.h"

#include "app/services/inference/worker_kill_switch.h"
#include "shared/whisper_mel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zentu {
namespace {

constexpr std::size_t kWindow = WhisperMel::kChunkSamples;
constexpr std::size_t kReadBytes = 64 * 1024;

std::runtime_error fileError(const char* what, const std::string& path, int error) {
  return std::runtime_error(std::string(what) + ", path = '" + path + "' (OS Error: " + std::strerror(error) +
                            ", errno = " + std::to_string(error) + ")");
}

}  // namespace

SpeechAudioReader::SpeechAudioReader(const std::string& path, const WorkerKillSwitch* killSwitch)
    : _path(path), _killSwitch(killSwitch), _buffer(kReadBytes) {
  // Not blocking, so that the open never waits for a writer and the reads wait in poll, which the
  // kill switch can end.
  _fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (_fd < 0) throw fileError("Cannot open file", path, errno);
  _samples.reserve(kWindow + kReadBytes / 2);
  while (!_decoder.dataStarted() && !_decoder.finished() && readMore()) {
  }
  struct stat info {};
  if (_decoder.dataStarted() && ::fstat(_fd, &info) == 0 && S_ISREG(info.st_mode)) {
    const auto size = static_cast<std::uint64_t>(info.st_size);
    std::uint64_t bytes = size > _decoder.dataOffset() ? size - _decoder.dataOffset() : 0;
    if (const auto declared = _decoder.declaredDataBytes()) bytes = std::min(bytes, *declared);
    const std::uint64_t samples = bytes / _decoder.bytesPerSample();
    _windowCount = static_cast<std::size_t>((samples + kWindow - 1) / kWindow);
  }
}

SpeechAudioReader::~SpeechAudioReader() {
  if (_fd >= 0) ::close(_fd);
}

std::span<const float> SpeechAudioReader::next() {
  // The window handed out before is done with; what came after it moves to the front.
  _samples.erase(_samples.begin(), _samples.begin() + static_cast<std::ptrdiff_t>(_handedOut));
  while (_samples.size() < kWindow && readMore()) {
  }
  _handedOut = std::min(kWindow, _samples.size());
  return std::span<const float>(_samples.data(), _handedOut);
}

bool SpeechAudioReader::readMore() {
  if (_ended || _decoder.finished()) return false;
  const std::size_t got = read(_buffer.data(), _buffer.size());
  if (got == 0) {
    _ended = true;
    return false;
  }
  _decoder.feed(std::string_view(_buffer.data(), got), _samples);
  return true;
}

std::size_t SpeechAudioReader::read(char* into, std::size_t size) {
  for (;;) {
    if (_killSwitch != nullptr && _killSwitch->pulled()) throw std::runtime_error("the worker was killed");
    // Reading comes before waiting: a pipe whose writers all left before it was opened never
    // reports the end to poll, only to a read, which gives 0 once the pipe is empty. A pipe that
    // still has a writer and nothing in it says so (EAGAIN), and only then is it waited for.
    const ssize_t got = ::read(_fd, into, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) throw fileError("Cannot read file", _path, errno);
    pollfd waits[2] = {{_fd, POLLIN, 0}, {_killSwitch ? _killSwitch->wakeFd() : -1, POLLIN, 0}};
    if (::poll(waits, _killSwitch ? 2 : 1, -1) < 0 && errno != EINTR) {
      throw fileError("Cannot read file", _path, errno);
    }
  }
}

}  // namespace zentu
