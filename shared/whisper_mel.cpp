// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/whisper_mel.h"

#include "shared/little_endian.h"
#include "shared/wav_stream_decoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

namespace zentu {
namespace {

constexpr std::size_t kLanes = FrameDft::kLanes;

// One pass of the self-sorting mixed-radix transform (decimation in frequency): for every
// sub-transform k < l1 and position i < ido, the radix-P butterfly of the P values i + ido * j
// (j < P) of that sub-transform, each output m multiplied by its twiddle and written to
// i + ido * (k + l1 * m). After the last pass the spectrum stands in natural order.
template <std::size_t P>
void runPass(const float* __restrict inRe, const float* __restrict inIm, float* __restrict outRe,
             float* __restrict outIm, std::size_t l1, std::size_t ido, const float* twiddleRe,
             const float* twiddleIm) {
  static_assert(P == 2 || P == 4 || P == 5);
  const std::size_t inStride = ido * kLanes;
  const std::size_t outStride = ido * l1 * kLanes;
  for (std::size_t k = 0; k < l1; ++k) {
    for (std::size_t i = 0; i < ido; ++i) {
      const float* xr = inRe + (i + ido * P * k) * kLanes;
      const float* xi = inIm + (i + ido * P * k) * kLanes;
      float* yr = outRe + (i + ido * k) * kLanes;
      float* yi = outIm + (i + ido * k) * kLanes;
      float wr[P], wi[P];
      for (std::size_t m = 1; m < P; ++m) {
        wr[m] = twiddleRe[(m - 1) * ido + i];
        wi[m] = twiddleIm[(m - 1) * ido + i];
      }
#pragma clang loop vectorize(enable)
      for (std::size_t lane = 0; lane < kLanes; ++lane) {
        float zr[P], zi[P];
        if constexpr (P == 2) {
          const float ar = xr[lane], ai = xi[lane];
          const float br = xr[inStride + lane], bi = xi[inStride + lane];
          zr[0] = ar + br;
          zi[0] = ai + bi;
          zr[1] = ar - br;
          zi[1] = ai - bi;
        } else if constexpr (P == 4) {
          const float x0r = xr[lane], x0i = xi[lane];
          const float x1r = xr[inStride + lane], x1i = xi[inStride + lane];
          const float x2r = xr[2 * inStride + lane], x2i = xi[2 * inStride + lane];
          const float x3r = xr[3 * inStride + lane], x3i = xi[3 * inStride + lane];
          const float sr = x0r + x2r, si = x0i + x2i, dr = x0r - x2r, di = x0i - x2i;
          const float tr = x1r + x3r, ti = x1i + x3i, er = x1r - x3r, ei = x1i - x3i;
          zr[0] = sr + tr;
          zi[0] = si + ti;
          zr[2] = sr - tr;
          zi[2] = si - ti;
          // X1 = d - i e, X3 = d + i e
          zr[1] = dr + ei;
          zi[1] = di - er;
          zr[3] = dr - ei;
          zi[3] = di + er;
        } else {
          constexpr float c1 = 0.309016994374947424f;   // cos(2 pi / 5)
          constexpr float c2 = -0.809016994374947424f;  // cos(4 pi / 5)
          constexpr float s1 = 0.951056516295153572f;   // sin(2 pi / 5)
          constexpr float s2 = 0.587785252292473129f;   // sin(4 pi / 5)
          const float x0r = xr[lane], x0i = xi[lane];
          const float x1r = xr[inStride + lane], x1i = xi[inStride + lane];
          const float x2r = xr[2 * inStride + lane], x2i = xi[2 * inStride + lane];
          const float x3r = xr[3 * inStride + lane], x3i = xi[3 * inStride + lane];
          const float x4r = xr[4 * inStride + lane], x4i = xi[4 * inStride + lane];
          const float t1r = x1r + x4r, t1i = x1i + x4i, t3r = x1r - x4r, t3i = x1i - x4i;
          const float t2r = x2r + x3r, t2i = x2i + x3i, t4r = x2r - x3r, t4i = x2i - x3i;
          zr[0] = x0r + t1r + t2r;
          zi[0] = x0i + t1i + t2i;
          const float a1r = x0r + c1 * t1r + c2 * t2r, a1i = x0i + c1 * t1i + c2 * t2i;
          const float a2r = x0r + c2 * t1r + c1 * t2r, a2i = x0i + c2 * t1i + c1 * t2i;
          const float b1r = s1 * t3r + s2 * t4r, b1i = s1 * t3i + s2 * t4i;
          const float b2r = s2 * t3r - s1 * t4r, b2i = s2 * t3i - s1 * t4i;
          // X1 = a1 - i b1, X4 = a1 + i b1, X2 = a2 - i b2, X3 = a2 + i b2
          zr[1] = a1r + b1i;
          zi[1] = a1i - b1r;
          zr[4] = a1r - b1i;
          zi[4] = a1i + b1r;
          zr[2] = a2r + b2i;
          zi[2] = a2i - b2r;
          zr[3] = a2r - b2i;
          zi[3] = a2i + b2r;
        }
        yr[lane] = zr[0];
        yi[lane] = zi[0];
        for (std::size_t m = 1; m < P; ++m) {
          yr[m * outStride + lane] = zr[m] * wr[m] - zi[m] * wi[m];
          yi[m * outStride + lane] = zr[m] * wi[m] + zi[m] * wr[m];
        }
      }
    }
  }
}

float readF32(std::string_view bytes, std::size_t at) { return std::bit_cast<float>(littleEndianU32(bytes, at)); }

}  // namespace

FrameDft::FrameDft() {
  // 200 = 4 x 2 x 5 x 5.
  std::size_t l1 = 1;
  for (const std::size_t radix : {std::size_t{4}, std::size_t{2}, std::size_t{5}, std::size_t{5}}) {
    const std::size_t ido = kHalf / (l1 * radix);
    _passes.push_back({radix, l1, ido, _twiddleRe.size()});
    for (std::size_t m = 1; m < radix; ++m) {
      for (std::size_t i = 0; i < ido; ++i) {
        // Reduced to one turn before the angle is formed, so that it stays exact.
        const double angle = -2.0 * std::numbers::pi * static_cast<double>((i * m * l1) % kHalf) / kHalf;
        _twiddleRe.push_back(static_cast<float>(std::cos(angle)));
        _twiddleIm.push_back(static_cast<float>(std::sin(angle)));
      }
    }
    l1 *= radix;
  }
  for (std::size_t k = 0; k < kBins; ++k) {
    const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / kLength;
    _splitRe[k] = static_cast<float>(std::cos(angle));
    _splitIm[k] = static_cast<float>(std::sin(angle));
  }
}

void FrameDft::spectrumOfLanes(const float* even, const float* odd, float* re, float* im, float* scratch) const {
  float* buffers[2][2] = {{scratch, scratch + kHalf * kLanes},
                          {scratch + 2 * kHalf * kLanes, scratch + 3 * kHalf * kLanes}};
  const float* inRe = even;
  const float* inIm = odd;
  std::size_t target = 0;
  for (const Pass& pass : _passes) {
    float* outRe = buffers[target][0];
    float* outIm = buffers[target][1];
    const float* twRe = _twiddleRe.data() + pass.twiddles;
    const float* twIm = _twiddleIm.data() + pass.twiddles;
    switch (pass.radix) {
      case 2: runPass<2>(inRe, inIm, outRe, outIm, pass.l1, pass.ido, twRe, twIm); break;
      case 4: runPass<4>(inRe, inIm, outRe, outIm, pass.l1, pass.ido, twRe, twIm); break;
      default: runPass<5>(inRe, inIm, outRe, outIm, pass.l1, pass.ido, twRe, twIm); break;
    }
    inRe = outRe;
    inIm = outIm;
    target ^= 1;
  }
  // Z is the transform of z[n] = x[2n] + i x[2n + 1]. With Zc = conj(Z[200 - k]), the even
  // samples' transform is E = (Z[k] + Zc) / 2, the odd samples' O = (Z[k] - Zc) / 2i, and
  // X[k] = E + e^(-2 pi i k / 400) O for k = 0 ... 200 (Z[200] is Z[0]).
  for (std::size_t k = 0; k < kBins; ++k) {
    const float* zr = inRe + (k % kHalf) * kLanes;
    const float* zi = inIm + (k % kHalf) * kLanes;
    const float* cr = inRe + ((kHalf - k) % kHalf) * kLanes;
    const float* ci = inIm + ((kHalf - k) % kHalf) * kLanes;
    const float wr = _splitRe[k], wi = _splitIm[k];
    float* xr = re + k * kLanes;
    float* xi = im + k * kLanes;
#pragma clang loop vectorize(enable)
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      const float er = 0.5f * (zr[lane] + cr[lane]);
      const float ei = 0.5f * (zi[lane] - ci[lane]);
      const float orr = 0.5f * (zi[lane] + ci[lane]);
      const float oi = -0.5f * (zr[lane] - cr[lane]);
      xr[lane] = er + wr * orr - wi * oi;
      xi[lane] = ei + wr * oi + wi * orr;
    }
  }
}

