// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The front end of the speech model: 30 s of 16 kHz mono audio becomes the 80 x 3000 log-mel
// spectrogram that its encoder reads (400-sample periodic Hann windows every 160 samples, centred
// by reflecting 200 samples at each end, the power of their 400-point transforms summed through
// the mel filter bank, then log10 with a dynamic range of 8 and scaled to (v + 4) / 4).
// The filter bank comes from the asset installed with the program,
// "models/whisper_mel_filters.bin" under the assets folder, whose bytes are handed to
// fromAssetBytes. Also the reader of the WAV files that the audio extractor writes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace zentu {

// The 400-point discrete Fourier transform of real frames, X[k] = sum over n of
// x[n] e^(-2 pi i k n / 400), in float, by KissFFT's transform of real input. The library keeps
// its work space in the plan, so one FrameDft serves one thread at a time.
class FrameDft {
 public:
  static constexpr std::size_t kLength = 400;
  static constexpr std::size_t kBins = kLength / 2 + 1;

  FrameDft();
  ~FrameDft();
  FrameDft(FrameDft&&) noexcept;
  FrameDft& operator=(FrameDft&&) noexcept;

  // One frame: writes X[0] ... X[399] into the first 400 entries of re and im. Throws
  // std::invalid_argument "input length <n> ≠ 400" for any other input length, and
  // "output buffers must be length ≥ 400" when an output is shorter.
  void forward(std::span<const float> input, std::span<float> re, std::span<float> im);

  // |X[k]|^2 of one frame of 400 samples for the bins k < 201.
  void power(std::span<const float, kLength> input, std::span<float, kBins> out);

 private:
  struct Plan;  // the library's plan and the spectrum it writes
  std::unique_ptr<Plan> _plan;
};

class WhisperMel {
 public:
  static constexpr std::size_t kSampleRate = 16'000;
  static constexpr std::size_t kChunkSamples = 480'000;  // 30 s
  static constexpr std::size_t kWindow = FrameDft::kLength;
  static constexpr std::size_t kHop = 160;
  static constexpr std::size_t kPadding = kWindow / 2;
  static constexpr std::size_t kBins = FrameDft::kBins;
  static constexpr std::size_t kBands = 80;
  static constexpr std::size_t kFrames = 3'000;
  static constexpr std::size_t kOutputSize = kBands * kFrames;
  static constexpr std::size_t kAssetSize = 8 + kBands * kBins * 4;  // 64,328 bytes

  // Reads the filter bank file: two little-endian u32 counts (bands, bins), then bands x bins
  // little-endian float32 weights, row-major by band. Throws std::invalid_argument with
  // "mel filterbank asset too small: <n> bytes", "mel filterbank size mismatch: got <n>,
  // expected <s> for [<bands>, <bins>]", "mel filterbank n_mels=<bands> does not match constant
  // 80" or "mel filterbank n_freq_bins=<bins> does not match constant 201", checked in that order.
  static WhisperMel fromAssetBytes(std::string_view bytes);

  // The spectrogram of one chunk, 240,000 values, band by band: index band * 3000 + frame. Only
  // the first 480,000 samples are used; fewer are padded with zeros. Non-finite samples are not
  // checked. Keeps no state between calls (each call has its own transform), so one instance
  // serves several threads.
  std::vector<float> computeLogMel(std::span<const float> samples) const;
  // The same into a caller's buffer of exactly 240,000 values (for instance the encoder's input
  // tensor), so that a transcription does not allocate a fresh one per chunk. Throws
  // std::invalid_argument for a buffer of another size.
  void computeLogMel(std::span<const float> samples, std::span<float> output) const;

  std::span<const float> weights() const { return _weights; }

 private:
  WhisperMel() = default;

  std::vector<float> _weights;  // kBands x kBins
  // The bins of each band from its first to its last non-zero weight: the bank is sparse (a band
  // covers a few bins), and everything outside adds nothing.
  std::array<std::size_t, kBands> _firstBin{}, _endBin{};
  std::array<float, kWindow> _window{};
};

// log10 of a positive normal float to within about 2 units in the last place, written so that a
// loop of it becomes vector instructions (std::log10 is a library call per value). Other inputs
// (zero, subnormal, negative, infinite, NaN) give meaningless values: check them apart.
float fastLog10(float value);

// The samples of a WAV file's bytes, as the audio extractor writes them (a 44-byte header,
// float32 mono at 16 kHz), read whole by a WavStreamDecoder: the data chunk is looked for from
// byte 36 on; the format tag at byte 20 and the bits per sample at byte 34 decide the encoding
// (channel count and rate are not read). 16-bit PCM is scaled by 1 / 32767, 32-bit float is taken
// as it is. Fewer than 44 bytes, no data chunk or an empty one give no samples. Throws
// std::runtime_error "unsupported WAV format: formatTag=<tag> bitsPerSample=<bits>" for any other
// encoding.
std::vector<float> parseWavFloat32Mono16k(std::string_view bytes);

}  // namespace zentu
