// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/whisper_mel.h"

#include "shared/little_endian.h"
#include "shared/wav_stream_decoder.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>
#include <stdexcept>
#include <string>

namespace zentu {
namespace {

// Computes log-mel spectrograms and reads whole WAV buffers into samples. fromAssetBytes prepares
// what computeLogMel needs: the filter weights, the range of non-zero bins in each band and the
// Hann window. computeLogMel takes each frame through windowing, FrameDft::power and the band
// sums, and applies the logarithm and scaling only after the last frame, because the floor depends
// on the largest value of all. Those tables are only read there, while KissFFT's changing work
// space belongs to a FrameDft made for each call.
float readF32(std::string_view bytes, std::size_t at) { return std::bit_cast<float>(littleEndianU32(bytes, at)); }

}  // namespace

struct FrameDft::Plan {
  // The 0 asks for the forward transform, and the null memory arguments make KissFFT allocate the
  // plan itself, so the destructor has to free it.
  Plan() : config(kiss_fftr_alloc(static_cast<int>(kLength), 0, nullptr, nullptr)) {
    if (config == nullptr) throw std::bad_alloc();
  }
  ~Plan() { kiss_fftr_free(config); }
  // A copy would hold the same config and free it a second time.
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;

  // Runs the transform of one frame of kLength samples into `spectrum`.
  void run(const float* input) { kiss_fftr(config, input, spectrum.data()); }

  kiss_fftr_cfg config;
  std::array<kiss_fft_cpx, kBins> spectrum{};
};

FrameDft::FrameDft() : _plan(std::make_unique<Plan>()) {}
// The destructor and moves are defined here because unique_ptr needs the complete Plan to delete
// it. A moved-from FrameDft has no plan and must not run a transform until it is assigned a new
// one.
FrameDft::~FrameDft() = default;
FrameDft::FrameDft(FrameDft&&) noexcept = default;
FrameDft& FrameDft::operator=(FrameDft&&) noexcept = default;

void FrameDft::power(std::span<const float, kLength> input, std::span<float, kBins> out) {
  _plan->run(input.data());
  for (std::size_t k = 0; k < kBins; ++k) {
    const kiss_fft_cpx& bin = _plan->spectrum[k];
    out[k] = bin.r * bin.r + bin.i * bin.i;
  }
}

void FrameDft::forward(std::span<const float> input, std::span<float> re, std::span<float> im) {
  if (input.size() != kLength)
    throw std::invalid_argument("input length " + std::to_string(input.size()) + " \u2260 " + std::to_string(kLength));
  if (re.size() < kLength || im.size() < kLength)
    throw std::invalid_argument("output buffers must be length \u2265 " + std::to_string(kLength));
  _plan->run(input.data());
  for (std::size_t k = 0; k < kBins; ++k) {
    re[k] = _plan->spectrum[k].r;
    im[k] = _plan->spectrum[k].i;
  }
  // A real input's spectrum is conjugate-symmetric.
  for (std::size_t k = kBins; k < kLength; ++k) {
    re[k] = re[kLength - k];
    im[k] = -im[kLength - k];
  }
}

float fastLog10(float value) {
  // value = mantissa x 2^exponent with the mantissa in [sqrt(1/2), sqrt(2)); ln(mantissa) from
  // the minimax polynomial of the Cephes single-precision logarithm (relative error near 1e-7).
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  // The bias is 126 instead of the usual 127 because the mantissa is put in [0.5, 1). For 8 the
  // stored exponent is 130, giving 4 and a mantissa of 0.5; the branch below turns that into 3 and
  // x = 0, so the result is 3 ln 2 / ln 10, about 0.903.
  int exponent = static_cast<int>((bits >> 23) & 0xff) - 126;
  float mantissa = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f000000u);  // [0.5, 1)
  if (mantissa < 0.707106781186547524f) {
    exponent -= 1;
    // Doubles the mantissa, to match the lowered exponent, and subtracts 1 in one step; the
    // polynomial works on mantissa - 1.
    mantissa = mantissa + mantissa - 1.0f;
  } else {
    mantissa = mantissa - 1.0f;
  }
  const float x = mantissa;
  const float z = x * x;
  float y = 7.0376836292e-2f;
  y = y * x - 1.1514610310e-1f;
  y = y * x + 1.1676998740e-1f;
  y = y * x - 1.2420140846e-1f;
  y = y * x + 1.4249322787e-1f;
  y = y * x - 1.6668057665e-1f;
  y = y * x + 2.0000714765e-1f;
  y = y * x - 2.4999993993e-1f;
  y = y * x + 3.3333331174e-1f;
  y = y * x * z;
  const float e = static_cast<float>(exponent);
  // ln 2 is split into 0.693359375, whose product with a small whole exponent is exact, and this
  // small correction. Adding the small terms first and the large one last keeps rounding error
  // low.
  y += -2.12194440e-4f * e;
  y += -0.5f * z;
  const float ln = x + y + 0.693359375f * e;
  return ln * 0.434294481903251828f;
}