void FrameDft::forward(std::span<const float> input, std::span<float> re, std::span<float> im) const {
  if (input.size() != kLength)
    throw std::invalid_argument("input length " + std::to_string(input.size()) + " \u2260 " + std::to_string(kLength));
  if (re.size() < kLength || im.size() < kLength)
    throw std::invalid_argument("output buffers must be length \u2265 " + std::to_string(kLength));
  std::vector<float> even(kHalf * kLanes, 0.0f), odd(kHalf * kLanes, 0.0f);
  for (std::size_t n = 0; n < kHalf; ++n) {
    even[n * kLanes] = input[2 * n];
    odd[n * kLanes] = input[2 * n + 1];
  }
  std::vector<float> xr(kBins * kLanes), xi(kBins * kLanes), scratch(kScratchSize);
  spectrumOfLanes(even.data(), odd.data(), xr.data(), xi.data(), scratch.data());
  for (std::size_t k = 0; k < kBins; ++k) {
    re[k] = xr[k * kLanes];
    im[k] = xi[k * kLanes];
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
  int exponent = static_cast<int>((bits >> 23) & 0xff) - 126;
  float mantissa = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f000000u);  // [0.5, 1)
  if (mantissa < 0.707106781186547524f) {
    exponent -= 1;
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
  WhisperMel mel;
  mel._weights.resize(kBands * kBins);
  for (std::size_t i = 0; i < mel._weights.size(); ++i) mel._weights[i] = readF32(bytes, 8 + 4 * i);
  for (std::size_t m = 0; m < kBands; ++m) {
    const float* row = mel._weights.data() + m * kBins;
    std::size_t first = 0, end = kBins;
    while (first < kBins && row[first] == 0.0f) ++first;
    while (end > first && row[end - 1] == 0.0f) --end;
    mel._firstBin[m] = first;
    mel._endBin[m] = end;
  }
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
  const auto paddedAt = [&](std::size_t position) -> float {
    std::ptrdiff_t i = static_cast<std::ptrdiff_t>(position) - static_cast<std::ptrdiff_t>(kPadding);
    if (i < 0) i = -i;
    if (i >= static_cast<std::ptrdiff_t>(kChunkSamples)) i = 2 * static_cast<std::ptrdiff_t>(kChunkSamples) - 2 - i;
    return static_cast<std::size_t>(i) < used ? samples[static_cast<std::size_t>(i)] : 0.0f;
  };

  constexpr std::size_t kHalf = kWindow / 2;
  std::vector<float> work(2 * kHalf * kLanes + 3 * kBins * kLanes + FrameDft::kScratchSize);
  float* even = work.data();
  float* odd = even + kHalf * kLanes;
  float* re = odd + kHalf * kLanes;
  float* im = re + kBins * kLanes;
  float* power = im + kBins * kLanes;
  float* scratch = power + kBins * kLanes;
  std::array<float, kWindow> frame{};
  static_assert(kFrames % kLanes == 0);
  for (std::size_t frame0 = 0; frame0 < kFrames; frame0 += kLanes) {
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      const std::size_t first = (frame0 + lane) * kHop;  // in the padded signal
      const float* x;
      if (first >= kPadding && first + kWindow <= kPadding + used) {
        x = samples.data() + (first - kPadding);
      } else {
        for (std::size_t n = 0; n < kWindow; ++n) frame[n] = paddedAt(first + n);
        x = frame.data();
      }
      for (std::size_t n = 0; n < kHalf; ++n) {
        even[n * kLanes + lane] = x[2 * n] * _window[2 * n];
        odd[n * kLanes + lane] = x[2 * n + 1] * _window[2 * n + 1];
      }
    }
    _dft.spectrumOfLanes(even, odd, re, im, scratch);
    for (std::size_t i = 0; i < kBins * kLanes; ++i) power[i] = re[i] * re[i] + im[i] * im[i];
    for (std::size_t m = 0; m < kBands; ++m) {
      float sum[kLanes] = {};
      const float* row = _weights.data() + m * kBins;
      for (std::size_t k = _firstBin[m]; k < _endBin[m]; ++k) {
        const float weight = row[k];
#pragma clang loop vectorize(enable)
        for (std::size_t lane = 0; lane < kLanes; ++lane) sum[lane] += weight * power[k * kLanes + lane];
      }
      std::copy_n(sum, kLanes, output.data() + m * kFrames + frame0);
    }
  }

  // Floor at 1e-10, log10, then no value more than 8 below the largest, mapped to (v + 4) / 4.
  bool allFinite = true;
  for (const float value : output) allFinite &= std::isfinite(value);
  if (allFinite) {
    for (float& value : output) value = fastLog10(value < 1e-10f ? 1e-10f : value);
  } else {
    // Non-finite samples pass through as they are: the library logarithm keeps infinities and
    // NaN, which the fast one does not.
    for (float& value : output) value = std::log10(value < 1e-10f ? 1e-10f : value);
  }
  float largest = -std::numeric_limits<float>::infinity();
  for (const float value : output) largest = std::max(largest, value);
  const float floor = largest - 8.0f;
  for (float& value : output) value = (std::max(value, floor) + 4.0f) / 4.0f;
}

std::vector<float> parseWavFloat32Mono16k(std::string_view bytes) {
  WavStreamDecoder decoder;
  std::vector<float> samples;
  decoder.feed(bytes, samples);
  return samples;
}

}  // namespace zentu