WhisperMel WhisperMel::fromAssetBytes(std::string_view bytes) {
  if (bytes.size() < 8)
    throw std::invalid_argument("mel filterbank asset too small: " + std::to_string(bytes.size()) + " bytes");
  const std::uint32_t bands = littleEndianU32(bytes, 0);
  const std::uint32_t bins = littleEndianU32(bytes, 4);
  const std::uint64_t expected = std::uint64_t{bands} * bins * 4 + 8;
  if (bytes.size() != expected)
    throw std::invalid_argument("mel filterbank size mismatch: got " + std::to_string(bytes.size()) + ", expected " +
                                std::to_string(expected) + " for [" + std::to_string(bands) + ", " +
                                std::to_string(bins) + "]");
  if (bands != kBands)
    throw std::invalid_argument("mel filterbank n_mels=" + std::to_string(bands) + " does not match constant " +
                                std::to_string(kBands));
  if (bins != kBins)
    throw std::invalid_argument("mel filterbank n_freq_bins=" + std::to_string(bins) + " does not match constant " +
                                std::to_string(kBins));
  // From here the size is known to be exactly kAssetSize, so the reads below stay inside `bytes`.
  WhisperMel mel;
  mel._weights.resize(kBands * kBins);
  for (std::size_t i = 0; i < mel._weights.size(); ++i) mel._weights[i] = readF32(bytes, 8 + 4 * i);
  for (std::size_t m = 0; m < kBands; ++m) {
    const float* row = mel._weights.data() + m * kBins;
    // A band of only zeros ends with first and end both at 201, an empty range that sums to 0.
    // Zeros between two non-zero weights stay in the range.
    std::size_t first = 0, end = kBins;
    while (first < kBins && row[first] == 0.0f) ++first;
    while (end > first && row[end - 1] == 0.0f) --end;
    mel._firstBin[m] = first;
    mel._endBin[m] = end;
  }
  // Dividing by kWindow, not kWindow - 1, makes the window periodic: it is 0 at sample 0 and 1 at
  // sample 200, and does not return to 0 at sample 399.
  for (std::size_t i = 0; i < kWindow; ++i)
    mel._window[i] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / kWindow)));
  return mel;
}

std::vector<float> WhisperMel::computeLogMel(std::span<const float> samples) const {
  std::vector<float> output(kOutputSize);
  computeLogMel(samples, output);
  return output;
}

void WhisperMel::computeLogMel(std::span<const float> samples, std::span<float> output) const {
  if (output.size() != kOutputSize)
    throw std::invalid_argument("log-mel output must hold " + std::to_string(kOutputSize) + " values");
  // Frame f is centred on sample 160 f of the chunk, zero-filled to 30 s, with 200 samples
  // reflected at each end (the edge sample itself not repeated). Frames whose window lies inside
  // the samples read them directly; the few others go through the padding rule.
  const std::size_t used = std::min(samples.size(), kChunkSamples);
  // Position 0 maps to sample 200 and position 199 to sample 1; past the end, index 480,000 maps
  // to 479,998. The mirror stands at the end of the 30 s chunk, not of the given samples, so short
  // audio is followed by zeros.
  const auto paddedAt = [&](std::size_t position) -> float {
    std::ptrdiff_t i = static_cast<std::ptrdiff_t>(position) - static_cast<std::ptrdiff_t>(kPadding);
    if (i < 0) i = -i;
    if (i >= static_cast<std::ptrdiff_t>(kChunkSamples)) i = 2 * static_cast<std::ptrdiff_t>(kChunkSamples) - 2 - i;
    return static_cast<std::size_t>(i) < used ? samples[static_cast<std::size_t>(i)] : 0.0f;
  };

  FrameDft dft;
  std::array<float, kWindow> frame{};
  std::array<float, kBins> power{};
  for (std::size_t f = 0; f < kFrames; ++f) {
    const std::size_t first = f * kHop;  // in the padded signal
    // Both bounds are in padded positions, and the first also keeps first - kPadding from wrapping
    // below zero. Frame 2 starts at 320, so it reads from sample 120. In a full chunk only frames
    // 0, 1 and 2999 need the padding rule.
    if (first >= kPadding && first + kWindow <= kPadding + used) {
      const float* x = samples.data() + (first - kPadding);
      for (std::size_t n = 0; n < kWindow; ++n) frame[n] = x[n] * _window[n];
    } else {
      for (std::size_t n = 0; n < kWindow; ++n) frame[n] = paddedAt(first + n) * _window[n];
    }
    dft.power(frame, power);
    for (std::size_t m = 0; m < kBands; ++m) {
      const float* row = _weights.data() + m * kBins;
      float sum = 0.0f;
      for (std::size_t k = _firstBin[m]; k < _endBin[m]; ++k) sum += row[k] * power[k];
      output[m * kFrames + f] = sum;
    }
  }

  // Floor at 1e-10, log10, then no value more than 8 below the largest, mapped to (v + 4) / 4.
  bool allFinite = true;
  for (const float value : output) allFinite &= std::isfinite(value);
  // The fast logarithm is valid only for positive normal floats. The clamp to 1e-10 removes zeros,
  // and this test keeps infinities and NaN away from it.
  if (allFinite) {
    for (float& value : output) value = fastLog10(value < 1e-10f ? 1e-10f : value);
  } else {
    // Non-finite samples pass through as they are: the library logarithm keeps infinities and
    // NaN, which the fast one does not.
    for (float& value : output) value = std::log10(value < 1e-10f ? 1e-10f : value);
  }
  // std::max keeps its first argument when the second is NaN, so a NaN never becomes the largest.
  // In the last loop the value comes first, so a NaN there stays NaN.
  float largest = -std::numeric_limits<float>::infinity();
  for (const float value : output) largest = std::max(largest, value);
  // With a largest value of 2 the floor is -6 and the output runs from -0.5 to 1.5. For pure
  // silence every value is about -10, so the output is about -1.5 throughout.
  const float floor = largest - 8.0f;
  for (float& value : output) value = (std::max(value, floor) + 4.0f) / 4.0f;
}

// A single feed takes the whole buffer. Bytes of a sample cut off at the end stay in the decoder
// and are dropped with it.
std::vector<float> parseWavFloat32Mono16k(std::string_view bytes) {
  WavStreamDecoder decoder;
  std::vector<float> samples;
  decoder.feed(bytes, samples);
  return samples;
}

}  // namespace zentu
